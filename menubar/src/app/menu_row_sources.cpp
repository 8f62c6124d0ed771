#include "app/menu_row_sources.h"

#include "media/media_device_menus.h"
#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/light_menu_item.h"
#include "menu/menu_builder.h"
#include "menu/program_rows.h"
#include "menu/switch_rows.h"

namespace corvane::menubar {

void registerMenuRowSources(MenuBuilder& builder)
{
    registerProgramRows(builder);
    registerDeviceActions(builder);
    registerDeviceRows(builder);
    registerSwitchRows(builder);
    registerLightRow(builder);
    registerMediaDeviceRows(builder);
}

}  // namespace corvane::menubar
