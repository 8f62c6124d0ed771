// Plays the hub's built-in player stream on this machine.
//
// The hub has a music output that plays on the computer the menu runs on: its
// player entry has targetId "corvane_local_player" and targetType
// "built_in_player", and its "streamUrl" names the stream it plays. Each state
// document the refresh cycle (and the dashboard) fetches goes to sync(), which
// opens that stream once per address and follows the hub's play, pause and
// volume. The same goes for an active player the hub marks as local browser
// playback. It shows nothing and sends nothing to the hub.
//
// A stream that cannot be opened while the hub says "playing" is let go, and
// the address is opened again after a pause that doubles from 1 s up to 30 s.
// A stream that ends falls silent there: it is not opened again while the
// address stays the same.
#pragma once

#include "hub/hub_clock.h"
#include "hub/state_values.h"
#include "music/audio_stream_player.h"

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace corvane::menubar {

class LocalAudioPlayer {
public:
    // The application's one instance, on Qt Multimedia and the system clock.
    // Its player is stopped and released when the application object goes.
    static LocalAudioPlayer& shared();

    explicit LocalAudioPlayer(AudioStreamPlayerFactory factory, HubClock& clock = HubClock::system());
    ~LocalAudioPlayer();
    LocalAudioPlayer(const LocalAudioPlayer&) = delete;
    LocalAudioPlayer& operator=(const LocalAudioPlayer&) = delete;

    // Follows the hub's local output in STATE; relative stream addresses are
    // resolved against BASEURL (the mac-control API's URL). Main thread only.
    void sync(const StateDocument& state, const QUrl& baseURL);

    // A player id in "musicPlayer.players" that stands in for the hub's active
    // player; nothing in the application sets it.
    const std::optional<QString>& localActiveMusicPlayerId() const { return localActiveMusicPlayerId_; }
    void setLocalActiveMusicPlayerId(std::optional<QString> id) { localActiveMusicPlayerId_ = std::move(id); }

    // The address the current player was made for (kept also when no player
    // could be made for it), whether the last decision was to play, and
    // whether a player is loaded.
    const std::optional<QString>& currentStreamUrl() const { return currentStreamUrl_; }
    bool isPlaying() const { return isPlaying_; }
    bool hasPlayer() const { return player_ != nullptr; }

    // Stops and releases the player and forgets the address, as for a state
    // that names no local stream.
    void stop();

private:
    StateDocument withLocalActivePlayer(const StateDocument& state) const;
    static QString canonicalAudioSrc(const QString& src, const QUrl& baseURL);
    void open(const QString& address);
    void releasePlayer();
    void streamFailed(std::uint64_t generation);

    AudioStreamPlayerFactory factory_;
    HubClock& clock_;
    QObject context_;  // owner of the retry timer

    std::unique_ptr<AudioStreamPlayer> player_;
    std::optional<QString> currentStreamUrl_;
    bool isPlaying_ = false;
    std::optional<QString> localActiveMusicPlayerId_;

    // Following the player: which one is current, when it was made, and
    // whether it broke off while paused (it is opened again on "playing").
    std::uint64_t generation_ = 0;
    HubTimePoint openedAt_{};
    bool reopenOnPlay_ = false;

    // Back-off after a failed stream: the address waiting for its retry, the
    // delay of the next failure, and the latest document for the retry.
    std::optional<QString> retryAddress_;
    HubDuration nextRetryDelay_;
    ScheduledCall retry_;
    StateDocument lastState_;
    QUrl lastBaseURL_;
};

}  // namespace corvane::menubar
