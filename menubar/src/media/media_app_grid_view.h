// MediaAppGridView: the scrolling grid of app tiles in a media device's
// submenu, at most 320 points high; a longer list scrolls inside it.
//
// One place per distinct app id (the first model of an id wins), in the
// given order. Tiles exist only for the rows near the view (the rows shown
// and a view's height above and below): a list of thousands of apps costs a
// few dozen widgets, made and dropped as the list scrolls. A tile made later
// takes its icon from the icon provider; icons that finish loading while a
// tile is there reach it through updateImage(). Whenever the set of apps
// near the view changes, the grid says so (onNearAppsChanged), so that only
// their icons are loaded. A click on a tile calls the launch callback with
// the app's id. The grid never talks to the hub.
#pragma once

#include "media/media_app_tile_layout.h"
#include "media/media_app_tile_view.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace corvane::menubar {

class MediaAppGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 320;

    // The model of the app at an index of the list the grid was made from.
    using ModelSource = std::function<MediaAppTileModel(int index)>;

    MediaAppGridView(int width, const std::vector<MediaAppTileModel>& apps,
                     MediaAppTileView::LaunchCallback onLaunch, QWidget* parent = nullptr);
    // The same for a long list: IDS are the apps' ids in list order, and a
    // tile's model is asked from MODELFOR only when the tile is made.
    MediaAppGridView(int width, const QStringList& ids, ModelSource modelFor,
                     MediaAppTileView::LaunchCallback onLaunch, QWidget* parent = nullptr);

    using IconProvider = std::function<QImage(const MediaAppTileModel& model)>;
    using NearAppsCallback = std::function<void()>;

    // Hands a loaded icon to the tile of APPID (ignored without such a tile,
    // or when ICONKEY is not that tile's key).
    void updateImage(const QImage& image, const QString& appId, const QString& iconKey);

    // The icon a tile near the view shows under ICONKEY, or a null image.
    QImage shownImage(const QString& iconKey) const;

    // Where a tile finds its icon when it is made (e.g. a cache); the tiles
    // already there without an icon ask it at once.
    void setIconProvider(IconProvider provider);
    // Called (from the grid's own layout or scrolling) when the apps near the view change.
    void setOnNearAppsChanged(NearAppsCallback callback) { onNearAppsChanged_ = std::move(callback); }
    // The ids of the apps near the view, in grid order, and the indexes in
    // the grid's list of the apps they were made from.
    QStringList nearAppIds() const;
    QList<int> nearListIndexes() const;

    QScrollArea* scrollView() const { return scrollView_; }
    // The tiles that exist now (those near the view), by app id.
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
    // Makes the tiles near the view and drops the others.
    void updateTiles();

    ModelSource modelFor_;
    // Per grid place: the index in the list of the app shown there.
    QList<int> listIndexes_;
    QHash<QString, int> indexOf_;
    MediaAppTileView::LaunchCallback onLaunch_;
    IconProvider iconProvider_;
    NearAppsCallback onNearAppsChanged_;
    int nearFirst_ = 0;
    int nearEnd_ = 0;

    QScrollArea* scrollView_ = nullptr;
    QWidget* document_ = nullptr;
    QHash<QString, MediaAppTileView*> tiles_;
    QStringList appIds_;
    MediaAppTileLayout layout_{0};
    bool layingOut_ = false;
};

}  // namespace corvane::menubar
