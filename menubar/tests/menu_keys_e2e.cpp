// The real CorvaneMenuBar under Xvfb with a tray host and a window manager,
// against the hub stand-in, its menus worked by the keyboard alone as the
// platform's native menu is (Up and Down over usable rows, Right into a
// submenu with its first usable row highlighted, Left back, typing a title,
// Return, keypad Enter and Space performing a row as its click does, Escape
// closing one level). Screenshots are kept in <build>/test-artifacts.
#include "frame_menu_e2e.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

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

class MenuKeysEndToEnd : public testing::MenuEndToEnd {
protected:
    MenuKeysEndToEnd() : MenuEndToEnd("menu_keys_e2e") {}
};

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
