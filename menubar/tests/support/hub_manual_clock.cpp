/*
 * Keeps scheduled calls in an unsorted list and picks the earliest one anew for each step of
 * advance(), so calls added by a running call take part too. A call is live while its state is
 * pending and its context object exists; others are skipped by the queries and dropped by prune().
 */
#include "hub_manual_clock.h"

#include <algorithm>

namespace corvane::menubar::testing {

ManualClock::ManualClock() : now_(HubTimePoint(std::chrono::hours(1))) {}

ScheduledCall ManualClock::schedule(HubDuration delay, QObject* context, std::function<void()> call)
{
    auto state = std::make_shared<ScheduledCall::State>();
    delays_.push_back(delay);
    // A negative delay counts as zero here, while delays_ keeps it as it was asked for. The
    // sequence number makes calls due at the same time run in the order they were scheduled.
    entries_.push_back(Entry{now_ + std::max(delay, HubDuration{0}), ++sequence_, state, context, std::move(call)});
    return ScheduledCall(state);
}

void ManualClock::prune()
{
    std::erase_if(entries_, [](const Entry& entry) { return !entry.state->pending || !entry.context; });
}

void ManualClock::advance(HubDuration by)
{
    const HubTimePoint target = now_ + by;
    for (;;) {
        prune();
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        if (next == entries_.end() || next->due > target) {
            break;
        }
        // The entry leaves the list before it runs, because the call may schedule more and so move
        // the list's storage.
        Entry entry = std::move(*next);
        entries_.erase(next);
        now_ = std::max(now_, entry.due);
        // Cleared before the call, so that its handle no longer counts as pending while it runs.
        entry.state->pending = false;
        entry.state->onCancel = nullptr;
        entry.call();
    }
    now_ = target;
}

int ManualClock::pendingCount() const
{
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.state->pending && entry.context;
    }));
}

HubDuration ManualClock::nextDueIn() const
{
    // A negative value marks that nothing was found yet and is also the answer when no call is
    // live.
    HubDuration best{-1};
    for (const Entry& entry : entries_) {
        if (!entry.state->pending || !entry.context) {
            continue;
        }
        const HubDuration in = entry.due - now_;
        if (best < HubDuration{0} || in < best) {
            best = in;
        }
    }
    return best;
}

}  // namespace corvane::menubar::testing
