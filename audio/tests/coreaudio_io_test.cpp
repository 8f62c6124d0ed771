// The CoreAudio I/O procedure: samples from the source converted into the
// device buffer, chunking by the scratch, whole frames, the buffers it leaves
// alone, and the playback's real OutputSource behind it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <vector>

#include "backend/coreaudio.h"
#include "player.h"
#include "sample_ring.h"

// Counts allocations made on a thread while it is being watched, so a test can
// show the I/O procedure allocates nothing.
namespace {
thread_local bool g_watch_allocations = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_watch_allocations) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement new above takes its memory from malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace corvane::audio {
namespace {

// Hands out a fixed list of samples, then zeros; records the chunk sizes.
class ListSource final : public OutputFill {
 public:
  explicit ListSource(std::vector<std::int32_t> samples) : samples_(std::move(samples)) {}
  std::size_t fill_output(std::span<std::int32_t> out) noexcept override {
    if (chunks_used < chunks.size()) chunks[chunks_used++] = out.size();
    std::size_t taken = 0;
    for (auto& s : out) {
      if (next_ < samples_.size()) {
        s = samples_[next_++];
        ++taken;
      } else {
        s = 0;
      }
    }
    return taken;
  }
  std::array<std::size_t, 16> chunks{};
  std::size_t chunks_used = 0;

 private:
  std::vector<std::int32_t> samples_;
  std::size_t next_ = 0;
};

std::vector<std::size_t> chunks_of(const ListSource& s) {
  return {s.chunks.begin(), s.chunks.begin() + static_cast<std::ptrdiff_t>(s.chunks_used)};
}

struct Device {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<hal::Buffer> buffers;

  // Each buffer: channels, bytes, and whether it has data; filled with 0xEE.
  Device(std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, bool>> shapes) {
    for (const auto& [channels, bytes, has_data] : shapes) {
      storage.emplace_back(bytes, 0xEE);
      hal::Buffer b;
      b.number_channels = channels;
      b.data_byte_size = bytes;
      b.data = has_data ? storage.back().data() : nullptr;
      buffers.push_back(b);
    }
    // storage may have moved while growing: point again.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      if (buffers[i].data != nullptr) buffers[i].data = storage[i].data();
    }
  }
  hal::OutputBuffers view() { return {buffers.data(), static_cast<std::uint32_t>(buffers.size())}; }
};

IoProcContext context_for(std::shared_ptr<OutputFill> source, SampleFormat format, std::size_t scratch) {
  IoProcContext ctx;
  ctx.source = std::move(source);
  ctx.write_format = format;
  ctx.scratch.assign(scratch, 0);
  return ctx;
}

std::vector<std::uint8_t> float_bytes(float f) {
  std::vector<std::uint8_t> b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

static_assert(noexcept(coreaudio_io_proc(0, hal::OutputBuffers{}, nullptr)),
              "the I/O procedure must never let an exception out");

TEST(CoreAudioIoProc, ConvertsIntoTheWriteFormat) {
  struct Case {
    SampleFormat format;
    std::int32_t sample;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {SampleFormat::I16, 0x12345678, {0x34, 0x12}},
      {SampleFormat::I16, INT32_MIN, {0x00, 0x80}},
      {SampleFormat::I24Packed, 0x12345678, {0x56, 0x34, 0x12}},
      {SampleFormat::I24Packed, INT32_MIN, {0x00, 0x00, 0x80}},
      {SampleFormat::I24In32, 0x12345678, {0x56, 0x34, 0x12, 0x00}},
      {SampleFormat::I24In32, INT32_MIN, {0x00, 0x00, 0x80, 0xFF}},
      {SampleFormat::I24In32, static_cast<std::int32_t>(0xFFFFFF00u), {0xFF, 0xFF, 0xFF, 0xFF}},
      {SampleFormat::I32, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {SampleFormat::F32, INT32_MAX, float_bytes(1.0f)},
      {SampleFormat::F32, INT32_MIN, float_bytes(-1.0f)},
      {SampleFormat::F32, 0x12345678, float_bytes(static_cast<float>(0x12345678 * 0x1p-31))},
      {SampleFormat::DsdU32Be, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sample_format_name(c.format)) + " " + std::to_string(c.sample));
    const auto a = static_cast<std::uint32_t>(sample_format_bytes(c.format));
    // One stereo frame: the sample, then its negation's neighbour to see the offset.
    auto src = std::make_shared<ListSource>(std::vector<std::int32_t>{c.sample, c.sample});
    IoProcContext ctx = context_for(src, c.format, 64);
    Device dev{{2, 2 * a, true}};
    EXPECT_EQ(coreaudio_io_proc(1, dev.view(), &ctx), hal::kNoError);
    std::vector<std::uint8_t> expected = c.bytes;
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(dev.storage[0], expected);
  }
}

TEST(CoreAudioIoProc, FillsTheFirstBufferAndZeroesTheOthers) {
  auto src = std::make_shared<ListSource>(std::vector<std::int32_t>{0x01000000, 0x02000000, 0x03000000, 0x04000000});
  IoProcContext ctx = context_for(src, SampleFormat::I16, 64);
  Device dev{{2, 8, true}, {2, 6, true}, {2, 8, false}, {2, 0, true}};
  coreaudio_io_proc(1, dev.view(), &ctx);
  EXPECT_EQ(dev.storage[0], (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}));
  EXPECT_EQ(dev.storage[1], std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(dev.storage[2], std::vector<std::uint8_t>(8, 0xEE)) << "a buffer without data is passed over";
}

TEST(CoreAudioIoProc, WholeSamplesOnlyAndTrailingBytesLeftAlone) {
  // Five bytes of I16: two samples; the fifth byte keeps what it held.
  auto src = std::make_shared<ListSource>(std::vector<std::int32_t>{0x7FFF0000, 0x12340000, 0x55550000});
  IoProcContext ctx = context_for(src, SampleFormat::I16, 64);
  Device dev{{1, 5, true}};
  coreaudio_io_proc(1, dev.view(), &ctx);
  EXPECT_EQ(dev.storage[0], (std::vector<std::uint8_t>{0xFF, 0x7F, 0x34, 0x12, 0xEE}));
  EXPECT_EQ(chunks_of(*src), (std::vector<std::size_t>{2}));

  // Shorter than one sample: untouched, and the source is not asked.
  auto untouched = std::make_shared<ListSource>(std::vector<std::int32_t>{1});
  IoProcContext ctx2 = context_for(untouched, SampleFormat::I32, 64);
  Device dev2{{2, 3, true}};
  coreaudio_io_proc(1, dev2.view(), &ctx2);
  EXPECT_EQ(dev2.storage[0], std::vector<std::uint8_t>(3, 0xEE));
  EXPECT_EQ(untouched->chunks_used, 0u);
}

TEST(CoreAudioIoProc, ChunksAreWholeFramesOfTheScratch) {
  struct Case {
    std::size_t scratch;
    std::uint32_t channels;
    std::uint32_t samples;
    std::vector<std::size_t> chunks;
  };
  const std::vector<Case> cases = {
      {64, 2, 8, {8}},         // one chunk
      {5, 2, 8, {4, 4}},       // the scratch rounded down to whole frames
      {5, 3, 7, {3, 3, 1}},    // a remainder shorter than a frame goes as it is
      {2, 3, 4, {2, 2}},       // a scratch shorter than a frame is used whole
      {6, 0, 7, {6, 1}},       // no channel count: frames of one sample
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scratch * 100 + c.channels);
    std::vector<std::int32_t> ramp;
    for (std::uint32_t i = 1; i <= c.samples; ++i) ramp.push_back(static_cast<std::int32_t>(i) << 16);
    auto src = std::make_shared<ListSource>(ramp);
    IoProcContext ctx = context_for(src, SampleFormat::I16, c.scratch);
    Device dev{{c.channels, c.samples * 2, true}};
    coreaudio_io_proc(1, dev.view(), &ctx);
    EXPECT_EQ(chunks_of(*src), c.chunks);
    for (std::uint32_t i = 0; i < c.samples; ++i) {
      EXPECT_EQ(dev.storage[0][2 * i], static_cast<std::uint8_t>(i + 1)) << "sample " << i;
    }
  }
}

TEST(CoreAudioIoProc, EmptyScratchGivesSilence) {
  auto src = std::make_shared<ListSource>(std::vector<std::int32_t>{0x7FFFFFFF});
  IoProcContext ctx = context_for(src, SampleFormat::I32, 0);
  Device dev{{2, 10, true}};
  coreaudio_io_proc(1, dev.view(), &ctx);
  std::vector<std::uint8_t> expected(8, 0);
  expected.push_back(0xEE);
  expected.push_back(0xEE);
  EXPECT_EQ(dev.storage[0], expected);
  EXPECT_EQ(src->chunks_used, 0u);
}

TEST(CoreAudioIoProc, SurvivesMissingPieces) {
  auto src = std::make_shared<ListSource>(std::vector<std::int32_t>{1, 2});
  IoProcContext ctx = context_for(src, SampleFormat::I16, 16);
  Device dev{{2, 4, false}, {2, 4, true}};
  EXPECT_EQ(coreaudio_io_proc(1, dev.view(), nullptr), hal::kNoError);
  EXPECT_EQ(coreaudio_io_proc(1, hal::OutputBuffers{nullptr, 3}, &ctx), hal::kNoError);
  EXPECT_EQ(coreaudio_io_proc(1, hal::OutputBuffers{dev.buffers.data(), 0}, &ctx), hal::kNoError);
  // A first buffer without data: nothing to write into, the rest still silenced.
  EXPECT_EQ(coreaudio_io_proc(1, dev.view(), &ctx), hal::kNoError);
  EXPECT_EQ(dev.storage[1], std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(src->chunks_used, 0u);
  // No source at all: silence.
  IoProcContext no_source = context_for(nullptr, SampleFormat::I16, 16);
  Device silent{{2, 4, true}};
  coreaudio_io_proc(1, silent.view(), &no_source);
  EXPECT_EQ(silent.storage[0], std::vector<std::uint8_t>(4, 0));
}

// The playback's own source: whole frames from the ring, silence after, frames counted.
TEST(CoreAudioIoProc, DrainsThePlaybackRing) {
  auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
  auto [producer, consumer] = make_sample_ring(64);
  const std::int32_t words[] = {0x00010000, 0x00020000, 0x00030000, 0x00040000, 0x00050000};
  ASSERT_EQ(producer.write(words, 5), 5u);
  source->install_ring(std::move(consumer), 2);
  IoProcContext ctx = context_for(source, SampleFormat::I16, 64);
  Device dev{{2, 16, true}};
  coreaudio_io_proc(1, dev.view(), &ctx);
  // Two whole frames, then silence; the fifth word waits for its partner.
  EXPECT_EQ(dev.storage[0],
            (std::vector<std::uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(source->rendered_frames(), 2u);
}

TEST(CoreAudioIoProc, AllocatesNothing) {
  auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
  auto [producer, consumer] = make_sample_ring(4096);
  std::vector<std::int32_t> words(1000, 0x01000000);
  ASSERT_EQ(producer.write(words.data(), words.size()), words.size());
  source->install_ring(std::move(consumer), 2);
  IoProcContext ctx = context_for(source, SampleFormat::F32, 256);
  Device dev{{2, 4096, true}, {2, 512, true}};
  g_allocations = 0;
  g_watch_allocations = true;
  for (int i = 0; i < 4; ++i) coreaudio_io_proc(1, dev.view(), &ctx);
  g_watch_allocations = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(source->rendered_frames(), 500u);
}

}  // namespace
}  // namespace corvane::audio
