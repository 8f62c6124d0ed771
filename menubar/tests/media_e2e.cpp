// The real CorvaneMenuBar under Xvfb with a tray host, against the hub
// stand-in: open an Apple TV's submenu, switch it to Apps, watch the grid
// fill (icons downloaded without the token; the 404 keeps its symbol; the
// file: icon is never asked for), launch an app (the launch POST and no
// state fetch after it), switch back to Remote and press "OK". The submenu
// stays open through every switch. Screenshots of both modes are kept in
// <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitForMenuWindow;
using testing::waitForSettledMenuWindow;
using testing::waitUntil;
using testing::WindowGeometry;
using Json = nlohmann::json;

constexpr auto kWait = 90s;
constexpr int kRowWidth = testing::kMenuRowWidth;
// Rows of the submenu: header 48, "Remote / Apps" 38 (its switch 6 to 32 from the top).
constexpr int kHeader = 48;
constexpr int kModeRow = 38;

std::size_t pathRequests(const hubstub::HubStub& stub, const std::string& name)
{
    std::size_t count = 0;
    for (const auto& request : stub.requests()) {
        count += request.path == std::string(hubstub::kMediaIconsPath) + name ? 1 : 0;
    }
    return count;
}

// The application under Xvfb with a tray host, against the stand-in whose
// home is one Apple TV in "Living Room".
class MediaEndToEnd : public ::testing::Test {
protected:
    // Starts it all, the stand-in answering the Apple TV's app list after
    // APPSDELAY, and opens the full menu (ROOT): the Apple TV's row first,
    // then "Rooms", the room and the footer.
    void openMenu(std::chrono::milliseconds appsDelay)
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(Json{{"rooms", Json::array({{{"id", "living"},
                                                  {"name", "Living Room"},
                                                  {"devices", Json::array({hubstub::sampleAppleTv()})}}})}});
        stub.start();
        hubstub::ScriptedReply slow =
            hubstub::ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(stub.origin())}});
        slow.delay = appsDelay;
        stub.script("GET", "devices/media.living_tv/apps", slow);
        testing::prepareMenuBarHome(folder, stub.token());

        desktopSession.emplace();
        ASSERT_TRUE(desktopSession->ok()) << "Xvfb with trayer did not start";
        app.emplace(std::vector<std::string>{testing::menuBarBinary()},
                    testing::menuBarEnvironment(folder, stub.baseUrl(), desktopSession->display()),
                    folder.file("app.log"));
        ASSERT_TRUE(stub.waitForRequests("GET", "state", 1, kWait)) << appLog();

        const std::optional<WindowGeometry> icon = testing::waitForTrayIcon(*desktopSession, kWait);
        ASSERT_TRUE(icon) << "no tray icon";
        root = testing::openTrayMenu(
            *desktopSession, *icon, [](const WindowGeometry& w) { return w.height >= 200; }, kWait, 5s);
        ASSERT_TRUE(root) << "the menu did not open\n" << appLog();
    }

    // Asks the application to quit: it ends cleanly.
    void expectCleanQuit()
    {
        app->signal(SIGTERM);
        const auto status = app->wait(kWait);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << appLog();
    }

    std::string appLog() const { return testing::readTextFile(folder.file("app.log")); }

    TempFolder folder;
    hubstub::HubStub stub;
    std::optional<DesktopSession> desktopSession;
    std::optional<ChildProcess> app;
    std::optional<WindowGeometry> root;
};

TEST_F(MediaEndToEnd, AppleTvSubmenuSwitchesLaunchesAndPresses)
{
    // The list takes a moment, so "Loading Apps..." shows first.
    ASSERT_NO_FATAL_FAILURE(openMenu(1500ms));
    DesktopSession& desktop = *desktopSession;

    const int rowX = root->x + 80;
    const int tvY = root->y + 18;
    std::optional<WindowGeometry> sub;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        desktop.hover(rowX, tvY);
        desktop.click(rowX, tvY);
        sub = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; }, 5s);
        return sub.has_value();
    })) << "the Apple TV's submenu did not open";
    std::this_thread::sleep_for(500ms);
    sub = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id != root->id; });
    ASSERT_TRUE(sub);
    const long subId = sub->id;
    const int side = (sub->width - kRowWidth) / 2;
    const int left = sub->x + side;
    auto submenuNow = [&]() {
        return waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id == subId; }, 2s);
    };
    // Into the submenu without closing it.
    desktop.hover(left + 100, sub->y + side + 20);
    std::this_thread::sleep_for(300ms);
    desktop.screenshot(testing::artifactsFolder() + "/media_e2e_remote.png");

    // Apps: "Loading Apps..." (26) first, which also tells the menu's margin.
    auto modeY = [&](int margin) { return sub->y + margin + kHeader + 19; };
    desktop.click(left + 16 + 220, modeY(side));
    auto loading = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id == subId && w.height < 200; });
    ASSERT_TRUE(loading) << "no \"Loading Apps...\" after picking Apps\n" << appLog();
    const int margin = (loading->height - (kHeader + kModeRow + 26)) / 2;
    ASSERT_GE(margin, 0);
    auto grid = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id == subId && w.height >= 300; });
    ASSERT_TRUE(grid) << "the grid did not arrive, or the submenu closed";
    ASSERT_TRUE(waitUntil(kWait, [&] { return pathRequests(stub, "streambox.png") == 1 && pathRequests(stub, "missing.png") == 1; }));
    std::this_thread::sleep_for(700ms);
    desktop.screenshot(testing::artifactsFolder() + "/media_e2e_apps.png");

    // Launch StreamBox (the third tile of the first row): the launch, no state fetch after it.
    const int gridTop = grid->y + margin + kHeader + kModeRow;
    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    desktop.hover(left + 263, gridTop + 30);
    desktop.click(left + 263, gridTop + 30);
    const std::string launch = "devices/media.living_tv/apps/com.example.streambox/launch";
    ASSERT_TRUE(stub.waitForRequests("POST", launch, 1, kWait));
    EXPECT_EQ(stub.requestsTo("POST", launch).front().json(),
              (Json{{"source", "native-menubar"}, {"appId", "com.example.streambox"}}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stub.requestsTo("GET", "state").size(), fetches) << "a launch asks for no refresh";
    EXPECT_TRUE(submenuNow().has_value()) << "the submenu closed after the launch";

    // Back to Remote, then "OK" on the pad (127, 110, 72, 56 from the pad's bottom left; the pad is 270 high).
    desktop.click(left + 16 + 73, modeY(margin));
    auto remote = waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id == subId && w.height >= 400; });
    ASSERT_TRUE(remote) << "the pad did not come back, or the submenu closed";
    std::this_thread::sleep_for(500ms);
    const int padTop = remote->y + margin + kHeader + kModeRow;
    desktop.hover(left + 163, padTop + 132);
    desktop.click(left + 163, padTop + 132);
    const std::string select = "devices/media.living_tv/commands/select/run";
    ASSERT_TRUE(stub.waitForRequests("POST", select, 1, kWait));
    EXPECT_EQ(stub.requestsTo("POST", select).front().json(),
              (Json{{"source", "native-menubar"}, {"payload", Json::object()}}));
    EXPECT_TRUE(submenuNow().has_value());

    // Icons: never the file: or scheme-less ones, never with the token.
    EXPECT_EQ(pathRequests(stub, "local.png"), 0u);
    EXPECT_EQ(pathRequests(stub, "relative.png"), 0u);
    EXPECT_EQ(pathRequests(stub, "music.png"), 0u);
    for (const auto& request : stub.requests()) {
        if (request.path.rfind(hubstub::kMediaIconsPath, 0) == 0) {
            EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value()) << request.path;
        }
    }

    expectCleanQuit();
}

// The submenu window that opens from a row at (X, Y) of a menu, other than
// the windows of BESIDES, that MATCH accepts (hover, then a click on the row).
std::optional<WindowGeometry> openFromRow(DesktopSession& desktop, int x, int y, std::vector<long> besides,
                                          const std::function<bool(const WindowGeometry&)>& match)
{
    std::optional<WindowGeometry> opened;
    waitUntil(30s, [&] {
        desktop.hover(x, y);
        desktop.click(x, y);
        opened = waitForMenuWindow(
            desktop,
            [&](const WindowGeometry& w) {
                return std::find(besides.begin(), besides.end(), w.id) == besides.end() && match(w);
            },
            3s);
        return opened.has_value();
    });
    return opened;
}

// The issue a person meets with one Apple TV listed at the top and in its
// room: Apps picked in the top copy shows the grid there, and the room's
// copy, opened after it, shows it too; Remote picked in the room's copy
// brings the pad back in both.
TEST_F(MediaEndToEnd, TheTopAndTheRoomCopiesFollowEitherSwitch)
{
    ASSERT_NO_FATAL_FAILURE(openMenu(1000ms));
    DesktopSession& desktop = *desktopSession;
    const int rowX = root->x + 80;
    const int tvY = root->y + 18;
    auto tall = [](const WindowGeometry& w) { return w.height >= 400; };
    auto any = [](const WindowGeometry&) { return true; };

    // The top copy, in Remote mode.
    std::optional<WindowGeometry> top = openFromRow(desktop, rowX, tvY, {root->id}, tall);
    ASSERT_TRUE(top) << "the top copy did not open";
    top = waitForSettledMenuWindow(desktop, top->id);
    ASSERT_TRUE(top) << "the top copy did not settle";
    const int remoteHeight = top->height;
    const int side = (top->width - kRowWidth) / 2;
    // The room's copy: "Living Room" is the row the pointer finds below
    // "Rooms"; its submenu holds the one device row.
    std::optional<WindowGeometry> room;
    int livingY = 0;
    for (int dy = 50; dy <= 110 && !room; dy += 8) {
        livingY = root->y + dy;
        desktop.hover(rowX, livingY);
        room = waitForMenuWindow(
            desktop, [&](const WindowGeometry& w) { return w.id != root->id && w.id != top->id && w.height < 150; },
            1500ms);
    }
    ASSERT_TRUE(room) << "the room's submenu did not open";
    const int roomTvY = room->y + (room->height - 30) / 2 + 15;
    std::optional<WindowGeometry> roomCopy =
        openFromRow(desktop, room->x + 80, roomTvY, {root->id, room->id, top->id}, tall);
    ASSERT_TRUE(roomCopy) << "the room's copy did not open";
    roomCopy = waitForSettledMenuWindow(desktop, roomCopy->id);
    ASSERT_TRUE(roomCopy) << "the room's copy did not settle";
    EXPECT_EQ(roomCopy->height, remoteHeight);

    // Back to the top copy; Apps there.
    top = openFromRow(desktop, rowX, tvY, {root->id, room->id, roomCopy->id}, tall);
    ASSERT_TRUE(top) << "the top copy did not open again";
    const long topId = top->id;
    const int left = top->x + side;
    desktop.hover(left + 100, top->y + side + 20);
    std::this_thread::sleep_for(300ms);
    desktop.click(left + 16 + 220, top->y + side + kHeader + 19);
    auto showsGrid = [&](const WindowGeometry& w) { return w.height >= 300 && w.height < remoteHeight - 40; };
    auto topGrid =
        waitForMenuWindow(desktop, [&](const WindowGeometry& w) { return w.id == topId && showsGrid(w); }, 20s);
    ASSERT_TRUE(topGrid) << "the top copy did not show the grid after Apps was picked in it";
    // The grid grows as its rows come in: compare the size it settles at.
    topGrid = waitForSettledMenuWindow(desktop, topId);
    ASSERT_TRUE(topGrid) << "the top copy's grid did not settle";
    desktop.screenshot(testing::artifactsFolder() + "/media_e2e_copies_top_apps.png");

    // The room's copy shows the grid as well.
    auto roomSized = [](const WindowGeometry& w) { return w.height < 150; };
    room = openFromRow(desktop, rowX, livingY, {root->id, topId}, roomSized);
    ASSERT_TRUE(room) << "the room's submenu did not open again";
    roomCopy = openFromRow(desktop, room->x + 80, roomTvY, {root->id, room->id, topId}, any);
    ASSERT_TRUE(roomCopy) << "the room's copy did not open again";
    roomCopy = waitForSettledMenuWindow(desktop, roomCopy->id);
    ASSERT_TRUE(roomCopy) << "the room's copy did not settle";
    desktop.screenshot(testing::artifactsFolder() + "/media_e2e_copies_room_apps.png");
    EXPECT_EQ(roomCopy->height, topGrid->height) << "the room's copy does not show the grid";

    // Remote, picked in the room's copy: the pad in both. (A submenu opened
    // again may get a new window.)
    const long roomCopyId = roomCopy->id;
    const int roomLeft = roomCopy->x + side;
    desktop.hover(roomLeft + 100, roomCopy->y + side + 20);
    std::this_thread::sleep_for(300ms);
    desktop.click(roomLeft + 16 + 73, roomCopy->y + side + kHeader + 19);
    EXPECT_TRUE(waitForMenuWindow(
        desktop, [&](const WindowGeometry& w) { return w.id == roomCopyId && w.height == remoteHeight; }, 20s))
        << "the room's copy did not show the pad after Remote was picked in it";
    top = openFromRow(desktop, rowX, tvY, {root->id, room->id, roomCopyId}, any);
    ASSERT_TRUE(top) << "the top copy did not open again";
    top = waitForSettledMenuWindow(desktop, top->id);
    ASSERT_TRUE(top) << "the top copy did not settle";
    desktop.screenshot(testing::artifactsFolder() + "/media_e2e_copies_top_remote.png");
    EXPECT_EQ(top->height, remoteHeight) << "the top copy does not show the pad";
    EXPECT_EQ(stub.requestsTo("GET", "devices/media.living_tv/apps").size(), 1u);

    expectCleanQuit();
}

}  // namespace
}  // namespace corvane::menubar
