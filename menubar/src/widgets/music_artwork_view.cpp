/*
 * Paints in two layers: the view draws the placeholder and the outline, and a child widget draws
 * the artwork above them. setImage picks the transition: picture to picture fades, while a change
 * to or from none switches at once. The child holds its own picture, opacity and fade progress,
 * and repaints itself as the animation moves. resizeEvent and paintEvent must use the same
 * one-pixel inset, so that artwork and outline line up.
 */
#include "widgets/music_artwork_view.h"

#include "platform/appearance.h"
#include "platform/motion.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace corvane::menubar {

// Shows the artwork filling its bounds (aspect fill) with rounded corners;
// while the contents change it draws the old picture under the new one,
// the new one at the fade's progress.
class MusicArtworkView::ImageLayer : public QWidget {
public:
    explicit ImageLayer(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    double opacity = 0;
    QImage contents;
    QImage previous;
    double fade = 1;  // progress of the cross-fade, 1 when none runs
    int changes = 0;
    QPointer<QVariantAnimation> fadeAnimation;

    // The outgoing picture is the current contents, even in the middle of a fade, so a quick
    // second change starts from the picture that was coming in, not from the blend on screen.
    void setContents(const QImage& next, bool animated)
    {
        ++changes;
        previous = animated ? contents : QImage();
        contents = next;
        fade = 1;
        const int duration = animated ? kCrossFadeMilliseconds : 0;
        fadeAnimation = animateValue(this, "contents", 0.0, 1.0, duration, CubicTiming::easeInEaseOut(),
                                     [this](const QVariant& value) {
                                         fade = value.toDouble();
                                         if (fade >= 1) {
                                             previous = QImage();
                                         }
                                         update();
                                     });
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (opacity <= 0 || contents.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.setClipPath(clip);
        painter.setOpacity(opacity);
        if (!previous.isNull() && fade < 1) {
            drawFilled(painter, previous);
            // Only the new picture fades. With opaque pictures, a fade of 0.25 gives 25 % new over
            // 75 % old, and nothing behind shows through, as it would if both faded.
            painter.setOpacity(opacity * fade);
        }
        drawFilled(painter, contents);
    }

private:
    void drawFilled(QPainter& painter, const QImage& picture) const
    {
        // Aspect fill: the picture covers the bounds, centred, overflow clipped.
        const QSizeF source = picture.deviceIndependentSize();
        // An empty picture would divide by zero below.
        if (source.isEmpty()) {
            return;
        }
        // The larger ratio leaves no gap: a 50 x 100 picture in 100 x 100 bounds gets max(2, 1) =
        // 2, is drawn 100 x 200 and starts at y = -50.
        const double scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF drawn = source * scale;
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        painter.drawImage(target, picture);
    }
};

MusicArtworkView::MusicArtworkView(QWidget* parent)
    : QWidget(parent), accentColor_(SystemColors::systemRed())
{
    container_ = new QWidget(this);
    container_->setObjectName(QStringLiteral("artworkContainer"));
    container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageLayer_ = new ImageLayer(container_);
    imageLayer_->setObjectName(QStringLiteral("imageLayer"));
}

MusicArtworkView::MusicArtworkView(const QRect& frame, QWidget* parent) : MusicArtworkView(parent)
{
    setGeometry(frame);
}

void MusicArtworkView::setImage(const QImage& image)
{
    const bool hadImage = !image_.isNull();
    const bool hasImage = !image.isNull();
    if (!hadImage && !hasImage) {
        return;
    }
    // Copies of a QImage share its cache key, so setting the same picture again starts no fade;
    // the same pixels loaded anew have another key and do.
    if (hadImage && hasImage && image_.cacheKey() == image.cacheKey()
        && image_.deviceIndependentSize() == image.deviceIndependentSize()) {
        return;
    }
    image_ = image;
    const bool animated = hadImage && hasImage;
    // Without artwork the layer keeps its last contents and is only made transparent. The next
    // picture is then set unanimated, so the old one does not reappear.
    if (hasImage) {
        imageLayer_->setContents(image, animated);
    }
    imageLayer_->opacity = hasImage ? 1 : 0;
    imageLayer_->update();
    update();
}

void MusicArtworkView::setFallback(const QImage& fallback)
{
    fallback_ = fallback;
}

void MusicArtworkView::setAccentColor(const QColor& color)
{
    accentColor_ = color;
}

double MusicArtworkView::imageLayerOpacity() const
{
    return imageLayer_->opacity;
}

bool MusicArtworkView::isCrossFading() const
{
    return imageLayer_->fadeAnimation && imageLayer_->fadeAnimation->state() == QAbstractAnimation::Running;
}

int MusicArtworkView::contentsChanges() const
{
    return imageLayer_->changes;
}

QSize MusicArtworkView::sizeHint() const
{
    return size().isEmpty() ? QWidget::sizeHint() : size();
}

void MusicArtworkView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The container goes first, because the layer takes its size from it.
    container_->setGeometry(rect().adjusted(1, 1, -1, -1));
    imageLayer_->setGeometry(container_->rect());
}

void MusicArtworkView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (image_.isNull()) {
        painter.fillRect(r, QColor::fromRgbF(0.08f, 0.08f, 0.08f, 1.0f));
        painter.save();
        painter.setClipRect(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accentColor_, 0.38));
        // In a 100 x 100 view the glow is 118 x 122, larger than the 98 x 98 fill, yet its curve
        // leaves the fill's corners dark.
        painter.drawEllipse(r.adjusted(-10, -12, 10, 12));
        painter.restore();
        if (!fallback_.isNull()) {
            painter.save();
            painter.setOpacity(0.9);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(r.adjusted(14, 14, -14, -14), fallback_);
            painter.restore();
        }
    }
    QPainterPath outline;
    outline.addRoundedRect(r, kCornerRadius, kCornerRadius);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.14f), 0.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

}  // namespace corvane::menubar
