/*
 * Runs sine tones through the resampler in chunks and judges the result by measurement, not by
 * comparing samples. The planar input is fed chunk by chunk, the tail is flushed, and the
 * interleaved output is split into channels whose frequency and level are measured. Separate
 * checks cover refused rates and the conversion from float to 32-bit samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "player.h"
#include "resampler.h"

namespace corvane::audio {
namespace {

// Zero crossings per second and RMS of the steady middle of a signal.
struct ToneMeasure {
    double frequency;
    double rms;
};

// Looks only at the middle half, so start-up effects and the silence after the tone do not distort
// the result. The signal must cross zero upwards at least twice there.
ToneMeasure measure(const std::vector<float>& mono, double rate) {
    const std::size_t begin = mono.size() / 4;
    const std::size_t end = mono.size() * 3 / 4;
    std::size_t crossings = 0;
    double first = -1;
    double last = -1;
    double sum = 0;
    for (std::size_t i = begin; i + 1 < end; ++i) {
        sum += static_cast<double>(mono[i]) * mono[i];
        // Including zero on one side only means that a sample of exactly 0 is counted once. For
        // -0.1 followed by 0.3 the crossing lies 0.25 of a sample after i.
        if (mono[i] <= 0 && mono[i + 1] > 0) {
            // interpolated position of the upward crossing
            const double t = static_cast<double>(i) + mono[i] / (mono[i] - mono[i + 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods.
    const double periods = static_cast<double>(crossings - 1);
    return {periods / ((last - first) / rate), std::sqrt(sum / static_cast<double>(end - begin))};
}

struct RateCase {
    std::uint32_t in;
    std::uint32_t out;
    unsigned channels;
};

class ResamplerTone : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerTone, KeepsFrequencyLevelAndLength) {
    const RateCase c = GetParam();
    constexpr double kFreq = 997.0;
    constexpr double kAmp = 0.5;
    const std::size_t frames = c.in * 2 + 300;  // not a whole number of chunks
    std::vector<std::vector<float>> planar(c.channels, std::vector<float>(frames));
    for (unsigned ch = 0; ch < c.channels; ++ch) {
        for (std::size_t i = 0; i < frames; ++i) {
            // The channel number shifts the phase by that many radians, so the channels do not
            // carry identical samples.
            planar[ch][i] = static_cast<float>(kAmp * std::sin(2 * std::numbers::pi * kFreq * i / c.in + ch));
        }
    }
    auto made = Resampler::create(c.in, c.out, c.channels);
    ASSERT_TRUE(made.ok()) << made.error();
    Resampler& r = **made;
    std::vector<float> out;
    std::vector<const float*> ptrs(c.channels);
    std::size_t pos = 0;
    // `out` grows across the calls, and the last chunk may be shorter than kChunkFrames.
    while (pos < frames) {
        const std::size_t n = std::min(Resampler::kChunkFrames, frames - pos);
        for (unsigned ch = 0; ch < c.channels; ++ch) ptrs[ch] = planar[ch].data() + pos;
        ASSERT_TRUE(r.process(ptrs.data(), n, out).ok());
        pos += n;
    }
    // Must follow the last process call: it releases the frames still held back, without which the
    // length check below would come up short.
    ASSERT_TRUE(r.flush(out).ok());
    ASSERT_EQ(out.size() % c.channels, 0u);
    const std::size_t out_frames = out.size() / c.channels;
    // Every input frame comes out (the padded last chunk adds at most a chunk of silence).
    const double expected = static_cast<double>(frames) * c.out / c.in;
    const double padded = static_cast<double>(Resampler::kChunkFrames) * c.out / c.in;
    EXPECT_GE(static_cast<double>(out_frames), expected - 2);
    EXPECT_LE(static_cast<double>(out_frames), expected + padded + 2);

    for (unsigned ch = 0; ch < c.channels; ++ch) {
        std::vector<float> mono(out_frames);
        for (std::size_t i = 0; i < out_frames; ++i) mono[i] = out[i * c.channels + ch];
        const ToneMeasure m = measure(mono, c.out);
        EXPECT_NEAR(m.frequency, kFreq, 0.05) << "channel " << ch;
        EXPECT_NEAR(m.rms, kAmp / std::sqrt(2.0), 0.002) << "channel " << ch;
    }
}

// Covers a small step up, a step down in mono, an exact halving, and a large ratio with three
// channels.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTone,
                         ::testing::Values(RateCase{44100, 48000, 2}, RateCase{48000, 44100, 1},
                                           RateCase{96000, 48000, 2}, RateCase{22050, 192000, 3}));

TEST(Resampler, ZeroRateCannotBeBuilt) {
    EXPECT_FALSE(Resampler::create(0, 48000, 2).ok());
    EXPECT_FALSE(Resampler::create(44100, 0, 2).ok());
}

// Full scale is 2^31, so 0.5 gives 1073741824. 1.0 would give 2147483648, one more than fits, and
// is clamped; NaN becomes 0.
TEST(FloatToSample, ClampsAndTruncates) {
    struct Case {
        float in;
        std::int32_t out;
    } cases[] = {
        {1.0f, 2147483647},       {-1.0f, -2147483647 - 1}, {1.5f, 2147483647}, {-3.0f, -2147483647 - 1},
        {std::nanf(""), 0},       {0.0f, 0},                {0.5f, 1073741824}, {-0.5f, -1073741824},
        {INFINITY, 2147483647},   {-INFINITY, -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_from_f32(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::audio
