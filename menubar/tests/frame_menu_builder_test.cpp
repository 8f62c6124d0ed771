// The builder's widgets: rendering the model, rebuilding from inside a row's
// own handler, switch rows updated in place, footer callbacks, the dashboard
// address rule.
#include "app/app_delegate.h"
#include "app/menu_row_sources.h"
#include "frame_menu_text.h"
#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QActionEvent>
#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace corvane::menubar {
namespace {

using testing::describeMenu;
using testing::json;
using Lines = std::vector<std::string>;

void click(QWidget* widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QWidget* rowWidget(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
                return widgetAction->defaultWidget();
            }
        }
    }
    return nullptr;
}

StayOpenMenu* submenu(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title && submenuOf(action) != nullptr) {
            StayOpenMenu* sub = submenuOf(action);
            emit sub->aboutToShow();  // submenus draw their rows when first shown
            return sub;
        }
    }
    return nullptr;
}

class FrameMenuBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        CorvaneClientConfig config;
        config.baseUrl = QStringLiteral("http://127.0.0.1:9/app/os/mac-control");
        config.tokenFile = settingsDir.filePath(QStringLiteral("missing-token"));
        client = std::make_unique<CorvaneClient>(config);
        menu = std::make_unique<StayOpenMenu>();
        builder = std::make_unique<MenuBuilder>(
            *client, menu.get(), [this] { calls.push_back("dashboard"); }, [this] { calls.push_back("settings"); },
            [this] {
                calls.push_back("refresh");
                if (onRefresh) onRefresh();
            },
            [this] { calls.push_back("quit"); });
        registerMenuRowSources(*builder);
    }
    void TearDown() override
    {
        builder.reset();
        menu.reset();
        settle();
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<CorvaneClient> client;
    std::unique_ptr<StayOpenMenu> menu;
    std::unique_ptr<MenuBuilder> builder;
    std::vector<std::string> calls;
    std::function<void()> onRefresh;
};

const char* kHome = R"({
  "pinned": [{"id": "p1", "label": "All Off"}],
  "rooms": [{"id": "r1", "name": "Den", "devices": [
      {"id": "s1", "name": "Fan", "kind": "switch", "power": {"isOn": false, "toggleItemId": "t1"}}],
    "sensors": {"temperatures": [21]}}],
  "scenes": [{"id": "sc1", "label": "Evening"}]
})";

// A row the frame draws itself takes from its newest version what it shows
// and what it does: a new command (or icon, or enabled state) under the same
// key and title is what a click runs.
TEST_F(FrameMenuBuilder, AFrameDrawnRowRunsTheCommandOfItsNewestVersion)
{
    std::vector<QString> ran;
    builder->registerCommand(QStringLiteral("record"), [&ran](const MenuCommand& command, std::optional<bool>) {
        ran.push_back(command.payload.value(u"n").toString());
    });
    auto rows = [](const char* n, const char* icon, bool enabled) {
        MenuRow row = actionRow(QStringLiteral("k"), QStringLiteral("Row"), QString::fromLatin1(icon),
                                MenuCommand::named(QStringLiteral("record"), {{QStringLiteral("n"), n}}));
        row.enabled = enabled;
        return MenuRows{row};
    };
    auto click = [this] {
        auto* item = qobject_cast<QWidgetAction*>(menu->actions().value(0));
        auto* view = item ? dynamic_cast<ActionView*>(item->defaultWidget()) : nullptr;
        ASSERT_NE(view, nullptr);
        if (view->isEnabled() && view->onAction) {
            view->onAction();
        }
        settle();
    };
    builder->applyRows(menu.get(), rows("a", "circle", true));
    click();
    builder->applyRows(menu.get(), rows("b", "circle", true));
    click();
    builder->applyRows(menu.get(), rows("b", "square", false));
    click();
    EXPECT_EQ(ran, (std::vector<QString>{"a", "b"}));
    EXPECT_FALSE(menu->actions().value(0)->isEnabled());
}

TEST_F(FrameMenuBuilder, RendersTheModel)
{
    builder->buildLoading(menu.get());
    EXPECT_EQ(describeMenu(*menu),
              (Lines{"Loading Corvane OS... (disabled)", "---", "Open Corvane OS", "Settings...", "Retry", "Quit"}));
    builder->build(menu.get(), json(kHome));
    settle();
    EXPECT_EQ(describeMenu(*menu), (Lines{"All Off", "---", "Rooms (disabled)", "Den >", "---", "Scenes >", "---",
                                          "Open Corvane OS", "Settings...", "Refresh", "Quit"}));
    StayOpenMenu* den = submenu(*menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    EXPECT_EQ(describeMenu(*den), (Lines{"Fan", "---", "Temperature 21"}));
    // Every row is the menu's width.
    EXPECT_EQ(rowWidget(*menu, QStringLiteral("Quit"))->width(), MenuBuilder::width);
    builder->buildOffline(menu.get(), QStringLiteral("Connection refused"));
    settle();
    EXPECT_EQ(describeMenu(*menu),
              (Lines{"Corvane OS is not reachable (disabled)", "Connection refused (disabled)", "---",
                     "Open Corvane OS", "Settings...", "Retry", "Quit"}));
    EXPECT_FALSE(builder->currentState().has_value());
}

TEST_F(FrameMenuBuilder, FooterRowsRunTheirCallbacksFromTheEventLoop)
{
    builder->build(menu.get(), json("{}"));
    for (const char* title : {"Open Corvane OS", "Settings...", "Refresh", "Quit"}) {
        QWidget* row = rowWidget(*menu, QString::fromLatin1(title));
        ASSERT_NE(row, nullptr) << title;
        click(row);
    }
    EXPECT_TRUE(calls.empty()) << "callbacks must not run inside the click";
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"dashboard", "settings", "refresh", "quit"}));
}

TEST_F(FrameMenuBuilder, ARowThatRebuildsTheMenuFromItsOwnHandlerIsDeletedSafely)
{
    builder->build(menu.get(), json(kHome));
    QPointer<QWidget> pinned = rowWidget(*menu, QStringLiteral("All Off"));
    QPointer<QWidget> refresh = rowWidget(*menu, QStringLiteral("Refresh"));
    ASSERT_TRUE(pinned && refresh);
    // The refresh callback replaces the whole menu at once (as a failed
    // refresh does): the rows that go are deleted from the event loop; the
    // footer row the click came from stays and reads "Retry".
    onRefresh = [this] { builder->buildOffline(menu.get(), QStringLiteral("Could not connect")); };
    click(refresh);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));
    EXPECT_FALSE(pinned) << "the old row is gone once the event loop ran";
    EXPECT_EQ(rowWidget(*menu, QStringLiteral("Retry")), refresh.data());
    EXPECT_EQ(describeMenu(*menu).front(), "Corvane OS is not reachable (disabled)");
    // A row whose own handler takes it out of the menu: it must survive
    // until its handler is done.
    QPointer<QWidget> again = rowWidget(*menu, QStringLiteral("Retry"));
    onRefresh = [this] { builder->applyRows(menu.get(), MenuRows{plainRow(QStringLiteral("x"), QStringLiteral("Elsewhere"))}); };
    click(again);
    settle();
    EXPECT_FALSE(again);
    EXPECT_EQ(describeMenu(*menu), (Lines{"Elsewhere (disabled)"}));
    builder->build(menu.get(), json(kHome));
    settle();
    EXPECT_EQ(describeMenu(*menu).front(), "All Off");
}

// applyRows compares rows by key: kept rows stay the same items (updated in
// place by their updater), new rows go to their place, gone rows go with
// their playback handlers, a kept submenu stays and its children follow.
TEST_F(FrameMenuBuilder, ApplyRowsChangesOnlyWhatChanged)
{
    int updates = 0;
    bool acceptUpdates = true;
    builder->registerRenderer(QStringLiteral("probe"), [&](MenuBuilder& b, const MenuRow& row, StayOpenMenu* into) {
        QAction* item = b.plainItem(into, row.title);
        b.rowUpdateHandlers[row.key] = [&, weak = QPointer<QAction>(item)](const MenuRow& fresh) {
            ++updates;
            if (acceptUpdates && weak) {
                weak->setText(fresh.title);
            }
            return acceptUpdates;
        };
        b.playbackUpdateHandlers.push_back([](const QJsonObject&) {});
        return item;
    });
    auto probe = [](const char* key, const char* title) {
        MenuRow row;
        row.kind = MenuRowKind::Custom;
        row.key = QString::fromLatin1(key);
        row.renderer = QStringLiteral("probe");
        row.title = QString::fromLatin1(title);
        return row;
    };
    auto room = [](const char* title, MenuRows children) {
        return submenuRow(QStringLiteral("s"), QString::fromLatin1(title), QStringLiteral("house"), {},
                          std::move(children));
    };
    MenuRows rows{probe("a", "A"), probe("b", "B"), room("S", {plainRow(QStringLiteral("s/x"), QStringLiteral("X"))}),
                  probe("c", "C")};
    builder->applyRows(menu.get(), rows);
    const QList<QAction*> first = menu->actions();
    ASSERT_EQ(first.size(), 4);
    QPointer<QMenu> sub = submenuOf(first[2]);
    ASSERT_TRUE(sub);
    emit sub->aboutToShow();
    QPointer<QAction> gone = first[3];
    EXPECT_EQ(builder->playbackUpdateHandlers.size(), 3u);

    rows = {probe("a", "A"), probe("d", "D"), probe("b", "B2"),
            room("S2", {plainRow(QStringLiteral("s/x"), QStringLiteral("X")), plainRow(QStringLiteral("s/y"), QStringLiteral("Y"))})};
    builder->applyRows(menu.get(), rows);
    settle();
    EXPECT_EQ(describeMenu(*menu), (Lines{"A (disabled)", "D (disabled)", "B2 (disabled)", "S2 >"}));
    const QList<QAction*> second = menu->actions();
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[2], first[1]) << "updated in place";
    EXPECT_EQ(second[3], first[2]);
    EXPECT_EQ(submenuOf(second[3]), sub.data()) << "a kept submenu row keeps its submenu";
    EXPECT_EQ(describeMenu(*sub), (Lines{"X (disabled)", "Y (disabled)"}));
    EXPECT_FALSE(gone) << "a gone row is deleted";
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(builder->playbackUpdateHandlers.size(), 3u) << "the gone row's handler went with it";

    // An updater that cannot show the new row: that row alone is drawn again, at its place.
    acceptUpdates = false;
    rows[2].title = QStringLiteral("B3");
    builder->applyRows(menu.get(), rows);
    settle();
    EXPECT_EQ(describeMenu(*menu), (Lines{"A (disabled)", "D (disabled)", "B3 (disabled)", "S2 >"}));
    EXPECT_EQ(menu->actions()[0], first[0]);
    EXPECT_EQ(menu->actions()[1], second[1]);
    EXPECT_NE(menu->actions()[2], first[1]);
    EXPECT_EQ(builder->playbackUpdateHandlers.size(), 3u);

    // The same rows again change nothing.
    const QList<QAction*> third = menu->actions();
    const int updatesBefore = updates;
    builder->applyRows(menu.get(), rows);
    EXPECT_EQ(menu->actions(), third);
    EXPECT_EQ(updates, updatesBefore);
}

// A menu given again the rows it shows, a few of them changed (the output
// that turns "Live" among many), follows them where they stand, open or
// closed: a changed row is updated in place by its updater, or drawn again
// at its place when the updater cannot show it; the other rows are left
// alone (their updaters are not asked), and an item no row owns goes.
TEST_F(FrameMenuBuilder, AMenuKeepingItsRowsFollowsTheFewThatChanged)
{
    std::map<QString, int> updates;
    builder->registerRenderer(QStringLiteral("output"), [&](MenuBuilder& b, const MenuRow& row, StayOpenMenu* into) {
        QAction* item = b.plainItem(into, row.title);
        b.rowUpdateHandlers[row.key] = [&, key = row.key, weak = QPointer<QAction>(item)](const MenuRow& fresh) {
            ++updates[key];
            if (fresh.subtitle == u"cannot" || !weak) {
                return false;
            }
            weak->setText(fresh.title);
            return true;
        };
        return item;
    });
    constexpr int count = 12;
    auto outputs = [](int live, bool cannot) {
        MenuRows list;
        for (int i = 0; i < count; ++i) {
            MenuRow row;
            row.kind = MenuRowKind::Custom;
            row.renderer = QStringLiteral("output");
            row.key = QStringLiteral("output:%1").arg(i);
            row.isOn = i == live;
            row.title = QStringLiteral("Output %1").arg(i) + (row.isOn ? QStringLiteral(" (Live)") : QString());
            row.subtitle = row.isOn && cannot ? QStringLiteral("cannot") : QString();
            list.push_back(row);
        }
        return list;
    };
    auto texts = [](const QMenu& menu) {
        QStringList list;
        for (const QAction* action : menu.actions()) {
            list.append(action->text());
        }
        return list;
    };
    struct Case {
        const char* what;
        bool open;
        bool cannot;  // the updater of the newly live row cannot show it
        bool stray;   // an item no row owns was put in
    };
    const Case cases[] = {
        {"closed, in place", false, false, false}, {"open, in place", true, false, false},
        {"closed, drawn again", false, true, false}, {"open, drawn again", true, true, false},
        {"closed, with a stray item", false, false, true}, {"open, with a stray item", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updates.clear();
        StayOpenMenu target;
        builder->applyRows(&target, outputs(3, false));
        if (c.open) {
            target.popup(QPoint(0, 0));
            settle();
            ASSERT_TRUE(target.isVisible());
        }
        QPointer<QAction> stray = c.stray ? target.addAction(QStringLiteral("Stray")) : nullptr;
        const QList<QAction*> before = target.actions();
        updates.clear();

        const MenuRows after = outputs(7, c.cannot);
        builder->applyRows(&target, after);
        settle();
        QStringList expected;
        for (const MenuRow& row : after) {
            expected.append(row.title);
        }
        EXPECT_EQ(texts(target), expected);
        EXPECT_EQ(updates, (std::map<QString, int>{{QStringLiteral("output:3"), 1}, {QStringLiteral("output:7"), 1}}));
        const QList<QAction*> now = target.actions();
        ASSERT_EQ(now.size(), count);
        for (int i = 0; i < count; ++i) {
            if (i == 7 && c.cannot) {
                EXPECT_NE(now[i], before[i]) << "drawn again";
            } else {
                EXPECT_EQ(now[i], before[i]) << i;
            }
        }
        if (c.stray) {
            EXPECT_FALSE(target.actions().contains(stray.data()));
        }
        // The same rows once more: nothing to do.
        updates.clear();
        builder->applyRows(&target, after);
        EXPECT_EQ(target.actions(), now);
        EXPECT_TRUE(updates.empty());
        target.hide();
        settle();
    }
}

// Every item moved inside a menu is taken out and put back, and Qt walks all
// the widgets of the menu each time a row's view leaves it: a build keeps
// the rows that stay where they are and moves only the fewest items, so a
// large home does not pay a walk per row.
TEST_F(FrameMenuBuilder, ApplyRowsMovesTheFewestItems)
{
    struct Case {
        const char* name;
        std::vector<const char*> from;
        std::vector<const char*> to;
        int moves;
    };
    const Case cases[] = {
        {"new rows around and between kept ones", {"b", "d"}, {"a", "b", "c", "d", "e"}, 2},
        {"most rows replaced", {"a", "b", "c", "d", "e"}, {"a", "x", "y", "z", "e"}, 1},
        {"rotated", {"a", "b", "c", "d", "e"}, {"c", "d", "e", "a", "b"}, 2},
        {"reversed", {"a", "b", "c", "d", "e"}, {"e", "d", "c", "b", "a"}, 4},
        {"first build: many rows before the kept footer", {"m", "f1", "f2"},
         {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "f1", "f2"}, 2},
        {"everything goes", {"a", "b", "c"}, {}, 0},
    };
    auto model = [](const std::vector<const char*>& keys) {
        MenuRows rows;
        for (const char* key : keys) {
            rows.push_back(plainRow(QString::fromLatin1(key), QString::fromLatin1(key).toUpper()));
        }
        return rows;
    };
    auto lines = [](const std::vector<const char*>& keys) {
        Lines out;
        for (const char* key : keys) {
            out.push_back(QString::fromLatin1(key).toUpper().toStdString() + " (disabled)");
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StayOpenMenu target;
        builder->applyRows(&target, model(c.from));
        std::map<QString, QPointer<QAction>> before;
        for (QAction* item : target.actions()) {
            before[item->text()] = item;
        }
        // Counts the items taken out of the menu that are back in it afterwards.
        std::vector<QAction*> takenOut;
        struct Watch : QObject {
            std::vector<QAction*>* out = nullptr;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::ActionRemoved) {
                    out->push_back(static_cast<QActionEvent*>(event)->action());
                }
                return false;
            }
        } watch;
        watch.out = &takenOut;
        target.installEventFilter(&watch);
        builder->applyRows(&target, model(c.to));
        target.removeEventFilter(&watch);
        EXPECT_EQ(describeMenu(target), lines(c.to));
        const QList<QAction*> after = target.actions();
        const auto moves = std::count_if(takenOut.begin(), takenOut.end(),
                                         [&after](QAction* item) { return after.contains(item); });
        EXPECT_EQ(moves, c.moves);
        for (QAction* item : after) {
            if (auto kept = before.find(item->text()); kept != before.end()) {
                EXPECT_EQ(kept->second.data(), item) << "a kept row keeps its item: " << item->text().toStdString();
            }
        }
        settle();
    }
}

// An open menu that loses or gains many rows at once (a large home going
// offline or coming back while it is open) is laid out once: afterwards every
// row stands where the menu places it, none over another, and the menu has
// the size its rows need.
// A submenu row's submenu is made when it is first needed: a menu of many
// rooms makes none as it is drawn, and the room the user moves to, with the
// pointer or from the keyboard, opens with its rows.
TEST_F(FrameMenuBuilder, ARoomsSubmenuIsMadeWhenFirstNeeded)
{
    MenuRows rooms;
    for (int i = 0; i < 3; ++i) {
        rooms.push_back(submenuRow(QStringLiteral("room:r%1").arg(i), QStringLiteral("Room %1").arg(i),
                                   QStringLiteral("house"), {},
                                   {plainRow(QStringLiteral("room:r%1/lamp").arg(i), QStringLiteral("Lamp %1").arg(i))}));
    }
    auto sendKey = [](QWidget* to, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
    };
    struct Case {
        const char* name;
        std::function<void(StayOpenMenu&, QAction*)> reach;
    };
    const std::vector<Case> cases{
        {"pointer enters the row",
         [](StayOpenMenu&, QAction* item) {
             QWidget* view = qobject_cast<QWidgetAction*>(item)->defaultWidget();
             const QPointF at(10, 10);
             QEnterEvent enter(at, at, view->mapToGlobal(at));
             QApplication::sendEvent(view, &enter);
         }},
        {"keyboard moves to the row and opens it",
         [&sendKey](StayOpenMenu& in, QAction* item) {
             for (int step = 0; step < 8 && in.activeAction() != item; ++step) {
                 sendKey(&in, Qt::Key_Down);
             }
             ASSERT_EQ(in.activeAction(), item);
             sendKey(&in, Qt::Key_Right);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StayOpenMenu in;
        builder->applyRows(&in, rooms);
        EXPECT_TRUE(in.findChildren<StayOpenMenu*>(Qt::FindDirectChildrenOnly).isEmpty())
            << "a submenu made before it is needed";
        in.popup(QPoint(0, 0));
        settle();
        QAction* room = in.actions().value(1);
        ASSERT_NE(room, nullptr);
        c.reach(in, room);
        for (int i = 0; i < 50 && !(room->menu() != nullptr && room->menu()->isVisible()); ++i) {
            settle();
        }
        ASSERT_NE(room->menu(), nullptr);
        EXPECT_TRUE(room->menu()->isVisible());
        EXPECT_EQ(describeMenu(*room->menu()), (Lines{"Lamp 1 (disabled)"}));
        EXPECT_EQ(in.actions().value(2)->menu(), nullptr) << "a room never reached has no submenu";
        EXPECT_EQ(submenuOf(room), room->menu());
        room->menu()->hide();
        in.hide();
        settle();
    }
}

TEST_F(FrameMenuBuilder, AnOpenMenuFollowsManyRowChanges)
{
    MenuRows many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(plainRow(QStringLiteral("room:%1").arg(i), QStringLiteral("Room %1").arg(i)));
    }
    const MenuRows offline = offlineMenuModel(QStringLiteral("Connection refused"));
    builder->applyRows(menu.get(), offline);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(menu->isVisible());
    auto laidOut = [this] {
        QList<QRect> places;
        for (QAction* item : menu->actions()) {
            const QRect place = menu->actionGeometry(item);
            auto* widgetAction = qobject_cast<QWidgetAction*>(item);
            QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
            if (place.isNull() || (view != nullptr && (view->geometry() != place || !view->isVisible()))) {
                return false;
            }
            for (const QRect& other : places) {
                if (other.intersects(place)) {
                    return false;
                }
            }
            places.append(place);
        }
        // (A menu taller than its screen scrolls within it.)
        const QSize whole = menu->sizeHint();
        const int room = menu->screen()->availableGeometry().height();
        return whole.height() > room ? menu->width() == whole.width() && menu->height() <= room
                                     : menu->size() == whole;
    };
    for (const MenuRows* rows : std::initializer_list<const MenuRows*>{&many, &offline, &many}) {
        builder->applyRows(menu.get(), *rows);
        EXPECT_EQ(menu->actions().size(), static_cast<qsizetype>(rows->size()));
        EXPECT_TRUE(laidOut());
        settle();
    }
    menu->hide();
}

// Many rows of an open menu drawn again at once (each row of a long list
// gains a second line, which a row does not take in place): the open menu is
// laid out once for all of them, at the end. Each row view is placed a
// bounded number of times, not once for every row drawn before it, and none
// stands elsewhere on the way (rows drawn again come in at their place).
TEST_F(FrameMenuBuilder, AnOpenMenuLaysOutManyRedrawnRowsOnce)
{
    constexpr int count = 300;
    auto rows = [](bool withSubtitle) {
        MenuRows list;
        for (int i = 0; i < count; ++i) {
            MenuRow row = actionRow(QStringLiteral("row:%1").arg(i), QStringLiteral("Output %1").arg(i),
                                    QStringLiteral("hifispeaker"), MenuCommand::builtIn(MenuCommand::Type::Refresh));
            row.subtitle = withSubtitle ? QStringLiteral("Living room") : QString();
            list.push_back(row);
        }
        return list;
    };
    builder->applyRows(menu.get(), rows(false));
    menu->popup(QPoint(0, 0));
    settle();
    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> before = menu->actions();
    ASSERT_EQ(before.size(), count);

    // Counts the placements of each row view of the open menu, the layouts
    // of the menu itself (its resizes) and the items taken out of it. A view
    // that goes takes its count along (a new view may take its address), so
    // that the placements of the views taken out are counted apart.
    struct Placements : QObject {
        QMenu* menu = nullptr;
        std::map<QObject*, int> byView;
        int placementsOfGoneViews = 0;
        int menuResizes = 0;
        std::vector<QAction*> takenOut;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Move && watched->isWidgetType()
                && static_cast<QWidget*>(watched)->parentWidget() == menu) {
                if (byView.count(watched) == 0) {
                    connect(watched, &QObject::destroyed, this, [this](QObject* gone) {
                        placementsOfGoneViews += byView[gone];
                        byView.erase(gone);
                    });
                }
                ++byView[watched];
            }
            if (event->type() == QEvent::Resize && watched == menu) {
                ++menuResizes;
            }
            if (event->type() == QEvent::ActionRemoved && watched == menu) {
                takenOut.push_back(static_cast<QActionEvent*>(event)->action());
            }
            return false;
        }
    } placements;
    placements.menu = menu.get();
    qApp->installEventFilter(&placements);
    builder->applyRows(menu.get(), rows(true));
    qApp->removeEventFilter(&placements);
    settle();

    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> after = menu->actions();
    ASSERT_EQ(after.size(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(after[i], before[i]) << "row " << i << " was drawn again";
        EXPECT_EQ(after[i]->text(), QStringLiteral("Output %1").arg(i));
        auto* widgetAction = qobject_cast<QWidgetAction*>(after[i]);
        ASSERT_NE(widgetAction, nullptr);
        EXPECT_EQ(widgetAction->defaultWidget()->geometry(), menu->actionGeometry(after[i]));
        EXPECT_EQ(widgetAction->defaultWidget()->height(), 40);
    }
    // Laid out once: every view placed when it comes in and once more at
    // the end (laid out for each row drawn, the views below it would move
    // every time), the menu sized once.
    int placedOften = 0;
    for (const auto& [view, times] : placements.byView) {
        placedOften += times > 2 ? 1 : 0;
    }
    EXPECT_EQ(placedOften, 0);
    // Nothing is laid out while the rows change: the views taken out (the
    // row under the pointer among them) are never placed again.
    EXPECT_EQ(placements.placementsOfGoneViews, 0);
    // The row under the pointer is the active one, as before the change.
    EXPECT_EQ(menu->activeAction(), menu->actionAt(menu->mapFromGlobal(StayOpenMenu::pointerLocation().toPoint())));
    EXPECT_LE(placements.menuResizes, 1);
    EXPECT_EQ(std::count_if(placements.takenOut.begin(), placements.takenOut.end(),
                            [&after](QAction* item) { return after.contains(item); }),
              0)
        << "rows drawn again come in at their place";
    menu->hide();
    settle();
}

TEST_F(FrameMenuBuilder, SwitchRowsFollowNewStatesInPlace)
{
    builder->build(menu.get(), json(kHome));
    const int builds = builder->fullBuildCount();
    // An update before the room was ever opened still shows when it is.
    builder->updateSwitches(json(R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
        {"id": "s1", "name": "Fan", "kind": "switch", "power": {"isOn": true, "toggleItemId": "t1"}}]}]})"));
    StayOpenMenu* den = submenu(*menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    auto* control = den->findChild<CorvaneToggleSwitch*>(QStringLiteral("plug-power:s1"));
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isOn());
    EXPECT_TRUE(control->isEnabled());
    EXPECT_EQ(control->toolTip(), QStringLiteral("On"));

    builder->updateSwitches(json(R"({"rooms": [{"id": "r1", "devices": [
        {"id": "s1", "kind": "switch", "power": {"toggleItemId": "t1"}}]}]})"));
    EXPECT_FALSE(control->isOn());
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(control->toolTip(), QStringLiteral("State unavailable"));

    builder->updateSwitches(json(R"({"rooms": [{"id": "r1", "devices": [
        {"id": "s1", "kind": "switch", "available": false, "power": {"isOn": true, "toggleItemId": "t1"}}]}]})"));
    EXPECT_TRUE(control->isOn());
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(builder->fullBuildCount(), builds) << "no rebuild for switch changes";

    // A full build keeps the row (the switch follows the new state); one
    // without the device removes it, and updates for it reach nothing freed.
    QPointer<CorvaneToggleSwitch> old(control);
    builder->build(menu.get(), json(kHome));
    settle();
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->isOn());
    EXPECT_TRUE(old->isEnabled());
    builder->build(menu.get(), json(R"({"rooms": [{"id": "r1", "name": "Den", "devices": []}]})"));
    settle();
    EXPECT_FALSE(old);
    EXPECT_EQ(describeMenu(*den), (Lines{"No devices (disabled)"}));
    builder->updateSwitches(json(kHome));
}

TEST_F(FrameMenuBuilder, ARoomOpenedAfterUpdatesShowsTheNewestState)
{
    builder->build(menu.get(), json(kHome));
    QJsonObject newer = json(kHome);
    QJsonArray rooms = newer.value(u"rooms").toArray();
    QJsonObject den = rooms[0].toObject();
    den.insert(QStringLiteral("sensors"), json(R"({"temperatures": [23.5]})"));
    rooms[0] = den;
    newer.insert(QStringLiteral("rooms"), rooms);
    const int builds = builder->fullBuildCount();
    builder->updateSwitches(newer);
    StayOpenMenu* opened = submenu(*menu, QStringLiteral("Den"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(describeMenu(*opened), (Lines{"Fan", "---", "Temperature 23.5"}));
    EXPECT_EQ(builder->fullBuildCount(), builds);
}

// Every room's submenu shows that room's own devices, first opened or
// followed in place: also rooms that share an id (or, without ids, a name),
// and rooms whose id holds the characters the rows' keys are made of.
TEST_F(FrameMenuBuilder, EveryRoomShowsItsOwnDevices)
{
    struct Case {
        const char* name;
        std::vector<const char*> rooms;  // "id" and "name" members of each room, as JSON
    };
    const Case cases[] = {
        {"same id", {R"("id": "r1", "name": "Den")", R"("id": "r1", "name": "Hall")"}},
        {"same name, no id", {R"("name": "Den")", R"("name": "Den")"}},
        {"id with a slash", {R"("id": "floor1/kitchen", "name": "Kitchen")", R"("id": "floor1", "name": "Floor")"}},
        {"id spelled like a repeat", {R"("id": "r1", "name": "A")", R"("id": "r1", "name": "B")",
                                       R"("id": "r1#2", "name": "C")", R"("id": "r1%232", "name": "D")"}},
    };
    auto home = [](const Case& c, int temperature) {
        QString rooms;
        for (std::size_t i = 0; i < c.rooms.size(); ++i) {
            rooms += QStringLiteral(R"(%1{%2, "devices": [{"id": "d%3", "name": "Device %3", "kind": "switch",
                "power": {"isOn": true, "toggleItemId": "t%3"}}], "sensors": {"temperatures": [%4]}})")
                         .arg(i == 0 ? "" : ",", QString::fromUtf8(c.rooms[i]))
                         .arg(i)
                         .arg(temperature + static_cast<int>(i));
        }
        return json(QStringLiteral(R"({"rooms": [%1]})").arg(rooms).toUtf8().constData());
    };
    auto expected = [](std::size_t room, int temperature) {
        return Lines{"Device " + std::to_string(room), "---",
                     "Temperature " + std::to_string(temperature + static_cast<int>(room))};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        builder->build(menu.get(), home(c, 10));
        std::vector<StayOpenMenu*> rooms;
        for (QAction* action : menu->actions()) {
            if (StayOpenMenu* room = submenuOf(action)) {
                rooms.push_back(room);
            }
        }
        ASSERT_EQ(rooms.size(), c.rooms.size());
        // Opened one after the other, last first.
        for (std::size_t i = rooms.size(); i-- > 0;) {
            emit rooms[i]->aboutToShow();
            EXPECT_EQ(describeMenu(*rooms[i]), expected(i, 10)) << "room " << i << " opened";
        }
        builder->updateSwitches(home(c, 20));
        for (std::size_t i = 0; i < rooms.size(); ++i) {
            EXPECT_EQ(describeMenu(*rooms[i]), expected(i, 20)) << "room " << i << " updated in place";
        }
        builder->build(menu.get(), home(c, 30));
        settle();
        for (std::size_t i = 0; i < rooms.size(); ++i) {
            EXPECT_EQ(describeMenu(*rooms[i]), expected(i, 30)) << "room " << i << " after a build";
        }
        builder->build(menu.get(), json("{}"));
        settle();
    }
}

TEST_F(FrameMenuBuilder, RebuildRequestsCoalesceAndSurviveTheBuilder)
{
    builder->build(menu.get(), json(kHome));
    const int builds = builder->fullBuildCount();
    builder->scheduleRebuild();
    builder->scheduleRebuild();
    settle();
    EXPECT_EQ(builder->fullBuildCount(), builds + 1);
    builder->scheduleRebuild();
    builder->dispatch(MenuCommand::builtIn(MenuCommand::Type::Quit));
    builder.reset();  // queued work must not reach the freed builder
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST(FrameDashboard, OnlyWebAddressesAreOpened)
{
    std::vector<QUrl> opened;
    AppDelegate::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* text;
        bool opens;
    };
    for (const Case& c : std::vector<Case>{
             {"http://127.0.0.1:8080/os", true},
             {"https://hub.example/os", true},
             {"HTTP://127.0.0.1/os", true},
             {"", false},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"ssh://host", false},
             {"/usr/bin/xterm", false},
             {"http://", false},
             {"not a url", false},
         }) {
        EXPECT_EQ(AppDelegate::openURL(QString::fromLatin1(c.text)), c.opens) << c.text;
    }
    EXPECT_EQ(opened.size(), 3u);
    AppDelegate::setUrlOpener({});
}

TEST(FrameDashboard, AddressFromTheEnvironment)
{
    qunsetenv("CORVANE_DASHBOARD_URL");
    EXPECT_EQ(dashboardAddress(), QStringLiteral("http://127.0.0.1:8080/os"));
    qputenv("CORVANE_DASHBOARD_URL", "");
    EXPECT_EQ(dashboardAddress(), QString());  // set but empty: nothing opens
    qputenv("CORVANE_DASHBOARD_URL", "https://hub.example/dash");
    EXPECT_EQ(dashboardAddress(), QStringLiteral("https://hub.example/dash"));
    qunsetenv("CORVANE_DASHBOARD_URL");
}

TEST(FrameStatusIcon, ChoiceByEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString iconPath = dir.filePath(QStringLiteral("icon.png"));
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(iconPath));

    struct Case {
        const char* path;  // "ICON" for the generated file
        const char* templ; // nullptr: unset
        const char* symbol;
        bool isTemplate;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, nullptr, "house.fill", true},
             {"", "0", "house.fill", true},
             {"/nonexistent/icon.png", nullptr, "house.fill", true},
             {"ICON", nullptr, "", true},
             {"ICON", "YES", "", true},
             {"ICON", "on", "", true},
             {"ICON", "", "", false},
             {"ICON", "2", "", false},
             {"ICON", " true", "", false},
         }) {
        if (c.path == nullptr) {
            qunsetenv("CORVANE_MENUBAR_ICON_PATH");
        } else {
            qputenv("CORVANE_MENUBAR_ICON_PATH",
                    QString::fromLatin1(c.path) == u"ICON" ? iconPath.toUtf8() : QByteArray(c.path));
        }
        if (c.templ == nullptr) {
            qunsetenv("CORVANE_MENUBAR_ICON_TEMPLATE");
        } else {
            qputenv("CORVANE_MENUBAR_ICON_TEMPLATE", c.templ);
        }
        const StatusItemIcon choice = chooseStatusItemIcon();
        EXPECT_EQ(choice.symbolName.toStdString(), c.symbol) << (c.path ? c.path : "unset");
        EXPECT_EQ(choice.isTemplate, c.isTemplate) << (c.templ ? c.templ : "unset");
        EXPECT_FALSE(renderStatusItemIcon(choice).isNull());
    }
    qunsetenv("CORVANE_MENUBAR_ICON_PATH");
    qunsetenv("CORVANE_MENUBAR_ICON_TEMPLATE");
}

}  // namespace
}  // namespace corvane::menubar
