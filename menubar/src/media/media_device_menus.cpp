/*
 * Turns a media device into submenu rows and feeds the app list and icons behind them. The builder
 * calls expandMediaDevice for a placeholder row; it notes the submenu, starts an app-list load
 * when neither a list nor an error is kept, and returns the rows of mediaDeviceRows, which the
 * renderers below then draw. A finished load or a mode switch changes the maps keyed by device id
 * and runs the expansion again through rebuildShownCopies. App grids report which tiles are near
 * the view, and icon work passes from loadMissingMediaAppIcons through a queue and pumpIconJobs to
 * iconFinished, which fills the shared cache and the live tiles. The maps, the queue and the job
 * count have no lock, so they belong to the GUI thread; decoding workers reach the object only
 * through IconGate.
 */
#include "media/media_device_menus.h"

#include "hub/image_cache.h"
#include "hub/image_download.h"
#include "hub/runtime_diagnostics.h"
#include "media/media_app_grid_view.h"
#include "media/media_app_icons.h"
#include "media/media_app_mode_control.h"
#include "media/media_device_header.h"
#include "media/media_remote_pad.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "widgets/stay_open_menu.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>

#include <atomic>
#include <mutex>

namespace corvane::menubar {
namespace {

QJsonArray toArray(const JsonObjectList& list)
{
    QJsonArray array;
    for (const QJsonObject& entry : list) {
        array.append(entry);
    }
    return array;
}

using MediaRenderer = std::function<QAction*(MenuBuilder&, const MenuRow&, StayOpenMenu*)>;

// The renderers of the rows a media submenu is made of.
const std::map<QString, MediaRenderer>& mediaRenderers()
{
    // One table serves every builder: the renderers capture nothing and take the builder as an
    // argument, so no state of a single builder may be stored in them.
    static const std::map<QString, MediaRenderer> renderers{
        {QStringLiteral("mediaHeader"),
         [](MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
             // Both pointers are weak because the update handler kept in the builder can outlast
             // the view and its action.
             QPointer<QWidget> view = mediaHeaderView(builder, row.data);
             QPointer<QAction> item = addRowItem(menu, row.title, view, true);
             // The header follows the hub in place, as any row does.
             builder.rowUpdateHandlers[row.key] = [view, item](const MenuRow& fresh) {
                 if (!view || !updateMediaHeaderView(view, fresh.data)) {
                     return false;
                 }
                 if (item) {
                     item->setText(boundedDisplayText(fresh.title));
                 }
                 return true;
             };
             return item;
         }},
        {QStringLiteral("mediaMode"),
         [](MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
             const QString id = idText(row.data.value(u"id"));
             QWidget* view = plainRowView(38);
             // Held weakly, as the control's callback may run after the media object has gone.
             QPointer<MediaDeviceMenus> media(MediaDeviceMenus::of(builder));
             auto* control = new MediaAppModeControl(
                 row.data.value(u"appsSelected").toBool(),
                 [media, id](bool apps) {
                     if (media) {
                         media->setAppsMode(id, apps);
                     }
                 },
                 view);
             control->setObjectName(QStringLiteral("mediaMode"));
             // In the 38 high row this leaves 6 above and 6 below (6 + 26 + 6), so the control
             // sits in the middle.
             placeUnflipped(control, QRectF(16, 6, 294, 26));
             // setAppsMode ignores an empty id, so a switch without one could change nothing.
             control->setEnabled(!id.isEmpty());
             // The mode picked on another copy of the device shows here in place.
             QPointer<MediaAppModeControl> weakControl(control);
             // The callback above is bound to this id. A row that now names another device is
             // therefore refused here, or the control would go on switching the old one.
             builder.rowUpdateHandlers[row.key] = [weakControl, id](const MenuRow& fresh) {
                 if (!weakControl || idText(fresh.data.value(u"id")) != id) {
                     return false;
                 }
                 // Segment 1 is Apps and segment 0 is Remote, the order of the row's title.
                 weakControl->setSelectedSegment(fresh.data.value(u"appsSelected").toBool() ? 1 : 0);
                 return true;
             };
             return addRowItem(menu, row.title, view, true);
         }},
        {QStringLiteral("mediaRemotePad"),
         [](MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
             // Remote mode needs no icon work.
             if (MediaDeviceMenus* media = MediaDeviceMenus::of(builder)) {
                 media->cancelMediaAppIconTasks({});
             }
             return addRowItem(menu, row.title, remotePadView(builder, object(row.data.value(u"device"))), true);
         }},
        {QStringLiteral("mediaMoreGrid"),
         [](MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
             return addRowItem(menu, row.title,
                               mediaCommandGridView(builder, row.title, array(row.data.value(u"commands")),
                                                    object(row.data.value(u"device"))),
                               true);
         }},
        {QStringLiteral("mediaAppsGrid"),
         [](MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
             // Without a media object there is no list to draw from, so the row yields no item.
             MediaDeviceMenus* media = MediaDeviceMenus::of(builder);
             return media != nullptr ? media->renderAppsGridFor(row, menu) : nullptr;
         }},
    };
    return renderers;
}

// The size, in pixels, at which icons are kept: what the widest tile shows.
QSizeF shownIconPixels()
{
    // The ratio is held at 1 or more, also when no application object exists. A tile frame 40 wide
    // would give 80 pixels at ratio 2, and still 40 at a ratio below 1.
    const qreal ratio = std::max<qreal>(1, qApp != nullptr ? qApp->devicePixelRatio() : 1);
    return MediaAppTileLayout(MenuBuilder::width).imageFrame.size() * ratio;
}

}  // namespace

// The meeting point of decoding workers and the media object. Each worker shares ownership of the
// gate, so the mutex outlives the object, and target turns null once the object is being
// destroyed. Read or write target only with the mutex held.
struct MediaDeviceMenus::IconGate {
    std::mutex mutex;
    MediaDeviceMenus* target = nullptr;
};

MediaDeviceMenus::MediaDeviceMenus(MenuBuilder& builder)
    : QObject(&builder)
    , builder_(builder)
    , iconGate_(std::make_shared<IconGate>())
{
    // of() finds the instance by this name among the builder's direct children, so the two strings
    // must stay the same.
    setObjectName(QStringLiteral("mediaDeviceMenus"));
    iconGate_->target = this;
}

// The gate is closed first: taking the mutex waits for a worker that is just posting its result,
// and later workers find a null target. Only then is the remaining work cancelled.
MediaDeviceMenus::~MediaDeviceMenus()
{
    {
        std::lock_guard lock(iconGate_->mutex);
        iconGate_->target = nullptr;
    }
    cancelMediaAppIconTasks({});
}

MediaDeviceMenus* MediaDeviceMenus::of(const MenuBuilder& builder)
{
    return builder.findChild<MediaDeviceMenus*>(QStringLiteral("mediaDeviceMenus"), Qt::FindDirectChildrenOnly);
}

// Only reads state and starts no load, so it can be called at any time. Row keys are PREFIX plus a
// fixed suffix: with the prefix "mediaDevice:7" the header is "mediaDevice:7/header". Within one
// submenu each suffix must stay unique, since update handlers are stored by key.
MenuRows MediaDeviceMenus::mediaDeviceRows(const QJsonObject& device, const QString& prefix) const
{
    MenuRows rows;
    const QString id = idText(device.value(u"id"));
    const bool offersApps = supportsDeviceApps(device);
    // Each row carries what it shows and acts on, and no more: a row whose
    // content stays is left alone when the device changes otherwise.
    const QJsonObject idOnly{{QStringLiteral("id"), id}};
    rows.push_back(customRow(prefix + QStringLiteral("/header"), QStringLiteral("mediaHeader"),
                             string(device.value(u"name"), QStringLiteral("Apple TV")), device));
    if (offersApps) {
        const bool apps = mediaAppsModeDeviceIds.contains(id);
        rows.push_back(customRow(prefix + QStringLiteral("/mode"), QStringLiteral("mediaMode"),
                                 QStringLiteral("Remote / Apps"),
                                 {{QStringLiteral("id"), id}, {QStringLiteral("appsSelected"), apps}}));
    }
    // Support is asked again beside the mode, so a device that stays in the mode set but no longer
    // offers apps falls through to the remote pad.
    if (offersApps && mediaAppsModeDeviceIds.contains(id)) {
        const MenuCommand reload = MenuCommand::named(QStringLiteral("mediaRefreshApps"), idOnly);
        // The order decides what shows: a kept list hides a kept error, and "Loading Apps..."
        // appears only when there is neither. expandMediaDevice starts a load under that same
        // condition, so the two must be changed together.
        if (auto cached = mediaAppCache.find(id); cached != mediaAppCache.end()) {
            if (cached->second.isEmpty()) {
                MenuRow empty = plainRow(prefix + QStringLiteral("/apps:empty"), QStringLiteral("No apps available"));
                // The line only informs, so it cannot be picked.
                empty.enabled = false;
                rows.push_back(std::move(empty));
            } else {
                // The list itself stays in the cache: the row names it, so
                // that comparing rows never walks a long list.
                rows.push_back(customRow(prefix + QStringLiteral("/apps"), QStringLiteral("mediaAppsGrid"),
                                         QStringLiteral("Apps"),
                                         {{QStringLiteral("device"), idOnly},
                                          {QStringLiteral("list"), appListIdentity(id)}}));
            }
            rows.push_back(separatorRow(prefix + QStringLiteral("/sep:apps")));
            rows.push_back(actionRow(prefix + QStringLiteral("/apps:refresh"), QStringLiteral("Refresh Apps"),
                                     QStringLiteral("arrow.clockwise"), reload));
        } else if (auto error = mediaAppErrors.find(id); error != mediaAppErrors.end()) {
            MenuRow line = plainRow(prefix + QStringLiteral("/apps:error"), error->second);
            line.enabled = false;
            rows.push_back(std::move(line));
            rows.push_back(separatorRow(prefix + QStringLiteral("/sep:apps")));
            rows.push_back(actionRow(prefix + QStringLiteral("/apps:retry"), QStringLiteral("Retry Apps"),
                                     QStringLiteral("arrow.clockwise"),
                                     MenuCommand::named(QStringLiteral("mediaRetryApps"), idOnly)));
        } else {
            MenuRow loading = plainRow(prefix + QStringLiteral("/apps:loading"), QStringLiteral("Loading Apps..."));
            loading.enabled = false;
            rows.push_back(std::move(loading));
        }
        return rows;
    }
    // Only the id and the remote's own data go into the pad's row, so a change of title or
    // playback state does not alter it.
    const QJsonObject remote{{QStringLiteral("id"), id}, {QStringLiteral("mediaRemote"), device.value(u"mediaRemote")}};
    rows.push_back(customRow(prefix + QStringLiteral("/pad"), QStringLiteral("mediaRemotePad"), QStringLiteral("Remote"),
                             {{QStringLiteral("device"), remote}}));
    const JsonObjectList extras = mediaExtraCommands(device);
    // Without extra commands the separator is left out too, so the submenu does not end in a bare
    // line.
    if (!extras.isEmpty()) {
        rows.push_back(separatorRow(prefix + QStringLiteral("/sep:more")));
        rows.push_back(customRow(prefix + QStringLiteral("/more"), QStringLiteral("mediaMoreGrid"), QStringLiteral("More"),
                                 {{QStringLiteral("device"), idOnly}, {QStringLiteral("commands"), toArray(extras)}}));
    }
    return rows;
}

// Joins revision, array address and count, as in "5/94023411/32". The revision alone tells two
// loads apart even if the new array lands at the same address with the same count. A list put
// straight into the public cache has no revision and reads as 0, which leaves address and count to
// name it. An uncached device gives an empty string.
QString MediaDeviceMenus::appListIdentity(const QString& deviceId) const
{
    const auto cached = mediaAppCache.find(deviceId);
    if (cached == mediaAppCache.end()) {
        return {};
    }
    const auto revision = appListRevisions_.find(deviceId);
    return QStringLiteral("%1/%2/%3")
        .arg(revision != appListRevisions_.end() ? revision->second : 0)
        .arg(reinterpret_cast<quintptr>(cached->second.apps.constData()))
        .arg(cached->second.size());
}

MediaAppGridView* MediaDeviceMenus::gridOf(const QString& deviceId) const
{
    const auto grids = mediaAppGrids.find(deviceId);
    if (grids == mediaAppGrids.end()) {
        return nullptr;
    }
    // renderAppsGridFor appends, so walking backwards meets the newest grid first; entries whose
    // grid was destroyed are passed over.
    for (auto grid = grids->second.rbegin(); grid != grids->second.rend(); ++grid) {
        if (*grid) {
            return grid->data();
        }
    }
    return nullptr;
}

// Runs each time a submenu is given its rows, so it must bear repetition: a menu is noted once per
// device, and a load is started only if nothing is known yet.
MenuRows MediaDeviceMenus::expandMediaDevice(const MenuRow& row, StayOpenMenu* menu)
{
    const QJsonObject& device = row.data;
    const QString id = idText(device.value(u"id"));
    if (!id.isEmpty() && menu != nullptr) {
        auto& copies = shownCopies_[id];
        // Destroyed menus leave null pointers behind; they are swept here so that the vector does
        // not grow with each submenu made anew.
        std::erase_if(copies, [](const QPointer<StayOpenMenu>& copy) { return copy.isNull(); });
        if (std::find(copies.begin(), copies.end(), menu) == copies.end()) {
            copies.emplace_back(menu);
        }
    }
    // A submenu that shows "Loading Apps..." has a load under way.
    if (mediaAppsModeDeviceIds.contains(id) && supportsDeviceApps(device) && mediaAppCache.count(id) == 0
        && mediaAppErrors.count(id) == 0) {
        loadMediaApps(device, menu);
    }
    return mediaDeviceRows(device, row.key);
}

void MediaDeviceMenus::rebuildShownCopies(const QString& deviceId)
{
    const auto found = shownCopies_.find(deviceId);
    if (found == shownCopies_.end()) {
        return;
    }
    // The submenus that still show the device note themselves again as
    // their rows are expanded; those whose row is gone drop out.
    const std::vector<QPointer<StayOpenMenu>> copies = std::move(found->second);
    shownCopies_.erase(found);
    for (const QPointer<StayOpenMenu>& copy : copies) {
        // Rebuilding one submenu may destroy another of the list, so each pointer is tested just
        // before use.
        if (copy) {
            builder_.reapplyRows(copy);
        }
    }
}

// Merges what all grids of the device have near their views into one request, since
// loadMissingMediaAppIcons drops queued work that is not in the request it is given. One call per
// grid would let the last grid throw out what the others queued.
void MediaDeviceMenus::loadIconsNearView(const QString& deviceId)
{
    const auto grids = mediaAppGrids.find(deviceId);
    const auto list = mediaAppCache.find(deviceId);
    if (grids == mediaAppGrids.end() || list == mediaAppCache.end()) {
        return;
    }
    std::erase_if(grids->second, [](const QPointer<MediaAppGridView>& grid) { return grid.isNull(); });
    QList<int> indexes;
    QSet<int> taken;
    for (const QPointer<MediaAppGridView>& grid : grids->second) {
        for (const int index : grid->nearListIndexes()) {
            // A grid keeps the list it was built with, which may be longer than the one cached
            // now, so indexes are checked against the current size. With 6 apps, grids reporting
            // 3, 4, 5, 6 and 4, 5, 7 yield 3, 4, 5: repeats and everything from 6 up are left out.
            if (index >= 0 && index < list->second.size() && !taken.contains(index)) {
                taken.insert(index);
                indexes.push_back(index);
            }
        }
    }
    loadMissingMediaAppIcons(list->second, indexes, deviceId);
}

void MediaDeviceMenus::buildMediaDeviceSubmenu(const QJsonObject& device, StayOpenMenu* to)
{
    // If reapplyRows reports success, the menu has been brought up to date from the rows it
    // already had, and nothing is added.
    if (to == nullptr || builder_.reapplyRows(to)) {
        return;
    }
    const QString id = idText(device.value(u"id"));
    // A single placeholder row is enough: the expander registered for "mediaDevice" replaces it,
    // and its key becomes the prefix of the rows it stands for.
    builder_.applyRows(to, {customRow(QStringLiteral("mediaDevice:") + id, QStringLiteral("mediaDevice"),
                                      string(device.value(u"name"), QStringLiteral("Apple TV")), device)});
}

void MediaDeviceMenus::scheduleRebuild(const QString& deviceId)
{
    // The timer is tied to this object, so a rebuild still pending when it is destroyed does not
    // run.
    QTimer::singleShot(0, this, [this, deviceId] { rebuildShownCopies(deviceId); });
}

// Leaving Apps mode neither cancels a running load nor drops the list. The result is still stored,
// and switching back shows it without asking the hub again.
void MediaDeviceMenus::setAppsMode(const QString& deviceId, bool apps)
{
    if (deviceId.isEmpty()) {
        return;
    }
    if (apps) {
        mediaAppsModeDeviceIds.insert(deviceId);
    } else {
        mediaAppsModeDeviceIds.remove(deviceId);
    }
    scheduleRebuild(deviceId);
}

// Asks the hub for the device's apps unless a request for the same id is still running, so several
// submenus of one device share one request. The answer reaches them through the maps and a
// rebuild, which is why MENU is not needed.
void MediaDeviceMenus::loadMediaApps(const QJsonObject& device, StayOpenMenu* menu)
{
    Q_UNUSED(menu);
    const QString id = idText(device.value(u"id"));
    if (id.isEmpty() || mediaAppLoadingDeviceIds.contains(id)) {
        return;
    }
    mediaAppLoadingDeviceIds.insert(id);
    // The icons' keys are worked out on the pool together with the parse.
    auto done = [this, id](HubResult<MediaAppList> result) {
        // Taken out on success and failure alike; if it stayed after a failure, "Retry Apps" would
        // be turned away by the check above.
        mediaAppLoadingDeviceIds.remove(id);
        if (result.ok()) {
            mediaAppErrors.erase(id);
            // List and error are both settled before the rebuild below, because the rows are made
            // from these maps.
            mediaAppCache[id] = result.value();
            appListRevisions_[id] = nextGeneration_++;
        } else {
            // Only the error is written, so a list that is already cached stays and goes on being
            // shown.
            mediaAppErrors[id] = result.error().description();
        }
        // The list goes to every submenu that shows the device; a replaced
        // one is left alone (a new one shows the list when drawn).
        if (mediaAppsModeDeviceIds.contains(id)) {
            rebuildShownCopies(id);
        }
    };
    builder_.client().fetchDeviceApps<MediaAppList>(id, this, &MediaAppList::of, std::move(done));
}

// Does nothing when either id is missing. A successful launch stays silent; a failure is shown to
// the user.
void MediaDeviceMenus::launchMediaApp(const QJsonObject& app, const QJsonObject& device)
{
    const QString deviceId = idText(device.value(u"id"));
    const QString appId = idText(app.value(u"id"));
    if (deviceId.isEmpty() || appId.isEmpty()) {
        return;
    }
    builder_.client().launchDeviceApp(deviceId, appId, this, [](HubResult<void> result) {
        if (!result.ok()) {
            MenuBuilder::showError(result.error());
        }
    });
}

namespace {

// The match is case-sensitive and covers images only. Another data URL, such as
// "data:text/plain,x", counts as a download and is dropped later because its scheme is neither
// http nor https.
bool isInlinePicture(const QString& iconURL)
{
    return iconURL.startsWith(QLatin1String("data:image"));
}

// The icon key of APP, whose iconUrl reads ICONURL.
QString iconKeyOf(const QJsonObject& app, const QString& iconURL)
{
    if (isInlinePicture(iconURL)) {
        // An app with the id "tv1" gets "data:tv1"; the hash is used only for an app without an
        // id. It is worked out in both cases, as it is passed as an argument, and reads the whole
        // URL. Code on the GUI thread should therefore take the ready key from MediaAppList.
        return QStringLiteral("data:") + idText(app.value(u"id"), QString::number(qHash(iconURL)));
    }
    if (!iconURL.isEmpty()) {
        return iconURL;
    }
    // With no URL the id still names the tile, but the source is none, so nothing is ever loaded
    // for this key.
    return idText(app.value(u"id"));
}

}  // namespace

QString MediaDeviceMenus::mediaAppIconKey(const QJsonObject& app)
{
    // Shares iconKeyOf with MediaAppList::of, so a key made here equals the one stored with the
    // list.
    return iconKeyOf(app, string(app.value(u"iconUrl")));
}

// Touches nothing but its argument, as it must to run on a pool thread. Entry i of icons belongs
// to entry i of apps, and later code indexes both with one number, so an app without an icon gets
// an entry too.
MediaAppList MediaAppList::of(JsonObjectList apps)
{
    MediaAppList list;
    list.icons.reserve(apps.size());
    for (const QJsonObject& app : apps) {
        const QString url = string(app.value(u"iconUrl"));
        Icon icon;
        icon.source = isInlinePicture(url) ? Icon::Source::inlineData
                      : url.isEmpty()      ? Icon::Source::none
                                           : Icon::Source::download;
        icon.key = iconKeyOf(app, url);
        list.icons.push_back(std::move(icon));
    }
    // Moved last, since the loop above still reads from it.
    list.apps = std::move(apps);
    return list;
}

// Sorts each wanted app into one of four cases: its icon is at hand, is being worked on, has
// failed, or must be queued. Afterwards it drops queued work outside this request. An empty index
// list is therefore not idle: it clears everything that has not started.
void MediaDeviceMenus::loadMissingMediaAppIcons(const MediaAppList& list, const QList<int>& indexes,
                                                const QString& deviceId)
{
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    auto& cache = sharedMediaAppIconCache();
    QSet<QString> wanted;
    for (const int index : indexes) {
        if (index < 0 || index >= list.size()) {
            continue;
        }
        const QJsonObject& app = list.apps.at(index);
        const MediaAppList::Icon& icon = list.icons.at(index);
        const QString appId = idText(app.value(u"id"));
        // Such a tile draws a symbol, so no image is needed.
        if (MediaAppIcons::builtInSymbol(appId) || icon.source == MediaAppList::Icon::Source::none) {
            continue;
        }
        IconTask job;
        if (icon.source == MediaAppList::Icon::Source::inlineData) {
            job.inlineApp = app;
            job.appId = appId;
        } else {
            // Taken as it stands, never resolved against the hub's address.
            job.url = QUrl(icon.key, QUrl::StrictMode);
            // Only complete web addresses pass. "/icons/tv.png" has no scheme and is skipped, so
            // the tile keeps its fallback symbol.
            const QString scheme = job.url.scheme().toLower();
            if (!job.url.isValid() || (scheme != u"http" && scheme != u"https") || job.url.host().isEmpty()) {
                continue;
            }
        }
        const QString& key = icon.key;
        if (key.isEmpty()) {
            continue;
        }
        // Noted before the checks that follow, so that a key queued by an earlier call survives
        // the sweep at the end.
        wanted.insert(key);
        if (!cache.image(key).isNull()) {
            diagnostics.count(QStringLiteral("media_app_icon_cache_hit"));
            continue;
        }
        // On a dense screen the cache holds fewer icons than the tiles near
        // the view show: an icon a tile still shows is never loaded again,
        // and a tile of the same icon that lacks it takes it from there.
        if (const QImage shown = iconShownOnATile(key); !shown.isNull()) {
            handIconToGrids(key, shown);
            continue;
        }
        if (auto running = mediaAppIconTasks.find(key); running != mediaAppIconTasks.end()) {
            // Whether it is queued or running, the work is shared and the device only adds itself.
            // renderAppsGridFor reads these ids to decide which work to keep.
            running->second.deviceIds.insert(deviceId);
            continue;
        }
        // Without this each scroll would ask again for an icon that cannot be had; the set is
        // emptied when a grid is drawn anew.
        if (failedIconKeys_.contains(key)) {
            continue;
        }
        job.deviceIds.insert(deviceId);
        if (!job.url.isEmpty()) {
            diagnostics.event(QStringLiteral("media_app_icon_load_started"));
        }
        // A fresh number for each piece of work, so a result from an earlier, cancelled try at the
        // same key can be told from this one.
        job.generation = nextGeneration_++;
        mediaAppIconTasks[key] = std::move(job);
        queuedIconKeys_.push_back(key);
    }
    // Queued work for apps that are no longer near the view goes unstarted.
    for (auto task = mediaAppIconTasks.begin(); task != mediaAppIconTasks.end();) {
        if (!task->second.started && !wanted.contains(task->first)) {
            // The key stays behind in queuedIconKeys_; pumpIconJobs skips it when its turn comes.
            task = mediaAppIconTasks.erase(task);
        } else {
            ++task;
        }
    }
    pumpIconJobs();
}

// Starts queued work, oldest first, while there is room. With 8 keys queued and none running, 6
// start and 2 wait until a job ends or is cancelled. For that reason each path that frees a slot
// must call this again.
void MediaDeviceMenus::pumpIconJobs()
{
    while (runningIconJobs_ < kMaxIconJobs && !queuedIconKeys_.empty()) {
        const QString key = queuedIconKeys_.front();
        queuedIconKeys_.pop_front();
        auto task = mediaAppIconTasks.find(key);
        // A key can be stale, its task having been dropped, or be in the queue twice after being
        // dropped and asked for again. The first turn starts the task and the second finds it
        // started, so no work runs double.
        if (task != mediaAppIconTasks.end() && !task->second.started) {
            startIconJob(key, task->second);
        }
    }
    if (mediaAppIconTasks.empty()) {
        queuedIconKeys_.clear();
    }
}

// Starts a download or a decode and leaves in the task the means to end it. The task may be erased
// before the result arrives, so the callbacks carry copies of the key and generation and hold no
// reference to it.
void MediaDeviceMenus::startIconJob(const QString& key, IconTask& task)
{
    task.started = true;
    ++runningIconJobs_;
    const quint64 generation = task.generation;
    if (!task.url.isEmpty()) {
        QPointer<MediaDeviceMenus> self(this);
        ImageDownload download = downloadImage(
            builder_.client().networkManager(), task.url, kMediaAppIconPixels, this,
            [self, key, generation](HubResult<QImage> result) {
                if (!self) {
                    return;
                }
                // Must not reach iconFinished as a failure. The slot was given back when the task
                // was cancelled, so there is nothing left to count.
                if (!result.ok() && isCancellationError(result.error())) {
                    return;  // ended on purpose; its entry is already gone
                }
                // A failed download is passed on as a null image, the same sign of failure that a
                // decode gives.
                self->iconFinished(key, generation, result.ok() ? result.value() : QImage(), true);
            });
        task.cancel = [download]() mutable { download.cancel(); };
        return;
    }
    // A large inline picture takes long to decode: never on the GUI thread.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    task.cancel = [cancelled] { cancelled->store(true); };
    // The app's data is moved out of the task, which works because a task is started once only.
    // The icon size is worked out here, on the GUI thread, as it asks the application object for
    // the screen's ratio.
    QThreadPool::globalInstance()->start([gate = iconGate_, cancelled, key, generation, appId = task.appId,
                                          app = std::move(task.inlineApp), area = shownIconPixels()] {
        QImage icon;
        if (!cancelled->load()) {
            icon = MediaAppIcons::shownIcon(MediaAppIcons::inlineImage(appId, string(app.value(u"iconUrl"))), area);
        }
        // The lock is held until the event is posted, so the destructor cannot finish between the
        // test of target and its use.
        std::lock_guard lock(gate->mutex);
        if (MediaDeviceMenus* target = gate->target) {
            // Posted to the object itself: were it destroyed first, the
            // event goes with it.
            QMetaObject::invokeMethod(
                target, [target, key, generation, icon] { target->iconFinished(key, generation, icon, false); },
                Qt::QueuedConnection);
        }
    });
}

// Ends all work except the keys in KEEP, queued and started alike; an empty set ends everything.
void MediaDeviceMenus::cancelMediaAppIconTasks(const QSet<QString>& keep)
{
    for (auto task = mediaAppIconTasks.begin(); task != mediaAppIconTasks.end();) {
        if (keep.contains(task->first)) {
            ++task;
            continue;
        }
        const bool started = task->second.started;
        // The cancel function is taken out and the entry erased before it is called, so a callback
        // that runs during the cancel finds no entry and cannot lower the job count a second time.
        auto cancel = std::move(task->second.cancel);
        task = mediaAppIconTasks.erase(task);
        if (started) {
            // Only started work holds a slot. It is given back at once, even if a decoding thread
            // is still busy.
            --runningIconJobs_;
        }
        if (cancel) {
            cancel();
        }
        RuntimeDiagnostics::menuBar().count(QStringLiteral("media_app_icon_request_cancelled"));
    }
    // The freed slots go to kept work that is still waiting.
    pumpIconJobs();
}

void MediaDeviceMenus::iconFinished(const QString& key, quint64 generation, const QImage& image, bool downloaded)
{
    auto task = mediaAppIconTasks.find(key);
    // Say key K was cancelled as generation 4 and queued again as 9. The late result of 4 finds an
    // entry with 9 and is ignored, leaving both the new work and the job count alone.
    if (task == mediaAppIconTasks.end() || task->second.generation != generation) {
        return;  // cancelled, or newer work owns the key
    }
    mediaAppIconTasks.erase(task);
    --runningIconJobs_;
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    if (image.isNull()) {
        // Remembered so that loadMissingMediaAppIcons does not queue it again while the same grids
        // are on screen.
        failedIconKeys_.insert(key);
        if (downloaded) {
            diagnostics.count(QStringLiteral("media_app_icon_load_failed"));
        }
        pumpIconJobs();
        return;
    }
    // Downloads come at most kMediaAppIconPixels on a side; kept as shown.
    const QImage icon = downloaded ? MediaAppIcons::shownIcon(image, shownIconPixels()) : image;
    sharedMediaAppIconCache().insert(icon, key);
    if (downloaded) {
        diagnostics.event(QStringLiteral("media_app_icon_load_completed"));
    }
    diagnostics.gauge(QStringLiteral("media_app_icon_cache_entries"), sharedMediaAppIconCache().count());
    // Tiles made later take the icon from the cache.
    handIconToGrids(key, icon);
    pumpIconJobs();
}

// Collects plain pointers for use at once. They must not be stored, since a grid goes away with
// its submenu. Devices in Remote mode are left out even if an old grid of theirs still exists.
std::vector<MediaAppGridView*> MediaDeviceMenus::appsModeGrids() const
{
    std::vector<MediaAppGridView*> live;
    for (const QString& deviceId : std::as_const(mediaAppsModeDeviceIds)) {
        const auto grids = mediaAppGrids.find(deviceId);
        if (grids == mediaAppGrids.end()) {
            continue;
        }
        // Every grid of the device: one per submenu that shows it.
        for (const QPointer<MediaAppGridView>& grid : grids->second) {
            if (grid) {
                live.push_back(grid.data());
            }
        }
    }
    return live;
}

// Takes the first match, as tiles with the same key are meant to show the same picture.
QImage MediaDeviceMenus::iconShownOnATile(const QString& key) const
{
    for (MediaAppGridView* grid : appsModeGrids()) {
        if (QImage shown = grid->shownImage(key); !shown.isNull()) {
            return shown;
        }
    }
    return {};
}

void MediaDeviceMenus::handIconToGrids(const QString& key, const QImage& icon)
{
    for (MediaAppGridView* grid : appsModeGrids()) {
        // A copy of the tile list, so the loop does not depend on the grid's own container while
        // updateImage works on it.
        const QList<MediaAppTileView*> tiles = grid->tiles().values();
        for (MediaAppTileView* tile : tiles) {
            // Copies of one QImage share a cache key, so a tile that already holds this picture is
            // not updated again. Apps with the same icon address have the same key, and each of
            // their tiles is served.
            if (tile->model().iconKey == key && tile->model().image.cacheKey() != icon.cacheKey()) {
                grid->updateImage(icon, tile->model().id, key);
            }
        }
    }
}

QAction* MediaDeviceMenus::renderAppsGridFor(const MenuRow& row, StayOpenMenu* menu)
{
    // The row carries only the device's id, which is all that launching an app and loading icons
    // need.
    const QJsonObject device = object(row.data.value(u"device"));
    const QString deviceId = idText(device.value(u"id"));
    // Icon work exists for the apps of the lists it was asked for only: what
    // this device's list asked for stays. A grid drawn anew tries the icons
    // that failed before once more.
    QSet<QString> keep;
    // For device B, with work X asked for by A, Y by A and B, and Z by B, the set becomes Y and Z,
    // and X is cancelled.
    for (const auto& [key, task] : mediaAppIconTasks) {
        if (task.deviceIds.contains(deviceId)) {
            keep.insert(key);
        }
    }
    cancelMediaAppIconTasks(keep);
    failedIconKeys_.clear();
    const auto cached = mediaAppCache.find(deviceId);
    // A copy of the list, captured by the functions below, so the grid's indexes go on fitting its
    // apps after the cache has been refreshed or emptied.
    const MediaAppList list = cached != mediaAppCache.end() ? cached->second : MediaAppList();
    const JsonObjectList& apps = list.apps;
    QStringList ids;
    ids.reserve(apps.size());
    for (const QJsonObject& app : apps) {
        ids.push_back(idText(app.value(u"id")));
    }
    // A tile's model is made when the tile is (near the view).
    auto modelFor = [list](int index) {
        const QJsonObject& app = list.apps.at(index);
        MediaAppTileModel model;
        model.id = idText(app.value(u"id"));
        model.name = string(app.value(u"name"), QStringLiteral("App"));
        model.iconKey = list.icons.at(index).key;
        model.fallbackSymbol = MediaAppIcons::fallbackSymbol(model.id, string(app.value(u"name")));
        return model;
    };
    QPointer<MediaDeviceMenus> self(this);
    auto* grid = new MediaAppGridView(MenuBuilder::width, ids, modelFor, [self, apps, device](const QString& launched) {
        if (!self) {
            return;
        }
        for (const QJsonObject& app : apps) {
            // The grid reports only an id; if two apps share one, the first in the list is
            // launched.
            if (idText(app.value(u"id")) == launched) {
                self->launchMediaApp(app, device);
                return;
            }
        }
    });
    grid->setObjectName(QStringLiteral("mediaAppsGrid"));
    // Tiles are made as they come near the view; each takes a cached icon
    // (apps with a built-in symbol show no icon), and the icons still
    // missing are loaded for the apps near the view only.
    grid->setIconProvider([](const MediaAppTileModel& model) {
        if (model.iconKey.isEmpty() || MediaAppIcons::builtInSymbol(model.id)) {
            return QImage();
        }
        return sharedMediaAppIconCache().image(model.iconKey);
    });
    QAction* item = addRowItem(menu, row.title, grid, true);
    // Without an id the grid cannot be found again, so it is neither kept nor given icons.
    if (!deviceId.isEmpty()) {
        auto& grids = mediaAppGrids[deviceId];
        std::erase_if(grids, [](const QPointer<MediaAppGridView>& kept) { return kept.isNull(); });
        grids.emplace_back(grid);
        grid->setOnNearAppsChanged([self, deviceId] {
            if (self) {
                self->loadIconsNearView(deviceId);
            }
        });
        // Called once by hand for the tiles near the view now. The grid must already be in
        // mediaAppGrids, since that is where loadIconsNearView looks for it.
        loadIconsNearView(deviceId);
    }
    return item;
}

// Calling it again for the same builder changes nothing. The new object is a child of the builder,
// which owns it, so the functions registered here hold it as a plain pointer.
void registerMediaDeviceRows(MenuBuilder& builder)
{
    if (MediaDeviceMenus::of(builder) != nullptr) {
        return;
    }
    auto* media = new MediaDeviceMenus(builder);
    for (const auto& [name, renderer] : mediaRenderers()) {
        builder.registerRenderer(name, renderer);
    }
    // The frame's placeholder row of a media device stands for the rows of its submenu.
    builder.registerExpander(QStringLiteral("mediaDevice"), [media](const MenuRow& row, StayOpenMenu* menu) {
        return media->expandMediaDevice(row, menu);
    });
    // Starts no load itself: with the error gone and no list kept, the rebuild passes through
    // expandMediaDevice, which asks the hub. If no submenu shows the device, the load waits until
    // one is expanded.
    auto reload = [media](const MenuCommand& command, bool keepList) {
        const QString id = idText(command.payload.value(u"id"));
        if (!keepList) {
            // Needed for a refresh, because a list that is still cached would simply be shown
            // again. "Retry Apps" is offered only when no list is cached, so it has nothing to
            // erase.
            media->mediaAppCache.erase(id);
        }
        media->mediaAppErrors.erase(id);
        // Every submenu that shows the device, the one clicked among them.
        media->rebuildShownCopies(id);
    };
    builder.registerCommand(QStringLiteral("mediaRefreshApps"),
                            [reload](const MenuCommand& command, std::optional<bool>) { reload(command, false); });
    builder.registerCommand(QStringLiteral("mediaRetryApps"),
                            [reload](const MenuCommand& command, std::optional<bool>) { reload(command, true); });
}

}  // namespace corvane::menubar

