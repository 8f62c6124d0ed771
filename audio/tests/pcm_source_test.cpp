// The PCM source on files written at test time: WAV and AIFF by hand, the
// rest encoded through libavcodec. What each format reports, bit-exact
// lossless decoding, exact seeking, cover art, damage and unsupported files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode.h"
#include "fixtures.h"

namespace corvane::audio {
namespace {

using fixtures::Encoded;
using fixtures::EncodeOptions;
using fixtures::Picture;
using fixtures::TempDir;

// What one full read of a source gave. Samples are interleaved, in delivery order, and those that
// arrived before an error are kept beside its text.
struct Decoded {
    std::vector<std::int32_t> samples;
    std::optional<std::string> error;
    std::size_t blocks = 0;
};

// Reads from wherever the source stands, so after a seek it returns just the remainder. It leaves
// the source at its end, and a caller that wants more audio must seek first. The guard bounds the
// loop at 100000 blocks, so a source that never reports its end fails a later length check instead
// of hanging the test.
Decoded decode_all(PcmSource& s) {
    Decoded d;
    for (int guard = 0; guard < 100000; ++guard) {
        auto block = decode_next(s);
        if (!block.ok()) {
            d.error = block.error();
            break;
        }
        // An ok but empty block is how decode_next says the audio has ended; it is not an error,
        // and it is not counted as a block.
        if (block->empty()) break;
        ++d.blocks;
        d.samples.insert(d.samples.end(), block->begin(), block->end());
    }
    return d;
}

// encode_audio returns an error text, empty on success. The check is an EXPECT because ASSERT
// macros need a function returning void, so after a failed encode the path still comes back and
// the test goes on.
std::string encode(const TempDir& dir, const std::string& name, EncodeOptions o) {
    const std::string path = dir.file(name);
    const std::string err = fixtures::encode_audio(path, o);
    EXPECT_EQ(err, "") << name;
    return path;
}

// ---------------------------------------------------------------------------
// One row per format: what the source reports and what it decodes.

struct FormatCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char* name;
    // Writes the file into dir and returns its path; `input` gets the samples written.
    std::function<std::string(const TempDir&, std::vector<std::int32_t>&)> make;
    const char* codec;
    // Chooses how strict the test is: true demands exact duration, frame count and samples, false
    // allows tolerances and checks signal level instead.
    bool lossless;
    // Empty for the lossy rows, where the source must report no bit depth at all rather than a
    // made-up one.
    std::optional<std::uint32_t> bit_depth;
    std::uint32_t rate;
    std::uint16_t channels;
    // Empty means the source must report no duration, as for the raw AAC row; it does not mean the
    // check is skipped.
    std::optional<std::uint64_t> duration_ms;  // lossy files: within 50 ms
    std::uint64_t frames;                       // lossy files: within 2048 frames
};

// Returns a writer for one row of the table. The parameters are captured by value because the
// writer runs long after this call has returned, when the test body calls make.
auto hand_wav(unsigned bits, std::uint32_t rate, std::uint16_t ch, std::uint64_t frames) {
    return [=](const TempDir& dir, std::vector<std::int32_t>& input) {
        input = fixtures::counting_tone(ch, frames, bits);
        const std::string path = dir.file("hand.wav");
        EXPECT_TRUE(fixtures::write_wav(path, rate, ch, bits, input));
        return path;
    };
}

// The AIFF twin of hand_wav. AIFF stores its samples big-endian, so its rows expect the "be" codec
// names while the samples handed back in `input` are in the same form as for WAV.
auto hand_aiff(unsigned bits, std::uint32_t rate, std::uint16_t ch, std::uint64_t frames) {
    return [=](const TempDir& dir, std::vector<std::int32_t>& input) {
        input = fixtures::counting_tone(ch, frames, bits);
        const std::string path = dir.file("hand.aiff");
        EXPECT_TRUE(fixtures::write_aiff(path, rate, ch, bits, input));
        return path;
    };
}

// Writer for rows that go through the encoder. `input` receives exactly what was encoded, which
// the lossless rows compare sample by sample.
auto encoded(Encoded kind, unsigned bits, std::uint32_t rate, std::uint16_t ch, std::uint64_t frames,
             Picture picture = Picture::None) {
    return [=](const TempDir& dir, std::vector<std::int32_t>& input) {
        EncodeOptions o;
        o.kind = kind;
        o.rate = rate;
        o.channels = ch;
        o.bits = bits;
        o.picture = picture;
        // The signal follows the check. Counting samples show any lost, repeated or altered frame,
        // but a lossy codec would not preserve them, so those kinds get a half-scale sine whose
        // level can be measured after decoding.
        o.samples = fixtures::encoded_is_lossless(kind) ? fixtures::counting_tone(ch, frames, bits)
                                                        : fixtures::sine_tone(rate, ch, frames, 16, 1000.0, 0.5);
        input = o.samples;
        return encode(dir, std::string("enc.") + fixtures::encoded_extension(kind), o);
    };
}

// Lossless durations are frames * 1000 / rate cut to whole milliseconds, and must match exactly:
// 30000 frames at 96000 Hz are 312.5 ms, so 312, and 5000 frames at 22050 Hz are 226.76 ms, so
// 226. A new lossless row has to round down the same way.
std::vector<FormatCase> format_cases() {
    using std::nullopt;
    return {
        {"wav_u8", hand_wav(8, 22050, 1, 5000), "pcm_u8", true, 8, 22050, 1, 226, 5000},
        {"wav_s16", hand_wav(16, 44100, 2, 44100), "pcm_s16le", true, 16, 44100, 2, 1000, 44100},
        {"wav_s24", hand_wav(24, 96000, 2, 48000), "pcm_s24le", true, 24, 96000, 2, 500, 48000},
        {"wav_s32_six_channels", hand_wav(32, 48000, 6, 4800), "pcm_s32le", true, 32, 48000, 6, 100, 4800},
        {"aiff_s16", hand_aiff(16, 44100, 2, 22050), "pcm_s16be", true, 16, 44100, 2, 500, 22050},
        {"aiff_s24", hand_aiff(24, 88200, 1, 8820), "pcm_s24be", true, 24, 88200, 1, 100, 8820},
        {"flac_16", encoded(Encoded::Flac, 16, 44100, 2, 44100), "flac", true, 16, 44100, 2, 1000, 44100},
        {"flac_24_96k", encoded(Encoded::Flac, 24, 96000, 2, 30000), "flac", true, 24, 96000, 2, 312, 30000},
        {"flac_in_ogg", encoded(Encoded::FlacOgg, 16, 48000, 1, 24000), "flac", true, 16, 48000, 1, 500, 24000},
        {"alac_16", encoded(Encoded::AlacMp4, 16, 44100, 2, 44100), "alac", true, 16, 44100, 2, 1000, 44100},
        {"alac_24", encoded(Encoded::AlacMp4, 24, 48000, 2, 20000), "alac", true, 24, 48000, 2, 416, 20000},
        {"pcm_wav_by_library", encoded(Encoded::PcmWav, 16, 32000, 2, 16000), "pcm_s16le", true, 16, 32000, 2, 500, 16000},
        {"aac_mp4", encoded(Encoded::AacMp4, 16, 44100, 2, 44100), "aac", false, nullopt, 44100, 2, 1000, 44100},
        {"aac_adts", encoded(Encoded::AacAdts, 16, 48000, 2, 48000), "aac", false, nullopt, 48000, 2, nullopt, 48000},
        {"mp3", encoded(Encoded::Mp3, 16, 44100, 2, 44100), "mp3", false, nullopt, 44100, 2, 1000, 44100},
        {"vorbis_ogg", encoded(Encoded::VorbisOgg, 16, 44100, 1, 44100), "vorbis", false, nullopt, 44100, 1, 1000, 44100},
        // Cover art is never the track, wherever it sits in the file.
        {"mp3_with_cover", encoded(Encoded::Mp3, 16, 44100, 2, 44100, Picture::AttachedPicture), "mp3", false,
         nullopt, 44100, 2, 1000, 44100},
        {"flac_with_cover", encoded(Encoded::Flac, 16, 44100, 2, 22050, Picture::AttachedPicture), "flac", true, 16,
         44100, 2, 500, 22050},
        {"alac_with_cover", encoded(Encoded::AlacMp4, 16, 44100, 2, 22050, Picture::AttachedPicture), "alac", true,
         16, 44100, 2, 500, 22050},
        {"aac_mp4_video_track_first", encoded(Encoded::AacMp4, 16, 44100, 2, 44100, Picture::VideoStreamFirst), "aac",
         false, nullopt, 44100, 2, 1000, 44100},
    };
}

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P share.
class PcmFormats : public ::testing::TestWithParam<FormatCase> {};

// Writes the row's file, compares the reported format before any decode_next call, then decodes to
// the end and compares the audio with what was written.
TEST_P(PcmFormats, ReportsTheFileAndDecodesIt) {
    const FormatCase& c = GetParam();
    TempDir dir;
    std::vector<std::int32_t> input;
    // Must run before the open: it creates the file and also fills `input`, the reference for the
    // bit-exact comparison below.
    const std::string path = c.make(dir, input);
    auto src = open_pcm_source(path);
    ASSERT_TRUE(src.ok()) << src.error();
    const SourceFormat& f = src->format;
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.lossless, c.lossless);
    EXPECT_EQ(f.bit_depth, c.bit_depth);
    EXPECT_EQ(f.sample_rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    // Three cases: no duration expected, an exact one for lossless files, and a near one for lossy
    // files, whose value must exist before it is dereferenced.
    if (!c.duration_ms) {
        EXPECT_EQ(f.duration_ms, std::nullopt);
    } else if (c.lossless) {
        EXPECT_EQ(f.duration_ms, c.duration_ms);
    } else {
        ASSERT_TRUE(f.duration_ms.has_value());
        EXPECT_NEAR(static_cast<double>(*f.duration_ms), static_cast<double>(*c.duration_ms), 50.0);
    }

    const Decoded d = decode_all(*src);
    EXPECT_EQ(d.error, std::nullopt);
    // Checked before the division, which would otherwise silently drop an incomplete last frame.
    ASSERT_EQ(d.samples.size() % c.channels, 0u);
    const std::uint64_t frames = d.samples.size() / c.channels;
    if (c.lossless) {
        // The count comes first so that a length error shows as two numbers; the vector comparison
        // after it covers length and content but reports only that they differ.
        EXPECT_EQ(frames, c.frames);
        EXPECT_TRUE(d.samples == input) << "lossless decode is not bit-exact";
    } else {
        EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(c.frames), 2048.0);
        // The tone is there: a half-scale sine has an RMS of 0.5 / sqrt(2).
        double sum = 0;
        // Dividing by 2^31 maps the 32-bit samples to -1.0 up to just below 1.0, whatever the
        // file's own depth was.
        for (std::int32_t s : d.samples) sum += (s / 2147483648.0) * (s / 2147483648.0);
        const double rms = std::sqrt(sum / static_cast<double>(d.samples.size()));
        // 0.5 / sqrt(2) is 0.35355. The margin leaves room for coding loss, yet silence (0) or a
        // full-scale sine (0.707) falls far outside it.
        EXPECT_NEAR(rms, 0.3536, 0.03);
    }
    // After the end the source keeps saying so.
    auto again = decode_next(*src);
    // Reading past the end must stay a success with an empty block, not turn into an error.
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->empty());
}

// The last argument names each test after its row, so a failure shows the format instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Files, PcmFormats, ::testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Encoder delay and padding come off the length as they come off the audio:
// the stated duration, the decoded frames and the time of the last frame agree.
TEST(PcmGapless, LossyLengthsLeaveOutTheEncoderDelayAndPadding) {
    // `frames` is both the number encoded and the exact number expected back, unlike the lossy
    // rows above with their 2048-frame margin. The duration follows from it: 36000 frames at 48000
    // Hz are 750 ms.
    struct Case {
        Encoded kind;
        std::uint32_t rate;
        std::uint64_t frames;
        std::uint64_t duration_ms;
    };
    const Case cases[] = {
        {Encoded::Mp3, 44100, 88200, 2000},   // 2.000 s, with the encoder's delay tag
        {Encoded::Mp3, 48000, 36000, 750},
        {Encoded::Mp3, 22050, 22050, 1000},   // MPEG-2 layer III: 576 frames per packet
        {Encoded::AacMp4, 44100, 88200, 2000},
        {Encoded::AacMp4, 48000, 36000, 750},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(fixtures::encoded_extension(c.kind)) + " " + std::to_string(c.rate));
        EncodeOptions o;
        o.kind = c.kind;
        o.rate = c.rate;
        // Two channels, which is why the sample counts below are divided by 2 to get frames.
        o.samples = fixtures::sine_tone(c.rate, 2, c.frames);
        const std::string path = encode(dir, std::string("g.") + fixtures::encoded_extension(c.kind), o);
        auto src = open_pcm_source(path);
        ASSERT_TRUE(src.ok()) << src.error();
        // Exact even though the codec is lossy: leftover encoder delay or padding of a millisecond
        // or more would show here.
        EXPECT_EQ(src->format.duration_ms, c.duration_ms);
        const Decoded whole = decode_all(*src);
        EXPECT_EQ(whole.error, std::nullopt);
        EXPECT_EQ(whole.samples.size() / 2, c.frames);
        // The walk over the packets at open leaves seeking as it was.
        ASSERT_TRUE(seek_source(*src, c.duration_ms / 2).ok());
        // The source stood at its end after the first full decode, so this also proves that a seek
        // revives a finished source. For the first case, seeking to 1000 ms must leave about 44100
        // of 88200 frames.
        const Decoded rest = decode_all(*src);
        EXPECT_NEAR(static_cast<double>(rest.samples.size() / 2), static_cast<double>(c.frames / 2), 1152.0);
    }
}

// Floats are scaled by 2^31 and limited to the 32-bit range. 0.5 gives 2^30 and 0.25 gives 2^29.
// 1.0 would give 2^31, one more than fits, so it becomes 2147483647, while -1.0 fits exactly as
// -2^31. 1.5 and -2.0 lie outside the range and end at the same two limits.
TEST(PcmFloatWav, FloatSamplesAreClampedAndScaled) {
    TempDir dir;
    const std::vector<float> input = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.0f, 0.25f};
    ASSERT_TRUE(fixtures::write_wav_float(dir.file("f.wav"), 44100, 2, input));
    auto src = open_pcm_source(dir.file("f.wav"));
    ASSERT_TRUE(src.ok()) << src.error();
    EXPECT_EQ(src->format.codec, "pcm_f32le");
    EXPECT_TRUE(src->format.lossless);
    EXPECT_EQ(src->format.bit_depth, 32u);
    const Decoded d = decode_all(*src);
    ASSERT_EQ(d.error, std::nullopt);
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // literal, so negating it would not give an int.
    const std::vector<std::int32_t> expected = {1 << 30, -(1 << 30), 2147483647, -2147483647 - 1,
                                                2147483647, -2147483647 - 1, 0, 1 << 29};
    EXPECT_EQ(d.samples, expected);
}

// ---------------------------------------------------------------------------
// Seeking

struct SeekCase {
    // Used as the test name suffix, under the same rules as FormatCase::name.
    const char* name;
    Encoded kind;  // PcmWav stands for a hand-written WAV here
    unsigned bits;
    std::uint32_t rate;
};

class PcmSeekExact : public ::testing::TestWithParam<SeekCase> {};

// After each seek the rest of the file is decoded and must equal the tail of the input from the
// target frame on. Comparing the whole tail catches a wrong landing point as well as frames lost
// or repeated later.
TEST_P(PcmSeekExact, LandsOnTheExactFrame) {
    const SeekCase& c = GetParam();
    TempDir dir;
    constexpr std::uint16_t ch = 2;
    const std::uint64_t total = c.rate * 3;  // 3 s
    const auto input = fixtures::counting_tone(ch, total, c.bits);
    std::string path;
    // WAV rows use the hand-written file, so their seeks are tested without depending on the
    // encoder library's WAV output.
    if (c.kind == Encoded::PcmWav) {
        path = dir.file("s.wav");
        ASSERT_TRUE(fixtures::write_wav(path, c.rate, ch, c.bits, input));
    } else {
        EncodeOptions o;
        o.kind = c.kind;
        o.rate = c.rate;
        o.channels = ch;
        o.bits = c.bits;
        o.samples = input;
        path = encode(dir, std::string("s.") + fixtures::encoded_extension(c.kind), o);
    }
    auto src = open_pcm_source(path);
    ASSERT_TRUE(src.ok()) << src.error();

    // Forward, backward, to the start, after reading some, and to the last millisecond.
    for (std::uint64_t ms : {1500ull, 333ull, 0ull, 2999ull, 1ull, 2000ull}) {
        // Only the first seek starts from a freshly opened source. Each later one starts at the
        // end of the file, where the previous decode_all left it.
        ASSERT_TRUE(seek_source(*src, ms).ok()) << ms;
        // The target frame is rounded down: 333 ms at 44100 Hz is 14685.3, so frame 14685. At 2999
        // ms it is 132255, leaving 45 of the 132300 frames.
        const std::uint64_t target = ms * c.rate / 1000;
        const Decoded d = decode_all(*src);
        ASSERT_EQ(d.error, std::nullopt) << ms;
        // Must be an ASSERT and come before std::equal, which takes its length from the decoded
        // samples alone and would read past the end of `input` if too many came back.
        ASSERT_EQ(d.samples.size(), (total - target) * ch) << "seek to " << ms << " ms";
        EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), input.begin() + static_cast<std::ptrdiff_t>(target * ch)))
            << "seek to " << ms << " ms did not land on frame " << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PcmSeekExact,
                         ::testing::Values(SeekCase{"flac", Encoded::Flac, 16, 44100},
                                           SeekCase{"flac_24", Encoded::Flac, 24, 48000},
                                           SeekCase{"flac_in_ogg", Encoded::FlacOgg, 16, 44100},
                                           SeekCase{"flac_in_ogg_24", Encoded::FlacOgg, 24, 96000},
                                           SeekCase{"alac", Encoded::AlacMp4, 16, 44100},
                                           SeekCase{"wav", Encoded::PcmWav, 16, 44100},
                                           SeekCase{"wav_24", Encoded::PcmWav, 24, 96000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmSeek, AfterTheFirstBlockDecodedAtOpenThePendingBlockIsDropped) {
    // ALAC decodes its first packet while opening; a seek must not play it.
    TempDir dir;
    EncodeOptions o;
    o.kind = Encoded::AlacMp4;
    o.samples = fixtures::counting_tone(2, 44100, 16);
    const std::string path = encode(dir, "a.m4a", o);
    auto src = open_pcm_source(path);
    ASSERT_TRUE(src.ok()) << src.error();
    ASSERT_TRUE(seek_source(*src, 500).ok());
    auto block = decode_next(*src);
    ASSERT_TRUE(block.ok());
    ASSERT_FALSE(block->empty());
    // counting_frame turns a sample back into its frame number. 500 ms at 44100 Hz is frame 22050;
    // a block left over from opening would give a frame near 0.
    EXPECT_EQ(fixtures::counting_frame((*block)[0], 16), 22050u);
}

// Lossy codecs are held to a margin of 2048 frames around the target, not to the exact frame.
TEST(PcmSeek, LossyFilesLandNearTheTarget) {
    TempDir dir;
    for (Encoded kind : {Encoded::AacMp4, Encoded::AacAdts, Encoded::Mp3, Encoded::VorbisOgg}) {
        EncodeOptions o;
        o.kind = kind;
        o.samples = fixtures::sine_tone(44100, 2, 44100 * 3);
        const std::string path = encode(dir, std::string("l.") + fixtures::encoded_extension(kind), o);
        auto src = open_pcm_source(path);
        ASSERT_TRUE(src.ok()) << src.error();
        // The reference is the file's own decoded length, not the encoder's input length, since
        // the two may differ for a lossy format. Seeking to 2000 ms skips 2 * 44100 = 88200 frames
        // of it.
        const double whole = static_cast<double>(decode_all(*src).samples.size() / 2);
        ASSERT_TRUE(seek_source(*src, 2000).ok()) << fixtures::encoded_extension(kind);
        const Decoded d = decode_all(*src);
        EXPECT_EQ(d.error, std::nullopt);
        EXPECT_NEAR(static_cast<double>(d.samples.size() / 2), whole - 88200.0, 2048.0)
            << fixtures::encoded_extension(kind);
    }
}

// seek_source is called on the variant and must reach the alternative it holds, first PCM and then
// DSD.
TEST(PcmSeek, PlaybackSourceDispatchesToEitherKind) {
    TempDir dir;
    std::vector<std::int32_t> input = fixtures::counting_tone(1, 8000, 16);
    ASSERT_TRUE(fixtures::write_wav(dir.file("p.wav"), 8000, 1, 16, input));
    auto pcm = open_pcm_source(dir.file("p.wav"));
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    PlaybackSource a = std::move(*pcm);
    ASSERT_TRUE(seek_source(a, 250).ok());
    // Decoding is done on the PCM alternative itself, so it shows that the seek changed the object
    // inside the variant and not a copy. 250 ms at 8000 Hz is frame 2000.
    auto block = decode_next(std::get<PcmSource>(a));
    ASSERT_TRUE(block.ok());
    ASSERT_FALSE(block->empty());
    EXPECT_EQ(fixtures::counting_frame((*block)[0], 16), 2000u);

    fixtures::DsfOptions o;
    o.channel_bytes = fixtures::dsd_pattern(2, 400000);
    ASSERT_TRUE(fixtures::write_dsf(dir.file("d.dsf"), o));
    auto dsd = open_dsd_file(dir.file("d.dsf"));
    ASSERT_TRUE(dsd.ok()) << dsd.error();
    dsd->native = true;
    PlaybackSource b = std::move(*dsd);
    ASSERT_TRUE(seek_source(b, 3).ok());
    // For DSD the landing point is read directly from the source's position, with no decoding.
    EXPECT_EQ(std::get<DsdSource>(b).position, 1056u);
}

// ---------------------------------------------------------------------------
// Damage, unsupported files and every open-time error text

TEST(PcmDamage, TruncatedFileEndsNormallyAfterWhatIsThere) {
    // The file is cut to 60 percent. The source must then deliver a strict, bit-exact beginning of
    // the input and end without an error.
    TempDir dir;
    EncodeOptions o;
    o.samples = fixtures::counting_tone(2, 44100, 16);
    const std::string path = encode(dir, "t.flac", o);
    auto bytes = fixtures::read_bytes(path);
    // Multiplying first matters in integer arithmetic: 6 / 10 alone would be 0.
    bytes.resize(bytes.size() * 6 / 10);
    ASSERT_TRUE(fixtures::write_bytes(path, bytes));
    auto src = open_pcm_source(path);
    ASSERT_TRUE(src.ok()) << src.error();
    const Decoded d = decode_all(*src);
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_GT(d.samples.size(), 0u);
    EXPECT_LT(d.samples.size(), o.samples.size());
    EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), o.samples.begin()));
}

TEST(PcmDamage, DamagedPacketIsSkippedAndPlaybackContinues) {
    TempDir dir;
    EncodeOptions o;
    o.samples = fixtures::counting_tone(2, 44100 * 2, 16);
    const std::string path = encode(dir, "d.flac", o);
    auto bytes = fixtures::read_bytes(path);
    // Scribble over a stretch in the middle of the audio data.
    const std::size_t mid = bytes.size() / 2;
    // The values vary with the index, so the 64 damaged bytes are not one repeated value.
    for (std::size_t i = mid; i < mid + 64; ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    ASSERT_TRUE(fixtures::write_bytes(path, bytes));
    auto src = open_pcm_source(path);
    ASSERT_TRUE(src.ok()) << src.error();
    const Decoded d = decode_all(*src);
    EXPECT_EQ(d.error, std::nullopt);
    // The audio after the damage still arrives: the file's last second is intact.
    ASSERT_GE(d.samples.size(), 44100u * 2);
    // Compared from the end backwards because a skipped packet may shorten the output, which would
    // shift every later position counted from the start. 44100 * 2 samples are one second of
    // stereo, and the size check above keeps the iterator arithmetic in range.
    EXPECT_TRUE(std::equal(d.samples.end() - 44100 * 2, d.samples.end(), o.samples.end() - 44100 * 2));
}

TEST(PcmDamage, StreamThatChangesItsChannelCountKeepsTheReportedOne) {
    // Two raw AAC streams back to back, mono then stereo: blocks stay in the
    // channel count the source reported, so the player never mis-frames them.
    TempDir dir;
    EncodeOptions mono;
    mono.kind = Encoded::AacAdts;
    mono.channels = 1;
    mono.samples = fixtures::sine_tone(44100, 1, 44100);
    // Copied so that both streams share every setting except the channel count and the samples;
    // only that difference is under test.
    EncodeOptions stereo = mono;
    stereo.channels = 2;
    stereo.samples = fixtures::sine_tone(44100, 2, 44100);
    auto a = fixtures::read_bytes(encode(dir, "m.aac", mono));
    const auto b = fixtures::read_bytes(encode(dir, "s.aac", stereo));
    a.insert(a.end(), b.begin(), b.end());
    ASSERT_TRUE(fixtures::write_bytes(dir.file("both.aac"), a));
    auto src = open_pcm_source(dir.file("both.aac"));
    ASSERT_TRUE(src.ok()) << src.error();
    EXPECT_EQ(src->format.channels, 1);
    const Decoded d = decode_all(*src);
    EXPECT_EQ(d.error, std::nullopt);
    // Both seconds arrive as mono, about 88200 samples. If the second stream kept its two
    // channels, the total would be near 132300, far outside the margin.
    EXPECT_NEAR(static_cast<double>(d.samples.size()), 2 * 44100.0, 8192.0);
}

TEST(PcmOpen, UnsupportedAndMissingFilesGiveTheirTexts) {
    TempDir dir;
    const std::string invalid = "unsupported file: Invalid data found when processing input";
    // `make` runs just before its file is opened, and returns the path to open. The error is
    // compared as full text, so a change of wording in the engine or the library fails here.
    struct Case {
        const char* name;
        std::function<std::string()> make;
        std::string error;
    };
    // The lambdas capture `dir` by reference, so the table must not outlive it. The path with a
    // NUL inside is built with an explicit length of 13; without it the string would stop at "bad"
    // and test a plain missing file.
    const Case cases[] = {
        {"text", [&] {
             fixtures::write_bytes(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
             return dir.file("notes.txt");
         }, invalid},
        {"empty", [&] {
             fixtures::write_bytes(dir.file("empty.wav"), {});
             return dir.file("empty.wav");
         }, invalid},
        // Containers the library knows but the engine does not accept.
        {"matroska", [&] {
             EncodeOptions o;
             o.kind = Encoded::Matroska;
             o.samples = fixtures::counting_tone(2, 4410, 16);
             return encode(dir, "x.mka", o);
         }, invalid},
        {"dsf_is_not_pcm", [&] {
             fixtures::DsfOptions o;
             o.channel_bytes = fixtures::dsd_pattern(2, 8192);
             fixtures::write_dsf(dir.file("x.dsf"), o);
             return dir.file("x.dsf");
         }, invalid},
        {"missing", [&] { return dir.file("nothing-here.flac"); }, "cannot open file: No such file or directory"},
        {"nul_in_path", [&] { return std::string("bad\0name.flac", 13); }, "cannot open file: Invalid argument"},
        {"directory", [&] { return dir.path(); }, "unsupported file: Is a directory"},
        // A FIFO with no writer must not hang the open.
        {"fifo", [&] {
             EXPECT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
             return dir.file("pipe");
         }, "unsupported file: Invalid data found when processing input"},
        // ALAC decodes at open; when no packet decodes there is nothing to play.
        {"alac_every_packet_damaged", [&] {
             EncodeOptions o;
             o.kind = Encoded::AlacMp4;
             o.samples = fixtures::counting_tone(2, 8192, 16);
             const std::string path = encode(dir, "damaged.m4a", o);
             auto bytes = fixtures::read_bytes(path);
             // Looks for the MP4 "mdat" box, which holds the packets. A box starts with a 4-byte
             // big-endian size and then its 4-byte type, so the search begins at 4 to have the
             // size bytes in front of every match.
             for (std::size_t i = 4; i + 4 < bytes.size(); ++i) {
                 if (std::memcmp(&bytes[i], "mdat", 4) != 0) continue;
                 const std::size_t size = (std::size_t{bytes[i - 4]} << 24) | (std::size_t{bytes[i - 3]} << 16) |
                                          (std::size_t{bytes[i - 2]} << 8) | bytes[i - 1];
                 // The size counts from the start of the box, at i - 4, and includes its 8-byte
                 // header. With the type at 44 and a size of 100, the box is bytes 40 to 139 and
                 // the payload 48 to 139. Only the payload is overwritten, so the container still
                 // parses and the failure comes from decoding.
                 for (std::size_t k = i + 4; k < i - 4 + size && k < bytes.size(); ++k) bytes[k] = 0xFF;
                 break;
             }
             fixtures::write_bytes(path, bytes);
             return path;
         }, "the file has no decodable audio"},
        // An MP4 whose only track has no audio in it.
        {"mp4_without_audio", [&] {
             EncodeOptions o;
             o.kind = Encoded::AlacMp4;
             // No samples are set, so the encoder writes a track without audio packets.
             return encode(dir, "silent.m4a", o);
         }, "no audio track"},
    };
    for (const auto& c : cases) {
        const std::string path = c.make();
        auto src = open_pcm_source(path);
        // An ASSERT, because the error text may only be read once the open is known to have
        // failed.
        ASSERT_FALSE(src.ok()) << c.name;
        EXPECT_EQ(src.error(), c.error) << c.name;
    }
}

// The same FLAC bytes are opened under names with a matching, misleading, missing or upper-case
// extension, and each must give the same codec and samples.
TEST(PcmOpen, ContentDecidesTheContainerAndTheExtensionOnlyHints) {
    TempDir dir;
    EncodeOptions o;
    o.samples = fixtures::counting_tone(2, 4410, 16);
    const std::string flac = encode(dir, "a.flac", o);
    const auto bytes = fixtures::read_bytes(flac);
    for (const char* name : {"Song.FLAC", "wrong.mp3", ".flac", "no_extension", "a.b.flac"}) {
        ASSERT_TRUE(fixtures::write_bytes(dir.file(name), bytes));
        auto src = open_pcm_source(dir.file(name));
        ASSERT_TRUE(src.ok()) << name << ": " << src.error();
        EXPECT_EQ(src->format.codec, "flac") << name;
        EXPECT_EQ(decode_all(*src).samples, o.samples) << name;
    }
}

}  // namespace
}  // namespace corvane::audio
