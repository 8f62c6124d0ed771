// Feeds arbitrary bytes to the state stream's event parser, once whole and
// once cut into pieces (the sizes taken from the input itself). Besides not
// crashing: the events do not depend on where the stream was cut, every event
// has a name or data, names are trimmed and lower-cased and never "ping", and
// what the parser holds stays within its bounds.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hub/event_stream_parser.h"

namespace {

using corvane::menubar::EventStreamParser;
using corvane::menubar::ServerSentEvent;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Seen {
  QString name;
  QString data;
  bool hasData;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> parse(const QByteArray& stream, const std::vector<qsizetype>& cuts) {
  std::vector<Seen> events;
  EventStreamParser parser([&events](const ServerSentEvent& event) {
    check(!event.name.isEmpty() || event.hasData);
    check(event.name == event.name.trimmed() && event.name == event.name.toLower());
    check(event.name != QLatin1String("ping"));
    check(event.data.size() <= EventStreamParser::kMaxDataBytes);
    events.push_back({event.name, event.data, event.hasData});
  });
  qsizetype at = 0;
  for (const qsizetype cut : cuts) {
    parser.feed(stream.mid(at, cut));
    at += cut;
    // A line, a name of at most one line and the capped data (two bytes a character).
    check(parser.bufferedBytes() <= EventStreamParser::kMaxLineBytes * 3 + EventStreamParser::kMaxDataBytes * 2);
  }
  parser.feed(stream.mid(at));
  parser.finish();
  check(parser.bufferedBytes() == 0);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece sizes (1 to 16 bytes, cycling).
  const unsigned pattern = data[0];
  const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  std::vector<qsizetype> cuts;
  for (qsizetype at = 0, i = 0; at < stream.size(); ++i) {
    const qsizetype piece = 1 + ((pattern >> (i % 5)) + i) % 16;
    cuts.push_back(piece);
    at += piece;
  }
  check(parse(stream, {}) == parse(stream, cuts));
  return 0;
}
