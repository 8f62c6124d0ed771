/*
 * Turns command lines into Command values and events into JSON lines. Reading has two stages:
 * read_command walks the text and collects the command tag and raw values, then build_from_members
 * or build_from_elements checks them and fills the fields. Faults travel as JsonError exceptions
 * until deserialize_command turns them into a failed Result. Writing runs the other way: the event
 * functions build a Json value, write_compact prints it, and emit_event_to writes the line under
 * one process-wide mutex, so events from several threads do not mix.
 */
#include "protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <new>

#include "json_reader.h"
#include "negotiate.h"

namespace corvane::audio {

namespace {

// The index in both tables is the numeric value of CommandKind: parse_command_tag casts it to the
// enum and command_name indexes with it. Adding or moving a command means changing the enum and
// both tables together.
constexpr std::array<std::string_view, 8> kCommandNames = {
    "play", "pause", "resume", "seek", "stop", "status", "devices", "quit"};
constexpr std::array<std::string_view, 8> kVariantNames = {
    "Play", "Pause", "Resume", "Seek", "Stop", "Status", "Devices", "Quit"};

// A field error of the second stage: it carries no position.
JsonError field_error(std::string message) { return JsonError{std::move(message), 0, 0}; }

std::string unknown_variant(std::string_view name) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += kCommandNames[i];
    text += '`';
  }
  return text;
}

// The command's fields in their fixed order; "id" first.
enum class FieldSlot : std::uint8_t { Id, Path, StartMs, DeviceId, Exclusive, Dsd, Ms };

// This order is the positional order of the array form, and the size is the count its length
// errors name. The command tag is not included: in ["seek", 1, 5000] the 1 is the id and 5000 the
// ms.
std::vector<FieldSlot> fields_of(CommandKind kind) {
  switch (kind) {
    case CommandKind::Play:
      return {FieldSlot::Id, FieldSlot::Path, FieldSlot::StartMs, FieldSlot::DeviceId,
              FieldSlot::Exclusive, FieldSlot::Dsd};
    case CommandKind::Seek:
      return {FieldSlot::Id, FieldSlot::Ms};
    default:
      return {FieldSlot::Id};
  }
}

std::string_view slot_name(FieldSlot slot) {
  switch (slot) {
    case FieldSlot::Id: return "id";
    case FieldSlot::Path: return "path";
    case FieldSlot::StartMs: return "startMs";
    case FieldSlot::DeviceId: return "deviceId";
    case FieldSlot::Exclusive: return "exclusive";
    case FieldSlot::Dsd: return "dsd";
    case FieldSlot::Ms: return "ms";
  }
  return "";
}

// An empty result means the key is ignored, not refused. For play every case returns inside the
// switch, so the comparisons below serve the other commands; a "path" sent with pause is therefore
// skipped.
std::optional<FieldSlot> lookup_field(CommandKind kind, std::string_view key) {
  if (kind == CommandKind::Play) {
    switch (play_field_id(key)) {
      case PlayField::Id: return FieldSlot::Id;
      case PlayField::Path: return FieldSlot::Path;
      case PlayField::StartMs: return FieldSlot::StartMs;
      case PlayField::DeviceId: return FieldSlot::DeviceId;
      case PlayField::Exclusive: return FieldSlot::Exclusive;
      case PlayField::Dsd: return FieldSlot::Dsd;
      case PlayField::Skip: return std::nullopt;
    }
  }
  if (key == "id") return FieldSlot::Id;
  if (kind == CommandKind::Seek && key == "ms") return FieldSlot::Ms;
  return std::nullopt;
}

// No conversion takes place: a number or a boolean where a string belongs is an error.
std::string to_string_field(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) {
    throw field_error("invalid type: " + json_unexpected(v) + ", expected a string");
  }
  return v.string;
}

std::optional<std::string> to_optional_string_field(const JsonValue& v) {
  // An explicit null means the same as leaving the field out.
  if (v.kind == JsonValue::Kind::Null) return std::nullopt;
  return to_string_field(v);
}

std::uint64_t to_u64_field(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Unsigned) return v.u;
  // A number held as signed is the right type with an unusable value, so it gets its own message;
  // every other kind is reported as a wrong type.
  if (v.kind == JsonValue::Kind::Signed) {
    throw field_error("invalid value: integer `" + std::to_string(v.i) + "`, expected u64");
  }
  throw field_error("invalid type: " + json_unexpected(v) + ", expected u64");
}

bool to_bool_field(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) {
    throw field_error("invalid type: " + json_unexpected(v) + ", expected a boolean");
  }
  return v.boolean;
}

void assign_field(Command& cmd, FieldSlot slot, const JsonValue& v) {
  switch (slot) {
    // The id may be a JSON value of any kind and is not checked, so it can be returned in the ack
    // just as the client sent it.
    case FieldSlot::Id: cmd.id = to_json(v); break;
    case FieldSlot::Path: cmd.play.path = to_string_field(v); break;
    case FieldSlot::StartMs: cmd.play.start_ms = to_u64_field(v); break;
    case FieldSlot::DeviceId: {
      auto id = to_optional_string_field(v);
      if (id && id->empty()) id.reset();  // an empty id selects the default device
      cmd.play.device_id = std::move(id);
      break;
    }
    case FieldSlot::Exclusive: cmd.play.exclusive = to_bool_field(v); break;
    case FieldSlot::Dsd: {
      const auto mode = to_optional_string_field(v);
      // The match is exact and an unknown mode is not an error: "DOP" or a misspelling gives None,
      // just as null does.
      cmd.play.dsd = !mode                ? DsdMode::None
                     : *mode == "dop"     ? DsdMode::Dop
                     : *mode == "native"  ? DsdMode::Native
                                          : DsdMode::None;
      break;
    }
    case FieldSlot::Ms: cmd.seek_ms = to_u64_field(v); break;
  }
}

// Second stage, object form: members looked up by name in order.
Command build_from_members(CommandKind kind, const std::vector<JsonMember>& members) {
  Command cmd;
  cmd.kind = kind;
  const std::vector<FieldSlot> slots = fields_of(kind);
  // One flag for each FieldSlot, indexed by its value, so a new slot needs a larger array.
  std::array<bool, 7> seen{};
  for (const JsonMember& m : members) {
    const auto slot = lookup_field(kind, m.key);
    // Unknown keys are passed over before the duplicate check, so repeating one is no error
    // either.
    if (!slot) continue;
    auto& was = seen[static_cast<std::size_t>(*slot)];
    if (was) throw field_error("duplicate field `" + std::string(slot_name(*slot)) + "`");
    was = true;
    assign_field(cmd, *slot, m.value);
  }
  // Only these two can be required, and only when the command has them; other absent fields, the
  // id included, keep the defaults of Command. A seek without ms fails with "missing field `ms`",
  // while a play is not asked for it.
  for (FieldSlot required : {FieldSlot::Path, FieldSlot::Ms}) {
    const bool wanted = std::find(slots.begin(), slots.end(), required) != slots.end();
    if (wanted && !seen[static_cast<std::size_t>(required)]) {
      throw field_error("missing field `" + std::string(slot_name(required)) + "`");
    }
  }
  return cmd;
}

std::string elements_text(std::size_t k) {
  return std::to_string(k) + (k == 1 ? " element" : " elements");
}

// Second stage, array form: every field present, in order.
Command build_from_elements(CommandKind kind, const std::vector<JsonValue>& elements) {
  Command cmd;
  cmd.kind = kind;
  const std::vector<FieldSlot> slots = fields_of(kind);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    // Here k equals the number of elements given. ["seek", 1] has one element after the tag but
    // two slots, so the text is "invalid length 1, expected struct variant Command::Seek with 2
    // elements".
    if (k >= elements.size()) {
      throw field_error("invalid length " + std::to_string(k) + ", expected struct variant Command::" +
                        std::string(kVariantNames[static_cast<std::size_t>(kind)]) + " with " +
                        elements_text(slots.size()));
    }
    assign_field(cmd, slots[k], elements[k]);
  }
  // Checked after the assignments, so a wrong type in an early element is reported ahead of
  // surplus ones. ["stop", 1, 2] gives "invalid length 2, expected 1 element in sequence".
  if (elements.size() > slots.size()) {
    throw field_error("invalid length " + std::to_string(elements.size()) + ", expected " +
                      elements_text(slots.size()) + " in sequence");
  }
  return cmd;
}

CommandKind read_command_tag(JsonReader& reader) {
  const std::string name = reader.read_name("variant identifier");
  const auto kind = parse_command_tag(name);
  // Raised through the reader, so unlike a field_error it is not built with an empty position.
  if (!kind) throw reader.error(unknown_variant(name));
  return *kind;
}

// After a fault found by the command reader itself (not a syntax error), the
// container's end is still taken when it is next, so the column names it.
JsonError positioned_after_close(JsonReader& reader, JsonError e, unsigned char close) {
  // Errors that already know their place pass through untouched.
  if (e.has_position()) return e;
  if (const auto next = reader.skip_whitespace(); next && *next == close) reader.eat();
  return reader.fix_position(std::move(e));
}

// Accepts an object, with "cmd" at any place, or an array, with the tag as first element. The
// nesting level is left again only on success, which is enough because deserialize_command makes a
// new reader for each line.
Command read_command(JsonReader& reader) {
  const auto peeked = reader.skip_whitespace();
  if (!peeked) throw reader.peek_error("EOF while parsing a value");

  if (*peeked == '{') {
    reader.enter_nesting();
    reader.eat();
    std::optional<CommandKind> kind;
    std::vector<JsonMember> members;
    try {
      bool first = true;
      while (auto key = reader.next_key(first)) {
        if (*key == "cmd") {
          if (kind) throw field_error("duplicate field `cmd`");
          reader.object_colon();
          kind = read_command_tag(reader);
        } else {
          reader.object_colon();
          JsonValue value = reader.read_value();
          // Values are kept raw because "cmd" may come after them, and until it is known there is
          // no telling which fields apply or what types they need.
          members.push_back(JsonMember{std::move(*key), std::move(value)});
        }
      }
      if (!kind) throw field_error("missing field `cmd`");
    } catch (JsonError& e) {
      throw positioned_after_close(reader, std::move(e), '}');
    }
    reader.end_object();
    reader.leave_nesting();
    // Outside the try block, so errors in the fields keep their empty position instead of being
    // given one.
    return build_from_members(*kind, members);
  }

  if (*peeked == '[') {
    reader.enter_nesting();
    reader.eat();
    std::optional<CommandKind> kind;
    std::vector<JsonValue> elements;
    try {
      bool first = true;
      // An empty array has no tag, and is reported in the same words as an object without "cmd".
      if (!reader.has_next_element(first)) throw field_error("missing field `cmd`");
      kind = read_command_tag(reader);
      while (reader.has_next_element(first)) elements.push_back(reader.read_value());
    } catch (JsonError& e) {
      throw positioned_after_close(reader, std::move(e), ']');
    }
    reader.end_array();
    reader.leave_nesting();
    return build_from_elements(*kind, elements);
  }

  // The scalar is read in full so that the message can name what was found instead of a command.
  const JsonValue value = reader.read_scalar(*peeked);
  throw reader.error("invalid type: " + json_unexpected(value) +
                     ", expected internally tagged enum Command");
}

// Strings leave as UTF-8; an invalid sequence (never produced by the reader,
// but possible in a system error text) becomes U+FFFD.
void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Validate one multi-byte sequence.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // The lead byte gives the number of continuation bytes and the first bits of the code point. A
    // stray continuation byte or one from 0xF8 up matches nothing, leaves n at 0 and fails below.
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    // The lead byte and its n followers must all lie inside the string, which also keeps the loop
    // below from reading past the end.
    bool ok = n > 0 && s.size() - i > n;
    for (std::size_t k = 1; ok && k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF. C0 AF, for example, decodes to
    // 0x2F, which fits in one byte and so is not valid here.
    if (ok && ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.append(s, i, n + 1);
      i += n + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Steps over one byte only, so a valid character right after the fault survives. A truncated
      // E2 82 at the end therefore gives two replacement characters.
      ++i;
    }
  }
  out += '"';
}

// Recurses through arrays and objects and puts no spaces or line breaks between tokens, so the
// result always fits on one line. Binary and discarded values have no JSON form here and become
// null.
void write_compact(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no notation for NaN or infinity, so both are written as null.
      out += std::isfinite(d) ? format_float_shortest(d) : "null";
      break;
    }
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.items()) {  // std::map: ascending byte order
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_compact(out, value);
      }
      out += '}';
      break;
    }
  }
}

std::mutex& output_mutex() {
  // Created on first use, which the language makes thread-safe, and shared by all output streams
  // rather than one for each.
  static std::mutex m;
  return m;
}

// An absent value becomes an explicit null, so the key stays present in the event.
Json optional_u64(std::optional<std::uint64_t> v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---------------------------------------------------------------------------

std::optional<CommandKind> parse_command_tag(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    // The comparison is exact and case-sensitive: "Play" is not a command.
    if (kCommandNames[i] == name) return static_cast<CommandKind>(i);
  }
  return std::nullopt;
}

std::string_view command_name(CommandKind kind) noexcept {
  // There is no range check, so kind must be one of the eight listed commands.
  return kCommandNames[static_cast<std::size_t>(kind)];
}

PlayField play_field_id(std::string_view name) noexcept {
  if (name == "id") return PlayField::Id;
  if (name == "path") return PlayField::Path;
  if (name == "startMs") return PlayField::StartMs;
  if (name == "deviceId") return PlayField::DeviceId;
  if (name == "exclusive") return PlayField::Exclusive;
  if (name == "dsd") return PlayField::Dsd;
  return PlayField::Skip;
}

Result<Command> deserialize_command(std::string_view line) {
  try {
    JsonReader reader(line);
    Command cmd = read_command(reader);
    // Runs after the command has been built, so a bad field is reported before anything left over
    // on the line.
    reader.end();
    return cmd;
  } catch (const JsonError& e) {
    // All parsing faults end here as text; callers get a failed Result and no JsonError.
    return fail(e.text());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

std::string json_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string event_line(const Json& event) {
  std::string out = json_compact(event);
  out += '\n';
  return out;
}

void emit_event_to(std::FILE* out, const Json& event) {
  std::string line;
  // The line is complete before the lock is taken. If building it throws, the event is dropped
  // whole: no partial line is written and the exception does not reach the caller.
  try {
    line = event_line(event);
  } catch (...) {
    return;
  }
  // Held over both the write and the flush. The flush matters because stdout is normally fully
  // buffered on a pipe, and a reader there would otherwise see events late.
  std::lock_guard lock(output_mutex());
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
}

void emit_event(const Json& event) { emit_event_to(stdout, event); }

Json hello_event(std::string_view backend_name) {
  return Json{{"backend", std::string(backend_name)}, {"event", "hello"}, {"version", "0.1.0"}};
}

Json ack_event(const Json& id, bool ok, const std::optional<std::string>& error) {
  Json e{{"event", "ack"}, {"id", id}, {"ok", ok}};
  // The text is sent only with a failure: an error passed along with ok = true is dropped, and a
  // failure without text has no "error" key.
  if (!ok && error) e["error"] = *error;
  return e;
}

Json state_event(std::string_view state, std::optional<std::uint64_t> position_ms) {
  return Json{{"event", "state"}, {"positionMs", optional_u64(position_ms)}, {"state", std::string(state)}};
}

Json position_event(std::uint64_t position_ms, std::optional<std::uint64_t> duration_ms) {
  return Json{{"durationMs", optional_u64(duration_ms)}, {"event", "position"}, {"positionMs", position_ms}};
}

Json source_format_json(const SourceFormat& f) {
  return Json{{"bitDepth", f.bit_depth ? Json(*f.bit_depth) : Json(nullptr)},
              {"channels", f.channels},
              {"codec", f.codec},
              {"durationMs", optional_u64(f.duration_ms)},
              {"lossless", f.lossless},
              {"sampleRate", f.sample_rate}};
}

Json playback_info_json(const PlaybackInfo& info) {
  Json j = Json::object();
  j["bitPerfect"] = info.bit_perfect;
  j["device"] = Json{{"id", info.device_id}, {"name", info.device_name}};
  j["deviceFormat"] = Json{{"channels", info.device_channels},
                           {"format", std::string(sample_format_name(info.device_format))},
                           {"sampleRate", info.device_sample_rate}};
  // The "dsd" key is left out altogether for other playback, unlike the optional values elsewhere
  // that appear as null.
  if (info.dsd) {
    j["dsd"] = Json{{"label", info.dsd->label}, {"mode", info.dsd->mode}, {"rate", info.dsd->rate}};
  }
  j["exclusive"] = info.exclusive;
  j["rateMatched"] = info.rate_matched;
  j["reasons"] = info.reasons;
  j["sourceFormat"] = source_format_json(info.source_format);
  j["startMs"] = info.start_ms;
  return j;
}

Json ready_event(const PlaybackInfo& info) {
  Json j = playback_info_json(info);
  j["event"] = "ready";
  return j;
}

Json status_event(const PlaybackInfo* info, std::string_view state,
                  std::optional<std::uint64_t> position_ms) {
  // Without playback info only the state is sent; a position passed in is ignored.
  if (info == nullptr) return Json{{"event", "status"}, {"state", std::string(state)}};
  Json j = playback_info_json(*info);
  j["event"] = "status";
  j["state"] = std::string(state);
  j["positionMs"] = optional_u64(position_ms);
  return j;
}

Json devices_json(const std::vector<DeviceInfo>& devices) {
  // Made an array explicitly because a default Json is null: with no devices the list must still
  // print as [].
  Json list = Json::array();
  for (const DeviceInfo& d : devices) {
    Json formats = Json::array();
    bool pcm = false;
    bool native = false;
    for (SampleFormat f : d.caps.formats) {
      formats.push_back(std::string(sample_format_name(f)));
      if (f == SampleFormat::DsdU32Be) native = true;
      // One format able to carry DoP is enough for the rate test below; native DSD support is
      // tracked separately.
      if (carries_dop(f)) pcm = true;
    }
    Json dop = Json::array();
    if (pcm) {
      // DoP carries 16 DSD bits per channel in each frame, so these rates hold DSD at 2822400,
      // 5644800 and 11289600 bits per second: 176400 x 16 = 2822400. A device listing no rates but
      // a range of 44100 to 384000 gets the first two.
      for (std::uint32_t r : {176400u, 352800u, 705600u}) {
        if (caps_supports_rate(d.caps, r)) dop.push_back(r);
      }
    }
    Json caps{{"formats", formats},
              {"maxChannels", d.caps.max_channels},
              {"rateRange", d.caps.rate_range
                                ? Json::array({d.caps.rate_range->min, d.caps.rate_range->max})
                                : Json(nullptr)},
              {"rates", d.caps.rates}};
    list.push_back(Json{{"caps", caps},
                        {"dopRates", dop},
                        {"dsdNative", native},
                        {"exclusiveCapable", d.exclusive_capable},
                        {"hasHardwareVolume",
                         d.has_hardware_volume ? Json(*d.has_hardware_volume) : Json(nullptr)},
                        {"id", d.id},
                        {"isDefault", d.is_default},
                        {"name", d.name},
                        {"transport", d.transport ? Json(*d.transport) : Json(nullptr)}});
  }
  return list;
}

Json devices_event(const std::vector<DeviceInfo>& devices) {
  return Json{{"devices", devices_json(devices)}, {"event", "devices"}};
}

Json ended_event() { return Json{{"event", "ended"}}; }

Json error_event(std::string_view code, std::string_view message) {
  return Json{{"code", std::string(code)}, {"event", "error"}, {"message", std::string(message)}};
}

void send_ack(const Json& id, bool ok, const std::optional<std::string>& error) {
  emit_event(ack_event(id, ok, error));
}

void emit_state_event(std::string_view state, std::optional<std::uint64_t> position_ms) {
  emit_event(state_event(state, position_ms));
}

void emit_position_event(std::uint64_t position_ms, std::optional<std::uint64_t> duration_ms) {
  emit_event(position_event(position_ms, duration_ms));
}

std::uint64_t playback_position_ms(std::uint64_t base_ms, std::uint64_t frames_rendered,
                                   std::uint32_t device_rate) noexcept {
  // frames = q x rate + r, so frames x 1000 / rate = q x 1000 + r x 1000 / rate
  // exactly; only q x 1000 and the final sum can leave 64 bits, and those
  // saturate instead of wrapping to a tiny position.
  const std::uint64_t rate = device_rate == 0 ? 1 : device_rate;
  // For 144500 frames at 48000 Hz with base 5000, q is 3 and r is 500. That gives 3000 + 10 (10.4
  // rounded down) + 5000 = 8010 ms.
  const std::uint64_t q = frames_rendered / rate;
  const std::uint64_t r = frames_rendered % rate;
  std::uint64_t played = 0;
  if (__builtin_mul_overflow(q, std::uint64_t{1000}, &played)) return UINT64_MAX;
  if (__builtin_add_overflow(played, r * 1000 / rate, &played)) return UINT64_MAX;  // r x 1000 < 2^42
  std::uint64_t total = 0;
  if (__builtin_add_overflow(played, base_ms, &total)) return UINT64_MAX;
  return total;
}

}  // namespace corvane::audio
