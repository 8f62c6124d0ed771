/*
 * A mouse press and the arrow keys take the same path: setSelectedSegment stores the choice and
 * asks for a repaint, then selectMode reports it. Keeping the two steps apart lets code move the
 * selection silently. Hit testing and painting both take their geometry from segmentRect, so what
 * is drawn is what can be pressed.
 */
#include "media/media_app_mode_control.h"

#include "platform/appearance.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvane::menubar {

MediaAppModeControl::MediaAppModeControl(bool appsSelected, std::function<void(bool apps)> onChange,
                                         QWidget* parent)
    : QWidget(parent)
    , onChange(std::move(onChange))
    , selected_(appsSelected ? 1 : 0)
{
    setAccessibleName(QStringLiteral("Apple TV controls"));
    setAccessibilityRole(QAccessible::PageTabList);
    // Tab reaches the control, but a click does not take the keyboard focus from another widget.
    setFocusPolicy(Qt::TabFocus);
}

void MediaAppModeControl::setSelectedSegment(int segment)
{
    // An index out of range, such as 2, clears the selection instead of being clamped.
    selected_ = segment >= 0 && segment < segmentCount() ? segment : -1;
    update();
}

void MediaAppModeControl::selectMode()
{
    if (selected_ != 0 && selected_ != 1) {
        return;
    }
    // Calling an empty std::function would throw.
    if (onChange) {
        onChange(selected_ == 1);
    }
}

QRectF MediaAppModeControl::segmentRect(int segment) const
{
    // Dividing as double leaves no gap at odd widths: 201 gives two segments of 100.5.
    const double segmentWidth = static_cast<double>(width()) / segmentCount();
    return {segmentWidth * segment, 0, segmentWidth, static_cast<double>(height())};
}

int MediaAppModeControl::segmentAt(const QPoint& point) const
{
    if (!rect().contains(point)) {
        return -1;
    }
    // QRectF counts its edges as inside, so a point on the shared border goes to the lower
    // segment: at width 200, x 100 is segment 0.
    for (int segment = 0; segment < segmentCount(); ++segment) {
        if (segmentRect(segment).contains(point)) {
            return segment;
        }
    }
    return -1;
}

void MediaAppModeControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    const int segment = segmentAt(event->position().toPoint());
    if (segment < 0) {
        return;
    }
    // Pressing the segment that is already selected reports it again.
    setSelectedSegment(segment);
    selectMode();
}

void MediaAppModeControl::keyPressEvent(QKeyEvent* event)
{
    if (!isEnabled() || (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The keys name a segment rather than step from the current one, so they also work when
    // nothing is selected.
    setSelectedSegment(event->key() == Qt::Key_Left ? 0 : 1);
    selectMode();
}

void MediaAppModeControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    // Half a unit inwards keeps the 1-wide outline inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 6;
    painter.setPen(QPen(withAlpha(SystemColors::separator(), 0.6), 1));
    painter.setBrush(withAlpha(SystemColors::label(), Appearance::isDark() ? 0.10 : 0.06));
    painter.drawRoundedRect(track, radius, radius);
    if (selected_ >= 0) {
        const QRectF knob = segmentRect(selected_).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Appearance::isDark() ? QColor::fromRgbF(0.42, 0.43, 0.46) : SystemColors::white());
        painter.drawRoundedRect(knob, radius - 1.5, radius - 1.5);
    }
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (int segment = 0; segment < segmentCount(); ++segment) {
        // The painter holds its own copy of the font, so each change of weight has to be set on it
        // again.
        font.setWeight(segment == selected_ ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(SystemColors::label());
        painter.drawText(segmentRect(segment), Qt::AlignCenter, labels_.at(segment));
    }
}

}  // namespace corvane::menubar
