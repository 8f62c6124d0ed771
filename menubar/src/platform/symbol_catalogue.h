// The symbol catalogue: our own drawings keyed by the system's symbol names
// ("house.fill", "play.fill", "lightbulb", ...).
//
// Symbols are template images: the drawings are shapes in one colour and are
// tinted when rendered (with the palette's text colour unless told otherwise).
// An unknown name gives a null image/icon. Widgets that show a symbol keep its
// name in the Qt property "symbolName", so tests compare names, not pixels.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::menubar {

class SymbolCatalogue {
public:
    // Name of the Qt property in which widgets keep the symbol they show.
    static constexpr const char* kSymbolNameProperty = "symbolName";

    // True when a drawing exists for `name` (exact, case-sensitive).
    static bool contains(const QString& name);

    // Every known symbol name, sorted.
    static QStringList names();

    // The drawing rendered at `size` pixels (device-independent size times
    // `devicePixelRatio`), tinted with `tint` (an invalid colour means the
    // palette's text colour). Unknown name or empty size: a null image.
    static QImage image(const QString& name, QSize size, const QColor& tint = QColor(),
                        qreal devicePixelRatio = 1.0);
    static QPixmap pixmap(const QString& name, QSize size, const QColor& tint = QColor(),
                          qreal devicePixelRatio = 1.0);

    // An icon that renders the drawing tinted at any size; with `disabled`, its
    // disabled mode is drawn in that colour at the same sizes. Unknown name:
    // a null icon.
    static QIcon icon(const QString& name, const QColor& tint = QColor(),
                      const std::optional<QColor>& disabled = std::nullopt);

    // The Qt resource path of a symbol's drawing (empty for an unknown name).
    static QString resourcePath(const QString& name);

private:
    // Renders and tints one drawing (image() keeps the results).
    static QImage drawImage(const QString& name, QSize size, const QColor& ink, qreal devicePixelRatio);
};

} // namespace corvane::menubar
