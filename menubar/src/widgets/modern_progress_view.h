// ModernProgressView: the player card's slider for position and volume.
//
// It shows the fraction (0 to 1) its owner sets as `progress`, except while
// the user drags it: then the knob follows the pointer and `progress` is only
// stored. It reports the chosen value once, when the user lets go (onSeek),
// and tells its owner when a drag starts and ends (onInteractionChanged,
// after onSeek at the end). A disabled slider ignores clicks completely.
#pragma once

#include "widgets/stay_open_slider.h"

#include <functional>

namespace corvane::menubar {

class ModernProgressView : public StayOpenSlider {
    Q_OBJECT

public:
    explicit ModernProgressView(QWidget* parent = nullptr);
    explicit ModernProgressView(const QRect& frame, QWidget* parent = nullptr);

    double progress() const { return progress_; }
    void setProgress(double progress);
    bool isTrackingControl() const { return tracking_; }

    std::function<void(double)> onSeek;
    std::function<void(bool)> onInteractionChanged;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void endTracking();

    double progress_ = 0;
    bool tracking_ = false;
};

}  // namespace corvane::menubar
