// ActionView: a clickable row surface with hover and press looks.
//
// The look is a background "layer" inset by 6 x 3 points from the bounds:
// its opacity, fill, border and scale follow the state (pressed wins over
// hovering) and move there with an eased transition (0.05 s into the pressed
// look, 0.1 s otherwise; curve (0.165, 0.84), (0.44, 1)). Without colours the
// background stays transparent. `onAction` runs when a click ends inside the
// view; a release outside only clears the press.
#pragma once

#include "platform/accessibility.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace corvane::menubar {

// The background layer's properties (the model values, set at once; the
// painted look moves towards them with the transition).
struct ActionBackgroundLayer {
    double opacity = 0;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> borderColor;
    double borderWidth = 0;
    double scale = 1;
    double cornerRadius = 0;
    QRectF frame;

    friend bool operator==(const ActionBackgroundLayer&, const ActionBackgroundLayer&) = default;
};

// The plain rule behind the look: the layer's opacity, colours, border and
// scale for the given state and colours (frame and corner radius untouched).
struct ActionViewColors {
    std::optional<QColor> fill{}, stroke{}, hoverFill{}, hoverStroke{}, pressedFill{}, pressedStroke{};
};
ActionBackgroundLayer actionBackgroundFor(const ActionViewColors& colors, bool isHovering,
                                          bool isPressed);
// Transition length in milliseconds: 50 pressed, 100 otherwise, 0 when not animated.
int actionTransitionMilliseconds(bool animated, bool isPressed);

class ActionView : public QWidget, public AccessibleElement {
    Q_OBJECT
public:
    explicit ActionView(QWidget* parent = nullptr);
    explicit ActionView(const QRect& frame, QWidget* parent = nullptr);
    ~ActionView() override;

    std::function<void()> onAction;

    std::optional<QColor> fillColor() const { return colors_.fill; }
    std::optional<QColor> strokeColor() const { return colors_.stroke; }
    std::optional<QColor> hoverFillColor() const { return colors_.hoverFill; }
    std::optional<QColor> hoverStrokeColor() const { return colors_.hoverStroke; }
    std::optional<QColor> pressedFillColor() const { return colors_.pressedFill; }
    std::optional<QColor> pressedStrokeColor() const { return colors_.pressedStroke; }
    // Each setter stores the colour and updates the background without animation.
    void setFillColor(std::optional<QColor> color);
    void setStrokeColor(std::optional<QColor> color);
    void setHoverFillColor(std::optional<QColor> color);
    void setHoverStrokeColor(std::optional<QColor> color);
    void setPressedFillColor(std::optional<QColor> color);
    void setPressedStrokeColor(std::optional<QColor> color);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius); // applied to the background at once

    bool isHovering() const { return hovering_; }
    bool isPressed() const { return pressed_; }

    // The menu's active item changed. While a submenu holds the pointer, rows
    // of its parent menu get no enter or leave events, so the menu tells them:
    // the active row shows the hover look, every other row drops it.
    void setActiveInMenu(bool active);

    // Applies the current state to the background layer.
    void updateBackground(bool animated);

    // The layer's model values, and what is painted right now.
    const ActionBackgroundLayer& backgroundLayer() const { return layer_; }
    const ActionBackgroundLayer& presentedBackground() const { return presented_; }
    // True while a transition runs.
    bool isAnimatingBackground() const;

    bool acceptsFirstMouse() const { return true; }

    // A row view's size is its frame (menus lay rows out by their size hint).
    QSize sizeHint() const override;

    // Runs `onAction` (when set); the accessibility press of a button-role row.
    bool accessibilityPerformPress() override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void init();
    void layoutBackground();
    void setHovering(bool hovering);
    void setPressed(bool pressed);

    ActionViewColors colors_;
    double cornerRadius_ = 0;
    bool hovering_ = false;
    bool pressed_ = false;
    ActionBackgroundLayer layer_;
    ActionBackgroundLayer presented_;
    ActionBackgroundLayer animationStart_;
    QPointer<QVariantAnimation> animation_;
};

} // namespace corvane::menubar
