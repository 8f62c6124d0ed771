#include "negotiate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

namespace corvane::audio {

namespace {

// Formats are filtered by their bit depth and preferred by (is float, depth,
// container bytes): every integer format first, then the smaller depth, then
// the smaller container.
auto preference_key(SampleFormat f) {
  return std::tuple(f == SampleFormat::F32, sample_format_bits(f), sample_format_bytes(f));
}

std::uint32_t choose_rate(std::uint32_t s, const DeviceCaps& caps) {
  if (caps_supports_rate(caps, s)) return s;

  const std::uint32_t base = (s % 11025 == 0) ? 44100 : 48000;
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t m : {1u, 2u, 4u, 8u}) {
    if (caps_supports_rate(caps, base * m)) candidates.push_back(base * m);
  }
  if (!candidates.empty()) {
    std::optional<std::uint32_t> below;
    for (std::uint32_t c : candidates) {
      if (c <= s) below = c;
    }
    return below.value_or(candidates.front());
  }
  if (!caps.rates.empty()) {
    auto distance = [s](std::uint32_t r) { return r > s ? r - s : s - r; };
    std::uint32_t best = caps.rates.front();
    for (std::uint32_t r : caps.rates) {
      if (distance(r) < distance(best)) best = r;  // strict: ties keep the earlier entry
    }
    return best;
  }
  if (caps.rate_range) {
    const RateRange& range = *caps.rate_range;
    if (range.min <= range.max) return std::clamp(s, range.min, range.max);
    // A reversed range accepts nothing; keep the source rate rather than
    // clamping into an empty interval.
    return s;
  }
  return s;
}

SampleFormat choose_format(std::uint32_t wanted_bits, const std::vector<SampleFormat>& offered) {
  std::vector<SampleFormat> pcm;
  for (SampleFormat f : offered) {
    if (f != SampleFormat::DsdU32Be) pcm.push_back(f);
  }

  std::optional<SampleFormat> best;
  for (SampleFormat f : pcm) {
    if (sample_format_bits(f) < wanted_bits) continue;
    if (!best || preference_key(f) < preference_key(*best)) best = f;  // stable: first of equals
  }
  if (best) return *best;

  // Nothing deep enough: the deepest format, an integer one before F32 at equal
  // depth, and the later of two formats still equal.
  for (SampleFormat f : pcm) {
    if (!best) {
      best = f;
      continue;
    }
    const auto rank = [](SampleFormat x) {
      return std::tuple(sample_format_bits(x), x != SampleFormat::F32);
    };
    if (rank(f) >= rank(*best)) best = f;
  }
  return best.value_or(SampleFormat::F32);
}

}  // namespace

bool caps_supports_rate(const DeviceCaps& caps, std::uint32_t rate) noexcept {
  if (!caps.rates.empty()) {
    return std::find(caps.rates.begin(), caps.rates.end(), rate) != caps.rates.end();
  }
  return caps.rate_range && caps.rate_range->min <= rate && rate <= caps.rate_range->max;
}

std::string khz_label(std::uint32_t rate) {
  const double x = static_cast<double>(rate) / 1000.0;
  const double whole = std::round(x);
  if (std::fabs(x - whole) < 1e-9) return std::to_string(static_cast<std::uint64_t>(whole)) + " kHz";
  // One decimal place, halves away from zero; a whole result has no point.
  const long long tenths = std::llround(x * 10.0);
  std::string number = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    number += '.';
    number += static_cast<char>('0' + tenths % 10);
  }
  return number + " kHz";
}

OutputFormat negotiate_output_format(const SourceFormat& source, const DeviceCaps& caps) {
  OutputFormat out;

  const std::uint32_t s = source.sample_rate;
  out.sample_rate = choose_rate(s, caps);
  out.rate_matched = out.sample_rate == s;
  if (!out.rate_matched) {
    out.reasons.push_back("The device does not support " + khz_label(s) + "; resampled to " +
                          khz_label(out.sample_rate) + ".");
  }

  const std::uint32_t w = source.bit_depth.value_or(24);
  out.format = choose_format(w, caps.formats);
  const std::uint32_t got = sample_format_bits(out.format);
  if (got < w) {
    out.reasons.push_back("The device takes at most " + std::to_string(got) +
                          " bits; reduced from " + std::to_string(w) + "-bit.");
  }

  const std::uint16_t c = source.channels;
  const std::uint16_t m = caps.max_channels == 0 ? 1 : caps.max_channels;
  out.channels = std::min(m, c);
  if (m < c) {
    out.reasons.push_back("The device has " + std::to_string(m) + " channels; the source has " +
                          std::to_string(c) + ".");
  }
  if (out.channels == 1 && caps.max_channels > 1) out.channels = 2;
  return out;
}

}  // namespace corvane::audio
