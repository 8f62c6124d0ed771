// The input side of the serve loop: UTF-8 checks, white-space trimming, the
// command channel, and the reader thread over a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "serve.h"

namespace corvane::audio {
namespace {

using namespace std::chrono_literals;

TEST(ServeInput, Utf8Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"{\"cmd\":\"stop\"}", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},              // euro sign
        {"\xf0\x9f\x8e\xb5", true},          // U+1F3B5
        {"\xff", false},
        {"\xc3", false},                      // truncated
        {"\xc0\xaf", false},                  // overlong
        {"\xe0\x80\xaf", false},              // overlong
        {"\xed\xa0\x80", false},              // surrogate
        {"\xf4\x90\x80\x80", false},          // above U+10FFFF
        {"a\x80", false},                     // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(ServeInput, TrimsUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t{\"cmd\":\"stop\"}\r\n ", "{\"cmd\":\"stop\"}"},
        {"\xc2\xa0x\xc2\xa0", "x"},                    // no-break space
        {"\xe3\x80\x80x y\xe2\x80\x83", "x y"},        // ideographic space, em space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},            // zero-width space is not white space
        {"\x0bx\x0c\x85", "x"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(ServeInput, ChannelWakesTheReceiverAtOnce) {
    CommandChannel channel;
    InputMessage message;
    EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + 10ms, message),
              CommandChannel::Received::Timeout);
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        channel.send(InputMessage{false, "x"});
    });
    const auto start = std::chrono::steady_clock::now();
    // A deadline far away: the message must end the wait, not the deadline.
    EXPECT_EQ(channel.receive_until(start + 120s, message), CommandChannel::Received::Message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(message.line, "x");
    sender.join();
    channel.close_sender();
    EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + 60s, message),
              CommandChannel::Received::Closed);
    channel.close_receiver();
    EXPECT_FALSE(channel.send(InputMessage{false, "late"}));
}

// Feeds bytes through a pipe to the reader and collects what it sends.
std::vector<InputMessage> read_through_pipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    auto channel = std::make_shared<CommandChannel>();
    std::thread reader([fd = fds[0], channel] { stdin_reader(fd, channel); });
    std::thread writer([fd = fds[1], bytes] {
        // In pieces, so lines cross read boundaries.
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
            EXPECT_EQ(write(fd, bytes.data() + i, n), static_cast<ssize_t>(n));
        }
        close(fd);
    });
    std::vector<InputMessage> got;
    for (;;) {
        InputMessage m;
        const auto r = channel->receive_until(std::chrono::steady_clock::now() + 60s, m);
        if (r != CommandChannel::Received::Message) break;
        got.push_back(m);
        if (m.end_of_input) break;
    }
    writer.join();
    reader.join();
    close(fds[0]);
    return got;
}

TEST(ServeInput, ReaderSplitsLinesDropsOneCarriageReturnAndEndsOnBadBytes) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // then the end-of-input mark
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\r\n", {"a", "b\r"}},
        {"\n\nlast without end", {"", "", "last without end"}},
        {"last\r", {"last\r"}},  // no line end: sent whole
        {"ok\nbad \xff line\nnever\n", {"ok"}},
        {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto got = read_through_pipe(c.input);
        ASSERT_EQ(got.size(), c.lines.size() + 1) << c.input;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_FALSE(got[i].end_of_input);
            EXPECT_EQ(got[i].line, c.lines[i]);
        }
        EXPECT_TRUE(got.back().end_of_input);
    }
}

TEST(ServeInput, ReaderStopsWhenTheLoopHasGone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto channel = std::make_shared<CommandChannel>();
    channel->close_receiver();
    std::thread reader([fd = fds[0], channel] { stdin_reader(fd, channel); });
    const std::string line = "x\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), 2);
    reader.join();  // returns after the first failed send, without reading on
    close(fds[1]);
    close(fds[0]);
}

}  // namespace
}  // namespace corvane::audio
