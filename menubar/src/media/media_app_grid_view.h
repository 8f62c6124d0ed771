// MediaAppGridView: the scrolling grid of app tiles in a media device's
// submenu, at most 320 points high; a longer list scrolls inside it.
//
// Tiles are made once, one per distinct app id (the first model of an id
// wins), in the given order; icons that finish loading later reach a tile
// through updateImage(). A click on a tile calls the launch callback with
// the app's id. The grid never talks to the hub.
#pragma once

#include "media/media_app_tile_layout.h"
#include "media/media_app_tile_view.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QScrollArea;

namespace corvane::menubar {

class MediaAppGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 320;

    MediaAppGridView(int width, const std::vector<MediaAppTileModel>& apps,
                     MediaAppTileView::LaunchCallback onLaunch, QWidget* parent = nullptr);

    // Hands a loaded icon to the tile of APPID (ignored without such a tile,
    // or when ICONKEY is not that tile's key).
    void updateImage(const QImage& image, const QString& appId, const QString& iconKey);

    QScrollArea* scrollView() const { return scrollView_; }
    const QHash<QString, MediaAppTileView*>& tiles() const { return tiles_; }
    const QStringList& appIds() const { return appIds_; }
    QWidget* document() const { return document_; }
    // The layout the tiles were last placed with.
    const MediaAppTileLayout& currentLayout() const { return layout_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutGrid();

    QScrollArea* scrollView_ = nullptr;
    QWidget* document_ = nullptr;
    QHash<QString, MediaAppTileView*> tiles_;
    QStringList appIds_;
    MediaAppTileLayout layout_{0};
    bool layingOut_ = false;
};

}  // namespace corvane::menubar
