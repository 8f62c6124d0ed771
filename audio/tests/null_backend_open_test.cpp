// The null backend's settings, its device and its open rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend/null.h"

namespace corvane::audio {
namespace {

// A source that never has samples: the open rules do not depend on it.
class SilentSource final : public OutputFill {
 public:
  // The whole buffer is cleared even though the returned count is 0, so a caller that plays it
  // anyway gets silence and not old data.
  std::size_t fill_output(std::span<std::int32_t> out) noexcept override {
    std::fill(out.begin(), out.end(), 0);
    return 0;
  }
};

TEST(NullBackendOpen, EnvironmentParsing) {
  struct RateRow {
    const char* value;
    std::uint32_t rate;
  };
  // Only decimal digits with at most one leading plus are accepted, and the entire text must fit.
  // Anything else gives the default of 768000, including 4294967296, which is one too large for 32
  // bits. Zero is a valid number here and is passed on as 0.
  const RateRow rates[] = {
      {nullptr, 768000}, {"96000", 96000}, {"+48000", 48000}, {"96k", 768000},   {"-1", 768000},
      {"", 768000},      {"+", 768000},    {"++1", 768000},   {" 96000", 768000}, {"40000", 40000},
      {"0", 0},          {"4294967295", 4294967295u},         {"4294967296", 768000},
      {"0000044100", 44100}, {"\xff", 768000},
  };
  for (const RateRow& r : rates) {
    // A null pointer must not be streamed as text, so the unset case prints a word of its own.
    EXPECT_EQ(parse_null_max_rate(r.value), r.rate) << (r.value ? r.value : "(unset)");
  }

  struct SpeedRow {
    const char* value;
    double speed;
  };
  // A speed must be above zero and use up the whole text. Zero, minus zero, negative numbers and
  // nan give 1.0, as does 1e-400, which is too small for a double and becomes 0. Spaces,
  // hexadecimal and an unfinished exponent are refused as well.
  const SpeedRow speeds[] = {
      {nullptr, 1.0}, {"2", 2.0},     {"0.5", 0.5},  {"+3", 3.0},   {"1e-3", 0.001}, {".5", 0.5},
      {"5.", 5.0},    {"0", 1.0},     {"-1", 1.0},   {"abc", 1.0},  {"", 1.0},       {"nan", 1.0},
      {" 2", 1.0},    {"2 ", 1.0},    {"0x10", 1.0}, {"1e", 1.0},   {"-0", 1.0},     {"1e-400", 1.0},
  };
  for (const SpeedRow& r : speeds) {
    EXPECT_EQ(parse_null_speed(r.value), r.speed) << (r.value ? r.value : "(unset)");
  }
  // Infinity is accepted as a speed, whether written as a word or reached by overflow as with
  // 1e400.
  EXPECT_EQ(parse_null_speed("inf"), HUGE_VAL);
  EXPECT_EQ(parse_null_speed("Infinity"), HUGE_VAL);
  EXPECT_EQ(parse_null_speed("1e400"), HUGE_VAL);

  // The two switches default in opposite directions: busy is on only for exactly 1, while native
  // DSD is off only for exactly 0. Near matches such as 11 or 00 therefore leave the default in
  // place.
  EXPECT_TRUE(parse_null_busy("1"));
  for (const char* v : {"true", "yes", "0", "", " 1", "11"}) EXPECT_FALSE(parse_null_busy(v)) << v;
  EXPECT_FALSE(parse_null_busy(nullptr));

  EXPECT_FALSE(parse_null_dsd_native("0"));
  for (const char* v : {"false", "no", "1", "", "00"}) EXPECT_TRUE(parse_null_dsd_native(v)) << v;
  EXPECT_TRUE(parse_null_dsd_native(nullptr));

  EXPECT_EQ(parse_null_capture(nullptr), std::nullopt);
  // An empty path counts as unset, so it does not ask for a capture.
  EXPECT_EQ(parse_null_capture(""), std::nullopt);
  EXPECT_EQ(parse_null_capture("/tmp/x.raw"), "/tmp/x.raw");
}

TEST(NullBackendOpen, SettingsComeFromTheEnvironment) {
  // The environment belongs to the whole process, so these values would also reach later tests if
  // they were not removed below. The checks use EXPECT, which lets the test go on to the cleanup
  // after a mismatch.
  setenv(kNullMaxRateEnv, "+96000", 1);
  setenv(kNullSpeedEnv, "4", 1);
  setenv(kNullBusyEnv, "1", 1);
  setenv(kNullDsdNativeEnv, "0", 1);
  EXPECT_EQ(NullBackend().settings(), (NullSettings{96000, 4.0, true, false}));
  unsetenv(kNullMaxRateEnv);
  unsetenv(kNullSpeedEnv);
  unsetenv(kNullBusyEnv);
  unsetenv(kNullDsdNativeEnv);
  // With the variables gone, a new backend must match default settings, which ties the parsers'
  // fallbacks to the defaults of the struct.
  EXPECT_EQ(NullBackend().settings(), NullSettings{});
}

TEST(NullBackendOpen, DeviceRatesFollowTheMaximum) {
  using Rates = std::vector<std::uint32_t>;
  // The maximum itself is included in the list. A maximum of 40000 lies below the lowest rate,
  // 44100, and leaves the list empty.
  EXPECT_EQ(null_device_info(96000, true).caps.rates, (Rates{44100, 48000, 88200, 96000}));
  EXPECT_EQ(null_device_info(48000, true).caps.rates, (Rates{44100, 48000}));
  EXPECT_EQ(null_device_info(768000, true).caps.rates,
            (Rates{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000}));
  EXPECT_EQ(null_device_info(40000, true).caps.rates, Rates{});

  const DeviceInfo d = null_device_info(768000, true);
  EXPECT_EQ(d.id, "null");
  EXPECT_EQ(d.name, "Null output (test)");
  EXPECT_EQ(d.transport, "virtual");
  EXPECT_TRUE(d.is_default);
  EXPECT_TRUE(d.exclusive_capable);
  EXPECT_EQ(d.has_hardware_volume, false);
  EXPECT_EQ(d.caps.rate_range, std::nullopt);
  EXPECT_EQ(d.caps.max_channels, 8);
  EXPECT_EQ(d.caps.formats, (std::vector<SampleFormat>{SampleFormat::I32, SampleFormat::I24Packed,
                                                       SampleFormat::I16, SampleFormat::F32,
                                                       SampleFormat::DsdU32Be}));
  // Without native DSD only that format disappears, leaving four of the five.
  EXPECT_EQ(null_device_info(768000, false).caps.formats.size(), 4u);

  NullBackend backend(NullSettings{96000, 1.0, false, true});
  EXPECT_EQ(backend.name(), "null");
  const auto list = backend.devices();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, std::vector<DeviceInfo>{null_device_info(96000, true)});
}

constexpr const char* kBusyText = "Another app is using the device, so exclusive mode was not available.";
constexpr const char* kSharedText =
    "Exclusive mode is off: the system mixer handles this output and may resample or mix it.";
constexpr const char* kNeedsExclusive = "dsd_requires_exclusive: another app is using the device";
constexpr const char* kNoNative = "dsd_native_unsupported: native DSD is not available on this device; use DoP";

// A row with an error text expects the open to fail and its remaining fields are not read, which
// is why they have defaults.
struct OpenRow {
  const char* what;
  NullSettings settings;
  OpenRequest request;
  // Either an error text or the granted output.
  std::string error;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  bool exclusive = false;
  bool rate_matched = false;
  std::vector<std::string> reasons = {};
};

// The device comes last so that most rows can leave it out, though it is the first field of
// OpenRequest.
OpenRequest request(std::uint32_t rate, std::optional<std::uint32_t> bits, std::uint16_t channels,
                    bool exclusive, bool native = false,
                    std::optional<std::string> device = std::nullopt) {
  return OpenRequest{std::move(device), SourceFormat{"flac", rate, bits, channels, true, std::nullopt},
                     exclusive, native};
}

TEST(NullBackendOpen, OpenRules) {
  // A capture path set outside the test must not affect these opens.
  unsetenv(kNullCaptureEnv);
  const NullSettings normal{};
  const NullSettings busy{768000, 1.0, true, true};
  const NullSettings low{48000, 1.0, false, true};
  const NullSettings no_native{768000, 1.0, false, false};
  // Shared output is always 48000 Hz, F32 and two channels, and never counts as rate matched, even
  // for a 48000 source. A busy device turns an exclusive PCM request into such a shared one, with
  // the busy text replacing the shared text, but a native DSD request fails instead. Native DSD
  // also needs its exact rate in the device's list: 88200 fails when the maximum is 48000, and
  // 88201 fails under any maximum. The last row breaks two rules and shows that the device id is
  // checked first.
  const std::vector<OpenRow> rows = {
      {"exclusive 44.1k/16 stereo", normal, request(44100, 16, 2, true), "", 44100, SampleFormat::I16, 2,
       true, true, {}},
      {"exclusive, busy", busy, request(44100, 16, 2, true), "", 48000, SampleFormat::F32, 2, false, false,
       {kBusyText, "The device does not support 44.1 kHz; resampled to 48 kHz."}},
      {"shared 48k/16 mono", normal, request(48000, 16, 1, false), "", 48000, SampleFormat::F32, 2, false,
       false, {kSharedText}},
      {"shared while busy", busy, request(48000, 16, 2, false), "", 48000, SampleFormat::F32, 2, false,
       false, {kSharedText}},
      {"shared 96k/32 six channels", normal, request(96000, 32, 6, false), "", 48000, SampleFormat::F32, 2,
       false, false,
       {kSharedText, "The device does not support 96 kHz; resampled to 48 kHz.",
        "The device takes at most 24 bits; reduced from 32-bit.",
        "The device has 2 channels; the source has 6."}},
      {"DoP carrier", normal, request(176400, 24, 2, true), "", 176400, SampleFormat::I24Packed, 2, true,
       true, {}},
      {"exclusive, rate above the maximum", low, request(96000, 24, 2, true), "", 48000,
       SampleFormat::I24Packed, 2, true, false,
       {"The device does not support 96 kHz; resampled to 48 kHz."}},
      {"no rates at all", NullSettings{40000, 1.0, false, true}, request(12345, 24, 2, true), "", 12345,
       SampleFormat::I24Packed, 2, true, true, {}},
      {"native DSD", normal, request(88200, 1, 2, true, true), "", 88200, SampleFormat::DsdU32Be, 2, true,
       true, {}},
      {"native DSD above the maximum rate", low, request(88200, 1, 2, true, true), kNoNative},
      {"native DSD switched off", no_native, request(88200, 1, 2, true, true), kNoNative},
      {"native DSD at an unlisted rate", normal, request(88201, 1, 2, true, true), kNoNative},
      {"native DSD while busy", busy, request(88200, 1, 2, true, true), kNeedsExclusive},
      {"native DSD without exclusive", normal, request(88200, 1, 2, false, true), kNeedsExclusive},
      {"native DSD without exclusive, busy", busy, request(88200, 1, 2, false, true), kNeedsExclusive},
      {"device named null", normal, request(48000, 16, 2, true, false, "null"), "", 48000, SampleFormat::I16,
       2, true, true, {}},
      {"empty device id", normal, request(48000, 16, 2, true, false, ""), "", 48000, SampleFormat::I16, 2,
       true, true, {}},
      {"another device", normal, request(48000, 16, 2, true, false, "NULL"), "device not found: NULL"},
      {"unknown device before DSD rules", busy, request(88200, 1, 2, false, true, "x"),
       "device not found: x"},
  };
  for (const OpenRow& row : rows) {
    // Adds the row's description to each failure below, since all rows share the same lines.
    SCOPED_TRACE(row.what);
    // Each row gets its own backend and source, so no stream or reference from an earlier row can
    // change the result.
    NullBackend backend(row.settings);
    auto source = std::make_shared<SilentSource>();
    auto opened = backend.open(row.request, source);
    if (!row.error.empty()) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), row.error);
      EXPECT_EQ(source.use_count(), 1);  // a failed open keeps nothing
      // A failed open has no output to read, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->device_id, "null");
    EXPECT_EQ(opened->device_name, "Null output (test)");
    EXPECT_EQ(opened->sample_rate, row.rate);
    EXPECT_EQ(opened->format, row.format);
    EXPECT_EQ(opened->channels, row.channels);
    EXPECT_EQ(opened->exclusive, row.exclusive);
    EXPECT_EQ(opened->rate_matched, row.rate_matched);
    EXPECT_EQ(opened->reasons, row.reasons);
    ASSERT_NE(opened->stream, nullptr);
    // The opened output is still alive at this point, so a count of 1 afterwards proves that stop
    // itself released the source and not the stream's destructor.
    opened->stream->stop();
    EXPECT_EQ(source.use_count(), 1);  // stop let go of the source
  }
}

}  // namespace
}  // namespace corvane::audio
