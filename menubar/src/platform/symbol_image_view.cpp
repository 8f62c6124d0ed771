/*
 * Paints either a catalogue symbol or a plain image, centred in the widget. The setters only store
 * state and ask for a repaint; a symbol is rendered during painting, at the size and pixel ratio
 * of that moment. A non-null image_ wins over symbolName_, so setting one clears the other.
 */
#include "platform/symbol_image_view.h"

#include "platform/symbol_catalogue.h"

#include <QPainter>

namespace corvane::menubar {

SymbolImageView::SymbolImageView(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass to the widget behind, so a parent still gets clicks made on the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolImageView::SymbolImageView(const QString& symbolName, const QColor& tint, QWidget* parent)
    : SymbolImageView(parent)
{
    tint_ = tint;
    setSymbolName(symbolName);
}

void SymbolImageView::setSymbolName(const QString& name)
{
    setSymbol(name, name);
}

void SymbolImageView::setSymbol(const QString& name, const QString& accessibilityDescription)
{
    symbolName_ = name;
    image_ = QImage();
    setAccessibleDescription(accessibilityDescription);
    update();
}

void SymbolImageView::setImage(const QImage& image)
{
    image_ = image;
    symbolName_.clear();
    update();
}

void SymbolImageView::setTint(const QColor& tint)
{
    tint_ = tint;
    update();
}

void SymbolImageView::setScaling(Scaling scaling)
{
    scaling_ = scaling;
    update();
}

void SymbolImageView::setSymbolPointSize(int points)
{
    // At least 1, so that the natural size of a symbol is never empty when it is scaled by its
    // proportions.
    pointSize_ = std::max(1, points);
    update();
}

bool SymbolImageView::hasImage() const
{
    return !image_.isNull() || SymbolCatalogue::contains(symbolName_);
}

void SymbolImageView::paintEvent(QPaintEvent*)
{
    if (!hasImage() || width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = devicePixelRatioF();
    // Measured in device-independent units, like width() and height(): an image 32 pixels wide
    // with ratio 2 counts as 16.
    QSizeF natural = image_.isNull() ? QSizeF(pointSize_, pointSize_)
                                     : QSizeF(image_.size()) / image_.devicePixelRatio();
    QSizeF drawn = natural;
    switch (scaling_) {
    case Scaling::ProportionallyUpOrDown:
        drawn = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        break;
    case Scaling::ProportionallyDown:
        // A 16-point symbol in a 24x12 view shrinks to 12x12; in a 24x24 view it stays at 16.
        if (natural.width() > width() || natural.height() > height()) {
            drawn = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        }
        break;
    case Scaling::None:
        break;
    }
    const QRectF target((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0,
                        drawn.width(), drawn.height());
    if (!image_.isNull()) {
        painter.drawImage(target, image_);
        return;
    }
    // Rounding can bring a side down to 0, and the catalogue gives a null image for an empty size.
    const QSize pixels = drawn.toSize().expandedTo(QSize(1, 1));
    const QImage symbol = SymbolCatalogue::image(symbolName_, pixels, tint_, dpr);
    painter.drawImage(target, symbol);
}

} // namespace corvane::menubar
