/*
 * Names the device sample formats, gives their sizes and turns the engine's left-justified 32-bit
 * words into device bytes. append_converted grows the buffer and calls convert_samples, which
 * steps through it by sample_format_bytes and has store_sample write each word. The width and the
 * bytes written by store_sample must therefore agree for each format, or neighbouring samples
 * would overlap or leave gaps.
 */
#include "format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvane::audio {

namespace {

// The put functions write byte by byte with shifts, so the result does not depend on the host's
// byte order or on the alignment of out. Bits above the width are dropped.
void put_le16(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le24(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
}

void put_le32(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

void put_be32(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24Packed: return "i24_packed";
    case SampleFormat::I24In32: return "i24_in32";
    case SampleFormat::I32: return "i32";
    case SampleFormat::F32: return "f32";
    case SampleFormat::DsdU32Be: return "dsd_u32_be";
  }
  // Reached only by a value outside the enum.
  return "f32";
}

// Searches by comparing with sample_format_name, so the two directions cannot drift apart; a new
// format must also be added to kAllSampleFormats to be found.
std::optional<SampleFormat> sample_format_from_name(std::string_view name) noexcept {
  for (SampleFormat f : kAllSampleFormats) {
    if (sample_format_name(f) == name) return f;
  }
  return std::nullopt;
}

std::uint32_t sample_format_bits(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I16: return 16;
    case SampleFormat::I24Packed: return 24;
    case SampleFormat::I24In32: return 24;
    case SampleFormat::I32: return 32;
    // A single-precision float takes 32 bits but holds only 24 significant ones.
    case SampleFormat::F32: return 24;
    case SampleFormat::DsdU32Be: return 32;
  }
  return 24;
}

std::size_t sample_format_bytes(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I16: return 2;
    case SampleFormat::I24Packed: return 3;
    default: return 4;
  }
}

// F32 qualifies because a left-justified 24-bit word fits its mantissa and survives the conversion
// exactly.
bool carries_dop(SampleFormat format) noexcept {
  return format == SampleFormat::I24Packed || format == SampleFormat::I24In32 || format == SampleFormat::I32 ||
         format == SampleFormat::F32;
}

float sample_to_f32(std::int32_t sample) noexcept {
  // Exact in double, then one rounding to single: the largest sample gives 1.0.
  return static_cast<float>(static_cast<double>(sample) * (1.0 / 2147483648.0));
}

void store_sample(SampleFormat format, std::int32_t sample, std::uint8_t* out) noexcept {
  const auto bits = static_cast<std::uint32_t>(sample);
  switch (format) {
    case SampleFormat::I16:
      // Keeps the top half without rounding or dither: 0x12345678 becomes 0x1234, stored as 34 12.
      put_le16(out, static_cast<std::uint32_t>(sample >> 16));
      break;
    case SampleFormat::I24Packed:
      put_le24(out, static_cast<std::uint32_t>(sample >> 8));
      break;
    case SampleFormat::I24In32:
      put_le32(out, static_cast<std::uint32_t>(sample >> 8));  // arithmetic shift keeps the sign
      break;
    case SampleFormat::I32:
      put_le32(out, bits);
      break;
    case SampleFormat::F32:
      // Stores the float's bit pattern, not its numeric value.
      put_le32(out, std::bit_cast<std::uint32_t>(sample_to_f32(sample)));
      break;
    case SampleFormat::DsdU32Be:
      // The word's first DSD byte is its highest, so big-endian order puts the bytes out in time
      // order.
      put_be32(out, bits);
      break;
  }
}

std::size_t convert_samples(SampleFormat format, std::span<const std::int32_t> samples,
                            std::span<std::uint8_t> out) noexcept {
  const std::size_t width = sample_format_bytes(format);
  // Only whole samples that fit are written: 10 packed 24-bit samples into 20 bytes convert 6 and
  // return 18.
  const std::size_t count = std::min(samples.size(), out.size() / width);
  std::uint8_t* p = out.data();
  for (std::size_t i = 0; i < count; ++i, p += width) store_sample(format, samples[i], p);
  return count * width;
}

void append_converted(SampleFormat format, std::span<const std::int32_t> samples,
                      std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + samples.size() * sample_format_bytes(format));
  // The span is taken after the resize, which may move the buffer; the bytes before start are
  // kept.
  convert_samples(format, samples, std::span<std::uint8_t>(out).subspan(start));
}

}  // namespace corvane::audio
