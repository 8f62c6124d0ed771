// MusicArtworkLoader: covers of the playing track and of the next ones.
//
// Finds a player's (or queue item's) artwork address, downloads the picture
// with the shared token-free download helper, keeps it at most 128 pixels in
// the shared artwork cache and meanwhile fetches the covers of the first
// queue items, so the next track shows its cover at once. Views only read the
// cache (musicArtwork()); a finished cover of the playing track asks for a
// refresh, which shows it.
//
// One download per key at a time. A finished, failed or cancelled download
// removes its entry only while the entry is still its own, so a newer
// download of the same key is never dropped; a cancelled one stores no
// picture and asks for no refresh, even when its picture was already on its
// way. Main thread only.
//
// What it records goes under the menu's diagnostics names unless its owner
// gives it others (setDiagnostics); the gauge of the shared cache's entries
// is the same for every owner.
#pragma once

#include "hub/image_cache.h"
#include "hub/image_download.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace corvane::menubar {

class MusicArtworkLoader : public QObject {
    Q_OBJECT

public:
    // The counter and event names a loader records under; an empty name
    // records nothing.
    struct Diagnostics {
        QString requestCancelled = QStringLiteral("music_artwork_request_cancelled");
        QString loadStarted = QStringLiteral("music_artwork_load_started");
        QString loadCompleted = QStringLiteral("music_artwork_load_completed");
        QString loadFailed = QStringLiteral("music_artwork_load_failed");
        QString preloadStarted = QStringLiteral("music_artwork_preload_started");
        QString cacheHit = QStringLiteral("music_artwork_cache_hit");
        QString cacheMiss = QStringLiteral("music_artwork_cache_miss");

        // Records nothing.
        static Diagnostics none() { return Diagnostics{{}, {}, {}, {}, {}, {}, {}}; }
    };

    MusicArtworkLoader(QNetworkAccessManager* network, QUrl baseUrl, std::function<void()> refresh,
                       QObject* parent = nullptr, CostLimitedImageCache& cache = sharedMusicArtworkCache());
    // Cancels every running download.
    ~MusicArtworkLoader() override;

    // "artworkUrl", else "metadata.artworkUrl", read as identifier text; "" when neither.
    static QString musicArtworkKey(const QJsonObject& item);
    // Where KEY is downloaded from: http(s) only, resolved against the API base URL.
    std::optional<QUrl> resolvedArtworkURL(const QString& key) const;

    // The cached cover of PLAYER, or a null picture (counts the hit or miss).
    QImage musicArtwork(const QJsonObject& player);

    // Starts the download of PLAYER's cover unless it is cached or under way,
    // after cancelling the downloads of every other key (but the next covers
    // of the queue, with PRELOADNEXT); then (PRELOADNEXT) the covers of the
    // next queue items.
    void loadMusicArtworkIfNeeded(const QJsonObject& player, bool preloadNext = true);
    // Starts downloads for the first three queue items (none for a queue of
    // fewer than two) whose covers are neither cached nor under way.
    void preloadNextTrackArtwork(const QJsonObject& player);
    // Cancels every download whose key is not in KEEP.
    void cancelMusicArtworkTasks(const QSet<QString>& keep = {});

    // The keys being downloaded (musicArtworkTasks).
    QList<QString> runningKeys() const { return tasks_.keys(); }
    bool isLoading(const QString& key) const { return tasks_.contains(key); }

    CostLimitedImageCache& cache() const { return cache_; }

    void setDiagnostics(Diagnostics diagnostics) { diagnostics_ = std::move(diagnostics); }

signals:
    // A picture was stored in the cache under KEY.
    void artworkStored(const QString& key);

private:
    // The keys of the first three queue items (none for a queue of fewer than two).
    static QList<QString> nextTrackKeys(const QJsonObject& player);
    static QSet<QString> nextTrackArtworkKeys(const QJsonObject& player);

    struct Task {
        ImageDownload download;
        quint64 serial = 0;
    };

    void start(const QString& key, const QUrl& url, bool preload, const QJsonObject& player, bool preloadNext);
    void finished(const QString& key, quint64 serial, bool preload, const QJsonObject& player, bool preloadNext,
                  const HubResult<QImage>& result);

    QNetworkAccessManager* network_;
    QUrl baseUrl_;
    std::function<void()> refresh_;
    CostLimitedImageCache& cache_;
    QHash<QString, Task> tasks_;
    quint64 nextSerial_ = 1;
    Diagnostics diagnostics_;
};

}  // namespace corvane::menubar
