// DSF and DSDIFF reading: files written by the fixture writers are opened,
// read block by block and compared with the bit pattern they were built from.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dsd.h"
#include "fixtures.h"

namespace corvane::audio {
namespace {

using fixtures::DffChunk;
using fixtures::DsdiffOptions;
using fixtures::DsfOptions;
using fixtures::TempDir;

// Reads the whole source; also checks that no DSF read crosses a block boundary.
std::vector<std::uint8_t> read_all(DsdSource& s, std::vector<std::uint64_t>* sizes = nullptr) {
    // Collects the interleaved bytes of all blocks and checks the reader's contract on each one. A
    // block holds whole frames of one byte per channel, and position advances by bytes per
    // channel, so a stereo block of 8192 bytes moves it by 4096. Reading goes on from the current
    // position, so a caller that wants the whole source must not have moved it.
    std::vector<std::uint8_t> all;
    // The bound turns a reader that never reports its end into a failed comparison rather than a
    // hung test.
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::uint64_t before = s.position;
        auto block = read_dsd_block(s);
        EXPECT_TRUE(block.ok()) << (block.ok() ? "" : block.error());
        // An empty block is the normal end of data. After an error the loop also stops, and the
        // caller gets the bytes read so far, with the failure already recorded by the expectation
        // above.
        if (!block.ok() || block->empty()) break;
        EXPECT_EQ(block->size() % s.channels, 0u);
        const std::uint64_t n = block->size() / s.channels;
        EXPECT_EQ(s.position, before + n);
        EXPECT_LE(n, 4096u);
        if (s.layout == DsdLayout::Dsf) {
            // Both terms are bytes per channel. With blocks of 4096 and a position of 4000, a read
            // may return at most 96, because the next bytes of that channel lie behind the other
            // channels' blocks.
            EXPECT_LE(before % s.block_size + n, s.block_size) << "read crossed a block";
        }
        if (sizes) sizes->push_back(n);
        all.insert(all.end(), block->begin(), block->end());
    }
    return all;
}

TEST(DsdPaths, RecognisesDsfAndDffByExtensionOnly) {
    struct Case {
        const char* path;
        bool dsd;
    };
    // Only the last path component counts, after trailing slashes are dropped: "x.dsf//" matches,
    // while "x.dsf/track.flac" is judged by "flac". A leading dot starts a hidden name and not an
    // extension, so ".dsf" is rejected. The comparison ignores case.
    const Case cases[] = {
        {"a.DSF", true},       {"b.Dff", true},          {"/music/x.dsf", true}, {"x.dsf/", true},
        {"x.dsf//", true},     {"dir.d/y.dff", true},    {"c.dsd", false},       {"d.dsf.flac", false},
        {".dsf", false},       {"/music/.dff", false},   {"dsf", false},         {"", false},
        {"/", false},          {"..", false},            {"a.", false},          {"a.dsff", false},
        {"x.dsf/track.flac", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dsd_path(c.path), c.dsd) << c.path;
}

TEST(DsdPaths, ExtensionHintRules) {
    // The text after the last dot comes back with its case unchanged, so a caller that compares it
    // has to fold case itself. A name without a usable extension gives nullopt and not an empty
    // string.
    EXPECT_EQ(path_extension("Song.FLAC"), std::optional<std::string>("FLAC"));
    EXPECT_EQ(path_extension("a.b.mp3"), std::optional<std::string>("mp3"));
    EXPECT_EQ(path_extension("/x/y/track.m4a/"), std::optional<std::string>("m4a"));
    EXPECT_EQ(path_extension(".flac"), std::nullopt);
    EXPECT_EQ(path_extension("noext"), std::nullopt);
    EXPECT_EQ(path_extension("."), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
    EXPECT_EQ(path_extension("a.\xff\xfe"), std::nullopt);  // not UTF-8
    // The bytes C3 A4 are one valid UTF-8 character, so a non-ASCII extension passes through
    // unchanged. Only invalid UTF-8 is turned into nullopt.
    EXPECT_EQ(path_extension("a.fl\xc3\xa4"), std::optional<std::string>("fl\xc3\xa4"));
}

TEST(DsdRateLabel, NamesFamiliesAndMultiples) {
    // The multiple is the rate divided by its family's base: 11289600 / 44100 = 256 and 6144000 /
    // 48000 = 128. DSD64 is the lowest label, so 1411200, which is 32 x 44100, and even 0 are
    // still named DSD64.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {2822400, "DSD64"},        {5644800, "DSD128"},         {11289600, "DSD256"},
        {22579200, "DSD512"},      {3072000, "DSD64 (48k)"},    {6144000, "DSD128 (48k)"},
        {1411200, "DSD64"},        {12288000, "DSD256 (48k)"},  {0, "DSD64"},
    };
    for (const auto& [rate, label] : cases) EXPECT_EQ(dsd_rate_label(rate), label) << rate;
}

// ---------------------------------------------------------------------------
// Reading whole files

struct ReadCase {
    const char* name;
    bool dsf;
    // The value gives the bit order inside each stored byte: 8 must open as msb_first, 1 must not.
    // Both orders have to read back as the same pattern, so the reader hides the difference from
    // its callers.
    std::uint32_t bits_per_sample;  // DSF only
    std::uint32_t block_size;       // DSF only
    std::uint16_t channels;
    // Need not be a multiple of block_size. 10000 bytes in blocks of 4096 fill two blocks and use
    // 1808 bytes of a third, and the rest of that block must not show up in the output.
    std::size_t bytes_per_channel;
};

class DsdReadAll : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DsdReadAll, ReturnsBytesInTimeOrderOneBytePerChannelInTurn) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const auto pattern = fixtures::dsd_pattern(c.channels, c.bytes_per_channel, 7);
    std::string path;
    if (c.dsf) {
        DsfOptions o;
        o.bits_per_sample = c.bits_per_sample;
        o.block_size = c.block_size;
        // One vector per channel, each in time order. The DSF writer spreads them over per-channel
        // blocks, so the comparison at the end proves that the reader puts the channels back
        // together.
        o.channel_bytes = pattern;
        path = dir.file("t.dsf");
        ASSERT_TRUE(fixtures::write_dsf(path, o));
    } else {
        DsdiffOptions o;
        o.channel_bytes = pattern;
        // An odd-sized chunk before PROP: the reader must step over its pad byte.
        o.chunks_before_prop.push_back(DffChunk{"FVER", {1, 5, 0, 0}, {}});
        // This is the odd one, with 3 bytes of content, while the 4 bytes of FVER need no padding.
        // Without the step over the pad byte the walk would look for PROP's id one byte too early.
        o.chunks_before_prop.push_back(DffChunk{"COMT", {1, 2, 3}, {}});
        // The chunk walk goes on behind the audio. In the mono case of 4097 bytes the audio chunk
        // is itself odd, so this chunk is found only if the pad byte after the audio is counted
        // too.
        o.chunks_after_data.push_back(DffChunk{"DIIN", {9}, {}});
        path = dir.file("t.dff");
        ASSERT_TRUE(fixtures::write_dsdiff(path, o));
    }
    auto src = open_dsd_file(path);
    ASSERT_TRUE(src.ok()) << src.error();
    EXPECT_EQ(src->layout, c.dsf ? DsdLayout::Dsf : DsdLayout::Dsdiff);
    EXPECT_EQ(src->channels, c.channels);
    // The length is per channel and leaves out block padding, so it equals the pattern's length
    // even where the last block is only partly used.
    EXPECT_EQ(src->data_length, c.bytes_per_channel);
    EXPECT_EQ(src->dsd_rate, 2822400u);
    EXPECT_EQ(src->position, 0u);
    EXPECT_FALSE(src->native);
    if (c.dsf) {
        EXPECT_EQ(src->msb_first, c.bits_per_sample == 8);
        EXPECT_EQ(src->block_size, c.block_size);
    }
    std::vector<std::uint64_t> sizes;
    // In the expected data, byte k of channel c stands at index k * channels + c. A mistake in
    // block order, bit order or padding changes this sequence.
    EXPECT_EQ(read_all(*src, &sizes), fixtures::interleave_bytes(pattern));
    // At the end the source keeps answering "no more data".
    auto more = read_dsd_block(*src);
    ASSERT_TRUE(more.ok());
    EXPECT_TRUE(more->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DsdReadAll,
    ::testing::Values(ReadCase{"dsf_lsb_first_4096", true, 1, 4096, 2, 10000},
                      ReadCase{"dsf_msb_first_4096", true, 8, 4096, 2, 10000},
                      ReadCase{"dsf_small_blocks", true, 1, 16, 2, 100},
                      ReadCase{"dsf_odd_block_larger_than_read", true, 8, 5001, 2, 12000},
                      ReadCase{"dsf_block_of_one_byte", true, 1, 1, 3, 9},
                      ReadCase{"dsf_mono", true, 1, 4096, 1, 4097},
                      ReadCase{"dsf_six_channels", true, 8, 4096, 6, 5000},
                      ReadCase{"dff_stereo", false, 0, 0, 2, 9000},
                      ReadCase{"dff_mono_odd_length", false, 0, 0, 1, 4097},
                      ReadCase{"dff_six_channels", false, 0, 0, 6, 333},
                      ReadCase{"dff_mono_three_bytes", false, 0, 0, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DsdRead, DsfReadStopsAtBlockBoundaryAfterPositioning) {
    TempDir dir;
    DsfOptions o;
    o.block_size = 4096;
    o.channel_bytes = fixtures::dsd_pattern(2, 3 * 4096, 3);
    ASSERT_TRUE(fixtures::write_dsf(dir.file("a.dsf"), o));
    auto src = open_dsd_file(dir.file("a.dsf"));
    ASSERT_TRUE(src.ok()) << src.error();
    // Position may be set directly, in bytes per channel. From 4000 the first read can only finish
    // the current block, 4096 - 4000 = 96 bytes, and the next one is aligned again and returns a
    // full 4096, which leaves the position at 8192.
    src->position = 4000;
    auto first = read_dsd_block(*src);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, fixtures::interleave_bytes(o.channel_bytes, 4000, 96));
    auto second = read_dsd_block(*src);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, fixtures::interleave_bytes(o.channel_bytes, 4096, 4096));
    EXPECT_EQ(src->position, 8192u);
}

TEST(DsdRead, DsfDataLengthIsTheSmallerOfDataChunkAndSampleCount) {
    TempDir dir;
    const auto pattern = fixtures::dsd_pattern(2, 8192, 5);
    {
        // Sample count says 1000 bytes per channel: reading stops there.
        DsfOptions o;
        o.channel_bytes = pattern;
        // The sample count is in one-bit samples per channel, so 8007 / 8 rounds down to 1000
        // bytes.
        o.sample_count = 1000 * 8 + 7;  // partial bytes do not count
        ASSERT_TRUE(fixtures::write_dsf(dir.file("short_count.dsf"), o));
        auto src = open_dsd_file(dir.file("short_count.dsf"));
        ASSERT_TRUE(src.ok()) << src.error();
        EXPECT_EQ(src->data_length, 1000u);
        EXPECT_EQ(read_all(*src), fixtures::interleave_bytes(pattern, 0, 1000));
    }
    {
        // Data chunk covers only the first block of both channels.
        DsfOptions o;
        o.channel_bytes = pattern;
        // The chunk size includes its 12-byte header: (8204 - 12) / 2 channels = 4096 bytes per
        // channel. The sample count would allow 8192, and the smaller value wins.
        o.data_chunk_size = 12 + 2 * 4096;
        ASSERT_TRUE(fixtures::write_dsf(dir.file("short_chunk.dsf"), o));
        auto src = open_dsd_file(dir.file("short_chunk.dsf"));
        ASSERT_TRUE(src.ok()) << src.error();
        EXPECT_EQ(src->data_length, 4096u);
        EXPECT_EQ(read_all(*src), fixtures::interleave_bytes(pattern, 0, 4096));
    }
    {
        // A data chunk smaller than its own header holds nothing.
        DsfOptions o;
        o.channel_bytes = pattern;
        // Taking the 12-byte header from 5 in unsigned arithmetic would give a huge length. The
        // result has to stop at 0, and the file still opens as an empty source.
        o.data_chunk_size = 5;
        ASSERT_TRUE(fixtures::write_dsf(dir.file("tiny_chunk.dsf"), o));
        auto src = open_dsd_file(dir.file("tiny_chunk.dsf"));
        ASSERT_TRUE(src.ok()) << src.error();
        EXPECT_EQ(src->data_length, 0u);
        EXPECT_TRUE(read_all(*src).empty());
    }
}

TEST(DsdRead, TruncatedDataFailsWithReadFailed) {
    TempDir dir;
    DsfOptions dsf;
    dsf.channel_bytes = fixtures::dsd_pattern(2, 4096, 1);
    // The headers take 28 + 52 + 12 = 92 bytes. The first channel's block is complete and the
    // second has only 100 of its 4096 bytes. Opening succeeds because the headers are intact, and
    // the read must fail as a whole and not return half a frame set.
    dsf.truncate_to = 92 + 4096 + 100;  // into the second channel's block
    ASSERT_TRUE(fixtures::write_dsf(dir.file("cut.dsf"), dsf));
    auto a = open_dsd_file(dir.file("cut.dsf"));
    ASSERT_TRUE(a.ok()) << a.error();
    auto ra = read_dsd_block(*a);
    ASSERT_FALSE(ra.ok());
    EXPECT_EQ(ra.error(), "read failed: failed to fill whole buffer");

    DsdiffOptions dff;
    dff.channel_bytes = fixtures::dsd_pattern(2, 10000, 1);
    const auto full = fixtures::build_dsdiff(dff);
    // The audio is 2 x 10000 bytes, and cutting 10000 leaves 10000. The first read takes 8192 of
    // them, so 1808 remain where the second needs 8192.
    dff.truncate_to = full.size() - 10000;
    ASSERT_TRUE(fixtures::write_dsdiff(dir.file("cut.dff"), dff));
    auto b = open_dsd_file(dir.file("cut.dff"));
    ASSERT_TRUE(b.ok()) << b.error();
    auto first = read_dsd_block(*b);  // 4096 x 2 bytes are there
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = read_dsd_block(*b);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "read failed: failed to fill whole buffer");
}

// ---------------------------------------------------------------------------
// Damaged and unsupported files: every error text.

struct BadFile {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
};

// Starts from a small valid file and lets the caller change one thing, so the error can be traced
// to that edit alone. The edit runs after the audio is set and may replace that as well. The
// result is bytes in memory, and the test writes them to disk.
std::vector<std::uint8_t> dsf(const std::function<void(DsfOptions&)>& edit) {
    DsfOptions o;
    o.channel_bytes = fixtures::dsd_pattern(2, 64, 1);
    edit(o);
    return fixtures::build_dsf(o);
}

// The DSDIFF counterpart of dsf(), with the same 64 bytes for each of two channels.
std::vector<std::uint8_t> dff(const std::function<void(DsdiffOptions&)>& edit) {
    DsdiffOptions o;
    o.channel_bytes = fixtures::dsd_pattern(2, 64, 1);
    edit(o);
    return fixtures::build_dsdiff(o);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Shared by two ways of finding DST: a chunk with that id in place of the audio, and a compression
// type naming it in the sound properties.
const char* const kDst = "DST-compressed DSDIFF is not supported for DSD output";
// Used for declared sizes whose sum with a header or an offset no longer fits in 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each name also becomes a file name, so names must be unique and fit for a path. The texts follow
// a pattern: fewer than four bytes or an unknown magic is not a DSD file, a known magic whose
// headers run out or whose sizes wrap is damaged, and headers that can be read but hold values
// outside the limits are unsupported. Nine channels and a rate of 1411199, one below 32 x 44100,
// probe those limits.
std::vector<BadFile> bad_files() {
    return {
        {"empty", {}, "not a DSD file"},
        {"three_bytes", bytes_of("DSD"), "not a DSD file"},
        {"riff", bytes_of("RIFF0000WAVE"), "not a DSD file (expected DSF or DSDIFF)"},
        // DSF
        {"dsf_only_magic", bytes_of("DSD "), "damaged DSF header"},
        {"dsf_fmt_offset_past_end", dsf([](auto& o) { o.dsd_chunk_size = 1 << 20; }), "damaged DSF header"},
        {"dsf_fmt_offset_beyond_file_offsets", dsf([](auto& o) { o.dsd_chunk_size = kMax - 20; }), "damaged DSF header"},
        {"dsf_fmt_offset_int64_max", dsf([](auto& o) { o.dsd_chunk_size = 0x7FFFFFFFFFFFFFFFull; }), "damaged DSF header"},
        {"dsf_no_fmt", dsf([](auto& o) { o.fmt_id = "fmt_"; }), "DSF file has no fmt chunk"},
        {"dsf_truncated_fmt", dsf([](auto& o) { o.truncate_to = 60; }), "damaged DSF header"},
        {"dsf_not_raw", dsf([](auto& o) { o.format_id = 1; }), "DSF file is not raw DSD"},
        {"dsf_zero_channels", dsf([](auto& o) { o.channel_count = 0; }), "unsupported DSF format"},
        {"dsf_nine_channels", dsf([](auto& o) { o.channel_count = 9; }), "unsupported DSF format"},
        {"dsf_low_rate", dsf([](auto& o) { o.rate = 1411199; }), "unsupported DSF format"},
        {"dsf_zero_block", dsf([](auto& o) { o.block_size = 0; }), "unsupported DSF format"},
        {"dsf_bits_4", dsf([](auto& o) { o.bits_per_sample = 4; }), "unsupported DSF format"},
        {"dsf_no_data", dsf([](auto& o) { o.include_data_chunk = false; }), "damaged DSF header"},
        {"dsf_wrong_data_id", dsf([](auto& o) { o.data_id = "DATA"; }), "DSF file has no data chunk"},
        {"dsf_fmt_size_wraps", dsf([](auto& o) { o.fmt_chunk_size = kMax - 10; }), "damaged DSF header"},
        {"dsf_data_size_cut", dsf([](auto& o) { o.truncate_to = 28 + 52 + 6; }), "damaged DSF header"},
        // DSDIFF
        {"dff_only_magic", bytes_of("FRM8"), "damaged DSDIFF header"},
        {"dff_no_form_type", dff([](auto& o) { o.truncate_to = 14; }), "damaged DSDIFF header"},
        {"dff_form_type", dff([](auto& o) { o.form_type = "DSDX"; }), "not a DSDIFF audio file"},
        {"dff_dst_chunk", dff([](auto& o) { o.data_id = "DST "; }), kDst},
        {"dff_cmpr_dst", dff([](auto& o) { o.compression = "DST "; }), kDst},
        {"dff_no_data", dff([](auto& o) { o.include_data = false; }), "DSDIFF file has no DSD data"},
        {"dff_no_prop", dff([](auto& o) { o.include_prop = false; }), "unsupported DSDIFF format"},
        {"dff_prop_not_sound", dff([](auto& o) { o.prop_type = "XYZ "; }), "unsupported DSDIFF format"},
        {"dff_no_rate", dff([](auto& o) { o.include_fs = false; }), "unsupported DSDIFF format"},
        {"dff_low_rate", dff([](auto& o) { o.rate = 44100; }), "unsupported DSDIFF format"},
        {"dff_no_channels", dff([](auto& o) { o.include_chnl = false; }), "unsupported DSDIFF format"},
        {"dff_nine_channels", dff([](auto& o) { o.channel_count = 9; }), "unsupported DSDIFF format"},
        {"dff_chunk_cut_in_size", dff([](auto& o) { o.truncate_to = 16 + 4 + 3; }), "damaged DSDIFF header"},
        // Sizes that wrap around or run past what a file offset can hold are
        // damage, found at once (a wrapped size would otherwise point back to
        // the same chunk forever).
        {"dff_chunk_size_wraps_to_itself",
         dff([](auto& o) { o.chunks_before_prop.push_back(DffChunk{"JUNK", {}, kMax - 11}); }),
         "damaged DSDIFF header"},
        {"dff_chunk_size_wraps_backwards",
         dff([](auto& o) { o.chunks_before_prop.push_back(DffChunk{"JUNK", {}, kMax - 20}); }),
         "damaged DSDIFF header"},
        {"dff_odd_chunk_size_max",
         dff([](auto& o) { o.chunks_before_prop.push_back(DffChunk{"JUNK", {}, kMax}); }),
         "damaged DSDIFF header"},
        {"dff_chunk_beyond_file_offsets",
         dff([](auto& o) { o.chunks_before_prop.push_back(DffChunk{"JUNK", {}, 0x8000000000000000ull}); }),
         "damaged DSDIFF header"},
        {"dff_sub_chunk_size_wraps",
         dff([](auto& o) {
             // Placed in front of the other extra chunks inside the sound properties, so the
             // nested walk gets the same protection as the outer one. A 12-byte chunk header plus
             // kMax - 11 is 2^64, which wraps to 0 and would make the chunk its own successor.
             o.extra_sound_chunks.insert(o.extra_sound_chunks.begin(), DffChunk{"ABSS", {}, kMax - 11});
         }),
         "damaged DSDIFF header"},
        {"dff_prop_size_wraps", dff([](auto& o) { o.prop_declared_size = kMax - 5; }), "damaged DSDIFF header"},
        {"dff_prop_cut_in_type", dff([](auto& o) {
             // 16 bytes of form header and the 12 bytes of PROP's id and size leave 2 of the 4
             // bytes that name the property type, so the cut falls inside that field.
             o.include_data = false;
             o.truncate_to = 16 + 12 + 2;
         }),
         "damaged DSDIFF header"},
    };
}

TEST(DsdOpen, EveryDamagedOrUnsupportedFileGivesItsText) {
    TempDir dir;
    for (const auto& c : bad_files()) {
        // The ".dsd" ending is one that is_dsd_path() rejects, so these results show that
        // open_dsd_file() goes by the content and leaves the name to its callers.
        const std::string path = dir.file(std::string(c.name) + ".dsd");
        ASSERT_TRUE(fixtures::write_bytes(path, c.bytes));
        auto src = open_dsd_file(path);
        // An assertion, because error() is read next. A file that opens by mistake ends the test
        // here, and later rows are then not tried.
        ASSERT_FALSE(src.ok()) << c.name;
        EXPECT_EQ(src.error(), c.error) << c.name;
    }
}

TEST(DsdOpen, MissingFileAndNulInPath) {
    TempDir dir;
    auto missing = open_dsd_file(dir.file("none.dsf"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot open file: No such file or directory");
    // A FIFO with no writer must not hang the open.
    ASSERT_EQ(::mkfifo(dir.file("pipe.dsf").c_str(), 0600), 0);
    auto fifo = open_dsd_file(dir.file("pipe.dsf"));
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error(), "not a DSD file");
    // The explicit length of 7 keeps the NUL inside the string; built from the literal alone it
    // would be just "a". The path must be refused, since a C call would stop at the NUL and open a
    // different file.
    auto nul = open_dsd_file(std::string("a\0b.dsf", 7));
    ASSERT_FALSE(nul.ok());
    // rfind with position 0 tests for a prefix. The reason behind the colon is left open here,
    // unlike for the missing file above.
    EXPECT_EQ(nul.error().rfind("cannot open file: ", 0), 0u);
}

TEST(DsdOpen, DsdiffSpecialCases) {
    TempDir dir;
    const auto pattern = fixtures::dsd_pattern(2, 100, 2);
    {
        // A DST chunk after a valid DSD chunk still fails at once.
        DsdiffOptions o;
        o.channel_bytes = pattern;
        // The walk therefore cannot stop at the first audio chunk it finds, even when that chunk
        // alone would be playable.
        o.chunks_after_data.push_back(DffChunk{"DST ", {0, 0}, {}});
        ASSERT_TRUE(fixtures::write_dsdiff(dir.file("dst_after.dff"), o));
        auto s = open_dsd_file(dir.file("dst_after.dff"));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), kDst);
    }
    {
        // Unknown sound sub-chunks with odd sizes are skipped; a chunk list
        // that ends in the middle of nothing is fine.
        DsdiffOptions o;
        o.channel_bytes = pattern;
        // The contents are 3 and 5 bytes here and 1 byte in the chunk before the audio, so pad
        // bytes have to be counted in both the nested and the outer chunk list.
        o.extra_sound_chunks.push_back(DffChunk{"LSCO", {0, 1, 2}, {}});
        o.extra_sound_chunks.push_back(DffChunk{"ABSS", {1, 2, 3, 4, 5}, {}});
        o.chunks_before_data.push_back(DffChunk{"COMT", {7}, {}});
        ASSERT_TRUE(fixtures::write_dsdiff(dir.file("odd.dff"), o));
        auto s = open_dsd_file(dir.file("odd.dff"));
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->data_length, 100u);
        EXPECT_EQ(read_all(*s), fixtures::interleave_bytes(pattern));
    }
    {
        // A data chunk whose size runs past the end of the file: the header is
        // fine, the read at the end fails.
        DsdiffOptions o;
        o.channel_bytes = pattern;
        // Opening trusts the declared size and does not compare it with the file: 1,000,000 bytes
        // over 2 channels gives a data_length of 500,000, though only 100 bytes per channel exist.
        o.data_declared_size = 1'000'000;
        ASSERT_TRUE(fixtures::write_dsdiff(dir.file("long.dff"), o));
        auto s = open_dsd_file(dir.file("long.dff"));
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->data_length, 500'000u);
        // Already the first read fails, because it asks for more than the 200 bytes that are
        // there. The part that could be read is not handed out as a short block.
        auto r = read_dsd_block(*s);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "read failed: failed to fill whole buffer");
    }
}

TEST(DsdRead, OffsetsBeyondWhatAFileCanHoldFailInsteadOfWrapping) {
    // Declared sizes near 2^64 give a data length near 2^63 bytes per channel;
    // a read late in such a file must not wrap its offset into the file's start.
    TempDir dir;
    DsfOptions dsf;
    // Eight channels are the most a DSF file may have, which makes the file offset grow eight
    // times as fast as the position.
    dsf.channel_bytes = fixtures::dsd_pattern(8, 64, 1);
    dsf.data_chunk_size = kMax;
    dsf.sample_count = kMax;
    ASSERT_TRUE(fixtures::write_dsf(dir.file("huge.dsf"), dsf));
    auto a = open_dsd_file(dir.file("huge.dsf"));
    ASSERT_TRUE(a.ok()) << a.error();
    // The data chunk gives (kMax - 12) / 8 and the sample count gives kMax / 8, which is larger by
    // one, so the chunk size decides.
    EXPECT_EQ(a->data_length, (kMax - 12) / 8);
    EXPECT_EQ(dsd_duration_ms(a->data_length, a->dsd_rate), 6535836193916366ull);
    // Ten bytes per channel before the end, the position times 8 channels is close to 2^64, far
    // beyond a signed 64-bit file offset. The error is the plain system text for EINVAL, without
    // the "read failed" prefix of a short file.
    a->position = a->data_length - 10;
    auto ra = read_dsd_block(*a);
    ASSERT_FALSE(ra.ok());
    EXPECT_EQ(ra.error(), std::strerror(EINVAL));
    EXPECT_EQ(a->position, a->data_length - 10);  // a failed read does not move
    // (A DSDIFF data chunk cannot get there: a chunk ending beyond the largest
    // file offset already fails the chunk walk as a damaged header.)
}

TEST(DsdOpen, WorksOnAnInMemoryDescriptor) {
    DsdiffOptions o;
    o.channel_bytes = fixtures::dsd_pattern(2, 50, 9);
    const auto bytes = fixtures::build_dsdiff(o);
    const int fd = ::memfd_create("dsd", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writing leaves the descriptor's offset at the end of the data. The open below succeeds
    // without a rewind, so it does not depend on where that offset stands.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto s = open_dsd_fd(fd);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_all(*s), fixtures::interleave_bytes(o.channel_bytes));
}

// ---------------------------------------------------------------------------
// Positions and durations

TEST(DsdSeek, PositionsAreRoundedToTheWordAndLimited) {
    // At 2822400 Hz a millisecond is 352.8 bytes per channel. The result is rounded down to whole
    // words, 2 bytes for DoP and 4 for native: 3 ms is 1058.4, which becomes 1058 for DoP and 1056
    // for native. The limit is applied last and is not rounded, so 12345 comes back as it is.
    EXPECT_EQ(dsd_seek_position(1000, 2822400, false, 1u << 30), 352800u);
    EXPECT_EQ(dsd_seek_position(1000, 2822400, true, 1u << 30), 352800u);
    EXPECT_EQ(dsd_seek_position(1, 2822400, false, 1u << 30), 352u);
    EXPECT_EQ(dsd_seek_position(1, 2822400, true, 1u << 30), 352u);
    EXPECT_EQ(dsd_seek_position(3, 2822400, false, 1u << 30), 1058u);  // 1058.4 -> 1058
    EXPECT_EQ(dsd_seek_position(3, 2822400, true, 1u << 30), 1056u);
    EXPECT_EQ(dsd_seek_position(60000, 2822400, false, 1000), 1000u);  // past the end
    EXPECT_EQ(dsd_seek_position(kMax, 0xFFFFFFFFu, true, 12345), 12345u);  // no overflow
    EXPECT_EQ(dsd_seek_position(0, 2822400, false, 100), 0u);

    TempDir dir;
    DsfOptions o;
    // 400000 bytes per channel last about 1133 ms, so a seek to 1000 ms lands inside the file and
    // the later one to kMax is held at its end.
    o.channel_bytes = fixtures::dsd_pattern(2, 400000, 1);
    ASSERT_TRUE(fixtures::write_dsf(dir.file("s.dsf"), o));
    auto src = open_dsd_file(dir.file("s.dsf"));
    ASSERT_TRUE(src.ok());
    ASSERT_TRUE(seek_source(*src, 1000).ok());
    EXPECT_EQ(src->position, 352800u);
    auto block = read_dsd_block(*src);
    ASSERT_TRUE(block.ok());
    // 352800 mod 4096 = 544: the read stops at the block boundary.
    EXPECT_EQ(*block, fixtures::interleave_bytes(o.channel_bytes, 352800, 4096 - 544));
    ASSERT_TRUE(seek_source(*src, kMax).ok());
    EXPECT_EQ(src->position, 400000u);
}

TEST(DsdDuration, NeverOverflows) {
    // The formula is bytes * 8000 / rate, rounded down, so one byte less than a full second gives
    // 999. A rate of 0 counts as 1 and does not divide by zero. For kMax bytes the product exceeds
    // 64 bits although the quotient at 2822400 Hz still fits, so the intermediate value needs more
    // width.
    EXPECT_EQ(dsd_duration_ms(352800, 2822400), 1000u);
    EXPECT_EQ(dsd_duration_ms(352799, 2822400), 999u);
    EXPECT_EQ(dsd_duration_ms(1, 0), 8000u);
    EXPECT_EQ(dsd_duration_ms(kMax, 2822400), 52286689551330928ull);
    EXPECT_EQ(dsd_duration_ms(kMax, 1), kMax);  // saturates
}

}  // namespace
}  // namespace corvane::audio
