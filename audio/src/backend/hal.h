// Our own small hardware-abstraction layer for the CoreAudio backend.
//
// The backend needs only a handful of things from the system: audio-object
// property reads and writes, I/O procedure creation, start and stop, the
// process id, a monotonic clock and a sleep. They sit behind the `Hal`
// interface so the backend's decisions (what it reads, in which order it
// writes, what it restores) run the same against the real system and against
// the in-memory `SimulatedHal` the tests use.
//
// Selectors, scopes, format ids and transport types are the platform's
// four-character codes written out as our own constants. Device names and
// UIDs travel as `StringRef` (null or UTF-8 text), which stands in for the
// platform's reference-counted strings.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::audio::hal {

using ObjectId = std::uint32_t;
using Status = std::int32_t;  // 0 is success, anything else a failure

// 'abcd' -> the code with 'a' as its most significant byte.
constexpr std::uint32_t fourcc(const char (&code)[5]) noexcept {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr Status kNoError = 0;
// Failure codes our HAL implementations return.
inline constexpr Status kErrUnknownProperty = static_cast<Status>(fourcc("who?"));
inline constexpr Status kErrBadObject = static_cast<Status>(fourcc("!obj"));
inline constexpr Status kErrBadPropertySize = static_cast<Status>(fourcc("!siz"));
inline constexpr Status kErrIllegalOperation = static_cast<Status>(fourcc("nope"));
inline constexpr Status kErrUnsupportedOperation = static_cast<Status>(fourcc("unop"));
inline constexpr Status kErrUnspecified = static_cast<Status>(fourcc("what"));

inline constexpr ObjectId kUnknownObject = 0;
inline constexpr ObjectId kSystemObject = 1;

enum class Selector : std::uint32_t {
  Devices = fourcc("dev#"),                      // system: device ids
  DefaultOutputDevice = fourcc("dOut"),          // system: device id
  DeviceUid = fourcc("uid "),                    // device: string
  Name = fourcc("lnam"),                         // device: string
  StreamConfiguration = fourcc("slay"),          // device, output: buffer list
  AvailableNominalSampleRates = fourcc("nsr#"),  // device: ValueRange[]
  Streams = fourcc("stm#"),                      // device, output: stream ids
  AvailablePhysicalFormats = fourcc("pfta"),     // stream: StreamRangedDescription[]
  TransportType = fourcc("tran"),                // device: four-character code
  VolumeScalar = fourcc("volm"),                 // device, output: float
  HogMode = fourcc("oink"),                      // device: owning pid, -1 when free
  NominalSampleRate = fourcc("nsrt"),            // device: double, Hz
  PhysicalFormat = fourcc("pft "),               // stream: StreamBasicDescription
  SupportsMixing = fourcc("mix?"),               // device: uint32
  VirtualFormat = fourcc("sfmt"),                // stream: StreamBasicDescription
  BufferFrameSize = fourcc("fsiz"),              // device: uint32 frames
};

enum class Scope : std::uint32_t {
  Global = fourcc("glob"),
  Output = fourcc("outp"),
};

using Element = std::uint32_t;
inline constexpr Element kElementMain = 0;

struct PropertyAddress {
  Selector selector{};
  Scope scope = Scope::Global;
  Element element = kElementMain;

  auto operator<=>(const PropertyAddress&) const = default;
};

constexpr PropertyAddress global(Selector selector, Element element = kElementMain) noexcept {
  return {selector, Scope::Global, element};
}
constexpr PropertyAddress output(Selector selector, Element element = kElementMain) noexcept {
  return {selector, Scope::Output, element};
}

// "dev#" and similar, for logs and test messages.
std::string selector_text(Selector selector);

// ---------------------------------------------------------------------------
// Stream descriptions.

inline constexpr std::uint32_t kFormatLinearPcm = fourcc("lpcm");

inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

struct ValueRange {
  double minimum = 0;
  double maximum = 0;
};

struct StreamBasicDescription {
  double sample_rate = 0;
  std::uint32_t format_id = 0;
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;
  std::uint32_t reserved = 0;

  bool operator==(const StreamBasicDescription&) const = default;
};

struct StreamRangedDescription {
  StreamBasicDescription format;
  ValueRange sample_rate_range;
};

static_assert(sizeof(ValueRange) == 16);
static_assert(sizeof(StreamBasicDescription) == 40);
static_assert(sizeof(StreamRangedDescription) == 56);

// Transport types ('tran').
inline constexpr std::uint32_t kTransportBuiltIn = fourcc("bltn");
inline constexpr std::uint32_t kTransportUsb = fourcc("usb ");
inline constexpr std::uint32_t kTransportHdmi = fourcc("hdmi");
inline constexpr std::uint32_t kTransportDisplayPort = fourcc("dprt");
inline constexpr std::uint32_t kTransportBluetooth = fourcc("blue");
inline constexpr std::uint32_t kTransportBluetoothLe = fourcc("blea");
inline constexpr std::uint32_t kTransportAirPlay = fourcc("airp");
inline constexpr std::uint32_t kTransportThunderbolt = fourcc("thun");
inline constexpr std::uint32_t kTransportVirtual = fourcc("virt");
inline constexpr std::uint32_t kTransportAggregate = fourcc("grup");

// ---------------------------------------------------------------------------
// Buffers.

// One buffer of a buffer list.
struct Buffer {
  std::uint32_t number_channels = 0;
  std::uint32_t data_byte_size = 0;
  void* data = nullptr;
};
static_assert(sizeof(Buffer) == 16 || sizeof(void*) != 8);

// Byte layout of a buffer list as a property value ('slay'): a 32-bit count,
// padded to the alignment of the buffers that follow, then that many buffers.
inline constexpr std::size_t kBufferListHeaderBytes = alignof(Buffer) > 4 ? alignof(Buffer) : 4;
inline constexpr std::size_t kBufferListEntryBytes = sizeof(Buffer);

// The device's output buffers for one I/O cycle.
struct OutputBuffers {
  Buffer* buffers = nullptr;
  std::uint32_t count = 0;
};

// Called on the HAL's real-time I/O thread, between start and stop.
using IoProc = Status (*)(ObjectId device, OutputBuffers output, void* context);

using IoProcId = std::uintptr_t;  // 0 is never a valid id

// Stand-in for a platform string reference: null, or a text in UTF-8.
using StringRef = std::optional<std::string>;

// ---------------------------------------------------------------------------

class Hal {
 public:
  virtual ~Hal() = default;

  // Property reads: the size in bytes, then the data. For get_property_data,
  // io_size is the capacity of data on entry and the bytes written on return.
  virtual Status get_property_data_size(ObjectId object, const PropertyAddress& address,
                                        std::uint32_t& size) = 0;
  virtual Status get_property_data(ObjectId object, const PropertyAddress& address,
                                   std::uint32_t& io_size, void* data) = 0;
  // A string-valued property ('uid ', 'lnam'). out may be set to null even on success.
  virtual Status get_string_property(ObjectId object, const PropertyAddress& address,
                                     StringRef& out) = 0;
  virtual Status set_property_data(ObjectId object, const PropertyAddress& address,
                                   std::uint32_t size, const void* data) = 0;

  virtual Status create_io_proc_id(ObjectId device, IoProc proc, void* context, IoProcId& out) = 0;
  virtual Status start_device(ObjectId device, IoProcId proc) = 0;
  // Returns only once the I/O procedure is no longer running.
  virtual Status stop_device(ObjectId device, IoProcId proc) = 0;
  virtual Status destroy_io_proc_id(ObjectId device, IoProcId proc) = 0;

  virtual std::int32_t process_id() = 0;
  // Monotonic clock in nanoseconds (uptime on macOS).
  virtual std::uint64_t monotonic_nanos() = 0;
  virtual void sleep_nanos(std::uint64_t nanos) = 0;
};

// The HAL of the machine we run on. On Linux there is no CoreAudio: it lists
// no devices, has no default device and refuses everything else.
std::shared_ptr<Hal> system_hal();

// ---------------------------------------------------------------------------
// Typed reads shared by the backend and its tests. Every failure is a text
// "{call} failed (OSStatus {status})".

std::string status_failure_text(const char* call, Status status);

template <class T>
struct ReadResult {
  std::optional<T> value;
  std::string error;  // empty when value is present

  bool ok() const noexcept { return value.has_value(); }
};

// Largest property value a variable-size read accepts.
inline constexpr std::uint32_t kMaxPropertyBytes = 16u << 20;

// Variable-size read: size first, then the data into a zero-filled buffer of
// that size; the result holds exactly the bytes the second call reports.
ReadResult<std::vector<std::uint8_t>> get_property_bytes(Hal& hal, ObjectId object,
                                                         const PropertyAddress& address);

// The bytes as consecutive unsigned 32-bit values; a trailing partial value is dropped.
std::optional<std::vector<std::uint32_t>> get_u32_array_property(Hal& hal, ObjectId object,
                                                                  const PropertyAddress& address);

// A string property; nothing when the read fails or the reference is null.
std::optional<std::string> get_cfstring_property(Hal& hal, ObjectId object,
                                                 const PropertyAddress& address);

// Fixed-size read of a trivially copyable value. A read that returns fewer
// bytes than the value holds counts as failed: the rest would be made up.
template <class T>
ReadResult<T> get_fixed_property(Hal& hal, ObjectId object, const PropertyAddress& address) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  std::uint32_t size = sizeof(T);
  Status status = hal.get_property_data(object, address, size, &value);
  if (status != kNoError) return {std::nullopt, status_failure_text("AudioObjectGetPropertyData", status)};
  if (size < sizeof(T)) {
    return {std::nullopt,
            status_failure_text("AudioObjectGetPropertyData", kErrBadPropertySize)};
  }
  return {value, {}};
}

// Fixed-size write; empty text on success.
template <class T>
std::string set_fixed_property(Hal& hal, ObjectId object, const PropertyAddress& address,
                               const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  Status status = hal.set_property_data(object, address, sizeof(T), &value);
  if (status != kNoError) return status_failure_text("AudioObjectSetPropertyData", status);
  return {};
}

// Values in byte images, as property stores keep them.
template <class T>
std::vector<std::uint8_t> to_bytes(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

template <class T>
std::vector<std::uint8_t> array_to_bytes(const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Whole T values found in bytes, in order; a trailing partial value is dropped.
template <class T>
std::vector<T> array_from_bytes(const std::vector<std::uint8_t>& bytes) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// A buffer list's byte image with the given channel counts (no data pointers),
// as the stream configuration property returns it.
std::vector<std::uint8_t> buffer_list_bytes(const std::vector<std::uint32_t>& channels_per_buffer);

// The channel counts of a buffer list's byte image. The count it claims is
// bounded by the buffers the bytes actually hold. Nothing when the bytes do
// not even hold the count.
std::optional<std::vector<std::uint32_t>> buffer_list_channels(const std::vector<std::uint8_t>& bytes);

}  // namespace corvane::audio::hal
