#include "platform/symbol_catalogue.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

// The drawings live in a static library's resource; make sure they are linked
// in and registered before the first look-up.
static void initSymbolResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    (void)done;
}

namespace corvane::menubar {

namespace {

const QString kPrefix = QStringLiteral(":/corvane/symbols/");
constexpr int kDrawnSymbolCacheSize = 512;

// Symbol names are lower-case words separated by dots ("speaker.wave.2.fill");
// anything else (a path, a "..") is not a name and never reaches the resources.
bool isWellFormedName(const QString& name)
{
    if (name.isEmpty() || name.size() > 80 || name.startsWith(u'.') || name.endsWith(u'.')
        || name.contains(QStringLiteral(".."))) {
        return false;
    }
    for (QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QColor defaultTint()
{
    if (QGuiApplication::instance() != nullptr) {
        return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    }
    return Qt::black;
}

} // namespace

QString SymbolCatalogue::resourcePath(const QString& name)
{
    initSymbolResources();
    if (!isWellFormedName(name)) {
        return {};
    }
    const QString path = kPrefix + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

bool SymbolCatalogue::contains(const QString& name)
{
    return !resourcePath(name).isEmpty();
}

QStringList SymbolCatalogue::names()
{
    initSymbolResources();
    QStringList result;
    const QDir dir(kPrefix);
    for (const QString& file : dir.entryList({QStringLiteral("*.svg")}, QDir::Files)) {
        result << file.chopped(4);
    }
    result.sort();
    return result;
}

QImage SymbolCatalogue::image(const QString& name, QSize size, const QColor& tint,
                              qreal devicePixelRatio)
{
    // Views are rebuilt often with the same few symbols: drawings already
    // made are kept (a bounded number, least recently used out first).
    static QMutex mutex;
    static QCache<QString, QImage> drawn(kDrawnSymbolCacheSize);
    const QColor ink = tint.isValid() ? tint : defaultTint();
    const QString key = name + u'|' + QString::number(size.width()) + u'x' + QString::number(size.height()) + u'|'
                        + QString::number(ink.rgba(), 16) + u'|' + QString::number(devicePixelRatio);
    {
        QMutexLocker lock(&mutex);
        if (const QImage* cached = drawn.object(key)) {
            return *cached;
        }
    }
    QImage made = drawImage(name, size, ink, devicePixelRatio);
    if (!made.isNull()) {
        QMutexLocker lock(&mutex);
        drawn.insert(key, new QImage(made));
    }
    return made;
}

QImage SymbolCatalogue::drawImage(const QString& name, QSize size, const QColor& ink, qreal devicePixelRatio)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || size.isEmpty() || !(devicePixelRatio > 0)) {
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    const QSize pixels(std::max(1, int(std::lround(size.width() * devicePixelRatio))),
                       std::max(1, int(std::lround(size.height() * devicePixelRatio))));
    QImage drawing(pixels, QImage::Format_ARGB32);
    drawing.fill(Qt::transparent);
    {
        QPainter painter(&drawing);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing's aspect ratio, centred.
        const QSizeF natural = renderer.defaultSize().isEmpty() ? QSizeF(24, 24)
                                                                : QSizeF(renderer.defaultSize());
        const QSizeF fitted = natural.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        const QRectF target((pixels.width() - fitted.width()) / 2.0,
                            (pixels.height() - fitted.height()) / 2.0, fitted.width(),
                            fitted.height());
        renderer.render(&painter, target);
    }
    // Template image: dark ink becomes the tint, white marks inside a shape
    // (the check of "checkmark.circle.fill") become holes.
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = in[x];
            const double lightness = (qRed(p) + qGreen(p) + qBlue(p)) / (3.0 * 255.0);
            const double coverage = (qAlpha(p) / 255.0) * (1.0 - lightness) * ink.alphaF();
            const int a = int(std::lround(coverage * 255.0));
            out[x] = qRgba(ink.red() * a / 255, ink.green() * a / 255, ink.blue() * a / 255, a);
        }
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap SymbolCatalogue::pixmap(const QString& name, QSize size, const QColor& tint,
                                qreal devicePixelRatio)
{
    const QImage img = image(name, size, tint, devicePixelRatio);
    if (img.isNull()) {
        return {};
    }
    return QPixmap::fromImage(img);
}

QIcon SymbolCatalogue::icon(const QString& name, const QColor& tint, const std::optional<QColor>& disabled)
{
    if (!contains(name)) {
        return {};
    }
    // Each side drawn as it is, so that the usual sides (the menu rows' 14 and
    // 18 points among them) at one, two and three pixels per point are never
    // scaled, which would blur them.
    QIcon icon;
    for (int side : {12, 14, 16, 18, 22, 24, 28, 32, 36, 42, 48, 54, 64, 96}) {
        icon.addPixmap(pixmap(name, QSize(side, side), tint));
        if (disabled) {
            icon.addPixmap(pixmap(name, QSize(side, side), *disabled), QIcon::Disabled);
        }
    }
    return icon;
}

} // namespace corvane::menubar
