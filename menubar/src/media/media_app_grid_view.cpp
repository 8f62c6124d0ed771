#include "media/media_app_grid_view.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace corvane::menubar {

MediaAppGridView::MediaAppGridView(int width, const std::vector<MediaAppTileModel>& apps,
                                   MediaAppTileView::LaunchCallback onLaunch, QWidget* parent)
    : QWidget(parent)
{
    std::vector<const MediaAppTileModel*> distinct;
    for (const MediaAppTileModel& model : apps) {
        if (!tiles_.contains(model.id) && !appIds_.contains(model.id)) {
            appIds_.push_back(model.id);
            distinct.push_back(&model);
            tiles_.insert(model.id, nullptr);
        }
    }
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

    layout_ = MediaAppTileLayout(width);
    QWidget* previous = nullptr;
    for (const MediaAppTileModel* model : distinct) {
        auto* tile = new MediaAppTileView(*model, layout_, onLaunch, document_);
        tiles_.insert(model->id, tile);
        if (previous != nullptr) {
            setTabOrder(previous, tile);
        }
        previous = tile;
    }
    layoutGrid();
}

void MediaAppGridView::updateImage(const QImage& image, const QString& appId, const QString& iconKey)
{
    if (MediaAppTileView* tile = tiles_.value(appId)) {
        tile->updateImage(image, iconKey);
    }
}

QSize MediaAppGridView::sizeHint() const
{
    return size();
}

void MediaAppGridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

void MediaAppGridView::layoutGrid()
{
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
    const int wanted = static_cast<int>(std::ceil(std::min(documentHeight, static_cast<double>(kMaxHeight))));
    if (height() != wanted) {
        resize(width(), wanted);
        updateGeometry();
    }
    scrollView_->setGeometry(rect());
    document_->resize(contentWidth, static_cast<int>(std::ceil(documentHeight)));
    for (int index = 0; index < count; ++index) {
        if (MediaAppTileView* tile = tiles_.value(appIds_.at(index))) {
            tile->applyLayout(layout_, layout_.frame(index));
        }
    }
    layingOut_ = false;
}

}  // namespace corvane::menubar
