/*
 * Simulates one output device so that playback can run without audio hardware. Settings parsed
 * from the environment, or handed to the constructor, decide what null_device_info offers and how
 * open answers. open picks the output format and moves everything the output needs into a thread,
 * which pulls 10 ms periods from the source, appends them to a capture file if one is set, and
 * sleeps until the next period is due. The returned NullStream shares a NullStopSignal with that
 * thread; stopping sets its flag, wakes the thread and joins it, so the thread has dropped the
 * source and closed the file before stop returns.
 */
#include "backend/null.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "negotiate.h"
#include "utf8.h"

namespace corvane::audio {

namespace {

constexpr const char* kNullDeviceId = "null";
constexpr const char* kNullDeviceName = "Null output (test)";

// The longest pause between two periods. Only a vanishing speed gets near it;
// stop never waits for it because the thread sleeps on its stop signal.
constexpr std::chrono::nanoseconds kMaxPace = std::chrono::hours(1);

// Upper bound on the samples pulled in one fill call, so an absurd rate or
// channel count cannot make the period buffer enormous; a longer period is
// pulled in several chunks of whole frames.
constexpr std::size_t kMaxChunkSamples = std::size_t{1} << 18;

// A set variable whose value is valid text; unset or invalid text counts as unset.
std::optional<std::string_view> text_value(const char* value) noexcept {
  // Building a string_view from a null pointer is undefined, so the unset case has to leave first.
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!is_valid_utf8(v)) return std::nullopt;
  return v;
}

// Folds only ASCII letters, so the result does not depend on the process locale.
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The decimal floating-point grammar: an optional sign, then "inf",
// "infinity", "nan" (any case) or digits with an optional point and exponent.
// No white space, no hexadecimal.
std::optional<double> parse_decimal_float(std::string_view text) noexcept {
  std::string_view body = text;
  bool negative = false;
  // The sign is stripped only for the checks below; strtod later reads the untouched text. "-inf"
  // therefore matches "inf" and comes back as -HUGE_VAL.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(body, "nan")) return std::nan("");

  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "e5" have
  // no digits and are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused rather than read as 1.
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover text refuses the whole value. "0x10" stops here after its leading 0, which keeps
  // strtod from reading it as hexadecimal.
  if (i != body.size()) return std::nullopt;

  // strtod takes this grammar as is (with the sign); the text is already checked.
  std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // A conversion that stops early counts as no value, so a number cut short is never returned.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;  // overflow gives +-HUGE_VAL, underflow 0 or a subnormal: both are numbers
}

// Shared between a NullStream and its thread.
struct NullStopSignal {
  // Held while the flag is set and while the thread tests it before sleeping; without it a wake-up
  // could fall between that test and the sleep.
  std::mutex mutex;
  std::condition_variable cv;
  // Atomic because the output loop also reads it between chunks without taking the mutex.
  std::atomic<bool> stop{false};
};

// Everything the thread uses, moved into it whole, so it never refers back to the backend or to
// the OpenedOutput.
struct NullThreadArgs {
  std::shared_ptr<OutputFill> source;
  double speed = 1.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::string> capture_path;
  std::shared_ptr<NullStopSignal> signal;
};

// Repeats after short writes until all bytes are out; a size of 0 does nothing.
void write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing write drops the rest of this period's bytes
    }
    // A write that makes no progress would otherwise keep this loop spinning.
    if (n == 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Body of the output thread. It owns its arguments, and its reference to the source is dropped
// before it returns, so joining the thread is enough to know that fill_output will not be called
// again from here.
void null_output_thread(NullThreadArgs args) noexcept {
  int fd = -1;
  try {
    const std::size_t channels = args.channels;
    // 10 ms of frames, rounded down: 44100 Hz gives 441. Rates below 100 would give 0, so at least
    // one frame is pulled per period.
    const std::uint64_t period_frames = std::max<std::uint64_t>(args.sample_rate / 100, 1);
    const std::chrono::nanoseconds pace = null_period_pace(args.speed);

    // Chunks hold whole frames; a frame wider than the cap is pulled whole.
    const std::size_t frames_per_chunk =
        channels == 0 ? 1
                      : std::max<std::size_t>(
                            1, std::min<std::uint64_t>(period_frames, kMaxChunkSamples / channels));
    // Allocated once, before the loop. At 48000 Hz with 2 channels the period is 480 frames, well
    // under the cap of 131072, so the buffer holds 960 samples. With 0 channels it is empty and
    // the fills get an empty span.
    std::vector<std::int32_t> buffer(frames_per_chunk * channels);
    std::vector<std::uint8_t> bytes;

    if (args.capture_path) {
      // Appending lets several opens add to the same file. If the open fails, fd stays negative
      // and playback goes on without a capture.
      fd = ::open(args.capture_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      // Sized for a full chunk, so later conversions reuse this space for any shorter one.
      if (fd >= 0) bytes.resize(buffer.size() * sample_format_bytes(args.format));
    }

    NullStopSignal& signal = *args.signal;
    auto deadline = std::chrono::steady_clock::now();
    while (!signal.stop.load(std::memory_order_acquire)) {
      // A very long period is also cut short by stop between its chunks.
      for (std::uint64_t done = 0;
           done < period_frames && (done == 0 || !signal.stop.load(std::memory_order_acquire));) {
        // The last chunk of a period may be shorter than the others, so the period length is kept
        // exactly.
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames_per_chunk, period_frames - done));
        std::span<std::int32_t> slice(buffer.data(), frames * channels);
        // Limits the reported count to the slice, because first(m) below must not reach past its
        // end.
        const std::size_t m = std::min(args.source->fill_output(slice), slice.size());
        // Only samples that came from the ring are captured. Silence added on an underrun is left
        // out, so the file can be shorter than the time played.
        if (fd >= 0 && m > 0) {
          const std::size_t n = convert_samples(args.format, slice.first(m), bytes);
          write_all(fd, bytes.data(), n);
        }
        // Counts the frames asked for, not those delivered, so an empty ring still uses up the
        // period.
        done += frames;
      }

      // Steady pacing; a late period restarts the clock instead of bursting.
      deadline += pace;
      const auto now = std::chrono::steady_clock::now();
      if (now < deadline) {
        std::unique_lock lock(signal.mutex);
        // The predicate is tested before sleeping and after every wake-up, so a stop set just
        // beforehand ends the wait at once and a spurious wake-up does not shorten the period.
        signal.cv.wait_until(lock, deadline,
                             [&] { return signal.stop.load(std::memory_order_acquire); });
      } else {
        // With a 10 ms pace, a period due at 20 ms but finished at 25 ms moves the clock to 25,
        // and the next is due at 35 rather than 30.
        deadline = now;
      }
    }
  } catch (const std::exception& e) {
    // Nothing may escape the output thread; it ends and says why.
    args.source->report_output_failure(e.what());
  } catch (...) {
    args.source->report_output_failure("unknown error");
  }
  // Runs after normal and failed loops alike. The source is kept until here because the handlers
  // above still report through it.
  if (fd >= 0) ::close(fd);
  args.source.reset();
}

// Owns the thread and one share of the stop signal; the thread holds the other share.
class NullStream final : public OutputStream {
 public:
  NullStream(std::shared_ptr<NullStopSignal> signal, std::thread thread)
      : signal_(std::move(signal)), thread_(std::move(thread)) {}
  // Has to stop here and not in the base destructor, where do_stop could no longer reach this
  // class. A std::thread destroyed while still joinable would end the process.
  ~NullStream() override { stop(); }

 protected:
  void do_stop() noexcept override {
    {
      // Setting the flag under the mutex means the thread either sees it in its predicate or is
      // already waiting when the notify comes. Otherwise the join could last until the deadline,
      // up to an hour away at the slowest pace.
      std::lock_guard lock(signal_->mutex);
      signal_->stop.store(true, std::memory_order_seq_cst);
    }
    signal_->cv.notify_all();
    try {
      // Once this returns the thread has closed the capture file and dropped the source.
      if (thread_.joinable()) thread_.join();
    } catch (...) {
      // join only fails for a thread that cannot be joined; nothing is left to wait for.
    }
  }

 private:
  std::shared_ptr<NullStopSignal> signal_;
  std::thread thread_;
};

}  // namespace

// "+48000" gives 48000 and "0" is accepted as 0, while "", "+", "48k" and "-1" give the default.
std::uint32_t parse_null_max_rate(const char* value) noexcept {
  const auto text = text_value(value);
  if (!text) return kNullDefaultMaxRate;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kNullDefaultMaxRate;
  for (char c : digits) {
    if (c < '0' || c > '9') return kNullDefaultMaxRate;
  }
  std::uint32_t rate = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rate);
  // Digits alone can still be too large: 4294967296 does not fit 32 bits, so from_chars reports an
  // error and the default is used.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kNullDefaultMaxRate;
  return rate;
}

double parse_null_speed(const char* value) noexcept {
  const auto text = text_value(value);
  if (!text) return 1.0;
  const auto speed = parse_decimal_float(*text);
  // Infinity passes and means no pause. "1e-400" underflows to 0 and so falls back to 1.0.
  if (!speed || !(*speed > 0.0)) return 1.0;  // also rejects NaN
  return *speed;
}

bool parse_null_busy(const char* value) noexcept {
  const auto text = text_value(value);
  return text && *text == "1";
}

bool parse_null_dsd_native(const char* value) noexcept {
  const auto text = text_value(value);
  // Unset or invalid text leaves native DSD on, the reverse of the busy switch.
  return !(text && *text == "0");
}

std::optional<std::string> parse_null_capture(const char* value) {
  const auto text = text_value(value);
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

NullSettings null_settings_from_env() {
  NullSettings s;
  s.max_rate = parse_null_max_rate(std::getenv(kNullMaxRateEnv));
  s.speed = parse_null_speed(std::getenv(kNullSpeedEnv));
  s.busy = parse_null_busy(std::getenv(kNullBusyEnv));
  s.dsd_native = parse_null_dsd_native(std::getenv(kNullDsdNativeEnv));
  return s;
}

// Used by both devices and open, so what is listed and what open negotiates against come from the
// same capabilities.
DeviceInfo null_device_info(std::uint32_t max_rate, bool dsd_native) {
  DeviceInfo d;
  d.id = kNullDeviceId;
  d.name = kNullDeviceName;
  d.transport = "virtual";
  d.is_default = true;
  d.exclusive_capable = true;
  d.has_hardware_volume = false;
  // A lower limit leaves the rate list empty and sets no rate_range. A limit of 100000 lists
  // 44100, 48000, 88200 and 96000.
  if (max_rate >= 44100) {
    for (std::uint32_t r : kStandardSampleRates) {
      if (r <= max_rate) d.caps.rates.push_back(r);
    }
  }
  d.caps.formats = {SampleFormat::I32, SampleFormat::I24Packed, SampleFormat::I16,
                    SampleFormat::F32};
  if (dsd_native) d.caps.formats.push_back(SampleFormat::DsdU32Be);
  d.caps.max_channels = 8;
  return d;
}

// Speed 2 gives 5 ms and speed 0.5 gives 20 ms. Zero, negative and NaN speeds fall back to the
// normal 10 ms.
std::chrono::nanoseconds null_period_pace(double speed) noexcept {
  if (!(speed > 0.0)) return std::chrono::milliseconds(10);
  const double seconds = 0.01 / speed;  // +inf speed gives 0: no pause at all
  if (!(seconds >= 0.0)) return std::chrono::nanoseconds(0);
  const double max_seconds = std::chrono::duration<double>(kMaxPace).count();
  // The cap comes before the cast because converting a double beyond the int64 range is undefined.
  // Speed 1e-6 would need 10000 s and gets one hour.
  if (seconds >= max_seconds) return kMaxPace;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

NullBackend::NullBackend() : settings_(null_settings_from_env()) {}

NullBackend::NullBackend(const NullSettings& settings) : settings_(settings) {
  // Settings passed in directly have not been through parse_null_speed, so the same rule is
  // applied here.
  if (!(settings_.speed > 0.0)) settings_.speed = 1.0;
}

std::string NullBackend::name() const { return "null"; }

Result<std::vector<DeviceInfo>> NullBackend::devices() {
  return std::vector<DeviceInfo>{null_device_info(settings_.max_rate, settings_.dsd_native)};
}

Result<OpenedOutput> NullBackend::open(const OpenRequest& request,
                                       std::shared_ptr<OutputFill> source) {
  // Every failure before the thread starts only lets go of the source, which
  // happens as `source` leaves scope.
  if (request.device_id && !request.device_id->empty() && *request.device_id != kNullDeviceId) {
    return fail("device not found: " + *request.device_id);
  }
  if (!source) return fail("no sample source to play from");

  const DeviceInfo device = null_device_info(settings_.max_rate, settings_.dsd_native);

  OpenedOutput out;
  out.device_id = kNullDeviceId;
  out.device_name = kNullDeviceName;
  bool format_rate_matched = false;

  // Stands in for a system mixer that takes only 48000 Hz, F32 and up to two channels. The reason
  // for being shared goes first, ahead of those found by the negotiation.
  const auto use_shared = [&](const char* reason) {
    DeviceCaps shared;
    shared.rates = {48000};
    shared.formats = {SampleFormat::F32};
    shared.max_channels = 2;
    OutputFormat f = negotiate_output_format(request.source, shared);
    out.reasons.emplace_back(reason);
    out.reasons.insert(out.reasons.end(), f.reasons.begin(), f.reasons.end());
    out.sample_rate = f.sample_rate;
    out.channels = f.channels;
    out.format = f.format;
    out.exclusive = false;
    format_rate_matched = f.rate_matched;
  };

  // Native DSD has no shared fallback: without exclusive use, or without a matching device, the
  // open fails instead of changing the samples.
  if (request.native_dsd) {
    if (!request.exclusive || settings_.busy) {
      return fail("dsd_requires_exclusive: another app is using the device");
    }
    if (!settings_.dsd_native || !caps_supports_rate(device.caps, request.source.sample_rate)) {
      return fail(std::string("dsd_native_unsupported: native DSD is not available ") +
                  "on this device" + "; use DoP");
    }
    // Rate and channels are taken from the source without negotiation, so the list of reasons
    // stays empty.
    out.sample_rate = request.source.sample_rate;
    out.channels = request.source.channels;
    out.format = SampleFormat::DsdU32Be;
    out.exclusive = true;
    format_rate_matched = true;
  } else if (!request.exclusive) {
    use_shared("Exclusive mode is off: the system mixer handles this output and may resample or mix it.");
  } else if (settings_.busy) {
    use_shared("Another app is using the device, so exclusive mode was not available.");
  } else {
    OutputFormat f = negotiate_output_format(request.source, device.caps);
    out.reasons = std::move(f.reasons);
    out.sample_rate = f.sample_rate;
    out.channels = f.channels;
    out.format = f.format;
    out.exclusive = true;
    format_rate_matched = f.rate_matched;
  }
  // Shared output never counts as rate matched, even if the mixer runs at the source's rate.
  out.rate_matched = out.exclusive && format_rate_matched;

  NullThreadArgs args;
  args.source = std::move(source);
  args.speed = settings_.speed;
  args.sample_rate = out.sample_rate;
  args.channels = out.channels;
  args.format = out.format;
  args.capture_path = parse_null_capture(std::getenv(kNullCaptureEnv));
  args.signal = std::make_shared<NullStopSignal>();
  // Copied before args is moved into the thread's lambda, since the stream needs its own share.
  auto signal = args.signal;

  std::thread thread;
  try {
    // Mutable so that args can be moved on into the thread function; a copy left in the lambda
    // would keep the source alive longer. If the thread cannot start, the lambda is destroyed and
    // the source goes with it.
    thread = std::thread([args = std::move(args)]() mutable {
      pthread_setname_np(pthread_self(), "null-output");
      null_output_thread(std::move(args));
    });
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // From here the stream owns the thread, so dropping the result also stops the output.
  out.stream = std::make_unique<NullStream>(std::move(signal), std::move(thread));
  return out;
}

}  // namespace corvane::audio
