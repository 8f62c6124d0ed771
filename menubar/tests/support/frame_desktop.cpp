/*
 * Runs child processes and a private X display for end-to-end tests, with a tray host on it and,
 * when asked for, a session bus and a window manager. Long-lived helpers are held as ChildProcess
 * objects, while short questions and actions go through runCommand, which starts a tool on the
 * display and returns its output. Both start their programs through spawn. DesktopSession first
 * learns the display number from Xvfb, then starts the tray host, and counts as ok only once that
 * host is ready. Readiness is found by polling with waitUntil, and what is on the screen is learnt
 * by parsing the text xdotool prints.
 */
#include "frame_desktop.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ; buildEnvironment reads the inherited
// variables from it.
extern char** environ;

namespace corvane::menubar::testing {

// mkdtemp replaces the six X's inside the string it is given, so the pattern must be writable and
// holds the real name afterwards. When the folder cannot be made path_ stays empty, which callers
// test for.
TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-frame-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempFolder::~TempFolder()
{
    if (!path_.empty()) {
        // The overload with an error code does not throw on a file that cannot be removed, which
        // matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

namespace {

// An inherited variable named in the overrides is dropped first, then added again only if it has a
// value, so no name appears twice. With {"DISPLAY", ":5"} the inherited DISPLAY gives way to
// DISPLAY=:5; with nullopt it is simply gone.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (overrides.count(name) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// Starts argv and returns its pid, or -1 when fork fails. A negative stdoutFd or stderrFd sends
// that stream to /dev/null. A program that cannot be executed is not noticed here: the child exits
// with 127, which shows up later as its exit status.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
            int stdoutFd, int stderrFd, int keepFd = -1)
{
    // The pointer arrays below point into argv and into this vector, so both must stay unchanged
    // until the child has called exec. They are built before the fork so that the child has only
    // descriptors to arrange.
    std::vector<std::string> environment = buildEnvironment(env);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    // The child leads a process group of its own, so a signal sent to the tests' group, such as
    // Ctrl+C in a terminal, does not reach it directly.
    if (pid == 0) {
        ::setpgid(0, 0);
        // Standard input is always /dev/null. The copies dup2 makes do not inherit close-on-exec,
        // so a log or pipe opened with O_CLOEXEC still reaches the program as descriptor 1 or 2
        // while the original number closes at exec.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
        ::dup2(stderrFd >= 0 ? stderrFd : devnull, 2);
        // This descriptor must survive exec under its own number, because the program is told that
        // number on its command line.
        if (keepFd >= 0) {
            ::fcntl(keepFd, F_SETFD, 0);
        }
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env, const std::string& logFile)
{
    int log = -1;
    if (!logFile.empty()) {
        // Standard output and standard error share this one open file, and so one file position;
        // neither overwrites the other. Each start empties the log of the start before.
        log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    pid_ = spawn(argv, env, log, log);
    // The child holds its own copy, so the parent's is no longer needed.
    if (log >= 0) {
        ::close(log);
    }
}

ChildProcess::~ChildProcess()
{
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // nothing may be signalled any more.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        wait(std::chrono::seconds(10));
    }
}

// Also reaps: the call that finds the child ended stores its wait status, since the system hands
// that out only once. Later calls answer from status_.
bool ChildProcess::running()
{
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

// Polls through running(), which fills status_. The result is the raw wait status, so on Linux an
// exit code of 1 reads as 256 until WEXITSTATUS is applied. If fork failed, it returns none at
// once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    waitUntil(timeout, [this] { return !running(); });
    return status_;
}

// A child that has exited but has not been reaped keeps its pid, so checking status_ is enough to
// avoid signalling a stranger.
void ChildProcess::signal(int signalNumber)
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signalNumber);
    }
}

// Collects standard output until the command closes it, then reaps the command. A non-zero exit
// gives none even if something was printed; standard error is discarded. The timeout covers the
// reading, and the exit gets up to five seconds more.
std::optional<std::string> runCommand(const std::vector<std::string>& argv, const std::string& display,
                                      std::chrono::milliseconds timeout)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // The parent closes its write end straight after this; while it held one, the read loop would
    // never see the end of the output.
    const pid_t pid = spawn(argv, {{"DISPLAY", display}}, pipeFds[1], -1);
    ::close(pipeFds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        // The time left is worked out afresh on each pass, so a command that keeps printing little
        // by little cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // The process may still be running for a moment after it closed its output, hence a bounded
    // wait before it is killed.
    const bool finished = waitUntil(std::chrono::seconds(5), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// Each early return leaves ok_ false, so a test must check ok() before it uses the session.
DesktopSession::DesktopSession(TrayHost host) : host_(std::move(host))
{
    // Xvfb picks a free display itself and writes its number to the given fd.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // The write end is passed both as text in the arguments and as keepFd, which keeps it open
    // across exec.
    const std::string fd = std::to_string(pipeFds[1]);
    // -noreset: the server stays as it is when its last client goes (a test
    // that plays the tray itself connects and disconnects between cases).
    const pid_t pid = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                            {}, -1, -1, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    char c = 0;
    // Reads one byte at a time up to the newline: "12" and a newline give display ":12". Each poll
    // lasts at most 500 ms so that the deadline is looked at again. If Xvfb exits early, the read
    // meets the end of the pipe and the loop stops.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (::poll(&entry, 1, 500) <= 0) continue;
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(pipeFds[0]);
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    // Recorded only once a display number has arrived; from here on the destructor ends the
    // server.
    xvfbPid_ = pid;
    display_ = ":" + number;
    ok_ = startTrayHost(host_.colour);
}

// With the kind none only the session bus is started and the colour has no effect.
bool DesktopSession::startTrayHost(const std::string& colour)
{
    switch (host_.kind) {
    case TrayHost::Kind::xembed:
        return startTrayer(colour);
    case TrayHost::Kind::statusNotifier:
        return startStatusNotifierHost(colour);
    case TrayHost::Kind::none:
        return startBus();
    }
    return false;
}

bool DesktopSession::startTrayer(const std::string& colour)
{
    std::vector<std::string> argv{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                  "--height", "24"};
    // Takes only the form "#rrggbb": "#336699" has seven characters and becomes "0x336699" for
    // trayer. Any other text, the empty one included, gets the opaque grey panel.
    if (colour.size() == 7 && colour[0] == '#') {
        // A pseudo-transparent panel fully tinted: the icons stand on that colour.
        for (const char* arg : {"--transparent", "true", "--alpha", "0", "--tint"}) argv.emplace_back(arg);
        argv.push_back("0x" + colour.substr(1));
    } else {
        for (const char* arg : {"--transparent", "false", "--tint", "0x333333"}) argv.emplace_back(arg);
    }
    // A tray host started while many displays start at once now and then
    // never shows its panel; a new one is started in its place.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The old host must be gone before the new one is built. Assignment alone would start the
        // new process first, and both would compete for the tray of the same screen.
        trayer_.reset();
        trayer_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::optional<std::string>>{{"DISPLAY", display_}});
        if (waitUntil(std::chrono::seconds(30), [this] { return trayPanel().has_value(); })) {
            return true;
        }
    }
    return false;
}

// The bus is started once and kept, so a restarted tray host finds it at the same address. The
// daemon's --nofork keeps it the direct child that ChildProcess can signal and reap.
bool DesktopSession::startBus()
{
    if (!bus_) {
        hostHome_ = std::make_unique<TempFolder>();
        if (hostHome_->path().empty()) {
            return false;
        }
        busAddress_ = "unix:path=" + hostHome_->file("bus");
        bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                       "--nopidfile", "--address=" + busAddress_});
    }
    // The socket file appears when the daemon begins to listen, so its existence serves as the
    // sign of readiness.
    return waitUntil(std::chrono::seconds(30), [this] { return std::filesystem::exists(hostHome_->file("bus")); });
}

bool DesktopSession::startStatusNotifierHost(const std::string& colour)
{
    // A session bus of our own, and the host (which also serves as the
    // StatusNotifierWatcher) with a home of its own, so no user settings apply.
    if (!startBus()) {
        return false;
    }
    // Asks the bus itself whether the watcher's name has an owner. dbus-send also succeeds when
    // the answer is no, so the printed reply has to be read.
    const auto watcherRegistered = [this] {
        auto out = runCommand({"dbus-send", "--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                               "string:org.kde.StatusNotifierWatcher"},
                              display_);
        return out && out->find("boolean true") != std::string::npos;
    };
    std::vector<std::string> argv{"gtk-sni-tray-standalone", "--top", "--end", "--watcher", "--size", "28"};
    if (!colour.empty()) {
        argv.insert(argv.end(), {"--color", colour});
    }
    // The two variables with nullopt are removed from the inherited environment, not set to an
    // empty value.
    const std::map<std::string, std::optional<std::string>> env{
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"HOME", hostHome_->path()},
        {"XDG_CONFIG_HOME", hostHome_->file("config")},
        {"XDG_DATA_HOME", hostHome_->file("data")},
        {"XDG_CACHE_HOME", hostHome_->file("cache")},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"GTK_THEME", std::nullopt},
        {"NO_AT_BRIDGE", "1"},
    };
    // Like trayer, the host now and then never shows its panel when many
    // displays start at once; a new one is started in its place.
    for (int attempt = 0; attempt < 3; ++attempt) {
        trayer_.reset();
        // Gone from the bus before the new one comes.
        waitUntil(std::chrono::seconds(30), [&] { return !watcherRegistered(); });
        trayer_ = std::make_unique<ChildProcess>(argv, env, hostHome_->file("host.log"));
        // Both signs are needed: the name on the bus shows that items can register, the panel that
        // their icons have somewhere to appear.
        if (waitUntil(std::chrono::seconds(30), [&] { return watcherRegistered() && trayPanel().has_value(); })) {
            return true;
        }
        // The next attempt empties the log file, so what this one wrote is collected first.
        hostFailures_ += readTextFile(hostHome_->file("host.log"));
    }
    return false;
}

// Gives the first matching window that has an area, or none, also when xdotool fails. The start
// and restart of a host poll this to learn whether its panel is there.
std::optional<WindowGeometry> DesktopSession::trayPanel()
{
    if (host_.kind == TrayHost::Kind::none) {
        return std::nullopt;
    }
    // trayer names its panel "panel"; the other host is known by its class.
    const auto ids = host_.kind == TrayHost::Kind::xembed
                         ? runCommand({"xdotool", "search", "--onlyvisible", "--name", "^panel$"}, display_)
                         : runCommand({"xdotool", "search", "--onlyvisible", "--class", "gtk-sni-tray-standalone"},
                                      display_);
    if (!ids) {
        return std::nullopt;
    }
    for (const auto& window : windowsOf(*ids)) {
        if (window.width > 0 && window.height > 0) {
            return window;
        }
    }
    return std::nullopt;
}

bool DesktopSession::restartTrayHost(const std::string& colour)
{
    host_.colour = colour;
    trayer_.reset();
    // Without this wait the panel of the old host could still be found and taken for the new
    // one's. For the kind none it ends at once, as there is no panel.
    waitUntil(std::chrono::seconds(30), [this] { return !trayPanel().has_value(); });
    ok_ = startTrayHost(colour);
    return ok_;
}

// Sets the property on the window that owns the tray selection of screen 0, and returns false when
// no tray manager owns it.
bool DesktopSession::publishTrayForeground(int red, int green, int blue)
{
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect reports a failed connection through its error state and not by null, and such a
    // connection must still be disconnected.
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection != nullptr) xcb_disconnect(connection);
        return false;
    }
    // The 0 asks the server to create the atom if it does not exist yet. Replies from xcb are
    // allocated with malloc, so they are released with free.
    const auto atom = [connection](const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    };
    bool done = false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
    if (owner != nullptr && owner->owner != XCB_NONE) {
        // Foreground, error, warning and success colours, 16 bits a channel.
        std::vector<uint32_t> colours(12, 0);
        // Multiplying by 257 spreads 8 bits evenly over 16: 255 becomes 65535, 128 becomes 32896
        // and 0 stays 0. Only the foreground is set; the other nine values stay 0.
        colours[0] = static_cast<uint32_t>(red) * 257;
        colours[1] = static_cast<uint32_t>(green) * 257;
        colours[2] = static_cast<uint32_t>(blue) * 257;
        // The checked request waits for the server's verdict, so on success the property is in
        // place before the connection closes. A null error means success.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, owner->owner,
                                                    atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                                                    static_cast<uint32_t>(colours.size()), colours.data()));
        done = error == nullptr;
        std::free(error);
    }
    std::free(owner);
    xcb_disconnect(connection);
    return done;
}

// Calling it again starts no second window manager, it only waits for the sign again.
bool DesktopSession::startWindowManager()
{
    if (!ok_) {
        return false;
    }
    if (!windowManager_) {
        windowManager_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"},
            std::map<std::string, std::optional<std::string>>{{"DISPLAY", display_}});
    }
    // A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
    return waitUntil(std::chrono::seconds(60), [this] {
        // xprop can succeed without the property being set, so its text is searched for the window
        // id as well.
        auto out = runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, display_);
        return out && out->find("window id") != std::string::npos;
    });
}

DesktopSession::~DesktopSession()
{
    // The clients end before the X server they are connected to, and the bus after the tray host
    // that uses it. The bus's folder is a member and is removed only after this body, when the
    // daemon is gone.
    windowManager_.reset();
    trayer_.reset();
    bus_.reset();
    if (xvfbPid_ > 0) {
        ::kill(xvfbPid_, SIGTERM);
        // SIGTERM lets Xvfb remove its lock file and socket, which keeps the display number free
        // for others. SIGKILL follows only after ten seconds, and either way the process is
        // reaped.
        if (!waitUntil(std::chrono::seconds(10), [this] { return ::waitpid(xvfbPid_, nullptr, WNOHANG) == xvfbPid_; })) {
            ::kill(xvfbPid_, SIGKILL);
            ::waitpid(xvfbPid_, nullptr, 0);
        }
    }
}

// xdotool fails when nothing matches, so no windows and a failed command both give an empty list.
std::vector<WindowGeometry> DesktopSession::visibleWindows(const std::string& windowClass)
{
    auto ids = runCommand({"xdotool", "search", "--onlyvisible", "--class", windowClass}, display_);
    return ids ? windowsOf(*ids) : std::vector<WindowGeometry>{};
}

std::vector<WindowGeometry> DesktopSession::windowsOf(const std::string& ids)
{
    std::vector<WindowGeometry> windows;
    std::istringstream list(ids);
    long id = 0;
    while (list >> id) {
        auto shell = runCommand({"xdotool", "getwindowgeometry", "--shell", std::to_string(id)}, display_);
        // A window may close between the search and this query; it is left out and the rest are
        // still listed.
        if (!shell) continue;
        WindowGeometry geometry;
        geometry.id = id;
        std::istringstream lines(*shell);
        std::string line;
        while (std::getline(lines, line)) {
            // The output has one KEY=value per line: for "WIDTH=24" eq is 5 and the number is read
            // from index 6. Keys other than the four below are ignored.
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") geometry.x = value;
            if (key == "Y") geometry.y = value;
            if (key == "WIDTH") geometry.width = value;
            if (key == "HEIGHT") geometry.height = value;
        }
        windows.push_back(geometry);
    }
    return windows;
}

// The move and the press go in one command, in that order, so the button is pressed at the new
// position.
bool DesktopSession::click(int x, int y)
{
    return runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, display_)
        .has_value();
}

bool DesktopSession::hover(int x, int y)
{
    return runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, display_).has_value();
}

bool DesktopSession::screenshot(const std::string& path)
{
    return runCommand({"import", "-window", "root", path}, display_, std::chrono::seconds(30)).has_value();
}

// Without the variable the folder is relative to the current directory. A failure to create it is
// not reported here and only shows when a file is written into it.
std::string artifactsFolder()
{
    std::string folder = "test-artifacts";
    if (const char* bin = std::getenv("CORVANE_MENUBAR_BIN")) {
        // <build>/menubar/CorvaneMenuBar -> <build>/test-artifacts
        folder = (std::filesystem::path(bin).parent_path().parent_path() / "test-artifacts").string();
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string menuBarBinary()
{
    const char* bin = std::getenv("CORVANE_MENUBAR_BIN");
    // The bare name is looked up by execvpe on the PATH.
    return bin != nullptr ? bin : "CorvaneMenuBar";
}

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The application's windows share one class, so size tells the icon from the menu: a window of 24
// by 24 qualifies, one of 300 by 150 does not. The first match is returned.
std::optional<WindowGeometry> trayIcon(DesktopSession& desktop)
{
    for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
        if (window.width > 0 && window.width <= 64 && window.height <= 64) {
            return window;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::menubar::testing
