// Compact text forms of menu models and rendered menus, so tests compare
// whole menus as lists of lines.
#pragma once

#include "menu/menu_model.h"

#include <QJsonObject>
#include <string>
#include <vector>

class QMenu;

namespace corvane::menubar::testing {

// One line per row: "---" for a separator, otherwise a kind letter and the
// title: "P Title" plain, "H Title" section title, "A Title" action,
// "T Title [on]" / "T Title [off]" toggle, "S Title >" submenu, "C renderer" custom.
// Disabled toggles and actions get " (disabled)", subtitles " / subtitle".
std::vector<std::string> describe(const MenuRows& rows);

// The same for a rendered menu's actions (by their text, separators and submenus).
std::vector<std::string> describeMenu(const QMenu& menu);

// Parses a JSON object literal; fails the test on bad JSON.
QJsonObject json(const char* text);

}  // namespace corvane::menubar::testing
