// Test fixtures for the audio engine: temporary folders, tone generators and
// writers for every kind of file the engine reads. Everything is generated at
// test time; no audio file is checked in.
//
// Samples are handed around the way the engine carries them: interleaved,
// left-justified signed 32-bit words (full scale is the whole 32-bit range).
// The writers keep the top `bits` bits of each word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::audio::fixtures {

// ---------------------------------------------------------------------------
// Temporary folder (mkdtemp under $TMPDIR or /tmp), removed with its contents
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(std::string_view name) const;

private:
    std::string path_;
};

// Writes bytes to a file, replacing it. Returns false on any failure.
bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::string& path);

// ---------------------------------------------------------------------------
// Tones. Every sample is exactly representable at `bits` (the low 32 - bits
// bits are zero), so a lossless round trip compares equal word for word.

// Sine at `frequency` Hz with peak `amplitude` (0..1) on every channel; channel
// c is phase-shifted by c quarter turns so channels differ.
std::vector<std::int32_t> sine_tone(std::uint32_t rate, std::uint16_t channels,
                                    std::uint64_t frames, unsigned bits = 16,
                                    double frequency = 440.0, double amplitude = 0.5);

// Counting tone: the sample of frame f, channel c is counting_sample(f, c, bits).
// Frame f can be recovered from channel 0 (modulo 2^bits), which is how tests
// check that a seek landed on an exact frame.
std::vector<std::int32_t> counting_tone(std::uint16_t channels, std::uint64_t frames,
                                        unsigned bits = 16);
std::int32_t counting_sample(std::uint64_t frame, std::uint16_t channel, unsigned bits = 16);
// The frame number (modulo 2^bits) that a channel-0 counting sample encodes.
std::uint64_t counting_frame(std::int32_t channel0_sample, unsigned bits = 16);

// ---------------------------------------------------------------------------
// PCM files written by hand.

// WAV with integer samples: bits 8 (unsigned), 16, 24 or 32.
bool write_wav(const std::string& path, std::uint32_t rate, std::uint16_t channels,
               unsigned bits, const std::vector<std::int32_t>& samples);
// WAV with 32-bit float samples (format tag 3), given as floats.
bool write_wav_float(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                     const std::vector<float>& samples);
// AIFF (big-endian): bits 8, 16, 24 or 32.
bool write_aiff(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                unsigned bits, const std::vector<std::int32_t>& samples);

// ---------------------------------------------------------------------------
// Files encoded through libavcodec/libavformat at test time.

enum class Encoded {
    Flac,       // native FLAC (.flac)
    FlacOgg,    // FLAC in Ogg (.oga/.ogg)
    AlacMp4,    // ALAC in MP4 (.m4a)
    AacMp4,     // AAC-LC in MP4 (.m4a)
    AacAdts,    // raw AAC with ADTS headers (.aac)
    Mp3,        // MP3 via LAME (.mp3)
    VorbisOgg,  // Vorbis in Ogg (.ogg)
    PcmWav,     // WAV written by the library's muxer
    Matroska,   // FLAC in Matroska (.mka): a container the engine does not accept
};

enum class Picture {
    None,
    AttachedPicture,   // a PNG cover stored as the container's cover art
    VideoStreamFirst,  // MP4 only: an MJPEG video track ahead of the audio track
};

struct EncodeOptions {
    Encoded kind = Encoded::Flac;
    std::uint32_t rate = 44100;
    std::uint16_t channels = 2;
    unsigned bits = 16;  // lossless kinds: 16 or 24; ignored by lossy kinds
    std::vector<std::int32_t> samples;  // interleaved, left-justified
    Picture picture = Picture::None;
    int bitrate = 128000;  // lossy kinds
};

// Encodes and writes `path`. Returns an empty string on success, else an error.
std::string encode_audio(const std::string& path, const EncodeOptions& options);

// The usual file extension for a kind, without the dot ("flac", "m4a", ...).
const char* encoded_extension(Encoded kind);
// The short codec name the decoding library reports for a kind ("flac", "alac", ...).
const char* encoded_codec_name(Encoded kind);
bool encoded_is_lossless(Encoded kind);
// Whether the encoder for a kind exists in the installed libavcodec.
bool encoder_available(Encoded kind);

// ---------------------------------------------------------------------------
// DSD files.

// A deterministic DSD bit pattern: bytes[c][i] is channel c's i-th byte in time
// order, with the earliest bit in the most significant position. Bytes differ
// between channels and positions and are not bit palindromes, so a bit-order
// or interleaving mistake shows.
std::vector<std::vector<std::uint8_t>> dsd_pattern(std::uint16_t channels,
                                                   std::size_t bytes_per_channel,
                                                   std::uint32_t seed = 1);

// Reverses the bit order of one byte.
std::uint8_t reverse_bits(std::uint8_t b);

struct DsfOptions {
    std::uint32_t rate = 2822400;
    std::uint32_t bits_per_sample = 1;   // 1: stored LSB first; 8: stored MSB first
    std::uint32_t block_size = 4096;     // bytes per channel block
    std::uint32_t format_id = 0;
    std::vector<std::vector<std::uint8_t>> channel_bytes;  // time order, MSB first
    // Overrides for damaged files; absent means "the correct value".
    std::optional<std::uint32_t> channel_count;
    std::optional<std::uint64_t> sample_count;     // default: bytes per channel * 8
    std::optional<std::uint64_t> dsd_chunk_size;   // the offset of the fmt chunk (default 28)
    std::optional<std::uint64_t> fmt_chunk_size;   // default 52
    std::optional<std::uint64_t> data_chunk_size;  // default 12 + all block bytes
    std::string fmt_id = "fmt ";
    std::string data_id = "data";
    bool include_data_chunk = true;
    std::optional<std::size_t> truncate_to;  // cut the file after this many bytes
};

// Builds a DSF file. Data is block-interleaved; the last block of each channel
// is padded with zero bytes to the block size, as writers do.
std::vector<std::uint8_t> build_dsf(const DsfOptions& options);
bool write_dsf(const std::string& path, const DsfOptions& options);

struct DffChunk {
    std::string id;                      // 4 characters
    std::vector<std::uint8_t> data;      // padded to an even length when written
    std::optional<std::uint64_t> declared_size;  // default data.size()
};

struct DsdiffOptions {
    std::uint32_t rate = 2822400;
    std::vector<std::vector<std::uint8_t>> channel_bytes;  // time order, MSB first
    std::string form_type = "DSD ";
    std::string compression = "DSD ";  // "DST " for DST-compressed files
    bool include_prop = true;
    std::string prop_type = "SND ";
    bool include_fs = true;
    bool include_chnl = true;
    bool include_cmpr = true;
    std::optional<std::uint16_t> channel_count;  // default channel_bytes.size()
    std::string data_id = "DSD ";    // "DST " writes a DST chunk instead
    bool include_data = true;
    std::optional<std::uint64_t> data_declared_size;
    std::optional<std::uint64_t> prop_declared_size;
    std::vector<DffChunk> chunks_before_prop;   // e.g. "FVER", odd-sized chunks
    std::vector<DffChunk> chunks_before_data;
    std::vector<DffChunk> chunks_after_data;
    std::vector<DffChunk> extra_sound_chunks;   // additional sub-chunks inside PROP
    std::optional<std::size_t> truncate_to;
};

// Builds a DSDIFF file; data is byte-interleaved. Odd-sized chunks get a pad byte.
std::vector<std::uint8_t> build_dsdiff(const DsdiffOptions& options);
bool write_dsdiff(const std::string& path, const DsdiffOptions& options);

// Interleaves per-channel bytes one byte per channel in turn (the order in
// which the engine's DSD block reads return them).
std::vector<std::uint8_t> interleave_bytes(const std::vector<std::vector<std::uint8_t>>& channels,
                                           std::size_t from = 0, std::size_t count = SIZE_MAX);

}  // namespace corvane::audio::fixtures
