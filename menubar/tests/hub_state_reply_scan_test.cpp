// The scan of the hub's state reply, held against QJsonDocument: what it
// reads lazily, where it declines, that it never accepts what QJsonDocument
// refuses, and the outline of each device.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>

#include "hub/state_reply_scan.h"
#include "hub_state_reply_scan_check.h"

namespace corvane::menubar {
namespace {

using testing::stateReplyScanMismatch;

bool qtReads(const QByteArray& body)
{
    // The error code decides, and the parsed document itself is dropped. This is the yardstick
    // that the scan's acceptance is measured by.
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError;
}

// Scans BODY and holds the result against QJsonDocument; returns the scan.
std::optional<ScannedStateReply> scanChecked(const QByteArray& body)
{
    std::optional<ScannedStateReply> scan = scanStateReply(body);
    // Runs for a declined body as well. An empty text means that no difference was found.
    const std::string mismatch = stateReplyScanMismatch(body, scan);
    // Doesn't stop the test, so the caller still gets the scan and can check whether it was
    // accepted. The body is cut to 300 bytes to keep messages for large replies readable.
    EXPECT_EQ(mismatch, "") << body.left(300).toStdString();
    return scan;
}

std::vector<qsizetype> roomIndexes(const ScannedStateReply& scan)
{
    std::vector<qsizetype> indexes;
    for (const ScannedRoom& room : scan.rooms) {
        // This is the room's place in the reply's own array, which differs from its place in
        // scan.rooms as soon as a room before it was passed over.
        indexes.push_back(room.roomIndex);
    }
    return indexes;
}

// A state reply whose one device holds VALUE as its member "x".
QByteArray withDeviceValue(const QByteArray& value)
{
    // The value is pasted in as raw text, so it may be malformed, and the damage then sits inside
    // a device. Six containers surround it: the top, data, rooms, the room, devices and the
    // device.
    return R"({"status":true,"data":{"rooms":[{"id":"r","devices":[{"id":"d","x":)" + value + "}]}]}}";
}

TEST(StateReplyScanTest, ReadsTheRoomsOfThePlainShapes)
{
    struct Case {
        const char* what;
        QByteArray body;
        // Places in the reply's rooms array whose devices were scanned. Empty means that the scan
        // accepted the body but found no room to read lazily, which is not the same as declining.
        std::vector<qsizetype> rooms;
    };
    // A room counts when its "devices" is an array holding nothing but objects, and an empty array
    // qualifies. In the case with seven entries, places 0 and 2 aren't objects, 3 has an object
    // for its devices, 4 mixes in a number and 5 has no devices, which leaves 1 and 6. Rooms at
    // the top count only when "data" isn't an object, whichever of the two comes first in the
    // text.
    const Case cases[] = {
        {"rooms in data", R"({"status":true,"message":"","data":{"rooms":[{"id":"a","devices":[{"id":"d1"},{"id":"d2"}]}]}})",
         {0}},
        {"rooms at the top without data", R"({"rooms":[{"devices":[{}]}],"scenes":[]})", {0}},
        {"data not an object: the top", R"({"data":[1],"rooms":[{"devices":[{"id":"x"}]}]})", {0}},
        {"data null: the top", R"({"rooms":[{"devices":[{"id":"x"}]}],"data":null})", {0}},
        {"data object: top rooms are not the state's", R"({"rooms":[{"devices":[{}]}],"data":{"pinned":[]}})", {}},
        {"data object after top rooms", R"({"rooms":[{"devices":[{}]}],"data":{"rooms":[{"devices":[{}]}]}})", {0}},
        {"empty devices", R"({"rooms":[{"devices":[]},{"devices":[ ]}]})", {0, 1}},
        {"rooms of other kinds keep their index",
         R"({"rooms":[1,{"devices":[{}]},"x",{"devices":{}},{"devices":[{},2]},{"name":"no devices"},{"devices":[{}]}]})",
         {1, 6}},
        {"devices of every value kind",
         R"({"rooms":[{"devices":[{"id":"a","n":-0.5e+3,"b":true,"f":false,"z":null,"o":{"p":[1,[2,{"q":"r"}]]},"e":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00","u":"21.5 °C","c":"日本 😀"}]}]})",
         {0}},
        {"white space everywhere",
         "\t\r\n { \"data\" : { \"rooms\" : [ { \"devices\" : [ { \"id\" : \"a\" } , { } ] } , { \"devices\" : [ ] } ] } } \n",
         {0, 1}},
        {"room members around devices", R"({"rooms":[{"id":"r","devices":[{"id":"a"}],"sensors":{"t":[20,21.5]}}]})", {0}},
        {"nested data does not count", R"({"data":{"data":{"rooms":[{"devices":[{}]}]},"rooms":[{"devices":[{}]}]}})", {0}},
        {"no rooms", R"({"status":true,"data":{"pinned":[{"id":"p"}]}})", {}},
        {"rooms not an array", R"({"rooms":{"devices":[{}]}})", {}},
        {"empty object", "{}", {}},
        {"top-level array", R"([{"rooms":[{"devices":[{}]}]}])", {}},
        {"repeated names elsewhere are Qt's to settle",
         R"({"scenes":1,"scenes":2,"rooms":[{"id":1,"id":2,"devices":[{"id":"a","id":"b","x":1,"x":2}]}]})", {0}},
        {"escaped names elsewhere", R"({"rooms":[{"devices":[{"d\u0061ta":1,"o":{"r\u006foms":[]}}]}],"x":{"d\u0061ta":{}}})",
         {0}},
        {"deep but not too deep", "{\"rooms\":[{\"devices\":[{\"x\":" + QByteArray(900, '[') + QByteArray(900, ']') + "}]}]}",
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table itself: a body with a typing slip would otherwise look like a failure
        // of the scan.
        ASSERT_TRUE(qtReads(c.body));
        const std::optional<ScannedStateReply> scan = scanChecked(c.body);
        ASSERT_TRUE(scan.has_value());
        EXPECT_EQ(roomIndexes(*scan), c.rooms);
        // With nothing taken out, the stripped text must be the body byte for byte, white space
        // included.
        if (c.rooms.empty()) {
            EXPECT_EQ(scan->stripped, c.body);
        }
    }
}

TEST(StateReplyScanTest, LeavesOutOnlyTheDevicesArraysContent)
{
    const QByteArray body = R"( {"data":{"rooms":[{"id":"a","devices":[ {"id":"x"} , {"id":"y"} ],"n":1},)"
                            R"({"devices":[]},{"devices":[1]}],"pinned":[{"devices":[{}]}]}} )";
    const std::optional<ScannedStateReply> scan = scanChecked(body);
    ASSERT_TRUE(scan.has_value());
    // Only the first room's devices lose their content, along with the spaces inside the brackets.
    // The array holding a 1 stays because it isn't all objects, and the one under "pinned" stays
    // because it isn't in a room.
    EXPECT_EQ(scan->stripped, R"( {"data":{"rooms":[{"id":"a","devices":[],"n":1},)"
                              R"({"devices":[]},{"devices":[1]}],"pinned":[{"devices":[{}]}]}} )");
    // The first room and the one with empty devices; the room holding [1] was not scanned.
    ASSERT_EQ(scan->rooms.size(), 2U);
    const ScannedRoom& room = scan->rooms[0];
    // The range starts at the opening bracket and ends one past the closing one, so end minus
    // begin is its length.
    EXPECT_EQ(body.mid(room.arrayBegin, room.arrayEnd - room.arrayBegin), R"([ {"id":"x"} , {"id":"y"} ])");
    ASSERT_EQ(room.devices.size(), 2U);
    // A device's range runs from brace to brace and leaves out the spaces around it.
    EXPECT_EQ(body.mid(room.devices[1].begin, room.devices[1].end - room.devices[1].begin), R"({"id":"y"})");
}

// Bodies QJsonDocument reads, but where the scan cannot be sure it reads them
// the same way: it declines and the body is parsed whole.
TEST(StateReplyScanTest, DeclinesWhereInDoubt)
{
    struct Case {
        const char* what;
        QByteArray body;
    };
    const Case cases[] = {
        {"repeated data", R"({"data":{"rooms":[]},"data":{"rooms":[{"devices":[{}]}]}})"},
        {"repeated rooms at the top", R"({"rooms":[],"rooms":[{"devices":[{}]}]})"},
        {"repeated rooms in data", R"({"data":{"rooms":[{"devices":[{}]}],"rooms":[]}})"},
        {"repeated devices", R"({"rooms":[{"devices":[{}],"devices":[{"id":"b"}]}]})"},
        {"repeated devices, the first not an array", R"({"rooms":[{"devices":1,"devices":[{}]}]})"},
        {"escaped name at the top", R"({"d\u0061ta":{"rooms":[]},"rooms":[{"devices":[{}]}]})"},
        {"escaped name in data", R"({"data":{"\u0072ooms":[{"devices":[{}]}]}})"},
        {"escaped name in a room", R"({"rooms":[{"devices":[{}],"devic\u0065s":[]}]})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"rooms\":[{\"devices\":[{}]}]}"},
        {"number ending in a point", withDeviceValue("1.")},
        {"number starting with a point", withDeviceValue(".5")},
        {"number with a point before its exponent", withDeviceValue("1.e5")},
        {"huge exponent on zero", withDeviceValue("0e400")},
        {"number of 301 characters", withDeviceValue(QByteArray(301, '1'))},
        {"long mantissa with an exponent", withDeviceValue(QByteArray(41, '1') + "e1")},
        {"escape of a letter", withDeviceValue(R"("\x")")},
        {"escape of a non-ASCII byte", withDeviceValue("\"\\\xC3\"")},
        {"nested 1005 deep", "{\"rooms\":[{\"devices\":[{\"x\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}]}]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both halves matter: if Qt refused the body too, declining it would show nothing about
        // the scan's caution.
        EXPECT_TRUE(qtReads(c.body));
        EXPECT_FALSE(scanStateReply(c.body).has_value());
    }
}

// Values inside a device, where the scan's reading must match QJsonDocument's
// exactly. QTREADS records what QJsonDocument (Qt 6.4) was found to do; the scan
// accepts only where QJsonDocument reads the body and the form is a common one.
TEST(StateReplyScanTest, DeviceValuesAgreeWithQt)
{
    struct Case {
        // Values with a NUL inside are given their length, since a literal would otherwise end at
        // the NUL. Where a hex escape is followed by a letter that is also a hex digit, as in
        // "\xB0""C", the literal is split so that the letter isn't taken into the escape.
        QByteArray value;
        bool qtReads;
        // May be false where qtReads is true, which costs only a whole parse. The reverse must not
        // occur: a body that is accepted here but refused by Qt would make the two readings
        // differ.
        bool scanned;
    };
    // The UTF-8 edges are U+0800, U+D7FF, U+10000 and U+10FFFF, with the nearest forms beyond them
    // refused. The two long numbers that are accepted are 300 characters each: "0.", 297 zeros and
    // a 1. 309 nines overflow a double and 2.4e-324 rounds to zero, and Qt refuses both.
    // 1.7976931348623157e308 still fits, but the scan leaves it to Qt.
    const Case cases[] = {
        // Strings: UTF-8 as QJsonDocument checks it.
        {"\"21.5 \xC2\xB0""C\"", true, true},
        {"\"\xE0\xA0\x80 \xED\x9F\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"", true, true},  // edges of each length
        {"\"\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xB7\x90 \xF0\x9F\xBF\xBE\"", true, true},     // noncharacters
        {"\"\xEF\xBB\xBF\"", true, true},                                                // U+FEFF inside
        {QByteArray("\"a\0b\x01\x1F\x7F\t\n\"", 10), true, true},                        // raw control bytes
        {"\"\x80\"", false, false},                                                      // lone continuation
        {"\"a\xC2\"", false, false},                                                     // cut short
        {"\"\xE2\x82\"", false, false},
        {"\"\xF0\x9F\x98\"", false, false},
        {"\"\xC2""a\"", false, false},
        {"\"\xC0\x80\"", false, false},  // overlong
        {"\"\xC1\xBF\"", false, false},
        {"\"\xE0\x9F\xBF\"", false, false},
        {"\"\xF0\x8F\xBF\xBF\"", false, false},
        {"\"\xED\xA0\x80\"", false, false},  // encoded surrogates
        {"\"\xED\xBF\xBF\"", false, false},
        {"\"\xF4\x90\x80\x80\"", false, false},  // above U+10FFFF
        {"\"\xF5\x80\x80\x80\"", false, false},
        {"\"\xFE\"", false, false},
        {"\"\xFF\"", false, false},
        {"\"\\\xC3\xA9\"", false, false},  // an escaped lead byte leaves its continuation alone
        // Escapes.
        {R"("\"\\\/\b\f\n\r\t")", true, true},
        {R"("\u0000\uABCD\uabcd\uFFFE")", true, true},
        {R"("\uD83D\uDE00")", true, true},
        {R"("\uD800")", true, true},  // lone surrogates are taken as they are
        {R"("\uDC00\uD800x")", true, true},
        {R"("\u12")", false, false},
        {R"("\u12G4")", false, false},
        {R"("\U0041")", true, false},
        {"\"\\", false, false},
        {"\"\\u12", false, false},
        {"\"abc", false, false},
        // Numbers.
        {"0", true, true},
        {"-0", true, true},
        {"-0.0", true, true},
        {"21.5", true, true},
        {"-12.25e-3", true, true},
        {"1E5", true, true},
        {"1e+05", true, true},
        {"12345678901234567890", true, true},
        {"1.7976931348623157e308", true, false},
        {"4.9e-324", true, false},
        {QByteArray(300, '9'), true, true},
        {"0." + QByteArray(297, '0') + "1", true, true},
        {"01", false, false},
        {"-01", false, false},
        {"00", false, false},
        {"1e", false, false},
        {"1e+", false, false},
        {"1.5e", false, false},
        {"-", false, false},
        {"+1", false, false},
        {".", false, false},
        {"-.", false, false},
        {"1.2.3", false, false},
        {"0x10", false, false},
        {"1e400", false, false},
        {"-1e400", false, false},
        {"1e-400", false, false},
        {"2.4e-324", false, false},
        {QByteArray(309, '9'), false, false},
        {"0." + QByteArray(400, '0') + "1", false, false},
        {"NaN", false, false},
        {"Infinity", false, false},
        {"-Infinity", false, false},
        // Literals and structure.
        {"true", true, true},
        {"false", true, true},
        {"null", true, true},
        {"True", false, false},
        {"nul", false, false},
        {"truex", false, false},
        {"null1", false, false},
        {"[1,]", false, false},
        {"[,1]", false, false},
        {"[1,,2]", false, false},
        {"{\"a\":1,}", false, false},
        {"{a:1}", false, false},
        {"{\"a\" 1}", false, false},
        {"{\"a\":}", false, false},
        {"['a']", false, false},
        {"[1 2]", false, false},
        {"[\f1]", false, false},  // only space, tab, CR and LF separate
        {"[\v1]", false, false},
        {QByteArray("[\0 1]", 5), false, false},
        {"[1]//", false, false},
        {"", false, false},
        {"[", false, false},
        {"{", false, false},
        {"{\"a\":[}", false, false},
        {"[{]}", false, false},
    };
    for (const Case& c : cases) {
        const QByteArray body = withDeviceValue(c.value);
        SCOPED_TRACE(body.toStdString());
        // Checks the recorded behaviour against the Qt in use, so a Qt that reads JSON differently
        // shows up here and not as a puzzling failure of the scan.
        EXPECT_EQ(qtReads(body), c.qtReads);
        EXPECT_EQ(scanChecked(body).has_value(), c.scanned);
    }
}

TEST(StateReplyScanTest, RefusesWhatQtRefusesAroundTheDevices)
{
    // Several faults come after the devices, such as a cut-short character in "x" or text behind
    // the last brace, so the scan has to go through the whole body before it accepts. The deep
    // bodies pass Qt's limit of 1024 levels: 1030 arrays in five containers make 1035, 1025 arrays
    // stand alone, and 1024 arrays within the top object make 1025.
    const QByteArray cases[] = {
        "",
        "   ",
        "1",
        "\"text\"",
        "null",
        R"({"rooms":[{"devices":[{}]}]} x)",
        QByteArray(R"({"rooms":[{"devices":[{}]}]})") + '\0',
        R"({"rooms":[{"devices":[{}]}]}{})",
        R"({"rooms":[{"devices":[{}]]})",
        R"({"rooms":[{"devices":[{}]},]})",
        R"({"rooms":[{"devices":[{},]}]})",
        R"({"rooms":[{"devices":[{"id":"a",}]}]})",
        R"({"rooms":[{"devices":[{"id" "a"}]}]})",
        R"({"rooms":[{"devices":[{"id":"a"]}]})",
        R"({"rooms":[{"devices":[{}]}],})",
        R"({"rooms":[{"devices" [{}]}]})",
        R"({"rooms":[{"devices":[{}] "id":1}]})",
        R"({"data":{"rooms":[{"devices":[{}]}]})",
        R"({"data":{"rooms":[{"devices":[{}]}]}}})",
        "{\"rooms\":[{\"devices\":[{}]}],\"x\":\"\xC3\"}",
        "{\"rooms\":[{\"devices\":[{}]}],\"\xED\xA0\x80\":1}",
        "{\"rooms\":[{\"devices\":[{\"x\":" + QByteArray(1030, '[') + QByteArray(1030, ']') + "}]}]}",
        QByteArray(1025, '[') + QByteArray(1025, ']'),
        "{\"x\":" + QByteArray(1024, '[') + QByteArray(1024, ']') + ",\"rooms\":[{\"devices\":[{}]}]}",
    };
    for (const QByteArray& body : cases) {
        SCOPED_TRACE(body.left(200).toStdString());
        EXPECT_FALSE(qtReads(body));
        EXPECT_FALSE(scanChecked(body).has_value());
    }
}

TEST(StateReplyScanTest, OutlinesTheIdNameAndKindOfEachDevice)
{
    using Kind = ScannedText::Kind;
    // What the outline should say about one member. The text counts only when the kind is Plain.
    struct Expected {
        Kind kind;
        const char* text;  // for Plain
    };
    struct Case {
        QByteArray device;
        Expected id, name, kind;
        // Covers the whole device, names and other members included, and not just the three
        // outlined texts.
        bool hasBackslash;
    };
    // Plain is a member that occurs once as a string without escapes, even an empty one. Other
    // means that the device has to be parsed to know: the value isn't a string, has an escape or
    // is repeated. An escaped member name could spell any of the three, so it turns all of them
    // into Other, even a "name" that looks plain. Names match by exact case, and members of nested
    // objects don't count.
    const Case cases[] = {
        {R"({"id":"r1-d2","name":"Lamp °C","kind":"light"})", {Kind::Plain, "r1-d2"}, {Kind::Plain, "Lamp °C"},
         {Kind::Plain, "light"}, false},
        {R"({"area":"Hall"})", {Kind::Absent, ""}, {Kind::Absent, ""}, {Kind::Absent, ""}, false},
        {R"({"id":"","name":" ","kind":"x"})", {Kind::Plain, ""}, {Kind::Plain, " "}, {Kind::Plain, "x"}, false},
        {R"({"id":7,"name":null,"kind":{"id":"inner"}})", {Kind::Other, ""}, {Kind::Other, ""}, {Kind::Other, ""},
         false},
        {R"({"id":["a"],"name":true})", {Kind::Other, ""}, {Kind::Other, ""}, {Kind::Absent, ""}, false},
        {R"({"id":"a\nb","name":"plain","x":"\u00e9"})", {Kind::Other, ""}, {Kind::Plain, "plain"}, {Kind::Absent, ""},
         true},
        {R"({"id":"a","id":"b","name":"n","name":1})", {Kind::Other, ""}, {Kind::Other, ""}, {Kind::Absent, ""}, false},
        {R"({"id":1,"id":"b"})", {Kind::Other, ""}, {Kind::Absent, ""}, {Kind::Absent, ""}, false},
        {R"({"\u0069d":"hidden","name":"n"})", {Kind::Other, ""}, {Kind::Other, ""}, {Kind::Other, ""}, true},
        {R"({"o":{"id":"nested","name":"nested"},"kind":"k"})", {Kind::Absent, ""}, {Kind::Absent, ""},
         {Kind::Plain, "k"}, false},
        {R"({"ID":"a","Name":"b","kinds":"c"})", {Kind::Absent, ""}, {Kind::Absent, ""}, {Kind::Absent, ""}, false},
    };
    for (const Case& c : cases) {
        // An empty device goes first, so the one under test sits at index 1 and its positions
        // can't be right merely by starting at the array's first element.
        const QByteArray body = R"({"rooms":[{"devices":[{},)" + c.device + "]}]}";
        SCOPED_TRACE(c.device.toStdString());
        const std::optional<ScannedStateReply> scan = scanChecked(body);
        ASSERT_TRUE(scan.has_value());
        ASSERT_EQ(scan->rooms.size(), 1U);
        ASSERT_EQ(scan->rooms[0].devices.size(), 2U);
        const ScannedDevice& device = scan->rooms[0].devices[1];
        EXPECT_EQ(body.mid(device.begin, device.end - device.begin), c.device);
        EXPECT_EQ(device.hasBackslash, c.hasBackslash);
        // Pairs each outline with its own expectation, so that id, name and kind can't be swapped
        // unnoticed.
        for (const auto& [outline, expected] :
             {std::pair{device.id, c.id}, std::pair{device.name, c.name}, std::pair{device.kind, c.kind}}) {
            EXPECT_EQ(outline.kind, expected.kind);
            if (expected.kind == Kind::Plain) {
                // The outline starts behind the opening quote and its size is in bytes, not
                // characters: "Lamp °C" is seven characters but eight bytes.
                EXPECT_EQ(body.mid(outline.begin, outline.size), QByteArray(expected.text));
            }
        }
    }
}

// A home as the hub writes it, in both its compact and indented forms; every
// prefix and many single-byte changes of it stay consistent with QJsonDocument.
TEST(StateReplyScanTest, StaysExactUnderDamage)
{
    QJsonArray rooms;
    for (int r = 0; r < 4; ++r) {
        QJsonArray devices;
        for (int d = 0; d < 3; ++d) {
            // The devices mix what the scan treats differently: the quotes in the name are written
            // as escapes, "ä" takes two bytes, and "kind" is text for the first device of each
            // room but a number for the others.
            devices.append(QJsonObject{{"id", QStringLiteral("r%1-d%2").arg(r).arg(d)},
                                       {"name", QStringLiteral("Gerät \"%1\"").arg(d)},
                                       {"kind", d == 0 ? QJsonValue("light") : QJsonValue(d)},
                                       {"state", QJsonObject{{"status", "21.5 °C"}, {"value", -0.25}, {"on", true}}}});
        }
        rooms.append(QJsonObject{{"id", QStringLiteral("room-%1").arg(r)}, {"devices", devices}, {"x", QJsonValue()}});
    }
    const QJsonObject home{{"status", true}, {"data", QJsonObject{{"rooms", rooms}, {"pinned", QJsonArray{1, "a"}}}}};
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(17);
    // Bytes that carry meaning in JSON, a NUL, and bytes that break UTF-8 when they stand alone.
    // Random bytes would mostly just change a letter inside a string.
    const char interesting[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', '0', 'e', '-', '.', 'n', '\0',
                                '\x80', '\xC3', '\xED', '\xF4', '\xFF'};
    for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
        const QByteArray body = QJsonDocument(home).toJson(format);
        const std::optional<ScannedStateReply> whole = scanChecked(body);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->rooms.size(), 4U);
        // A prefix that stops before the last brace is incomplete and must be refused. The bound
        // is that brace and not the size, because the indented form ends with a line break, and
        // the text without the break is still valid.
        for (qsizetype cut = 0; cut <= body.lastIndexOf('}'); ++cut) {
            ASSERT_FALSE(scanChecked(body.left(cut)).has_value()) << cut;
        }
        for (int round = 0; round < 3000; ++round) {
            QByteArray damaged = body;
            // Falls on an existing byte, from 0 to size minus 1, so replacing and removing have
            // something to act on.
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(body.size()));
            const char byte = interesting[random() % sizeof interesting];
            // Replaces, inserts or removes one byte, chosen afresh each round from an undamaged
            // copy, so the damage doesn't pile up.
            switch (random() % 3) {
            case 0:
                damaged[at] = byte;
                break;
            case 1:
                damaged.insert(at, byte);
                break;
            default:
                damaged.remove(at, 1);
                break;
            }
            // The result is dropped on purpose: a changed letter in a name leaves the body valid,
            // so neither accepting nor declining is wrong by itself. What counts is the comparison
            // with Qt made inside.
            scanChecked(damaged);
            // Stops at the first failure, since the remaining rounds could bury it under thousands
            // of messages.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// What QJsonDocument holds as 16-byte elements: every value and every member name.
std::size_t jsonElements(const QJsonValue& value)
{
    // Starts at 1 for the value itself. {"a":[1,2]} gives 5: the object, the name, the array and
    // two numbers.
    std::size_t count = 1;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            count += jsonElements(element);
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            // The extra 1 is for the member's name; the call counts its value with everything
            // inside it.
            count += 1 + jsonElements(member.value());
        }
    }
    return count;
}

// A state reply of ROOMS rooms, each holding DEVICES copies of DEVICE.
QByteArray homeOf(int rooms, int devices, const QByteArray& device)
{
    // Built as text and not through QJsonDocument, so that spaces and odd forms in DEVICE stay as
    // given. DEVICE may also be several devices with commas between them, and the number of
    // devices per room then grows to match.
    QByteArray body = R"({"status":true,"data":{"rooms":[)";
    for (int room = 0; room < rooms; ++room) {
        body += (room > 0 ? "," : "") + QByteArray(R"({"id":"r)") + QByteArray::number(room) + R"(","devices":[)";
        for (int index = 0; index < devices; ++index) {
            body += (index > 0 ? "," : "") + device;
        }
        body += "]}";
    }
    // Closes the rooms array, the data object and the top object.
    return body + "]}}";
}

// A reply of devices so small that their outlines would take more than
// QJsonDocument itself takes for the body is read whole; whatever is read
// lazily keeps no more than that (with room for a list's growth, and a few
// kilobytes that small replies may always take).
TEST(StateReplyScanTest, KeepsNoMoreThanTheWholeParseTakes)
{
    struct Case {
        const char* what;
        QByteArray body;
        // Whether the scan should accept the body; false means that it is left to the whole parse.
        bool lazy;
    };
    const QByteArray ordinary = R"({"id":"lamp-1","name":"Lamp","kind":"light","power":{"isOn":true}})";
    // An empty device is one element, 16 bytes in the whole parse, while {"id":"d"} is three: the
    // object, the name and the text, 48 bytes. That is why 5000 of the first are declined and 5000
    // of the second are not. Spaces make a body longer without adding elements, so its length
    // alone must not win it a lazy reading. Eighty empty devices are few enough to pass under the
    // small allowance.
    const Case cases[] = {
        {"one room of empty devices", homeOf(1, 5000, "{}"), false},
        {"many rooms of empty devices", homeOf(200, 50, "{}"), false},
        {"empty devices padded with space", homeOf(1, 2000, "{}" + QByteArray(30, ' ')), false},
        {"empty devices among others", homeOf(1, 1000, "{},{},{},{},{},{},{},{},{}," + ordinary), false},
        {"devices of one member", homeOf(1, 5000, R"({"id":"d"})"), true},
        {"a few empty devices", homeOf(1, 80, "{}"), true},
        {"ordinary devices", homeOf(100, 20, ordinary), true},
        {"rooms of one device", homeOf(2000, 1, ordinary), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ScannedStateReply> scan = scanChecked(c.body);
        ASSERT_EQ(scan.has_value(), c.lazy);
        // A declined body keeps no outlines, so there is nothing to measure.
        if (!scan) {
            continue;
        }
        std::size_t kept = 0;
        for (const ScannedRoom& room : scan->rooms) {
            // Capacity and not size, because the unused room that a vector keeps after growing
            // takes memory as well.
            kept += room.devices.capacity() * sizeof(ScannedDevice);
        }
        const std::size_t wholeParse = jsonElements(QJsonDocument::fromJson(c.body).object()) * 16;
        // For 5000 devices of one member the parse has 15012 elements, or 240192 bytes. Adding
        // 4096 and taking three halves allows 366432 bytes of outlines, about 73 for each device.
        // A larger ScannedDevice can therefore make this check fail without any change to the
        // scan.
        EXPECT_LE(kept, (wholeParse + 4096) * 3 / 2) << kept << " bytes of outlines against " << wholeParse;
    }
}

}  // namespace
}  // namespace corvane::menubar
