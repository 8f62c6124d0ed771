// The menu-bar application under Xvfb against the hub stand-in: its private
// home and environment, and finding its menu windows.
#pragma once

#include "frame_desktop.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::menubar::testing {

using Env = std::map<std::string, std::optional<std::string>>;

// The width of a menu row; menus are this wide plus their side margins.
constexpr int kMenuRowWidth = 326;

// The repository's "scripts" folder. (The compiler names sources relative to
// the build tree, which CORVANE_MENUBAR_BIN locates; tests run elsewhere.)
std::filesystem::path scriptsFolder();

// Writes the token file and the XDG folders of a private home in FOLDER.
void prepareMenuBarHome(const TempFolder& folder, const std::string& token);
// The environment of the application: the private home, the stand-in's base
// URL and token file, no parent process, X display DISPLAY (none: unset).
// EXTRA adds entries or replaces those of the same name.
Env menuBarEnvironment(const TempFolder& folder, const std::string& baseUrl,
                       const std::optional<std::string>& display, const Env& extra = {});

// How far the colour at (X, Y) of PICTURE (a screenshot) is from BASE: the
// sum over the channels. A row's highlight is more than 12 from its plain look.
int colourDistance(const QImage& picture, int x, int y, QRgb base);

// The application's windows at least as wide as a menu row (menus and submenus).
std::vector<WindowGeometry> menuWindows(DesktopSession& desktop);
// Waits (bounded) for a menu window that MATCH accepts.
std::optional<WindowGeometry> waitForMenuWindow(DesktopSession& desktop,
                                                const std::function<bool(const WindowGeometry&)>& match,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits (bounded) until the menu window ID has kept its place and size for
// SETTLE (a submenu that changes its rows grows over several frames), and
// returns it as it is then; none when it went or never settled.
std::optional<WindowGeometry> waitForSettledMenuWindow(DesktopSession& desktop, long id,
                                                       std::chrono::milliseconds settle = std::chrono::milliseconds(800),
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits (bounded) for the application's tray icon to dock.
std::optional<WindowGeometry> waitForTrayIcon(DesktopSession& desktop, std::chrono::milliseconds timeout);
// Clicks the middle of the tray icon.
void clickTrayIcon(DesktopSession& desktop, const WindowGeometry& icon);
// Clicks the tray icon until a menu window that MATCH accepts shows (each
// click waits PERCLICK for it, TIMEOUT in all), then lets the refresh of the
// opening settle. The window as it is after that; none when it never showed
// or did not stay.
std::optional<WindowGeometry> openTrayMenu(DesktopSession& desktop, const WindowGeometry& icon,
                                           const std::function<bool(const WindowGeometry&)>& match,
                                           std::chrono::milliseconds timeout, std::chrono::milliseconds perClick);
// Runs xdotool with ARGS on the session's display.
bool xdotool(DesktopSession& desktop, std::vector<std::string> args);

}  // namespace corvane::menubar::testing
