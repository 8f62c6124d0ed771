// The stdio protocol with the hub: reading one command per line and writing
// one compact JSON event per line (keys in ascending byte order, flushed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/mod.h"
#include "format.h"

namespace corvane::audio {

using Json = nlohmann::json;  // std::map objects: keys stay in ascending byte order

// ---------------------------------------------------------------------------
// Commands

enum class CommandKind : std::uint8_t { Play, Pause, Resume, Seek, Stop, Status, Devices, Quit };

enum class DsdMode : std::uint8_t { None, Dop, Native };

struct PlayFields {
  std::string path;
  std::uint64_t start_ms = 0;
  std::optional<std::string> device_id;  // absent for a missing, null or empty "deviceId"
  bool exclusive = false;
  DsdMode dsd = DsdMode::None;           // "dop", "native"; anything else is no mode
};

struct Command {
  CommandKind kind = CommandKind::Status;
  Json id;                 // the command's "id" as read; null when missing or null
  PlayFields play;         // kind == Play
  std::uint64_t seek_ms = 0;  // kind == Seek
};

// "play" -> Play ...; nullopt for a name that is not a command.
std::optional<CommandKind> parse_command_tag(std::string_view name) noexcept;
// The wire name of a command ("play", "pause", ...).
std::string_view command_name(CommandKind kind) noexcept;

enum class PlayField : std::uint8_t { Id, Path, StartMs, DeviceId, Exclusive, Dsd, Skip };
// A play field name to its field; every other name is Skip.
PlayField play_field_id(std::string_view name) noexcept;

// Reads one trimmed line. On failure the error text is the "bad_command"
// message, with " at line 1 column N" when the fault has a position.
Result<Command> deserialize_command(std::string_view line);

// ---------------------------------------------------------------------------
// Events

// What "ready" and "status" report about the current playback.
struct DsdDetails {
  std::string label;   // "DSD64", ...
  std::string mode;    // "dop" or "native"
  std::uint32_t rate = 0;  // DSD bit rate in Hz
};

struct PlaybackInfo {
  std::string device_id;
  std::string device_name;
  SourceFormat source_format;
  std::uint32_t device_sample_rate = 0;
  SampleFormat device_format = SampleFormat::F32;
  std::uint16_t device_channels = 0;
  bool exclusive = false;
  bool rate_matched = false;
  bool bit_perfect = false;
  std::vector<std::string> reasons;
  std::uint64_t start_ms = 0;
  std::optional<DsdDetails> dsd;  // DSD playback only
};

// The event's output line: compact, keys sorted, ending in "\n". Invalid UTF-8
// in a string is replaced, never an error.
std::string event_line(const Json& event);
// Compact form of any JSON value, without the line end.
std::string json_compact(const Json& value);

// Writes the event as one line on standard output under the output lock and
// flushes it; write errors are ignored.
void emit_event(const Json& event);
// The same, to another stream (the command line, tests).
void emit_event_to(std::FILE* out, const Json& event);

Json hello_event(std::string_view backend_name);
Json ack_event(const Json& id, bool ok, const std::optional<std::string>& error = std::nullopt);
Json state_event(std::string_view state, std::optional<std::uint64_t> position_ms);
Json position_event(std::uint64_t position_ms, std::optional<std::uint64_t> duration_ms);
Json ready_event(const PlaybackInfo& info);
// With a playback: its info, "playing"/"paused" and its position; without: only "stopped".
Json status_event(const PlaybackInfo* info, std::string_view state,
                  std::optional<std::uint64_t> position_ms);
Json devices_event(const std::vector<DeviceInfo>& devices);
Json ended_event();
// code: "bad_command", "decode_failed" or "play_failed".
Json error_event(std::string_view code, std::string_view message);

// emit_event of the matching event above.
void send_ack(const Json& id, bool ok, const std::optional<std::string>& error = std::nullopt);
void emit_state_event(std::string_view state, std::optional<std::uint64_t> position_ms);
void emit_position_event(std::uint64_t position_ms, std::optional<std::uint64_t> duration_ms);

Json playback_info_json(const PlaybackInfo& info);
Json source_format_json(const SourceFormat& format);
Json devices_json(const std::vector<DeviceInfo>& devices);

// Position of a playback: base + frames * 1000 / max(rate, 1), unsigned 64-bit,
// truncating; a result beyond 64 bits saturates instead of wrapping.
std::uint64_t playback_position_ms(std::uint64_t base_ms, std::uint64_t frames_rendered,
                                   std::uint32_t device_rate) noexcept;

}  // namespace corvane::audio
