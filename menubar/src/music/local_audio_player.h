// Plays the hub's built-in player stream on this machine. For now it follows
// nothing: sync() only notes the state it was given.
#pragma once

#include "hub/state_values.h"

#include <QUrl>

namespace corvane::menubar {

class LocalAudioPlayer {
public:
    static LocalAudioPlayer& shared();

    // Follows the hub's local player in STATE, resolving its stream against BASEURL.
    void sync(const StateDocument& state, const QUrl& baseURL);

    int syncCount() const { return syncs_; }

private:
    LocalAudioPlayer() = default;
    int syncs_ = 0;
};

}  // namespace corvane::menubar
