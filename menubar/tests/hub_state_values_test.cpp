// The state value functions over the odd values a hub document can hold.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

#include "hub/hub_error.h"
#include "hub/state_values.h"

namespace corvane::menubar {
namespace {

// Checks functions that read loosely typed JSON: values as text or bool, then the ids, titles,
// lists, icons and messages built from them. Most tests are tables: each row's JSON text is parsed
// by json() or obj(), passed to the function and compared with the row's expected columns, and a
// failure prints the row. The tests share no state except the process-wide default locale, which
// one of them changes and puts back.
QJsonValue json(const char* text)
{
    // Wraps the value so scalars parse too.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    // An expectation, since a fatal assertion cannot be used in a function that returns a value.
    // Malformed text fails the test here and then yields an undefined value.
    EXPECT_TRUE(document.isArray()) << text;
    return document.array().at(0);
}

// For texts that are objects at the top level, which need no wrapping. Malformed text fails the
// test and gives an empty object.
QJsonObject obj(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

// Keeps the order of the list, so comparing the result checks order as well as membership.
QStringList ids(const JsonObjectList& items)
{
    QStringList result;
    for (const QJsonObject& item : items) {
        result << string(item.value(QLatin1String("id")));
    }
    return result;
}

// What QJsonObject::value returns for a missing key, which is not the same as a JSON null.
const QJsonValue kAbsent = QJsonValue(QJsonValue::Undefined);

TEST(StateValuesTest, StringReadsEveryKind)
{
    struct Case {
        QJsonValue value;
        QString fallback;
        QString expected;
    };
    // Only absent and non-finite values take the fallback; null becomes a text of its own.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row shows that whole
    // numbers keep all their digits. 1e20 does not fit in 64 bits and must still be written out
    // without an exponent.
    const Case cases[] = {
        {kAbsent, QStringLiteral("fb"), QStringLiteral("fb")},
        {json("\"\""), QStringLiteral("fb"), QString()},  // present empty string stays empty
        {json("\"Lamp\""), QStringLiteral("fb"), QStringLiteral("Lamp")},
        {json("21.0"), {}, QStringLiteral("21")},
        {json("21"), {}, QStringLiteral("21")},
        {json("-3"), {}, QStringLiteral("-3")},
        {json("0.5"), {}, QStringLiteral("0.5")},
        {json("21.25"), {}, QStringLiteral("21.25")},
        {json("9007199254740993"), {}, QStringLiteral("9007199254740993")},
        {json("1e20"), {}, QStringLiteral("100000000000000000000")},
        {json("true"), QStringLiteral("fb"), QStringLiteral("1")},
        {json("false"), QStringLiteral("fb"), QStringLiteral("0")},
        {json("null"), QStringLiteral("fb"), QStringLiteral("<null>")},
        {json("[1,\"a\"]"), {}, QStringLiteral("[1,\"a\"]")},
        {json("{\"a\":1}"), {}, QStringLiteral("{\"a\":1}")},
        // Not finite: counts as absent.
        {QJsonValue(std::numeric_limits<double>::infinity()), QStringLiteral("fb"), QStringLiteral("fb")},
        {QJsonValue(std::nan("")), QStringLiteral("fb"), QStringLiteral("fb")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string(c.value, c.fallback), c.expected) << c.expected.toStdString();
    }
}

TEST(StateValuesTest, NumbersIgnoreTheUserLocale)
{
    // A default-constructed QLocale copies the current default. It is put back at the end because
    // the default applies to the whole process and would leak into later tests.
    const QLocale saved;
    // German writes a decimal comma and groups thousands with dots, so locale-aware formatting
    // would give 1.234,75 for the second number.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(string(json("21.5")), QStringLiteral("21.5"));
    EXPECT_EQ(formatNumberText(1234.75), QStringLiteral("1234.75"));
    // The sign of negative zero must not reach the text.
    EXPECT_EQ(formatNumberText(-0.0), QStringLiteral("0"));
    QLocale::setDefault(saved);
}

TEST(StateValuesTest, BoolAndOptionalBool)
{
    struct Case {
        QJsonValue value;
        bool withFalseFallback;
        bool withTrueFallback;
        // None means that the value says neither yes nor no.
        std::optional<bool> tri;
    };
    // The fallback is used for absent, null, arrays, objects and NaN. Texts do not use it:
    // \"maybe\" gives false even when the fallback is true, while optionalBool gives none. Numbers
    // are compared with zero and not truncated first, so 0.25 is true. The words match in either
    // letter case.
    const Case cases[] = {
        {kAbsent, false, true, std::nullopt},
        {json("null"), false, true, std::nullopt},
        {json("true"), true, true, true},
        {json("false"), false, false, false},
        {json("1"), true, true, true},
        {json("0"), false, false, false},
        {json("0.25"), true, true, true},
        {json("-2"), true, true, true},
        {json("\"YES\""), true, true, true},
        {json("\"On\""), true, true, true},
        {json("\"1\""), true, true, true},
        {json("\"no\""), false, false, false},
        {json("\"OFF\""), false, false, false},
        {json("\"0\""), false, false, false},
        // Outside both word lists: false whatever the fallback; none.
        {json("\"maybe\""), false, false, std::nullopt},
        {json("\" true\""), false, false, std::nullopt},  // not trimmed
        {json("\"\""), false, false, std::nullopt},
        {json("[]"), false, true, std::nullopt},
        {json("{}"), false, true, std::nullopt},
        {QJsonValue(std::numeric_limits<double>::quiet_NaN()), false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // Only labels a failing row.
        const QString shown = string(c.value, QStringLiteral("<absent>"));
        EXPECT_EQ(boolValue(c.value, false), c.withFalseFallback) << shown.toStdString();
        EXPECT_EQ(boolValue(c.value, true), c.withTrueFallback) << shown.toStdString();
        EXPECT_EQ(optionalBool(c.value), c.tri) << shown.toStdString();
    }
}

TEST(StateValuesTest, ArrayKeepsOnlyListsOfObjects)
{
    EXPECT_EQ(array(json("[{\"id\":\"a\"},{\"id\":\"b\"}]")).size(), 2);
    // One text among the objects empties the whole list; it is not filtered out.
    EXPECT_TRUE(array(json("[{\"id\":\"a\"},\"kitchen\"]")).isEmpty());
    // A single object is not treated as a list of one.
    EXPECT_TRUE(array(json("{\"id\":\"a\"}")).isEmpty());
    EXPECT_TRUE(array(kAbsent).isEmpty());
    // A state whose rooms hold one string among objects has no rooms at all.
    const StateDocument state = obj(R"({"rooms":[{"id":"r1"},"junk",{"id":"r2"}]})");
    EXPECT_TRUE(array(state.value(QLatin1String("rooms"))).isEmpty());
}

TEST(StateValuesTest, ControlIdAndTitle)
{
    struct Case {
        const char* item;
        const char* id;
        const char* title;  // with fallback "FB"
    };
    // The id comes from \"id\", then \"programId\"; the title from \"label\", then \"name\", then
    // the fallback. Being present decides, not being non-empty, so an empty label hides the name
    // \"N\". Numbers are read as text: programId 7 gives the id \"7\".
    const Case cases[] = {
        {R"({"id":"a","programId":"p","label":"L","name":"N"})", "a", "L"},
        {R"({"id":"","programId":"p"})", "", "FB"},          // present id wins even empty
        {R"({"programId":"p","name":"N"})", "p", "N"},
        {R"({"programId":7})", "7", "FB"},
        {R"({})", "", "FB"},
        {R"({"label":"","name":"N"})", "", ""},              // empty label: empty title
        {R"({"id":12,"label":3.5})", "12", "3.5"},
    };
    for (const Case& c : cases) {
        const QJsonObject item = obj(c.item);
        EXPECT_EQ(controlId(item), QString::fromUtf8(c.id)) << c.item;
        EXPECT_EQ(controlTitle(item, QStringLiteral("FB")), QString::fromUtf8(c.title)) << c.item;
    }
}

TEST(StateValuesTest, ProgramClassification)
{
    struct Case {
        const char* item;
        bool avFlow;
        bool scene;
    };
    // AV flow needs a whole-word match after letter case and separators are evened out, while a
    // scene needs only to contain the word or to carry a scene object. An item is not both: the
    // row with \"av_flow\" and an empty scene object is an AV flow only. \"program-flow\" matches
    // but \"Program - Flow\" does not, as its three separators are not merged into one. Full-width
    // letters and a no-break space do not match their plain forms.
    const Case cases[] = {
        {R"({"builderType":"AV Flow"})", true, false},
        {R"({"builderType":"av-flow"})", true, false},
        {R"({"builderType":"AVFLOW"})", true, false},
        {R"({"icon":"program-flow"})", true, false},
        {R"({"programBuilderType":"av_flow","scene":{}})", true, false},  // AV flow beats scene
        {R"({"programBuilderType":"Evening SCENE"})", false, true},
        {R"({"icon":"sparkles","scene":{"active":true}})", false, true},
        {R"({"builderType":"av flow program"})", false, false},          // must equal, not contain
        {R"({"builderType":"macro"})", false, false},
        {R"({"scene":"yes"})", false, false},                             // scene must be an object
        {R"({"icon":["av_flow"],"builderType":7})", false, false},       // only texts read as words
        {R"({"icon":["a scene"]})", false, true},                         // contains reads JSON text too
        {R"({"builderType":"Program - Flow"})", false, false},           // every separator counts
        {R"({"builderType":"\u0130"})", false, false},
        {R"({"builderType":"\uFF21\uFF36_FLOW"})", false, false},       // no other letter folds to one of theirs
        {R"({"builderType":"av\u00A0flow"})", false, false},
    };
    for (const Case& c : cases) {
        const QJsonObject item = obj(c.item);
        EXPECT_EQ(isAvFlowProgramControl(item), c.avFlow) << c.item;
        EXPECT_EQ(isSceneProgramControl(item), c.scene) << c.item;
    }
}

TEST(StateValuesTest, AvFlowList)
{
    // A piece of an object without its braces, to be joined to different \"avFlows\" values. Its
    // \"s1\" has nothing that marks it as an AV flow, so it must drop out.
    const char* programs = R"("programs":[{"id":"f1","builderType":"av_flow"},{"id":"s1"},{"id":"f2","icon":"avflow"}])";
    // An empty \"avFlows\" list falls back to the AV flows found among the programs.
    EXPECT_EQ(ids(macControlAvFlows(obj((std::string("{\"avFlows\":[],") + programs + "}").c_str()))),
              (QStringList{"f1", "f2"}));
    // A non-empty list is used alone, without adding the programs.
    EXPECT_EQ(ids(macControlAvFlows(obj((std::string("{\"avFlows\":[{\"id\":\"x\"}],") + programs + "}").c_str()))),
              (QStringList{"x"}));
    // An "avFlows" list holding a non-object counts as absent, so programs are used.
    EXPECT_EQ(ids(macControlAvFlows(obj((std::string("{\"avFlows\":[1],") + programs + "}").c_str()))),
              (QStringList{"f1", "f2"}));
    EXPECT_TRUE(macControlAvFlows(StateDocument()).isEmpty());
}

TEST(StateValuesTest, SceneListMergesAndDeduplicates)
{
    struct Case {
        const char* state;
        QStringList expected;
    };
    // Duplicates are found by programId, or by id when that is empty. In the fourth case the first
    // two items have neither and are left out, the third gets the key \"b\" from its id, and the
    // last has the same key and is dropped, which leaves one \"b\".
    const Case cases[] = {
        // Empty programScenes: scenes, then non-AV-flow programs.
        {R"({"programScenes":[],"scenes":[{"id":"s1"}],"programs":[{"id":"p1"},{"id":"f","builderType":"av_flow"}]})",
         {"s1", "p1"}},
        // The program with the scene's programId is dropped: first stays.
        {R"({"scenes":[{"id":"s1","programId":"P"}],"programs":[{"id":"p1","programId":"P"}]})", {"s1"}},
        // programScenes non-empty: scenes ignored.
        {R"({"programScenes":[{"id":"a"}],"scenes":[{"id":"s1"}]})", {"a"}},
        // Without programId and id the item is left out; programId "" falls back to id.
        {R"({"programScenes":[{"id":"","programId":""},{"name":"x"},{"id":"b","programId":""},{"id":"b"}]})", {"b"}},
        // Any non-AV-flow program counts, even one that is not a scene.
        {R"({"programs":[{"id":"m","builderType":"macro"}]})", {"m"}},
    };
    // The expected lists are in order, so the scenes must come before the programs added after
    // them.
    for (const Case& c : cases) {
        EXPECT_EQ(ids(macControlProgramScenes(obj(c.state))), c.expected) << c.state;
    }
}

TEST(StateValuesTest, AutomationToggleAndStatus)
{
    using T = std::optional<AutomationToggleState>;
    struct Case {
        const char* item;
        T toggle;
        std::optional<QString> status;
    };
    // A toggle needs an AV flow with either a capable toggle or a reversible scene; capable false
    // does not rule out the second. In the third case the scene's active \"on\" supplies the on
    // state. The status depends on the scene's active value alone, so an item without a toggle can
    // still be \"Inactive\", and an unreadable \"maybe\" gives no status.
    const Case cases[] = {
        {R"({"builderType":"av_flow","toggle":{"capable":"yes"}})", AutomationToggleState{false, true}, std::nullopt},
        {R"({"builderType":"av_flow","toggle":{"capable":true,"isOn":1}})", AutomationToggleState{true, true},
         std::nullopt},
        {R"({"builderType":"av_flow","toggle":{"capable":false},"scene":{"reversible":true,"active":"on"}})",
         AutomationToggleState{true, true}, QStringLiteral("Active")},
        {R"({"builderType":"av_flow","toggle":{"capable":false}})", std::nullopt, std::nullopt},
        {R"({"builderType":"av_flow","scene":{"reversible":false,"active":false}})", std::nullopt,
         QStringLiteral("Inactive")},
        // Not an AV flow: no toggle even when capable.
        {R"({"toggle":{"capable":true,"isOn":true},"scene":{"active":"maybe"}})", std::nullopt, std::nullopt},
        {R"({"scene":{}})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QJsonObject item = obj(c.item);
        EXPECT_EQ(programAutomationToggleState(item), c.toggle) << c.item;
        EXPECT_EQ(automationStatusText(item), c.status) << c.item;
    }
}

TEST(StateValuesTest, RunAutomationAccessibilityLabel)
{
    // The ending follows the AV flow test: \"AV Flow\" when it matches and \"scene\" for the rest,
    // even for an item that is not classed as a scene.
    EXPECT_EQ(runAutomationAccessibilityLabel(obj(R"({"label":"Movie","builderType":"AV Flow"})")),
              QStringLiteral("Run Movie AV Flow"));
    EXPECT_EQ(runAutomationAccessibilityLabel(obj(R"({"name":"Evening"})")), QStringLiteral("Run Evening scene"));
    // With neither label nor name, the title falls back to \"Automation\".
    EXPECT_EQ(runAutomationAccessibilityLabel(obj(R"({})")), QStringLiteral("Run Automation scene"));
}

TEST(StateValuesTest, MusicOutputIconName)
{
    struct Case {
        const char* player;
        bool active;
        const char* icon;
    };
    // The order of the checks matters. AirPlay comes before local browser playback, and the active
    // mark comes before the group icon. A providerFamily on the player itself hides the one in its
    // metadata, so \"spotify\" over \"airplay\" gives the plain speaker. Target types match in
    // either letter case, and an unknown type also gets the plain speaker.
    const Case cases[] = {
        {R"({"targetType":"AirPlay_Device","localBrowserPlayback":true})", false, "airplayaudio"},
        {R"({"targetType":"group"})", true, "checkmark.circle.fill"},
        {R"({"metadata":{"providerFamily":"AirPlay 2"}})", false, "airplayaudio"},
        {R"({"providerFamily":"spotify","metadata":{"providerFamily":"airplay"}})", false, "speaker.wave.2"},
        {R"({"localBrowserPlayback":"yes"})", false, "laptopcomputer"},
        {R"({"targetType":"BUILT_IN_PLAYER"})", false, "laptopcomputer"},
        {R"({"targetType":"Group"})", false, "speaker.2"},
        {R"({"targetType":"speaker"})", false, "speaker.wave.2"},
        {R"({})", false, "speaker.wave.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(musicOutputIconName(obj(c.player), c.active), QString::fromUtf8(c.icon)) << c.player;
    }
}

TEST(StateValuesTest, MusicOutputAccessibilityText)
{
    struct Case {
        const char* player;
        bool active;
        const char* text;
    };
    // Parts are trimmed, blank ones are skipped, and repeats are dropped without regard to letter
    // case. So the subtitle \" kitchen \" disappears after \"Kitchen\", and a label \"Output\"
    // disappears after the leading word \"Output\". \"Music Player\" stands in only when the
    // player has no text fields; in the third case the subtitle \"Den\" is enough.
    const Case cases[] = {
        {R"({"label":"Kitchen","subtitle":" kitchen ","providerLabel":"Spotify","qualityLabel":"Lossless"})", true,
         "Active output, Kitchen, Spotify, Lossless"},
        {R"({})", false, "Output, Music Player"},
        {R"({"label":"  ","providerLabel":"\n","subtitle":"Den"})", false, "Output, Den"},
        {R"({"label":"Output"})", false, "Output"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(musicOutputAccessibilityText(obj(c.player), c.active), QString::fromUtf8(c.text)) << c.player;
    }
}

TEST(StateValuesTest, CancellationErrors)
{
    EXPECT_TRUE(isCancellationError(HubError::cancelled()));
    // An error built by hand counts too: the URL error domain together with -999, whatever its
    // text.
    EXPECT_TRUE(isCancellationError(HubError(QString::fromLatin1(kUrlErrorDomain), -999, QStringLiteral("x"))));
    EXPECT_FALSE(isCancellationError(HubError::timedOut()));
    // The code alone is not enough, nor is the word \"cancelled\" in the text.
    EXPECT_FALSE(isCancellationError(HubError(QStringLiteral("Other"), -999, QStringLiteral("cancelled"))));
    EXPECT_FALSE(isCancellationError(HubError::menuBar(MenuBarErrorCode::RequestFailed)));
}

TEST(StateValuesTest, CommandFailurePresentation)
{
    struct Case {
        const char* description;
        const char* title;
    };
    // Phrases are looked for anywhere in the description and in either letter case. Several
    // phrases share a title, so reordering the rows of the lookup can change the result for texts
    // that match more than one.
    const Case cases[] = {
        {"The Apple TV driver is still being prepared", "Apple TV is still starting"},
        {"Flow has no OFF SCRIPT", "Off action is not configured"},
        {"off action missing", "Off action is not configured"},
        {"Incorrect device response", "AirPlay needs pairing"},
        {"NOT AUTHENTICATED", "AirPlay needs pairing"},
        {"Connection Refused", "Corvane OS is not reachable"},
        {"Could not connect to the server.", "Corvane OS is not reachable"},
        {"Unknown Command: foo", "Command is not supported"},
        {"feature not implemented", "Command is not supported"},
        // The first matching row wins.
        {"off script unsupported", "Off action is not configured"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandFailurePresentation(QString::fromUtf8(c.description)).title, QString::fromUtf8(c.title))
            << c.description;
    }
    // The overload for errors must reach the same row as the plain text \"connection refused\".
    const CommandFailurePresentation reachable = commandFailurePresentation(
        HubError::menuBar(MenuBarErrorCode::HubRefused, QStringLiteral("connection refused")));
    EXPECT_EQ(reachable.detail,
              QStringLiteral("Confirm the local Corvane OS server is running, then use Refresh and try again."));
    // With no matching row the description becomes the detail with its capitals kept, so ignoring
    // letter case in the search must not alter the text shown.
    const CommandFailurePresentation other = commandFailurePresentation(QStringLiteral("Lamp Is Jammed"));
    EXPECT_EQ(other, (CommandFailurePresentation{QStringLiteral("Command failed"), QStringLiteral("Lamp Is Jammed")}));
}

}  // namespace
}  // namespace corvane::menubar
