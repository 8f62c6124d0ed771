// CorvaneToggleSwitch: a pill-shaped on/off switch that acts on mouse-down.
//
// A press on an enabled switch flips `isOn` and then sends the action at once
// (target `invoke` and the `toggled` signal), before the mouse goes up; the
// release is ignored. Setting `isOn` from code sends nothing. Accessible as a
// check box whose value is "0" or "1". Rows place it at 44 x 24.
#pragma once

#include "platform/accessibility.h"
#include "widgets/button_target.h"

#include <QWidget>

namespace corvane::menubar {

class CorvaneToggleSwitch : public QWidget, public AccessibleElement, public TargetActionControl {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setOn)
public:
    explicit CorvaneToggleSwitch(QWidget* parent = nullptr);
    explicit CorvaneToggleSwitch(const QRect& frame, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    // Changes the accessibility value and redraws; sends no action.
    void setOn(bool on);

    // "0" or "1".
    QString accessibilityValue() const override;
    // Acts like a click (flip and send) when enabled.
    bool accessibilityPerformPress() override;

    bool acceptsFirstMouse() const { return true; }

    QSize sizeHint() const override { return {44, 24}; }

signals:
    // Sent after a click flipped the switch; carries the new value.
    void toggled(bool isOn);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void flipAndSend();
    bool isOn_ = false;
};

} // namespace corvane::menubar
