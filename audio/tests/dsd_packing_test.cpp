// Packing DSD bytes into ring words: DoP (16 bits per word) and native (32 bits
// per word), interleaved by channel, with 0x69 silence filling a short last word.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsd.h"

namespace corvane::audio {
namespace {

struct PackCase {
    const char* name;
    std::vector<std::uint8_t> bytes;  // interleaved, one byte per channel in turn
    std::size_t channels;
    bool native;
    std::vector<std::uint32_t> words;
};

class DsdPacking : public ::testing::TestWithParam<PackCase> {};

TEST_P(DsdPacking, PacksWordsFirstByteMostSignificant) {
    const PackCase& c = GetParam();
    const auto got = pack_dsd_block(c.bytes, c.channels, c.native);
    std::vector<std::uint32_t> words(got.begin(), got.end());
    EXPECT_EQ(words, c.words);
}

// Stereo, 5 bytes per channel: L = 11 12 13 14 15, R = 21 22 23 24 25.
const std::vector<std::uint8_t> kStereo5 = {0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x14, 0x24, 0x15, 0x25};

INSTANTIATE_TEST_SUITE_P(
    Blocks, DsdPacking,
    ::testing::Values(
        PackCase{"dop_stereo_5_bytes", kStereo5, 2, false,
                 {0x1112, 0x2122, 0x1314, 0x2324, 0x1569, 0x2569}},
        PackCase{"native_stereo_5_bytes", kStereo5, 2, true,
                 {0x11121314, 0x21222324, 0x15696969, 0x25696969}},
        PackCase{"dop_mono_one_word_per_frame", {0xAB, 0xCD, 0xEF, 0x01}, 1, false, {0xABCD, 0xEF01}},
        PackCase{"native_mono_exact", {0x80, 0x01, 0xFE, 0x7F}, 1, true, {0x8001FE7F}},
        PackCase{"dop_six_channels_keep_six",
                 {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}, 6, false,
                 {0x0111, 0x0212, 0x0313, 0x0414, 0x0515, 0x0616}},
        PackCase{"native_six_channels_one_byte_each", {1, 2, 3, 4, 5, 6}, 6, true,
                 {0x01696969, 0x02696969, 0x03696969, 0x04696969, 0x05696969, 0x06696969}},
        PackCase{"dop_one_byte_per_channel", {0xF0, 0x0F}, 2, false, {0xF069, 0x0F69}},
        PackCase{"native_three_bytes_per_channel", {0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3}, 2, true,
                 {0xA1A2A369, 0xB1B2B369}},
        PackCase{"empty_block", {}, 2, false, {}},
        PackCase{"no_channels", {1, 2, 3}, 0, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DsdPackingWords, DopWordsKeepTheHighHalfClearAndNativeWordsUseAllBits) {
    // 0xFF bytes: a DoP word must stay within bits 15..0 (the output side puts
    // the marker above it); a native word is all ones, i.e. -1 as a ring word.
    const std::vector<std::uint8_t> ones(8, 0xFF);
    for (std::int32_t w : pack_dsd_block(ones, 2, false)) EXPECT_EQ(w, 0xFFFF);
    for (std::int32_t w : pack_dsd_block(ones, 2, true)) EXPECT_EQ(w, -1);
}

TEST(DsdPackingWords, ReusesTheOutputVector) {
    std::vector<std::int32_t> out(100, 7);
    pack_dsd_block(std::vector<std::uint8_t>{1, 2}, 2, false, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0x0169, 0x0269}));
}

}  // namespace
}  // namespace corvane::audio
