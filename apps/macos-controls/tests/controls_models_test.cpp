// Strict decoding of the hub's replies to GET "items" and POST "items/{id}/run".
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CorvaneControlModels.h"

namespace corvane::controls {
namespace {

// One reply and what decoding must make of it. The name becomes part of the test's name, so it
// must be unique in the suite and made of letters and digits. The body is a C string, so a zero
// character has to be written as a JSON escape inside it.
struct ListCase {
    const char* name;
    const char* body;
    // Empty: the reply decodes, and `check` looks at it. Otherwise the text
    // the decoding failure must contain.
    const char* failure;
    // May be empty; the failing cases pass nullptr because there is no decoded reply to look at.
    std::function<void(const CorvaneControlListResponse&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// The returned reference points into the reply, so the reply must outlive it. The checks meet this
// because the test holds the response while they run.
const CorvaneControlItem& onlyItem(const CorvaneControlListResponse& r) {
    EXPECT_TRUE(r.data.has_value());
    EXPECT_EQ(r.data->items.size(), 1u);
    return r.data->items.front();
}

// Carries no state of its own. It ties the test body to the list of cases, which refer to it by
// name.
class ListReplyDecoding : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListReplyDecoding, DecodesOrFailsAsAWhole) {
    const ListCase& c = GetParam();
    // An empty text has to be told apart before searching, since an empty string is found in every
    // message and would let any failure pass.
    if (*c.failure == '\0') {
        // Declared outside the assertion because the macro wraps its statement in a block of its
        // own; a variable declared in there would be gone before the check.
        CorvaneControlListResponse response;
        ASSERT_NO_THROW(response = decodeListReply(std::string_view(c.body))) << c.body;
        if (c.check) c.check(response);
    } else {
        try {
            // The result is dropped on purpose; returning at all is the error, and FAIL then shows
            // the body that got through.
            decodeListReply(std::string_view(c.body));
            FAIL() << "decoded: " << c.body;
        } catch (const CorvaneControlDecodingError& error) {
            // A substring is enough, so a case can pin the path, the reason or both without fixing
            // the full wording.
            EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
        }
    }
}

// Error texts name the place as a path of quoted members and zero-based indexes: in
// AvailableAsText the second item is at fault, giving "data"."items"[1]."available". A required
// member that is null is reported as missing, just like one left out, while a value of another
// type is reported with the expected type. Nothing is converted: 0, 1 and "true" are all refused
// as booleans. The full test names look like
// Replies/ListReplyDecoding.DecodesOrFailsAsAWhole/NoData.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListReplyDecoding,
    ::testing::Values(
        ListCase{"RequiredMembersOnly",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"scene"}]}})", "",
                 [](const CorvaneControlListResponse& r) {
                     EXPECT_TRUE(r.status);
                     EXPECT_EQ(r.message, "");
                     // Built from defaults with only the three required members set, so equality
                     // also proves that every optional member stayed absent.
                     CorvaneControlItem expected;
                     expected.id = "a";
                     expected.label = "A";
                     expected.kind = "scene";
                     EXPECT_EQ(onlyItem(r), expected);
                 }},
        ListCase{"EveryMember",
                 R"({"status":true,"message":"ok","extra":1,"data":{"more":[],"items":[{"id":"a","label":"A",
                    "kind":"device","deviceId":"d","programId":"p","macroId":"m","command":"on","icon":"bolt",
                    "available":false,"unavailableReason":"offline","requiresConfirmation":true,"unknown":{},
                    "toggle":{"capable":true,"isOn":false,"onCommand":"on","offCommand":"off","x":1}}]}})",
                 "",
                 [](const CorvaneControlListResponse& r) {
                     // The body has an unknown member at each level: "extra" at the top, "more" in
                     // the data, "unknown" in the item and "x" in the toggle. All are ignored, so
                     // a hub can add members without breaking this decoder.
                     const auto& item = onlyItem(r);
                     EXPECT_EQ(item.deviceId, "d");
                     EXPECT_EQ(item.programId, "p");
                     EXPECT_EQ(item.macroId, "m");
                     EXPECT_EQ(item.command, "on");
                     EXPECT_EQ(item.icon, "bolt");
                     // Comparing an optional with false holds only if it is present and false; an
                     // absent value would fail here.
                     EXPECT_EQ(item.available, false);
                     EXPECT_EQ(item.unavailableReason, "offline");
                     EXPECT_EQ(item.requiresConfirmation, true);
                     // Must stop the check when the toggle is absent, because the next line
                     // dereferences it.
                     ASSERT_TRUE(item.toggle);
                     EXPECT_EQ(*item.toggle, (CorvaneControlToggle{true, false, "on", "off"}));
                 }},
        ListCase{"NullOptionalsAreAbsent",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","available":null,
                    "icon":null,"toggle":null,"deviceId":null,"requiresConfirmation":null}]}})",
                 "",
                 [](const CorvaneControlListResponse& r) {
                     const auto& item = onlyItem(r);
                     // This asks whether a value is present, not whether it is true. A null in the
                     // reply leaves the member absent, the same as omitting it, so it doesn't turn
                     // into false or an empty text.
                     EXPECT_FALSE(item.available);
                     EXPECT_FALSE(item.icon);
                     EXPECT_FALSE(item.toggle);
                     EXPECT_FALSE(item.deviceId);
                     EXPECT_FALSE(item.requiresConfirmation);
                 }},
        ListCase{"EmptyIconIsPresent",
                 R"({"status":true,"message":"","data":{"items":[{"id":"","label":"","kind":"","icon":""}]}})", "",
                 [](const CorvaneControlListResponse& r) {
                     const auto& item = onlyItem(r);
                     // Empty text is a value, not absence. Required members may be empty too, as
                     // the id here shows; only their presence and type are checked.
                     EXPECT_EQ(item.icon, std::optional<std::string>(""));
                     EXPECT_EQ(item.id, "");
                 }},
        ListCase{"ToggleWithOnlyCapable",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k",
                    "toggle":{"capable":false}}]}})",
                 "",
                 [](const CorvaneControlListResponse& r) {
                     // Only "capable" is required in a toggle. The other three stay absent, and
                     // isOn in particular isn't assumed to be false.
                     EXPECT_EQ(onlyItem(r).toggle, (CorvaneControlToggle{false, {}, {}, {}}));
                 }},
        ListCase{"DuplicateIdsKeepTheirOrder",
                 R"({"status":true,"message":"","data":{"items":[{"id":"x","label":"1","kind":"k"},
                    {"id":"y","label":"2","kind":"k"},{"id":"x","label":"3","kind":"k"}]}})",
                 "",
                 [](const CorvaneControlListResponse& r) {
                     // Items are kept as a list and not keyed by id: the two items with id "x"
                     // stay first and third, told apart here by their labels. The query relies on
                     // this order.
                     ASSERT_EQ(r.data->items.size(), 3u);
                     EXPECT_EQ(r.data->items[0].label, "1");
                     EXPECT_EQ(r.data->items[1].label, "2");
                     EXPECT_EQ(r.data->items[2].label, "3");
                 }},
        ListCase{"NoData", R"({"status":true,"message":""})", "",
                 [](const CorvaneControlListResponse& r) { EXPECT_FALSE(r.data); }},
        ListCase{"NullData", R"({"status":true,"message":"","data":null})", "",
                 [](const CorvaneControlListResponse& r) { EXPECT_FALSE(r.data); }},
        ListCase{"EmptyItems", R"({"status":false,"message":"nope","data":{"items":[]}})", "",
                 [](const CorvaneControlListResponse& r) {
                     // A false status is still a well-formed reply. Decoding reports it as data
                     // and leaves it to the caller to treat it as a refusal.
                     EXPECT_FALSE(r.status);
                     EXPECT_EQ(r.message, "nope");
                     // An empty list is present data, unlike the two cases above where the data
                     // itself is absent.
                     EXPECT_TRUE(r.data->items.empty());
                 }},
        ListCase{"UnicodeAndEscapesKeptAsSent",
                 R"({"status":true,"message":"  spaced  ","data":{"items":[{"id":"a\u0000b/ü","label":" L ","kind":"k"}]}})",
                 "",
                 [](const CorvaneControlListResponse& r) {
                     EXPECT_EQ(r.message, "  spaced  ");
                     // The length is given because a plain C string would end at the zero
                     // character. The six bytes are a, zero, b, the slash and the two UTF-8 bytes
                     // of ü.
                     EXPECT_EQ(onlyItem(r).id, std::string("a\0b/\xC3\xBC", 6));
                     // Surrounding spaces survive, so nothing is trimmed on the way in.
                     EXPECT_EQ(onlyItem(r).label, " L ");
                 }},
        // Failures: the whole reply fails, never a partial list.
        ListCase{"EmptyToggle",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","toggle":{}}]}})",
                 R"("data"."items"[0]."toggle": missing "capable")", nullptr},
        ListCase{"AvailableAsText",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k"},
                    {"id":"b","label":"B","kind":"k","available":"true"}]}})",
                 R"("data"."items"[1]."available": expected a boolean, found a string)", nullptr},
        ListCase{"RequiresConfirmationAsNumber",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","requiresConfirmation":0}]}})",
                 "expected a boolean, found a number", nullptr},
        ListCase{"OneItemWithoutKind",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k"},{"id":"b","label":"B"}]}})",
                 R"("data"."items"[1]: missing "kind")", nullptr},
        ListCase{"NullLabel",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":null,"kind":"k"}]}})",
                 R"(missing "label")", nullptr},
        ListCase{"NumericId", R"({"status":true,"message":"","data":{"items":[{"id":7,"label":"A","kind":"k"}]}})",
                 R"("id": expected a string, found a number)", nullptr},
        ListCase{"OptionalTextOfWrongType",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","deviceId":5}]}})",
                 R"("deviceId": expected a string)", nullptr},
        ListCase{"ToggleNotAnObject",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","toggle":true}]}})",
                 R"("toggle": expected an object)", nullptr},
        ListCase{"ToggleOnCommandOfWrongType",
                 R"({"status":true,"message":"","data":{"items":[{"id":"a","label":"A","kind":"k","toggle":{"capable":true,"onCommand":1}}]}})",
                 R"("toggle"."onCommand")", nullptr},
        ListCase{"ItemNotAnObject", R"({"status":true,"message":"","data":{"items":["a"]}})",
                 R"("data"."items"[0]: expected an object, found a string)", nullptr},
        ListCase{"DataWithoutItems", R"({"status":true,"message":"","data":{}})", R"("data": missing "items")",
                 nullptr},
        ListCase{"ItemsNotAList", R"({"status":true,"message":"","data":{"items":{}}})",
                 R"("data"."items": expected an array)", nullptr},
        ListCase{"DataNotAnObject", R"({"status":true,"message":"","data":[]})", R"("data": expected an object)",
                 nullptr},
        ListCase{"NoMessage", R"({"status":true,"data":{"items":[]}})", R"(missing "message")", nullptr},
        ListCase{"StatusAsNumber", R"({"status":1,"message":""})", R"("status": expected a boolean)", nullptr},
        ListCase{"StatusAsText", R"({"status":"true","message":""})", R"("status": expected a boolean)", nullptr},
        ListCase{"NoStatus", R"({"message":""})", R"(missing "status")", nullptr},
        ListCase{"TopLevelList", R"([{"status":true,"message":""}])", "expected an object, found an array", nullptr},
        ListCase{"NotJSON", "<html>", "not JSON", nullptr},
        ListCase{"TruncatedJSON", R"({"status":true,"message":"")", "not JSON", nullptr},
        ListCase{"InvalidUTF8", "{\"status\":true,\"message\":\"\xff\"}", "not JSON", nullptr},
        ListCase{"EmptyBody", "", "empty", nullptr}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// One run reply. The expected status and message count only when decodes is true; in the failing
// rows they are fillers that the test never reads.
struct RunCase {
    const char* name;
    const char* body;
    bool decodes;
    bool status;
    const char* message;
};

class RunReplyDecoding : public ::testing::TestWithParam<RunCase> {};

// Both members are required even when the hub refuses, since the message is what explains the
// refusal.
TEST_P(RunReplyDecoding, NeedsStatusAndMessage) {
    const RunCase& c = GetParam();
    if (c.decodes) {
        const CorvaneControlRunResponse r = decodeRunReply(std::string_view(c.body));
        EXPECT_EQ(r.status, c.status);
        // The message is compared by content. An empty one is accepted, but a null one makes the
        // whole reply fail.
        EXPECT_EQ(r.message, c.message);
    } else {
        // Checks the error type alone; the wording of paths and reasons is covered by the list
        // cases.
        EXPECT_THROW(decodeRunReply(std::string_view(c.body)), CorvaneControlDecodingError);
    }
}

// Success also carries a "data" member, which a run reply doesn't need and the decoder passes
// over. Refusal decodes normally with a false status, so only malformed replies end in an
// exception.
INSTANTIATE_TEST_SUITE_P(
    Replies, RunReplyDecoding,
    ::testing::Values(RunCase{"Success", R"({"status":true,"message":"ran","data":{"x":1}})", true, true, "ran"},
                      RunCase{"Refusal", R"({"status":false,"message":"Not allowed"})", true, false, "Not allowed"},
                      RunCase{"EmptyMessage", R"({"status":false,"message":""})", true, false, ""},
                      RunCase{"NoMessage", R"({"status":true})", false, false, ""},
                      RunCase{"NullMessage", R"({"status":true,"message":null})", false, false, ""},
                      RunCase{"MessageAsNumber", R"({"status":false,"message":5})", false, false, ""},
                      RunCase{"StatusAsText", R"({"status":"false","message":"x"})", false, false, ""},
                      RunCase{"List", R"([])", false, false, ""},
                      RunCase{"Empty", "", false, false, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Starts from two equal items and changes one thing at a time, so each inequality can be blamed on
// a single member.
TEST(ControlItemValue, EqualityAndHashCoverEveryFieldAndAbsenceDiffersFromEmpty) {
    CorvaneControlItem a;
    a.id = "a";
    a.label = "A";
    a.kind = "k";
    CorvaneControlItem b = a;
    EXPECT_EQ(a, b);
    // Equal items must hash alike or unordered containers would lose them. Unequal items may share
    // a hash, so the test never demands that hashes differ.
    EXPECT_EQ(std::hash<CorvaneControlItem>{}(a), std::hash<CorvaneControlItem>{}(b));

    // The other item has no icon at all, so this fails if absence and empty text are treated as
    // the same.
    b.icon = "";
    EXPECT_NE(a, b);
    // Undoes the icon change; otherwise the next inequality would hold even if toggles were never
    // compared.
    b = a;
    b.toggle = CorvaneControlToggle{false, {}, {}, {}};
    EXPECT_NE(a, b);
    CorvaneControlItem c = b;
    // Differs from b only inside the toggle, by a present false against an absent value, so
    // equality has to reach the nested members.
    c.toggle->isOn = false;
    EXPECT_NE(b, c);
    c = b;
    EXPECT_EQ(std::hash<CorvaneControlItem>{}(b), std::hash<CorvaneControlItem>{}(c));
}

// Decodes, encodes and decodes again. The text comparison fixes the exact output form, and the
// second decoding shows that no item lost anything on the way.
TEST(ControlItemValue, EncodesPresentMembersInDeclarationOrderAndDecodesBack) {
    const auto body = R"({"status":true,"message":"m","data":{"items":[
        {"id":"a","label":"A","kind":"k","icon":"","available":true,"toggle":{"capable":true,"offCommand":"off"}},
        {"id":"b","label":"B","kind":"k"}]}})";
    const CorvaneControlListResponse decoded = decodeListReply(std::string_view(body));
    // The ordered type keeps members in the order they were added. The library's default json type
    // sorts keys, which would put "data" before "status" and break the comparison.
    const nlohmann::ordered_json encoded = encode(decoded);
    // Absent members are left out and not written as null, while the empty icon is kept. The line
    // breaks and indentation of the input are gone because dump() without an argument writes
    // compact text.
    EXPECT_EQ(encoded.dump(),
              R"({"status":true,"message":"m","data":{"items":[{"id":"a","label":"A","kind":"k","icon":"",)"
              R"("available":true,"toggle":{"capable":true,"offCommand":"off"}},{"id":"b","label":"B","kind":"k"}]}})");
    // The view points at a temporary string that lives only until the end of this statement. The
    // reply is read afterwards, so it has to own its text.
    const CorvaneControlListResponse again = decodeListReply(std::string_view(encoded.dump()));
    EXPECT_EQ(again.data->items, decoded.data->items);
    // A run reply encodes to just its two members, with no "data".
    EXPECT_EQ(encode(CorvaneControlRunResponse{false, "x"}).dump(), R"({"status":false,"message":"x"})");
}

}  // namespace
}  // namespace corvane::controls
