/*
 * Draws a round button, a hue and saturation field and a temperature strip for use inside a menu,
 * and turns mouse, key and accessibility input into values. The functions in pickers convert
 * between points, keys, values, text and pixels without keeping state; the views hold the current
 * value and call them. Mouse input runs through InlinePickerView into the picker's handle(), while
 * keys and accessibility steps run through applyFinal() as finished changes. Both store the new
 * value, then call the handler, then repaint only if the view still exists, because a handler may
 * rebuild the row. Button clicks and drags keep the menu suspended until they end.
 */
#include "menu/inline_color_controls.h"

#include "platform/appearance.h"
#include "platform/geometry.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

namespace pickers {

namespace {

// std::clamp() is undefined when hi is below lo, so the bounds are tested first. The negated
// comparison also catches a NaN bound, which a plain hi < lo would let through.
double clampValue(double v, double lo, double hi)
{
    // A reversed range clamps to its lower bound, which is then the only value.
    if (!(hi >= lo)) {
        return lo;
    }
    // std::clamp() would return NaN unchanged, and the views would then store it.
    if (std::isnan(v)) {
        return lo;
    }
    return std::clamp(v, lo, hi);
}

// Pointer fraction across the track (0 at its left or bottom edge, 1 at the other).
double fractionAlong(double offset, double length)
{
    // Also true for a NaN length. A view 12 wide has a track of width 0, and this keeps it from
    // dividing by zero.
    if (!(length > 0)) {
        return 0;
    }
    // Clamping before dividing pins a drag that leaves the track to 0 or 1. The argument order of
    // std::max() matters: with 0.0 first, a NaN offset yields 0 instead of passing through.
    return std::min(length, std::max(0.0, offset)) / length;
}

} // namespace

// Hit testing and painting share this rectangle, so the marker lands under the pointer. A 216 x 48
// view gives a 204 x 32 track at (6, 8). Views smaller than the insets give a negative size, which
// the callers test for.
QRectF trackRect(const QSizeF& viewSize)
{
    return QRectF(6, 8, viewSize.width() - 12, viewSize.height() - 16);
}

// In a 216 x 48 view the point (108, 24) is 102 of 204 across and 16 of 32 up, which gives hue 180
// and saturation 50. Points outside the track take the value of the nearest edge.
HueSaturation colorValueAtPoint(const QPointF& point, const QSizeF& viewSize)
{
    const QRectF t = trackRect(viewSize);
    // Saturation grows upwards: measure from the track's bottom edge.
    const double yUp = viewSize.height() - point.y();
    // QRectF::bottom() is the true edge, here 40 for a height of 48, so the track starts 8 above
    // the view's bottom. The integer QRect::bottom() would be one less.
    const double trackBottomUp = viewSize.height() - t.bottom();
    HueSaturation v;
    v.hue = fractionAlong(point.x() - t.left(), t.width()) * 360.0;
    v.saturation = fractionAlong(yUp - trackBottomUp, t.height()) * 100.0;
    return v;
}

// The left edge is maxValue and the right edge minValue, matching the warm to cool gradient of the
// strip. With a range of 153 to 500, the middle of the track gives 500 - 0.5 * 347 = 326.5; the
// result is not rounded.
double temperatureValueAtPoint(double x, const QSizeF& viewSize, double minValue, double maxValue)
{
    const QRectF t = trackRect(viewSize);
    return maxValue - fractionAlong(x - t.left(), t.width()) * (maxValue - minValue);
}

// Key::Other makes the value functions return nullopt, which is how a view knows to pass the event
// on.
Key keyFromQt(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Left:
        return Key::Left;
    case Qt::Key_Right:
        return Key::Right;
    case Qt::Key_Up:
        return Key::Up;
    case Qt::Key_Down:
        return Key::Down;
    case Qt::Key_Home:
        return Key::Home;
    case Qt::Key_End:
        return Key::End;
    default:
        return Key::Other;
    }
}

// Hue stops at the ends instead of wrapping: 358 + 5 gives 360, not 3. Both parts are clamped even
// when their delta is 0, so a starting value out of range is pulled in by the first step.
HueSaturation adjust(const HueSaturation& current, double hueDelta, double saturationDelta)
{
    return {clampValue(current.hue + hueDelta, 0, 360),
            clampValue(current.saturation + saturationDelta, 0, 100)};
}

// Nullopt means the key is not for the picker. At a limit a value still comes back: Right at hue
// 360 returns 360, so the key is consumed and the handler runs with the same hue.
std::optional<HueSaturation> colorValueForKey(const HueSaturation& current, Key key, bool shift)
{
    switch (key) {
    case Key::Left:
        return adjust(current, shift ? -15 : -5, 0);
    case Key::Right:
        return adjust(current, shift ? 15 : 5, 0);
    case Key::Up:
        return adjust(current, 0, shift ? 10 : 5);
    case Key::Down:
        return adjust(current, 0, shift ? -10 : -5);
    case Key::Home:
        return HueSaturation{0, clampValue(current.saturation, 0, 100)};
    case Key::End:
        return HueSaturation{360, clampValue(current.saturation, 0, 100)};
    case Key::Other:
        break;
    }
    return std::nullopt;
}

// Keys follow the picture and not the number: Right moves the marker right, where values are
// lower. From 300, Right gives 290 and with Shift 275. Home is the left edge and therefore
// maxValue.
std::optional<double> temperatureValueForKey(double value, double minValue, double maxValue,
                                             Key key, bool shift)
{
    const double step = shift ? 25 : 10;
    switch (key) {
    case Key::Left:
    case Key::Down:
        return clampValue(value + step, minValue, maxValue);
    case Key::Right:
    case Key::Up:
        return clampValue(value - step, minValue, maxValue);
    case Key::Home:
        return maxValue;
    case Key::End:
        return minValue;
    case Key::Other:
        break;
    }
    return std::nullopt;
}

// An increment lowers the number, as the Right key without Shift does. In a range of 153 to 500,
// 160 becomes 153 and not 150.
double temperatureIncrement(double value, double minValue, double maxValue)
{
    return clampValue(value - 10, minValue, maxValue);
}

double temperatureDecrement(double value, double minValue, double maxValue)
{
    return clampValue(value + 10, minValue, maxValue);
}

namespace {

// NaN and infinity would be read out as words, so they become "0". The C locale keeps the digits
// the same whatever the user's locale, and rounding first leaves the formatter only printing to
// do.
QString wholeNumber(double v)
{
    if (!std::isfinite(v)) {
        return QStringLiteral("0");
    }
    return QLocale::c().toString(roundHalfAwayFromZero(v), 'f', 0);
}

} // namespace

QString colorAccessibilityValue(double hue, double saturation)
{
    return wholeNumber(hue) + QStringLiteral(" degrees hue, ") + wholeNumber(saturation)
           + QStringLiteral(" percent saturation");
}

QString temperatureAccessibilityValue(double mireds)
{
    return wholeNumber(mireds) + QStringLiteral(" mireds");
}

// Only the first character counts: a space, a carriage return or U+0003, which keypad Enter sends
// on macOS. The empty test must come first because at(0) needs a character.
bool isActivationText(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    const QChar c = text.at(0);
    return c == u' ' || c == QChar(0x000D) || c == QChar(0x0003);
}

bool isActivationKey(const QKeyEvent& event)
{
    // Qt reports Return and keypad Enter by key code (their text may be empty
    // or a line feed depending on the platform), so both are accepted.
    const int key = event.key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        return true;
    }
    return isActivationText(event.text());
}

// All three inputs are fractions from 0 to 1, so hue is not in degrees here. Hue 0.25 at full
// saturation and brightness gives h6 = 1.5, sector 1 and f = 0.5, hence (127, 255, 0): channels
// are truncated, not rounded.
Rgb8 hsbToRgb8(double hue, double saturation, double brightness)
{
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double s = unit(saturation);
    const double v = unit(brightness);
    double h = std::isfinite(hue) ? hue : 0.0;
    h = h - std::floor(h); // hue 1 is hue 0 again
    const double h6 = h * 6.0;
    // A tiny negative hue such as -1e-20 rounds to exactly 1.0 in the line above, making h6 equal
    // 6. Capping the sector at 5 leaves f = 1, so q equals p and the result is red, as for hue 0.
    // With sector 6 and f = 0 it would be magenta.
    const int sector = std::min(5, int(std::floor(h6)));
    const double f = h6 - sector;
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    // In each sector one channel stays at v, one at p, and the third ramps between them through q
    // or t, so colours meet without a jump at the sector borders.
    switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return {int(r * 255.0), int(g * 255.0), int(b * 255.0)};
}

QImage colorFieldImage(const QSizeF& trackSize)
{
    // Converting NaN or infinity to int is undefined, so such sizes become 0 and fail the next
    // test.
    const int w = std::isfinite(trackSize.width()) ? int(trackSize.width()) : 0;
    const int h = std::isfinite(trackSize.height()) ? int(trackSize.height()) : 0;
    // The pixel loops divide by w - 1 and h - 1, so each side needs at least 2 pixels; the upper
    // limit bounds the allocation. Callers must expect a null image.
    if (w < 2 || h < 2 || w > 4096 || h > 4096) {
        return {};
    }
    // This format stores the bytes as red, green, blue, alpha on any byte order, so they can be
    // written directly. With alpha at 255, premultiplied and plain colours are the same.
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int row = 0; row < h; ++row) {
        // Qt rows run from the top; saturation rises from the bottom row.
        const int j = h - 1 - row;
        uchar* line = image.scanLine(row);
        for (int i = 0; i < w; ++i) {
            // Dividing by the last index makes the outer pixels hit 0 and 1 exactly. The first and
            // last columns are therefore the same hue, since hue 1 wraps to 0.
            const Rgb8 c = hsbToRgb8(double(i) / (w - 1), double(j) / (h - 1), 1.0);
            line[4 * i + 0] = uchar(c.r);
            line[4 * i + 1] = uchar(c.g);
            line[4 * i + 2] = uchar(c.b);
            line[4 * i + 3] = 255;
        }
    }
    return image;
}

// Inverse of temperatureValueAtPoint(): 326.5 in a range of 153 to 500 gives 173.5 / 347 = 0.5. An
// empty or reversed range, or a non-finite value, puts the marker in the middle.
double temperatureMarkerFraction(double value, double minValue, double maxValue)
{
    const double span = maxValue - minValue;
    if (!(span > 0) || !std::isfinite(value)) {
        return 0.5;
    }
    return (maxValue - value) / span;
}

} // namespace pickers

namespace {

constexpr double kTrackRadius = 6;
constexpr double kMarkerDiameter = 10;

QPainterPath trackPath(const QRectF& track)
{
    QPainterPath path;
    path.addRoundedRect(track, kTrackRadius, kTrackRadius);
    return path;
}

void drawTrackOutline(QPainter& painter, const QRectF& track)
{
    painter.setPen(QPen(withAlpha(SystemColors::black(), 0.25), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trackPath(track));
}

void drawMarker(QPainter& painter, const QPointF& centre)
{
    painter.setPen(QPen(SystemColors::white(), 2));
    painter.setBrush(withAlpha(SystemColors::black(), 0.35));
    // drawEllipse() takes radii, hence the halves.
    painter.drawEllipse(centre, kMarkerDiameter / 2, kMarkerDiameter / 2);
}

void drawFocusRing(QPainter& painter, const QRectF& track)
{
    painter.setPen(QPen(SystemColors::keyboardFocusIndicator(), 2));
    painter.setBrush(Qt::NoBrush);
    // The ring's line runs 2 outside the track and its pen reaches 3, which still fits in the
    // insets of 6 and 8 that trackRect() leaves. Radius 8 is the track's 6 plus that offset, so
    // the corners stay parallel.
    painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 8, 8);
}

// Makes the view its window's focus widget, as a click on it does.
void takeFocus(QWidget* view)
{
    if (view->window() != nullptr) {
        view->setFocus(Qt::MouseFocusReason);
    }
}

bool hasShift(const QKeyEvent* event)
{
    return event->modifiers().testFlag(Qt::ShiftModifier);
}

} // namespace

// ---------------------------------------------------------------------------
// InlineColorButtonView

InlineColorButtonView::InlineColorButtonView(Kind kind, const QRect& frame, QWidget* parent)
    : QWidget(parent), kind_(kind)
{
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
}

InlineColorButtonView::InlineColorButtonView(QWidget* parent)
    : InlineColorButtonView(Kind::rgb, QRect(), parent)
{
}

// Mouse, keys and accessibility all click through here, so the menu is suspended around the
// handler in each case. The view may be gone on return, so callers must not touch it afterwards.
void InlineColorButtonView::performClick()
{
    // The menu is copied to a local because the handler may delete this view, and the closing call
    // still needs it. QPointer reads null if the menu itself has been destroyed by then.
    QPointer<StayOpenMenu> menu = stayOpenMenu_;
    setMenuTrackingSuspended(menu.data(), true);
    if (onClick) {
        auto handler = onClick; // the handler may rebuild the row and drop this view
        handler();
    }
    setMenuTrackingSuspended(menu.data(), false);
}

bool InlineColorButtonView::accessibilityPerformPress()
{
    performClick();
    return true;
}

// The click acts on press, not on release. Other buttons are accepted too, so they do not travel
// on to the parent widget.
void InlineColorButtonView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Focus is taken before the click because the handler may delete the view.
    takeFocus(this);
    performClick();
}

void InlineColorButtonView::keyPressEvent(QKeyEvent* event)
{
    if (pickers::isActivationKey(*event)) {
        event->accept();
        performClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InlineColorButtonView::focusInEvent(QFocusEvent* event)
{
    // paintEvent() draws the focus ring from hasFocus(), so a focus change needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void InlineColorButtonView::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void InlineColorButtonView::paintEvent(QPaintEvent*)
{
    // The inset of 1 leaves room for the outline pen. It also makes the size negative for an empty
    // view, which the next test turns away.
    const QRectF o = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (o.width() <= 0 || o.height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    oval.addEllipse(o);
    painter.setClipPath(oval);
    if (kind_ == Kind::temperature) {
        // Bottom to top: cool blue, white, warm amber.
        QLinearGradient gradient(QPointF(o.center().x(), o.bottom()), QPointF(o.center().x(), o.top()));
        gradient.setColorAt(0.0, QColor::fromRgbF(0.35f, 0.62f, 1.0f));
        gradient.setColorAt(0.5, QColor::fromRgbF(1.0f, 1.0f, 1.0f));
        gradient.setColorAt(1.0, QColor::fromRgbF(1.0f, 0.72f, 0.34f));
        painter.fillRect(o, gradient);
    } else {
        // 48 wedges counter-clockwise from the positive x axis.
        const double radius = std::min(o.width(), o.height()) / 2.0;
        const QRectF circle(o.center().x() - radius, o.center().y() - radius, 2 * radius, 2 * radius);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 48; ++i) {
            const pickers::Rgb8 c = pickers::hsbToRgb8(i / 48.0, 1.0, 1.0);
            painter.setBrush(QColor(c.r, c.g, c.b));
            // Qt angles are in 1/16 degree, counter-clockwise on screen.
            const int start = int(std::lround(i / 48.0 * 360.0 * 16));
            const int end = int(std::lround((i + 1) / 48.0 * 360.0 * 16));
            painter.drawPie(circle, start, end - start);
        }
    }
    painter.setPen(QPen(withAlpha(SystemColors::white(), 0.65), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(o);
    if (hasFocus()) {
        painter.setPen(QPen(SystemColors::keyboardFocusIndicator(), 2));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// ---------------------------------------------------------------------------
// InlineColorPickerView

InlinePickerView::InlinePickerView(QWidget* parent) : QWidget(parent)
{
    // A starting size only: hit testing and painting read size() each time, so another geometry
    // works as well.
    setGeometry(0, 0, 216, 48);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibilityRole(QAccessible::Slider);
}

// handle() comes last because its handler may delete the view. By then the drag is marked and the
// menu suspended, so hideEvent() can undo both if the handler hides the row.
void InlinePickerView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    takeFocus(this);
    tracking_ = true;
    setMenuTrackingSuspended(stayOpenMenu_.data(), true);
    handle(event->position(), false);
}

void InlinePickerView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // tracking_ requires that the drag began in this view, and the button test ignores moves that
    // arrive once the button is up.
    if (tracking_ && event->buttons().testFlag(Qt::LeftButton)) {
        handle(event->position(), false);
    }
}

void InlinePickerView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !tracking_) {
        return;
    }
    // Cleared before handle() so that, if the handler hides this view, hideEvent() does not end
    // the suspension while the handler is still running. The menu is copied because the view may
    // not survive the call.
    tracking_ = false;
    QPointer<StayOpenMenu> menu = stayOpenMenu_;
    handle(event->position(), true);
    setMenuTrackingSuspended(menu.data(), false);
}

void InlinePickerView::hideEvent(QHideEvent* event)
{
    // Hidden (or the row rebuilt) in the middle of a drag: no release will
    // come, so the menu must not stay suspended.
    if (tracking_) {
        tracking_ = false;
        setMenuTrackingSuspended(stayOpenMenu_.data(), false);
    }
    QWidget::hideEvent(event);
}

void InlinePickerView::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void InlinePickerView::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

InlineColorPickerView::InlineColorPickerView(double hue, double saturation, ChangeHandler onChange,
                                             QWidget* parent)
    : InlinePickerView(parent), hue_(hue), saturation_(saturation), onChange_(std::move(onChange))
{
    setAccessibleName(QStringLiteral("Color"));
}

QString InlineColorPickerView::accessibilityValue() const
{
    return pickers::colorAccessibilityValue(hue_, saturation_);
}

// The handler hears every step of a drag with isFinal false and the release with true, so a plain
// click calls it twice.
void InlineColorPickerView::handle(const QPointF& point, bool isFinal)
{
    const pickers::HueSaturation v = pickers::colorValueAtPoint(point, QSizeF(size()));
    hue_ = v.hue;
    saturation_ = v.saturation;
    QPointer<InlineColorPickerView> self(this);
    if (onChange_) {
        // Running a copy keeps the callable alive if the call destroys this view and onChange_
        // with it.
        auto handler = onChange_;
        handler(hue_, saturation_, isFinal);
    }
    if (self) {
        update();
    }
}

// Used for steps that are complete in themselves, so the handler always gets true. Unlike
// handle(), it also tells accessibility clients about the new value, after the handler has run.
void InlineColorPickerView::applyFinal(const pickers::HueSaturation& value)
{
    hue_ = value.hue;
    saturation_ = value.saturation;
    QPointer<InlineColorPickerView> self(this);
    if (onChange_) {
        auto handler = onChange_;
        handler(hue_, saturation_, true);
    }
    if (self) {
        postAccessibilityValueChanged(this);
        update();
    }
}

// Accessibility steps change only the hue, by the same 5 degrees as an arrow key. At 360 the step
// still reports success.
bool InlineColorPickerView::accessibilityPerformIncrement()
{
    applyFinal(pickers::adjust({hue_, saturation_}, 5, 0));
    return true;
}

bool InlineColorPickerView::accessibilityPerformDecrement()
{
    applyFinal(pickers::adjust({hue_, saturation_}, -5, 0));
    return true;
}

void InlineColorPickerView::keyPressEvent(QKeyEvent* event)
{
    const auto next = pickers::colorValueForKey({hue_, saturation_},
                                                pickers::keyFromQt(event->key()), hasShift(event));
    // Keys the picker does not use go to the base class, which lets them reach the parent.
    if (!next.has_value()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    applyFinal(*next);
}

void InlineColorPickerView::paintEvent(QPaintEvent*)
{
    const QRectF track = pickers::trackRect(QSizeF(size()));
    if (track.width() <= 0 || track.height() <= 0) {
        return;
    }
    // Filling the field computes a colour for each pixel, 204 x 32 = 6528 at the starting size, so
    // the image is kept between paints and drawImage() scales it to the track. A null result is
    // tried again at the next paint.
    if (cachedGradient_.isNull()) {
        cachedGradient_ = pickers::colorFieldImage(track.size());
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!cachedGradient_.isNull()) {
        // The saved state limits the rounded clip to the image; the outline, marker and focus ring
        // reach beyond the track and would be cut off.
        painter.save();
        painter.setClipPath(trackPath(track));
        painter.drawImage(track, cachedGradient_);
        painter.restore();
    }
    drawTrackOutline(painter, track);
    // The marker position reverses colorValueAtPoint(): in a 216 x 48 view, hue 180 and saturation
    // 25 give x = 6 + 102 = 108 and y = 40 - 8 = 32. Non-finite values count as 0 so that the
    // point stays drawable.
    const double h = std::isfinite(hue_) ? hue_ : 0.0;
    const double s = std::isfinite(saturation_) ? saturation_ : 0.0;
    // Saturation rises upwards from the track's bottom edge.
    drawMarker(painter, QPointF(track.left() + h / 360.0 * track.width(),
                                track.bottom() - s / 100.0 * track.height()));
    if (hasFocus()) {
        drawFocusRing(painter, track);
    }
}

// ---------------------------------------------------------------------------
// InlineTemperaturePickerView

InlineTemperaturePickerView::InlineTemperaturePickerView(double value, double minValue,
                                                         double maxValue, ChangeHandler onChange,
                                                         QWidget* parent)
    : InlinePickerView(parent), value_(value), min_(minValue), max_(maxValue), onChange_(std::move(onChange))
{
    setAccessibleName(QStringLiteral("Color temperature"));
}

QString InlineTemperaturePickerView::accessibilityValue() const
{
    return pickers::temperatureAccessibilityValue(value_);
}

// Only the horizontal position counts. During a drag just the marker moves; the handler runs once,
// on release, unlike that of the color picker.
void InlineTemperaturePickerView::handle(const QPointF& point, bool isFinal)
{
    value_ = pickers::temperatureValueAtPoint(point.x(), QSizeF(size()), min_, max_);
    QPointer<InlineTemperaturePickerView> self(this);
    if (isFinal && onChange_) {
        auto handler = onChange_;
        handler(value_);
    }
    if (self) {
        update();
    }
}

// Every key press or accessibility step reaches the handler at once, as there is no release to
// wait for.
void InlineTemperaturePickerView::applyFinal(double value)
{
    value_ = value;
    QPointer<InlineTemperaturePickerView> self(this);
    if (onChange_) {
        auto handler = onChange_;
        handler(value_);
    }
    if (self) {
        postAccessibilityValueChanged(this);
        update();
    }
}

// Moves the marker right, so value_ goes down by 10 until it reaches min_.
bool InlineTemperaturePickerView::accessibilityPerformIncrement()
{
    applyFinal(pickers::temperatureIncrement(value_, min_, max_));
    return true;
}

bool InlineTemperaturePickerView::accessibilityPerformDecrement()
{
    applyFinal(pickers::temperatureDecrement(value_, min_, max_));
    return true;
}

void InlineTemperaturePickerView::keyPressEvent(QKeyEvent* event)
{
    const auto next = pickers::temperatureValueForKey(value_, min_, max_,
                                                      pickers::keyFromQt(event->key()), hasShift(event));
    if (!next.has_value()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    applyFinal(*next);
}

void InlineTemperaturePickerView::paintEvent(QPaintEvent*)
{
    const QRectF track = pickers::trackRect(QSizeF(size()));
    if (track.width() <= 0 || track.height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    {
        painter.save();
        painter.setClipPath(trackPath(track));
        // Warm on the left and cool on the right, the order in which temperatureValueAtPoint()
        // maps max_ to min_. Reversing one without the other would make the strip show the wrong
        // end.
        QLinearGradient gradient(track.topLeft(), track.topRight());
        gradient.setColorAt(0.0, QColor::fromRgbF(1.0f, 0.62f, 0.24f));
        gradient.setColorAt(0.5, QColor::fromRgbF(1.0f, 0.94f, 0.78f));
        gradient.setColorAt(1.0, QColor::fromRgbF(0.84f, 0.91f, 1.0f));
        painter.fillRect(track, gradient);
        painter.restore();
    }
    drawTrackOutline(painter, track);
    const double f = pickers::temperatureMarkerFraction(value_, min_, max_);
    // An infinite bound can still give NaN, for example infinity / infinity when max_ is infinite,
    // so the marker falls back to the middle.
    const double fx = std::isfinite(f) ? f : 0.5;
    drawMarker(painter, QPointF(track.left() + fx * track.width(), track.center().y()));
    if (hasFocus()) {
        drawFocusRing(painter, track);
    }
}

} // namespace corvane::menubar
