// The parent process that started the menu-bar application.
//
// The parent passes its id in CORVANE_PARENT_PID. We take hold of it once,
// through a pidfd, so that neither the liveness check nor the SIGTERM sent by
// "Quit" can ever reach an unrelated process that later received the same id.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::menubar {

// Parses CORVANE_PARENT_PID: an optional "+" or "-" followed by decimal digits
// and nothing else, within the signed 32-bit range. Anything else gives no id.
std::optional<int> parseParentPid(std::string_view text);

// Reads CORVANE_PARENT_PID from the environment (each call reads it afresh).
std::optional<int> parentPidFromEnvironment();

class ParentProcess {
public:
    enum class Liveness { Alive, Gone };

    // Holds the process with this id. Only an id greater than 0 is held; when
    // the process is already gone the handle reports Gone at its first check.
    explicit ParentProcess(int pid);
    ~ParentProcess();
    ParentProcess(const ParentProcess&) = delete;
    ParentProcess& operator=(const ParentProcess&) = delete;

    int pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    bool heldByPidfd() const { return pidfd_ >= 0; }

    // Only "no such process" (or an exited process behind our pidfd) means
    // gone; a process we may not signal (EPERM) is still there.
    Liveness check() const;

    // Sends SIGTERM to the held process. Returns false when nothing was sent.
    bool terminate() const;

private:
    int pid_ = 0;
    int pidfd_ = -1;
    bool goneAtOpen_ = false;
};

}  // namespace corvane::menubar
