// Lock-free single-producer single-consumer ring of 32-bit sample words.
//
// The decoder thread owns the producer end and the output side (a real-time
// thread) owns the consumer end. Positions run over twice the capacity so a
// full ring and an empty ring can be told apart without a separate counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::audio {

class SampleRing {
public:
    // Capacity in words; must be at least 1.
    explicit SampleRing(std::size_t capacity);
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Words held between a read position and a write position.
    std::size_t occupied(std::size_t read, std::size_t write) const noexcept {
        return write >= read ? write - read : write + 2 * capacity_ - read;
    }
    std::size_t slot(std::size_t position) const noexcept {
        return position < capacity_ ? position : position - capacity_;
    }
    std::size_t advance(std::size_t position, std::size_t n) const noexcept {
        const std::size_t next = position + n;
        return next < 2 * capacity_ ? next : next - 2 * capacity_;
    }

private:
    friend class RingProducer;
    friend class RingConsumer;

    std::unique_ptr<std::int32_t[]> words_;
    std::size_t capacity_;
    // Each position on its own line so the two threads do not fight over one.
    alignas(128) std::atomic<std::size_t> read_{0};
    alignas(128) std::atomic<std::size_t> write_{0};
};

class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

    bool valid() const noexcept { return ring_ != nullptr; }
    std::size_t capacity() const noexcept { return ring_ ? ring_->capacity() : 0; }
    // Reloads the consumer's position and answers the room left.
    std::size_t free_words() noexcept;
    // Copies up to n words (as many as fit) and publishes them; returns how many.
    std::size_t write(const std::int32_t* words, std::size_t n) noexcept;

private:
    std::shared_ptr<SampleRing> ring_;
    std::size_t write_ = 0;
    std::size_t cached_read_ = 0;
};

class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
    RingConsumer(RingConsumer&& other) noexcept;
    RingConsumer& operator=(RingConsumer&& other) noexcept;
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;
    // Publishes the read position before letting go of the ring.
    ~RingConsumer();

    bool valid() const noexcept { return ring_ != nullptr; }
    // Reloads the producer's position and answers the words ready to read.
    std::size_t available() noexcept;
    // Copies up to n words (as many as are there) out and publishes; returns how many.
    std::size_t read(std::int32_t* out, std::size_t n) noexcept;

private:
    void release() noexcept;

    std::shared_ptr<SampleRing> ring_;
    std::size_t read_ = 0;
    std::size_t cached_write_ = 0;
};

// A new ring of the given capacity, split into its two ends.
std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity);

}  // namespace corvane::audio
