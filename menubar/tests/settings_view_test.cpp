// The settings view on the offscreen platform, as a person uses it: the
// status line through loads and saves, the General page's groups and
// switches, the Devices page grouped by room, the program pages, the check
// boxes' enabling while a save runs, clicks that are not taken, and the
// sidebar.
#include "platform/appearance.h"
#include "settings/tavrel_settings_view.h"
#include "widgets/toggle_switch.h"

#include <QCheckBox>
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
    EXPECT_EQ(h.pageText().filter(QRegularExpression(QStringLiteral("^Room "))).size(), 30) << "every room's group is there";

    // A save starts, then the person scrolls to the end: the new boxes follow the saving state.
    h.view.setSaving(true);
    QScrollBar* bar = h.view.contentScrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCheckBox* last = h.view.control(QStringLiteral("device:30-0"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isChecked());
    EXPECT_FALSE(last->isEnabled());
    QWidget* box = last->parentWidget();
    EXPECT_TRUE(last->isVisibleTo(h.view.pageView()));
    EXPECT_EQ(box->height(), 48);
    h.view.setSaving(false);
    EXPECT_TRUE(last->isEnabled());
    EXPECT_FALSE(h.view.control(QStringLiteral("device:30-4"))->isEnabled()) << "unavailable and not selected";
    click(h.view.control(QStringLiteral("device:30-1")));
    EXPECT_EQ(h.calls, QStringList{"device 30-1 1"});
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
