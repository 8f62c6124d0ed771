// MenuBuilder: turns hub state documents into the status menu and carries out
// the menu's actions.
//
// The content comes from the menu model (menu_model.h); the builder renders it
// into StayOpenMenu rows and keeps what must outlive one build: the run marks,
// the in-place updaters of switch and playback rows, the button targets.
//
// Safety rules the builder keeps:
// - Old rows are removed from the menu and deleted later from the event loop,
//   never inside the signal of one of their own controls. (A row's view goes
//   as it is taken out: the builder runs from the event loop, and a view
//   handed back to its item would leave the menu's window, which costs a
//   walk over every widget of the menu.)
// - Row actions run queued: a click that rebuilds the menu never does so from
//   inside the clicked row's own handler.
// - Every pointer to a row widget that can outlive it is a QPointer.
//
// Extension points for row sources (program_rows, device_rows, switch_rows,
// device_actions, light_menu_item, music and media), which register
// themselves in app/menu_row_sources.cpp; the builder includes none of them:
// - registerCommand(name, handler): what a row with MenuCommand::named(name)
//   does when used.
// - registerRenderer(name, renderer): how a MenuRowKind::Custom row with that
//   renderer name becomes a menu item (and, for Action rows, a renderer of the
//   same name replaces the plain action row look).
// - registerExpander(name, expander): the rows a Custom row with that
//   renderer name stands for (a media device's submenu), put in its place
//   wherever a menu is given rows; reapplyRows() expands them anew.
// - registerModelObserver(observer): sees the model of every full build, and
//   the state it was built from, before it is shown (e.g. to key in-place
//   updaters by device).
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
#include <vector>

class QAction;
class QWidget;

namespace corvane::menubar {

class ButtonTarget;
class CorvaneToggleSwitch;
class StayOpenMenu;
class SymbolImageView;
struct ShownRow;
class ShownRows;

class MenuBuilder : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;
    // Runs a named command. ISON is the switch's new position for Toggle rows.
    using CommandHandler = std::function<void(const MenuCommand& command, std::optional<bool> isOn)>;
    // Makes the menu item of a Custom row inside MENU (which owns what it adds).
    // May add several items; returns the main one (may be null).
    using Renderer = std::function<QAction*(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)>;
    using ModelObserver = std::function<void(const MenuRows& model, const StateDocument& state)>;

    static constexpr int width = 326;

    MenuBuilder(CorvaneClient& client, StayOpenMenu* menu, Callback openDashboard, Callback openSettings,
                Callback refresh, Callback quit, QObject* parent = nullptr);
    ~MenuBuilder() override;

    // The three forms of the menu.
    void buildLoading(StayOpenMenu* into, const QString& message = QStringLiteral("Loading Corvane OS..."));
    void buildOffline(StayOpenMenu* into, const QString& message);
    void build(StayOpenMenu* into, const StateDocument& state);

    // Makes MENU (the status menu or one of its submenus) show ROWS, open or
    // closed: the one way rows reach a menu. The rows decide; the menu is
    // brought to them key by key:
    // - each row takes the first shown row of its key still free;
    // - a row whose key and content stay is left alone;
    // - a row whose key stays but whose content changed is updated in place
    //   by the updater its renderer left in rowUpdateHandlers; without one,
    //   or when the updater answers false, that row alone is drawn again at
    //   its place;
    // - a surviving Submenu row keeps its submenu (an open one stays open)
    //   and its children are applied to it the same way (a submenu not drawn
    //   yet just keeps them for its first opening);
    // - rows that are gone are taken out (with their updaters, playback
    //   handlers and button targets) and deleted from the event loop, or
    //   once MENU closes when it is open; new rows are drawn at their place;
    // - an open menu with many rows put in, taken out or changed is laid out
    //   once; a closed one gets its items in order with the fewest moves
    //   (every move costs a walk over the menu's widgets).
    // Full builds, updates in place, run marks and row sources that redraw a
    // submenu of their own from a row tree (music, media devices) all come
    // through here. Call it from the event loop, never from inside the
    // signal of a row it may remove.
    void applyRows(StayOpenMenu* menu, const MenuRows& rows);

    // Rebuilds from currentState into the status menu, from the event loop.
    // Safe to call from inside any row's handler; several calls coalesce.
    void scheduleRebuild();

    // In-place updates between full builds.
    bool updatePlayback(const StateDocument& state);
    void updateSwitches(const StateDocument& state);
    // Brings the rows on screen (and those kept for submenus not drawn yet)
    // to STATE and the run marks, as a full build of it would show them,
    // each kept row at its place: rows that came or went with the same
    // structure (a room's first reading) come and go too. Called by
    // updateSwitches() and by the run marks of runItem().
    void updateRowsInPlace(const StateDocument& state);

    // The music section and media devices' submenus are row sources of their
    // own (music/, media/), drawn by the renderers they register.
    static bool supportsDeviceApps(const QJsonObject& device) { return corvane::menubar::supportsDeviceApps(device); }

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
    // (A null SUBMENU: the row's submenu is made later, see submenuOf().)
    QAction* submenuItem(StayOpenMenu* menu, const QString& title, const QString& icon, const QString& subtitle,
                         StayOpenMenu* submenu);
    // Shows TITLE, SUBTITLE (no subtitle line when empty) and ICON on an item
    // made by submenuItem(), in place.
    static void showSubmenuItem(QAction* item, const QString& title, const QString& icon, const QString& subtitle);
    QAction* sectionTitleMenuItem(StayOpenMenu* menu, const QString& title, const QString& subtitle = {});
    QAction* plainItem(StayOpenMenu* menu, const QString& title, const QString& icon = {});
    static SymbolImageView* addIcon(const QString& name, QWidget* view, int y);
    static QString iconFromItem(const QJsonObject& item) { return corvane::menubar::iconFromItem(item); }
    static QString formatNumber(double value) { return corvane::menubar::formatNumber(value); }

    // Extension points (see the file comment).
    void registerCommand(const QString& name, CommandHandler handler);
    void registerRenderer(const QString& name, Renderer renderer);
    void registerModelObserver(ModelObserver observer);
    // The rows a Custom row with that renderer name stands for in MENU: the
    // row is replaced by them wherever a menu is given rows, and each is
    // then kept, updated in place and drawn like any other row.
    using Expander = std::function<MenuRows(const MenuRow& row, StayOpenMenu* menu)>;
    void registerExpander(const QString& name, Expander expander);
    // Gives MENU once more the rows it was last given, expanded anew, so that
    // a row source whose own state changed (a media device's mode or app
    // list) brings the submenus that show it up to date. False (nothing
    // done) when MENU holds no expanded rows, e.g. once its row is gone.
    bool reapplyRows(StayOpenMenu* menu);

    // Runs a row's command: footer commands call their callback, named ones
    // their handler. Always from the event loop, never inside the caller.
    void dispatch(const MenuCommand& command, std::optional<bool> isOn = std::nullopt);

    // Runs THEN once the menu has been given (by build() or
    // updateSwitches()) the first state fetched after this call, i.e. whose
    // fetch started later; a document no fetch read counts as such. A
    // control whose request has ended shows the user's value until then.
    void afterNextFetchedState(std::function<void()> then);

    // Rewrites each state the menu is given (by build(), updatePlayback()
    // and updateSwitches()) before it shows: the values of controls whose
    // requests have not ended yet go over the hub's. None: shown as given.
    using StateOverlay = std::function<StateDocument(const StateDocument&)>;
    void setStateOverlay(StateOverlay overlay) { stateOverlay_ = std::move(overlay); }

    // Keeps a control's target alive as long as the row being drawn.
    ButtonTarget* retainTarget(std::function<void()> handler);

    CorvaneClient& client() const { return client_; }
    StayOpenMenu* menu() const { return menu_.data(); }
    const Callback& refreshCallback() const { return refresh_; }

    // What the menu on screen was built from.
    const MenuRows& currentModel() const { return currentModel_; }
    const std::optional<StateDocument>& currentState() const { return currentState_; }
    // The newest copy of a device: the first with that id in the current
    // state, else FALLBACK.
    QJsonObject currentDevice(const QString& id, const QJsonObject& fallback) const;

    // Marks carried across builds.
    QSet<QString> pendingControlIds;
    std::map<QString, QString> failedControlMessages;
    std::optional<QString> localActiveMusicPlayerId;
    std::optional<QJsonObject> activeMusicPlayer;
    // Each belongs to the row whose drawing added it and goes with that row.
    std::vector<std::function<void(const QJsonObject&)>> playbackUpdateHandlers;
    std::map<QString, std::function<void(const QJsonObject&)>> switchUpdateHandlers;
    // In-place updaters of rows by key (pinned, program, power, light and
    // level rows). A renderer puts its row's updater here under the row's
    // key; the builder takes it into the row it has just drawn, and applyRows
    // calls it with each new version of that row. It answers false when the
    // new row cannot be shown in place (the row is then drawn again).
    std::map<QString, std::function<bool(const MenuRow&)>> rowUpdateHandlers;

    // Number of full builds so far (tests and diagnostics).
    int fullBuildCount() const { return fullBuildCount_; }

private:
    // ROWS with the rows of expanders in place, or nothing when none applies.
    std::optional<MenuRows> expandRows(StayOpenMenu* menu, const MenuRows& rows);
    // Brings SHOWN to ROW, in place or drawn again (true). NEXT: the item
    // before which a row that showed no item is drawn in an open menu.
    bool updateShownRow(StayOpenMenu* menu, ShownRow& shown, const MenuRow& row, QAction* next);
    // Brings SHOWN, which shows the keys of ROWS in their order, to ROWS by
    // updating the rows that changed alone; false (nothing done) when the
    // menu holds other items or, open, too many rows changed.
    bool updateFewRows(StayOpenMenu* menu, ShownRows& shown, const MenuRows& rows, const std::vector<bool>& kept);
    // Takes out of MENU the items that none of the KEPT ROWS owns.
    void takeOutItemsOfNoRow(StayOpenMenu* menu, const std::vector<ShownRow>& rows, const std::vector<bool>& kept);
    // Moves MENU's items into the order of ROWS' items (every item of the
    // menu, each once) with the fewest moves.
    void putInOrder(StayOpenMenu* menu, const std::vector<ShownRow>& rows);
    // Draws ROW into MENU before BEFORE (at the end when null) as SHOWN.
    void drawShownRow(StayOpenMenu* menu, ShownRow& shown, const MenuRow& row, QAction* before);
    // Forgets SHOWN (and what its submenu shows); TAKEOUT also removes its items from MENU.
    void releaseShownRow(StayOpenMenu* menu, ShownRow& shown, bool takeOut);
    // Deletes a row's item or submenu taken out of MENU: from the event loop,
    // or once MENU closes while it is open.
    void dispose(QMenu* menu, QObject* row);
    void renderRow(const MenuRow& row, StayOpenMenu* menu, ShownRow& shown);
    void dropPlaybackHandlersOfGoneRows();
    // Runs what waited for a state fetched no earlier than STATE.
    void stateShown(const StateDocument& state);
    void runNow(const MenuCommand& command, std::optional<bool> isOn);
    MenuModelContext modelContext() const;

    CorvaneClient& client_;
    QPointer<StayOpenMenu> menu_;
    Callback openDashboard_;
    Callback openSettings_;
    Callback refresh_;
    Callback quit_;
    std::vector<QPointer<ButtonTarget>> buttonTargets_;
    std::map<QString, CommandHandler> commands_;
    std::map<QString, Renderer> renderers_;
    std::vector<ModelObserver> modelObservers_;
    std::map<QString, Expander> expanders_;
    MenuRows currentModel_;
    // Rooms whose submenu has been drawn; updates in place build the rows of
    // these rooms only, the others are drawn from the newest state when first
    // opened.
    QSet<QString> drawnRoomKeys_;
    // Where the top-level media devices of the last full build are.
    std::vector<StateDocument::DevicePosition> topLevelMediaAt_;
    // Where the targets of the row being drawn go (else buttonTargets_).
    std::vector<QPointer<ButtonTarget>>* drawnRowTargets_ = nullptr;
    // The row each playback handler belongs to (null: no row), by index.
    std::vector<std::shared_ptr<const bool>> playbackOwners_;
    std::optional<MenuModelContext> sectionsOfLastBuild_;
    std::optional<StateDocument> currentState_;
    // The state of the last full build: a room opened later whose id the
    // newest state no longer has is drawn as it was built.
    std::optional<StateDocument> builtState_;
    // Rows taken out of a menu while it was open; deleted once it closes.
    std::vector<std::pair<QPointer<QMenu>, QPointer<QObject>>> parkedRows_;
    StateDocument overlaid(const StateDocument& state) const
    {
        return stateOverlay_ ? stateOverlay_(state) : state;
    }
    StateOverlay stateOverlay_;
    // What waits for a fetched state: the fetch count when it began waiting.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waitingForFetchedState_;
    bool rebuildQueued_ = false;
    int fullBuildCount_ = 0;
    // Lets queued work notice that the builder is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane::menubar
