// Feeds arbitrary bytes to the command reader. Besides not crashing, it checks
// what every answer must satisfy: a refusal is a non-empty text whose position
// (when it has one) lies inside the line, and an accepted command's id can
// always be written as an event line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "protocol.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::size_t column_of(const std::string& text) {
  const std::string marker = " at line 1 column ";
  const std::size_t at = text.rfind(marker);
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(text.c_str() + at + marker.size(), nullptr, 10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::audio;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const auto command = deserialize_command(line);
  if (command.ok()) {
    const std::string ack = event_line(ack_event(command->id, true));
    check(!ack.empty() && ack.back() == '\n');
    check(ack.find('\n') == ack.size() - 1);  // one line, whatever the id holds
    if (command->kind == CommandKind::Play) {
      check(!command->play.device_id || !command->play.device_id->empty());
    }
  } else {
    check(!command.error().empty());
    if (line.find('\n') == std::string_view::npos) {
      check(column_of(command.error()) <= size);
    }
    const std::string event = event_line(error_event("bad_command", command.error()));
    check(event.find('\n') == event.size() - 1);
  }

  // The generic reader agrees with itself: what it accepts writes out and reads back equal.
  const auto value = parse_json(line);
  if (value.ok()) {
    const std::string written = json_compact(to_json(*value));
    const auto again = parse_json(written);
    check(again.ok());
    check(json_compact(to_json(*again)) == written);
  }
  return 0;
}
