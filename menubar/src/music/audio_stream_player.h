// The audio player that LocalAudioPlayer drives: one player per stream
// address, made by a factory so that tests can record what it is told.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace corvane::menubar {

class AudioStreamPlayer {
public:
    virtual ~AudioStreamPlayer() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Ends playback and lets go of the stream; the player is not used again.
    virtual void stop() = 0;
    // Linear gain from 0.0 to 1.0.
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;

    // FAILED runs when the stream cannot be opened or breaks off; not at its
    // end, where the player falls silent and stays (play does not start it
    // over). It runs from the event loop, never inside a call on the player,
    // so it may destroy the player.
    virtual void setFailureHandler(std::function<void()> failed) = 0;
};

// Makes a player for a stream address (an absolute http or https URL). The
// player starts paused.
using AudioStreamPlayerFactory = std::function<std::unique_ptr<AudioStreamPlayer>(const QUrl&)>;

}  // namespace corvane::menubar
