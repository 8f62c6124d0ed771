// MediaAppTileView: one app of a media device's app grid, a button that
// shows the app's icon (or its symbol) above its name and launches the app
// when clicked.
//
// It draws itself entirely: the icon area filled with the quaternary label
// colour and clipped to a rounded rectangle, the icon covering it (aspect
// fill, half opacity when disabled) or the fallback symbol at its natural
// size in the middle, a darker icon area while pressed, an accent outline
// while hovered or pressed, and the caption below.
#pragma once

#include "media/media_app_tile_layout.h"

#include <QAbstractButton>

#include <functional>

namespace corvane::menubar {

class MediaAppTileView : public QAbstractButton {
    Q_OBJECT
public:
    using LaunchCallback = std::function<void(const QString& appId)>;

    // Point size at which the fallback symbol is drawn.
    static constexpr int kSymbolPointSize = 22;
    static constexpr double kCornerRadius = 10;

    MediaAppTileView(MediaAppTileModel model, const MediaAppTileLayout& layout, LaunchCallback onLaunch,
                     QWidget* parent = nullptr);

    const MediaAppTileModel& model() const { return model_; }
    QRectF artworkFrame() const { return artworkFrame_; }
    QRectF captionFrame() const { return captionFrame_; }
    bool isHovered() const { return hovered_; }

    // Sets the tile's frame (in its parent) and its icon and caption areas.
    void applyLayout(const MediaAppTileLayout& layout, const QRectF& frame);
    // Takes IMAGE as the tile's icon when ICONKEY is the tile's own key;
    // otherwise (the icon belongs to another app) nothing happens.
    void updateImage(const QImage& image, const QString& iconKey);

    // Calls the launch callback with the app's id.
    void launch();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    MediaAppTileModel model_;
    QRectF artworkFrame_;
    QRectF captionFrame_;
    LaunchCallback onLaunch_;
    bool hovered_ = false;
    // What painting reuses between frames: the icon already scaled to its
    // drawn size, the symbol drawn in its colour, and the caption cut to its
    // width.
    QImage scaledIcon_;
    QSize scaledIconPixels_;
    QImage symbolImage_;
    QString symbolImageKey_;
    QString caption_;
    double captionWidth_ = -1;
};

// Widget geometry for a frame in points: the origin rounded, the size rounded up.
QRect mediaAppWidgetRect(const QRectF& frame);

}  // namespace corvane::menubar
