/*
 * Shows one track as a small pill and turns pointer, keyboard and accessibility input into three
 * optional callbacks. The setters store what they are given and update the part concerned; every
 * position comes from layoutParts, which runs again on each resize and each new progress value.
 * For the hover, showEvent notes where the pointer is, enterEvent compares with that place and may
 * put the report off, mouseMoveEvent makes it up, and leaveEvent drops a report still waiting.
 */
#include "notch/notch_compact_view.h"

#include "notch/notch_backdrop.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/music_accent.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

NotchCompactView::NotchCompactView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("notch-compact"));
    applyNotchPalette(this);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down, and mouseMoveEvent could not
    // report a delayed hover.
    setMouseTracking(true);
    setAccessibilityRole(QAccessible::Button);
    setAccessibleName(QStringLiteral("Open player"));

    // Made first so that it lies beneath its siblings: Qt stacks later children higher.
    vfx_ = new NotchBackdrop(this);

    artwork_ = new SymbolImageView(this);
    artwork_->setObjectName(QStringLiteral("notch-compact-artwork"));
    artwork_->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    artwork_->setTint(NotchColors::secondaryLabel());

    titleLabel_ = makeNotchLabel(this, QStringLiteral("notch-compact-title"), 12, QFont::Medium, NotchColors::label());

    playbackIcon_ = new SymbolImageView(this);
    playbackIcon_->setObjectName(QStringLiteral("notch-compact-playback"));
    playbackIcon_->setTint(NotchColors::secondaryLabel());

    // Above every other part, like a layer over the pill.
    progressBar_ = new QWidget(this);
    progressBar_->setObjectName(QStringLiteral("notch-compact-progress"));
    progressBar_->setAttribute(Qt::WA_StyledBackground);
    progressBar_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 1px;").arg(musicAccentRed().name()));
    progressBar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The other parts already let the mouse through; with these two as well, the pill itself gets
    // the presses and moves over its whole area.
    for (QWidget* part : {static_cast<QWidget*>(artwork_), static_cast<QWidget*>(playbackIcon_)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layoutParts();
}

void NotchCompactView::setTrackTitle(const QString& title)
{
    // The controller sets the title on every tick; only a new one is shown.
    const QString shown = boundedDisplayText(title);
    if (shown == trackTitle_) {
        return;
    }
    // Stored before the announcement below, because accessibilityValue answers from this member.
    trackTitle_ = shown;
    setNotchLabelText(titleLabel_, shown);
    setToolTip(shown);
    postAccessibilityValueChanged(this);
}

void NotchCompactView::setArtworkImage(const QImage& image)
{
    artworkImage_ = image;
    if (image.isNull()) {
        artwork_->setSymbol(QStringLiteral("music.note"), QString());
    } else {
        artwork_->setImage(image);
    }
}

void NotchCompactView::setProgressFraction(double fraction)
{
    // Kept as given, so progressFraction returns the caller's own value; layoutParts limits it
    // only for drawing.
    progressFraction_ = fraction;
    layoutParts();
}

void NotchCompactView::setIsPlaying(bool playing)
{
    isPlaying_ = playing;
    playbackIcon_->setSymbol(playing ? QStringLiteral("waveform") : QStringLiteral("pause.fill"), QString());
}

bool NotchCompactView::accessibilityPerformPress()
{
    if (onClick) {
        onClick();
    }
    return true;
}

void NotchCompactView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

// At 280 x 38 the title spans 42 to 246 and the playback icon 254 to 268; at a fraction of 0.5 the
// bar is (280 - 24) * 0.5 = 128 wide. In a very narrow pill the title and bar widths stop at 0
// instead of going negative.
void NotchCompactView::layoutParts()
{
    const double w = width();
    const double h = height();
    const double midY = h / 2.0;
    vfx_->setGeometry(rect());
    vfx_->setCornerRadius(std::min(h * 0.5, 12.0));
    placeUnflipped(artwork_, QRectF(10, midY - 11, 22, 22));
    placeUnflipped(titleLabel_, QRectF(42, midY - 8, std::max(w - 76, 0.0), 16));
    placeUnflipped(playbackIcon_, QRectF(w - 26, midY - 7, 14, 14));
    // NaN and out-of-range fractions draw an empty or a full bar.
    const double fraction = std::isnan(progressFraction_) ? 0.0 : std::clamp(progressFraction_, 0.0, 1.0);
    const double barWidth = std::max(w - 24, 0.0) * fraction;
    placeUnflipped(progressBar_, QRectF(12, 1, barWidth, 2));
    progressBar_->setVisible(barWidth >= 0.5);
    progressBar_->raise();
    // Comes after the title is placed, since the cut depends on its new width.
    refitNotchLabel(titleLabel_);
}

void NotchCompactView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A global position: if the pointer is still there at the next enter, the pill came to the
    // pointer and not the pointer to the pill.
    shownUnderPointerAt_ = QCursor::pos();
}

void NotchCompactView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (QCursor::pos() == shownUnderPointerAt_) {
        hoverWaitsForMotion_ = true;
        return;
    }
    if (onHoverEnter) {
        onHoverEnter();
    }
}

void NotchCompactView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (hoverWaitsForMotion_ && QCursor::pos() != shownUnderPointerAt_) {
        hoverWaitsForMotion_ = false;
        if (onHoverEnter) {
            onHoverEnter();
        }
    }
}

void NotchCompactView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hoverWaitsForMotion_ = false;
    // The exit is reported even when the enter never was, so a handler must bear an exit on its
    // own.
    if (onHoverExit) {
        onHoverExit();
    }
}

void NotchCompactView::mousePressEvent(QMouseEvent* event)
{
    // Any mouse button counts as a click. Accepting keeps the press from going on to the parent
    // widget.
    event->accept();
    if (onClick) {
        onClick();
    }
}

void NotchCompactView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        event->accept();
        if (onClick) {
            onClick();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace corvane::menubar
