// Command lines as the hub sends them: each line either reads as a command or
// gives the exact "bad_command" text, positions included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol.h"

namespace corvane::audio {
namespace {

// One table row: a raw line and the whole message it must produce. The line is a std::string
// because one row is built at run time. Messages are compared in full, so a changed word, backtick
// or column fails the row.
struct BadLine {
  std::string line;
  std::string error;
};

// Builds the message for a tag that names no command, since the list of eight names is long and
// only the name and column differ. The column is that of the closing quote of the name: in
// {"cmd":"foo"} the value fills columns 8 to 12, so the call passes 12, and the longer "Stop"
// gives 13. Adding a command means extending this list.
std::string unknown(const std::string& name, int column) {
  return "unknown variant `" + name +
         "`, expected one of `play`, `pause`, `resume`, `seek`, `stop`, `status`, `devices`, "
         "`quit` at line 1 column " +
         std::to_string(column);
}

// Pins wording, column and also precedence, since a line can be wrong in two ways. Columns count
// from 1, and input that ends early reports the length of the line. A missing field wins over text
// after the value: {"cmd":"play"} x complains about `path`, while {"cmd":"stop"} x, which lacks
// nothing, complains about the trailing characters.
TEST(ProtocolCommands, BadLinesGiveExactTexts) {
  // The prefix up to the colon after "id" is 19 bytes, so the 127 brackets fill columns 20 to 146.
  // The object already uses one level, which leaves room for 126 arrays; the bracket at column 146
  // is the first one too many, and the error is reported there before the missing closing brackets
  // matter.
  const std::string deep_id = "{\"cmd\":\"stop\",\"id\":" + std::string(127, '[');
  // Within the groups, neighbouring rows differ by one detail to show where a rule starts.
  // Integers above 18446744073709551615, exponent forms and -0 are read as floating point, so they
  // fail as u64 by type, while -5 stays an integer and fails by value. Null is refused for `path`,
  // `startMs` and `exclusive`. In array form the tag is not counted: ["seek",null] has length 1
  // where 2 elements are needed, and a bad element is reported before a surplus one.
  const std::vector<BadLine> cases = {
      // Syntax errors, with the column of the byte that showed them.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\"stop\"", "EOF while parsing a list at line 1 column 7"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"cmd\":\"stop\"", "EOF while parsing an object at line 1 column 13"},
      {"{\"cmd\"", "EOF while parsing an object at line 1 column 6"},
      {"{\"cmd\":\"st", "EOF while parsing a string at line 1 column 10"},
      {"{\"cmd\":\"st\\u00", "EOF while parsing a string at line 1 column 14"},
      {"{\"cmd\":", "EOF while parsing a value at line 1 column 7"},
      {"{\"cmd\":\"stop\",\"id\":-", "EOF while parsing a value at line 1 column 20"},
      {"{\"cmd\":\"stop\",\"id\":1.", "EOF while parsing a value at line 1 column 21"},
      {"{\"cmd\":\"stop\",\"id\":tr", "EOF while parsing a value at line 1 column 21"},
      {"[\"stop\",", "EOF while parsing a value at line 1 column 8"},
      {"{\"cmd\" \"stop\"}", "expected `:` at line 1 column 8"},
      {"[\"stop\" null]", "expected `,` or `]` at line 1 column 9"},
      {"{\"cmd\":\"stop\" \"id\":1}", "expected `,` or `}` at line 1 column 15"},
      {"{\"cmd\":\"stop\",\"id\":nul}", "expected ident at line 1 column 23"},
      {"{\"cmd\":\"stop\",\"id\":x}", "expected value at line 1 column 20"},
      {"{\"cmd\":\"stop\",\"id\":+1}", "expected value at line 1 column 20"},
      {"{\"cmd\":\"st\\q\"}", "invalid escape at line 1 column 12"},
      {"{\"cmd\":\"st\\u00zz\"}", "invalid escape at line 1 column 16"},
      {"{\"cmd\":\"stop\",\"id\":01}", "invalid number at line 1 column 21"},
      {"{\"cmd\":\"stop\",\"id\":1.x}", "invalid number at line 1 column 22"},
      {"{\"cmd\":\"stop\",\"id\":1ex}", "invalid number at line 1 column 22"},
      {"{\"cmd\":\"stop\",\"id\":-x}", "invalid number at line 1 column 21"},
      {"{\"cmd\":\"stop\",\"id\":1e999}", "number out of range at line 1 column 24"},
      {"{\"cmd\":\"stop\",\"id\":1e99999999999}", "number out of range at line 1 column 31"},
      {"{\"cmd\":\"st\xff\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"cmd\":\"st\x01op\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"cmd\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 14"},
      {"{\"cmd\":\"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 20"},
      {"{\"cmd\":\"stop\",}", "trailing comma at line 1 column 15"},
      {"[\"stop\",null,]", "trailing comma at line 1 column 14"},
      {"{\"cmd\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 15"},
      {"{\"cmd\":\"\\ud800\\x\"}", "unexpected end of hex escape at line 1 column 16"},
      {deep_id, "recursion limit exceeded at line 1 column 146"},
      // Text after the value.
      {"{\"cmd\":\"stop\"} x", "trailing characters at line 1 column 16"},
      {"[\"stop\",null]]", "trailing characters at line 1 column 14"},
      // Neither object nor array.
      {"\"stop\"", "invalid type: string \"stop\", expected internally tagged enum Command at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Command at line 1 column 1"},
      {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum Command at line 1 column 4"},
      {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      // No "cmd", "cmd" twice, "cmd" of the wrong kind, no such command.
      {"{\"id\":1}", "missing field `cmd` at line 1 column 8"},
      {"{}", "missing field `cmd` at line 1 column 2"},
      {"[]", "missing field `cmd` at line 1 column 2"},
      {"[ ]", "missing field `cmd` at line 1 column 3"},
      {"{\"cmd\":\"stop\",\"cmd\":\"stop\"}", "duplicate field `cmd` at line 1 column 19"},
      {"{\"cmd\":5}", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {"{\"cmd\":null}", "invalid type: null, expected variant identifier at line 1 column 11"},
      {"{\"cmd\":[\"stop\"]}", "invalid type: sequence, expected variant identifier at line 1 column 7"},
      {"{\"cmd\":{}}", "invalid type: map, expected variant identifier at line 1 column 7"},
      {"[true]", "invalid type: boolean `true`, expected variant identifier at line 1 column 5"},
      {"{\"cmd\":\"foo\"}", unknown("foo", 12)},
      {"{\"cmd\":\"Stop\"}", unknown("Stop", 13)},
      {"[\"halt\",null]", unknown("halt", 7)},
      // Field errors carry no position.
      {"{\"cmd\":\"play\"}", "missing field `path`"},
      {"{\"cmd\":\"seek\"}", "missing field `ms`"},
      {"{\"cmd\":\"play\"} x", "missing field `path`"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"path\":\"b\"}", "duplicate field `path`"},
      {"{\"cmd\":\"stop\",\"id\":1,\"id\":2}", "duplicate field `id`"},
      {"{\"cmd\":\"seek\",\"ms\":1,\"ms\":2}", "duplicate field `ms`"},
      {"{\"cmd\":\"play\",\"path\":5,\"path\":\"b\"}", "invalid type: integer `5`, expected a string"},
      {"{\"cmd\":\"play\",\"path\":{\"x\":1}}", "invalid type: map, expected a string"},
      {"{\"cmd\":\"play\",\"path\":null}", "invalid type: null, expected a string"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"deviceId\":true}",
       "invalid type: boolean `true`, expected a string"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"dsd\":[\"dop\"]}", "invalid type: sequence, expected a string"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"startMs\":\"12\"}",
       "invalid type: string \"12\", expected u64"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"startMs\":null}", "invalid type: null, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":-5}", "invalid value: integer `-5`, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":-9223372036854775808}",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":1.5}", "invalid type: floating point `1.5`, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":1e3}", "invalid type: floating point `1000.0`, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":-0}", "invalid type: floating point `-0.0`, expected u64"},
      {"{\"cmd\":\"seek\",\"ms\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"{\"cmd\":\"play\",\"path\":\"a.flac\",\"exclusive\":null}",
       "invalid type: null, expected a boolean"},
      {"{\"cmd\":\"play\",\"path\":\"a\",\"exclusive\":\"yes\"}",
       "invalid type: string \"yes\", expected a boolean"},
      // Array form lengths.
      {"[\"stop\"]", "invalid length 0, expected struct variant Command::Stop with 1 element"},
      {"[\"seek\",null]", "invalid length 1, expected struct variant Command::Seek with 2 elements"},
      {"[\"play\",null,\"a.flac\"]",
       "invalid length 2, expected struct variant Command::Play with 6 elements"},
      {"[\"quit\"]", "invalid length 0, expected struct variant Command::Quit with 1 element"},
      {"[\"seek\",null,5,6]", "invalid length 3, expected 2 elements in sequence"},
      {"[\"stop\",null,1]", "invalid length 2, expected 1 element in sequence"},
      {"[\"play\",null,\"a\",0,null,false,null,7]", "invalid length 7, expected 6 elements in sequence"},
      {"[\"seek\",null,-5,6]", "invalid value: integer `-5`, expected u64"},
  };
  // Rows are independent, as each call gets only its own line. The line is streamed into both
  // checks because the table index alone would not tell which input failed.
  for (const BadLine& c : cases) {
    const auto result = deserialize_command(c.line);
    // ASSERT rather than EXPECT, because the next check reads the error and that has meaning only
    // when parsing failed. A line accepted by mistake therefore ends the test here and the later
    // rows are not tried.
    ASSERT_FALSE(result.ok()) << c.line;
    EXPECT_EQ(result.error(), c.error) << c.line;
  }
}

// The accepting side of the depth limit; the 127-bracket row in the bad lines is the refusing
// side. Both must be changed together if the limit moves, otherwise one of them fails.
TEST(ProtocolCommands, NestingUpToTheLimitReads) {
  // The outer object is level 1, so 126 arrays inside it make 127 levels.
  const std::string line =
      "{\"cmd\":\"stop\",\"id\":" + std::string(126, '[') + std::string(126, ']') + "}";
  // The nested arrays sit in `id`, which may hold any JSON value, so depth is the one thing that
  // could make this line fail.
  const auto result = deserialize_command(line);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->kind, CommandKind::Stop);
  // Shows that the deep value was kept as the id and not skipped or replaced by null.
  EXPECT_TRUE(result->id.is_array());
}

// Shows what a valid line may look like: keys in any order, blanks around tokens, and fields that
// the command does not use. Such fields are not type checked, so "status" accepts "ms":"ignored"
// although "seek" would refuse a string there. The play command has its own test because its
// fields need separate comparison.
TEST(ProtocolCommands, GoodLinesReadAsCommands) {
  // The id is held as text so that numbers, strings, arrays and objects can share one column of
  // the table.
  struct Good {
    std::string line;
    CommandKind kind;
    std::string id;  // compact form of the id
  };
  // A missing id and an explicit null both compare as "null". Objects come out with sorted keys
  // and the last value of a repeated key, so {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}. That
  // tolerance is for keys inside the id; a repeated field of the command itself is an error. The
  // seek row uses the largest u64 and the smallest i64 to show that neither end is cut off.
  const std::vector<Good> cases = {
      {"{\"cmd\":\"stop\"}", CommandKind::Stop, "null"},
      {"{\"id\":7,\"cmd\":\"stop\",\"extra\":[1,2]}", CommandKind::Stop, "7"},
      {" { \"cmd\" : \"pause\" , \"id\" : null } \t", CommandKind::Pause, "null"},
      {"{\"cmd\":\"resume\",\"id\":\"r-1\"}", CommandKind::Resume, "\"r-1\""},
      {"{\"cmd\":\"status\",\"ms\":\"ignored\",\"path\":false}", CommandKind::Status, "null"},
      {"{\"cmd\":\"devices\",\"id\":{\"b\":1,\"a\":2,\"b\":3}}", CommandKind::Devices,
       "{\"a\":2,\"b\":3}"},
      {"{\"cmd\":\"quit\",\"id\":[1,-2,1.5,true]}", CommandKind::Quit, "[1,-2,1.5,true]"},
      {"{\"cmd\":\"st\\u006fp\"}", CommandKind::Stop, "null"},  // escapes decoded before matching
      {"[\"stop\",null]", CommandKind::Stop, "null"},
      {"[\"pause\",{\"b\":1,\"a\":2}]", CommandKind::Pause, "{\"a\":2,\"b\":1}"},
      {"{\"cmd\":\"seek\",\"ms\":18446744073709551615,\"id\":-9223372036854775808}", CommandKind::Seek,
       "-9223372036854775808"},
  };
  for (const Good& c : cases) {
    const auto result = deserialize_command(c.line);
    ASSERT_TRUE(result.ok()) << c.line << ": " << result.error();
    EXPECT_EQ(result->kind, c.kind) << c.line;
    // Compares through the compact writer, so a failure here can come from reading the id or from
    // writing it back.
    EXPECT_EQ(json_compact(result->id), c.id) << c.line;
  }
  // The table does not compare seek_ms, so the largest value is checked here. It is 2^64 - 1,
  // which a double cannot hold: a detour through floating point would round it to 2^64, so
  // equality proves that the integer path was used.
  EXPECT_EQ(deserialize_command("{\"cmd\":\"seek\",\"ms\":18446744073709551615}")->seek_ms,
            18446744073709551615ull);
}

// Covers both input forms of "play" and the values given to absent fields: start 0, no device, not
// exclusive, no DSD mode. Only `path` has to be present in the object form.
TEST(ProtocolCommands, PlayFieldsAndDefaults) {
  struct PlayCase {
    std::string line;
    // Filled by position in the rows: path, start, device, exclusive, DSD mode. Reordering the
    // members of PlayFields would change what the rows mean.
    PlayFields want;
  };
  const std::vector<PlayCase> cases = {
      {"{\"cmd\":\"play\",\"path\":\"a.flac\"}", {"a.flac", 0, std::nullopt, false, DsdMode::None}},
      {"{\"cmd\":\"play\",\"path\":\"a.flac\",\"deviceId\":null,\"dsd\":null}",
       {"a.flac", 0, std::nullopt, false, DsdMode::None}},
      {"{\"cmd\":\"play\",\"path\":\"a.flac\",\"deviceId\":\"\"}",
       {"a.flac", 0, std::nullopt, false, DsdMode::None}},
      {"{\"cmd\":\"play\",\"path\":\"/m/x.dsf\",\"startMs\":1500,\"deviceId\":\"null\","
       "\"exclusive\":true,\"dsd\":\"native\",\"Path\":1}",
       {"/m/x.dsf", 1500, "null", true, DsdMode::Native}},
      {"{\"cmd\":\"play\",\"path\":\"x\",\"dsd\":\"dop\"}", {"x", 0, std::nullopt, false, DsdMode::Dop}},
      {"{\"cmd\":\"play\",\"path\":\"x\",\"dsd\":\"DoP\"}", {"x", 0, std::nullopt, false, DsdMode::None}},
      {"{\"cmd\":\"play\",\"path\":\"q\\\"\\\\\\n\\u00e9\\ud83c\\udfb5\"}",
       {"q\"\\\n\xC3\xA9\xF0\x9F\x8E\xB5", 0, std::nullopt, false, DsdMode::None}},
      {"[\"play\",5,\"a.flac\",250,\"dev\",true,\"dop\"]", {"a.flac", 250, "dev", true, DsdMode::Dop}},
      {"[\"play\",null,\"a.flac\",0,null,false,null]", {"a.flac", 0, std::nullopt, false, DsdMode::None}},
  };
  for (const PlayCase& c : cases) {
    const auto result = deserialize_command(c.line);
    ASSERT_TRUE(result.ok()) << c.line << ": " << result.error();
    // Checked first because the play fields carry information only for this kind.
    ASSERT_EQ(result->kind, CommandKind::Play);
    EXPECT_EQ(result->play.path, c.want.path) << c.line;
    EXPECT_EQ(result->play.start_ms, c.want.start_ms) << c.line;
    EXPECT_EQ(result->play.device_id, c.want.device_id) << c.line;
    EXPECT_EQ(result->play.exclusive, c.want.exclusive) << c.line;
    EXPECT_EQ(result->play.dsd, c.want.dsd) << c.line;
  }
}

// Tests the lookups apart from the JSON reader, so a wrong name in a table shows up here directly
// and not as a confusing parse failure.
TEST(ProtocolCommands, TagAndFieldLookups) {
  const std::vector<std::pair<std::string, CommandKind>> names = {
      {"play", CommandKind::Play},     {"pause", CommandKind::Pause},
      {"resume", CommandKind::Resume}, {"seek", CommandKind::Seek},
      {"stop", CommandKind::Stop},     {"status", CommandKind::Status},
      {"devices", CommandKind::Devices}, {"quit", CommandKind::Quit}};
  // Goes both ways for each name, so the two mappings cannot drift apart.
  for (const auto& [name, kind] : names) {
    EXPECT_EQ(parse_command_tag(name), kind);
    EXPECT_EQ(command_name(kind), name);
  }
  // Matching is exact in case and length; an unknown or empty tag gives no value, which leaves the
  // error text to the caller.
  EXPECT_EQ(parse_command_tag("PLAY"), std::nullopt);
  EXPECT_EQ(parse_command_tag(""), std::nullopt);
  EXPECT_EQ(play_field_id("startMs"), PlayField::StartMs);
  EXPECT_EQ(play_field_id("deviceId"), PlayField::DeviceId);
  // A key that differs in case, or belongs to another command as "ms" does, maps to Skip. This is
  // why "Path":1 in the play test causes no type error.
  EXPECT_EQ(play_field_id("startms"), PlayField::Skip);
  EXPECT_EQ(play_field_id("ms"), PlayField::Skip);
}

}  // namespace
}  // namespace corvane::audio
