#include "widgets/toggle_switch.h"

#include "platform/appearance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace corvane::menubar {

CorvaneToggleSwitch::CorvaneToggleSwitch(QWidget* parent) : QWidget(parent)
{
    setAccessibilityRole(QAccessible::CheckBox);
    setAttribute(Qt::WA_Hover, false);
    setFocusPolicy(Qt::NoFocus);
}

CorvaneToggleSwitch::CorvaneToggleSwitch(const QRect& frame, QWidget* parent)
    : CorvaneToggleSwitch(parent)
{
    setGeometry(frame);
}

void CorvaneToggleSwitch::setOn(bool on)
{
    const bool changed = on != isOn_;
    isOn_ = on;
    if (changed) {
        postAccessibilityValueChanged(this);
    }
    update();
}

QString CorvaneToggleSwitch::accessibilityValue() const
{
    return isOn_ ? QStringLiteral("1") : QStringLiteral("0");
}

bool CorvaneToggleSwitch::accessibilityPerformPress()
{
    if (!isEnabled()) {
        return false;
    }
    flipAndSend();
    return true;
}

void CorvaneToggleSwitch::flipAndSend()
{
    setOn(!isOn_);
    // The action may rebuild the row; keep only a weak hold on ourselves.
    QPointer<CorvaneToggleSwitch> self(this);
    const bool on = isOn_;
    sendActionToTarget(this);
    if (self) {
        emit toggled(on);
    }
}

void CorvaneToggleSwitch::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        return;
    }
    flipAndSend();
}

void CorvaneToggleSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept(); // acts on mouse-down only
}

void CorvaneToggleSwitch::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void CorvaneToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (track.width() <= 0 || track.height() <= 0) {
        return;
    }
    const double radius = track.height() / 2.0;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    const QColor fill = isOn_ ? SystemColors::systemGreen()
                              : withAlpha(SystemColors::control(), enabled ? 1.0 : 0.55);
    painter.fillPath(trackPath, fill);
    if (!isOn_) {
        painter.setPen(QPen(withAlpha(SystemColors::separator(), 0.25), 0.5));
        painter.drawPath(trackPath);
    }
    // Knob; the rules are stated with y growing upwards, so the 2-point gap at
    // the bottom becomes a gap below the knob in Qt coordinates.
    const double d = track.height() - 4.0;
    if (d <= 0) {
        return;
    }
    const double x = isOn_ ? track.right() - d - 2.0 : track.left() + 2.0;
    const double yQt = track.bottom() - 2.0 - d;
    const QRectF knob(x, yQt, d, d);
    painter.setBrush(withAlpha(SystemColors::controlBackground(), enabled ? 1.0 : 0.75));
    painter.setPen(QPen(withAlpha(SystemColors::black(), 0.12), 0.5));
    painter.drawEllipse(knob);
}

} // namespace corvane::menubar
