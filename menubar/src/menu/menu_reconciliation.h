// The reconciliation of a menu with its rows: what each row of a model put
// into a menu (ShownRow), the rows a menu shows (ShownRows), and the rows a
// submenu keeps until it is first drawn. MenuBuilder::applyRows() and its
// helpers (menu_reconciliation.cpp) bring a menu to new rows key by key; the
// builder's renderers fill in a ShownRow as they draw.
#pragma once

#include "menu/menu_model.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace corvane::menubar {

class ButtonTarget;
class StayOpenMenu;

// The rows a submenu gets when it is first shown (drawn then), and the
// submenu itself once it has been made (see submenuOf() in row_views.h).
struct SubmenuContent {
    MenuRows children;
    bool drawn = false;
    QPointer<StayOpenMenu> menu;
};

// What one row of a model put into a menu.
struct ShownRow {
    MenuRow row;
    std::vector<QPointer<QAction>> items;
    // A Submenu row's rows and, once made, its submenu.
    std::shared_ptr<SubmenuContent> content;
    std::function<bool(const MenuRow&)> updater;
    std::vector<QPointer<ButtonTarget>> targets;
    // False once the row is gone (its playback handlers go with it).
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The rows a menu shows, in order; lives and dies with the menu.
class ShownRows : public QObject {
public:
    explicit ShownRows(QMenu* menu);

    static ShownRows* find(QMenu* menu);
    static ShownRows& of(QMenu* menu);

    std::vector<ShownRow> rows;
    // The rows as given, when expanders replaced some of them.
    MenuRows expandedFrom;
};

}  // namespace corvane::menubar
