// AudioStreamPlayer on Qt Multimedia: a QMediaPlayer with a QAudioOutput on
// Qt's FFmpeg media backend (see preferFfmpegMediaBackend).
//
// That backend opens a stream inside QMediaPlayer::setSource, waiting for the
// server without a time limit; so each player lives on a thread of its own,
// and a stream that never answers holds that thread, not the application.
#pragma once

#include "music/audio_stream_player.h"

class QThread;

namespace corvane::menubar {

class MediaStreamPlayer final : public AudioStreamPlayer {
public:
    explicit MediaStreamPlayer(const QUrl& url);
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

private:
    class Engine;
    struct Handler;

    QThread* thread_ = nullptr;
    Engine* engine_ = nullptr;  // lives on thread_
    std::shared_ptr<Handler> handler_;
    float volume_ = 1.0f;
};

// Chooses Qt's FFmpeg media backend (QT_MEDIA_BACKEND=ffmpeg) unless the user
// chose a backend. Call before the application object exists.
void preferFfmpegMediaBackend();

}  // namespace corvane::menubar
