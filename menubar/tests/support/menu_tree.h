// A menu as a tree of plain values, so that two menus (an open one that
// followed many states, and a fresh build of the last state) are compared as
// a whole: titles, order, separators, enabled and checked states, submenus,
// the texts and icons their rows show, and every control in them with its
// value and whether it takes input.
//
// What the controls do is compared by using them (controlsOf, useControl):
// see open_menu_session.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QObject;

namespace corvane::menubar::testing {

struct MenuNode {
    std::string title;
    bool separator = false;
    bool enabled = true;
    // The positions of the switches a row shows ("on"/"off"), in place order.
    std::vector<std::string> checked;
    // The texts the row's view shows (labels, buttons), in place order.
    std::vector<std::string> texts;
    // The symbols the row shows, in place order.
    std::vector<std::string> icons;
    // The controls in the row, in place order: kind, name, value, and
    // "(off)" when it takes no input.
    std::vector<std::string> controls;
    bool hasSubmenu = false;
    std::vector<MenuNode> children;

    friend bool operator==(const MenuNode&, const MenuNode&) = default;
};

using MenuTree = std::vector<MenuNode>;

// One control of a menu, found in place order (the menu's rows from the top,
// each row's widgets top to bottom and left to right, then the row's
// submenu).
struct MenuControl {
    std::string path;         // the row titles leading to it, for messages
    std::string description;  // as in MenuNode::controls
    QObject* target = nullptr;  // the widget, or the plain menu item
};
// Every control of MENU and its submenus (drawn first when not drawn yet).
std::vector<MenuControl> controlsOf(QMenu& menu);
// The controls of the rows at PATHS (as in MenuControl::path), in place order.
std::vector<MenuControl> controlsAt(QMenu& menu, const std::vector<std::string>& paths);
// Uses CONTROL as a hand would: a click (a press and a release inside it), a
// slider pulled to a third, a stepper's upper half pressed. A control that
// takes no input ignores it, as it ignores a hand.
void useControl(const MenuControl& control);
// Drags the slider CONTROL in one gesture: pressed at the first of AT
// (fractions of its width), moved through the others, released at the last.
// BETWEEN runs before each move and before the release; when it says false
// the gesture ends there without a release (something else took the mouse).
void dragControl(const MenuControl& control, const std::vector<double>& at,
                 const std::function<bool()>& between = {});
// What CONTROL is now (as in MenuNode::controls); empty once it is gone.
std::string describeControl(const MenuControl& control);

// Describes MENU and, recursively, every submenu; a submenu not drawn yet is
// drawn first, as when it is first shown.
MenuTree describeTree(QMenu& menu);

// One line per row, submenus indented: for failure messages.
std::string treeText(const MenuTree& tree, int indent = 0);

// The first lines where A and B differ, with their paths (empty when equal).
std::string treeDifference(const MenuTree& a, const MenuTree& b);

}  // namespace corvane::menubar::testing
