// AudioStreamPlayer on Qt Multimedia: a QMediaPlayer with a QAudioOutput on
// Qt's FFmpeg media backend (see preferFfmpegMediaBackend).
//
// That backend opens a stream inside QMediaPlayer::setSource, waiting for the
// server without a time limit. So each player lives on a thread of its own,
// and it reads the stream through a StreamRelay on 127.0.0.1, which gives up
// on a stream that has not started within the start time-out and lets go of
// the player's connection when the player goes: the wait ends, and the
// thread and its sockets with it. While the player is paused the relay feeds
// it no more than it needs to open the stream, so a paused player costs
// nothing.
#pragma once

#include "hub/hub_clock.h"
#include "music/audio_stream_player.h"

#include <chrono>

class QThread;

namespace corvane::menubar {

class StreamRelay;

class MediaStreamPlayer final : public AudioStreamPlayer {
public:
    // How long a stream may take to send its first bytes.
    static constexpr HubDuration kStartTimeout = std::chrono::seconds(10);

    explicit MediaStreamPlayer(const QUrl& url, HubDuration startTimeout = kStartTimeout,
                               HubClock& clock = HubClock::system());
    // Stops the player and lets its thread end on its own.
    ~MediaStreamPlayer() override;
    MediaStreamPlayer(const MediaStreamPlayer&) = delete;
    MediaStreamPlayer& operator=(const MediaStreamPlayer&) = delete;

    void play() override;
    void pause() override;
    void stop() override;
    void setVolume(float volume) override;
    float volume() const override { return volume_; }
    void setFailureHandler(std::function<void()> failed) override;

    static std::unique_ptr<AudioStreamPlayer> create(const QUrl& url);

    // The loopback address the player reads (its relay's), for tests.
    QUrl playerUrl() const;

private:
    class Engine;
    struct Handler;

    // Runs the failure handler from the main thread's event loop.
    static void reportFailure(std::weak_ptr<Handler> handler);

    std::unique_ptr<StreamRelay> relay_;
    QThread* thread_ = nullptr;
    Engine* engine_ = nullptr;  // lives on thread_
    std::shared_ptr<Handler> handler_;
    float volume_ = 1.0f;
};

// Chooses Qt's FFmpeg media backend (QT_MEDIA_BACKEND=ffmpeg) unless the user
// chose a backend, and keeps that backend's requests to the relay off any
// proxy: FFmpeg sends http requests to the http_proxy of the environment
// unless no_proxy names the host, so 127.0.0.1 is added to no_proxy. Call
// before the application object (or any other thread) exists.
void preferFfmpegMediaBackend();

}  // namespace corvane::menubar
