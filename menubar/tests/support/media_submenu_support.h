// What the media-device submenu tests share: finding a row's view (or a child
// of it) in a drawn menu, and clicking the "Remote / Apps" switch.
#pragma once

#include "media/media_app_mode_control.h"
#include "rows_harness.h"

#include <QMenu>
#include <QWidgetAction>

#include <chrono>

#include <gtest/gtest.h>

namespace corvane::menubar::testing {

// The first row view of MENU that is a T (named NAME when given), or such a
// child of a row view; null when there is none.
template <typename T>
T* findInMenu(const QMenu* menu, const QString& name = {})
{
    if (menu == nullptr) {
        return nullptr;
    }
    for (QAction* action : menu->actions()) {
        auto* item = qobject_cast<QWidgetAction*>(action);
        QWidget* view = item != nullptr ? item->defaultWidget() : nullptr;
        if (view == nullptr) {
            continue;
        }
        if (auto* self = qobject_cast<T*>(view); self != nullptr && (name.isEmpty() || view->objectName() == name)) {
            return self;
        }
        if (T* child = name.isEmpty() ? view->findChild<T*>() : view->findChild<T*>(name)) {
            return child;
        }
    }
    return nullptr;
}

// Clicks "Apps" (or "Remote") on SUBMENU's switch; the submenu is rebuilt
// from the event loop, which then runs for a moment.
inline void pickMode(RowsHarness& harness, StayOpenMenu* submenu, bool apps)
{
    auto* control = findInMenu<MediaAppModeControl>(submenu, QStringLiteral("mediaMode"));
    ASSERT_NE(control, nullptr);
    mouseClick(control, control->segmentRect(apps ? 1 : 0).center());
    // Rebuilt from the event loop, never inside the click.
    EXPECT_EQ(control->selectedSegment(), apps ? 1 : 0);
    harness.settle(std::chrono::milliseconds(30));
}

}  // namespace corvane::menubar::testing
