// Output-format negotiation: rate, format and channel choice with reason texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "negotiate.h"

namespace corvane::audio {
namespace {

using F = SampleFormat;

// Only the rate, bit depth and channel count differ between tests; the other fields stay fixed. An
// empty bit depth means that the source does not state one.
SourceFormat source(std::uint32_t rate, std::optional<std::uint32_t> bits, std::uint16_t channels) {
  return SourceFormat{"flac", rate, bits, channels, true, std::nullopt};
}

// The defaults suit a plain stereo source: I32 holds 16 and 24 bits without loss, so a test of the
// rate alone gets no reason about bits or channels. The range is the last argument here but the
// second field of DeviceCaps.
DeviceCaps caps(std::vector<std::uint32_t> rates, std::vector<F> formats = {F::I32},
                std::uint16_t max_channels = 2, std::optional<RateRange> range = std::nullopt) {
  return DeviceCaps{std::move(rates), range, std::move(formats), max_channels};
}

TEST(NegotiationRules, KhzLabels) {
  // Labels are rounded to a tenth of a kilohertz, halves upward, and a final .0 is dropped. So
  // 22050 gives 22.1, 11025 gives 11, and 49950 reaches 50 while 49949 stays at 49.9. The largest
  // 32-bit rate is included because adding 50 to it before dividing would wrap around in 32 bits.
  const std::vector<std::pair<std::uint32_t, std::string>> rows = {
      {44100, "44.1 kHz"},   {48000, "48 kHz"},   {176400, "176.4 kHz"}, {352800, "352.8 kHz"},
      {22050, "22.1 kHz"},   {11025, "11 kHz"},   {2822400, "2822.4 kHz"}, {0, "0 kHz"},
      {8000, "8 kHz"},       {49950, "50 kHz"},   {49949, "49.9 kHz"},     {1, "0 kHz"},
      {4294967295u, "4294967.3 kHz"},
  };
  for (const auto& [rate, label] : rows) EXPECT_EQ(khz_label(rate), label) << rate;
}

TEST(NegotiationRules, SupportedRates) {
  EXPECT_TRUE(caps_supports_rate(caps({44100, 48000}), 48000));
  EXPECT_FALSE(caps_supports_rate(caps({44100, 48000}), 96000));
  // A range counts only while the list is empty.
  EXPECT_FALSE(caps_supports_rate(caps({44100}, {F::I32}, 2, RateRange{8000, 192000}), 96000));
  // Both ends of the range are included: 8000 and 192000 pass, 192001 does not.
  EXPECT_TRUE(caps_supports_rate(caps({}, {F::I32}, 2, RateRange{8000, 192000}), 8000));
  EXPECT_TRUE(caps_supports_rate(caps({}, {F::I32}, 2, RateRange{8000, 192000}), 192000));
  EXPECT_FALSE(caps_supports_rate(caps({}, {F::I32}, 2, RateRange{8000, 192000}), 192001));
  // With neither a list nor a range, no rate counts as supported, although negotiation then keeps
  // the source rate, as RateChoice shows.
  EXPECT_FALSE(caps_supports_rate(caps({}), 44100));
}

TEST(NegotiationRules, RateChoice) {
  struct Row {
    std::uint32_t source;
    DeviceCaps device;
    std::uint32_t rate;
    std::string reason;  // empty: matched
  };
  // The rows fit this order: the source rate if supported, then 48000, then the nearest rate. For
  // 46000 the device's 44100 is nearer, 1900 away against 2000, yet 48000 wins. Without 48000,
  // 45000 lies 1000 from both choices and gets the lower one. A range is clamped to its nearer
  // end, so 96000 becomes 30000 and 4000 becomes 8000. A device that lists nothing leaves 123456
  // unchanged and matched.
  const std::vector<Row> rows = {
      {44100, caps({44100, 48000}), 44100, ""},
      {44100, caps({48000, 96000}), 48000, "The device does not support 44.1 kHz; resampled to 48 kHz."},
      {96000, caps({44100, 48000, 192000}), 48000,
       "The device does not support 96 kHz; resampled to 48 kHz."},
      {22050, caps({44100, 88200}), 44100, "The device does not support 22.1 kHz; resampled to 44.1 kHz."},
      {46000, caps({44100, 48000}), 48000, "The device does not support 46 kHz; resampled to 48 kHz."},
      {45000, caps({44000, 46000}), 44000, "The device does not support 45 kHz; resampled to 44 kHz."},
      {0, caps({96000, 44100}), 44100, "The device does not support 0 kHz; resampled to 44.1 kHz."},
      {123456, caps({}), 123456, ""},
      {96000, caps({}, {F::I32}, 2, RateRange{8000, 48000}), 48000,
       "The device does not support 96 kHz; resampled to 48 kHz."},
      {96000, caps({}, {F::I32}, 2, RateRange{8000, 30000}), 30000,
       "The device does not support 96 kHz; resampled to 30 kHz."},
      {4000, caps({}, {F::I32}, 2, RateRange{8000, 30000}), 8000,
       "The device does not support 4 kHz; resampled to 8 kHz."},
      {352800, caps({44100, 88200, 176400}), 176400,
       "The device does not support 352.8 kHz; resampled to 176.4 kHz."},
  };
  for (const Row& r : rows) {
    // A 16-bit stereo source fits the default device, so a reason found here can only concern the
    // rate.
    const OutputFormat out = negotiate_output_format(source(r.source, 16, 2), r.device);
    EXPECT_EQ(out.sample_rate, r.rate) << r.source;
    // The flag and the reason must agree: a row without a reason is one where the rate was kept.
    EXPECT_EQ(out.rate_matched, r.reason.empty()) << r.source;
    const std::vector<std::string> want =
        r.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.reason};
    EXPECT_EQ(out.reasons, want) << r.source;
  }
}

TEST(NegotiationRules, FormatChoice) {
  struct Row {
    std::optional<std::uint32_t> bits;
    std::vector<F> formats;
    F chosen;
    std::string reason;
  };
  const std::vector<F> all = {F::I32, F::I24Packed, F::I16, F::F32};
  // F32 counts as 24 bits, so it takes a 24-bit source without a reason but reduces a 32-bit one.
  // Integer formats of enough precision win over F32 wherever they are listed, and of two 24-bit
  // formats for a 32-bit source the later one is taken. An unknown depth is handled like 24. DSD
  // is not chosen for these sources: if it is the only format, or the list is empty, the result is
  // F32.
  const std::vector<Row> rows = {
      {16, all, F::I16, ""},
      {24, all, F::I24Packed, ""},
      {std::nullopt, all, F::I24Packed, ""},
      {32, all, F::I32, ""},
      {24, {F::F32}, F::F32, ""},
      {32, {F::F32}, F::F32, "The device takes at most 24 bits; reduced from 32-bit."},
      {32, {F::I24In32, F::I24Packed}, F::I24Packed, "The device takes at most 24 bits; reduced from 32-bit."},
      {32, {F::I24Packed, F::I24In32}, F::I24In32, "The device takes at most 24 bits; reduced from 32-bit."},
      {32, {F::I16, F::F32}, F::F32, "The device takes at most 24 bits; reduced from 32-bit."},
      {32, {F::I24Packed, F::F32}, F::I24Packed, "The device takes at most 24 bits; reduced from 32-bit."},
      {32, {F::F32, F::I24Packed}, F::I24Packed, "The device takes at most 24 bits; reduced from 32-bit."},
      {24, {F::DsdU32Be}, F::F32, ""},
      {32, {F::DsdU32Be}, F::F32, "The device takes at most 24 bits; reduced from 32-bit."},
      {16, {}, F::F32, ""},
      {24, {F::I16}, F::I16, "The device takes at most 16 bits; reduced from 24-bit."},
      {24, {F::F32, F::I24In32, F::I32}, F::I24In32, ""},
      {16, {F::F32, F::DsdU32Be, F::I32}, F::I32, ""},
  };
  for (const Row& r : rows) {
    // The rate is supported and stereo fits, so the reasons come from the format choice alone.
    const OutputFormat out = negotiate_output_format(source(48000, r.bits, 2), caps({48000}, r.formats));
    EXPECT_EQ(out.format, r.chosen) << r.bits.value_or(0) << " bits";
    const std::vector<std::string> want =
        r.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.reason};
    EXPECT_EQ(out.reasons, want) << r.bits.value_or(0) << " bits";
  }
}

TEST(NegotiationRules, ChannelChoice) {
  struct Row {
    std::uint16_t source;
    std::uint16_t max;
    std::uint16_t channels;
    std::string reason;
  };
  // Mono is widened to stereo without a reason when the device has two channels or more. A device
  // maximum of 0 is treated as 1, so the result never has zero channels, and the message says 1
  // channels in that case too.
  const std::vector<Row> rows = {
      {6, 2, 2, "The device has 2 channels; the source has 6."},
      {1, 8, 2, ""},
      {1, 1, 1, ""},
      {2, 0, 1, "The device has 1 channels; the source has 2."},
      {2, 8, 2, ""},
      {8, 8, 8, ""},
  };
  for (const Row& r : rows) {
    const OutputFormat out =
        negotiate_output_format(source(48000, 24, r.source), caps({48000}, {F::I32}, r.max));
    EXPECT_EQ(out.channels, r.channels) << r.source << " on " << r.max;
    const std::vector<std::string> want =
        r.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.reason};
    EXPECT_EQ(out.reasons, want) << r.source << " on " << r.max;
  }
}

TEST(NegotiationRules, ReasonsComeInRateBitsChannelsOrder) {
  // This source exceeds the device in all three respects at once, so each step adds its own
  // sentence.
  const OutputFormat out =
      negotiate_output_format(source(44100, 32, 6), caps({48000}, {F::F32}, 2));
  EXPECT_EQ(out.sample_rate, 48000u);
  EXPECT_EQ(out.format, F::F32);
  EXPECT_EQ(out.channels, 2);
  EXPECT_FALSE(out.rate_matched);
  // Comparing whole vectors checks the order as well as the texts. The extra parentheses are
  // needed because the macro would otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(out.reasons, (std::vector<std::string>{
                             "The device does not support 44.1 kHz; resampled to 48 kHz.",
                             "The device takes at most 24 bits; reduced from 32-bit.",
                             "The device has 2 channels; the source has 6."}));
}

}  // namespace
}  // namespace corvane::audio
