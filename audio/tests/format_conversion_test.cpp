// Sample formats: names, depths, containers and the stored bytes of a sample.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "format.h"

namespace corvane::audio {
namespace {

// Sizes the buffer to exactly one stored sample, so the comparison covers the container length as
// well as the bytes. The sample is taken as unsigned so that patterns such as 0x80000000 can be
// written directly, and the cast turns them into the signed value.
std::vector<std::uint8_t> stored(SampleFormat f, std::uint32_t bits) {
  std::vector<std::uint8_t> out(sample_format_bytes(f));
  store_sample(f, static_cast<std::int32_t>(bits), out.data());
  return out;
}

using Bytes = std::vector<std::uint8_t>;

TEST(FormatConversion, NamesDepthsAndContainers) {
  struct Row {
    SampleFormat format;
    const char* name;
    std::uint32_t bits;
    std::size_t bytes;
    // A DoP word needs 24 bits, 16 of data and the marker above them. That rules out i16, while
    // dsd_u32_be carries native words and no marker.
    bool dop;  // DoP words can travel in it
  };
  const Row rows[] = {
      {SampleFormat::I16, "i16", 16, 2, false},          {SampleFormat::I24Packed, "i24_packed", 24, 3, true},
      {SampleFormat::I24In32, "i24_in32", 24, 4, true}, {SampleFormat::I32, "i32", 32, 4, true},
      {SampleFormat::F32, "f32", 24, 4, true},          {SampleFormat::DsdU32Be, "dsd_u32_be", 32, 4, false},
  };
  // The loop indexes both lists with the same i. A format added to only one of them must stop the
  // test before that.
  ASSERT_EQ(std::size(rows), kAllSampleFormats.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(kAllSampleFormats[i], rows[i].format);  // the order is fixed
    EXPECT_EQ(sample_format_name(rows[i].format), rows[i].name);
    EXPECT_EQ(sample_format_from_name(rows[i].name), rows[i].format);
    EXPECT_EQ(sample_format_bits(rows[i].format), rows[i].bits);
    EXPECT_EQ(sample_format_bytes(rows[i].format), rows[i].bytes);
    EXPECT_EQ(carries_dop(rows[i].format), rows[i].dop);
  }
  // Names are matched exactly, including case.
  EXPECT_EQ(sample_format_from_name("I16"), std::nullopt);
}

TEST(FormatConversion, StoredBytesOfASample) {
  struct Row {
    std::uint32_t sample;
    SampleFormat format;
    Bytes bytes;
  };
  // Samples are 32 bits wide with the value at the top, so narrower formats keep the high bits and
  // cut the rest without rounding: 0x7FFFFFFF becomes 0x7FFF in i16. Bytes are stored lowest first
  // except for dsd_u32_be. In i24_in32 the value moves down by 8 bits and the top byte repeats the
  // sign, 0xFF for 0x80000000.
  const std::vector<Row> rows = {
      {0x12345678, SampleFormat::I16, {0x34, 0x12}},
      {0x12345678, SampleFormat::I24Packed, {0x56, 0x34, 0x12}},
      {0x12345678, SampleFormat::I24In32, {0x56, 0x34, 0x12, 0x00}},
      {0x12345678, SampleFormat::I32, {0x78, 0x56, 0x34, 0x12}},
      {0x12345678, SampleFormat::DsdU32Be, {0x12, 0x34, 0x56, 0x78}},
      {0x80000000, SampleFormat::I16, {0x00, 0x80}},
      {0x80000000, SampleFormat::I24Packed, {0x00, 0x00, 0x80}},
      {0x80000000, SampleFormat::I24In32, {0x00, 0x00, 0x80, 0xFF}},
      {0x80000000, SampleFormat::I32, {0x00, 0x00, 0x00, 0x80}},
      {0xFFFFFF00, SampleFormat::I24In32, {0xFF, 0xFF, 0xFF, 0xFF}},  // sign kept
      {0x7FFFFFFF, SampleFormat::I16, {0xFF, 0x7F}},
      {0x7FFFFFFF, SampleFormat::I24Packed, {0xFF, 0xFF, 0x7F}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(stored(r.format, r.sample), r.bytes)
        << std::hex << r.sample << " as " << sample_format_name(r.format);
  }
}

float stored_float(std::uint32_t sample) {
  const Bytes b = stored(SampleFormat::F32, sample);
  // The top byte is widened before the shift because a byte is promoted to int, where values from
  // 0x80 up shifted by 24 would not fit. Negative floats need this: -1.0 is 0xBF800000.
  const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  return std::bit_cast<float>(bits);
}

TEST(FormatConversion, FloatIsScaledAndRoundedToSingle) {
  // The divisor is 2^31, so the lowest sample gives exactly -1.0. A float keeps 24 significant
  // bits, so samples that need more are rounded to the nearest one.
  EXPECT_EQ(stored_float(0x12345678), static_cast<float>(0x12345678 / 2147483648.0));
  EXPECT_NEAR(stored_float(0x12345678), 0.1422222, 1e-7);
  EXPECT_EQ(stored_float(0x7FFFFFFF), 1.0f);  // rounds up to exactly 1.0
  EXPECT_EQ(stored_float(0x80000000), -1.0f);
  EXPECT_EQ(stored_float(0), 0.0f);
}

TEST(FormatConversion, ConvertsRunsOfSamples) {
  const std::vector<std::int32_t> samples = {0x12345678, static_cast<std::int32_t>(0x80000000), 0};
  std::vector<std::uint8_t> out;
  append_converted(SampleFormat::I24Packed, samples, out);
  EXPECT_EQ(out, (Bytes{0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}));

  // A short destination takes only whole samples.
  std::uint8_t small[5] = {};
  // Five bytes hold two samples of 2 bytes. The return value counts the bytes written, 4, and the
  // fifth byte stays untouched.
  EXPECT_EQ(convert_samples(SampleFormat::I16, samples, std::span<std::uint8_t>(small, 5)), 4u);
  EXPECT_EQ(small[0], 0x34);
  EXPECT_EQ(small[3], 0x80);
  EXPECT_EQ(small[4], 0x00);
}

TEST(FormatConversion, ResultCarriesValueOrText) {
  // A plain value converts to success, and an error has to go through fail(). That keeps the two
  // apart even when the value type is itself a string.
  Result<int> good = 5;
  Result<int> bad = fail("device not found: x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "device not found: x");
  Result<std::string> text = std::string("value");  // a text value is not an error
  EXPECT_TRUE(text.ok());
  Result<void> done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
}  // namespace corvane::audio
