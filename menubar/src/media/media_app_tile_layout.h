// The app tiles of a media device's app grid as values: what one tile shows
// and where every tile of a grid sits. No display needed.
//
// Geometry is in points in the grid's scroll document, whose origin is its
// top-left corner (y grows downwards): three columns with a left margin of 16
// and gaps of 10, the first row at y 0.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace corvane::menubar {

struct MediaAppTileModel {
    QString id;              // the app's id as the hub gives it; the tile's key in its grid
    QString name;            // caption
    QString iconKey;         // an icon is accepted for the tile only under this key
    QImage image;            // the icon; null while none is known
    QString fallbackSymbol;  // drawn while there is no icon
};

struct MediaAppTileLayout {
    static constexpr int columns = 3;
    static constexpr double inset = 16;
    static constexpr double gap = 10;

    QSizeF tileSize;
    QRectF imageFrame;  // inside a tile
    QRectF labelFrame;  // inside a tile

    explicit MediaAppTileLayout(double contentWidth);

    // The frame of the tile at INDEX in the document.
    QRectF frame(int index) const;
    // The height of a document holding COUNT tiles (0 for none).
    double documentHeight(int count) const;
};

// The rectangle in which a picture of SOURCE size covers DESTINATION
// completely, centred on it; DESTINATION itself for an empty source.
QRectF mediaAppAspectFillFrame(const QSizeF& source, const QRectF& destination);

}  // namespace corvane::menubar
