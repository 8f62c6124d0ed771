// The server-sent-events parser, fed whole and in awkward pieces.
#include <gtest/gtest.h>

#include <random>

#include "hub/event_stream_parser.h"

namespace corvane::menubar {
namespace {

// Drives EventStreamParser with literal byte streams and compares the events its callback
// delivers. A Collected joins a parser to the vector that callback appends to, so results can be
// read as soon as feed() or finish() returns; the callback holds its address, so it stays where it
// was built. forEverySplit replays one stream under many chunk boundaries and hands each outcome
// to a check, because a network read may cut a line anywhere. The other tests feed a parser by
// hand to pin line ends, reset, buffer bounds and bad bytes.
struct Collected {
    std::vector<ServerSentEvent> events;
    EventStreamParser parser{[this](const ServerSentEvent& event) { events.push_back(event); }};
};

// Feeds `text` in every split pattern: whole, byte by byte, and at each single cut.
template <typename Check>
void forEverySplit(const QByteArray& text, bool finish, Check check)
{
    // A text of n bytes gives n + 1 runs: whole, single bytes and n - 1 cuts in two. "data:\n\n"
    // has 7 bytes and so runs 8 times.
    std::vector<std::vector<QByteArray>> splits;
    splits.push_back({text});
    std::vector<QByteArray> bytes;
    for (const char c : text) {
        bytes.push_back(QByteArray(1, c));
    }
    splits.push_back(bytes);
    // Cuts at 0 and at the full size are left out, as they would leave one half empty and repeat
    // the whole feed.
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
        splits.push_back({text.left(cut), text.mid(cut)});
    }
    for (const auto& pieces : splits) {
        // A new parser for each split, so that no half-read line or pending event carries over
        // into the next run.
        Collected collected;
        for (const QByteArray& piece : pieces) {
            collected.parser.feed(piece);
        }
        // finish() dispatches a pending event, so callers that want only events closed by an empty
        // line pass false.
        if (finish) {
            collected.parser.finish();
        }
        check(collected.events, static_cast<int>(pieces.size()));
    }
}

TEST(EventStreamParserTest, WhichEventsInvalidate)
{
    struct Case {
        const char* stream;
        int events;
    };
    // An event is expected when it has non-empty data or a name other than ping, compared trimmed
    // and without case. "event: a\r\r" holds two line ends, so the second closes the event;
    // "event: a\revent: b\n\n" has one between its fields, which therefore belong to a single
    // event.
    const Case cases[] = {
        {"event: ping\n\n", 0},
        {"event:  PING \t\n\n", 0},
        {"event: state\ndata: {}\n\n", 1},
        {"data: x\n\n", 1},
        {"\n\n\n", 0},
        {": comment\n\n", 0},
        {"id: 4\nretry: 10\n\n", 0},
        {"data:\n\n", 0},           // one empty data line: no name, no data
        {"data:\ndata:\n\n", 1},    // two empty lines join to "\n"
        {"event:\n\n", 0},
        {"Event: state\n\n", 0},    // prefixes match with case
        {"event: a\n\nevent: b\n\n", 2},
        {"event: ping\ndata: x\n\n", 0},  // a ping stays a ping whatever its data
        {"nocolon\n\n", 0},
        {"event: a\r\n\r\n", 1},
        {"event: a\r\r", 1},
        {"event: a\revent: b\n\n", 1},
    };
    for (const Case& c : cases) {
        forEverySplit(QByteArray(c.stream), false, [&](const std::vector<ServerSentEvent>& events, int pieces) {
            EXPECT_EQ(static_cast<int>(events.size()), c.events) << c.stream << " in " << pieces << " pieces";
        });
    }
}

TEST(EventStreamParserTest, NamesAndDataAsDispatched)
{
    forEverySplit(QByteArray("event:\t State \ndata:a\ndata:  b\r\nevent: final\r\n\r\n"), false,
                  [](const std::vector<ServerSentEvent>& events, int pieces) {
                      // ASSERT guards the index below. Inside a lambda it returns only from the
                      // lambda, so the remaining splits still run.
                      ASSERT_EQ(events.size(), 1u) << pieces;
                      EXPECT_EQ(events[0].name, QStringLiteral("final"));  // a later event: line replaces
                      EXPECT_EQ(events[0].data, QStringLiteral("a\n b"));   // one leading space removed
                  });
}

TEST(EventStreamParserTest, CrLfSplitAcrossChunksIsOneLineEnd)
{
    Collected collected;
    // A lone \r is a line end too, so the parser has to remember it across calls to recognise the
    // \n that belongs to it.
    collected.parser.feed("data: x\r");
    collected.parser.feed("\n");  // must not count as a second, empty line
    EXPECT_TRUE(collected.events.empty());
    // This \r ends an empty line and dispatches the event; the \n after it must add nothing, so
    // the count stays at one.
    collected.parser.feed("\r");
    collected.parser.feed("\n");
    EXPECT_EQ(collected.events.size(), 1u);
}

TEST(EventStreamParserTest, EndOfStreamDispatchesWhatIsPending)
{
    // The last line has neither a line end nor an empty line after it, so finish() must first
    // complete the line and then dispatch the event.
    forEverySplit(QByteArray("event: ping\n\ndata: changed"), true,
                  [](const std::vector<ServerSentEvent>& events, int pieces) {
                      ASSERT_EQ(events.size(), 1u) << pieces;
                      EXPECT_EQ(events[0].data, QStringLiteral("changed"));
                  });
    // A pending ping is filtered at the end of the stream just as it is at an empty line.
    Collected idle;
    idle.parser.feed("event: ping\n");
    idle.parser.finish();
    EXPECT_TRUE(idle.events.empty());
}

TEST(EventStreamParserTest, ResetDropsAPendingEvent)
{
    Collected collected;
    collected.parser.feed("event: state\ndata: x\n");
    collected.parser.reset();
    // Without the reset this empty line would close the event from the two complete lines above.
    collected.parser.feed("\n");
    EXPECT_TRUE(collected.events.empty());
}

TEST(EventStreamParserTest, StateStaysBoundedAgainstEndlessLinesAndData)
{
    Collected collected;
    const QByteArray block(1024 * 1024, 'x');
    // A line that never ends...
    collected.parser.feed("data: ");
    for (int i = 0; i < 8; ++i) {
        collected.parser.feed(block);
        // Checked after each block, so the bound has to hold while the line grows to 8 MiB, not
        // just at its end.
        EXPECT_LE(collected.parser.bufferedBytes(), 4 * EventStreamParser::kMaxLineBytes);
    }
    collected.parser.feed("\n");
    // ...and an event with endless data lines.
    for (int i = 0; i < 200; ++i) {
        collected.parser.feed("data: " + QByteArray(4000, 'y') + "\n");
    }
    EXPECT_LE(collected.parser.bufferedBytes(),
              2 * EventStreamParser::kMaxLineBytes + 2 * EventStreamParser::kMaxDataBytes);
    collected.parser.feed("\n");
    // One event, because no empty line separates the endless line from the 200 short ones. Hitting
    // a limit must not lose it.
    ASSERT_EQ(collected.events.size(), 1u);
    EXPECT_TRUE(collected.events[0].hasData);
    EXPECT_LE(collected.events[0].data.size(), EventStreamParser::kMaxDataBytes);
    // A comment line of any length costs nothing once it ends.
    collected.parser.feed(":" + block + "\n");
    // Zero also means that the event dispatched just before left none of its data behind.
    EXPECT_EQ(collected.parser.bufferedBytes(), 0);
}

TEST(EventStreamParserTest, RandomChunkingNeverChangesTheEvents)
{
    // Streams assembled from the pieces that matter to the line splitter and
    // the field rules, fed whole and then in random chunks (fixed seeds).
    const QByteArray pieces[] = {"event:", "event: ping", "event: state", "data:", "data: x", " PING ", ":c",
                                 "id: 1", "\r", "\n", "\r\n", "\n\n", "\xc3\xa9", "retry:"};
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // The standard fixes the output of mt19937, and plain remainders replace the library's
        // distributions, so a seed printed by a failure rebuilds the same stream anywhere.
        std::mt19937 random(seed);
        QByteArray stream;
        const int length = 5 + static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            stream += pieces[random() % std::size(pieces)];
        }
        Collected whole;
        whole.parser.feed(stream);
        whole.parser.finish();
        Collected chunked;
        // Chunks of 1 to 7 bytes can cut a \r\n pair or the two-byte "\xc3\xa9". mid() shortens
        // the last chunk when fewer bytes remain.
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype size = 1 + static_cast<qsizetype>(random() % 7);
            chunked.parser.feed(stream.mid(at, size));
            at += size;
        }
        chunked.parser.finish();
        // The loop below indexes both vectors by the size of the first, so unequal counts must
        // stop the test here.
        ASSERT_EQ(whole.events.size(), chunked.events.size()) << "seed " << seed << ": " << stream.toStdString();
        for (std::size_t i = 0; i < whole.events.size(); ++i) {
            EXPECT_EQ(whole.events[i].name, chunked.events[i].name) << "seed " << seed;
            EXPECT_EQ(whole.events[i].data, chunked.events[i].data) << "seed " << seed;
        }
    }
}

TEST(EventStreamParserTest, InvalidUtf8DoesNotStopTheStream)
{
    Collected collected;
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 is a lead byte without its continuation. Both
    // events still have to be delivered.
    collected.parser.feed(QByteArray("event: \xff\xfe\n\ndata: \xc3\n\n"));
    EXPECT_EQ(collected.events.size(), 2u);
}

}  // namespace
}  // namespace corvane::menubar
