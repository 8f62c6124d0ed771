// Inline colour and colour-temperature pickers of the light row.
//
//  - InlineColorButtonView: a small round button, a colour wheel (`rgb`) or a
//    warm-to-cool disc (`temperature`), acting on mouse-down, Space, Return
//    and keypad Enter.
//  - InlineColorPickerView: a 216 x 48 strip, hue (0-360) across, saturation
//    (0-100) upwards, full brightness. Reports every change with isFinal;
//    only the release of a drag and key changes are final.
//  - InlineTemperaturePickerView: a 216 x 48 strip of mireds, warm (max) on the
//    left, cool (min) on the right. Reports only finished gestures.
//
// While the mouse is down on a picker, and while a button's click handler
// runs, the weak `stayOpenMenu` has its tracking suspended. The pointer and
// key rules are plain functions (namespace `pickers`) so they can be checked
// without widgets.
#pragma once

#include "platform/accessibility.h"
#include "widgets/stay_open_menu.h"

#include <QImage>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;

namespace corvane::menubar {

namespace pickers {

inline constexpr double kPickerWidth = 216;
inline constexpr double kPickerHeight = 48;

struct HueSaturation {
    double hue = 0;        // degrees, 0 to 360
    double saturation = 0; // percent, 0 to 100
    friend bool operator==(const HueSaturation&, const HueSaturation&) = default;
};

// The track: the bounds inset by 6 points horizontally and 8 vertically.
QRectF trackRect(const QSizeF& viewSize);

// Pointer to value. `point` is in Qt view coordinates (y grows downwards);
// saturation grows upwards, as drawn.
HueSaturation colorValueAtPoint(const QPointF& point, const QSizeF& viewSize);
double temperatureValueAtPoint(double x, const QSizeF& viewSize, double minValue, double maxValue);

// The keys the pickers understand.
enum class Key { Left, Right, Up, Down, Home, End, Other };
Key keyFromQt(int qtKey);

// Key to value; no value for Key::Other (the key goes to the base class).
std::optional<HueSaturation> colorValueForKey(const HueSaturation& current, Key key, bool shift);
std::optional<double> temperatureValueForKey(double value, double minValue, double maxValue,
                                             Key key, bool shift);

// Clamped adjustment of both values (arrow keys, accessibility actions).
HueSaturation adjust(const HueSaturation& current, double hueDelta, double saturationDelta);
// Accessibility increment/decrement of the temperature (-10 / +10, clamped).
double temperatureIncrement(double value, double minValue, double maxValue);
double temperatureDecrement(double value, double minValue, double maxValue);

// "120 degrees hue, 50 percent saturation"; "370 mireds".
QString colorAccessibilityValue(double hue, double saturation);
QString temperatureAccessibilityValue(double mireds);

// Activation key of the colour buttons: text whose first character is a
// space, a carriage return or U+0003 (keypad Enter); empty text is none.
bool isActivationText(const QString& text);
bool isActivationKey(const QKeyEvent& event);

// Hue/saturation/brightness (each 0 to 1) to 8-bit sRGB components.
struct Rgb8 {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};
Rgb8 hsbToRgb8(double hue, double saturation, double brightness);

// The hue/saturation field of a track of the given size in points: W x H
// pixels (each truncated), column i = hue i/(W-1), row j from the bottom =
// saturation j/(H-1). Null when W or H is below 2.
QImage colorFieldImage(const QSizeF& trackSize);

// Marker position along the temperature track (0 left to 1 right); 0.5 when
// the range is empty or reversed.
double temperatureMarkerFraction(double value, double minValue, double maxValue);

} // namespace pickers

class InlineColorButtonView : public QWidget, public AccessibleElement {
    Q_OBJECT
public:
    enum class Kind { rgb, temperature };

    InlineColorButtonView(Kind kind, const QRect& frame, QWidget* parent = nullptr);
    explicit InlineColorButtonView(QWidget* parent = nullptr); // kind rgb

    std::function<void()> onClick;

    StayOpenMenu* stayOpenMenu() const { return stayOpenMenu_.data(); }
    void setStayOpenMenu(StayOpenMenu* menu) { stayOpenMenu_ = menu; }
    Kind kind() const { return kind_; }

    bool accessibilityPerformPress() override;
    bool acceptsFirstMouse() const { return true; }

    // Performs the click: suspend the menu, run onClick, clear the suspension.
    void performClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QPointer<StayOpenMenu> stayOpenMenu_;
};

// What both inline pickers share: the link to the menu they keep open, and a
// left-button drag that suspends that menu from press to release (or until the
// view is hidden mid-drag, when no release will come).
class InlinePickerView : public QWidget, public AccessibleElement {
    Q_OBJECT
public:
    explicit InlinePickerView(QWidget* parent = nullptr);

    StayOpenMenu* stayOpenMenu() const { return stayOpenMenu_.data(); }
    void setStayOpenMenu(StayOpenMenu* menu) { stayOpenMenu_ = menu; }

    QSize sizeHint() const override { return {216, 48}; }
    QSize minimumSizeHint() const override { return {216, 48}; }
    bool acceptsFirstMouse() const { return true; }
    // Whether a drag on the picker is under way.
    bool isTracking() const { return tracking_; }

protected:
    // A pointer position of the drag; isFinal for the release.
    virtual void handle(const QPointF& point, bool isFinal) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<StayOpenMenu> stayOpenMenu_;
    bool tracking_ = false;
};

class InlineColorPickerView : public InlinePickerView {
    Q_OBJECT
public:
    using ChangeHandler = std::function<void(double hue, double saturation, bool isFinal)>;

    InlineColorPickerView(double hue, double saturation, ChangeHandler onChange,
                          QWidget* parent = nullptr);

    double hue() const { return hue_; }
    double saturation() const { return saturation_; }

    QString accessibilityValue() const override;
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;

    // The cached hue/saturation field (null until the first paint).
    QImage cachedGradient() const { return cachedGradient_; }

protected:
    void handle(const QPointF& point, bool isFinal) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyFinal(const pickers::HueSaturation& value);

    double hue_;
    double saturation_;
    ChangeHandler onChange_;
    QImage cachedGradient_;
};

class InlineTemperaturePickerView : public InlinePickerView {
    Q_OBJECT
public:
    using ChangeHandler = std::function<void(double mireds)>;

    InlineTemperaturePickerView(double value, double minValue, double maxValue,
                                ChangeHandler onChange, QWidget* parent = nullptr);

    double value() const { return value_; }
    double minValue() const { return min_; }
    double maxValue() const { return max_; }

    QString accessibilityValue() const override;
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;

protected:
    void handle(const QPointF& point, bool isFinal) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyFinal(double value);

    double value_;
    double min_;
    double max_;
    ChangeHandler onChange_;
};

} // namespace corvane::menubar
