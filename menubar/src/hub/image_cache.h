// Shared image caches for music artwork and media-app icons.
//
// Pictures are reduced first (downsampledImage) and then kept in a
// CostLimitedImageCache, which drops the least recently inserted or hit
// picture while either its count or its estimated decoded size (4 bytes per
// pixel) is over its limit. Main thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace corvane::menubar {

class CostLimitedImageCache {
public:
    CostLimitedImageCache(qint64 costLimit, qint64 countLimit, std::function<void()> onEviction = {});

    // Number of pictures held.
    qsizetype count() const { return entries_.size(); }
    qint64 totalCost() const { return totalCost_; }
    qint64 costLimit() const { return costLimit_; }
    qint64 countLimit() const { return countLimit_; }

    // The picture under `key`, marked as just used; a null QImage when absent.
    QImage image(const QString& key);
    bool contains(const QString& key) const { return entries_.contains(key); }

    // Stores `image` under `key` (replacing an older one, which is not an
    // eviction), then evicts least recently used pictures while over a limit.
    void insert(const QImage& image, const QString& key);

    // Estimated decoded size: 4 x width x height pixels, each side at least 1.
    static qint64 cost(const QImage& image);

private:
    struct Entry {
        QImage image;
        qint64 cost = 0;
        std::uint64_t lastAccess = 0;
    };

    QHash<QString, Entry> entries_;
    qint64 totalCost_ = 0;
    std::uint64_t accessSequence_ = 0;
    qint64 costLimit_;
    qint64 countLimit_;
    std::function<void()> onEviction_;
};

// Music artwork: 4 MiB, 64 pictures; evictions counted as "image_cache_eviction".
CostLimitedImageCache& sharedMusicArtworkCache();
// Media-app icons: 4 MiB, 96 pictures; evictions counted as "image_cache_eviction".
CostLimitedImageCache& sharedMediaAppIconCache();

// Decodes `data` and redraws it into an 8-bit RGBA bitmap whose longer side is
// at most `maxPixelDimension` (never enlarged, each side at least 1 pixel).
// A null QImage when the data is not an image (or is too large to decode).
// Formats that can (JPEG) decode straight at the reduced size. Pure and
// thread-safe: the download helper runs it away from the GUI thread.
QImage downsampledImage(const QByteArray& data, int maxPixelDimension);

// The key that tells pictures apart: "<width>x<height>-<serial>", sides in
// points with at least one fractional digit ("128.0x64.0-..."), serial the
// picture's own serial number (QImage::cacheKey), never a memory address. The
// same picture always gives the same key; two pictures never share one.
QString imageCacheKey(const QImage& image);

}  // namespace corvane::menubar
