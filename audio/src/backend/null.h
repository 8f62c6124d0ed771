// The null test backend: one simulated device with the exclusive-mode and
// native-DSD rules of a real one, and a paced "null-output" thread that pulls
// samples and can append them to a capture file. Environment variables set
// every behaviour, so tests drive the whole engine without audio hardware.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/mod.h"

namespace corvane::audio {

inline constexpr const char* kNullMaxRateEnv = "CORVANE_AUDIO_NULL_MAX_RATE";
inline constexpr const char* kNullSpeedEnv = "CORVANE_AUDIO_NULL_SPEED";
inline constexpr const char* kNullBusyEnv = "CORVANE_AUDIO_NULL_BUSY";
inline constexpr const char* kNullDsdNativeEnv = "CORVANE_AUDIO_NULL_DSD_NATIVE";
inline constexpr const char* kNullCaptureEnv = "CORVANE_AUDIO_NULL_CAPTURE";

inline constexpr std::uint32_t kNullDefaultMaxRate = 768000;

// The settings read once when the backend is built.
struct NullSettings {
  std::uint32_t max_rate = kNullDefaultMaxRate;
  double speed = 1.0;      // > 0; may be +infinity (no pause between periods)
  bool busy = false;       // another app holds the device
  bool dsd_native = true;  // the device offers DsdU32Be

  bool operator==(const NullSettings&) const = default;
};

// Each takes the variable's value, or nullptr when it is not set.
// Digits with one optional leading "+", within 32 bits; else 768000.
std::uint32_t parse_null_max_rate(const char* value) noexcept;
// A decimal floating-point number greater than 0; else 1.0.
double parse_null_speed(const char* value) noexcept;
// On only for exactly "1".
bool parse_null_busy(const char* value) noexcept;
// Off only for exactly "0".
bool parse_null_dsd_native(const char* value) noexcept;
// A non-empty value is the capture path.
std::optional<std::string> parse_null_capture(const char* value);

// The four settings from the process environment.
NullSettings null_settings_from_env();

// The one device, "null".
DeviceInfo null_device_info(std::uint32_t max_rate, bool dsd_native);

// The pace of one 10 ms period at the given speed: 0.01 s / speed, never
// negative and capped so that even a vanishing speed gives a representable
// duration (stop never waits on it: the thread sleeps on its stop signal).
std::chrono::nanoseconds null_period_pace(double speed) noexcept;

class NullBackend final : public AudioBackend {
 public:
  // Settings from the environment.
  NullBackend();
  explicit NullBackend(const NullSettings& settings);

  std::string name() const override;
  Result<std::vector<DeviceInfo>> devices() override;
  // The capture path is read from CORVANE_AUDIO_NULL_CAPTURE at every open.
  Result<OpenedOutput> open(const OpenRequest& request,
                            std::shared_ptr<OutputFill> source) override;

  const NullSettings& settings() const noexcept { return settings_; }

 private:
  NullSettings settings_;
};

}  // namespace corvane::audio
