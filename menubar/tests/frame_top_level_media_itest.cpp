// The media devices listed at the top of the status menu follow what makes a
// device one: states applied as the refresh cycle applies them (a new
// structure rebuilds, an unchanged one updates in place), to an open menu
// and to one opened again, always list what a fresh build of the last state
// lists.
#include "app/refresh_cycle.h"
#include "frame_menu_text.h"
#include "rows_harness.h"

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::RowsHarness;

std::string home(const char* boxExtras)
{
    return std::string(R"({"rooms": [{"id": "den", "name": "Den", "devices": [
        {"id": "tv", "name": "TV", "kind": "media"},
        {"id": "box", "name": "Box", "kind": "hub")") + boxExtras + R"(},
        {"id": "lamp", "name": "Lamp", "kind": "light", "power": {"isOn": true}}]}]})";
}

// The top level of a fresh build of STATE.
std::vector<std::string> freshTopLevel(const std::string& state)
{
    RowsHarness fresh;
    fresh.build(state.c_str());
    return testing::describeMenu(*fresh.menu);
}

TEST(FrameTopLevelMedia, FollowsTheDevicesThatOfferAppsInAnOpenAndAReopenedMenu)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    std::optional<QString> signature;
    auto apply = [&](const std::string& state) {
        const StateDocument document(json(state.c_str()));
        const QString next = structureSignature(document);
        if (signature != next) {
            h.builder->build(h.menu.get(), document);
            signature = next;
        } else {
            h.builder->updatePlayback(document);
        }
        h.builder->updateSwitches(document);
        h.settle(20ms);
    };
    // The box offers apps, stops, starts again, then is told apart by its driver.
    const std::vector<std::string> states{
        home(R"(, "capabilities": {"apps": true})"),
        home(R"(, "capabilities": {"apps": false})"),
        home(R"(, "capabilities": {"apps": "yes"})"),
        home(""),
        home(R"(, "state": {"driverKey": "apple_tv"})"),
    };
    apply(states.front());
    h.menu->popup(QPoint(0, 0));
    h.settle(20ms);
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        apply(states[i]);
        EXPECT_EQ(testing::describeMenu(*h.menu), freshTopLevel(states[i])) << "open";
        // Closed and opened again: the opening refreshes with the same state.
        h.menu->hide();
        h.settle(20ms);
        h.menu->popup(QPoint(0, 0));
        apply(states[i]);
        EXPECT_EQ(testing::describeMenu(*h.menu), freshTopLevel(states[i])) << "reopened";
    }
    h.menu->hide();
    h.settle(20ms);
}

}  // namespace
}  // namespace corvane::menubar
