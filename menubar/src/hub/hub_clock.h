// Time for the hub connection layer: a monotonic clock and one-shot timers.
//
// Spacing refreshes, the stream's back-off and its 150 ms coalescing all take
// their time from a HubClock, so a wall-clock jump never changes them and
// tests can drive them step by step (tests/support/hub_manual_clock.h).
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::menubar {

using HubDuration = std::chrono::nanoseconds;
// A point on the monotonic clock. Only differences between points mean anything.
using HubTimePoint = std::chrono::time_point<std::chrono::steady_clock, HubDuration>;

// A call scheduled by HubClock::schedule. Copies share the same call.
class ScheduledCall {
public:
    struct State;

    ScheduledCall() = default;
    explicit ScheduledCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The call will not happen (no effect once it has happened).
    void cancel();
    // True from scheduling until the call runs or is cancelled.
    bool isPending() const;

private:
    std::shared_ptr<State> state_;
};

class HubClock {
public:
    virtual ~HubClock() = default;

    virtual HubTimePoint now() const = 0;

    // Calls `call` on the thread of `context` (the main thread) once `delay`
    // has passed, unless the returned handle is cancelled first or `context`
    // is destroyed first. A delay of 0 or less still runs from the event loop,
    // never inside schedule().
    virtual ScheduledCall schedule(HubDuration delay, QObject* context, std::function<void()> call) = 0;

    // The process's clock: std::chrono::steady_clock and QTimer.
    static HubClock& system();
};

// Shared state of a ScheduledCall, for HubClock implementations.
struct ScheduledCall::State {
    bool pending = true;
    std::function<void()> onCancel;  // set by the implementation; runs at most once
};

}  // namespace corvane::menubar
