// MenuRefreshGate: decides for each refresh request whether a refresh is
// scheduled and after what delay, or absorbed by one already waiting or running.
//
// Starts of two refreshes are spaced at least 1 s apart while the menu (or the
// notch panel) is visible and 20 s otherwise; a forced request skips the
// spacing and replaces a waiting refresh; requests during a running refresh
// only note that one more is due, which finish() reports.
//
// A pure state machine with no timers; main thread only, no lock. Times are
// points on the monotonic clock (HubClock), so a change of the wall clock
// never stretches or skips the spacing.
#pragma once

#include <optional>

#include "hub/hub_clock.h"

namespace corvane::menubar {

struct MenuRefreshRequest {
    enum class Kind {
        Schedule,            // start a refresh after `delay`
        CoalescedInFlight,   // a refresh runs; one more has been noted
        CoalescedScheduled,  // a refresh is already waiting
    };

    Kind kind = Kind::Schedule;
    HubDuration delay{0};           // Schedule only, 0 or more
    bool replacesScheduled = false; // Schedule only: cancel the waiting refresh first

    static MenuRefreshRequest schedule(HubDuration delay, bool replacesScheduled) {
        return {Kind::Schedule, delay, replacesScheduled};
    }
    static MenuRefreshRequest coalescedInFlight() { return {Kind::CoalescedInFlight, HubDuration{0}, false}; }
    static MenuRefreshRequest coalescedScheduled() { return {Kind::CoalescedScheduled, HubDuration{0}, false}; }

    friend bool operator==(const MenuRefreshRequest&, const MenuRefreshRequest&) = default;
};

class MenuRefreshGate {
public:
    static constexpr HubDuration kVisibleSpacing = std::chrono::seconds(1);
    static constexpr HubDuration kHiddenSpacing = std::chrono::seconds(20);

    // `clock` (default: the system clock) gives "now" for the overloads without it.
    explicit MenuRefreshGate(const HubClock* clock = nullptr);

    MenuRefreshRequest request(bool force, bool isVisible);
    MenuRefreshRequest request(bool force, bool isVisible, HubTimePoint now);

    // True when the caller is to run the refresh now.
    bool begin();
    bool begin(HubTimePoint now);

    // Ends the running refresh; true when another was requested meanwhile.
    bool finish();

    // Forgets a waiting refresh (it was abandoned).
    void cancelScheduled();

    bool refreshInFlight() const { return refreshInFlight_; }
    bool refreshPending() const { return refreshPending_; }
    bool refreshScheduled() const { return refreshScheduled_; }
    std::optional<HubTimePoint> lastRefreshStartedAt() const { return lastRefreshStartedAt_; }

private:
    const HubClock* clock_;
    bool refreshInFlight_ = false;
    bool refreshPending_ = false;
    bool refreshScheduled_ = false;
    std::optional<HubTimePoint> lastRefreshStartedAt_;
};

}  // namespace corvane::menubar
