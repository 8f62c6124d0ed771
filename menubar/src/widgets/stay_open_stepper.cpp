/*
 * Turns mouse presses, the up and down keys and accessibility requests into steps of a bounded
 * number, and draws the two arrows. These inputs meet in step(), which stores the result of
 * stepperNextValue() and then sends the action. A mouse press also suspends the menu's tracking
 * and starts a repeat timer; endPress() undoes both on release or hide. The action may delete the
 * stepper, so step() and the press handler check that it still exists before going on.
 */
#include "widgets/stay_open_stepper.h"

#include "platform/appearance.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

// With a range of 0 to 59 and an increment of 10, 55 steps up to 59, and the next step up gives 0
// with wrapping or 59 without.
double stepperNextValue(double value, double minValue, double maxValue, double increment,
                        int direction, bool wraps)
{
    if (!std::isfinite(value)) {
        value = minValue;
    }
    if (!(maxValue > minValue)) {
        return minValue;
    }
    // The sign is dropped so that direction alone decides which way to go.
    const double step = std::isfinite(increment) ? std::abs(increment) : 0.0;
    double next = value + (direction >= 0 ? step : -step);
    if (next > maxValue) {
        // Wrapping goes to the other end only from the end itself, as the
        // platform's stepper does; a step that overshoots first stops there.
        next = (wraps && value >= maxValue) ? minValue : maxValue;
    } else if (next < minValue) {
        next = (wraps && value <= minValue) ? maxValue : minValue;
    }
    return next;
}

StayOpenStepper::StayOpenStepper(QWidget* parent) : QWidget(parent)
{
    setAccessibilityRole(QAccessible::SpinBox);
    setFocusPolicy(Qt::TabFocus);
    repeatTimer_.setSingleShot(false);
    connect(&repeatTimer_, &QTimer::timeout, this, &StayOpenStepper::repeatStep);
}

StayOpenStepper::StayOpenStepper(const QRect& frame, QWidget* parent) : StayOpenStepper(parent)
{
    setGeometry(frame);
}

StayOpenStepper::~StayOpenStepper()
{
    if (suspendedByUs_) {
        setMenuTrackingSuspended(stayOpenMenu_.data(), false);
    }
}

void StayOpenStepper::setValue(double v)
{
    if (!std::isfinite(v)) {
        v = min_;
    }
    value_ = std::clamp(v, min_, std::max(min_, max_));
    update();
}

// Raises the maximum along when needed. To move the whole range down, set the minimum first: from
// 0 to 59, setMaxValue(-10) stops at 0.
void StayOpenStepper::setMinValue(double v)
{
    if (std::isfinite(v)) {
        min_ = v;
        max_ = std::max(max_, min_);
        setValue(value_);
    }
}

void StayOpenStepper::setMaxValue(double v)
{
    if (std::isfinite(v)) {
        max_ = std::max(v, min_);
        setValue(value_);
    }
}

void StayOpenStepper::setIncrement(double v)
{
    if (std::isfinite(v) && v > 0) {
        increment_ = v;
    }
}

void StayOpenStepper::step(int direction)
{
    const double before = value_;
    value_ = stepperNextValue(value_, min_, max_, increment_, direction, wraps_);
    update();
    // Only this notice depends on a change; the action below goes out even when the value stays at
    // an end.
    if (value_ != before) {
        postAccessibilityValueChanged(this);
    }
    QPointer<StayOpenStepper> self(this);
    // Copied before the action, which may set another value: the signal reports what this step
    // reached.
    const double v = value_;
    sendActionToTarget(this);
    if (self) {
        emit actionSent(v);
    }
}

QString StayOpenStepper::accessibilityValue() const
{
    // Twelve significant digits drop rounding noise: 0.1 + 0.2 reads as 0.3.
    return QLocale::c().toString(value_, 'g', 12);
}

bool StayOpenStepper::accessibilityPerformIncrement()
{
    step(+1);
    return true;
}

bool StayOpenStepper::accessibilityPerformDecrement()
{
    step(-1);
    return true;
}

void StayOpenStepper::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !isEnabled() || pressedDirection_ != 0) {
        return;
    }
    pressedDirection_ = event->position().y() < height() / 2.0 ? +1 : -1;
    setMenuTrackingSuspended(stayOpenMenu_.data(), true);
    suspendedByUs_ = true;
    update();
    QPointer<StayOpenStepper> self(this);
    step(pressedDirection_);
    // If the action hid the stepper, hideEvent() has already ended the press and nothing is left
    // to repeat.
    if (self && autorepeat_ && pressedDirection_ != 0) {
        repeatTimer_.start(500);
    }
}

void StayOpenStepper::repeatStep()
{
    if (pressedDirection_ == 0) {
        repeatTimer_.stop();
        return;
    }
    // Shortens the first wait, so a held arrow steps at about 0, 500, 600 and 700 ms. It precedes
    // step(), whose action may delete this object.
    repeatTimer_.setInterval(100);
    step(pressedDirection_);
}

void StayOpenStepper::endPress()
{
    repeatTimer_.stop();
    const bool wasPressed = pressedDirection_ != 0;
    pressedDirection_ = 0;
    update();
    // The menu keeps one flag, not a count: a hide without a press must not lift another control's
    // suspension.
    if (suspendedByUs_) {
        suspendedByUs_ = false;
        setMenuTrackingSuspended(stayOpenMenu_.data(), false);
    }
    if (wasPressed) {
        emit pressEnded();
    }
}

void StayOpenStepper::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton) {
        endPress();
    }
}

void StayOpenStepper::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up) {
        step(+1);
    } else if (event->key() == Qt::Key_Down) {
        step(-1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void StayOpenStepper::hideEvent(QHideEvent* event)
{
    endPress();
    QWidget::hideEvent(event);
}

void StayOpenStepper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit insets centre the 1-wide outline on pixels. At 26 by 24 the body is 15 by 23
    // and its middle lies at y = 12, where a press changes direction.
    const QRectF body = QRectF(rect()).adjusted(5.5, 0.5, -5.5, -0.5);
    if (body.width() <= 0 || body.height() <= 0) {
        return;
    }
    const double half = body.height() / 2.0;
    QPainterPath outline;
    outline.addRoundedRect(body, 5, 5);
    painter.fillPath(outline, SystemColors::control());
    const QRectF upper(body.left(), body.top(), body.width(), half);
    const QRectF lower(body.left(), body.top() + half, body.width(), half);
    if (pressedDirection_ != 0) {
        painter.save();
        // Keeps the tint inside the rounded corners; without restore() the clip would also cut the
        // outer half of the outline.
        painter.setClipPath(outline);
        painter.fillRect(pressedDirection_ > 0 ? upper : lower,
                         withAlpha(SystemColors::label(), 0.15));
        painter.restore();
    }
    painter.setPen(QPen(SystemColors::separator(), 1));
    painter.drawPath(outline);
    painter.drawLine(QPointF(body.left(), body.top() + half), QPointF(body.right(), body.top() + half));
    const QColor arrow = isEnabled() ? SystemColors::label() : SystemColors::tertiaryLabel();
    painter.setPen(QPen(arrow, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF uc = upper.center();
    const QPointF lc = lower.center();
    painter.drawPolyline(QPolygonF({uc + QPointF(-3, 1.5), uc + QPointF(0, -1.5), uc + QPointF(3, 1.5)}));
    painter.drawPolyline(QPolygonF({lc + QPointF(-3, -1.5), lc + QPointF(0, 1.5), lc + QPointF(3, -1.5)}));
}

} // namespace corvane::menubar
