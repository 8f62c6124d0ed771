#include "widgets/stay_open_slider.h"

#include <QMouseEvent>
#include <QPointer>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

StayOpenSlider::StayOpenSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    QSlider::setRange(0, kSteps);
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction) {
            pendingUserChange_ = true;
        }
    });
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
        exactValid_ = false;
        const bool user = pendingUserChange_;
        pendingUserChange_ = false;
        if (!user) {
            return;
        }
        if (suspendedByUs_ || isSliderDown()) {
            // A mouse gesture: continuous sliders report each step of a drag;
            // the release reports once in every case.
            if (continuous_ && isSliderDown()) {
                sendAction();
            }
            return;
        }
        sendAction(); // keys and the wheel
    });
}

StayOpenSlider::StayOpenSlider(double value, double minValue, double maxValue,
                               ButtonTarget* target, QWidget* parent)
    : StayOpenSlider(parent)
{
    setRange(minValue, maxValue);
    setDoubleValue(value);
    setTarget(target);
}

StayOpenSlider::~StayOpenSlider()
{
    endSuspension();
}

int StayOpenSlider::positionFor(double value) const
{
    if (!(max_ > min_) || !std::isfinite(value)) {
        return 0;
    }
    const double fraction = std::clamp((value - min_) / (max_ - min_), 0.0, 1.0);
    return int(std::lround(fraction * kSteps));
}

double StayOpenSlider::doubleValue() const
{
    if (exactValid_) {
        return exactValue_;
    }
    if (!(max_ > min_)) {
        return min_;
    }
    return min_ + (max_ - min_) * (double(value()) / kSteps);
}

void StayOpenSlider::setDoubleValue(double value)
{
    if (!std::isfinite(value)) {
        value = min_; // a non-finite value from the hub counts as absent
    }
    const double clamped = std::clamp(value, min_, std::max(min_, max_));
    pendingUserChange_ = false;
    {
        const QSignalBlocker blocker(this); // code changes send nothing
        setValue(positionFor(clamped));
        setSliderPosition(positionFor(clamped));
    }
    exactValue_ = clamped;
    exactValid_ = true;
    update();
}

void StayOpenSlider::setRange(double minValue, double maxValue)
{
    if (!std::isfinite(minValue)) {
        minValue = 0;
    }
    if (!std::isfinite(maxValue)) {
        maxValue = minValue;
    }
    const double current = doubleValue();
    min_ = minValue;
    max_ = std::max(minValue, maxValue);
    setDoubleValue(current);
}

void StayOpenSlider::setContinuous(bool continuous)
{
    continuous_ = continuous;
    setTracking(continuous);
}

void StayOpenSlider::sendAction()
{
    QPointer<StayOpenSlider> self(this);
    const double v = doubleValue();
    sendActionToTarget(this);
    if (self) {
        emit actionSent(v);
    }
}

void StayOpenSlider::endSuspension()
{
    if (!suspendedByUs_) {
        return;
    }
    suspendedByUs_ = false;
    setMenuTrackingSuspended(stayOpenMenu_.data(), false);
}

void StayOpenSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    setMenuTrackingSuspended(stayOpenMenu_.data(), true);
    suspendedByUs_ = true;
    // A click on the track jumps to that point and starts a drag there, as
    // sliders in menus do, instead of paging towards it.
    const auto absolute = Qt::MouseButtons(
        style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons, nullptr, this));
    if (!(absolute & Qt::LeftButton) && (absolute & Qt::MiddleButton)) {
        QMouseEvent jump(event->type(), event->position(), event->scenePosition(),
                         event->globalPosition(), Qt::MiddleButton, Qt::MiddleButton,
                         event->modifiers(), event->pointingDevice());
        QSlider::mousePressEvent(&jump);
        event->setAccepted(jump.isAccepted());
    } else {
        QSlider::mousePressEvent(event);
    }
    exactValid_ = exactValid_ && !isSliderDown();
}

void StayOpenSlider::mouseReleaseEvent(QMouseEvent* event)
{
    const bool ours = suspendedByUs_;
    QPointer<StayOpenSlider> self(this);
    QSlider::mouseReleaseEvent(event);
    if (!self) {
        return;
    }
    if (ours && event->button() == Qt::LeftButton) {
        sendAction();
        if (!self) {
            return;
        }
        // Read the menu again: it may have gone while the action ran.
        endSuspension();
    }
}

void StayOpenSlider::cancelDrag()
{
    endSuspension();
    if (isSliderDown()) {
        const QSignalBlocker blocker(this);
        setSliderDown(false);
    }
}

void StayOpenSlider::hideEvent(QHideEvent* event)
{
    // A slider hidden in the middle of a drag never sees the release: the
    // menu must not stay suspended, nor the slider under the hand, for good.
    cancelDrag();
    QSlider::hideEvent(event);
}

} // namespace corvane::menubar
