// MediaDeviceMenus: the submenus of the menu's media devices and the app
// lists behind them.
//
// Every media device's submenu holds a header (symbol, name, status, power
// switch); an Apple TV (supportsDeviceApps) also gets the "Remote / Apps"
// switch. In Remote mode the submenu shows the remote pad and, when the
// device has extra commands, the "More" grid; in Apps mode the device's app
// grid, or "Loading Apps...", "No apps available" or the load's error, with
// "Refresh Apps" or "Retry Apps".
//
// The submenu is a row tree (mediaDeviceRows) that the frame's placeholder
// row of the device stands for: the builder expands it wherever the submenu
// is given rows, so the header, the switch, the pad and the grid are rows of
// their own, each kept, updated in place (the header, the switch) or drawn
// again only when what it shows changes. A submenu belongs to the row that
// shows it: a device listed at the top and in its room has two submenus.
// When the device's own state here changes (a mode switch, "Refresh Apps" /
// "Retry Apps", an app list that arrives) every submenu that shows the
// device is brought to its new rows, from the event loop, never inside the
// clicked control's signal.
//
// App lists load once per device at a time and are kept per device id. Icons
// are loaded for the apps near a grid's view only: inline data URLs are
// decoded on a worker thread, others downloaded (without the token, http and
// https only), once per icon key and at most kMaxIconJobs at a time; they are
// kept in the shared media-app icon cache at the size a tile shows them and
// handed to every grid on screen. Work no grid needs any more is dropped or
// cancelled, and a late or cancelled result is dropped by its generation.
//
// One instance per MenuBuilder (a child of it), made by registerMediaDeviceRows.
#pragma once

#include "hub/hub_request.h"
#include "hub/state_values.h"
#include "menu/menu_model.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;

namespace corvane::menubar {

class MediaAppGridView;
class MenuBuilder;
class StayOpenMenu;

// A device's app list as the hub sent it, with each app's icon worked out
// once, where the list is read (on the thread pool when it comes from the
// hub): an inline picture is known by a hash of its whole data URL, which
// can run to megabytes, so opening a submenu never reads the URL itself.
struct MediaAppList {
    struct Icon {
        enum class Source { none, download, inlineData };
        Source source = Source::none;
        QString key;  // MediaDeviceMenus::mediaAppIconKey of the app: a download's URL itself
    };
    JsonObjectList apps;
    QList<Icon> icons;  // one an app

    static MediaAppList of(JsonObjectList apps);
    bool isEmpty() const { return apps.isEmpty(); }
    qsizetype size() const { return apps.size(); }
};

class MediaDeviceMenus : public QObject {
    Q_OBJECT
public:
    explicit MediaDeviceMenus(MenuBuilder& builder);
    ~MediaDeviceMenus() override;

    // The instance of BUILDER (made by registerMediaDeviceRows), or null.
    static MediaDeviceMenus* of(const MenuBuilder& builder);

    // The rows of DEVICE's submenu as they stand now; keys start with PREFIX.
    MenuRows mediaDeviceRows(const QJsonObject& device, const QString& prefix) const;

    // Brings TO, a submenu that shows DEVICE (or a bare menu, which then
    // shows DEVICE alone), to the device's rows, open or closed, and starts
    // what they need (an app-list load, icon work).
    void buildMediaDeviceSubmenu(const QJsonObject& device, StayOpenMenu* to);
    // Brings every submenu that shows DEVICEID to its rows, from the event loop.
    void scheduleRebuild(const QString& deviceId);

    void loadMediaApps(const QJsonObject& device, StayOpenMenu* menu);
    void launchMediaApp(const QJsonObject& app, const QJsonObject& device);
    // Queues the icons of the apps of LIST at INDEXES (asked for by
    // DEVICEID's grid) that are neither built in nor cached.
    void loadMissingMediaAppIcons(const MediaAppList& list, const QList<int>& indexes, const QString& deviceId);
    void cancelMediaAppIconTasks(const QSet<QString>& keep);
    static QString mediaAppIconKey(const QJsonObject& app);

    // Switches DEVICEID to Apps (true) or Remote and rebuilds every submenu
    // that shows it, from the event loop.
    void setAppsMode(const QString& deviceId, bool apps);

    // Devices in Apps mode; survives full builds, only the switch changes it.
    QSet<QString> mediaAppsModeDeviceIds;
    // The last list loaded per device, and the last load's error.
    std::map<QString, MediaAppList> mediaAppCache;
    QSet<QString> mediaAppLoadingDeviceIds;
    std::map<QString, QString> mediaAppErrors;
    // The grids built per device (weak): one per submenu that shows it.
    std::map<QString, std::vector<QPointer<MediaAppGridView>>> mediaAppGrids;
    // The newest grid of DEVICEID that still exists, or null.
    MediaAppGridView* gridOf(const QString& deviceId) const;

    // Icon work by icon key: a download (http and https addresses) or the
    // decoding of an inline data URL on a worker thread. Queued, and run at
    // most kMaxIconJobs at a time; queued work no grid wants any more goes.
    static constexpr int kMaxIconJobs = 6;
    struct IconTask {
        quint64 generation = 0;
        bool started = false;
        std::function<void()> cancel;  // once started
        QUrl url;                      // a download, or
        QJsonObject inlineApp;         // the app (APPID) whose URL holds its icon, read on the worker
        QString appId;
        QSet<QString> deviceIds;       // whose lists asked for it (empty id: none)
    };
    std::map<QString, IconTask> mediaAppIconTasks;
    // Icon jobs running now.
    int runningIconJobs() const { return runningIconJobs_; }

    // Loads the missing icons of the apps near the views of DEVICEID's grids.
    void loadIconsNearView(const QString& deviceId);

    // The menu item of an "Apps" grid row: tiles take their icons from the
    // cache as they are made; kept as the device's grid so that icons loaded
    // later reach it.
    QAction* renderAppsGridFor(const MenuRow& row, StayOpenMenu* menu);

    MenuBuilder& builder() const { return builder_; }

private:
    friend void registerMediaDeviceRows(MenuBuilder& builder);
    // The rows the frame's placeholder ROW of a device stands for in MENU;
    // remembers MENU as a submenu that shows the device.
    MenuRows expandMediaDevice(const MenuRow& row, StayOpenMenu* menu);
    // Brings every submenu that shows DEVICEID to its rows, now.
    void rebuildShownCopies(const QString& deviceId);
    // Names the list cached for DEVICEID: changes whenever another list is stored.
    QString appListIdentity(const QString& deviceId) const;
    void startIconJob(const QString& key, IconTask& task);
    void pumpIconJobs();
    void iconFinished(const QString& key, quint64 generation, const QImage& image, bool downloaded);
    // The grids that exist of the devices in Apps mode.
    std::vector<MediaAppGridView*> appsModeGrids() const;
    // The icon a tile of a grid on screen shows under KEY, or a null image.
    QImage iconShownOnATile(const QString& key) const;
    // Hands ICON to the tiles of KEY on screen that do not show it yet.
    void handIconToGrids(const QString& key, const QImage& icon);

    MenuBuilder& builder_;
    // The submenus whose rows showed each device when last given rows.
    std::map<QString, std::vector<QPointer<StayOpenMenu>>> shownCopies_;
    quint64 nextGeneration_ = 1;
    std::map<QString, quint64> appListRevisions_;
    std::deque<QString> queuedIconKeys_;
    int runningIconJobs_ = 0;
    // Icons that failed since the grids were last built; tried again then.
    QSet<QString> failedIconKeys_;
    // Lets decoding workers reach this object while it lives.
    struct IconGate;
    std::shared_ptr<IconGate> iconGate_;
};

// Registers the media-device rows (renderers and commands) on BUILDER.
void registerMediaDeviceRows(MenuBuilder& builder);

}  // namespace corvane::menubar
