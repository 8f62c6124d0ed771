// The light row. For now a light is a plain submenu (name and status); the
// full row with brightness and colour pickers plugs in as a Custom row with the
// renderer "light" registered on MenuBuilder.
#pragma once

#include "menu/menu_model.h"

namespace corvane::menubar {

MenuRow lightRow(const QJsonObject& device, const QString& key, const MenuModelContext& context);

}  // namespace corvane::menubar
