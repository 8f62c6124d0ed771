#include "menu/menu_builder.h"

#include "hub/image_cache.h"
#include "hub/runtime_diagnostics.h"
#include "menu/row_views.h"
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace corvane::menubar {

namespace {

constexpr const char* kRowKeyProperty = "menuRowKey";
// From how many rows put in, taken out or changed an open menu is laid out once.
constexpr std::size_t kManyRowChanges = 64;

// What a row shows itself, its submenu's rows aside: compared and taken over
// without copying those (a submenu may hold thousands).
template <typename Row>
auto lookOf(Row& row)
{
    return std::tie(row.kind, row.key, row.title, row.subtitle, row.icon, row.accessibilityLabel, row.enabled,
                    row.isOn, row.command, row.renderer, row.data);
}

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
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        return true;
    };
}

// A submenu row: hovering or clicking it opens its submenu, like a native item.
// Its icon and chevron are painted by the row itself (a home has thousands of
// room rows; two image views less per row), where the row icon and the
// chevron of the other rows stand.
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

    // The symbol of the row icon.
    QString iconSymbol() const { return iconSymbol_; }
    void setIconSymbol(const QString& name)
    {
        if (name != iconSymbol_) {
            iconSymbol_ = name;
            update();
        }
    }

    QPointer<QLabel> title;
    QPointer<QLabel> subtitle;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        ActionView::enterEvent(event);
        open();
    }

    void paintEvent(QPaintEvent* event) override
    {
        ActionView::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor tint = SystemColors::secondaryLabel();
        const qreal ratio = devicePixelRatioF();
        auto draw = [&](const QString& name, const QRectF& frame) {
            const QRectF target = flippedFrame(frame, height());
            const QImage symbol = SymbolCatalogue::image(name, target.size().toSize(), tint, ratio);
            if (!symbol.isNull()) {
                painter.drawImage(target, symbol);
            }
        };
        draw(iconSymbol_, QRectF(14, 7, 16, 16));
        draw(QStringLiteral("chevron.right"), QRectF(302, 9, 12, 12));
    }

private:
    QString iconSymbol_;
};

// Moving onto a row makes it the menu's active item, as with native items:
// an open submenu of another row closes, and the row's own submenu opens.
class RowHoverFilter : public QObject {
public:
    using QObject::QObject;

    static void attach(QAction* item, StayOpenMenu* menu)
    {
        auto* widgetAction = qobject_cast<QWidgetAction*>(item);
        QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
        // (A submenu row makes itself active when entered.)
        if (view == nullptr || dynamic_cast<SubmenuRowView*>(view) != nullptr) {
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
    // The row whose action a press passed on by the menu ran: the release of
    // that click comes to the row itself and must not run it a second time.
    static QPointer<QObject>& ranOnPress()
    {
        static QPointer<QObject> row;
        return row;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && watched == ranOnPress()) {
            ranOnPress() = nullptr;
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            ranOnPress() = nullptr;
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
            ranOnPress() = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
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

// A surviving submenu row shows its new title, subtitle and icon in place.
void updateSubmenuRowView(QAction* item, const MenuRow& row)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    auto* view = widgetAction != nullptr ? dynamic_cast<SubmenuRowView*>(widgetAction->defaultWidget()) : nullptr;
    if (view == nullptr) {
        return;
    }
    item->setText(boundedDisplayText(row.title));
    view->setAccessibleName(boundedDisplayText(row.title));
    const bool hasSubtitle = !row.subtitle.isEmpty();
    if (hasSubtitle && !view->subtitle) {
        view->subtitle = addRowLabel(view, row.subtitle, QRectF(40, 1, 260, 13), 10, SystemColors::secondaryLabel());
    }
    if (view->subtitle) {
        setRowLabelText(view->subtitle, row.subtitle);
        view->subtitle->setVisible(hasSubtitle);
    }
    if (view->title) {
        placeInRow(view->title, QRectF(40, hasSubtitle ? 12 : 7, 260, 17));
        setRowLabelText(view->title, row.title);
    }
    view->setIconSymbol(row.icon);
}

}  // namespace

// The rows a submenu gets when it is first shown (drawn then).
struct SubmenuContent {
    MenuRows children;
    bool drawn = false;
};

// What one row of a model put into a menu.
struct ShownRow {
    MenuRow row;
    std::vector<QPointer<QAction>> items;
    QPointer<StayOpenMenu> submenu;
    std::shared_ptr<SubmenuContent> content;
    std::function<bool(const MenuRow&)> updater;
    std::vector<QPointer<ButtonTarget>> targets;
    // False once the row is gone (its playback handlers go with it).
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

// The rows a menu shows, in order; lives and dies with the menu.
class ShownRows : public QObject {
public:
    explicit ShownRows(QMenu* menu) : QObject(menu) { setObjectName(QStringLiteral("corvaneShownRows")); }

    static ShownRows* find(QMenu* menu)
    {
        return menu != nullptr ? menu->findChild<ShownRows*>(QStringLiteral("corvaneShownRows"),
                                                             Qt::FindDirectChildrenOnly)
                               : nullptr;
    }
    static ShownRows& of(QMenu* menu)
    {
        ShownRows* rows = find(menu);
        return rows != nullptr ? *rows : *new ShownRows(menu);
    }

    std::vector<ShownRow> rows;
    // The rows as given, when expanders replaced some of them.
    MenuRows expandedFrom;
};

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

std::optional<MenuRows> MenuBuilder::expandRows(StayOpenMenu* menu, const MenuRows& rows)
{
    auto expanderOf = [this](const MenuRow& row) {
        return row.kind == MenuRowKind::Custom ? expanders_.find(row.renderer) : expanders_.end();
    };
    auto expands = [&](const MenuRow& row) { return expanderOf(row) != expanders_.end(); };
    if (expanders_.empty() || std::none_of(rows.begin(), rows.end(), expands)) {
        return std::nullopt;
    }
    MenuRows expanded;
    expanded.reserve(rows.size());
    for (const MenuRow& row : rows) {
        if (auto expander = expanderOf(row); expander != expanders_.end()) {
            MenuRows replacing = expander->second(row, menu);
            std::move(replacing.begin(), replacing.end(), std::back_inserter(expanded));
        } else {
            expanded.push_back(row);
        }
    }
    return expanded;
}

bool MenuBuilder::reapplyRows(StayOpenMenu* menu)
{
    ShownRows* shown = ShownRows::find(menu);
    if (shown == nullptr || shown->expandedFrom.empty()) {
        return false;
    }
    const MenuRows given = shown->expandedFrom;
    applyRows(menu, given);
    return true;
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

void MenuBuilder::build(StayOpenMenu* into, const StateDocument& state)
{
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
}

void MenuBuilder::applyRows(StayOpenMenu* menu, const MenuRows& given)
{
    if (menu == nullptr) {
        return;
    }
    ShownRows& shown = ShownRows::of(menu);
    // Rows that stand for others (a media device's submenu rows) are
    // expanded by their source's own reading of the state before matching.
    const std::optional<MenuRows> expanded = expandRows(menu, given);
    shown.expandedFrom = expanded ? given : MenuRows();
    const MenuRows& rows = expanded ? *expanded : given;
    RowHoverFilter::attachToMenu(menu);
    const bool open = menu->isVisible();

    // Each new row takes the first shown row of its key that is still free.
    // (Most refreshes show the same keys in the same order: each row then
    // keeps the one that stands where it stands.)
    const std::size_t shownCount = shown.rows.size();
    std::vector<int> match(rows.size(), -1);
    std::vector<bool> kept(shownCount, false);
    bool sameKeys = rows.size() == shownCount;
    for (std::size_t j = 0; sameKeys && j < rows.size(); ++j) {
        sameKeys = rows[j].key == shown.rows[j].row.key;
    }
    if (sameKeys) {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            match[j] = static_cast<int>(j);
        }
        std::fill(kept.begin(), kept.end(), true);
    } else {
        QHash<QString, QList<int>> byKey;
        byKey.reserve(static_cast<qsizetype>(shownCount));
        for (int i = 0; i < static_cast<int>(shownCount); ++i) {
            byKey[shown.rows[i].row.key].append(i);
        }
        for (std::size_t j = 0; j < rows.size(); ++j) {
            auto found = byKey.find(rows[j].key);
            if (found != byKey.end() && !found->isEmpty()) {
                match[j] = found->takeFirst();
                kept[match[j]] = true;
            }
        }
    }

    // An open menu lays all its rows out again for every item put in, taken
    // out or changed: many such rows (a large home going offline or coming
    // back, a long list drawn again) are laid out once, at the end.
    // (Rows found equal here are not compared again below: comparing rows
    // that carry what a custom row draws is most of what a long list costs.)
    std::optional<StayOpenMenu::RowChanges> manyChanges;
    std::vector<bool> knownSame(rows.size(), false);
    if (open) {
        const auto keptCount = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true));
        std::size_t changes = (shownCount - keptCount) + (rows.size() - keptCount);
        for (std::size_t j = 0; j < rows.size() && changes < kManyRowChanges; ++j) {
            const MenuRow* was = match[j] >= 0 ? &shown.rows[match[j]].row : nullptr;
            // (A kept submenu row keeps its item whatever its children do.)
            if (was == nullptr || (was->kind == MenuRowKind::Submenu && rows[j].kind == was->kind)) {
                continue;
            }
            if (rows[j] == *was) {
                knownSame[j] = true;
            } else {
                ++changes;
            }
        }
        if (changes >= kManyRowChanges) {
            manyChanges.emplace(menu);
        }
    }

    // Rows that are gone are taken out, and so are items no row owns (put
    // in by other means).
    std::vector<ShownRow> before = std::move(shown.rows);
    shown.rows.clear();
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!kept[i]) {
            releaseShownRow(menu, before[i], true);
        }
    }
    takeOutItemsOfNoRow(menu, before, kept);

    // Kept rows follow their new versions; new rows are drawn. In an open
    // menu every row is drawn at its place, so the rows on screen never
    // stand elsewhere in between (the pointer would meet other rows). In a
    // closed one new rows (and rows drawn again) come in at the end and the
    // items are then put in order with the fewest moves: every move costs a
    // walk over all the widgets of the menu.
    std::vector<ShownRow> next;
    next.reserve(rows.size());
    int position = 0;
    bool drewAny = false;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        ShownRow row;
        if (match[j] >= 0) {
            row = std::move(before[match[j]]);
            // (A row that showed no item draws before the item at its place.)
            if (!knownSame[j]) {
                const bool drawn =
                    updateShownRow(menu, row, rows[j], open ? menu->actions().value(position) : nullptr);
                drewAny = drewAny || drawn;
            }
            for (const QPointer<QAction>& item : row.items) {
                if (!open || !item) {
                    continue;
                }
                const QList<QAction*> items = menu->actions();
                if (items.value(position) != item) {
                    menu->insertAction(items.value(position), item);
                }
                ++position;
            }
        } else {
            drawShownRow(menu, row, rows[j], open ? menu->actions().value(position) : nullptr);
            drewAny = true;
            for (const QPointer<QAction>& item : row.items) {
                position += item ? 1 : 0;
            }
        }
        next.push_back(std::move(row));
    }
    if (!open && (drewAny || !sameKeys)) {
        putInOrder(menu, next);
    }
    shown.rows = std::move(next);
}

void MenuBuilder::takeOutItemsOfNoRow(StayOpenMenu* menu, const std::vector<ShownRow>& rows,
                                      const std::vector<bool>& kept)
{
    // Most of the time the menu holds the kept rows' items alone, in order.
    const QList<QAction*> items = menu->actions();
    qsizetype at = 0;
    bool alone = true;
    for (std::size_t i = 0; alone && i < rows.size(); ++i) {
        if (!kept[i]) {
            continue;
        }
        for (const QPointer<QAction>& item : rows[i].items) {
            if (!item || items.value(at++) != item) {
                alone = false;
                break;
            }
        }
    }
    if (alone && at == items.size()) {
        return;
    }
    QSet<QAction*> owned;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (kept[i]) {
            for (const QPointer<QAction>& item : rows[i].items) {
                owned.insert(item.data());
            }
        }
    }
    for (QAction* item : items) {
        if (owned.contains(item)) {
            continue;
        }
        if (QMenu* submenu = item->menu(); submenu != nullptr && submenu->isVisible()) {
            submenu->hide();
        }
        QMenu* itemMenu = item->menu();
        const bool ownItem = item->parent() == menu;
        menu->removeRowItem(item);
        if (itemMenu != nullptr && itemMenu->parent() == menu) {
            dispose(menu, itemMenu);
        }
        if (ownItem) {
            dispose(menu, item);
        }
    }
}

void MenuBuilder::putInOrder(StayOpenMenu* menu, const std::vector<ShownRow>& rows)
{
    std::vector<QAction*> order;
    for (const ShownRow& row : rows) {
        for (const QPointer<QAction>& item : row.items) {
            if (item) {
                order.push_back(item.data());
            }
        }
    }
    QHash<QAction*, int> position;
    const QList<QAction*> items = menu->actions();
    position.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        position.insert(items[i], i);
    }
    // The items that stay where they are: a longest run of ORDER whose
    // present positions increase. (A tree of prefix maxima: n log n.)
    const std::size_t count = order.size();
    std::vector<int> at(count, -1);
    for (std::size_t k = 0; k < count; ++k) {
        at[k] = position.value(order[k], -1);
    }
    struct Best {
        std::size_t length = 0;
        std::ptrdiff_t index = -1;
    };
    std::vector<Best> tree(static_cast<std::size_t>(items.size()) + 1);
    auto bestBelow = [&tree](int p) {  // best run ending at a position < p
        Best best;
        for (int i = p; i > 0; i -= i & -i) {
            if (tree[i].length > best.length) best = tree[i];
        }
        return best;
    };
    auto offer = [&tree](int p, Best value) {
        for (int i = p + 1; i < static_cast<int>(tree.size()); i += i & -i) {
            if (value.length > tree[i].length) tree[i] = value;
        }
    };
    std::vector<std::ptrdiff_t> previous(count, -1);
    Best overall;
    for (std::size_t k = 0; k < count; ++k) {
        if (at[k] < 0) {
            continue;
        }
        const Best below = bestBelow(at[k]);
        previous[k] = below.index;
        const Best here{below.length + 1, static_cast<std::ptrdiff_t>(k)};
        offer(at[k], here);
        if (here.length > overall.length) overall = here;
    }
    std::vector<bool> stays(count, false);
    for (std::ptrdiff_t k = overall.index; k >= 0; k = previous[k]) {
        stays[k] = true;
    }
    // From the back: each item that moves goes right before its successor,
    // which already stands where it belongs relative to the rest.
    for (std::size_t k = count; k-- > 0;) {
        if (!stays[k]) {
            menu->insertAction(k + 1 < count ? order[k + 1] : nullptr, order[k]);
        }
    }
}

bool MenuBuilder::updateShownRow(StayOpenMenu* menu, ShownRow& shown, const MenuRow& row, QAction* next)
{
    // The new row drawn where the shown one stands, in its place (before
    // NEXT when it showed no item). (A closed menu draws it at the end and
    // puts it in its place with the rest.)
    const bool drawAtEnd = !menu->isVisible();
    auto redraw = [&] {
        QAction* at = nullptr;
        for (const QPointer<QAction>& item : shown.items) {
            at = at != nullptr || drawAtEnd ? at : item.data();
        }
        if (at == nullptr && !drawAtEnd) {
            at = next;
        }
        ShownRow redrawn;
        drawShownRow(menu, redrawn, row, at);
        releaseShownRow(menu, shown, true);
        shown = std::move(redrawn);
    };
    if (row.kind != shown.row.kind || row.renderer != shown.row.renderer) {
        redraw();
        return true;
    }
    if (row.kind == MenuRowKind::Submenu) {
        // The submenu stays (and open, when it is): only the row's own look
        // follows, and its children are applied to it.
        if (lookOf(row) != lookOf(shown.row)) {
            for (const QPointer<QAction>& item : shown.items) {
                updateSubmenuRowView(item, row);
            }
        }
        // (Its rows are kept with the submenu, not here.)
        lookOf(shown.row) = lookOf(row);
        shown.row.children.clear();
        if (shown.content && shown.content->drawn && shown.submenu) {
            applyRows(shown.submenu, row.children);
        } else if (shown.content) {
            shown.content->children = row.children;
        }
        return false;
    }
    if (row == shown.row) {
        return false;
    }
    if (row.kind == MenuRowKind::Separator || (shown.updater && shown.updater(row))) {
        shown.row = row;
        return false;
    }
    // No way to show the new row in place: that row alone is drawn again.
    redraw();
    return true;
}

void MenuBuilder::drawShownRow(StayOpenMenu* menu, ShownRow& shown, const MenuRow& row, QAction* before)
{
    rowUpdateHandlers.erase(row.key);
    const std::size_t playbackBefore = playbackUpdateHandlers.size();
    auto* outerTargets = drawnRowTargets_;
    drawnRowTargets_ = &shown.targets;
    QList<QAction*> added;
    {
        // Row views come in at their place; the few items that come in at
        // the end instead (separators) are moved there, each before the item
        // that follows it.
        StayOpenMenu::RowDrawing drawing(menu, before);
        renderRow(row, menu, shown);
        added = drawing.added();
        QAction* next = before;
        for (qsizetype k = added.size(); k-- > 0;) {
            if (before != nullptr && !drawing.placed(added[k])) {
                menu->insertAction(next, added[k]);
            }
            next = added[k];
        }
    }
    drawnRowTargets_ = outerTargets;

    shown.row = row;
    for (QAction* item : added) {
        shown.items.emplace_back(item);
        RowHoverFilter::attach(item, menu);
    }
    if (auto updater = rowUpdateHandlers.find(row.key); updater != rowUpdateHandlers.end()) {
        shown.updater = std::move(updater->second);
        rowUpdateHandlers.erase(updater);
    }
    // The callbacks this row added; those of rows drawn inside it (the rows
    // of its submenu) already belong to those rows and go with them.
    playbackOwners_.resize(playbackUpdateHandlers.size());
    for (std::size_t i = std::min(playbackBefore, playbackOwners_.size()); i < playbackOwners_.size(); ++i) {
        if (!playbackOwners_[i]) {
            playbackOwners_[i] = shown.alive;
        }
    }
}

void MenuBuilder::releaseShownRow(StayOpenMenu* menu, ShownRow& shown, bool takeOut)
{
    // The row's submenus (a Submenu row's, or those a renderer attached to
    // its items) close, and what they show is forgotten with them.
    QList<QPointer<QMenu>> submenus;
    if (shown.submenu) {
        submenus.append(shown.submenu.data());
    }
    for (const QPointer<QAction>& item : shown.items) {
        if (item && item->menu() != nullptr && !submenus.contains(item->menu())) {
            submenus.append(item->menu());
        }
    }
    for (const QPointer<QMenu>& submenu : submenus) {
        if (!submenu) {
            continue;
        }
        if (submenu->isVisible()) {
            submenu->hide();
        }
        if (ShownRows* inside = ShownRows::find(submenu)) {
            auto* stayOpen = qobject_cast<StayOpenMenu*>(submenu.data());
            for (ShownRow& child : inside->rows) {
                releaseShownRow(stayOpen, child, false);
            }
            inside->rows.clear();
            inside->expandedFrom.clear();
        }
    }
    for (const QPointer<QAction>& item : shown.items) {
        if (!item) {
            continue;
        }
        if (takeOut) {
            if (menu->activeAction() == item) {
                menu->setActiveAction(nullptr);
            }
            menu->removeRowItem(item);
        }
        if (item->parent() == menu) {
            dispose(menu, item);
        }
    }
    for (const QPointer<QMenu>& submenu : submenus) {
        if (submenu && submenu->parent() == menu) {
            dispose(menu, submenu);
        }
    }
    for (const QPointer<ButtonTarget>& target : shown.targets) {
        if (target) {
            target->deleteLater();
        }
    }
    if (shown.row.kind == MenuRowKind::Submenu) {
        drawnRoomKeys_.remove(shown.row.key);
    }
    *shown.alive = false;
    shown.updater = nullptr;
    shown.items.clear();
    shown.targets.clear();
    dropPlaybackHandlersOfGoneRows();
}

void MenuBuilder::dispose(QMenu* menu, QObject* row)
{
    // An open menu keeps pointers of its own to the rows it showed (the row
    // under the pointer, the submenu it opened, the one about to open):
    // freeing them while it is open leaves its timers acting on freed rows.
    if (menu == nullptr || !menu->isVisible()) {
        row->deleteLater();
        return;
    }
    parkedRows_.emplace_back(menu, row);
    if (!menu->property("parksRemovedRows").toBool()) {
        menu->setProperty("parksRemovedRows", true);
        connect(menu, &QMenu::aboutToHide, this, [this, weakMenu = QPointer<QMenu>(menu)] {
            // Deleted from the event loop: the hiding may come from one of them.
            std::vector<std::pair<QPointer<QMenu>, QPointer<QObject>>> waiting;
            for (auto& [parkedIn, row] : parkedRows_) {
                if (!row) {
                    continue;
                }
                if (parkedIn && parkedIn != weakMenu) {
                    waiting.emplace_back(parkedIn, row);
                } else if (!weakMenu || !weakMenu->actions().contains(qobject_cast<QAction*>(row.data()))) {
                    row->deleteLater();
                }
            }
            parkedRows_ = std::move(waiting);
        });
    }
}

void MenuBuilder::dropPlaybackHandlersOfGoneRows()
{
    playbackOwners_.resize(playbackUpdateHandlers.size());
    for (std::size_t i = playbackOwners_.size(); i-- > 0;) {
        if (playbackOwners_[i] && !*playbackOwners_[i]) {
            playbackOwners_.erase(playbackOwners_.begin() + static_cast<std::ptrdiff_t>(i));
            playbackUpdateHandlers.erase(playbackUpdateHandlers.begin() + static_cast<std::ptrdiff_t>(i));
        }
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
    const bool hasSubtitle = !subtitle.isEmpty();
    auto* view = new SubmenuRowView(QRect(0, 0, width, 30));
    view->setFixedSize(width, 30);
    styleClickableRow(view, title);
    view->setIconSymbol(icon);
    view->title = addRowLabel(view, title, QRectF(40, hasSubtitle ? 12 : 7, 260, 17), 13, SystemColors::label());
    if (hasSubtitle) {
        view->subtitle = addRowLabel(view, subtitle, QRectF(40, 1, 260, 13), 10, SystemColors::secondaryLabel());
    }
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
        auto* submenu = new StayOpenMenu(row.title, menu);
        item = submenuItem(menu, row.title, row.icon, row.subtitle, submenu);
        // Submenus are drawn when first opened: a home with many rooms builds
        // its top level only. Until then they keep the newest rows they got.
        auto content = std::make_shared<SubmenuContent>();
        content->children = row.children;
        shown.submenu = submenu;
        shown.content = content;
        QPointer<StayOpenMenu> weakSubmenu(submenu);
        std::weak_ptr<bool> alive = alive_;
        const QString key = row.key;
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
        submenu->setProperty("menuRowKey", row.key);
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
        item->setProperty(kRowKeyProperty, row.key);
        const bool drawnByFrame = row.kind == MenuRowKind::Plain
                                  || (row.kind == MenuRowKind::Action && row.renderer.isEmpty());
        if (drawnByFrame) {
            followTextInPlace(*this, row, item);
        }
    }
}

}  // namespace corvane::menubar
