// MenuBuilder: turns hub state documents into the status menu and carries out
// the menu's actions.
//
// The content comes from the menu model (menu_model.h); the builder renders it
// into StayOpenMenu rows and keeps what must outlive one build: the run marks,
// the in-place updaters of switch and playback rows, the button targets.
//
// Safety rules the builder keeps:
// - Old rows are removed from the menu and deleted later from the event loop,
//   never inside the signal of one of their own controls.
// - Row actions run queued: a click that rebuilds the menu never does so from
//   inside the clicked row's own handler.
// - Every pointer to a row widget that can outlive it is a QPointer.
//
// Extension points for row sources (program_rows, device_rows, switch_rows,
// device_actions, light_menu_item, music and media):
// - registerCommand(name, handler): what a row with MenuCommand::named(name)
//   does when used.
// - registerRenderer(name, renderer): how a MenuRowKind::Custom row with that
//   renderer name becomes a menu item (and, for Action rows, a renderer of the
//   same name replaces the plain action row look).
#pragma once

#include "hub/corvane_client.h"
#include "hub/state_values.h"
#include "menu/menu_model.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QAction;
class QWidget;

namespace corvane::menubar {

class ButtonTarget;
class CorvaneToggleSwitch;
class StayOpenMenu;

class MenuBuilder : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;
    // Runs a named command. ISON is the switch's new position for Toggle rows.
    using CommandHandler = std::function<void(const MenuCommand& command, std::optional<bool> isOn)>;
    // Makes the menu item of a Custom row inside MENU (which owns what it adds).
    // May add several items; returns the main one (may be null).
    using Renderer = std::function<QAction*(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)>;

    static constexpr int width = 326;

    MenuBuilder(CorvaneClient& client, StayOpenMenu* menu, Callback openDashboard, Callback openSettings,
                Callback refresh, Callback quit, QObject* parent = nullptr);
    ~MenuBuilder() override;

    // The three forms of the menu.
    void buildLoading(StayOpenMenu* into, const QString& message = QStringLiteral("Loading Corvane OS..."));
    void buildOffline(StayOpenMenu* into, const QString& message);
    void build(StayOpenMenu* into, const StateDocument& state);

    // Puts ROWS into MENU (the status menu or one of its submenus), open or
    // closed. Row sources that draw a submenu of their own from a row tree
    // (music, media devices) rebuild it through here.
    void applyRows(StayOpenMenu* menu, const MenuRows& rows);

    // Rebuilds from currentState into the status menu, from the event loop.
    // Safe to call from inside any row's handler; several calls coalesce.
    void scheduleRebuild();

    // In-place updates between full builds.
    bool updatePlayback(const StateDocument& state);
    void updateSwitches(const StateDocument& state);
    // Brings the rows that registered an updater in rowUpdateHandlers (and the
    // rows of submenus not drawn yet) up to date with STATE and the run marks;
    // rebuilds the menu only when an updater cannot show its new row in place.
    // Called by updateSwitches() and by the run marks of runItem().
    void updateRowsInPlace(const StateDocument& state);

    // Music section and media devices (kept small for now).
    void addMusicPlayer(const QJsonObject& musicPlayer, StayOpenMenu* to);
    static bool supportsDeviceApps(const QJsonObject& device) { return corvane::menubar::supportsDeviceApps(device); }
    void buildMediaDeviceSubmenu(const QJsonObject& device, StayOpenMenu* to);

    // Runs a control item on the hub with the "Running..." and "Failed" marks.
    void runItem(const QJsonObject& item, std::optional<bool> desiredState);
    static void showError(const HubError& error);
    static bool isUnsupportedError(const HubError& error);

    // Shared row builders. The returned action belongs to the menu it is added to.
    QAction* toggleItem(StayOpenMenu* menu, const QString& title, const QString& icon, const QString& subtitle,
                        bool isOn, bool isEnabled, const QString& accessibilityLabel,
                        std::function<void(bool)> action, QPointer<CorvaneToggleSwitch>* switchOut = nullptr);
    QAction* actionItem(StayOpenMenu* menu, const QString& title, const QString& icon, const QString& subtitle,
                        std::function<void()> action, bool enabled = true);
    QAction* submenuItem(StayOpenMenu* menu, const QString& title, const QString& icon, const QString& subtitle,
                         StayOpenMenu* submenu);
    QAction* sectionTitleMenuItem(StayOpenMenu* menu, const QString& title, const QString& subtitle = {});
    QAction* plainItem(StayOpenMenu* menu, const QString& title, const QString& icon = {});
    static void addIcon(const QString& name, QWidget* view, int y);
    static QString iconFromItem(const QJsonObject& item) { return corvane::menubar::iconFromItem(item); }
    static QString formatNumber(double value) { return corvane::menubar::formatNumber(value); }

    // Extension points (see the file comment).
    void registerCommand(const QString& name, CommandHandler handler);
    void registerRenderer(const QString& name, Renderer renderer);

    // Runs a row's command: footer commands call their callback, named ones
    // their handler. Always from the event loop, never inside the caller.
    void dispatch(const MenuCommand& command, std::optional<bool> isOn = std::nullopt);

    // Keeps a control's target alive until the next full build.
    ButtonTarget* retainTarget(std::function<void()> handler);

    CorvaneClient& client() const { return client_; }
    StayOpenMenu* menu() const { return menu_.data(); }
    const Callback& refreshCallback() const { return refresh_; }

    // What the menu on screen was built from.
    const MenuRows& currentModel() const { return currentModel_; }
    const std::optional<StateDocument>& currentState() const { return currentState_; }

    // Marks carried across builds.
    QSet<QString> pendingControlIds;
    std::map<QString, QString> failedControlMessages;
    std::optional<QString> localActiveMusicPlayerId;
    std::optional<QJsonObject> activeMusicPlayer;
    std::vector<std::function<void(const QJsonObject&)>> playbackUpdateHandlers;
    std::map<QString, std::function<void(const QJsonObject&)>> switchUpdateHandlers;
    // In-place updaters of rows by key (pinned, program, power, light and
    // level rows), registered by their renderers and emptied by every full
    // build. Each gets the row the new state gives its key and answers false
    // when that row cannot be shown in place.
    std::map<QString, std::function<bool(const MenuRow&)>> rowUpdateHandlers;

    // Number of full builds so far (tests and diagnostics).
    int fullBuildCount() const { return fullBuildCount_; }

private:
    void clearMenu(StayOpenMenu* menu);
    void render(const MenuRows& rows, StayOpenMenu* menu);
    void renderRow(const MenuRow& row, StayOpenMenu* menu);
    void renderSwitchRow(const MenuRow& row, StayOpenMenu* menu);
    void runNow(const MenuCommand& command, std::optional<bool> isOn);
    MenuModelContext modelContext() const;

    struct SwitchBinding;
    std::map<QString, std::shared_ptr<SwitchBinding>> switchBindings_;
    // Makes the binding (and the in-place updater) of the switch row of
    // device ID; returns ID.
    QString bindSwitch(const QString& id, const QJsonObject& device);

    CorvaneClient& client_;
    QPointer<StayOpenMenu> menu_;
    Callback openDashboard_;
    Callback openSettings_;
    Callback refresh_;
    Callback quit_;
    std::vector<QPointer<ButtonTarget>> buttonTargets_;
    std::map<QString, CommandHandler> commands_;
    std::map<QString, Renderer> renderers_;
    MenuRows currentModel_;
    // The newest row of each key since the last full build, so that submenus
    // drawn after an in-place update show it.
    QHash<QString, MenuRow> latestRows_;
    // Rooms whose submenu has been drawn since the last full build; updates
    // in place build the rows of these rooms only, the others are drawn from
    // the newest state when first opened.
    QSet<QString> drawnRoomKeys_;
    std::optional<MenuModelContext> sectionsOfLastBuild_;
    std::optional<StateDocument> currentState_;
    // The state of the last full build: a room opened later whose id the
    // newest state no longer has is drawn as it was built.
    std::optional<StateDocument> builtState_;
    // Rows replaced while their menu was open; deleted once it closes.
    std::vector<QPointer<QObject>> parkedRows_;
    bool rebuildQueued_ = false;
    int fullBuildCount_ = 0;
    // Lets queued work notice that the builder is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane::menubar
