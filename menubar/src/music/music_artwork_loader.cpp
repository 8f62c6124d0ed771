/*
 * Turns a player object into a cover key, looks that key up in the cache and, for a cover not yet
 * held, runs a download tracked in tasks_. A load first cancels what falls outside a keep set,
 * then starts the playing cover and, on request, the queue's covers. start() gives each download a
 * serial, and finished() compares it with the entry in tasks_ to decide whether a picture may
 * still be stored. Preloads end with the artworkStored signal, while a playing cover goes on to
 * call refresh_ and looks at the queue again.
 */
#include "music/music_artwork_loader.h"

#include "hub/runtime_diagnostics.h"
#include "hub/state_values.h"

#include <QNetworkAccessManager>

namespace corvane::menubar {

namespace {

// An empty name records nothing.
void countNamed(const QString& name)
{
    if (!name.isEmpty()) {
        RuntimeDiagnostics::menuBar().count(name);
    }
}

void recordNamed(const QString& name)
{
    if (!name.isEmpty()) {
        RuntimeDiagnostics::menuBar().event(name);
    }
}

}  // namespace

MusicArtworkLoader::MusicArtworkLoader(QNetworkAccessManager* network, QUrl baseUrl, std::function<void()> refresh,
                                       QObject* parent, CostLimitedImageCache& cache)
    : QObject(parent), network_(network), baseUrl_(std::move(baseUrl)), refresh_(std::move(refresh)), cache_(cache)
{
}

MusicArtworkLoader::~MusicArtworkLoader()
{
    // The download callbacks hold this object's address, so the downloads are cancelled while its
    // members still exist.
    for (Task& task : tasks_) {
        task.download.cancel();
    }
    tasks_.clear();
}

QString MusicArtworkLoader::musicArtworkKey(const QJsonObject& item)
{
    // The inner idText() supplies the fallback of the outer one, so a track's own address wins
    // over the one in its metadata.
    return idText(item.value(u"artworkUrl"), idText(object(item.value(u"metadata")).value(u"artworkUrl")));
}

std::optional<QUrl> MusicArtworkLoader::resolvedArtworkURL(const QString& key) const
{
    return resolvedImageUrl(key, baseUrl_);
}

QImage MusicArtworkLoader::musicArtwork(const QJsonObject& player)
{
    const QString key = musicArtworkKey(player);
    // A player without artwork counts as neither hit nor miss.
    if (key.isEmpty()) {
        return {};
    }
    QImage picture = cache_.image(key);
    countNamed(picture.isNull() ? diagnostics_.cacheMiss : diagnostics_.cacheHit);
    return picture;
}

void MusicArtworkLoader::loadMusicArtworkIfNeeded(const QJsonObject& player, bool preloadNext)
{
    const QString key = musicArtworkKey(player);
    // Downloads of other pictures go; those of the queue's next covers, which
    // would be started again at once, keep running.
    QSet<QString> keep = preloadNext ? nextTrackArtworkKeys(player) : QSet<QString>();
    if (key.isEmpty()) {
        cancelMusicArtworkTasks(keep);
    } else {
        // The wanted key joins the keep set before the cancelling, so a download of this cover
        // that is already running survives and the check of tasks_ below finds it.
        keep.insert(key);
        cancelMusicArtworkTasks(keep);
        if (!cache_.contains(key) && !tasks_.contains(key)) {
            if (const std::optional<QUrl> url = resolvedArtworkURL(key)) {
                recordNamed(diagnostics_.loadStarted);
                start(key, *url, false, player, preloadNext);
            }
        }
    }
    if (preloadNext) {
        preloadNextTrackArtwork(player);
    }
}

QList<QString> MusicArtworkLoader::nextTrackKeys(const QJsonObject& player)
{
    QList<QString> keys;
    const QJsonValue queue = player.value(u"queue");
    if (!queue.isObject()) {
        return keys;
    }
    const JsonObjectList items = array(queue.toObject().value(u"items"));
    // Item 0 is included: a queue of two gives two keys and a queue of five gives three. A key may
    // be empty, which preloadNextTrackArtwork() skips.
    if (items.size() < 2) {
        return keys;
    }
    for (qsizetype index = 0; index < std::min<qsizetype>(3, items.size()); ++index) {
        keys.append(musicArtworkKey(items[index]));
    }
    return keys;
}

QSet<QString> MusicArtworkLoader::nextTrackArtworkKeys(const QJsonObject& player)
{
    const QList<QString> keys = nextTrackKeys(player);
    return QSet<QString>(keys.begin(), keys.end());
}

void MusicArtworkLoader::preloadNextTrackArtwork(const QJsonObject& player)
{
    for (const QString& key : nextTrackKeys(player)) {
        // start() adds its entry to tasks_ at once, so two queue items that share one cover start
        // a single download.
        if (key.isEmpty() || cache_.contains(key) || tasks_.contains(key)) {
            continue;
        }
        const std::optional<QUrl> url = resolvedArtworkURL(key);
        if (!url) {
            continue;
        }
        recordNamed(diagnostics_.preloadStarted);
        // The player and the preload flag stay empty because finished() returns for a preload
        // before it reads them.
        start(key, *url, true, {}, false);
    }
}

void MusicArtworkLoader::cancelMusicArtworkTasks(const QSet<QString>& keep)
{
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        // The entry goes before cancel() is called, so a result that still arrives for this
        // download finds no entry of its own in finished(). The handle is copied out first because
        // erase() destroys the stored one.
        ImageDownload download = it->download;
        it = tasks_.erase(it);
        download.cancel();
        countNamed(diagnostics_.requestCancelled);
    }
}

void MusicArtworkLoader::start(const QString& key, const QUrl& url, bool preload, const QJsonObject& player,
                               bool preloadNext)
{
    const quint64 serial = nextSerial_++;
    Task task;
    task.serial = serial;
    // The lambda copies key, player and flags, since the references passed in need not outlive
    // this call.
    task.download = downloadImage(
        network_, url, kMusicArtworkPixels, this,
        [this, key, serial, preload, player, preloadNext](HubResult<QImage> result) {
            finished(key, serial, preload, player, preloadNext, result);
        });
    tasks_.insert(key, task);
}

void MusicArtworkLoader::finished(const QString& key, quint64 serial, bool preload, const QJsonObject& player,
                                  bool preloadNext, const HubResult<QImage>& result)
{
    // Only this download's own entry goes; a newer one of the key stays.
    // Without its entry the download was cancelled: a picture that was
    // already on its way is dropped, with nothing cached and no refresh.
    const auto entry = tasks_.find(key);
    // The test for end() must come first, as it guards the read of the serial. If key K was
    // cancelled with serial 4 and started again with serial 7, the late result of 4 counts as
    // cancelled and entry 7 stays.
    const bool cancelled = entry == tasks_.end() || entry->serial != serial;
    if (!cancelled) {
        tasks_.erase(entry);
    }
    if (cancelled && result.ok()) {
        return;
    }
    if (!result.ok()) {
        // A body that is not a picture is dropped quietly; a fetch that
        // failed (or was cancelled while fetching) counts, for the playing track.
        if (!preload && !result.error().is(MenuBarErrorCode::IconUndecodable)) {
            countNamed(diagnostics_.loadFailed);
        }
        return;
    }
    // The picture is stored before the signal and the refresh, so whoever reacts to them can
    // already read it from the cache.
    cache_.insert(result.value(), key);
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("music_artwork_cache_entries"), cache_.count());
    emit artworkStored(key);
    if (preload) {
        return;
    }
    recordNamed(diagnostics_.loadCompleted);
    if (refresh_) {
        refresh_();
    }
    // This uses the player as it was when the download started. Covers that are cached or running
    // are skipped, so only those that failed earlier or have left the cache are tried again.
    if (preloadNext) {
        preloadNextTrackArtwork(player);
    }
}

}  // namespace corvane::menubar
