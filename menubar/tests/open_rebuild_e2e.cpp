// The real CorvaneMenuBar under Xvfb with a tray host: changes on the hub
// while the menu is open (with a room's submenu open) must not close the menu
// nor leave the tray icon dead. A room added shows in the open menu; a device
// added to the open room shows in its open submenu and works at once, while
// a room renamed, a scene removed and devices going offline show at once too.
// A music player that appears while the menu is open stands where a fresh
// menu has it, at the top, then and after the menu opens again.
// Screenshots are kept in <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "frame_running_menubar.h"
#include "hub_stub.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::WindowGeometry;

// Generous: the sanitizer build starts slowly on a loaded machine.
constexpr auto kWait = 90s;

nlohmann::json homeWithStudio()
{
    nlohmann::json home = hubstub::sampleHomeState();
    home["rooms"].push_back({
        {"id", "studio"},
        {"name", "Studio"},
        {"devices",
         nlohmann::json::array({{{"id", "switch.studio_amp"},
                                 {"name", "Studio Amp"},
                                 {"kind", "switch"},
                                 {"available", true},
                                 {"power", {{"isOn", false}}}}})},
    });
    return home;
}

// The status menu's window (the large one of ours), if shown.
std::optional<WindowGeometry> menuWindow(DesktopSession& desktop)
{
    std::optional<WindowGeometry> found;
    for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
        if (window.width >= 300 && window.height >= 200 && (!found || window.x < found->x)) {
            found = window;
        }
    }
    return found;
}

// The application under Xvfb with a tray host, against the stand-in, with
// its menu opened from the tray icon.
class OpenRebuildEndToEnd : public ::testing::Test {
protected:
    // Starts it all with the hub's home STATE, until the application listens
    // on the state stream and its tray icon docked.
    void start(const nlohmann::json& state)
    {
        ASSERT_FALSE(home.path().empty());
        stub.setState(state);
        stub.start();
        testing::prepareMenuBarHome(home, stub.token());
        ASSERT_NO_FATAL_FAILURE(app.start(home, stub, "state/stream", kWait));
    }

    DesktopSession& desktop() { return app.desktop(); }

    // Clicks the icon until the menu (ROOT) shows at least MINHEIGHT high,
    // and lets the refresh of opening settle.
    void openMenu(int minHeight)
    {
        ASSERT_TRUE(waitUntil(kWait, [&] {
            app.clickIcon();
            return waitUntil(5s, [&] {
                return (root = menuWindow(desktop())).has_value() && root->height >= minHeight;
            });
        })) << "the menu did not open\n" << app.log();
        std::this_thread::sleep_for(1500ms);
        root = menuWindow(desktop());
        ASSERT_TRUE(root.has_value()) << "the menu closed after opening";
    }

    // The hub's home becomes STATE and the stream says so: the application
    // fetches it (the refresh of a menu left open).
    void pushState(const nlohmann::json& state)
    {
        const std::size_t fetches = stub.requestsTo("GET", "state").size();
        stub.setState(state);
        stub.pushStateChanged();
        ASSERT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << app.log();
    }

    // A click on the icon closes the menu when it is open, the next opens it:
    // the menu as it opened; none when the icon no longer does that.
    std::optional<WindowGeometry> closeAndReopenMenu()
    {
        std::optional<WindowGeometry> opened;
        const bool reopened = waitUntil(kWait, [&] {
            if (menuWindow(desktop())) {
                app.clickIcon();
                if (!waitUntil(5s, [&] { return !menuWindow(desktop()).has_value(); })) {
                    return false;
                }
            }
            app.clickIcon();
            return waitUntil(5s, [&] { return (opened = menuWindow(desktop())).has_value(); });
        });
        return reopened ? opened : std::nullopt;
    }

    TempFolder home;
    hubstub::HubStub stub;
    testing::RunningMenuBar app;
    std::optional<WindowGeometry> root;
};

TEST_F(OpenRebuildEndToEnd, AnOpenMenuStaysOpenThroughARebuildAndTheIconStillWorks)
{
    ASSERT_NO_FATAL_FAILURE(start(hubstub::sampleHomeState()));
    DesktopSession& desktop = app.desktop();

    // Open the menu and let the refresh of opening settle.
    ASSERT_NO_FATAL_FAILURE(openMenu(0));
    const int heightBefore = root->height;

    // A room's submenu opens on hover (the rooms sit in the middle of the menu).
    bool opened = false;
    for (int dy = 0; dy < root->height / 3 && !opened; dy += 10) {
        desktop.hover(root->x + 80, root->y + root->height / 2 + dy);
        opened = waitUntil(600ms, [&] { return desktop.visibleWindows("CorvaneMenuBar").size() >= 3; });
    }
    EXPECT_TRUE(opened) << "no submenu opened on hover";

    // The hub gains a room and says so on the stream: a new structure while
    // the menu is open.
    ASSERT_NO_FATAL_FAILURE(pushState(homeWithStudio()));
    std::this_thread::sleep_for(2000ms);
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the menu closed after the refresh\n" << app.log();
    EXPECT_TRUE(waitUntil(10s, [&] {
        const auto shown = menuWindow(desktop);
        return shown && shown->height >= heightBefore + 20;
    })) << "the open menu does not show the new room";

    // The icon still works: a click closes the menu, the next opens it, with
    // the new room's row.
    root = closeAndReopenMenu();
    ASSERT_TRUE(root) << "the tray icon no longer opens the menu";
    EXPECT_TRUE(waitUntil(20s, [&] {
        root = menuWindow(desktop);
        return root && root->height >= heightBefore + 20;
    })) << "the reopened menu lacks the new room (height before " << heightBefore << ")";
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the reopened menu closed";

    app.expectCleanQuit(kWait);
}

// A room with a switch (32 points high) and a sensor device (a submenu row,
// 30), an empty room and two scenes without state (32 each).
nlohmann::json smallHome()
{
    return nlohmann::json::parse(R"({
      "rooms": [
        {"id": "den", "name": "Den", "devices": [
          {"id": "switch.fan", "name": "Fan", "kind": "switch", "power": {"isOn": false, "toggleItemId": "fan.toggle"}},
          {"id": "sensor.den", "name": "Den Sensor", "kind": "sensor", "sensor": {"temperature": 21}}]},
        {"id": "attic", "name": "Attic", "devices": []}],
      "programScenes": [
        {"id": "scene.evening", "label": "Evening", "builderType": "scene"},
        {"id": "scene.away", "label": "Away", "builderType": "scene"}]
    })");
}

// The same home a moment later: a heater added to the Den, the Attic renamed,
// a scene gone, the fan and the sensor offline.
nlohmann::json smallHomeChanged()
{
    nlohmann::json home = smallHome();
    auto& den = home["rooms"][0]["devices"];
    den[0]["available"] = false;
    den[1]["available"] = false;
    den[1]["unavailableReason"] = "Sensor offline";
    den.push_back({{"id", "switch.heater"},
                   {"name", "Heater"},
                   {"kind", "switch"},
                   {"power", {{"isOn", true}, {"toggleItemId", "heater.toggle"}}}});
    home["rooms"][1]["name"] = "Loft";
    home["programScenes"].erase(1);
    return home;
}

TEST_F(OpenRebuildEndToEnd, AnOpenSubmenuFollowsTheHubWhileItStaysOpen)
{
    constexpr int kRowWidth = testing::kMenuRowWidth;
    ASSERT_NO_FATAL_FAILURE(start(smallHome()));
    DesktopSession& desktop = app.desktop();
    // Our menu windows other than those listed.
    auto windowBesides = [&](std::initializer_list<long> others) {
        std::optional<WindowGeometry> found;
        for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
            if (window.width >= kRowWidth && std::find(others.begin(), others.end(), window.id) == others.end()) {
                found = window;
            }
        }
        return found;
    };

    // The full menu: "Rooms", "Den", "Attic", a separator, "Scenes", a
    // separator and four footer rows (30 each).
    ASSERT_NO_FATAL_FAILURE(openMenu(240));
    const int rowX = root->x + 80;

    // Den's submenu opens (hover, then a click on the row).
    const int denY = root->y + 30 + 15 + 3;
    std::optional<WindowGeometry> den;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(rowX, denY);
        desktop.click(rowX, denY);
        return waitUntil(3s, [&] { return (den = windowBesides({root->id})).has_value(); });
    })) << "the room's submenu did not open";
    std::this_thread::sleep_for(500ms);
    den = windowBesides({root->id});
    ASSERT_TRUE(den);
    const int margin = (den->height - (32 + 30)) / 2;
    ASSERT_GE(margin, 0) << den->height;
    const int left = den->x + (den->width - kRowWidth) / 2;
    // The pointer rests inside the submenu, on the fan.
    desktop.hover(left + 120, den->y + margin + 16);
    std::this_thread::sleep_for(300ms);
    desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_before.png");

    // The hub changes and says so on the stream.
    ASSERT_NO_FATAL_FAILURE(pushState(smallHomeChanged()));
    std::optional<WindowGeometry> denAfter;
    EXPECT_TRUE(waitUntil(10s, [&] {
        denAfter = windowBesides({root->id});
        return denAfter && denAfter->id == den->id && denAfter->height == den->height + 32;
    })) << "the open submenu closed or lacks the new device (height before " << den->height << ", now "
        << (denAfter ? denAfter->height : -1) << ")\n" << app.log();
    std::this_thread::sleep_for(500ms);
    const auto rootAfter = menuWindow(desktop);
    ASSERT_TRUE(rootAfter.has_value()) << "the menu closed after the refresh";
    EXPECT_EQ(rootAfter->id, root->id);
    EXPECT_EQ(rootAfter->height, root->height) << "a rename and a scene fewer keep the menu's rows";
    ASSERT_TRUE(desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_after.png"));

    // The new device's switch works at once: the heater is on, a click turns it off.
    const int heaterTop = den->y + margin + 32 + 30;
    desktop.hover(left + 120, heaterTop + 16);
    desktop.click(left + 290, heaterTop + 16);
    ASSERT_TRUE(stub.waitForRequests("POST", "items/heater.toggle/run", 1, kWait))
        << app.log();
    EXPECT_EQ(stub.requestsTo("POST", "items/heater.toggle/run").front().json().value("desiredState", nlohmann::json()),
              nlohmann::json(false));
    EXPECT_TRUE(stub.requestsTo("POST", "items/fan.toggle/run").empty());

    // The Scenes submenu shows the one scene left: its title (40), a
    // separator and one row (32).
    const int separator = (root->height - 2 * margin - 240) / 2;
    const int scenesY = root->y + margin + 90 + separator + 15;
    std::optional<WindowGeometry> scenes;
    EXPECT_TRUE(waitUntil(30s, [&] {
        desktop.hover(rowX, scenesY);
        desktop.click(rowX, scenesY);
        return waitUntil(3s, [&] { return (scenes = windowBesides({root->id, den->id})).has_value(); });
    })) << "the Scenes submenu did not open";
    std::this_thread::sleep_for(300ms);
    desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_scenes.png");
    if (scenes) {
        EXPECT_EQ(scenes->height, 2 * margin + 40 + separator + 32);
    }

    // The icon still works: a click closes the menu, the next opens it.
    EXPECT_TRUE(closeAndReopenMenu()) << "the tray icon no longer opens the menu";
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the reopened menu closed";
    desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_reopened.png");

    app.expectCleanQuit(kWait);
}

// The small home with the hub's music player, without an active player yet.
nlohmann::json smallHomeWithMusic(bool active)
{
    nlohmann::json home = smallHome();
    home["musicPlayer"] = hubstub::sampleHomeState()["musicPlayer"];
    home["musicPlayer"]["activePlayer"]["playback"] = "paused";
    if (!active) {
        home["musicPlayer"].erase("activePlayer");
    }
    return home;
}

TEST_F(OpenRebuildEndToEnd, MusicThatAppearsWhileTheMenuIsOpenStandsAtTheTop)
{
    ASSERT_NO_FATAL_FAILURE(start(smallHomeWithMusic(false)));
    DesktopSession& desktop = app.desktop();

    ASSERT_NO_FATAL_FAILURE(openMenu(240));
    const int heightBefore = root->height;

    // The hub starts playing: the music item comes in while the menu is open.
    ASSERT_NO_FATAL_FAILURE(pushState(smallHomeWithMusic(true)));
    ASSERT_TRUE(waitUntil(10s, [&] {
        root = menuWindow(desktop);
        return root && root->height >= heightBefore + 30;
    })) << "the open menu does not show the music item";
    std::this_thread::sleep_for(500ms);
    root = menuWindow(desktop);
    ASSERT_TRUE(root.has_value());

    // The item where a fresh menu has it: its submenu (the tall player)
    // opens from the top row; the bottom row is "Quit", with no submenu.
    auto submenuFrom = [&](int y) {
        std::optional<WindowGeometry> found;
        desktop.hover(root->x + 80, y);
        waitUntil(3s, [&] {
            found.reset();
            for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
                if (window.id != root->id && window.width >= testing::kMenuRowWidth
                    && (!found || window.height > found->height)) {
                    found = window;
                }
            }
            return found.has_value() && found->height >= 250;
        });
        return found;
    };
    auto checkMusicAtTheTop = [&](const char* when) {
        const auto fromBottom = submenuFrom(root->y + root->height - 14);
        EXPECT_FALSE(fromBottom.has_value()) << when << ": the bottom row opens a submenu (the music item below Quit)";
        const auto fromTop = submenuFrom(root->y + 14);
        EXPECT_TRUE(fromTop.has_value() && fromTop->height >= 250)
            << when << ": the top row opens no music player";
    };
    checkMusicAtTheTop("while open");
    desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_music_appeared.png");

    // Closed and opened again (with the refresh of the opening), it stays there.
    root = closeAndReopenMenu();
    ASSERT_TRUE(root) << "the tray icon no longer opens the menu";
    std::this_thread::sleep_for(1500ms);
    root = menuWindow(desktop);
    ASSERT_TRUE(root.has_value()) << "the reopened menu closed";
    checkMusicAtTheTop("opened again");
    desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_music_reopened.png");

    app.expectCleanQuit(kWait);
}


// A pinned switch (32 points high) and a pinned run row (30) above three
// rooms: the Den and the Cellar with one switch each (32), the Attic between
// them, when shown, with two (64).
nlohmann::json pinnedSwitchHome(bool withAttic)
{
    nlohmann::json home = nlohmann::json::parse(R"({
      "pinned": [
        {"id": "pinned.fan", "label": "Fan", "toggle": {"capable": true, "isOn": false}},
        {"id": "pinned.all_off", "label": "All off"}],
      "rooms": [
        {"id": "den", "name": "Den", "devices": [
          {"id": "switch.lamp", "name": "Lamp", "kind": "switch", "power": {"isOn": false, "toggleItemId": "lamp.toggle"}}]},
        {"id": "attic", "name": "Attic", "devices": [
          {"id": "switch.heater", "name": "Heater", "kind": "switch", "power": {"isOn": false, "toggleItemId": "heater.toggle"}},
          {"id": "switch.light", "name": "Light", "kind": "switch", "power": {"isOn": true, "toggleItemId": "light.toggle"}}]},
        {"id": "cellar", "name": "Cellar", "devices": [
          {"id": "switch.pump", "name": "Pump", "kind": "switch", "power": {"isOn": false, "toggleItemId": "pump.toggle"}}]}]
    })");
    if (!withAttic) {
        home["rooms"].erase(1);
    }
    return home;
}

// The hub takes away a room whose submenu is open while the pointer rests on
// the room's row: the submenu closes with its row, and the next click on a
// top-level switch reaches the hub (several times over: nothing left of the
// room may hold the pointer and swallow the click). A click on that switch
// while another room's submenu is open reaches it too.
TEST_F(OpenRebuildEndToEnd, AClickAfterTheHubTookAnOpenSubmenuAwayReachesTheHub)
{
    constexpr int kRowWidth = testing::kMenuRowWidth;
    constexpr int kRounds = 3;
    ASSERT_NO_FATAL_FAILURE(start(pinnedSwitchHome(true)));
    DesktopSession& desktop = app.desktop();

    // "Fan" (32), "All off" (30), a separator, "Rooms", "Den", "Attic",
    // "Cellar" (30 each), a separator and four footer rows (30 each).
    root = testing::openTrayMenu(
        desktop, app.icon(), [](const WindowGeometry& w) { return w.height >= 300; }, kWait, 30s);
    ASSERT_TRUE(root) << "the menu did not open\n" << app.log();
    const int fullHeight = root->height;
    const int left = root->x + (root->width - kRowWidth) / 2;
    auto onlyTheRootShown = [&](int height) {
        const auto shown = testing::menuWindows(desktop);
        return shown.size() == 1 && shown.front().id == root->id && shown.front().height == height;
    };

    // The menu's margin comes from the Den's submenu, whose one row is known.
    std::optional<WindowGeometry> den;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(left + 80, root->y + 62 + 8 + 30 + 15 + 3);
        den = testing::waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; }, 3s);
        return den.has_value();
    })) << "the Den's submenu did not open";
    const int margin = (den->height - 32) / 2;
    const int separator = (fullHeight - 2 * margin - (62 + 4 * 30 + 4 * 30)) / 2;
    ASSERT_GT(separator, 0) << fullHeight << " " << den->height;
    const int fanY = root->y + margin + 16;
    const int allOffY = root->y + margin + 32 + 15;
    const int denY = root->y + margin + 62 + separator + 30 + 15;
    const int atticY = denY + 30;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            stub.setState(pinnedSwitchHome(true));
            stub.pushStateChanged();
            ASSERT_TRUE(waitUntil(10s, [&] { return onlyTheRootShown(fullHeight); }))
                << "the Attic did not come back\n" << app.log();
        }
        // The Attic's submenu opens as the pointer comes to rest on its row.
        ASSERT_TRUE(waitUntil(30s, [&] {
            desktop.hover(left + 80, atticY);
            return testing::waitForMenuWindow(
                       desktop, [&](const WindowGeometry& w) { return w.height == 2 * margin + 64; }, 3s)
                .has_value();
        })) << "the Attic's submenu did not open";
        std::this_thread::sleep_for(300ms);

        // The hub takes the Attic away: its submenu closes with its row.
        stub.setState(pinnedSwitchHome(false));
        stub.pushStateChanged();
        ASSERT_TRUE(waitUntil(10s, [&] { return onlyTheRootShown(fullHeight - 30); }))
            << "the open menu still shows the Attic\n" << app.log();
        std::this_thread::sleep_for(1500ms);

        // The next click on the pinned switch reaches the hub.
        const std::size_t sent = stub.requestsTo("POST", "items/pinned.fan/run").size();
        desktop.click(left + 290, fanY);
        const bool reached = stub.waitForRequests("POST", "items/pinned.fan/run", sent + 1, 5s);
        if (!reached) {
            desktop.screenshot(testing::artifactsFolder() + "/open_rebuild_e2e_click_lost.png");
        }
        ASSERT_TRUE(reached) << "the click on the pinned switch sent nothing\n"
                             << app.log();
        // (The switch goes back with the refresh that follows: the hub keeps it off.)
        std::this_thread::sleep_for(1500ms);

        // So does a click on it, or on the pinned run row, while the Den's
        // submenu is open: each click once.
        auto openDen = [&] {
            return waitUntil(30s, [&] {
                desktop.hover(left + 80, denY);
                return testing::waitForMenuWindow(
                           desktop, [&](const WindowGeometry& w) { return w.id != root->id; }, 3s)
                    .has_value();
            });
        };
        ASSERT_TRUE(openDen()) << "the Den's submenu did not open";
        std::this_thread::sleep_for(300ms);
        desktop.click(left + 290, fanY);
        EXPECT_TRUE(stub.waitForRequests("POST", "items/pinned.fan/run", sent + 2, 5s))
            << "the click on the pinned switch with a submenu open sent nothing";
        ASSERT_TRUE(openDen()) << "the Den's submenu did not open";
        std::this_thread::sleep_for(300ms);
        const std::size_t runs = stub.requestsTo("POST", "items/pinned.all_off/run").size();
        desktop.click(left + 120, allOffY);
        EXPECT_TRUE(stub.waitForRequests("POST", "items/pinned.all_off/run", runs + 1, 5s))
            << "the click on the pinned run row with a submenu open sent nothing";
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(stub.requestsTo("POST", "items/pinned.all_off/run").size(), runs + 1)
            << "one click ran the item more than once";
        EXPECT_EQ(stub.requestsTo("POST", "items/pinned.fan/run").size(), sent + 2);
    }
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the menu closed";

    app.expectCleanQuit(kWait);
}


// The sample home with COUNT more rooms, "Annex 0" on, a lamp in each.
nlohmann::json homeWithAnnexes(int count)
{
    nlohmann::json home = hubstub::sampleHomeState();
    for (int i = 0; i < count; ++i) {
        const std::string id = "annex" + std::to_string(i);
        home["rooms"].push_back({
            {"id", id},
            {"name", "Annex " + std::to_string(i)},
            {"devices", nlohmann::json::array({{{"id", "switch." + id + "_lamp"},
                                                {"name", "Lamp"},
                                                {"kind", "switch"},
                                                {"available", true},
                                                {"power", {{"isOn", false}}}}})},
        });
    }
    return home;
}

// Pixels that differ between two pictures of the same size within AREA.
int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return differing;
}

// A home grows taller than the screen while its menu is open: the menu stays
// one column on the screen, and the wheel scrolls its rows into sight, drawn,
// where hovering one opens its room.
TEST_F(OpenRebuildEndToEnd, AMenuThatGrowsPastTheScreenScrollsItsRows)
{
    ASSERT_NO_FATAL_FAILURE(start(hubstub::sampleHomeState()));
    DesktopSession& desktop = app.desktop();
    ASSERT_NO_FATAL_FAILURE(openMenu(0));
    const int heightBefore = root->height;

    ASSERT_NO_FATAL_FAILURE(pushState(homeWithAnnexes(60)));
    ASSERT_TRUE(waitUntil(10s, [&] {
        root = menuWindow(desktop);
        return root && root->height > heightBefore + 200;
    })) << "the open menu does not show the new rooms\n" << app.log();
    std::this_thread::sleep_for(1000ms);
    root = menuWindow(desktop);
    ASSERT_TRUE(root.has_value()) << "the menu closed";
    const std::string tallShot = testing::artifactsFolder() + "/open_rebuild_e2e_tall.png";
    ASSERT_TRUE(desktop.screenshot(tallShot));
    const QImage before(QString::fromStdString(tallShot));
    ASSERT_FALSE(before.isNull());
    EXPECT_LT(root->width, 2 * testing::kMenuRowWidth) << "the menu spread into columns: " << root->width << " wide";
    EXPECT_GE(root->y, 0);
    EXPECT_LE(root->y + root->height, before.height()) << "the menu runs off the screen";

    // The wheel over the menu scrolls its rows (also while the room under
    // the pointer has its submenu open): the lower half shows others.
    const int pointerX = root->x + 80;
    const int pointerY = root->y + root->height / 2;
    desktop.hover(pointerX, pointerY);
    std::this_thread::sleep_for(1000ms);
    const std::string restingShot = testing::artifactsFolder() + "/open_rebuild_e2e_resting.png";
    ASSERT_TRUE(desktop.screenshot(restingShot));
    const QImage resting(QString::fromStdString(restingShot));
    testing::runCommand({"xdotool", "click", "--repeat", "12", "--delay", "30", "5"}, desktop.display());
    std::this_thread::sleep_for(800ms);
    const std::string scrolledShot = testing::artifactsFolder() + "/open_rebuild_e2e_scrolled.png";
    ASSERT_TRUE(desktop.screenshot(scrolledShot));
    const QImage scrolled(QString::fromStdString(scrolledShot));
    const QRect lowerHalf = QRect(root->x, pointerY + 40, root->width, root->height / 2 - 60) & before.rect();
    EXPECT_GT(differingPixels(resting, scrolled, lowerHalf), 500) << "the wheel did not scroll the menu";
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the menu closed";

    // A room scrolled into sight opens its submenu on hover.
    bool opened = false;
    for (int dy = 0; dy < 120 && !opened; dy += 15) {
        desktop.hover(root->x + 80, root->y + root->height / 2 + dy);
        opened = waitUntil(800ms, [&] { return desktop.visibleWindows("CorvaneMenuBar").size() >= 3; });
    }
    EXPECT_TRUE(opened) << "no room scrolled into sight opened its submenu";

    app.expectCleanQuit(kWait);
}

}  // namespace
}  // namespace corvane::menubar
