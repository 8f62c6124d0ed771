// The strict JSON reader on its own: value kinds, strings, positions across
// lines, and how values are named and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json_reader.h"
#include "protocol.h"

namespace corvane::audio {
namespace {

using Kind = JsonValue::Kind;

// Digits alone give an integer kind while the value fits in 64 bits: unsigned when there is no
// minus sign, signed when there is. A fraction, an exponent or a value out of range gives Float
// instead of an error.
TEST(JsonReaderValues, NumberKinds) {
  struct Row {
    std::string text;
    Kind kind;
    std::string unexpected;
  };
  // The integer limits are tested on both sides: 18446744073709551615 is the largest unsigned
  // value and one more turns into a rounded Float, as does one below -9223372036854775808. Minus
  // zero has to be Float, because an integer would lose its sign. In the names, 1e15 is still
  // written out in full while 1e16 takes an exponent, and at the small end 0.00001 stays plain
  // while 0.000001 becomes 1e-6.
  const std::vector<Row> rows = {
      {"0", Kind::Unsigned, "integer `0`"},
      {"18446744073709551615", Kind::Unsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", Kind::Float, "floating point `1.8446744073709552e19`"},
      {"-1", Kind::Signed, "integer `-1`"},
      {"-9223372036854775808", Kind::Signed, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Kind::Float, "floating point `-9.223372036854776e18`"},
      {"-0", Kind::Float, "floating point `-0.0`"},
      {"0.5", Kind::Float, "floating point `0.5`"},
      {"2E2", Kind::Float, "floating point `200.0`"},
      {"1e-7", Kind::Float, "floating point `1e-7`"},
      {"123456789012345678901234567890", Kind::Float, "floating point `1.2345678901234568e29`"},
      {"1e16", Kind::Float, "floating point `1e16`"},
      {"1e15", Kind::Float, "floating point `1000000000000000.0`"},
      {"0.00001", Kind::Float, "floating point `0.00001`"},
      {"0.000001", Kind::Float, "floating point `1e-6`"},
      {"0.0001", Kind::Float, "floating point `0.0001`"},
      {"1e-400", Kind::Float, "floating point `0.0`"},
      {"0e99999999999", Kind::Float, "floating point `0.0`"},
      {"-1e-99999999999", Kind::Float, "floating point `-0.0`"},
      {"0.1", Kind::Float, "floating point `0.1`"},
  };
  for (const Row& r : rows) {
    const auto v = parse_json(r.text);
    // The assertion stops the test before the lines below read a value that a failed parse does
    // not have.
    ASSERT_TRUE(v.ok()) << r.text << ": " << v.error();
    EXPECT_EQ(v->kind, r.kind) << r.text;
    EXPECT_EQ(json_unexpected(*v), r.unexpected) << r.text;
  }
}

TEST(JsonReaderValues, NamesOfOtherValues) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {"\"plain\"", "string \"plain\""},
      {"\"q\\\"b\\\\n\\n\\t\\r\\u0000\\u0007\\u007f\"", "string \"q\\\"b\\\\n\\n\\t\\r\\0\\u{7}\\u{7f}\""},
      {"\"\\u00e9'\"", "string \"\xC3\xA9'\""},
  };
  for (const auto& [text, name] : rows) {
    const auto v = parse_json(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(json_unexpected(*v), name) << text;
  }
}

TEST(JsonReaderValues, StringsDecodeEscapesAndCheckText) {
  const auto v = parse_json("\"a\\/b\\b\\f\\u0041\\u00e9\\u20ac\\ud83c\\udfb5\xE2\x82\xAC\"");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->string, "a/b\b\fA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xE2\x82\xAC");

  // Bad raw bytes are reported at the closing quote: the three surrogate bytes fill columns 2 to
  // 4, so the error is at 5. A lone high surrogate is reported where the second escape fails to
  // follow, and input that ends early at the last byte read.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},            // cut sequence
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},    // encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},        // overlong
      {"\"\\uD83C\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83C", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD83C\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
  };
  for (const auto& [text, error] : bad) {
    const auto r = parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(JsonReaderValues, PositionsCountLinesAndBytes) {
  // The column counts the bytes read on the current line and a newline sets it back to 0, which is
  // why an input ending right after a newline reports column 0. A trailing comma is reported at
  // the closing bracket, not at the comma: in [1,] that is column 4.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[1,\n2,\n  x]", "expected value at line 3 column 3"},
      {"{\"a\":1}\n\n  z", "trailing characters at line 3 column 3"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {"\"\xC3\xA9\" x", "trailing characters at line 1 column 6"},  // bytes, not characters
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
  };
  for (const auto& [text, error] : rows) {
    const auto r = parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(JsonReaderValues, DepthLimit) {
  // Builds n nested empty lists, so the nth opening bracket stands in column n.
  const auto depth = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(depth(127)).ok());
  const auto too_deep = parse_json(depth(128));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
  // A million opening brackets are refused at the limit, not read recursively.
  const auto huge = parse_json(std::string(1000000, '['));
  // The brackets are never closed, yet the depth error comes first and at the same column as for
  // 128 levels.
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReaderValues, WrittenBackEqual) {
  // The first row has the key b twice: the later value replaces the list, and a is written before
  // b. In the second, 1e2 stays a float and so is written as 100.0.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" { \"b\" : [ 1 , -2 , 2.50 ] , \"a\" : null , \"b\" : { } } ", "{\"a\":null,\"b\":{}}"},
      {"[\"\\u001f\\\"\",1e2,-0.0,true]", "[\"\\u001f\\\"\",100.0,-0.0,true]"},
      {"\"\xF0\x9F\x8E\xB5\"", "\"\xF0\x9F\x8E\xB5\""},
  };
  for (const auto& [text, written] : rows) {
    const auto v = parse_json(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(json_compact(to_json(*v)), written) << text;
  }
}

TEST(JsonReaderValues, ShortestFloatForms) {
  // Each text has just enough digits to read back as the same double, from the smallest subnormal,
  // 5e-324, up to the largest finite value. Whole numbers keep a .0, so they do not turn into
  // integers when parsed again.
  const std::vector<std::pair<double, std::string>> rows = {
      {1.5, "1.5"},      {100.0, "100.0"},  {1e300, "1e300"},   {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},    {0.0, "0.0"},      {0.1, "0.1"},       {123.456, "123.456"},
      {1e21, "1e21"},    {1.25e21, "1.25e21"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.001, "0.001"},  {-42.0, "-42.0"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(format_float_shortest(value), text) << text;
}

}  // namespace
}  // namespace corvane::audio
