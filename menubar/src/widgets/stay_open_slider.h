// StayOpenSlider: a horizontal slider that keeps its menu open while dragged.
//
// Values are floating-point (value, minimum, maximum), as the hub sends them.
// From the press to the release of the mouse the weak `stayOpenMenu` has its
// tracking suspended (also cleared if the slider is hidden or destroyed in
// the middle of a drag). A continuous slider (the default) sends its action
// at every step of a drag and on release; otherwise only on release. Keys
// and the wheel send the action for each change. Setting the value from code
// sends nothing.
#pragma once

#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"

#include <QPointer>
#include <QSlider>

namespace corvane::menubar {

class StayOpenSlider : public QSlider, public TargetActionControl {
    Q_OBJECT
public:
    explicit StayOpenSlider(QWidget* parent = nullptr);
    // The convenience form: value, range, target (may be null); continuous.
    StayOpenSlider(double value, double minValue, double maxValue, ButtonTarget* target,
                   QWidget* parent = nullptr);
    ~StayOpenSlider() override;

    StayOpenMenu* stayOpenMenu() const { return stayOpenMenu_.data(); }
    void setStayOpenMenu(StayOpenMenu* menu) { stayOpenMenu_ = menu; }

    double doubleValue() const;
    void setDoubleValue(double value); // clamped to the range; sends nothing
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setRange(double minValue, double maxValue); // max below min is raised to min

    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous);

    bool acceptsFirstMouse() const { return true; }

    // Ends a drag whose release will not come (an alert took the pointer,
    // the slider was hidden): the slider is no longer under the hand and
    // the menu tracks again. Sends nothing.
    void cancelDrag();

    // Resolution of the underlying integer positions across the range.
    static constexpr int kSteps = 10000;

signals:
    // Sent with every action (after the target was invoked).
    void actionSent(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sendAction();
    void endSuspension();
    int positionFor(double value) const;

    QPointer<StayOpenMenu> stayOpenMenu_;
    double min_ = 0;
    double max_ = 1;
    double exactValue_ = 0; // the value set from code, kept unrounded
    bool exactValid_ = true;
    bool continuous_ = true;
    bool suspendedByUs_ = false;
    bool pendingUserChange_ = false;
};

} // namespace corvane::menubar
