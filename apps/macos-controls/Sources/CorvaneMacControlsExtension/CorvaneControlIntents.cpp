/*
 * Turns the hub's items into entities for the system and runs the chosen one. Every query or press
 * makes a fresh client from the factory and sends one request through it. Filtering happens here,
 * on the full list, and whatever the client throws reaches the caller unchanged.
 */
#include "CorvaneControlIntents.h"

#include <algorithm>
#include <unordered_set>

namespace corvane::controls {

CorvaneControlEntity CorvaneControlEntity::fromItem(const CorvaneControlItem& item) {
    return CorvaneControlEntity{item.id, item.label, item.icon, false};
}

CorvaneControlClientFactory defaultControlClientFactory() {
    return [] { return std::make_unique<CorvaneControlClient>(); };
}

CorvaneControlQuery::CorvaneControlQuery(CorvaneControlClientFactory makeClient) : makeClient_(std::move(makeClient)) {}

std::vector<CorvaneControlEntity> CorvaneControlQuery::entities(const std::vector<std::string>& identifiers) const {
    const auto client = makeClient_();
    const std::vector<CorvaneControlItem> items = client->listItems();
    // A set, so repeated identifiers match an item once and the result follows the order of
    // `items`.
    const std::unordered_set<std::string> wanted(identifiers.begin(), identifiers.end());
    std::vector<CorvaneControlEntity> result;
    for (const auto& item : items) {
        if (wanted.count(item.id)) result.push_back(CorvaneControlEntity::fromItem(item));
    }
    return result;
}

std::vector<CorvaneControlEntity> CorvaneControlQuery::suggestedEntities() const {
    const auto client = makeClient_();
    const std::vector<CorvaneControlItem> items = client->listItems();
    std::vector<CorvaneControlEntity> result;
    for (const auto& item : items) {
        if (result.size() == kMaxSuggestedEntities) break;
        // An item that does not state its availability counts as unavailable here, whereas
        // entities() returns it regardless.
        if (item.available.value_or(false)) result.push_back(CorvaneControlEntity::fromItem(item));
    }
    return result;
}

void RunCorvaneControlIntent::perform(const CorvaneControlClientFactory& makeClient) const {
    // Checked before the client is made.
    if (!control) throw CorvaneControlIntentError("No Corvane control is chosen");
    // A placeholder runs like any other control: pressing "No Control" asks the
    // hub to run "missing", and the hub's answer decides.
    const auto client = makeClient();
    client->runItem(control->id, true);
}

}  // namespace corvane::controls
