/*
 * Turns a DSF or DSDIFF file into a DsdSource and serves its DSD bytes in time order.
 * open_dsd_file opens the path and hands the descriptor to open_dsd_fd, whose check of the first
 * four bytes picks the header parser that fills in the layout fields. read_dsd_block computes
 * absolute file offsets from those fields and from position, the one field that moves during
 * playback: a successful read advances it and a seek replaces it. pack_dsd_block then groups the
 * bytes into ring words. The native flag also sets the seek alignment, so it has to be chosen
 * before seeking.
 */
#include "dsd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "utf8.h"

namespace corvane::audio {

// Wide enough for any product of two 64-bit values read from a file.
__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------
// DsdSource

DsdSource::~DsdSource() { close(); }

// The default member initialisers run first, so fd is -1 when the assignment calls close() and
// nothing is closed by mistake.
DsdSource::DsdSource(DsdSource&& other) noexcept { *this = std::move(other); }

// Closes the descriptor held so far, then takes over the other one. Setting other.fd to -1 leaves
// exactly one owner; without it both destructors would close the same number. A new field must be
// added to this list or a move will lose it.
DsdSource& DsdSource::operator=(DsdSource&& other) noexcept {
    if (this != &other) {
        close();
        layout = other.layout;
        msb_first = other.msb_first;
        block_size = other.block_size;
        data_offset = other.data_offset;
        channels = other.channels;
        data_length = other.data_length;
        position = other.position;
        fd = other.fd;
        dsd_rate = other.dsd_rate;
        native = other.native;
        other.fd = -1;
    }
    return *this;
}

// Resetting fd makes a second call harmless, which matters because the destructor calls this again
// after an explicit close.
void DsdSource::close() noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// ---------------------------------------------------------------------------
// Paths

std::optional<std::string> path_extension(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".dsf" gives nothing, while "a.b.dsf"
    // gives "dsf".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return std::string(ext);
}

// path_extension builds a string and may throw, so the catch turns an allocation failure into "not
// DSD" to keep the noexcept promise.
bool is_dsd_path(std::string_view path) noexcept {
    try {
        auto ext = path_extension(path);
        if (!ext || ext->size() != 3) return false;
        std::string lower = *ext;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return lower == "dsf" || lower == "dff";
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The limit for every file offset here: a larger value would turn negative or be cut when cast to
// off_t for pread.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Returns false on wrap-around, in which case out holds the wrapped value and must not be used.
// out may be the same variable as an input, as the callers that chain sums rely on.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
    return !__builtin_add_overflow(a, b, &out);
}
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
    return !__builtin_mul_overflow(a, b, &out);
}

// Short means the file ended before n bytes arrived. BadOffset means the range does not fit in
// off_t and nothing was read.
enum class ReadStatus { Ok, Short, Error, BadOffset };

// Reads exactly n bytes at offset; retries interrupted and partial reads.
ReadStatus read_at(int fd, std::uint64_t offset, void* buf, std::size_t n, int& err) noexcept {
    std::uint64_t end;
    // Checking the end as well as the start keeps offset + done within off_t for each pread below.
    if (offset > kMaxOffset || !add(offset, n, end) || end > kMaxOffset) {
        err = EINVAL;
        return ReadStatus::BadOffset;
    }
    auto* p = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's own file position alone, so reads depend only on the
        // offset passed in.
        const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return ReadStatus::Error;
        }
        if (r == 0) return ReadStatus::Short;
        done += static_cast<std::size_t>(r);
    }
    return ReadStatus::Ok;
}

// Header reads: any failure is just "false" (the caller names the damage).
bool header_read(int fd, std::uint64_t offset, void* buf, std::size_t n) noexcept {
    int err = 0;
    return read_at(fd, offset, buf, n, err) == ReadStatus::Ok;
}

// Reads an N-byte little-endian number, walking from the last byte down so that the highest one is
// shifted in first. N may be at most 8 to fit the result; value is left untouched when the read
// fails.
template <std::size_t N>
bool read_le(int fd, std::uint64_t offset, std::uint64_t& value) noexcept {
    std::uint8_t b[N];
    if (!header_read(fd, offset, b, N)) return false;
    value = 0;
    for (std::size_t i = N; i-- > 0;) value = (value << 8) | b[i];
    return true;
}

// The big-endian counterpart, used for DSDIFF: bytes 00 02 give 2.
template <std::size_t N>
bool read_be(int fd, std::uint64_t offset, std::uint64_t& value) noexcept {
    std::uint8_t b[N];
    if (!header_read(fd, offset, b, N)) return false;
    value = 0;
    for (std::size_t i = 0; i < N; ++i) value = (value << 8) | b[i];
    return true;
}

bool read_id(int fd, std::uint64_t offset, char (&id)[4]) noexcept { return header_read(fd, offset, id, 4); }

// Compares exactly four bytes without a terminator, so expected needs four characters, padding
// spaces included.
bool id_is(const char (&id)[4], const char* expected) noexcept { return std::memcmp(id, expected, 4) == 0; }

// Follows the chunks from fmt to data and fills src only after every check has passed. src is
// taken by value, so each early return destroys it and closes the descriptor.
Result<DsdSource> open_dsf(DsdSource src) {
    const Error damaged = fail("damaged DSF header");
    const int fd = src.fd;
    std::uint64_t fmt_at;
    // The eight bytes after the magic are the first chunk's size; as that chunk starts at 0, its
    // size is also the offset of the fmt chunk.
    if (!read_le<8>(fd, 4, fmt_at)) return damaged;
    char id[4];
    if (!read_id(fd, fmt_at, id)) return damaged;
    if (!id_is(id, "fmt ")) return fail("DSF file has no fmt chunk");

    // Fields of the fmt chunk in file order; each offset is checked before use.
    std::uint64_t fields_end;
    // 48 is the end of the last field read below (offset 44, 4 bytes), so this one check covers
    // all the fmt_at sums.
    if (!add(fmt_at, 48, fields_end) || fields_end > kMaxOffset) return damaged;
    std::uint64_t fmt_size, version, format_id, channel_type, channel_count, rate, bits, sample_count, block_size;
    if (!read_le<8>(fd, fmt_at + 4, fmt_size) || !read_le<4>(fd, fmt_at + 12, version) ||
        !read_le<4>(fd, fmt_at + 16, format_id) || !read_le<4>(fd, fmt_at + 20, channel_type) ||
        !read_le<4>(fd, fmt_at + 24, channel_count) || !read_le<4>(fd, fmt_at + 28, rate) ||
        !read_le<4>(fd, fmt_at + 32, bits) || !read_le<8>(fd, fmt_at + 36, sample_count) ||
        !read_le<4>(fd, fmt_at + 44, block_size))
        return damaged;
    if (format_id != 0) return fail("DSF file is not raw DSD");
    // These limits also protect later code: channel_count and block_size are used as divisors.
    if (channel_count < 1 || channel_count > kMaxDsdChannels || rate < kMinDsdRate || block_size == 0 ||
        (bits != 1 && bits != 8))
        return fail("unsupported DSF format");

    std::uint64_t data_at;
    // The data chunk is found through the stated size of fmt, not a fixed 48, so a longer fmt
    // chunk is stepped over.
    if (!add(fmt_at, fmt_size, data_at)) return damaged;
    if (!read_id(fd, data_at, id)) return damaged;
    if (!id_is(id, "data")) return fail("DSF file has no data chunk");
    std::uint64_t data_size;
    if (!read_le<8>(fd, data_at + 4, data_size)) return damaged;
    std::uint64_t data_offset;
    if (!add(data_at, 12, data_offset) || data_offset > kMaxOffset) return damaged;

    src.layout = DsdLayout::Dsf;
    src.msb_first = bits == 8;
    src.block_size = block_size;
    src.data_offset = data_offset;
    src.channels = channel_count;
    // The chunk size includes its own 12-byte header, and a smaller value counts as no data. The
    // sample count cuts off padding in the last block: with 2 channels, a size of 8204 and 32000
    // samples, min(8192 / 2, 32000 / 8) gives 4000 bytes per channel.
    src.data_length = std::min((data_size < 12 ? 0 : data_size - 12) / channel_count, sample_count / 8);
    src.position = 0;
    src.dsd_rate = static_cast<std::uint32_t>(rate);
    src.native = false;
    return src;
}

// Walks the top-level chunks and only collects what it finds; the values are judged after the
// loop, so PROP and the sound data may come in either order.
Result<DsdSource> open_dsdiff(DsdSource src) {
    const Error damaged = fail("damaged DSDIFF header");
    const char* const dst_text = "DST-compressed DSDIFF is not supported for DSD output";
    const int fd = src.fd;
    std::uint64_t frm_size;
    char id[4];
    if (!read_be<8>(fd, 4, frm_size) || !read_id(fd, 12, id)) return damaged;
    if (!id_is(id, "DSD ")) return fail("not a DSDIFF audio file");

    bool have_data = false;
    std::uint64_t data_offset = 0, data_size = 0, channels = 0, rate = 0;
    // Uncompressed is assumed unless a CMPR chunk says otherwise.
    char compression[4] = {'D', 'S', 'D', ' '};

    // The first chunk follows the 4-byte id, 8-byte size and 4-byte form type.
    std::uint64_t p = 16;
    for (;;) {
        // Every chunk header must be addressable; the next chunk always lies
        // beyond this one, so the loop ends at the end of the file.
        if (p > kMaxOffset) return damaged;
        // Failing to read another id is the normal way out, not an error; a chunk whose id can be
        // read but whose size cannot is damaged.
        if (!read_id(fd, p, id)) break;
        std::uint64_t size, body_end;
        if (!read_be<8>(fd, p + 4, size)) return damaged;
        if (!add(p, 12, body_end) || !add(body_end, size, body_end)) return damaged;
        if (id_is(id, "DST ")) return fail(dst_text);
        if (id_is(id, "DSD ")) {
            data_offset = p + 12;
            data_size = size;
            have_data = true;
        } else if (id_is(id, "PROP")) {
            char type[4];
            if (!read_id(fd, p + 12, type)) return damaged;
            // 28 is the 12-byte chunk header, the 4-byte type and one 12-byte sub-chunk header. A
            // PROP too short for that is skipped.
            if (id_is(type, "SND ") && p + 28 <= body_end) {
                std::uint64_t q = p + 16;
                for (;;) {
                    std::uint64_t sub_size, next, next_header_end;
                    char sub[4];
                    if (q > kMaxOffset || !read_id(fd, q, sub) || !read_be<8>(fd, q + 4, sub_size)) return damaged;
                    if (id_is(sub, "FS  ")) {
                        if (!read_be<4>(fd, q + 12, rate)) return damaged;
                    } else if (id_is(sub, "CHNL")) {
                        if (!read_be<2>(fd, q + 12, channels)) return damaged;
                    } else if (id_is(sub, "CMPR")) {
                        if (!read_id(fd, q + 12, compression)) return damaged;
                    }
                    // Sub-chunks are padded to an even length, and the stated size leaves the pad
                    // byte out.
                    if (!add(q, 12, next) || !add(next, sub_size, next) || !add(next, sub_size % 2, next))
                        return damaged;
                    // Stops when no complete sub-chunk header fits in the rest of PROP, so the
                    // walk never runs into the next top-level chunk.
                    if (!add(next, 12, next_header_end) || next_header_end > body_end) break;
                    q = next;
                }
            }
        }
        std::uint64_t next;
        // The same even padding applies here: a chunk at 16 with size 5 ends at 33 and the next
        // starts at 34.
        if (!add(body_end, size % 2, next)) return damaged;
        p = next;
    }

    if (!id_is(compression, "DSD ")) return fail(dst_text);
    if (!have_data) return fail("DSDIFF file has no DSD data");
    if (channels < 1 || channels > kMaxDsdChannels || rate < kMinDsdRate) return fail("unsupported DSDIFF format");
    if (data_offset > kMaxOffset) return damaged;

    src.layout = DsdLayout::Dsdiff;
    src.msb_first = true;
    src.block_size = 0;
    src.data_offset = data_offset;
    src.channels = channels;
    // Rounds down, so trailing bytes that do not make up one byte for every channel are not
    // played.
    src.data_length = data_size / channels;
    src.position = 0;
    src.dsd_rate = static_cast<std::uint32_t>(rate);
    src.native = false;
    return src;
}

std::string os_text(int err) { return std::strerror(err); }

// DSF files with 1 bit per sample store the earliest bit in the least
// significant position; the engine wants it in the most significant.
constexpr auto kReversedBits = [] {
    // Built at compile time by mirroring each bit: 0x01 becomes 0x80 and 0x03 becomes 0xC0.
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (v & (1u << i)) r |= 0x80u >> i;
        t[v] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

}  // namespace

// The magic selects the parser, whatever the file is called. Moving src passes the descriptor on,
// so it is still closed exactly once.
Result<DsdSource> open_dsd_fd(int fd) noexcept {
    DsdSource src;  // owns fd from here on: every failure closes it
    src.fd = fd;
    try {
        char magic[4];
        if (!read_id(fd, 0, magic)) return fail("not a DSD file");
        if (id_is(magic, "DSD ")) return open_dsf(std::move(src));
        if (id_is(magic, "FRM8")) return open_dsdiff(std::move(src));
        return fail("not a DSD file (expected DSF or DSDIFF)");
    } catch (...) {
        return fail("not a DSD file");
    }
}

Result<DsdSource> open_dsd_file(const std::string& path) noexcept {
    try {
        // c_str() would end at an embedded NUL and a different, shorter path would be opened.
        if (path.find('\0') != std::string::npos) return fail("cannot open file: " + os_text(EINVAL));
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return fail("cannot open file: " + os_text(errno));
        // Opened without blocking so a FIFO without a writer cannot hang the
        // caller; reads then block as usual.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return open_dsd_fd(fd);
    } catch (...) {
        return fail("cannot open file: " + os_text(ENOMEM));
    }
}

// Reads up to 4096 bytes per channel from position on. position moves only after every read has
// succeeded, so a failed call leaves the source where it was.
Result<std::vector<std::uint8_t>> read_dsd_block(DsdSource& s) noexcept {
    try {
        std::vector<std::uint8_t> out;
        if (s.position >= s.data_length || s.channels == 0) return out;
        const std::uint64_t remaining = s.data_length - s.position;
        int err = 0;
        // Captures err by reference because read_at sets it only later, just before this is
        // called.
        auto failed = [&](ReadStatus st) -> Error {
            if (st == ReadStatus::BadOffset) return fail(os_text(EINVAL));
            if (st == ReadStatus::Short) return fail("read failed: failed to fill whole buffer");
            return fail("read failed: " + os_text(err));
        };

        if (s.layout == DsdLayout::Dsdiff) {
            const std::uint64_t n = std::min<std::uint64_t>(remaining, kDsdReadBytesPerChannel);
            std::uint64_t offset;
            // DSDIFF data is already in output order, so one read at position x channels serves
            // all the channels.
            if (!mul(s.position, s.channels, offset) || !add(offset, s.data_offset, offset))
                return fail(os_text(EINVAL));
            out.resize(static_cast<std::size_t>(n * s.channels));
            if (auto st = read_at(s.fd, offset, out.data(), out.size(), err); st != ReadStatus::Ok) return failed(st);
            s.position += n;
            return out;
        }

        if (s.block_size == 0) return fail(os_text(EINVAL));
        // For example, with 4096-byte blocks, 2 channels and position 5000, off is 904 and block
        // is 1; channel 1 is then read at (2 x 1 + 1) x 4096 + 904 = 13192 past data_offset.
        const std::uint64_t off = s.position % s.block_size;
        const std::uint64_t block = s.position / s.block_size;
        // Stopping at the block's end lets one read per channel suffice, since the bytes after it
        // belong to another channel. It also keeps n within the chunk buffer.
        const std::uint64_t n = std::min<std::uint64_t>({remaining, s.block_size - off, kDsdReadBytesPerChannel});
        std::uint8_t chunk[kDsdReadBytesPerChannel];
        out.resize(static_cast<std::size_t>(n * s.channels));
        for (std::uint64_t c = 0; c < s.channels; ++c) {
            // data offset + off + block size x (c + channels x block)
            std::uint64_t offset;
            if (!mul(s.channels, block, offset) || !add(offset, c, offset) || !mul(offset, s.block_size, offset) ||
                !add(offset, off, offset) || !add(offset, s.data_offset, offset))
                return fail(os_text(EINVAL));
            if (auto st = read_at(s.fd, offset, chunk, static_cast<std::size_t>(n), err); st != ReadStatus::Ok)
                return failed(st);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint8_t b = chunk[i];
                if (!s.msb_first) b = kReversedBits[b];
                // Spreads the channel's run over every channels-th byte, giving the same
                // interleaving as DSDIFF.
                out[static_cast<std::size_t>(i * s.channels + c)] = b;
            }
        }
        s.position += n;
        return out;
    } catch (...) {
        return fail("read failed: " + os_text(ENOMEM));
    }
}

// ---------------------------------------------------------------------------
// Packing

void pack_dsd_block(std::span<const std::uint8_t> bytes, std::size_t channels, bool native,
                    std::vector<std::int32_t>& out) {
    // out is reused: clearing it keeps its capacity, so repeated calls need not allocate.
    out.clear();
    if (channels == 0) return;
    const std::size_t unit = native ? 4 : 2;
    const std::size_t per_channel = bytes.size() / channels;
    // Rounds up so a partial word is kept: 5 bytes per channel make 3 DoP words, the last one
    // holding one real byte and one silence byte.
    const std::size_t words = (per_channel + unit - 1) / unit;
    out.resize(words * channels);
    for (std::size_t j = 0; j < words; ++j) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::uint32_t w = 0;
            for (std::size_t k = 0; k < unit; ++k) {
                const std::size_t i = j * unit + k;
                const std::uint8_t b = i < per_channel ? bytes[i * channels + c] : kDsdSilenceByte;
                // Shifting in from the right puts the earliest byte highest: 0xAB then 0xCD gives
                // 0x0000ABCD for DoP.
                w = (w << 8) | b;
            }
            out[j * channels + c] = static_cast<std::int32_t>(w);
        }
    }
}

std::vector<std::int32_t> pack_dsd_block(std::span<const std::uint8_t> bytes, std::size_t channels, bool native) {
    std::vector<std::int32_t> out;
    pack_dsd_block(bytes, channels, native, out);
    return out;
}

// ---------------------------------------------------------------------------
// Rates, durations, positions

std::string dsd_rate_label(std::uint32_t rate) {
    // Multiples of 44100 belong to the 44.1 kHz family; any other rate is measured against 3072000
    // and marked 48k.
    const bool family44 = rate % 44100 == 0;
    const double base = family44 ? 2822400.0 : 3072000.0;
    double steps = std::round(static_cast<double>(rate) / base);  // halves away from zero
    // Keeps very low rates from being labelled DSD0. 5644800 gives 2 steps and so DSD128.
    if (steps < 1.0) steps = 1.0;
    const auto n = static_cast<std::uint64_t>(steps) * 64;
    std::string label = "DSD" + std::to_string(n);
    if (!family44) label += " (48k)";
    return label;
}

std::uint64_t dsd_duration_ms(std::uint64_t data_length, std::uint32_t rate) noexcept {
    // Eight bits per byte times 1000 ms gives the 8000: 352800 bytes at 2822400 last 1000 ms. The
    // wide type keeps the product from wrapping, and a zero rate divides by 1.
    const u128 ms = static_cast<u128>(data_length) * 8000u / (rate ? rate : 1u);
    return ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(ms);
}

std::uint64_t dsd_seek_position(std::uint64_t ms, std::uint32_t rate, bool native, std::uint64_t data_length) noexcept {
    const u128 bytes = static_cast<u128>(ms) * (rate / 8u) / 1000u;
    std::uint64_t pos = bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                           : static_cast<std::uint64_t>(bytes);
    // Starting on a whole word keeps the packing aligned: 3 ms at 2822400 is byte 1058, which DoP
    // keeps and native lowers to 1056.
    pos -= pos % (native ? 4u : 2u);
    // A time past the end lands on data_length, where the next read returns an empty block.
    return std::min(pos, data_length);
}

Result<void> seek_source(DsdSource& source, std::uint64_t ms) noexcept {
    source.position = dsd_seek_position(ms, source.dsd_rate, source.native, source.data_length);
    return {};
}

}  // namespace corvane::audio
