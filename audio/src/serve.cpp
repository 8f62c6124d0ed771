/*
 * Runs the engine's command server on two threads. stdin_reader cuts the input into checked lines
 * and queues them on a CommandChannel; serve_loop takes them off, parses them and hands the
 * commands to a Server. The Server holds at most one PlaybackSession: play builds it by opening
 * the file, then the output, then starting the decoder, and seek puts a new decoder behind the
 * output that is already open. After a command or an idle wait, run_checks looks at the
 * OutputSource for a decode error, the end and the position. The threads share just the
 * mutex-guarded channel, so the Server needs no lock.
 */
#include "serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "dsd.h"
#include "negotiate.h"
#include "player.h"
#include "protocol.h"

namespace corvane::audio {

bool CommandChannel::send(InputMessage message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the same lock as the push, so no message can land in the queue after
        // close_receiver has cleared it.
        if (receiver_gone_) return false;
        queue_.push_back(std::move(message));
    }
    // Notified after the lock is released, so that the woken loop does not run straight into a
    // held mutex.
    ready_.notify_one();
    return true;
}

CommandChannel::Received CommandChannel::receive_until(std::chrono::steady_clock::time_point deadline,
                                                        InputMessage& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || sender_gone_; });
    // The queue is looked at before sender_gone_, so messages sent before close_sender are still
    // handed out and Closed comes once they are used up. A deadline that has already passed still
    // yields a waiting message.
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Received::Message;
    }
    return sender_gone_ ? Received::Closed : Received::Timeout;
}

void CommandChannel::close_sender() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sender_gone_ = true;
    }
    // Wakes a loop that is waiting for its deadline, so that it sees the closed channel at once.
    ready_.notify_all();
}

void CommandChannel::close_receiver() {
    // No wake-up is needed here: send does not wait for room, it finds receiver_gone_ set on its
    // next call.
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
}

namespace {

// The code point starting at i and its length; a byte that starts no
// well-formed sequence counts as one character of its own.
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) noexcept {
    const std::size_t len = decode_utf8(s, i, cp);
    if (len != 0) return len;
    // decode_utf8 may have left a partial value in cp, so it is overwritten. The length 1 keeps
    // both loops of trim_unicode_whitespace moving.
    cp = static_cast<unsigned char>(s[i]);
    return 1;
}

}  // namespace

// Works by code points from both ends. For the bytes C2 A0 78 E3 80 80 the front loop drops U+00A0
// (begin 2), the back loop steps from 5 to 3, drops U+3000 (end 3) and stops at 78, which leaves
// "x". Text made of white space gives an empty view. The result points into text and must not
// outlive it.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = decode_at(text, begin, cp);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::uint32_t cp = 0;
        decode_at(text, start, cp);
        if (!is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// UTF-8 is checked on whole lines and not on what a read returns, because the bytes of one
// character can be split between two reads.
void stdin_reader(int fd, std::shared_ptr<CommandChannel> channel) {
    std::string pending;
    char buffer[65536];
    bool receiver_gone = false;
    // False has two causes that the loop below must tell apart: a line that is not valid UTF-8,
    // and a receiver that has gone, which also sets receiver_gone.
    auto send_line = [&](std::string line) -> bool {
        if (!is_valid_utf8(line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!channel->send(InputMessage{false, std::move(line)})) {
            receiver_gone = true;
            return false;
        }
        return true;
    };
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The signal handlers are installed without SA_RESTART, so a signal can interrupt this
        // read; that is not the end of the input.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The end of input (or a read error); a last line without "\n" is sent whole.
            if (!pending.empty()) {
                std::string last = std::move(pending);
                if (!is_valid_utf8(last)) break;
                if (!channel->send(InputMessage{false, std::move(last)})) return;
            }
            break;
        }
        // Only the new bytes can hold a line end: a long line is not rescanned.
        const std::size_t scan_from = pending.size();
        pending.append(buffer, static_cast<std::size_t>(got));
        // With "abc" left over and "d\ne\n" read, the search starts at 3 and finds the line end at
        // 4, which sends "abcd"; it goes on from 5, sends "e" and leaves start at 7, the whole of
        // pending.
        std::size_t start = 0;
        bool stop = false;
        for (;;) {
            const std::size_t newline = pending.find('\n', std::max(start, scan_from));
            if (newline == std::string::npos) break;
            if (!send_line(pending.substr(start, newline - start))) {
                stop = true;
                break;
            }
            start = newline + 1;
        }
        // With the receiver gone nobody would take the end mark. An invalid line leaves the loop
        // instead and reaches the mark below; the lines sent before it stay queued and are still
        // carried out.
        if (receiver_gone) return;
        if (stop) break;
        // Drops the lines already sent and keeps the unfinished one, whose length is the next
        // scan_from.
        pending.erase(0, start);
    }
    // The mark must go in before the sender closes; it queues behind the lines still waiting, so
    // those run first.
    channel->send(InputMessage{true, {}});
    channel->close_sender();
}

std::atomic<bool> g_shutdown_requested{false};

// A signal handler may do very little, so it just stores a flag, and serve_loop acts on it at its
// next turn.
extern "C" void on_terminate_signal(int) { g_shutdown_requested.store(true, std::memory_order_release); }

namespace {

using Clock = std::chrono::steady_clock;
// The longest wait for a command. It also bounds how long an idle loop takes to notice a signal, a
// decode error or the end of a playback.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
constexpr auto kPositionInterval = std::chrono::milliseconds(500);

constexpr const char* kNothingPlaying = "nothing is playing";

// The part of a play that DSD and PCM share once the output is open: the
// source goes to the start position and gets its decoder, and the session is
// built around the opened output. On failure the output is given up.
Result<PlaybackSession> start_session(PlaybackSource source, const PlayFields& fields, OpenedOutput& opened,
                                      std::shared_ptr<OutputSource> output) {
    // Must come before the decoder starts, since the source is moved into it below. Start 0 needs
    // no seek in a source that was just opened.
    if (fields.start_ms != 0) {
        auto sought = seek_source(source, fields.start_ms);
        if (!sought.ok()) return fail(abort_output(sought.error(), opened));
    }
    auto decoder = start_decoder_thread(std::move(source), opened.sample_rate, opened.channels, output);
    if (!decoder.ok()) return fail(abort_output(decoder.error(), opened));

    PlaybackSession session;
    // The callers fill in what differs between DSD and PCM: the source format and the exclusive,
    // rate_matched and bit_perfect flags.
    session.info.device_id = opened.device_id;
    session.info.device_name = opened.device_name;
    session.info.device_sample_rate = opened.sample_rate;
    session.info.device_format = opened.format;
    session.info.device_channels = opened.channels;
    session.info.reasons = opened.reasons;
    session.info.start_ms = fields.start_ms;
    session.path = fields.path;
    session.device_rate = opened.sample_rate;
    session.device_channels = opened.channels;
    session.base_position_ms = fields.start_ms;
    session.stream = std::move(opened.stream);
    session.decoder = std::move(*decoder);
    session.output = std::move(output);
    return session;
}

class Server {
public:
    explicit Server(std::unique_ptr<AudioBackend> backend) : backend_(std::move(backend)) {}

    // Carries out one command; false when the loop is to end ("quit").
    bool execute(const Command& command);
    // Decode errors, the end of the playback and the periodic position.
    void run_checks();
    // Ends the current playback without any event.
    void end_playback();
    void restart_position_clock() { last_position_ = Clock::now(); }

private:
    void play(const Command& command);
    Result<PlaybackSession> prepare_play(const PlayFields& fields);
    Result<PlaybackSession> prepare_dsd(const PlayFields& fields);
    Result<PlaybackSession> prepare_pcm(const PlayFields& fields);
    void seek(const Command& command);
    void emit_position() {
        emit_position_event(current_->position(), current_->info.source_format.duration_ms);
    }

    // Declared before current_, so a session that is still there is destroyed before the backend
    // that opened its stream.
    std::unique_ptr<AudioBackend> backend_;
    std::optional<PlaybackSession> current_;
    Clock::time_point last_position_ = Clock::now();
};

void Server::end_playback() {
    if (!current_) return;
    // The session leaves current_ before it is stopped, so even an exception from stop_session
    // leaves the server with nothing playing.
    PlaybackSession session = std::move(*current_);
    current_.reset();
    stop_session(session);
}

// The ack goes out before the events a command causes, so a reader of the output can tie them to
// the command. Pause, resume and seek are refused when nothing is playing; stop succeeds even
// then.
bool Server::execute(const Command& command) {
    switch (command.kind) {
        case CommandKind::Play:
            play(command);
            return true;
        case CommandKind::Pause:
            if (!current_) {
                send_ack(command.id, false, std::string(kNothingPlaying));
                return true;
            }
            current_->output->set_paused(true);
            send_ack(command.id, true);
            emit_state_event("paused", current_->position());
            return true;
        case CommandKind::Resume:
            if (!current_) {
                send_ack(command.id, false, std::string(kNothingPlaying));
                return true;
            }
            current_->output->set_paused(false);
            send_ack(command.id, true);
            emit_state_event("playing", current_->position());
            // last_position_ stands still during a pause. Without this, the first check after a
            // pause of 500 ms or more would send a position right behind this event.
            restart_position_clock();
            return true;
        case CommandKind::Seek:
            seek(command);
            return true;
        case CommandKind::Stop:
            end_playback();
            send_ack(command.id, true);
            emit_state_event("stopped", std::nullopt);
            return true;
        case CommandKind::Status:
            send_ack(command.id, true);
            if (current_) {
                emit_event(status_event(&current_->info, current_->output->is_paused() ? "paused" : "playing",
                                        current_->position()));
            } else {
                emit_event(status_event(nullptr, "stopped", std::nullopt));
            }
            return true;
        case CommandKind::Devices: {
            auto devices = backend_->devices();
            if (!devices.ok()) {
                send_ack(command.id, false, devices.error());
                return true;
            }
            send_ack(command.id, true);
            emit_event(devices_event(*devices));
            return true;
        }
        case CommandKind::Quit:
            // A playback that is still running is ended by serve_loop after its loop, without a
            // "stopped" event.
            send_ack(command.id, true);
            return false;
    }
    return true;
}

void Server::play(const Command& command) {
    // The previous playback ends first, without an event of its own.
    end_playback();
    // An exception becomes a failed result here, so it is reported like other failures, with the
    // ack and a "play_failed" event, and not just with the ack that serve_loop sends for an
    // exception.
    Result<PlaybackSession> prepared = [&]() -> Result<PlaybackSession> {
        try {
            return prepare_play(command.play);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }();
    if (!prepared.ok()) {
        send_ack(command.id, false, prepared.error());
        emit_event(error_event("play_failed", prepared.error()));
        return;
    }
    current_ = std::move(*prepared);
    send_ack(command.id, true);
    emit_event(ready_event(current_->info));
    emit_state_event("playing", current_->position());
    restart_position_clock();
}

Result<PlaybackSession> Server::prepare_play(const PlayFields& fields) {
    return is_dsd_path(fields.path) ? prepare_dsd(fields) : prepare_pcm(fields);
}

Result<PlaybackSession> Server::prepare_dsd(const PlayFields& fields) {
    if (fields.dsd == DsdMode::None) {
        return fail("dsd_mode_required: DSD files play as DoP or native DSD; the server converts them otherwise");
    }
    if (!fields.exclusive) return fail("dsd_requires_exclusive: DSD output needs exclusive mode");
    const bool native = fields.dsd == DsdMode::Native;

    auto opened_file = open_dsd_file(fields.path);
    if (!opened_file.ok()) {
        const std::string& text = opened_file.error();
        // rfind with position 0 matches just at the start, so this tests for the prefix "DST".
        return fail(text.rfind("DST", 0) == 0 ? "dsd_dst_unsupported: " + text : text);
    }
    DsdSource dsd = std::move(*opened_file);
    dsd.native = native;
    const std::uint32_t dsd_rate = dsd.dsd_rate;
    // The frame rate at which the device must run. A native frame holds 32 DSD bits per channel
    // and a DoP frame 16, so 2822400 Hz becomes 88200 Hz native and 176400 Hz as DoP.
    const std::uint32_t carrier = dsd_rate >> (native ? 5 : 4);
    const std::uint64_t duration = dsd_duration_ms(dsd.data_length, dsd_rate);
    const auto channels = static_cast<std::uint16_t>(dsd.channels);

    auto output = std::make_shared<OutputSource>(native ? OutputMode::NativeDsd : OutputMode::Dop, channels);
    OpenRequest request;
    request.device_id = fields.device_id;
    request.source = SourceFormat{native ? "dsd-native" : "dsd-dop", carrier, native ? 32u : 24u, channels, true,
                                  duration};
    request.exclusive = true;
    request.native_dsd = native;
    auto opened_output = backend_->open(request, output);
    if (!opened_output.ok()) return fail(opened_output.error());
    OpenedOutput opened = std::move(*opened_output);

    if (!opened.exclusive) {
        return fail(abort_output("dsd_requires_exclusive: another app is using the device", opened));
    }
    const bool format_ok = native ? opened.format == SampleFormat::DsdU32Be : carries_dop(opened.format);
    // DSD bits do not survive mixing, resampling or a change of format, so one deviation from the
    // request is enough to give the output up. This is also what lets the session below be marked
    // bit-perfect without a further test.
    if (!format_ok || opened.sample_rate != carrier || !opened.reasons.empty() || opened.channels != channels) {
        const std::string what = native ? "native " + dsd_rate_label(dsd_rate) : "DoP at " + khz_label(carrier);
        return fail(abort_output("dsd_rate_unsupported: the device does not accept " + what, opened));
    }

    auto started = start_session(std::move(dsd), fields, opened, std::move(output));
    if (!started.ok()) return started;
    PlaybackSession& session = *started;
    session.info.source_format = SourceFormat{"dsd", dsd_rate, 1u, channels, true, duration};
    session.info.exclusive = true;
    session.info.rate_matched = true;
    session.info.bit_perfect = true;
    session.info.dsd = DsdDetails{dsd_rate_label(dsd_rate), native ? "native" : "dop", dsd_rate};
    session.dsd_mode = fields.dsd;
    return started;
}

Result<PlaybackSession> Server::prepare_pcm(const PlayFields& fields) {
    auto opened_file = open_pcm_source(fields.path);
    if (!opened_file.ok()) return fail(opened_file.error());
    PcmSource pcm = std::move(*opened_file);
    // Copied now because pcm is moved into the decoder before the format is needed for the session
    // info.
    const SourceFormat format = pcm.format;

    auto output = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
    OpenRequest request;
    request.device_id = fields.device_id;
    request.source = format;
    request.exclusive = fields.exclusive;
    request.native_dsd = false;
    auto opened_output = backend_->open(request, output);
    if (!opened_output.ok()) return fail(opened_output.error());
    OpenedOutput opened = std::move(*opened_output);

    auto started = start_session(std::move(pcm), fields, opened, std::move(output));
    if (!started.ok()) return started;
    PlaybackSession& session = *started;
    session.info.source_format = format;
    session.info.exclusive = opened.exclusive;
    session.info.rate_matched = opened.rate_matched;
    // Exclusive mode at the right rate is not enough: a reason, such as a reduced bit depth, means
    // that the samples are changed on the way.
    session.info.bit_perfect = opened.exclusive && opened.rate_matched && opened.reasons.empty();
    session.dsd_mode = DsdMode::None;
    return started;
}

// Keeps the output open and replaces what feeds it. A seek that fails after the decoder was
// stopped leaves current_ in place with no decoder running; a later seek can then open the file
// again by its path.
void Server::seek(const Command& command) {
    if (!current_) {
        send_ack(command.id, false, std::string(kNothingPlaying));
        return;
    }
    PlaybackSession& session = *current_;
    OutputSource& output = *session.output;

    // 1. The decoder hands back its source (nothing after a failed seek or a
    //    thread that failed).
    std::optional<PlaybackSource> source = stop_decoder_thread(session.decoder);
    // A stopped decoder never finishes: without a new one no "ended" may follow.
    output.clear_end_flags();
    // 2. Otherwise open the file again.
    if (!source) {
        if (session.dsd_mode != DsdMode::None && is_dsd_path(session.path)) {
            auto reopened = open_dsd_file(session.path);
            if (!reopened.ok()) {
                send_ack(command.id, false, reopened.error());
                return;
            }
            // The mode is not part of the file, so it is set again just as prepare_dsd did; the
            // open output still expects the same kind of frames.
            reopened->native = session.dsd_mode == DsdMode::Native;
            source.emplace(std::move(*reopened));
        } else {
            auto reopened = open_pcm_source(session.path);
            if (!reopened.ok()) {
                send_ack(command.id, false, reopened.error());
                return;
            }
            source.emplace(std::move(*reopened));
        }
    }
    // 3. Queued samples are dropped; the output plays silence until the new ring.
    output.detach_ring();
    // 4. Reposition.
    auto sought = seek_source(*source, command.seek_ms);
    if (!sought.ok()) {
        source.reset();
        send_ack(command.id, false, sought.error());
        return;
    }
    // 5. The position starts over at the target.
    output.reset_rendered_frames();
    session.base_position_ms = command.seek_ms;
    // 6. A new decoder on a new ring.
    auto decoder = start_decoder_thread(std::move(*source), session.device_rate, session.device_channels,
                                        session.output);
    if (!decoder.ok()) {
        send_ack(command.id, false, decoder.error());
        return;
    }
    // The rate and channel count given to the new decoder are those the output was opened with,
    // since the device is not opened again for a seek.
    session.decoder = std::move(*decoder);
    send_ack(command.id, true);
    emit_position();
}

void Server::run_checks() {
    if (!current_) return;
    OutputSource& output = *current_->output;
    // An error is looked for before the end, so a playback that has both is reported as
    // "decode_failed" and not as "ended".
    if (auto error = output.take_decode_error()) {
        emit_event(error_event("decode_failed", *error));
        end_playback();
        emit_state_event("stopped", std::nullopt);
        return;
    }
    if (output.is_drained()) {
        // The last position needs current_, so it goes out before end_playback clears it.
        emit_position();
        emit_event(ended_event());
        end_playback();
        emit_state_event("stopped", std::nullopt);
        return;
    }
    if (output.is_paused()) return;
    const auto now = Clock::now();
    // Looked at once per turn of the loop: if the checks fall at 480 and 580 ms, the event goes
    // out at 580 ms and the next is due from 1080 ms, so a late check causes no burst.
    if (now - last_position_ >= kPositionInterval) {
        emit_position();
        last_position_ = now;
    }
}

}  // namespace

void ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

namespace {

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_terminate_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A closed standard output must not end the engine; writes just fail.
    ignore_sigpipe();
}

}  // namespace

void serve_loop(std::unique_ptr<AudioBackend> backend, int input_fd) {
    install_signal_handlers();
    // Shared with the reader, which is detached and may outlive this function; its own reference
    // keeps the channel alive.
    auto channel = std::make_shared<CommandChannel>();
    try {
        // Detached: it may stay blocked on its input after the loop ends.
        std::thread reader([channel, input_fd] {
            pthread_setname_np(pthread_self(), "stdin-reader");
            stdin_reader(input_fd, channel);
        });
        reader.detach();
    } catch (const std::system_error& e) {
        // Without a reader the engine cannot be driven at all.
        std::fprintf(stderr, "cannot start the input reader: %s\n", e.what());
        std::exit(1);
    }
    // Uses the backend's name before the next line moves the backend into the server.
    emit_event(hello_event(backend->name()));
    Server server(std::move(backend));
    server.restart_position_clock();

    while (!g_shutdown_requested.load(std::memory_order_acquire)) {
        InputMessage message;
        const auto received = channel->receive_until(Clock::now() + kIdlePoll, message);
        if (received == CommandChannel::Received::Closed) break;
        if (received == CommandChannel::Received::Message) {
            if (message.end_of_input) break;
            // A view into message.line, which stays valid for the rest of this turn.
            const std::string_view line = trim_unicode_whitespace(message.line);
            if (line.empty()) continue;
            auto command = deserialize_command(line);
            if (!command.ok()) {
                emit_event(error_event("bad_command", command.error()));
                continue;
            }
            bool keep_going = true;
            try {
                keep_going = server.execute(*command);
            } catch (const std::exception& e) {
                // Whatever went wrong, the hub gets an answer and the engine goes on.
                send_ack(command->id, false, e.what());
            }
            if (!keep_going) break;
        }
        server.run_checks();
    }
    // A signal, "quit" and the end of the input all arrive here, so the device is released in each
    // case.
    server.end_playback();
    // From now on send returns false, which lets a reader that gets another line finish.
    channel->close_receiver();
}

}  // namespace corvane::audio
