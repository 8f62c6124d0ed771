// The sample ring and the output source's fill operation under two threads:
// a decoder-like producer writes a counting pattern and an output-like consumer
// drains it in odd-sized buffers; every word must arrive once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "player.h"
#include "sample_ring.h"

namespace corvane::audio {
namespace {

TEST(SampleRing, WrapsAroundAndTellsFullFromEmpty) {
    auto [producer, consumer] = make_sample_ring(8);
    EXPECT_EQ(producer.free_words(), 8u);
    EXPECT_EQ(consumer.available(), 0u);

    std::vector<std::int32_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(producer.write(in.data(), in.size()), 8u);  // only what fits
    EXPECT_EQ(producer.free_words(), 0u);
    EXPECT_EQ(consumer.available(), 8u);

    std::vector<std::int32_t> out(5);
    EXPECT_EQ(consumer.read(out.data(), 5), 5u);
    EXPECT_EQ(out, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    // The next write wraps from the end of the array to its start.
    std::vector<std::int32_t> more = {10, 11, 12, 13, 14};
    EXPECT_EQ(producer.write(more.data(), more.size()), 5u);
    std::vector<std::int32_t> rest(8);
    EXPECT_EQ(consumer.read(rest.data(), 8), 8u);
    EXPECT_EQ(rest, (std::vector<std::int32_t>{6, 7, 8, 10, 11, 12, 13, 14}));
    EXPECT_EQ(consumer.available(), 0u);
    EXPECT_EQ(producer.free_words(), 8u);
}

TEST(SampleRing, PositionsSurviveManyLapsOfTheDoubledRange) {
    auto [producer, consumer] = make_sample_ring(6);
    std::int32_t next_in = 0;
    std::int32_t next_out = 0;
    for (int lap = 0; lap < 100; ++lap) {
        const std::size_t n = static_cast<std::size_t>(1 + lap % 6);
        std::vector<std::int32_t> block(n);
        for (auto& w : block) w = next_in++;
        ASSERT_EQ(producer.write(block.data(), n), n);
        std::vector<std::int32_t> out(n);
        ASSERT_EQ(consumer.read(out.data(), n), n);
        for (auto w : out) ASSERT_EQ(w, next_out++);
    }
}

TEST(SampleRing, DiscardedConsumerPublishesItsPosition) {
    auto [producer, consumer] = make_sample_ring(4);
    std::vector<std::int32_t> in = {1, 2, 3, 4};
    producer.write(in.data(), 4);
    {
        RingConsumer moved = std::move(consumer);
        std::vector<std::int32_t> out(3);
        moved.read(out.data(), 3);
    }
    EXPECT_EQ(producer.free_words(), 3u);
}

// Counting pattern through ring_push and fill_output on two threads; the
// consumer asks for buffers that are not whole frames, so only whole frames
// may be taken and the rest padded.
TEST(SampleRingThreads, CountingPatternArrivesInOrderThroughFillOutput) {
    constexpr std::size_t kChannels = 2;
    constexpr std::size_t kFrames = 400000;
    auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
    auto [producer, consumer] = make_sample_ring(kChannels * 4096);
    source->install_ring(std::move(consumer), kChannels);
    StopSignal stop;
    // The reader below takes frames as fast as it can: far faster than any
    // device, so the writer waits for room in the shortest sleeps.
    constexpr std::uint32_t kReaderPace = 100'000'000;

    std::thread writer([&, prod = std::move(producer)]() mutable {
        std::vector<std::int32_t> block;
        std::size_t frame = 0;
        std::size_t size = 1;
        while (frame < kFrames) {
            const std::size_t n = std::min(size, kFrames - frame);
            block.resize(n * kChannels);
            for (std::size_t i = 0; i < n; ++i) {
                block[i * 2] = static_cast<std::int32_t>(frame + i);
                block[i * 2 + 1] = -static_cast<std::int32_t>(frame + i);
            }
            ASSERT_TRUE(ring_push(prod, block.data(), block.size(), kChannels, kReaderPace, stop));
            frame += n;
            size = size * 7 % 5003 + 1;  // vary the block size
        }
        source->mark_source_finished();
    });

    std::vector<std::int32_t> buffer(777);
    std::size_t expected = 0;
    bool bad = false;
    std::size_t sizes[] = {777, 1, 3, 512, 129};
    std::size_t call = 0;
    while (!source->is_drained()) {
        const std::size_t n = sizes[call++ % 5];
        const std::size_t taken = source->fill_output(buffer.data(), n);
        if (taken % kChannels != 0) bad = true;
        for (std::size_t i = 0; i + 1 < taken; i += 2) {
            if (buffer[i] != static_cast<std::int32_t>(expected) || buffer[i + 1] != -static_cast<std::int32_t>(expected)) {
                bad = true;
            }
            ++expected;
        }
        for (std::size_t i = taken; i < n; ++i) {
            if (buffer[i] != 0) bad = true;
        }
        if (bad) break;
        if (taken == 0) std::this_thread::yield();
    }
    stop.request();
    writer.join();
    EXPECT_FALSE(bad) << "at frame " << expected;
    EXPECT_EQ(expected, kFrames);
    EXPECT_EQ(source->rendered_frames(), kFrames);
}

// Stopping a producer that waits for room returns promptly and reports false.
TEST(SampleRingThreads, StopReleasesAProducerWaitingForRoom) {
    auto [producer, consumer] = make_sample_ring(4);
    StopSignal stop;
    std::atomic<int> result{-1};
    std::thread writer([&, prod = std::move(producer)]() mutable {
        std::vector<std::int32_t> block(12, 7);
        result = ring_push(prod, block.data(), block.size(), 2, 44100, stop) ? 1 : 0;
    });
    while (consumer.available() < 4) std::this_thread::yield();
    stop.request();
    writer.join();
    EXPECT_EQ(result.load(), 0);
}

// A seek on the serve loop's thread races the output side: once the ring is
// detached, the rendered count is 0 and stays 0 until a new ring is installed,
// whatever the output thread was doing at that moment.
TEST(SampleRingThreads, SeekResetIsNeverOverwrittenByTheOutputSide) {
    auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
    std::atomic<bool> done{false};
    std::thread output([&] {
        std::vector<std::int32_t> buffer(64);
        while (!done.load()) source->fill_output(buffer.data(), buffer.size());
    });
    for (int round = 0; round < 300; ++round) {
        auto [producer, consumer] = make_sample_ring(2 * 4096);
        std::vector<std::int32_t> block(2 * 4096, 1);
        producer.write(block.data(), block.size());
        source->install_ring(std::move(consumer), 2);
        std::this_thread::yield();
        source->detach_ring();
        source->reset_rendered_frames();
        ASSERT_EQ(source->rendered_frames(), 0u);
        std::this_thread::yield();
        ASSERT_EQ(source->rendered_frames(), 0u) << "round " << round;
    }
    done = true;
    output.join();
}

}  // namespace
}  // namespace corvane::audio
