/*
 * Turns raw property reads into owned C++ values and supplies the HAL used on the running machine.
 * Variable-size reads go through get_property_bytes, which asks for the size, then for the data,
 * and hands back either bytes or a failure text; the array helper decodes those bytes further.
 * Buffer lists have a matching encoder and decoder that share one byte layout. SystemHal answers
 * the device-list query with an empty list and refuses other object calls, so only its process id,
 * clock and sleep do real work.
 */
#include "backend/hal.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace corvane::audio::hal {

std::string selector_text(Selector selector) {
  auto code = static_cast<std::uint32_t>(selector);
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

// The status is printed as a signed decimal, not as its four characters: kErrBadObject ('!obj')
// appears as 560947818.
std::string status_failure_text(const char* call, Status status) {
  return std::string(call) + " failed (OSStatus " + std::to_string(status) + ")";
}

ReadResult<std::vector<std::uint8_t>> get_property_bytes(Hal& hal, ObjectId object,
                                                         const PropertyAddress& address) {
  std::uint32_t size = 0;
  Status status = hal.get_property_data_size(object, address, size);
  if (status != kNoError) return {std::nullopt, status_failure_text("AudioObjectGetPropertyDataSize", status)};
  // No property we read comes anywhere near this; a size beyond it is a
  // broken answer, not a reason to try a huge allocation.
  if (size > kMaxPropertyBytes) {
    return {std::nullopt, status_failure_text("AudioObjectGetPropertyDataSize", kErrBadPropertySize)};
  }
  // Starts at the announced size; the second call may report fewer bytes, and the tail is then cut
  // off so that callers never decode the zero fill as data.
  std::vector<std::uint8_t> bytes(size, 0);
  std::uint32_t returned = size;
  // A non-null pointer even for an empty value.
  std::uint8_t empty = 0;
  status = hal.get_property_data(object, address, returned, bytes.empty() ? &empty : bytes.data());
  if (status != kNoError) return {std::nullopt, status_failure_text("AudioObjectGetPropertyData", status)};
  // Never trust a reported size beyond the buffer we handed over.
  if (returned < bytes.size()) bytes.resize(returned);
  return {std::move(bytes), {}};
}

// Drops the failure text, so callers learn only that the read failed. An empty value is still a
// success and gives an empty vector; 10 bytes give two values.
std::optional<std::vector<std::uint32_t>> get_u32_array_property(Hal& hal, ObjectId object,
                                                                  const PropertyAddress& address) {
  auto bytes = get_property_bytes(hal, object, address);
  if (!bytes.ok()) return std::nullopt;
  return array_from_bytes<std::uint32_t>(*bytes.value);
}

std::optional<std::string> get_cfstring_property(Hal& hal, ObjectId object,
                                                 const PropertyAddress& address) {
  StringRef text;
  if (hal.get_string_property(object, address, text) != kNoError) return std::nullopt;
  // StringRef is itself an optional, so a null reference passes through as nothing and looks the
  // same to the caller as a failed read.
  return text;
}

std::vector<std::uint8_t> buffer_list_bytes(const std::vector<std::uint32_t>& channels_per_buffer) {
  // Zero fill also covers the padding between the 32-bit count and the first buffer. With 8-byte
  // pointers, two buffers take 8 + 2 * 16 = 40 bytes.
  std::vector<std::uint8_t> bytes(kBufferListHeaderBytes + channels_per_buffer.size() * kBufferListEntryBytes, 0);
  auto count = static_cast<std::uint32_t>(channels_per_buffer.size());
  std::memcpy(bytes.data(), &count, sizeof(count));
  for (std::size_t i = 0; i < channels_per_buffer.size(); ++i) {
    Buffer buffer;
    buffer.number_channels = channels_per_buffer[i];
    std::memcpy(bytes.data() + kBufferListHeaderBytes + i * kBufferListEntryBytes, &buffer, sizeof(buffer));
  }
  return bytes;
}

std::optional<std::vector<std::uint32_t>> buffer_list_channels(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t count = 0;
  if (bytes.size() < sizeof(count)) return std::nullopt;
  std::memcpy(&count, bytes.data(), sizeof(count));
  // The size is compared before subtracting because the arithmetic is unsigned: 4 bytes minus an
  // 8-byte header would wrap to a huge buffer count.
  std::size_t held = bytes.size() < kBufferListHeaderBytes
                         ? 0
                         : (bytes.size() - kBufferListHeaderBytes) / kBufferListEntryBytes;
  // The smaller number wins, so every copy below stays inside the bytes. An image of 40 bytes
  // claiming 5 buffers yields 2 with 8-byte pointers.
  std::size_t n = count < held ? count : held;
  std::vector<std::uint32_t> channels(n);
  for (std::size_t i = 0; i < n; ++i) {
    Buffer buffer;
    // Copied out rather than read through a cast pointer, which avoids alignment and aliasing
    // trouble with a plain byte vector.
    std::memcpy(&buffer, bytes.data() + kBufferListHeaderBytes + i * kBufferListEntryBytes, sizeof(buffer));
    channels[i] = buffer.number_channels;
  }
  return channels;
}

namespace {

// Linux has no CoreAudio: an empty device list, no default device, no streams.
class SystemHal final : public Hal {
 public:
  Status get_property_data_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) override {
    // Success with size 0, not an error: get_property_bytes then returns an empty value, and
    // listing devices can end normally with none.
    if (object == kSystemObject && address.selector == Selector::Devices) {
      size = 0;
      return kNoError;
    }
    return refuse(object);
  }
  Status get_property_data(ObjectId object, const PropertyAddress& address, std::uint32_t& io_size,
                           void*) override {
    if (object == kSystemObject && address.selector == Selector::Devices) {
      io_size = 0;
      return kNoError;
    }
    return refuse(object);
  }
  Status get_string_property(ObjectId object, const PropertyAddress&, StringRef&) override { return refuse(object); }
  Status set_property_data(ObjectId object, const PropertyAddress&, std::uint32_t, const void*) override {
    return refuse(object);
  }
  Status create_io_proc_id(ObjectId, IoProc, void*, IoProcId&) override { return kErrBadObject; }
  Status start_device(ObjectId, IoProcId) override { return kErrBadObject; }
  Status stop_device(ObjectId, IoProcId) override { return kErrBadObject; }
  Status destroy_io_proc_id(ObjectId, IoProcId) override { return kErrBadObject; }

  std::int32_t process_id() override { return static_cast<std::int32_t>(::getpid()); }

  std::uint64_t monotonic_nanos() override {
    timespec now{};
#ifdef CLOCK_UPTIME_RAW
    clock_gettime(CLOCK_UPTIME_RAW, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  }

  void sleep_nanos(std::uint64_t nanos) override {
    // nanosleep rejects a nanosecond field of a full second or more, hence the split:
    // 1'500'000'000 becomes 1 s and 500'000'000 ns. When a signal interrupts the sleep, the loop
    // continues with the time left, so the wait is not cut short.
    timespec request{static_cast<time_t>(nanos / 1'000'000'000u), static_cast<long>(nanos % 1'000'000'000u)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
  }

 private:
  // The system object exists but lacks the property; any other id names no object here, so the two
  // cases get different codes.
  static Status refuse(ObjectId object) { return object == kSystemObject ? kErrUnknownProperty : kErrBadObject; }
};

}  // namespace

std::shared_ptr<Hal> system_hal() {
  // Built on the first call, once even with concurrent callers, and then shared; SystemHal holds
  // no data members, so sharing it adds no state.
  static const std::shared_ptr<Hal> instance = std::make_shared<SystemHal>();
  return instance;
}

}  // namespace corvane::audio::hal
