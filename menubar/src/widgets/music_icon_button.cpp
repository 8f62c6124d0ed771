#include "widgets/music_icon_button.h"

#include "platform/appearance.h"
#include "platform/motion.h"
#include "platform/symbol_catalogue.h"
#include "widgets/music_accent.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace corvane::menubar {

MusicIconButton::MusicIconButton(const QString& symbol, const QRect& frame, bool primary,
                                 std::optional<QColor> accent, QWidget* parent)
    : QAbstractButton(parent), accentColor_(accent.value_or(musicAccentRed())), primary_(primary),
      symbolName_(symbol)
{
    setFrame(frame);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Refreshes on appearance changes even when the palette of this button
    // does not change (a style that keeps its palette).
    connect(Appearance::instance(), &Appearance::changed, this, [this] { refresh(); });
    updateSymbol();
    refresh();
}

int MusicIconButton::frameMargin(const QSize& frame)
{
    const int side = std::max(frame.width(), frame.height());
    return static_cast<int>(std::ceil(side * (kHoverScale - 1) / 2)) + 1;
}

void MusicIconButton::setFrame(const QRect& frame)
{
    margin_ = frameMargin(frame.size());
    setGeometry(frame.marginsAdded(QMargins(margin_, margin_, margin_, margin_)));
}

bool MusicIconButton::hitButton(const QPoint& pos) const
{
    return discRect().contains(pos);
}

void MusicIconButton::setAccentColor(const QColor& color)
{
    accentColor_ = color;
    refresh();
}

void MusicIconButton::setPrimary(bool primary)
{
    primary_ = primary;
    refresh();
}

void MusicIconButton::setSymbolPointSize(double points)
{
    symbolPointSize_ = points;
    updateSymbol();
}

void MusicIconButton::setSymbol(const QString& name)
{
    symbolName_ = name;
    updateSymbol();
}

QColor MusicIconButton::symbolTint() const
{
    return primary_ ? SystemColors::white() : SystemColors::label(Appearance::isDark(this));
}

void MusicIconButton::updateSymbol()
{
    if (!SymbolCatalogue::contains(symbolName_)) {
        return;
    }
    const int side = std::max(1, static_cast<int>(std::lround(symbolPointSize_)));
    // Kept untinted (a template); painted in the tint of the moment.
    symbol_ = SymbolCatalogue::image(symbolName_, QSize(side, side), Qt::black, devicePixelRatioF());
    setAccessibleDescription(symbolName_);
    update();
}

void MusicIconButton::refresh()
{
    if (primary_) {
        discColor_ = accentColor_;
    } else {
        const QColor base = Appearance::isDark(this) ? Qt::white : Qt::black;
        discColor_ = withAlpha(base, hovering_ ? 0.16 : 0.07);
    }
    update();
}

void MusicIconButton::animateScale(double scale)
{
    targetScale_ = scale;
    animateValue(this, "scale", scale_, scale, kScaleMilliseconds, CubicTiming::easeOut(),
                 [this](const QVariant& value) {
                     scale_ = value.toDouble();
                     update();
                 });
}

void MusicIconButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    animateScale(kHoverScale);
    refresh();
}

void MusicIconButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    animateScale(1.0);
    refresh();
}

void MusicIconButton::mousePressEvent(QMouseEvent* event)
{
    // Only a press on the disc takes the button down; one on the margin around
    // it leaves it as it is.
    if (event->button() == Qt::LeftButton && isEnabled() && hitButton(event->position().toPoint())) {
        animateScale(kPressScale);
    }
    QAbstractButton::mousePressEvent(event);
}

void MusicIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPointer<MusicIconButton> self(this);
    QAbstractButton::mouseReleaseEvent(event);  // sends clicked() when released inside
    // Shrunk by the press: back to rest wherever it is released (a press
    // dragged off the disc is no longer down, but still shrunk).
    if (self && targetScale_ == kPressScale) {
        animateScale(hovering_ ? kHoverScale : 1.0);
    }
}

void MusicIconButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

QSize MusicIconButton::sizeHint() const
{
    return discRect().isEmpty() ? QSize(28, 28) : size();
}

void MusicIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(drawnOpacity());
    const QRectF disc(discRect());
    const QPointF centre = disc.center();
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);
    // The disc is round: its radius is half the frame's height. Grown, it
    // reaches into the widget's margin, never past it.
    const double radius = disc.height() * 0.5;
    painter.setPen(Qt::NoPen);
    painter.setBrush(discColor_);
    painter.drawRoundedRect(disc, radius, radius);
    if (!symbol_.isNull()) {
        QImage tinted = symbol_;
        {
            QPainter tint(&tinted);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(tinted.rect(), symbolTint());
        }
        const QSizeF size = tinted.deviceIndependentSize();
        painter.drawImage(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), tinted);
    }
}

}  // namespace corvane::menubar
