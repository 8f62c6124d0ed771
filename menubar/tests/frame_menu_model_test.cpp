// Menu content from state documents: the three forms of the menu, section
// order and separators, the empty cases and the section switches.
#include "app/refresh_cycle.h"
#include "frame_menu_text.h"
#include "menu/device_rows.h"
#include "menu/menu_model.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using testing::describe;
using testing::json;
using Lines = std::vector<std::string>;

// The footers differ in one row, Refresh or Retry, and neither starts with a separator, so each
// expected menu supplies the "---" above its own footer.
const Lines kFooterRefresh{"A Open Corvane OS", "A Settings...", "A Refresh", "A Quit"};
const Lines kFooterRetry{"A Open Corvane OS", "A Settings...", "A Retry", "A Quit"};

// Joins the parts in order into one flat list, so an expected menu can be written as its own rows
// followed by a shared footer. An empty part adds nothing.
Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(FrameMenuModel, LoadingAndOfflineMenusEndWithRetry)
{
    EXPECT_EQ(describe(loadingMenuModel()), concat({{"P Loading Corvane OS...", "---"}, kFooterRetry}));
    EXPECT_EQ(describe(offlineMenuModel(QStringLiteral("Could not connect to server"))),
              concat({{"P Corvane OS is not reachable", "P Could not connect to server", "---"}, kFooterRetry}));
}

// One state document and the whole menu it must give. The full list of rows is compared, so a
// doubled, missing or misplaced separator fails a case just as a wrong row does.
struct FullMenuCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* state;
    MenuModelContext context;
    Lines expected;
};

// The other switches keep their defaults. The AV Flow row therefore stays, and a missing Scenes
// row can only come from this switch.
MenuModelContext withScenesOff()
{
    MenuModelContext context;
    context.scenesSectionEnabled = false;
    return context;
}

MenuModelContext withEverySectionOff()
{
    MenuModelContext context;
    context.scenesSectionEnabled = false;
    context.avFlowsSectionEnabled = false;
    context.musicSectionEnabled = false;
    context.appleTvSectionEnabled = false;
    return context;
}

// Shared by the case with default switches and the case with scenes off, so their expected menus
// differ only in the Scenes row. Scenes stand before flows here, yet the AV Flow row is expected
// first: the order comes from the menu, not from the document.
const char* kSceneAndFlow = R"({
  "rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "d1", "name": "Lamp", "kind": "device"}]}],
  "scenes": [{"id": "s1", "label": "Evening", "scene": {"active": true}}],
  "avFlows": [{"id": "f1", "label": "Cinema", "programBuilderType": "av_flow"}]
})";

// The table is built on the first call and lives until the program ends. It copies kFooterRefresh,
// which must already be constructed by then.
const std::vector<FullMenuCase>& fullMenuCases()
{
    // Some cases turn on small details. The "No Mac quick controls configured" row depends on
    // rooms and programs, so it appears even beside a pinned item and the music player. One text
    // entry among the rooms discards the whole list, including the valid r1. A room without a name
    // is titled "Room". The device tv stands in both Den and Loft but gives one TV row, and the
    // media entry without id and name gives none.
    static const std::vector<FullMenuCase> cases{
        {"EmptyState", "{}", {}, concat({{"P No Mac quick controls configured", "---"}, kFooterRefresh})},
        {"PinnedAndMusicWithoutRooms",
         R"({"pinned": [{"id": "p1", "label": "All Off"}],
             "musicPlayer": {"available": true, "activePlayer": {"id": "a"}}})",
         {},
         concat({{"A All Off", "---", "C musicPlayer", "---", "P No Mac quick controls configured", "---"},
                 kFooterRefresh})},
        {"MusicUnavailableIsLeftOut", R"({"musicPlayer": {"available": "no"}})", {},
         concat({{"P No Mac quick controls configured", "---"}, kFooterRefresh})},
        {"RoomsWithoutProgramsHaveOneSeparator",
         R"({"rooms": [{"id": "r1", "name": "Den", "devices": []}, {"id": "r2"}]})", {},
         concat({{"H Rooms", "S Den >", "S Room >", "---"}, kFooterRefresh})},
        {"FlowsWithoutRoomsHaveNoHeading",
         R"({"avFlows": [{"id": "f1", "label": "Cinema", "builderType": "AV Flow"}]})", {},
         concat({{"S AV Flow > / 1 script", "---"}, kFooterRefresh})},
        {"RoomsThenSeparatorThenPrograms", kSceneAndFlow, {},
         concat({{"H Rooms", "S Den >", "---", "S AV Flow > / 1 script", "S Scenes > / 1 script", "---"},
                 kFooterRefresh})},
        {"ScenesSwitchedOff", kSceneAndFlow, withScenesOff(),
         concat({{"H Rooms", "S Den >", "---", "S AV Flow > / 1 script", "---"}, kFooterRefresh})},
        {"EverySectionSwitchedOff",
         R"({"scenes": [{"id": "s1"}], "avFlows": [{"id": "f1", "icon": "av-flow"}],
             "musicPlayer": {"available": true}})",
         withEverySectionOff(), concat({{"P No Mac quick controls configured", "---"}, kFooterRefresh})},
        {"RoomsThatAreNotAllObjectsCountAsNone", R"({"rooms": [{"id": "r1"}, "text"]})", {},
         concat({{"P No Mac quick controls configured", "---"}, kFooterRefresh})},
        {"MediaDevicesListedOnceAtTheTop",
         R"({"rooms": [
              {"id": "r1", "name": "Den", "devices": [{"id": "tv", "name": "TV", "kind": "media"},
                                                       {"kind": "media"}]},
              {"id": "r2", "name": "Loft", "devices": [{"id": "tv", "name": "TV", "kind": "media"}]}]})",
         // A media device always opens its own submenu (header, remote or apps).
         {}, concat({{"S TV >", "---", "H Rooms", "S Den >", "S Loft >", "---"}, kFooterRefresh})},
        {"AppleTvLeftOutWhenItsSectionIsOff",
         R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
              {"id": "atv", "name": "Apple TV", "kind": "media"}]}]})",
         withEverySectionOff(), concat({{"---", "H Rooms", "S Den >", "---"}, kFooterRefresh})},
    };
    return cases;
}

// Needs no set-up of its own; it only carries the parameter type for the test below.
class FrameFullMenu : public ::testing::TestWithParam<FullMenuCase> {};

TEST_P(FrameFullMenu, SectionsInOrder)
{
    const FullMenuCase& c = GetParam();
    EXPECT_EQ(describe(fullMenuModel(json(c.state), c.context)), c.expected);
}

// Uses the case name instead of an index, which gives names such as
// States/FrameFullMenu.SectionsInOrder/EmptyState that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(States, FrameFullMenu, ::testing::ValuesIn(fullMenuCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameMenuModel, RoomSubmenuRows)
{
    // Den has text where its device list should be and must read as having no devices, while its
    // sensors still show. Hall's devices step down through the row kinds: Fan and Heater have a
    // power state and become toggles, by a toggle item or an on/off pair; Gadget has only an item
    // to run and becomes an action; Plain has neither and stays text. Hall's empty sensor lists
    // must add neither a row nor a separator.
    const MenuRows rows = fullMenuModel(json(R"({"rooms": [
        {"id": "r1", "name": "Den", "devices": "not a list",
         "sensors": {"temperatures": [22.5, 21], "humidities": ["40"]}},
        {"id": "r2", "name": "Hall", "devices": [
            {"id": "s1", "name": "Fan", "kind": "switch", "power": {"isOn": true, "toggleItemId": "t"}},
            {"id": "x", "name": "Heater", "power": {"isOn": false, "onItemId": "on", "offItemId": "off"}},
            {"name": "Gadget", "items": [{"id": "run-gadget"}]},
            {"name": "Plain"}],
         "sensors": {"temperatures": [], "humidities": []}}]})"),
                                        {});
    const MenuRow* den = findRow(rows, QStringLiteral("room:r1"));
    // Stops the test here, because the lines below dereference the pointer.
    ASSERT_NE(den, nullptr);
    EXPECT_EQ(describe(den->children),
              (Lines{"P No devices", "---", "A Temperature 21-22.5  Humidity 40%"}));
    EXPECT_EQ(den->icon, QStringLiteral("house"));
    const MenuRow* hall = findRow(rows, QStringLiteral("room:r2"));
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(describe(hall->children), (Lines{"T Fan [on]", "T Heater [off]", "A Gadget", "P Plain"}));
    // The indexes follow the order described just above: 0 is Fan and 2 is Gadget.
    EXPECT_EQ(hall->children[0].command.name, QStringLiteral("switchPower"));
    // The id sent is that of the item to run; the device itself has none.
    EXPECT_EQ(hall->children[2].command.payload.value(u"id").toString(), QStringLiteral("run-gadget"));
}

TEST(FrameMenuModel, FooterAndSensorCommands)
{
    // With no state at all the footer must still be complete, and its rows are looked up by key,
    // so a changed title would not break this test.
    const MenuRows rows = fullMenuModel({}, {});
    EXPECT_EQ(findRow(rows, QStringLiteral("footer:dashboard"))->command.type, MenuCommand::Type::OpenDashboard);
    EXPECT_EQ(findRow(rows, QStringLiteral("footer:settings"))->command.type, MenuCommand::Type::OpenSettings);
    EXPECT_EQ(findRow(rows, QStringLiteral("footer:refresh"))->command.type, MenuCommand::Type::Refresh);
    EXPECT_EQ(findRow(rows, QStringLiteral("footer:quit"))->command.type, MenuCommand::Type::Quit);
    EXPECT_EQ(findRow(rows, QStringLiteral("footer:quit"))->icon, QStringLiteral("power"));
}

// Only the brightness differs, 10 against 90. An equal signature makes the refresh cycle update
// the menu in place instead of rebuilding it, so a value leaking into the signature would cause a
// rebuild on each change of brightness.
TEST(FrameMenuModel, KeysAreStableAcrossValueChanges)
{
    const char* before = R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
        {"id": "l1", "name": "Lamp", "kind": "light", "brightness": {"value": 10}}]}]})";
    const char* after = R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
        {"id": "l1", "name": "Lamp", "kind": "light", "brightness": {"value": 90}}]}]})";
    // Collects keys depth first, a parent before its children, so a row that moves to another
    // place in that order fails the comparison as well as a renamed key.
    auto keys = [](const MenuRows& rows) {
        std::vector<QString> all;
        // Held in a std::function because the lambda calls itself through the captured reference;
        // an auto variable could not be used in its own initializer.
        std::function<void(const MenuRows&)> walk = [&](const MenuRows& list) {
            for (const MenuRow& row : list) {
                all.push_back(row.key);
                walk(row.children);
            }
        };
        walk(rows);
        return all;
    };
    EXPECT_EQ(keys(fullMenuModel(json(before), {})), keys(fullMenuModel(json(after), {})));
    EXPECT_EQ(structureSignature(json(before)), structureSignature(json(after)));
}

TEST(FrameMenuModel, RunMarksShowOnProgramRows)
{
    // The marks are matched to programs by id: s1 is pending, s2 has failed, and s3 has no mark
    // and falls back to its own scene state.
    MenuModelContext context;
    context.pendingControlIds.insert(QStringLiteral("s1"));
    context.failedControlMessages[QStringLiteral("s2")] = QStringLiteral("Device offline");
    const MenuRows rows = fullMenuModel(json(R"({"scenes": [
        {"id": "s1", "label": "Evening"}, {"id": "s2", "label": "Morning"},
        {"id": "s3", "label": "Night", "scene": {"active": false}}]})"),
                                        context);
    const MenuRow* scenes = findRow(rows, QStringLiteral("scenes"));
    ASSERT_NE(scenes, nullptr);
    // Only the pending row is disabled, so a failed program can be started again. The failed row
    // says "Failed" and not the stored message "Device offline".
    EXPECT_EQ(describe(scenes->children),
              (Lines{"H Scenes / 3 scripts", "---", "A Evening / Running... (disabled)", "A Morning / Failed",
                     "A Night / Inactive"}));
}

struct NumberCase {
    double value;
    // Null means that the exact text is not fixed and only a non-empty result is required.
    const char* text;
};

TEST(FrameMenuModel, FormatNumber)
{
    // A value very near a whole number drops its decimals: 21.996 is 0.004 away and gives "22",
    // while 7.02 is 0.02 away and keeps one, "7.0". Rounding -0.004 must not leave a minus sign
    // before the zero.
    for (const NumberCase& c : std::vector<NumberCase>{{-0.004, "0"}, {7.02, "7.0"}, {21.996, "22"}, {21.4, "21.4"},
                                                       {20.004, "20"}, {-2.5, "-2.5"}, {2.996, "3"}, {1e300, nullptr}}) {
        // Has to come before the comparison, since comparing a std::string with a null pointer is
        // undefined.
        if (c.text == nullptr) {
            EXPECT_FALSE(formatNumber(c.value).isEmpty());  // huge numbers still give some text
        } else {
            EXPECT_EQ(formatNumber(c.value).toStdString(), c.text) << c.value;
        }
    }
}

TEST(FrameMenuModel, NumbersFromStateValues)
{
    // Text counts as a number only when all of it parses: an exponent is accepted, a trailing
    // space is not. Null and booleans give no value, so true is not read as 1.
    EXPECT_EQ(optionalDouble(QJsonValue(QStringLiteral("21.5"))), 21.5);
    EXPECT_EQ(optionalDouble(QJsonValue(QStringLiteral("1e2"))), 100.0);
    EXPECT_EQ(optionalDouble(QJsonValue(QStringLiteral("abc"))), std::nullopt);
    EXPECT_EQ(optionalDouble(QJsonValue(QStringLiteral("21.5 "))), std::nullopt);
    EXPECT_EQ(optionalDouble(QJsonValue(QStringLiteral(""))), std::nullopt);
    EXPECT_EQ(optionalDouble(QJsonValue(QJsonValue::Null)), std::nullopt);
    EXPECT_EQ(optionalDouble(QJsonValue(true)), std::nullopt);
    // Unreadable entries are dropped without discarding the rest: "2" is converted, "x" and null
    // disappear.
    EXPECT_EQ(numberArray(json(R"({"v": [1, "2", "x", null]})").value(u"v")), (std::vector<double>{1, 2}));
    EXPECT_TRUE(numberArray(QJsonValue(QStringLiteral("1"))).empty());
}

TEST(FrameMenuModel, SensorTexts)
{
    // Readings need not be sorted; the lowest and highest make the range, so 22.5 and 21 give
    // 21-22.5.
    EXPECT_EQ(sensorText({22.5, 21}, {40}), QStringLiteral("Temperature 21-22.5  Humidity 40%"));
    EXPECT_EQ(sensorText({}, {38, 41}), QStringLiteral("Humidity 38-41%"));
    // The two readings differ but are both written as "20", so a single number is expected and not
    // "20-20".
    EXPECT_EQ(sensorText({20, 20.004}, {}), QStringLiteral("Temperature 20"));
    EXPECT_EQ(sensorText({}, {}), QString());
}

TEST(FrameMenuModel, ItemIcons)
{
    struct Case {
        const char* item;
        const char* icon;
    };
    // Each item carries at most one hint. An empty scene object is enough for the scene icon. Icon
    // names are case sensitive: "ceiling-light" gives the bulb, but "Light" falls through to the
    // same default as an item with no hint.
    for (const Case& c : std::vector<Case>{
             {R"({"builderType": "av-flow"})", "rectangle.connected.to.line.below"},
             {R"({"scene": {}})", "sparkles"},
             {R"({"icon": "ceiling-light"})", "lightbulb"},
             {R"({"icon": "tv"})", "tv"},
             {R"({"icon": "flow"})", "rectangle.connected.to.line.below"},
             {R"({"icon": "Light"})", "slider.horizontal.3"},
             {R"({})", "slider.horizontal.3"},
         }) {
        EXPECT_EQ(iconFromItem(json(c.item)).toStdString(), c.icon) << c.item;
    }
}

TEST(FrameMenuModel, SectionSwitchesComeFromUserDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sends user settings to the temporary directory, so the clear() below cannot wipe real ones.
    // It must run before the QSettings objects are created, as existing ones are not affected.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        // The inner scope destroys the object, which writes its changes out before the switches
        // are read.
        QSettings defaults;
        defaults.clear();
    }
    // With nothing stored, a switch is on unless the caller passes another default, as the next
    // line does.
    EXPECT_TRUE(tavrelSectionEnabled(QString::fromLatin1(tavrelSectionScenesKey)));
    EXPECT_FALSE(tavrelSectionEnabled(QString::fromLatin1(tavrelNotchEnabledKey), false));
    {
        QSettings defaults;
        // Both stored values are the opposite of their defaults, so the results below can only
        // come from the settings.
        defaults.setValue(QString::fromLatin1(tavrelSectionScenesKey), false);
        defaults.setValue(QString::fromLatin1(tavrelNotchEnabledKey), true);
    }
    EXPECT_FALSE(tavrelSectionEnabled(QString::fromLatin1(tavrelSectionScenesKey)));
    EXPECT_TRUE(tavrelSectionEnabled(QString::fromLatin1(tavrelNotchEnabledKey), false));
    EXPECT_FALSE(MenuModelContext::fromUserDefaults().scenesSectionEnabled);
    // This switch was never stored and stays on, so turning scenes off does not spill over.
    EXPECT_TRUE(MenuModelContext::fromUserDefaults().avFlowsSectionEnabled);
    {
        QSettings defaults;
        defaults.remove(QString::fromLatin1(tavrelSectionScenesKey));
    }
    // Removing the key brings back the default, not the last stored false.
    EXPECT_TRUE(tavrelSectionEnabled(QString::fromLatin1(tavrelSectionScenesKey)));
}

TEST(FrameMenuModel, AppleTvIdentity)
{
    struct Case {
        const char* device;
        bool apps;
    };
    // Each positive case holds a single sign, so one sign alone must be enough, wherever in the
    // device it stands. A media device whose name merely contains "TV" does not qualify.
    for (const Case& c : std::vector<Case>{
             {R"({"capabilities": {"apps": "yes"}})", true},
             {R"({"name": "Apple TV"})", true},
             {R"({"state": {"extras": {"platform": "AppleTV 4K"}}})", true},
             {R"({"driverKey": "atv-remote"})", true},
             {R"({"name": "Living Room TV", "kind": "media"})", false},
             {R"({"state": {"brand": ""}})", false},
         }) {
        EXPECT_EQ(supportsDeviceApps(json(c.device)), c.apps) << c.device;
    }
    // Shows the whole normalization at once: outer spaces and the trailing marks go, letters
    // become lower case, and the two dashes turn into one underscore.
    EXPECT_EQ(token(QStringLiteral("  Apple--TV!! ")), QStringLiteral("apple_tv"));
}

struct SignatureCase {
    const char* state;
    const char* signature;
};

TEST(FrameStructureSignature, Examples)
{
    // Four "#" separate pinned items, rooms, scenes, flows and music, so an empty document gives
    // "####" and then "0:::", the music part with no player. A room is written as id[devices],
    // with id:name:kind for a device, and rooms are joined by "|". Without an id, the label "L" or
    // the name "Den" stands in. An empty device still leaves "::", so adding one changes the
    // signature.
    for (const SignatureCase& c : std::vector<SignatureCase>{
             {"{}", "####0:::"},
             {R"({"pinned": [{"id": "p1"}],
                  "rooms": [{"id": "r1", "devices": [{"id": "d1", "name": "Lamp", "kind": "light"}]}],
                  "musicPlayer": {"available": true,
                                  "activePlayer": {"id": "a", "targetId": "t", "targetType": "group"}}})",
              "p1#r1[d1:Lamp:light]###1:a:t:group"},
             {R"({"pinned": [{"label": "L"}], "rooms": [{"name": "Den"}, {"id": "r2", "devices": [{}]}],
                  "scenes": [{"id": "s1"}, {"id": "s2"}], "avFlows": [{"id": "f"}]})",
              "L#Den[]|r2[::]#s1,s2#f#0:::"},
         }) {
        EXPECT_EQ(structureSignature(json(c.state)).toStdString(), c.signature);
    }
}

}  // namespace
}  // namespace corvane::menubar
