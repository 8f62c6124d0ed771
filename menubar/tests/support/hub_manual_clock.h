// A HubClock that tests move by hand: time stands still until advance() is
// called, and scheduled calls run (in due order) only from advance().
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "hub/hub_clock.h"

namespace corvane::menubar::testing {

class ManualClock final : public HubClock {
public:
    ManualClock();

    HubTimePoint now() const override { return now_; }
    ScheduledCall schedule(HubDuration delay, QObject* context, std::function<void()> call) override;

    // Moves time forward by `by`, running every call that falls due on the way
    // (each with now() set to its due time), including calls scheduled by them.
    void advance(HubDuration by);
    // Runs the calls due at the current time.
    void runDue() { advance(HubDuration{0}); }

    // Calls not yet run or cancelled.
    int pendingCount() const;
    // Delay from now to the earliest pending call; negative when none.
    HubDuration nextDueIn() const;
    // The delays (from the time each was scheduled) of every call ever scheduled, in order.
    const std::vector<HubDuration>& scheduledDelays() const { return delays_; }

private:
    struct Entry {
        HubTimePoint due;
        std::uint64_t sequence;
        std::shared_ptr<ScheduledCall::State> state;
        QPointer<QObject> context;
        std::function<void()> call;
    };

    void prune();

    HubTimePoint now_;
    std::uint64_t sequence_ = 0;
    std::vector<Entry> entries_;
    std::vector<HubDuration> delays_;
};

}  // namespace corvane::menubar::testing
