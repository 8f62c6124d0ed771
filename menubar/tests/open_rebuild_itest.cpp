// A new structure (a room added on the hub) found while the status menu is
// open, with a room's submenu open too: the menu stays open, the new room
// shows at once, the open submenu stays open; rows a build takes out of the
// open menu live until it closes.
#include "app/app_delegate.h"
#include "frame_menu_text.h"
#include "hub_stub.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "rows_harness.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::describeMenu;
using testing::rowTitled;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

std::string menuText(const QMenu& menu)
{
    std::string text;
    for (const std::string& line : describeMenu(menu)) {
        text += line + "\n";
    }
    return text;
}

nlohmann::json homeWithStudio()
{
    nlohmann::json home = hubstub::sampleHomeState();
    home["rooms"].push_back({
        {"id", "studio"},
        {"name", "Studio"},
        {"devices",
         nlohmann::json::array({{{"id", "switch.studio_amp"},
                                 {"name", "Studio Amp"},
                                 {"kind", "switch"},
                                 {"available", true},
                                 {"power", {{"isOn", false}}}}})},
    });
    return home;
}

class OpenRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        stub.setState(hubstub::sampleHomeState());
        stub.start();
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        std::ofstream(tokenFile.toStdString()) << stub.token();
        qputenv("CORVANE_MAC_CONTROL_BASE_URL", QByteArray::fromStdString(stub.baseUrl()));
        qputenv("CORVANE_MAC_CONTROL_TOKEN_FILE", tokenFile.toUtf8());
        qunsetenv("CORVANE_PARENT_PID");
        qunsetenv("CORVANE_MENUBAR_OPEN_MENU_ON_START");
        delegate = std::make_unique<AppDelegate>();
    }
    void TearDown() override
    {
        delegate.reset();
        spinFor(50ms);
        stub.stop();
    }

    bool fullMenuShown()
    {
        const auto lines = describeMenu(*delegate->menu());
        return !lines.empty() && lines.back() == "Quit";
    }

    // Opens the menu and waits until the refresh its opening asks for is done.
    void openMenu()
    {
        const std::size_t before = stub.requestsTo("GET", "state").size();
        // The pointer rests inside the menu, as after a click on the icon.
        QCursor::setPos(QPoint(120, 60));
        delegate->popUpMenu(QPoint(40, 40));
        ASSERT_TRUE(spinUntil([&] { return delegate->menu()->isVisible() && delegate->menuIsOpen(); }));
        ASSERT_TRUE(spinUntil([&] {
            return stub.requestsTo("GET", "state").size() > before && !delegate->refreshCycle().hasRunningRefresh()
                   && !delegate->refreshCycle().hasScheduledRefresh();
        }));
        spinFor(100ms);
    }

    QTemporaryDir dir;
    hubstub::HubStub stub;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(OpenRebuild, AnOpenMenuShowsTheNewRoomAtOnceAndKeepsItsOpenSubmenu)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    StayOpenMenu* menu = delegate->menu();
    openMenu();
    ASSERT_TRUE(menu->isVisible());

    // A room's submenu is open, as when the pointer rests on the room.
    QAction* kitchen = rowTitled(*menu, QStringLiteral("Kitchen"));
    ASSERT_NE(kitchen, nullptr) << menuText(*menu);
    menu->setActiveAction(kitchen);
    ASSERT_TRUE(spinUntil([&] { return kitchen->menu() != nullptr && kitchen->menu()->isVisible(); }, 10s));
    EXPECT_EQ(rowTitled(*menu, QStringLiteral("Studio")), nullptr);

    // The hub gains a room; the next refresh finds a new structure. The open
    // menu shows it at once and stays the open popup; Kitchen keeps its row
    // and its open submenu.
    const int builds = delegate->builder()->fullBuildCount();
    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    stub.setState(homeWithStudio());
    delegate->refresh(true);
    ASSERT_TRUE(spinUntil([&] {
        return stub.requestsTo("GET", "state").size() > fetches && !delegate->refreshCycle().hasRunningRefresh();
    }));
    spinFor(300ms);
    EXPECT_TRUE(menu->isVisible()) << "the refresh closed the open menu";
    EXPECT_TRUE(delegate->menuIsOpen());
    EXPECT_EQ(delegate->builder()->fullBuildCount(), builds + 1);
    EXPECT_NE(rowTitled(*menu, QStringLiteral("Studio")), nullptr) << menuText(*menu);
    EXPECT_EQ(rowTitled(*menu, QStringLiteral("Kitchen")), kitchen);
    EXPECT_TRUE(kitchen->menu()->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), kitchen->menu());
    EXPECT_EQ(describeMenu(*menu).back(), "Quit");

    // The new room's submenu opens in the same open menu.
    QAction* studio = rowTitled(*menu, QStringLiteral("Studio"));
    ASSERT_NE(studio, nullptr);
    menu->setActiveAction(studio);
    ASSERT_TRUE(spinUntil([&] { return studio->menu() != nullptr && studio->menu()->isVisible(); }, 10s));
    EXPECT_NE(rowTitled(*studio->menu(), QStringLiteral("Studio Amp")), nullptr) << menuText(*studio->menu());

    // Closing and opening again finds nothing new.
    menu->hide();
    ASSERT_TRUE(spinUntil([&] { return !menu->isVisible() && !delegate->menuIsOpen(); }, 10s));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    openMenu();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_NE(rowTitled(*menu, QStringLiteral("Studio")), nullptr) << menuText(*menu);
    EXPECT_EQ(delegate->builder()->fullBuildCount(), builds + 1) << "opening found nothing new";

    menu->hide();
    EXPECT_TRUE(spinUntil([&] { return !delegate->menuIsOpen(); }, 10s));
}

// Rows a build takes out of the open menu (a room removed on the hub while
// its submenu is open) live until the menu closes: the menu's timers still
// point at the row under the pointer and at the submenu it opened.
TEST_F(OpenRebuild, RowsTakenOutOfAnOpenMenuLiveUntilItCloses)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    StayOpenMenu* menu = delegate->menu();
    openMenu();
    QPointer<QAction> kitchen = rowTitled(*menu, QStringLiteral("Kitchen"));
    ASSERT_FALSE(kitchen.isNull());
    QPointer<QMenu> kitchenMenu = submenuOf(kitchen);
    menu->setActiveAction(kitchen);
    ASSERT_TRUE(spinUntil([&] { return kitchenMenu->isVisible(); }, 10s));

    ASSERT_TRUE(delegate->builder()->currentState().has_value());
    StateDocument withoutKitchen = *delegate->builder()->currentState();
    QJsonArray rooms;
    for (const QJsonValue& room : withoutKitchen.value(u"rooms").toArray()) {
        if (room.toObject().value(u"id").toString() != u"kitchen") {
            rooms.append(room);
        }
    }
    withoutKitchen.insert(QStringLiteral("rooms"), rooms);
    delegate->builder()->build(menu, withoutKitchen);
    spinFor(200ms);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(menu->actions().contains(kitchen.data()));
    EXPECT_FALSE(kitchen.isNull()) << "a row of the open menu was freed";
    EXPECT_FALSE(kitchenMenu.isNull());
    EXPECT_FALSE(kitchenMenu->isVisible());
    EXPECT_EQ(rowTitled(*menu, QStringLiteral("Kitchen")), nullptr);
    EXPECT_NE(rowTitled(*menu, QStringLiteral("Bedroom")), nullptr);

    menu->hide();
    EXPECT_TRUE(spinUntil([&] { return kitchen.isNull() && kitchenMenu.isNull(); }, 10s));
    EXPECT_NE(rowTitled(*menu, QStringLiteral("Bedroom")), nullptr);
}

}  // namespace
}  // namespace corvane::menubar
