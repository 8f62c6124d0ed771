// The settings window's values: programs and devices read from the hub's
// choice lists (odd values included), room order, symbols and pages.
#include "settings/tavrel_settings_view.h"

#include "hub/state_values.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::menubar {
namespace {

// Turns small JSON texts or hand-built devices into settings values and compares the results with
// tables of expected ones, with no widget built. In the program and device tests an entry goes
// through this helper into fromChoice, and the whole struct is compared at once. The room test
// skips JSON and passes devices to tavrelSettingsRoomGroups, which returns room titles paired with
// indices into the device list. The page test goes from raw number to page, title and symbol. Qt's
// default locale is state shared by the whole process, so the room test puts it back when it ends.
QJsonObject obj(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Not fatal: a table text that is no JSON object is reported with its text, and object() then
    // gives an empty object. ASSERT_TRUE cannot stand here because it returns without a value.
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

// A missing field and an odd one are different cases: no name gives "Untitled", but "" stays empty
// and null reads as "<null>". Flags that cannot be read fall back to enabled true and selected
// false.
TEST(SettingsValues, ProgramsAreReadFromTheirChoiceEntries)
{
    using P = TavrelSettingsPage;
    struct Case {
        const char* entry;
        // In the order id, name, page, enabled, selected. The entries often write "selected"
        // first, so {"selected": 1, "enabled": 0} is expected as false, true.
        TavrelSettingsProgram expected;
    };
    const Case cases[] = {
        {"{}", {"", "Untitled", P::scenes, true, false}},
        {R"({"id": "s1", "name": "Evening", "selected": true})", {"s1", "Evening", P::scenes, true, true}},
        // Ids are strict: null, lists and objects are no id; numbers are their text.
        {R"({"id": null, "name": "N"})", {"", "N", P::scenes, true, false}},
        {R"({"id": ["a"], "name": "L"})", {"", "L", P::scenes, true, false}},
        {R"({"id": {"a": 1}, "name": "O"})", {"", "O", P::scenes, true, false}},
        {R"({"id": 42, "name": ""})", {"42", "", P::scenes, true, false}},
        // Flags as numbers and texts.
        {R"({"id": "a", "selected": 1, "enabled": 0})", {"a", "Untitled", P::scenes, false, true}},
        {R"({"id": "a", "selected": "YES", "enabled": "off"})", {"a", "Untitled", P::scenes, false, true}},
        {R"({"id": "a", "selected": "On"})", {"a", "Untitled", P::scenes, true, true}},
        {R"({"id": "a", "selected": "selected", "enabled": null})", {"a", "Untitled", P::scenes, true, false}},
        {R"({"id": "a", "selected": 0.5})", {"a", "Untitled", P::scenes, true, true}},
        // The page comes from the AV-flow test.
        {R"({"id": "f", "builderType": "AV Flow"})", {"f", "Untitled", P::avFlows, true, false}},
        {R"({"id": "f", "builderType": "av-flow"})", {"f", "Untitled", P::avFlows, true, false}},
        {R"({"id": "f", "programBuilderType": "program_flow"})", {"f", "Untitled", P::avFlows, true, false}},
        {R"({"id": "s", "programBuilderType": "scene"})", {"s", "Untitled", P::scenes, true, false}},
        // Any of the three fields names an AV flow, whatever the others say.
        {R"({"id": "f", "programBuilderType": "scene", "icon": "PROGRAM-FLOW"})", {"f", "Untitled", P::avFlows, true, false}},
        {R"({"id": "f", "builderType": "macro", "icon": "AvFlow"})", {"f", "Untitled", P::avFlows, true, false}},
        {R"({"id": "f", "programBuilderType": "Av Flow", "builderType": "scene"})", {"f", "Untitled", P::avFlows, true, false}},
        // The words are whole, their letters and separators only folded.
        {R"({"id": "s", "builderType": "av flow "})", {"s", "Untitled", P::scenes, true, false}},
        {R"({"id": "s", "builderType": "av__flow"})", {"s", "Untitled", P::scenes, true, false}},
        {R"({"id": "s", "builderType": "\u00c4v_flow"})", {"s", "Untitled", P::scenes, true, false}},
        {R"({"id": "s", "icon": "av\u2010flow"})", {"s", "Untitled", P::scenes, true, false}},
        {R"({"id": "s", "icon": ["av_flow"], "builderType": 1})", {"s", "Untitled", P::scenes, true, false}},
        // Field names are exact; a name given twice counts once, with its last value.
        {R"({"ID": "x", "Name": "y", "Enabled": false, "Icon": "av_flow"})", {"", "Untitled", P::scenes, true, false}},
        {R"({"id": "a", "id": "b", "icon": "av_flow", "icon": "scene"})", {"b", "Untitled", P::scenes, true, false}},
        // Names that are no text read as text; odd flags fall back.
        {R"({"id": "a", "name": 12.5, "enabled": [], "selected": {}})", {"a", "12.5", P::scenes, true, false}},
        {R"({"id": "a", "name": null, "enabled": "false"})", {"a", "<null>", P::scenes, false, false}},
        {R"({"id": "a", "name": false, "selected": "TRUE"})", {"a", "0", P::scenes, true, true}},
        {R"({"id": true, "name": "Flag"})", {"", "Flag", P::scenes, true, false}},
    };
    for (const Case& c : cases) {
        const QJsonObject entry = obj(c.entry);
        EXPECT_EQ(TavrelSettingsProgram::fromChoice(entry), c.expected) << c.entry;
        // Reading the entry in one pass gives what reading each field by name gives.
        const TavrelSettingsProgram byName{
            idText(entry.value(u"id")), string(entry.value(u"name"), QStringLiteral("Untitled")),
            isAvFlowProgramControl(entry) ? P::avFlows : P::scenes, boolValue(entry.value(u"enabled"), true),
            boolValue(entry.value(u"selected"), false)};
        // The table fixes the results; this fixes that fromChoice agrees with the single-field
        // helpers. A rule changed in one of the two places but not in the other fails here.
        EXPECT_EQ(TavrelSettingsProgram::fromChoice(entry), byName) << c.entry;
    }
}

// Unlike a program's enabled flag, available defaults to false, so an entry that leaves it out
// gives an unavailable device. The room becomes "Other" when the field is missing, while an empty
// room stays empty.
TEST(SettingsValues, DevicesAreReadFromTheirChoiceEntries)
{
    struct Case {
        const char* entry;
        TavrelSettingsDevice expected;
        // Follows from kind, matched with its case: "light" gives "lightbulb", but "Light" gets
        // the same fallback symbol as an unknown kind.
        const char* symbol;
    };
    const Case cases[] = {
        {"{}", {"", "Device", "Other", "device", false, false}, "square.grid.2x2"},
        {R"({"id": "l1", "name": "Lamp", "room": "Den", "kind": "light", "available": true, "selected": "true"})",
         {"l1", "Lamp", "Den", "light", true, true}, "lightbulb"},
        {R"({"id": null, "name": "", "kind": "Light", "available": "1"})",
         {"", "", "Other", "Light", true, false}, "square.grid.2x2"},
        {R"({"id": [1], "kind": "switch", "available": 2, "selected": 0})",
         {"", "Device", "Other", "switch", true, false}, "powerplug"},
        {R"({"id": 7, "room": "", "kind": "media", "selected": "no"})", {"7", "Device", "", "media", false, false}, "tv"},
        {R"({"id": "c", "kind": "climate"})", {"c", "Device", "Other", "climate", false, false}, "thermometer.medium"},
        {R"({"id": "b", "kind": "cover"})", {"b", "Device", "Other", "cover", false, false}, "blinds.horizontal.closed"},
        {R"({"id": "k", "kind": "lock", "available": {}})", {"k", "Device", "Other", "lock", false, false}, "lock"},
    };
    for (const Case& c : cases) {
        const TavrelSettingsDevice device = TavrelSettingsDevice::fromChoice(obj(c.entry));
        EXPECT_EQ(device, c.expected) << c.entry;
        EXPECT_EQ(device.symbol(), QString::fromLatin1(c.symbol)) << c.entry;
    }
}

TEST(SettingsValues, RoomsComeInNaturalOrderEachOnce)
{
    struct Case {
        QStringList rooms;  // in the hub's order, one device each
        QStringList expected;
    };
    // Runs of digits count as numbers, so 2 comes before 10. The 20-digit rooms are too large for
    // a 64-bit integer and must still sort by value. Case decides between names that are otherwise
    // equal, as in "A", "a", "B", "b".
    const Case cases[] = {
        {{"Room 10", "Room 2", "kitchen"}, {"kitchen", "Room 2", "Room 10"}},
        {{"b", "A", "a", "B"}, {"A", "a", "B", "b"}},
        {{"Floor 1 Room 12", "Floor 1 Room 3", "Floor 01"}, {"Floor 01", "Floor 1 Room 3", "Floor 1 Room 12"}},
        {{"Room", "Room 1", "Room1", "Room"}, {"Room", "Room 1", "Room1"}},
        {{"2", "10", "1b", "1a", "x"}, {"1a", "1b", "2", "10", "x"}},
        {{"Other", "Den", "Other"}, {"Den", "Other"}},
        {{"Room 99999999999999999999", "Room 100000000000000000000"},
         {"Room 99999999999999999999", "Room 100000000000000000000"}},
        // Accented letters sort with their base letter, not after z.
        {{"Zimmer", "\u00c4rbeit", "Bad", "Apfel"}, {"Apfel", "\u00c4rbeit", "Bad", "Zimmer"}},
        {{"\u00e9tage", "Esszimmer", "zone", "\u00c9cole"}, {"\u00c9cole", "Esszimmer", "\u00e9tage", "zone"}},
        {{"KITCHEN", "bath", "Attic"}, {"Attic", "bath", "KITCHEN"}},
        {{}, {}},
    };
    // The same order whatever locale the machine runs in, the C locale included.
    const QLocale before;
    for (const char* locale : {"C", "en_US", "de_DE", "fr_FR", "nl_NL"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const Case& c : cases) {
            QList<TavrelSettingsDevice> devices;
            for (const QString& room : c.rooms) {
                // The devices share one id on purpose: grouping has to go by room and position,
                // and must not merge rows whose ids are equal.
                devices.push_back({QStringLiteral("d"), QStringLiteral("D"), room, QStringLiteral("light"), true, true});
            }
            // The page's groups: the distinct rooms in the order naturalLess gives, each
            // holding its devices in the hub's order, every device once.
            const auto groups = tavrelSettingsRoomGroups(devices);
            QStringList titles;
            QList<int> listed;
            for (qsizetype g = 0; g < groups.size(); ++g) {
                titles << groups[g].first;
                // A strict "less" between neighbours also shows that the titles differ, since a
                // repeated room would compare false.
                if (g > 0) {
                    EXPECT_TRUE(naturalLess(groups[g - 1].first, groups[g].first)) << locale;
                }
                // Rising indices mean the hub's order is kept within the room.
                EXPECT_TRUE(std::is_sorted(groups[g].second.begin(), groups[g].second.end()));
                for (const int index : groups[g].second) {
                    EXPECT_EQ(devices[index].room, groups[g].first);
                    listed << index;
                }
            }
            EXPECT_EQ(titles, c.expected) << locale << ": " << c.rooms.join(u'|').toStdString();
            // {"Other", "Den", "Other"} gives Den {1} and Other {0, 2}, listed as 1, 0, 2. Sorted,
            // that is 0, 1, 2: as many entries as devices and no equal neighbours, so no device is
            // lost or shown twice.
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed.size(), devices.size());
            EXPECT_TRUE(std::adjacent_find(listed.begin(), listed.end()) == listed.end());
        }
        // The order is strict: no name sorts before itself, and case-only twins keep one order.
        EXPECT_FALSE(naturalLess(QStringLiteral("Room 2"), QStringLiteral("Room 2"))) << locale;
        // Exactly one direction may be true. Two false results would make "den" and "Den" equal,
        // leaving their order to the input; two true ones would contradict each other.
        EXPECT_NE(naturalLess(QStringLiteral("den"), QStringLiteral("Den")),
                  naturalLess(QStringLiteral("Den"), QStringLiteral("den")))
            << locale;
    }
    // Reached even after a failed check, because the EXPECT macros above do not leave the test. An
    // ASSERT in the loop would skip it and leave later tests with the wrong locale.
    QLocale::setDefault(before);
}

TEST(SettingsValues, PagesHaveRawValuesTitlesAndSymbols)
{
    const struct {
        int raw;
        const char* title;
        const char* symbol;
    } cases[] = {{0, "General", "gearshape"},
                 {1, "Devices", "powerplug"},
                 {2, "Scenes", "sparkles"},
                 {3, "AV Flows", "rectangle.3.group"}};
    for (const auto& c : cases) {
        const auto page = tavrelSettingsPage(c.raw);
        // Has to be fatal, as the next lines dereference the optional.
        ASSERT_TRUE(page.has_value()) << c.raw;
        // The raw value is also the page's index in the array, so reordering either one alone
        // breaks this.
        EXPECT_EQ(*page, allTavrelSettingsPages[static_cast<std::size_t>(c.raw)]);
        EXPECT_EQ(title(*page), QString::fromLatin1(c.title));
        EXPECT_EQ(symbol(*page), QString::fromLatin1(c.symbol));
    }
    // The nearest values outside 0 to 3. A fifth page with raw value 4 would need this bound
    // moved.
    EXPECT_FALSE(tavrelSettingsPage(4).has_value());
    EXPECT_FALSE(tavrelSettingsPage(-1).has_value());
}

}  // namespace
}  // namespace corvane::menubar
