#include "app/parent_watch.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <limits>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::menubar {

std::optional<int> parseParentPid(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    long long magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;  // out of range for 64 bits as well
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<int> parentPidFromEnvironment()
{
    const char* raw = std::getenv("CORVANE_PARENT_PID");
    if (raw == nullptr) {
        return std::nullopt;
    }
    return parseParentPid(raw);
}

namespace {

int openPidfd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int sendViaPidfd(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

ParentProcess::ParentProcess(int pid)
    : pid_(pid)
{
    if (pid_ <= 0) {
        return;
    }
    pidfd_ = openPidfd(pid_);
    if (pidfd_ < 0 && errno == ESRCH) {
        goneAtOpen_ = true;
    }
}

ParentProcess::~ParentProcess()
{
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

ParentProcess::Liveness ParentProcess::check() const
{
    if (pid_ <= 0) {
        return Liveness::Alive;  // nothing is watched
    }
    if (goneAtOpen_) {
        return Liveness::Gone;
    }
    if (pidfd_ >= 0) {
        // The pidfd turns readable once the process has exited, also while it
        // is still an unreaped zombie that signal 0 would call alive.
        pollfd entry{pidfd_, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return Liveness::Gone;
        }
        if (sendViaPidfd(pidfd_, 0) != 0 && errno == ESRCH) {
            return Liveness::Gone;
        }
        return Liveness::Alive;
    }
    // No pidfd support: signal 0 by id, where only ESRCH means gone.
    if (::kill(pid_, 0) != 0 && errno == ESRCH) {
        return Liveness::Gone;
    }
    return Liveness::Alive;
}

bool ParentProcess::terminate() const
{
    if (pid_ <= 0 || goneAtOpen_) {
        return false;
    }
    if (pidfd_ >= 0) {
        return sendViaPidfd(pidfd_, SIGTERM) == 0;
    }
    // Without a pidfd the id could have been reused; refuse rather than risk
    // signalling a stranger.
    return false;
}

}  // namespace corvane::menubar
