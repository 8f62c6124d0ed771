// AudioStreamPlayer on Qt Multimedia: a QMediaPlayer with a QAudioOutput,
// meant for Qt's FFmpeg media backend (see preferFfmpegMediaBackend).
#pragma once

#include "music/audio_stream_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>

namespace corvane::menubar {

class MediaStreamPlayer final : public QObject, public AudioStreamPlayer {
    Q_OBJECT
public:
    explicit MediaStreamPlayer(const QUrl& url);
    ~MediaStreamPlayer() override;

    void play() override;
    void pause() override;
    void stop() override;
    void setVolume(float volume) override;
    float volume() const override;
    void setFailureHandler(std::function<void()> failed) override;

    static std::unique_ptr<AudioStreamPlayer> create(const QUrl& url);

private:
    void reportFailure();

    QAudioOutput output_;
    QMediaPlayer player_;
    std::function<void()> failed_;
    bool failureReported_ = false;
};

// Chooses Qt's FFmpeg media backend (QT_MEDIA_BACKEND=ffmpeg) unless the user
// chose a backend. Call before the application object exists.
void preferFfmpegMediaBackend();

}  // namespace corvane::menubar
