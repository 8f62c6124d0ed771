// Sample conversion and the rules the PCM source applies to what a file states.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "decode.h"

namespace corvane::audio {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(DecodeBitDepth, EstimatedFromTheLowestSetBitOfTheFirstBlock) {
    struct Case {
        std::vector<std::int32_t> block;
        std::uint32_t depth;
    };
    const Case cases[] = {
        {{0x00FFFF00}, 24},                          // 8 trailing zero bits
        {{0, 0, 0}, 24},                             // silence says nothing
        {{}, 24},                                    // no block at all
        {{0x10000, 0x1}, 32},                        // bit 0 set
        {{1 << 20, 1 << 25}, 16},                    // 12 bits would remain: at least 16
        {{0x12340000, -65536}, 16},                  // 16-bit audio
        {{0x12345600, 0x00000100}, 24},              // 24-bit audio
        {{static_cast<std::int32_t>(0x80000000u)}, 16},
        {{-1}, 32},
    };
    for (const auto& c : cases) EXPECT_EQ(estimate_bit_depth(c.block), c.depth) << ::testing::PrintToString(c.block);
}

TEST(DecodeFloat, ClampedScaledAndTruncatedTowardZero) {
    struct Case {
        double x;
        std::int32_t f32;
        std::int32_t f64;
    };
    const Case cases[] = {
        {1.0, kMax, kMax},
        {-1.0, kMin, kMin},
        {1.5, kMax, kMax},
        {-7.0, kMin, kMin},
        {0.5, 1 << 30, 1 << 30},
        {-0.5, -(1 << 30), -(1 << 30)},
        {0.0, 0, 0},
        // Truncation toward zero, not rounding: 1.9 / 2^31 gives 1, -1.9 / 2^31 gives -1.
        {1.9 / 2147483648.0, 1, 1},
        {-1.9 / 2147483648.0, -1, -1},
        {std::numeric_limits<double>::infinity(), kMax, kMax},
        {-std::numeric_limits<double>::infinity(), kMin, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_from_f32(static_cast<float>(c.x)), c.f32) << c.x;
        EXPECT_EQ(sample_from_f64(c.x), c.f64) << c.x;
    }
    EXPECT_EQ(sample_from_f32(std::nanf("")), 0);
    EXPECT_EQ(sample_from_f64(std::nan("")), 0);
    // Single precision first: the float closest to 0.3 is what gets scaled.
    EXPECT_EQ(sample_from_f32(0.3f), static_cast<std::int32_t>(static_cast<double>(0.3f) * 2147483648.0));
}

TEST(DecodeLossless, IntegerAndSinglePrecisionPcmFlacAndAlacOnly) {
    for (const char* name : {"flac", "alac", "pcm_u8", "pcm_s8", "pcm_s16le", "pcm_s16be", "pcm_u16le", "pcm_s24le",
                             "pcm_s24be", "pcm_u24be", "pcm_s32le", "pcm_u32be", "pcm_f32le", "pcm_f32be"})
        EXPECT_TRUE(is_lossless_codec_name(name)) << name;
    for (const char* name : {"pcm_f64le", "pcm_f64be", "pcm_alaw", "pcm_mulaw", "mp1", "mp2", "mp3", "aac", "vorbis",
                             "opus", "unknown", ""})
        EXPECT_FALSE(is_lossless_codec_name(name)) << name;
}

}  // namespace
}  // namespace corvane::audio
