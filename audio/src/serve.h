// The command server: a reader thread turns standard input into lines, the
// serve loop on the main thread carries out one command at a time, follows the
// current playback and writes every event to standard output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/mod.h"
#include "utf8.h"

namespace corvane::audio {

// One message from the reader thread: a line without its line end, or the end
// of the input.
struct InputMessage {
    bool end_of_input = false;
    std::string line;
};

// Unbounded first-in-first-out channel from the reader thread to the serve loop.
class CommandChannel {
public:
    enum class Received { Message, Timeout, Closed };

    // False when the receiving side has gone; nothing is queued then.
    bool send(InputMessage message);
    // Waits until a message arrives (returned at once) or the deadline passes.
    // Closed: the sender has gone and nothing is left.
    Received receive_until(std::chrono::steady_clock::time_point deadline, InputMessage& out);
    void close_sender();
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<InputMessage> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

// Removes Unicode white space from both ends of a UTF-8 line.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Reader thread body: reads fd line by line and sends each line; a read error,
// the end of input or a line that is not valid UTF-8 ends it with the
// end-of-input mark.
void stdin_reader(int fd, std::shared_ptr<CommandChannel> channel);

// SIGPIPE ignored for the whole process: a closed standard output only makes
// writes fail.
void ignore_sigpipe();

// Set by SIGINT and SIGTERM; polled by the serve loop.
extern std::atomic<bool> g_shutdown_requested;
extern "C" void on_terminate_signal(int signal_number);

// Runs until "quit", the end of input or a termination signal. Reads commands
// from input_fd (standard input in the program).
void serve_loop(std::unique_ptr<AudioBackend> backend, int input_fd = 0);

}  // namespace corvane::audio
