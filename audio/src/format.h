// Sample formats, the description of a source, and the small result type the
// engine uses for operations that fail with a text.
//
// Inside the engine every sample is a signed 32-bit word, left-justified (full
// scale is the whole 32-bit range). Only an output side converts a word to the
// device's sample format, as the very last step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::audio {

// ---------------------------------------------------------------------------
// Result: a value or an error text. Every engine failure is a text, never a code.

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only valid when !ok().
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)) {}  // NOLINT

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

// ---------------------------------------------------------------------------
// Device sample formats. The order is fixed; the wire name is what the hub sees.

enum class SampleFormat : std::uint8_t {
  I16,        // "i16": top 16 bits, little-endian
  I24Packed,  // "i24_packed": x >> 8, three low bytes, least significant first
  I24In32,    // "i24_in32": x >> 8 sign-extended to 32 bits, little-endian
  I32,        // "i32": x unchanged, little-endian
  F32,        // "f32": x * 2^-31 as a single-precision float, little-endian
  DsdU32Be,   // "dsd_u32_be": native DSD, 32 DSD bits per word, big-endian
};

inline constexpr std::array<SampleFormat, 6> kAllSampleFormats = {
    SampleFormat::I16, SampleFormat::I24Packed, SampleFormat::I24In32,
    SampleFormat::I32, SampleFormat::F32,       SampleFormat::DsdU32Be};

// The wire name ("i16", "i24_packed", "i24_in32", "i32", "f32", "dsd_u32_be").
std::string_view sample_format_name(SampleFormat format) noexcept;
// The inverse of sample_format_name; nullopt for any other text.
std::optional<SampleFormat> sample_format_from_name(std::string_view name) noexcept;

// Significant bits: 16, 24, 24, 32, 24 (F32's mantissa), 32.
std::uint32_t sample_format_bits(SampleFormat format) noexcept;
// Bytes one sample takes in its container: 2, 3, 4, 4, 4, 4.
std::size_t sample_format_bytes(SampleFormat format) noexcept;

// Whether DoP words can travel in the format: the 24-bit and wider PCM
// formats (I24Packed, I24In32, I32, F32), not I16 and not native DSD.
bool carries_dop(SampleFormat format) noexcept;

// One left-justified sample as F32 stores it (x * 2^-31, rounded to single).
float sample_to_f32(std::int32_t sample) noexcept;

// Writes one sample in the format's container to out[0 .. sample_format_bytes).
void store_sample(SampleFormat format, std::int32_t sample, std::uint8_t* out) noexcept;

// Converts samples into out, which must hold samples.size() *
// sample_format_bytes(format) bytes; returns the bytes written.
std::size_t convert_samples(SampleFormat format, std::span<const std::int32_t> samples,
                            std::span<std::uint8_t> out) noexcept;

// Appends the converted bytes of samples to out.
void append_converted(SampleFormat format, std::span<const std::int32_t> samples,
                      std::vector<std::uint8_t>& out);

// ---------------------------------------------------------------------------
// What is being played, as the source describes it. For DSD output the rate is
// the carrier rate (DSD rate / 16 for DoP, / 32 for native DSD).

struct SourceFormat {
  std::string codec;                         // as reported to the hub
  std::uint32_t sample_rate = 0;             // Hz
  std::optional<std::uint32_t> bit_depth;    // absent when the file does not state it
  std::uint16_t channels = 0;
  bool lossless = false;
  std::optional<std::uint64_t> duration_ms;

  bool operator==(const SourceFormat&) const = default;
};

}  // namespace corvane::audio
