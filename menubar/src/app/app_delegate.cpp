/*
 * Starts, connects and shuts down the parts of the status menu application. Reasons to refresh
 * (launch, menu opening, appearance change, stream events, the fallback timer, settings changes)
 * go through refresh() into cycle_, which calls back through the RefreshCycleHost overrides at the
 * end to fetch a state and pass it to the menu, notch panel and local player. Launching must come
 * first, since the builder, status item and timers do not exist before it. Every way out ends in
 * applicationWillTerminate(), and terminated_ then blocks timers, refreshes and windows from being
 * started again.
 */
#include "app/app_delegate.h"
#include "app/menu_row_sources.h"

#include "hub/runtime_diagnostics.h"
#include "hub/state_stream.h"
#include "menu/menu_builder.h"
#include "music/local_audio_player.h"
#include "notch/notch_player_controller.h"
#include "platform/appearance.h"
#include "settings/tavrel_settings_window_controller.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

namespace corvane::menubar {

namespace {

// Kept in a function-local static, so the replacement is shared by the whole process and exists
// from the first use, without any AppDelegate.
std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

}  // namespace

QString dashboardAddress()
{
    // A variable that is set but empty gives an empty address, which openURL() then refuses, so
    // the dashboard row opens nothing.
    if (qEnvironmentVariableIsSet("CORVANE_DASHBOARD_URL")) {
        return qEnvironmentVariable("CORVANE_DASHBOARD_URL");
    }
    return QStringLiteral("http://127.0.0.1:8080/os");
}

AppDelegate::AppDelegate(HubClock* clock, QObject* parent)
    : AppDelegate(CorvaneClientConfig::fromEnvironment(), clock, parent)
{
}

AppDelegate::AppDelegate(CorvaneClientConfig config, HubClock* clock, QObject* parent)
    : QObject(parent)
    , client_(std::move(config))
    , cycle_(*this, clock != nullptr ? *clock : HubClock::system())
    , clock_(clock != nullptr ? clock : &HubClock::system())
{
    // The menu has no parent, because a QWidget cannot be a child of a plain QObject; the
    // destructor deletes it. A QApplication must already exist here.
    menu_ = new StayOpenMenu();
    menu_->setObjectName(QStringLiteral("statusMenu"));
}

AppDelegate::~AppDelegate()
{
    // Does nothing if the shutdown has already run. Otherwise it stops the refresh cycle, stream
    // and timers while the menu and builder they reach are still alive.
    applicationWillTerminate();
    // The builder's rows may still have queued work; it checks that the builder lives.
    builder_.reset();
    delete menu_;
    menu_ = nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A second call would connect the menu signals twice and create another status item.
    if (launched_) {
        return;
    }
    launched_ = true;

    // 1. An accessory application: no main window; closing the settings
    //    window must not end the process.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
    }
    // 2. The menu reports opening and closing to us.
    connect(menu_, &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
    connect(menu_, &QMenu::aboutToHide, this, &AppDelegate::menuDidClose);

    // 3. Status item and its icon.
    statusItem_ = new QSystemTrayIcon(this);
    statusItem_->setToolTip(QStringLiteral("Corvane OS"));
    applyStatusItemIcon();
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a middle click, open nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context
            || reason == QSystemTrayIcon::DoubleClick) {
            popUpMenu();
        }
    });

    // 4. Notch panel.
    notchPlayer_ = std::make_unique<NotchPlayerController>(client_);

    // 5. The builder, with the four footer callbacks.
    builder_ = std::make_unique<MenuBuilder>(
        client_, menu_, [this] { openDashboard(); }, [this] { openSettings(); }, [this] { refresh(false); },
        [this] { quit(); });
    // The sources must be on the builder before its first build below, and the builder must exist
    // before the first refresh, because rebuildMenu() drops a state when there is none.
    registerMenuRowSources(*builder_);

    // 6. Loading menu.
    builder_->buildLoading(menu_, QStringLiteral("Loading Corvane OS..."));

    // 7. The status item shows the menu (we pop it up ourselves on activation).
    statusItem_->show();

    // 8. First refresh.
    refresh(true);

    // 9. State stream.
    QPointer<AppDelegate> self(this);
    // The callback goes through a QPointer and checks terminated_, so an event delivered late
    // neither touches a destroyed delegate nor starts a refresh during shutdown.
    stateStreamClient_ = new MacControlStateStreamClient(
        client_,
        [self] {
            if (self && !self->terminated_) {
                self->refresh(false);
            }
        },
        this, clock_);
    stateStreamClient_->start();

    // 10. and 11.
    startFallbackRefreshTimer();
    startParentMonitor();

    // 12. Appearance changes rebuild the menu.
    appearanceConnection_ = connect(Appearance::instance(), &Appearance::changed, this, &AppDelegate::appearanceDidChange);

    if (qEnvironmentVariable("CORVANE_MENUBAR_OPEN_MENU_ON_START") == u"1") {
        // The zero timer fires only once the event loop runs, and main enters it after this method
        // has returned.
        QTimer::singleShot(0, this, [this] { popUpMenu(); });
    }
}

void AppDelegate::applyStatusItemIcon()
{
    if (statusItem_ != nullptr) {
        // The picture is made on the first call; later calls only give the existing one a new
        // choice.
        if (statusItemPicture_.isNull()) {
            statusItemPicture_ = new StatusItemPicture(statusItem_, nullptr, {}, this);
        }
        statusItemPicture_->setChoice(chooseStatusItemIcon());
    }
}

void AppDelegate::startFallbackRefreshTimer()
{
    if (terminated_) {
        return;
    }
    // Replacing the old timer keeps repeated calls from leaving two running. The QPointer is null
    // before the first call and after a deletion, and deleting null does nothing.
    delete fallbackRefreshTimer_.data();
    fallbackRefreshTimer_ = new QTimer(this);
    fallbackRefreshTimer_->setInterval(std::chrono::seconds(60));
    connect(fallbackRefreshTimer_, &QTimer::timeout, this, [this] {
        if (!terminated_) {
            refresh(false);
        }
    });
    fallbackRefreshTimer_->start();
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("fallback_refresh_timer_active"), 1);
}

void AppDelegate::startParentMonitor()
{
    if (terminated_) {
        return;
    }
    const std::optional<int> pid = parentPidFromEnvironment();
    // Without a positive process id there is no parent to watch, and the application runs on its
    // own. With one, the parent's end is noticed at the next three-second check.
    if (!pid || *pid <= 0) {
        return;
    }
    parent_ = std::make_unique<ParentProcess>(*pid);
    delete parentTimer_.data();
    parentTimer_ = new QTimer(this);
    parentTimer_->setInterval(std::chrono::seconds(3));
    connect(parentTimer_, &QTimer::timeout, this, [this] {
        if (parent_ && parent_->check() == ParentProcess::Liveness::Gone) {
            terminate();
        }
    });
    parentTimer_->start();
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("parent_monitor_timer_active"), 1);
}

void AppDelegate::menuWillOpen()
{
    cycle_.setMenuOpen(true);
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("menu_visible"), 1);
    if (!terminated_) {
        refresh(true);
    }
}

void AppDelegate::menuDidClose()
{
    // Not guarded by terminated_: hiding an open menu during shutdown also arrives here, and the
    // cycle and the gauge must still learn that it closed.
    cycle_.setMenuOpen(false);
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    diagnostics.gauge(QStringLiteral("menu_visible"), 0);
    diagnostics.persist();
}

void AppDelegate::appearanceDidChange()
{
    if (terminated_) {
        return;
    }
    // Forgotten before the refresh, so that an unchanged home still gets its rows rebuilt for the
    // new appearance.
    cycle_.forgetStructureSignature();
    refresh(true);  // the status item's picture follows the appearance by itself
}

void AppDelegate::popUpMenu(std::optional<QPoint> pos)
{
    if (terminated_ || menu_ == nullptr) {
        return;
    }
    QPoint at;
    if (pos) {
        at = *pos;
    } else if (statusItem_ != nullptr && statusItem_->geometry().isValid() && !statusItem_->geometry().isEmpty()) {
        const QRect icon = statusItem_->geometry();
        // QRect::bottomLeft() is the last row inside the icon, hence the added pixel: an icon at y
        // 0 with height 24 gives 23 + 1 = 24.
        at = icon.bottomLeft() + QPoint(0, 1);
        // A tray at the bottom of the screen: open upwards.
        if (QScreen* screen = QGuiApplication::screenAt(icon.center())) {
            // On a 1080-pixel screen starting at 0 the centre is 539. An icon at y 1050 with
            // height 24 has its centre at 1061, so a menu 400 high opens at 1050 - 400 = 650.
            if (icon.center().y() > screen->geometry().center().y()) {
                at = icon.topLeft() - QPoint(0, menu_->sizeHint().height());
            }
        }
    } else if (statusItem_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable() && statusItem_->isVisible()) {
        // Hosts that do not tell where the icon is (StatusNotifierItem): the
        // pointer is on the icon that was just clicked.
        at = QCursor::pos();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // No tray: the top right corner, where a status menu would be.
        const QRect area = screen->availableGeometry();
        // With an available area 1920 wide from 0, right() is 1919, so a menu 300 wide starts at
        // 1919 - 300 - 8 = 1611.
        at = QPoint(area.right() - menu_->sizeHint().width() - 8, area.top() + 4);
    }
    menu_->popup(at);
}

void AppDelegate::openDashboard()
{
    openURL(dashboardAddress());
}

void AppDelegate::setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

bool AppDelegate::openURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web addresses: the variable must not make us run other handlers.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        return false;
    }
    if (urlOpener()) {
        return urlOpener()(url);
    }
    return QDesktopServices::openUrl(url);
}

void AppDelegate::openSettings()
{
    if (terminated_) {
        return;
    }
    // The window controller is created on first use and kept, so later calls show the same one.
    if (!settingsWindowController_) {
        settingsWindowController_ = std::make_unique<TavrelSettingsWindowController>(
            client_, [this] { refresh(false); }, [this] { onToggleChanged(); });
    }
    settingsWindowController_->showWindow();
    settingsWindowController_->refresh();
}

void AppDelegate::onToggleChanged()
{
    if (terminated_) {
        return;
    }
    cycle_.forgetStructureSignature();
    refresh(false);
    // Switching the notch off hides the panel at once instead of waiting for the refresh to
    // finish.
    if (!tavrelSectionEnabled(QString::fromLatin1(tavrelNotchEnabledKey), false) && notchPlayer_) {
        notchPlayer_->setState(NotchPlayerController::State::hidden);
    }
}

void AppDelegate::quit()
{
    // The parent is signalled before our own shutdown. The watched ParentProcess is used when its
    // id matches; otherwise, as when no monitor was started, a temporary one is made.
    if (const std::optional<int> pid = parentPidFromEnvironment(); pid && *pid > 0) {
        if (parent_ && parent_->pid() == *pid) {
            parent_->terminate();
        } else {
            ParentProcess(*pid).terminate();
        }
    }
    terminate();
}

void AppDelegate::terminate()
{
    if (terminated_) {
        return;
    }
    emit terminationRequested();
    // The shutdown runs once the event loop has been left (aboutToQuit in
    // main); without a running loop, run it now.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::quit();
    }
    // Later calls from aboutToQuit, main and the destructor find terminated_ set and return.
    applicationWillTerminate();
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_) {
        return;
    }
    // Set before the steps below, because some of them can call back into this object. The builder
    // and menu are left alive: the Quit row's callback belongs to the builder and may still be
    // running.
    terminated_ = true;
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    // 1. and 2. No refresh runs or waits, and none can be scheduled again.
    cycle_.shutdown();
    // 3. Fallback timer.
    delete fallbackRefreshTimer_.data();
    diagnostics.gauge(QStringLiteral("fallback_refresh_timer_active"), 0);
    // 4. State stream.
    if (stateStreamClient_) {
        stateStreamClient_->stop();
        delete stateStreamClient_.data();
    }
    // 5. Parent watch.
    delete parentTimer_.data();
    diagnostics.gauge(QStringLiteral("parent_monitor_timer_active"), 0);
    // 6. Notch panel.
    if (notchPlayer_) {
        notchPlayer_->setState(NotchPlayerController::State::hidden);
        notchPlayer_.reset();
    }
    // 7. Status item.
    if (statusItem_ != nullptr) {
        statusItem_->hide();
    }
    if (menu_ != nullptr) {
        menu_->hide();
    }
    // 8. Appearance observer.
    disconnect(appearanceConnection_);
    // 9. Diagnostics.
    diagnostics.persist();
}

HubRequest AppDelegate::fetchState(QObject* context, HubCompletion<StateDocument> done)
{
    // The same memo goes with every fetch, and stateGeneration() reads its generation from it.
    return client_.fetchState(context, std::move(done), stateMemo_);
}

void AppDelegate::syncLocalPlayer(const StateDocument& state)
{
    LocalAudioPlayer::shared().sync(state, client_.baseAPIURL());
}

void AppDelegate::rebuildMenu(const StateDocument& state)
{
    if (!builder_) {
        return;
    }
    // Open or closed: the menu shows the new rows at once, and an open
    // submenu whose row survives stays open.
    builder_->build(menu_, state);
}

bool AppDelegate::updatePlayback(const StateDocument& state)
{
    // False without a builder tells the cycle that no playback row was updated.
    return builder_ && builder_->updatePlayback(state);
}

void AppDelegate::updateSwitches(const StateDocument& state)
{
    if (builder_) {
        builder_->updateSwitches(state);
    }
}

void AppDelegate::showOffline(const QString& message)
{
    if (builder_) {
        builder_->buildOffline(menu_, message);
    }
}

void AppDelegate::refreshStatusItem()
{
    if (statusItem_ != nullptr) {
        statusItem_->setToolTip(QStringLiteral("Corvane OS"));
    }
}

void AppDelegate::updateNotch(const StateDocument& state)
{
    if (notchPlayer_) {
        notchPlayer_->update(state);
    }
}

std::optional<std::uint64_t> AppDelegate::stateGeneration() const
{
    return stateMemo_->generation;
}

bool AppDelegate::notchVisible() const
{
    return notchPlayer_ && notchPlayer_->isVisible();
}

}  // namespace corvane::menubar
