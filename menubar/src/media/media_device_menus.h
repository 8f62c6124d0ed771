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
// The submenu is a row tree (mediaDeviceRows) put into the menu through the
// builder, so an open submenu is rebuilt in place: on a mode switch, on
// "Refresh Apps" / "Retry Apps" and when an app list arrives. Rebuilds run
// from the event loop, never inside the clicked control's signal.
//
// App lists load once per device at a time and are kept per device id; a
// list goes to the device's current submenu (the one drawn since the last
// full build, or kept by every full build since), never to one a full build
// has replaced. Icons are loaded for the apps near a grid's view only: inline
// data URLs are decoded on a worker thread, others downloaded (without the
// token, http and https only), once per icon key and at most kMaxIconJobs at
// a time; they are kept in the shared media-app icon cache at the size a tile
// shows them and handed to the grids on screen. Work no grid needs any more
// is dropped or cancelled, and a late or cancelled result is dropped by its
// generation.
//
// One instance per MenuBuilder (a child of it), made by registerMediaDeviceRows.
#pragma once

#include "hub/hub_request.h"
#include "hub/state_values.h"
#include "menu/menu_model.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class QAction;

namespace corvane::menubar {

class MediaAppGridView;
class MenuBuilder;
class StayOpenMenu;

class MediaDeviceMenus : public QObject {
    Q_OBJECT
public:
    explicit MediaDeviceMenus(MenuBuilder& builder);
    ~MediaDeviceMenus() override;

    // The instance of BUILDER (made by registerMediaDeviceRows), or null.
    static MediaDeviceMenus* of(const MenuBuilder& builder);

    // The rows of DEVICE's submenu as they stand now; keys start with PREFIX.
    MenuRows mediaDeviceRows(const QJsonObject& device, const QString& prefix) const;

    // Puts DEVICE's rows into TO, open or closed, and starts what they need
    // (an app-list load, icon downloads; cancels downloads no grid needs).
    void buildMediaDeviceSubmenu(const QJsonObject& device, StayOpenMenu* to);
    // The same from the event loop (for controls of the submenu itself).
    void scheduleRebuild(const QString& deviceId);

    void loadMediaApps(const QJsonObject& device, StayOpenMenu* menu);
    void launchMediaApp(const QJsonObject& app, const QJsonObject& device);
    // Queues the icons of APPS (asked for by DEVICEID's grid) that are neither
    // built in nor cached.
    void loadMissingMediaAppIcons(const JsonObjectList& apps, const QString& deviceId);
    void cancelMediaAppIconTasks(const QSet<QString>& keep);
    static QString mediaAppIconKey(const QJsonObject& app);

    // Switches DEVICEID to Apps (true) or Remote and rebuilds its current
    // submenu from the event loop.
    void setAppsMode(const QString& deviceId, bool apps);

    // Devices in Apps mode; survives full builds, only the switch changes it.
    QSet<QString> mediaAppsModeDeviceIds;
    // The last list loaded per device, and the last load's error.
    std::map<QString, JsonObjectList> mediaAppCache;
    QSet<QString> mediaAppLoadingDeviceIds;
    std::map<QString, QString> mediaAppErrors;
    // The grid last built per device (weak).
    std::map<QString, QPointer<MediaAppGridView>> mediaAppGrids;

    // Icon work by icon key: a download (http and https addresses) or the
    // decoding of an inline data URL on a worker thread. Queued, and run at
    // most kMaxIconJobs at a time; queued work no grid wants any more goes.
    static constexpr int kMaxIconJobs = 6;
    struct IconTask {
        quint64 generation = 0;
        bool started = false;
        std::function<void()> cancel;  // once started
        QUrl url;                      // a download, or
        QString inlineURL;             // an inline icon of APPID
        QString appId;
        QSet<QString> deviceIds;       // whose lists asked for it (empty id: none)
    };
    std::map<QString, IconTask> mediaAppIconTasks;
    // Icon jobs running now.
    int runningIconJobs() const { return runningIconJobs_; }

    // Loads the missing icons of the apps near the view of DEVICEID's grid.
    void loadIconsNearView(const QString& deviceId);

    // The submenu a device's rows were last drawn into since the last full build.
    struct CurrentSubmenu {
        QPointer<StayOpenMenu> menu;
        QJsonObject device;
        QString prefix;
        MenuRows before;  // rows of the same submenu around the media rows
        MenuRows after;
        int build = 0;
    };
    // The menu item of an "Apps" grid row: tiles take their icons from the
    // cache as they are made; kept as the device's grid so that icons loaded
    // later reach it.
    QAction* renderAppsGridFor(const MenuRow& row, StayOpenMenu* menu);

    // The current submenu of DEVICEID, or null when none is drawn or kept since the last full build.
    const CurrentSubmenu* currentSubmenu(const QString& deviceId) const;

    MenuBuilder& builder() const { return builder_; }

private:
    friend void registerMediaDeviceRows(MenuBuilder& builder);
    void rememberSubmenu(const QJsonObject& device, const MenuRow& row, StayOpenMenu* menu);
    // Takes CURRENT's device and the rows around its media rows from MODEL.
    void takeModel(CurrentSubmenu& current, const MenuRows& model, const QJsonObject& device) const;
    // Before a full build shows MODEL: keeps the submenus whose rows stay.
    void followFullBuild(const MenuRows& model);
    void prepare(const QJsonObject& device);
    void afterRender(const QJsonObject& device, StayOpenMenu* menu);
    // Names the list cached for DEVICEID: changes whenever another list is stored.
    QString appListIdentity(const QString& deviceId) const;
    void startIconJob(const QString& key, IconTask& task);
    void pumpIconJobs();
    void iconFinished(const QString& key, quint64 generation, const QImage& image, bool downloaded);
    // The icon a tile of a grid on screen shows under KEY, or a null image.
    QImage iconShownOnATile(const QString& key) const;
    // Hands ICON to the tiles of KEY on screen that do not show it yet.
    void handIconToGrids(const QString& key, const QImage& icon);

    MenuBuilder& builder_;
    std::map<QString, CurrentSubmenu> currentSubmenus_;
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
