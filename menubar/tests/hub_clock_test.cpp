// The system HubClock's scheduled calls: later, cancellable, bound to a context.
#include <gtest/gtest.h>

#include <QObject>

#include "hub/hub_clock.h"
#include "hub_manual_clock.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;

// Runs scheduled callbacks on the system clock against a live event loop in real time, and on a
// manual clock whose time the test moves with advance(). Each callback is tied to a QObject
// context, and the returned ScheduledCall handle tells whether it is still due and can cancel it.
// Tests pump the loop until a counter or flag changes, or for a fixed span when they must show
// that nothing ran.
TEST(HubClockTest, SystemClockIsMonotonic)
{
    HubClock& clock = HubClock::system();
    const HubTimePoint a = clock.now();
    const HubTimePoint b = clock.now();
    EXPECT_LE(a, b);
}

TEST(HubClockTest, ScheduledCallsRunLaterFromTheEventLoop)
{
    QObject context;
    int runs = 0;
    ScheduledCall call = HubClock::system().schedule(0ns, &context, [&runs] { ++runs; });
    EXPECT_EQ(runs, 0);  // never inside schedule()
    EXPECT_TRUE(call.isPending());
    ASSERT_TRUE(pumpUntil([&] { return runs == 1; }));
    EXPECT_FALSE(call.isPending());
    // A dropped handle does not cancel the call.
    HubClock::system().schedule(5ms, &context, [&runs] { ++runs; });
    ASSERT_TRUE(pumpUntil([&] { return runs == 2; }));
}

TEST(HubClockTest, CancelledOrOrphanedCallsNeverRun)
{
    int runs = 0;
    QObject context;
    ScheduledCall cancelled = HubClock::system().schedule(10ms, &context, [&runs] { ++runs; });
    // Both handles refer to one call, so cancelling through the copy must end the pending state
    // seen through the original.
    ScheduledCall copy = cancelled;
    copy.cancel();
    EXPECT_FALSE(cancelled.isPending());
    cancelled.cancel();  // twice is harmless
    {
        // The context dies at the closing brace, well before the 10 ms are over; the 100 ms pump
        // would show a call that outlived it.
        QObject shortLived;
        HubClock::system().schedule(10ms, &shortLived, [&runs] { ++runs; });
    }
    pumpFor(100ms);
    EXPECT_EQ(runs, 0);
    ScheduledCall().cancel();
}

TEST(HubClockTest, ACallMayDestroyItsContext)
{
    auto* context = new QObject;
    bool ran = false;
    HubClock::system().schedule(1ms, context, [&ran, context] {
        ran = true;
        delete context;
    });
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    pumpFor(20ms);
}

TEST(HubClockTest, ManualClockRunsCallsInDueOrder)
{
    testing::ManualClock clock;
    QObject context;
    std::vector<int> order;
    clock.schedule(2s, &context, [&] { order.push_back(2); });
    clock.schedule(1s, &context, [&] {
        order.push_back(1);
        // Added at 1 s while advance() is still running, so it is due at 1.5 s, ahead of the call
        // at 2 s: the order is 1, 15, 2.
        clock.schedule(500ms, &context, [&] { order.push_back(15); });
    });
    ScheduledCall cancelled = clock.schedule(1s, &context, [&] { order.push_back(-1); });
    cancelled.cancel();
    const HubTimePoint start = clock.now();
    clock.advance(3s);
    EXPECT_EQ(order, (std::vector<int>{1, 15, 2}));
    EXPECT_EQ(clock.now() - start, 3s);
    EXPECT_EQ(clock.pendingCount(), 0);
}

}  // namespace
}  // namespace corvane::menubar
