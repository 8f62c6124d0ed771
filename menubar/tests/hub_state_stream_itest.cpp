// The state stream against the hub stand-in: request form, invalidations,
// coalescing, reconnection and failures. Waits are driven by a manual clock;
// the network runs for real over loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/corvane_client.h"
#include "hub/runtime_diagnostics.h"
#include "hub/state_stream.h"
#include "hub_manual_clock.h"
#include "hub_stub.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::HubStub;
using hubstub::ScriptedReply;
using testing::IsolatedHome;
using testing::ManualClock;
using testing::pumpUntil;

// Runs the real stream client against a stub server on loopback and checks what it reports. The
// invalidation callback and three signals feed the fixture's counters and lists, which the tests
// read. Two kinds of time are in play: network traffic and the idle time-out take real time and
// need the event loop pumped, while the coalescing window and retry waits move only with the
// manual clock. Tests therefore wait for the traffic first and advance the clock after it.
class StateStreamIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stub runs and its token is in the isolated home before the client is built from the
        // stub's address.
        stub.start();
        home.writeHomeToken(QByteArray::fromStdString(stub.token()));
        // 300 s is far longer than a test waits, so the idle time-out shows only in tests that
        // call makeStream again with a shorter one.
        makeStream(300s);
    }

    void makeStream(std::chrono::milliseconds idleTimeout)
    {
        // The old stream must go before its client is replaced below, or it would outlive the
        // client it was given. The counters are not reset, so call this before start().
        stream.reset();
        CorvaneClientConfig config;
        config.baseUrl = QString::fromStdString(stub.baseUrl());
        config.streamTimeout = idleTimeout;
        client = std::make_unique<CorvaneClient>(config);
        stream = std::make_unique<MacControlStateStreamClient>(
            *client, [this] { ++invalidations; }, nullptr, &clock, &diagnostics);
        QObject::connect(stream.get(), &MacControlStateStreamClient::connected, [this] { ++connections; });
        QObject::connect(stream.get(), &MacControlStateStreamClient::connecting, [this] { ++attempts; });
        // Each failure adds one entry to both lists, so errors[i] and waits[i] describe the same
        // failure.
        QObject::connect(stream.get(), &MacControlStateStreamClient::connectionFailed,
                         [this](const HubError& error, HubDuration retryIn) {
                             errors.push_back(error);
                             waits.push_back(retryIn);
                         });
    }

    // The count is a total for the whole test, so after one reconnection the caller passes 2. An
    // open stream at the stub is required too, so that a push or close that follows has a stream
    // to act on.
    bool waitConnected(int count)
    {
        return pumpUntil([&] { return connections >= count && stub.openStreams() >= 1; });
    }

    bool waitEvents(std::int64_t count)
    {
        // The counter has no value until the first event, which reads as 0 here. It is a running
        // total, and pings do not add to it.
        return pumpUntil([&] { return diagnostics.counter(QStringLiteral("state_stream_event")).value_or(0) >= count; });
    }

    bool waitFailures(std::size_t count)
    {
        return pumpUntil([&] { return errors.size() >= count; });
    }

    IsolatedHome home;
    HubStub stub;
    ManualClock clock;
    RuntimeDiagnostics diagnostics{true};
    std::unique_ptr<CorvaneClient> client;
    // Declared after the client, clock and diagnostics it is given, so it is destroyed before
    // them.
    std::unique_ptr<MacControlStateStreamClient> stream;
    int invalidations = 0;
    int connections = 0;
    int attempts = 0;
    std::vector<HubError> errors;
    std::vector<HubDuration> waits;
};

TEST_F(StateStreamIntegrationTest, RequestForm)
{
    stream->start();
    ASSERT_TRUE(waitConnected(1));
    const auto requests = stub.requestsTo("GET", "state/stream");
    // An assertion rather than an expectation, as the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    // The client was not handed the token directly; a match shows it was read from the isolated
    // home.
    EXPECT_EQ(requests[0].header("X-Mac-Control-Token"), stub.token());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_TRUE(stream->isConnected());
}

TEST_F(StateStreamIntegrationTest, ABurstGivesOneInvalidationAfter150ms)
{
    stream->start();
    ASSERT_TRUE(waitConnected(1));
    stub.pushPing();
    stub.pushStateChanged();
    // Two data lines in one event still count as a single event.
    stub.pushEvent("devices", "{\"id\":1}\n{\"id\":2}");
    stub.pushEvent("anything");
    // All three events must have arrived before the clock moves, so that the whole burst falls at
    // one instant of manual time. The ping is not among the three.
    ASSERT_TRUE(waitEvents(3));
    // The first event opens the window and the other two join it: 3 - 1 = 2.
    EXPECT_EQ(diagnostics.counter(QStringLiteral("state_stream_event_coalesced")), 2);
    EXPECT_EQ(invalidations, 0);
    clock.advance(149ms);
    EXPECT_EQ(invalidations, 0);
    clock.advance(1ms);
    EXPECT_EQ(invalidations, 1);
    // A second timer left behind by the joined events would fire within this second.
    clock.advance(1s);
    EXPECT_EQ(invalidations, 1);
    // The next event opens a new window.
    stub.pushStateChanged();
    ASSERT_TRUE(waitEvents(4));
    clock.advance(150ms);
    EXPECT_EQ(invalidations, 2);
}

TEST_F(StateStreamIntegrationTest, PingsKeepTheStreamAliveAndTriggerNothing)
{
    // Replaces the fixture's stream, whose 300 s time-out would let the test pass without any
    // pings.
    makeStream(2500ms);
    stream->start();
    ASSERT_TRUE(waitConnected(1));
    for (int i = 0; i < 20; ++i) {
        stub.pushPing();
        testing::pumpFor(200ms);
    }
    EXPECT_TRUE(errors.empty());  // 4 s of pings within a 2.5 s idle time-out
    // Well past the 150 ms window, so an invalidation opened by a ping would show.
    clock.advance(1s);
    EXPECT_EQ(invalidations, 0);
    // No value at all, rather than 0: the counter was not touched once.
    EXPECT_EQ(diagnostics.counter(QStringLiteral("state_stream_event")), std::nullopt);
}

TEST_F(StateStreamIntegrationTest, ReconnectsOneSecondAfterTheHubClosesTheStream)
{
    stream->start();
    ASSERT_TRUE(waitConnected(1));
    stub.closeStreams();
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(errors[0], HubError::menuBar(MenuBarErrorCode::StreamDisconnected));
    EXPECT_EQ(waits[0], 1s);
    clock.advance(999ms);
    // Gives the event loop a chance to run a wrongly early attempt before the count is checked.
    testing::pumpFor(50ms);
    EXPECT_EQ(attempts, 1);
    clock.advance(1ms);
    // No pumping is needed: the attempt is announced while the clock is being advanced.
    EXPECT_EQ(attempts, 2);
    ASSERT_TRUE(waitConnected(2));
    EXPECT_GE(stub.requestsTo("GET", "state/stream").size(), 2u);
    // The new connection delivers events as before.
    stub.pushStateChanged();
    ASSERT_TRUE(waitEvents(1));
    clock.advance(150ms);
    EXPECT_EQ(invalidations, 1);
}

TEST_F(StateStreamIntegrationTest, AnUnfinishedEventAtTheEndStillInvalidates)
{
    // The body ends without the blank line that closes an event, and the end of the reply also
    // ends the connection.
    stub.scriptOnce("GET", "state/stream", ScriptedReply::text("data: x", 200, "text/event-stream"));
    stream->start();
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(errors[0], HubError::menuBar(MenuBarErrorCode::StreamDisconnected));
    // The failure must not drop the pending invalidation. 150 ms is less than the 1 s retry wait,
    // so no second connection can be the cause.
    clock.advance(150ms);
    EXPECT_EQ(invalidations, 1);
}

TEST_F(StateStreamIntegrationTest, RefusedConnectionsBackOffAndAnAcceptedOneResets)
{
    for (int i = 0; i < 4; ++i) {
        // Each scripted reply serves one request, so the fifth attempt gets the stub's normal
        // stream.
        stub.scriptOnce("GET", "state/stream", ScriptedReply::text("unavailable", 503));
    }
    stream->start();
    for (std::size_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(waitFailures(i));
        EXPECT_EQ(errors.back(), HubError::menuBar(MenuBarErrorCode::StreamFailed));
        // Advancing by exactly the reported wait starts the next attempt.
        clock.advance(waits.back());
    }
    EXPECT_EQ(waits, (std::vector<HubDuration>{1s, 2s, 4s, 8s}));
    ASSERT_TRUE(waitConnected(1));
    stub.closeStreams();
    ASSERT_TRUE(waitFailures(5));
    // Without the reset the fifth wait would go on from 8 s instead of starting over at 1 s.
    EXPECT_EQ(waits.back(), 1s);
}

TEST_F(StateStreamIntegrationTest, ARefusedConnectionEndsItsReplyOnce)
{
    // Qt reports "must only be called once" when a reply is ended twice.
    testing::QtMessageLog log;
    // The 404 shows that a client error is reported and retried just like the server errors.
    const int statuses[] = {500, 501, 502, 503, 404};
    for (const int status : statuses) {
        stub.scriptOnce("GET", "state/stream", ScriptedReply::text("unavailable", status));
    }
    stream->start();
    for (std::size_t i = 1; i <= std::size(statuses); ++i) {
        ASSERT_TRUE(waitFailures(i));
        EXPECT_EQ(errors.back(), HubError::menuBar(MenuBarErrorCode::StreamFailed)) << statuses[i - 1];
        clock.advance(waits.back());
    }
    ASSERT_TRUE(waitConnected(1));
    // Leaves time for a late second ending of a reply to be logged.
    testing::pumpFor(200ms);
    const auto complaints = log.containing(QStringLiteral("only be called once"));
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(complaints.empty()) << complaints.size() << " x " << complaints.front().toStdString();
}

TEST_F(StateStreamIntegrationTest, ARedirectIsAFailedStreamNotFollowed)
{
    // A second stub as the redirect target; its request log shows whether the redirect was
    // followed.
    HubStub elsewhere;
    elsewhere.start();
    ScriptedReply redirect = ScriptedReply::text("", 307);
    redirect.headers.push_back({"Location", elsewhere.baseUrl() + "/state/stream"});
    stub.scriptOnce("GET", "state/stream", redirect);
    stream->start();
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(errors[0], HubError::menuBar(MenuBarErrorCode::StreamFailed));
    // Real time for a followed redirect to arrive. The manual clock stands still, so no retry adds
    // requests.
    testing::pumpFor(100ms);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(StateStreamIntegrationTest, IdleTimeoutFailsTheConnection)
{
    // This time-out runs in real time, which is why the test does not advance the clock.
    makeStream(300ms);
    stream->start();
    ASSERT_TRUE(waitFailures(1));
    EXPECT_EQ(connections, 1);  // accepted first, then silent
    EXPECT_EQ(errors[0], HubError::timedOut());
    EXPECT_EQ(waits[0], 1s);
}

TEST_F(StateStreamIntegrationTest, StopCancelsAPendingInvalidationAndTheConnection)
{
    stream->start();
    ASSERT_TRUE(waitConnected(1));
    stub.pushStateChanged();
    // The event must have been parsed before stop(), otherwise there would be no pending
    // invalidation to cancel.
    ASSERT_TRUE(waitEvents(1));
    stream->stop();
    // Covers both the 150 ms window and a first retry wait of 1 s.
    clock.advance(1s);
    EXPECT_EQ(invalidations, 0);
    // The stub learns of the closed connection over the network, so this has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return stub.openStreams() == 0; }));
    EXPECT_TRUE(errors.empty());  // a stop is not a failure
}

TEST_F(StateStreamIntegrationTest, TheCallbackMayStopTheStream)
{
    // The callback looks up the stream member when it runs, so it stops this new stream. The
    // fixture's signal handlers are not attached to it, hence the wait on the stub's open streams
    // instead of waitConnected.
    stream = std::make_unique<MacControlStateStreamClient>(
        *client, [this] { ++invalidations; stream->stop(); }, nullptr, &clock, &diagnostics);
    stream->start();
    ASSERT_TRUE(pumpUntil([&] { return stub.openStreams() >= 1; }));
    stub.pushStateChanged();
    ASSERT_TRUE(waitEvents(1));
    // The callback runs inside this call, so stop() is entered from the stream's own timer.
    clock.advance(150ms);
    EXPECT_EQ(invalidations, 1);
    EXPECT_FALSE(stream->isRunning());
}

// A hub that floods the stream with events faster than this thread parses
// them: the reply runs no more than about one read buffer ahead of the
// parser, so nothing piles up in the event queue and the thread stays free.
TEST_F(StateStreamIntegrationTest, AFloodedStreamRunsLittleAheadOfItsReader)
{
    // One event is 13 + 6 + 1000 + 2 = 1021 bytes.
    const std::string event = "event: state\ndata: " + std::string(1000, 'x') + "\n\n";
    ScriptedReply flood = ScriptedReply::text("", 200, "text/event-stream");
    // 1 GiB, about 26 times the 40.8 MB the test wants parsed, so the flood does not run dry
    // first.
    flood.floodBytes = std::size_t{1} << 30;
    flood.floodUnit = event;
    stub.script("GET", "state/stream", flood);
    const auto eventSize = static_cast<std::int64_t>(event.size());
    constexpr std::int64_t kWanted = 40'000;  // some 40 MB parsed
    constexpr std::int64_t kFarAhead = 64 * 1024 * 1024;
    // The count covers the whole process, so what was read before the start is subtracted.
    const auto before = static_cast<std::int64_t>(testing::bytesReadByProcess());
    std::int64_t parsed = 0;
    std::int64_t ahead = 0;  // the most read but not yet parsed
    stream->start();
    pumpUntil([&] {
        parsed = diagnostics.counter(QStringLiteral("state_stream_event")).value_or(0);
        const auto read = static_cast<std::int64_t>(testing::bytesReadByProcess()) - before;
        // Bytes read minus the bytes of parsed events. Other reads by the process count as well,
        // so this is an upper estimate, and the largest value seen is kept.
        ahead = std::max(ahead, read - parsed * eventSize);
        // Giving up at 64 MiB ends a runaway read early; that is above the 16 MiB limit checked
        // below, so the test then fails.
        return parsed >= kWanted || ahead > kFarAhead;
    });
    EXPECT_GE(parsed, kWanted);
    EXPECT_LT(ahead, 16 * 1024 * 1024) << "read " << ahead << " bytes ahead of the parser";
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace corvane::menubar
