// A strict JSON reader for the hub's command lines. It is our own so that its
// error texts and their byte columns are fixed: every syntax error names the
// fault in one of a small set of texts and the column of the byte that showed
// it. It also keeps the kind of every number (unsigned, signed, floating
// point), which the command fields and the echoed "id" depend on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "format.h"

namespace corvane::audio {

struct JsonMember;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;   // Unsigned: 0 .. 2^64-1
  std::int64_t i = 0;    // Signed: always negative (non-negative integers are Unsigned)
  double f = 0.0;        // Float: a fraction, an exponent, -0, or an integer out of range
  std::string string;    // valid UTF-8
  std::vector<JsonValue> array;
  std::vector<JsonMember> object;  // in input order, repeated keys kept

  static JsonValue null();
  static JsonValue from_bool(bool b);
  static JsonValue from_unsigned(std::uint64_t v);
  static JsonValue from_signed(std::int64_t v);
  static JsonValue from_float(double v);
  static JsonValue from_string(std::string s);
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline JsonValue JsonValue::null() { return JsonValue(); }

// A reader error: the text and, when the fault has one, its position (line
// and column from 1; column counts bytes). line == 0 means no position.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // "message" or "message at line L column C".
  std::string text() const;
};

// How error texts name a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string json_unexpected(const JsonValue& value);
std::string json_unexpected_string(std::string_view s);

// Shortest decimal form that reads back as the same double, always with a
// fraction or an exponent: "1.5", "100.0", "1e300", "1.5e-7", "-0.0".
std::string format_float_shortest(double value);

// The equal value for writing: object keys sorted, a repeated key with its
// last value, integer and floating-point kinds kept.
nlohmann::json to_json(const JsonValue& value);

// The low-level reader. Operations that fail throw JsonError; the public
// entry points (parse_json, deserialize_command) turn that into an error text.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 127;  // nesting levels, the outermost counting as one

  explicit JsonReader(std::string_view text) noexcept : text_(text) {}

  // Skips JSON white space (space, tab, CR, LF) and looks at the next byte.
  std::optional<unsigned char> skip_whitespace() noexcept;
  std::optional<unsigned char> peek() const noexcept;
  void eat() noexcept { ++index_; }

  // An error at the last byte taken, or at the byte being looked at.
  JsonError error(std::string message) const;
  JsonError peek_error(std::string message) const;
  // Gives an error without a position the position of the last byte taken.
  JsonError fix_position(JsonError e) const;

  // One whole value of any kind, with its nesting counted.
  JsonValue read_value();
  // The rest of a string whose opening quotation mark was taken.
  std::string read_string_body();
  // A value where a string is expected (a name): the string, or a positioned
  // "invalid type: X, expected <expected>".
  std::string read_name(std::string_view expected);
  // The value of a non-string, non-container (already looked at).
  JsonValue read_scalar(unsigned char first);

  // Nesting: enter before taking '[' or '{', leave after its end.
  void enter_nesting();
  void leave_nesting() noexcept { ++remaining_depth_; }

  // Object and array steps, in the reader's own error conventions.
  // next_key: the next member's key, or nullopt at '}' (not taken).
  std::optional<std::string> next_key(bool& first);
  void object_colon();
  void end_object();
  // has_next_element: true when another element follows (its separator taken).
  bool has_next_element(bool& first);
  void end_array();
  // Only white space may remain.
  void end();

  std::size_t index() const noexcept { return index_; }
  std::string_view text() const noexcept { return text_; }

 private:
  JsonError error_at(std::string message, std::size_t index) const;
  JsonValue read_number(bool positive);
  double read_long_integer(bool positive, std::size_t start);
  double read_decimal(bool positive, std::size_t start, bool significand_zero);
  double read_exponent(bool positive, std::size_t start, bool significand_zero);
  double finish_float(bool positive, std::size_t start);
  void read_ident(std::string_view rest);
  void read_unicode_escape(std::string& out);
  std::uint16_t read_hex4();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
};

// One complete JSON value followed only by white space.
Result<JsonValue> parse_json(std::string_view text);

}  // namespace corvane::audio
