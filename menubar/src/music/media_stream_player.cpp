#include "music/media_stream_player.h"

#include "music/stream_relay.h"

#include <QAudioOutput>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QThread>

namespace corvane::menubar {

// The failure handler, on the main thread; the engine holds it weakly.
struct MediaStreamPlayer::Handler {
    std::function<void()> failed;
};

// The player itself, created, used and destroyed on the player's thread.
class MediaStreamPlayer::Engine final : public QObject {
public:
    explicit Engine(std::weak_ptr<Handler> handler) : handler_(std::move(handler)) {}

    void open(const QUrl& url)
    {
        // Without an audio output (no sound server) Qt's FFmpeg backend still
        // renders, into a device it never opened, and crashes: a stream that
        // cannot be heard here fails as one that cannot be opened does.
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            reportFailure();
            return;
        }
        output_ = new QAudioOutput(this);
        player_ = new QMediaPlayer(this);
        player_->setAudioOutput(output_);
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError) {
                reportFailure();
            }
        });
        // The end of the stream is no failure: the player falls silent there.
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia) {
                ended_ = true;
            } else if (status == QMediaPlayer::InvalidMedia) {
                reportFailure();
            }
        });
        player_->setSource(url);
    }
    // Played to its end, the stream stays there: QMediaPlayer would start it
    // over, and every refresh that says "playing" would play it again.
    void play()
    {
        if (player_ && !ended_) {
            player_->play();
        }
    }
    void pause()
    {
        if (player_) {
            player_->pause();
        }
    }
    void stop()
    {
        if (player_) {
            player_->stop();
        }
    }
    void setVolume(float volume)
    {
        if (output_) {
            output_->setVolume(volume);
        }
    }

    // Silence first, then the stream and the audio device go.
    void close()
    {
        if (!player_) {
            return;
        }
        player_->stop();
        player_->setSource(QUrl());
        delete player_;
        delete output_;
        player_ = nullptr;
        output_ = nullptr;
    }

private:
    // To the main thread's event loop, as an event of the application object:
    // the handler may destroy the MediaStreamPlayer.
    void reportFailure()
    {
        if (reported_) {
            return;
        }
        reported_ = true;
        MediaStreamPlayer::reportFailure(handler_);
    }

    std::weak_ptr<Handler> handler_;
    QAudioOutput* output_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    bool reported_ = false;
    bool ended_ = false;
};

void MediaStreamPlayer::reportFailure(std::weak_ptr<Handler> handler)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::move(handler)] {
            if (const auto handler = weak.lock(); handler && handler->failed) {
                auto failed = handler->failed;
                failed();
            }
        },
        Qt::QueuedConnection);
}

MediaStreamPlayer::MediaStreamPlayer(const QUrl& source, HubDuration startTimeout, HubClock& clock)
    : relay_(std::make_unique<StreamRelay>(source, startTimeout, clock)), handler_(std::make_shared<Handler>())
{
    // Without a relay (no loopback port) the player opens nothing and fails.
    // Paused until told to play: the relay feeds the player no more than it
    // needs to open the stream.
    relay_->setHeld(true);
    const QUrl url = relay_->playerUrl();
    if (url.isEmpty()) {
        reportFailure(handler_);
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("local-player"));
    engine_ = new Engine(handler_);
    engine_->moveToThread(thread_);
    // The thread object goes once its loop has ended, whenever that is.
    QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(engine_, [engine = engine_, url] { engine->open(url); }, Qt::QueuedConnection);
}

MediaStreamPlayer::~MediaStreamPlayer()
{
    handler_.reset();
    // The player's connection closes first: a player still waiting for the
    // stream stops waiting, so its thread can end.
    relay_.reset();
    QThread* thread = thread_;
    QMetaObject::invokeMethod(
        engine_,
        [engine = engine_, thread] {
            engine->close();
            delete engine;
            thread->quit();
        },
        Qt::QueuedConnection);
    // While the application object goes, no event loop deletes the thread
    // later: wait for it a little, and leave it alone if it hangs.
    if (QCoreApplication::closingDown() && thread->wait(QDeadlineTimer(2000))) {
        delete thread;
    }
}

void MediaStreamPlayer::play()
{
    QMetaObject::invokeMethod(engine_, [engine = engine_] { engine->play(); }, Qt::QueuedConnection);
    relay_->setHeld(false);
}

// A paused player would go on filling its buffers from the stream for
// seconds; the relay stops feeding it at once instead.
void MediaStreamPlayer::pause()
{
    relay_->setHeld(true);
    QMetaObject::invokeMethod(engine_, [engine = engine_] { engine->pause(); }, Qt::QueuedConnection);
}

void MediaStreamPlayer::stop()
{
    relay_->setHeld(true);
    QMetaObject::invokeMethod(engine_, [engine = engine_] { engine->stop(); }, Qt::QueuedConnection);
}

void MediaStreamPlayer::setVolume(float volume)
{
    volume_ = volume;
    QMetaObject::invokeMethod(engine_, [engine = engine_, volume] { engine->setVolume(volume); },
                              Qt::QueuedConnection);
}

void MediaStreamPlayer::setFailureHandler(std::function<void()> failed)
{
    handler_->failed = std::move(failed);
}

std::unique_ptr<AudioStreamPlayer> MediaStreamPlayer::create(const QUrl& url)
{
    return std::make_unique<MediaStreamPlayer>(url);
}

QUrl MediaStreamPlayer::playerUrl() const
{
    return relay_->playerUrl();
}

void preferFfmpegMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    // FFmpeg reads no_proxy as a list of host names and domains, separated by
    // commas or spaces; the relay's address is 127.0.0.1.
    const QByteArray exempt = qgetenv("no_proxy");
    const QList<QByteArray> hosts = exempt.simplified().replace(' ', ',').split(',');
    if (!hosts.contains("127.0.0.1") && !hosts.contains("*")) {
        qputenv("no_proxy", exempt.trimmed().isEmpty() ? QByteArray("127.0.0.1") : exempt + ",127.0.0.1");
    }
}

}  // namespace corvane::menubar
