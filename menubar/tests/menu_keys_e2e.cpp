// The real CorvaneMenuBar under Xvfb with a tray host and a window manager,
// against the hub stand-in, used as the platform's native menu is: a home
// taller than the screen scrolled by the wheel to its end, where each footer
// row is hit where it is drawn and does its job; and the menus worked by the
// keyboard alone (Up and Down over usable rows, Right into a submenu with
// its first usable row highlighted, Left back, typing a title, Return,
// keypad Enter and Space performing a row as its click does, Escape closing
// one level). Screenshots are kept in <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "frame_running_menubar.h"
#include "hub_stub.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::colourDistance;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::WindowGeometry;
using Json = nlohmann::json;

// Generous: the sanitizer build starts slowly on a loaded machine.
constexpr auto kWait = 90s;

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

// A room with a switch and a light, and a scene.
Json smallHome()
{
    return Json::parse(R"({
      "rooms": [{"id": "den", "name": "Den", "devices": [
        {"id": "switch.fan", "name": "Fan", "kind": "switch", "power": {"isOn": false, "toggleItemId": "fan.toggle"}},
        {"id": "light.lamp", "name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lamp.toggle"},
         "brightness": {"value": 10, "min": 0, "max": 100, "command": "set_brightness"}}]}],
      "programScenes": [{"id": "scene.evening", "label": "Evening", "builderType": "scene"}]
    })");
}

class MenuKeysEndToEnd : public ::testing::Test {
protected:
    void start(const Json& state)
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(state);
        stub.start();
        testing::prepareMenuBarHome(folder, stub.token());
        ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kWait));
        ASSERT_TRUE(app.desktop().startWindowManager()) << "no window manager";
    }

    // The status menu's window (the large one of ours), if shown.
    std::optional<WindowGeometry> menuWindow()
    {
        std::optional<WindowGeometry> found;
        for (const auto& window : app.desktop().visibleWindows("CorvaneMenuBar")) {
            if (window.width >= 300 && window.height >= 150 && (!found || window.x > found->x)) {
                found = window;
            }
        }
        return found;
    }

    std::optional<WindowGeometry> openMenu(int minHeight)
    {
        return testing::openTrayMenu(
            app.desktop(), app.icon(), [&](const WindowGeometry& w) { return w.height >= minHeight; }, kWait, 30s);
    }

    void keys(std::vector<std::string> names)
    {
        for (const std::string& name : names) {
            testing::xdotool(app.desktop(), {"key", "--delay", "80", name});
            std::this_thread::sleep_for(250ms);
        }
    }

    QImage shot(const std::string& name)
    {
        const std::string path = testing::artifactsFolder() + "/menu_keys_e2e_" + name + ".png";
        return app.desktop().screenshot(path) ? QImage(QString::fromStdString(path)) : QImage();
    }

    TempFolder folder;
    hubstub::HubStub stub;
    testing::RunningMenuBar app;
};

// 60 rooms on the screen: the wheel scrolls the menu to its end, where
// "Quit" is the last row. The pointer on "Refresh" highlights it where it
// is drawn and the rows stay; a click on it refreshes, and "Quit" quits.
TEST_F(MenuKeysEndToEnd, ATallMenuScrolledToItsEndIsHitWhereItIsDrawn)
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

// A tall menu scrolled by the wheel to its middle and to its end, then
// growing and shrinking while scrolled: at each, the pointer on a row near
// the top, the middle and the bottom highlights the row drawn under it and
// nothing else moves; scrolled to the end, "Quit" is the last row at the
// bottom, and a click on "Settings..." there shows the settings window.
TEST_F(MenuKeysEndToEnd, AScrolledTallMenuIsHitWhereItIsDrawn)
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
        int wheel;  // wheel clicks down (over the middle of the menu) first
        int rooms;  // the home changed to this many rooms first (0: as it is)
        bool atEnd; // "Quit" is the last row at the bottom
    };
    const Case cases[] = {
        {"middle", 12, 0, false},
        {"end", 90, 0, true},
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
        if (c.wheel > 0) {
            desktop.hover(x, root->y + root->height / 2);
            std::this_thread::sleep_for(500ms);
            testing::runCommand({"xdotool", "click", "--repeat", std::to_string(c.wheel), "--delay", "20", "5"},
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

// The keyboard alone: into the room and back, a switch flipped, a scene run
// from a submenu opened with Return, "Refresh" found by typing, and "Quit".
TEST_F(MenuKeysEndToEnd, TheKeyboardAloneWorksEveryMenu)
{
    ASSERT_NO_FATAL_FAILURE(start(smallHome()));
    std::optional<WindowGeometry> root = openMenu(200);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    std::this_thread::sleep_for(1000ms);
    // The pointer rests away from the menu.
    app.desktop().hover(5, 400);
    std::this_thread::sleep_for(300ms);

    struct Step {
        const char* name;
        std::vector<std::string> keys;
        const char* route;  // a POST the keys send, or null
        std::size_t menus;  // menus open afterwards
    };
    const Step steps[] = {
        {"down_to_den", {"Down"}, nullptr, 1},
        {"right_into_den", {"Right"}, nullptr, 2},
        {"return_flips_fan", {"Return"}, "items/fan.toggle/run", 2},
        {"down_space_flips_lamp", {"Down", "space"}, "items/lamp.toggle/run", 2},
        {"left_back_to_den", {"Left"}, nullptr, 1},
        {"return_opens_scenes", {"Down", "Return"}, nullptr, 2},
        {"enter_runs_evening", {"KP_Enter"}, "items/scene.evening/run", 2},
        {"escape_closes_scenes", {"Escape"}, nullptr, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = step.route ? stub.requestsTo("POST", step.route).size() : 0;
        keys(step.keys);
        if (step.route != nullptr) {
            EXPECT_TRUE(stub.waitForRequests("POST", step.route, before + 1, 20s)) << "nothing sent\n" << app.log();
        }
        EXPECT_TRUE(waitUntil(10s, [&] { return testing::menuWindows(app.desktop()).size() == step.menus; }))
            << testing::menuWindows(app.desktop()).size() << " menus open";
        shot(step.name);
    }
    EXPECT_EQ(stub.postedBodies("items/fan.toggle/run").back(),
              (Json{{"source", "native-menubar"}, {"confirm", true}, {"desiredState", true}}));

    // Typing "re" selects "Refresh" (the highlight under its title); "q",
    // Return: the application quits.
    keys({"r", "e"});
    const QImage typed = shot("typed_re");
    ASSERT_FALSE(typed.isNull());
    root = menuWindow();
    ASSERT_TRUE(root);
    // The footer: "Open Corvane OS", "Settings...", "Refresh", "Quit", 30 points each.
    const int refreshY = root->y + root->height - 4 - 45;
    const QRgb plain = typed.pixel(root->x + 260, refreshY + 30);
    EXPECT_GT(colourDistance(typed, root->x + 260, refreshY, plain), 12) << "\"Refresh\" is not highlighted";

    // Space refreshes; the highlight stays on "Refresh" and the keys go on
    // in the top menu, where no submenu opened.
    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    keys({"space"});
    EXPECT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << "\"Refresh\" was not performed";
    std::this_thread::sleep_for(1500ms);
    const QImage refreshed = shot("space_refreshed");
    ASSERT_FALSE(refreshed.isNull());
    EXPECT_GT(colourDistance(refreshed, root->x + 260, refreshY, plain), 12) << "\"Refresh\" lost its highlight";
    EXPECT_EQ(testing::menuWindows(app.desktop()).size(), 1u) << "a submenu opened by itself";
    keys({"q"});
    shot("typed_q");
    keys({"Return"});
    const auto status = app.waitForExit(kWait);
    ASSERT_TRUE(status.has_value()) << "\"Quit\" did not quit\n" << app.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.log();
}

// The POSTs sent since the first COUNT requests, by route.
std::vector<std::string> postsAfter(const hubstub::HubStub& stub, std::size_t count)
{
    std::vector<std::string> routes;
    const auto all = stub.requests();
    for (std::size_t i = count; i < all.size(); ++i) {
        if (all[i].method == "POST") {
            routes.push_back(all[i].route);
        }
    }
    return routes;
}

// The menus of the sample home by the keyboard alone, as a table: each
// case opens its menu from the top menu (typing a title, Right), works it
// (Up and Down over its usable rows, a heading and an unavailable row
// passed over; Return, keypad Enter and Space performing a row: the same
// request as a click on it), and closes it again (Left or Escape, one level
// at a time). A room's rows are drawn only as its submenu first shows: its
// first usable row is still the one highlighted.
TEST_F(MenuKeysEndToEnd, TheKeyboardWorksTheMenusOfTheSampleHome)
{
    stub.script("GET", "music/playlists", hubstub::ScriptedReply::envelope({{"playlists", hubstub::samplePlaylists()}}));
    stub.script("GET", "devices/media.living_tv/apps",
                hubstub::ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps("http://127.0.0.1")}}));
    ASSERT_NO_FATAL_FAILURE(start(hubstub::sampleHomeState()));
    std::optional<WindowGeometry> root = openMenu(400);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    std::this_thread::sleep_for(1000ms);
    app.desktop().hover(5, 700);
    std::this_thread::sleep_for(300ms);

    struct Step {
        std::vector<std::string> keys;
        std::vector<std::string> posts;  // the POSTs the keys send, in order
        std::size_t menus;               // menus open afterwards
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"top_menu",
         {{{"a", "l"}, {}, 1},
          {{"Return"}, {"items/pinned.all_off/run"}, 1},
          // Down onto the switch of "Movie Night".
          {{"Down", "space"}, {"items/pinned.movie/run"}, 1}}},
        {"room_drawn_as_it_shows",
         // "Kitchen", its rows drawn now: "Island Pendants" highlighted;
         // Space flips its switch; Down to "Coffee Machine", Return flips
         // it; Left back to the top.
         {{{"k", "Right"}, {}, 2},
          {{"space"}, {"devices/light.kitchen_island/commands/turn_off/run"}, 2},
          {{"Down", "Return"}, {"devices/switch.coffee/commands/turn_off/run"}, 2},
          {{"Left"}, {}, 1}}},
        {"room_with_a_disabled_row",
         // "Bedroom": "Bedside Lamp", the blinds (unavailable) passed over,
         // the receiver's submenu.
         {{{"b", "e", "d", "Right"}, {}, 2},
          {{"KP_Enter"}, {"devices/light.bedside/commands/turn_on/run"}, 2},
          {{"Down", "Right"}, {}, 3},
          {{"Escape"}, {}, 2},
          {{"Escape"}, {}, 1}}},
        {"light_and_climate",
         // "Living Room" (above "Kitchen"): "Ceiling Light" highlighted, its
         // row performed as its click: the switch flips. The thermostat's
         // submenu: its power row first, then (the readings passed over) its
         // mode and temperature rows.
         {{{"k", "Up", "Right"}, {}, 2},
          {{"Return"}, {"devices/light.living_ceiling/commands/turn_off/run"}, 2},
          {{"Down", "Down", "Down", "Right"}, {}, 3},
          // "Mode" and "Temperature": rows of buttons, whose click does
          // nothing, so Return sends nothing and the menus stay.
          {{"Down", "Return"}, {}, 3},
          {{"Down", "Return"}, {}, 3},
          {{"Left"}, {}, 2},
          {{"Escape"}, {}, 1}}},
        {"music_outputs_and_playlists",
         // The player; Up wraps to "Outputs", whose other output is chosen
         // with Return; "Playlists" two rows up, its first playlist played.
         {{{"b", "l", "Right"}, {}, 2},
          {{"Up", "Right"}, {}, 3},
          {{"Down", "Return"}, {"music/transfer"}, 3},
          {{"Left"}, {}, 2},
          {{"Up", "Up", "Right"}, {}, 3},
          {{"Return"}, {"music/playlists/play"}, 3},
          {{"Escape"}, {}, 2},
          {{"Escape"}, {}, 1}}},
        {"media_device",
         // "Living Room TV" below the player: its switch row first, then
         // Remote/Apps, the remote and More.
         {{{"l", "i", "v", "i", "n", "g", "Right"}, {}, 2},
          {{"space"}, {"items/media.living_tv.off/run"}, 2},
          {{"Down", "Down", "Down", "Down"}, {}, 2},
          {{"Escape"}, {}, 1}}},
        {"av_flows_and_scenes",
         // "AV Flow": "Morning Radio" run, "Movie Night" switched on; then
         // "Scenes" below it, "Away" run.
         {{{"a", "v", "Right"}, {}, 2},
          {{"Down", "space"}, {"items/flow.radio/run"}, 2},
          {{"Up", "Return"}, {"items/flow.movie/run"}, 2},
          {{"Escape"}, {}, 1},
          {{"Down", "Right"}, {}, 2},
          {{"Down", "Down", "KP_Enter"}, {"items/scene.away/run"}, 2},
          {{"Escape"}, {}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int index = 0;
        for (const Step& step : c.steps) {
            const std::string name = std::string(c.name) + "_" + std::to_string(index++);
            SCOPED_TRACE(name);
            const std::size_t before = stub.requests().size();
            std::this_thread::sleep_for(1100ms);  // a new title is typed after a pause
            keys(step.keys);
            for (std::size_t k = 0; k < step.posts.size(); ++k) {
                EXPECT_TRUE(waitUntil(20s, [&] { return postsAfter(stub, before).size() > k; }))
                    << "expected " << step.posts[k];
            }
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(postsAfter(stub, before), step.posts);
            EXPECT_TRUE(waitUntil(10s, [&] { return testing::menuWindows(app.desktop()).size() == step.menus; }))
                << testing::menuWindows(app.desktop()).size() << " menus open, " << step.menus << " expected";
            shot(name);
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
