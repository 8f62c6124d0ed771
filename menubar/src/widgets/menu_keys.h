// What the keys do to the rows of a status menu, as they do in the
// platform's native menu: which rows the keys stop on, which row typing the
// start of a title selects, and what performing a row does (what a click on
// it does).
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QAction;

namespace corvane::menubar {

// What a click on a row does, and so what Return, Enter and Space do.
enum class RowPerform {
    unusable, // a heading, a separator, a disabled row (a switch that cannot be used)
    nothing,  // a usable row whose click does nothing (a row of sliders, a text)
    submenu,  // opens the row's submenu
    click,    // runs the row's own action (an ActionView's, or a plain item's)
    toggle,   // flips the row's switch
};

// How ITEM is performed. A row shown by a view is performed through it: its
// click (an ActionView with an action), else its one usable switch. A row
// whose switches all cannot be used is dimmed as a disabled row is.
RowPerform rowPerformOf(const QAction* item);

// Whether the keys stop on ITEM: shown, enabled, not a separator.
bool isUsableRow(const QAction* item);

// Performs ITEM as a click on it does, when it is a row that runs an action
// or flips a switch; true when it did. (Submenus are opened by the menu.)
bool performRowClick(QAction* item);

// Type-to-select: the row, among TITLES whose USABLE flag is set, that the
// typed text TYPED selects, CURRENT being the selected row (-1 for none); -1
// when none does. A row's title begins with the typed text (case and
// surrounding spaces aside). A new first letter goes on from the row after
// the current one, so that typing one letter again steps through the rows
// that begin with it; a longer text may keep the current row. The same
// letter typed over and over ("lll") steps through the rows beginning with
// that letter when no title begins with the whole text.
int typeSelectRow(const QStringList& titles, const std::vector<bool>& usable, int current, const QString& typed);

// How long a pause ends the typed text, in milliseconds.
inline constexpr qint64 kTypeSelectPauseMs = 1000;

} // namespace corvane::menubar
