// Runs the built corvane-audio (CORVANE_AUDIO_BIN) as a child over pipes, the
// way the hub drives it. Included by the engine's end-to-end tests; not a test
// executable of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Spawns the engine with its three standard streams tied to pipes, then lets a test write command
// lines to it and read its answers back as lines or parsed events. Output passes from the pipe
// into a shared buffer, and every line reader takes from that buffer, so a line is handed out once
// and in order. Waits on standard output and on exit have deadlines, while reading standard error
// blocks until that stream ends. A usual run sends commands, reads events, closes the input and
// then collects the exit status.
extern char** environ;

namespace corvane::audio::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous: only for waiting, never a measure of speed.
inline constexpr auto kWait = std::chrono::seconds(60);

inline std::string engine_binary() {
    const char* bin = std::getenv("CORVANE_AUDIO_BIN");
    return bin != nullptr ? bin : "corvane-audio";
}

// Variables every test controls itself, so the caller's environment cannot leak in.
inline const std::vector<std::string>& engine_variables() {
    static const std::vector<std::string> names = {
        "CORVANE_AUDIO_BACKEND",        "CORVANE_AUDIO_NULL_MAX_RATE", "CORVANE_AUDIO_NULL_SPEED",
        "CORVANE_AUDIO_NULL_BUSY",      "CORVANE_AUDIO_NULL_DSD_NATIVE", "CORVANE_AUDIO_NULL_CAPTURE"};
    return names;
}

// Owns one child and the parent's three pipe ends from construction to destruction.
class EngineProcess {
public:
    EngineProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        int in_pipe[2];
        int out_pipe[2];
        int err_pipe[2];
        // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write
        // end of its own input, closing ours would never give it an end of input.
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 lack the close-on-exec flag, so descriptors 0, 1 and 2 stay open
        // in the child.
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // An inherited variable is left out if the test sets it or the list above names it, so
            // no name appears twice and a listed one is absent unless the test passes it.
            bool controlled = env.count(name) > 0;
            for (const auto& v : engine_variables()) controlled = controlled || v == name;
            if (!controlled) env_strings.push_back(entry);
        }
        for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        // These pointers lead into env_strings, which must not grow or change until the spawn is
        // done.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::string binary = engine_binary();
        std::vector<std::string> argv_strings = {binary};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        // posix_spawn uses the path as given, without a PATH search, and returns the error number
        // instead of setting errno.
        const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
        // The parent gives up the child's ends here. While it still held the write end of the
        // output pipe, reading would never see the end of output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        err_ = err_pipe[0];
        if (rc != 0) throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    }

    ~EngineProcess() {
        close_input();
        // Once wait_exit has collected the child, its pid may belong to another process, so it
        // must not be signalled. Otherwise waitpid after the kill leaves no zombie.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // A copy would close the same descriptors and kill the same child a second time.
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes raw bytes to the engine's standard input.
    void write_raw(const std::string& bytes) {
        std::size_t done = 0;
        // A write may take only part of the bytes: with 10 to send and 4 taken, the next pass
        // starts at offset 4.
        while (done < bytes.size()) {
            const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void send(const std::string& line) { write_raw(line + "\n"); }
    // Without this overload a string literal would be ambiguous, as it converts equally well to
    // std::string and to Json.
    void send(const char* line) { send(std::string(line)); }
    // dump() without an indent escapes line breaks inside strings, so a command always fills
    // exactly one line.
    void send(const Json& command) { send(command.dump()); }

    void close_input() {
        if (in_ >= 0) {
            ::close(in_);
            // The mark makes a second call harmless, including the one from the destructor.
            in_ = -1;
        }
    }

    // The next line of standard output, or nothing once it has ended or the wait ran out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = kWait) {
        // Fixed once, so output that trickles in without a line end cannot prolong the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before the end mark and the deadline are checked, so complete
            // lines already read are still returned. After a chunk "a\nb\nc", two calls give "a"
            // and "b", and "c" waits for its line end.
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                lines_.push_back(line);
                return line;
            }
            if (out_eof_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                out_eof_ = true;
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The next event parsed (null when output ended or on timeout).
    Json read_event(std::chrono::milliseconds timeout = kWait) {
        auto line = read_line(timeout);
        if (!line) return Json();
        // A line that is not JSON throws here instead of being passed over.
        return Json::parse(*line);
    }

    // Reads events until one matches; returns every event read, the match last
    // (the list ends without a match when output ended or the wait ran out).
    std::vector<Json> read_until(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds timeout = kWait) {
        std::vector<Json> events;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Each read gets only what is left of the total, so many events that do not match
            // cannot extend the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return events;
            auto line = read_line(left);
            if (!line) return events;
            events.push_back(Json::parse(*line));
            if (match(events.back())) return events;
        }
    }

    // Everything left on standard output until it ends.
    std::vector<std::string> read_rest(std::chrono::milliseconds timeout = kWait) {
        std::vector<std::string> rest;
        while (auto line = read_line(timeout)) rest.push_back(*line);
        // A last piece without a line end is never returned by read_line, so it is added here.
        if (!buffer_.empty()) rest.push_back(buffer_);
        buffer_.clear();
        return rest;
    }

    std::string read_stderr() {
        std::string text;
        char chunk[4096];
        for (;;) {
            // Blocks until the write end is closed, so call this once the engine has ended or is
            // sure to end.
            const ssize_t n = ::read(err_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

    // The exit status, or -1 when it did not end in time (-2 killed by a signal).
    int wait_exit(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            // WNOHANG returns at once while the child runs, which leaves room for the deadline
            // check between polls.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return -2;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(5ms);
        }
    }

    void signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool out_eof_ = false;
    bool exited_ = false;
    std::string buffer_;
    std::vector<std::string> lines_;
};

// The object check comes first because value() throws on other types, such as the null that
// read_event returns at the end of output.
inline bool is_event(const Json& e, const char* name) { return e.is_object() && e.value("event", "") == name; }

}  // namespace corvane::audio::testing
