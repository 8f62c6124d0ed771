// CostLimitedImageCache eviction, downsampling and image keys.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include "hub/image_cache.h"

namespace corvane::menubar {
namespace {

// Checks the cost-limited image cache, the downsampler and the image keys on pictures made in
// memory. encoded() turns such a picture into file bytes for downsampledImage(), and crc32() lets
// an altered PNG header keep a matching checksum. CacheFixture counts the cache's eviction
// callbacks, so tests can compare that number with the entries and cost left after a series of
// inserts.
QImage picture(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A failed save is reported here, so it is not mistaken for a decoding failure in the calling
// test.
QByteArray encoded(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// The CRC-32 that PNG chunks use, worked out bit by bit with the reversed polynomial.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up would be sign-extended and flip
        // the upper 24 bits as well.
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // The bracket is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The callback captures this, so a fixture must not be copied or moved. evictions comes first so
// that it exists before the cache can call back.
struct CacheFixture {
    int evictions = 0;
    CostLimitedImageCache cache;
    CacheFixture(qint64 cost, qint64 count) : cache(cost, count, [this] { ++evictions; }) {}
};

TEST(ImageCacheTest, CostIsFourBytesPerPixel)
{
    EXPECT_EQ(CostLimitedImageCache::cost(picture(128, 64)), 4 * 128 * 64);
    // A null image has no pixels but is charged as one, so no entry is free.
    EXPECT_EQ(CostLimitedImageCache::cost(QImage()), 4);
}

TEST(ImageCacheTest, ReplacingAKeyIsNoEviction)
{
    CacheFixture f(1 << 20, 4);
    f.cache.insert(picture(10, 10), QStringLiteral("k"));
    f.cache.insert(picture(20, 20), QStringLiteral("k"));
    EXPECT_EQ(f.cache.count(), 1);
    // 1600 and not 2000: the 400 bytes of the replaced picture have to be taken off the total.
    EXPECT_EQ(f.cache.totalCost(), 4 * 20 * 20);
    EXPECT_EQ(f.evictions, 0);
    EXPECT_EQ(f.cache.image(QStringLiteral("k")).width(), 20);
    EXPECT_TRUE(f.cache.image(QStringLiteral("missing")).isNull());
}

TEST(ImageCacheTest, CountLimitDropsTheLeastRecentlyUsed)
{
    // Each picture costs 65,536 bytes, so 64 of them fill the count limit and the 4 MiB cost limit
    // exactly, without an eviction. The next insert exceeds both.
    CacheFixture f(4 * 1024 * 1024, 64);
    for (int i = 0; i < 64; ++i) {
        f.cache.insert(picture(128, 128), QStringLiteral("a%1").arg(i));
    }
    // A hit on the oldest saves it; the next oldest goes instead.
    EXPECT_FALSE(f.cache.image(QStringLiteral("a0")).isNull());
    f.cache.insert(picture(128, 128), QStringLiteral("a64"));
    EXPECT_EQ(f.cache.count(), 64);
    EXPECT_EQ(f.evictions, 1);
    EXPECT_TRUE(f.cache.contains(QStringLiteral("a0")));
    EXPECT_FALSE(f.cache.contains(QStringLiteral("a1")));
    f.cache.insert(picture(128, 128), QStringLiteral("a65"));
    EXPECT_FALSE(f.cache.contains(QStringLiteral("a2")));
    EXPECT_EQ(f.evictions, 2);
}

TEST(ImageCacheTest, CostLimitEvictsAndAnOversizedPictureEmptiesTheCache)
{
    // The limit is 120,000 bytes and each picture costs 40,000, so three fit exactly; reaching the
    // limit is not yet exceeding it.
    CacheFixture f(4 * 100 * 100 * 3, 100);
    for (int i = 0; i < 3; ++i) {
        f.cache.insert(picture(100, 100), QStringLiteral("p%1").arg(i));
    }
    EXPECT_EQ(f.evictions, 0);
    f.cache.insert(picture(100, 100), QStringLiteral("p3"));
    EXPECT_EQ(f.evictions, 1);
    EXPECT_FALSE(f.cache.contains(QStringLiteral("p0")));
    // 640,000 bytes exceed the limit even alone, so eviction goes on through the older entries to
    // the new picture itself.
    f.cache.insert(picture(400, 400), QStringLiteral("huge"));
    EXPECT_EQ(f.cache.count(), 0);
    EXPECT_EQ(f.cache.totalCost(), 0);
    // p0 earlier, then p1, p2 and p3, then the huge one.
    EXPECT_EQ(f.evictions, 1 + 3 + 1);
}

TEST(ImageCacheTest, SharedCachesHaveTheirLimits)
{
    EXPECT_EQ(sharedMusicArtworkCache().costLimit(), 4194304);
    EXPECT_EQ(sharedMusicArtworkCache().countLimit(), 64);
    EXPECT_EQ(sharedMediaAppIconCache().costLimit(), 4194304);
    // At 128x128 the cost limit already stops at 64 pictures, so a count of 96 is reached only
    // with smaller icons.
    EXPECT_EQ(sharedMediaAppIconCache().countLimit(), 96);
    EXPECT_NE(&sharedMusicArtworkCache(), &sharedMediaAppIconCache());
}

TEST(ImageCacheTest, DownsampledSizes)
{
    struct Case {
        int width, height, max;
        int newWidth, newHeight;
    };
    // The longer side shrinks to max and the other follows: 1000x500 becomes 128x64. Smaller
    // pictures keep their size. Neither side drops below 1: 3x1000 at 256 would be 0.77 wide, and
    // a max of 0 counts as 1.
    const Case cases[] = {
        {1000, 500, 128, 128, 64},
        {100, 100, 128, 100, 100},
        {3, 1000, 256, 1, 256},
        {500, 1000, 128, 64, 128},
        {300, 3, 128, 128, 1},
        {10, 10, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const QImage result = downsampledImage(encoded(picture(c.width, c.height)), c.max);
        ASSERT_FALSE(result.isNull()) << c.width << "x" << c.height;
        EXPECT_EQ(result.size(), QSize(c.newWidth, c.newHeight)) << c.width << "x" << c.height;
        EXPECT_EQ(result.format(), QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(result.devicePixelRatio(), 1.0);
    }
}

TEST(ImageCacheTest, DownsamplingKeepsColourAndAlpha)
{
    QImage source(64, 64, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    {
        // The painter lives in its own block so that painting has ended before source is encoded.
        QPainter painter(&source);
        painter.fillRect(0, 0, 32, 64, QColor(0, 0, 255));
    }
    const QImage result = downsampledImage(encoded(source), 16);
    ASSERT_EQ(result.size(), QSize(16, 16));
    // Shrinking by 4 moves the colour edge from column 32 to 8. Columns 2 and 13 lie well away
    // from it, where scaling mixes nothing in.
    EXPECT_EQ(result.pixelColor(2, 8), QColor(0, 0, 255));
    EXPECT_EQ(result.pixelColor(13, 8).alpha(), 0);
}

TEST(ImageCacheTest, UndecodableDataGivesNothing)
{
    EXPECT_TRUE(downsampledImage(QByteArray(), 128).isNull());
    EXPECT_TRUE(downsampledImage(QByteArray("not an image at all"), 128).isNull());
    // 30 bytes end inside the checksum of the header chunk, so the size is readable but there is
    // no pixel data.
    QByteArray truncated = encoded(picture(50, 50)).left(30);
    EXPECT_TRUE(downsampledImage(truncated, 128).isNull());
    // A PNG header claiming a gigantic picture is refused rather than allocated.
    QByteArray bomb = encoded(picture(1, 1));
    // IHDR width and height live at offsets 16 and 20.
    const char huge[4] = {0x00, 0x01, 0x00, 0x00};  // 65536
    // PNG stores numbers with the high byte first. 65536 x 65536 pixels at four bytes each would
    // take 16 GiB.
    bomb.replace(16, 4, QByteArray(huge, 4));
    bomb.replace(20, 4, QByteArray(huge, 4));
    // Keep the header's checksum right, so only the size can make it fail.
    const quint32 crc = crc32(bomb.mid(12, 17));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    bomb.replace(29, 4, QByteArray(crcBytes, 4));
    EXPECT_TRUE(downsampledImage(bomb, 128).isNull());
}

TEST(ImageCacheTest, ImageKeysUseSerialNumbers)
{
    const QImage a = picture(128, 128);
    const QImage b = picture(128, 128);
    // Copies of a QImage share their data and serial until one is changed, so a and its copy get
    // one key. b has equal pixels but a serial of its own: the key does not compare content.
    const QImage copyOfA = a;
    const QString keyA = imageCacheKey(a);
    EXPECT_TRUE(keyA.startsWith(QStringLiteral("128.0x128.0-"))) << keyA.toStdString();
    EXPECT_EQ(imageCacheKey(a), keyA);
    EXPECT_EQ(imageCacheKey(copyOfA), keyA);
    EXPECT_NE(imageCacheKey(b), keyA);
    // The serial is Qt's image serial, not where the picture lives in memory.
    EXPECT_EQ(keyA.section(QLatin1Char('-'), 1), QString::number(a.cacheKey()));
    EXPECT_NE(keyA.section(QLatin1Char('-'), 1).toULongLong(), reinterpret_cast<quintptr>(&a));
    QImage retina = picture(256, 100);
    retina.setDevicePixelRatio(2.0);
    EXPECT_TRUE(imageCacheKey(retina).startsWith(QStringLiteral("128.0x50.0-")));
    // 3x1 pixels at a ratio of 2 give 1.5 and 0.5: the key holds the size in device-independent
    // units and keeps the fraction.
    QImage odd = picture(3, 1);
    odd.setDevicePixelRatio(2.0);
    EXPECT_TRUE(imageCacheKey(odd).startsWith(QStringLiteral("1.5x0.5-")));
}

}  // namespace
}  // namespace corvane::menubar
