// Sample-rate converter for the decoder thread: libsoxr, single-threaded,
// very high quality, fed fixed chunks of planar float input and producing
// interleaved float output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format.h"

struct soxr;

namespace corvane::audio {

// What the decoder thread needs of a sample-rate converter. The decoder takes
// it through this interface so tests can put a failing converter in its place.
class SampleRateConverter {
public:
    virtual ~SampleRateConverter() = default;
    // Converts one chunk of at most Resampler::kChunkFrames planar frames and
    // appends the interleaved output to out.
    virtual Result<void> process(const float* const* planar, std::size_t frames, std::vector<float>& out) = 0;
    // Ends the input and appends everything still inside the converter.
    virtual Result<void> flush(std::vector<float>& out) = 0;
};

class Resampler final : public SampleRateConverter {
public:
    // Input frames per call; a shorter last chunk is padded with silence.
    static constexpr std::size_t kChunkFrames = 1024;

    // Fails with the library's text (for example for a rate of 0).
    static Result<std::unique_ptr<Resampler>> create(std::uint32_t input_rate, std::uint32_t output_rate,
                                                     unsigned channels);
    ~Resampler() override;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    unsigned channels() const noexcept { return channels_; }
    std::uint32_t input_rate() const noexcept { return input_rate_; }
    std::uint32_t output_rate() const noexcept { return output_rate_; }

    // Converts one chunk: planar[c] points at `frames` (at most kChunkFrames)
    // samples of channel c. Fewer than kChunkFrames frames are padded with zeros
    // to a full chunk. The output, interleaved, is appended to out.
    Result<void> process(const float* const* planar, std::size_t frames, std::vector<float>& out) override;

    // Ends the input and appends everything still inside the converter.
    Result<void> flush(std::vector<float>& out) override;

private:
    Resampler(soxr* handle, std::uint32_t input_rate, std::uint32_t output_rate, unsigned channels);
    Result<void> run(const float* const* planar, std::size_t frames, std::vector<float>& out);

    soxr* handle_;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    unsigned channels_;
    std::vector<float> padded_;            // planar zero-padded last chunk
    std::vector<const float*> pointers_;   // per-channel input pointers
    std::vector<float> scratch_;           // interleaved output of one call
};

}  // namespace corvane::audio
