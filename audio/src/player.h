// Playback state shared between the serve loop, the decoder thread and the
// output side (the CoreAudio I/O callback or the null backend's thread).
//
// The output side holds the OutputSource as a std::shared_ptr<OutputFill> and
// calls nothing but fill_output(), which never blocks and never allocates: it
// only try-locks the ring slot and plays silence when the lock is busy or the
// ring runs short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backend/mod.h"
#include "decode.h"
#include "protocol.h"
#include "resampler.h"
#include "sample_ring.h"

namespace corvane::audio {

// How ring words become device words.
//   Pcm:       left-justified signed 32-bit samples, padding is 0.
//   Dop:       16 DSD bits in bits 15..0 (earliest bit in bit 15); fill_output adds
//              the alternating 0x05/0xFA marker; padding is DoP silence.
//   NativeDsd: 32 DSD bits per word (earliest bit in bit 31); padding is 0x69696969.
enum class OutputMode : std::uint8_t { Pcm = 0, Dop = 1, NativeDsd = 2 };

inline constexpr std::int32_t kNativeDsdSilenceWord = 0x69696969;
inline constexpr std::uint32_t kDopSilenceBits = 0x696900;  // marker goes above it
inline constexpr std::uint8_t kDopMarkerEven = 0x05;
inline constexpr std::uint8_t kDopMarkerOdd = 0xFA;

class OutputSource final : public OutputFill {
public:
    // channels: 0 for PCM (set when the decoder starts); the file's channel count for DSD.
    explicit OutputSource(OutputMode mode = OutputMode::Pcm, std::uint64_t channels = 0) noexcept;
    OutputSource(const OutputSource&) = delete;
    OutputSource& operator=(const OutputSource&) = delete;

    // The output side's only operation: fills all n words of buffer (whole frames
    // from the ring, then padding by mode) and returns how many came from the ring.
    std::size_t fill_output(std::int32_t* buffer, std::size_t n) noexcept;
    std::size_t fill_output(std::span<std::int32_t> out) noexcept override {
        return fill_output(out.data(), out.size());
    }
    // An output thread gave up: its text lands in the decode error slot, so
    // the serve loop reports "decode_failed" and ends the playback.
    void report_output_failure(std::string_view what) noexcept override;

    // --- for the serve loop ---
    // Position counters are read with acquire ordering.
    std::uint64_t rendered_frames() const noexcept { return frames_rendered.load(std::memory_order_acquire); }
    bool is_drained() const noexcept { return drained.load(std::memory_order_acquire); }
    bool is_paused() const noexcept { return paused.load(std::memory_order_acquire); }
    void set_paused(bool value) noexcept { paused.store(value, std::memory_order_release); }
    // Takes the decoder's error text out (empty afterwards).
    std::optional<std::string> take_decode_error();
    // Drops the current ring (queued samples are lost). The finished and drained
    // flags are cleared under the same lock: nothing left over from the old
    // decoder may end the playback after a seek.
    void detach_ring() noexcept;
    // Clears the finished and drained flags without touching the ring.
    void clear_end_flags() noexcept;
    // Starts the position count over. Taken under the ring lock, which the
    // output side holds while it counts, so no update of the old ring lands
    // after the reset.
    void reset_rendered_frames() noexcept;

    // --- for the decoder side ---
    // Clears the finished and drained flags, sets the channel count and installs
    // the new ring, all under the ring lock.
    void install_ring(RingConsumer consumer, std::uint64_t device_channels) noexcept;
    void set_decode_error(std::string text);
    void mark_source_finished() noexcept { source_finished.store(true, std::memory_order_release); }

    // Fields, shared across threads (see the comments on each operation above).
    std::mutex ring_mutex;
    std::optional<RingConsumer> ring;
    std::atomic<std::uint64_t> channels{0};
    std::atomic<std::uint64_t> frames_rendered{0};
    std::mutex decode_error_mutex;
    std::optional<std::string> decode_error;
    std::atomic<bool> paused{false};
    std::atomic<bool> source_finished{false};
    std::atomic<bool> drained{false};
    std::atomic<OutputMode> mode{OutputMode::Pcm};
    std::atomic<std::uint8_t> dop_phase{0};
};

// The stop request of a decoder thread, which it can also sleep on: a sleep
// ends at once when stop is asked.
class StopSignal {
public:
    bool load(std::memory_order order = std::memory_order_acquire) const noexcept { return stopped_.load(order); }
    void request() noexcept;
    // Sleeps for DURATION or until stop is asked; whether it was.
    bool sleep_for(std::chrono::nanoseconds duration) const;

private:
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable asked_;
};

// Writes a block of whole frames into the ring. While the ring is nearly full
// it sleeps until about a quarter of it (or the rest of the block) is free
// again, as the output takes FRAMES_PER_SECOND frames a second, rather than
// waking for every period the output takes. Returns true when every word went
// in, false when stop was asked first (the rest is dropped).
bool ring_push(RingProducer& producer, const std::int32_t* words, std::size_t n, std::size_t channels,
               std::uint32_t frames_per_second, const StopSignal& stop);

// Maps interleaved frames of source_channels onto device_channels: same count
// passes through; mono is copied to every channel; otherwise channel k of the
// source feeds device channel k, extra device channels get 0 and extra source
// channels are dropped. A trailing partial frame is dropped.
void map_channels(const std::vector<std::int32_t>& in, std::size_t source_channels, std::size_t device_channels,
                  std::vector<std::int32_t>& out);

// ---------------------------------------------------------------------------
// Decoder thread and playback session.

// The running "decoder" thread: its stop flag, the thread, and the slot in
// which it hands back the source it played.
struct DecoderHandle {
    std::shared_ptr<StopSignal> stop;
    std::thread thread;
    std::shared_ptr<std::optional<PlaybackSource>> returned;

    DecoderHandle() = default;
    DecoderHandle(DecoderHandle&&) noexcept = default;
    DecoderHandle& operator=(DecoderHandle&& other) noexcept {
        if (this != &other) {
            halt();
            stop = std::move(other.stop);
            thread = std::move(other.thread);
            returned = std::move(other.returned);
        }
        return *this;
    }
    // A handle dropped without stop_decoder_thread still stops and joins its
    // thread, so no path can leave a running thread behind (or terminate).
    ~DecoderHandle() { halt(); }

    void halt() noexcept {
        if (thread.joinable()) {
            if (stop) stop->request();
            thread.join();
        }
    }
};

// Builds the converter for a PCM source whose rate differs from the device's.
using ConverterFactory = std::function<Result<std::unique_ptr<SampleRateConverter>>(
    std::uint32_t input_rate, std::uint32_t output_rate, unsigned channels)>;

// The engine's converter: Resampler::create.
Result<std::unique_ptr<SampleRateConverter>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                            unsigned channels);

// Installs a new ring of one second (channels x max(rate, 4096) words) in the
// output source and starts the decoder thread on the source. A PCM source at
// another rate than the device's is resampled with a converter from
// make_converter (make_resampler when empty). On failure the source is closed
// and the error text returned.
Result<DecoderHandle> start_decoder_thread(PlaybackSource source, std::uint32_t device_rate,
                                           std::uint16_t device_channels, std::shared_ptr<OutputSource> output,
                                           const ConverterFactory& make_converter = {});

// Stops and joins the decoder (handle emptied). Returns the source it played,
// or nothing when there was no decoder or the thread failed.
std::optional<PlaybackSource> stop_decoder_thread(std::optional<DecoderHandle>& handle);

// One playback as the serve loop keeps it.
struct PlaybackSession {
    PlaybackInfo info;
    std::string path;                      // for reopening on seek
    DsdMode dsd_mode = DsdMode::None;      // None for PCM playback
    std::uint32_t device_rate = 0;
    std::uint16_t device_channels = 0;
    std::uint64_t base_position_ms = 0;    // where the current decoder started
    std::unique_ptr<OutputStream> stream;
    std::optional<DecoderHandle> decoder;  // absent after a failed seek
    std::shared_ptr<OutputSource> output;

    std::uint64_t position() const noexcept;
};

// Ends a playback: stops the output stream (restoring the device), stops and
// joins the decoder, closes the source, releases the rest.
void stop_session(PlaybackSession& session);

// Gives up an opened output that does not suit: stops its stream and returns
// the message as the play request's failure.
std::string abort_output(std::string message, OpenedOutput& opened);

}  // namespace corvane::audio
