// The entity query, the run intent, the value provider and the control's
// button, against a scripted fake of the hub client.
#include <gtest/gtest.h>

#include "CorvaneMacControlsWidget.h"
#include "controls_test_support.h"

namespace corvane::controls {
namespace {

using testing::FakeControlHub;
using testing::makeItem;

// Keeps both order and repeats, so comparing the result checks the exact sequence an operation
// returned, not just which ids are in it.
std::vector<std::string> idsOf(const std::vector<CorvaneControlEntity>& entities) {
    std::vector<std::string> ids;
    for (const auto& e : entities) ids.push_back(e.id);
    return ids;
}

// Resolving filters the hub's list by the asked ids instead of looking up each id in turn. That is
// why the result follows the hub's order, and why {"b", "b", "b"} yields one "b" while two hub
// items called "a" both come back for a single "a".
TEST(ControlQueryResolve, ReturnsHubOrderOncePerItemAndSkipsUnknownIds) {
    struct Case {
        std::vector<std::string> items;
        std::vector<std::string> asked;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"c", "a"}, {"a", "c"}},             // the hub's order, not the caller's
        {{"a", "b"}, {"b", "b", "b"}, {"b"}},                  // an id asked for thrice
        {{"a", "a", "b"}, {"a"}, {"a", "a"}},                  // the hub's duplicates both stay
        {{"a", "b"}, {"gone", "b"}, {"b"}},                    // an id the hub no longer lists
        {{"a", "b"}, {"gone"}, {}},                            // nothing matches: empty, no failure
        {{"a", "b"}, {}, {}},                                  // no ids: still reads the hub
        {{"Scene", "scene"}, {"scene"}, {"scene"}},            // exact comparison, case included
    };
    for (const auto& c : cases) {
        // A fresh hub for each case starts the counters at zero, so the expected counts of one
        // belong to this case alone.
        FakeControlHub hub;
        for (const auto& id : c.items) hub.items.push_back(makeItem(id));
        const auto got = CorvaneControlQuery(hub.factory()).entities(c.asked);
        EXPECT_EQ(idsOf(got), c.expected);
        // One list call however many ids are asked for: three times "b" costs one request, and so
        // does an empty list of ids.
        EXPECT_EQ(hub.listCalls, 1);
        EXPECT_EQ(hub.clientsMade, 1);
    }
}

// Availability plays no part in resolving: "x" is marked unavailable and "y" says nothing about
// it, yet both come back. A control that was already chosen therefore keeps its name and icon
// while it is offline. Suggesting, in contrast, does filter on availability.
TEST(ControlQueryResolve, UnavailableControlStillResolvesAndCopiesOnlyIdLabelIcon) {
    FakeControlHub hub;
    CorvaneControlItem item = makeItem("x", false, "lightbulb");
    // Confirmation and toggle are set so that the item carries more than the entity does. The
    // exact comparison below then shows that an entity holds only the copied id, label and icon,
    // with the last member false, where the provider's placeholders have true.
    item.requiresConfirmation = true;
    item.toggle = CorvaneControlToggle{true, true, "on", "off"};
    hub.items = {item, makeItem("y", std::nullopt)};
    const auto got = CorvaneControlQuery(hub.factory()).entities({"x", "y"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (CorvaneControlEntity{"x", "Label x", "lightbulb", false}));
    EXPECT_EQ(got[0].title(), "Label x");
    EXPECT_EQ(got[0].image(), std::optional<std::string>("lightbulb"));
    // No icon: a title and no image.
    EXPECT_EQ(got[1].title(), "Label y");
    // The query leaves a missing icon missing. The substitute symbol comes in only when the widget
    // builds its button.
    EXPECT_FALSE(got[1].image());
}

// Filtering comes before the limit of eight. In the mixed list the first eight entries are i0,
// absent, i1, off, i2, i3, i4 and i5, so cutting first would leave six suggestions instead of i0
// to i7.
TEST(ControlQuerySuggest, FirstEightAvailableInHubOrder) {
    struct Case {
        const char* name;
        std::vector<CorvaneControlItem> items;
        std::vector<std::string> expected;
    };
    std::vector<CorvaneControlItem> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(makeItem("i" + std::to_string(i)));
    std::vector<CorvaneControlItem> mixed = ten;
    mixed.insert(mixed.begin() + 1, makeItem("absent", std::nullopt));
    // The position counts the item inserted just before, so the list now starts i0, absent, i1,
    // off, i2.
    mixed.insert(mixed.begin() + 3, makeItem("off", false));
    const std::vector<Case> cases = {
        {"ten available", ten, {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"}},
        {"unavailable and unknown skipped", mixed, {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"}},
        {"fewer than eight", {makeItem("b"), makeItem("a", false), makeItem("a")}, {"b", "a"}},
        {"none available", {makeItem("a", false), makeItem("b", std::nullopt)}, {}},
        {"empty hub", {}, {}},
    };
    for (const auto& c : cases) {
        FakeControlHub hub;
        hub.items = c.items;
        EXPECT_EQ(idsOf(CorvaneControlQuery(hub.factory()).suggestedEntities()), c.expected) << c.name;
    }
}

// One query object is used for two failing operations of different kinds, and each error must
// arrive with its own type and text, neither wrapped nor turned into an empty list.
TEST(ControlQuery, FailuresPassThroughUnchanged) {
    FakeControlHub hub;
    hub.items = {makeItem("a")};
    hub.listFailure = std::make_exception_ptr(CorvaneControlClientError::missingToken());
    const CorvaneControlQuery query(hub.factory());
    try {
        query.suggestedEntities();
        // Reached only if nothing was thrown. An exception of another type isn't caught below and
        // fails the test as well.
        FAIL();
    } catch (const CorvaneControlClientError& e) {
        EXPECT_EQ(e.kind(), CorvaneControlClientError::Kind::missingToken);
        EXPECT_STREQ(e.what(), "Mac control token is missing");
    }
    // The query's clients read the hub's script at the moment of the call, so a failure swapped in
    // here takes effect on the existing query.
    hub.listFailure = std::make_exception_ptr(CorvaneControlDecodingError("broken"));
    EXPECT_THROW(query.entities({"a"}), CorvaneControlDecodingError);
    // Every operation makes its own client.
    EXPECT_EQ(hub.clientsMade, 2);
}

// The item is unavailable and asks for no confirmation, the two values that might hold a run back
// or clear the flag. The intent still sends the run, with confirm set to true.
TEST(RunIntent, RunsTheChosenControlAlwaysConfirmed) {
    FakeControlHub hub;
    CorvaneControlItem item = makeItem("scene/1", false);
    item.requiresConfirmation = false;
    hub.items = {item};
    // Goes through the query, so the intent gets an entity made the way the picker makes it. at()
    // throws if nothing resolved, which ends the test before an absent entity is used.
    const auto entity = CorvaneControlQuery(hub.factory()).entities({"scene/1"}).at(0);
    RunCorvaneControlIntent(entity).perform(hub.factory());
    ASSERT_EQ(hub.runs.size(), 1u);
    // The slash arrives as it is: the intent hands the raw id to the client and does no escaping
    // for a URL itself.
    EXPECT_EQ(hub.runs[0].id, "scene/1");
    EXPECT_TRUE(hub.runs[0].confirm);
    EXPECT_STREQ(RunCorvaneControlIntent::title, "Run Corvane Control");
    EXPECT_FALSE(RunCorvaneControlIntent::openAppWhenRun);
}

TEST(RunIntent, FailureOfTheHubPassesThrough) {
    FakeControlHub hub;
    hub.runFailure = std::make_exception_ptr(CorvaneControlClientError::requestFailed("Scene is locked"));
    try {
        RunCorvaneControlIntent(CorvaneControlEntity{"a", "A", {}, false}).perform(hub.factory());
        FAIL();
    } catch (const CorvaneControlClientError& e) {
        EXPECT_STREQ(e.what(), "Scene is locked");
    }
    // The fake records a run before it throws, so a count of one means the intent tried once and
    // did not retry after the failure.
    EXPECT_EQ(hub.runs.size(), 1u);
}

// The intent has no special case for the placeholder ids "missing" and "preview". Both are sent
// like real ids, and the outcome depends on the hub's answer alone.
TEST(RunIntent, PlaceholdersRunLikeAnyControlAndTheHubDecides) {
    struct Case {
        CorvaneControlEntity control;
        std::exception_ptr hubAnswer;  // none: the hub runs it
        std::string failure;           // empty: the press succeeds
    };
    const std::vector<Case> cases = {
        {CorvaneControlValueProvider::missingPlaceholder(), nullptr, ""},
        {CorvaneControlValueProvider::missingPlaceholder(),
         std::make_exception_ptr(CorvaneControlClientError::requestFailed("No quick control is called missing")),
         "No quick control is called missing"},
        {CorvaneControlValueProvider::previewPlaceholder(), nullptr, ""},
    };
    for (const auto& c : cases) {
        // Two cases share the id "missing", so the trace adds the expected failure to tell them
        // apart.
        SCOPED_TRACE(c.control.id + (c.failure.empty() ? "" : ": " + c.failure));
        FakeControlHub hub;
        hub.runFailure = c.hubAnswer;
        // Stays empty when perform returns normally, which lets one comparison cover both success
        // and failure.
        std::string failure;
        try {
            RunCorvaneControlIntent(c.control).perform(hub.factory());
        } catch (const CorvaneControlClientError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        ASSERT_EQ(hub.runs.size(), 1u);
        EXPECT_EQ(hub.runs[0].id, c.control.id);
        EXPECT_TRUE(hub.runs[0].confirm);
    }
}

// The check for a chosen control comes before the factory is called: no client is made, so not
// even a missing token could hide this error.
TEST(RunIntent, AnUnsetControlNeverReachesTheHub) {
    FakeControlHub hub;
    try {
        RunCorvaneControlIntent().perform(hub.factory());
        FAIL();
    } catch (const CorvaneControlIntentError& e) {
        EXPECT_STREQ(e.what(), "No Corvane control is chosen");
    }
    EXPECT_EQ(hub.clientsMade, 0);
    EXPECT_TRUE(hub.runs.empty());
}

// A preview is built from the configuration alone: the chosen control as it stands, or the preview
// placeholder when none is set.
TEST(ValueProvider, PreviewNeverAsksTheHub) {
    FakeControlHub hub;
    const CorvaneControlValueProvider provider(hub.factory());
    const auto unconfigured = provider.previewValue(SelectCorvaneControlIntent{});
    EXPECT_EQ(unconfigured.control, (CorvaneControlEntity{"preview", "Corvane Control", "switch.2", true}));
    const CorvaneControlEntity chosen{"a", "A", std::nullopt, false};
    EXPECT_EQ(provider.previewValue(SelectCorvaneControlIntent{chosen}).control, chosen);
    EXPECT_EQ(hub.clientsMade, 0);
}

TEST(ValueProvider, CurrentValueOfAConfiguredControlMakesNoRequest) {
    FakeControlHub hub;
    // Acts as a tripwire: if a configured control were looked up again, this failure would surface
    // instead of the stored entity.
    hub.listFailure = std::make_exception_ptr(CorvaneControlClientError::missingToken());
    const CorvaneControlEntity chosen{"a", "A", "bolt", false};
    EXPECT_EQ(CorvaneControlValueProvider(hub.factory()).currentValue(SelectCorvaneControlIntent{chosen}).control,
              chosen);
    EXPECT_EQ(hub.clientsMade, 0);
}

// With nothing chosen, the first available item in hub order wins, so "b" is shown although "a"
// sorts before it.
TEST(ValueProvider, UnconfiguredShowsFirstAvailableElseNoControl) {
    FakeControlHub hub;
    hub.items = {makeItem("off", false), makeItem("none", std::nullopt), makeItem("b"), makeItem("a")};
    const CorvaneControlValueProvider provider(hub.factory());
    EXPECT_EQ(provider.currentValue(SelectCorvaneControlIntent{}).control.id, "b");

    // The same provider sees the changed list, so the earlier answer isn't kept. A list with
    // nothing available is a normal result and gives the placeholder.
    hub.items = {makeItem("off", false)};
    const auto missing = provider.currentValue(SelectCorvaneControlIntent{}).control;
    EXPECT_EQ(missing, (CorvaneControlEntity{"missing", "No Control", "exclamationmark.triangle", true}));
}

// A hub that can't be read must stay distinct from one with nothing to offer; a "No Control"
// placeholder here would hide the connection failure.
TEST(ValueProvider, UnreadableHubFailsInsteadOfAPlaceholder) {
    FakeControlHub hub;
    hub.listFailure = std::make_exception_ptr(CorvaneControlTransportError("Couldn't connect to server"));
    EXPECT_THROW(CorvaneControlValueProvider(hub.factory()).currentValue(SelectCorvaneControlIntent{}),
                 CorvaneControlTransportError);
}

TEST(ControlWidget, ButtonRunsTheValuesControlWithItsLabelAndSymbol) {
    struct Case {
        std::optional<std::string> icon;
        std::string symbol;
    };
    // Only an absent icon falls back to "switch.2". An empty icon counts as present and is passed
    // on as an empty symbol.
    for (const auto& c : std::vector<Case>{{"lightbulb", "lightbulb"}, {std::nullopt, "switch.2"}, {"", ""}}) {
        const CorvaneControlEntity entity{"id", "Movie Night", c.icon, false};
        const CorvaneControlButton button = CorvaneMacControlsWidget::button(CorvaneControlValue{entity});
        EXPECT_EQ(button.label, (CorvaneControlLabel{"Movie Night", c.symbol}));
        // The action keeps the entity unchanged, so the fallback symbol appears in the label only.
        EXPECT_EQ(button.action.control, entity);
    }
    EXPECT_STREQ(CorvaneMacControlsWidget::displayName, "Corvane OS");
    EXPECT_STREQ(CorvaneMacControlsWidget::description, "Run approved Corvane OS quick controls.");
    // Only the suffix is fixed here; what comes before it may vary.
    EXPECT_TRUE(std::string_view(CorvaneMacControlsWidget::kind).ends_with(".mac-controls"));
    EXPECT_STREQ(SelectCorvaneControlIntent::title, "Select Corvane Control");
}

}  // namespace
}  // namespace corvane::controls
