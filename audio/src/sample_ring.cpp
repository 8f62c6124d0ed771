/*
 * Passes 32-bit words from one producer thread to one consumer thread without a lock. Each end
 * advances a private position, copies the data first and then publishes the position with a
 * release store, which the other end reads with an acquire load. Both ends share ownership of the
 * ring, so its storage lasts until the later one lets go.
 */
#include "sample_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace corvane::audio {

SampleRing::SampleRing(std::size_t capacity) : capacity_(capacity) {
    // The bound keeps both the byte size and the position arithmetic, which runs past twice the
    // capacity, from overflowing.
    if (capacity == 0 || capacity > (SIZE_MAX / 2) / sizeof(std::int32_t)) {
        throw std::length_error("sample ring capacity out of range");
    }
    words_ = std::make_unique<std::int32_t[]>(capacity);
}

std::size_t RingProducer::free_words() noexcept {
    if (!ring_) return 0;
    // Pairs with the consumer's release store, so slots counted as free have already been copied
    // out. With capacity 8, read 13 and write 3, 3 + 16 - 13 = 6 words are held and 2 are free.
    cached_read_ = ring_->read_.load(std::memory_order_acquire);
    return ring_->capacity_ - ring_->occupied(cached_read_, write_);
}

std::size_t RingProducer::write(const std::int32_t* words, std::size_t n) noexcept {
    if (!ring_ || n == 0) return 0;
    const std::size_t count = std::min(n, free_words());
    if (count == 0) return 0;
    SampleRing& ring = *ring_;
    const std::size_t start = ring.slot(write_);
    // Splits the copy at the end of storage: with capacity 8, position 6 and 5 words, 2 go to
    // slots 6 and 7 and 3 to slot 0 onward.
    const std::size_t first = std::min(count, ring.capacity_ - start);
    std::memcpy(ring.words_.get() + start, words, first * sizeof(std::int32_t));
    if (count > first) {
        std::memcpy(ring.words_.get(), words + first, (count - first) * sizeof(std::int32_t));
    }
    write_ = ring.advance(write_, count);
    // Must follow the copies, or the consumer could read slots not yet filled.
    ring.write_.store(write_, std::memory_order_release);
    return count;
}

RingConsumer::RingConsumer(RingConsumer&& other) noexcept
    : ring_(std::move(other.ring_)), read_(other.read_), cached_write_(other.cached_write_) {
    other.ring_.reset();
}

RingConsumer& RingConsumer::operator=(RingConsumer&& other) noexcept {
    if (this != &other) {
        // The ring held so far gets its final read position before it is replaced.
        release();
        ring_ = std::move(other.ring_);
        read_ = other.read_;
        cached_write_ = other.cached_write_;
        other.ring_.reset();
    }
    return *this;
}

RingConsumer::~RingConsumer() { release(); }

void RingConsumer::release() noexcept {
    if (ring_) {
        ring_->read_.store(read_, std::memory_order_release);
        ring_.reset();
    }
}

std::size_t RingConsumer::available() noexcept {
    if (!ring_) return 0;
    cached_write_ = ring_->write_.load(std::memory_order_acquire);
    return ring_->occupied(read_, cached_write_);
}

std::size_t RingConsumer::read(std::int32_t* out, std::size_t n) noexcept {
    if (!ring_ || n == 0) return 0;
    const std::size_t count = std::min(n, available());
    if (count == 0) return 0;
    SampleRing& ring = *ring_;
    const std::size_t start = ring.slot(read_);
    const std::size_t first = std::min(count, ring.capacity_ - start);
    std::memcpy(out, ring.words_.get() + start, first * sizeof(std::int32_t));
    if (count > first) {
        std::memcpy(out + first, ring.words_.get(), (count - first) * sizeof(std::int32_t));
    }
    read_ = ring.advance(read_, count);
    // Stored only after the copy, since it allows the producer to overwrite these slots.
    ring.read_.store(read_, std::memory_order_release);
    return count;
}

std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity) {
    // Both ends start at position 0, so the ring begins empty. A capacity out of range throws
    // here.
    auto ring = std::make_shared<SampleRing>(capacity);
    return {RingProducer(ring), RingConsumer(ring)};
}

}  // namespace corvane::audio
