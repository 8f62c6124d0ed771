/*
 * Converts audio from one sample rate to another through a single libsoxr stream that keeps its
 * state between calls. Input goes through process(), which brings a short chunk up to full length,
 * and then run(), which loops until the library has taken the chunk. flush() ends the stream, so
 * it comes after the last process(). Both paths write into the shared scratch_ buffer and append
 * from there to the caller's vector, so calls on one object must not overlap.
 */
#include "resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace corvane::audio {

Result<std::unique_ptr<Resampler>> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate,
                                                     unsigned channels) {
    if (input_rate == 0 || output_rate == 0) return fail("invalid sample rate: 0 Hz");
    if (channels == 0) return fail("invalid channel count: 0");
    // Split input lets the planar channel pointers go in directly, while the output comes back
    // interleaved.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: the decoder thread already is the worker, and the real-time
    // output side must not compete with a pool.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(static_cast<double>(input_rate), static_cast<double>(output_rate), channels, &error,
                                &io, &quality, &runtime);
    if (error != nullptr || handle == nullptr) {
        if (handle != nullptr) soxr_delete(handle);
        return fail(std::string(error != nullptr ? error : "cannot create the resampler"));
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the object owns
    // the handle and its destructor frees it.
    return std::unique_ptr<Resampler>(new Resampler(handle, input_rate, output_rate, channels));
}

Resampler::Resampler(soxr* handle, std::uint32_t input_rate, std::uint32_t output_rate, unsigned channels)
    : handle_(handle), input_rate_(input_rate), output_rate_(output_rate), channels_(channels) {
    pointers_.resize(channels);
}

Resampler::~Resampler() { soxr_delete(handle_); }

Result<void> Resampler::process(const float* const* planar, std::size_t frames, std::vector<float>& out) {
    if (frames > kChunkFrames) return fail("chunk too long");
    if (frames == kChunkFrames) return run(planar, frames, out);
    // A short chunk is padded with silence so the converter always sees whole chunks.
    padded_.assign(kChunkFrames * channels_, 0.0f);
    for (unsigned c = 0; c < channels_; ++c) {
        std::copy(planar[c], planar[c] + frames, padded_.begin() + static_cast<std::ptrdiff_t>(c * kChunkFrames));
        pointers_[c] = padded_.data() + c * kChunkFrames;
    }
    return run(pointers_.data(), kChunkFrames, out);
}

Result<void> Resampler::run(const float* const* planar, std::size_t frames, std::vector<float>& out) {
    const double ratio = static_cast<double>(output_rate_) / static_cast<double>(input_rate_);
    // Counted in frames per channel, with 256 spare. For 1024 frames from 44100 to 48000 Hz this
    // gives 1115 + 256 = 1371.
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 256;
    scratch_.resize(capacity * channels_);
    // A copy, because the loop advances these pointers and the caller's array must stay as it was.
    std::vector<const float*> in(planar, planar + channels_);
    std::size_t consumed = 0;
    for (;;) {
        std::size_t idone = 0;
        std::size_t odone = 0;
        soxr_error_t error =
            soxr_process(handle_, in.data(), frames - consumed, &idone, scratch_.data(), capacity, &odone);
        if (error != nullptr) return fail(std::string(error));
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(odone * channels_));
        consumed += idone;
        for (auto& p : in) p += idone;
        // More to take when input is left or the output buffer came back full.
        if (consumed >= frames && odone < capacity) break;
        // With no progress on either side, another round would repeat forever.
        if (idone == 0 && odone == 0) break;
    }
    return {};
}

Result<void> Resampler::flush(std::vector<float>& out) {
    const std::size_t capacity = 4096;
    scratch_.resize(capacity * channels_);
    for (;;) {
        std::size_t odone = 0;
        // Null input tells soxr that the stream has ended, so it releases the samples its filter
        // still holds.
        soxr_error_t error = soxr_process(handle_, nullptr, 0, nullptr, scratch_.data(), capacity, &odone);
        if (error != nullptr) return fail(std::string(error));
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(odone * channels_));
        // A block that is not full means the converter is drained; exactly 4096 frames calls for
        // another round.
        if (odone < capacity) break;
    }
    return {};
}

}  // namespace corvane::audio
