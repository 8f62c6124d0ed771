// End-to-end helpers: child processes with a private environment, a private
// X server (Xvfb on a free display) with a tray host (trayer), xdotool and
// screenshots. Every wait is bounded.
#pragma once

#include <chrono>
#include <memory>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane::menubar::testing {

// A private folder, removed with its contents at destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class ChildProcess {
public:
    // Starts ARGV with the current environment plus ENV (a value of nullopt
    // removes the variable). Output goes to LOGFILE when given.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env = {},
                 const std::string& logFile = {});
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; the wait status, or none on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int signalNumber);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to its end (bounded) and returns its standard output.
std::optional<std::string> runCommand(const std::vector<std::string>& argv, const std::string& display,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls PREDICATE every 100 ms until it holds or TIMEOUT passes.
template <typename Predicate>
bool waitUntil(std::chrono::milliseconds timeout, Predicate predicate);

struct WindowGeometry {
    long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The tray host of a desktop session, along the top of the screen.
struct TrayHost {
    enum class Kind {
        xembed,          // trayer, at the top right
        statusNotifier,  // gtk-sni-tray-standalone on a session bus of its own, across the top
        none,            // the bare X server and a session bus: the test plays the tray itself
    };
    Kind kind = Kind::xembed;
    // The panel's colour ("#rrggbb"); empty: trayer's plain panel.
    std::string colour;
};

// Xvfb on a free display number with a tray host (trayer unless told).
class DesktopSession {
public:
    explicit DesktopSession(TrayHost host = {});
    ~DesktopSession();
    bool ok() const { return ok_; }
    const std::string& display() const { return display_; }  // ":N"
    // The session bus the StatusNotifierItem host watches (empty for trayer).
    const std::string& busAddress() const { return busAddress_; }
    // The tray host's panel window.
    std::optional<WindowGeometry> trayPanel();
    // What tray hosts that did not start wrote (for failure messages).
    const std::string& hostFailures() const { return hostFailures_; }
    // Ends the tray host and starts another of the same kind with a panel of COLOUR.
    bool restartTrayHost(const std::string& colour);
    // Publishes the foreground colour icons are asked to take, as a tray
    // manager does in _NET_SYSTEM_TRAY_COLORS (channels 0 to 255).
    bool publishTrayForeground(int red, int green, int blue);

    // Starts an EWMH window manager (openbox) on the display and waits until
    // it has taken over; it is stopped with the session. For tests of
    // windows that stack, take or refuse the focus, or span desktops.
    bool startWindowManager();

    std::vector<WindowGeometry> visibleWindows(const std::string& windowClass);
    bool click(int x, int y);
    bool hover(int x, int y);
    bool screenshot(const std::string& path);

private:
    bool startTrayHost(const std::string& colour);
    bool startTrayer(const std::string& colour);
    // The geometries of the windows listed in IDS (xdotool's output).
    std::vector<WindowGeometry> windowsOf(const std::string& ids);
    bool startBus();
    bool startStatusNotifierHost(const std::string& colour);

    TrayHost host_;
    std::unique_ptr<TempFolder> hostHome_;
    std::unique_ptr<ChildProcess> bus_;
    std::string busAddress_;
    std::string hostFailures_;
    std::unique_ptr<ChildProcess> trayer_;
    std::unique_ptr<ChildProcess> windowManager_;
    pid_t xvfbPid_ = -1;
    std::string display_;
    bool ok_ = false;
};

// Where screenshots are kept: <build>/test-artifacts (next to the tests' build tree).
std::string artifactsFolder();

// The application under test: CORVANE_MENUBAR_BIN, else CorvaneMenuBar on the PATH.
std::string menuBarBinary();

// A whole text file, or the empty text when it cannot be read (for failure messages).
std::string readTextFile(const std::string& path);

// The application's tray icon: its visible window of at most 64 x 64 points.
std::optional<WindowGeometry> trayIcon(DesktopSession& desktop);

template <typename Predicate>
bool waitUntil(std::chrono::milliseconds timeout, Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        struct timespec pause{0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace corvane::menubar::testing
