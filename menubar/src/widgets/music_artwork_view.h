// MusicArtworkView: album artwork with rounded corners, a tinted placeholder
// while there is none, and a cross-fade when it changes.
//
// The view draws the placeholder itself (dark fill, a glow of `accentColor`,
// the `fallback` picture at 90 %) and a faint outline; on top lies the
// artwork container, which clips the image layer to 10-point corners. The
// image layer is fully shown while there is artwork and hidden while there
// is none, both at once; a change from one artwork to another cross-fades
// over 0.3 s (ease in, ease out). Setting the picture it already shows (the
// same picture, by its cache key and size) changes nothing.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace corvane::menubar {

class MusicArtworkView : public QWidget {
    Q_OBJECT

public:
    explicit MusicArtworkView(QWidget* parent = nullptr);
    explicit MusicArtworkView(const QRect& frame, QWidget* parent = nullptr);

    // The artwork; a null picture means none.
    QImage image() const { return image_; }
    void setImage(const QImage& image);

    QImage fallback() const { return fallback_; }
    void setFallback(const QImage& fallback);
    QColor accentColor() const { return accentColor_; }
    void setAccentColor(const QColor& color);

    // The image layer: its opacity (1 with artwork, 0 without), whether a
    // cross-fade runs, and how many times its contents changed.
    double imageLayerOpacity() const;
    bool isCrossFading() const;
    int contentsChanges() const;
    QWidget* artworkContainer() const { return container_; }

    static constexpr int kCrossFadeMilliseconds = 300;
    static constexpr double kCornerRadius = 10;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ImageLayer;

    QImage image_;
    QImage fallback_;
    QColor accentColor_;
    QWidget* container_ = nullptr;
    ImageLayer* imageLayer_ = nullptr;
};

}  // namespace corvane::menubar
