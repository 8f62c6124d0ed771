#include "decode.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace corvane::audio {

// Wide enough for any product of two 64-bit values read from a file.
__extension__ typedef unsigned __int128 u128;

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// At most this much audio is held back after a seek while waiting for a timestamp.
constexpr std::uint64_t kMaxHeldFrames = std::uint64_t{1} << 19;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
    return buf;
}

void quiet_ffmpeg_logging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// ---------------------------------------------------------------------------
// The file behind the reader: a plain descriptor with a 64 KiB buffer.

struct FileIo {
    int fd = -1;
};

int io_read(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<FileIo*>(opaque);
    for (;;) {
        const ssize_t r = ::read(io->fd, buf, static_cast<std::size_t>(size));
        if (r < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        if (r == 0) return AVERROR_EOF;
        return static_cast<int>(r);
    }
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FileIo*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
        return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : AVERROR(ENOSYS);
    }
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t r = ::lseek(io->fd, static_cast<off_t>(offset), whence);
    if (r < 0) return AVERROR(errno);
    return static_cast<std::int64_t>(r);
}

bool is_damaged_data(int err) {
    return err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL) || err == AVERROR_PATCHWELCOME;
}

template <class T>
T clamp_unit(T x) {
    return x < T(-1) ? T(-1) : (x > T(1) ? T(1) : x);
}

std::int32_t scaled_to_sample(double v) noexcept {
    // v = x * 2^31 with x in [-1, 1]; toward zero with saturation.
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::int32_t sample_from_f32(float x) noexcept {
    if (std::isnan(x)) return 0;
    return scaled_to_sample(static_cast<double>(clamp_unit(x)) * 2147483648.0);
}

std::int32_t sample_from_f64(double x) noexcept {
    if (std::isnan(x)) return 0;
    return scaled_to_sample(clamp_unit(x) * 2147483648.0);
}

std::uint32_t estimate_bit_depth(std::span<const std::int32_t> block) noexcept {
    std::uint32_t bits = 0;
    for (std::int32_t s : block) bits |= static_cast<std::uint32_t>(s);
    if (bits == 0) return 24;
    const auto depth = static_cast<std::uint32_t>(32 - std::countr_zero(bits));
    return std::max<std::uint32_t>(depth, 16);
}

bool is_lossless_codec_name(const std::string& c) noexcept {
    static constexpr const char* kLossless[] = {
        "flac",      "alac",      "pcm_s8",     "pcm_u8",     "pcm_s16le",  "pcm_s16be",  "pcm_u16le",
        "pcm_u16be", "pcm_s24le", "pcm_s24be",  "pcm_u24le",  "pcm_u24be",  "pcm_s32le",  "pcm_s32be",
        "pcm_u32le", "pcm_u32be", "pcm_f32le",  "pcm_f32be",  "pcm_s16le_planar", "pcm_s16be_planar",
        "pcm_s24le_planar", "pcm_s32le_planar", "pcm_s8_planar",
    };
    for (const char* name : kLossless)
        if (c == name) return true;
    return false;
}

// ---------------------------------------------------------------------------
// State

struct PcmState {
    FileIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* reader = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int track = -1;  // stream index of the chosen track

    std::optional<std::vector<std::int32_t>> pending;  // decoded at open, returned first
    std::vector<std::int32_t> samples;                  // reused from buffer to buffer
    std::uint64_t skip_frames = 0;
    // Set by a seek: the frame the next decoded buffer is measured against.
    std::optional<std::int64_t> seek_target_frame;
    // Audio decoded after a seek before any timestamp was seen.
    std::vector<std::int32_t> held;
    std::uint64_t held_frames = 0;
    std::uint64_t held_channels = 0;

    // MP4 marks the encoder's padding at the end by giving the last packet a
    // shorter duration than the audio it decodes to; that padding is trimmed.
    bool trim_to_packet_duration = false;

    // FLAC in Ogg: the reader stamps packets after a seek with the page's end
    // rather than their own start, so each packet is stamped from the sample
    // number in its FLAC frame header instead (fixed block size from STREAMINFO).
    std::uint32_t flac_block_size = 0;
    // The channel count reported in the format (0 until the source is open);
    // blocks always come in it.
    std::uint64_t expected_channels = 0;
    std::uint64_t block_channels = 0;  // channel count of the block just produced

    bool packet_held = false;  // a packet the decoder refused with EAGAIN, sent next
    bool draining = false;     // end of file reached, the decoder is being drained
    bool finished = false;     // the decoder gave everything

    bool spec_seen = false;
    std::uint32_t spec_rate = 0;
    std::uint32_t spec_channels = 0;

    ~PcmState() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (reader) avformat_close_input(&reader);  // custom I/O: leaves avio alone
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        if (io.fd >= 0) ::close(io.fd);
    }
};

PcmSource::PcmSource() = default;
PcmSource::~PcmSource() = default;
PcmSource::PcmSource(PcmSource&&) noexcept = default;
PcmSource& PcmSource::operator=(PcmSource&&) noexcept = default;

namespace {

// Converts one decoded frame into st.samples (interleaved, left-justified).
// Returns false for a sample type the engine does not know.
bool convert_frame(const AVFrame* f, std::vector<std::int32_t>& out) {
    const int channels = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    const std::size_t needed = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
    if (out.size() < needed) out.resize(needed);  // grows only

    auto sample_at = [&](int i, int c) -> std::size_t {
        return planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + c;
    };
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* base = f->extended_data[planar ? c : 0];
        std::int32_t* dst = out.data() + c;
        switch (packed) {
            case AV_SAMPLE_FMT_U8:
                for (int i = 0; i < n; ++i)
                    dst[static_cast<std::size_t>(i) * channels] =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(base[sample_at(i, c)] ^ 0x80u) << 24);
                break;
            case AV_SAMPLE_FMT_S16: {
                const auto* p = reinterpret_cast<const std::int16_t*>(base);
                for (int i = 0; i < n; ++i)
                    dst[static_cast<std::size_t>(i) * channels] =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(p[sample_at(i, c)])) << 16);
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                // Decoders of 20- and 24-bit audio already left-justify in 32 bits.
                const auto* p = reinterpret_cast<const std::int32_t*>(base);
                for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * channels] = p[sample_at(i, c)];
                break;
            }
            case AV_SAMPLE_FMT_S64: {
                const auto* p = reinterpret_cast<const std::int64_t*>(base);
                for (int i = 0; i < n; ++i)
                    dst[static_cast<std::size_t>(i) * channels] = static_cast<std::int32_t>(p[sample_at(i, c)] >> 32);
                break;
            }
            case AV_SAMPLE_FMT_FLT: {
                const auto* p = reinterpret_cast<const float*>(base);
                for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * channels] = sample_from_f32(p[sample_at(i, c)]);
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                const auto* p = reinterpret_cast<const double*>(base);
                for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * channels] = sample_from_f64(p[sample_at(i, c)]);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Keeps blocks in the channel count the source reported: a stream that changes
// its channel count midway keeps its first channels and gets silence for the rest.
void fit_channels(std::vector<std::int32_t>& block, std::uint64_t from, std::uint64_t to) {
    if (from == to || from == 0 || to == 0) return;
    const std::size_t frames = block.size() / from;
    std::vector<std::int32_t> out(frames * to, 0);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint64_t c = 0; c < std::min(from, to); ++c) out[i * to + c] = block[i * from + c];
    block = std::move(out);
}

std::int64_t frame_pts(const AVFrame* f) {
    return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
}

std::int64_t stream_start(const AVStream* st) {
    return st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
}

// Reads the frame or sample number from a FLAC frame header and stamps the
// packet with the time of its first sample. Leaves the packet alone when the
// header does not parse.
void stamp_flac_packet(PcmState& st) {
    const AVPacket* p = st.packet;
    if (!p->data || p->size < 6) return;
    const std::uint8_t* d = p->data;
    if (d[0] != 0xFF || (d[1] & 0xFE) != 0xF8) return;
    const bool variable = d[1] & 1;
    // UTF-8-style coded number starting at byte 4: up to 36 bits.
    std::uint64_t n = d[4];
    int extra = 0;
    if (n < 0x80) {
        extra = 0;
    } else if ((n & 0xE0) == 0xC0) {
        n &= 0x1F, extra = 1;
    } else if ((n & 0xF0) == 0xE0) {
        n &= 0x0F, extra = 2;
    } else if ((n & 0xF8) == 0xF0) {
        n &= 0x07, extra = 3;
    } else if ((n & 0xFC) == 0xF8) {
        n &= 0x03, extra = 4;
    } else if ((n & 0xFE) == 0xFC) {
        n &= 0x01, extra = 5;
    } else if (n == 0xFE) {
        n = 0, extra = 6;
    } else {
        return;
    }
    if (5 + extra > p->size) return;
    for (int i = 0; i < extra; ++i) {
        const std::uint8_t b = d[5 + i];
        if ((b & 0xC0) != 0x80) return;
        n = (n << 6) | (b & 0x3F);
    }
    const std::uint64_t sample = variable ? n : n * st.flac_block_size;
    if (sample > (std::uint64_t{1} << 40)) return;
    const AVStream* s = st.reader->streams[st.track];
    const int rate = st.decoder->sample_rate;
    if (rate <= 0) return;
    std::int64_t ts;
    if (__builtin_add_overflow(stream_start(s), av_rescale_q(static_cast<std::int64_t>(sample), AVRational{1, rate}, s->time_base), &ts))
        return;
    st.packet->pts = st.packet->dts = ts;
}

enum class Step { Block, End, Again };

// One turn of the decoding loop: a returned block, the end, or keep going.
Result<Step> decode_step(PcmState& st, std::vector<std::int32_t>& block) {
    if (st.finished) return Step::End;

    // Take everything the decoder has before feeding it more.
    int r = avcodec_receive_frame(st.decoder, st.frame);
    if (r == 0) {
        AVFrame* f = st.frame;
        st.spec_seen = true;
        st.spec_rate = f->sample_rate > 0 ? static_cast<std::uint32_t>(f->sample_rate) : 0;
        st.spec_channels = f->ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(f->ch_layout.nb_channels) : 0;
        if (f->nb_samples <= 0 || f->ch_layout.nb_channels <= 0) {
            av_frame_unref(f);
            return Step::Again;
        }
        if (!convert_frame(f, st.samples)) {
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
            av_frame_unref(f);
            return fail(std::string("decode failed: unsupported sample format ") + (name ? name : "?"));
        }
        std::uint64_t frames = static_cast<std::uint64_t>(f->nb_samples);
        if (st.trim_to_packet_duration && f->pkt_duration > 0 && f->sample_rate > 0) {
            const AVStream* s = st.reader->streams[st.track];
            const std::int64_t d = av_rescale_q(f->pkt_duration, s->time_base, AVRational{1, f->sample_rate});
            if (d > 0 && static_cast<std::uint64_t>(d) < frames) frames = static_cast<std::uint64_t>(d);
        }
        const std::uint64_t channels = static_cast<std::uint64_t>(f->ch_layout.nb_channels);

        // The first time-stamped buffer after a seek tells how far before the
        // target the reader landed; that many frames are dropped, across
        // buffers if need be. Some readers (Ogg) stamp only the packet that
        // starts a page: audio before the first stamp is held until a stamp
        // tells where it lies.
        if (st.seek_target_frame) {
            const std::int64_t pts = frame_pts(f);
            const bool known = pts != AV_NOPTS_VALUE && f->sample_rate > 0;
            const bool can_hold = st.held_frames + frames <= kMaxHeldFrames &&
                                  (st.held_frames == 0 || st.held_channels == channels);
            if (!known && can_hold) {
                st.held.insert(st.held.end(), st.samples.begin(),
                               st.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels));
                st.held_channels = channels;
                st.held_frames += frames;
                av_frame_unref(f);
                return Step::Again;
            }
            st.skip_frames = 0;
            if (known) {
                // Timestamps come from the file: any of them may be absurd, so
                // every step is checked and an absurd one means "no skip".
                const AVStream* s = st.reader->streams[st.track];
                std::int64_t rel = 0, first = 0, skip = 0;
                if (!__builtin_sub_overflow(pts, stream_start(s), &rel)) {
                    const std::int64_t at = av_rescale_q(rel, s->time_base, AVRational{1, f->sample_rate});
                    if (at != std::numeric_limits<std::int64_t>::min() &&
                        !__builtin_sub_overflow(at, static_cast<std::int64_t>(st.held_frames), &first) &&
                        !__builtin_sub_overflow(*st.seek_target_frame, first, &skip) && skip > 0)
                        st.skip_frames = static_cast<std::uint64_t>(skip);
                }
            }
            st.seek_target_frame.reset();
            if (st.held_frames > 0) {
                if (st.held_channels == channels) {
                    st.held.insert(st.held.end(), st.samples.begin(),
                                   st.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels));
                    st.held_frames += frames;
                }
                av_frame_unref(f);
                const std::uint64_t drop = std::min(st.skip_frames, st.held_frames);
                st.skip_frames -= drop;
                block.assign(st.held.begin() + static_cast<std::ptrdiff_t>(drop * st.held_channels), st.held.end());
                st.block_channels = st.held_channels;
                st.held.clear();
                st.held_frames = 0;
                return block.empty() ? Step::Again : Step::Block;
            }
        }
        av_frame_unref(f);

        const std::uint64_t drop = std::min(st.skip_frames, frames);
        st.skip_frames -= drop;
        if (drop == frames) return Step::Again;
        block.assign(st.samples.begin() + static_cast<std::ptrdiff_t>(drop * channels),
                     st.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels));
        st.block_channels = channels;
        return Step::Block;
    }
    if (r == AVERROR_EOF) {
        st.finished = true;
        return Step::End;
    }
    if (r != AVERROR(EAGAIN)) {
        if (is_damaged_data(r)) return Step::Again;
        return fail("decode failed: " + av_text(r));
    }

    // The decoder wants input.
    if (st.draining) {
        // Nothing more will come (a decoder that asks for input while draining).
        st.finished = true;
        return Step::End;
    }
    if (!st.packet_held) {
        r = av_read_frame(st.reader, st.packet);
        if (r < 0) {
            // The end of the file, also in the middle of a packet: drain the
            // decoder so its last buffered audio is played.
            if (r == AVERROR_EOF || (st.reader->pb && avio_feof(st.reader->pb))) {
                st.draining = true;
                const int s = avcodec_send_packet(st.decoder, nullptr);
                if (s < 0 && s != AVERROR_EOF) {
                    st.finished = true;
                    return Step::End;
                }
                return Step::Again;
            }
            return fail("read failed: " + av_text(r));
        }
        if (st.packet->stream_index != st.track) {
            av_packet_unref(st.packet);
            return Step::Again;
        }
        if (st.flac_block_size) stamp_flac_packet(st);
    }
    r = avcodec_send_packet(st.decoder, st.packet);
    if (r == AVERROR(EAGAIN)) {
        st.packet_held = true;  // receive first, then send it again
        return Step::Again;
    }
    st.packet_held = false;
    av_packet_unref(st.packet);
    if (r == 0 || is_damaged_data(r)) return Step::Again;
    if (r == AVERROR_EOF) {
        st.finished = true;
        return Step::End;
    }
    return fail("decode failed: " + av_text(r));
}

std::optional<std::uint32_t> positive(int v) {
    if (v > 0) return static_cast<std::uint32_t>(v);
    return std::nullopt;
}

}  // namespace

Result<std::vector<std::int32_t>> decode_next(PcmSource& source) noexcept {
    try {
        if (!source.state) return std::vector<std::int32_t>{};
        PcmState& st = *source.state;
        if (st.pending) {
            std::vector<std::int32_t> block = std::move(*st.pending);
            st.pending.reset();
            return block;
        }
        std::vector<std::int32_t> block;
        for (;;) {
            auto step = decode_step(st, block);
            if (!step) return Error{step.error()};
            if (*step == Step::End) {
                // Audio held after a seek with no timestamp ever seen is played as it is.
                st.seek_target_frame.reset();
                std::vector<std::int32_t> rest = std::exchange(st.held, {});
                st.held_frames = 0;
                fit_channels(rest, st.held_channels, st.expected_channels);
                return rest;
            }
            if (*step == Step::Block) {
                fit_channels(block, st.block_channels, st.expected_channels);
                return block;
            }
        }
    } catch (const std::bad_alloc&) {
        return fail("decode failed: " + av_text(AVERROR(ENOMEM)));
    } catch (...) {
        return fail("decode failed: " + av_text(AVERROR_UNKNOWN));
    }
}

namespace {

std::optional<std::uint64_t> duration_frames(const AVStream* s, const AVFormatContext* reader, std::uint32_t rate) {
    u128 frames;
    if (s->duration != AV_NOPTS_VALUE && s->duration >= 0 && s->time_base.num > 0 && s->time_base.den > 0) {
        frames = static_cast<u128>(s->duration) * static_cast<unsigned>(s->time_base.num) * rate /
                 static_cast<unsigned>(s->time_base.den);
    } else if (reader->duration != AV_NOPTS_VALUE && reader->duration >= 0) {
        frames = static_cast<u128>(reader->duration) * rate / AV_TIME_BASE;
    } else {
        return std::nullopt;
    }
    if (frames > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

// The encoder's delay and padding that the reader marks on a packet for the
// decoder to drop (gapless playback): frames skipped at its start, frames
// discarded at its end.
struct PacketTrim {
    std::uint64_t skip = 0;
    std::uint64_t discard = 0;
};

PacketTrim packet_trim(const AVPacket* p) {
    std::size_t size = 0;
    const std::uint8_t* d = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!d || size < 8) return {};
    return {AV_RL32(d), AV_RL32(d + 4)};
}

// The length of a track whose first packet says to skip some frames (MP3
// with an encoder-delay tag), whose stated length counts every decoded frame,
// the encoder's delay and padding included: the packets' total length (in the
// track's time base) and the frames to trim from it.
struct GaplessLength {
    u128 packet_time = 0;
    u128 trimmed_frames = 0;

    // Frames at RATE; none when nothing would be left.
    std::optional<std::uint64_t> frames(const AVStream* track, std::uint32_t rate) const {
        const u128 whole = packet_time * static_cast<unsigned>(track->time_base.num) * rate /
                           static_cast<unsigned>(track->time_base.den);
        if (whole <= trimmed_frames) return std::nullopt;
        return static_cast<std::uint64_t>(std::min<u128>(whole - trimmed_frames, std::numeric_limits<std::uint64_t>::max()));
    }
};

// Walks the track's packets (nothing is decoded) and comes back to the first,
// which is left in st.packet for decoding to send first. None when the first
// packet marks nothing to skip (then nothing else is read), or a packet does
// not tell its length.
std::optional<GaplessLength> gapless_length(PcmState& st, const AVStream* track) {
    if (track->time_base.num <= 0 || track->time_base.den <= 0) return std::nullopt;
    auto next_packet = [&st](AVPacket* p) {
        for (;;) {
            if (av_read_frame(st.reader, p) < 0) return false;
            if (p->stream_index == st.track) return true;
            av_packet_unref(p);
        }
    };
    if (!next_packet(st.packet)) return std::nullopt;
    const std::int64_t first_pts = st.packet->pts;
    if (packet_trim(st.packet).skip == 0 || first_pts == AV_NOPTS_VALUE) {
        // Nothing to trim: the packet is decoded first, as if never read.
        if (st.flac_block_size) stamp_flac_packet(st);
        st.packet_held = true;
        return std::nullopt;
    }
    std::optional<GaplessLength> length;
    {
        AVPacket* p = av_packet_alloc();
        if (!p) throw std::bad_alloc();
        GaplessLength sum;
        bool known = true;
        av_packet_ref(p, st.packet);
        do {
            if (p->duration <= 0) {
                known = false;
                break;
            }
            const PacketTrim trim = packet_trim(p);
            sum.packet_time += static_cast<std::uint64_t>(p->duration);
            // A skip may reach over several packets: the decoder carries it on.
            sum.trimmed_frames += static_cast<u128>(trim.skip) + trim.discard;
            av_packet_unref(p);
        } while (next_packet(p));
        av_packet_free(&p);
        if (known) length = sum;
    }

    // Back to the first packet. Should the reader land elsewhere, decoding
    // starts from the first packet's time as after a seek.
    av_packet_unref(st.packet);
    if (avformat_seek_file(st.reader, st.track, std::numeric_limits<std::int64_t>::min(), first_pts, first_pts, 0) < 0 ||
        !next_packet(st.packet)) {
        if (avformat_seek_file(st.reader, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
        st.seek_target_frame = 0;
        return length;
    }
    if (st.packet->pts != first_pts) st.seek_target_frame = 0;
    st.packet_held = true;
    return length;
}

Result<PcmSource> open_pcm(const std::string& path) {
    quiet_ffmpeg_logging();

    // 1. The file, read-only.
    if (path.find('\0') != std::string::npos) return fail(std::string("cannot open file: ") + std::strerror(EINVAL));
    PcmSource source;
    source.state = std::make_unique<PcmState>();
    PcmState& st = *source.state;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(std::string("cannot open file: ") + std::strerror(errno));
    st.io.fd = fd;
    // Opened without blocking so a FIFO without a writer cannot hang the
    // caller; reads then block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // 2. The library's media stream over it, with a 64 KiB buffer.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return fail("cannot open file: " + av_text(AVERROR(ENOMEM)));
    st.avio = avio_alloc_context(buffer, kIoBufferSize, 0, &st.io, io_read, nullptr, io_seek);
    if (!st.avio) {
        av_free(buffer);
        return fail("cannot open file: " + av_text(AVERROR(ENOMEM)));
    }

    // 3. The extension hint goes to the prober as a file name of the form "x.<ext>".
    const auto ext = path_extension(path);
    const std::string hint_name = ext ? "x." + *ext : std::string();

    // 4. Probe. Only the supported containers are accepted: anything else is not
    //    a file this engine plays, whatever the library could make of it.
    const AVInputFormat* input = nullptr;
    if (int r = av_probe_input_buffer2(st.avio, &input, hint_name.c_str(), nullptr, 0, 0); r < 0)
        return fail("unsupported file: " + av_text(r));
    if (!input || !av_match_list(input->name, kPcmDemuxerWhitelist, ','))
        return fail("unsupported file: " + av_text(AVERROR_INVALIDDATA));
    st.reader = avformat_alloc_context();
    if (!st.reader) return fail("unsupported file: " + av_text(AVERROR(ENOMEM)));
    st.reader->pb = st.avio;
    st.reader->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kPcmDemuxerWhitelist, 0);
    // A container may name other files or URLs (references, playlists): open none.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&st.reader, hint_name.c_str(), input, &options);
    av_dict_free(&options);
    if (opened < 0) {
        st.reader = nullptr;  // freed by avformat_open_input on failure
        return fail("unsupported file: " + av_text(opened));
    }

    // 5. The track: the first audio stream with a codec. Cover art (attached
    //    pictures) and video streams are never the track.
    const AVStream* track = nullptr;
    for (unsigned i = 0; i < st.reader->nb_streams; ++i) {
        const AVStream* s = st.reader->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (s->codecpar->codec_id == AV_CODEC_ID_NONE) continue;
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        track = s;
        st.track = static_cast<int>(i);
        break;
    }
    if (!track) return fail("no audio track");
    for (unsigned i = 0; i < st.reader->nb_streams; ++i)
        if (static_cast<int>(i) != st.track) st.reader->streams[i]->discard = AVDISCARD_ALL;
    st.trim_to_packet_duration = std::strncmp(st.reader->iformat->name, "mov,", 4) == 0;
    if (std::strcmp(st.reader->iformat->name, "ogg") == 0 && track->codecpar->codec_id == AV_CODEC_ID_FLAC &&
        track->codecpar->extradata_size >= 34) {
        // STREAMINFO: minimum and maximum block size, big-endian, first; a
        // fixed-block-size stream has them equal.
        const std::uint8_t* e = track->codecpar->extradata;
        if (std::memcmp(e, "fLaC", 4) == 0 && track->codecpar->extradata_size >= 42) e += 8;
        const std::uint32_t min_block = (e[0] << 8) | e[1];
        const std::uint32_t max_block = (e[2] << 8) | e[3];
        if (min_block == max_block && min_block > 0) st.flac_block_size = min_block;
    }

    // 6. Codec name.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(track->codecpar->codec_id);
    std::string codec_name = descriptor && descriptor->name ? descriptor->name : "unknown";

    // 7. Decoder.
    const AVCodec* codec = avcodec_find_decoder(track->codecpar->codec_id);
    if (!codec) return fail("unsupported codec: " + av_text(AVERROR_DECODER_NOT_FOUND));
    st.decoder = avcodec_alloc_context3(codec);
    if (!st.decoder) return fail("unsupported codec: " + av_text(AVERROR(ENOMEM)));
    if (int r = avcodec_parameters_to_context(st.decoder, track->codecpar); r < 0)
        return fail("unsupported codec: " + av_text(r));
    st.decoder->pkt_timebase = track->time_base;
    st.decoder->thread_count = 1;
    if (int r = avcodec_open2(st.decoder, codec, nullptr); r < 0) return fail("unsupported codec: " + av_text(r));
    st.packet = av_packet_alloc();
    st.frame = av_frame_alloc();
    if (!st.packet || !st.frame) return fail("unsupported codec: " + av_text(AVERROR(ENOMEM)));

    // 8.-11. What the file states.
    const bool lossless = is_lossless_codec_name(codec_name);
    std::uint32_t rate = positive(st.decoder->sample_rate).value_or(positive(track->codecpar->sample_rate).value_or(0));
    std::optional<std::uint32_t> bit_depth;
    if (lossless) {
        bit_depth = positive(st.decoder->bits_per_raw_sample);
        if (!bit_depth) bit_depth = positive(track->codecpar->bits_per_raw_sample);
        if (!bit_depth) bit_depth = positive(track->codecpar->bits_per_coded_sample);
    }
    std::uint32_t channels = positive(st.decoder->ch_layout.nb_channels)
                                 .value_or(positive(track->codecpar->ch_layout.nb_channels).value_or(0));
    if (channels == 0) channels = 2;

    // Gapless trimming: where the reader marks the encoder's delay and padding
    // on the packets, they come off the length too (the stated one counts them).
    // MP4 states the trimmed length itself.
    std::optional<GaplessLength> gapless;
    if (!st.trim_to_packet_duration) gapless = gapless_length(st, track);

    // 12. ALAC, a missing rate or a missing depth: decode the first buffer now
    //     and take them from the audio itself; that audio is still played.
    const bool alac = track->codecpar->codec_id == AV_CODEC_ID_ALAC;
    if (alac || rate == 0 || (lossless && !bit_depth)) {
        auto first = decode_next(source);
        if (!first) return Error{first.error()};
        if (!st.spec_seen) return fail("the file has no decodable audio");
        if (alac || rate == 0) {
            rate = st.spec_rate;
            channels = st.spec_channels ? st.spec_channels : 2;
        }
        if (lossless && !bit_depth) bit_depth = estimate_bit_depth(*first);
        if (!first->empty()) st.pending = std::move(*first);
    }

    // 13.
    if (rate == 0) return fail("the file does not state its sample rate");

    // 14. Duration from the stated frame count.
    std::optional<std::uint64_t> duration_ms;
    if (auto frames = gapless ? gapless->frames(track, rate) : duration_frames(track, st.reader, rate)) {
        const u128 ms = static_cast<u128>(*frames) * 1000u / rate;
        duration_ms = ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(ms);
    }

    source.format = SourceFormat{
        .codec = std::move(codec_name),
        .sample_rate = rate,
        .bit_depth = bit_depth,
        .channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, 65535)),
        .lossless = lossless,
        .duration_ms = duration_ms,
    };
    st.skip_frames = 0;
    st.expected_channels = source.format.channels;
    if (st.pending) fit_channels(*st.pending, st.block_channels, st.expected_channels);
    return source;
}

}  // namespace

Result<PcmSource> open_pcm_source(const std::string& path) noexcept {
    try {
        return open_pcm(path);
    } catch (const std::bad_alloc&) {
        return fail("cannot open file: " + av_text(AVERROR(ENOMEM)));
    } catch (...) {
        return fail("cannot open file: " + av_text(AVERROR_UNKNOWN));
    }
}

Result<void> seek_source(PcmSource& source, std::uint64_t ms) noexcept {
    try {
        if (!source.state || !source.state->reader) return fail("seek failed: " + av_text(AVERROR(EINVAL)));
        PcmState& st = *source.state;
        const AVStream* s = st.reader->streams[st.track];
        const std::uint32_t rate = source.format.sample_rate;
        if (rate == 0 || s->time_base.num <= 0 || s->time_base.den <= 0)
            return fail("seek failed: " + av_text(AVERROR(EINVAL)));

        // The target frame; times beyond any real file are clamped so the
        // arithmetic below cannot overflow, whatever rate the file states.
        constexpr std::uint64_t kMaxMs = std::uint64_t{1} << 40;  // about 35 years
        const std::uint64_t clamped_ms = std::min(ms, kMaxMs);
        const auto target = static_cast<std::int64_t>(static_cast<u128>(clamped_ms) * rate / 1000);  // < 2^72 / 1000
        std::int64_t ts;
        if (__builtin_add_overflow(stream_start(s),
                                   av_rescale_q_rnd(target, AVRational{1, static_cast<int>(rate)}, s->time_base,
                                                    static_cast<AVRounding>(AV_ROUND_DOWN)),
                                   &ts))
            return fail("seek failed: " + av_text(AVERROR(EINVAL)));
        // Land at or before the target; the frames in between are dropped while decoding.
        int r = avformat_seek_file(st.reader, st.track, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
        bool from_start = false;
        if (r < 0) {
            // Containers without a seek index (raw ADTS) can still be positioned:
            // go back to the first byte and drop every frame before the target.
            if (avformat_seek_file(st.reader, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) < 0) return fail("seek failed: " + av_text(r));
            from_start = true;
        }

        avcodec_flush_buffers(st.decoder);
        if (st.packet_held) av_packet_unref(st.packet);
        st.packet_held = false;
        st.draining = false;
        st.finished = false;
        st.pending.reset();
        st.held.clear();
        st.held_frames = 0;
        if (from_start) {
            st.skip_frames = static_cast<std::uint64_t>(target);
            st.seek_target_frame.reset();
        } else {
            st.skip_frames = 0;
            st.seek_target_frame = target;
        }
        return {};
    } catch (...) {
        return fail("seek failed: " + av_text(AVERROR(ENOMEM)));
    }
}

Result<void> seek_source(PlaybackSource& source, std::uint64_t ms) noexcept {
    return std::visit([ms](auto& s) { return seek_source(s, ms); }, source);
}

}  // namespace corvane::audio
