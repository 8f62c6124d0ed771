// Pinned rows and the "AV Flow" and "Scenes" sections. Rows run their item
// through the named command "runItem" (payload: the item; "desiredState" added
// for switches), handled by MenuBuilder::runItem.
#pragma once

#include "menu/menu_model.h"

namespace corvane::menubar {

enum class ProgramSection { AvFlows, Scenes };

MenuRow pinnedRow(const QJsonObject& item);
MenuRow programScriptRow(const QJsonObject& item, const QString& keyPrefix, const MenuModelContext& context);
MenuRow programSectionRow(ProgramSection section, const JsonObjectList& items, const MenuModelContext& context);

// "1 script", "3 scripts".
QString scriptCountText(qsizetype count);

}  // namespace corvane::menubar
