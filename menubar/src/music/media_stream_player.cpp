#include "music/media_stream_player.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace corvane::menubar {

MediaStreamPlayer::MediaStreamPlayer(const QUrl& url)
{
    player_.setAudioOutput(&output_);
    connect(&player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError) {
            reportFailure();
        }
    });
    connect(&player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) {
            reportFailure();
        }
    });
    player_.setSource(url);
}

MediaStreamPlayer::~MediaStreamPlayer()
{
    // Silence first, then let go of the stream and the audio device.
    player_.stop();
    player_.setSource(QUrl());
}

void MediaStreamPlayer::play()
{
    player_.play();
}

void MediaStreamPlayer::pause()
{
    player_.pause();
}

void MediaStreamPlayer::stop()
{
    player_.stop();
}

void MediaStreamPlayer::setVolume(float volume)
{
    output_.setVolume(volume);
}

float MediaStreamPlayer::volume() const
{
    return output_.volume();
}

void MediaStreamPlayer::setFailureHandler(std::function<void()> failed)
{
    failed_ = std::move(failed);
}

void MediaStreamPlayer::reportFailure()
{
    if (failureReported_) {
        return;
    }
    failureReported_ = true;
    // From the event loop, and not as an event of this object: the handler
    // may destroy this player, which must not happen inside one of
    // QMediaPlayer's signals nor inside an event sent to the player itself.
    QPointer<MediaStreamPlayer> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self && self->failed_) {
                auto failed = self->failed_;
                failed();
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<AudioStreamPlayer> MediaStreamPlayer::create(const QUrl& url)
{
    return std::make_unique<MediaStreamPlayer>(url);
}

void preferFfmpegMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
}

}  // namespace corvane::menubar
