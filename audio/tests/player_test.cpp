// The output side's fill operation: whole frames from the ring, padding by
// mode, DoP framing across calls, pause, and when the playback counts as drained.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player.h"

namespace corvane::audio {
namespace {

std::shared_ptr<OutputSource> source_with(OutputMode mode, std::size_t channels, std::vector<std::int32_t> words) {
    auto source = std::make_shared<OutputSource>(mode, mode == OutputMode::Pcm ? 0 : channels);
    auto [producer, consumer] = make_sample_ring(channels * 4096);
    producer.write(words.data(), words.size());
    source->install_ring(std::move(consumer), channels);
    return source;
}

std::vector<std::int32_t> fill(OutputSource& source, std::size_t n, std::size_t* taken = nullptr) {
    std::vector<std::int32_t> out(n, 0x12345678);
    const std::size_t t = source.fill_output(out.data(), n);
    if (taken) *taken = t;
    return out;
}

constexpr std::int32_t w(std::uint32_t v) { return static_cast<std::int32_t>(v); }

TEST(FillOutput, TakesWholeFramesOnlyAndPadsTheRest) {
    auto source = source_with(OutputMode::Pcm, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::size_t taken = 0;
    EXPECT_EQ(fill(*source, 3, &taken), (std::vector<std::int32_t>{1, 2, 0}));
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(source->rendered_frames(), 1u);
    EXPECT_EQ(fill(*source, 10, &taken), (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    EXPECT_EQ(taken, 8u);
    EXPECT_EQ(source->rendered_frames(), 5u);
}

TEST(FillOutput, EmptyRingPadsBySilenceOfTheMode) {
    struct Case {
        OutputMode mode;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {OutputMode::Pcm, {0, 0, 0, 0, 0}},
        {OutputMode::NativeDsd, {0x69696969, 0x69696969, 0x69696969, 0x69696969, 0x69696969}},
        {OutputMode::Dop, {w(0x05696900), w(0x05696900), w(0xFA696900), w(0xFA696900), w(0x05696900)}},
    };
    for (const auto& c : cases) {
        auto source = source_with(c.mode, 2, {});
        EXPECT_EQ(fill(*source, 5), c.expected) << static_cast<int>(c.mode);
    }
    // Without any ring at all (before the decoder starts) it is the same.
    OutputSource bare(OutputMode::NativeDsd, 2);
    EXPECT_EQ(fill(bare, 2), (std::vector<std::int32_t>{0x69696969, 0x69696969}));
}

TEST(FillOutput, DopMarkersAlternatePerFrameAndCarryAcrossCalls) {
    auto source = source_with(OutputMode::Dop, 2, {0x0000ABCD, 0x00001234, 0x0000FFFF, 0x00000001});
    // Two ring frames, then padding; the last frame of the call is short (5 words).
    EXPECT_EQ(fill(*source, 5), (std::vector<std::int32_t>{w(0x05ABCD00), w(0x05123400), w(0xFAFFFF00),
                                                           w(0xFA000100), w(0x05696900)}));
    // The short frame counted as one frame, so the next call starts with 0xFA.
    EXPECT_EQ(fill(*source, 4),
              (std::vector<std::int32_t>{w(0xFA696900), w(0xFA696900), w(0x05696900), w(0x05696900)}));
    // Pausing does not break the alternation.
    source->set_paused(true);
    EXPECT_EQ(fill(*source, 2), (std::vector<std::int32_t>{w(0xFA696900), w(0xFA696900)}));
    // Only the low 16 bits of a ring word are DSD data.
    auto high = source_with(OutputMode::Dop, 1, {w(0xFFFF1234)});
    EXPECT_EQ(fill(*high, 1), (std::vector<std::int32_t>{w(0x05123400)}));
}

TEST(FillOutput, PausedTakesNothingAndNeverDrains) {
    auto source = source_with(OutputMode::Pcm, 2, {1, 2});
    source->mark_source_finished();
    source->set_paused(true);
    std::size_t taken = 9;
    EXPECT_EQ(fill(*source, 4, &taken), (std::vector<std::int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(source->rendered_frames(), 0u);
    EXPECT_FALSE(source->is_drained());
    source->set_paused(false);
    EXPECT_EQ(fill(*source, 4), (std::vector<std::int32_t>{1, 2, 0, 0}));
    EXPECT_TRUE(source->is_drained());
}

TEST(FillOutput, DrainsOnlyAfterTheSourceFinishedAndTheRingEmptied) {
    auto source = source_with(OutputMode::Pcm, 2, {1, 2, 3, 4});
    fill(*source, 2);
    EXPECT_FALSE(source->is_drained());
    fill(*source, 4);  // short, but the source has not finished
    EXPECT_FALSE(source->is_drained());
    auto finished = source_with(OutputMode::Pcm, 2, {1, 2, 3, 4});
    finished->mark_source_finished();
    fill(*finished, 2);  // fully served: not drained although the ring now holds one frame
    EXPECT_FALSE(finished->is_drained());
    fill(*finished, 2);  // fully served again, ring empty now
    EXPECT_FALSE(finished->is_drained());
    fill(*finished, 2);
    EXPECT_TRUE(finished->is_drained());
}

TEST(FillOutput, SeekDropsQueuedWordsResetsCountAndClearsStaleEnd) {
    auto source = source_with(OutputMode::Pcm, 2, {1, 2, 3, 4, 5, 6});
    fill(*source, 2);
    source->mark_source_finished();
    fill(*source, 8);
    ASSERT_TRUE(source->is_drained());
    source->detach_ring();
    source->reset_rendered_frames();
    EXPECT_EQ(source->rendered_frames(), 0u);
    EXPECT_FALSE(source->is_drained());
    // Between the seek and the next decoder the output plays padding and counts nothing.
    EXPECT_EQ(fill(*source, 4), (std::vector<std::int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(source->rendered_frames(), 0u);
    EXPECT_FALSE(source->is_drained());
    // A new, still empty ring does not inherit the old decoder's finished flag.
    source->mark_source_finished();
    auto [producer, consumer] = make_sample_ring(2 * 4096);
    source->install_ring(std::move(consumer), 2);
    fill(*source, 4);
    EXPECT_FALSE(source->is_drained());
}

TEST(FillOutput, DecodeErrorIsTakenOnce) {
    OutputSource source;
    EXPECT_FALSE(source.take_decode_error().has_value());
    source.set_decode_error("decode failed: boom");
    EXPECT_EQ(source.take_decode_error().value_or(""), "decode failed: boom");
    EXPECT_FALSE(source.take_decode_error().has_value());
    // An output thread that gives up reports through the backends' interface
    // into the same slot, so the serve loop ends the playback as failed.
    OutputFill& output_side = source;
    output_side.report_output_failure("std::bad_alloc");
    EXPECT_EQ(source.take_decode_error().value_or(""), "output failed: std::bad_alloc");
}

TEST(MapChannels, CopiesMonoDropsExtraAndSilencesMissingChannels) {
    struct Case {
        std::vector<std::int32_t> in;
        std::size_t from;
        std::size_t to;
        std::vector<std::int32_t> out;
    } cases[] = {
        {{1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
        {{1, 2}, 1, 2, {1, 1, 2, 2}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 6, 2, {1, 2, 7, 8}},
        {{1, 2, 3, 4}, 2, 4, {1, 2, 0, 0, 3, 4, 0, 0}},
        {{1, 2, 3, 4, 5}, 2, 3, {1, 2, 0, 3, 4, 0}},  // the partial frame is dropped
        {{7}, 1, 1, {7}},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> out;
        map_channels(c.in, c.from, c.to, out);
        EXPECT_EQ(out, c.out) << c.from << "->" << c.to;
    }
}

}  // namespace
}  // namespace corvane::audio
