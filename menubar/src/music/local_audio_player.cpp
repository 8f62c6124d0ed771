#include "music/local_audio_player.h"

#include "menu/menu_model.h"
#include "music/media_stream_player.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;

constexpr HubDuration kFirstRetryDelay = 1s;
constexpr HubDuration kLongestRetryDelay = 30s;

const QString kLocalPlayerTargetId = QStringLiteral("corvane_local_player");
const QString kLocalPlayerTargetType = QStringLiteral("built_in_player");

void releaseSharedPlayer()
{
    LocalAudioPlayer::shared().stop();
}

// Only http and https streams are played, on a named host.
bool isPlayableStream(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace

LocalAudioPlayer& LocalAudioPlayer::shared()
{
    static LocalAudioPlayer* player = [] {
        // Released together with the application object, while Qt Multimedia
        // can still close the stream and the audio device; the instance itself
        // lives until the process ends.
        qAddPostRoutine(releaseSharedPlayer);
        return new LocalAudioPlayer(&MediaStreamPlayer::create);
    }();
    return *player;
}

LocalAudioPlayer::LocalAudioPlayer(AudioStreamPlayerFactory factory, HubClock& clock)
    : factory_(std::move(factory)), clock_(clock), nextRetryDelay_(kFirstRetryDelay)
{
}

LocalAudioPlayer::~LocalAudioPlayer()
{
    retry_.cancel();
    releasePlayer();
}

void LocalAudioPlayer::sync(const StateDocument& document, const QUrl& baseURL)
{
    lastState_ = document;
    lastBaseURL_ = baseURL;

    const StateDocument state = withLocalActivePlayer(document);
    const QJsonValue music = state.value(u"musicPlayer");
    if (!music.isObject()) {
        return stop();
    }
    if (!boolValue(music.toObject().value(u"available"), false)) {
        return stop();
    }
    const QJsonValue activeValue = music.toObject().value(u"activePlayer");
    if (!activeValue.isObject()) {
        return stop();
    }
    const QJsonObject active = activeValue.toObject();
    const bool browserPlayback = boolValue(active.value(u"localBrowserPlayback"), false);
    // Another client plays this output.
    if (!string(object(active.value(u"metadata")).value(u"localPlaybackOwnerId")).isEmpty()) {
        return stop();
    }
    if (!browserPlayback && (string(active.value(u"targetId")) != kLocalPlayerTargetId ||
                             string(active.value(u"targetType")) != kLocalPlayerTargetType)) {
        return stop();
    }
    // Only a text names a stream: a number or null is no address.
    const QJsonValue streamValue = active.value(u"streamUrl");
    const QString streamUrl = streamValue.isString() ? streamValue.toString() : QString();
    if (streamUrl.isEmpty()) {
        return stop();
    }
    const bool shouldPlay = string(active.value(u"playback")).toLower() == u"playing";
    const QString address = canonicalAudioSrc(streamUrl, baseURL);

    // A stream that broke off while paused is opened again to play.
    if (reopenOnPlay_ && shouldPlay && currentStreamUrl_ == address) {
        currentStreamUrl_.reset();
    }
    if (currentStreamUrl_ != address) {
        open(address);
    }

    if (player_) {
        if (shouldPlay) {
            player_->play();
        } else {
            player_->pause();
        }
    }
    isPlaying_ = shouldPlay;

    // The hub's volume runs from 0 to 100.
    if (const std::optional<double> volume = optionalDouble(active.value(u"volume")); volume && player_) {
        const double gain = *volume >= 100 ? 1.0 : std::max(0.0, *volume / 100);
        player_->setVolume(static_cast<float>(gain));
    }
}

void LocalAudioPlayer::stop()
{
    retry_.cancel();
    retryAddress_.reset();
    nextRetryDelay_ = kFirstRetryDelay;
    releasePlayer();
    currentStreamUrl_.reset();
    isPlaying_ = false;
    reopenOnPlay_ = false;
}

StateDocument LocalAudioPlayer::withLocalActivePlayer(const StateDocument& state) const
{
    if (!localActiveMusicPlayerId_) {
        return state;
    }
    const QJsonValue musicValue = state.value(u"musicPlayer");
    if (!musicValue.isObject()) {
        return state;
    }
    QJsonObject music = musicValue.toObject();
    for (const QJsonObject& player : array(music.value(u"players"))) {
        if (string(player.value(u"id")) == *localActiveMusicPlayerId_) {
            music.insert(u"activePlayer", player);
            StateDocument copy = state;
            copy.insert(QStringLiteral("musicPlayer"), music);
            return copy;
        }
    }
    return state;
}

QString LocalAudioPlayer::canonicalAudioSrc(const QString& src, const QUrl& baseURL)
{
    const QUrl url(src, QUrl::StrictMode);
    if (!url.isValid()) {
        return src;
    }
    if (!url.scheme().isEmpty()) {
        return src;
    }
    const QUrl resolved = baseURL.resolved(url);
    return resolved.isValid() ? resolved.toString(QUrl::FullyEncoded) : src;
}

void LocalAudioPlayer::open(const QString& address)
{
    releasePlayer();
    reopenOnPlay_ = false;
    if (retryAddress_ != address) {
        retry_.cancel();
        retryAddress_.reset();
        nextRetryDelay_ = kFirstRetryDelay;
    } else if (retry_.isPending()) {
        // This stream failed a moment ago; its retry opens it.
        currentStreamUrl_.reset();
        return;
    }
    // Remembered even when nothing can be played from it, so the same address
    // is not tried again on every refresh.
    currentStreamUrl_ = address;
    const QUrl url(address, QUrl::StrictMode);
    if (!isPlayableStream(url)) {
        return;
    }
    player_ = factory_(url);
    if (!player_) {
        return;
    }
    const std::uint64_t generation = ++generation_;
    openedAt_ = clock_.now();
    player_->setFailureHandler([this, generation] { streamFailed(generation); });
}

void LocalAudioPlayer::releasePlayer()
{
    ++generation_;
    if (auto player = std::move(player_)) {
        player->setFailureHandler({});
        player->stop();
    }
}

void LocalAudioPlayer::streamFailed(std::uint64_t generation)
{
    if (generation != generation_ || !player_ || !currentStreamUrl_) {
        return;
    }
    if (!isPlaying_) {
        // Nothing to hear now; open it again when the hub says "playing".
        releasePlayer();
        reopenOnPlay_ = true;
        return;
    }
    const QString address = *currentStreamUrl_;
    // A stream that played a good while before it ended starts the back-off over.
    if (clock_.now() - openedAt_ >= kLongestRetryDelay) {
        nextRetryDelay_ = kFirstRetryDelay;
    }
    releasePlayer();
    currentStreamUrl_.reset();
    retryAddress_ = address;
    const HubDuration delay = nextRetryDelay_;
    nextRetryDelay_ = std::min(delay * 2, kLongestRetryDelay);
    retry_ = clock_.schedule(delay, &context_, [this] {
        const StateDocument state = lastState_;
        const QUrl baseURL = lastBaseURL_;
        sync(state, baseURL);
    });
}

}  // namespace corvane::menubar
