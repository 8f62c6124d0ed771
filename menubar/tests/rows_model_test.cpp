// Row content without widgets: power-name matching, switch state and
// enabling, command lists and grid geometry, device entry forms, climate and
// sensor texts, level ranges, program rows, and the light row's payloads.
#include "frame_menu_text.h"
#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/light_menu_item.h"
#include "menu/program_rows.h"
#include "menu/switch_rows.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::menubar {
namespace {

using testing::describe;
using testing::json;
using Lines = std::vector<std::string>;

// Gives the case tables below a short way to turn a literal into the object that the row functions
// take; the text goes through the shared json() helper unchanged.
QJsonObject device(const char* text)
{
    return json(text);
}

std::string keyOf(const std::optional<QJsonObject>& entry)
{
    return entry ? string(entry->value(u"key")).toStdString() : "<none>";
}

// Each device is asked twice, once per direction, so one row holds both answers and shows when a
// single command serves on as well as off.
struct PowerCase {
    const char* name;
    const char* device;
    const char* on;   // key of the command found for "on", or "<none>"
    const char* off;
};

// Names are compared in a normalised form: "Turn On", "LIGHTS-ON" and "switch off" all match
// although case and separators differ. What comes back is the command as the hub wrote it, because
// that key is later put into the request.
TEST(RowsPowerNames, MatchingByKeyThenLabelInListOrder)
{
    // In DirectNameBeatsToggle the toggle stands first in the list, yet "LIGHTS-ON" is found for
    // on and "switch off", from the other list, for off: a toggle is a fallback, whatever its
    // position. With the toggle alone, ToggleServesBoth, both directions return it.
    const std::vector<PowerCase> cases{
        {"KeyAsWritten", R"({"commands": {"primary": [{"key": "Turn On"}]}})", "Turn On", "<none>"},
        {"LabelMatches", R"({"commands": {"other": [{"key": "cmd_17", "label": "Power Off"}]}})", "<none>", "cmd_17"},
        {"ToggleServesBoth", R"({"commands": {"primary": [{"key": "power"}]}})", "power", "power"},
        {"DirectNameBeatsToggle",
         R"({"commands": {"primary": [{"key": "toggle"}, {"key": "LIGHTS-ON"}], "other": [{"key": "switch off"}]}})",
         "LIGHTS-ON", "switch off"},
        {"FirstInListWins", R"({"commands": {"primary": [{"key": "on"}, {"key": "turn_on"}]}})", "on", "<none>"},
        {"NavigationAndMediaNotConsulted",
         R"({"commands": {"navigation": [{"key": "turn_on"}], "media": [{"key": "off"}]}})", "<none>", "<none>"},
        {"DuplicatesCollapseToTheFirst",
         R"({"commands": {"primary": [{"key": "turn_on", "label": "A"}, {"key": "Turn On", "label": "B"}]}})",
         "turn_on", "<none>"},
        {"NoKeyNoLabelMatchesNothing", R"({"commands": {"primary": [{"itemId": "x"}]}})", "<none>", "<none>"},
        {"CommandsNotAnObject", R"({"commands": ["turn_on"]})", "<none>", "<none>"},
    };
    for (const PowerCase& c : cases) {
        // Parsed once and asked for both directions, so the two answers come from the same device.
        const QJsonObject d = device(c.device);
        EXPECT_EQ(keyOf(powerCommand(d, true)), c.on) << c.name;
        EXPECT_EQ(keyOf(powerCommand(d, false)), c.off) << c.name;
    }
    // The name tables, in order.
    EXPECT_EQ(powerOnCommandNames().size(), 7);
    // Of the off names the last one is checked, and of the toggle names below the first; the names
    // between them are left to the matching cases above.
    EXPECT_EQ(powerOffCommandNames().last(), QStringLiteral("turn_lights_off"));
    EXPECT_EQ(powerToggleCommandNames().first(), QStringLiteral("toggle"));
}

// For each direction a specific item id is looked for before the shared toggle id. Being present
// is what counts: an empty onItemId still hides the toggle, so the answer is the empty string and
// not "t".
TEST(RowsPowerNames, ItemIdsComeFirstAndAPresentMemberWins)
{
    struct Case {
        const char* power;
        const char* on;
        const char* off;
    };
    // The third case shows both rules at once: on finds its own member, which is empty, and
    // returns ""; off has no member of its own and falls back to "t".
    for (const Case& c : std::vector<Case>{
             {R"({"onItemId": "a1", "offItemId": "a2"})", "a1", "a2"},
             {R"({"toggleItemId": "t"})", "t", "t"},
             {R"({"onItemId": "", "toggleItemId": "t"})", "", "t"},
             {R"({})", "", ""},
         }) {
        const QJsonObject power = json(c.power);
        EXPECT_EQ(powerItemId(power, true).toStdString(), c.on) << c.power;
        EXPECT_EQ(powerItemId(power, false).toStdString(), c.off) << c.power;
    }
}

// The expected state lists the switch position, whether it is enabled, its tool tip and last a
// flag for an action under way, which a single case sets.
struct SwitchCase {
    const char* name;
    const char* device;
    bool pending;
    SwitchRowState expected;
};

// A switch is enabled when its state is known, the device is available, no action runs and the
// opposite position can be sent. A switch that is on therefore needs a way to go off, not a way to
// go on.
TEST(RowsSwitchState, PositionTooltipAndEnabling)
{
    // OnlyOnItem is on and has just an item for on, so the next click would have nothing to send
    // and the switch is disabled. Adding the turn_off command in the next case enables it. The
    // text "off" is read as a state like false, while a missing isOn gives neither on nor off.
    const std::vector<SwitchCase> cases{
        {"OnWithToggleItem", R"({"id": "s", "power": {"isOn": true, "toggleItemId": "t"}})", false,
         {true, true, "On"}},
        {"StateAbsent", R"({"id": "s", "power": {"toggleItemId": "t"}})", false, {false, false, "State unavailable"}},
        {"Off", R"({"id": "s", "power": {"isOn": "off", "toggleItemId": "t"}})", false, {false, true, "Off"}},
        {"OnlyOnItem", R"({"id": "s", "power": {"isOn": true, "onItemId": "a"}})", false, {true, false, "On"}},
        {"OnItemAndOffCommand",
         R"({"id": "s", "power": {"isOn": true, "onItemId": "a"}, "commands": {"other": [{"key": "turn_off"}]}})",
         false, {true, true, "On"}},
        {"Unavailable", R"({"id": "s", "available": false, "power": {"isOn": true, "toggleItemId": "t"}})", false,
         {true, false, "On"}},
        {"ActionUnderWay", R"({"id": "s", "power": {"isOn": true, "toggleItemId": "t"}})", true,
         {true, false, "On", true}},
        // Without an id the switch is offered like any other; a toggle sends nothing and goes back.
        {"NoId", R"({"power": {"isOn": true, "toggleItemId": "t"}})", false, {true, true, "On"}},
        {"PowerNotAnObject", R"({"id": "s", "power": true})", false, {false, false, "State unavailable"}},
    };
    for (const SwitchCase& c : cases) {
        QSet<QString> pending;
        if (c.pending) {
            // The mark for a power action is "power:" followed by the device id. A change to this
            // form has to be made wherever the mark is set and looked up, or the row stays
            // clickable during a request.
            pending.insert(QStringLiteral("power:s"));
        }
        EXPECT_EQ(switchRowState(device(c.device), pending), c.expected) << c.name;
    }
}

// Two filters over the same list: the first removes repeats and commands without a name, the
// second also removes those that a plain button could not send.
TEST(RowsCommands, UniqueActionableAndTokens)
{
    // The first three entries all reduce to play_pause, so one is kept. The entry with an empty
    // key is dropped without looking at its label, and so is the empty object. That leaves
    // play_pause, volume, input and Stop.
    const JsonObjectList commands = array(json(R"({"list": [
        {"key": "play_pause"}, {"label": "Play / Pause"}, {"key": "Play/Pause"},
        {"key": "", "label": "Ignored because the key is present"},
        {"key": "volume", "payloadHint": "level"},
        {"key": "input", "payloadHint": "source", "itemId": "i1"},
        {"label": "Stop"}, {}]})")
                                               .value(u"list"));
    const JsonObjectList unique = uniqueCommands(commands);
    ASSERT_EQ(unique.size(), 4);
    EXPECT_EQ(string(unique[0].value(u"key")), QStringLiteral("play_pause"));
    EXPECT_EQ(string(unique[3].value(u"label")), QStringLiteral("Stop"));
    // Volume needs a payload that a button cannot give and is dropped. Input has a payload hint
    // too but also an item to run, so it stays, and the three left are play_pause, input and Stop.
    const JsonObjectList actionable = actionableCommands(commands);
    ASSERT_EQ(actionable.size(), 3);
    EXPECT_EQ(string(actionable[1].value(u"key")), QStringLiteral("input"));

    // Letters become lower case, a run of other characters becomes one underscore, and underscores
    // at the ends go. Text made of separators alone therefore gives an empty token, which names no
    // command.
    EXPECT_EQ(token(QStringLiteral("  Volume Up!  ")), QStringLiteral("volume_up"));
    EXPECT_EQ(token(QStringLiteral("__--__")), QString());
    // Empty entries are dropped and the number 2 is taken as the text "2". A value that is not a
    // list gives an empty list, not a list of one.
    EXPECT_EQ(stringArray(json(R"({"v": ["a", "", 2]})").value(u"v")), (QStringList{"a", "2"}));
    EXPECT_TRUE(stringArray(QJsonValue(QStringLiteral("a"))).isEmpty());
}

// Height and button frames must agree on three buttons per row, or the last row would fall outside
// the grid's widget.
TEST(RowsCommands, GridGeometry)
{
    struct Case {
        int count;
        int height;
    };
    // The height is 22 plus 30 for each started row of three: 4 buttons need two rows, 22 + 60 =
    // 82, and 7 need three, 112. A count of zero still takes one row.
    for (const Case& c : std::vector<Case>{{1, 52}, {3, 52}, {4, 82}, {7, 112}, {0, 52}}) {
        EXPECT_EQ(commandGridHeight(c.count), c.height) << c.count;
    }
    // Seven buttons: three columns at 14, 109 and 204, rows 30 apart from the top.
    EXPECT_EQ(commandButtonFrame(0, 7), QRect(14, 60, 88, 24));
    // The y value counts up from the bottom edge. Button 4 of 7 is in the middle one of three
    // rows, so y is (3 - 1 - 1) * 30 = 30, and in the second column, 14 + 95 = 109.
    EXPECT_EQ(commandButtonFrame(4, 7), QRect(109, 30, 88, 24));
    EXPECT_EQ(commandButtonFrame(5, 7), QRect(204, 30, 88, 24));
    EXPECT_EQ(commandButtonFrame(6, 7), QRect(14, 0, 88, 24));
}

struct TextCase {
    const char* input;
    const char* expected;  // "<none>" for no text
};

// The three functions differ in how they report that there is nothing to show: climate and status
// text are absent, while the sensor text has a fixed sentence of its own.
TEST(RowsTexts, ClimateSensorAndStatus)
{
    // Parts are joined by two spaces and missing ones are skipped. An underscore does not start a
    // new word, hence "Heat_cool" but "Fan Only". The number 21.96 keeps its decimal as 22.0 while
    // 21.996 appears as 22, so dropping every ".0" after rounding would be wrong.
    for (const TextCase& c : std::vector<TextCase>{
             {R"({"currentTemperature": 21.5, "targetTemperature": 22, "mode": "heat"})", "Now 21.5  Target 22  Heat"},
             {R"({"mode": "heat_cool"})", "Heat_cool"},
             {R"({"mode": "FAN only"})", "Fan Only"},
             {R"({"currentTemperature": "21.996"})", "Now 22"},
             {R"({"currentTemperature": 21.96})", "Now 22.0"},
             {R"({})", "<none>"},
         }) {
        const auto text = climateStatusText(json(c.input));
        EXPECT_EQ(text ? text->toStdString() : "<none>", c.expected) << c.input;
    }
    // A temperature that is not a number counts as missing rather than being shown, and with no
    // humidity beside it the fixed sentence takes over.
    for (const TextCase& c : std::vector<TextCase>{
             {R"({"temperature": 20, "humidity": 51})", "Temperature 20  Humidity 51%"},
             {R"({"humidity": 40})", "Humidity 40%"},
             {R"({"temperature": "x"})", "No sensor readings"},
             {R"({})", "No sensor readings"},
         }) {
        EXPECT_EQ(sensorReadingText(json(c.input)).toStdString(), c.expected) << c.input;
    }
    // A reason that has text wins over any reading; an empty one is passed over and the state is
    // used. A status must be text, so the number 3 gives nothing, as does a state that is not an
    // object.
    for (const TextCase& c : std::vector<TextCase>{
             {R"({"unavailableReason": "Bridge offline", "state": {"currentTemperature": 20}})", "Bridge offline"},
             {R"({"unavailableReason": "", "state": {"temperature": 19.5}})", "19.5"},
             {R"({"state": {"status": 3}})", "<none>"},
             {R"({"state": {"status": "Open"}})", "Open"},
             {R"({"state": "on"})", "<none>"},
         }) {
        const auto text = statusText(json(c.input));
        EXPECT_EQ(text ? text->toStdString() : "<none>", c.expected) << c.input;
    }
}

// Ranges are put in order before use, because sliders and steppers built on them need a minimum
// that is not above the maximum.
TEST(RowsRanges, OrderedRangesAndAbsentNumbers)
{
    struct Case {
        const char* control;
        LevelRange expected;
    };
    // The expected triple is value, minimum, maximum. Without a value the minimum serves, so
    // {"min": 10} starts at 10. Reversed limits are swapped, numeric text is read as a number, and
    // "inf" and "nan" count as absent.
    for (const Case& c : std::vector<Case>{
             {R"({})", {0, 0, 100}},
             {R"({"value": 42.6, "min": 1, "max": 254})", {42.6, 1, 254}},
             {R"({"min": 10})", {10, 10, 100}},
             {R"({"value": 5, "min": 100, "max": 0})", {5, 0, 100}},
             {R"({"value": "inf", "min": "nan", "max": "50"})", {0, 0, 50}},
         }) {
        EXPECT_EQ(levelRange(json(c.control), 0, 100), c.expected) << c.control;
    }
    // Colour temperature: defaults 153 to 500, starting in the middle.
    EXPECT_EQ(levelRange(json("{}"), 153, 500, true), (LevelRange{326.5, 153, 500}));
    // The swap comes before the middle is taken: (153 + 500) / 2 = 326.5 either way round.
    EXPECT_EQ(levelRange(json(R"({"min": 500, "max": 153})"), 153, 500, true), (LevelRange{326.5, 153, 500}));

    // The temperature stepper always reaches the current target.
    struct StepperCase {
        const char* climate;
        StepperRange expected;
    };
    // The start value is the target, else the current reading, else 22. The usual 5 to 35 is then
    // widened to hold it: a target of 40 lifts the maximum to 40, and a reading of 3 lowers the
    // minimum to 3.
    for (const StepperCase& c : std::vector<StepperCase>{
             {R"({})", {22, 5, 35}},
             {R"({"targetTemperature": 40})", {40, 5, 40}},
             {R"({"currentTemperature": 3})", {3, 3, 35}},
             {R"({"targetTemperature": 21.5, "currentTemperature": 30})", {21.5, 5, 35}},
         }) {
        EXPECT_EQ(climateStepperRange(json(c.climate)), c.expected) << c.climate;
    }
}

// The kind and the controls a device has together decide its form: a light row, a switch, a
// submenu, an action or a plain line. In the expected text the part after the slash is the status
// line.
TEST(RowsDeviceEntries, FormByKindAndControls)
{
    struct Case {
        const char* name;
        const char* device;
        Lines expected;
        bool appleTvOn = true;
    };
    // A light needs a power object or a colour control to get the light row, else it becomes a
    // submenu. A switch is disabled when the opposite position cannot be sent, while the power row
    // of a device of no kind stays enabled. Names fall back to "Light" or "Device".
    const std::vector<Case> cases{
        {"LightRow", R"({"id": "l", "name": "Lamp", "kind": "light", "power": {"isOn": true}})", {"C light"}},
        {"PlainLightSubmenu", R"({"id": "l", "kind": "light", "state": {"status": "Idle"}})", {"S Light > / Idle"}},
        {"ColourOnlyLight", R"({"id": "l", "kind": "light", "color": {"command": "set_color"}})", {"C light"}},
        {"SwitchRow", R"({"id": "s", "name": "Fan", "kind": "switch", "power": {"isOn": true, "toggleItemId": "t"}})",
         {"T Fan [on]"}},
        {"SwitchThatCannotBeSwitched", R"({"id": "s", "name": "Fan", "kind": "switch", "power": {"isOn": true}})",
         {"T Fan [on] (disabled)"}},
        {"SwitchWithoutPowerIsPlain", R"({"id": "s", "name": "Fan", "kind": "switch"})", {"P Fan"}},
        {"PowerRow", R"({"id": "x", "name": "Heater", "power": {"isOn": false, "onItemId": "a"}})", {"T Heater [off]"}},
        // Enabled whenever there is a power object (a click with nothing to send says so).
        {"PowerRowWithNothingToSend", R"({"id": "x", "name": "Heater", "power": {"isOn": false}})",
         {"T Heater [off]"}},
        {"ItemRow", R"({"name": "Gadget", "items": [{"id": "g1"}, {"id": "g2"}], "state": {"status": "Ready"}})",
         {"A Gadget / Ready"}},
        {"ItemWithoutIdShownAsUsual", R"({"name": "Gadget", "items": [{"programId": "g1"}]})", {"A Gadget"}},
        {"Nameless", R"({})", {"P Device"}},
        {"AppleTvLeftOut", R"({"id": "a", "kind": "media", "driverKey": "apple_tv"})", {}, false},
        {"UnavailableStillShown", R"({"id": "c", "name": "Blinds", "kind": "cover", "available": false,
            "unavailableReason": "Bridge offline", "commands": {"primary": [{"key": "open"}]}})",
         {"S Blinds > / Bridge offline"}},
    };
    for (const Case& c : cases) {
        MenuModelContext context;
        context.appleTvSectionEnabled = c.appleTvOn;
        // The function appends, so every case starts from an empty list; for the device left out
        // the list has to stay empty.
        MenuRows rows;
        appendDeviceRows(rows, device(c.device), QStringLiteral("room:r"), context);
        EXPECT_EQ(describe(rows), c.expected) << c.name;
    }
}

// One climate device with every group of controls, to fix the order of the rows, which the indexes
// used further down depend on.
TEST(RowsDeviceEntries, SubmenuRowsInOrder)
{
    MenuRows rows;
    appendDeviceRows(rows, device(R"({"id": "t", "name": "Thermostat", "kind": "climate",
        "power": {"isOn": true, "toggleItemId": "p"},
        "brightness": {"value": 2, "command": "set_fan"},
        "climate": {"currentTemperature": 21.5, "targetTemperature": 40, "mode": "AUTO",
                    "modes": ["cool", "heat", "auto", "dry", "fan", "off"], "modeCommand": "set_mode",
                    "targetCommand": ""},
        "sensor": {"humidity": 40},
        "commands": {"primary": [{"key": "boost"}, {"key": "eco"}], "other": [{"key": "Boost"}],
                     "navigation": [{"key": "up", "payloadHint": "x"}]}})"),
                     QStringLiteral("room:r"), {});
    // Fatal on purpose: the lines that follow index into rows[0] and would read past the end of an
    // empty list.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(describe(rows[0].children),
              (Lines{"T Thermostat [on]", "C slider", "P Now 21.5  Target 40  Auto", "C segmented", "C stepper",
                     "P Humidity 40%", "---", "C commandGrid"}));
    // On a climate device the brightness object is taken as the fan speed, which changes both the
    // title and the member name that the level is sent under.
    const MenuRow& fan = rows[0].children[1];
    EXPECT_EQ(fan.title, QStringLiteral("Fan"));
    EXPECT_EQ(fan.data.value(u"payloadKey").toString(), QStringLiteral("fanSpeed"));
    // The target of 40 lies above the usual limit of 35, so the row carries the widened maximum.
    const MenuRow& stepper = rows[0].children[4];
    EXPECT_EQ(stepper.data.value(u"max").toDouble(), 40);
    EXPECT_TRUE(stepper.enabled) << "an empty target command only moves the value label";
    const MenuRow& grid = rows[0].children[7];
    EXPECT_EQ(grid.title, QStringLiteral("Commands"));
    // Boost and eco remain: the second "Boost" is a repeat, and "up" asks for a payload without
    // having an item to run.
    EXPECT_EQ(grid.data.value(u"commands").toArray().size(), 2);

    // A climate device's brightness without a command gives no fan slider; a
    // cover's gives a brightness slider that only moves its value label.
    rows.clear();
    // The empty sensor object still gives a line, since the object being present is what asks for
    // the row.
    appendDeviceRows(rows, device(R"({"id": "t", "kind": "climate", "brightness": {"value": 1}, "sensor": {}})"),
                     QStringLiteral("r"), {});
    EXPECT_EQ(describe(rows[0].children), (Lines{"P No sensor readings"}));
    rows.clear();
    appendDeviceRows(rows, device(R"({"id": "c", "kind": "cover", "brightness": {"value": 1}})"), QStringLiteral("r"), {});
    ASSERT_EQ(describe(rows[0].children), (Lines{"C slider"}));
    EXPECT_TRUE(rows[0].children[0].enabled);
}

// Program rows mark a run by the bare item id, without the "power:" prefix that device switches
// use.
TEST(RowsProgramRows, StatesAndRunnability)
{
    MenuModelContext context;
    context.pendingControlIds.insert(QStringLiteral("f1"));
    // With its id marked as pending the row shows "Running..." and is disabled, but it keeps the
    // on position.
    const MenuRow flow = programScriptRow(
        json(R"({"id": "f1", "label": "Cinema", "builderType": "av_flow", "toggle": {"capable": true, "isOn": true}})"),
        QStringLiteral("avflows"), context);
    EXPECT_EQ(describe({flow}), (Lines{"T Cinema [on] / Running... (disabled)"}));
    EXPECT_EQ(flow.accessibilityLabel, QStringLiteral("Cinema AV Flow"));

    // Without a toggle the row is an action, and its spoken name says what a click does, "Run
    // Evening scene", where the switch above names just the thing it controls.
    const MenuRow scene = programScriptRow(json(R"({"id": "s1", "label": "Evening", "programBuilderType": "scene"})"),
                                           QStringLiteral("scenes"), {});
    EXPECT_EQ(describe({scene}), (Lines{"A Evening"}));
    EXPECT_EQ(scene.renderer, QStringLiteral("programRun"));
    EXPECT_EQ(scene.accessibilityLabel, QStringLiteral("Run Evening scene"));

    // Only a program id: the row is shown as usual; running it sends nothing.
    const MenuRow noId = programScriptRow(json(R"({"programId": "p9", "label": "Old", "scene": {}})"),
                                          QStringLiteral("scenes"), {});
    EXPECT_TRUE(noId.enabled);
    EXPECT_EQ(noId.command.name, QStringLiteral("runItem"));

    // Toggle members are read loosely: "yes" counts as capable and "on" as on. A missing label
    // becomes "Control".
    EXPECT_EQ(describe({pinnedRow(json(R"({"id": "p", "toggle": {"capable": "yes", "isOn": "on"}})"))}),
              (Lines{"T Control [on]"}));
    // Pinned rows are always enabled; one without an id runs nothing.
    EXPECT_EQ(describe({pinnedRow(json(R"({"label": "Orphan"})"))}), (Lines{"A Orphan"}));
    EXPECT_EQ(scriptCountText(1), QStringLiteral("1 script"));
    EXPECT_EQ(scriptCountText(3), QStringLiteral("3 scripts"));
}

// One picked colour or level is sent under several member names, and these checks keep the copies
// equal to each other.
TEST(RowsLightPayloads, ColourTemperatureAndLevels)
{
    struct Case {
        double hue;
        double saturation;
        const char* hex;
        int r, g, b;
    };
    // At hue 30 green is half of 255, rounded up to 128 or 80 in hex. Values out of range are
    // clamped, not wrapped: -20 becomes 0 and gives pure red, where wrapping to 340 would have
    // added blue.
    for (const Case& c : std::vector<Case>{
             {30, 100, "#FF8000", 255, 128, 0},
             {237.6470588, 100, "#000AFF", 0, 10, 255},
             {0, 0, "#FFFFFF", 255, 255, 255},
             {360, 100, "#FF0000", 255, 0, 0},
             {-20, 150, "#FF0000", 255, 0, 0},
         }) {
        const QJsonObject payload = colorPayload(pickerColor(c.hue, c.saturation));
        // The six are hex, rgb, hue, sat, saturation and hs; hs repeats hue and saturation as a
        // pair.
        EXPECT_EQ(payload.keys().size(), 6) << c.hex;
        EXPECT_EQ(payload.value(u"hex").toString().toStdString(), c.hex);
        EXPECT_EQ(payload.value(u"rgb").toArray(), (QJsonArray{c.r, c.g, c.b})) << c.hex;
        EXPECT_EQ(payload.value(u"sat"), payload.value(u"saturation"));
        const QJsonArray hs = payload.value(u"hs").toArray();
        EXPECT_EQ(hs.at(0), payload.value(u"hue"));
        EXPECT_EQ(hs.at(1), payload.value(u"sat"));
    }
    // Hue 360 is the same colour as hue 0.
    EXPECT_EQ(colorPayload(pickerColor(360, 80)), colorPayload(pickerColor(0, 80)));
    EXPECT_NEAR(colorPayload(pickerColor(120, 50)).value(u"hue").toDouble(), 120, 0.05);
    EXPECT_NEAR(colorPayload(pickerColor(120, 50)).value(u"sat").toDouble(), 50, 0.05);

    // The value is rounded to a whole number first, so all five members carry the same 370.
    const QJsonObject ct = colorTemperaturePayload(370.4);
    EXPECT_EQ(ct, (QJsonObject{{"ct", 370}, {"colorTemp", 370}, {"colorTemperature", 370}, {"mireds", 370},
                               {"value", 370}}));
    EXPECT_EQ(levelPayload(QStringLiteral("brightness"), 43),
              (QJsonObject{{"brightness", 43}, {"level", 43}, {"value", 43}, {"percent", 43}}));
    // One control with a command is enough. A control whose command is empty counts as none, so
    // the light gets no colour button for it.
    EXPECT_TRUE(hasLightColorControls(std::nullopt, json(R"({"command": "ct"})")));
    EXPECT_FALSE(hasLightColorControls(json(R"({"command": ""})"), std::nullopt));
}

}  // namespace
}  // namespace corvane::menubar
