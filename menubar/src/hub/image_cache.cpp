/*
 * Shrinks encoded pictures to small bitmaps and keeps such bitmaps in memory under a count limit
 * and a cost limit. downsampledImage() is independent of the caches; callers insert its result
 * themselves under a key of their choice. Each cache stamps its entries from a growing access
 * counter, and insert() uses those stamps to pick what to evict.
 */
#include "hub/image_cache.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "hub/runtime_diagnostics.h"

namespace corvane::menubar {

namespace {

// Applies to each shared cache separately. One 1024 x 1024 picture costs 4194304 bytes and just
// fits, because eviction starts only above the limit.
constexpr qint64 kSharedCostLimit = 4 * 1024 * 1024;
// Largest decoded picture, in MiB, that is read at all (a 4000 x 4000 photo takes 61).
constexpr int kDecodeAllocationLimitMiB = 128;

// Width and height in pixels of a picture, each at least 1.
QSize pixelSize(const QImage& image)
{
    return QSize(std::max(1, image.width()), std::max(1, image.height()));
}

// A side in points with at least one fractional digit: 128 gives "128.0".
QString pointText(double value)
{
    std::array<char, 64> buffer{};
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, independent of the locale.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (result.ec != std::errc()) {
        return QStringLiteral("0.0");
    }
    QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
    // Text with an exponent is left alone, since a suffix after it would no longer read as a
    // number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && std::isfinite(value)) {
        text += QLatin1String(".0");
    }
    return text;
}

}  // namespace

CostLimitedImageCache::CostLimitedImageCache(qint64 costLimit, qint64 countLimit, std::function<void()> onEviction)
    : costLimit_(costLimit), countLimit_(countLimit), onEviction_(std::move(onEviction))
{
}

qint64 CostLimitedImageCache::cost(const QImage& image)
{
    const QSize size = pixelSize(image);
    // Widened before multiplying, since a 30000 x 30000 picture needs 3.6 billion bytes, more than
    // an int holds. A null image counts as 1 x 1 and costs 4.
    return std::max<qint64>(1, 4 * static_cast<qint64>(size.width()) * static_cast<qint64>(size.height()));
}

QImage CostLimitedImageCache::image(const QString& key)
{
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return {};
    }
    // A hit renews the stamp and so delays eviction; contains() does not.
    it->lastAccess = ++accessSequence_;
    return it->image;
}

void CostLimitedImageCache::insert(const QImage& image, const QString& key)
{
    if (const auto it = entries_.find(key); it != entries_.end()) {
        // The old cost must leave the total before the entry goes, or replacing a key would
        // inflate totalCost_ for good.
        totalCost_ -= it->cost;
        entries_.erase(it);
    }
    const qint64 imageCost = cost(image);
    entries_.insert(key, Entry{image, imageCost, ++accessSequence_});
    totalCost_ += imageCost;

    // The new entry has the highest stamp, so it is evicted last. A picture that alone exceeds
    // costLimit_ first pushes out all the others and then itself, leaving the cache empty with a
    // total of 0.
    while (!entries_.isEmpty() && (entries_.size() > countLimit_ || totalCost_ > costLimit_)) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->lastAccess < oldest->lastAccess) {
                oldest = it;
            }
        }
        totalCost_ -= oldest->cost;
        entries_.erase(oldest);
        // Called once per evicted picture, after the entry and its cost are gone, so the callback
        // sees consistent totals.
        if (onEviction_) {
            onEviction_();
        }
    }
}

CostLimitedImageCache& sharedMusicArtworkCache()
{
    static CostLimitedImageCache cache(kSharedCostLimit, 64, [] {
        RuntimeDiagnostics::menuBar().count(QStringLiteral("image_cache_eviction"), 1);
    });
    return cache;
}

CostLimitedImageCache& sharedMediaAppIconCache()
{
    static CostLimitedImageCache cache(kSharedCostLimit, 96, [] {
        RuntimeDiagnostics::menuBar().count(QStringLiteral("image_cache_eviction"), 1);
    });
    return cache;
}

QImage downsampledImage(const QByteArray& data, int maxPixelDimension)
{
    if (data.isEmpty()) {
        return {};
    }
    maxPixelDimension = std::max(1, maxPixelDimension);  // each side is at least 1 pixel anyway
    // Declared before the reader, which keeps a pointer to it and must be destroyed first.
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Pictures whose decoded size would be absurd are refused before any
    // memory is taken, so hostile data cannot exhaust memory.
    reader.setAllocationLimit(kDecodeAllocationLimitMiB);

    const auto side = [](int length, double scale) {
        const double scaled = std::round(static_cast<double>(length) * scale);  // halves away from zero
        // Thin pictures keep at least one pixel: 1000 x 3 reduced to 100 has scale 0.1, and the
        // short side 0.3 rounds to 0 and becomes 1.
        return std::max(1, static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(length))));
    };
    const auto fitted = [&side, maxPixelDimension](QSize size) {
        const int width = std::max(1, size.width());
        const int height = std::max(1, size.height());
        // Capped at 1.0 so small pictures are not enlarged. For 4000 x 3000 and a limit of 128 the
        // scale is 0.032, giving 128 x 96.
        const double scale
            = std::min(1.0, static_cast<double>(maxPixelDimension) / static_cast<double>(std::max(width, height)));
        return QSize(side(width, scale), side(height, scale));
    };

    // Formats that can decode at a smaller size (JPEG) do so: a large photo
    // never exists in memory at full size. Orientation swaps the sides, so
    // the scaled read is only asked for pictures that keep theirs.
    const QSize stated = reader.size();
    const bool keepsSides = reader.transformation() == QImageIOHandler::TransformationNone
                            || reader.transformation() == QImageIOHandler::TransformationMirror
                            || reader.transformation() == QImageIOHandler::TransformationFlip
                            || reader.transformation() == QImageIOHandler::TransformationRotate180;
    if (stated.isValid() && keepsSides && std::max(stated.width(), stated.height()) > maxPixelDimension) {
        reader.setScaledSize(fitted(stated));
    }
    QImage source = reader.read();
    if (source.isNull()) {
        return {};
    }

    // Computed again from the decoded picture, whose sides may have been swapped by its
    // orientation or already reduced. In the reduced case the scale is 1.0 and the size stays.
    const QSize target = fitted(source.size());
    QImage bitmap(target, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) {
        return {};
    }
    // A new QImage has uninitialised pixels, so it is filled before painting.
    bitmap.fill(Qt::transparent);
    bitmap.setDevicePixelRatio(1.0);
    {
        QPainter painter(&bitmap);
        // Source mode copies colour and alpha as they are instead of blending them with the
        // background.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setOpacity(1.0);
        painter.drawImage(QRect(QPoint(0, 0), target), source);
    }
    return bitmap;
}

QString imageCacheKey(const QImage& image)
{
    // Pixels divided by the ratio give points, so 256 pixels at ratio 2 become "128.0". The
    // fallback avoids dividing by zero.
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const double pointWidth = static_cast<double>(image.width()) / ratio;
    const double pointHeight = static_cast<double>(image.height()) / ratio;
    return pointText(pointWidth) + QLatin1Char('x') + pointText(pointHeight) + QLatin1Char('-')
           + QString::number(image.cacheKey());
}

}  // namespace corvane::menubar
