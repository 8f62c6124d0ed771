/*
 * Setters and events only store state and ask for a repaint; paintEvent does the drawing from the
 * model and the two frames. It keeps the scaled icon, the symbol image and the shortened caption
 * between paints and remakes each one only when the values it depends on have changed. A click
 * runs through the button's clicked signal to launch, which hands the app's id to the callback.
 */
#include "media/media_app_tile_view.h"

#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/symbol_catalogue.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

QRect mediaAppWidgetRect(const QRectF& frame)
{
    // A frame at y 85.625 with height 75.625 becomes y 86 and height 76. Rounding the size down
    // would cut off the bottom of the caption area.
    return {static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y())),
            static_cast<int>(std::ceil(frame.width())), static_cast<int>(std::ceil(frame.height()))};
}

MediaAppTileView::MediaAppTileView(MediaAppTileModel model, const MediaAppTileLayout& layout,
                                   LaunchCallback onLaunch, QWidget* parent)
    : QAbstractButton(parent)
    , model_(std::move(model))
    , artworkFrame_(layout.imageFrame)
    , captionFrame_(layout.labelFrame)
    , onLaunch_(std::move(onLaunch))
{
    // Gives the tile its size, and so its sizeHint, before applyLayout has placed it.
    resize(mediaAppWidgetRect(QRectF(QPointF(0, 0), layout.tileSize)).size());
    // The app launches by its id; its name is only shown.
    model_.name = boundedDisplayText(model_.name);
    setText(model_.name);
    setToolTip(model_.name);
    setAccessibleName(QStringLiteral("Launch ") + model_.name);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The clicked signal also covers activation by keyboard, so both ways launch through the same
    // method.
    connect(this, &QAbstractButton::clicked, this, [this] { launch(); });
}

void MediaAppTileView::applyLayout(const MediaAppTileLayout& layout, const QRectF& frame)
{
    // FRAME is in the parent's coordinates, while the two areas below are relative to the tile.
    // The cached images need no reset here, since painting compares their sizes itself.
    setGeometry(mediaAppWidgetRect(frame));
    artworkFrame_ = layout.imageFrame;
    captionFrame_ = layout.labelFrame;
    update();
}

void MediaAppTileView::updateImage(const QImage& image, const QString& iconKey)
{
    if (iconKey != model_.iconKey) {
        return;
    }
    model_.image = image;
    // The old scaled copy has to go: a new icon of the same dimensions gives the same pixel size,
    // and painting would otherwise keep showing the previous picture.
    scaledIcon_ = QImage();
    update();
}

void MediaAppTileView::launch()
{
    if (onLaunch_) {
        onLaunch_(model_.id);
    }
}

QSize MediaAppTileView::sizeHint() const
{
    return size();
}

void MediaAppTileView::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MediaAppTileView::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MediaAppTileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const bool enabled = isEnabled();

    // The clip holds back the parts of the icon that overhang its area. It must be undone before
    // the caption is drawn, because the caption lies outside the artwork and would vanish.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(artworkFrame_, kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(artworkFrame_, SystemColors::quaternaryLabel());
    const qreal ratio = devicePixelRatioF();
    if (!model_.image.isNull()) {
        const QRectF target = mediaAppAspectFillFrame(model_.image.size(), artworkFrame_);
        // Scaling to device pixels keeps the icon sharp: a 256x256 image over an 89x55.625 area
        // covers 89x89 points, which is 178x178 pixels at ratio 2.
        const QSize pixels(std::max(1, static_cast<int>(std::ceil(target.width() * ratio))),
                           std::max(1, static_cast<int>(std::ceil(target.height() * ratio))));
        // The pixel size changes with the layout and also when the tile moves to a screen with
        // another ratio.
        if (scaledIcon_.isNull() || scaledIconPixels_ != pixels) {
            scaledIcon_ = model_.image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaledIconPixels_ = pixels;
        }
        painter.setOpacity(enabled ? 1.0 : 0.5);
        painter.drawImage(target, scaledIcon_);
        // Back to full opacity, so that a pressed overlay is not dimmed as well.
        painter.setOpacity(1.0);
    } else {
        const QColor tint = enabled ? SystemColors::label() : palette().color(QPalette::Disabled, QPalette::WindowText);
        // The key holds everything the symbol image depends on, so a switch of appearance or of
        // enabled state, which changes the tint, draws it anew.
        const QString key = model_.fallbackSymbol + QLatin1Char('/') + QString::number(tint.rgba()) + QLatin1Char('/')
                            + QString::number(ratio);
        if (key != symbolImageKey_) {
            symbolImage_ = SymbolCatalogue::image(model_.fallbackSymbol, QSize(kSymbolPointSize, kSymbolPointSize),
                                                  tint, ratio);
            // Stored even when the image came back null, so an unavailable symbol is not requested
            // again on every paint.
            symbolImageKey_ = key;
        }
        if (!symbolImage_.isNull()) {
            const QPointF centre = artworkFrame_.center();
            painter.drawImage(QRectF(centre.x() - kSymbolPointSize / 2.0, centre.y() - kSymbolPointSize / 2.0,
                                     kSymbolPointSize, kSymbolPointSize),
                              symbolImage_);
        }
    }
    if (isDown()) {
        painter.fillRect(artworkFrame_, withAlpha(SystemColors::controlAccent(), 0.25));
    }
    painter.restore();

    if (hovered_ || isDown()) {
        QPen pen(withAlpha(SystemColors::controlAccent(), 0.65), 1.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, which keeps the whole stroke within the artwork area.
        painter.drawRoundedRect(artworkFrame_.adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius, kCornerRadius);
    }
    if (hasFocus()) {
        QPen pen(SystemColors::keyboardFocusIndicator(), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Unlike the hover outline, the focus ring surrounds the whole tile, caption included.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
    }

    QFont font = this->font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(enabled ? SystemColors::label() : palette().color(QPalette::Disabled, QPalette::WindowText));
    // The name is fixed after construction, so the width decides whether to cut it again. The
    // initial -1 differs from a real width and forces the first cut.
    if (captionWidth_ != captionFrame_.width()) {
        captionWidth_ = captionFrame_.width();
        caption_ = QFontMetricsF(font).elidedText(model_.name, Qt::ElideRight, std::max(0.0, captionWidth_));
    }
    painter.drawText(captionFrame_, Qt::AlignHCenter | Qt::AlignVCenter, caption_);
}

}  // namespace corvane::menubar
