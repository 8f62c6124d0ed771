// StayOpenStepper: a pair of up/down arrows that steps a floating-point value.
//
// A press on an arrow steps the value at once and sends the action; holding
// it repeats (after 0.5 s, then every 0.1 s) until the release. From the press
// to the release the weak `stayOpenMenu` has its tracking suspended. The value
// wraps around at the ends when `valueWraps` is on (the platform default) and
// stops there otherwise. Accessible as a spin box with increase/decrease.
#pragma once

#include "platform/accessibility.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace corvane::menubar {

// The next value of a stepper (plain logic): value + direction * increment,
// wrapped or clamped into [minValue, maxValue]. direction is +1 or -1.
double stepperNextValue(double value, double minValue, double maxValue, double increment,
                        int direction, bool wraps);

class StayOpenStepper : public QWidget, public AccessibleElement, public TargetActionControl {
    Q_OBJECT
public:
    explicit StayOpenStepper(QWidget* parent = nullptr);
    explicit StayOpenStepper(const QRect& frame, QWidget* parent = nullptr);
    ~StayOpenStepper() override;

    StayOpenMenu* stayOpenMenu() const { return stayOpenMenu_.data(); }
    void setStayOpenMenu(StayOpenMenu* menu) { stayOpenMenu_ = menu; }

    double value() const { return value_; }
    void setValue(double value); // clamped to the range; sends nothing
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    double increment() const { return increment_; }
    void setIncrement(double v);
    bool valueWraps() const { return wraps_; }
    void setValueWraps(bool wraps) { wraps_ = wraps; }
    bool autorepeat() const { return autorepeat_; }
    void setAutorepeat(bool on) { autorepeat_ = on; }

    // Steps by one increment up (+1) or down (-1) and sends the action.
    void step(int direction);
    // Whether an arrow is held down.
    bool isPressed() const { return pressedDirection_ != 0; }

    QString accessibilityValue() const override;
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;

    bool acceptsFirstMouse() const { return true; }
    QSize sizeHint() const override { return {26, 24}; }

signals:
    void actionSent(double value);
    // The arrow held down is let go (released, or the stepper hidden).
    void pressEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void endPress();
    void repeatStep();

    QPointer<StayOpenMenu> stayOpenMenu_;
    double value_ = 0;
    double min_ = 0;
    double max_ = 59;
    double increment_ = 1;
    bool wraps_ = true;
    bool autorepeat_ = true;
    int pressedDirection_ = 0; // +1 upper arrow, -1 lower arrow, 0 none
    bool suspendedByUs_ = false;
    QTimer repeatTimer_;
};

} // namespace corvane::menubar
