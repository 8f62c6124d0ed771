// The refresh road with a fake host and a hand-moved clock: rebuild versus
// in-place update by structure signature, the offline menu on failure,
// cancellation ignored, follow-ups and spacing, and shutdown.
#include "app/refresh_cycle.h"
#include "frame_menu_text.h"
#include "hub_manual_clock.h"

#include <gtest/gtest.h>

#include <deque>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::json;

class FakeHost : public RefreshCycleHost {
public:
    HubRequest fetchState(QObject*, HubCompletion<StateDocument> done) override
    {
        log.push_back("fetch");
        pending.push_back(std::move(done));
        return {};
    }
    void syncLocalPlayer(const StateDocument&) override { log.push_back("sync"); }
    void rebuildMenu(const StateDocument&) override { log.push_back("rebuild"); }
    bool updatePlayback(const StateDocument&) override
    {
        log.push_back("playback");
        return playbackAnswer;
    }
    void updateSwitches(const StateDocument&) override { log.push_back("switches"); }
    void showOffline(const QString& message) override { log.push_back("offline:" + message.toStdString()); }
    void refreshStatusItem() override { log.push_back("status"); }
    void updateNotch(const StateDocument&) override { log.push_back("notch"); }
    bool notchVisible() const override { return notchIsVisible; }
    std::optional<std::uint64_t> stateGeneration() const override { return generation; }

    // Completes the oldest fetch.
    void answer(HubResult<StateDocument> result)
    {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.pop_front();
        done(std::move(result));
    }
    std::vector<std::string> take()
    {
        auto copy = log;
        log.clear();
        return copy;
    }

    std::vector<std::string> log;
    std::deque<HubCompletion<StateDocument>> pending;
    bool playbackAnswer = true;
    bool notchIsVisible = false;
    std::optional<std::uint64_t> generation;
};

using Log = std::vector<std::string>;

const char* kHome = R"({"rooms": [{"id": "r1", "devices": [{"id": "d1", "name": "Lamp", "kind": "light",
                         "brightness": {"value": 10}}]}]})";
const char* kHomeBrighter = R"({"rooms": [{"id": "r1", "devices": [{"id": "d1", "name": "Lamp", "kind": "light",
                                 "brightness": {"value": 80}}]}]})";
const char* kHomeRenamed = R"({"rooms": [{"id": "r1", "devices": [{"id": "d1", "name": "Desk Lamp",
                                "kind": "light"}]}]})";

class FrameRefreshCycle : public ::testing::Test {
protected:
    testing::ManualClock clock;
    FakeHost host;
    RefreshCycle cycle{host, clock};

    // A forced refresh that runs and succeeds with STATE; returns what the host saw.
    Log refreshWith(const char* state)
    {
        cycle.refresh(true);
        clock.runDue();
        host.answer(StateDocument(json(state)));
        return host.take();
    }
};

TEST_F(FrameRefreshCycle, RebuildsOnlyWhenTheStructureChanges)
{
    const Log rebuild{"fetch", "sync", "rebuild", "switches", "status", "notch"};
    const Log inPlace{"fetch", "sync", "playback", "switches", "status", "notch"};
    EXPECT_EQ(refreshWith(kHome), rebuild);
    EXPECT_EQ(cycle.lastStructureSignature(), structureSignature(json(kHome)));
    clock.advance(1s);
    EXPECT_EQ(refreshWith(kHomeBrighter), inPlace);
    clock.advance(1s);
    host.playbackAnswer = false;  // no music rows: still nothing rebuilt
    EXPECT_EQ(refreshWith(kHomeBrighter), inPlace);
    clock.advance(1s);
    EXPECT_EQ(refreshWith(kHomeRenamed), rebuild);
    // A section switch or an appearance change forgets the signature.
    cycle.forgetStructureSignature();
    clock.advance(1s);
    EXPECT_EQ(refreshWith(kHomeRenamed), rebuild);
}

// What makes a device one of the media devices at the top of the menu is
// part of the structure: a device that starts or stops qualifying rebuilds
// the menu; values that decide nothing about it are updated in place.
TEST_F(FrameRefreshCycle, ADeviceThatStartsOrStopsQualifyingAsMediaRebuilds)
{
    const Log rebuild{"fetch", "sync", "rebuild", "switches", "status", "notch"};
    const Log inPlace{"fetch", "sync", "playback", "switches", "status", "notch"};
    auto home = [](const char* device) {
        return std::string(R"({"rooms": [{"id": "r1", "devices": [{"id": "d1", "name": "Box", "kind": "hub")")
               + device + "}]}]}";
    };
    struct Change {
        const char* name;
        const char* qualifies;  // the device's extra members that make it qualify
        const char* stillNot;   // a change that leaves it out all the same
    };
    for (const Change& c : std::vector<Change>{
             {"apps", R"(, "capabilities": {"apps": true})", R"(, "capabilities": {"apps": "no"})"},
             {"appleTv", R"(, "capabilities": {"appleTv": "yes"})", R"(, "capabilities": {"remote": true})"},
             {"driver", R"(, "state": {"driverKey": "apple_tv"})", R"(, "state": {"driverKey": "tv"})"},
             {"platform", R"(, "state": {"extras": {"platform": "atvOS"}})", R"(, "state": {"extras": {"platform": "matv"}})"},
         }) {
        SCOPED_TRACE(c.name);
        cycle.forgetStructureSignature();
        clock.advance(1s);
        EXPECT_EQ(refreshWith(home("").c_str()), rebuild);
        clock.advance(1s);
        EXPECT_EQ(refreshWith(home(c.stillNot).c_str()), inPlace);
        clock.advance(1s);
        EXPECT_EQ(refreshWith(home(c.qualifies).c_str()), rebuild) << "starts offering apps";
        clock.advance(1s);
        EXPECT_EQ(refreshWith(home(c.qualifies).c_str()), inPlace);
        clock.advance(1s);
        EXPECT_EQ(refreshWith(home(c.stillNot).c_str()), rebuild) << "stops offering apps";
    }
}

TEST_F(FrameRefreshCycle, TheSignatureFollowsTheDocumentsGeneration)
{
    const Log rebuild{"fetch", "sync", "rebuild", "switches", "status", "notch"};
    const Log inPlace{"fetch", "sync", "playback", "switches", "status", "notch"};
    host.generation = 1;
    EXPECT_EQ(refreshWith(kHome), rebuild);
    // A new document gets its own signature, also after a failure and a forgotten one.
    for (const bool forget : {false, true}) {
        clock.advance(1s);
        host.generation = *host.generation + 1;
        if (forget) cycle.forgetStructureSignature();
        EXPECT_EQ(refreshWith(kHomeRenamed), rebuild);
        EXPECT_EQ(cycle.lastStructureSignature(), structureSignature(json(kHomeRenamed)));
        clock.advance(1s);
        host.generation = *host.generation + 1;
        EXPECT_EQ(refreshWith(kHome), rebuild);
    }
    // The same document again: still in place, and a forgotten signature still rebuilds.
    clock.advance(1s);
    EXPECT_EQ(refreshWith(kHome), inPlace);
    cycle.forgetStructureSignature();
    clock.advance(1s);
    EXPECT_EQ(refreshWith(kHome), rebuild);
    EXPECT_EQ(cycle.lastStructureSignature(), structureSignature(json(kHome)));
}

TEST_F(FrameRefreshCycle, FailureShowsOfflineAndForgetsTheSignature)
{
    refreshWith(kHome);
    cycle.refresh(true);
    clock.runDue();
    host.answer(HubError(QStringLiteral("QNetworkReply"), -1001, QStringLiteral("The request timed out.")));
    EXPECT_EQ(host.take(), (Log{"fetch", "offline:The request timed out."}));
    EXPECT_FALSE(cycle.lastStructureSignature().has_value());
    // The hub answers again with the same structure: the whole menu comes back.
    EXPECT_EQ(refreshWith(kHome), (Log{"fetch", "sync", "rebuild", "switches", "status", "notch"}));
}

TEST_F(FrameRefreshCycle, CancellationChangesNothing)
{
    refreshWith(kHome);
    cycle.refresh(true);
    clock.runDue();
    host.answer(HubError::cancelled());
    EXPECT_EQ(host.take(), (Log{"fetch"}));
    EXPECT_TRUE(cycle.lastStructureSignature().has_value());
    EXPECT_FALSE(cycle.hasRunningRefresh());
}

TEST_F(FrameRefreshCycle, RequestsDuringARefreshGiveOneSpacedFollowUp)
{
    cycle.setMenuOpen(true);
    cycle.refresh(true);
    clock.runDue();
    ASSERT_EQ(host.pending.size(), 1u);
    cycle.refresh(true);   // opening the menu again
    cycle.refresh(false);  // a stream invalidation
    clock.advance(300ms);
    EXPECT_EQ(host.pending.size(), 1u) << "no second fetch while one runs";
    host.answer(StateDocument(json(kHome)));
    host.take();
    // The follow-up is a normal request, 1 s after the start of the last refresh.
    EXPECT_TRUE(cycle.hasScheduledRefresh());
    clock.advance(699ms);
    EXPECT_TRUE(host.pending.empty());
    clock.advance(1ms);
    EXPECT_EQ(host.pending.size(), 1u);
    host.answer(StateDocument(json(kHome)));
    EXPECT_FALSE(cycle.hasScheduledRefresh()) << "nothing was requested during the follow-up";
}

TEST_F(FrameRefreshCycle, ForcedRequestReplacesAWaitingOne)
{
    refreshWith(kHome);
    clock.advance(5s);
    cycle.refresh(false);  // hidden menu: waits 15 s
    EXPECT_EQ(clock.nextDueIn(), HubDuration(15s));
    cycle.refresh(false);  // absorbed
    EXPECT_TRUE(host.pending.empty());
    cycle.setMenuOpen(true);
    cycle.refresh(true);   // the menu opens
    clock.runDue();
    EXPECT_EQ(host.pending.size(), 1u);
    host.answer(StateDocument(json(kHome)));
    clock.advance(20s);
    EXPECT_TRUE(host.pending.empty()) << "the replaced wait must not fetch again";
}

TEST_F(FrameRefreshCycle, NotchPanelCountsAsAnOpenMenu)
{
    refreshWith(kHome);
    host.notchIsVisible = true;
    clock.advance(300ms);
    cycle.refresh(false);
    EXPECT_EQ(clock.nextDueIn(), HubDuration(700ms));
}

TEST_F(FrameRefreshCycle, NothingRefreshesAfterShutdown)
{
    refreshWith(kHome);
    cycle.refresh(true);
    clock.runDue();
    cycle.refresh(false);  // would give a follow-up
    cycle.shutdown();
    host.answer(StateDocument(json(kHomeRenamed)));  // a fetch that still completes
    EXPECT_EQ(host.take(), (Log{"fetch"}));
    cycle.refresh(true);
    clock.advance(60s);
    EXPECT_TRUE(host.pending.empty());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(FrameRefreshCycle, ShutdownCancelsAWaitingRefresh)
{
    refreshWith(kHome);
    cycle.refresh(false);
    EXPECT_TRUE(cycle.hasScheduledRefresh());
    cycle.shutdown();
    EXPECT_FALSE(cycle.gate().refreshScheduled());
    clock.advance(30s);
    EXPECT_TRUE(host.pending.empty());
}

TEST(FrameRefreshCycleLifetime, AWaitingRefreshOfAGoneCycleDoesNothing)
{
    testing::ManualClock clock;
    FakeHost host;
    {
        RefreshCycle cycle(host, clock);
        cycle.refresh(true);
    }
    clock.advance(1s);
    EXPECT_TRUE(host.pending.empty());
}

}  // namespace
}  // namespace corvane::menubar
