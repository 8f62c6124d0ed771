// The decoder thread against real sources: exact samples at the device rate,
// channel mapping, resampling to the end, decode errors, and stopping a
// decoder that waits for room and restarting it on the same source.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "fixtures.h"
#include "player.h"

namespace corvane::audio {
namespace {

namespace fx = corvane::audio::fixtures;
using namespace std::chrono_literals;

// Drains the output source like an output thread until it reports drained
// (or a decode error arrives), returning every word taken from the ring. The
// decoder pushes what it has before it sets an error, so once the error is
// seen the ring is emptied once more: it may have filled since the last read.
std::vector<std::int32_t> drain(OutputSource& output, std::size_t period = 441 * 2) {
    std::vector<std::int32_t> all;
    std::vector<std::int32_t> buffer(period);
    auto take = [&] {
        const std::size_t taken = output.fill_output(buffer.data(), buffer.size());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
        return taken;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!output.is_drained() && std::chrono::steady_clock::now() < deadline) {
        if (take() > 0) continue;
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(output.decode_error_mutex);
            failed = output.decode_error.has_value();
        }
        if (failed) {
            while (take() > 0) {
            }
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return all;
}

PlaybackSource open_wav(const std::string& path) {
    auto source = open_pcm_source(path);
    if (!source.ok()) throw std::runtime_error(source.error());
    return std::move(*source);
}

struct MapCase {
    std::uint16_t file_channels;
    std::uint16_t device_channels;
};

class DecoderMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(DecoderMapping, RingHoldsTheDecodedSamplesAfterChannelMapping) {
    const MapCase c = GetParam();
    fx::TempDir dir;
    const auto samples = fx::counting_tone(c.file_channels, 30000, 16);
    const std::string path = dir.file("count.wav");
    ASSERT_TRUE(fx::write_wav(path, 44100, c.file_channels, 16, samples));
    auto output = std::make_shared<OutputSource>();
    auto decoder = start_decoder_thread(open_wav(path), 44100, c.device_channels, output);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    std::optional<DecoderHandle> handle = std::move(*decoder);
    const auto words = drain(*output, 441 * c.device_channels);
    std::vector<std::int32_t> expected;
    map_channels(samples, c.file_channels, c.device_channels, expected);
    EXPECT_EQ(words.size(), expected.size());
    EXPECT_TRUE(words == expected);
    EXPECT_EQ(output->rendered_frames(), 30000u);
    EXPECT_TRUE(output->source_finished.load());
    EXPECT_FALSE(output->take_decode_error().has_value());
    EXPECT_TRUE(stop_decoder_thread(handle).has_value());
}

INSTANTIATE_TEST_SUITE_P(Channels, DecoderMapping,
                         ::testing::Values(MapCase{2, 2}, MapCase{1, 2}, MapCase{6, 2}, MapCase{2, 4}));

TEST(DecoderThread, ResamplesToTheDeviceRateAndFlushesTheEnd) {
    fx::TempDir dir;
    const std::uint64_t frames = 44100 + 500;  // not a whole number of chunks
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(fx::write_wav(path, 44100, 2, 16, fx::sine_tone(44100, 2, frames, 16, 1000.0, 0.5)));
    auto output = std::make_shared<OutputSource>();
    auto decoder = start_decoder_thread(open_wav(path), 48000, 2, output);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    std::optional<DecoderHandle> handle = std::move(*decoder);
    const auto words = drain(*output);
    const double expected = static_cast<double>(frames) * 48000 / 44100;
    // Everything comes out; at most the padded last chunk adds silence.
    EXPECT_GE(words.size() / 2.0, expected - 2);
    EXPECT_LE(words.size() / 2.0, expected + 1024.0 * 48000 / 44100 + 2);
    // The level survives the conversion.
    double peak = 0;
    for (std::size_t i = words.size() / 4; i < words.size() / 2; ++i) {
        peak = std::max(peak, std::abs(static_cast<double>(words[i]) / 2147483648.0));
    }
    EXPECT_NEAR(peak, 0.5, 0.01);
    stop_decoder_thread(handle);
}

TEST(DecoderThread, ConverterThatCannotBeBuiltFailsTheStartAndKeepsTheNewRing) {
    fx::TempDir dir;
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(fx::write_wav(path, 44100, 2, 16, fx::sine_tone(44100, 2, 1000)));
    PlaybackSource source = open_wav(path);
    std::get<PcmSource>(source).format.sample_rate = 0;
    auto output = std::make_shared<OutputSource>();
    auto decoder = start_decoder_thread(std::move(source), 48000, 2, output);
    ASSERT_FALSE(decoder.ok());
    EXPECT_FALSE(decoder.error().empty());
    std::lock_guard<std::mutex> lock(output->ring_mutex);
    EXPECT_TRUE(output->ring.has_value());
}

TEST(DecoderThread, ReadErrorLandsInTheErrorSlotAfterTheGoodAudio) {
    fx::TempDir dir;
    const std::string path = dir.file("cut.dsf");
    fx::DsfOptions o;
    o.channel_bytes = fx::dsd_pattern(2, 20000);
    o.truncate_to = 30000;
    ASSERT_TRUE(fx::write_dsf(path, o));
    auto dsd = open_dsd_file(path);
    ASSERT_TRUE(dsd.ok()) << dsd.error();
    auto output = std::make_shared<OutputSource>(OutputMode::Dop, 2);
    auto decoder = start_decoder_thread(std::move(*dsd), 176400, 2, output);
    ASSERT_TRUE(decoder.ok());
    std::optional<DecoderHandle> handle = std::move(*decoder);
    const auto words = drain(*output);
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(output->take_decode_error().value_or(""), "read failed: failed to fill whole buffer");
    EXPECT_TRUE(output->source_finished.load());
    EXPECT_TRUE(stop_decoder_thread(handle).has_value());
}

// A converter that passes its input through unchanged, with scripted faults:
// the final (short) chunk refused, the flush refused, or an exception thrown.
class ScriptedConverter final : public SampleRateConverter {
public:
    enum class Fault { FinalChunk, Flush, Throw };
    ScriptedConverter(Fault fault, unsigned channels) : fault_(fault), channels_(channels) {}

    Result<void> process(const float* const* planar, std::size_t frames, std::vector<float>& out) override {
        if (fault_ == Fault::Throw) throw std::runtime_error("converter exploded");
        if (fault_ == Fault::FinalChunk && frames < Resampler::kChunkFrames) return fail("final chunk refused");
        for (std::size_t f = 0; f < frames; ++f) {
            for (unsigned c = 0; c < channels_; ++c) out.push_back(planar[c][f]);
        }
        return {};
    }
    Result<void> flush(std::vector<float>& out) override {
        if (fault_ == Fault::Flush) {
            out.push_back(0.25f);  // what came out before the failure is still played
            out.push_back(0.25f);
            return fail("flush refused");
        }
        return {};
    }

private:
    Fault fault_;
    unsigned channels_;
};

// The end of a resampled track is never lost without a word: a converter
// failure at the end still delivers every sample produced and reports the
// failure, and an exception inside the decoder thread becomes a decode error
// instead of ending the process.
TEST(DecoderThread, ConverterFaultsAtTheEndAreReportedAfterTheAudio) {
    using Fault = ScriptedConverter::Fault;
    struct Case {
        Fault fault;
        std::size_t frames_played;  // of the 3000-frame file
        std::vector<std::int32_t> extra;
        std::string error;
    } cases[] = {
        {Fault::Flush, 3000, {0x20000000, 0x20000000}, "resample failed: flush refused"},
        {Fault::FinalChunk, 2048, {}, "resample failed: final chunk refused"},
        {Fault::Throw, 0, {}, "decode failed: converter exploded"},
    };
    fx::TempDir dir;
    const auto samples = fx::counting_tone(2, 3000, 16);  // two whole chunks and a rest
    const std::string path = dir.file("count.wav");
    ASSERT_TRUE(fx::write_wav(path, 44100, 2, 16, samples));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto output = std::make_shared<OutputSource>();
        const ConverterFactory factory = [&](std::uint32_t in, std::uint32_t out, unsigned channels)
            -> Result<std::unique_ptr<SampleRateConverter>> {
            EXPECT_EQ(in, 44100u);
            EXPECT_EQ(out, 48000u);
            return std::unique_ptr<SampleRateConverter>(new ScriptedConverter(c.fault, channels));
        };
        auto decoder = start_decoder_thread(open_wav(path), 48000, 2, output, factory);
        ASSERT_TRUE(decoder.ok()) << decoder.error();
        std::optional<DecoderHandle> handle = std::move(*decoder);
        const auto words = drain(*output);
        std::vector<std::int32_t> expected(samples.begin(), samples.begin() + c.frames_played * 2);
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(words.size(), expected.size());
        EXPECT_TRUE(words == expected);
        EXPECT_EQ(output->take_decode_error().value_or(""), c.error);
        // The error is set before the source is marked finished (so that the
        // serve loop never takes a failed end for a drained one), and drain()
        // returns on the error: the thread is joined before the mark is read.
        // A thread that ended by an exception has no source to hand back.
        EXPECT_EQ(stop_decoder_thread(handle).has_value(), c.fault != Fault::Throw);
        EXPECT_TRUE(output->source_finished.load());
    }
}

TEST(DecoderThread, StopWhileWaitingForRoomReturnsTheSourceForARestart) {
    fx::TempDir dir;
    const std::uint32_t rate = 44100;
    const auto samples = fx::counting_tone(2, rate * 4, 16);
    const std::string path = dir.file("count.wav");
    ASSERT_TRUE(fx::write_wav(path, rate, 2, 16, samples));
    auto output = std::make_shared<OutputSource>();
    auto decoder = start_decoder_thread(open_wav(path), rate, 2, output);
    ASSERT_TRUE(decoder.ok());
    std::optional<DecoderHandle> handle = std::move(*decoder);
    // Nobody drains: the decoder fills its one-second ring until a whole block
    // no longer fits, and waits. That is once the ring is three-quarters full
    // or more and stays as it is.
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::size_t last = 0;
        int unchanged = 0;
        while (unchanged < 10 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            std::size_t held = 0;
            {
                std::lock_guard<std::mutex> lock(output->ring_mutex);
                held = output->ring->available();
            }
            unchanged = held >= rate * 2 * 3 / 4 && held == last ? unchanged + 1 : 0;
            last = held;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the decoder never filled its ring";
    }
    std::optional<PlaybackSource> source = stop_decoder_thread(handle);
    ASSERT_TRUE(source.has_value());
    EXPECT_FALSE(handle.has_value());
    EXPECT_FALSE(output->source_finished.load());

    // Seek the returned source and play on from there on a new ring.
    output->detach_ring();
    ASSERT_TRUE(seek_source(*source, 2500).ok());
    output->reset_rendered_frames();
    auto restarted = start_decoder_thread(std::move(*source), rate, 2, output);
    ASSERT_TRUE(restarted.ok());
    handle = std::move(*restarted);
    const auto words = drain(*output);
    const std::vector<std::int32_t> expected(samples.begin() + rate * 5 / 2 * 2, samples.end());
    EXPECT_EQ(words.size(), expected.size());
    EXPECT_TRUE(words == expected);
    stop_decoder_thread(handle);
}

TEST(DecoderThread, DroppedHandleStopsAndJoinsItsThread) {
    fx::TempDir dir;
    const std::string path = dir.file("count.wav");
    ASSERT_TRUE(fx::write_wav(path, 44100, 2, 16, fx::counting_tone(2, 44100 * 3, 16)));
    auto output = std::make_shared<OutputSource>();
    {
        auto decoder = start_decoder_thread(open_wav(path), 44100, 2, output);
        ASSERT_TRUE(decoder.ok());
        std::this_thread::sleep_for(20ms);  // let it fill the ring and wait for room
    }  // no stop_decoder_thread: the handle itself stops the thread
    EXPECT_FALSE(output->source_finished.load());
    // A session ended while its decoder runs leaves nothing running either.
    PlaybackSession session;
    session.output = output;
    auto decoder = start_decoder_thread(open_wav(path), 44100, 2, output);
    ASSERT_TRUE(decoder.ok());
    session.decoder = std::move(*decoder);
    stop_session(session);
    EXPECT_FALSE(session.decoder.has_value());
    EXPECT_EQ(session.output, nullptr);
}

TEST(PlaybackPosition, ArithmeticTruncatesAndSaturates) {
    struct Case {
        std::uint64_t base;
        std::uint64_t frames;
        std::uint32_t rate;
        std::uint64_t expected;
    } cases[] = {
        {1000, 72000, 48000, 2500},
        {90000, 24000, 48000, 90500},
        {0, 1, 44100, 0},
        {0, 44099, 44100, 999},
        {5, 7, 0, 7005},  // a rate of 0 counts as 1
        {0, UINT64_MAX, 1, UINT64_MAX},
        {0, UINT64_MAX, 48000, UINT64_MAX / 48000 * 1000 + (UINT64_MAX % 48000) * 1000 / 48000},
        {UINT64_MAX, 48000, 48000, UINT64_MAX},
        {UINT64_MAX - 1000, 48000, 48000, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playback_position_ms(c.base, c.frames, c.rate), c.expected) << c.base << " " << c.frames << " " << c.rate;
    }
}

}  // namespace
}  // namespace corvane::audio
