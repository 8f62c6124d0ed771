// The real CorvaneMenuBar under Xvfb with a tray host, against the hub
// stand-in: "Settings..." in the tray menu opens the "Tavrel Settings" window
// at 760 x 560; checking a scene sends the whole sorted selection, and Space
// on that box, which keeps the focus through each save, sends it again; unchecking
// a device sends that device; a save the hub answers with 500 shows the
// failure text and puts the box back; switching Scenes off on the General
// page is stored as a boolean and the next menu has no "Scenes" row; the
// sidebar shows when it has the focus, Tab reaches the "Notch Player" switch,
// shows a ring around it, and Space flips it; Escape and Control+W close the
// window and "Settings..." shows it again.
// Screenshots of every page are kept in <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "frame_running_menubar.h"
#include "hub_stub.h"

#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::WindowGeometry;
using Json = nlohmann::json;

constexpr auto kWait = 90s;

// Where things sit in the window (the view fills it): the sidebar's page rows
// start 58 down, 36 apart; a page's first row starts 110 down (heading, group
// title), rows are 48 high with a 1-point line between them; a row's control
// sits 14 from the row's right end, which is 24 from the window's.
constexpr int kSidebarRowX = 90;
constexpr int kFirstPageRowY = 58 + 17;
constexpr int kPageRowStep = 36;
constexpr int kFirstRowTop = 110;
constexpr int kRowStep = 49;
constexpr int kRowRight = 760 - 24 - 14;

// Devices of two rooms, few enough that the page needs no scroll bar.
Json deviceChoices()
{
    return Json::parse(R"([
      {"id": "light.lamp", "name": "Reading Lamp", "room": "Den", "kind": "light", "available": true, "selected": true},
      {"id": "switch.fan", "name": "Fan", "room": "Den", "kind": "switch", "available": true, "selected": false},
      {"id": "lock.door", "name": "Garage Door", "room": "Garage", "kind": "lock", "available": false, "selected": false}
    ])");
}

class SettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(hubstub::sampleHomeState());
        stub.setProgramChoices(hubstub::sampleProgramChoices());
        stub.setDeviceChoices(deviceChoices());
        stub.start();
        testing::prepareMenuBarHome(folder, stub.token());
    }

    // The status menu: our visible window at least a row wide and taller than the loading menu.
    std::optional<WindowGeometry> openMenu(DesktopSession& desktop, const WindowGeometry& icon)
    {
        std::optional<WindowGeometry> menu;
        waitUntil(kWait, [&] {
            testing::clickTrayIcon(desktop, icon);
            return waitUntil(5s, [&] {
                for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
                    if (window.width >= testing::kMenuRowWidth && window.width < 700 && window.height >= 200) {
                        menu = window;
                        return true;
                    }
                }
                return false;
            });
        });
        return menu;
    }

    std::optional<WindowGeometry> settingsWindow(DesktopSession& desktop)
    {
        const auto ids = testing::runCommand(
            {"xdotool", "search", "--onlyvisible", "--name", "^Tavrel Settings$"}, desktop.display());
        if (!ids || ids->empty()) {
            return std::nullopt;
        }
        const long id = std::stol(*ids);
        for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
            if (window.id == id) {
                return window;
            }
        }
        return std::nullopt;
    }

    bool key(DesktopSession& desktop, const std::string& name)
    {
        return testing::xdotool(desktop, {"key", name});
    }

    std::string shot(DesktopSession& desktop, const std::string& name)
    {
        const std::string path = testing::artifactsFolder() + "/settings_e2e_" + name + ".png";
        EXPECT_TRUE(desktop.screenshot(path)) << name;
        return path;
    }

    TempFolder folder;
    hubstub::HubStub stub;
    testing::RunningMenuBar app;
};

// Pixels of a region of a screenshot whose red stands clearly above green and blue.
int redPixels(const QImage& image, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 120 && c.blue() < 120) {
                ++count;
            }
        }
    }
    return count;
}

// Pixels of REGION that differ between two screenshots, those inside EXCEPT left out.
int changedPixels(const QImage& a, const QImage& b, const QRect& region, const QRect& except = {})
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            count += !except.contains(x, y) && a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}

TEST_F(SettingsEndToEnd, ChoicesAreSavedOnTheHubAndSectionsShapeTheMenu)
{
    ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kWait));
    DesktopSession& desktop = app.desktop();

    // The full menu; "Settings..." is the third row from the bottom (rows of 30, a margin of 3).
    auto menu = openMenu(desktop, app.icon());
    ASSERT_TRUE(menu) << "the menu did not open\n" << app.log();
    std::this_thread::sleep_for(1500ms);
    menu = openMenu(desktop, app.icon());
    ASSERT_TRUE(menu);
    const int fullMenuHeight = menu->height;
    desktop.hover(menu->x + 80, menu->y + menu->height - 78);
    desktop.click(menu->x + 80, menu->y + menu->height - 78);

    std::optional<WindowGeometry> window;
    ASSERT_TRUE(waitUntil(kWait, [&] { return (window = settingsWindow(desktop)).has_value(); }))
        << "no \"Tavrel Settings\" window\n" << app.log();
    EXPECT_EQ(window->width, 760);
    EXPECT_EQ(window->height, 560);
    ASSERT_TRUE(stub.waitForRequests("GET", "device-choices", 1, kWait)) << "the window loads its choices";
    std::this_thread::sleep_for(800ms);
    shot(desktop, "general");
    const int left = window->x;
    const int top = window->y;
    auto pageRow = [&](int index) {
        desktop.click(left + kSidebarRowX, top + kFirstPageRowY + index * kPageRowStep);
        std::this_thread::sleep_for(600ms);
    };
    auto rowCentre = [&](int row) { return top + kFirstRowTop + row * kRowStep + 24; };

    // Scenes: "Away" (the third scene) is off; checking it sends every selected id, sorted.
    pageRow(2);
    shot(desktop, "scenes");
    desktop.click(left + kRowRight - 7, rowCentre(2));
    ASSERT_TRUE(stub.waitForRequests("POST", "program-choices", 1, kWait)) << "checking a scene sent nothing";
    EXPECT_EQ(stub.postedBodies("program-choices").front(),
              (Json{{"programIds", {"flow.movie", "flow.radio", "scene.away", "scene.evening", "scene.goodnight"}}}));
    std::this_thread::sleep_for(600ms);
    shot(desktop, "scenes_saved");

    // By keyboard: the clicked box keeps the focus through its save, so Space
    // switches "Away" off, and once that save is over, on again.
    const Json withAway{{"programIds", {"flow.movie", "flow.radio", "scene.away", "scene.evening", "scene.goodnight"}}};
    const Json withoutAway{{"programIds", {"flow.movie", "flow.radio", "scene.evening", "scene.goodnight"}}};
    key(desktop, "space");
    ASSERT_TRUE(stub.waitForRequests("POST", "program-choices", 2, kWait)) << "Space on the focused box sent nothing";
    EXPECT_EQ(stub.postedBodies("program-choices").back(), withoutAway);
    std::this_thread::sleep_for(600ms);
    key(desktop, "space");
    ASSERT_TRUE(stub.waitForRequests("POST", "program-choices", 3, kWait))
        << "the focus did not come back to the box after its save";
    EXPECT_EQ(stub.postedBodies("program-choices").back(), withAway);
    std::this_thread::sleep_for(600ms);
    shot(desktop, "scenes_saved_by_keyboard");
    pageRow(3);
    shot(desktop, "av_flows");

    // Devices: unchecking the lamp sends that device alone, then the window reloads.
    pageRow(1);
    shot(desktop, "devices");
    const std::size_t loads = stub.requestsTo("GET", "device-choices").size();
    desktop.click(left + kRowRight - 7, rowCentre(0));
    ASSERT_TRUE(stub.waitForRequests("POST", "device-choices", 1, kWait)) << "unchecking a device sent nothing";
    EXPECT_EQ(stub.postedBodies("device-choices").front(), (Json{{"deviceId", "light.lamp"}, {"selected", false}}));
    ASSERT_TRUE(stub.waitForRequests("GET", "device-choices", loads + 1, kWait)) << "no reload after the save";
    EXPECT_FALSE(stub.deviceChoices()[0]["selected"].get<bool>());

    // A save the hub answers with 500: the failure text in red, the box as the hub has it.
    std::this_thread::sleep_for(800ms);
    const QRect fanBox(left + kRowRight - 20, rowCentre(1) - 10, 20, 20);
    const QImage before(QString::fromStdString(shot(desktop, "devices_saved")));
    stub.script("POST", "device-choices", hubstub::ScriptedReply::json({{"status", false}, {"message", "down"}}, 500));
    desktop.click(left + kRowRight - 7, rowCentre(1));
    ASSERT_TRUE(stub.waitForRequests("POST", "device-choices", 2, kWait));
    EXPECT_EQ(stub.postedBodies("device-choices").back(), (Json{{"deviceId", "switch.fan"}, {"selected", true}}));
    ASSERT_TRUE(stub.waitForRequests("GET", "device-choices", loads + 2, kWait)) << "no reload after the failure";
    std::this_thread::sleep_for(800ms);
    const QImage failed(QString::fromStdString(shot(desktop, "save_failed")));
    ASSERT_FALSE(failed.isNull());
    EXPECT_GT(redPixels(failed, QRect(left + 188 + 24, top + 560 - 40, 200, 20)), 20) << "no red failure text";
    EXPECT_EQ(failed.copy(fanBox), before.copy(fanBox)) << "the fan's box did not go back";
    EXPECT_FALSE(stub.deviceChoices()[1]["selected"].get<bool>());
    stub.clearScripts();

    // General: switch Scenes (the second row of "Menu Bar") off.
    pageRow(0);
    desktop.click(left + kRowRight - 22, rowCentre(1));
    const std::string defaults = folder.file("config/Corvane/CorvaneMenuBar.conf");
    ASSERT_TRUE(waitUntil(kWait, [&] {
        return QSettings(QString::fromStdString(defaults), QSettings::IniFormat)
            .contains(QStringLiteral("CorvaneMenuBarSectionScenes"));
    })) << "the switch was not stored\n" << testing::readTextFile(defaults);
    const QVariant stored = QSettings(QString::fromStdString(defaults), QSettings::IniFormat)
                                .value(QStringLiteral("CorvaneMenuBarSectionScenes"));
    EXPECT_EQ(stored.toString(), QStringLiteral("false")) << testing::readTextFile(defaults);
    shot(desktop, "general_scenes_off");

    // The next menu is rebuilt without the "Scenes" row (30) and its separator.
    int height = fullMenuHeight;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        const auto reopened = openMenu(desktop, app.icon());
        height = reopened ? reopened->height : height;
        if (height <= fullMenuHeight - 30) {
            return true;
        }
        key(desktop, "Escape");
        std::this_thread::sleep_for(1500ms);
        return false;
    })) << "the menu still has its Scenes row: " << height << " of " << fullMenuHeight;
    std::this_thread::sleep_for(500ms);
    shot(desktop, "menu_without_scenes");
    key(desktop, "Escape");

    // By keyboard on the Scenes page: from the sidebar, Tab goes straight to
    // the first box, which shows the focus.
    std::this_thread::sleep_for(500ms);
    pageRow(2);
    const QImage inSidebar(QString::fromStdString(shot(desktop, "scenes_sidebar_focused")));
    key(desktop, "Tab");
    std::this_thread::sleep_for(400ms);
    const QImage onBox(QString::fromStdString(shot(desktop, "scenes_first_box_focused")));
    ASSERT_FALSE(inSidebar.isNull());
    ASSERT_FALSE(onBox.isNull());
    const QRect eveningBox(left + kRowRight - 20, rowCentre(0) - 12, 24, 24);
    EXPECT_GT(changedPixels(onBox, inSidebar, eveningBox), 20) << "Tab from the sidebar did not show the focus on the first box";

    // By keyboard on the General page: from the sidebar, whose selected row
    // shows the focus, Tab goes through the five switches in page order (the
    // content area is no stop); the last, "Notch Player", shows a ring around
    // it and flips with Space, on and off again.
    std::this_thread::sleep_for(500ms);
    pageRow(0);
    const QImage unfocused(QString::fromStdString(shot(desktop, "general_sidebar_focused")));
    for (int stop = 0; stop < 5; ++stop) {
        key(desktop, "Tab");
        std::this_thread::sleep_for(150ms);
    }
    std::this_thread::sleep_for(400ms);
    const QImage focused(QString::fromStdString(shot(desktop, "general_notch_focused")));
    ASSERT_FALSE(unfocused.isNull());
    ASSERT_FALSE(focused.isNull());
    // The Player group's row lies under the four rows of "Menu Bar" and the group's title.
    const int notchCentre = top + kFirstRowTop + 4 * kRowStep - 1 + 22 + 16 + 8 + 24;
    const QRect notchSwitch(left + kRowRight - 44, notchCentre - 12, 44, 24);
    EXPECT_GT(changedPixels(focused, unfocused, notchSwitch.adjusted(-4, -4, 4, 4), notchSwitch), 40) << "no focus ring around the Notch Player switch";
    // The sidebar's selected row (General) is filled with the accent while the
    // sidebar has the focus, and only tinted once the focus has left it.
    EXPECT_GT(changedPixels(focused, unfocused, QRect(left + 12, top + 60, 150, 30)), 1000) << "the sidebar does not show that it has the focus";
    const auto notchStored = [&](const char* value) {
        return waitUntil(kWait, [&] {
            return QSettings(QString::fromStdString(defaults), QSettings::IniFormat)
                       .value(QStringLiteral("CorvaneMenuBarNotchEnabled"))
                       .toString()
                   == QLatin1String(value);
        });
    };
    key(desktop, "space");
    EXPECT_TRUE(notchStored("true")) << "Space did not switch the Notch Player on\n" << testing::readTextFile(defaults);
    std::this_thread::sleep_for(400ms);
    shot(desktop, "general_notch_on_by_keyboard");
    key(desktop, "space");
    EXPECT_TRUE(notchStored("false")) << "Space did not switch the Notch Player off\n"
                                      << testing::readTextFile(defaults);

    // Past the page: Refresh, then Done, each showing the focus.
    for (const char* stop : {"refresh", "done"}) {
        key(desktop, "Tab");
        std::this_thread::sleep_for(400ms);
        shot(desktop, std::string("general_") + stop + "_focused");
    }

    // Escape and Control+W close the window as its close button does;
    // "Settings..." shows it again.
    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        key(desktop, keys);
        EXPECT_TRUE(waitUntil(kWait, [&] { return !settingsWindow(desktop); })) << "the window stayed open";
        shot(desktop, std::string("closed_by_") + keys);
        menu = openMenu(desktop, app.icon());
        ASSERT_TRUE(menu);
        desktop.hover(menu->x + 80, menu->y + menu->height - 78);
        desktop.click(menu->x + 80, menu->y + menu->height - 78);
        ASSERT_TRUE(waitUntil(kWait, [&] { return (window = settingsWindow(desktop)).has_value(); }))
            << "\"Settings...\" did not show the window again\n" << app.log();
        std::this_thread::sleep_for(800ms);
        shot(desktop, std::string("reopened_after_") + keys);
    }

    app.expectCleanQuit(kWait);
}

}  // namespace
}  // namespace corvane::menubar
