// A menu as a tree of plain values, so that two menus (an open one that
// followed many states, and a fresh build of the last state) are compared as
// a whole: titles, order, separators, enabled and checked states, submenus
// and the texts their custom rows show.
#pragma once

#include <string>
#include <vector>

class QMenu;

namespace corvane::menubar::testing {

struct MenuNode {
    std::string title;
    bool separator = false;
    bool enabled = true;
    // The positions of the switches a row shows ("on"/"off"), in place order.
    std::vector<std::string> checked;
    // The texts the row's view shows (labels, buttons), in place order.
    std::vector<std::string> texts;
    bool hasSubmenu = false;
    std::vector<MenuNode> children;

    friend bool operator==(const MenuNode&, const MenuNode&) = default;
};

using MenuTree = std::vector<MenuNode>;

// Describes MENU and, recursively, every submenu; a submenu not drawn yet is
// drawn first, as when it is first shown.
MenuTree describeTree(QMenu& menu);

// One line per row, submenus indented: for failure messages.
std::string treeText(const MenuTree& tree, int indent = 0);

// The first lines where A and B differ, with their paths (empty when equal).
std::string treeDifference(const MenuTree& a, const MenuTree& b);

}  // namespace corvane::menubar::testing
