/*
 * Plays audio on macOS through Core Audio's hardware layer, reached through the Hal interface.
 * Opening an output picks a device, may take hog mode and switch its format, rate and mixing, then
 * starts an I/O procedure that pulls 32-bit samples from the caller's OutputFill and stores them
 * in the stream's own sample format. Device changes are recorded in a SavedDeviceState, which
 * passes from open() to the stream and is undone by restore_device_state on failure or at stop.
 * The I/O thread uses the IoProcContext through a raw pointer, so the context must stay alive
 * until the procedure has been stopped and destroyed.
 */
#include "backend/coreaudio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "negotiate.h"
#include "utf8.h"

namespace corvane::audio {

namespace {

using hal::Hal;
using hal::ObjectId;
using hal::Selector;
using hal::StreamBasicDescription;

// Ceiling for the channel count put in a device's capabilities; it also keeps the narrowing to 16
// bits in read_device_info lossless.
constexpr std::uint16_t kMaxListedChannels = 64;
// Value of the hog mode property when no process owns the device; writing it gives the device
// back.
constexpr std::int32_t kHogFree = -1;
constexpr double kDefaultNominalRate = 44100.0;
// In Hz, used both to match offered rate ranges and to decide that a rate change has arrived, so a
// device reporting 44099.6 counts as running at 44100.
constexpr double kRateTolerance = 0.5;
// The scratch only sets the chunk size of the I/O procedure, so bounding it
// changes nothing audible; it keeps an absurd frame size or channel count
// read from the device from turning into a huge allocation.
constexpr std::uint32_t kMaxScratchFrames = 65536;
// 4,194,304 samples, or 16 MiB of 32-bit words. With the frame limit above it is reached at 32
// channels: 2 * 65536 * 32.
constexpr std::size_t kMaxScratchSamples = std::size_t{1} << 22;

constexpr const char* kNativeDsdUnsupported = "dsd_native_unsupported: native DSD is not available on macOS; use DoP";
constexpr const char* kNoDefaultDevice = "no default output device";
constexpr const char* kNoOutputs = "the device has no outputs";
constexpr const char* kExclusiveOff =
    "Exclusive mode is off: the system mixer handles this output and may resample or mix it.";
constexpr const char* kHeldByOther =
    "Another app holds this device in exclusive mode, so exclusive mode was not available.";
constexpr const char* kHogRefused = "The device refused exclusive (hog) mode.";

// A rate the device reported, when it can be taken as a rate at all: finite
// and rounding to a value of 1 Hz up to the 32-bit range. Anything else is
// treated like an unreadable rate.
std::optional<double> usable_rate(double rate) noexcept {
  // The bounds are exactly those that keep round_rate's cast defined: 0.5 rounds up to 1, while
  // 4294967295.5 would round to 4294967296, one more than 32 bits hold.
  if (!std::isfinite(rate) || rate < 0.5 || rate >= 4294967295.5) return std::nullopt;
  return rate;
}

// Halves away from zero; only for values usable_rate accepted.
std::uint32_t round_rate(double rate) noexcept { return static_cast<std::uint32_t>(std::round(rate)); }

// A failed read and a nonsensical value both come back as nullopt, so callers have one case to
// handle.
std::optional<double> read_nominal_rate(Hal& hal, ObjectId device) {
  auto rate = hal::get_fixed_property<double>(hal, device, hal::global(Selector::NominalSampleRate));
  if (!rate.ok()) return std::nullopt;
  return usable_rate(*rate.value);
}

// Both ends are inclusive and widened by the tolerance, so a fixed-rate entry of 44100 to 44100
// still matches a rate that is off by a fraction of a hertz.
bool within_rate_range(const hal::ValueRange& range, double rate) noexcept {
  return range.minimum - kRateTolerance <= rate && rate <= range.maximum + kRateTolerance;
}

// open() uses this to recognise reasons by their wording ("bits", "resampled"), so rewording those
// messages, here or in the negotiation, changes which ones are shown.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------------------

std::optional<SampleFormat> map_stream_format(const StreamBasicDescription& d) noexcept {
  if (d.format_id != hal::kFormatLinearPcm) return std::nullopt;
  // The I/O procedure fills a single buffer with interleaved frames, so a layout with one buffer
  // per channel has no matching sample format.
  if ((d.format_flags & hal::kFormatFlagIsNonInterleaved) != 0) return std::nullopt;
  // Guards the division below.
  if (d.channels_per_frame == 0) return std::nullopt;
  const std::uint32_t bits = d.bits_per_channel;
  // Size of one sample's container, which may be wider than its significant bits: 8 bytes per
  // frame over 2 channels is 4 bytes, so 24-bit samples there are I24In32 and not I24Packed.
  const std::uint32_t bytes = d.bytes_per_frame / d.channels_per_frame;
  if ((d.format_flags & hal::kFormatFlagIsFloat) != 0) {
    if (bits == 32 && bytes == 4) return SampleFormat::F32;
    return std::nullopt;
  }
  if (bits == 16 && bytes == 2) return SampleFormat::I16;
  if (bits == 24 && bytes == 3) return SampleFormat::I24Packed;
  if (bits == 24 && bytes == 4) return SampleFormat::I24In32;
  if (bits == 32 && bytes == 4) return SampleFormat::I32;
  return std::nullopt;
}

// The layout in which the I/O procedure stores samples; a stream whose description maps to no
// known format is written as F32.
SampleFormat stream_write_format(const StreamBasicDescription& d) noexcept {
  auto format = map_stream_format(d);
  if (!format) return SampleFormat::F32;
  // 24 significant bits in the high three bytes of a word are written as whole 32-bit words.
  if (*format == SampleFormat::I24In32 && (d.format_flags & hal::kFormatFlagIsAlignedHigh) != 0) {
    return SampleFormat::I32;
  }
  return *format;
}

// Unlike stream_write_format, this keeps high-aligned 24-bit samples as I24In32, so the bit depth
// check in open() sees the 24-bit format and not the 32-bit words used to write it.
SampleFormat stream_check_format(const StreamBasicDescription& d) noexcept {
  return map_stream_format(d).value_or(SampleFormat::F32);
}

std::string transport_type_name(std::uint32_t code) {
  switch (code) {
    case hal::kTransportBuiltIn: return "built-in";
    case hal::kTransportUsb: return "usb";
    case hal::kTransportHdmi: return "hdmi";
    case hal::kTransportDisplayPort: return "displayport";
    case hal::kTransportBluetooth:
    case hal::kTransportBluetoothLe: return "bluetooth";
    case hal::kTransportAirPlay: return "airplay";
    case hal::kTransportThunderbolt: return "thunderbolt";
    case hal::kTransportVirtual: return "virtual";
    case hal::kTransportAggregate: return "aggregate";
    default: break;
  }
  // An unlisted code is shown as its four characters, most significant byte first, with spaces
  // trimmed at both ends: 0x61626320 gives 'a', 'b', 'c', ' ' and so "abc".
  std::array<char32_t, 4> chars{};
  for (int i = 0; i < 4; ++i) chars[static_cast<std::size_t>(i)] = (code >> (24 - 8 * i)) & 0xFF;
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_unicode_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_space(chars[end - 1])) --end;
  std::string text;
  for (std::size_t i = begin; i < end; ++i) append_utf8(text, chars[i]);
  return text;
}

// ---------------------------------------------------------------------------

std::optional<CoreAudioDevice> read_device_info(Hal& hal, ObjectId device) {
  // Output channels over the buffers the stream configuration really holds.
  auto layout = hal::get_property_bytes(hal, device, hal::output(Selector::StreamConfiguration));
  // Without a readable output layout the device cannot be played to, so it is dropped here;
  // input-only devices fall out below, when their channel total is 0.
  if (!layout.ok()) return std::nullopt;
  auto channels_per_buffer = hal::buffer_list_channels(*layout.value);
  if (!channels_per_buffer) return std::nullopt;
  // Summed in 64 bits so that large 32-bit counts cannot wrap round to a small total or to 0.
  std::uint64_t output_channels = 0;
  for (std::uint32_t c : *channels_per_buffer) output_channels += c;
  if (output_channels == 0) return std::nullopt;

  auto uid = hal::get_cfstring_property(hal, device, hal::global(Selector::DeviceUid));
  // The UID is required because open() finds a requested device by it; a missing name merely falls
  // back to the UID.
  if (!uid) return std::nullopt;

  CoreAudioDevice record;
  record.info.id = *uid;
  record.info.name = hal::get_cfstring_property(hal, device, hal::global(Selector::Name)).value_or(*uid);

  auto range_bytes = hal::get_property_bytes(hal, device, hal::global(Selector::AvailableNominalSampleRates));
  if (range_bytes.ok()) {
    auto ranges = hal::array_from_bytes<hal::ValueRange>(*range_bytes.value);
    // Devices report ranges, not a list, so each standard rate is tested against them. If the
    // ranges cannot be read, the rate list stays empty and the device is still returned.
    for (std::uint32_t rate : kStandardSampleRates) {
      bool offered = std::any_of(ranges.begin(), ranges.end(),
                                 [&](const hal::ValueRange& r) { return within_rate_range(r, rate); });
      if (offered) record.info.caps.rates.push_back(rate);
    }
  }

  auto streams = hal::get_u32_array_property(hal, device, hal::output(Selector::Streams));
  if (streams && !streams->empty()) {
    // Just the first output stream is used; its id is where open() later sets the physical format
    // and reads the virtual one.
    record.stream = streams->front();
    auto formats = hal::get_property_bytes(hal, *record.stream, hal::global(Selector::AvailablePhysicalFormats));
    if (formats.ok()) record.physical_formats = hal::array_from_bytes<hal::StreamRangedDescription>(*formats.value);
  }

  // Collects each playable format once, in the order the device lists them. Entries that map to
  // nothing are skipped here but stay in physical_formats, so open() has to map them again when it
  // chooses one.
  for (const auto& physical : record.physical_formats) {
    auto format = map_stream_format(physical.format);
    if (!format) continue;
    auto& list = record.info.caps.formats;
    if (std::find(list.begin(), list.end(), *format) == list.end()) list.push_back(*format);
  }
  if (record.info.caps.formats.empty()) record.info.caps.formats.push_back(SampleFormat::F32);

  // The limit is applied before narrowing: a total of 65537 becomes 64, where a bare cast to 16
  // bits would have given 1.
  record.info.caps.max_channels =
      static_cast<std::uint16_t>(std::min<std::uint64_t>(output_channels, kMaxListedChannels));
  return record;
}

// Shared by devices(), to mark the default entry, and by open(), when the request names no device.
std::optional<ObjectId> default_output_device(Hal& hal) {
  auto device = hal::get_fixed_property<std::uint32_t>(hal, hal::kSystemObject,
                                                       hal::global(Selector::DefaultOutputDevice));
  // The unknown object is how the system says there is no default device.
  if (!device.ok() || *device.value == hal::kUnknownObject) return std::nullopt;
  return *device.value;
}

// ---------------------------------------------------------------------------

void restore_device_state(Hal& hal, const SavedDeviceState& saved) {
  // Each field is written back only if open() filled it in, so a shared-mode stream leaves the
  // device alone. Errors are ignored so that one refused property does not keep the later ones,
  // above all hog mode, from being restored.
  if (saved.physical_format && saved.stream) {
    (void)hal::set_fixed_property(hal, *saved.stream, hal::global(Selector::PhysicalFormat), *saved.physical_format);
  }
  if (saved.nominal_rate) {
    (void)hal::set_fixed_property(hal, saved.device, hal::global(Selector::NominalSampleRate), *saved.nominal_rate);
  }
  if (saved.mixing) {
    (void)hal::set_fixed_property(hal, saved.device, hal::global(Selector::SupportsMixing), *saved.mixing);
  }
  // Hog mode last: until it is given back no other process can take the device
  // in the state we are still putting back.
  if (saved.hog_taken) {
    (void)hal::set_fixed_property(hal, saved.device, hal::global(Selector::HogMode), kHogFree);
  }
}

// ---------------------------------------------------------------------------

std::size_t coreaudio_scratch_samples(std::optional<std::uint32_t> frames, std::uint32_t channels) noexcept {
  // Room for two device buffers, counting at least 512 frames per buffer and 4096 when the size is
  // unknown. For stereo, 64 frames are raised to 512 and give 2 * 512 * 2 = 2048 samples; an
  // unknown size gives 16384. Zero channels give 0, which the I/O procedure answers with silence.
  std::uint64_t f = frames ? std::max<std::uint32_t>(*frames, 512) : 4096;
  f = std::min<std::uint64_t>(f, kMaxScratchFrames);
  std::uint64_t samples = 2 * f * std::uint64_t{channels};
  return static_cast<std::size_t>(std::min<std::uint64_t>(samples, kMaxScratchSamples));
}

hal::Status coreaudio_io_proc(ObjectId, hal::OutputBuffers output, void* context) noexcept {
  // Runs on the real-time I/O thread: no locks, no allocation, and nothing may
  // unwind out of it.
  try {
    if (context == nullptr || output.buffers == nullptr || output.count == 0) return hal::kNoError;
    IoProcContext& ctx = *static_cast<IoProcContext*>(context);

    // Audio goes to the first buffer alone; the others are zeroed so the device does not play
    // stale data from them.
    for (std::uint32_t i = 1; i < output.count; ++i) {
      hal::Buffer& extra = output.buffers[i];
      if (extra.data != nullptr && extra.data_byte_size > 0) std::memset(extra.data, 0, extra.data_byte_size);
    }

    hal::Buffer& first = output.buffers[0];
    if (first.data == nullptr) return hal::kNoError;
    auto* bytes = static_cast<std::uint8_t*>(first.data);
    const std::size_t a = sample_format_bytes(ctx.write_format);
    // Counted in samples over all channels, not frames; leftover bytes that do not make a whole
    // sample are not written.
    const std::size_t total = first.data_byte_size / a;
    const std::size_t frame = std::max<std::uint32_t>(first.number_channels, 1);
    std::int32_t* scratch = ctx.scratch.data();
    const std::size_t scratch_len = ctx.scratch.size();

    std::size_t done = 0;
    while (done < total) {
      std::size_t k = std::min(scratch_len, total - done);
      // Keeps chunks on frame boundaries so the source is asked for whole frames. With 2048
      // scratch samples, 6 channels and 3000 samples to fill, the first chunk shrinks from 2048 to
      // 2046 and the second takes the remaining 954.
      if (k >= frame) k -= k % frame;
      // Happens only with an empty scratch. The rest is silenced and the loop left, since a chunk
      // of 0 would make no progress and hang the I/O thread.
      if (k == 0) {
        std::memset(bytes + done * a, 0, (total - done) * a);
        break;
      }
      if (ctx.source) {
        ctx.source->fill_output(std::span<std::int32_t>(scratch, k));
      } else {
        std::fill(scratch, scratch + k, 0);
      }
      // The source delivers 32-bit integers whatever the device wants; the conversion to the
      // stream's layout happens here, sample by sample.
      for (std::size_t j = 0; j < k; ++j) store_sample(ctx.write_format, scratch[j], bytes + (done + j) * a);
      done += k;
    }
  } catch (...) {
    // Nothing above throws today; should that change, the device plays
    // whatever is in the buffer rather than the process ending.
  }
  return hal::kNoError;
}

// ---------------------------------------------------------------------------

CoreAudioStream::CoreAudioStream(std::shared_ptr<Hal> hal, ObjectId device, hal::IoProcId proc,
                                 std::unique_ptr<IoProcContext>&& context, SavedDeviceState saved)
    : hal_(std::move(hal)), device_(device), proc_(proc), context_(std::move(context)), saved_(std::move(saved)) {}

// Must happen in this body: the members that stopping relies on are destroyed as soon as it ends.
CoreAudioStream::~CoreAudioStream() { stop(); }

// The device is stopped before its settings are restored, so the format and rate do not change
// under a running I/O procedure.
void CoreAudioStream::do_stop() noexcept {
  (void)hal_->stop_device(device_, proc_);
  (void)hal_->destroy_io_proc_id(device_, proc_);
  // Only now is the I/O procedure certainly done with its context.
  context_.reset();
  try {
    restore_device_state(*hal_, saved_);
  } catch (...) {
    // Restoring is best effort; a failure to allocate a log entry must not end the process.
  }
}

// ---------------------------------------------------------------------------

CoreAudioBackend::CoreAudioBackend() : CoreAudioBackend(hal::system_hal()) {}

// Accepts any Hal implementation. Ownership is shared with each stream opened, so a stream can
// still stop and restore its device after the backend is gone.
CoreAudioBackend::CoreAudioBackend(std::shared_ptr<Hal> hal) : hal_(std::move(hal)) {}

std::string CoreAudioBackend::name() const { return "coreaudio"; }

Result<std::vector<DeviceInfo>> CoreAudioBackend::devices() {
  Hal& hal = *hal_;
  std::vector<DeviceInfo> list;
  auto default_device = default_output_device(hal);
  auto ids = hal::get_u32_array_property(hal, hal::kSystemObject, hal::global(Selector::Devices));
  // An unreadable device list is reported as an empty one, not as an error.
  if (!ids) return list;
  for (ObjectId id : *ids) {
    auto record = read_device_info(hal, id);
    if (!record) continue;
    DeviceInfo info = std::move(record->info);
    auto transport = hal::get_fixed_property<std::uint32_t>(hal, id, hal::global(Selector::TransportType));
    if (transport.ok()) info.transport = transport_type_name(*transport.value);
    info.is_default = default_device && *default_device == id;
    // A device whose transport cannot be read counts as capable; open() finds out for certain when
    // it asks for hog mode.
    info.exclusive_capable =
        !(info.transport && (*info.transport == "airplay" || *info.transport == "virtual" ||
                             *info.transport == "aggregate"));
    // Element 0 is the device's main volume and element 1 its first channel; some devices offer
    // volume per channel only, so either one being readable is enough.
    info.has_hardware_volume =
        hal::get_fixed_property<float>(hal, id, hal::output(Selector::VolumeScalar, 0)).ok() ||
        hal::get_fixed_property<float>(hal, id, hal::output(Selector::VolumeScalar, 1)).ok();
    list.push_back(std::move(info));
  }
  return list;
}

Result<OpenedOutput> CoreAudioBackend::open(const OpenRequest& request, std::shared_ptr<OutputFill> source) {
  Hal& hal = *hal_;

  // Refused before any device is looked up or changed.
  if (request.native_dsd) return fail(kNativeDsdUnsupported);

  // The device.
  ObjectId device = hal::kUnknownObject;
  if (request.device_id) {
    auto ids = hal::get_u32_array_property(hal, hal::kSystemObject, hal::global(Selector::Devices));
    bool found = false;
    // If the list cannot be read this loops over nothing, and the request ends as "device not
    // found".
    for (ObjectId id : ids.value_or(std::vector<std::uint32_t>{})) {
      auto uid = hal::get_cfstring_property(hal, id, hal::global(Selector::DeviceUid));
      if (uid && *uid == *request.device_id) {
        device = id;
        found = true;
        break;
      }
    }
    if (!found) return fail("device not found: " + *request.device_id);
  } else {
    auto default_device = default_output_device(hal);
    if (!default_device) return fail(kNoDefaultDevice);
    device = *default_device;
  }

  auto record = read_device_info(hal, device);
  if (!record) return fail(kNoOutputs);

  // Starts with nothing to undo; the fields are filled in as the steps below take hold, so
  // restoring is correct from any point of failure.
  SavedDeviceState saved;
  saved.device = device;
  saved.stream = record->stream;

  // From here on the device may have been changed: whatever goes wrong, put it back.
  try {
    std::vector<std::string> reasons;
    bool exclusive = false;

    if (!request.exclusive) {
      reasons.emplace_back(kExclusiveOff);
    } else {
      const std::int32_t pid = hal.process_id();
      auto owner = hal::get_fixed_property<std::int32_t>(hal, device, hal::global(Selector::HogMode));
      // Being the owner already is no obstacle, and neither is an unreadable owner: the write
      // below then decides.
      if (owner.ok() && *owner.value != kHogFree && *owner.value != pid) {
        reasons.emplace_back(kHeldByOther);
      } else if (!hal::set_fixed_property(hal, device, hal::global(Selector::HogMode), pid).empty()) {
        reasons.emplace_back(kHogRefused);
      } else {
        // An accepted write is not proof of ownership; exclusive mode is claimed only if the
        // device reads back our process id.
        auto confirmed = hal::get_fixed_property<std::int32_t>(hal, device, hal::global(Selector::HogMode));
        if (confirmed.ok() && *confirmed.value == pid) {
          exclusive = true;
          saved.hog_taken = true;
        } else {
          reasons.emplace_back(kHogRefused);
          // Our write went through. Unless someone else is seen holding the
          // device now, it may be ours: give it back at stop, or it stays
          // hogged after we are gone.
          bool other_owner = confirmed.ok() && *confirmed.value != kHogFree;
          saved.hog_taken = !other_owner;
        }
      }
    }

    // Read before anything below changes the rate: it is what gets restored in exclusive mode and
    // the rate used as it stands in shared mode.
    const double current = read_nominal_rate(hal, device).value_or(kDefaultNominalRate);

    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    bool rate_matched = false;

    if (exclusive) {
      OutputFormat f = negotiate_output_format(request.source, record->info.caps);
      reasons.insert(reasons.end(), f.reasons.begin(), f.reasons.end());
      saved.nominal_rate = current;
      const double target = static_cast<double>(f.sample_rate);

      if (record->stream) {
        auto physical = hal::get_fixed_property<StreamBasicDescription>(hal, *record->stream,
                                                                        hal::global(Selector::PhysicalFormat));
        if (physical.ok()) saved.physical_format = *physical.value;
        // The first entry with the right format and rate is kept as a fallback, and one that also
        // has the right channel count wins. For stereo, an 8-channel entry followed by a 2-channel
        // one ends with the second.
        const hal::StreamRangedDescription* chosen = nullptr;
        for (const auto& candidate : record->physical_formats) {
          if (map_stream_format(candidate.format) != f.format) continue;
          if (!within_rate_range(candidate.sample_rate_range, target)) continue;
          if (chosen == nullptr) chosen = &candidate;
          if (candidate.format.channels_per_frame == f.channels) {
            chosen = &candidate;
            break;
          }
        }
        if (chosen != nullptr) {
          StreamBasicDescription description = chosen->format;
          // The listed entry covers a range of rates, so the exact one has to be filled in before
          // it is set.
          description.sample_rate = target;
          std::string error = hal::set_fixed_property(hal, *record->stream, hal::global(Selector::PhysicalFormat),
                                                      description);
          // Not fatal: playback goes on in whatever format the stream has, and the user is told.
          if (!error.empty()) reasons.push_back("Could not set the device format (" + error + ").");
        }
      }

      (void)hal::set_fixed_property(hal, device, hal::global(Selector::NominalSampleRate), target);

      // Wait for the device to run at the new rate. An unreadable rate counts
      // as not there yet; the result is the last rate the device did report.
      std::optional<double> last_known;
      const std::uint64_t deadline = hal.monotonic_nanos() + kNominalRateWaitNanos;
      for (;;) {
        auto now_rate = read_nominal_rate(hal, device);
        if (now_rate) last_known = now_rate;
        if (std::fabs(now_rate.value_or(0.0) - target) <= kRateTolerance) break;
        // Tested after the comparison, so the rate is read at least once and a change seen on the
        // last poll still counts.
        if (hal.monotonic_nanos() > deadline) break;
        hal.sleep_nanos(kNominalRatePollNanos);
      }

      auto mixing = hal::get_fixed_property<std::uint32_t>(hal, device, hal::global(Selector::SupportsMixing));
      if (mixing.ok() && *mixing.value != 0) {
        if (hal::set_fixed_property(hal, device, hal::global(Selector::SupportsMixing), std::uint32_t{0}).empty()) {
          // Saved only once the write has succeeded, so stopping does not touch a mixing setting
          // that was left as it was.
          saved.mixing = *mixing.value;
        }
      }

      // Nothing readable during the whole wait: the rate from before the change
      // is the last thing the device told us.
      const std::uint32_t actual = round_rate(last_known.value_or(current));
      if (actual != f.sample_rate) {
        reasons.push_back("The device stayed at " + khz_label(actual) + " instead of " + khz_label(f.sample_rate) +
                          "; resampled.");
      }
      // The opened rate is what the device really runs at, not what was asked for, because the
      // decoder converts to this figure. If 96000 was negotiated and the device stays at 48000,
      // the stream opens at 48000.
      rate = actual;
      format = f.format;
      channels = f.channels;
      // Compared with the source, not the negotiated rate: a device that follows a switch to a
      // different rate than the file's is still not a match.
      rate_matched = actual == request.source.sample_rate;
    } else {
      // Shared mode changes nothing on the device: it takes the current rate and assumes stereo
      // float until the virtual format below says otherwise.
      rate = round_rate(current);
      format = SampleFormat::F32;
      channels = 2;
      rate_matched = false;
    }

    // What the I/O procedure writes, and what the path carries.
    SampleFormat write_format = SampleFormat::F32;
    SampleFormat check_format = SampleFormat::F32;
    if (record->stream) {
      // Read after the changes above, because the virtual format is what the I/O procedure has to
      // write and it can follow the physical one.
      auto virtual_format = hal::get_fixed_property<StreamBasicDescription>(hal, *record->stream,
                                                                            hal::global(Selector::VirtualFormat));
      if (virtual_format.ok()) {
        write_format = stream_write_format(*virtual_format.value);
        check_format = stream_check_format(*virtual_format.value);
        const std::uint32_t vc = virtual_format.value->channels_per_frame;
        // A count the engine cannot even represent is not taken from the device.
        if (vc != 0 && vc <= 0xFFFF) channels = static_cast<std::uint16_t>(vc);
      }
    }

    // A source that does not state its bit depth is treated as 24-bit.
    const std::uint32_t wanted = request.source.bit_depth.value_or(24);
    // The narrower of the two formats limits the path: a 24-bit source over a 16-bit device format
    // gives 16, and the message says it was reduced from 24-bit.
    const std::uint32_t path = std::min(sample_format_bits(format), sample_format_bits(check_format));
    if (exclusive) {
      // The negotiation may already have explained a loss of bits; this avoids saying it twice.
      bool bits_reported = std::any_of(reasons.begin(), reasons.end(),
                                       [](const std::string& r) { return contains(r, "bits"); });
      if (path < wanted && !bits_reported) {
        reasons.push_back("The audio path carries " + std::to_string(path) + " bits; reduced from " +
                          std::to_string(wanted) + "-bit.");
      }
    } else {
      // Describes the mixer as a device with one rate and one format, so the negotiation can word
      // the resampling notice. Its other reasons, and the format it picks, are not used.
      DeviceCaps mixer;
      mixer.rates = {rate};
      mixer.formats = {check_format};
      mixer.max_channels = channels;
      OutputFormat g = negotiate_output_format(request.source, mixer);
      for (const auto& reason : g.reasons) {
        if (contains(reason, "resampled")) reasons.push_back(reason);
      }
    }

    auto frames = hal::get_fixed_property<std::uint32_t>(hal, device, hal::global(Selector::BufferFrameSize));
    auto context = std::make_unique<IoProcContext>();
    // Sized after the virtual format has had its say on the channel count; an earlier count could
    // give the wrong chunk size.
    context->scratch.assign(coreaudio_scratch_samples(frames.value, channels), 0);
    context->write_format = write_format;
    context->source = std::move(source);

    // Everything that may allocate is done before the device starts, so that
    // once it runs nothing can throw between start and handing out the stream.
    OpenedOutput opened;
    opened.device_id = record->info.id;
    opened.device_name = record->info.name;
    opened.reasons = std::move(reasons);
    opened.sample_rate = rate;
    opened.channels = channels;
    opened.format = format;
    opened.exclusive = exclusive;
    opened.rate_matched = exclusive && rate_matched;

    hal::IoProcId proc = 0;
    // The procedure receives a bare pointer, so the context lives on the heap, where its address
    // stays the same when ownership moves to the stream.
    hal::Status status = hal.create_io_proc_id(device, &coreaudio_io_proc, context.get(), proc);
    if (status != hal::kNoError) {
      context.reset();
      restore_device_state(hal, saved);
      return fail("AudioDeviceCreateIOProcID failed (OSStatus " + std::to_string(status) + ")");
    }
    // From this call on, the I/O thread may be using the context, so the failure paths below
    // destroy the procedure before freeing it.
    status = hal.start_device(device, proc);
    if (status != hal::kNoError) {
      (void)hal.destroy_io_proc_id(device, proc);
      context.reset();
      restore_device_state(hal, saved);
      return fail("AudioDeviceStart failed (OSStatus " + std::to_string(status) + ")");
    }

    // The constructor takes the context by rvalue reference, so when the allocation fails nothing
    // has been moved and the context is still here to be freed below.
    auto* stream = new (std::nothrow) CoreAudioStream(hal_, device, proc, std::move(context), saved);
    if (stream == nullptr) {
      (void)hal.stop_device(device, proc);
      (void)hal.destroy_io_proc_id(device, proc);
      context.reset();
      restore_device_state(hal, saved);
      return fail("could not open the device: out of memory");
    }
    // The stream now owns the device's state: stopping or destroying it is what puts the device
    // back.
    opened.stream.reset(stream);
    return opened;
  } catch (const std::exception& e) {
    // The setup work that can throw comes before the I/O procedure is created, so the device's
    // settings are what is left to undo.
    restore_device_state(hal, saved);
    return fail(std::string("could not open the device: ") + e.what());
  }
}

}  // namespace corvane::audio
