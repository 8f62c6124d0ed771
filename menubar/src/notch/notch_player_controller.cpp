#include "notch/notch_player_controller.h"

#include "hub/runtime_diagnostics.h"

namespace corvane::menubar {

NotchPlayerController::NotchPlayerController(CorvaneClient& client, QObject* parent)
    : QObject(parent)
    , client_(client)
{
}

NotchPlayerController::~NotchPlayerController() = default;

void NotchPlayerController::setState(State state)
{
    if (state == state_) {
        return;
    }
    state_ = state;
    if (state_ == State::hidden) {
        auto& diagnostics = RuntimeDiagnostics::menuBar();
        diagnostics.gauge(QStringLiteral("notch_progress_timer_active"), 0);
        diagnostics.gauge(QStringLiteral("notch_visible"), 0);
    }
}

void NotchPlayerController::update(const StateDocument&)
{
    ++updates_;
    // No screen here has a notch to sit in.
    setState(State::hidden);
}

}  // namespace corvane::menubar
