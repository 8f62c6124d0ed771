// How the system sees the hub's quick controls: the entity, its query, and the
// run intent that the control's button performs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorvaneControlClient.h"
#include "CorvaneControlModels.h"

namespace corvane::controls {

// One quick control as the system shows and stores it.
struct CorvaneControlEntity {
    std::string id;
    std::string label;
    std::optional<std::string> icon;
    // Made by the value provider to stand for no hub item ("preview",
    // "missing"). Its button still runs its id on the hub like any other, and
    // the hub's answer decides. Hub items are never placeholders, whatever
    // their id.
    bool placeholder = false;

    static CorvaneControlEntity fromItem(const CorvaneControlItem& item);

    static constexpr const char* typeDisplayName = "Corvane Control";

    // Display representation: the label as title, no subtitle, the icon's
    // symbol as image when there is one.
    const std::string& title() const { return label; }
    const std::optional<std::string>& image() const { return icon; }

    bool operator==(const CorvaneControlEntity&) const = default;
};

// Makes the client for one operation; every operation makes its own, so the
// environment and the token are read afresh each time.
using CorvaneControlClientFactory = std::function<std::unique_ptr<CorvaneControlService>()>;
CorvaneControlClientFactory defaultControlClientFactory();

inline constexpr std::size_t kMaxSuggestedEntities = 8;

class CorvaneControlQuery {
public:
    explicit CorvaneControlQuery(CorvaneControlClientFactory makeClient = defaultControlClientFactory());

    // The hub's items whose id is among `identifiers`, in the hub's order,
    // each at most once. Unknown identifiers are left out.
    std::vector<CorvaneControlEntity> entities(const std::vector<std::string>& identifiers) const;
    // The first available items, at most kMaxSuggestedEntities.
    std::vector<CorvaneControlEntity> suggestedEntities() const;

private:
    CorvaneControlClientFactory makeClient_;
};

// A press without a chosen control.
class CorvaneControlIntentError : public std::runtime_error {
public:
    explicit CorvaneControlIntentError(const std::string& what) : std::runtime_error(what) {}
};

class RunCorvaneControlIntent {
public:
    static constexpr const char* title = "Run Corvane Control";
    static constexpr const char* controlParameterTitle = "Control";
    static constexpr bool openAppWhenRun = false;

    RunCorvaneControlIntent() = default;
    explicit RunCorvaneControlIntent(CorvaneControlEntity control) : control(std::move(control)) {}

    // Runs the control on the hub, always with "confirm" true, placeholders
    // included. Only an unset control fails here without a request.
    void perform(const CorvaneControlClientFactory& makeClient = defaultControlClientFactory()) const;

    std::optional<CorvaneControlEntity> control;
};

}  // namespace corvane::controls
