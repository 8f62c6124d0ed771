#include "player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace corvane::audio {

OutputSource::OutputSource(OutputMode initial_mode, std::uint64_t initial_channels) noexcept {
    mode.store(initial_mode, std::memory_order_release);
    channels.store(initial_channels, std::memory_order_release);
}

std::size_t OutputSource::fill_output(std::int32_t* buffer, std::size_t n) noexcept {
    if (buffer == nullptr || n == 0) return 0;
    const std::uint64_t ch = channels.load(std::memory_order_acquire);
    std::size_t taken = 0;
    if (ch != 0 && !paused.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(ring_mutex, std::try_to_lock);
        if (lock.owns_lock() && ring.has_value()) {
            RingConsumer& consumer = *ring;
            const std::size_t available = consumer.available();
            taken = static_cast<std::size_t>(ch * (std::min<std::uint64_t>(n, available) / ch));
            if (taken > 0) consumer.read(buffer, taken);
            if (taken < n && source_finished.load(std::memory_order_acquire)) {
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
            std::uint8_t phase = dop_phase.load(std::memory_order_acquire);
            for (std::size_t start = 0; start < n; start += frame) {
                const std::uint32_t marker =
                    static_cast<std::uint32_t>((phase & 1) == 0 ? kDopMarkerEven : kDopMarkerOdd) << 24;
                const std::size_t end = std::min(n, start + frame);
                for (std::size_t i = start; i < end; ++i) {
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
    decode_error.reset();
    return text;
}

void OutputSource::set_decode_error(std::string text) {
    std::lock_guard<std::mutex> lock(decode_error_mutex);
    decode_error = std::move(text);
}

void OutputSource::detach_ring_for_seek() noexcept {
    std::lock_guard<std::mutex> lock(ring_mutex);
    ring.reset();
    frames_rendered.store(0, std::memory_order_release);
    source_finished.store(false, std::memory_order_release);
    drained.store(false, std::memory_order_release);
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

bool ring_push(RingProducer& producer, const std::int32_t* words, std::size_t n, std::size_t channels,
               const std::atomic<bool>& stop) {
    if (n == 0) return true;
    if (channels == 0) channels = 1;
    std::size_t done = 0;
    while (!stop.load(std::memory_order_acquire)) {
        const std::size_t room = producer.free_words();
        const std::size_t e = std::min(n - done, room) / channels * channels;
        if (e == 0) {
            // sleep_for resumes after a signal for the time that is left.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stop.load(std::memory_order_acquire)) return false;
            continue;
        }
        done += producer.write(words + done, e);
        if (done >= n) return true;
    }
    return false;
}

std::int32_t float_to_sample(float x) noexcept {
    if (std::isnan(x)) return 0;
    const float clamped = std::clamp(x, -1.0f, 1.0f);
    const double scaled = std::clamp(static_cast<double>(clamped) * 2147483648.0, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(scaled);  // truncates toward zero
}

void map_channels(const std::vector<std::int32_t>& in, std::size_t source_channels, std::size_t device_channels,
                  std::vector<std::int32_t>& out) {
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
            for (std::size_t k = 0; k < device_channels; ++k) dst[k] = k < source_channels ? src[k] : 0;
        }
    }
}

}  // namespace corvane::audio
