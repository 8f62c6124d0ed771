// Event lines, byte for byte: compact, keys in ascending byte order, one line each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/null.h"
#include "protocol.h"

namespace corvane::audio {
namespace {

// Fixes the bytes a reader on the other end depends on, including the newline that ends each
// event. Absent values are treated in two ways: "state" and "position" write an explicit null,
// while "ack" leaves out `error` and a "status" without playback leaves out the position and the
// playback fields.
TEST(ProtocolEvents, FixedEventsAreExactLines) {
  // The expected text is written out by hand and not built with the JSON writer, so a change in
  // key order, spacing or escaping cannot hide on both sides. In the last row the byte FF is
  // replaced by U+FFFD, written as EF BF BD; byte 7F is passed through unescaped.
  const std::vector<std::pair<Json, std::string>> cases = {
      {hello_event("null"), "{\"backend\":\"null\",\"event\":\"hello\",\"version\":\"0.1.0\"}\n"},
      {ack_event(nullptr, true), "{\"event\":\"ack\",\"id\":null,\"ok\":true}\n"},
      {ack_event(nullptr, false, std::string("nothing is playing")),
       "{\"error\":\"nothing is playing\",\"event\":\"ack\",\"id\":null,\"ok\":false}\n"},
      {state_event("stopped", std::nullopt),
       "{\"event\":\"state\",\"positionMs\":null,\"state\":\"stopped\"}\n"},
      {state_event("playing", 2500), "{\"event\":\"state\",\"positionMs\":2500,\"state\":\"playing\"}\n"},
      {position_event(1500, std::nullopt),
       "{\"durationMs\":null,\"event\":\"position\",\"positionMs\":1500}\n"},
      {position_event(90500, 180000),
       "{\"durationMs\":180000,\"event\":\"position\",\"positionMs\":90500}\n"},
      {ended_event(), "{\"event\":\"ended\"}\n"},
      {status_event(nullptr, "stopped", std::nullopt), "{\"event\":\"status\",\"state\":\"stopped\"}\n"},
      {error_event("bad_command", "trailing characters at line 1 column 16"),
       "{\"code\":\"bad_command\",\"event\":\"error\",\"message\":\"trailing characters at line 1 "
       "column 16\"}\n"},
      // Escaping: quotation mark, backslash, control characters; other text as UTF-8.
      {error_event("play_failed", "a\"b\\c\n\t\x01\x1f\x7f\xC3\xA9"),
       "{\"code\":\"play_failed\",\"event\":\"error\",\"message\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xC3\xA9\"}\n"},
      // Text that is not UTF-8 (a system error naming a raw path) cannot break the line.
      {error_event("play_failed", "bad \xff name"),
       "{\"code\":\"play_failed\",\"event\":\"error\",\"message\":\"bad \xEF\xBF\xBD name\"}\n"},
  };
  for (const auto& [event, line] : cases) EXPECT_EQ(event_line(event), line);
}

// Sends each id through the command reader and out again in an ack, since a client matches replies
// to requests by this value. What must survive is the value, not the spelling.
TEST(ProtocolEvents, AckEchoesIdsOfEveryKind) {
  // Integers within the u64 and i64 ranges come back digit for digit. Other numbers go through a
  // double and take its shortest form: 1e3 returns as 1000.0, and 18446744073709551616, one above
  // the u64 limit, as 1.8446744073709552e19. -0 is also read as a double, which keeps its sign.
  // Object keys are sorted at each level, with Z (5A) before z (7A) before the byte C3.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"7", "7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-7", "-7"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"100.0", "100.0"},
      {"1e3", "1000.0"},
      {"1e300", "1e300"},
      {"-2.5e-7", "-2.5e-7"},
      {"0.0001", "0.0001"},
      {"-0", "-0.0"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"\"a\\\"b\\u0001\\u00e9\"", "\"a\\\"b\\u0001\xC3\xA9\""},
      {"[1,\"x\",null,[]]", "[1,\"x\",null,[]]"},
      {"{\"b\":1,\"a\":{\"d\":1,\"c\":2},\"b\":3}", "{\"a\":{\"c\":2,\"d\":1},\"b\":3}"},
      {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},  // byte order
  };
  for (const auto& [id, echoed] : ids) {
    // The id text is pasted in unquoted, so each entry must itself be valid JSON; strings bring
    // their own quotation marks.
    const auto cmd = deserialize_command("{\"cmd\":\"status\",\"id\":" + id + "}");
    ASSERT_TRUE(cmd.ok()) << id << ": " << cmd.error();
    EXPECT_EQ(event_line(ack_event(cmd->id, true)),
              "{\"event\":\"ack\",\"id\":" + echoed + ",\"ok\":true}\n")
        << id;
  }
  // A missing id and a null id are the same.
  const auto missing = deserialize_command("{\"cmd\":\"status\"}");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(event_line(ack_event(missing->id, true)), "{\"event\":\"ack\",\"id\":null,\"ok\":true}\n");
}

// A shared PCM playback for the ready and status checks. Its DSD details stay unset, which is why
// no "dsd" key appears in the lines built from it. Tests that need a variation change their own
// copy.
PlaybackInfo pcm_info() {
  PlaybackInfo info;
  info.device_id = "null";
  info.device_name = "Null output (test)";
  info.source_format = SourceFormat{"flac", 44100, 16, 2, true, 180000};
  info.device_sample_rate = 48000;
  info.device_format = SampleFormat::F32;
  info.device_channels = 2;
  info.exclusive = false;
  info.rate_matched = false;
  info.bit_perfect = false;
  info.reasons = {"Exclusive mode is off: the system mixer handles this output and may resample or mix it.",
                  "The device does not support 44.1 kHz; resampled to 48 kHz."};
  info.start_ms = 0;
  return info;
}

// Ready and status share the playback fields, but sorted keys scatter the ones that differ among
// them. These checks would catch a field that reaches one event and not the other.
TEST(ProtocolEvents, ReadyAndStatusCarryThePlaybackInfo) {
  // The shared text is cut in two where keys differ: `event`, `exclusive` and, for status,
  // `positionMs` sort between `deviceFormat` and `rateMatched`.
  const std::string pcm_keys =
      "\"bitPerfect\":false,\"device\":{\"id\":\"null\",\"name\":\"Null output (test)\"},"
      "\"deviceFormat\":{\"channels\":2,\"format\":\"f32\",\"sampleRate\":48000},";
  const std::string pcm_rest =
      "\"rateMatched\":false,\"reasons\":[\"Exclusive mode is off: the system mixer handles this "
      "output and may resample or mix it.\",\"The device does not support 44.1 kHz; resampled to 48 "
      "kHz.\"],\"sourceFormat\":{\"bitDepth\":16,\"channels\":2,\"codec\":\"flac\",\"durationMs\":"
      "180000,\"lossless\":true,\"sampleRate\":44100},\"startMs\":0";
  EXPECT_EQ(event_line(ready_event(pcm_info())),
            "{" + pcm_keys + "\"event\":\"ready\",\"exclusive\":false," + pcm_rest + "}\n");
  // Kept in a named variable because status_event takes a pointer, where null stands for no
  // playback, and a temporary has no address to pass.
  const PlaybackInfo info = pcm_info();
  EXPECT_EQ(event_line(status_event(&info, "paused", 1234)),
            "{" + pcm_keys + "\"event\":\"status\",\"exclusive\":false,\"positionMs\":1234," + pcm_rest +
                ",\"state\":\"paused\"}\n");

  // A DoP playback: each frame carries 16 DSD bits per channel, so 2822400 / 16 gives the device
  // rate of 176400. It also covers an unknown duration, written as null, and an empty list of
  // reasons, written as [] and not left out.
  PlaybackInfo dsd;
  dsd.device_id = "null";
  dsd.device_name = "Null output (test)";
  dsd.source_format = SourceFormat{"dsd", 2822400, 1, 2, true, std::nullopt};
  dsd.device_sample_rate = 176400;
  dsd.device_format = SampleFormat::I24Packed;
  dsd.device_channels = 2;
  dsd.exclusive = dsd.rate_matched = dsd.bit_perfect = true;
  dsd.start_ms = 500;
  dsd.dsd = DsdDetails{"DSD64", "dop", 2822400};
  EXPECT_EQ(event_line(ready_event(dsd)),
            "{\"bitPerfect\":true,\"device\":{\"id\":\"null\",\"name\":\"Null output (test)\"},"
            "\"deviceFormat\":{\"channels\":2,\"format\":\"i24_packed\",\"sampleRate\":176400},"
            "\"dsd\":{\"label\":\"DSD64\",\"mode\":\"dop\",\"rate\":2822400},\"event\":\"ready\","
            "\"exclusive\":true,\"rateMatched\":true,\"reasons\":[],\"sourceFormat\":{\"bitDepth\":1,"
            "\"channels\":2,\"codec\":\"dsd\",\"durationMs\":null,\"lossless\":true,\"sampleRate\":"
            "2822400},\"startMs\":500}\n");
  // Source without a stated bit depth.
  PlaybackInfo mp3 = pcm_info();
  // Clears the depth on this copy only; the key must then remain with a null value.
  mp3.source_format.bit_depth.reset();
  EXPECT_EQ(source_format_json(mp3.source_format).dump(), json_compact(source_format_json(mp3.source_format)));
  EXPECT_TRUE(source_format_json(mp3.source_format)["bitDepth"].is_null());
}

// Sets just what the capability checks need. Rate range, volume control and transport keep their
// defaults, which the last check relies on to see nulls.
DeviceInfo device_with(std::vector<std::uint32_t> rates, std::vector<SampleFormat> formats) {
  DeviceInfo d;
  d.id = "uid-1";
  d.name = "DAC";
  d.caps.rates = std::move(rates);
  d.caps.formats = std::move(formats);
  d.caps.max_channels = 2;
  return d;
}

// `dopRates` and `dsdNative` are worked out from the capabilities. A DoP rate is a DSD rate
// divided by 16: 2822400 gives 176400, 5644800 gives 352800 and 11289600 gives 705600. The device
// must support that rate and also a format that can carry the 24-bit DoP words; I16 alone gives
// none.
TEST(ProtocolEvents, DeviceRecordsDeriveDopRatesAndNativeDsd) {
  const std::vector<std::uint32_t> up_to_192k = {44100, 48000, 88200, 96000, 176400, 192000};
  struct Case {
    DeviceInfo device;
    std::string dop;
    bool native;
  };
  // Describes its rates as a range with an empty list, so support has to be tested against the
  // bounds; 705600 still lies below 768000.
  DeviceInfo ranged = device_with({}, {SampleFormat::I32});
  ranged.caps.rate_range = RateRange{44100, 768000};
  // 192000 is supported in the first row yet not listed, because it is not one of the derived DoP
  // rates. The last two rows separate the two results: a native DSD format sets `dsdNative` but
  // does not by itself make DoP possible.
  const std::vector<Case> cases = {
      {device_with(up_to_192k, {SampleFormat::I16, SampleFormat::I24In32}), "[176400]", false},
      {device_with(up_to_192k, {SampleFormat::I16}), "[]", false},
      {ranged, "[176400,352800,705600]", false},
      {device_with({176400, 705600}, {SampleFormat::F32, SampleFormat::DsdU32Be}), "[176400,705600]", true},
      {device_with({176400}, {SampleFormat::DsdU32Be}), "[]", true},
  };
  for (const Case& c : cases) {
    const Json record = devices_json({c.device})[0];
    EXPECT_EQ(json_compact(record["dopRates"]), c.dop);
    EXPECT_EQ(record["dsdNative"].get<bool>(), c.native);
  }
  EXPECT_EQ(json_compact(devices_json({ranged})[0]["caps"]),
            "{\"formats\":[\"i32\"],\"maxChannels\":2,\"rateRange\":[44100,768000],\"rates\":[]}");

  // The null device's whole record, as "devices" sends it.
  EXPECT_EQ(event_line(devices_event({null_device_info(96000, true)})),
            "{\"devices\":[{\"caps\":{\"formats\":[\"i32\",\"i24_packed\",\"i16\",\"f32\",\"dsd_u32_be\"],"
            "\"maxChannels\":8,\"rateRange\":null,\"rates\":[44100,48000,88200,96000]},\"dopRates\":[],"
            "\"dsdNative\":true,\"exclusiveCapable\":true,\"hasHardwareVolume\":false,\"id\":\"null\","
            "\"isDefault\":true,\"name\":\"Null output (test)\",\"transport\":\"virtual\"}],"
            "\"event\":\"devices\"}\n");
  // Unknown volume control and transport show as null.
  EXPECT_EQ(json_compact(devices_json({device_with({48000}, {SampleFormat::I16})})[0]),
            "{\"caps\":{\"formats\":[\"i16\"],\"maxChannels\":2,\"rateRange\":null,\"rates\":[48000]},"
            "\"dopRates\":[],\"dsdNative\":false,\"exclusiveCapable\":false,\"hasHardwareVolume\":null,"
            "\"id\":\"uid-1\",\"isDefault\":false,\"name\":\"DAC\",\"transport\":null}");
}

// Uses a real file because flushing is visible only through a second handle; reading back from the
// same stream would not show it.
TEST(ProtocolEvents, EmitWritesOneFlushedLinePerEvent) {
  // A writable array, since mkdtemp replaces the six X characters in place; a string literal could
  // not be modified.
  char dir_template[] = "/tmp/corvane-protocol-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/out";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  emit_event_to(out, hello_event("null"));
  emit_event_to(out, state_event("stopped", std::nullopt));
  // Flushed: readable before the stream is closed.
  std::FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string got;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, in)) got.append(buf, n);
  // Both streams are closed before the comparison, and `got` was filled while `out` was still
  // open, so closing cannot supply the bytes being tested.
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(got,
            "{\"backend\":\"null\",\"event\":\"hello\",\"version\":\"0.1.0\"}\n"
            "{\"event\":\"state\",\"positionMs\":null,\"state\":\"stopped\"}\n");
  // The file goes first because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir_template);
}

// The position is the start plus frames * 1000 / rate in integers: 72000 frames at 48000 are 1500
// ms, added to 1000. With 44099 frames at 44100 the quotient is 999.98 and gives 999, so a second
// is not reported before it has fully played.
TEST(ProtocolEvents, PositionFormula) {
  EXPECT_EQ(playback_position_ms(1000, 72000, 48000), 2500u);
  EXPECT_EQ(playback_position_ms(90000, 24000, 48000), 90500u);
  EXPECT_EQ(playback_position_ms(0, 7, 0), 7000u);  // a rate of 0 counts as 1
  EXPECT_EQ(playback_position_ms(0, 44099, 44100), 999u);  // truncating
}

}  // namespace
}  // namespace corvane::audio
