#include "widgets/music_panel_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace corvane::menubar {

MusicPanelView::MusicPanelView(QWidget* parent) : QWidget(parent)
{
    // A backdrop: clicks go to the row underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MusicPanelView::MusicPanelView(const QRect& frame, QWidget* parent) : MusicPanelView(parent)
{
    setGeometry(frame);
}

void MusicPanelView::setFillColor(const QColor& color)
{
    fillColor_ = color;
    update();
}

void MusicPanelView::setStrokeColor(std::optional<QColor> color)
{
    strokeColor_ = std::move(color);
    update();
}

void MusicPanelView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    update();
}

void MusicPanelView::setInset(const EdgeInsets& inset)
{
    inset_ = inset;
    update();
}

QRectF MusicPanelView::panelRect() const
{
    // Insets are named by edge; in Qt's top-left coordinates the top inset is
    // at the top of the widget, as it is on screen.
    return insetRect(QRectF(rect()), inset_);
}

void MusicPanelView::paintEvent(QPaintEvent*)
{
    const QRectF panel = panelRect();
    if (panel.width() <= 0 || panel.height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::max(0.0, cornerRadius_);
    QPainterPath path;
    path.addRoundedRect(panel, radius, radius);
    if (fillColor_.isValid() && fillColor_.alpha() > 0) {
        painter.fillPath(path, fillColor_);
    }
    if (strokeColor_.has_value() && strokeColor_->isValid()) {
        painter.setPen(QPen(*strokeColor_, kStrokeWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

QSize MusicPanelView::sizeHint() const
{
    return size().isEmpty() ? QWidget::sizeHint() : size();
}

} // namespace corvane::menubar
