/*
 * Shows app tiles in a scroll area while keeping widgets only for the rows near the visible part.
 * The constructor reduces the id list to distinct grid places, which stay fixed afterwards.
 * layoutGrid() then sizes the grid, its document and the existing tiles, and ends in
 * updateTiles(), which moves the band nearFirst_ to nearEnd_ (end excluded) and makes or drops
 * tiles to match. A resize enters at layoutGrid(), scrolling directly at updateTiles(). Outside
 * updateTiles(), tiles_ holds the tiles of the current band.
 */
#include "media/media_app_grid_view.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace corvane::menubar {

MediaAppGridView::MediaAppGridView(int width, const std::vector<MediaAppTileModel>& apps,
                                   MediaAppTileView::LaunchCallback onLaunch, QWidget* parent)
    : MediaAppGridView(
          width,
          [&apps] {
              QStringList ids;
              ids.reserve(static_cast<qsizetype>(apps.size()));
              for (const MediaAppTileModel& model : apps) {
                  ids.push_back(model.id);
              }
              // The id list is built at once, so a reference is enough there. The model source
              // below copies the whole vector, because it is called again whenever scrolling makes
              // a tile, long after the caller's vector may be gone.
              return ids;
          }(),
          [apps](int index) { return apps[static_cast<std::size_t>(index)]; }, std::move(onLaunch), parent)
{
}

MediaAppGridView::MediaAppGridView(int width, const QStringList& ids, ModelSource modelFor,
                                   MediaAppTileView::LaunchCallback onLaunch, QWidget* parent)
    : QWidget(parent)
    , modelFor_(std::move(modelFor))
    , onLaunch_(std::move(onLaunch))
{
    indexOf_.reserve(ids.size());
    // Ids a, b, a, c give the places a, b, c with listIndexes_ 0, 1, 3. The two numberings drift
    // apart after a duplicate: appIds_ and the layout use the place, modelFor_ the list index.
    for (int index = 0; index < ids.size(); ++index) {
        const QString& id = ids.at(index);
        if (!indexOf_.contains(id)) {
            indexOf_.insert(id, static_cast<int>(appIds_.size()));
            appIds_.push_back(id);
            listIndexes_.push_back(index);
        }
    }
    // A provisional height; layoutGrid() lowers it to what the apps need.
    resize(width, kMaxHeight);

    scrollView_ = new QScrollArea(this);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setWidgetResizable(false);
    document_ = new QWidget;
    scrollView_->setWidget(document_);
    // No background of its own: the menu shows through, as under every row.
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    document_->setAutoFillBackground(false);
    scrollView_->setGeometry(rect());
    connect(scrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateTiles(); });

    layout_ = MediaAppTileLayout(width);
    layoutGrid();
}

void MediaAppGridView::updateImage(const QImage& image, const QString& appId, const QString& iconKey)
{
    if (MediaAppTileView* tile = tiles_.value(appId)) {
        tile->updateImage(image, iconKey);
    }
}

QImage MediaAppGridView::shownImage(const QString& iconKey) const
{
    // Tiles without an icon key would all match an empty one and could return an unrelated
    // picture.
    if (iconKey.isEmpty()) {
        return {};
    }
    for (const MediaAppTileView* tile : tiles_) {
        if (tile->model().iconKey == iconKey && !tile->model().image.isNull()) {
            return tile->model().image;
        }
    }
    return {};
}

void MediaAppGridView::setIconProvider(IconProvider provider)
{
    iconProvider_ = std::move(provider);
    if (!iconProvider_) {
        return;
    }
    for (int index = nearFirst_; index < nearEnd_; ++index) {
        MediaAppTileView* tile = tiles_.value(appIds_.at(index));
        if (tile != nullptr && tile->model().image.isNull()) {
            const QImage image = iconProvider_(tile->model());
            if (!image.isNull()) {
                // Passing the tile's own key is what makes it accept the image.
                tile->updateImage(image, tile->model().iconKey);
            }
        }
    }
}

QStringList MediaAppGridView::nearAppIds() const
{
    return appIds_.mid(nearFirst_, nearEnd_ - nearFirst_);
}

QList<int> MediaAppGridView::nearListIndexes() const
{
    return listIndexes_.mid(nearFirst_, nearEnd_ - nearFirst_);
}

// Works out which places lie within one view height of the visible part, then brings tiles_ in
// line. Safe to repeat: with an unchanged band and all tiles present it makes nothing and calls
// nobody.
void MediaAppGridView::updateTiles()
{
    const int count = static_cast<int>(appIds_.size());
    const double pitch = layout_.tileSize.height() + MediaAppTileLayout::gap;
    const int view = std::max(height(), 1);
    const int top = scrollView_->verticalScrollBar()->value();
    // With a pitch of 80, a view of 320 and a scroll position of 800, the band runs from row (800
    // - 320) / 80 = 6 up to, not including, row (800 + 640) / 80 = 18. Rounding down here and up
    // for the end keeps partly covered rows in.
    const int firstRow = std::max(0, static_cast<int>(std::floor((top - view) / pitch)));
    const int endRow = static_cast<int>(std::ceil((top + 2.0 * view) / pitch));
    // Clamped to the number of apps, since the last row may be incomplete and the band may reach
    // past the end of the list.
    const int first = std::min(count, firstRow * MediaAppTileLayout::columns);
    const int end = std::min(count, endRow * MediaAppTileLayout::columns);
    const bool changed = first != nearFirst_ || end != nearEnd_;
    nearFirst_ = first;
    nearEnd_ = end;

    // Tiles that left the band go (later: one may be under the pointer).
    for (auto tile = tiles_.begin(); tile != tiles_.end();) {
        const int index = indexOf_.value(tile.key(), -1);
        if (index >= nearFirst_ && index < nearEnd_) {
            ++tile;
            continue;
        }
        // Hidden at once because deletion waits for the event loop. It leaves tiles_ here too, so
        // scrolling back makes a fresh tile rather than finding a dying one.
        tile.value()->hide();
        tile.value()->deleteLater();
        tile = tiles_.erase(tile);
    }
    bool made = false;
    for (int index = first; index < end; ++index) {
        if (tiles_.contains(appIds_.at(index))) {
            continue;
        }
        MediaAppTileModel model = modelFor_(listIndexes_.at(index));
        // An image that came with the model wins; the provider is asked only when there is none.
        if (model.image.isNull() && iconProvider_) {
            model.image = iconProvider_(model);
        }
        auto* tile = new MediaAppTileView(std::move(model), layout_, onLaunch_, document_);
        tile->applyLayout(layout_, layout_.frame(index));
        tile->show();
        tiles_.insert(appIds_.at(index), tile);
        made = true;
    }
    // Keyboard order follows the grid, also for the tiles just made.
    if (made) {
        QWidget* previous = nullptr;
        for (int index = first; index < end; ++index) {
            MediaAppTileView* tile = tiles_.value(appIds_.at(index));
            if (previous != nullptr) {
                setTabOrder(previous, tile);
            }
            previous = tile;
        }
    }
    // Called last, so a callback that reads nearAppIds() or tiles() sees the new band. The first
    // band is made in the constructor, before a callback can be set, so the owner has to read that
    // one itself.
    if (changed && onNearAppsChanged_) {
        onNearAppsChanged_();
    }
}

QSize MediaAppGridView::sizeHint() const
{
    // The grid sets its own height in layoutGrid(), so its current size is the size it wants.
    return size();
}

void MediaAppGridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

void MediaAppGridView::layoutGrid()
{
    // The resize() below can deliver a resizeEvent() straight away, which would start a second
    // layout in the middle of this one.
    if (layingOut_) {
        return;
    }
    layingOut_ = true;
    const int count = static_cast<int>(appIds_.size());
    // The scroller takes room only when the list is longer than the grid.
    const double fullHeight = MediaAppTileLayout(width()).documentHeight(count);
    const bool scrolls = fullHeight > kMaxHeight;
    scrollView_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int scrollerWidth = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollView_) : 0;
    const int contentWidth = std::max(1, width() - scrollerWidth);
    layout_ = MediaAppTileLayout(contentWidth);
    const double documentHeight = layout_.documentHeight(count);
    // Rounded up so that a fraction of a point is not cut off the last row: 150.4 becomes 151, and
    // 500 is capped at 320.
    const int wanted = static_cast<int>(std::ceil(std::min(documentHeight, static_cast<double>(kMaxHeight))));
    if (height() != wanted) {
        // Only the height changes, so contentWidth stays valid; updateGeometry() tells a
        // surrounding layout that sizeHint() now differs.
        resize(width(), wanted);
        updateGeometry();
    }
    scrollView_->setGeometry(rect());
    document_->resize(contentWidth, static_cast<int>(std::ceil(documentHeight)));
    // Tiles that already exist are moved here because updateTiles() places only those it makes.
    for (int index = nearFirst_; index < nearEnd_; ++index) {
        if (MediaAppTileView* tile = tiles_.value(appIds_.at(index))) {
            tile->applyLayout(layout_, layout_.frame(index));
        }
    }
    updateTiles();
    layingOut_ = false;
}

}  // namespace corvane::menubar
