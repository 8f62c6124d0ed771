// The settings view on the offscreen platform, as a person uses it: the
// status line through loads and saves, the General page's groups and
// switches, the Devices page grouped by room, the program pages, the check
// boxes' enabling while a save runs, clicks that are not taken, the
// sidebar, and the Tab order of every page.
#include "platform/appearance.h"
#include "settings/tavrel_settings_view.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using Page = TavrelSettingsPage;

TavrelSettingsSection section(const char* key, bool enabled, bool player = false)
{
    return {QString::fromLatin1(key), QString::fromLatin1(key) + QStringLiteral(" title"), QStringLiteral("sparkles"),
            enabled, player};
}

TavrelSettingsDevice device(const char* id, const char* room, bool available, bool selected,
                            const char* name = nullptr)
{
    return {QString::fromLatin1(id), QString::fromLatin1(name ? name : id), QString::fromLatin1(room),
            QStringLiteral("light"), available, selected};
}

TavrelSettingsProgram program(const char* id, Page page, bool enabled, bool selected)
{
    return {QString::fromLatin1(id), QString::fromLatin1(id), page, enabled, selected};
}

// A view with recording handlers; TAKE says whether choice changes are taken.
struct Harness {
    explicit Harness(QList<TavrelSettingsSection> sections = {section("a", true), section("b", false),
                                                              section("n", false, true)})
        : view(sections,
               [this](const QString& key, bool on) { calls << QStringLiteral("section %1 %2").arg(key).arg(on); },
               [this](const QString& id, bool on) {
                   calls << QStringLiteral("program %1 %2").arg(id).arg(on);
                   return take;
               },
               [this] { calls << QStringLiteral("refresh"); }, [this] { calls << QStringLiteral("close"); },
               [this](const QString& id, bool on) {
                   calls << QStringLiteral("device %1 %2").arg(id).arg(on);
                   return take;
               })
    {
        view.show();
    }

    // Group titles of the page, with their row titles and details.
    QStringList pageText() const
    {
        QStringList lines;
        const QWidget* page = view.pageView();
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page)) {
                continue;  // let go with its row or group
            }
            const QString name = label->objectName();
            if (name == u"settings-row-title") {
                lines << QStringLiteral("  ") + label->text();
            } else if (name == u"settings-row-detail") {
                lines << QStringLiteral("    ") + label->text();
            } else if (name == u"settings-message-title" || name == u"settings-message-detail") {
                lines << label->text();
            } else if (name.isEmpty() && label->parentWidget()->objectName() == u"settings-group") {
                lines << label->text();
            }
        }
        return lines;
    }

    bool take = true;
    QStringList calls;
    TavrelSettingsView view;
};

void click(QCheckBox* box)
{
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
}

TEST(SettingsView, StatusLineAndRefreshFollowLoadsAndSaves)
{
    enum Step { Loading, Programs, ProgramsFail, Devices, DevicesFail, SaveOn, SaveOff, Red, Plain };
    struct Case {
        std::vector<Step> steps;
        const char* text;
        bool failed;
        bool refreshEnabled;
    };
    const Case cases[] = {
        {{}, "Saved automatically", false, true},
        {{Loading}, "Loading\u2026", false, false},
        {{Loading, Programs}, "Saved automatically", false, false},
        {{Loading, Programs, Devices}, "Saved automatically", false, true},
        {{Loading, Devices, Programs}, "Saved automatically", false, true},
        {{Loading, ProgramsFail, Devices}, "Can't load shortcuts. Refresh to retry.", true, true},
        {{Loading, ProgramsFail, DevicesFail}, "Can't load devices. Refresh to retry.", true, true},
        {{Loading, Programs, Red, Devices}, "Couldn't save. Try again.", true, true},
        {{Loading, Programs, Devices, SaveOn}, "Saved automatically", false, false},
        {{Loading, Programs, Devices, SaveOn, SaveOff}, "Saved automatically", false, true},
        {{Loading, Programs, SaveOn, Devices}, "Saved automatically", false, false},
        {{Loading, Programs, Red, Plain}, "Saving\u2026", false, false},
    };
    for (const Case& c : cases) {
        Harness h;
        for (const Step step : c.steps) {
            switch (step) {
            case Loading: h.view.setLoading(); break;
            case Programs: h.view.setPrograms({}); break;
            case ProgramsFail: h.view.setLoadFailed(); break;
            case Devices: h.view.setDevices({}); break;
            case DevicesFail: h.view.setDeviceLoadFailed(); break;
            case SaveOn: h.view.setSaving(true); break;
            case SaveOff: h.view.setSaving(false); break;
            case Red: h.view.setStatus(QStringLiteral("Couldn't save. Try again."), true); break;
            case Plain: h.view.setStatus(QStringLiteral("Saving\u2026"), false); break;
            }
        }
        const QString trace = QStringLiteral("case ending in %1").arg(QString::fromUtf8(c.text));
        EXPECT_EQ(h.view.statusText(), QString::fromUtf8(c.text)) << trace.toStdString();
        EXPECT_EQ(h.view.statusLabel()->toolTip(), QString::fromUtf8(c.text));
        EXPECT_EQ(h.view.statusFailed(), c.failed) << trace.toStdString();
        EXPECT_EQ(h.view.statusLabel()->palette().color(QPalette::WindowText),
                  c.failed ? SystemColors::systemRed() : SystemColors::secondaryLabel());
        EXPECT_EQ(h.view.refreshButton()->isEnabled(), c.refreshEnabled) << trace.toStdString();
    }
    Harness h;
    EXPECT_EQ(h.view.statusLabel()->objectName(), QStringLiteral("settings-save-status"));
    h.view.refreshButton()->click();
    h.view.doneButton()->click();
    EXPECT_EQ(h.calls, (QStringList{"refresh", "close"}));
}

TEST(SettingsView, GeneralPageGroupsTheSwitchesAndSendsOnlyTheClickedOne)
{
    Harness h({section("tv", true), section("scenes", true), section("flows", false), section("music", true),
               section("notch", false, true)});
    EXPECT_EQ(h.pageText(), (QStringList{"Menu Bar", "  tv title", "  scenes title", "  flows title", "  music title",
                                         "Player", "  notch title"}));
    const auto separators = h.view.pageView()->findChildren<QWidget*>(QStringLiteral("settings-row-separator"));
    EXPECT_EQ(separators.size(), 3) << "between the four rows of Menu Bar, none in Player";
    CorvaneToggleSwitch* flows = h.view.sectionSwitch(QStringLiteral("flows"));
    ASSERT_NE(flows, nullptr);
    EXPECT_FALSE(flows->isOn());
    EXPECT_TRUE(h.view.sectionSwitch(QStringLiteral("scenes"))->isOn());

    // Setting a switch from code sends nothing; a click sends once and changes that section alone.
    flows->setOn(true);
    flows->setOn(false);
    EXPECT_TRUE(h.calls.isEmpty());
    QWidget* page = h.view.pageView();
    QTest::mouseClick(flows, Qt::LeftButton);
    EXPECT_EQ(h.calls, (QStringList{"section flows 1"}));
    EXPECT_EQ(h.view.pageView(), page) << "no new page after a switch";
    QList<bool> enabled;
    for (const auto& s : h.view.sections()) {
        enabled << s.enabled;
    }
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, true, false}));
    // Switches stay usable while a save runs.
    h.view.setSaving(true);
    EXPECT_TRUE(flows->isEnabled());

    // By keyboard: Tab reaches the Player group's switch, which shows its focus
    // around it and flips with Space, sending once a press.
    h.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.view));
    CorvaneToggleSwitch* notch = h.view.sectionSwitch(QStringLiteral("notch"));
    ASSERT_NE(notch, nullptr);
    QWidget* row = notch->parentWidget();
    const QImage atRest = row->grab().toImage();
    h.view.contentScrollView()->setFocus(Qt::TabFocusReason);
    for (int stop = 0; stop < 5 && QApplication::focusWidget() != notch; ++stop) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), notch);
    const QImage focusedLook = row->grab().toImage();
    const QRect around = notch->geometry().adjusted(-4, -4, 4, 4);
    int ring = 0;
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            ring += !notch->geometry().contains(x, y) && focusedLook.pixel(x, y) != atRest.pixel(x, y);
        }
    }
    EXPECT_GT(ring, 40) << "no focus shown around the switch";
    h.calls.clear();
    QTest::keyClick(notch, Qt::Key_Space);
    EXPECT_TRUE(notch->isOn());
    QTest::keyClick(notch, Qt::Key_Space);
    EXPECT_FALSE(notch->isOn());
    EXPECT_EQ(h.calls, (QStringList{"section notch 1", "section notch 0"}));
    EXPECT_EQ(h.view.pageView(), page) << "no new page after a switch";
    EXPECT_EQ(QApplication::focusWidget(), notch);

    Harness menuOnly({section("x", true)});
    EXPECT_EQ(menuOnly.pageText(), (QStringList{"Menu Bar", "  x title"}));
    Harness none(QList<TavrelSettingsSection>{});
    EXPECT_EQ(none.pageText(), (QStringList{"Menu Bar"}));
}

TEST(SettingsView, DevicesPageGroupsByRoomWithTheirState)
{
    Harness h;
    h.view.selectPage(Page::devices);
    EXPECT_EQ(h.pageText(), QStringList{"Loading devices\u2026"});
    h.view.setDeviceLoadFailed();
    EXPECT_EQ(h.pageText(), (QStringList{"Can't load devices", "Refresh to retry."}));
    h.view.setDevices({});
    EXPECT_EQ(h.pageText(), (QStringList{"No devices", "Add a device in Corvane OS, then refresh."}));

    h.view.setDevices({device("a", "Room 10", true, true), device("b", "kitchen", false, false),
                       device("c", "Room 2", false, true), device("d", "kitchen", true, false),
                       TavrelSettingsDevice::fromChoice(QJsonObject{{"id", "e"}, {"name", "Loose"}, {"available", true}}),
                       device("", "Room 2", true, false, "No id")});
    EXPECT_EQ(h.pageText(), (QStringList{"kitchen", "  b", "    No quick controls", "  d", "Other", "  Loose",
                                         "Room 2", "  c", "    No quick controls", "  No id",
                                         "Room 10", "  a"}));
    struct Expect {
        const char* identifier;
        bool checked;
        bool enabled;
        const char* toolTip;
    };
    const Expect expected[] = {
        {"device:b", false, false, "No quick controls"}, {"device:d", false, true, "Show in Tavrel"},
        {"device:e", false, true, "Show in Tavrel"},     {"device:c", true, true, "No quick controls"},
        {"device:", false, true, "Show in Tavrel"},     {"device:a", true, true, "Show in Tavrel"},
    };
    ASSERT_EQ(h.view.controls().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& control = h.view.controls()[i];
        EXPECT_EQ(control.identifier, QString::fromLatin1(expected[i].identifier));
        EXPECT_TRUE(control.device);
        ASSERT_TRUE(control.box);
        EXPECT_EQ(control.box->isChecked(), expected[i].checked) << expected[i].identifier;
        EXPECT_EQ(control.box->isEnabled(), expected[i].enabled) << expected[i].identifier;
        EXPECT_EQ(control.box->toolTip(), QString::fromLatin1(expected[i].toolTip));
        EXPECT_TRUE(control.box->text().isEmpty());
    }
    const auto titles = h.view.pageView()->findChildren<QLabel*>(QStringLiteral("settings-row-title"));
    EXPECT_EQ(titles.front()->palette().color(QPalette::WindowText), SystemColors::secondaryLabel()) << "b is greyed";
    EXPECT_EQ(titles.at(1)->palette().color(QPalette::WindowText), SystemColors::label());
}

TEST(SettingsView, ChecksSendOnClickAndSavingDisablesEveryBox)
{
    Harness h;
    h.view.setPrograms({});
    h.view.setDevices({device("a", "R", true, true), device("c", "R", false, true), device("a", "R", true, true),
                       device("x", "R", false, false)});
    h.view.selectPage(Page::devices);
    EXPECT_TRUE(h.calls.isEmpty()) << "showing a page sends nothing";

    // Unchecking the unavailable but selected device sends it; the controller starts a save.
    click(h.view.control(QStringLiteral("device:c")));
    EXPECT_EQ(h.calls, QStringList{"device c 0"});
    h.view.setSaving(true);
    ASSERT_EQ(h.view.controls().size(), 4u) << "both boxes of the shared id are kept";
    for (const auto& control : h.view.controls()) {
        EXPECT_FALSE(control.box->isEnabled()) << control.identifier.toStdString();
    }
    EXPECT_FALSE(h.view.refreshButton()->isEnabled());
    h.view.setSaving(false);
    QList<bool> enabled;
    for (const auto& control : h.view.controls()) {
        enabled << control.box->isEnabled();
    }
    EXPECT_EQ(enabled, (QList<bool>{true, false, true, false})) << "c, now off and unavailable, stays disabled";

    // Both rows of a shared id follow the click.
    h.calls.clear();
    click(h.view.controls()[2].box);
    EXPECT_EQ(h.calls, QStringList{"device a 0"});
    EXPECT_FALSE(h.view.controls()[0].box->isChecked());
    EXPECT_FALSE(h.view.devices()[0].selected);
    EXPECT_FALSE(h.view.devices()[2].selected);

    // A change that is not taken puts the box back and keeps the value.
    h.take = false;
    h.calls.clear();
    click(h.view.controls()[0].box);
    EXPECT_EQ(h.calls, QStringList{"device a 1"});
    EXPECT_FALSE(h.view.controls()[0].box->isChecked());
    EXPECT_FALSE(h.view.devices()[0].selected);
}

// Whether WIDGET lies whole inside the content area's visible part.
bool onScreen(const TavrelSettingsView& view, const QWidget* widget)
{
    const QWidget* viewport = view.contentScrollView()->viewport();
    return widget != nullptr && widget->isVisibleTo(viewport)
           && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
}

TEST(SettingsView, RoomsFarDownThePageGetTheirRowsWhenScrolledTo)
{
    Harness h;
    h.view.resize(TavrelSettingsView::preferredSize);
    QList<TavrelSettingsDevice> devices;
    for (int room = 1; room <= 30; ++room) {
        for (int d = 0; d < 5; ++d) {
            const QByteArray id = QByteArray::number(room) + "-" + QByteArray::number(d);
            const QByteArray name = "Room " + QByteArray::number(room);
            devices.push_back(device(id.constData(), name.constData(), d != 4, d == 0));
        }
    }
    h.view.setDevices(devices);
    h.view.selectPage(Page::devices);
    QCoreApplication::sendPostedEvents();
    EXPECT_NE(h.view.control(QStringLiteral("device:1-0")), nullptr);
    EXPECT_EQ(h.view.control(QStringLiteral("device:30-0")), nullptr) << "not built while far off screen";
    // The rooms near the top have their groups, in order; the far ones are not made yet.
    const QStringList groups = h.pageText().filter(QRegularExpression(QStringLiteral("^Room ")));
    ASSERT_FALSE(groups.isEmpty());
    EXPECT_LT(groups.size(), 30);
    for (int i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i], QStringLiteral("Room %1").arg(i + 1));
    }

    // A save starts, then the person scrolls to the end: the new boxes follow the saving state.
    h.view.setSaving(true);
    QScrollBar* bar = h.view.contentScrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCheckBox* last = h.view.control(QStringLiteral("device:30-0"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isChecked());
    EXPECT_FALSE(last->isEnabled());
    EXPECT_TRUE(h.pageText().contains(QStringLiteral("Room 30")));
    EXPECT_FALSE(h.pageText().contains(QStringLiteral("Room 1"))) << "the top's groups are let go";
    EXPECT_TRUE(onScreen(h.view, h.view.control(QStringLiteral("device:30-4")))) << "the last row is on screen";
    h.view.setSaving(false);
    EXPECT_TRUE(last->isEnabled());
    EXPECT_FALSE(h.view.control(QStringLiteral("device:30-4"))->isEnabled()) << "unavailable and not selected";
    click(h.view.control(QStringLiteral("device:30-1")));
    EXPECT_EQ(h.calls, QStringList{"device 30-1 1"});
}

TEST(SettingsView, ThousandsOfRoomsCostWhatAScreenfulDoes)
{
    Harness h;
    h.view.resize(TavrelSettingsView::preferredSize);
    QList<TavrelSettingsDevice> devices;
    for (int i = 5'000; i >= 1; --i) {
        const QByteArray id = QByteArray::number(i);
        const QByteArray room = "Room " + id;
        devices.push_back(device(id.constData(), room.constData(), true, i % 2 == 0));
    }
    h.view.selectPage(Page::devices);
    // Opening the page and the reload after each save build the same few widgets.
    for (int load = 0; load < 2; ++load) {
        h.view.setDevices(devices);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LT(h.view.pageView()->findChildren<QWidget*>().size(), 400) << "load " << load;
        EXPECT_EQ(h.pageText().mid(0, 3), (QStringList{"Room 1", "  1", "Room 2"}));
    }
    QScrollBar* bar = h.view.contentScrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_LT(h.view.pageView()->findChildren<QWidget*>().size(), 400);
    EXPECT_TRUE(onScreen(h.view, h.view.control(QStringLiteral("device:5000"))));
    EXPECT_EQ(h.pageText().mid(h.pageText().size() - 2), (QStringList{"Room 5000", "  5000"}));
}

// The pixels around WIDGET (4 on each side) that change when it takes the
// focus from the content area, which shows none.
int focusShown(TavrelSettingsView& view, QWidget* widget)
{
    const QRect area = QRect(widget->mapTo(&view, QPoint()), widget->size()).adjusted(-4, -4, 4, 4) & view.rect();
    view.contentScrollView()->setFocus(Qt::OtherFocusReason);
    const QImage without = view.grab(area).toImage();
    widget->setFocus(Qt::TabFocusReason);
    const QImage with = view.grab(area).toImage();
    int changed = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            changed += with.pixel(x, y) != without.pixel(x, y);
        }
    }
    return changed;
}

// A page walked with Tab and Shift+Tab: from the content area every step lands
// on the next usable control in page order (on a list page made if it was not,
// and scrolled into view), past the last one on Refresh, and back again. A
// list page whose usable rows all lie below the rows made (rows 0-59 or 0-239
// cannot be used) is entered at its first usable row, and from Refresh at its
// last. The General page's switches are stops in page order: "Player" after
// "Menu Bar", whatever the order of the sections. The content area itself is
// no stop; the sidebar, the rows, Refresh and Done show the focus, and Escape
// and Control+W close the window from each.
TEST(SettingsView, TabWalksEveryPageInPageOrder)
{
    struct Case {
        const char* name;
        Page page;
        int rooms;         // devices page: the rows spread over this many rooms
        int unusableUpTo;  // list pages: the rows before this one cannot be used
    };
    const Case cases[] = {
        {"300 scenes", Page::scenes, 0, 0},
        {"300 devices in 100 rooms", Page::devices, 100, 0},
        {"300 scenes, rows 0-59 unusable", Page::scenes, 0, 60},
        {"300 scenes, rows 0-239 unusable", Page::scenes, 0, 240},
        {"300 devices in 100 rooms, rows 0-59 unusable", Page::devices, 100, 60},
        {"300 devices in 100 rooms, rows 0-239 unusable", Page::devices, 100, 240},
        {"General", Page::general, 0, 0},
    };
    // One case; a failed step ends its case only.
    const auto walk = [](const Case& c) {
        const bool general = c.page == Page::general;
        Harness h({section("tv", true), section("notch", false, true), section("scenes", true),
                   section("flows", false), section("music", true)});
        h.view.resize(TavrelSettingsView::preferredSize);
        // Rows before UNUSABLEUPTO and every 50th row from the 47th cannot be used: Tab goes past them.
        auto usable = [&c, general](int row) { return general || (row >= c.unusableUpTo && row % 50 != 47); };
        QList<TavrelSettingsProgram> programs;
        QList<TavrelSettingsDevice> devices;
        QStringList identifiers;  // in page order
        if (general) {
            identifiers = QStringList{"tv", "scenes", "flows", "music", "notch"};
        }
        for (int row = 0; !general && row < 300; ++row) {
            const QByteArray id = QByteArray("r") + QByteArray::number(row);
            if (c.page == Page::scenes) {
                programs.push_back(program(id.constData(), Page::scenes, usable(row), false));
                identifiers << QString::fromLatin1(id);
            } else {
                const QByteArray room = "Room " + QByteArray::number(row * c.rooms / 300 + 1);
                devices.push_back(device(id.constData(), room.constData(), usable(row), false));
                identifiers << QStringLiteral("device:") + QString::fromLatin1(id);
            }
        }
        const int rows = static_cast<int>(identifiers.size());
        h.view.setPrograms(programs);
        h.view.setDevices(devices);
        h.view.selectPage(c.page);
        h.view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&h.view));

        const auto control = [&](int row) -> QWidget* {
            return general ? static_cast<QWidget*>(h.view.sectionSwitch(identifiers[row]))
                           : h.view.control(identifiers[row]);
        };
        auto focused = [] { return QApplication::focusWidget(); };
        auto focusedRow = [&]() -> int {
            const int row = identifiers.indexOf(focused() ? focused()->objectName() : QString());
            return row >= 0 && control(row) == focused() ? row : -1;
        };
        QScrollBar* bar = h.view.contentScrollView()->verticalScrollBar();
        QWidget* viewport = h.view.contentScrollView()->viewport();
        if (!general && c.unusableUpTo == 0) {
            // Scrolled down to row 60 and back up to row 50: rows 45 and 46 were let go and made again.
            // Scrolls until ROW's box stands at the top of the content area.
            const auto scrollTo = [&](int row) {
                for (int step = 0; step < 2000 && !onScreen(h.view, control(row)); ++step) {
                    const QWidget* box = control(row);
                    const bool down = box != nullptr ? box->mapTo(viewport, QPoint()).y() > 0
                                                     : row > identifiers.indexOf(h.view.controls().front().identifier);
                    bar->setValue(bar->value() + (down ? 20 : -20));
                }
                const QWidget* box = control(row);
                ASSERT_TRUE(onScreen(h.view, box)) << "row " << row;
                bar->setValue(bar->value() + box->mapTo(viewport, QPoint()).y());
            };
            scrollTo(60);
            EXPECT_EQ(control(45), nullptr) << "row 45 is let go";
            scrollTo(50);
            control(45)->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(focused(), Qt::Key_Tab);
            EXPECT_EQ(focusedRow(), 46);
            QTest::keyClick(focused(), Qt::Key_Backtab);
            EXPECT_EQ(focusedRow(), 45);
        }
        std::vector<int> stops;  // the usable rows, in page order
        for (int row = 0; row < rows; ++row) {
            if (usable(row)) {
                stops.push_back(row);
            }
        }
        ASSERT_FALSE(stops.empty());

        // From the content area, with the page at its top, into its first usable row and on to the last.
        [&] {
            bar->setValue(0);
            h.view.contentScrollView()->setFocus(Qt::TabFocusReason);
            for (const int stop : stops) {
                QTest::keyClick(focused(), Qt::Key_Tab);
                ASSERT_EQ(focusedRow(), stop) << "Tab to row " << stop;
                ASSERT_TRUE(onScreen(h.view, focused())) << "row " << stop;
            }
            QTest::keyClick(focused(), Qt::Key_Tab);
            EXPECT_EQ(focused(), h.view.refreshButton()) << "after the last row";
        }();

        // From Refresh, with the page at its top, back into its last usable row and up to the first.
        bar->setValue(0);
        h.view.refreshButton()->setFocus(Qt::TabFocusReason);
        for (auto stop = stops.rbegin(); stop != stops.rend(); ++stop) {
            QTest::keyClick(focused(), Qt::Key_Backtab);
            ASSERT_EQ(focusedRow(), *stop) << "Shift+Tab to row " << *stop;
            ASSERT_TRUE(onScreen(h.view, focused())) << "row " << *stop;
        }
        // Before the page: the content area, then the sidebar; Tab comes back to the first usable row.
        QTest::keyClick(focused(), Qt::Key_Backtab);
        EXPECT_EQ(focusedRow(), -1);
        QWidget* before = focused();
        ASSERT_NE(before, nullptr);
        EXPECT_TRUE(before == h.view.contentScrollView() || before == h.view.navigationView());
        bar->setValue(bar->maximum());
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(focusedRow(), stops.front()) << "into the page from above";
        EXPECT_TRUE(onScreen(h.view, focused()));

        // The content area is no stop: from the sidebar Tab goes straight to the
        // first usable row, and Shift+Tab from there straight back.
        QListWidget* sidebar = h.view.navigationView();
        sidebar->setFocus(Qt::BacktabFocusReason);
        bar->setValue(bar->maximum());
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(focusedRow(), stops.front()) << "from the sidebar";
        QTest::keyClick(focused(), Qt::Key_Backtab);
        EXPECT_EQ(focused(), sidebar) << "back from the first row";

        // Every kind of stop shows where the focus is; Escape and Control+W
        // close the window from each, as Done does.
        for (QWidget* stop : {static_cast<QWidget*>(sidebar), control(stops.front()),
                              static_cast<QWidget*>(h.view.refreshButton()),
                              static_cast<QWidget*>(h.view.doneButton())}) {
            ASSERT_NE(stop, nullptr);
            SCOPED_TRACE(stop->objectName().toStdString());
            EXPECT_GT(focusShown(h.view, stop), 40) << "the focus is not shown";
            stop->setFocus(Qt::TabFocusReason);
            h.calls.clear();
            QTest::keyClick(stop, Qt::Key_Escape);
            QTest::keyClick(stop, Qt::Key_W, Qt::ControlModifier);
            EXPECT_EQ(h.calls, (QStringList{"close", "close"}));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        walk(c);
    }
}

TEST(SettingsView, ProgramPagesListTheirOwnPrograms)
{
    Harness h;
    h.view.setDevices({device("d", "R", true, true)});
    h.view.selectPage(Page::scenes);
    EXPECT_EQ(h.pageText(), QStringList{"Loading shortcuts\u2026"}) << "the devices loaded, the programs did not";
    h.view.setLoadFailed();
    EXPECT_EQ(h.pageText(), (QStringList{"Can't load shortcuts", "Check Corvane OS and refresh."}));
    h.view.setPrograms({program("f1", Page::avFlows, true, true)});
    EXPECT_EQ(h.pageText(), (QStringList{"No scenes", "Create one in Corvane OS, then refresh."}));

    h.view.setPrograms({program("s1", Page::scenes, true, true), program("f1", Page::avFlows, true, false),
                        program("s2", Page::scenes, false, false), program("", Page::scenes, true, false),
                        program("device:s3", Page::scenes, true, false)});
    EXPECT_EQ(h.pageText(), (QStringList{"Shown in Tavrel", "  s1", "  s2", "    Disabled", "  ", "  device:s3"}))
        << "a program without an id is drawn as the others";
    QList<bool> enabled;
    for (const auto& control : h.view.controls()) {
        EXPECT_FALSE(control.device) << "a program whose id looks like a device's is still a program";
        enabled << control.box->isEnabled();
    }
    EXPECT_EQ(enabled, (QList<bool>{true, false, true, true}));
    EXPECT_EQ(h.view.control(QStringLiteral("s2"))->toolTip(), QStringLiteral("Disabled"));
    EXPECT_EQ(h.view.control(QStringLiteral("s1"))->toolTip(), QStringLiteral("s1"));
    h.view.setSaving(true);
    h.view.setSaving(false);
    EXPECT_TRUE(h.view.control(QStringLiteral("device:s3"))->isEnabled());

    click(h.view.control(QStringLiteral("device:s3")));
    EXPECT_EQ(h.calls, QStringList{"program device:s3 1"});

    h.view.selectPage(Page::avFlows);
    EXPECT_EQ(h.pageText(), (QStringList{"Shown in Tavrel", "  f1"}));
    h.view.setPrograms({});
    EXPECT_EQ(h.pageText(), (QStringList{"No av flows", "Create one in Corvane OS, then refresh."}));
}

TEST(SettingsView, SidebarKeepsItsSelectionAndMovesWithTheKeys)
{
    Harness h;
    QListWidget* list = h.view.navigationView();
    ASSERT_EQ(list->count(), 4);
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        rows << list->item(i)->text();
    }
    EXPECT_EQ(rows, (QStringList{"General", "Devices", "Scenes", "AV Flows"}));
    auto heading = [&] {
        return h.view.pageView()->findChild<QLabel*>(QStringLiteral("settings-heading"))->text();
    };
    EXPECT_EQ(heading(), QStringLiteral("General"));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(h.view.selectedPage(), Page::devices);
    EXPECT_EQ(heading(), QStringLiteral("Devices"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(h.view.selectedPage(), Page::avFlows);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(heading(), QStringLiteral("Scenes"));

    // A click that would clear the selection leaves the page selected.
    const QRect scenes = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, scenes.center());
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(h.view.selectedPage(), Page::scenes);
    list->clearSelection();
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(h.calls.isEmpty());
}

}  // namespace
}  // namespace corvane::menubar
