/*
 * Decides what performing a menu row does, performs it, and finds the row that typed text selects.
 * rowPerformOf is the one classification: isUsableRow and performRowClick both build on it, so the
 * rows the keys stop on and the rows that act stay in step. typeSelectRow knows no actions and
 * works on titles and flags alone, which must be given in the same row order.
 */
#include "widgets/menu_keys.h"

#include "widgets/action_view.h"
#include "widgets/toggle_switch.h"

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>

namespace corvane::menubar {

namespace {

QWidget* rowViewOf(const QAction* item)
{
    const auto* widgetAction = qobject_cast<const QWidgetAction*>(item);
    return widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
}

// The one switch of a row's view that a click can flip, or null.
CorvaneToggleSwitch* usableSwitchOf(const QWidget* view)
{
    if (view == nullptr) {
        return nullptr;
    }
    CorvaneToggleSwitch* found = nullptr;
    for (CorvaneToggleSwitch* control : view->findChildren<CorvaneToggleSwitch*>()) {
        // isHidden tests for an explicit hide, so a switch in a menu that is not open yet still
        // counts, which isVisible would deny.
        if (control->isEnabled() && !control->isHidden()) {
            if (found != nullptr) {
                return nullptr; // several: no one of them is the row's
            }
            found = control;
        }
    }
    return found;
}

QString foldedTitle(const QString& title)
{
    return title.trimmed().toCaseFolded();
}

// Whether TEXT is one letter typed more than once.
bool isOneLetterRepeated(const QString& text)
{
    return text.size() > 1 && text.count(text.front()) == text.size();
}

} // namespace

RowPerform rowPerformOf(const QAction* item)
{
    if (item == nullptr || item->isSeparator() || !item->isEnabled() || !item->isVisible()) {
        return RowPerform::unusable;
    }
    // A submenu wins over whatever view shows the row.
    if (item->menu() != nullptr) {
        return RowPerform::submenu;
    }
    if (!qobject_cast<const QWidgetAction*>(item)) {
        return RowPerform::click;
    }
    const QWidget* view = rowViewOf(item);
    if (view == nullptr) {
        return RowPerform::click; // shown by the menu itself
    }
    if (!view->isEnabled()) {
        return RowPerform::unusable;
    }
    // An ActionView without an action goes on to the switch test, so a row that merely wraps a
    // switch is toggled.
    if (const auto* clickable = qobject_cast<const ActionView*>(view); clickable != nullptr && clickable->onAction) {
        return RowPerform::click;
    }
    if (usableSwitchOf(view) != nullptr) {
        return RowPerform::toggle;
    }
    // A view without any switch gives nothing, so the keys still stop on it.
    return view->findChild<CorvaneToggleSwitch*>() != nullptr ? RowPerform::unusable : RowPerform::nothing;
}

bool isUsableRow(const QAction* item)
{
    return rowPerformOf(item) != RowPerform::unusable;
}

bool performRowClick(QAction* item)
{
    switch (rowPerformOf(item)) {
    case RowPerform::click:
        // A plain item has no ActionView, so the cast gives null and the item itself is triggered.
        if (auto* clickable = qobject_cast<ActionView*>(rowViewOf(item))) {
            return clickable->accessibilityPerformPress();
        }
        item->trigger();
        return true;
    case RowPerform::toggle:
        // The switch cannot be null here, because rowPerformOf returned toggle on this same
        // lookup.
        return usableSwitchOf(rowViewOf(item))->accessibilityPerformPress();
    case RowPerform::submenu:
    case RowPerform::nothing:
    case RowPerform::unusable:
        break;
    }
    return false;
}

int typeSelectRow(const QStringList& titles, const std::vector<bool>& usable, int current, const QString& typed)
{
    const QString wanted = foldedTitle(typed);
    // The shorter list sets the count, so neither index can run past its end.
    const int count = int(std::min<std::size_t>(std::size_t(titles.size()), usable.size()));
    if (wanted.isEmpty() || count == 0) {
        return -1;
    }
    const auto search = [&](const QString& prefix, int from) {
        for (int step = 0; step < count; ++step) {
            // The search wraps and tries each row once. With 5 rows and from 5, it visits 0, 1, 2,
            // 3, 4, so the current row 4 comes last and stays selected when it is the only match.
            const int row = (from + step) % count;
            if (usable[std::size_t(row)] && foldedTitle(titles[row]).startsWith(prefix)) {
                return row;
            }
        }
        return -1;
    };
    const int start = current < 0 || current >= count ? 0 : current;
    // A first letter moves on; more letters refine where the selection is.
    const int found = search(wanted, wanted.size() == 1 && current >= 0 ? start + 1 : start);
    if (found >= 0 || !isOneLetterRepeated(wanted)) {
        return found;
    }
    // With "Lamp" and "Light" and row 0 current, "ll" begins neither title, so "l" is searched
    // from row 1 and selects "Light".
    return search(wanted.left(1), current >= 0 ? start + 1 : start);
}

} // namespace corvane::menubar
