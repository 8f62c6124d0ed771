/*
 * Paints a rounded background behind a row and blends it between a plain, a hovered and a pressed
 * look. Mouse and menu events change hovering_ or pressed_, and updateBackground turns these flags
 * and colors_ into the target layer_. An animation then moves presented_ from animationStart_ to
 * layer_, and paintEvent draws presented_ alone. Frame and corner radius are not blended: they are
 * written to the three layers at once, so a resize takes hold even during a transition. A left
 * button release inside the bounds, or accessibilityPerformPress, runs onAction.
 */
#include "widgets/action_view.h"

#include "platform/motion.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace corvane::menubar {

namespace {

// The timing curve of the row's hover and press transitions.
const CubicTiming kActionTiming{0.165, 0.84, 0.44, 1.0};

constexpr double kPressedScale = 0.975;
constexpr double kBorderWidth = 0.6;

// Blends two colours channel by channel. Going from no colour to opaque red at t = 0.5 gives the
// same red at alpha 0.5, with no detour through black.
QColor mixColor(const std::optional<QColor>& from, const std::optional<QColor>& to, double t)
{
    // An absent colour moves like the other colour at alpha 0.
    QColor a = from.value_or(to.value_or(QColor(0, 0, 0, 0)));
    QColor b = to.value_or(from.value_or(QColor(0, 0, 0, 0)));
    if (!from.has_value()) {
        a.setAlpha(0);
    }
    if (!to.has_value()) {
        b.setAlpha(0);
    }
    auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())),
                            float(lerp(a.alphaF(), b.alphaF())));
}

ActionBackgroundLayer interpolate(const ActionBackgroundLayer& from, const ActionBackgroundLayer& to,
                                  double t)
{
    // Returning the target itself at the end lets an absent colour be absent again; blending would
    // leave a colour of alpha 0 in its place.
    if (t >= 1.0) {
        return to;
    }
    // Starting from the target takes over its frame and corner radius, which are not blended.
    ActionBackgroundLayer result = to;
    auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    result.opacity = lerp(from.opacity, to.opacity);
    result.scale = lerp(from.scale, to.scale);
    result.borderWidth = lerp(from.borderWidth, to.borderWidth);
    // With neither side set the colour stays absent, so paintEvent skips that part.
    if (from.backgroundColor.has_value() || to.backgroundColor.has_value()) {
        result.backgroundColor = mixColor(from.backgroundColor, to.backgroundColor, t);
    }
    if (from.borderColor.has_value() || to.borderColor.has_value()) {
        result.borderColor = mixColor(from.borderColor, to.borderColor, t);
    }
    return result;
}

} // namespace

ActionBackgroundLayer actionBackgroundFor(const ActionViewColors& c, bool isHovering, bool isPressed)
{
    std::optional<QColor> fill;
    std::optional<QColor> stroke;
    double scale = 1.0;
    // Each look falls back to the next calmer one: pressed to hover to plain. With only fill set,
    // a press keeps that fill and shows through the scale alone.
    if (isPressed) {
        fill = c.pressedFill ? c.pressedFill : (c.hoverFill ? c.hoverFill : c.fill);
        stroke = c.pressedStroke ? c.pressedStroke : (c.hoverStroke ? c.hoverStroke : c.stroke);
        scale = kPressedScale;
    } else if (isHovering) {
        fill = c.hoverFill ? c.hoverFill : c.fill;
        stroke = c.hoverStroke ? c.hoverStroke : c.stroke;
    } else {
        fill = c.fill;
        stroke = c.stroke;
    }
    ActionBackgroundLayer layer;
    // Opacity follows the fill alone, so a layer with just a stroke has opacity 0 and paintEvent
    // returns before drawing it.
    layer.opacity = fill.has_value() ? 1.0 : 0.0;
    layer.backgroundColor = fill;
    layer.borderColor = stroke;
    layer.borderWidth = stroke.has_value() ? kBorderWidth : 0.0;
    layer.scale = scale;
    return layer;
}

int actionTransitionMilliseconds(bool animated, bool isPressed)
{
    if (!animated) {
        return 0;
    }
    return isPressed ? 50 : 100;
}

ActionView::ActionView(QWidget* parent) : QWidget(parent)
{
    init();
}

ActionView::ActionView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    init();
}

ActionView::~ActionView() = default;

void ActionView::init()
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // The frame has to be in layer_ before updateBackground copies it into the new target.
    layoutBackground();
    updateBackground(false);
}

void ActionView::setFillColor(std::optional<QColor> color)
{
    colors_.fill = std::move(color);
    updateBackground(false);
}

void ActionView::setStrokeColor(std::optional<QColor> color)
{
    colors_.stroke = std::move(color);
    updateBackground(false);
}

void ActionView::setHoverFillColor(std::optional<QColor> color)
{
    colors_.hoverFill = std::move(color);
    updateBackground(false);
}

void ActionView::setHoverStrokeColor(std::optional<QColor> color)
{
    colors_.hoverStroke = std::move(color);
    updateBackground(false);
}

void ActionView::setPressedFillColor(std::optional<QColor> color)
{
    colors_.pressedFill = std::move(color);
    updateBackground(false);
}

void ActionView::setPressedStrokeColor(std::optional<QColor> color)
{
    colors_.pressedStroke = std::move(color);
    updateBackground(false);
}

void ActionView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    // The radius goes into the three layers so that neither the painted look nor a running
    // transition keeps the old one.
    layer_.cornerRadius = radius;
    presented_.cornerRadius = radius;
    animationStart_.cornerRadius = radius;
    update();
}

bool ActionView::isAnimatingBackground() const
{
    // The pointer is weak, so it reads null once the animation object is gone.
    return !animation_.isNull() && animation_->state() == QAbstractAnimation::Running;
}

void ActionView::layoutBackground()
{
    // The background sits 6 points in from the sides and 3 from top and bottom.
    const QRectF frame = QRectF(rect()).adjusted(6, 3, -6, -3);
    // A 200 x 30 row gets a frame of 188 x 24 at (6, 3).
    layer_.frame = frame;
    presented_.frame = frame;
    animationStart_.frame = frame;
    layer_.cornerRadius = presented_.cornerRadius = animationStart_.cornerRadius = cornerRadius_;
}

void ActionView::updateBackground(bool animated)
{
    ActionBackgroundLayer target = actionBackgroundFor(colors_, hovering_, pressed_);
    // actionBackgroundFor leaves frame and radius at their defaults, so both are put back before
    // the target replaces layer_.
    target.frame = layer_.frame;
    target.cornerRadius = cornerRadius_;
    layer_ = target;
    const int duration = actionTransitionMilliseconds(animated, pressed_);
    // Starting from what is painted now avoids a jump when a transition is interrupted: a scale
    // caught at 0.99 on its way to 0.975 returns to 1 from 0.99. The copy must come before the new
    // animation, whose callback overwrites presented_.
    animationStart_ = presented_;
    animation_ = animateValue(this, "background", 0.0, 1.0, duration, kActionTiming,
                              [this](const QVariant& value) {
                                  // layer_ is read anew at each step, so a frame or radius changed
                                  // during the transition is picked up.
                                  presented_ = interpolate(animationStart_, layer_, value.toDouble());
                                  update();
                              });
}

void ActionView::setHovering(bool hovering)
{
    hovering_ = hovering;
    updateBackground(true);
}

void ActionView::setActiveInMenu(bool active)
{
    // setHovering restarts the transition even for an unchanged value, so it is called only on a
    // real change.
    if (hovering_ != active) {
        setHovering(active);
    }
    if (!active && pressed_) {
        setPressed(false);
    }
}

void ActionView::setPressed(bool pressed)
{
    pressed_ = pressed;
    updateBackground(true);
}

bool ActionView::accessibilityPerformPress()
{
    if (!onAction) {
        return false;
    }
    auto action = onAction; // the action may replace the closure or the view
    action();
    return true;
}

void ActionView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void ActionView::leaveEvent(QEvent* event)
{
    setHovering(false);
    // The press goes with the pointer, so the row returns to its plain look.
    setPressed(false);
    QWidget::leaveEvent(event);
}

void ActionView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the event, whatever the button, keeps Qt from passing it on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setPressed(true);
}

void ActionView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void ActionView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (!rect().contains(event->position().toPoint())) {
        setPressed(false);
        return;
    }
    // The action may delete this view; the weak pointer then reads null and the members are not
    // touched again.
    QPointer<ActionView> self(this);
    if (onAction) {
        auto action = onAction; // the action may replace the closure or the view
        action();
    }
    if (self) {
        setPressed(false);
    }
}

void ActionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutBackground();
}

void ActionView::paintEvent(QPaintEvent*)
{
    const ActionBackgroundLayer& layer = presented_;
    if (layer.opacity <= 0.0) { // a transparent layer shows neither fill nor border
        return;
    }
    // The inset leaves nothing to paint in a view at most 12 wide or 6 high.
    if (layer.frame.width() <= 0 || layer.frame.height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = layer.frame.center();
    // Moving the centre to the origin and back makes the scale act around it. At 0.975 a 188 wide
    // frame is painted 183.3 wide, 2.35 in from each side.
    painter.translate(centre);
    painter.scale(layer.scale, layer.scale);
    painter.translate(-centre);
    const double radius = std::max(0.0, layer.cornerRadius);
    QPainterPath path;
    path.addRoundedRect(layer.frame, radius, radius);
    // Opacity applies to the layer as a whole, border included.
    painter.setOpacity(std::clamp(layer.opacity, 0.0, 1.0));
    if (layer.backgroundColor.has_value()) {
        painter.setClipPath(path);
        painter.fillPath(path, *layer.backgroundColor);
    }
    if (layer.borderColor.has_value() && layer.borderWidth > 0) {
        painter.setClipPath(path); // the border is drawn inside the bounds
        // The pen is centred on the path and the clip removes its outer half, so it is drawn at
        // double width: 1.2 leaves the 0.6 inside.
        painter.setPen(QPen(*layer.borderColor, layer.borderWidth * 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

QSize ActionView::sizeHint() const
{
    return size().isEmpty() ? QWidget::sizeHint() : size();
}

} // namespace corvane::menubar
