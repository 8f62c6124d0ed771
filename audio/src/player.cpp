/*
 * Carries audio from an opened source to the device across two threads. The decoder thread reads
 * blocks, maps channels, converts the rate where needed and pushes words into a ring; the output
 * side pulls them through fill_output, which pads whatever is missing. Both meet in OutputSource,
 * where ring_mutex guards the ring slot and atomics carry pause, end and position. The end comes
 * in two steps: the decoder marks the source finished, then the output finds less than a frame
 * left and sets drained. A session ends in the order stream, decoder, source, shared output.
 */
#include "player.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "resampler.h"

namespace corvane::audio {

OutputSource::OutputSource(OutputMode initial_mode, std::uint64_t initial_channels) noexcept {
    mode.store(initial_mode, std::memory_order_release);
    channels.store(initial_channels, std::memory_order_release);
}

// While paused, before a channel count is set, or when the lock is busy, taken stays 0 and the
// whole buffer becomes padding. Such a call leaves frames_rendered alone, so the position stands
// still.
std::size_t OutputSource::fill_output(std::int32_t* buffer, std::size_t n) noexcept {
    if (buffer == nullptr || n == 0) return 0;
    const std::uint64_t ch = channels.load(std::memory_order_acquire);
    std::size_t taken = 0;
    if (ch != 0 && !paused.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(ring_mutex, std::try_to_lock);
        if (lock.owns_lock() && ring.has_value()) {
            RingConsumer& consumer = *ring;
            const std::size_t available = consumer.available();
            // Rounds down to whole frames: with 2 channels, n = 512 and 301 words available, 300
            // are taken and one stays for the next call. Taking a partial frame would shift the
            // channels of everything after it.
            taken = static_cast<std::size_t>(ch * (std::min<std::uint64_t>(n, available) / ch));
            if (taken > 0) consumer.read(buffer, taken);
            if (taken < n && source_finished.load(std::memory_order_acquire)) {
                // Counted afresh after the finished flag was seen: the earlier count may predate
                // the decoder's last push, while this one includes it, because the flag is
                // released after that push. When the last words exactly fill the buffer, drained
                // is set one call later.
                if (consumer.available() < ch) drained.store(true, std::memory_order_release);
            }
            // Counted while the lock is held: a seek resets the count under the
            // same lock, so frames of the old ring can never land after it.
            frames_rendered.fetch_add(taken / ch, std::memory_order_acq_rel);
        }
    }

    switch (mode.load(std::memory_order_acquire)) {
        case OutputMode::Pcm:
            std::fill(buffer + taken, buffer + n, 0);
            break;
        case OutputMode::NativeDsd:
            std::fill(buffer + taken, buffer + n, kNativeDsdSilenceWord);
            break;
        case OutputMode::Dop: {
            // The marker alternates per frame across the whole buffer, padding
            // included, and carries on from the previous call.
            const std::size_t frame = static_cast<std::size_t>(std::max<std::uint64_t>(ch, 1));
            // The phase moves on during pauses and underruns too, since padding also passes
            // through this loop. The receiver therefore sees an unbroken marker sequence.
            std::uint8_t phase = dop_phase.load(std::memory_order_acquire);
            for (std::size_t start = 0; start < n; start += frame) {
                const std::uint32_t marker =
                    static_cast<std::uint32_t>((phase & 1) == 0 ? kDopMarkerEven : kDopMarkerOdd) << 24;
                const std::size_t end = std::min(n, start + frame);
                for (std::size_t i = start; i < end; ++i) {
                    // Only the low 16 bits of a ring word are used, moved up to leave the lowest
                    // byte zero. A ring word 0x1234 in an even phase becomes 0x05123400, and in an
                    // odd phase 0xFA123400.
                    const std::uint32_t bits =
                        i < taken ? (static_cast<std::uint32_t>(buffer[i]) & 0xFFFFu) << 8 : kDopSilenceBits;
                    buffer[i] = static_cast<std::int32_t>(marker | bits);
                }
                phase ^= 1;
            }
            dop_phase.store(phase & 1, std::memory_order_release);
            break;
        }
    }
    return taken;
}

std::optional<std::string> OutputSource::take_decode_error() {
    std::lock_guard<std::mutex> lock(decode_error_mutex);
    std::optional<std::string> text = std::move(decode_error);
    // Moving from an optional leaves it engaged, so without this reset the next call would report
    // a second, emptied error.
    decode_error.reset();
    return text;
}

void OutputSource::set_decode_error(std::string text) {
    std::lock_guard<std::mutex> lock(decode_error_mutex);
    // There is one slot: a newer error replaces one that has not been taken yet.
    decode_error = std::move(text);
}

void OutputSource::report_output_failure(std::string_view what) noexcept {
    try {
        set_decode_error("output failed: " + std::string(what));
    } catch (...) {
        // Not even the text could be made; nothing more can be done from here.
    }
}

void OutputSource::detach_ring() noexcept {
    std::lock_guard<std::mutex> lock(ring_mutex);
    // Waiting for the lock, rather than trying it, means the consumer is never destroyed while
    // fill_output reads from it. The frame count is left as it is; a fresh count needs
    // reset_rendered_frames.
    ring.reset();
    source_finished.store(false, std::memory_order_release);
    drained.store(false, std::memory_order_release);
}

void OutputSource::clear_end_flags() noexcept {
    std::lock_guard<std::mutex> lock(ring_mutex);
    source_finished.store(false, std::memory_order_release);
    drained.store(false, std::memory_order_release);
}

void OutputSource::reset_rendered_frames() noexcept {
    std::lock_guard<std::mutex> lock(ring_mutex);
    frames_rendered.store(0, std::memory_order_release);
}

void OutputSource::install_ring(RingConsumer consumer, std::uint64_t device_channels) noexcept {
    std::lock_guard<std::mutex> lock(ring_mutex);
    // Flags first: a finished flag left over from the previous decoder must not
    // meet the new, still empty ring and report it drained.
    source_finished.store(false, std::memory_order_release);
    drained.store(false, std::memory_order_release);
    channels.store(device_channels, std::memory_order_release);
    ring = std::move(consumer);
}

void StopSignal::request() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored under the mutex although the flag is atomic. Otherwise the store and notify could
        // fall between the predicate check and the wait in sleep_for, and the sleeper would miss
        // the wake-up and run to its timeout.
        stopped_.store(true, std::memory_order_release);
    }
    asked_.notify_all();
}

bool StopSignal::sleep_for(std::chrono::nanoseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate ends the wait at once when stop was already asked, sends spurious wake-ups
    // back to sleep, and supplies the return value at the timeout.
    return asked_.wait_for(lock, duration, [&] { return stopped_.load(std::memory_order_acquire); });
}

bool ring_push(RingProducer& producer, const std::int32_t* words, std::size_t n, std::size_t channels,
               std::uint32_t frames_per_second, const StopSignal& stop) {
    using namespace std::chrono;
    // An empty block succeeds without looking at stop, so callers that loop must check it
    // themselves.
    if (n == 0) return true;
    if (channels == 0) channels = 1;
    const double words_per_second = static_cast<double>(std::max<std::uint32_t>(frames_per_second, 1)) * channels;
    std::size_t done = 0;
    while (!stop.load(std::memory_order_acquire)) {
        const std::size_t room = producer.free_words();
        // Waits for a quarter of the ring or the rest of the block, whichever is less, but for no
        // less than one frame. With a capacity of 96000 words and 30000 left to write, wanted is
        // 24000.
        const std::size_t wanted = std::max(std::min(n - done, producer.capacity() / 4), channels);
        if (room < wanted) {
            // The output frees the missing room at its own pace.
            const auto missing = duration<double>(static_cast<double>(wanted - room) / words_per_second);
            // The lower bound prevents a busy loop on tiny gaps, and the upper one makes the room
            // be measured again regularly, for instance while a pause frees none. Missing 20000
            // words at 96000 words per second would be about 208 ms, so the sleep is cut to 100
            // ms.
            const auto pause = std::clamp(duration_cast<nanoseconds>(missing), nanoseconds(milliseconds(1)),
                                          nanoseconds(milliseconds(100)));
            if (stop.sleep_for(pause)) return false;
            continue;
        }
        // Whole frames only, so the ring never holds a split frame at a block's end. This relies
        // on n being a multiple of channels: a shorter tail would round to 0 and never be written.
        const std::size_t e = std::min(n - done, room) / channels * channels;
        done += producer.write(words + done, e);
        if (done >= n) return true;
    }
    return false;
}

void map_channels(const std::vector<std::int32_t>& in, std::size_t source_channels, std::size_t device_channels,
                  std::vector<std::int32_t>& out) {
    // Clearing first makes a zero channel count yield an empty result. It also means in and out
    // must be different vectors.
    out.clear();
    if (source_channels == 0 || device_channels == 0) return;
    if (source_channels == device_channels) {
        out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in.size() / source_channels * source_channels));
        return;
    }
    const std::size_t frames = in.size() / source_channels;
    out.resize(frames * device_channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int32_t* src = in.data() + f * source_channels;
        std::int32_t* dst = out.data() + f * device_channels;
        if (source_channels == 1) {
            std::fill(dst, dst + device_channels, src[0]);
        } else {
            // There is no downmix: 6 channels to 2 keeps just channels 0 and 1, and 2 to 6 leaves
            // device channels 2 to 5 silent.
            for (std::size_t k = 0; k < device_channels; ++k) dst[k] = k < source_channels ? src[k] : 0;
        }
    }
}

}  // namespace corvane::audio

// ---------------------------------------------------------------------------
// Decoder thread and playback session.

namespace corvane::audio {

namespace {

// What the decoder thread owns for its whole life.
struct DecoderJob {
    PlaybackSource source;
    std::size_t source_channels = 1;
    std::size_t device_channels = 1;
    // Null when no conversion is needed, which is the case for DSD and for PCM already at the
    // device rate.
    std::unique_ptr<SampleRateConverter> resampler;
    RingProducer producer;
    std::shared_ptr<StopSignal> stop;
    std::uint32_t device_rate = 0;
    std::shared_ptr<OutputSource> output;
};

// Planar float staging in front of the resampler; whole chunks are taken from
// the front without moving the rest until enough has been consumed.
class Staging {
public:
    // Needs at least one channel, because append_interleaved divides by the channel count.
    explicit Staging(std::size_t channels) : buffers_(channels), pointers_(channels) {}

    // Channel 0 speaks for all of them, as each append adds the same number of frames to every
    // buffer.
    std::size_t frames() const { return buffers_.empty() ? 0 : buffers_[0].size() - offset_; }

    void append_interleaved(const std::vector<std::int32_t>& words) {
        const std::size_t ch = buffers_.size();
        const std::size_t frames = words.size() / ch;
        for (std::size_t c = 0; c < ch; ++c) {
            auto& buffer = buffers_[c];
            buffer.reserve(buffer.size() + frames);
            for (std::size_t f = 0; f < frames; ++f) {
                // Divides by 2^31, so the full integer range lands in -1.0 to 1.0: -2147483648
                // becomes -1.0 and 1073741824 becomes 0.5.
                buffer.push_back(static_cast<float>(words[f * ch + c]) * (1.0f / 2147483648.0f));
            }
        }
    }

    // Pointers to the next `frames` frames of every channel, which are then consumed.
    const float* const* take(std::size_t frames) {
        // The caller must not ask for more than frames(). The pointers hold until the next append,
        // compact or clear, and the pointer array itself is rewritten by the next take.
        for (std::size_t c = 0; c < buffers_.size(); ++c) pointers_[c] = buffers_[c].data() + offset_;
        offset_ += frames;
        return pointers_.data();
    }

    // Drops consumed frames; call once the pointers from take() are no longer used.
    void compact() {
        if (offset_ == 0) return;
        for (auto& buffer : buffers_) buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }

    void clear() {
        for (auto& buffer : buffers_) buffer.clear();
        offset_ = 0;
    }

private:
    std::vector<std::vector<float>> buffers_;
    std::vector<const float*> pointers_;
    std::size_t offset_ = 0;
};

void append_as_samples(const std::vector<float>& converted, std::vector<std::int32_t>& out) {
    out.reserve(out.size() + converted.size());
    for (float x : converted) out.push_back(sample_from_f32(x));  // the same rule as decoded float samples
}

// Hands the source back on a normal end, a reported error and a stop alike. A stop does not mark
// the source finished, so an interrupted decoder cannot make the output report the track as
// drained.
std::optional<PlaybackSource> decoder_thread_main(DecoderJob& job) {
    const StopSignal& stop = *job.stop;
    OutputSource& output = *job.output;
    if (stop.load(std::memory_order_acquire)) return std::move(job.source);

    const std::size_t S = std::max<std::size_t>(job.source_channels, 1);
    const std::size_t D = std::max<std::size_t>(job.device_channels, 1);
    std::optional<Staging> staging;
    // Sized by device channels because mapping runs before rate conversion.
    if (job.resampler) staging.emplace(D);
    std::vector<std::int32_t> mapped;
    std::vector<std::int32_t> words;
    std::vector<float> converted;
    auto fail_with = [&](std::string text) -> std::optional<PlaybackSource> {
        output.set_decode_error(std::move(text));
        // Marked after the text is stored, so whoever sees the end can already find the reason for
        // it.
        output.mark_source_finished();
        return std::move(job.source);
    };

    for (;;) {
        // 1. The next block, as device-channel words.
        words.clear();
        // DSD words go straight to the ring, without channel mapping or rate conversion.
        if (auto* dsd = std::get_if<DsdSource>(&job.source)) {
            auto bytes = read_dsd_block(*dsd);
            if (!bytes.ok()) return fail_with(bytes.error());
            if (bytes->empty()) break;
            pack_dsd_block(*bytes, static_cast<std::size_t>(dsd->channels), dsd->native, words);
        } else {
            auto block = decode_next(std::get<PcmSource>(job.source));
            if (!block.ok()) return fail_with(block.error());
            if (block->empty()) break;
            // 2. Channel mapping.
            if (S == D) {
                mapped = std::move(*block);
            } else {
                map_channels(*block, S, D, mapped);
            }
            // 3. Rate conversion in fixed chunks.
            if (job.resampler) {
                staging->append_interleaved(mapped);
                converted.clear();
                // Frames short of a chunk stay staged for the next block. If kChunkFrames were
                // 1024, 2500 staged frames would give two chunks and leave 452.
                while (staging->frames() >= Resampler::kChunkFrames) {
                    auto done = job.resampler->process(staging->take(Resampler::kChunkFrames),
                                                       Resampler::kChunkFrames, converted);
                    if (!done.ok()) return fail_with("resample failed: " + done.error());
                }
                staging->compact();
                append_as_samples(converted, words);
            } else {
                // Swapping keeps both allocations in use; the old contents of mapped are replaced
                // on the next pass.
                words.swap(mapped);
            }
        }
        // 4. Into the ring.
        if (!ring_push(job.producer, words.data(), words.size(), D, job.device_rate, stop)) return std::move(job.source);
        // A resampled block can be empty while staging fills up, and ring_push does not look at
        // stop for an empty block.
        if (stop.load(std::memory_order_acquire)) return std::move(job.source);
    }

    // End of the source: the staged remainder and what the converter still holds.
    if (job.resampler) {
        converted.clear();
        std::optional<std::string> error;
        const std::size_t rest = staging->frames();
        if (rest > 0) {
            // The remainder goes in as one short chunk, before flush asks for what the converter
            // holds back. If this fails, flush is skipped.
            auto done = job.resampler->process(staging->take(rest), rest, converted);
            if (!done.ok()) error = done.error();
        }
        staging->clear();
        if (!error) {
            auto flushed = job.resampler->flush(converted);
            if (!flushed.ok()) error = flushed.error();
        }
        // Whatever came out is played, and a failure is reported rather than
        // losing the end of the track without a word.
        words.clear();
        append_as_samples(converted, words);
        if (!ring_push(job.producer, words.data(), words.size(), D, job.device_rate, stop)) return std::move(job.source);
        if (error) return fail_with("resample failed: " + *error);
    }
    // Must follow the last push: marked earlier, fill_output could find the ring empty for a
    // moment and report it drained with audio still to come.
    output.mark_source_finished();
    return std::move(job.source);
}

std::size_t channels_of(const PlaybackSource& source) {
    if (const auto* dsd = std::get_if<DsdSource>(&source)) return static_cast<std::size_t>(dsd->channels);
    return std::get<PcmSource>(source).format.channels;
}

}  // namespace

Result<std::unique_ptr<SampleRateConverter>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                            unsigned channels) {
    auto made = Resampler::create(input_rate, output_rate, channels);
    if (!made.ok()) return fail(made.error());
    return std::unique_ptr<SampleRateConverter>(std::move(*made));
}

Result<DecoderHandle> start_decoder_thread(PlaybackSource source, std::uint32_t device_rate,
                                           std::uint16_t device_channels, std::shared_ptr<OutputSource> output,
                                           const ConverterFactory& make_converter) {
    const std::size_t D = std::max<std::size_t>(device_channels, 1);
    auto job = std::make_unique<DecoderJob>();
    try {
        // 1-3. A new, empty ring of one second; the output reads from it from now on.
        auto [producer, consumer] = make_sample_ring(D * std::max<std::size_t>(device_rate, 4096));
        output->install_ring(std::move(consumer), D);
        job->producer = std::move(producer);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // 5. Rate conversion only for PCM at another rate than the device's.
    if (const auto* pcm = std::get_if<PcmSource>(&source)) {
        if (pcm->format.sample_rate != device_rate) {
            auto made = make_converter
                            ? make_converter(pcm->format.sample_rate, device_rate, static_cast<unsigned>(D))
                            : make_resampler(pcm->format.sample_rate, device_rate, static_cast<unsigned>(D));
            if (!made.ok()) return fail(made.error());
            if (!*made) return fail("no sample-rate converter");
            job->resampler = std::move(*made);
        }
    }

    // Has to be read before the source is moved into the job.
    job->source_channels = channels_of(source);
    job->device_channels = D;
    job->source = std::move(source);
    job->stop = std::make_shared<StopSignal>();
    job->device_rate = device_rate;
    job->output = output;

    DecoderHandle handle;
    handle.stop = job->stop;
    // Shared by the handle and the thread. The thread writes the slot before it ends and
    // stop_decoder_thread reads it after the join, which orders the two without a lock.
    handle.returned = std::make_shared<std::optional<PlaybackSource>>();
    auto returned = handle.returned;
    try {
        handle.thread = std::thread([job = std::move(job), returned]() mutable {
            pthread_setname_np(pthread_self(), "decoder");
            try {
                *returned = decoder_thread_main(*job);
            } catch (const std::exception& e) {
                // Never let a failure take the process down: report it like a
                // decoding error and hand back nothing (a seek reopens the file).
                job->output->set_decode_error(std::string("decode failed: ") + e.what());
                job->output->mark_source_finished();
            } catch (...) {
                job->output->set_decode_error("decode failed: unknown error");
                job->output->mark_source_finished();
            }
        });
    } catch (const std::system_error& e) {
        return fail(e.code().message());
    }
    return handle;
}

std::optional<PlaybackSource> stop_decoder_thread(std::optional<DecoderHandle>& handle) {
    if (!handle) return std::nullopt;
    DecoderHandle h = std::move(*handle);
    handle.reset();
    // The request comes before the join and also wakes a decoder sleeping in ring_push, so the
    // join does not wait for room in the ring.
    h.stop->request();
    if (h.thread.joinable()) h.thread.join();
    std::optional<PlaybackSource> source = std::move(*h.returned);
    h.returned->reset();
    return source;
}

std::uint64_t PlaybackSession::position() const noexcept {
    // Only frames taken from the ring count, so padding does not advance the position. Without an
    // output this is the base position.
    return playback_position_ms(base_position_ms, output ? output->rendered_frames() : 0, device_rate);
}

// Each member is emptied once it is stopped, so a second call finds nothing left to do.
void stop_session(PlaybackSession& session) {
    if (session.stream) {
        session.stream->stop();
        session.stream.reset();
    }
    std::optional<PlaybackSource> source = stop_decoder_thread(session.decoder);
    source.reset();  // closes the file
    session.output.reset();
}

std::string abort_output(std::string message, OpenedOutput& opened) {
    if (opened.stream) {
        opened.stream->stop();
        opened.stream.reset();
    }
    // The reasons described the output being given up, so they must not outlive it. The message
    // passes through unchanged.
    opened.reasons.clear();
    return message;
}

}  // namespace corvane::audio
