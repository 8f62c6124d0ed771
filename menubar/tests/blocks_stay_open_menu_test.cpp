// The stay-open decision of the status menu and its submenus.
#include "blocks_events.h"

#include "menu/row_views.h"
#include "widgets/action_view.h"
#include "widgets/menu_keys.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QTest>
#include <QWheelEvent>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace corvane::menubar;

namespace {

struct DecisionCase {
    const char* name;
    bool suspended;
    QPointF pointer;
    bool refused;
};

// One open submenu window at (100, 100) sized 200 x 150.
const QRectF kFrame(100, 100, 200, 150);

TEST(StayOpenDecision, MarginAroundOpenSubmenus)
{
    const DecisionCase cases[] = {
        {"suspended, far away", true, {900, 900}, true},
        {"inside", false, {150, 150}, true},
        {"7 left", false, {93, 150}, true},
        {"7 right", false, {307, 150}, true},
        {"7 above", false, {150, 93}, true},
        {"7 below", false, {150, 257}, true},
        {"9 left", false, {91, 150}, false},
        {"9 right", false, {309, 150}, false},
        {"9 above", false, {150, 91}, false},
        {"9 below", false, {150, 259}, false},
        {"grown minimum edge is inside", false, {92, 92}, true},
        {"grown maximum edge is outside", false, {308, 150}, false},
        {"just inside the grown maximum", false, {307.99, 257.99}, true},
        {"far away", false, {600, 20}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldRefuseCancelTracking(c.suspended, c.pointer, {kFrame}), c.refused) << c.name;
    }
    EXPECT_FALSE(shouldRefuseCancelTracking(false, {150, 150}, {}));
    EXPECT_TRUE(shouldRefuseCancelTracking(false, {505, 505}, {kFrame, QRectF(500, 500, 10, 10)}));
}

// A row with a custom view, as the builder adds them.
QWidgetAction* addCustomRow(QMenu* menu, const QString& text)
{
    auto* action = new QWidgetAction(menu);
    auto* view = new QLabel(text);
    view->setFixedSize(326, 30);
    action->setDefaultWidget(view);
    menu->addAction(action);
    return action;
}

class StayOpenMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<StayOpenMenu>();
        root->addAction(QStringLiteral("Refresh"));
        submenu = new StayOpenMenu(QStringLiteral("Living Room"), root.get());
        addCustomRow(submenu, QStringLiteral("Lamp"));
        addCustomRow(submenu, QStringLiteral("Ceiling"));
        root->addMenu(submenu);
        StayOpenMenu::setPointerLocator([this] { return pointer; });
    }

    void TearDown() override
    {
        StayOpenMenu::setPointerLocator({});
        root.reset();
    }

    void openBoth()
    {
        root->popup(QPoint(20, 20));
        submenu->popup(QPoint(380, 40));
        ASSERT_TRUE(blocks_test::waitUntil([&] { return root->isVisible() && submenu->isVisible(); }));
    }

    QRectF submenuFrame() const { return QRectF(submenu->frameGeometry()); }

    std::unique_ptr<StayOpenMenu> root;
    StayOpenMenu* submenu = nullptr;
    QPointF pointer{5000, 5000};
};

TEST_F(StayOpenMenuTest, ListsTheFrameOfAnOpenCustomViewSubmenu)
{
    EXPECT_TRUE(root->openSubmenuWindowFrames().isEmpty()); // nothing open yet
    openBoth();
    const QList<QRectF> frames = root->openSubmenuWindowFrames();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first(), submenuFrame());
}

TEST_F(StayOpenMenuTest, PointerSevenPointsOutsideKeepsOpenNineCloses)
{
    struct Side {
        const char* name;
        QPointF (*at)(const QRectF&, double);
    };
    const Side sides[] = {
        {"left", [](const QRectF& f, double d) { return QPointF(f.left() - d, f.center().y()); }},
        {"right", [](const QRectF& f, double d) { return QPointF(f.right() + d, f.center().y()); }},
        {"above", [](const QRectF& f, double d) { return QPointF(f.center().x(), f.top() - d); }},
        {"below", [](const QRectF& f, double d) { return QPointF(f.center().x(), f.bottom() + d); }},
    };
    for (const Side& side : sides) {
        openBoth();
        pointer = side.at(submenuFrame(), 7);
        root->cancelTracking();
        EXPECT_TRUE(root->isVisible()) << side.name;
        EXPECT_TRUE(submenu->isVisible()) << side.name;
        EXPECT_TRUE(root->lastCancelRefused()) << side.name;

        pointer = side.at(submenuFrame(), 9);
        root->cancelTrackingWithoutAnimation();
        EXPECT_FALSE(root->lastCancelRefused()) << side.name;
        EXPECT_FALSE(root->isVisible()) << side.name;
        EXPECT_FALSE(submenu->isVisible()) << side.name; // the whole chain closes
    }
}

TEST_F(StayOpenMenuTest, SuspendedTrackingKeepsOpenUntilCleared)
{
    openBoth();
    pointer = QPointF(5000, 5000);
    root->setTrackingSuspended(true);
    root->cancelTracking();
    EXPECT_TRUE(root->isVisible());
    root->setTrackingSuspended(false);
    root->cancelTracking();
    EXPECT_FALSE(root->isVisible());
}

TEST_F(StayOpenMenuTest, PlainSubmenuDoesNotProtectButCustomOneBelowItDoes)
{
    auto* plain = new StayOpenMenu(QStringLiteral("Scenes"), root.get());
    plain->addAction(QStringLiteral("Evening"));
    auto* nested = new StayOpenMenu(QStringLiteral("Details"), plain);
    addCustomRow(nested, QStringLiteral("Slider"));
    plain->addMenu(nested);
    root->addMenu(plain);

    auto openAll = [&] {
        root->popup(QPoint(20, 20));
        plain->popup(QPoint(20, 300));
        nested->popup(QPoint(420, 300));
        ASSERT_TRUE(blocks_test::waitUntil(
            [&] { return root->isVisible() && plain->isVisible() && nested->isVisible(); }));
    };
    openAll();
    const QList<QRectF> frames = root->openSubmenuWindowFrames();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames.first(), QRectF(nested->frameGeometry()));

    const QRectF nestedFrame(nested->frameGeometry());
    pointer = QPointF(nestedFrame.left() - 5, nestedFrame.center().y());
    root->cancelTracking();
    EXPECT_TRUE(root->isVisible());

    const QRectF plainFrame(plain->frameGeometry());
    pointer = QPointF(plainFrame.center().x(), plainFrame.bottom() + 5);
    ASSERT_FALSE(nestedFrame.adjusted(-8, -8, 8, 8).contains(pointer));
    root->cancelTracking();
    EXPECT_FALSE(root->isVisible());
    EXPECT_FALSE(nested->isVisible());
}

TEST_F(StayOpenMenuTest, ClickOutsideGoesThroughTheDecision)
{
    openBoth();
    const QRectF frame = submenuFrame();
    // A press 7 points right of the submenu, delivered to the top popup.
    const QPointF near(frame.right() + 7, frame.center().y());
    blocks_test::sendMouse(submenu, QEvent::MouseButtonPress, submenu->mapFromGlobal(near));
    EXPECT_TRUE(submenu->isVisible());
    EXPECT_TRUE(root->isVisible());

    submenu->setTrackingSuspended(false);
    const QPointF far(frame.right() + 60, frame.bottom() + 60);
    blocks_test::sendMouse(submenu, QEvent::MouseButtonPress, submenu->mapFromGlobal(far));
    EXPECT_FALSE(submenu->isVisible());
    EXPECT_FALSE(root->isVisible());
}

TEST_F(StayOpenMenuTest, ReleaseOnACustomRowDoesNotTriggerIt)
{
    openBoth();
    int triggered = 0;
    QObject::connect(submenu, &QMenu::triggered, submenu, [&](QAction*) { ++triggered; });
    const QRect row = submenu->actionGeometry(submenu->actions().first());
    blocks_test::sendMouse(submenu, QEvent::MouseButtonRelease, row.center(), Qt::LeftButton,
                           Qt::NoButton);
    EXPECT_EQ(triggered, 0);
    EXPECT_TRUE(submenu->isVisible());
}

TEST_F(StayOpenMenuTest, SubmenuStaysOpenWhilePointerIsAwayFromTheParent)
{
    root->popup(QPoint(20, 20));
    ASSERT_TRUE(blocks_test::waitUntil([&] { return root->isVisible(); }));
    // Open the submenu as hovering its item does, then leave it for empty space.
    pointer = QPointF(root->mapToGlobal(root->actionGeometry(submenu->menuAction()).center()));
    root->setActiveAction(submenu->menuAction());
    ASSERT_TRUE(blocks_test::waitUntil([&] { return submenu->isVisible(); }));
    blocks_test::enter(submenu);
    const QRect row = submenu->actionGeometry(submenu->actions().first());
    blocks_test::sendMouse(submenu, QEvent::MouseMove, row.center(), Qt::NoButton, Qt::NoButton);
    const QRectF frame = submenuFrame();
    pointer = QPointF(frame.right() + 40, frame.bottom() + 40);
    blocks_test::sendMouse(submenu, QEvent::MouseMove, submenu->mapFromGlobal(pointer), Qt::NoButton,
                           Qt::NoButton);
    blocks_test::leave(submenu);
    // Qt's own close-on-leave delay must not close it: wait well past it.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(submenu->isVisible());
    EXPECT_TRUE(root->isVisible());
}

// A row whose submenu is open, taken out of the open menu while the pointer
// rests on it (its item lives on until the menu closes, as the builder keeps
// it): the submenu closes, and the menu's own timers, which still know the
// item, never open it again. Open, out of the menu, it would hold the pointer
// and take the next click on the menu's controls.
TEST_F(StayOpenMenuTest, ARowTakenOutOfAnOpenMenuNeverOpensItsSubmenuAgain)
{
    // As the builder takes rows out: the item alone, or after closing its
    // submenu and making it inactive.
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "closed and made inactive first" : "taken out as it is");
        auto* room = new StayOpenMenu(QStringLiteral("Kitchen"), root.get());
        addCustomRow(room, QStringLiteral("Kettle"));
        QWidgetAction* row = addCustomRow(root.get(), QStringLiteral("Kitchen"));
        row->setMenu(room);
        struct Shows : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                count += event->type() == QEvent::Show ? 1 : 0;
                return false;
            }
        } shows;
        room->installEventFilter(&shows);

        root->popup(QPoint(20, 20));
        ASSERT_TRUE(blocks_test::waitUntil([&] { return root->isVisible(); }));
        const QPoint onRow = root->actionGeometry(row).center();
        pointer = QPointF(root->mapToGlobal(onRow));
        root->setActiveAction(row);  // as hovering the row does
        ASSERT_TRUE(blocks_test::waitUntil([&] { return room->isVisible(); }));
        QTest::mouseMove(root->windowHandle(), onRow);

        if (closedFirst) {
            room->hide();
            root->setActiveAction(nullptr);
        }
        root->removeRowItem(row);
        EXPECT_FALSE(room->isVisible());
        // The menu is the open popup again, under the pointer.
        blocks_test::enter(root.get(), onRow);
        QElapsedTimer waited;  // well past Qt's delays for opening and closing submenus
        waited.start();
        while (waited.elapsed() < 2000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(shows.count, 1) << "the submenu of a row taken out opened again";
        EXPECT_FALSE(room->isVisible());
        EXPECT_TRUE(root->isVisible());
        EXPECT_EQ(QApplication::activePopupWidget(), root.get());

        room->removeEventFilter(&shows);
        root->hide();
        delete row;
        delete room;
    }
}

// While a submenu is open it holds the pointer, and Qt passes a press
// elsewhere in the menu to the menu itself, not to the control under the
// pointer. The control takes it all the same, as if nothing had been open:
// a switch flips and sends at once, and the submenu closes.
TEST_F(StayOpenMenuTest, AControlTakesTheFirstClickWhileAnotherRowsSubmenuIsOpen)
{
    auto* view = new QWidget;
    view->setFixedSize(326, 32);
    auto* control = new CorvaneToggleSwitch(QRect(268, 4, 44, 24), view);
    auto* row = new QWidgetAction(root.get());
    row->setDefaultWidget(view);
    root->insertAction(root->actions().value(0), row);
    std::vector<bool> sent;
    QObject::connect(control, &CorvaneToggleSwitch::toggled, control, [&](bool on) { sent.push_back(on); });
    // A room's row, drawn by a view as the builder draws it, with its submenu.
    auto* room = new StayOpenMenu(QStringLiteral("Kitchen"), root.get());
    addCustomRow(room, QStringLiteral("Kettle"));
    QWidgetAction* roomRow = addCustomRow(root.get(), QStringLiteral("Kitchen"));
    roomRow->setMenu(room);

    root->popup(QPoint(20, 20));
    ASSERT_TRUE(blocks_test::waitUntil([&] { return root->isVisible(); }));
    auto openRoom = [&] {
        root->setActiveAction(roomRow);
        ASSERT_TRUE(blocks_test::waitUntil([&] { return room->isVisible(); }));
        ASSERT_EQ(QApplication::activePopupWidget(), room);
    };
    openRoom();

    // Delivered where Qt delivers it: to the open submenu, the top popup.
    const QPointF onSwitch = control->mapToGlobal(QPointF(22, 12));
    blocks_test::press(room, room->mapFromGlobal(onSwitch));
    EXPECT_EQ(sent, std::vector<bool>{true}) << "the click did not reach the switch";
    EXPECT_TRUE(control->isOn());
    EXPECT_FALSE(room->isVisible());
    EXPECT_TRUE(root->isVisible());
    blocks_test::release(root.get(), root->mapFromGlobal(onSwitch));
    EXPECT_EQ(sent.size(), 1u);

    // With nothing open, the switch takes its clicks as ever.
    blocks_test::press(control, QPointF(22, 12));
    EXPECT_EQ(sent, (std::vector<bool>{true, false}));

    // A row that takes no clicks (a label) leaves the press to the menu.
    QWidgetAction* sensor = addCustomRow(root.get(), QStringLiteral("Temperature 21"));
    openRoom();
    const QPointF onSensor = root->mapToGlobal(QPointF(root->actionGeometry(sensor).center()));
    blocks_test::press(room, room->mapFromGlobal(onSensor));
    EXPECT_FALSE(room->isVisible());
    EXPECT_TRUE(root->isVisible());

    // A press on the row whose submenu is open leaves that submenu open.
    openRoom();
    struct Hides : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Hide ? 1 : 0;
            return false;
        }
    } hides;
    room->installEventFilter(&hides);
    const QPointF onRoomRow = root->mapToGlobal(QPointF(root->actionGeometry(roomRow).center()));
    blocks_test::press(room, room->mapFromGlobal(onRoomRow));
    EXPECT_TRUE(room->isVisible());
    EXPECT_EQ(hides.count, 0);
    EXPECT_EQ(sent.size(), 2u);
    room->removeEventFilter(&hides);
    root->hide();
}

// A clicked row view takes the focus. When it is then disabled (a scene's
// row while it runs) or hidden, Qt moves the focus on, which a menu takes
// for the Tab key: the next row would become active, the highlight leaving
// the row under the pointer. The menu keeps the focus and its active row;
// the keys still move it.
TEST_F(StayOpenMenuTest, ARowThatLosesTheFocusKeepsTheMenusActiveRow)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> loseFocus;
    };
    const Case cases[] = {
        {"disabled", [](QWidget* view) { view->setEnabled(false); }},
        {"hidden", [](QWidget* view) { view->hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StayOpenMenu menu;
        std::vector<QWidgetAction*> rows;
        for (const char* title : {"Movie night", "Reading", "Evening"}) {
            rows.push_back(addCustomRow(&menu, QString::fromUtf8(title)));
            rows.back()->defaultWidget()->setFocusPolicy(Qt::ClickFocus);
        }
        menu.popup(QPoint(20, 20));
        ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
        QWidget* movie = rows[0]->defaultWidget();
        menu.setActiveAction(rows[0]);
        movie->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(menu.focusWidget(), movie);

        c.loseFocus(movie);
        EXPECT_EQ(menu.activeAction(), rows[0]) << "the active row moved away from the pointer";
        EXPECT_NE(menu.focusWidget(), movie);

        menu.setActiveAction(rows[1]);
        blocks_test::key(&menu, Qt::Key_Down);
        EXPECT_EQ(menu.activeAction(), rows[2]) << "the keys no longer move the active row";
        menu.hide();
    }
}

// A row the menu owns leaves with its view, at once and without handing the
// view back; a row someone else owns keeps its view, usable in another menu.
// The same holds when the menu itself goes.
// An open menu lays all its rows out again for every item put in or taken
// out; many changes at once keep its size until they are done, and it is
// laid out once then.
TEST_F(StayOpenMenuTest, AnOpenMenuIsLaidOutOnceForManyRowChanges)
{
    openBoth();
    const QSize before = submenu->size();
    struct Resizes : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Resize ? 1 : 0;
            return false;
        }
    } resizes;
    submenu->installEventFilter(&resizes);
    {
        const StayOpenMenu::RowChanges changes(submenu);
        const StayOpenMenu::RowChanges nested(submenu);
        QAction* first = submenu->actions().value(0);
        for (int i = 0; i < 5; ++i) {
            addCustomRow(submenu, QStringLiteral("Row %1").arg(i));
        }
        submenu->removeRowItem(first);
        EXPECT_EQ(submenu->size(), before);
        EXPECT_EQ(resizes.count, 0);
    }
    EXPECT_EQ(resizes.count, 1);
    EXPECT_EQ(submenu->size(), submenu->sizeHint());
    EXPECT_EQ(submenu->size().height(), before.height() + 4 * 30);
    submenu->removeEventFilter(&resizes);
}

// A menu taller than its screen is one column that scrolls, as a native menu
// does, whether it opens that tall, grows that tall while open (many rows at
// once, or one at a time), or opens from a parent menu: every row can be
// reached, and the menu stays on the screen. Once it fits again, every row
// shows from the top.
struct TallMenuCase {
    const char* name;
    bool openFirst;  // rows come in while the menu is open
    bool batched;    // ... many at once
    bool submenu;
    bool wheelWithSubmenuOpen = false;  // a submenu of the tall menu is open as the wheel turns
};

TEST(StayOpenMenuScrolling, AMenuTallerThanTheScreenScrollsInOneColumn)
{
    const TallMenuCase cases[] = {
        {"opens tall", false, false, false},
        {"grows tall while open, many rows at once", true, true, false},
        {"grows tall while open, one row at a time", true, false, false},
        {"a submenu that opens tall", false, false, true},
        {"a submenu that grows tall while open", true, true, true},
        {"the wheel turns over it while a submenu of it is open", true, true, false, true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int rows = screen.height() / 30 * 3;
    StayOpenMenu::setPointerLocator([] { return QPointF(-5000, -5000); });
    for (const TallMenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        StayOpenMenu root;
        addCustomRow(&root, QStringLiteral("Rooms"));
        StayOpenMenu* menu = &root;
        if (c.submenu) {
            menu = new StayOpenMenu(QStringLiteral("Living Room"), &root);
            addCustomRow(&root, QStringLiteral("Living Room"))->setMenu(menu);
        }
        QAction* first = addCustomRow(menu, QStringLiteral("Row 0"));
        const auto addRows = [&] {
            const std::unique_ptr<StayOpenMenu::RowChanges> changes(
                c.batched ? new StayOpenMenu::RowChanges(menu) : nullptr);
            for (int i = 1; i < rows; ++i) {
                addCustomRow(menu, QStringLiteral("Row %1").arg(i));
            }
        };
        const auto open = [&] {
            root.popup(screen.topLeft() + QPoint(20, 20));
            ASSERT_TRUE(blocks_test::waitUntil([&] { return root.isVisible(); }));
            if (c.submenu) {
                root.setActiveAction(menu->menuAction());
                ASSERT_TRUE(blocks_test::waitUntil([&] { return menu->isVisible(); }));
            }
        };
        if (c.openFirst) {
            open();
            addRows();
        } else {
            addRows();
            open();
        }
        QCoreApplication::processEvents();
        QAction* last = menu->actions().constLast();
        const auto where = [&] {
            return QStringLiteral("menu %1,%2 %3x%4; first row at %5, last row at %6")
                .arg(menu->x()).arg(menu->y()).arg(menu->width()).arg(menu->height())
                .arg(menu->actionGeometry(first).top()).arg(menu->actionGeometry(last).top())
                .toStdString();
        };
        EXPECT_LT(menu->width(), 2 * 326) << "more than one column\n" << where();
        // (Qt may let a scrolling menu's frame pass the screen's edge by a point.)
        EXPECT_TRUE(screen.adjusted(0, -2, 0, 2).contains(menu->geometry())) << where();

        // The wheel scrolls the rows, and a row made active from the keyboard
        // is scrolled into view.
        // (Qt hands the wheel to the menu opened last.)
        QMenu* turned = menu;
        if (c.wheelWithSubmenuOpen) {
            auto* side = new StayOpenMenu(QStringLiteral("Side"), menu);
            addCustomRow(side, QStringLiteral("Side row"));
            first->setMenu(side);
            menu->setActiveAction(first);
            ASSERT_TRUE(blocks_test::waitUntil([&] { return side->isVisible(); }));
            turned = side;
        }
        const int firstTop = menu->actionGeometry(first).top();
        const QPoint inside = menu->mapToGlobal(QPoint(menu->width() / 2, menu->height() / 2));
        QWheelEvent wheel(turned->mapFromGlobal(QPointF(inside)), QPointF(inside), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(turned, &wheel);
        EXPECT_LT(menu->actionGeometry(first).top(), firstTop) << "the wheel did not scroll\n" << where();
        if (turned != menu) {
            EXPECT_FALSE(turned->isVisible()) << "the submenu stayed beside a row that moved on";
        }
        menu->setActiveAction(last);
        EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(last))) << "the last row is out of sight\n" << where();

        // A row that changes in place leaves the menu's size and scrolling alone.
        const QRect shown = menu->geometry();
        const QRect lastPlace = menu->actionGeometry(last);
        first->setText(QStringLiteral("Row 0, renamed"));
        last->setEnabled(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(menu->geometry(), shown) << where();
        EXPECT_EQ(menu->actionGeometry(last), lastPlace) << where();

        // The rows go again but one: the menu fits and shows it.
        {
            const StayOpenMenu::RowChanges changes(menu);
            for (QAction* row : menu->actions()) {
                if (row != first) {
                    menu->removeRowItem(row);
                }
            }
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(first))) << "the row left is out of sight\n" << where();
        EXPECT_LT(menu->height(), 3 * 30) << where();
        root.hide();
    }
    StayOpenMenu::setPointerLocator({});
}

TEST(StayOpenMenuRows, OwnRowsLeaveWithTheirViewsOthersKeepThem)
{
    for (const bool destroyMenu : {false, true}) {
        SCOPED_TRACE(destroyMenu ? "the menu is destroyed" : "the rows are removed");
        auto menu = std::make_unique<StayOpenMenu>();
        QWidgetAction* own = addCustomRow(menu.get(), QStringLiteral("Lamp"));
        QPointer<QWidget> ownView = own->defaultWidget();
        QWidgetAction foreign(nullptr);
        auto* foreignView = new QLabel(QStringLiteral("Fan"));
        foreign.setDefaultWidget(foreignView);
        menu->addAction(&foreign);
        ASSERT_EQ(foreignView->parentWidget(), menu.get());
        QPointer<QAction> ownItem = own;
        if (destroyMenu) {
            menu.reset();
            EXPECT_TRUE(ownItem.isNull());
        } else {
            menu->removeRowItem(own);
            menu->removeRowItem(&foreign);
            menu->removeRowItem(nullptr);
            EXPECT_TRUE(menu->actions().isEmpty());
            EXPECT_FALSE(ownItem.isNull()) << "the item itself is its owner's to delete";
            delete own;
        }
        EXPECT_TRUE(ownView.isNull());
        EXPECT_EQ(foreign.defaultWidget(), foreignView);
        EXPECT_EQ(foreignView->parentWidget(), nullptr);
        StayOpenMenu other;
        other.addAction(&foreign);
        EXPECT_EQ(foreignView->parentWidget(), &other);
        other.removeAction(&foreign);
    }
}

TEST(StayOpenMenuHelpers, SuspensionHelperIgnoresAMissingMenu)
{
    setMenuTrackingSuspended(nullptr, true); // no menu: nothing to do, no crash
    StayOpenMenu menu;
    EXPECT_FALSE(menu.isTrackingSuspended());
    setMenuTrackingSuspended(&menu, true);
    EXPECT_TRUE(menu.isTrackingSuspended());
    setMenuTrackingSuspended(&menu, true); // a flag, not a count
    setMenuTrackingSuspended(&menu, false);
    EXPECT_FALSE(menu.isTrackingSuspended());
}

// Which side a nested submenu opens to. A tray puts the status menu at the
// screen's right edge, so its submenus open to its left; theirs (a room's
// climate device, the music player's outputs) must go on to the left too,
// not back to the right over the menu's own rows, and change sides only when
// there is no room on the left. Widths are fractions of the screen's.
struct NestedSideCase {
    const char* name;
    bool menuAtRightEdge;
    double menuRow, roomRow, deviceRow;  // row widths, in screen widths
    bool roomOpensLeft;                  // the room's own side (the platform's choice)
    bool deviceOpensLeft;
};

QWidgetAction* addCustomRow(QMenu* menu, const QString& text, int width)
{
    QWidgetAction* row = addCustomRow(menu, text);
    row->defaultWidget()->setFixedSize(width, 30);
    return row;
}

TEST(StayOpenMenuSides, ANestedSubmenuKeepsToItsParentsSideWhileItFits)
{
    const NestedSideCase cases[] = {
        {"menu at the right edge, the device fits left of the room", true, 0.25, 0.25, 0.25, true, true},
        {"menu at the right edge, no room left of the room", true, 0.5, 0.375, 0.25, true, false},
        {"menu at the left edge", false, 0.25, 0.25, 0.25, false, false},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPointF pointer(5000, 5000);
    StayOpenMenu::setPointerLocator([&pointer] { return pointer; });
    for (const NestedSideCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = [&](double fraction) { return int(screen.width() * fraction); };
        StayOpenMenu menu;
        addCustomRow(&menu, QStringLiteral("Rooms"), width(c.menuRow));
        auto* room = new StayOpenMenu(QStringLiteral("Living Room"), &menu);
        addCustomRow(&menu, QStringLiteral("Living Room"), width(c.menuRow))->setMenu(room);
        addCustomRow(room, QStringLiteral("Lamp"), width(c.roomRow));
        auto* device = new StayOpenMenu(QStringLiteral("Thermostat"), room);
        addCustomRow(room, QStringLiteral("Thermostat"), width(c.roomRow))->setMenu(device);
        addCustomRow(device, QStringLiteral("Mode"), width(c.deviceRow));
        addCustomRow(device, QStringLiteral("Target"), width(c.deviceRow));

        // Each submenu opens as hovering its row does.
        const auto open = [&](StayOpenMenu* parent, StayOpenMenu* submenu) {
            QAction* row = submenu->menuAction();
            pointer = QPointF(parent->mapToGlobal(parent->actionGeometry(row).center()));
            parent->setActiveAction(row);
            return blocks_test::waitUntil([&] { return submenu->isVisible(); });
        };
        const int menuWidth = menu.sizeHint().width();
        menu.popup(QPoint(c.menuAtRightEdge ? screen.right() + 1 - menuWidth : screen.left(), screen.top() + 20));
        ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
        ASSERT_TRUE(open(&menu, room));
        ASSERT_TRUE(open(room, device));

        const QRect m = menu.geometry();
        const QRect r = room->geometry();
        const QRect d = device->geometry();
        const auto where = [&] {
            return QStringLiteral("menu x %1..%2, room x %3..%4, device x %5..%6")
                .arg(m.left()).arg(m.right()).arg(r.left()).arg(r.right()).arg(d.left()).arg(d.right())
                .toStdString();
        };
        ASSERT_EQ(r.center().x() < m.center().x(), c.roomOpensLeft) << where();
        EXPECT_GE(d.left(), screen.left()) << where();
        EXPECT_LE(d.right(), screen.right()) << where();
        // (A submenu may overlap the frame of the menu it opens from by a few points.)
        constexpr int kOverlap = 8;
        if (c.deviceOpensLeft) {
            EXPECT_LE(d.right(), r.left() + kOverlap) << "the device's submenu opened right of its room\n" << where();
            EXPECT_LT(d.right(), m.left()) << "the device's submenu covers the menu\n" << where();
        } else {
            EXPECT_GE(d.left(), r.right() - kOverlap) << "the device's submenu opened left of its room\n" << where();
        }
        // The stay-open margin follows the submenu where it went.
        EXPECT_TRUE(menu.openSubmenuWindowFrames().contains(QRectF(device->frameGeometry()))) << where();
        device->hide();
        room->hide();
        menu.hide();
    }
    StayOpenMenu::setPointerLocator({});
}

// A clickable row as the builder draws it: an ActionView that counts its
// clicks, entered by the pointer through the row filter.
struct CountedRow {
    QWidgetAction* item = nullptr;
    ActionView* view = nullptr;
    std::shared_ptr<int> runs = std::make_shared<int>(0);
};

CountedRow addClickableRow(StayOpenMenu* menu, const QString& title, int height = 30)
{
    CountedRow row;
    row.view = new ActionView(QRect(0, 0, 326, height));
    row.view->setFixedSize(326, height);
    styleClickableRow(row.view, title);
    row.view->onAction = [runs = row.runs] { ++*runs; };
    row.item = addRowItem(menu, title, row.view, true);
    RowHoverFilter::attach(row.item, menu);
    return row;
}

// Where the drawn rows of MENU disagree with the places it hit-tests, or
// where a row shows below the end of its rows: empty when they agree.
std::string scrolledRowsDisagree(StayOpenMenu& menu, QAction* last)
{
    std::string found;
    for (QAction* item : menu.actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(item);
        QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
        if (view == nullptr || view->parentWidget() != &menu) {
            continue;
        }
        const QRect drawn = view->geometry();
        if (drawn != menu.actionGeometry(item)) {
            found += item->text().toStdString() + " drawn at y " + std::to_string(drawn.y()) + ", hit at y "
                     + std::to_string(menu.actionGeometry(item).y()) + "\n";
        }
        const QPoint centre = drawn.center();
        if (menu.rect().contains(centre) && menu.actionAt(centre) != item) {
            found += item->text().toStdString() + " is not hit at its centre\n";
        }
    }
    // The menu never scrolls past its last row: no blank space below it.
    const int blankBelow = menu.height() - 1 - menu.actionGeometry(last).bottom();
    if (blankBelow > 8) {
        found += "blank space of " + std::to_string(blankBelow) + " below the last row\n";
    }
    return found;
}

// A menu scrolled to its end by its bottom arrow, then back up by the
// wheel: each click of the wheel moves it by one row (the first lines the
// rows up with the top), as the wheel does from anywhere else, and the rows
// stay where the pointer hits them.
TEST(StayOpenMenuScrolling, TheWheelAfterTheArrowMovesOneRowAClick)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int rooms = screen.height() / 30 * 2;
    QPointF pointer(-5000, -5000);
    StayOpenMenu::setPointerLocator([&] { return pointer; });
    StayOpenMenu menu;
    RowHoverFilter::attachToMenu(&menu);
    std::vector<CountedRow> rows;
    for (int i = 0; i < rooms; ++i) {
        rows.push_back(addClickableRow(&menu, QStringLiteral("Room %1").arg(i)));
    }
    QAction* last = rows.back().item;
    menu.popup(screen.bottomRight() - QPoint(360, 10));
    ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
    QCoreApplication::processEvents();

    const QPoint arrow(menu.width() / 2, menu.height() - 4);
    pointer = QPointF(menu.mapToGlobal(arrow));
    blocks_test::sendMouse(&menu, QEvent::MouseMove, arrow, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.actionGeometry(last).bottom() < menu.height(); }))
        << "the arrow did not scroll to the end";
    const QPoint middle(menu.width() / 2, menu.height() / 2);
    pointer = QPointF(menu.mapToGlobal(middle));
    blocks_test::sendMouse(&menu, QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
    QCoreApplication::processEvents();

    const auto firstTop = [&] { return menu.actionGeometry(rows.front().item).top(); };
    for (int click = 0; click < 5; ++click) {
        const int before = firstTop();
        const QPoint inside = menu.mapToGlobal(middle);
        QWheelEvent wheel(QPointF(middle), QPointF(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&menu, &wheel);
        QCoreApplication::processEvents();
        // (The first click lines the rows up with the top again.)
        const int row = menu.actionGeometry(rows.front().item).height();
        if (click == 0) {
            EXPECT_GT(firstTop() - before, 0);
            EXPECT_LE(firstTop() - before, row);
        } else {
            EXPECT_EQ(firstTop() - before, row) << "click " << click;
        }
    }
    EXPECT_EQ(scrolledRowsDisagree(menu, last), "");
    menu.hide();
    StayOpenMenu::setPointerLocator({});
}

// A menu taller than its screen, at the screen's bottom-right corner as the
// tray puts it, scrolled to its end by the wheel, to its middle, and by its
// scroll arrow: every row shown is where the pointer hits it, the pointer
// resting on a row highlights that row and leaves the scrolling alone, a
// click on it runs it, and the menu never scrolls past its last row, also
// as it grows and shrinks while scrolled.
TEST(StayOpenMenuScrolling, TheRowUnderThePointerIsTheRowItHitsWhenScrolled)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int rooms = screen.height() / 30 * 2;
    QPointF pointer(-5000, -5000);
    StayOpenMenu::setPointerLocator([&] { return pointer; });
    enum class Scroll { wheelToEnd, wheelToMiddle, arrowToEnd };
    for (const Scroll how : {Scroll::wheelToEnd, Scroll::wheelToMiddle, Scroll::arrowToEnd}) {
        SCOPED_TRACE(how == Scroll::wheelToEnd ? "wheel to the end" : how == Scroll::wheelToMiddle ? "wheel to the middle" : "arrow to the end");
        StayOpenMenu menu;
        RowHoverFilter::attachToMenu(&menu);
        std::vector<CountedRow> rows;
        for (int i = 0; i < rooms; ++i) {
            rows.push_back(addClickableRow(&menu, QStringLiteral("Room %1").arg(i)));
        }
        for (const char* footer : {"Settings...", "Refresh", "Quit"}) {
            rows.push_back(addClickableRow(&menu, QString::fromUtf8(footer)));
        }
        QAction* last = rows.back().item;
        menu.popup(screen.bottomRight() - QPoint(360, 10));
        ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
        QCoreApplication::processEvents();
        ASSERT_LE(menu.height(), screen.height());

        const auto firstTop = [&] { return menu.actionGeometry(rows.front().item).top(); };
        const auto wheelOnce = [&] {
            const QPoint inside = menu.mapToGlobal(QPoint(menu.width() / 2, menu.height() / 2));
            QWheelEvent wheel(menu.mapFromGlobal(QPointF(inside)), QPointF(inside), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&menu, &wheel);
            QCoreApplication::processEvents();
        };
        if (how == Scroll::arrowToEnd) {
            // The pointer rests on the scroll arrow at the bottom until the end shows.
            const QPoint arrow(menu.width() / 2, menu.height() - 4);
            pointer = QPointF(menu.mapToGlobal(arrow));
            blocks_test::sendMouse(&menu, QEvent::MouseMove, arrow, Qt::NoButton, Qt::NoButton);
            ASSERT_TRUE(blocks_test::waitUntil([&] {
                return menu.actionGeometry(last).bottom() < menu.height();
            })) << "the arrow did not scroll to the end";
            pointer = QPointF(-5000, -5000);
            blocks_test::sendMouse(&menu, QEvent::MouseMove, QPoint(menu.width() / 2, menu.height() / 2),
                                   Qt::NoButton, Qt::NoButton);
        } else {
            const int steps = how == Scroll::wheelToEnd ? 10 * rooms : rooms / 4;
            for (int step = 0, before = firstTop() + 1; step < steps && firstTop() != before; ++step) {
                before = firstTop();
                wheelOnce();
            }
        }
        ASSERT_LT(firstTop(), 0) << "the menu did not scroll";
        EXPECT_EQ(scrolledRowsDisagree(menu, last), "");

        // The pointer comes to rest on each row in sight, from the bottom up:
        // the row under it is highlighted and the rows stay where they are.
        const auto checkRowsInSight = [&](const char* when) {
            SCOPED_TRACE(when);
            for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
                const QRect place = menu.actionGeometry(row->item);
                if (place.top() < 20 || place.bottom() > menu.height() - 20) {
                    continue;
                }
                const int before = firstTop();
                const QPoint centre = place.center();
                pointer = QPointF(menu.mapToGlobal(centre));
                blocks_test::enter(row->view, QPointF(20, 15));
                QCoreApplication::processEvents();
                EXPECT_EQ(firstTop(), before) << row->item->text().toStdString() << ": the rows moved under the pointer";
                EXPECT_EQ(menu.actionAt(centre), row->item) << row->item->text().toStdString();
                EXPECT_EQ(menu.activeAction(), row->item) << row->item->text().toStdString();
                EXPECT_TRUE(row->view->isHovering()) << row->item->text().toStdString();
                blocks_test::leave(row->view);
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
            EXPECT_EQ(scrolledRowsDisagree(menu, last), "");
        };
        checkRowsInSight("scrolled");

        // A click on each footer row runs it.
        for (std::size_t i = rows.size() - 3; i < rows.size() && how != Scroll::wheelToMiddle; ++i) {
            const QPoint centre = menu.actionGeometry(rows[i].item).center();
            QWidget* under = menu.childAt(centre);
            ASSERT_NE(under, nullptr);
            blocks_test::click(under, under->mapFrom(&menu, centre));
            EXPECT_EQ(*rows[i].runs, 1) << rows[i].item->text().toStdString();
        }

        // The menu grows and shrinks while scrolled.
        {
            const StayOpenMenu::RowChanges changes(&menu);
            const StayOpenMenu::RowDrawing atTheTop(&menu, rows.front().item);
            for (int i = 0; i < 5; ++i) {
                addClickableRow(&menu, QStringLiteral("Annex %1").arg(i));
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(scrolledRowsDisagree(menu, last), "") << "after growing";
        checkRowsInSight("grown");
        {
            const StayOpenMenu::RowChanges changes(&menu);
            for (int i = 0; i < 8; ++i) {
                menu.removeRowItem(rows[std::size_t(i)].item);
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(scrolledRowsDisagree(menu, last), "") << "after shrinking";
        checkRowsInSight("shrunk");
        menu.hide();
    }
    StayOpenMenu::setPointerLocator({});
}

// Typing the start of a title selects the next usable row that begins with
// it; the same letter again steps on, more letters refine.
TEST(MenuKeys, TypingSelectsTheNextUsableRowBeginningWithTheText)
{
    const QStringList titles = {"Rooms", "Den", "Dining", "Desk lamp", "Attic", "Refresh", "Quit"};
    const std::vector<bool> usable = {false, true, true, false, true, true, true};
    struct Case {
        const char* name;
        int current;
        const char* typed;
        int selected;
    };
    const Case cases[] = {
        {"a letter from no row", -1, "d", 1},
        {"a letter moves on from the current row", 1, "d", 2},
        {"and wraps round", 2, "d", 1},
        {"more letters keep the current row", 1, "de", 1},
        {"more letters refine", 1, "di", 2},
        {"a row that cannot be used is passed over", 2, "des", -1},
        {"case and spaces aside", -1, " QU", 6},
        {"a heading is never selected", -1, "r", 5},
        {"the same letter again steps on", 1, "dd", 2},
        {"nothing begins with it", 4, "x", -1},
        {"nothing typed", 4, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typeSelectRow(titles, usable, c.current, QString::fromUtf8(c.typed)), c.selected) << c.name;
    }
    EXPECT_EQ(typeSelectRow(titles, {true}, 0, QStringLiteral("r")), 0) << "flags shorter than the titles";
}

// A row with a switch as the builder draws it (a plain view, the switch at the right).
struct SwitchRow {
    QWidgetAction* item = nullptr;
    CorvaneToggleSwitch* control = nullptr;
    std::shared_ptr<std::vector<bool>> sent = std::make_shared<std::vector<bool>>();
};

SwitchRow addSwitchRow(StayOpenMenu* menu, const QString& title, bool usable)
{
    SwitchRow row;
    auto* view = new QWidget;
    view->setFixedSize(326, 32);
    row.control = new CorvaneToggleSwitch(QRect(268, 4, 44, 24), view);
    row.control->setEnabled(usable);
    QObject::connect(row.control, &CorvaneToggleSwitch::toggled, row.control,
                     [sent = row.sent](bool on) { sent->push_back(on); });
    row.item = addRowItem(menu, title, view, true);
    RowHoverFilter::attach(row.item, menu);
    return row;
}

// The keys in a menu of every kind of row, as in the platform's native
// menu: Up and Down stop on usable rows only (headings, separators,
// disabled rows and a switch that cannot be used are passed over; a row of
// a slider alone is stopped on and performs nothing); Return, keypad Enter and Space perform the row as its
// click does and the menu stays open; Right opens a submenu with its first
// usable row highlighted, also when its rows come in as it first shows;
// Left and Escape close one level, the parent's row still highlighted;
// typing the start of a title selects it.
TEST(StayOpenMenuKeys, KeysMoveOverUsableRowsAndPerformThemAsAClick)
{
    StayOpenMenu::setPointerLocator([] { return QPointF(-5000, -5000); });
    qint64 now = 0;
    StayOpenMenu::setTypingClock([&] { return now; });
    StayOpenMenu menu;
    RowHoverFilter::attachToMenu(&menu);
    auto* heading = new QWidget;
    heading->setFixedSize(326, 30);
    addRowItem(&menu, QStringLiteral("Rooms"), heading, false);
    const CountedRow settings = addClickableRow(&menu, QStringLiteral("Settings..."));
    const CountedRow disabled = addClickableRow(&menu, QStringLiteral("Dimmed"));
    disabled.item->setEnabled(false);
    const SwitchRow fan = addSwitchRow(&menu, QStringLiteral("Fan"), true);
    const SwitchRow offline = addSwitchRow(&menu, QStringLiteral("Offline plug"), false);
    auto* sliderView = new QWidget;
    sliderView->setFixedSize(326, 30);
    new QSlider(Qt::Horizontal, sliderView);
    addRowItem(&menu, QStringLiteral("Volume"), sliderView, true);
    menu.addSeparator();
    // A room whose rows are drawn when it first shows.
    const CountedRow den = addClickableRow(&menu, QStringLiteral("Den"));
    auto* room = new StayOpenMenu(QStringLiteral("Den"), &menu);
    RowHoverFilter::attachToMenu(room);
    den.item->setMenu(room);
    std::vector<CountedRow> roomRows;
    SwitchRow lamp;
    QObject::connect(room, &QMenu::aboutToShow, room, [&] {
        QTimer::singleShot(0, room, [&] {
            if (!roomRows.empty()) {
                return;
            }
            const StayOpenMenu::RowChanges changes(room);
            auto* roomHeading = new QWidget;
            roomHeading->setFixedSize(326, 30);
            addRowItem(room, QStringLiteral("Den"), roomHeading, false);
            lamp = addSwitchRow(room, QStringLiteral("Lamp"), true);
            roomRows.push_back(addClickableRow(room, QStringLiteral("Evening")));
        });
    });
    const CountedRow quit = addClickableRow(&menu, QStringLiteral("Quit"));

    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
    const auto active = [](QMenu& in) { return in.activeAction() ? in.activeAction()->text().toStdString() : ""; };
    const auto press = [](QWidget* to, int key, const QString& text = QString()) {
        EXPECT_TRUE(blocks_test::key(to, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, text))
            << "the key was not taken";
    };

    // Up and Down.
    for (const char* expected : {"Settings...", "Fan", "Volume", "Den", "Quit"}) {
        press(&menu, Qt::Key_Down);
        EXPECT_EQ(active(menu), expected);
    }
    for (const char* expected : {"Den", "Volume", "Fan", "Settings..."}) {
        press(&menu, Qt::Key_Up);
        EXPECT_EQ(active(menu), expected);
    }
    EXPECT_TRUE(settings.view->isHovering()) << "the active row does not show it";

    // Return, keypad Enter and Space perform the row, and the menu stays open.
    press(&menu, Qt::Key_Return);
    press(&menu, Qt::Key_Enter);
    EXPECT_EQ(*settings.runs, 2);
    press(&menu, Qt::Key_Down);
    press(&menu, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(*fan.sent, std::vector<bool>{true});
    press(&menu, Qt::Key_Return);
    EXPECT_EQ(*fan.sent, (std::vector<bool>{true, false}));
    press(&menu, Qt::Key_Down);
    press(&menu, Qt::Key_Return);
    EXPECT_EQ(active(menu), "Volume");
    EXPECT_TRUE(offline.sent->empty());
    EXPECT_EQ(*disabled.runs, 0);
    EXPECT_TRUE(menu.isVisible());

    // Typing the start of a title.
    press(&menu, Qt::Key_Q, QStringLiteral("q"));
    EXPECT_EQ(active(menu), "Quit");
    now += kTypeSelectPauseMs + 1;
    press(&menu, Qt::Key_S, QStringLiteral("s"));
    EXPECT_EQ(active(menu), "Settings...");
    now += kTypeSelectPauseMs + 1;
    press(&menu, Qt::Key_D, QStringLiteral("d"));
    press(&menu, Qt::Key_E, QStringLiteral("e"));
    EXPECT_EQ(active(menu), "Den");
    EXPECT_EQ(*quit.runs, 0) << "typing performed a row";

    // Right opens the room, its first usable row highlighted once its rows are in.
    for (const int key : {int(Qt::Key_Right), int(Qt::Key_Return)}) {
        SCOPED_TRACE(key == Qt::Key_Right ? "Right" : "Return");
        press(&menu, key);
        ASSERT_TRUE(blocks_test::waitUntil([&] { return room->isVisible() && room->activeAction() != nullptr; }))
            << "no row of the submenu is highlighted";
        EXPECT_EQ(active(*room), "Lamp");
        press(room, Qt::Key_Down);
        EXPECT_EQ(active(*room), "Evening");
        EXPECT_TRUE(roomRows.front().view->isHovering());
        press(room, Qt::Key_Return);
        EXPECT_EQ(*roomRows.front().runs, key == Qt::Key_Right ? 1 : 2);
        press(room, Qt::Key_Up);
        press(room, Qt::Key_Space, QStringLiteral(" "));
        EXPECT_EQ(lamp.sent->size(), key == Qt::Key_Right ? 1u : 2u);
        // Left (Escape the second time) closes the room, its row still highlighted.
        press(room, key == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Escape);
        EXPECT_FALSE(room->isVisible());
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(active(menu), "Den");
        EXPECT_TRUE(den.view->isHovering()) << "the parent row lost its highlight";
        press(&menu, Qt::Key_Down);
        EXPECT_EQ(active(menu), "Quit");
        press(&menu, Qt::Key_Up);
    }
    // Escape in the top menu closes it.
    press(&menu, Qt::Key_Escape);
    EXPECT_FALSE(menu.isVisible());
    StayOpenMenu::setTypingClock({});
    StayOpenMenu::setPointerLocator({});
}


// The footer of the status menu after a refresh from the keyboard: the rows
// are drawn again (the highlighted one too) while the menu is open. The
// highlight stays on the row drawn for the same key, the following keys go
// to the same menu, and no submenu opens that the keys did not open: a
// submenu row selected from the keyboard (by typing, by a rebuild, by Left
// back to it) leaves its submenu closed, as in the platform's native menu.
TEST(StayOpenMenuKeys, ARowDrawnAgainKeepsTheHighlightAndOpensNoSubmenu)
{
    StayOpenMenu::setPointerLocator([] { return QPointF(-5000, -5000); });
    qint64 now = 0;
    StayOpenMenu::setTypingClock([&] { return now; });
    StayOpenMenu menu;
    RowHoverFilter::attachToMenu(&menu);
    const CountedRow den = addClickableRow(&menu, QStringLiteral("Den"));
    auto* room = new StayOpenMenu(QStringLiteral("Den"), &menu);
    RowHoverFilter::attachToMenu(room);
    den.item->setMenu(room);
    addClickableRow(room, QStringLiteral("Fan"));
    const CountedRow settings = addClickableRow(&menu, QStringLiteral("Settings..."));
    const CountedRow quit = addClickableRow(&menu, QStringLiteral("Quit"));
    // "Refresh" draws the footer again from the event loop, as a reply does.
    int refreshes = 0;
    std::function<void()> drawRefresh;
    QPointer<QAction> refresh;
    drawRefresh = [&] {
        const StayOpenMenu::RowDrawing atItsPlace(&menu, quit.item);
        CountedRow row = addClickableRow(&menu, QStringLiteral("Refresh"));
        row.item->setProperty(kMenuRowKeyProperty, QStringLiteral("footer:refresh"));
        row.view->onAction = [&] {
            ++refreshes;
            QTimer::singleShot(0, &menu, [&] {
                QAction* old = refresh;
                drawRefresh();
                menu.removeRowItem(old);
                delete old;
            });
        };
        refresh = row.item;
    };
    drawRefresh();

    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(blocks_test::waitUntil([&] { return menu.isVisible(); }));
    const auto active = [](QMenu& in) { return in.activeAction() ? in.activeAction()->text().toStdString() : ""; };
    const auto type = [&](const char* letters) {
        now += kTypeSelectPauseMs + 1;
        for (const char* letter = letters; *letter != '\0'; ++letter) {
            blocks_test::key(&menu, Qt::Key_A + (*letter - 'a'), Qt::NoModifier, QString(QChar(*letter)));
        }
    };

    // Typing a submenu row's title, and Left back to it, leave its submenu closed.
    type("de");
    EXPECT_EQ(active(menu), "Den");
    EXPECT_FALSE(room->isVisible()) << "typing opened the submenu";
    blocks_test::key(&menu, Qt::Key_Right);
    ASSERT_TRUE(blocks_test::waitUntil([&] { return room->isVisible(); }));
    blocks_test::key(room, Qt::Key_Left);
    EXPECT_FALSE(room->isVisible());
    EXPECT_EQ(active(menu), "Den");

    // "Refresh", performed by Space and then by Return, each time drawn again.
    type("r");
    ASSERT_EQ(active(menu), "Refresh");
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        const QAction* before = refresh;
        blocks_test::key(QApplication::focusWidget() ? QApplication::focusWidget() : &menu, key, Qt::NoModifier,
                         key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        ASSERT_TRUE(blocks_test::waitUntil([&] { return refresh != before; })) << "not drawn again";
        QCoreApplication::processEvents();
        EXPECT_EQ(menu.activeAction(), refresh.data()) << "highlighted: " << active(menu);
        EXPECT_FALSE(room->isVisible()) << "a submenu opened by itself";
    }
    EXPECT_EQ(refreshes, 2);
    // The next keys go to the top menu.
    blocks_test::key(&menu, Qt::Key_Up);
    EXPECT_EQ(active(menu), "Settings...");
    EXPECT_FALSE(room->isVisible());
    type("q");
    EXPECT_EQ(active(menu), "Quit");
    EXPECT_EQ(*settings.runs + *quit.runs + *den.runs, 0);
    blocks_test::key(&menu, Qt::Key_Escape);
    EXPECT_FALSE(menu.isVisible());
    StayOpenMenu::setTypingClock({});
    StayOpenMenu::setPointerLocator({});
}

} // namespace
