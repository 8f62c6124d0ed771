// The one place that puts every row source of the status menu (program
// rows, device actions and rows, switch rows, the light row, music and media)
// on a MenuBuilder. The builder itself knows none of them: it renders rows
// through the renderers and runs the commands that the sources register here.
#pragma once

namespace corvane::menubar {

class MenuBuilder;

void registerMenuRowSources(MenuBuilder& builder);

}  // namespace corvane::menubar
