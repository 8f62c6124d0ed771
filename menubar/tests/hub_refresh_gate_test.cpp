// MenuRefreshGate's decisions, step by step on a hand-driven monotonic clock.
#include <gtest/gtest.h>

#include "hub/refresh_gate.h"
#include "hub_manual_clock.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using Kind = MenuRefreshRequest::Kind;

// Steps MenuRefreshGate through request(), begin() and finish() on a clock moved by hand, with the
// tests in the role of the caller that owns the timer. A request is answered with a delay to
// schedule, or with word that it was merged into a waiting or running refresh. begin() records the
// start and finish() tells whether a follow-up is wanted. Normal delays count from the last start,
// 20 s while hidden and 1 s while visible; a forced request waits for nothing.
class RefreshGateTest : public ::testing::Test {
protected:
    // Runs one whole refresh now, as the caller would after a schedule answer.
    void runRefresh()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(gate.begin());
        EXPECT_FALSE(gate.finish());
    }

    // Declared before the gate, which keeps its address.
    ManualClock clock;
    MenuRefreshGate gate{&clock};
};

TEST_F(RefreshGateTest, FirstRequestIsImmediateForcedOrNot)
{
    for (const bool force : {false, true}) {
        for (const bool visible : {false, true}) {
            // A new gate each time, since an earlier request would leave one scheduled and this
            // one would be merged into it.
            MenuRefreshGate fresh(&clock);
            EXPECT_EQ(fresh.request(force, visible), MenuRefreshRequest::schedule(0s, false))
                << force << visible;
        }
    }
}

TEST_F(RefreshGateTest, NormalRequestsAreSpacedFromTheLastStart)
{
    runRefresh();
    struct Case {
        std::chrono::milliseconds after;
        bool visible;
        HubDuration delay;
    };
    // Hidden after 5 s leaves 20 - 5 = 15 s; visible after 400 ms leaves 600 ms. At exactly 20 s
    // the wait is over, and beyond it the delay stays at 0 and does not turn negative.
    const Case cases[] = {
        {5000ms, false, 15s},
        {5000ms, true, 0s},
        {400ms, true, 600ms},
        {20000ms, false, 0s},
        {25000ms, false, 0s},
    };
    const HubTimePoint start = *gate.lastRefreshStartedAt();
    for (const Case& c : cases) {
        MenuRefreshGate probe = gate;  // same history, nothing scheduled
        EXPECT_EQ(probe.request(false, c.visible, start + c.after), MenuRefreshRequest::schedule(c.delay, false))
            << c.after.count() << " ms, visible " << c.visible;
    }
}

TEST_F(RefreshGateTest, ForcedRequestReplacesAWaitingOne)
{
    runRefresh();
    clock.advance(2s);
    EXPECT_EQ(gate.request(false, false), MenuRefreshRequest::schedule(18s, false));
    // On its own a visible request would be due at once, 2 s after the start. While another waits
    // it is only marked as pending.
    EXPECT_EQ(gate.request(false, true).kind, Kind::CoalescedScheduled);
    EXPECT_TRUE(gate.refreshPending());
    // The true in the answer tells the caller to replace the timer it already set for the 18 s.
    EXPECT_EQ(gate.request(true, false), MenuRefreshRequest::schedule(0s, true));
    EXPECT_TRUE(gate.refreshScheduled());
}

TEST_F(RefreshGateTest, RequestsDuringARefreshAskForOneFollowUp)
{
    EXPECT_EQ(gate.request(true, true).kind, Kind::Schedule);
    ASSERT_TRUE(gate.begin());
    EXPECT_FALSE(gate.refreshPending());
    EXPECT_EQ(gate.request(false, true).kind, Kind::CoalescedInFlight);
    EXPECT_EQ(gate.request(true, true).kind, Kind::CoalescedInFlight);
    EXPECT_FALSE(gate.refreshScheduled());
    // Two requests came in during the refresh, but they yield a single follow-up.
    EXPECT_TRUE(gate.finish());
    // The follow-up is a normal request spaced from the start of the one that ended.
    clock.advance(300ms);
    EXPECT_EQ(gate.request(false, true), MenuRefreshRequest::schedule(700ms, false));
}

TEST_F(RefreshGateTest, FinishWithoutRequestsAsksForNothing)
{
    gate.request(false, false);
    ASSERT_TRUE(gate.begin());
    // begin() used up the request that led to it, so that one does not ask for a follow-up.
    EXPECT_FALSE(gate.finish());
    EXPECT_FALSE(gate.refreshInFlight());
}

TEST_F(RefreshGateTest, BeginWhileRunningOnlyClearsTheSchedule)
{
    gate.request(true, true);
    ASSERT_TRUE(gate.begin());
    const HubTimePoint started = *gate.lastRefreshStartedAt();
    clock.advance(3s);
    gate.request(false, true);  // pending, in flight
    // A schedule mark left over from a forced replacement while running:
    EXPECT_FALSE(gate.begin());
    // Had the start moved, the next normal request would be spaced from a refresh that never
    // began.
    EXPECT_EQ(*gate.lastRefreshStartedAt(), started);
    EXPECT_TRUE(gate.refreshPending());
    EXPECT_FALSE(gate.refreshScheduled());
}

TEST_F(RefreshGateTest, CancelScheduledLetsTheNextRequestSchedule)
{
    EXPECT_EQ(gate.request(false, false).kind, Kind::Schedule);
    EXPECT_EQ(gate.request(false, false).kind, Kind::CoalescedScheduled);
    gate.cancelScheduled();
    // The delay is 0 because no refresh has started yet; without the cancel this request would be
    // merged like the second one.
    EXPECT_EQ(gate.request(false, false), MenuRefreshRequest::schedule(0s, false));
}

TEST_F(RefreshGateTest, NowBeforeTheLastStartWaitsLonger)
{
    runRefresh();
    const HubTimePoint start = *gate.lastRefreshStartedAt();
    // The elapsed time is -2 s, so the delay is 1 - (-2) = 3 s and is not capped at the usual 1 s.
    EXPECT_EQ(gate.request(false, true, start - 2s), MenuRefreshRequest::schedule(3s, false));
}

TEST_F(RefreshGateTest, UsesTheInjectedClock)
{
    runRefresh();
    EXPECT_EQ(*gate.lastRefreshStartedAt(), clock.now());
    clock.advance(19s);
    // No time is passed in, so the gate has to read the clock itself: 20 - 19 = 1 s.
    EXPECT_EQ(gate.request(false, false), MenuRefreshRequest::schedule(1s, false));
}

}  // namespace
}  // namespace corvane::menubar
