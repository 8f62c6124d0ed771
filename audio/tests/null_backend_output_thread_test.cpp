// The "null-output" thread: what it captures, and that stop always ends it
// promptly whatever the speed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/null.h"

namespace corvane::audio {
namespace {

using namespace std::chrono_literals;

// Hands out `total` samples (whole frames only), then silence. Sample k is
// k * 0x00010001 so the captured bytes show order and content.
class CountingSource final : public OutputFill {
 public:
  CountingSource(std::size_t total, std::size_t channels) : total_(total), channels_(channels) {}

  std::size_t fill_output(std::span<std::int32_t> out) noexcept override {
    calls_.fetch_add(1);
    largest_request_.store(std::max(largest_request_.load(), out.size()));
    const std::size_t given = given_.load();
    std::size_t take = std::min(out.size(), total_ - given);
    take -= take % channels_;
    for (std::size_t i = 0; i < take; ++i) {
      out[i] = static_cast<std::int32_t>((given + i) * 0x00010001u);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(take), out.end(), 0);
    given_.store(given + take);
    return take;
  }

  std::size_t given() const { return given_.load(); }
  std::size_t calls() const { return calls_.load(); }
  std::size_t largest_request() const { return largest_request_.load(); }

 private:
  const std::size_t total_;
  const std::size_t channels_;
  std::atomic<std::size_t> given_{0};
  std::atomic<std::size_t> calls_{0};
  std::atomic<std::size_t> largest_request_{0};
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvane-null-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

OpenRequest pcm_request(std::uint32_t rate, std::uint32_t bits, std::uint16_t channels) {
  return OpenRequest{std::nullopt, SourceFormat{"wav", rate, bits, channels, true, std::nullopt}, true,
                     false};
}

// Waits (generously) until the source has handed out everything.
bool wait_until_drained(const CountingSource& source, std::size_t total) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (source.given() < total) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(NullBackendOutputThread, CapturesOnlyRingSamplesAndAppends) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string capture = dir.path() + "/capture.raw";
  {
    std::ofstream pre(capture, std::ios::binary);
    pre << "HEAD";  // data already in the file stays in front
  }
  setenv(kNullCaptureEnv, capture.c_str(), 1);

  const std::size_t total = 44100 * 2;  // one second of 16-bit stereo
  auto source = std::make_shared<CountingSource>(total, 2);
  NullBackend backend(NullSettings{768000, 50.0, false, true});
  auto opened = backend.open(pcm_request(44100, 16, 2), source);
  unsetenv(kNullCaptureEnv);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->format, SampleFormat::I16);
  ASSERT_TRUE(wait_until_drained(*source, total));
  // Let a few silent periods pass: they must not reach the file.
  const std::size_t calls = source->calls();
  while (source->calls() < calls + 3) std::this_thread::sleep_for(1ms);
  opened->stream->stop();

  EXPECT_EQ(source->largest_request(), 441u * 2);  // 10 ms periods
  const std::string bytes = read_file(capture);
  ASSERT_EQ(bytes.size(), 4 + 176400u);
  EXPECT_EQ(bytes.substr(0, 4), "HEAD");
  // Sample k as i16 is its top 16 bits, little-endian: k * 0x00010001 >> 16 = k (k < 65536).
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{12345}, std::size_t{65535}}) {
    const auto lo = static_cast<unsigned char>(bytes[4 + 2 * k]);
    const auto hi = static_cast<unsigned char>(bytes[4 + 2 * k + 1]);
    EXPECT_EQ(lo | (hi << 8), static_cast<int>(k & 0xFFFF)) << k;
  }
  EXPECT_EQ(source.use_count(), 1);

  // Nothing is written after stop returned.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(read_file(capture).size(), 4 + 176400u);
}

TEST(NullBackendOutputThread, CaptureFileCreatedWithContainerSizes) {
  TempDir dir;
  struct Row {
    SampleFormat expect;
    std::uint32_t bits;
    std::size_t bytes_per_sample;
  };
  // 24-bit picks the packed container, 32-bit four bytes.
  const Row rows[] = {{SampleFormat::I24Packed, 24, 3}, {SampleFormat::I32, 32, 4}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string capture = dir.path() + "/c" + std::to_string(n++) + ".raw";
    setenv(kNullCaptureEnv, capture.c_str(), 1);
    const std::size_t total = 480 * 2 * 7;
    auto source = std::make_shared<CountingSource>(total, 2);
    NullBackend backend(NullSettings{768000, 20.0, false, true});
    auto opened = backend.open(pcm_request(48000, row.bits, 2), source);
    unsetenv(kNullCaptureEnv);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->format, row.expect);
    ASSERT_TRUE(wait_until_drained(*source, total));
    opened->stream->stop();
    EXPECT_EQ(read_file(capture).size(), total * row.bytes_per_sample);
  }
}

TEST(NullBackendOutputThread, UnopenableCaptureRunsWithoutIt) {
  setenv(kNullCaptureEnv, "/nonexistent-corvane-dir/sub/capture.raw", 1);
  const std::size_t total = 441 * 2 * 3;
  auto source = std::make_shared<CountingSource>(total, 2);
  NullBackend backend(NullSettings{768000, 20.0, false, true});
  auto opened = backend.open(pcm_request(44100, 16, 2), source);
  unsetenv(kNullCaptureEnv);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(wait_until_drained(*source, total));  // playback runs as without capture
  opened->stream->stop();
  EXPECT_EQ(source.use_count(), 1);
}

TEST(NullBackendOutputThread, StopEndsPromptlyAtAnySpeed) {
  unsetenv(kNullCaptureEnv);
  const double speeds[] = {1e-300, 1e-12, 0.001, 1.0, 2.0, 1e6, 1e300, HUGE_VAL};
  for (double speed : speeds) {
    SCOPED_TRACE(speed);
    auto source = std::make_shared<CountingSource>(0, 2);
    NullBackend backend(NullSettings{768000, speed, false, true});
    auto opened = backend.open(pcm_request(48000, 16, 2), source);
    ASSERT_TRUE(opened.ok());
    // Make sure the thread is running (and, for slow speeds, asleep).
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (source->calls() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(source->calls(), 0u);
    const auto start = std::chrono::steady_clock::now();
    opened->stream->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::size_t calls = source->calls();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(source->calls(), calls);  // the thread no longer pulls
    EXPECT_EQ(source.use_count(), 1);
  }
}

TEST(NullBackendOutputThread, StopRunsOnceAndDroppingAStreamStopsIt) {
  auto source = std::make_shared<CountingSource>(0, 2);
  NullBackend backend(NullSettings{});
  {
    auto opened = backend.open(pcm_request(48000, 16, 2), source);
    ASSERT_TRUE(opened.ok());
    opened->stream->stop();
    opened->stream->stop();  // a second stop does nothing
    EXPECT_TRUE(opened->stream->stopped());
  }
  {
    auto opened = backend.open(pcm_request(48000, 16, 2), source);
    ASSERT_TRUE(opened.ok());
    // Dropped without stop: the stream still ends its thread.
  }
  EXPECT_EQ(source.use_count(), 1);
}

TEST(NullBackendOutputThread, HugePeriodsArePulledInBoundedChunks) {
  unsetenv(kNullCaptureEnv);
  // Without listed rates the device runs at any source rate, however absurd:
  // 40 million frames of 8 channels per 10 ms period must not become one buffer.
  auto source = std::make_shared<CountingSource>(0, 8);
  NullBackend backend(NullSettings{40000, 1.0, false, true});
  auto opened = backend.open(pcm_request(4000000000u, 24, 8), source);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->sample_rate, 4000000000u);
  EXPECT_EQ(opened->channels, 8);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (source->calls() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  opened->stream->stop();
  EXPECT_GE(source->calls(), 2u);
  EXPECT_LE(source->largest_request(), std::size_t{1} << 18);
  EXPECT_EQ(source->largest_request() % 8, 0u);  // whole frames only
}

TEST(NullBackendOutputThread, PacePerPeriod) {
  EXPECT_EQ(null_period_pace(1.0), 10ms);
  EXPECT_EQ(null_period_pace(2.0), 5ms);
  EXPECT_EQ(null_period_pace(HUGE_VAL), 0ns);
  EXPECT_EQ(null_period_pace(1e-300), std::chrono::nanoseconds(std::chrono::hours(1)));
  EXPECT_EQ(null_period_pace(0.0), 10ms);
  EXPECT_EQ(null_period_pace(std::nan("")), 10ms);
}

}  // namespace
}  // namespace corvane::audio
