// CORVANE_PARENT_PID parsing and the parent process held through a pidfd.
#include "app/parent_watch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace corvane::menubar {
namespace {

struct PidCase {
    const char* text;
    std::optional<int> pid;
};

TEST(FrameParentPid, Parsing)
{
    for (const PidCase& c : std::vector<PidCase>{
             {"42", 42},
             {"+42", 42},
             {"-5", -5},
             {"0", 0},
             {"2147483647", 2147483647},
             {"-2147483648", -2147483647 - 1},
             {"2147483648", std::nullopt},
             {"99999999999999999999999", std::nullopt},
             {"42 ", std::nullopt},
             {" 42", std::nullopt},
             {"0x10", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"-", std::nullopt},
             {"4a", std::nullopt},
             {"+-4", std::nullopt},
         }) {
        EXPECT_EQ(parseParentPid(c.text), c.pid) << '"' << c.text << '"';
    }
}

// A child that waits to be killed.
pid_t startChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) {
            ::pause();
        }
    }
    return pid;
}

TEST(FrameParentProcess, GoneOnceTheProcessHasExitedEvenBeforeItIsReaped)
{
    const pid_t child = startChild();
    ASSERT_GT(child, 0);
    ParentProcess parent(child);
    EXPECT_TRUE(parent.heldByPidfd());
    EXPECT_EQ(parent.check(), ParentProcess::Liveness::Alive);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Not reaped yet: a zombie still answers signal 0, the pidfd knows better.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(parent.check(), ParentProcess::Liveness::Gone);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(parent.check(), ParentProcess::Liveness::Gone);
    // Reaped: its id may be reused, and the pidfd keeps SIGTERM from reaching
    // whichever process gets it.
    EXPECT_FALSE(parent.terminate());
}

TEST(FrameParentProcess, TerminateSignalsTheHeldProcess)
{
    const pid_t child = startChild();
    ASSERT_GT(child, 0);
    ParentProcess parent(child);
    EXPECT_TRUE(parent.terminate());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(FrameParentProcess, AProcessWeMayNotSignalIsStillThere)
{
    // Checked from an unprivileged child against process 1, which always
    // exists and answers EPERM to signals from others.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        ParentProcess init(1);
        ::_exit(init.check() == ParentProcess::Liveness::Alive ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FrameParentProcess, NoIdMeansNoWatchAndNoSignal)
{
    for (int pid : {0, -1}) {
        ParentProcess parent(pid);
        EXPECT_FALSE(parent.valid());
        EXPECT_EQ(parent.check(), ParentProcess::Liveness::Alive);
        EXPECT_FALSE(parent.terminate());
    }
}

TEST(FrameParentProcess, AnIdWithNoProcessIsGone)
{
    // Find an id that is free right now: a reaped child's.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ParentProcess parent(child);
    EXPECT_EQ(parent.check(), ParentProcess::Liveness::Gone);
    EXPECT_FALSE(parent.terminate());
}

}  // namespace
}  // namespace corvane::menubar
