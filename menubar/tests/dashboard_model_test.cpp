// What the dashboard shows, without a display: the search tests, the tab
// counts, the rows of the Devices and Automations tabs, the content of item,
// device, climate and music rows, and the payloads the controls send.
#include "dashboard/dashboard_model.h"
#include "frame_menu_text.h"
#include "hub/light_payloads.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::menubar {
namespace {

using testing::json;

// One line per row: "H Title 3" (section, count), "I id" (item), "D name",
// "B name" (brightness), "C name" (colour), "M name" (mode), "T name"
// (temperature), "! title / subtitle" (message).
std::vector<std::string> describe(const DashboardRows& rows)
{
    std::vector<std::string> lines;
    for (const DashboardRow& row : rows) {
        // Read before the switch because six of the row kinds are labelled by it. Headers and
        // messages use their own title, and an item is shown by its control id.
        const QString name = string(row.object.value(u"name"));
        QString line;
        switch (row.kind) {
        case DashboardRowKind::SectionHeader:
            // The test is on whether a count is set, not on its value, so a section with a count
            // of zero still prints it, as in "H Room 0". A header without a count ends after its
            // title.
            line = QStringLiteral("H ") + row.title + (row.count ? QStringLiteral(" ") + QString::number(*row.count) : QString());
            break;
        case DashboardRowKind::Message:
            line = QStringLiteral("! ") + row.title + QStringLiteral(" / ") + row.subtitle;
            break;
        case DashboardRowKind::Item:
            line = QStringLiteral("I ") + controlId(row.object);
            break;
        case DashboardRowKind::Device:
            line = QStringLiteral("D ") + name;
            break;
        case DashboardRowKind::BrightnessSlider:
            line = QStringLiteral("B ") + name;
            break;
        case DashboardRowKind::LightColor:
            line = QStringLiteral("C ") + name;
            break;
        case DashboardRowKind::ClimateMode:
            line = QStringLiteral("M ") + name;
            break;
        case DashboardRowKind::ClimateTemperature:
            line = QStringLiteral("T ") + name;
            break;
        default:
            // The remaining kinds share one line, so a music row that turned up in a Devices or
            // Automations listing would fail the comparison instead of vanishing from it.
            line = QStringLiteral("? music");
        }
        lines.push_back(line.toStdString());
    }
    return lines;
}

using Lines = std::vector<std::string>;

DashboardRows deviceRows(const char* state, const QString& query = {}, const DashboardMarks& marks = {})
{
    // The document is a local that outlives the call but not the return, so the rows handed back
    // must own the objects that describe() reads from them later.
    const StateDocument document = json(state);
    return dashboardDeviceRows(DashboardContext{document, query, marks});
}

DashboardRows programRows(const char* state, const QString& query = {})
{
    const StateDocument document = json(state);
    // Empty marks are enough here: the listings built from these rows hold ids, titles and counts,
    // not the running or failed state.
    const DashboardMarks marks;
    return dashboardProgramRows(DashboardContext{document, query, marks});
}

TEST(DashboardModel, SearchTestsFollowTheQueryAsTyped)
{
    const QJsonObject device = json(R"({"name": "Island Pendants", "kind": "light", "room": "Kitchen"})");
    const QJsonObject spaced = json(R"({"label": "Good Night", "name": "x"})");
    struct Case {
        const char* query;
        // A reference, so the two objects above have to be named variables that live as long as
        // the table.
        const QJsonObject& object;
        bool general;
        bool label;
    } cases[] = {
        {"", device, true, true},
        {"   ", device, true, true},       // blank: everything matches
        {"KIT", device, true, false},      // room, any case; no label at all
        {"pendants", device, true, false},
        {"kitchen light", device, true, false},  // name, label, room, kind, ... joined by one space
        {"light kit", device, false, false},
        {" night", spaced, true, true},      // a leading space is kept
        {" good", spaced, true, false},      // the joined text has it, the label does not
        {"night ", spaced, true, false},
        {"night  x", spaced, false, false},
        {"x", spaced, true, false},
    };
    // With name "x" and label "Good Night" the name comes first in the joined text, so " good" is
    // found across the join while "night  x" is not. "light kit" fails because the words must
    // stand in the joined order, where the room comes before the kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(dashboardMatchesSearch(c.object, QString::fromUtf8(c.query)), c.general);
        // The label test gets the same query as the general one. A blank query passes even for the
        // device that has no label, while "pendants" fails there because the name is not
        // consulted.
        EXPECT_EQ(dashboardLabelMatches(c.object, QString::fromUtf8(c.query)), c.label);
    }
}

TEST(DashboardModel, TabCountsIgnoreSearchAndCountDistinctAutomations)
{
    struct Case {
        const char* state;
        int devices, music, programs;
    } cases[] = {
        {"{}", 0, 0, 0},
        {R"({"rooms": [{"devices": [{}, {}]}, {"devices": {"a": 1}}, {"devices": [{}]}]})", 3, 0, 0},
        {R"({"rooms": [{"devices": [{}]}, 7]})", 0, 0, 0},  // not a list of objects
        {R"({"musicPlayer": {"players": [{"id": "a"}, {"id": "b"}]}})", 0, 2, 0},
        {R"({"musicPlayer": [{"players": [{"id": "a"}]}]})", 0, 0, 0},
        {R"({"avFlows": [{"id": "f1", "programId": "p1"}, {"id": "f2"}],
             "programScenes": [{"id": "s1", "programId": "p1"}, {"id": "s2"}, {"label": "no key"}]})",
         0, 0, 3},
    };
    // In the second case the rooms give 2 + 0 + 1 = 3, as a devices member that is an object adds
    // nothing. A bare 7 among the rooms makes the whole list count as 0. In the last case "p1" is
    // shared by a flow and a scene and counts once, "f2" and "s2" follow by their ids, and the
    // scene with neither key is left out, which makes 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The function takes the state and no query, which is how the counts stay the same while a
        // search is typed.
        const auto tabs = dashboardTabs(json(c.state));
        // Must stop the test on failure, because the next lines index the three tabs without a
        // check.
        ASSERT_EQ(tabs.size(), 3u);
        EXPECT_EQ(tabs[0].count, c.devices);
        EXPECT_EQ(tabs[1].count, c.music);
        EXPECT_EQ(tabs[2].count, c.programs);
    }
    // Twelve empty objects are enough: a device needs no members to be counted. The title puts the
    // number after the name, and a tab with nothing in it shows 0 rather than dropping the number.
    const auto tabs = dashboardTabs(json(R"({"rooms": [{"devices": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]}]})"));
    EXPECT_EQ(dashboardTabTitle(tabs[0]), "Devices 12");
    EXPECT_EQ(dashboardTabTitle(tabs[2]), "Automations 0");
    EXPECT_EQ(dashboardSearchPlaceholder("music"), "Search players");
    EXPECT_EQ(dashboardSearchPlaceholder("programs"), "Search flows and scenes");
    // A tab id without a text of its own falls back to the devices wording.
    EXPECT_EQ(dashboardSearchPlaceholder("settings"), "Search devices");
}

TEST(DashboardModel, PayloadsCarryEveryKeyWithWholeNumbers)
{
    // Halves round away from zero: 54.5 becomes 55 and, below, -0.5 becomes -1, where adding a
    // half and rounding down would give 0. The level payload does not hold its value to a range,
    // so a caller has to pass one that is already within it.
    EXPECT_EQ(dashboardLevelPayload("brightness", 54.5),
              json(R"({"brightness": 55, "level": 55, "value": 55})"));
    EXPECT_EQ(dashboardLevelPayload("brightness", -0.5), json(R"({"brightness": -1, "level": -1, "value": -1})"));
    EXPECT_EQ(colorTemperaturePayload(370.5),
              json(R"({"ct": 371, "colorTemp": 371, "colorTemperature": 371, "mireds": 371, "value": 371})"));
    // Temperatures are sent unrounded, unlike levels and colour temperatures, since the target
    // moves in half degrees by default.
    EXPECT_EQ(climateTemperaturePayload(21.5), json(R"({"temperature": 21.5, "targetTemperature": 21.5, "value": 21.5})"));

    struct Colour {
        QColor color;
        const char* payload;
    } colours[] = {
        {QColor(255, 0, 0), R"({"hue": 0, "sat": 100, "saturation": 100, "hs": [0, 100], "rgb": [255, 0, 0], "hex": "#FF0000"})"},
        {QColor(255, 255, 255), R"({"hue": 0, "sat": 0, "saturation": 0, "hs": [0, 0], "rgb": [255, 255, 255], "hex": "#FFFFFF"})"},
        {QColor(128, 128, 128), R"({"hue": 0, "sat": 0, "saturation": 0, "hs": [0, 0], "rgb": [128, 128, 128], "hex": "#808080"})"},
        {QColor(0, 0, 0), R"({"hue": 0, "sat": 0, "saturation": 0, "hs": [0, 0], "rgb": [0, 0, 0], "hex": "#000000"})"},
    };
    // QColor reports a hue of -1 for white, greys and black, so the payload has to turn that into
    // 0. Those three share "hs" [0, 0] and differ just in "rgb" and "hex", because hue and
    // saturation carry no brightness.
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(colorPayload(c.color), json(c.payload));
    }

    struct Volume {
        double value;
        double sent;
    } volumes[] = {{41.6, 42}, {41.5, 42}, {150, 100}, {-3, 0}, {std::nan(""), 0},
                   {std::numeric_limits<double>::infinity(), 0}};
    // Values are rounded and held between 0 and 100, so 41.5 gives 42 and 150 gives 100. Infinity
    // gives 0 rather than 100, which means the check for a finite number has to come before the
    // limit is applied.
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.value);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ(musicVolumePayload(v.value), (QJsonObject{{"volume", v.sent}}));
    }
}

TEST(DashboardModel, LightColourWellAndWarmthFromTheDevice)
{
    // The colour has a command but no hue or saturation, so the well falls back to 38 degrees and
    // 85 percent. Its brightness comes from the second argument, not from the device.
    const LightColorContent defaults = lightColorContent(json(R"({"color": {"command": "set_color"}})"), 1.0);
    EXPECT_EQ(defaults.colorCommand, "set_color");
    // QColor keeps its components as small integers or narrow floats, so the fractions are
    // compared with a tolerance instead of exactly.
    EXPECT_NEAR(defaults.wellColor.hsvHueF(), 38.0 / 360, 0.01);
    EXPECT_NEAR(defaults.wellColor.hsvSaturationF(), 0.85, 0.01);
    EXPECT_NEAR(defaults.wellColor.valueF(), 1.0, 0.01);
    // An empty command is how the content says that the device has no warmth to control.
    EXPECT_TRUE(defaults.warmthCommand.isEmpty());

    // Out-of-range input on purpose. A hue of 400 is taken as a full turn; wrapping it to 40 would
    // read about 0.11 and fail the check. A saturation of 140 is held at 100 percent.
    const LightColorContent dark =
        lightColorContent(json(R"({"color": {"hue": 400, "saturation": 140, "command": "c"},
                                   "colorTemperature": {"value": 900, "min": 500, "max": 153, "command": "ct"}})"),
                          0.7);
    EXPECT_NEAR(dark.wellColor.hsvHueF(), 0.0, 0.01);  // a full turn and more is red again
    EXPECT_NEAR(dark.wellColor.hsvSaturationF(), 1.0, 0.01);
    EXPECT_NEAR(dark.wellColor.valueF(), 0.7, 0.01);
    EXPECT_EQ(dark.warmthCommand, "ct");
    // The fields are value, lower bound, upper bound. The device sends 500 and 153 the wrong way
    // round, so they are swapped first, and then 900 is brought down to 500. Limiting the value
    // before the swap would work against an empty range.
    EXPECT_EQ(dark.warmth, (LevelRange{500, 153, 500}));  // bounds put in order, value kept inside
}

TEST(DashboardModel, ItemRowsShowMarksStatusAndTheRightControl)
{
    DashboardMarks marks;
    // Marks are keyed by control id. A pending id gives "Running..." and disables the row. A
    // failed one leaves it enabled for another try, and the row says "Failed" rather than the
    // hub's own message.
    marks.pendingControlIds.insert("busy");
    marks.failedControlMessages["broken"] = "Hub said no";
    struct Case {
        const char* item;
        const char* status;  // "" for none
        int height;
        const char* symbol;
        bool toggle;
        bool isOn;
        bool enabled;
        const char* accessibility;
    } cases[] = {
        {R"({"id": "busy", "label": "Lights"})", "Running...", 52, "slider.horizontal.3", false, false, false,
         "Run Lights scene"},
        {R"({"id": "broken", "label": "Away", "builderType": "scene", "scene": {"active": true}})", "Failed", 52,
         "sparkles", false, false, true, "Run Away scene"},
        {R"({"id": "s", "label": "Eve", "builderType": "scene", "toggle": {"capable": true, "isOn": true},
             "scene": {"active": false}})",
         "Inactive", 52, "sparkles", false, false, true, "Run Eve scene"},
        {R"({"id": "f", "label": "Movie", "builderType": "av_flow", "scene": {"reversible": true, "active": "yes"}})",
         "Active", 52, "rectangle.connected.to.line.below", true, true, true, "Movie AV Flow"},
        {R"({"id": "x", "name": "Fan", "toggle": {"capable": "1"}})", "", 42, "slider.horizontal.3", true, false, true,
         "Run Fan scene"},
        {R"({"id": "l", "label": "Lamp", "icon": "Light"})", "", 42, "slider.horizontal.3", false, false, true,
         "Run Lamp scene"},
        {R"({"id": "l", "label": "Lamp", "icon": "lightbulb.slash"})", "", 42, "lightbulb", false, false, true,
         "Run Lamp scene"},
        {R"({"id": "t", "icon": "apple-tv"})", "", 42, "tv", false, false, true, "Run Automation scene"},
        {R"({"id": "p", "icon": "program"})", "", 42, "sparkles", false, false, true, "Run Automation scene"},
    };
    // "Away" is an active scene yet shows "Failed", so a failure outranks the scene's state. "Eve"
    // offers a toggle that is on, but being a scene it keeps the run button and takes "Inactive"
    // from its scene member. "Movie" gets a toggle because its flow is reversible, and the text
    // "yes" reads as on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const ItemRowContent content = itemRowContent(json(c.item), marks);
        EXPECT_EQ(content.status.value_or(QString()), QString::fromUtf8(c.status));
        EXPECT_EQ(content.failed, std::string(c.status) == "Failed");
        // The height follows the status line: 52 with one and 42 without. A change to when a
        // status appears therefore also moves the rows below it.
        EXPECT_EQ(content.height, c.height);
        // The builder type decides the symbol for scenes and flows, and the icon text does so for
        // the plain items. "lightbulb.slash" is reduced to "lightbulb", while the icon "Light"
        // ends at the general slider symbol.
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_EQ(content.control == ItemRowContent::Control::Toggle, c.toggle);
        EXPECT_EQ(content.isOn, c.isOn);
        EXPECT_EQ(content.enabled, c.enabled);
        EXPECT_EQ(content.accessibilityLabel, c.accessibility);
    }
    EXPECT_EQ(itemRowContent(json(R"({"label": "No id"})"), marks).title, "No id");
    // A row with neither label nor name is titled "Control", while its accessibility label falls
    // back to "Automation", as the last two table rows show. The two fallbacks are separate and
    // both are relied on.
    EXPECT_EQ(itemRowContent(json("{}"), marks).title, "Control");
}

TEST(DashboardModel, DeviceRowsReadKindsValuesAndStrictPowerIds)
{
    struct Case {
        const char* device;
        const char* symbol;
        double alpha;
        const char* subtitle;
        const char* value;  // "" for none
    } cases[] = {
        {R"({"kind": "light", "brightness": {"value": 54.6}})", "lightbulb", 0.2, "Light", "55%"},
        {R"({"kind": "LIGHT"})", "circle.grid.2x2", 0.14, "Light", ""},
        {R"({"kind": "sensor", "sensor": {"temperature": 21.004}})", "thermometer.medium", 0.16, "Sensor", "21°"},
        {R"({"kind": "sensor", "sensor": {"temperature": "21.4"}})", "thermometer.medium", 0.16, "Sensor", "21.4°"},
        {R"({"kind": "media", "state": {"track": "Song", "playback": "playing"}})", "tv", 0.16, "Song", ""},
        {R"({"kind": "media", "state": {"title": "", "playback": "now playing"}})", "tv", 0.16, "Now Playing", ""},
        {R"({"kind": "cover", "state": {}})", "blinds.horizontal.closed", 0.14, "Cover", ""},
        {R"({"state": {"playback": ""}})", "circle.grid.2x2", 0.14, "", ""},
    };
    // The kind is compared exactly for the symbol but not for the subtitle: "LIGHT" gets the
    // general grid symbol and still reads "Light". For media the track comes first, an empty title
    // is passed over, and the playback text is then shown with capitals, "now playing" as "Now
    // Playing".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The second argument is the set of pending control ids. It is empty here, so nothing in
        // the table depends on a running command.
        const DeviceRowContent content = deviceRowContent(json(c.device), {});
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_DOUBLE_EQ(content.baseAlpha, c.alpha);
        EXPECT_EQ(content.subtitle, QString::fromUtf8(c.subtitle));
        // A level is rounded to a whole percent, 54.6 to "55%". A temperature loses needless
        // decimals, 21.004 to "21°", and may arrive as text, as "21.4" does.
        EXPECT_EQ(content.valueText.value_or(QString()), QString::fromUtf8(c.value));
        EXPECT_EQ(content.name, "Device");
    }

    // The on id is present but null and the off id is missing, which are two different cases: the
    // missing one takes over the toggle id and the null one stays empty.
    const DeviceRowContent power = deviceRowContent(
        json(R"({"name": "Lamp", "power": {"isOn": "on", "onItemId": null, "toggleItemId": "lamp.toggle"}})"),
        {"lamp.toggle"});
    EXPECT_EQ(power.control, DeviceRowContent::Control::Power);
    EXPECT_TRUE(power.isOn);
    EXPECT_EQ(power.onItemId, "");  // null is no id, and the toggle id is only for a missing member
    EXPECT_EQ(power.offItemId, "lamp.toggle");
    // The pending set holds "lamp.toggle", which this row uses as its off id, so the whole control
    // is disabled until that command is done.
    EXPECT_FALSE(power.enabled);
    EXPECT_EQ(power.accessibilityLabel, "Lamp power");

    // Without a power member the first entry of the items becomes the run control, and the whole
    // object is handed on. The second entry is ignored.
    const DeviceRowContent run = deviceRowContent(json(R"({"name": "Door", "items": [{"id": "open"}, {"id": "x"}]})"), {});
    EXPECT_EQ(run.control, DeviceRowContent::Control::Run);
    EXPECT_EQ(run.runItem, json(R"({"id": "open"})"));
    EXPECT_EQ(run.accessibilityLabel, "Run Door");
    // The first entry is a number and not an object, so there is nothing to run and the row is
    // left without a control.
    EXPECT_EQ(deviceRowContent(json(R"({"items": [1]})"), {}).control, DeviceRowContent::Control::None);
}

TEST(DashboardModel, DevicesTabListsFavoritesRoomsAndInlineRows)
{
    // The header gives the full count of ten although the list stops after eight. The query "zzz"
    // matches none of the ids and still hides no favorite, so the search does not reach this
    // section. With no rooms in the state the message follows.
    EXPECT_EQ(describe(deviceRows(R"({"pinned": [{"id": "1"}, {"id": "2"}, {"id": "3"}, {"id": "4"}, {"id": "5"},
                                                 {"id": "6"}, {"id": "7"}, {"id": "8"}, {"id": "9"}, {"id": "10"}]})",
                                  "zzz")),
              (Lines{"H Favorites 10", "I 1", "I 2", "I 3", "I 4", "I 5", "I 6", "I 7", "I 8",
                     "! No Mac quick controls configured / Add devices to Mac quick controls from Corvane OS."}));

    // Each lamp here misses or meets one condition for the inline sliders: being on, having a
    // command that is not empty, and a kind spelled exactly "light".
    const char* home = R"({"rooms": [
        {"name": "Den", "devices": [
          {"name": "Lamp", "kind": "light", "power": {"isOn": true},
           "brightness": {"value": 10, "command": "set_brightness"}, "colorTemperature": {"command": "ct"}},
          {"name": "Off Lamp", "kind": "light", "power": {"isOn": false},
           "brightness": {"command": "set_brightness"}, "color": {"command": "c"}},
          {"name": "Mute Lamp", "kind": "light", "power": {"isOn": true}, "brightness": {"command": ""}},
          {"name": "Odd Lamp", "kind": "Light", "power": {"isOn": true}, "brightness": {"command": "b"}},
          {"name": "Heat", "kind": "climate", "climate": {"modes": ["heat"], "modeCommand": "m", "targetCommand": "t"}},
          {"name": "Fan", "kind": "climate", "climate": {"modes": [], "modeCommand": "m"}}]},
        {"devices": []},
        {"name": "Kitchen", "devices": [{"name": "Kettle", "kind": "switch"}]}]})";
    // "Lamp" gets both inline rows, the colour row from a colour temperature command alone. "Off
    // Lamp" is off, "Mute Lamp" has an empty command and "Odd Lamp" is of kind "Light", so they
    // get none. "Fan" has no modes and no target command. Without a search a room with no devices
    // keeps its header, named "Room" if it has no name.
    EXPECT_EQ(describe(deviceRows(home)),
              (Lines{"H Den 6", "D Lamp", "B Lamp", "C Lamp", "D Off Lamp", "D Mute Lamp", "D Odd Lamp", "D Heat",
                     "M Heat", "T Heat", "D Fan", "H Room 0", "H Kitchen 1", "D Kettle"}));
    // The Den has no match, so its header goes along with its devices.
    EXPECT_EQ(describe(deviceRows(home, "kett")), (Lines{"H Kitchen 1", "D Kettle"}));
    // A blank search matches every device but still hides rooms left without one.
    EXPECT_EQ(describe(deviceRows(home, " ")),
              (Lines{"H Den 6", "D Lamp", "B Lamp", "C Lamp", "D Off Lamp", "D Mute Lamp", "D Odd Lamp", "D Heat",
                     "M Heat", "T Heat", "D Fan", "H Kitchen 1", "D Kettle"}));
}

TEST(DashboardModel, ClimateRowsWithFallbacksAndSaneRanges)
{
    // The device supplies the name for the accessibility labels; the climate values come from the
    // second object.
    const QJsonObject device = json(R"({"name": "Heat"})");
    const auto modes = climateModeContent(
        device, json(R"({"modes": ["off", "heat", "cool", "auto", "dry", "fan"], "mode": "HEAT", "modeCommand": "m"})"));
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->modes, (QStringList{"off", "heat", "cool", "auto"}));
    EXPECT_EQ(modes->labels, (QStringList{"Off", "Heat", "Cool", "Auto"}));
    // An index into the shortened list, after "dry" and "fan" have been dropped. "HEAT" finds
    // "heat" at 1, so case does not matter.
    EXPECT_EQ(modes->selected, 1);
    EXPECT_EQ(modes->accessibilityLabel, "Heat mode");
    // The current mode "fan" is not among the modes offered, so nothing is selected. Any control
    // that uses this index has to accept -1.
    EXPECT_EQ(climateModeContent(device, json(R"({"modes": ["off", "dry"], "mode": "fan", "modeCommand": "m"})"))->selected,
              -1);
    // An empty command yields no content at all, since a choice could not be sent.
    EXPECT_FALSE(climateModeContent(device, json(R"({"modes": ["off"], "modeCommand": ""})")));

    struct Case {
        const char* climate;
        double value, min, max, step;
    } cases[] = {
        {R"({"targetCommand": "t"})", 22, 5, 35, 0.5},
        {R"({"targetCommand": "t", "currentTemperature": 19, "min": 10, "max": 30, "step": 1})", 19, 10, 30, 1},
        {R"({"targetCommand": "t", "targetTemperature": 18, "minTemperature": 30, "maxTemperature": 16, "step": 0})", 18,
         16, 30, 0.5},
        {R"({"targetCommand": "t", "targetTemperature": 40, "step": -2})", 40, 5, 40, 0.5},
    };
    // The value is the target, else the current temperature, else 22. Bounds of 30 and 16 are
    // swapped, and a step of 0 or -2 becomes 0.5. A target of 40 above the default limit of 35
    // raises the limit to 40 and keeps the value, the opposite of the warmth range, which moves
    // the value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.climate);
        const auto content = climateTemperatureContent(device, json(c.climate));
        ASSERT_TRUE(content);
        EXPECT_DOUBLE_EQ(content->value, c.value);
        EXPECT_DOUBLE_EQ(content->min, c.min);
        EXPECT_DOUBLE_EQ(content->max, c.max);
        EXPECT_DOUBLE_EQ(content->step, c.step);
        EXPECT_EQ(content->accessibilityLabel, "Heat target temperature");
    }
    EXPECT_FALSE(climateTemperatureContent(device, json("{}")));
    // Text such as "inf" or "nan" can be parsed as a number by Qt, so a finite check is needed
    // before it reaches a slider. Both are dropped here and the result is 0 within 0 to 100.
    EXPECT_EQ(dashboardLevelRange(json(R"({"value": "inf", "min": "nan"})"), 0, 100), (LevelRange{0, 0, 100}));
}

TEST(DashboardModel, AutomationsTabFiltersByLabel)
{
    const char* state = R"({"avFlows": [{"id": "f", "label": "Movie Night", "builderType": "av_flow"}],
                            "programScenes": [{"id": "s", "label": "Good Night"}, {"id": "a", "label": "Away"}]})";
    EXPECT_EQ(describe(programRows(state)), (Lines{"H AV Flow 1", "I f", "H Scenes 2", "I s", "I a"}));
    // The header counts what is left after filtering, so the scenes go from 2 to 1 when "Away"
    // drops out.
    EXPECT_EQ(describe(programRows(state, "NIGHT")), (Lines{"H AV Flow 1", "I f", "H Scenes 1", "I s"}));
    EXPECT_EQ(describe(programRows(state, "   ")), describe(programRows(state)));
    // Once neither section has a match both headers disappear and one message takes their place.
    EXPECT_EQ(describe(programRows(state, "zzz")),
              (Lines{"! No flows or scenes / Manual AV flows and scenes will appear here when available."}));
}

TEST(DashboardModel, MusicRowTexts)
{
    struct Case {
        const char* player;
        const char* title;
        const char* detail;
        const char* playSymbol;
        const char* playAction;
    } cases[] = {
        {R"({"title": "", "playback": "Playing"})", "Music", "Music", "pause.fill", "pause"},
        {R"({"title": "Song", "subtitle": "Artist", "label": "Den", "qualityLabel": "Lossless", "playback": "paused"})",
         "Song", "Artist  Den", "play.fill", "resume"},
        {R"({"label": "Den", "qualityLabel": "Lossless"})", "Den", "Den  Lossless", "play.fill", "resume"},
    };
    // The title falls back to the label and then to "Music", with an empty title treated as
    // missing. The detail joins subtitle, label and quality with two spaces but stops at two
    // parts, so "Artist  Den" leaves out "Lossless". "Playing" counts as playing in spite of its
    // capital and turns the middle button into pause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player);
        const QJsonObject player = json(c.player);
        EXPECT_EQ(musicNowPlayingTitle(player), c.title);
        EXPECT_EQ(musicNowPlayingDetail(player), c.detail);
        const auto buttons = musicTransportButtons(player);
        ASSERT_EQ(buttons.size(), 3u);
        EXPECT_EQ(buttons[0].action, "previous");
        EXPECT_EQ(buttons[1].symbol, c.playSymbol);
        EXPECT_EQ(buttons[1].action, c.playAction);
        EXPECT_TRUE(buttons[1].emphasized);
        EXPECT_EQ(buttons[2].action, "next");
    }
    EXPECT_EQ(musicButtonAccessibilityLabel("previous", json(R"({"label": "Den"})")), "Previous Den");
    // A volume that is not a number reads as 0, so the slider has a position to show.
    EXPECT_DOUBLE_EQ(musicVolumeValue(json(R"({"volume": "x"})")), 0);
}

}  // namespace
}  // namespace corvane::menubar
