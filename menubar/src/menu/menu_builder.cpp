#include "menu/menu_builder.h"

#include "hub/image_cache.h"
#include "hub/release_on_pool.h"
#include "hub/runtime_diagnostics.h"
#include "menu/menu_reconciliation.h"
#include "menu/row_views.h"
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QWidgetAction>

namespace corvane::menubar {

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

void MenuBuilder::registerModelObserver(ModelObserver observer)
{
    modelObservers_.push_back(std::move(observer));
}

void MenuBuilder::registerExpander(const QString& name, Expander expander)
{
    expanders_[name] = std::move(expander);
}


ButtonTarget* MenuBuilder::retainTarget(std::function<void()> handler)
{
    auto* target = new ButtonTarget(std::move(handler), this);
    if (drawnRowTargets_ != nullptr) {
        drawnRowTargets_->emplace_back(target);
    } else {
        std::erase_if(buttonTargets_, [](const QPointer<ButtonTarget>& kept) { return kept.isNull(); });
        buttonTargets_.emplace_back(target);
    }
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

void MenuBuilder::buildLoading(StayOpenMenu* into, const QString& message)
{
    currentState_.reset();
    builtState_.reset();
    if (into == nullptr) {
        return;
    }
    currentModel_ = loadingMenuModel(message);
    applyRows(into, currentModel_);
}

void MenuBuilder::buildOffline(StayOpenMenu* into, const QString& message)
{
    currentState_.reset();
    builtState_.reset();
    if (into == nullptr) {
        return;
    }
    // The same failure again (a retry, or the refresh of opening the menu)
    // changes no row.
    currentModel_ = offlineMenuModel(message);
    applyRows(into, currentModel_);
}

void MenuBuilder::build(StayOpenMenu* into, const StateDocument& given)
{
    const StateDocument state = overlaid(given);
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    diagnostics.event(QStringLiteral("menu_full_rebuild"));
    diagnostics.gauge(QStringLiteral("music_artwork_cache_entries"), sharedMusicArtworkCache().count());
    diagnostics.gauge(QStringLiteral("media_app_icon_cache_entries"), sharedMediaAppIconCache().count());

    ++fullBuildCount_;
    currentState_ = state;
    builtState_ = state;
    // Rows that survive the build keep their updaters, targets and playback
    // handlers; those of rows that go leave with them.
    switchUpdateHandlers.clear();
    activeMusicPlayer.reset();
    if (into == nullptr) {
        return;
    }
    sectionsOfLastBuild_ = MenuModelContext::fromUserDefaults();
    MenuModelContext context = modelContext();
    // A room's rows are made when its submenu is first opened, from the state
    // of that moment: a large home builds its top level and the rooms on
    // screen only.
    context.includeRoomRows = [this](const QString& roomKey) { return drawnRoomKeys_.contains(roomKey); };
    topLevelMediaAt_ = topLevelMediaDevicePositions(state);
    context.topLevelMediaAt = topLevelMediaAt_;
    currentModel_ = fullMenuModel(state, context);
    if (const MenuRow* music = findRow(currentModel_, QStringLiteral("music"))) {
        const QJsonValue active = music->data.value(u"activePlayer");
        if (active.isObject()) {
            activeMusicPlayer = active.toObject();
        }
    }
    for (const ModelObserver& observer : modelObservers_) {
        observer(currentModel_, state);
    }
    applyRows(into, currentModel_);
    stateShown(state);
}

void MenuBuilder::afterNextFetchedState(std::function<void()> then)
{
    if (then) {
        waitingForFetchedState_.emplace_back(client_.stateFetchesStarted(), std::move(then));
    }
}

void MenuBuilder::stateShown(const StateDocument& state)
{
    const std::uint64_t fetched = state.fetchNumber();
    std::vector<std::function<void()>> due;
    std::erase_if(waitingForFetchedState_, [&](auto& waiting) {
        if (fetched != 0 && fetched <= waiting.first) {
            return false;
        }
        due.push_back(std::move(waiting.second));
        return true;
    });
    for (const auto& then : due) {
        then();
    }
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

bool MenuBuilder::updatePlayback(const StateDocument& given)
{
    const StateDocument state = overlaid(given);
    const QJsonValue musicValue = state.value(u"musicPlayer");
    if (!musicValue.isObject()) {
        return false;
    }
    // The output picked here shows until the hub reports it as its own, as
    // the Music item and a fresh build show it.
    const QJsonObject music = effectiveMusicPlayer(musicValue.toObject(), localActiveMusicPlayerId);
    if (!boolValue(music.value(u"available"), false)) {
        return false;
    }
    const QJsonValue active = music.value(u"activePlayer");
    if (!active.isObject() || playbackUpdateHandlers.empty()) {
        return false;
    }
    // The last player goes on the pool once every row has moved on from it
    // and the last state (declared after it) has gone: with megabyte texts,
    // handing its memory back costs more than the update. The state's many
    // small pieces go here, where freeing them contends with nothing.
    const ReleaseOnPool previousPlayer(std::exchange(activeMusicPlayer, active.toObject()));
    const std::optional<StateDocument> previousState = std::exchange(currentState_, state);
    for (const auto& handler : playbackUpdateHandlers) {
        handler(*activeMusicPlayer);
    }
    RuntimeDiagnostics::menuBar().count(QStringLiteral("playback_views_updated_in_place"),
                                        static_cast<std::int64_t>(playbackUpdateHandlers.size()));
    return true;
}

void MenuBuilder::updateSwitches(const StateDocument& given)
{
    const StateDocument state = overlaid(given);
    currentState_ = state;
    // Only switches with a handler (their rows drawn) read their device.
    if (!switchUpdateHandlers.empty()) {
        using Member = StateDocument::DeviceMember;
        const qsizetype rooms = state.rooms().size();
        for (qsizetype room = 0; room < rooms; ++room) {
            const qsizetype devices = state.deviceCount(room);
            for (qsizetype index = 0; index < devices; ++index) {
                if (!state.deviceTextIs(room, index, Member::Kind, QLatin1StringView("switch"))) {
                    continue;
                }
                auto handler = switchUpdateHandlers.find(state.deviceText(room, index, Member::Id));
                if (handler != switchUpdateHandlers.end()) {
                    handler->second(state.device(room, index));
                }
            }
        }
    }
    updateRowsInPlace(state);
    stateShown(state);
}

void MenuBuilder::updateRowsInPlace(const StateDocument& state)
{
    if (!menu_) {
        return;
    }
    // The rows on screen only: the top level and the rooms drawn so far.
    // The same structure keeps its devices where they were, so the media
    // devices listed at the top are those the last full build found (looking
    // for them again costs a scan of every device).
    MenuModelContext context = modelContext();
    context.includeRoomRows = [this](const QString& roomKey) { return drawnRoomKeys_.contains(roomKey); };
    context.topLevelMediaAt = topLevelMediaAt_;
    applyRows(menu_, fullMenuModel(state, context));
}

QJsonObject MenuBuilder::currentDevice(const QString& id, const QJsonObject& fallback) const
{
    return currentState_ ? currentState_->findDevice(id).value_or(fallback) : fallback;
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
    const QString id = idText(item.value(u"id"));
    // Nothing to run. A second run of an item whose run is under way (a
    // pinned row stays clickable) is a run of its own; the mark is one entry,
    // cleared by the first run to end.
    if (id.isEmpty()) {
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
    client_.runItem(id, desiredState, this, [this, id, showMarks, desiredState](HubResult<void> result) {
        if (result.ok() || isUnsupportedError(result.error())) {
            failedControlMessages.erase(id);
            auto unmark = [this, id, showMarks] {
                pendingControlIds.remove(id);
                showMarks();
            };
            // A switch keeps the user's position until the state fetched
            // after the run shows the hub's.
            if (desiredState) {
                afterNextFetchedState(unmark);
            } else {
                unmark();
            }
            if (refresh_) refresh_();
            return;
        }
        pendingControlIds.remove(id);
        failedControlMessages[id] = result.error().description();
        showMarks();
        showError(result.error());
    });
}

void MenuBuilder::showError(const HubError& error)
{
    showCommandFailureAlert(error);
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

SymbolImageView* MenuBuilder::addIcon(const QString& name, QWidget* view, int y)
{
    auto* icon = new SymbolImageView(view);
    icon->setSymbol(name, name);
    icon->setTint(SystemColors::secondaryLabel());
    icon->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeUnflipped(icon, QRectF(14, y, 16, 16));
    return icon;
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
    control->setAccessibleName(boundedDisplayText(accessibilityLabel.isEmpty() ? title : accessibilityLabel));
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
    auto* view = new SubmenuRowView(QRect(0, 0, width, 30));
    view->setFixedSize(width, 30);
    styleClickableRow(view, title);
    view->setIconSymbol(icon);
    view->setTexts(title, subtitle);
    QWidgetAction* action = addRowItem(menu, title, view, true);
    if (submenu != nullptr) {
        action->setMenu(submenu);
    }
    view->owner = menu;
    view->item = action;
    QPointer<SubmenuRowView> weakView(view);
    view->onAction = [weakView] {
        if (weakView) weakView->open();
    };
    return action;
}

void MenuBuilder::showSubmenuItem(QAction* item, const QString& title, const QString& icon, const QString& subtitle)
{
    MenuRow look;
    look.title = title;
    look.icon = icon;
    look.subtitle = subtitle;
    updateSubmenuRowView(item, look);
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

void MenuBuilder::renderRow(const MenuRow& row, StayOpenMenu* menu, ShownRow& shown)
{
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
            widgetAction->defaultWidget()->setAccessibleName(
                boundedDisplayText(row.accessibilityLabel.isEmpty() ? row.title : row.accessibilityLabel));
        }
        break;
    }
    case MenuRowKind::Toggle: {
        if (auto renderer = renderers_.find(row.renderer); !row.renderer.isEmpty() && renderer != renderers_.end()) {
            item = renderer->second(*this, row, menu);
            break;
        }
        const MenuCommand command = row.command;
        item = toggleItem(menu, row.title, row.icon, row.subtitle, row.isOn, row.enabled, row.accessibilityLabel,
                          [this, command](bool isOn) { runNow(command, isOn); });
        break;
    }
    case MenuRowKind::Submenu: {
        // Submenus are made and drawn when first needed (opened, or asked
        // for through submenuOf()): a home with many rooms builds its top
        // level only. Until then the row keeps the newest rows it got.
        auto content = std::make_shared<SubmenuContent>();
        content->children = row.children;
        shown.content = content;
        item = submenuItem(menu, row.title, row.icon, row.subtitle, nullptr);
        auto* view = static_cast<SubmenuRowView*>(qobject_cast<QWidgetAction*>(item)->defaultWidget());
        QPointer<StayOpenMenu> weakMenu(menu);
        QPointer<QAction> weakItem(item);
        std::weak_ptr<bool> alive = alive_;
        view->makeSubmenu = [this, alive, weakMenu, weakItem, content, key = row.key,
                             title = row.title]() -> StayOpenMenu* {
            if (alive.expired() || !weakMenu || !weakItem) {
                return nullptr;
            }
            auto* submenu = new StayOpenMenu(title, weakMenu);
            submenu->setProperty(kMenuRowKeyProperty, key);
            content->menu = submenu;
            QPointer<StayOpenMenu> weakSubmenu(submenu);
            const bool isRoom = isRoomKey(key);
            connect(submenu, &QMenu::aboutToShow, this, [this, alive, weakSubmenu, content, key, isRoom] {
                if (content->drawn || alive.expired() || !weakSubmenu) {
                    return;
                }
                content->drawn = true;
                MenuRows rows = std::move(content->children);
                content->children.clear();
                if (isRoom && currentState_) {
                    // Updates in place skipped this room until now: draw it from
                    // the newest state, and keep it up to date from here on.
                    drawnRoomKeys_.insert(key);
                    std::optional<MenuRows> fresh = roomRowsModel(*currentState_, key, modelContext());
                    if (!fresh && builtState_) {
                        fresh = roomRowsModel(*builtState_, key, modelContext());
                    }
                    if (fresh) {
                        rows = std::move(*fresh);
                    }
                }
                applyRows(weakSubmenu, rows);
            });
            weakItem->setMenu(submenu);
            return submenu;
        };
        break;
    }
    case MenuRowKind::Custom:
        if (auto renderer = renderers_.find(row.renderer); renderer != renderers_.end()) {
            item = renderer->second(*this, row, menu);
        } else {
            item = plainItem(menu, row.title, row.icon);
        }
        break;
    }
    if (item != nullptr) {
        item->setProperty(kMenuRowKeyProperty, row.key);
        const bool drawnByFrame = row.kind == MenuRowKind::Plain
                                  || (row.kind == MenuRowKind::Action && row.renderer.isEmpty());
        if (drawnByFrame) {
            followTextInPlace(*this, row, item);
        }
    }
}

}  // namespace corvane::menubar
