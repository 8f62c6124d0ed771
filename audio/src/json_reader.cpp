/*
 * Parses JSON text into a JsonValue tree by recursive descent, and turns values back into error
 * wording or nlohmann JSON. parse_json drives a JsonReader: read_value picks a branch from the
 * next non-blank byte, calls itself for nested values, and end rejects leftovers. The container
 * steps stop in front of a closing bracket, which end_array or end_object then takes. The methods
 * share index_, the count of bytes taken, and remaining_depth_. Error columns are computed from
 * index_ at the throw, so moving an eat() across a check changes the reported position.
 */
#include "json_reader.h"

#include "utf8.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace corvane::audio {

namespace {

// The end-of-input texts differ by what was being read when the bytes ran out.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, so callers must test the sign before using the result.
int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal text to double in the C locale whatever the process locale is.
double parse_c_double(const std::string& text) {
  // Created once, on the first call, and kept for the life of the process. Plain strtod follows
  // the process locale and could stop at the '.' where a comma is the decimal sign; it is the
  // fallback if newlocale fails.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Code points shown escaped when a text is quoted in an error.
bool escape_in_quote(std::uint32_t cp) noexcept {
  // Covers control characters, the soft hyphen, zero-width and direction marks, line separators
  // and the byte order mark, which would be invisible or disturb the message if printed raw.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

// ---------------------------------------------------------------------------

JsonValue JsonValue::from_bool(bool b) {
  // Each factory sets kind and the one field that goes with it; the others keep their defaults, so
  // check kind before reading a field.
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
JsonValue JsonValue::from_unsigned(std::uint64_t x) {
  JsonValue v;
  v.kind = Kind::Unsigned;
  v.u = x;
  return v;
}
// The sign is not checked here. read_number keeps the rule that Signed means negative by sending
// zero and positive numbers elsewhere.
JsonValue JsonValue::from_signed(std::int64_t x) {
  JsonValue v;
  v.kind = Kind::Signed;
  v.i = x;
  return v;
}
JsonValue JsonValue::from_float(double x) {
  JsonValue v;
  v.kind = Kind::Float;
  v.f = x;
  return v;
}
JsonValue JsonValue::from_string(std::string s) {
  JsonValue v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

std::string JsonError::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Takes the shortest round-trip digits from to_chars and places the decimal point itself, choosing
// plain or exponent notation by magnitude.
std::string format_float_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also catches -0.0, which a comparison with zero would miss.
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0) return out + "0.0";

  // The shortest scientific form has at most 17 digits plus point and exponent, so 64 bytes
  // suffice. to_chars writes no terminator, hence the length from res.ptr.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts '-' but not '+', so a plus sign is stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  // Whole numbers below 1e16: 100.0 arrives as digits "1" with exp10 2, so kk is 3 and two zeros
  // are added before ".0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1234.5 has digits "12345" and kk 4, giving "1234" and
    // "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values down to 1e-5: 0.00012 has digits "12" and kk -3, so three zeros follow the
    // point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything else uses an exponent: 1.5e-7 has digits "15" and kk -6, and kk - 1 restores the
    // -7. A single digit gets no point, as in "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Walks the text by code point, not by byte, so multi-byte characters are copied whole and the
// escape test sees complete values.
std::string json_unexpected_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp;
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {  // never produced by the reader; shown as the replacement character
      out += "\xEF\xBF\xBD";
      // Advancing a single byte lets decoding pick up again at the next valid sequence.
      ++i;
      continue;
    }
    switch (cp) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (escape_in_quote(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string json_unexpected(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Unsigned: return "integer `" + std::to_string(value.u) + "`";
    case JsonValue::Kind::Signed: return "integer `" + std::to_string(value.i) + "`";
    case JsonValue::Kind::Float: return "floating point `" + format_float_shortest(value.f) + "`";
    case JsonValue::Kind::String: return json_unexpected_string(value.string);
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  // Reached only if kind holds a value outside the enumeration; the switch returns for every
  // enumerator.
  return "null";
}

// Recurses once per nesting level. Trees built by read_value are bounded by kMaxDepth, so the
// recursion is too.
nlohmann::json to_json(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return nullptr;
    case JsonValue::Kind::Bool: return value.boolean;
    // The static type of the field picks the nlohmann number kind, which keeps 5 from turning into
    // 5.0.
    case JsonValue::Kind::Unsigned: return value.u;
    case JsonValue::Kind::Signed: return value.i;
    case JsonValue::Kind::Float: return value.f;
    case JsonValue::Kind::String: return value.string;
    case JsonValue::Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const JsonValue& e : value.array) a.push_back(to_json(e));
      return a;
    }
    case JsonValue::Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      for (const JsonMember& m : value.object) o[m.key] = to_json(m.value);  // last one wins
      return o;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reader

std::optional<unsigned char> JsonReader::peek() const noexcept {
  if (index_ >= text_.size()) return std::nullopt;
  // The cast keeps bytes from 0x80 up positive, so range checks such as c < 0x20 do not match
  // them.
  return static_cast<unsigned char>(text_[index_]);
}

// The returned byte is not taken; the caller decides whether to eat() it.
std::optional<unsigned char> JsonReader::skip_whitespace() noexcept {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      return static_cast<unsigned char>(c);
    }
    ++index_;
  }
  return std::nullopt;
}

// Here i is a count of bytes, so subtracting the start of the line gives a column counted from 1.
// In "[1 x", looking at 'x' means index_ 3; peek_error passes 4 and reports column 4. If the last
// counted byte is a newline, the result is column 0 of the following line.
JsonError JsonReader::error_at(std::string message, std::size_t i) const {
  i = std::min(i, text_.size());
  const std::size_t nl = text_.substr(0, i).rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start_of_line; ++k) {
    if (text_[k] == '\n') ++line;
  }
  return JsonError{std::move(message), line, i - start_of_line};
}

JsonError JsonReader::error(std::string message) const { return error_at(std::move(message), index_); }

JsonError JsonReader::peek_error(std::string message) const {
  // The byte being looked at is not yet counted in index_, hence the + 1; at the end of input the
  // position stays at the last byte.
  return error_at(std::move(message), std::min(text_.size(), index_ + 1));
}

JsonError JsonReader::fix_position(JsonError e) const {
  // A position that is already set is kept, since it was recorded closer to the fault.
  if (e.has_position()) return e;
  return error(std::move(e.message));
}

// The counter starts at kMaxDepth + 1, so 127 levels bring it to 1 and the 128th fails. The
// decrement is undone before throwing because that level was not entered. Calling this before the
// bracket is taken makes peek_error point at the bracket.
void JsonReader::enter_nesting() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    throw peek_error("recursion limit exceeded");
  }
}

// Matches the remainder of a literal whose first letter was taken. The mismatching byte is taken
// before the throw, so error() names its column. What follows the word is left to the next step:
// "nullx" fails later as trailing characters.
void JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) throw error(kEofValue);
    const char c = text_[index_++];
    if (c != expected) throw error("expected ident");
  }
}

// If anything throws inside a container, leave_nesting is skipped and the depth stays lowered, so
// a reader should not be reused after an error.
JsonValue JsonReader::read_value() {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofValue);
  const unsigned char c = *peeked;
  if (c == '[') {
    enter_nesting();
    eat();
    JsonValue v;
    v.kind = JsonValue::Kind::Array;
    bool first = true;
    while (has_next_element(first)) v.array.push_back(read_value());
    // has_next_element returned false with ']' still unread; it is taken here.
    end_array();
    leave_nesting();
    return v;
  }
  if (c == '{') {
    enter_nesting();
    eat();
    JsonValue v;
    v.kind = JsonValue::Kind::Object;
    bool first = true;
    while (auto key = next_key(first)) {
      object_colon();
      JsonValue value = read_value();
      // Appended without looking for an equal key, which keeps repeats and input order.
      v.object.push_back(JsonMember{std::move(*key), std::move(value)});
    }
    end_object();
    leave_nesting();
    return v;
  }
  return read_scalar(c);
}

JsonValue JsonReader::read_scalar(unsigned char c) {
  switch (c) {
    case 'n': eat(); read_ident("ull"); return JsonValue::null();
    case 't': eat(); read_ident("rue"); return JsonValue::from_bool(true);
    case 'f': eat(); read_ident("alse"); return JsonValue::from_bool(false);
    case '"': eat(); return JsonValue::from_string(read_string_body());
    // The minus sign is taken here but a leading digit is not; read_number relies on this to find
    // where the number starts.
    case '-': eat(); return read_number(false);
    default:
      if (is_digit(c)) return read_number(true);
      throw peek_error("expected value");
  }
}

// A scalar of the wrong type is read in full so the message can show its value, which also means a
// syntax error inside it is reported first. A container is named from its bracket alone and is not
// entered.
std::string JsonReader::read_name(std::string_view expected) {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofValue);
  const unsigned char c = *peeked;
  if (c == '"') {
    eat();
    return read_string_body();
  }
  std::string unexpected;
  if (c == '[') {
    unexpected = "sequence";
  } else if (c == '{') {
    unexpected = "map";
  } else if (c == 'n' || c == 't' || c == 'f' || c == '-' || is_digit(c)) {
    unexpected = json_unexpected(read_scalar(c));
  } else {
    throw peek_error("expected value");
  }
  throw error("invalid type: " + unexpected + ", expected " + std::string(expected));
}

// Numbers. A whole number without fraction or exponent is Unsigned (or
// Signed when negative); everything else, -0, and integers beyond 64 bits
// are Float. The value of a Float is the correctly rounded reading of its text.
JsonValue JsonReader::read_number(bool positive) {
  // Steps back over the minus sign already taken, so the text later given to finish_float includes
  // it.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) throw error(kEofValue);
  const auto first = static_cast<unsigned char>(text_[index_++]);
  std::uint64_t significand = 0;
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the '1'.
    if (auto p = peek(); p && is_digit(*p)) throw peek_error(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      const std::uint64_t digit = *p - '0';
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // of 5 still fits 2^64-1, while 6 does not and the number becomes a Float. That digit is not
      // yet taken; read_long_integer picks it up.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return JsonValue::from_float(read_long_integer(positive, start));
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    throw error(kInvalidNumber);
  }

  const auto next = peek();
  // The integer read so far is dropped, as floats are converted again from their text. What
  // carries on is whether all digits were zero, which decides how a huge exponent ends.
  if (next && *next == '.') return JsonValue::from_float(read_decimal(positive, start, significand == 0));
  if (next && (*next == 'e' || *next == 'E')) {
    return JsonValue::from_float(read_exponent(positive, start, significand == 0));
  }
  if (positive) return JsonValue::from_unsigned(significand);
  // An integer cannot hold the sign of -0.
  if (significand == 0) return JsonValue::from_float(-0.0);
  if (significand <= std::uint64_t{1} << 63) {
    // 2^63 has no positive int64_t counterpart to negate, so -9223372036854775808 is mapped
    // directly to the minimum. One further down, -9223372036854775809, becomes a Float.
    return JsonValue::from_signed(significand == (std::uint64_t{1} << 63)
                                      ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(significand));
  }
  return JsonValue::from_float(-static_cast<double>(significand));
}

// Just finds the end of the number; finish_float computes the value. The significand is known to
// be nonzero here, hence the false passed on.
double JsonReader::read_long_integer(bool positive, std::size_t start) {
  while (auto p = peek()) {
    if (is_digit(*p)) {
      eat();
    } else if (*p == '.') {
      return read_decimal(positive, start, false);
    } else if (*p == 'e' || *p == 'E') {
      return read_exponent(positive, start, false);
    } else {
      break;
    }
  }
  return finish_float(positive, start);
}

double JsonReader::read_decimal(bool positive, std::size_t start, bool significand_zero) {
  eat();  // '.'
  bool any = false;
  while (auto p = peek()) {
    if (!is_digit(*p)) break;
    // One nonzero digit makes the whole significand nonzero, so "0.001" with a huge exponent is
    // out of range while "0.0" is still zero.
    if (*p != '0') significand_zero = false;
    eat();
    any = true;
  }
  // At least one digit must follow the point: "1." at the end of input and "1.x" get different
  // texts.
  if (!any) {
    if (peek()) throw peek_error(kInvalidNumber);
    throw peek_error(kEofValue);
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    return read_exponent(positive, start, significand_zero);
  }
  return finish_float(positive, start);
}

// Checks the exponent's syntax and size. The accumulated exp serves the limit test alone;
// finish_float reads the exponent again from the text.
double JsonReader::read_exponent(bool positive, std::size_t start, bool significand_zero) {
  eat();  // 'e'
  bool positive_exp = true;
  if (auto p = peek(); p && (*p == '+' || *p == '-')) {
    positive_exp = *p == '+';
    eat();
  }
  if (index_ >= text_.size()) throw error(kEofValue);
  const auto first = static_cast<unsigned char>(text_[index_++]);
  if (!is_digit(first)) throw error(kInvalidNumber);
  std::int64_t exp = first - '0';
  while (auto p = peek()) {
    if (!is_digit(*p)) break;
    eat();
    exp = exp * 10 + (*p - '0');
    // Testing after each digit keeps exp far from int64_t overflow, since it was at most 2^31-1
    // before the multiplication.
    if (exp > std::numeric_limits<std::int32_t>::max()) {
      // A huge exponent: infinity is refused, anything else is zero.
      if (!significand_zero && positive_exp) throw error(kOutOfRange);
      // The remaining digits are taken so that reading resumes after the number.
      while (auto q = peek()) {
        if (!is_digit(*q)) break;
        eat();
      }
      return positive ? 0.0 : -0.0;
    }
  }
  return finish_float(positive, start);
}

// Converts the bytes from start to index_, so callers must have taken the entire number. The copy
// supplies the terminator strtod needs.
double JsonReader::finish_float(bool positive, std::size_t start) {
  const std::string number(text_.substr(start, index_ - start));
  const double v = parse_c_double(number);
  // Catches exponents below the earlier limit that still overflow, such as 1e400. Underflow is
  // accepted: 1e-400 reads as zero.
  if (std::isinf(v)) throw error(kOutOfRange);
  return v;  // the sign is part of the text
}

std::uint16_t JsonReader::read_hex4() {
  if (text_.size() - index_ < 4) {
    // Moving to the end makes error() report the end of the input, not the start of the escape.
    index_ = text_.size();
    throw error(kEofString);
  }
  int value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[index_ + k]));
    // A bad digit does not stop the loop; all four bytes are taken first, so the error column is
    // that of the fourth.
    if (h < 0) ok = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!ok) throw error(kInvalidEscape);
  return static_cast<std::uint16_t>(value);
}

void JsonReader::read_unicode_escape(std::string& out) {
  std::uint32_t n = read_hex4();
  // A trailing surrogate cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) throw error(kLoneSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  const auto need = [&](char c) {
    if (index_ >= text_.size()) throw error(kEofString);
    const char got = text_[index_++];
    if (got != c) throw error(kEndOfHexEscape);
  };
  need('\\');
  need('u');
  const std::uint32_t n2 = read_hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) throw error(kLoneSurrogate);
  // Each surrogate carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
  // 0x10000 yields U+1F600.
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

// Copies runs of ordinary bytes in one append and decodes escapes between them; start marks the
// first byte not yet copied.
std::string JsonReader::read_string_body() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) throw error(kEofString);
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // Checked once on the finished text, after the closing quotation mark is taken, so an
      // encoding fault is reported at that mark.
      if (!is_valid_utf8(out)) throw error("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (index_ >= text_.size()) throw error(kEofString);
      const char e = text_[index_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': read_unicode_escape(out); break;
        default: throw error(kInvalidEscape);
      }
      // The next run begins after the escape; otherwise its raw bytes would be copied as well.
      start = index_;
      continue;
    }
    // Taken first so that error() points at the control character itself.
    ++index_;
    throw error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The caller sets first to true before the first call and passes the same variable each time; it
// decides whether a comma is required. In "{,", the comma is not skipped and fails as a key.
std::optional<std::string> JsonReader::next_key(bool& first) {
  auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofObject);
  if (*peeked == '}') return std::nullopt;
  if (*peeked == ',' && !first) {
    eat();
    peeked = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    throw peek_error("expected `,` or `}`");
  }
  if (!peeked) throw peek_error(kEofValue);
  if (*peeked == '"') {
    eat();
    return read_string_body();
  }
  // An empty object returned earlier, so a '}' here can only follow a comma.
  if (*peeked == '}') throw peek_error(kTrailingComma);
  throw peek_error("key must be a string");
}

void JsonReader::object_colon() {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofObject);
  if (*peeked != ':') throw peek_error("expected `:`");
  eat();
}

// After next_key has returned nullopt the '}' is next. The other branches serve a caller that
// stops taking keys earlier.
void JsonReader::end_object() {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofObject);
  if (*peeked == '}') {
    eat();
    return;
  }
  if (*peeked == ',') throw peek_error(kTrailingComma);
  throw peek_error(kTrailingCharacters);
}

bool JsonReader::has_next_element(bool& first) {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofList);
  if (*peeked == ']') return false;
  // No comma is expected before the first element, so "[,]" passes this step and fails in
  // read_value at the comma.
  if (first) {
    first = false;
    return true;
  }
  if (*peeked != ',') throw peek_error("expected `,` or `]`");
  eat();
  const auto after = skip_whitespace();
  if (!after) throw peek_error(kEofValue);
  if (*after == ']') throw peek_error(kTrailingComma);
  return true;
}

// A caller that stops early gets an error here: after two elements of "[1,2,3]" the comma is taken
// and the fault is placed at the '3'.
void JsonReader::end_array() {
  const auto peeked = skip_whitespace();
  if (!peeked) throw peek_error(kEofList);
  if (*peeked == ']') {
    eat();
    return;
  }
  if (*peeked == ',') {
    eat();
    const auto after = skip_whitespace();
    if (after && *after == ']') throw peek_error(kTrailingComma);
    throw peek_error(kTrailingCharacters);
  }
  throw peek_error(kTrailingCharacters);
}

void JsonReader::end() {
  if (skip_whitespace()) throw peek_error(kTrailingCharacters);
}

// Reader errors and memory exhaustion become a failed Result. Calling end() after the value is
// what refuses input such as "1 2".
Result<JsonValue> parse_json(std::string_view text) {
  try {
    JsonReader reader(text);
    JsonValue value = reader.read_value();
    reader.end();
    return value;
  } catch (const JsonError& e) {
    return fail(e.text());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace corvane::audio
