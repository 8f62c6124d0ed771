// MenuBuilder's reconciliation: rows in, drawn items out (see applyRows() in
// menu_builder.h).
#include "menu/menu_reconciliation.h"

#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"

#include <QHash>
#include <QMenu>
#include <QSet>
#include <QWidgetAction>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <optional>
#include <tuple>

namespace corvane::menubar {

namespace {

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

// Whether two texts are equal, read only when they are not one shared text.
bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// ROW == SHOWN, quick for the rows a source keeps and hands out again:
// their texts are shared with the rows shown, and only compared when not.
bool sameRow(const MenuRow& row, const MenuRow& shown)
{
    const bool same = row.kind == shown.kind && row.enabled == shown.enabled && row.isOn == shown.isOn
                      && sameText(row.key, shown.key) && sameText(row.title, shown.title)
                      && sameText(row.subtitle, shown.subtitle) && sameText(row.icon, shown.icon)
                      && sameText(row.accessibilityLabel, shown.accessibilityLabel)
                      && sameText(row.renderer, shown.renderer) && row.command.type == shown.command.type
                      && sameText(row.command.name, shown.command.name)
                      && row.command.payload == shown.command.payload && row.data == shown.data
                      && row.children == shown.children;
    assert(same == (row == shown));  // every member of a row is compared
    return same;
}

// Whether MENU holds the items of the KEPT ROWS alone, in their order.
bool holdsItemsOfRowsAlone(QMenu* menu, const std::vector<ShownRow>& rows, const std::vector<bool>& kept)
{
    const QList<QAction*> items = menu->actions();
    qsizetype at = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!kept[i]) {
            continue;
        }
        for (const QPointer<QAction>& item : rows[i].items) {
            if (!item || items.value(at++) != item) {
                return false;
            }
        }
    }
    return at == items.size();
}

}  // namespace

ShownRows::ShownRows(QMenu* menu) : QObject(menu)
{
    setObjectName(QStringLiteral("corvaneShownRows"));
}

ShownRows* ShownRows::find(QMenu* menu)
{
    return menu != nullptr ? menu->findChild<ShownRows*>(QStringLiteral("corvaneShownRows"), Qt::FindDirectChildrenOnly)
                           : nullptr;
}

ShownRows& ShownRows::of(QMenu* menu)
{
    ShownRows* rows = find(menu);
    return rows != nullptr ? *rows : *new ShownRows(menu);
}

std::optional<MenuRows> MenuBuilder::expandRows(StayOpenMenu* menu, const MenuRows& rows)
{
    auto expanderOf = [this](const MenuRow& row) {
        return row.kind == MenuRowKind::Custom ? expanders_.find(row.renderer) : expanders_.end();
    };
    // (A long list is mostly rows of one renderer: its answer is kept.)
    auto expands = [&, renderer = std::optional<QString>(), answer = false](const MenuRow& row) mutable {
        if (row.kind != MenuRowKind::Custom) {
            return false;
        }
        if (renderer != row.renderer) {
            renderer = row.renderer;
            answer = expanders_.find(row.renderer) != expanders_.end();
        }
        return answer;
    };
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
        sameKeys = sameText(rows[j].key, shown.rows[j].row.key);
    }
    if (sameKeys) {
        std::fill(kept.begin(), kept.end(), true);
        if (updateFewRows(menu, shown, rows, kept)) {
            return;
        }
        for (std::size_t j = 0; j < rows.size(); ++j) {
            match[j] = static_cast<int>(j);
        }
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

bool MenuBuilder::updateFewRows(StayOpenMenu* menu, ShownRows& shown, const MenuRows& rows,
                                const std::vector<bool>& kept)
{
    // Only rows that changed are looked at again, where they stand: the
    // rest of a long list (every output but the two that trade "Live") is
    // compared and left alone, without being taken apart and put together.
    if (!holdsItemsOfRowsAlone(menu, shown.rows, kept)) {
        return false;
    }
    const bool open = menu->isVisible();
    std::vector<std::size_t> changed;
    std::size_t changes = 0;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const MenuRow& was = shown.rows[j].row;
        // (A kept submenu row keeps its item whatever its children do, and
        // its children are applied to its submenu.)
        if (was.kind == MenuRowKind::Submenu && rows[j].kind == was.kind) {
            changed.push_back(j);
        } else if (!sameRow(rows[j], was)) {
            changed.push_back(j);
            // An open menu with many changed rows is laid out once, by the full road.
            if (open && ++changes >= kManyRowChanges) {
                return false;
            }
        }
    }
    if (changed.empty()) {
        return true;
    }
    // (An update may come back here for this menu, as the full road allows:
    // it then finds no rows shown, as there.)
    std::vector<ShownRow> current = std::move(shown.rows);
    shown.rows.clear();
    bool drewAny = false;
    int position = 0;
    std::size_t from = 0;
    for (const std::size_t j : changed) {
        for (; from < j; ++from) {
            position += static_cast<int>(current[from].items.size());
        }
        ShownRow& row = current[j];
        drewAny = updateShownRow(menu, row, rows[j], open ? menu->actions().value(position) : nullptr) || drewAny;
        for (const QPointer<QAction>& item : row.items) {
            position += item ? 1 : 0;
        }
        from = j + 1;
    }
    if (!open && drewAny) {
        putInOrder(menu, current);
    }
    shown.rows = std::move(current);
    return true;
}

void MenuBuilder::takeOutItemsOfNoRow(StayOpenMenu* menu, const std::vector<ShownRow>& rows,
                                      const std::vector<bool>& kept)
{
    // Most of the time the menu holds the kept rows' items alone, in order.
    if (holdsItemsOfRowsAlone(menu, rows, kept)) {
        return;
    }
    const QList<QAction*> items = menu->actions();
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
        if (shown.content && shown.content->drawn && shown.content->menu) {
            applyRows(shown.content->menu, row.children);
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
    if (shown.content && shown.content->menu) {
        submenus.append(shown.content->menu.data());
    }
    for (const QPointer<QAction>& item : shown.items) {
        if (item && item->menu() != nullptr && !submenus.contains(item->menu())) {
            submenus.append(item->menu());
        }
        // (A submenu not made yet never will be.)
        auto* widgetAction = qobject_cast<QWidgetAction*>(item.data());
        if (auto* view = widgetAction != nullptr ? dynamic_cast<SubmenuRowView*>(widgetAction->defaultWidget())
                                                 : nullptr) {
            view->makeSubmenu = nullptr;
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
            // (While many rows change the menu is not laid out, and making
            // no row active would lay it out: the item taken out stops being
            // the active one as it leaves.)
            if (menu->activeAction() == item && !menu->isChangingRows()) {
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

}  // namespace corvane::menubar
