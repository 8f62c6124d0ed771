/*
 * Tracks whether a refresh is waiting, running or due again, and works out how long the next one
 * must wait. A caller asks request() for a delay, calls begin() when that has passed and finish()
 * when the refresh is done. The flags are the only link between these steps, so each begin() that
 * returns true needs its finish().
 */
#include "hub/refresh_gate.h"

namespace corvane::menubar {

MenuRefreshGate::MenuRefreshGate(const HubClock* clock) : clock_(clock ? clock : &HubClock::system()) {}

MenuRefreshRequest MenuRefreshGate::request(bool force, bool isVisible)
{
    return request(force, isVisible, clock_->now());
}

MenuRefreshRequest MenuRefreshGate::request(bool force, bool isVisible, HubTimePoint now)
{
    refreshPending_ = true;
    if (refreshInFlight_) {
        return MenuRefreshRequest::coalescedInFlight();
    }
    if (refreshScheduled_ && !force) {
        return MenuRefreshRequest::coalescedScheduled();
    }
    const bool replaces = refreshScheduled_;
    refreshScheduled_ = true;

    const HubDuration spacing = isVisible ? kVisibleSpacing : kHiddenSpacing;
    // A first refresh counts as fully spaced and gets delay 0. Started 0.3 s ago, a visible menu
    // waits 0.7 s, a hidden one 19.7 s.
    const HubDuration elapsed = lastRefreshStartedAt_ ? now - *lastRefreshStartedAt_ : spacing;
    HubDuration delay{0};
    if (!force) {
        // A "now" before the last start (only possible with a clock that went
        // back) makes the wait longer than the spacing, never shorter.
        const HubDuration remaining = spacing - elapsed;
        delay = remaining >= HubDuration{0} ? remaining : HubDuration{0};
    }
    return MenuRefreshRequest::schedule(delay, replaces);
}

bool MenuRefreshGate::begin()
{
    return begin(clock_->now());
}

bool MenuRefreshGate::begin(HubTimePoint now)
{
    refreshScheduled_ = false;
    if (refreshInFlight_) {
        return false;
    }
    refreshInFlight_ = true;
    // Cleared at the start, so finish() reports only requests made after it.
    refreshPending_ = false;
    lastRefreshStartedAt_ = now;
    return true;
}

bool MenuRefreshGate::finish()
{
    refreshInFlight_ = false;
    return refreshPending_;
}

void MenuRefreshGate::cancelScheduled()
{
    refreshScheduled_ = false;
}

}  // namespace corvane::menubar
