/*
 * Two sources feed a tile: fixed tables that map an app id or a name to a symbol, and inline data
 * URLs that are decoded into images. inlineImage runs its tests from cheap to costly and hands
 * only fully checked bytes to downsampledImage, while shownIcon later cuts an image to the size a
 * tile needs. The tables are built on first use and then only read. The one value that changes at
 * run time is an atomic counter.
 */
#include "media/media_app_icons.h"

#include "hub/image_cache.h"
#include "hub/image_download.h"

#include <QHash>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace corvane::menubar::MediaAppIcons {
namespace {

const QHash<QString, QString>& symbols()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("com.apple.TVAppStore"), QStringLiteral("bag")},
        {QStringLiteral("com.apple.Arcade"), QStringLiteral("gamecontroller.fill")},
        {QStringLiteral("com.apple.TVHomeSharing"), QStringLiteral("rectangle.inset.filled.on.rectangle")},
        {QStringLiteral("com.apple.TVMovies"), QStringLiteral("film")},
        {QStringLiteral("com.apple.TVMusic"), QStringLiteral("music.note")},
        {QStringLiteral("com.apple.TVPhotos"), QStringLiteral("photo.fill")},
        {QStringLiteral("com.apple.TVSearch"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("com.apple.TVSettings"), QStringLiteral("gearshape.fill")},
        {QStringLiteral("com.apple.TVWatchList"), QStringLiteral("tv.fill")},
        {QStringLiteral("com.apple.TVShows"), QStringLiteral("tv")},
        {QStringLiteral("com.apple.Sing"), QStringLiteral("music.mic")},
        {QStringLiteral("com.apple.facetime"), QStringLiteral("video.fill")},
        {QStringLiteral("com.apple.Fitness"), QStringLiteral("figure.run")},
        {QStringLiteral("com.apple.podcasts"), QStringLiteral("antenna.radiowaves.left.and.right")},
    };
    return table;
}

// The keys have to be lower case without outer spaces, because fallbackSymbol trims and
// lower-cases the name before it looks here; a key with a capital would never match.
const QHash<QString, QString>& nameSymbols()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("app store"), QStringLiteral("bag")},
        {QStringLiteral("arcade"), QStringLiteral("gamecontroller.fill")},
        {QStringLiteral("tv"), QStringLiteral("tv")},
        {QStringLiteral("settings"), QStringLiteral("gearshape.fill")},
        {QStringLiteral("search"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("music"), QStringLiteral("music.note")},
        {QStringLiteral("photos"), QStringLiteral("photo.fill")},
        {QStringLiteral("podcasts"), QStringLiteral("antenna.radiowaves.left.and.right")},
        {QStringLiteral("fitness"), QStringLiteral("figure.run")},
        {QStringLiteral("facetime"), QStringLiteral("video.fill")},
    };
    return table;
}

// Raised once the Base64 text has passed, so refused URLs do not count, but bytes that turn out to
// be no image do. Being atomic, it can be read from another thread.
std::atomic<int> guiThreadDecodes{0};

// "=" is left out on purpose: padding is counted apart, so one in the middle, as in "A=B=", fails
// here.
bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<QString> builtInSymbol(const QString& appId)
{
    const auto found = symbols().constFind(appId);
    if (found == symbols().constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QString fallbackSymbol(const QString& appId, const QString& name)
{
    if (auto symbol = builtInSymbol(appId)) {
        return *symbol;
    }
    // With an unknown id, " Music " becomes "music" and gives "music.note".
    return nameSymbols().value(name.trimmed().toLower(), QStringLiteral("app.fill"));
}

std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    // Qt's own strict mode still lets some malformed padding through, so the
    // shape is checked first: whole quads, "=" only as the last one or two.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // "TWE=" counts one and "TQ==" two. The count stops at two, so "T===" leaves a "=" among the
    // characters tested below and is refused. Empty text has no padding and passes this shape
    // check.
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text.at(text.size() - 1 - padding) == '=') {
        ++padding;
    }
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text.at(i))) {
            return std::nullopt;
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

QImage inlineImage(const QString& appId, const QString& iconURL)
{
    // Built-in apps leave before any decoding, since their symbol wins over an icon the hub may
    // send.
    if (builtInSymbol(appId)) {
        return {};
    }
    if (iconURL.size() > kMaxInlineURLLength || !iconURL.startsWith(QLatin1String("data:image/"))) {
        return {};
    }
    // The first comma ends the URL's header, and ";base64" must stand directly before it:
    // "data:image/png;base64,AAAA" goes on, while "data:image/png,AAAA" is refused.
    const qsizetype comma = iconURL.indexOf(u',');
    if (comma < 0 || !QStringView(iconURL).left(comma).endsWith(QLatin1String(";base64"))) {
        return {};
    }
    const QString payload = iconURL.mid(comma + 1);
    // Anything outside Latin-1 is outside the alphabet too.
    for (const QChar c : payload) {
        if (c.unicode() > 0x7f) {
            return {};
        }
    }
    const std::optional<QByteArray> bytes = strictBase64(payload.toLatin1());
    if (!bytes) {
        return {};
    }
    // Without an application object there is no GUI thread to compare with, so nothing is counted.
    if (const QCoreApplication* app = QCoreApplication::instance(); app != nullptr && QThread::currentThread() == app->thread()) {
        ++guiThreadDecodes;
    }
    return downsampledImage(*bytes, kMediaAppIconPixels);
}

int inlineDecodesOnGuiThread()
{
    return guiThreadDecodes.load();
}

QImage shownIcon(const QImage& icon, const QSizeF& area)
{
    if (icon.isNull()) {
        return icon;
    }
    // The larger ratio makes both sides cover the area. A 256x128 icon for a 64x40 area has ratios
    // 0.25 and 0.3125, so it becomes 80x40.
    const double scale = std::max(area.width() / icon.width(), area.height() / icon.height());
    if (scale >= 1) {
        return icon;
    }
    // An area of zero size gives scale 0; the lower bound of 1 keeps the result from becoming a
    // null image.
    const QSize size(std::max(1, static_cast<int>(std::lround(icon.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(icon.height() * scale))));
    return icon.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace corvane::menubar::MediaAppIcons
