/*
 * Shows a colour swatch and, on a left click, asks for a new colour and reports it. activate runs
 * the installed chooser or the dialog, stores the result through setColor, calls the target, then
 * emits actionSent. color_ stays valid, since it starts white and setColor ignores invalid
 * colours.
 */
#include "widgets/first_mouse_color_well.h"

#include "platform/appearance.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace corvane::menubar {

namespace {

// One chooser is shared by the wells of the whole process and is created empty on first use.
FirstMouseColorWell::ColorChooser& chooser()
{
    static FirstMouseColorWell::ColorChooser theChooser;
    return theChooser;
}

std::optional<QColor> dialogChooser(const QColor& initial, QWidget* parent)
{
    const QColor chosen = QColorDialog::getColor(initial, parent);
    // QColorDialog reports a cancelled dialog as an invalid colour.
    if (!chosen.isValid()) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace

FirstMouseColorWell::FirstMouseColorWell(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

FirstMouseColorWell::FirstMouseColorWell(const QRect& frame, QWidget* parent)
    : FirstMouseColorWell(parent)
{
    setGeometry(frame);
}

void FirstMouseColorWell::setColor(const QColor& color)
{
    if (color.isValid()) {
        color_ = color;
        update();
    }
}

void FirstMouseColorWell::setColorChooser(ColorChooser c)
{
    chooser() = std::move(c);
}

void FirstMouseColorWell::activate()
{
    // The dialog runs its own event loop, so this well may be deleted before the choice comes
    // back.
    QPointer<FirstMouseColorWell> self(this);
    const auto chosen = chooser() ? chooser()(color_, this) : dialogChooser(color_, this);
    if (!self || !chosen.has_value() || !chosen->isValid()) {
        return;
    }
    setColor(*chosen);
    // The target may change color_ or delete the well; the copy keeps the signal's colour the one
    // chosen.
    const QColor sent = color_;
    sendActionToTarget(this);
    if (self) {
        emit actionSent(sent);
    }
}

void FirstMouseColorWell::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && isEnabled()) {
        activate();
    }
}

void FirstMouseColorWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the 1 wide outline covers whole pixels and stays inside the widget.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(SystemColors::separator(), 1));
    painter.setBrush(SystemColors::control());
    painter.drawRoundedRect(outer, 4, 4);
    const QRectF swatch = outer.adjusted(3, 3, -3, -3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? color_ : withAlpha(color_, 0.5));
    painter.drawRoundedRect(swatch, 2, 2);
}

} // namespace corvane::menubar
