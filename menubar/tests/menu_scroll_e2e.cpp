// The real CorvaneMenuBar under Xvfb with a tray host and a window manager,
// against the hub stand-in: a home taller than the screen, its menu scrolled
// by the wheel, is hit where it is drawn, as the platform's native menu is,
// and its footer rows do their jobs. Screenshots are kept in
// <build>/test-artifacts.
#include "frame_menu_e2e.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::colourDistance;
using testing::DesktopSession;
using testing::waitUntil;
using testing::WindowGeometry;
using Json = nlohmann::json;

constexpr auto kWait = testing::kMenuEndToEndWait;

class MenuScrollEndToEnd : public testing::MenuEndToEnd {
protected:
    MenuScrollEndToEnd() : MenuEndToEnd("menu_scroll_e2e") {}
};

// A home of COUNT rooms, each with a switch: far taller than the screen.
Json manyRooms(int count)
{
    Json rooms = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        rooms.push_back({{"id", "room" + n},
                         {"name", "Annex " + n},
                         {"devices", Json::array({{{"id", "switch.annex" + n},
                                                   {"name", "Annex lamp " + n},
                                                   {"kind", "switch"},
                                                   {"power", {{"isOn", false}, {"toggleItemId", "annex" + n + ".toggle"}}}}})}});
    }
    return {{"rooms", rooms}};
}

// 60 rooms on the screen: the wheel scrolls the menu to its end, where
// "Quit" is the last row. The pointer on "Refresh" highlights it where it
// is drawn and the rows stay; a click on it refreshes, and "Quit" quits.
TEST_F(MenuScrollEndToEnd, ATallMenuScrolledToItsEndIsHitWhereItIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE(start(manyRooms(60)));
    DesktopSession& desktop = app.desktop();
    std::optional<WindowGeometry> root = openMenu(500);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    std::this_thread::sleep_for(1000ms);
    root = menuWindow();
    ASSERT_TRUE(root);
    const auto screen = testing::runCommand({"xdotool", "getdisplaygeometry"}, desktop.display());
    ASSERT_TRUE(screen);
    const int screenHeight = std::stoi(screen->substr(screen->find(' ') + 1));
    ASSERT_LE(root->y + root->height, screenHeight) << "the menu runs off the screen";

    // The wheel, over the middle of the menu, until the end shows.
    const int x = root->x + 120;
    desktop.hover(x, root->y + root->height / 2);
    std::this_thread::sleep_for(500ms);
    testing::runCommand({"xdotool", "click", "--repeat", "90", "--delay", "20", "5"}, desktop.display());
    std::this_thread::sleep_for(1000ms);
    const QImage end = shot("scrolled_to_end");
    ASSERT_FALSE(end.isNull());

    // The footer's rows are the last, 30 points each, above the menu's bottom margin.
    const int bottom = root->y + root->height - 4;
    const int quitY = bottom - 15, refreshY = bottom - 45;
    desktop.hover(x, refreshY);
    std::this_thread::sleep_for(800ms);
    const QImage onRefresh = shot("pointer_on_refresh");
    ASSERT_FALSE(onRefresh.isNull());
    // Nothing moved: the rows outside the one under the pointer look as before.
    const QRgb plain = end.pixel(root->x + 260, quitY);
    EXPECT_LE(colourDistance(onRefresh, root->x + 260, quitY, plain), 12) << "the rows moved under the pointer";
    EXPECT_GT(colourDistance(onRefresh, root->x + 260, refreshY, plain), 12) << "the row under the pointer is not highlighted";
    EXPECT_LE(colourDistance(onRefresh, root->x + 260, refreshY - 30, plain), 12) << "another row is highlighted";

    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    desktop.click(x, refreshY);
    EXPECT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << "\"Refresh\" did not refresh";
    std::this_thread::sleep_for(1000ms);
    const QImage afterRefresh = shot("after_refresh");
    EXPECT_LE(colourDistance(afterRefresh, root->x + 260, quitY, plain), 12) << "the rows moved after the refresh";

    desktop.hover(x, quitY);
    std::this_thread::sleep_for(400ms);
    desktop.click(x, quitY);
    const auto status = app.waitForExit(kWait);
    ASSERT_TRUE(status.has_value()) << "\"Quit\" did not quit\n" << app.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.log();
}

// How many pixels of the text column (x from X0 to X1) differ between A and
// B in the rows from Y0 to Y1.
int changedPixels(const QImage& a, const QImage& b, int x0, int x1, int y0, int y1)
{
    int changed = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            changed += colourDistance(a, x, y, b.pixel(x, y)) > 12 ? 1 : 0;
        }
    }
    return changed;
}

// A tall menu scrolled by the wheel to its middle, to its end, back up and
// to its end again, then growing and shrinking while scrolled: at each, the pointer on a row near
// the top, the middle and the bottom highlights the row drawn under it and
// nothing else moves; scrolled to the end, "Quit" is the last row at the
// bottom, and a click on "Settings..." there shows the settings window.
TEST_F(MenuScrollEndToEnd, AScrolledTallMenuIsHitWhereItIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE(start(manyRooms(60)));
    DesktopSession& desktop = app.desktop();
    ASSERT_TRUE(openMenu(500)) << "the menu did not open\n" << app.log();
    std::this_thread::sleep_for(1000ms);
    std::optional<WindowGeometry> root = menuWindow();
    ASSERT_TRUE(root);
    const int x = root->x + 120, probeX = root->x + 260;

    struct Case {
        const char* name;
        int wheel;  // wheel clicks (over the middle of the menu) first: down, or up when negative
        int rooms;  // the home changed to this many rooms first (0: as it is)
        bool atEnd; // "Quit" is the last row at the bottom
    };
    const Case cases[] = {
        {"middle", 12, 0, false},
        {"end", 90, 0, true},
        {"back_up", -20, 0, false},
        {"end_again", 90, 0, true},
        {"grown_at_end", 0, 75, false},
        {"shrunk_at_end", 0, 45, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rooms > 0) {
            const std::size_t fetches = stub.requestsTo("GET", "state").size();
            stub.setState(manyRooms(c.rooms));
            stub.pushStateChanged();
            EXPECT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << "the change was not fetched";
            std::this_thread::sleep_for(1500ms);
        }
        if (c.wheel != 0) {
            desktop.hover(x, root->y + root->height / 2);
            std::this_thread::sleep_for(500ms);
            testing::runCommand({"xdotool", "click", "--repeat", std::to_string(std::abs(c.wheel)), "--delay", "20",
                                 c.wheel > 0 ? "5" : "4"},
                                desktop.display());
            std::this_thread::sleep_for(1000ms);
        }
        std::optional<WindowGeometry> now = menuWindow();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->y, root->y);
        EXPECT_EQ(now->height, root->height) << "the menu changed its size while scrolled";
        const int bottom = root->y + root->height - 4;
        const int quitY = bottom - 15;
        for (const int y : {root->y + 90, root->y + root->height / 2 + 15, bottom - 135}) {
            SCOPED_TRACE(y);
            // The pointer away from the rows being looked at: the plain look.
            const int away = y + 200 < bottom ? y + 200 : y - 200;
            desktop.hover(x, away);
            std::this_thread::sleep_for(800ms);
            const QImage before = shot(std::string(c.name) + "_before");
            desktop.hover(x, y);
            std::this_thread::sleep_for(800ms);
            const QImage on = shot(std::string(c.name) + "_on_row");
            ASSERT_FALSE(before.isNull() || on.isNull());
            const QRgb plain = before.pixel(probeX, y);
            EXPECT_GT(colourDistance(on, probeX, y, plain), 12) << "the row under the pointer is not highlighted";
            EXPECT_LE(colourDistance(on, probeX, y - 30, plain), 12) << "the row above is highlighted";
            EXPECT_LE(colourDistance(on, probeX, y + 30, plain), 12) << "the row below is highlighted";
            // The titles away from both rows the pointer was on are where they were.
            const int low = std::min(y, away), high = std::max(y, away);
            // (A row under a point lies within one row's height of it.)
            for (const auto& [from, to] : {std::pair{root->y + 10, low - 32}, std::pair{low + 32, high - 32},
                                           std::pair{high + 32, bottom - 5}}) {
                EXPECT_EQ(changedPixels(before, on, root->x + 30, root->x + 200, from, to), 0)
                    << "the rows from y " << from << " to " << to << " moved";
            }
        }
        if (c.atEnd) {
            // "Quit", the last row, ends the menu: the pointer on it highlights it.
            desktop.hover(x, quitY);
            std::this_thread::sleep_for(800ms);
            const QImage onQuit = shot(std::string(c.name) + "_on_quit");
            ASSERT_FALSE(onQuit.isNull());
            EXPECT_GT(colourDistance(onQuit, probeX, quitY, onQuit.pixel(probeX, quitY - 60)), 12)
                << "\"Quit\" is not the row at the bottom";
        }
    }

    // Scrolled to the end again: "Settings...", two rows above "Quit", shows
    // the settings window.
    desktop.hover(x, root->y + root->height / 2);
    std::this_thread::sleep_for(500ms);
    testing::runCommand({"xdotool", "click", "--repeat", "90", "--delay", "20", "5"}, desktop.display());
    std::this_thread::sleep_for(1000ms);
    shot("scrolled_to_end_again");
    const int settingsY = root->y + root->height - 4 - 75;
    desktop.hover(x, settingsY);
    std::this_thread::sleep_for(500ms);
    desktop.click(x, settingsY);
    EXPECT_TRUE(waitUntil(kWait, [&] {
        const auto ids = testing::runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tavrel Settings$"},
                                             desktop.display());
        return ids && !ids->empty();
    })) << "no settings window\n" << app.log();
    shot("settings_from_scrolled_menu");
}

}  // namespace
}  // namespace corvane::menubar
