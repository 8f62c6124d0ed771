// Pinned rows and the "AV Flow" and "Scenes" sections.
//
// Rows run their item through the named command "runItem" (payload: the
// item), handled by MenuBuilder::runItem with its "Running..." and "Failed"
// marks. registerProgramRows() installs the renderers: the program run row
// with its "Run" pill ("programRun"), item switches ("itemToggle") and pinned
// run rows ("itemRow"); each follows new states and run marks in place.
// An item without an "id" (absent, or not a string or number) runs nothing:
// its rows are shown as usual, a click sends nothing and a switch goes back.
#pragma once

#include "menu/menu_model.h"

namespace corvane::menubar {

class MenuBuilder;

enum class ProgramSection { AvFlows, Scenes };

// CONTEXT's run marks tell a pinned switch whose run is under way (it then
// keeps the position the user gave it until the run ends).
MenuRow pinnedRow(const QJsonObject& item, const MenuModelContext& context = {});
MenuRow programScriptRow(const QJsonObject& item, const QString& keyPrefix, const MenuModelContext& context);
MenuRow programSectionRow(ProgramSection section, const JsonObjectList& items, const MenuModelContext& context);

// "1 script", "3 scripts".
QString scriptCountText(qsizetype count);

void registerProgramRows(MenuBuilder& builder);

}  // namespace corvane::menubar
