// The now-playing panel at the top of the screen. On Linux no screen reports a
// notch, and the panel stays hidden; the controller keeps the interface the
// shell and the refresh cycle rely on.
#pragma once

#include "hub/state_values.h"

#include <QObject>

namespace corvane::menubar {

class CorvaneClient;

class NotchPlayerController : public QObject {
    Q_OBJECT
public:
    enum class State { hidden, compact, expanded };

    explicit NotchPlayerController(CorvaneClient& client, QObject* parent = nullptr);
    ~NotchPlayerController() override;

    State state() const { return state_; }
    // Does nothing when the state is unchanged; hidden stops the panel's timers.
    void setState(State state);
    bool isVisible() const { return state_ != State::hidden; }

    // Follows a fetched state. Keeps the panel hidden.
    void update(const StateDocument& state);

    int updateCount() const { return updates_; }

private:
    CorvaneClient& client_;
    State state_ = State::hidden;
    int updates_ = 0;
};

}  // namespace corvane::menubar
