// The real CorvaneMenuBar under Xvfb with a tray host, against the hub
// stand-in: open a room's submenu, flip a switch, drag a light's brightness
// slider, open its colour picker and pick a colour, then run a scene. The
// stand-in must receive exactly the bodies these rows send. Screenshots of
// the room with the light row expanded are kept in <build>/test-artifacts.
// With the menu at the screen's right edge, a device's submenu nested in a
// room's opens on the room's side, left of the menu.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "frame_running_menubar.h"
#include "hub_stub.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::colourDistance;
using testing::runCommand;
using testing::TempFolder;
using testing::waitForMenuWindow;
using testing::waitUntil;
using testing::WindowGeometry;
using testing::xdotool;
using Json = nlohmann::json;

constexpr auto kWait = 90s;
constexpr int kRowWidth = testing::kMenuRowWidth;

// A room with a switch (32 points high) and a light (34), and one scene.
Json home()
{
    return Json::parse(R"({
      "rooms": [{"id": "den", "name": "Den", "devices": [
        {"id": "switch.fan", "name": "Fan", "kind": "switch", "power": {"isOn": false, "toggleItemId": "fan.toggle"}},
        {"id": "light.lamp", "name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lamp.toggle"},
         "brightness": {"value": 10, "min": 0, "max": 100, "command": "set_brightness"},
         "color": {"hue": 200, "saturation": 40, "command": "set_color"},
         "colorTemperature": {"value": 300, "command": "set_color_temp"}}]}],
      "programScenes": [{"id": "scene.evening", "label": "Evening", "builderType": "scene"}]
    })");
}

class RowsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(home());
        stub.start();
        testing::prepareMenuBarHome(folder, stub.token());
    }

    TempFolder folder;
    hubstub::HubStub stub;
    testing::RunningMenuBar app;
};

TEST_F(RowsEndToEnd, RoomRowsAndScenesSendWhatTheyShow)
{
    ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kWait));
    DesktopSession& desktop = app.desktop();

    // Open the menu; it is full once the rooms are in (taller than the loading menu, about 150).
    const std::optional<WindowGeometry> root = testing::openTrayMenu(
        desktop, app.icon(), [](const WindowGeometry& w) { return w.height >= 200; }, kWait, 30s);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();

    // Rows: "Rooms" (30), "Den" (30), separator, "Scenes" (30), separator, four footer rows (30 each).
    // The menu's own margin comes from the room submenu, whose rows are all known.
    const int denY = root->y + 30 + 15 + 3;
    const int rowX = root->x + 80;
    std::optional<WindowGeometry> den;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(rowX, denY);
        desktop.click(rowX, denY);
        den = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; });
        return den.has_value();
    })) << "the room's submenu did not open";
    std::this_thread::sleep_for(500ms);
    den = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; });
    ASSERT_TRUE(den);
    const int margin = (den->height - (32 + 34)) / 2;
    const int sideMargin = (den->width - kRowWidth) / 2;
    ASSERT_GE(margin, 0) << den->height;
    const int left = den->x + sideMargin;
    const int switchTop = den->y + margin;
    const int lightTop = switchTop + 32;
    // Moving from the root menu into the submenu must not close it.
    desktop.hover(left + 20, switchTop + 16);
    std::this_thread::sleep_for(300ms);

    // Flip the switch (268..312 across, 4 above the bottom of its 32-point row).
    desktop.click(left + 290, switchTop + 16);
    ASSERT_TRUE(stub.waitForRequests("POST", "items/fan.toggle/run", 1, kWait));
    EXPECT_EQ(stub.postedBodies("items/fan.toggle/run").front(),
              (Json{{"source", "native-menubar"}, {"confirm", true}, {"desiredState", true}}));

    // Drag the light's brightness slider (192..260 across, centre 16 from the row's top).
    const int sliderY = lightTop + 16;
    xdotool(desktop, {"mousemove", std::to_string(left + 196), std::to_string(sliderY)});
    xdotool(desktop, {"mousedown", "1"});
    for (int x = 200; x <= 250; x += 10) {
        xdotool(desktop, {"mousemove", std::to_string(left + x), std::to_string(sliderY)});
        std::this_thread::sleep_for(60ms);
    }
    xdotool(desktop, {"mouseup", "1"});
    ASSERT_TRUE(stub.waitForRequests("POST", "devices/light.lamp/commands/set_brightness/run", 1, kWait));
    // The value at the release comes last (the row keeps one request in flight).
    waitUntil(kWait, [&] {
        const auto sent = stub.postedBodies("devices/light.lamp/commands/set_brightness/run");
        return !sent.empty() && sent.back().value("brightness", 0.0) > 50;
    });
    std::this_thread::sleep_for(300ms);
    const auto levels = stub.postedBodies("devices/light.lamp/commands/set_brightness/run");
    ASSERT_FALSE(levels.empty());
    EXPECT_LE(levels.size(), 7u) << "one request per step at most";
    for (const Json& body : levels) {
        const Json v = body.value("brightness", Json());
        ASSERT_TRUE(v.is_number()) << body.dump();
        EXPECT_EQ(v.get<double>(), std::round(v.get<double>()));
        EXPECT_EQ(body.value("payload", Json()),
                  (Json{{"brightness", v}, {"level", v}, {"value", v}, {"percent", v}}));
        EXPECT_EQ(body.value("source", ""), "native-menubar");
    }
    // Released at the right: the last value sent is the largest.
    const double lastLevel = levels.back().value("brightness", 0.0);
    EXPECT_GT(lastLevel, 50) << levels.back().dump();
    for (const Json& body : levels) {
        EXPECT_LE(body.value("brightness", 0.0), lastLevel);
    }

    // Open the colour picker (button at 166..184, 8 above the row's bottom): the row grows to 90.
    desktop.click(left + 175, lightTop + 17);
    auto grown = waitForMenuWindow(desktop, [&](const WindowGeometry& w) {
        return w.id == den->id && w.height >= den->height + 56;
    });
    ASSERT_TRUE(grown) << "the light row did not grow";
    std::this_thread::sleep_for(500ms);
    const std::string shot = testing::artifactsFolder() + "/rows_e2e_light_expanded.png";
    ASSERT_TRUE(desktop.screenshot(shot));
    ASSERT_TRUE(std::filesystem::exists(shot));

    // Pick hue 30 at full saturation: the track starts 6 points into the
    // picker (placed at x 55), 204 points wide; above the track is saturation 100.
    const int pickerTop = lightTop + 90 - 4 - 48;
    desktop.click(left + 55 + 6 + 17, pickerTop + 5);
    ASSERT_TRUE(stub.waitForRequests("POST", "devices/light.lamp/commands/set_color/run", 1, kWait));
    std::this_thread::sleep_for(1s);
    const auto colours = stub.postedBodies("devices/light.lamp/commands/set_color/run");
    ASSERT_EQ(colours.size(), 1u) << "one command per finished gesture";
    const Json colour = colours.front().value("payload", Json());
    EXPECT_EQ(colour.value("hex", ""), "#FF8000") << colour.dump();
    EXPECT_EQ(colour.value("rgb", Json()), (Json{255, 128, 0}));
    EXPECT_NEAR(colour.value("hue", 0.0), 30, 0.01);
    EXPECT_NEAR(colour.value("sat", 0.0), 100, 0.01);
    EXPECT_EQ(colour.value("saturation", Json()), colour.value("sat", Json()));
    EXPECT_EQ(colour.value("hs", Json()), (Json{colour.value("hue", Json()), colour.value("sat", Json())}));
    desktop.screenshot(testing::artifactsFolder() + "/rows_e2e_color_picked.png");

    // Run the scene. The root's separators share the height left over by its rows.
    const int separator = (root->height - 2 * margin - 7 * 30) / 2;
    const int scenesY = root->y + margin + 60 + separator + 15;
    std::optional<WindowGeometry> scenes;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(rowX, scenesY);
        desktop.click(rowX, scenesY);
        scenes = waitForMenuWindow(desktop,
                                   [&](const WindowGeometry& w) { return w.id != root->id && w.id != den->id; });
        return scenes.has_value();
    })) << "the Scenes submenu did not open";
    std::this_thread::sleep_for(500ms);
    scenes = waitForMenuWindow(desktop,
                               [&](const WindowGeometry& w) { return w.id != root->id && w.id != den->id; });
    ASSERT_TRUE(scenes);
    // "Scenes" heading with its count (40), a separator, then the scene's 32-point row.
    const int runY = scenes->y + scenes->height - margin - 16;
    desktop.hover(scenes->x + sideMargin + 150, runY);
    desktop.click(scenes->x + sideMargin + 150, runY);
    ASSERT_TRUE(stub.waitForRequests("POST", "items/scene.evening/run", 1, kWait));
    std::this_thread::sleep_for(1s);
    const auto runs = stub.postedBodies("items/scene.evening/run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front(), (Json{{"source", "native-menubar"}, {"confirm", true}}));
    desktop.screenshot(testing::artifactsFolder() + "/rows_e2e_scene_run.png");

    app.expectCleanQuit(kWait);
}

// Three scenes without a status line (32 points high each).
Json scenesHome()
{
    return Json::parse(R"({
      "programScenes": [
        {"id": "scene.movie", "label": "Movie night", "builderType": "scene"},
        {"id": "scene.reading", "label": "Reading", "builderType": "scene"},
        {"id": "scene.evening", "label": "Evening", "builderType": "scene"}]
    })");
}

// The row under the pointer is the one highlighted, before, while and after a
// scene it runs is under way: "Running..." makes the row taller and the hub
// answers slowly, but the highlight never moves to a row the pointer is not on.
TEST_F(RowsEndToEnd, TheHighlightStaysWithThePointerThroughARun)
{
    stub.setState(scenesHome());
    stub.script("POST", "items/scene.movie/run", [] {
        hubstub::ScriptedReply reply = hubstub::ScriptedReply::envelope(nullptr);
        reply.delay = 2500ms;
        return reply;
    }());
    ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kWait));
    DesktopSession& desktop = app.desktop();

    // "Scenes" (30), a separator, four footer rows (30 each).
    const std::optional<WindowGeometry> root = testing::openTrayMenu(
        desktop, app.icon(), [](const WindowGeometry& w) { return w.height >= 150; }, kWait, 30s);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    std::optional<WindowGeometry> scenes;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(root->x + 80, root->y + 15);
        desktop.click(root->x + 80, root->y + 15);
        scenes = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; }, 3s);
        return scenes.has_value();
    })) << "the Scenes submenu did not open";
    std::this_thread::sleep_for(500ms);
    scenes = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; });
    ASSERT_TRUE(scenes);
    // The heading with its count (40), a separator, then the three rows. The
    // menu's margins and separator share what the root menu ("Scenes", a
    // separator, four footer rows: 150) leaves over; the rows sit at the bottom.
    const int left = scenes->x + (scenes->width - kRowWidth) / 2;
    const int firstTop = scenes->y + scenes->height - 3 * 32 - (root->height - 150) / 2;
    const std::vector<std::string> titles = {"Movie night", "Reading", "Evening"};

    // The rows that show the hover look: a tinted background right of the
    // title, against the heading's plain background. MOVIEHEIGHT is the first
    // row's height ("Running..." makes it taller).
    auto highlightedRows = [&](const std::string& name, int movieHeight) {
        std::vector<std::string> lit;
        const std::string shot = testing::artifactsFolder() + "/rows_e2e_run_" + name + ".png";
        const QImage picture = desktop.screenshot(shot) ? QImage(QString::fromStdString(shot)) : QImage();
        if (picture.isNull()) {
            ADD_FAILURE() << "no screenshot";
            return lit;
        }
        const QRgb plain = picture.pixel(left + 230, scenes->y + 5);
        int top = firstTop;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const int height = i == 0 ? movieHeight : 32;
            if (colourDistance(picture, left + 230, top + height / 2, plain) > 12) {
                lit.push_back(titles[i]);
            }
            top += height;
        }
        return lit;
    };

    // The pointer comes to rest on "Movie night" and clicks it; the hub
    // answers after 2.5 s.
    const int movieY = firstTop + 12;
    const std::vector<std::string> movieOnly = {"Movie night"};
    desktop.hover(left + 150, movieY);
    waitUntil(kWait, [&] { return highlightedRows("before", 32) == movieOnly; });
    EXPECT_EQ(highlightedRows("before", 32), movieOnly);
    // The submenu is as tall as the rows in it: "Running..." makes it taller.
    auto scenesHeightBecomes = [&](const std::function<bool(int)>& wanted) {
        return waitForMenuWindow(
                   desktop, [&](const WindowGeometry& w) { return w.id == scenes->id && wanted(w.height); }, kWait)
            .has_value();
    };
    desktop.click(left + 150, movieY);
    ASSERT_TRUE(stub.waitForRequests("POST", "items/scene.movie/run", 1, kWait));
    ASSERT_TRUE(scenesHeightBecomes([&](int height) { return height > scenes->height; }))
        << "the row never read \"Running...\"";
    // The row reads "Running..." (dimmed, taller): no other row lights up.
    for (const std::string& title : highlightedRows("running", 42)) {
        EXPECT_EQ(title, "Movie night") << "the highlight left the row under the pointer";
    }
    ASSERT_TRUE(scenesHeightBecomes([&](int height) { return height == scenes->height; }))
        << "the row still reads \"Running...\"";
    EXPECT_EQ(highlightedRows("after", 32), movieOnly);
    EXPECT_EQ(stub.requestsTo("POST", "items/scene.movie/run").size(), 1u);

    app.expectCleanQuit(kWait);
}

// A room with a thermostat (a submenu row of its own, 30 points high) and an
// empty room.
Json climateHome()
{
    return Json::parse(R"({
      "rooms": [
        {"id": "den", "name": "Den", "devices": [
          {"id": "climate.den", "name": "Thermostat", "kind": "climate", "power": {"isOn": true},
           "climate": {"currentTemperature": 21.5, "targetTemperature": 22, "mode": "heat",
                       "modes": ["off", "heat", "cool"], "modeCommand": "set_hvac_mode",
                       "targetCommand": "set_temperature"}}]},
        {"id": "attic", "name": "Attic", "devices": []}]
    })");
}

// The tray puts the menu at the screen's right edge, so a room's submenu
// opens to its left; the thermostat's submenu, nested in the room's, opens
// further left too, where it fits, and leaves the menu's rows in sight.
TEST_F(RowsEndToEnd, ANestedSubmenuOpensOnItsRoomsSide)
{
    stub.setState(climateHome());
    ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kWait));
    DesktopSession& desktop = app.desktop();

    // "Rooms", "Den", "Attic" (30 each), a separator, four footer rows (30 each).
    const std::optional<WindowGeometry> root = testing::openTrayMenu(
        desktop, app.icon(), [](const WindowGeometry& w) { return w.height >= 200; }, kWait, 30s);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    const auto screen = runCommand({"xdotool", "getdisplaygeometry"}, desktop.display());
    ASSERT_TRUE(screen) << "no screen size";
    const int screenWidth = std::stoi(*screen);
    ASSERT_GE(root->x + root->width, screenWidth - 8) << "the menu is not at the screen's right edge";

    std::optional<WindowGeometry> den;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(root->x + 80, root->y + 30 + 15 + 3);
        den = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; }, 3s);
        return den.has_value();
    })) << "the room's submenu did not open";
    std::this_thread::sleep_for(500ms);
    den = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; });
    ASSERT_TRUE(den);
    ASSERT_LE(den->x + den->width, root->x + 8) << "the room's submenu did not open left of the menu";

    // The thermostat's row, the room's only one.
    const int margin = (den->height - 30) / 2;
    std::optional<WindowGeometry> thermostat;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(den->x + den->width / 2, den->y + margin + 15);
        thermostat = waitForMenuWindow(
            desktop, [&](const WindowGeometry& w) { return w.id != root->id && w.id != den->id; }, 3s);
        return thermostat.has_value();
    })) << "the thermostat's submenu did not open";
    std::this_thread::sleep_for(500ms);
    thermostat = waitForMenuWindow(
        desktop, [&](const WindowGeometry& w) { return w.id != root->id && w.id != den->id; });
    ASSERT_TRUE(thermostat);
    desktop.screenshot(testing::artifactsFolder() + "/rows_e2e_nested_submenu.png");
    const std::string where = "menu x " + std::to_string(root->x) + ".." + std::to_string(root->x + root->width)
                              + ", room x " + std::to_string(den->x) + ".." + std::to_string(den->x + den->width)
                              + ", thermostat x " + std::to_string(thermostat->x) + ".."
                              + std::to_string(thermostat->x + thermostat->width);
    std::cout << where << std::endl;
    EXPECT_LE(thermostat->x + thermostat->width, den->x + 8) << "the nested submenu opened right of its room\n"
                                                             << where;
    EXPECT_GE(thermostat->x, 0) << where;
    EXPECT_LT(thermostat->x + thermostat->width, root->x) << "the nested submenu covers the menu\n" << where;
    // The pointer moves on into the thermostat's submenu: the menu, the
    // room and the thermostat's submenu all stay open.
    desktop.hover(thermostat->x + thermostat->width / 2, thermostat->y + thermostat->height / 2);
    std::this_thread::sleep_for(1500ms);
    std::vector<long> shown;
    for (const WindowGeometry& window : testing::menuWindows(desktop)) {
        shown.push_back(window.id);
    }
    for (const long id : {root->id, den->id, thermostat->id}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), id), shown.end()) << "a menu closed\n" << where;
    }

    app.expectCleanQuit(kWait);
}

}  // namespace
}  // namespace corvane::menubar
