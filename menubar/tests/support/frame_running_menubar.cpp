/*
 * Brings up the desktop, the application and its tray icon in that order, each step relying on the
 * one before. A failed ASSERT leaves start() early with the later members empty, so clickIcon()
 * may be called only after start() succeeded.
 */
#include "frame_running_menubar.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace corvane::menubar::testing {

void RunningMenuBar::start(const TempFolder& folder, const hubstub::HubStub& stub, const std::string& firstRoute,
                           std::chrono::milliseconds timeout)
{
    logFile_ = folder.file("app.log");
    desktop_.emplace();
    ASSERT_TRUE(desktop_->ok()) << "Xvfb with trayer did not start";
    app_.emplace(std::vector<std::string>{menuBarBinary()},
                 menuBarEnvironment(folder, stub.baseUrl(), desktop_->display()), logFile_);
    ASSERT_TRUE(stub.waitForRequests("GET", firstRoute, 1, timeout)) << log();
    icon_ = waitForTrayIcon(*desktop_, timeout);
    ASSERT_TRUE(icon_) << "no tray icon";
}

void RunningMenuBar::clickIcon()
{
    clickTrayIcon(*desktop_, *icon_);
}

std::string RunningMenuBar::log() const
{
    return readTextFile(logFile_);
}

std::optional<int> RunningMenuBar::waitForExit(std::chrono::milliseconds timeout)
{
    // An application that was never started looks the same as a time-out: no status.
    return app_ ? app_->wait(timeout) : std::nullopt;
}

void RunningMenuBar::expectCleanQuit(std::chrono::milliseconds timeout)
{
    ASSERT_TRUE(app_);
    app_->signal(SIGTERM);
    const auto status = app_->wait(timeout);
    ASSERT_TRUE(status.has_value());
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. Being
    // killed by the SIGTERM itself counts as a failure.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
}

}  // namespace corvane::menubar::testing
