// DSD files (DSF and DSDIFF) and the packing of their 1-bit streams into ring
// words: DoP (16 DSD bits per word, the marker is added by the output side) or
// native DSD (32 DSD bits per word).
//
// Every size and offset read from a file goes through checked arithmetic: a
// file whose sizes wrap around or point beyond what a file offset can hold is
// reported as a damaged header, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace corvane::audio {

enum class DsdLayout : std::uint8_t {
    Dsf,     // block-interleaved: a block of one channel, then the same block of the next
    Dsdiff,  // byte-interleaved: one byte of each channel in turn
};

inline constexpr std::uint32_t kMinDsdRate = 1411200;
inline constexpr std::uint64_t kMaxDsdChannels = 8;
inline constexpr std::uint64_t kDsdReadBytesPerChannel = 4096;
inline constexpr std::uint8_t kDsdSilenceByte = 0x69;

// An open DSD file. Owns its file descriptor (closed when the source goes away);
// move-only.
class DsdSource {
public:
    DsdSource() = default;
    ~DsdSource();
    DsdSource(DsdSource&& other) noexcept;
    DsdSource& operator=(DsdSource&& other) noexcept;
    DsdSource(const DsdSource&) = delete;
    DsdSource& operator=(const DsdSource&) = delete;

    DsdLayout layout = DsdLayout::Dsf;
    bool msb_first = true;          // DSF only; DSDIFF bytes are always MSB first
    std::uint64_t block_size = 0;   // DSF only: bytes per channel block
    std::uint64_t data_offset = 0;  // file offset of the first data byte
    std::uint64_t channels = 0;     // 1 to 8
    std::uint64_t data_length = 0;  // bytes per channel
    std::uint64_t position = 0;     // bytes per channel already read
    int fd = -1;
    std::uint32_t dsd_rate = 0;     // bits per second per channel
    bool native = false;            // packing: false = DoP words, true = native words

    // Closes the file now (also done by the destructor).
    void close() noexcept;
};

// True for a path whose extension is "dsf" or "dff" in any ASCII case. The
// file itself is not looked at.
bool is_dsd_path(std::string_view path) noexcept;

// The extension of a path's final component (trailing '/' ignored): the text
// after the last '.', provided the name is not "." or "..", the last '.' is not
// its first character, and the text is valid UTF-8. No case change.
std::optional<std::string> path_extension(std::string_view path);

// Opens and checks a DSF or DSDIFF file. The result packs DoP (native false).
Result<DsdSource> open_dsd_file(const std::string& path) noexcept;
// The same on an already open descriptor, read from offset 0 with pread; takes
// ownership of fd (closed on failure too). For callers that hold the bytes in
// memory (a memfd) rather than in a named file.
Result<DsdSource> open_dsd_fd(int fd) noexcept;

// "DSD64", "DSD128", "DSD64 (48k)", ...
std::string dsd_rate_label(std::uint32_t rate);

// The next stretch of the file in time order, one byte per channel in turn,
// MSB-first bytes; empty at the end of the data. Never crosses a DSF block.
Result<std::vector<std::uint8_t>> read_dsd_block(DsdSource& source) noexcept;

// Packs a block of interleaved bytes into ring words, interleaved by channel:
// DoP words hold 2 bytes in bits 15..0, native words 4 bytes in bits 31..0,
// first byte most significant. A channel's last word is filled with 0x69 when
// its byte count is not a multiple of the word size.
void pack_dsd_block(std::span<const std::uint8_t> bytes, std::size_t channels, bool native,
                    std::vector<std::int32_t>& out);
std::vector<std::int32_t> pack_dsd_block(std::span<const std::uint8_t> bytes, std::size_t channels,
                                         bool native);

// data length x 8000 / max(rate, 1), without overflow (saturates at UINT64_MAX).
std::uint64_t dsd_duration_ms(std::uint64_t data_length, std::uint32_t rate) noexcept;

// Byte position per channel for a time: ms x floor(rate / 8) / 1000, rounded
// down to the packing's word (2 bytes DoP, 4 native), limited to data_length.
std::uint64_t dsd_seek_position(std::uint64_t ms, std::uint32_t rate, bool native,
                                std::uint64_t data_length) noexcept;

// Positions a DSD source at a time in ms; never fails.
Result<void> seek_source(DsdSource& source, std::uint64_t ms) noexcept;

}  // namespace corvane::audio
