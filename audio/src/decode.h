// The PCM source: every file that is not a DSD file is decoded through FFmpeg
// (libavformat/libavcodec) into interleaved, left-justified signed 32-bit
// samples, whatever the file's own sample type.
//
// Only the containers the engine supports are opened (MP4/MOV, Ogg, WAV, AIFF,
// ADTS AAC, FLAC, MP3); anything else is an "unsupported file". The first audio
// stream is the track: cover art (attached pictures) and video streams are
// never played.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dsd.h"
#include "format.h"

namespace corvane::audio {

struct PcmState;  // the FFmpeg reader, decoder and decoding state

// An open PCM file. Move-only; dropping it releases the decoder, the reader
// and the file.
class PcmSource {
public:
    PcmSource();
    ~PcmSource();
    PcmSource(PcmSource&&) noexcept;
    PcmSource& operator=(PcmSource&&) noexcept;
    PcmSource(const PcmSource&) = delete;
    PcmSource& operator=(const PcmSource&) = delete;

    SourceFormat format;
    std::unique_ptr<PcmState> state;
};

// What a playback plays: the decoder thread owns one of these and hands it back
// when it ends, so a seek reuses the open file.
using PlaybackSource = std::variant<PcmSource, DsdSource>;

// Opens a file, recognises its container, picks the track, builds the decoder
// and works out the SourceFormat. Error texts: "cannot open file: {}",
// "unsupported file: {}", "no audio track", "unsupported codec: {}", "the file
// has no decodable audio", "the file does not state its sample rate".
Result<PcmSource> open_pcm_source(const std::string& path) noexcept;

// The next stretch of audio: interleaved left-justified signed 32-bit samples
// in the source's channel count. An empty block means the end of the stream.
// Errors: "read failed: {}", "decode failed: {}". A damaged packet is skipped.
Result<std::vector<std::int32_t>> decode_next(PcmSource& source) noexcept;

// Positions a source at a time in ms. PCM: accurate seek (the reader seeks
// back, then the frames before the target are dropped as they are decoded);
// fails with "seek failed: {}" and leaves the source as it was. DSD: never
// fails (see dsd.h).
Result<void> seek_source(PcmSource& source, std::uint64_t ms) noexcept;
Result<void> seek_source(PlaybackSource& source, std::uint64_t ms) noexcept;

// The container formats the PCM source accepts (libavformat demuxer names).
inline constexpr const char* kPcmDemuxerWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,ogg,wav,aiff,aac,flac,mp3";

// Bit depth of a lossless file that does not state one, from its first block:
// OR all samples; 0 (or no block) gives 24, else 32 minus the trailing zero
// bits of the result, but at least 16.
std::uint32_t estimate_bit_depth(std::span<const std::int32_t> block) noexcept;

// Float samples (full scale +-1.0) to left-justified 32-bit words: clamped to
// [-1, 1] (single precision first for floats), x 2^31, rounded toward zero
// with saturation; not a number gives 0. 1.0 gives 2147483647.
std::int32_t sample_from_f32(float x) noexcept;
std::int32_t sample_from_f64(double x) noexcept;

// Whether a codec (FFmpeg short name, e.g. "flac", "pcm_s24le") counts as lossless.
bool is_lossless_codec_name(const std::string& codec) noexcept;

}  // namespace corvane::audio
