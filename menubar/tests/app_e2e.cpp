// The real CorvaneMenuBar against the hub stand-in: under Xvfb with a tray
// host the icon docks and a click opens the menu (screenshot kept in
// <build>/test-artifacts); on a dark and on a light tray, of either kind, the
// icon stands out and a click on it opens the menu; "Quit" ends the parent
// and the application; a gone parent ends the application with its
// diagnostics saved; SIGTERM exits 0; a window over the tray leaves the
// icon's colour and its icon files alone.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"
#include "platform/status_item.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::Env;
using testing::TrayHost;

// Generous: the sanitizer build starts slowly on a loaded machine.
constexpr auto kWait = 90s;

// Copies a screenshot next to the test output under NAME, replacing an
// older one atomically (other runs may be reading or writing it).
void keepArtifact(const std::string& from, const std::string& name)
{
    const std::string folder = testing::artifactsFolder();
    const std::string staging = folder + "/." + name + "." + std::to_string(::getpid());
    std::error_code error;
    std::filesystem::copy_file(from, staging, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) {
        std::filesystem::rename(staging, folder + "/" + name, error);
    }
}

// Whether process PID has a handler of its own for SIGNAL (from the caught
// mask in /proc): before that, the signal's default action would end it.
bool catchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1ULL) != 0;
        }
    }
    return false;
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        stub.setState(hubstub::sampleHomeState());
        stub.start();
        testing::prepareMenuBarHome(home, stub.token());
        parent = std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "600"});
    }

    // The application with its runtime diagnostics on, watching PARENT; no
    // X display unless DISPLAY is given, no session bus unless BUS is.
    Env appEnvironment(const std::string& platform, const std::string& display = {},
                       const std::string& bus = {}) const
    {
        return testing::menuBarEnvironment(
            home, stub.baseUrl(), display.empty() ? std::nullopt : std::optional<std::string>(display),
            {{"QT_QPA_PLATFORM", platform},
             {"CORVANE_RUNTIME_DIAGNOSTICS", "1"},
             {"CORVANE_PARENT_PID", std::to_string(parent->pid())},
             {"DBUS_SESSION_BUS_ADDRESS", bus.empty() ? std::nullopt : std::optional<std::string>(bus)}});
    }

    bool sawStateAndStream()
    {
        return stub.waitForRequests("GET", "state", 1, kWait) && stub.waitForRequests("GET", "state/stream", 1, kWait);
    }

    void expectTokenOnEveryRequest()
    {
        const auto requests = stub.requests();
        ASSERT_FALSE(requests.empty());
        for (const auto& request : requests) {
            if (request.route.empty()) continue;
            EXPECT_EQ(request.header("X-Mac-Control-Token"), stub.token()) << request.target;
        }
        const auto stream = stub.requestsTo("GET", "state/stream");
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream.front().header("Accept"), "text/event-stream");
    }

    bool diagnosticsSaved() const
    {
        return testing::readTextFile(home.file("config/Corvane/CorvaneMenuBar.conf")).find("CorvaneRuntimeDiagnostics")
               != std::string::npos;
    }

    TempFolder home;
    hubstub::HubStub stub;
    std::unique_ptr<ChildProcess> parent;
};

TEST_F(AppEndToEnd, TrayIconOpensTheMenuAndQuitEndsTheParent)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
    ChildProcess app({testing::menuBarBinary()}, appEnvironment("xcb", desktop.display()), home.file("app.log"));
    ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
    expectTokenOnEveryRequest();

    // The icon docks in the tray: a small window of ours inside the panel.
    const auto icon = testing::waitForTrayIcon(desktop, kWait);
    ASSERT_TRUE(icon) << "no tray icon";

    const std::size_t fetchesBefore = stub.requestsTo("GET", "state").size();
    testing::WindowGeometry menu;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        testing::clickTrayIcon(desktop, *icon);
        return waitUntil(5s, [&] {
            for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
                if (window.width >= 300 && window.height >= 200) {
                    menu = window;
                    return true;
                }
            }
            return false;
        });
    })) << "the menu did not open";
    // Opening the menu forces a refresh.
    EXPECT_TRUE(stub.waitForRequests("GET", "state", fetchesBefore + 1, kWait));
    // Let the refreshed rows settle, then keep a picture for a person to look at.
    std::this_thread::sleep_for(1500ms);
    // Taken privately, then moved into the artifacts folder in one step.
    const std::string shot = home.file("menu.png");
    ASSERT_TRUE(desktop.screenshot(shot));
    QImage picture(QString::fromStdString(shot));
    keepArtifact(shot, "app_e2e_menu.png");
    ASSERT_FALSE(picture.isNull());
    // The menu is drawn: light rows with dark text inside its window.
    int light = 0, dark = 0;
    for (int y = menu.y; y < menu.y + menu.height; y += 3) {
        for (int x = menu.x; x < menu.x + menu.width; x += 3) {
            const int gray = qGray(picture.pixel(x, y));
            if (gray > 200) ++light;
            if (gray < 100) ++dark;
        }
    }
    EXPECT_GT(light, 1000);
    EXPECT_GT(dark, 50);

    // A room's submenu opens on hover, next to the menu.
    // (The rooms sit in the middle of the sample home's menu.)
    bool opened = false;
    for (int dy = 0; dy < menu.height / 3 && !opened; dy += 10) {
        desktop.hover(menu.x + 80, menu.y + menu.height / 2 + dy);
        opened = waitUntil(600ms, [&] { return desktop.visibleWindows("CorvaneMenuBar").size() >= 3; });
    }
    EXPECT_TRUE(opened) << "no submenu opened on hover";
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(desktop.screenshot(home.file("room.png")));
    keepArtifact(home.file("room.png"), "app_e2e_room.png");

    // "Quit" is the last row: the parent gets SIGTERM, the application exits 0.
    desktop.click(menu.x + 60, menu.y + menu.height - 18);
    const auto parentStatus = parent->wait(kWait);
    ASSERT_TRUE(parentStatus.has_value()) << "the parent was not signalled";
    EXPECT_TRUE(WIFSIGNALED(*parentStatus) && WTERMSIG(*parentStatus) == SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value()) << "the application did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
    EXPECT_TRUE(diagnosticsSaved());
}

TEST_F(AppEndToEnd, AGoneParentEndsTheApplicationWithDiagnosticsSaved)
{
    ChildProcess app({testing::menuBarBinary()}, appEnvironment("offscreen"), home.file("app.log"));
    ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
    parent->signal(SIGKILL);
    ASSERT_TRUE(parent->wait(kWait).has_value());
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value()) << "the application outlived its parent";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
    EXPECT_TRUE(diagnosticsSaved());
}

TEST_F(AppEndToEnd, SigtermAndSigintEndCleanlyWithoutSignallingTheParent)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        stub.clearRequests();
        ChildProcess app({testing::menuBarBinary()}, appEnvironment("offscreen"), home.file("app.log"));
        ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
        app.signal(signalNumber);
        const auto status = app.wait(kWait);
        ASSERT_TRUE(status.has_value()) << "no exit after signal " << signalNumber;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
        EXPECT_TRUE(diagnosticsSaved());
        EXPECT_TRUE(parent->running()) << "only Quit ends the parent";
    }
}

TEST_F(AppEndToEnd, TestHookOpensTheMenuWithoutATray)
{
    Env env = appEnvironment("offscreen");
    env["CORVANE_MENUBAR_OPEN_MENU_ON_START"] = "1";
    ChildProcess app({testing::menuBarBinary()}, env, home.file("app.log"));
    ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
    // The menu was shown (and closed at shutdown): its gauge exists only then.
    QSettings saved(QString::fromStdString(home.file("config/Corvane/CorvaneMenuBar.conf")), QSettings::IniFormat);
    const QVariantMap diagnostics = saved.value(QStringLiteral("CorvaneRuntimeDiagnostics.MenuBar")).toMap();
    const QVariantMap gauges = diagnostics.value(QStringLiteral("gauges")).toMap();
    ASSERT_TRUE(gauges.contains(QStringLiteral("menu_visible"))) << "the menu never opened";
    EXPECT_EQ(gauges.value(QStringLiteral("menu_visible")).toInt(), 0);
}

TEST_F(AppEndToEnd, AnUnreachableHubStillRunsAndQuitsOnSignal)
{
    stub.stop();
    ChildProcess app({testing::menuBarBinary()}, appEnvironment("offscreen"), home.file("app.log"));
    // A loaded machine can take longer than the wait below to start the
    // sanitizer build: signal it only once it handles the signal itself.
    ASSERT_TRUE(waitUntil(kWait, [&] { return catchesSignal(app.pid(), SIGTERM); }));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(app.running()) << testing::readTextFile(home.file("app.log"));
    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
}

// How the icon stands out from the tray in a screenshot.
struct Contrast {
    int trayGray = -1;   // the tray's grey: the median of the panel's pixels beside the icon
    int largest = 0;     // the largest difference of a pixel of the icon from it
    QRect standingOut;   // the pixels that differ from it by more than a third of the grey scale
};

// ICON is where the icon is in the tray PANEL (the whole panel when the host
// does not say).
Contrast measureContrast(const QImage& shot, const QRect& panel, const QRect& icon)
{
    Contrast result;
    const QRect tray = panel & shot.rect();
    std::vector<int> beside;
    std::vector<int> all;
    for (int y = tray.top(); y <= tray.bottom(); ++y) {
        for (int x = tray.left(); x <= tray.right(); ++x) {
            const int gray = qGray(shot.pixel(x, y));
            all.push_back(gray);
            if (!icon.contains(x, y)) beside.push_back(gray);
        }
    }
    std::vector<int>& sample = beside.size() >= 20 ? beside : all;
    if (sample.empty()) {
        return result;
    }
    std::nth_element(sample.begin(), sample.begin() + static_cast<long>(sample.size() / 2), sample.end());
    result.trayGray = sample[sample.size() / 2];
    const QRect area = icon & tray;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int difference = std::abs(qGray(shot.pixel(x, y)) - result.trayGray);
            result.largest = std::max(result.largest, difference);
            if (difference > 255 / 3) result.standingOut |= QRect(x, y, 1, 1);
        }
    }
    return result;
}

QRect rectOf(const testing::WindowGeometry& window)
{
    return QRect(window.x, window.y, window.width, window.height);
}

// Takes screenshots (into SHOT) until the icon (in ICONWINDOW, else
// somewhere in the panel) stands out from the tray, for at most 30 s; the
// last measure.
Contrast waitForContrast(DesktopSession& desktop, const std::optional<testing::WindowGeometry>& iconWindow,
                         const std::string& shot)
{
    Contrast contrast;
    waitUntil(30s, [&] {
        const auto panel = desktop.trayPanel();
        if (!panel || !desktop.screenshot(shot)) return false;
        contrast = measureContrast(QImage(QString::fromStdString(shot)), rectOf(*panel),
                                   iconWindow ? rectOf(*iconWindow) : rectOf(*panel));
        return contrast.largest > 255 / 3;
    });
    return contrast;
}

// The first text in a string property read from the session bus of DESKTOP.
std::optional<std::string> busString(DesktopSession& desktop, const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& property)
{
    const auto reply = testing::runCommand(
        {"dbus-send", "--bus=" + desktop.busAddress(), "--print-reply", "--dest=" + destination, path,
         "org.freedesktop.DBus.Properties.Get", "string:" + interface, "string:" + property},
        desktop.display());
    if (!reply) return std::nullopt;
    const auto start = reply->find("string \"");
    if (start == std::string::npos) return std::nullopt;
    const auto from = start + 8;
    const auto end = reply->find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return reply->substr(from, end - from);
}

struct TrayCase {
    TrayHost::Kind kind;
    const char* colour;
    const char* name;
};

class TrayIconEndToEnd : public AppEndToEnd, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(TrayIconEndToEnd, TheIconStandsOutFromTheTrayAndAClickOpensTheMenu)
{
    const TrayCase tray = GetParam();
    DesktopSession desktop({tray.kind, tray.colour});
    ASSERT_TRUE(desktop.ok()) << "Xvfb with the tray host did not start\n" << desktop.hostFailures();
    ChildProcess app({testing::menuBarBinary()}, appEnvironment("xcb", desktop.display(), desktop.busAddress()),
                     home.file("app.log"));
    ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));

    // XEmbed: the icon is a window of ours in the panel; a StatusNotifierItem
    // host draws it in its own panel, somewhere along it.
    std::optional<testing::WindowGeometry> iconWindow;
    if (tray.kind == TrayHost::Kind::xembed) {
        iconWindow = testing::waitForTrayIcon(desktop, kWait);
        ASSERT_TRUE(iconWindow) << "no tray icon";
    }
    const std::string shot = home.file("tray.png");
    const Contrast contrast = waitForContrast(desktop, iconWindow, shot);
    keepArtifact(shot, std::string("app_e2e_tray_") + tray.name + ".png");
    // The tray has the colour asked for, and some pixel of the icon differs
    // from it by more than a third of the grey scale.
    EXPECT_NEAR(contrast.trayGray, qGray(QColor(QString::fromLatin1(tray.colour)).rgb()), 24);
    ASSERT_GT(contrast.largest, 255 / 3) << "the icon does not stand out from the tray";

    if (tray.kind == TrayHost::Kind::statusNotifier) {
        // Offered by name too: a symbolic icon in our own icon folder, drawn in the chosen colour.
        const auto items = busString(desktop, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        ASSERT_TRUE(items) << "no item registered with the host";
        const std::string item = items->substr(0, items->find('/'));
        EXPECT_EQ(busString(desktop, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconName"),
                  "corvane-menubar-symbolic");
        const auto folder =
            busString(desktop, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconThemePath");
        ASSERT_TRUE(folder) << "no IconThemePath";
        const std::string symbolic =
            testing::readTextFile(*folder + "/hicolor/scalable/status/corvane-menubar-symbolic.svg");
        const bool darkTray = qGray(QColor(QString::fromLatin1(tray.colour)).rgb()) < 128;
        EXPECT_NE(symbolic.find(darkTray ? "#ffffff" : "#000000"), std::string::npos) << symbolic;
    }

    const QRect icon = contrast.standingOut;
    const auto menu = testing::openTrayMenu(desktop, {0, icon.x(), icon.y(), icon.width(), icon.height()},
                                            [](const testing::WindowGeometry&) { return true; }, kWait, 5s);
    ASSERT_TRUE(menu) << "a click on the icon did not open the menu";
    ASSERT_TRUE(desktop.screenshot(home.file("menu.png")));
    keepArtifact(home.file("menu.png"), std::string("app_e2e_tray_") + tray.name + "_menu.png");

    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
}

TEST_F(AppEndToEnd, TheIconTakesTheColourATrayPublishesAndFollowsItsChanges)
{
    DesktopSession desktop({TrayHost::Kind::xembed, "#101010"});
    ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
    ChildProcess app({testing::menuBarBinary()}, appEnvironment("xcb", desktop.display()), home.file("app.log"));
    ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
    const auto icon = testing::waitForTrayIcon(desktop, kWait);
    ASSERT_TRUE(icon) << "no tray icon";
    const std::string shot = home.file("tray.png");
    // How many of the icon's pixels are close to COLOUR.
    const auto pixelsNear = [&](const QColor& colour) {
        if (!desktop.screenshot(shot)) return 0;
        const QImage picture(QString::fromStdString(shot));
        int near = 0;
        for (int y = icon->y; y < icon->y + icon->height; ++y) {
            for (int x = icon->x; x < icon->x + icon->width; ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                near += std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                                + std::abs(pixel.blue() - colour.blue())
                            < 30;
            }
        }
        return near;
    };
    // Before the tray says anything: white on the dark tray.
    EXPECT_TRUE(waitUntil(30s, [&] { return pixelsNear(Qt::white) >= 20; })) << "no white icon on the dark tray";
    // The tray publishes an orange foreground: the icon turns orange.
    const QColor orange(255, 160, 0);
    ASSERT_TRUE(desktop.publishTrayForeground(orange.red(), orange.green(), orange.blue()));
    EXPECT_TRUE(waitUntil(30s, [&] { return pixelsNear(orange) >= 20; })) << "the icon did not take the tray's colour";
    keepArtifact(shot, "app_e2e_tray_published_colour.png");
    EXPECT_LT(pixelsNear(Qt::white), 5);

    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
}

TEST_F(AppEndToEnd, IconFilesAreTintedOnlyAsTemplates)
{
    // A red square with a transparent border, as an icon file.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::transparent);
    for (int y = 4; y < 28; ++y) {
        for (int x = 4; x < 28; ++x) red.setPixelColor(x, y, QColor(220, 30, 30));
    }
    const std::string file = home.file("icon.png");
    ASSERT_TRUE(red.save(QString::fromStdString(file)));
    struct Case {
        const char* templateValue;  // CORVANE_MENUBAR_ICON_TEMPLATE, nullptr: unset
        QColor shown;               // on the dark tray
    };
    for (const Case& c : {Case{"0", QColor(220, 30, 30)}, Case{nullptr, QColor(Qt::white)}}) {
        DesktopSession desktop({TrayHost::Kind::xembed, "#101010"});
        ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
        Env env = appEnvironment("xcb", desktop.display());
        env["CORVANE_MENUBAR_ICON_PATH"] = file;
        env["CORVANE_MENUBAR_ICON_TEMPLATE"] =
            c.templateValue != nullptr ? std::optional<std::string>(c.templateValue) : std::nullopt;
        ChildProcess app({testing::menuBarBinary()}, env, home.file("app.log"));
        const auto icon = testing::waitForTrayIcon(desktop, kWait);
        ASSERT_TRUE(icon) << "no tray icon";
        const std::string shot = home.file("tray.png");
        // The middle of the icon, where the square is, takes the colour expected.
        const bool shown = waitUntil(30s, [&] {
            if (!desktop.screenshot(shot)) return false;
            const QColor middle =
                QImage(QString::fromStdString(shot)).pixelColor(icon->x + icon->width / 2, icon->y + icon->height / 2);
            return std::abs(middle.red() - c.shown.red()) + std::abs(middle.green() - c.shown.green())
                       + std::abs(middle.blue() - c.shown.blue())
                   < 30;
        });
        keepArtifact(shot, std::string("app_e2e_tray_icon_file_") + (c.templateValue ? "as_it_is" : "template") + ".png");
        EXPECT_TRUE(shown) << "the icon file is not shown in " << c.shown.name().toStdString();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.wait(kWait).has_value());
    }
}

// The application on a dark tray of either kind, its icon standing out there.
class DarkTrayEndToEnd : public AppEndToEnd, public ::testing::WithParamInterface<TrayHost::Kind> {
protected:
    void startOnTheDarkTray()
    {
        xembed = GetParam() == TrayHost::Kind::xembed;
        desktop.emplace(TrayHost{GetParam(), "#101010"});
        ASSERT_TRUE(desktop->ok()) << "Xvfb with the tray host did not start\n" << desktop->hostFailures();
        app = std::make_unique<ChildProcess>(std::vector<std::string>{testing::menuBarBinary()},
                                             appEnvironment("xcb", desktop->display(), desktop->busAddress()),
                                             home.file("app.log"));
        ASSERT_TRUE(sawStateAndStream()) << testing::readTextFile(home.file("app.log"));
        if (xembed) {
            iconWindow = testing::waitForTrayIcon(*desktop, kWait);
            ASSERT_TRUE(iconWindow) << "no tray icon";
        }
        ASSERT_GT(waitForContrast(*desktop, iconWindow, shot).largest, 255 / 3) << "not on the dark tray";
    }

    void quitCleanly()
    {
        app->signal(SIGTERM);
        const auto status = app->wait(kWait);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readTextFile(home.file("app.log"));
    }

    bool xembed = false;
    std::optional<DesktopSession> desktop;
    std::unique_ptr<ChildProcess> app;
    std::optional<testing::WindowGeometry> iconWindow;
    const std::string shot = home.file("tray.png");
};

class TrayChangeEndToEnd : public DarkTrayEndToEnd {};

TEST_P(TrayChangeEndToEnd, TheIconStandsOutAgainWhenTheTrayTurnsLight)
{
    ASSERT_NO_FATAL_FAILURE(startOnTheDarkTray());

    // Another tray, light this time: the icon docks in it (or registers
    // with it) and is drawn again to stand out there.
    ASSERT_TRUE(desktop->restartTrayHost("#e8e8e8")) << "the new tray host did not start\n" << desktop->hostFailures();
    if (xembed) {
        iconWindow = testing::waitForTrayIcon(*desktop, kWait);
        ASSERT_TRUE(iconWindow) << "the icon did not dock in the new tray";
    }
    const Contrast contrast = waitForContrast(*desktop, iconWindow, shot);
    keepArtifact(shot, std::string("app_e2e_tray_turned_light_") + (xembed ? "xembed" : "status_notifier") + ".png");
    EXPECT_NEAR(contrast.trayGray, 0xe8, 24);
    EXPECT_GT(contrast.largest, 255 / 3) << "the icon does not stand out from the light tray";
    quitCleanly();
}

// A plain window of one colour over AREA of DISPLAY's screen, above every
// other window (override-redirect, as a screen locker's or a popup's), until
// it is destroyed.
class CoveringWindow {
public:
    CoveringWindow(const std::string& display, const QRect& area, const QColor& colour)
        : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        const uint32_t values[] = {colour.rgb() & 0xFFFFFFu, 1u};  // background pixel, override-redirect
        xcb_generic_error_t* created = xcb_request_check(
            connection_, xcb_create_window_checked(connection_, XCB_COPY_FROM_PARENT, window, screen->root,
                                                   static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                                                   static_cast<uint16_t>(area.width()),
                                                   static_cast<uint16_t>(area.height()), 0,
                                                   XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                                   XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values));
        xcb_generic_error_t* mapped =
            created == nullptr ? xcb_request_check(connection_, xcb_map_window_checked(connection_, window)) : nullptr;
        ok_ = created == nullptr && mapped == nullptr;
        std::free(created);
        std::free(mapped);
    }
    ~CoveringWindow() { xcb_disconnect(connection_); }  // the server destroys the window with its client
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;
    bool ok() const { return ok_; }

private:
    xcb_connection_t* connection_;
    bool ok_ = false;
};

class TrayCoverEndToEnd : public DarkTrayEndToEnd {};

TEST_P(TrayCoverEndToEnd, AWindowOverTheTrayLeavesTheIconAndItsFilesAlone)
{
    ASSERT_NO_FATAL_FAILURE(startOnTheDarkTray());
    DesktopSession& screen = *desktop;

    // The icon files, written for the white icon the dark tray asks for;
    // a comment of ours at their end goes when they are written again.
    const std::string icons = home.file("data/Corvane/CorvaneMenuBar/icons");
    const std::vector<std::string> files{icons + "/corvane-menubar-symbolic.svg",
                                         icons + "/hicolor/scalable/status/corvane-menubar-symbolic.svg"};
    const std::string mark = "<!-- as the test left it -->";
    for (const auto& file : files) {
        ASSERT_NE(testing::readTextFile(file).find("#ffffff"), std::string::npos) << file;
        std::ofstream(file, std::ios::app) << mark << "\n";
    }
    const auto rewritten = [&] {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& file) { return testing::readTextFile(file).find(mark) == std::string::npos; });
    };

    // A light window over the tray, for several of the application's looks
    // at it: nothing of the icon changes, and once the window is gone the
    // icon still stands out. Over most of the tray (the end where the icon
    // sits left uncovered: what shows of the tray tells), and over all of it.
    const auto panel = screen.trayPanel();
    ASSERT_TRUE(panel);
    const QRect whole = rectOf(*panel).adjusted(-8, -8, 8, 8) & QRect(0, 0, 1280, 800);
    struct Cover {
        const char* name;
        QRect area;
    };
    for (const Cover& c : {Cover{"most", whole.adjusted(0, 0, -whole.width() / 4, 0)}, Cover{"whole", whole}}) {
        const std::string name = std::string(xembed ? "xembed_" : "status_notifier_") + c.name;
        {
            CoveringWindow cover(screen.display(), c.area, QColor(0xe8, 0xe8, 0xe8));
            ASSERT_TRUE(cover.ok());
            ASSERT_TRUE(waitUntil(30s, [&] {
                return screen.screenshot(shot)
                       && qGray(QImage(QString::fromStdString(shot)).pixel(c.area.center())) == 0xe8;
            })) << name << ": the window over the tray does not show";
            keepArtifact(shot, "app_e2e_tray_covered_" + name + ".png");
            EXPECT_FALSE(waitUntil(std::chrono::milliseconds(4 * StatusItemPicture::kLookIntervalMs), rewritten))
                << name << ": the icon files were written again while the tray was covered";
        }
        Contrast contrast;
        ASSERT_TRUE(waitUntil(30s, [&] {
            const auto shown = screen.trayPanel();
            if (!shown || !screen.screenshot(shot)) return false;
            contrast = measureContrast(QImage(QString::fromStdString(shot)), rectOf(*shown),
                                       iconWindow ? rectOf(*iconWindow) : rectOf(*shown));
            return contrast.trayGray >= 0 && contrast.trayGray < 0x40;
        })) << name << ": the tray did not show again";
        keepArtifact(shot, "app_e2e_tray_uncovered_" + name + ".png");
        EXPECT_GT(contrast.largest, 255 / 3) << name << ": the icon does not stand out from the tray it shows again on";
        EXPECT_FALSE(rewritten()) << name << ": the icon files were written again";
        for (const auto& file : files) {
            EXPECT_NE(testing::readTextFile(file).find("#ffffff"), std::string::npos) << name << ": " << file;
        }
    }

    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(BothKindsOfTray, TrayCoverEndToEnd,
                         ::testing::Values(TrayHost::Kind::xembed, TrayHost::Kind::statusNotifier),
                         [](const ::testing::TestParamInfo<TrayHost::Kind>& info) {
                             return std::string(info.param == TrayHost::Kind::xembed ? "xembed" : "status_notifier");
                         });

INSTANTIATE_TEST_SUITE_P(BothKindsOfTray, TrayChangeEndToEnd,
                         ::testing::Values(TrayHost::Kind::xembed, TrayHost::Kind::statusNotifier),
                         [](const ::testing::TestParamInfo<TrayHost::Kind>& info) {
                             return std::string(info.param == TrayHost::Kind::xembed ? "xembed" : "status_notifier");
                         });

INSTANTIATE_TEST_SUITE_P(
    DarkAndLightTrays, TrayIconEndToEnd,
    ::testing::Values(TrayCase{TrayHost::Kind::xembed, "#101010", "xembed_dark"},
                      TrayCase{TrayHost::Kind::xembed, "#e8e8e8", "xembed_light"},
                      TrayCase{TrayHost::Kind::statusNotifier, "#101010", "status_notifier_dark"},
                      TrayCase{TrayHost::Kind::statusNotifier, "#e8e8e8", "status_notifier_light"}),
    [](const ::testing::TestParamInfo<TrayCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::menubar
