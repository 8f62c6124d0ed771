/*
 * Derives a tile's size from the content width once, in the constructor; frame and documentHeight
 * then do plain grid arithmetic on it.
 */
#include "media/media_app_tile_layout.h"

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

MediaAppTileLayout::MediaAppTileLayout(double contentWidth)
{
    // A width of 320 leaves 268 for three tiles, so each is 89 wide. The minimum of 1 keeps sizes
    // positive in a very narrow grid.
    const double tile = std::max(std::floor((contentWidth - 2 * inset - (columns - 1) * gap) / columns), 1.0);
    const double imageHeight = tile / 1.6;
    imageFrame = QRectF(0, 0, tile, imageHeight);
    labelFrame = QRectF(0, imageHeight + 4, tile, 16);
    tileSize = QSizeF(tile, labelFrame.bottom());
}

QRectF MediaAppTileLayout::frame(int index) const
{
    const int column = index % columns;
    const int row = index / columns;
    return {inset + (tileSize.width() + gap) * column, (tileSize.height() + gap) * row, tileSize.width(),
            tileSize.height()};
}

double MediaAppTileLayout::documentHeight(int count) const
{
    if (count <= 0) {
        return 0;
    }
    // Rounds up, so 4 tiles need 2 rows; gaps count only between rows.
    const int rows = (count + columns - 1) / columns;
    return rows * tileSize.height() + (rows - 1) * gap;
}

QRectF mediaAppAspectFillFrame(const QSizeF& source, const QRectF& destination)
{
    // Written as a negated test so that NaN is caught too.
    if (!(source.width() > 0) || !(source.height() > 0)) {
        return destination;
    }
    // A 100x50 source over 80x80 scales by 1.6 to 160x80, so the caller has to clip the overhang.
    const double scale = std::max(destination.width() / source.width(), destination.height() / source.height());
    const QSizeF size = source * scale;
    const QPointF centre = destination.center();
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

}  // namespace corvane::menubar
