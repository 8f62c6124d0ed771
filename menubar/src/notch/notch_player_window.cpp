/*
 * Places, shows and paints a frameless panel that stays above other windows. notchPanelFrame()
 * computes a rectangle from the screen list alone and touches no window; the class never calls it.
 * The constructor asks once whether a compositor runs, and that answer decides how corners are
 * made: painted with alpha, or cut out by a mask that has to follow radius and size. Keyboard
 * state is acceptsFocus_ combined with Qt's activation, and wasKey_ holds the last known result so
 * that changeEvent() can tell real changes from repeats.
 */
#include "notch/notch_player_window.h"

#include "platform/panel_window_hints.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

namespace {

// The dark panel colour: opaque without a compositor, nearly so with one.
constexpr QColor kPanelFill{28, 28, 30};
constexpr int kTranslucentAlpha = 240;

// The panel casts the window system's shadow, like any floating panel.
constexpr Qt::WindowFlags kPanelFlags
    = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;

}  // namespace

std::optional<QRect> notchPanelFrame(NotchPanelSize size, const QList<ScreenInfo>& screens)
{
    if (screens.isEmpty()) {
        return std::nullopt;
    }
    // The first notched screen wins even if the main screen, which is first in the list, has no
    // notch.
    const auto notched = std::find_if(screens.begin(), screens.end(), [](const ScreenInfo& s) { return s.hasNotch(); });
    const ScreenInfo& screen = notched != screens.end() ? *notched : screens.first();
    const double top = screen.hasNotch() ? screen.frame.top() + screen.topSafeAreaInset
                                         : screen.visibleFrame.top() + kNotchTopMargin;
    const QSize extent = size == NotchPanelSize::expanded ? kNotchExpandedSize : kNotchCompactSize;
    // Dividing by 2.0 keeps a half pixel until lround() below. With the centre at x = 720, the
    // compact panel starts at 720 - 140 = 580 and the expanded one at 720 - 180 = 540.
    const double x = screen.frame.center().x() - extent.width() / 2.0;
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top)), extent.width(),
                 extent.height());
}

NotchPlayerWindow::NotchPlayerWindow(QWidget* parent)
    : QWidget(parent, kPanelFlags)
{
    setWindowTitle(QStringLiteral("Notch Player"));
    setObjectName(QStringLiteral("notchPlayerWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    // Closing merely hides the panel, so the same object can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Read before the native window exists, because WA_TranslucentBackground has to be set by
    // then. The answer is not refreshed later.
    translucent_ = compositingManagerRunning();
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Qt no longer clears the background first, so paintEvent() must cover the whole rectangle
        // in this mode.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // The panel is always dark, whatever the desktop's colours.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, kPanelFill);
    dark.setColor(QPalette::Base, kPanelFill);
    dark.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::Text, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::ButtonText, QColor(255, 255, 255, 217));
    dark.setColor(QPalette::Button, QColor(58, 58, 60));
    setPalette(dark);
    resize(kNotchCompactSize);
}

NotchPlayerWindow::~NotchPlayerWindow() = default;

void NotchPlayerWindow::setAcceptsFocus(bool accepts)
{
    if (accepts == acceptsFocus_) {
        return;
    }
    acceptsFocus_ = accepts;
    // isKeyWindow() depends on acceptsFocus_, so its result can flip here without any activation
    // event. The new result is stored without emitting keyWindowChanged.
    wasKey_ = isKeyWindow();
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    // Changing the widget's flags would re-create a showing window; the
    // native window takes the new input hint in place.
    overrideWindowFlags(flags);
    // Null until the native window is created; the flags stored above are then used at creation.
    if (QWindow* native = windowHandle()) {
        native->setFlags(flags);
    }
}

void NotchPlayerWindow::orderFront()
{
    // The hints are applied while the panel is still hidden, so they precede show(). A panel that
    // already shows is just raised.
    if (!isVisible()) {
        applyFloatingPanelHints(this);
    }
    show();
    raise();
}

void NotchPlayerWindow::makeKeyAndOrderFront()
{
    orderFront();
    // Comes after showing, since a hidden window cannot be activated. It does not set
    // acceptsFocus_: without an earlier setAcceptsFocus(true), isKeyWindow() stays false.
    takeFocusAfterClick(this);
}

void NotchPlayerWindow::orderOut()
{
    hide();
}

void NotchPlayerWindow::setCornerRadius(double radius)
{
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    updateShape();
    update();
}

void NotchPlayerWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onDismiss) {
            onDismiss();
        }
        // Escape is accepted even when no onDismiss is set, so it does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NotchPlayerWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!translucent_) {
        // The shape mask cuts the corners; everything inside is opaque.
        painter.fillRect(rect(), kPanelFill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the old pixels, alpha included. Painting transparent in the default
    // mode would leave them as they were, and translucent layers would pile up.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor fill = kPanelFill;
    fill.setAlpha(kTranslucentAlpha);
    // Capped at half the height: at the compact height of 38, a radius of 24 becomes 19, while 12
    // stays 12.
    const double radius = std::min(cornerRadius_, height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

void NotchPlayerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask does not grow with the widget; left as it was, it would clip the newly gained area.
    updateShape();
}

void NotchPlayerWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        const bool key = isKeyWindow();
        if (key != wasKey_) {
            // Stored before the signal, so a slot that causes another activation change is
            // compared with the new state.
            wasKey_ = key;
            emit keyWindowChanged(key);
        }
    }
}

void NotchPlayerWindow::updateShape()
{
    if (translucent_) {
        clearMask();
        return;
    }
    const double radius = std::min(cornerRadius_, height() / 2.0);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), radius, radius);
    // A mask has no partial coverage, so the outline is rounded to whole pixels.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

}  // namespace corvane::menubar
