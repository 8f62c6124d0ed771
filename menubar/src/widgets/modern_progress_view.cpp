/*
 * Lets the owner keep feeding values to a slider while the user drags it. A left press raises
 * tracking_, which keeps setProgress from moving the knob; the release or a hide lowers it through
 * endTracking. Each callback is copied before it is called, so a handler may replace it while it
 * runs.
 */
#include "widgets/modern_progress_view.h"

#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

ModernProgressView::ModernProgressView(QWidget* parent) : StayOpenSlider(parent)
{
    setRange(0, 1);
    setContinuous(false);
    connect(this, &StayOpenSlider::actionSent, this, [this](double value) {
        if (auto seek = onSeek) {
            seek(value);
        }
    });
}

ModernProgressView::ModernProgressView(const QRect& frame, QWidget* parent) : ModernProgressView(parent)
{
    setGeometry(frame);
}

void ModernProgressView::setProgress(double progress)
{
    progress_ = progress;
    if (!tracking_) {
        // The knob takes only 0 to 1: 1.4 shows as 1, NaN or infinity as 0, while progress() still
        // returns the raw value.
        setDoubleValue(std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0);
    }
}

void ModernProgressView::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled()) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !tracking_) {
        tracking_ = true;
        if (auto changed = onInteractionChanged) {
            changed(true);
        }
    }
    StayOpenSlider::mousePressEvent(event);
}

void ModernProgressView::mouseReleaseEvent(QMouseEvent* event)
{
    // A handler run by the release may delete this view.
    QPointer<ModernProgressView> self(this);
    StayOpenSlider::mouseReleaseEvent(event);  // onSeek with the chosen value
    if (self && event->button() == Qt::LeftButton) {
        endTracking();
    }
}

void ModernProgressView::hideEvent(QHideEvent* event)
{
    // Hidden in the middle of a drag: the release never comes.
    endTracking();
    StayOpenSlider::hideEvent(event);
}

void ModernProgressView::endTracking()
{
    // A release and a hide can both come; only the first reports the end.
    if (!tracking_) {
        return;
    }
    tracking_ = false;
    if (auto changed = onInteractionChanged) {
        changed(false);
    }
}

}  // namespace corvane::menubar
