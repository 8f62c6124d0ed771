/*
 * Gives the tests a scripted hub, disposable directories, temporary environment changes and a way
 * to run a child process. Clients made by the fake hub's factory hold a reference to that hub, so
 * they all follow one script and record into one place, and the hub must outlive them. Directories
 * and environment values are undone by destructors, so a test that ends early still cleans up.
 */
#include "controls_test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace corvane::controls::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would land in the root of the file
    // system.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-controls-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the final
    // name is read from there.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Passing an error code keeps removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Creates the folders in between, so the relative path may be nested. An existing file is
// replaced.
std::string TempDir::write(const std::string& relative, const std::string& contents) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its old value. Setting it twice would otherwise
    // restore the first test value instead of the original.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // No value removes the variable, which is not the same as setting it to an empty text.
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

void isolateEnvironment(ScopedEnv& env, const TempDir& dir) {
    env.set("HOME", dir.path() + "/home");
    env.set("XDG_DATA_HOME", dir.path() + "/data");
    env.set("CORVANE_MAC_CONTROL_BASE_URL", std::nullopt);
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", std::nullopt);
    env.set("CORVANE_MAC_CONTROL_APP_GROUP", std::nullopt);
}

namespace {

class FakeClient final : public CorvaneControlService {
public:
    explicit FakeClient(FakeControlHub& hub) : hub_(hub) {}
    std::vector<CorvaneControlItem> listItems() const override {
        // Counted before the scripted failure is thrown, so failed attempts show up in the count
        // too.
        ++hub_.listCalls;
        if (hub_.listFailure) std::rethrow_exception(hub_.listFailure);
        return hub_.items;
    }
    void runItem(const std::string& id, bool confirm) const override {
        hub_.runs.push_back({id, confirm});
        if (hub_.runFailure) std::rethrow_exception(hub_.runFailure);
    }

private:
    // The methods are const but can still record, because constness doesn't extend through a
    // reference.
    FakeControlHub& hub_;
};

}  // namespace

CorvaneControlClientFactory FakeControlHub::factory() {
    // Captures the hub's address, so the hub must stay in place while the factory or its clients
    // are in use.
    return [this]() -> std::unique_ptr<CorvaneControlService> {
        ++clientsMade;
        return std::make_unique<FakeClient>(*this);
    };
}

CorvaneControlItem makeItem(std::string id, std::optional<bool> available, std::optional<std::string> icon) {
    CorvaneControlItem item;
    // Must come before the id is moved away on the next line.
    item.label = "Label " + id;
    item.id = std::move(id);
    item.kind = "scene";
    item.available = available;
    item.icon = std::move(icon);
    return item;
}

}  // namespace corvane::controls::testing

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace corvane::controls::testing {

ProcessResult runProcess(const std::vector<std::string>& argv) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made as its
    // descriptors 1 and 2 don't inherit the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends are closed next. Left open, they would keep the reads below from
    // ever seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot run " + argv.front());
    }
    // Both pipes are watched together, since reading one to its end first could block a child that
    // fills the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

}  // namespace corvane::controls::testing
