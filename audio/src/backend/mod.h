// The device model and the backend interface: what a device offers, what the
// serve loop asks of a backend, what the backend grants, and the running output
// that ends with one stop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace corvane::audio {

struct RateRange {
  std::uint32_t min = 0;  // Hz, min <= max
  std::uint32_t max = 0;

  bool operator==(const RateRange&) const = default;
};

// The sample rates a device can list, ascending; neither backend lists any other.
inline constexpr std::array<std::uint32_t, 10> kStandardSampleRates = {
    44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

// What a device accepts.
struct DeviceCaps {
  std::vector<std::uint32_t> rates;      // Hz, ascending as the backends build them
  std::optional<RateRange> rate_range;   // consulted only when rates is empty
  std::vector<SampleFormat> formats;     // no duplicates, in the device's own order
  std::uint16_t max_channels = 0;

  bool operator==(const DeviceCaps&) const = default;
};

// One output device as listed.
struct DeviceInfo {
  std::string id;                              // CoreAudio device UID, or "null"
  std::string name;
  DeviceCaps caps;
  std::optional<std::string> transport;        // "usb", "hdmi", "virtual", ...
  bool is_default = false;
  bool exclusive_capable = false;
  std::optional<bool> has_hardware_volume;     // absent: the backend has no answer

  bool operator==(const DeviceInfo&) const = default;
};

// Built by the serve loop for each play command.
struct OpenRequest {
  std::optional<std::string> device_id;  // absent selects the system default
  SourceFormat source;
  bool exclusive = false;                // always true for DSD
  bool native_dsd = false;               // write the source as DsdU32Be
};

// What the output side pulls samples from. The playback's OutputSource
// implements it; a backend keeps one shared reference until stop and calls
// nothing but fill_output.
class OutputFill {
 public:
  virtual ~OutputFill() = default;

  // Copies whole frames from the sample ring into out without blocking or
  // allocating, fills the rest of out with silence, and returns how many
  // samples came from the ring. Called only from the output side's thread.
  virtual std::size_t fill_output(std::span<std::int32_t> out) noexcept = 0;
  // Called by an output thread that has to give up (it ends right after), so
  // the playback is reported as failed instead of silently standing still.
  // Never on the real-time path; the default ignores it.
  virtual void report_output_failure(std::string_view what) noexcept { (void)what; }
};

// The running output side of an opened output. stop() ends it: it returns only
// once the output side no longer calls into the source and has released it
// (and, on CoreAudio, once the device state open changed is restored). Only
// the first call does anything. Implementations call stop() from their own
// destructor too, so a stream can never be dropped while still running.
class OutputStream {
 public:
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  virtual ~OutputStream() = default;

  void stop() noexcept {
    if (stopped_) return;
    stopped_ = true;
    do_stop();
  }
  bool stopped() const noexcept { return stopped_; }

 protected:
  // Runs exactly once, on the serve loop's thread.
  virtual void do_stop() noexcept = 0;

 private:
  bool stopped_ = false;
};

// The result of a successful open; owned by the playback until it ends.
struct OpenedOutput {
  std::string device_id;              // the device actually opened
  std::string device_name;
  std::vector<std::string> reasons;   // every way this output is not bit-perfect, in order
  std::uint32_t sample_rate = 0;      // the rate the device runs at
  std::uint16_t channels = 0;         // channels per frame pulled from the source
  SampleFormat format = SampleFormat::F32;
  std::unique_ptr<OutputStream> stream;
  bool exclusive = false;             // exclusive use was obtained
  bool rate_matched = false;          // exclusive, and running at the source's rate
};

// One backend for the life of the process: "coreaudio" or "null". All calls
// come from the serve loop's thread, one at a time; none changes the backend,
// so devices may be listed while an output is open.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  virtual std::string name() const = 0;

  // Never fails on either backend (an unreadable list is empty), but the
  // interface allows an error text.
  virtual Result<std::vector<DeviceInfo>> devices() = 0;

  // Opens an output that is already running when this returns. A failing open
  // releases everything it took (the source reference included) before it
  // returns.
  virtual Result<OpenedOutput> open(const OpenRequest& request,
                                    std::shared_ptr<OutputFill> source) = 0;
};

}  // namespace corvane::audio
