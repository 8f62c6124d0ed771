/*
 * Prepares the private home and environment the application is started with, then finds and drives
 * its windows by polling the X display. The home must be prepared before the application starts,
 * since the environment only names the token file and folders. Window searches build on one
 * another: menuWindows() filters by size, waitForMenuWindow() polls it with a caller's test, and
 * openTrayMenu() wraps that in repeated clicks. Waits report a time-out as an empty result and
 * leave it to the caller to fail the test.
 */
#include "frame_menubar_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace corvane::menubar::testing {

std::filesystem::path scriptsFolder()
{
    std::filesystem::path source(__FILE__);  // <root>/menubar/tests/support/this file
    // With the binary at /w/build/menubar/CorvaneMenuBar the build folder is /w/build, so a source
    // named ../menubar/tests/support/x.cpp becomes /w/menubar/tests/support/x.cpp. Without the
    // variable the current folder has to be the build folder.
    if (source.is_relative()) {
        const char* bin = std::getenv("CORVANE_MENUBAR_BIN");  // <build>/menubar/CorvaneMenuBar
        const std::filesystem::path build = bin != nullptr ? std::filesystem::path(bin).parent_path().parent_path()
                                                           : std::filesystem::current_path();
        source = (build / source).lexically_normal();
    }
    // The first parent_path() drops the file name, the other three climb from support, tests and
    // menubar to the root.
    return source.parent_path().parent_path().parent_path().parent_path() / "scripts";
}

void prepareMenuBarHome(const TempFolder& folder, const std::string& token)
{
    std::ofstream(folder.file("token")) << token;
    // The runtime folder is then narrowed to its owner, because the XDG rules require mode 0700
    // for XDG_RUNTIME_DIR.
    for (const char* dir : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(folder.file(dir));
    }
    ::chmod(folder.file("runtime").c_str(), 0700);
}

Env menuBarEnvironment(const TempFolder& folder, const std::string& baseUrl,
                       const std::optional<std::string>& display, const Env& extra)
{
    // An entry without a value stands for a variable to be unset, which differs from leaving it
    // out: the session bus and parent process of whoever runs the tests must not reach the
    // application.
    Env env{
        {"HOME", folder.path()},
        {"XDG_CONFIG_HOME", folder.file("config")},
        {"XDG_DATA_HOME", folder.file("data")},
        {"XDG_CACHE_HOME", folder.file("cache")},
        {"XDG_RUNTIME_DIR", folder.file("runtime")},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"QT_QPA_PLATFORM", "xcb"},
        {"CORVANE_MAC_CONTROL_BASE_URL", baseUrl},
        {"CORVANE_MAC_CONTROL_TOKEN_FILE", folder.file("token")},
        {"CORVANE_PARENT_PID", std::nullopt},
        {"CORVANE_DASHBOARD_URL", "http://127.0.0.1:9/os"},
        {"DISPLAY", display},
    };
    // A setting from outside wins, so a developer can pass other leak checker options without
    // editing the tests.
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
        env["LSAN_OPTIONS"] = "suppressions=" + (scriptsFolder() / "lsan.supp").string() + ":print_suppressions=0";
    }
    // Comes last so that a test can replace any entry above, the leak checker's included, or unset
    // one by passing no value.
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    return env;
}

std::vector<WindowGeometry> menuWindows(DesktopSession& desktop)
{
    std::vector<WindowGeometry> result;
    for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
        // The size test keeps out small windows of the same application, such as its tray icon.
        if (window.width >= kMenuRowWidth && window.height >= 30) {
            result.push_back(window);
        }
    }
    return result;
}

std::optional<WindowGeometry> waitForMenuWindow(DesktopSession& desktop,
                                                const std::function<bool(const WindowGeometry&)>& match,
                                                std::chrono::milliseconds timeout)
{
    std::optional<WindowGeometry> found;
    waitUntil(timeout, [&] {
        for (const auto& window : menuWindows(desktop)) {
            if (match(window)) {
                // The match is copied out because the list it comes from lives only for this poll.
                found = window;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<WindowGeometry> waitForSettledMenuWindow(DesktopSession& desktop, long id,
                                                       std::chrono::milliseconds settle,
                                                       std::chrono::milliseconds timeout)
{
    std::optional<WindowGeometry> last;
    auto since = std::chrono::steady_clock::now();
    std::optional<WindowGeometry> settled;
    waitUntil(timeout, [&] {
        std::optional<WindowGeometry> now;
        for (const auto& window : menuWindows(desktop)) {
            if (window.id == id) {
                now = window;
            }
        }
        // A window that has gone ends the wait at once instead of using up the time-out; settled
        // is still empty, which tells the caller.
        if (!now) {
            last.reset();
            return true;
        }
        // The first poll has nothing to compare with and counts as a change. Each later change
        // restarts the clock: with a settle time of 800 ms, a window that last grew at 500 ms is
        // returned at about 1300 ms.
        const bool same = last && last->x == now->x && last->y == now->y && last->width == now->width &&
                          last->height == now->height;
        if (!same) {
            last = now;
            since = std::chrono::steady_clock::now();
            return false;
        }
        if (std::chrono::steady_clock::now() - since >= settle) {
            settled = now;
            return true;
        }
        return false;
    });
    return settled;
}

std::optional<WindowGeometry> waitForTrayIcon(DesktopSession& desktop, std::chrono::milliseconds timeout)
{
    std::optional<WindowGeometry> icon;
    waitUntil(timeout, [&] {
        icon = trayIcon(desktop);
        return icon.has_value();
    });
    return icon;
}

void clickTrayIcon(DesktopSession& desktop, const WindowGeometry& icon)
{
    desktop.click(icon.x + icon.width / 2, icon.y + icon.height / 2);
}

std::optional<WindowGeometry> openTrayMenu(DesktopSession& desktop, const WindowGeometry& icon,
                                           const std::function<bool(const WindowGeometry&)>& match,
                                           std::chrono::milliseconds timeout, std::chrono::milliseconds perClick)
{
    // Each round clicks once and then waits up to perClick, so a click that came too early to open
    // anything is made up for by the next one.
    const bool shown = waitUntil(timeout, [&] {
        clickTrayIcon(desktop, icon);
        return waitForMenuWindow(desktop, match, perClick).has_value();
    });
    if (!shown) {
        return std::nullopt;
    }
    // Looking the window up again gives its place and size after the refresh. This second wait has
    // its own default limit, which comes on top of the caller's timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the forced refresh of the opening settles
    return waitForMenuWindow(desktop, match);
}

bool xdotool(DesktopSession& desktop, std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    return runCommand(args, desktop.display()).has_value();
}

int colourDistance(const QImage& picture, int x, int y, QRgb base)
{
    const QRgb c = picture.pixel(x, y);
    // Alpha is ignored, so the result runs from 0 to 765. Against a base of (250, 250, 250), a
    // pixel of (240, 245, 250) gives 10 + 5 + 0 = 15.
    return std::abs(qRed(c) - qRed(base)) + std::abs(qGreen(c) - qGreen(base)) + std::abs(qBlue(c) - qBlue(base));
}

}  // namespace corvane::menubar::testing
