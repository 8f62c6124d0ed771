/*
 * Builds audio test data in memory and turns it into files. Sample generators feed three routes:
 * byte-by-byte WAV and AIFF writers, an encoder path through libavcodec and libavformat, and DSF
 * and DSDIFF builders that take per-channel DSD bytes. The hand-written formats are assembled in a
 * byte vector with the put_ helpers and saved through write_bytes, while encode_audio lets the
 * muxer write its own output. The DSD option structs can override header fields independently of
 * the payload, so a file can contradict itself on purpose. The encoder path depends on a strict
 * call order: streams, header, packets, flush, trailer.
 */
#include "fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace corvane::audio::fixtures {

// ---------------------------------------------------------------------------
// Files and folders

TempDir::TempDir() {
    // An empty TMPDIR counts as unset, otherwise the folder would be created directly under the
    // root.
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/corvane-audio-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so it needs a writable, NUL-terminated
    // copy; path_ is then read back from that buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports failure through ec instead of throwing, which matters inside
    // a destructor. A failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that can't be opened gives an empty vector, the same result as an empty file.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// Tones

namespace {
// Clamps x to -1..1, rounds it to a signed integer of the given width, then shifts it to the top
// of the word. At 16 bits, 0.5 becomes 16384 and is returned as 0x40000000. bits must be 1 to 32,
// since a shift by 32 is undefined.
std::int32_t quantize(double x, unsigned bits) {
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    auto v = static_cast<std::int64_t>(std::lround(x * scale));
    const std::int64_t hi = static_cast<std::int64_t>(scale) - 1;
    // Two's complement has one step less on the positive side: at 16 bits, 1.0 rounds to 32768 and
    // must drop to 32767, while -32768 fits.
    if (v > hi) v = hi;
    if (v < -static_cast<std::int64_t>(scale)) v = -static_cast<std::int64_t>(scale);
    // The shift is done on an unsigned value so that negative samples keep their bit pattern: -1
    // at 16 bits gives 0xFFFF0000.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (32 - bits));
}
}  // namespace

std::vector<std::int32_t> sine_tone(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
                                    unsigned bits, double frequency, double amplitude) {
    std::vector<std::int32_t> out;
    out.reserve(frames * channels);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // The phase is computed afresh from the frame number, so rounding errors don't build
            // up over a long tone. At frame 0, channel 0 starts at zero and channel 1 at its
            // positive peak.
            const double phase = 2.0 * M_PI * frequency * static_cast<double>(f) / rate + c * M_PI / 2.0;
            out.push_back(quantize(amplitude * std::sin(phase), bits));
        }
    }
    return out;
}

// Works modulo 2^bits in unsigned arithmetic. At 16 bits, frame 5 gives 0x00050000 on channel 0
// and 0x1234 - 5 = 0x122F, so 0x122F0000, on channel 1. When the frame exceeds the offset the
// subtraction wraps, and the mask keeps the low bits: frame 0x1235 on channel 1 gives 0xFFFF.
std::int32_t counting_sample(std::uint64_t frame, std::uint16_t channel, unsigned bits) {
    const std::uint64_t mask = (bits >= 64) ? ~0ull : ((1ull << bits) - 1);
    // Channel 0 counts up; other channels count down from an offset so they differ.
    std::uint64_t v = channel == 0 ? frame : (0x1234u * channel - frame);
    v &= mask;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v << (32 - bits)));
}

// The cast to unsigned makes the shift bring in zeros, so 0xFFFF0000 yields 65535 and not -1.
// Frame 65543 at 16 bits comes back as 7, so callers must compare modulo 2^bits.
std::uint64_t counting_frame(std::int32_t channel0_sample, unsigned bits) {
    return static_cast<std::uint32_t>(channel0_sample) >> (32 - bits);
}

std::vector<std::int32_t> counting_tone(std::uint16_t channels, std::uint64_t frames, unsigned bits) {
    std::vector<std::int32_t> out;
    out.reserve(frames * channels);
    for (std::uint64_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(counting_sample(f, c, bits));
    return out;
}

// ---------------------------------------------------------------------------
// WAV and AIFF by hand

namespace {
// Appends the low n bytes of v, least significant first: 0x1234 with n = 2 gives 34 12. Higher
// bytes are dropped silently, so n must be wide enough for the value.
void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Always appends exactly four bytes: a short id is padded with spaces and a long one is cut, which
// keeps the fields after it at their expected offsets.
void put_id(std::vector<std::uint8_t>& b, std::string_view id) {
    for (std::size_t i = 0; i < 4; ++i) b.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : ' ');
}

// The sample's top `bits` bits as an unsigned pattern of `bits` width (8-bit WAV is offset binary).
std::uint32_t sample_bits(std::int32_t s, unsigned bits, bool offset_binary) {
    std::uint32_t v = static_cast<std::uint32_t>(s) >> (32 - bits);
    // Flipping the top bit moves the zero point to mid-range: at 8 bits silence becomes 0x80, and
    // the lowest sample, 0x80000000, becomes 0x00.
    if (offset_binary) v ^= 1u << (bits - 1);
    return v;
}

// Only whole-byte widths pass, so bits / 8 in the writers is exact.
bool valid_bits(unsigned bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
}  // namespace

bool write_wav(const std::string& path, std::uint32_t rate, std::uint16_t channels, unsigned bits,
               const std::vector<std::int32_t>& samples) {
    if (!valid_bits(bits) || channels == 0) return false;
    const std::uint32_t bytes = bits / 8;
    const std::uint64_t data_size = samples.size() * bytes;
    std::vector<std::uint8_t> b;
    put_id(b, "RIFF");
    // The RIFF size leaves out its own 8 header bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36, plus the data and its pad byte. Three 8-bit samples give 36 + 3 + 1
    // = 40 in a 48-byte file.
    put_le(b, 36 + data_size + (data_size & 1), 4);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    // Widening rate first keeps the product from wrapping at 32 bits before put_le takes its low
    // four bytes.
    put_le(b, static_cast<std::uint64_t>(rate) * channels * bytes, 4);
    put_le(b, channels * bytes, 2);
    put_le(b, bits, 2);
    put_id(b, "data");
    put_le(b, data_size, 4);
    for (std::int32_t s : samples) put_le(b, sample_bits(s, bits, bits == 8), static_cast<int>(bytes));
    // Chunks are aligned to even offsets. The pad byte counts in the RIFF size but not in the data
    // chunk's own size.
    if (data_size & 1) b.push_back(0);
    return write_bytes(path, b);
}

bool write_wav_float(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                     const std::vector<float>& samples) {
    if (channels == 0) return false;
    // Four bytes per sample always make an even size, so no pad byte is needed here.
    const std::uint64_t data_size = samples.size() * 4;
    std::vector<std::uint8_t> b;
    put_id(b, "RIFF");
    put_le(b, 36 + data_size, 4);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put_le(b, 16, 4);
    put_le(b, 3, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, static_cast<std::uint64_t>(rate) * channels * 4, 4);
    put_le(b, channels * 4, 2);
    put_le(b, 32, 2);
    put_id(b, "data");
    put_le(b, data_size, 4);
    for (float f : samples) {
        std::uint32_t u;
        // Copies the float's bit pattern without breaking aliasing rules, so put_le can write it
        // in little-endian order on any host.
        std::memcpy(&u, &f, 4);
        put_le(b, u, 4);
    }
    return write_bytes(path, b);
}

namespace {
// 80-bit IEEE extended, as AIFF stores the sample rate.
void put_extended(std::vector<std::uint8_t>& b, std::uint32_t value) {
    // Zero has no set bit to normalize, so the loop below would never end; it is stored as ten
    // zero bytes.
    if (value == 0) {
        for (int i = 0; i < 10; ++i) b.push_back(0);
        return;
    }
    // Shifts the value until bit 31 is set, lowering the exponent once per step. For 44100
    // (0xAC44) that takes 16 steps: the exponent is 15, stored with its bias as 16398, and the
    // mantissa becomes 0xAC44 followed by zeros. The format stores the leading 1 explicitly, so it
    // isn't stripped.
    int exponent = 31;
    std::uint64_t mantissa = value;
    while (!(mantissa & 0x80000000u)) {
        mantissa <<= 1;
        --exponent;
    }
    put_be(b, 16383 + exponent, 2);
    put_be(b, mantissa << 32, 8);
}
}  // namespace

bool write_aiff(const std::string& path, std::uint32_t rate, std::uint16_t channels, unsigned bits,
                const std::vector<std::int32_t>& samples) {
    if (!valid_bits(bits) || channels == 0) return false;
    const std::uint32_t bytes = bits / 8;
    const std::uint64_t data_size = samples.size() * bytes;
    const std::uint64_t frames = samples.size() / channels;
    // The sound chunk's size includes the 8 bytes of the offset and block size fields that come
    // before the samples.
    const std::uint64_t ssnd_size = 8 + data_size;
    std::vector<std::uint8_t> b;
    put_id(b, "FORM");
    // Sums the form type (4), the COMM chunk with its header (8 + 18) and the SSND chunk with its
    // header and pad byte. COMM's 18 bytes are 2 for channels, 4 for frames, 2 for bits and 10 for
    // the rate.
    put_be(b, 4 + (8 + 18) + (8 + ssnd_size + (ssnd_size & 1)), 4);
    put_id(b, "AIFF");
    put_id(b, "COMM");
    put_be(b, 18, 4);
    put_be(b, channels, 2);
    put_be(b, frames, 4);
    put_be(b, bits, 2);
    put_extended(b, rate);
    put_id(b, "SSND");
    put_be(b, ssnd_size, 4);
    put_be(b, 0, 4);  // offset
    put_be(b, 0, 4);  // block size
    // AIFF keeps 8-bit samples in two's complement, so unlike WAV no offset is applied at any
    // width.
    for (std::int32_t s : samples) put_be(b, sample_bits(s, bits, false), static_cast<int>(bytes));
    if (ssnd_size & 1) b.push_back(0);
    return write_bytes(path, b);
}

// ---------------------------------------------------------------------------
// Encoding through libavcodec/libavformat

namespace {

// Both members are names that libavcodec and libavformat look up at run time, so an encoder the
// library was built without shows up as a failed lookup, not a link error.
struct EncoderChoice {
    const char* encoder;
    const char* muxer;
};

EncoderChoice choice_for(Encoded kind) {
    switch (kind) {
        case Encoded::Flac: return {"flac", "flac"};
        case Encoded::FlacOgg: return {"flac", "ogg"};
        case Encoded::AlacMp4: return {"alac", "ipod"};
        case Encoded::AacMp4: return {"aac", "mp4"};
        case Encoded::AacAdts: return {"aac", "adts"};
        case Encoded::Mp3: return {"libmp3lame", "mp3"};
        case Encoded::VorbisOgg: return {"libvorbis", "ogg"};
        case Encoded::PcmWav: return {"pcm_s16le", "wav"};
        case Encoded::Matroska: return {"flac", "matroska"};
    }
    return {"", ""};
}

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Owns the muxer context and, once opened is set, its output file. The file must be closed first
// because pb is reached through the context. Early error returns in encode_audio rely on this for
// cleanup.
struct FormatOut {
    AVFormatContext* ctx = nullptr;
    bool opened = false;
    ~FormatOut() {
        if (ctx) {
            if (opened) avio_closep(&ctx->pb);
            avformat_free_context(ctx);
        }
    }
};
struct CodecCtx {
    AVCodecContext* ctx = nullptr;
    ~CodecCtx() { avcodec_free_context(&ctx); }
};
struct Frame {
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};

// Encodes one still image with `codec_name` (png or mjpeg) and returns the packet bytes.
std::string encode_picture(const char* codec_name, std::vector<std::uint8_t>& out, int& width, int& height) {
    // On success the result is an empty string and out holds the compressed image; the size goes
    // back through width and height for the stream parameters.
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name);
    if (!codec) return std::string("no encoder ") + codec_name;
    CodecCtx c;
    c.ctx = avcodec_alloc_context3(codec);
    width = height = 16;
    c.ctx->width = width;
    c.ctx->height = height;
    c.ctx->time_base = AVRational{1, 25};
    const bool png = std::strcmp(codec_name, "png") == 0;
    c.ctx->pix_fmt = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
    if (!png) c.ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (int r = avcodec_open2(c.ctx, codec, nullptr); r < 0) return "open picture encoder: " + av_text(r);
    Frame fr;
    fr.f->format = c.ctx->pix_fmt;
    fr.f->width = width;
    fr.f->height = height;
    if (av_frame_get_buffer(fr.f, 0) < 0) return "picture buffer";
    // RGB24 uses a single plane, so the null check ends the loop after it. YUV 4:2:0 has three
    // planes, and the two chroma planes have half the rows: 8 for a 16-row image.
    for (int plane = 0; plane < 3 && fr.f->data[plane]; ++plane) {
        const int h = (png || plane == 0) ? height : height / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < fr.f->linesize[plane]; ++x)
                fr.f->data[plane][y * fr.f->linesize[plane] + x] = static_cast<std::uint8_t>(x * 13 + y * 7 + plane * 50);
    }
    fr.f->pts = 0;
    if (int r = avcodec_send_frame(c.ctx, fr.f); r < 0) return "encode picture: " + av_text(r);
    // A null frame starts the flush, so the packet comes out even if the encoder would otherwise
    // wait for more input.
    avcodec_send_frame(c.ctx, nullptr);
    Packet pkt;
    if (int r = avcodec_receive_packet(c.ctx, pkt.p); r < 0) return "encode picture: " + av_text(r);
    // The bytes are copied because the packet's own buffer is released when pkt goes out of scope.
    out.assign(pkt.p->data, pkt.p->data + pkt.p->size);
    return {};
}

// Fills one planar or interleaved frame from left-justified samples.
void fill_frame(AVFrame* frame, const std::vector<std::int32_t>& samples, std::size_t first_frame, int count,
                int channels, unsigned bits) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const std::int32_t s = samples[(first_frame + i) * channels + c];
            // Planar formats give each channel its own buffer, indexed by frame; packed formats
            // share buffer 0. For stereo frame 3, channel 1, that is index 3 of plane 1 or index 3
            // * 2 + 1 = 7 of the shared buffer.
            const std::size_t idx = planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + c;
            std::uint8_t* base = frame->extended_data[planar ? c : 0];
            switch (packed) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<std::int16_t*>(base)[idx] = static_cast<std::int16_t>(s >> 16);
                    break;
                case AV_SAMPLE_FMT_S32: {
                    // Keep only the encoded depth so the encoder sees exact values.
                    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
                    // At 24 bits the mask is 0xFFFFFF00. The value stays left-justified in the
                    // 32-bit word; bits_per_raw_sample, set in encode_audio, tells the encoder how
                    // many bits count.
                    reinterpret_cast<std::int32_t*>(base)[idx] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) & mask);
                    break;
                }
                case AV_SAMPLE_FMT_FLT:
                    // Dividing by 2^31 maps the full 32-bit range to -1..1, with 0x40000000
                    // becoming 0.5.
                    reinterpret_cast<float*>(base)[idx] = static_cast<float>(s / 2147483648.0);
                    break;
                case AV_SAMPLE_FMT_DBL:
                    reinterpret_cast<double*>(base)[idx] = s / 2147483648.0;
                    break;
                default:
                    break;
            }
        }
    }
}

// Picks the 32-bit integer format for more than 16 bits and the 16-bit one otherwise, comparing
// packed forms so a planar variant matches too. The codec's own variant is returned, and
// fill_frame handles either layout. Without a match, as for an encoder that takes only float, the
// codec's first format is used.
AVSampleFormat pick_sample_format(const AVCodec* codec, unsigned bits) {
    const AVSampleFormat* fmts = codec->sample_fmts;
    if (!fmts) return AV_SAMPLE_FMT_S16;
    const bool want32 = bits > 16;
    AVSampleFormat first = fmts[0];
    for (const AVSampleFormat* f = fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        const AVSampleFormat p = av_get_packed_sample_fmt(*f);
        if (want32 && p == AV_SAMPLE_FMT_S32) return *f;
        if (!want32 && p == AV_SAMPLE_FMT_S16) return *f;
    }
    return first;
}

// Moves every packet the encoder has ready into the muxer. It has to run after each frame sent and
// once more after the flush, or the encoder's output queue would fill up and the last packets
// would be lost.
std::string drain_packets(AVCodecContext* enc, AVFormatContext* fmt, AVStream* st, AVPacket* pkt) {
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both end the
        // drain successfully.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        if (r < 0) return "encode: " + av_text(r);
        // Encoder times count sample frames, while the muxer may use another unit. With a stream
        // time base of 1/1000, a timestamp of 4096 at 44100 Hz becomes 93.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The muxer takes over the packet's data and leaves pkt blank, so the same packet can be
        // reused on the next pass.
        r = av_interleaved_write_frame(fmt, pkt);
        if (r < 0) return "write: " + av_text(r);
    }
}

}  // namespace

const char* encoded_extension(Encoded kind) {
    switch (kind) {
        case Encoded::Flac: return "flac";
        case Encoded::FlacOgg: return "oga";
        case Encoded::AlacMp4: return "m4a";
        case Encoded::AacMp4: return "m4a";
        case Encoded::AacAdts: return "aac";
        case Encoded::Mp3: return "mp3";
        case Encoded::VorbisOgg: return "ogg";
        case Encoded::PcmWav: return "wav";
        case Encoded::Matroska: return "mka";
    }
    return "";
}

// These are codec names, which can differ from the encoder names in choice_for: libmp3lame
// produces mp3 and libvorbis produces vorbis.
const char* encoded_codec_name(Encoded kind) {
    switch (kind) {
        case Encoded::Flac:
        case Encoded::FlacOgg:
        case Encoded::Matroska: return "flac";
        case Encoded::AlacMp4: return "alac";
        case Encoded::AacMp4:
        case Encoded::AacAdts: return "aac";
        case Encoded::Mp3: return "mp3";
        case Encoded::VorbisOgg: return "vorbis";
        case Encoded::PcmWav: return "pcm_s16le";
    }
    return "";
}

bool encoded_is_lossless(Encoded kind) {
    switch (kind) {
        case Encoded::Flac:
        case Encoded::FlacOgg:
        case Encoded::AlacMp4:
        case Encoded::PcmWav:
        case Encoded::Matroska: return true;
        default: return false;
    }
}

// Looks up the same name as encode_audio, so a true result means its encoder lookup will succeed
// too.
bool encoder_available(Encoded kind) {
    return avcodec_find_encoder_by_name(choice_for(kind).encoder) != nullptr;
}

std::string encode_audio(const std::string& path, const EncodeOptions& o) {
    // The log level is global to the process and stays quiet after this returns; errors reach the
    // caller through the returned string instead.
    av_log_set_level(AV_LOG_QUIET);
    const EncoderChoice choice = choice_for(o.kind);
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
    if (!codec) return std::string("no encoder ") + choice.encoder;
    // The zero test must come first to avoid a division by zero. An empty sample list passes, and
    // the encoding loop is then skipped.
    if (o.channels == 0 || o.samples.size() % o.channels) return "samples are not whole frames";
    const unsigned bits = encoded_is_lossless(o.kind) ? o.bits : 16;

    FormatOut out;
    if (int r = avformat_alloc_output_context2(&out.ctx, nullptr, choice.muxer, path.c_str()); r < 0 || !out.ctx)
        return "output context: " + av_text(r);

    // Pictures go first in stream order, so the audio track is never stream 0.
    std::vector<std::uint8_t> picture;
    // Stays null when no picture is requested, and the audio is then stream 0; with a picture, the
    // audio becomes stream 1.
    AVStream* pic_stream = nullptr;
    if (o.picture != Picture::None) {
        const bool video = o.picture == Picture::VideoStreamFirst;
        int w = 0, h = 0;
        if (auto e = encode_picture(video ? "mjpeg" : "png", picture, w, h); !e.empty()) return e;
        pic_stream = avformat_new_stream(out.ctx, nullptr);
        pic_stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        pic_stream->codecpar->codec_id = video ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG;
        pic_stream->codecpar->width = w;
        pic_stream->codecpar->height = h;
        pic_stream->time_base = AVRational{1, 25};
        if (!video) pic_stream->disposition = AV_DISPOSITION_ATTACHED_PIC;
    }

    CodecCtx enc;
    enc.ctx = avcodec_alloc_context3(codec);
    enc.ctx->sample_rate = static_cast<int>(o.rate);
    av_channel_layout_default(&enc.ctx->ch_layout, o.channels);
    enc.ctx->sample_fmt = pick_sample_format(codec, bits);
    if (av_get_packed_sample_fmt(enc.ctx->sample_fmt) == AV_SAMPLE_FMT_S32) enc.ctx->bits_per_raw_sample = static_cast<int>(bits);
    // One tick per sample frame, so the pts set in the loop below is simply the frame position.
    enc.ctx->time_base = AVRational{1, static_cast<int>(o.rate)};
    if (!encoded_is_lossless(o.kind)) enc.ctx->bit_rate = o.bitrate;
    enc.ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Some containers, MP4 among them, keep codec setup data in the file header instead of the
    // stream. The flag only takes effect if set before avcodec_open2.
    if (out.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(enc.ctx, codec, nullptr); r < 0) return "open encoder: " + av_text(r);

    AVStream* st = avformat_new_stream(out.ctx, nullptr);
    if (!st) return "new stream";
    // Must follow avcodec_open2, because opening fills in setup data that the muxer needs for its
    // header.
    if (int r = avcodec_parameters_from_context(st->codecpar, enc.ctx); r < 0) return "parameters: " + av_text(r);
    st->time_base = enc.ctx->time_base;

    if (!(out.ctx->oformat->flags & AVFMT_NOFILE)) {
        if (int r = avio_open(&out.ctx->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) return "open output: " + av_text(r);
        out.opened = true;
    }
    // The muxer may replace the streams' time bases here, which is why drain_packets reads
    // st->time_base for each packet and not a value saved earlier.
    if (int r = avformat_write_header(out.ctx, nullptr); r < 0) return "write header: " + av_text(r);

    Packet pkt;
    if (pic_stream) {
        // The picture is a single packet at time 0, written ahead of the audio. Zero is the same
        // in any time base, so it needs no rescaling.
        av_new_packet(pkt.p, static_cast<int>(picture.size()));
        std::memcpy(pkt.p->data, picture.data(), picture.size());
        pkt.p->stream_index = pic_stream->index;
        pkt.p->flags |= AV_PKT_FLAG_KEY;
        pkt.p->pts = pkt.p->dts = 0;
        if (int r = av_interleaved_write_frame(out.ctx, pkt.p); r < 0) return "write picture: " + av_text(r);
    }

    const std::size_t total_frames = o.samples.size() / o.channels;
    // Encoders with a fixed frame size must get exactly that many samples per frame, except in the
    // last one. With a size of 1024, 10000 frames go out as nine full frames and one of 784.
    // Otherwise the chunk length is free, and 4096 is used.
    const int frame_size = (enc.ctx->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                               ? enc.ctx->frame_size
                               : 4096;
    Frame fr;
    for (std::size_t pos = 0; pos < total_frames;) {
        const int count = static_cast<int>(std::min<std::size_t>(frame_size, total_frames - pos));
        // The encoder may still hold a reference to the previous buffer, so each pass drops it and
        // allocates a new one. Unref also resets the frame's fields, so format, rate, length and
        // layout must be set again before av_frame_get_buffer.
        av_frame_unref(fr.f);
        fr.f->format = enc.ctx->sample_fmt;
        fr.f->sample_rate = enc.ctx->sample_rate;
        fr.f->nb_samples = count;
        av_channel_layout_copy(&fr.f->ch_layout, &enc.ctx->ch_layout);
        if (int r = av_frame_get_buffer(fr.f, 0); r < 0) return "frame buffer: " + av_text(r);
        fill_frame(fr.f, o.samples, pos, count, o.channels, bits);
        fr.f->pts = static_cast<std::int64_t>(pos);
        if (int r = avcodec_send_frame(enc.ctx, fr.f); r < 0) return "encode: " + av_text(r);
        if (auto e = drain_packets(enc.ctx, out.ctx, st, pkt.p); !e.empty()) return e;
        pos += static_cast<std::size_t>(count);
    }
    // The null frame makes the encoder release what it has buffered. Those packets must be drained
    // before the trailer, after which the muxer accepts no more.
    avcodec_send_frame(enc.ctx, nullptr);
    if (auto e = drain_packets(enc.ctx, out.ctx, st, pkt.p); !e.empty()) return e;
    if (int r = av_write_trailer(out.ctx); r < 0) return "trailer: " + av_text(r);
    return {};
}

// ---------------------------------------------------------------------------
// DSD

std::uint8_t reverse_bits(std::uint8_t b) {
    // Bit i moves to bit 7 - i: 0x03 becomes 0xC0. Applying it twice restores the byte.
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r |= static_cast<std::uint8_t>(0x80u >> i);
    return r;
}

std::vector<std::vector<std::uint8_t>> dsd_pattern(std::uint16_t channels, std::size_t bytes_per_channel,
                                                   std::uint32_t seed) {
    std::vector<std::vector<std::uint8_t>> out(channels, std::vector<std::uint8_t>(bytes_per_channel));
    for (std::uint16_t c = 0; c < channels; ++c) {
        // The channel term gives each channel its own starting state, and unsigned wraparound
        // keeps the sequence identical on every platform for the same seed.
        std::uint32_t x = seed * 2654435761u + c * 40503u + 1;
        for (std::size_t i = 0; i < bytes_per_channel; ++i) {
            x = x * 1103515245u + 12345u;
            // Takes bits 16 to 23 because the low bits of this kind of generator repeat after very
            // short cycles.
            std::uint8_t b = static_cast<std::uint8_t>(x >> 16);
            // A palindrome has equal top and bottom bits, so flipping the bottom one always breaks
            // it: 0x81 becomes 0x80, which reverses to 0x01.
            if (b == reverse_bits(b)) b ^= 0x01;  // never a bit palindrome
            out[c][i] = b;
        }
    }
    return out;
}

std::vector<std::uint8_t> interleave_bytes(const std::vector<std::vector<std::uint8_t>>& channels, std::size_t from,
                                           std::size_t count) {
    std::vector<std::uint8_t> out;
    if (channels.empty()) return out;
    const std::size_t len = channels[0].size();
    // SIZE_MAX means up to the end and is tested first, since adding from to it could wrap. With
    // 10 bytes per channel, from 8 and count 4, the end is 10. The length comes from channel 0, so
    // the others must be at least as long.
    const std::size_t end = (count == SIZE_MAX || from + count > len) ? len : from + count;
    for (std::size_t i = from; i < end; ++i)
        for (const auto& ch : channels) out.push_back(ch[i]);
    return out;
}

std::vector<std::uint8_t> build_dsf(const DsfOptions& o) {
    const std::size_t channels = o.channel_bytes.size();
    const std::size_t per_channel = channels ? o.channel_bytes[0].size() : 0;
    // A block size of 0 would divide by zero below, so the layout uses 1, while the header still
    // carries the 0 that was asked for.
    const std::size_t block = o.block_size ? o.block_size : 1;
    // Rounds up to whole blocks: 5000 bytes with 4096-byte blocks take 2 blocks, so each channel
    // occupies 8192 bytes, the last 3192 of them zero.
    const std::size_t blocks = (per_channel + block - 1) / block;
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(blocks) * block * channels;

    std::vector<std::uint8_t> b;
    put_id(b, "DSD ");
    put_le(b, o.dsd_chunk_size.value_or(28), 8);
    put_le(b, 0, 8);  // total file size (not read)
    put_le(b, 0, 8);  // metadata offset
    // Any gap between the DSD chunk and the fmt chunk is filled with zeros.
    const std::uint64_t fmt_at = o.dsd_chunk_size.value_or(28);
    // Padding only grows the buffer: an offset below 28 leaves the fmt chunk right after the
    // header. The 1 MiB limit lets a test declare a huge size without allocating it.
    if (fmt_at > b.size() && fmt_at < (1u << 20)) b.resize(fmt_at, 0);
    put_id(b, o.fmt_id);
    // The default 52 covers the 12-byte id and size plus 40 bytes of fields.
    const std::uint64_t fmt_size = o.fmt_chunk_size.value_or(52);
    put_le(b, fmt_size, 8);
    put_le(b, 1, 4);  // version
    put_le(b, o.format_id, 4);
    put_le(b, channels == 1 ? 1 : 2, 4);  // channel type
    put_le(b, o.channel_count.value_or(static_cast<std::uint32_t>(channels)), 4);
    put_le(b, o.rate, 4);
    put_le(b, o.bits_per_sample, 4);
    put_le(b, o.sample_count.value_or(static_cast<std::uint64_t>(per_channel) * 8), 8);
    put_le(b, o.block_size, 4);
    put_le(b, 0, 4);  // reserved
    const std::uint64_t data_at = fmt_at + fmt_size;
    if (data_at > b.size() && data_at < (1u << 20)) b.resize(data_at, 0);
    if (o.include_data_chunk) {
        put_id(b, o.data_id);
        // The size includes the chunk's own 12-byte header. An override changes only this number,
        // not the bytes written after it.
        put_le(b, o.data_chunk_size.value_or(12 + data_bytes), 8);
        for (std::size_t k = 0; k < blocks; ++k) {
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::size_t i = 0; i < block; ++i) {
                    const std::size_t idx = k * block + i;
                    std::uint8_t v = 0;
                    if (idx < per_channel) {
                        v = o.channel_bytes[c][idx];
                        // Input bytes hold the earliest bit at the top, which is how 8 bits per
                        // sample is stored; other values get the bits reversed so the earliest is
                        // lowest.
                        if (o.bits_per_sample != 8) v = reverse_bits(v);
                    }
                    b.push_back(v);
                }
            }
        }
    }
    // Cutting happens last, so the size fields still describe the full file. A limit beyond the
    // end has no effect.
    if (o.truncate_to && *o.truncate_to < b.size()) b.resize(*o.truncate_to);
    return b;
}

bool write_dsf(const std::string& path, const DsfOptions& options) {
    return write_bytes(path, build_dsf(options));
}

namespace {
// The pad byte follows the real data length, even when declared_size says otherwise, and isn't
// counted in the size field. Three data bytes take 12 + 3 + 1 = 16 bytes.
void put_chunk(std::vector<std::uint8_t>& b, const DffChunk& chunk) {
    put_id(b, chunk.id);
    put_be(b, chunk.declared_size.value_or(chunk.data.size()), 8);
    b.insert(b.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.data.size() & 1) b.push_back(0);
}
}  // namespace

std::vector<std::uint8_t> build_dsdiff(const DsdiffOptions& o) {
    // An override affects only the CHNL chunk; the sound data still interleaves the channels
    // actually present in channel_bytes.
    const std::uint16_t channels = o.channel_count.value_or(static_cast<std::uint16_t>(o.channel_bytes.size()));
    // The body is built before the outer header because FRM8 needs its total length.
    std::vector<std::uint8_t> body;
    put_id(body, o.form_type);
    for (const auto& c : o.chunks_before_prop) put_chunk(body, c);
    if (o.include_prop) {
        std::vector<std::uint8_t> prop;
        put_id(prop, o.prop_type);
        if (o.include_fs) {
            DffChunk fs{"FS  ", {}, {}};
            put_be(fs.data, o.rate, 4);
            put_chunk(prop, fs);
        }
        if (o.include_chnl) {
            DffChunk chnl{"CHNL", {}, {}};
            put_be(chnl.data, channels, 2);
            // Channels after the second all share the id C000.
            for (std::uint16_t c = 0; c < channels; ++c) put_id(chnl.data, c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C000");
            put_chunk(prop, chnl);
        }
        if (o.include_cmpr) {
            DffChunk cmpr{"CMPR", {}, {}};
            put_id(cmpr.data, o.compression);
            const std::string name = o.compression == "DSD " ? "not compressed" : "DST Encoded";
            // The name is stored as a length byte followed by its text. "not compressed" makes 4 +
            // 1 + 14 = 19 bytes, so put_chunk adds a pad byte.
            cmpr.data.push_back(static_cast<std::uint8_t>(name.size()));
            cmpr.data.insert(cmpr.data.end(), name.begin(), name.end());
            put_chunk(prop, cmpr);
        }
        for (const auto& c : o.extra_sound_chunks) put_chunk(prop, c);
        // The sub-chunks were already padded when added to prop, so nested chunks stay on even
        // offsets within it.
        put_chunk(body, DffChunk{"PROP", prop, o.prop_declared_size});
    }
    for (const auto& c : o.chunks_before_data) put_chunk(body, c);
    if (o.include_data) {
        // data_id changes only the chunk's label; the payload is the same interleaved bytes either
        // way.
        DffChunk data{o.data_id, interleave_bytes(o.channel_bytes), o.data_declared_size};
        put_chunk(body, data);
    }
    for (const auto& c : o.chunks_after_data) put_chunk(body, c);

    std::vector<std::uint8_t> b;
    put_id(b, "FRM8");
    // Counts the form type and all chunks with their padding, but not the 12 bytes of the FRM8 id
    // and size.
    put_be(b, body.size(), 8);
    b.insert(b.end(), body.begin(), body.end());
    if (o.truncate_to && *o.truncate_to < b.size()) b.resize(*o.truncate_to);
    return b;
}

bool write_dsdiff(const std::string& path, const DsdiffOptions& options) {
    return write_bytes(path, build_dsdiff(options));
}

}  // namespace corvane::audio::fixtures
