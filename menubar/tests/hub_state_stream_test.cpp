// The state stream's connection loop without a hub: back-off, start and stop.
#include <gtest/gtest.h>

#include "hub/corvane_client.h"
#include "hub/runtime_diagnostics.h"
#include "hub/state_stream.h"
#include "hub_manual_clock.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::IsolatedHome;
using testing::ManualClock;

// Runs the connection loop with no token in the home, so each attempt fails before the network is
// used. Attempts, failures and waits are recorded through signals as they happen, and retries hang
// on the manual clock alone. No event loop is pumped: the results can be checked right after
// start() or an advance.
class StateStreamTest : public ::testing::Test {
protected:
    StateStreamTest()
    {
        CorvaneClientConfig config;
        config.baseUrl = QStringLiteral("http://127.0.0.1:9/unused");  // never reached: no token
        client = std::make_unique<CorvaneClient>(config);
        stream = std::make_unique<MacControlStateStreamClient>(
            *client, [this] { ++invalidations; }, nullptr, &clock, &diagnostics);
        QObject::connect(stream.get(), &MacControlStateStreamClient::connecting, [this] { ++attempts; });
        QObject::connect(stream.get(), &MacControlStateStreamClient::connectionFailed,
                         [this](const HubError& error, HubDuration retryIn) {
                             errors.push_back(error);
                             waits.push_back(retryIn);
                         });
    }

    IsolatedHome home;  // no token anywhere
    ManualClock clock;
    RuntimeDiagnostics diagnostics{true};
    std::unique_ptr<CorvaneClient> client;
    std::unique_ptr<MacControlStateStreamClient> stream;
    int invalidations = 0;
    int attempts = 0;
    std::vector<HubError> errors;
    std::vector<HubDuration> waits;
};

TEST_F(StateStreamTest, WithoutATokenEveryAttemptFailsOnTheBackOffSchedule)
{
    stream->start();
    EXPECT_EQ(diagnostics.gaugeValue(QStringLiteral("state_stream_active")), 1);
    // start() makes the first attempt at once, and each of the 8 steps moves exactly to the next
    // retry, giving 9 attempts and 9 waits.
    for (int i = 0; i < 8; ++i) {
        clock.advance(clock.nextDueIn());
    }
    // The wait doubles up to 16 s; the next would be 32 s and is held at 30 s from then on.
    const std::vector<HubDuration> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s};
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(attempts, 9);
    for (const HubError& error : errors) {
        EXPECT_EQ(error, HubError::menuBar(MenuBarErrorCode::TokenMissing));
    }
    EXPECT_EQ(invalidations, 0);  // failures never reach the callback
    ASSERT_TRUE(stream->lastError().has_value());
}

TEST_F(StateStreamTest, StopDuringTheBackOffEndsTheLoop)
{
    stream->start();
    ASSERT_EQ(attempts, 1);
    // Halfway through the first wait of 1 s, so a retry is pending when stop() is called.
    clock.advance(500ms);
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(diagnostics.gaugeValue(QStringLiteral("state_stream_active")), 0);
    clock.advance(5min);
    EXPECT_EQ(attempts, 1);
    // The timer is removed, not just ignored when it falls due.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(StateStreamTest, StartTwiceRunsOneLoopAndStartAfterStopRunsAgain)
{
    stream->start();
    // Has no effect on a running loop: no extra attempt and no second timer.
    stream->start();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(clock.pendingCount(), 1);
    stream->stop();
    stream->start();
    // A restart tries at once instead of waiting out the earlier back-off.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(clock.pendingCount(), 1);
}

TEST_F(StateStreamTest, DestroyingTheStreamCancelsItsTimers)
{
    stream->start();
    stream.reset();
    // A timer that outlived the stream would fire here, on a destroyed object.
    clock.advance(1min);
    EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace corvane::menubar
