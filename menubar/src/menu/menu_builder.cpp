#include "menu/menu_builder.h"

#include "hub/image_cache.h"
#include "hub/runtime_diagnostics.h"
#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/row_views.h"
#include "menu/switch_rows.h"
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWidgetAction>

namespace corvane::menubar {

struct MenuBuilder::SwitchBinding {
    QJsonObject device;
    QPointer<CorvaneToggleSwitch> control;
};

namespace {

constexpr const char* kRowKeyProperty = "menuRowKey";

// Rows the frame draws itself (plain lines such as a climate status, the
// room's sensor line, submenu rows with their status) follow new states in
// place like the control rows do; a change of their height needs a rebuild.
void followTextInPlace(MenuBuilder& builder, const MenuRow& row, QAction* item)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    if (view == nullptr || row.key.isEmpty() || builder.rowUpdateHandlers.count(row.key) != 0) {
        return;
    }
    const QList<QLabel*> labels = view->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    if (labels.isEmpty()) {
        return;
    }
    QPointer<QLabel> title = labels.value(0);
    QPointer<QLabel> subtitle = labels.size() > 1 ? labels.value(1) : nullptr;
    QPointer<QAction> weakItem(item);
    const MenuRowKind kind = row.kind;
    const bool hadSubtitle = !row.subtitle.isEmpty();
    builder.rowUpdateHandlers[row.key] = [title, subtitle, weakItem, kind, hadSubtitle](const MenuRow& fresh) {
        if (fresh.kind != kind || fresh.subtitle.isEmpty() == hadSubtitle) {
            return false;
        }
        setRowLabelText(title, fresh.title);
        setRowLabelText(subtitle, fresh.subtitle);
        if (weakItem) {
            weakItem->setText(fresh.title);
        }
        return true;
    };
}

// Moving onto a row makes it the menu's active item, as with native items:
// an open submenu of another row closes, and the row's own submenu opens.
class RowHoverFilter : public QObject {
public:
    using QObject::QObject;

    static void attach(QAction* item, StayOpenMenu* menu)
    {
        auto* widgetAction = qobject_cast<QWidgetAction*>(item);
        QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
        if (view == nullptr) {
            return;
        }
        static RowHoverFilter* filter = new RowHoverFilter(qApp);
        view->setProperty("menuRowAction", QVariant::fromValue<QObject*>(item));
        view->setProperty("menuRowMenu", QVariant::fromValue<QObject*>(menu));
        view->installEventFilter(filter);
    }

    // The menu passes a click on itself to its rows' handlers while a submenu
    // of another row is open (the submenu holds the pointer, so the row never
    // sees the click): the first click then acts, as in a native menu.
    static void attachToMenu(StayOpenMenu* menu)
    {
        static RowHoverFilter* filter = new RowHoverFilter(qApp);
        menu->installEventFilter(filter);
        if (!menu->property("rowHoverFollowsActive").toBool()) {
            menu->setProperty("rowHoverFollowsActive", true);
            QObject::connect(menu, &QMenu::hovered, menu, [menu](QAction* active) { showActiveRow(menu, active); });
            QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { showActiveRow(menu, nullptr); });
        }
    }

    static void showActiveRow(QMenu* menu, QAction* active)
    {
        for (QAction* item : menu->actions()) {
            auto* widgetAction = qobject_cast<QWidgetAction*>(item);
            if (auto* view = widgetAction != nullptr ? qobject_cast<ActionView*>(widgetAction->defaultWidget())
                                                     : nullptr) {
                view->setActiveInMenu(item == active && item->isEnabled());
            }
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* menu = qobject_cast<QMenu*>(watched);
            if (menu == nullptr) {
                return false;
            }
            // (The pointer may already have made another row active while
            // the submenu waits to close.)
            QAction* open = nullptr;
            for (QAction* item : menu->actions()) {
                if (item->menu() != nullptr && item->menu()->isVisible()) {
                    open = item;
                }
            }
            if (open == nullptr) {
                return false;
            }
            const auto* press = static_cast<QMouseEvent*>(event);
            QAction* target = menu->actionAt(press->position().toPoint());
            if (target == nullptr || target == open || target->menu() != nullptr || !target->isEnabled()
                || !target->property("triggersOnClick").toBool()) {
                return false;
            }
            open->menu()->hide();
            menu->setActiveAction(target);
            // The row's own action, as a click on the row would run it:
            // triggering the item would make the menu close itself.
            auto* widgetAction = qobject_cast<QWidgetAction*>(target);
            auto* view = widgetAction != nullptr ? qobject_cast<ActionView*>(widgetAction->defaultWidget()) : nullptr;
            if (view != nullptr && view->onAction) {
                auto onAction = view->onAction;
                onAction();
            } else {
                target->trigger();
            }
            return true;
        }
        if (event->type() == QEvent::Enter) {
            auto* item = qobject_cast<QAction*>(watched->property("menuRowAction").value<QObject*>());
            auto* menu = qobject_cast<QMenu*>(watched->property("menuRowMenu").value<QObject*>());
            if (item != nullptr && menu != nullptr && menu->actions().contains(item) && menu->activeAction() != item) {
                menu->setActiveAction(item);
            }
        }
        return false;
    }
};

// A submenu row: hovering or clicking it opens its submenu, like a native item.
class SubmenuRowView : public ActionView {
public:
    using ActionView::ActionView;
    QPointer<StayOpenMenu> owner;
    QPointer<QAction> item;

    void open()
    {
        if (owner && item && owner->activeAction() != item) {
            owner->setActiveAction(item);
        }
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        ActionView::enterEvent(event);
        open();
    }
};

void applySwitchState(CorvaneToggleSwitch* control, const SwitchRowState& state)
{
    if (control == nullptr) {
        return;
    }
    control->setOn(state.isOn);
    control->setEnabled(state.enabled);
    control->setToolTip(state.toolTip);
}

}  // namespace

MenuBuilder::MenuBuilder(CorvaneClient& client, StayOpenMenu* menu, Callback openDashboard, Callback openSettings,
                         Callback refresh, Callback quit, QObject* parent)
    : QObject(parent)
    , client_(client)
    , menu_(menu)
    , openDashboard_(std::move(openDashboard))
    , openSettings_(std::move(openSettings))
    , refresh_(std::move(refresh))
    , quit_(std::move(quit))
{
    registerCommand(QStringLiteral("runItem"), [this](const MenuCommand& command, std::optional<bool> isOn) {
        runItem(command.payload, isOn);
    });
    registerDeviceActions(*this);
}

MenuBuilder::~MenuBuilder()
{
    *alive_ = false;
    for (auto& target : buttonTargets_) {
        delete target.data();
    }
}

void MenuBuilder::registerCommand(const QString& name, CommandHandler handler)
{
    commands_[name] = std::move(handler);
}

void MenuBuilder::registerRenderer(const QString& name, Renderer renderer)
{
    renderers_[name] = std::move(renderer);
}

ButtonTarget* MenuBuilder::retainTarget(std::function<void()> handler)
{
    auto* target = new ButtonTarget(std::move(handler), this);
    buttonTargets_.emplace_back(target);
    return target;
}

MenuModelContext MenuBuilder::modelContext() const
{
    // The section switches of the menu on screen: they only change together
    // with a full build (the settings window forgets the structure signature).
    MenuModelContext context = sectionsOfLastBuild_ ? *sectionsOfLastBuild_ : MenuModelContext::fromUserDefaults();
    context.localActiveMusicPlayerId = localActiveMusicPlayerId;
    context.pendingControlIds = pendingControlIds;
    context.failedControlMessages = failedControlMessages;
    return context;
}

void MenuBuilder::clearMenu(StayOpenMenu* menu)
{
    // Rows may be inside their own signal right now (a click that led here):
    // take them out of the menu at once, delete them from the event loop.
    //
    // An open menu keeps pointers of its own to the rows it showed (the row
    // under the pointer, the open submenu, the one about to open): deleting
    // them while it is open leaves its timers acting on freed rows. Those
    // rows wait, taken out of the menu, until the menu closes.
    const bool open = menu->isVisible();
    if (open && !menu->property("parksReplacedRows").toBool()) {
        menu->setProperty("parksReplacedRows", true);
        connect(menu, &QMenu::aboutToHide, this, [this, weakMenu = QPointer<StayOpenMenu>(menu)] {
            // Deleted from the event loop: the hiding may come from one of them.
            for (auto& row : parkedRows_) {
                if (row && (!weakMenu || !weakMenu->actions().contains(qobject_cast<QAction*>(row.data())))) {
                    row->deleteLater();
                }
            }
            parkedRows_.clear();
        });
    }
    const QList<QAction*> actions = menu->actions();
    if (open) {
        // Its open submenu closes first, while its row is still there, the
        // way moving onto another row closes it.
        for (QAction* action : actions) {
            if (QMenu* submenu = action->menu(); submenu != nullptr && submenu->isVisible()) {
                submenu->hide();
            }
        }
        menu->setActiveAction(nullptr);
    }
    for (QAction* action : actions) {
        menu->removeAction(action);
        if (QMenu* submenu = action->menu(); submenu != nullptr && submenu->parent() == menu) {
            submenu->hide();
            if (open) {
                parkedRows_.emplace_back(submenu);
            } else {
                submenu->deleteLater();
            }
        }
        if (action->parent() == menu) {
            if (open) {
                parkedRows_.emplace_back(action);
            } else {
                action->deleteLater();
            }
        }
    }
    for (auto& target : buttonTargets_) {
        if (target) {
            target->deleteLater();
        }
    }
    buttonTargets_.clear();
}

void MenuBuilder::buildLoading(StayOpenMenu* into, const QString& message)
{
    currentState_.reset();
    builtState_.reset();
    rowUpdateHandlers.clear();
    latestRows_.clear();
    drawnRoomKeys_.clear();
    if (into == nullptr) {
        return;
    }
    clearMenu(into);
    currentModel_ = loadingMenuModel(message);
    render(currentModel_, into);
}

void MenuBuilder::buildOffline(StayOpenMenu* into, const QString& message)
{
    currentState_.reset();
    builtState_.reset();
    rowUpdateHandlers.clear();
    latestRows_.clear();
    drawnRoomKeys_.clear();
    if (into == nullptr) {
        return;
    }
    // The same failure again (a retry, or the refresh of opening the menu)
    // keeps the rows that show it: replacing them under an open menu would
    // only take its focus away.
    MenuRows offline = offlineMenuModel(message);
    if (offline == currentModel_ && !into->actions().isEmpty()) {
        return;
    }
    clearMenu(into);
    currentModel_ = std::move(offline);
    render(currentModel_, into);
}

void MenuBuilder::build(StayOpenMenu* into, const StateDocument& state)
{
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    diagnostics.event(QStringLiteral("menu_full_rebuild"));
    diagnostics.gauge(QStringLiteral("music_artwork_cache_entries"), sharedMusicArtworkCache().count());
    diagnostics.gauge(QStringLiteral("media_app_icon_cache_entries"), sharedMediaAppIconCache().count());

    ++fullBuildCount_;
    currentState_ = state;
    playbackUpdateHandlers.clear();
    switchUpdateHandlers.clear();
    rowUpdateHandlers.clear();
    latestRows_.clear();
    drawnRoomKeys_.clear();
    activeMusicPlayer.reset();
    if (into == nullptr) {
        return;
    }
    clearMenu(into);
    sectionsOfLastBuild_ = MenuModelContext::fromUserDefaults();
    MenuModelContext context = modelContext();
    // A room's rows are made when its submenu is first opened, from the state
    // of that moment: a large home builds its top level only.
    context.includeRoomRows = [](const QString&) { return false; };
    currentModel_ = fullMenuModel(state, context);

    const QJsonValue musicValue = state.value(u"musicPlayer");
    if (const MenuRow* music = findRow(currentModel_, QStringLiteral("music"))) {
        const QJsonValue active = music->data.value(u"activePlayer");
        if (active.isObject()) {
            activeMusicPlayer = active.toObject();
        }
    }
    Q_UNUSED(musicValue);

    // Switch rows follow new states without a rebuild, also those whose
    // submenu has not been opened (and drawn) yet: the binding keeps the
    // newest device until its switch exists.
    switchBindings_.clear();
    std::function<void(const MenuRows&)> bindSwitches = [&](const MenuRows& rows) {
        for (const MenuRow& row : rows) {
            if (row.kind == MenuRowKind::Toggle && row.command.name == u"switchPower") {
                bindSwitch(row.data.value(u"deviceId").toString(), row.command.payload);
            }
            bindSwitches(row.children);
        }
    };
    bindSwitches(currentModel_);
    // Switches of rooms not drawn yet keep their newest device until they are.
    for (const QJsonObject& room : array(state.value(u"rooms"))) {
        for (const QJsonObject& device : array(room.value(u"devices"))) {
            if (device.value(u"power").isObject() && string(device.value(u"kind")) == u"switch") {
                bindSwitch(string(device.value(u"id")), device);
            }
        }
    }
    builtState_ = state;
    render(currentModel_, into);
}

void MenuBuilder::applyRows(StayOpenMenu* menu, const MenuRows& rows)
{
    if (menu == nullptr) {
        return;
    }
    clearMenu(menu);
    render(rows, menu);
}

void MenuBuilder::scheduleRebuild()
{
    if (rebuildQueued_) {
        return;
    }
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildQueued_ = false;
        if (menu_ && currentState_) {
            build(menu_, *currentState_);
        }
    });
}

bool MenuBuilder::updatePlayback(const StateDocument& state)
{
    const QJsonValue musicValue = state.value(u"musicPlayer");
    if (!musicValue.isObject()) {
        return false;
    }
    const QJsonObject music = musicValue.toObject();
    if (!boolValue(music.value(u"available"), false)) {
        return false;
    }
    const QJsonValue active = music.value(u"activePlayer");
    if (!active.isObject() || playbackUpdateHandlers.empty()) {
        return false;
    }
    currentState_ = state;
    activeMusicPlayer = active.toObject();
    for (const auto& handler : playbackUpdateHandlers) {
        handler(*activeMusicPlayer);
    }
    RuntimeDiagnostics::menuBar().count(QStringLiteral("playback_views_updated_in_place"),
                                        static_cast<std::int64_t>(playbackUpdateHandlers.size()));
    return true;
}

void MenuBuilder::updateSwitches(const StateDocument& state)
{
    currentState_ = state;
    for (const QJsonObject& room : array(state.value(u"rooms"))) {
        for (const QJsonObject& device : array(room.value(u"devices"))) {
            if (string(device.value(u"kind")) != u"switch") {
                continue;
            }
            auto handler = switchUpdateHandlers.find(string(device.value(u"id")));
            if (handler != switchUpdateHandlers.end()) {
                handler->second(device);
            }
        }
    }
    updateRowsInPlace(state);
}

void MenuBuilder::updateRowsInPlace(const StateDocument& state)
{
    MenuModelContext context = modelContext();
    context.includeRoomRows = [this](const QString& roomKey) { return drawnRoomKeys_.contains(roomKey); };
    const MenuRows model = fullMenuModel(state, context);
    bool rebuild = false;
    std::function<void(const MenuRows&)> walk = [&](const MenuRows& rows) {
        for (const MenuRow& row : rows) {
            latestRows_.insert(row.key, row);
            if (auto handler = rowUpdateHandlers.find(row.key); handler != rowUpdateHandlers.end()) {
                rebuild = !handler->second(row) || rebuild;
            }
            walk(row.children);
        }
    };
    walk(model);
    if (rebuild) {
        scheduleRebuild();
    }
}

void MenuBuilder::dispatch(const MenuCommand& command, std::optional<bool> isOn)
{
    if (command.type == MenuCommand::Type::None) {
        return;
    }
    // Never run inside the row's own signal: the command may rebuild the menu
    // and with it the row that was clicked.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive, command, isOn] {
        if (!alive.expired()) {
            runNow(command, isOn);
        }
    });
}

void MenuBuilder::runNow(const MenuCommand& command, std::optional<bool> isOn)
{
    switch (command.type) {
    case MenuCommand::Type::None:
        return;
    case MenuCommand::Type::OpenDashboard:
        if (openDashboard_) openDashboard_();
        return;
    case MenuCommand::Type::OpenSettings:
        if (openSettings_) openSettings_();
        return;
    case MenuCommand::Type::Refresh:
        if (refresh_) refresh_();
        return;
    case MenuCommand::Type::Quit:
        if (quit_) quit_();
        return;
    case MenuCommand::Type::Named:
        if (auto handler = commands_.find(command.name); handler != commands_.end()) {
            handler->second(command, isOn);
        }
        return;
    }
}

void MenuBuilder::runItem(const QJsonObject& item, std::optional<bool> desiredState)
{
    const QString id = string(item.value(u"id"));
    // Nothing to run; and a second run of an item whose run is under way
    // would only race the first.
    if (id.isEmpty() || pendingControlIds.contains(id)) {
        return;
    }
    pendingControlIds.insert(id);
    failedControlMessages.erase(id);
    // The marks show at once, in place: a rebuild would close the open submenu.
    auto showMarks = [this] {
        if (menu_ && currentState_) {
            updateRowsInPlace(*currentState_);
        }
    };
    showMarks();
    client_.runItem(id, desiredState, this, [this, id, showMarks](HubResult<void> result) {
        pendingControlIds.remove(id);
        if (result.ok() || isUnsupportedError(result.error())) {
            failedControlMessages.erase(id);
            showMarks();
            if (refresh_) refresh_();
            return;
        }
        failedControlMessages[id] = result.error().description();
        showMarks();
        showError(result.error());
    });
}

void MenuBuilder::showError(const HubError& error)
{
    const CommandFailurePresentation presentation = commandFailurePresentation(error);
    // From the event loop, so that a modal alert never runs inside a row's handler.
    QTimer::singleShot(0, qApp, [presentation] { showAlert(presentation.title, presentation.detail); });
}

bool MenuBuilder::isUnsupportedError(const HubError& error)
{
    const QString text = error.description().toLower();
    for (const char* phrase : {"has no attribute", "no attribute", "not supported", "unsupported", "not implemented",
                               "unknown command", "is not a function"}) {
        if (text.contains(QLatin1String(phrase))) {
            return true;
        }
    }
    return false;
}

void MenuBuilder::addIcon(const QString& name, QWidget* view, int y)
{
    auto* icon = new SymbolImageView(view);
    icon->setSymbol(name, name);
    icon->setTint(SystemColors::secondaryLabel());
    icon->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeUnflipped(icon, QRectF(14, y, 16, 16));
}

QAction* MenuBuilder::plainItem(StayOpenMenu* menu, const QString& title, const QString& icon)
{
    QWidget* view = plainRowView(26);
    view->setEnabled(false);
    if (!icon.isEmpty()) {
        addIcon(icon, view, 5);
    }
    addRowLabel(view, title, QRectF(icon.isEmpty() ? 14 : 40, 4, icon.isEmpty() ? 298 : 272, 17), 13,
             SystemColors::secondaryLabel());
    return addRowItem(menu, title, view, false);
}

QAction* MenuBuilder::actionItem(StayOpenMenu* menu, const QString& title, const QString& icon,
                                 const QString& subtitle, std::function<void()> action, bool enabled)
{
    const bool hasSubtitle = !subtitle.isEmpty();
    const int height = hasSubtitle ? 40 : 30;
    const int y = hasSubtitle ? 12 : 7;
    auto* view = new ActionView(QRect(0, 0, width, height));
    view->setFixedSize(width, height);
    styleClickableRow(view, title);
    if (!enabled) {
        setRowAlpha(view, 0.62);
        view->setEnabled(false);
    }
    std::weak_ptr<bool> alive = alive_;
    if (action) {
        view->onAction = [this, alive, action] {
            if (alive.expired()) {
                return;
            }
            QTimer::singleShot(0, this, [alive, action] {
                if (!alive.expired()) action();
            });
        };
    }
    addIcon(icon, view, y);
    addRowLabel(view, title, QRectF(40, y, 272, 17), 13, SystemColors::label());
    if (hasSubtitle) {
        addRowLabel(view, subtitle, QRectF(40, 1, 272, 13), 10, SystemColors::secondaryLabel());
    }
    QWidgetAction* item = addRowItem(menu, title, view, enabled);
    // The menu itself triggers the item when the click reached it instead of
    // the row (a submenu of another row was still open) and on Return.
    if (view->onAction) {
        item->setProperty("triggersOnClick", true);
        connect(item, &QAction::triggered, view, [onAction = view->onAction] { onAction(); });
    }
    return item;
}

QAction* MenuBuilder::toggleItem(StayOpenMenu* menu, const QString& title, const QString& icon,
                                 const QString& subtitle, bool isOn, bool isEnabled,
                                 const QString& accessibilityLabel, std::function<void(bool)> action,
                                 QPointer<CorvaneToggleSwitch>* switchOut)
{
    const bool hasSubtitle = !subtitle.isEmpty();
    QWidget* view = plainRowView(hasSubtitle ? 42 : 32);
    if (!isEnabled) {
        setRowAlpha(view, 0.62);
    }
    addIcon(icon, view, hasSubtitle ? 13 : 8);
    // A disabled row is dimmed as a whole (switch included), not by its title's colour.
    addRowLabel(view, title, QRectF(40, hasSubtitle ? 12 : 7, 228, 17), 13, SystemColors::label());
    if (hasSubtitle) {
        addRowLabel(view, subtitle, QRectF(40, 1, 228, 13), 10, SystemColors::secondaryLabel());
    }
    auto* control = new CorvaneToggleSwitch(view);
    placeUnflipped(control, QRectF(268, hasSubtitle ? 9 : 4, 44, 24));
    control->setOn(isOn);
    control->setEnabled(isEnabled);
    control->setAccessibleName(accessibilityLabel.isEmpty() ? title : accessibilityLabel);
    QPointer<CorvaneToggleSwitch> weakControl(control);
    std::weak_ptr<bool> alive = alive_;
    ButtonTarget* target = retainTarget([this, alive, weakControl, action] {
        const bool value = weakControl ? weakControl->isOn() : false;
        QTimer::singleShot(0, this, [alive, action, value] {
            if (!alive.expired() && action) action(value);
        });
    });
    control->setTarget(target);
    if (switchOut != nullptr) {
        *switchOut = weakControl;
    }
    return addRowItem(menu, title, view, isEnabled);
}

QAction* MenuBuilder::submenuItem(StayOpenMenu* menu, const QString& title, const QString& icon,
                                  const QString& subtitle, StayOpenMenu* submenu)
{
    const bool hasSubtitle = !subtitle.isEmpty();
    auto* view = new SubmenuRowView(QRect(0, 0, width, 30));
    view->setFixedSize(width, 30);
    styleClickableRow(view, title);
    addIcon(icon, view, 7);
    addRowLabel(view, title, QRectF(40, hasSubtitle ? 12 : 7, 260, 17), 13, SystemColors::label());
    if (hasSubtitle) {
        addRowLabel(view, subtitle, QRectF(40, 1, 260, 13), 10, SystemColors::secondaryLabel());
    }
    auto* chevron = new SymbolImageView(QStringLiteral("chevron.right"), SystemColors::secondaryLabel(), view);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeUnflipped(chevron, QRectF(302, 9, 12, 12));
    QWidgetAction* action = addRowItem(menu, title, view, true);
    action->setMenu(submenu);
    view->owner = menu;
    view->item = action;
    QPointer<SubmenuRowView> weakView(view);
    view->onAction = [weakView] {
        if (weakView) weakView->open();
    };
    return action;
}

QAction* MenuBuilder::sectionTitleMenuItem(StayOpenMenu* menu, const QString& title, const QString& subtitle)
{
    const bool hasSubtitle = !subtitle.isEmpty();
    QWidget* view = plainRowView(hasSubtitle ? 40 : 30);
    addRowLabel(view, title, QRectF(14, hasSubtitle ? 18 : 7, 298, 16), 13, SystemColors::label(), QFont::DemiBold);
    if (hasSubtitle) {
        addRowLabel(view, subtitle, QRectF(14, 5, 298, 14), 11, SystemColors::secondaryLabel());
    }
    return addRowItem(menu, title, view, false);
}

void MenuBuilder::render(const MenuRows& rows, StayOpenMenu* menu)
{
    for (const MenuRow& row : rows) {
        renderRow(row, menu);
    }
    RowHoverFilter::attachToMenu(menu);
    // Every row of this menu, also those that renderers added on their own.
    for (QAction* item : menu->actions()) {
        RowHoverFilter::attach(item, menu);
    }
}

void MenuBuilder::renderSwitchRow(const MenuRow& row, StayOpenMenu* menu)
{
    const QString id = row.data.value(u"deviceId").toString();
    QPointer<CorvaneToggleSwitch> control;
    const QJsonObject builtFrom = row.command.payload;
    QAction* item = toggleItem(
        menu, row.title, row.icon, row.subtitle, row.isOn, row.enabled, row.accessibilityLabel,
        [this, id, builtFrom](bool desired) {
            // The freshest copy of the device, by id, else the one the row showed.
            QJsonObject device = builtFrom;
            if (currentState_) {
                bool found = false;
                for (const QJsonObject& room : array(currentState_->value(u"rooms"))) {
                    for (const QJsonObject& candidate : array(room.value(u"devices"))) {
                        if (string(candidate.value(u"id")) == id) {
                            device = candidate;
                            found = true;
                            break;
                        }
                    }
                    if (found) break;
                }
            }
            runNow(MenuCommand::named(QStringLiteral("switchPower"), device), desired);
        },
        &control);
    if (control) {
        control->setObjectName(QStringLiteral("plug-power:") + id);
        control->setToolTip(row.data.value(u"toolTip").toString());
    }
    item->setProperty(kRowKeyProperty, row.key);
    // The last row drawn for an id is the one its updates reach; a row of a
    // room drawn after the build binds itself here.
    auto binding = switchBindings_.find(id);
    if (binding == switchBindings_.end()) {
        binding = switchBindings_.find(bindSwitch(id, builtFrom));
    }
    if (control) {
        binding->second->control = control;
        applySwitchState(control, switchRowState(binding->second->device, pendingControlIds));
    }
}

QString MenuBuilder::bindSwitch(const QString& id, const QJsonObject& device)
{
    auto binding = std::make_shared<SwitchBinding>();
    binding->device = device;
    switchBindings_[id] = binding;
    std::weak_ptr<bool> alive = alive_;
    switchUpdateHandlers[id] = [this, alive, binding](const QJsonObject& fresh) {
        if (alive.expired()) {
            return;
        }
        binding->device = fresh;
        if (binding->control) {
            applySwitchState(binding->control, switchRowState(fresh, pendingControlIds));
        }
    };
    return id;
}

void MenuBuilder::renderRow(const MenuRow& builtRow, StayOpenMenu* menu)
{
    // A row drawn after an in-place update shows the newest version of its key.
    const auto latest = latestRows_.constFind(builtRow.key);
    const MenuRow& row = latest != latestRows_.constEnd() ? *latest : builtRow;
    QAction* item = nullptr;
    switch (row.kind) {
    case MenuRowKind::Separator:
        item = menu->addSeparator();
        break;
    case MenuRowKind::Plain:
        item = plainItem(menu, row.title, row.icon);
        break;
    case MenuRowKind::SectionTitle:
        item = sectionTitleMenuItem(menu, row.title, row.subtitle);
        break;
    case MenuRowKind::Action: {
        if (auto renderer = renderers_.find(row.renderer); !row.renderer.isEmpty() && renderer != renderers_.end()) {
            item = renderer->second(*this, row, menu);
            break;
        }
        const MenuCommand command = row.command;
        std::function<void()> action;
        if (command.type != MenuCommand::Type::None) {
            action = [this, command] { runNow(command, std::nullopt); };
        }
        // Rows without a command (the sensor line) still show hover and press.
        item = actionItem(menu, row.title, row.icon, row.subtitle, action ? action : [] {}, row.enabled);
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(item)) {
            widgetAction->defaultWidget()->setAccessibleName(row.accessibilityLabel.isEmpty() ? row.title
                                                                                              : row.accessibilityLabel);
        }
        break;
    }
    case MenuRowKind::Toggle: {
        if (auto renderer = renderers_.find(row.renderer); !row.renderer.isEmpty() && renderer != renderers_.end()) {
            item = renderer->second(*this, row, menu);
            break;
        }
        if (row.command.name == u"switchPower") {
            renderSwitchRow(row, menu);
            return;
        }
        const MenuCommand command = row.command;
        item = toggleItem(menu, row.title, row.icon, row.subtitle, row.isOn, row.enabled, row.accessibilityLabel,
                          [this, command](bool isOn) { runNow(command, isOn); });
        break;
    }
    case MenuRowKind::Submenu: {
        auto* submenu = new StayOpenMenu(row.title, menu);
        item = submenuItem(menu, row.title, row.icon, row.subtitle, submenu);
        // Submenus are drawn when first opened: a home with many rooms builds
        // its top level only.
        auto children = std::make_shared<MenuRows>(row.children);
        QPointer<StayOpenMenu> weakSubmenu(submenu);
        std::weak_ptr<bool> alive = alive_;
        auto drawn = std::make_shared<bool>(false);
        const QString key = row.key;
        const bool isRoom = key.startsWith(u"room:") && !key.contains(u'/');
        connect(submenu, &QMenu::aboutToShow, this, [this, alive, weakSubmenu, children, drawn, key, isRoom] {
            if (*drawn || alive.expired() || !weakSubmenu) {
                return;
            }
            *drawn = true;
            if (isRoom && currentState_) {
                // Updates in place skipped this room until now: draw it from
                // the newest state, and keep it up to date from here on.
                drawnRoomKeys_.insert(key);
                std::optional<MenuRows> fresh = roomRowsModel(*currentState_, key, modelContext());
                if (!fresh && builtState_) {
                    fresh = roomRowsModel(*builtState_, key, modelContext());  // the room as it was built
                }
                if (fresh) {
                    render(*fresh, weakSubmenu);
                    return;
                }
            }
            render(*children, weakSubmenu);
        });
        submenu->setProperty("menuRowKey", row.key);
        break;
    }
    case MenuRowKind::Custom:
        if (auto renderer = renderers_.find(row.renderer); renderer != renderers_.end()) {
            item = renderer->second(*this, row, menu);
        } else if (row.renderer == u"musicPlayer") {
            addMusicPlayer(row.data, menu);
            return;
        } else if (row.renderer == u"mediaDevice") {
            buildMediaDeviceSubmenu(row.data, menu);
            return;
        } else {
            item = plainItem(menu, row.title, row.icon);
        }
        break;
    }
    if (item != nullptr) {
        item->setProperty(kRowKeyProperty, row.key);
        const bool drawnByFrame = row.kind == MenuRowKind::Plain || row.kind == MenuRowKind::Submenu
                                  || (row.kind == MenuRowKind::Action && row.renderer.isEmpty());
        if (drawnByFrame) {
            followTextInPlace(*this, row, item);
        }
    }
}

void MenuBuilder::addMusicPlayer(const QJsonObject& musicPlayer, StayOpenMenu* to)
{
    // A compact now-playing section: what plays and where. Transport controls,
    // outputs and the queue come with the full music section.
    const QJsonObject active = object(musicPlayer.value(u"activePlayer"));
    sectionTitleMenuItem(to, QStringLiteral("Music"), string(active.value(u"label"), QStringLiteral("Music Player")));
    auto nowPlaying = [](const QJsonObject& player) {
        const QString title = string(player.value(u"title"));
        const QString artist = string(player.value(u"artist"));
        if (title.isEmpty()) {
            return QStringLiteral("Nothing playing");
        }
        return artist.isEmpty() ? title : title + QStringLiteral(" - ") + artist;
    };
    auto iconFor = [](const QJsonObject& player) {
        return string(player.value(u"playback")) == u"playing" ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    };
    QAction* row = plainItem(to, nowPlaying(active), iconFor(active));
    auto* view = qobject_cast<QWidgetAction*>(row)->defaultWidget();
    QPointer<QLabel> label = view->findChild<QLabel*>();
    if (label) {
        // What plays reads like a title, not like a disabled line.
        QPalette palette = label->palette();
        palette.setColor(QPalette::Disabled, QPalette::WindowText, SystemColors::label());
        label->setPalette(palette);
    }
    QPointer<SymbolImageView> icon = view->findChild<SymbolImageView*>();
    QPointer<QAction> weakRow(row);
    playbackUpdateHandlers.push_back([label, icon, weakRow, nowPlaying, iconFor](const QJsonObject& player) {
        const QString text = nowPlaying(player);
        if (label) {
            label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
            label->setProperty("fullText", text);
        }
        if (icon) icon->setSymbolName(iconFor(player));
        if (weakRow) weakRow->setText(text);
    });
}

void MenuBuilder::buildMediaDeviceSubmenu(const QJsonObject& device, StayOpenMenu* to)
{
    sectionTitleMenuItem(to, string(device.value(u"name"), QStringLiteral("Device")),
                         statusText(device).value_or(QString()));
    const QJsonValue powerValue = device.value(u"power");
    if (powerValue.isObject()) {
        const QJsonObject power = powerValue.toObject();
        const bool isOn = optionalBool(power.value(u"isOn")).value_or(false);
        // The switch goes with the request, so that a failure can put it back.
        auto flipped = std::make_shared<QPointer<CorvaneToggleSwitch>>();
        toggleItem(to, QStringLiteral("Power"), QStringLiteral("power"), {}, isOn,
                   canSendPower(device, power, !isOn), {},
                   [this, device, power, flipped](bool desired) { runPower(*this, device, power, desired, *flipped); },
                   flipped.get());
    }
}

}  // namespace corvane::menubar
