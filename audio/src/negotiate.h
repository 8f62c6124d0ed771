// Output-format negotiation: the device rate, format and channel count chosen
// for a source, with one plain sentence for each way the choice departs from
// the source. Pure functions, no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/mod.h"
#include "format.h"

namespace corvane::audio {

struct OutputFormat {
  std::vector<std::string> reasons;  // at most one rate, one bits and one channels text, in that order
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;  // never DsdU32Be
  bool rate_matched = false;                // the chosen rate equals the source's

  bool operator==(const OutputFormat&) const = default;
};

// True when rate is one of caps.rates; when that list is empty, true when the
// rate lies inside caps.rate_range.
bool caps_supports_rate(const DeviceCaps& caps, std::uint32_t rate) noexcept;

// "44.1 kHz", "48 kHz", "2822.4 kHz".
std::string khz_label(std::uint32_t rate);

OutputFormat negotiate_output_format(const SourceFormat& source, const DeviceCaps& caps);

}  // namespace corvane::audio
