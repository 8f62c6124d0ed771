// The CoreAudio backend ("coreaudio"): lists the system's output devices with
// their capabilities and opens one device per playback, either shared through
// the system mixer or exclusive (hog mode, nominal rate, physical format and
// mixing set for the life of the stream and put back when it stops).
//
// Everything goes through a `hal::Hal` handed in at construction, so the same
// code runs against the machine's HAL (no devices on Linux) and against the
// simulated HAL of the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/hal.h"
#include "backend/mod.h"
#include "format.h"

namespace corvane::audio {

// ---------------------------------------------------------------------------
// Format mapping.

// The sample format a stream description stands for, or nothing: linear PCM,
// interleaved, at least one channel, and one of the bit/container pairs we know.
std::optional<SampleFormat> map_stream_format(const hal::StreamBasicDescription& description) noexcept;
// What the I/O procedure writes for a virtual format: as map_stream_format,
// except that 24 bits high-aligned in 4 bytes is I32; unmapped gives F32.
SampleFormat stream_write_format(const hal::StreamBasicDescription& description) noexcept;
// The format whose bit depth the audio path is checked against: exactly
// map_stream_format; unmapped gives F32.
SampleFormat stream_check_format(const hal::StreamBasicDescription& description) noexcept;

// "usb", "hdmi", "airplay", ...; any other code as its trimmed four characters.
std::string transport_type_name(std::uint32_t code);

// ---------------------------------------------------------------------------
// Device records.

// A device as listed, plus what open needs: its first output stream and that
// stream's physical formats in the system's order.
struct CoreAudioDevice {
  DeviceInfo info;  // id, name and caps filled by read_device_info
  std::optional<hal::ObjectId> stream;
  std::vector<hal::StreamRangedDescription> physical_formats;
};

// Nothing when the device is not an output device (no output channels) or has no UID.
std::optional<CoreAudioDevice> read_device_info(hal::Hal& hal, hal::ObjectId device);

std::optional<hal::ObjectId> default_output_device(hal::Hal& hal);

// ---------------------------------------------------------------------------
// Device state that an exclusive open changed and stop puts back.

struct SavedDeviceState {
  hal::ObjectId device = hal::kUnknownObject;
  std::optional<hal::ObjectId> stream;
  std::optional<double> nominal_rate;
  std::optional<hal::StreamBasicDescription> physical_format;
  std::optional<std::uint32_t> mixing;
  // Our write of hog mode succeeded and no other owner was seen afterwards:
  // the device may be ours, so it is always given back.
  bool hog_taken = false;
};

// Writes back, in this order: physical format, nominal rate, mixing, hog mode
// (-1). A failing write is ignored and the next one runs.
void restore_device_state(hal::Hal& hal, const SavedDeviceState& saved);

// ---------------------------------------------------------------------------
// The I/O procedure and its context.

struct IoProcContext {
  std::shared_ptr<OutputFill> source;
  std::vector<std::int32_t> scratch;  // allocated at open, never resized on the I/O thread
  SampleFormat write_format = SampleFormat::F32;
};

// Fills the first output buffer from the source, converted to the write
// format, and zero-fills the others. Never throws, never blocks, never
// allocates; always returns 0.
hal::Status coreaudio_io_proc(hal::ObjectId device, hal::OutputBuffers output, void* context) noexcept;

// Scratch size in samples for a device buffer of `frames` frames (0 when the
// frame size could not be read) and `channels` channels.
std::size_t coreaudio_scratch_samples(std::optional<std::uint32_t> frames, std::uint32_t channels) noexcept;

// ---------------------------------------------------------------------------

// The running output of an opened device. stop(): stop the device, destroy the
// I/O procedure, release the context (and with it the source), then restore
// the device state.
class CoreAudioStream final : public OutputStream {
 public:
  CoreAudioStream(std::shared_ptr<hal::Hal> hal, hal::ObjectId device, hal::IoProcId proc,
                  std::unique_ptr<IoProcContext>&& context, SavedDeviceState saved);
  ~CoreAudioStream() override;

  const SavedDeviceState& saved_state() const noexcept { return saved_; }

 protected:
  void do_stop() noexcept override;

 private:
  std::shared_ptr<hal::Hal> hal_;
  hal::ObjectId device_;
  hal::IoProcId proc_;
  std::unique_ptr<IoProcContext> context_;
  SavedDeviceState saved_;
};

class CoreAudioBackend final : public AudioBackend {
 public:
  // The machine's own HAL.
  CoreAudioBackend();
  explicit CoreAudioBackend(std::shared_ptr<hal::Hal> hal);

  std::string name() const override;  // "coreaudio"
  Result<std::vector<DeviceInfo>> devices() override;
  Result<OpenedOutput> open(const OpenRequest& request, std::shared_ptr<OutputFill> source) override;

 private:
  std::shared_ptr<hal::Hal> hal_;
};

// How long open waits for the device to reach the nominal rate, and how often it looks.
inline constexpr std::uint64_t kNominalRateWaitNanos = 3'000'000'000;
inline constexpr std::uint64_t kNominalRatePollNanos = 20'000'000;

}  // namespace corvane::audio
