// The real CorvaneMenuBar under Xvfb with a tray host: a room added on the hub
// while the menu is open (with a room's submenu open) must not close the menu
// nor leave the tray icon dead; the icon still closes and opens the menu, and
// the reopened menu shows the new room.
#include "frame_desktop.h"
#include "hub_stub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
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

TEST(OpenRebuildEndToEnd, AnOpenMenuStaysOpenThroughARebuildAndTheIconStillWorks)
{
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    hubstub::HubStub stub;
    stub.setState(hubstub::sampleHomeState());
    stub.start();
    std::ofstream(home.file("token")) << stub.token();
    for (const char* dir : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(home.file(dir));
    }
    ::chmod(home.file("runtime").c_str(), 0700);

    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
    std::map<std::string, std::optional<std::string>> env{
        {"HOME", home.path()},
        {"XDG_CONFIG_HOME", home.file("config")},
        {"XDG_DATA_HOME", home.file("data")},
        {"XDG_CACHE_HOME", home.file("cache")},
        {"XDG_RUNTIME_DIR", home.file("runtime")},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"QT_QPA_PLATFORM", "xcb"},
        {"CORVANE_MAC_CONTROL_BASE_URL", stub.baseUrl()},
        {"CORVANE_MAC_CONTROL_TOKEN_FILE", home.file("token")},
        {"CORVANE_PARENT_PID", std::nullopt},
        {"CORVANE_DASHBOARD_URL", "http://127.0.0.1:9/os"},
        {"DISPLAY", desktop.display()},
    };
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
        // System libraries keep a few allocations until exit.
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
        env["LSAN_OPTIONS"] = "suppressions=" + (root / "scripts/lsan.supp").string() + ":print_suppressions=0";
    }
    ChildProcess app({testing::menuBarBinary()}, env, home.file("app.log"));
    ASSERT_TRUE(stub.waitForRequests("GET", "state/stream", 1, kWait)) << testing::readTextFile(home.file("app.log"));

    WindowGeometry icon;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        const auto found = testing::trayIcon(desktop);
        if (found) {
            icon = *found;
        }
        return found.has_value();
    })) << "no tray icon";
    auto clickIcon = [&] { desktop.click(icon.x + icon.width / 2, icon.y + icon.height / 2); };

    // Open the menu and let the refresh of opening settle.
    std::optional<WindowGeometry> menu;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        clickIcon();
        return waitUntil(5s, [&] { return (menu = menuWindow(desktop)).has_value(); });
    })) << "the menu did not open";
    std::this_thread::sleep_for(1500ms);
    menu = menuWindow(desktop);
    ASSERT_TRUE(menu.has_value()) << "the menu closed after opening";
    const int heightBefore = menu->height;

    // A room's submenu opens on hover (the rooms sit in the middle of the menu).
    bool opened = false;
    for (int dy = 0; dy < menu->height / 3 && !opened; dy += 10) {
        desktop.hover(menu->x + 80, menu->y + menu->height / 2 + dy);
        opened = waitUntil(600ms, [&] { return desktop.visibleWindows("CorvaneMenuBar").size() >= 3; });
    }
    EXPECT_TRUE(opened) << "no submenu opened on hover";

    // The hub gains a room and says so on the stream: a new structure while
    // the menu is open.
    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    stub.setState(homeWithStudio());
    stub.pushStateChanged();
    ASSERT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << testing::readTextFile(home.file("app.log"));
    std::this_thread::sleep_for(2000ms);
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the menu closed after the refresh\n" << testing::readTextFile(home.file("app.log"));

    // The icon still works: a click closes the menu, the next opens it, now
    // with the new room's row.
    bool closedAndOpened = waitUntil(kWait, [&] {
        if (menuWindow(desktop)) {
            clickIcon();
            if (!waitUntil(5s, [&] { return !menuWindow(desktop).has_value(); })) {
                return false;
            }
        }
        clickIcon();
        return waitUntil(5s, [&] { return (menu = menuWindow(desktop)).has_value(); });
    });
    ASSERT_TRUE(closedAndOpened) << "the tray icon no longer opens the menu";
    EXPECT_TRUE(waitUntil(20s, [&] {
        menu = menuWindow(desktop);
        return menu && menu->height >= heightBefore + 20;
    })) << "the reopened menu lacks the new room (height before " << heightBefore << ")";
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(menuWindow(desktop).has_value()) << "the reopened menu closed";

    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
}

}  // namespace
}  // namespace corvane::menubar
