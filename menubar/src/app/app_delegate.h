// AppDelegate: owns every long-lived object of the menu-bar application and
// runs it from start-up to shutdown.
//
// The status item is a QSystemTrayIcon; on activation it pops our own
// StayOpenMenu up at the icon (a tray host never gets the menu itself, since
// StatusNotifierItem hosts redraw such menus and drop custom rows). Without a
// tray the application still runs; CORVANE_MENUBAR_OPEN_MENU_ON_START=1 opens
// the menu once after start-up, for tests and demos without a tray.
#pragma once

#include "app/parent_watch.h"
#include "app/refresh_cycle.h"
#include "hub/corvane_client.h"
#include "platform/status_item.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;
class QIcon;

namespace corvane::menubar {

class MacControlStateStreamClient;
class MenuBuilder;
class NotchPlayerController;
class StayOpenMenu;
class TavrelSettingsWindowController;

// The dashboard address of the "Open Corvane OS" row: CORVANE_DASHBOARD_URL
// when set (even empty), else the hub's web dashboard on the loopback address.
QString dashboardAddress();

class AppDelegate : public QObject, private RefreshCycleHost {
    Q_OBJECT

public:
    // CLOCK drives refresh spacing (default: the system clock). The hub
    // client reads its configuration from the environment, or takes CONFIG.
    explicit AppDelegate(HubClock* clock = nullptr, QObject* parent = nullptr);
    explicit AppDelegate(CorvaneClientConfig config, HubClock* clock = nullptr, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Idempotent; runs before the process ends, whatever ended it.
    void applicationWillTerminate();

    void menuWillOpen();
    void menuDidClose();
    void appearanceDidChange();

    void refresh(bool force) { cycle_.refresh(force); }
    void startRefresh() { cycle_.startRefresh(); }

    void startFallbackRefreshTimer();
    void startParentMonitor();

    // Footer callbacks.
    void openDashboard();
    void openSettings();
    void quit();

    // Opens an http or https address with the desktop's handler; anything
    // else opens nothing. Returns whether something was opened.
    static bool openURL(const QString& text);
    // Replaces what opens URLs (tests); empty restores QDesktopServices.
    static void setUrlOpener(std::function<bool(const QUrl&)> opener);

    // Shows the menu at the status item (or at POS when given).
    void popUpMenu(std::optional<QPoint> pos = std::nullopt);

    // Ends the application the normal way (through the event loop).
    void terminate();

    StayOpenMenu* menu() const { return menu_; }
    MenuBuilder* builder() const { return builder_.get(); }
    RefreshCycle& refreshCycle() { return cycle_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    StatusItemIcon statusItemIcon() const
    {
        return statusItemPicture_ ? statusItemPicture_->choice() : StatusItemIcon{};
    }
    StatusItemPicture* statusItemPicture() const { return statusItemPicture_; }
    NotchPlayerController* notchPlayer() const { return notchPlayer_.get(); }
    TavrelSettingsWindowController* settingsWindowController() const { return settingsWindowController_.get(); }
    CorvaneClient& client() { return client_; }
    bool menuIsOpen() const { return cycle_.menuIsOpen(); }
    bool isTerminating() const { return terminated_; }
    QTimer* parentTimer() const { return parentTimer_; }
    QTimer* fallbackRefreshTimer() const { return fallbackRefreshTimer_; }

signals:
    // Emitted once, when the application has been asked to end.
    void terminationRequested();

private:
    // RefreshCycleHost
    HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done) override;
    void syncLocalPlayer(const StateDocument& state) override;
    void rebuildMenu(const StateDocument& state) override;
    bool updatePlayback(const StateDocument& state) override;
    void updateSwitches(const StateDocument& state) override;
    void showOffline(const QString& message) override;
    void refreshStatusItem() override;
    void updateNotch(const StateDocument& state) override;
    std::optional<std::uint64_t> stateGeneration() const override;
    bool notchVisible() const override;

    void applyStatusItemIcon();
    void onToggleChanged();

    QSystemTrayIcon* statusItem_ = nullptr;
    StayOpenMenu* menu_ = nullptr;
    CorvaneClient client_;
    // The last state read: opening the menu on an unchanged home fetches it
    // again but does not parse it again.
    std::shared_ptr<StateReplyMemo> stateMemo_ = std::make_shared<StateReplyMemo>();
    std::unique_ptr<MenuBuilder> builder_;
    QPointer<MacControlStateStreamClient> stateStreamClient_;
    QPointer<QTimer> parentTimer_;
    QPointer<QTimer> fallbackRefreshTimer_;
    RefreshCycle cycle_;
    std::unique_ptr<TavrelSettingsWindowController> settingsWindowController_;
    std::unique_ptr<NotchPlayerController> notchPlayer_;
    std::unique_ptr<ParentProcess> parent_;
    QMetaObject::Connection appearanceConnection_;
    QPointer<StatusItemPicture> statusItemPicture_;
    HubClock* clock_;
    bool launched_ = false;
    bool terminated_ = false;
};

}  // namespace corvane::menubar
