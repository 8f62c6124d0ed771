// The CoreAudio output side on a running I/O thread: it drains the playback's
// ring while the decoder side writes, and stop ends every call into the source
// before the device state is put back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "backend/coreaudio.h"
#include "backend/simulated_hal.h"
#include "player.h"
#include "sample_ring.h"

namespace corvane::audio {
namespace {

using hal::global;
using hal::Selector;

constexpr hal::ObjectId kDevice = 9;
constexpr hal::ObjectId kStream = 10;

// The stream starts in 32-bit float at 48000 while the device's nominal rate is 44100. A 16-bit
// request at 48000 therefore differs from both, and the tests can see the format being chosen and
// the rate being put back.
hal::SimulatedDevice device() {
  hal::SimulatedDevice d;
  d.id = kDevice;
  d.uid = "dac";
  d.name = "DAC";
  d.stream = kStream;
  // A stereo 16-bit frame takes 2 * 2 = 4 bytes; the float one below takes 2 * 4 = 8.
  hal::StreamBasicDescription i16{48000, hal::kFormatLinearPcm, hal::kFormatFlagIsSignedInteger, 4, 1, 4, 2, 16, 0};
  hal::StreamBasicDescription f32{48000, hal::kFormatLinearPcm, hal::kFormatFlagIsFloat, 8, 1, 8, 2, 32, 0};
  d.physical_formats = {{i16, {44100, 48000}}, {f32, {44100, 48000}}};
  d.physical_format = f32;
  d.virtual_format = f32;
  d.nominal_rate = 44100.0;
  d.buffer_frames = 256;
  return d;
}

OpenRequest request(bool exclusive) {
  OpenRequest r;
  r.source.codec = "pcm";
  r.source.sample_rate = 48000;
  r.source.bit_depth = 16;
  r.source.channels = 2;
  r.exclusive = exclusive;
  return r;
}

// Polls about every millisecond and gives up after 20 seconds. The condition is tested before the
// deadline, so one that already holds returns true at once, and the long limit costs time only
// when a test is failing.
template <class Pred>
bool wait_for(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CoreAudioThread, DrainsTheRingWhileTheDecoderWrites) {
  auto sim = std::make_shared<hal::SimulatedHal>();
  sim->add_device(device());
  sim->set_default_output(kDevice);
  // 256 frames of two channels at two bytes each, 1024 bytes: sized for the I16 format the
  // exclusive open is expected to pick.
  sim->use_io_thread(kDevice, {{2, 256 * 2 * 2}}, 500'000);
  CoreAudioBackend backend(sim);

  auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
  // Room for 8192 samples against the 40000 to be written, so the writer cannot finish unless the
  // I/O thread keeps reading.
  auto [producer, consumer] = make_sample_ring(2 * 4096);
  source->install_ring(std::move(consumer), 2);

  auto opened = backend.open(request(true), source);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->exclusive);
  EXPECT_EQ(opened->format, SampleFormat::I16);

  // The decoder side: 20000 frames, written as room appears.
  constexpr std::size_t kFrames = 20000;
  std::atomic<bool> quit{false};
  std::thread writer([&, prod = std::move(producer)]() mutable {
    std::vector<std::int32_t> block(2 * 100);
    std::size_t frames = 0;
    while (frames < kFrames && !quit.load()) {
      // Both channels of a frame carry its frame number: with frames at 100, i = 4 and i = 5 both
      // give 102 << 16. The largest, 19999, stays below 32768, so the shifted value fits a
      // positive 32-bit sample.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int32_t>((frames + i / 2) << 16);
      std::size_t written = 0;
      while (written < block.size() && !quit.load()) {
        // A write may take only part of the block when the ring is nearly full, so the next
        // attempt resumes at the first sample not yet taken.
        written += prod.write(block.data() + written, block.size() - written);
        if (written < block.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      frames += 100;
    }
    // Comes after the last write, so the source is not declared finished while samples are still
    // to come.
    source->mark_source_finished();
  });

  // Pausing and resuming meanwhile is harmless to the output side.
  source->set_paused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source->set_paused(false);

  // A fatal assertion here would return with the writer still joinable, and destroying it would
  // terminate the program. On a timeout, quit releases both writer loops so that join can return.
  EXPECT_TRUE(wait_for([&] { return source->is_drained(); }));
  quit.store(true);
  writer.join();
  // Silence is not counted as rendered, so gaps and the pause leave the total exact.
  EXPECT_EQ(source->rendered_frames(), kFrames);

  opened->stream->stop();
  // Read after stop, since cycles running before it may still raise the count.
  const auto calls = sim->io_thread_calls(kDevice);
  EXPECT_GT(calls, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sim->io_thread_calls(kDevice), calls) << "no I/O call after stop";
  EXPECT_EQ(source.use_count(), 1) << "the backend let go of the source";
  // In CoreAudio, -1 means no process holds the device exclusively.
  EXPECT_EQ(sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), -1);
  EXPECT_EQ(sim->value<double>(kDevice, global(Selector::NominalSampleRate)), 44100.0);
}

TEST(CoreAudioThread, RepeatedOpenAndStopWhileRunning) {
  auto sim = std::make_shared<hal::SimulatedHal>();
  sim->add_device(device());
  sim->set_default_output(kDevice);
  // 512 bytes hold 64 float stereo frames, or 128 in I16; rounds alternate between exclusive, on
  // even i, and shared.
  sim->use_io_thread(kDevice, {{2, 64 * 8}}, 100'000);
  CoreAudioBackend backend(sim);
  for (int i = 0; i < 20; ++i) {
    auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 2);
    auto opened = backend.open(request(i % 2 == 0), source);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Waiting for the count to pass this value ensures that stop is called on a thread that has
    // made I/O calls since the open.
    const auto before = sim->io_thread_calls(kDevice);
    EXPECT_TRUE(wait_for([&] { return sim->io_thread_calls(kDevice) > before; }));
    opened->stream->stop();
    EXPECT_EQ(source.use_count(), 1);
    EXPECT_EQ(sim->running_io_procs(), 0u);
  }
  EXPECT_EQ(sim->live_io_procs(), 0u);
  EXPECT_EQ(sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), -1);
}

// The output side never waits: with the ring lock held elsewhere (a seek or a
// decoder start swapping the ring), an I/O cycle plays silence and returns.
TEST(CoreAudioThread, IoCycleDoesNotWaitForTheRingLock) {
  auto source = std::make_shared<OutputSource>(OutputMode::Pcm, 0);
  auto [producer, consumer] = make_sample_ring(256);
  std::vector<std::int32_t> words(64, 0x7F000000);
  ASSERT_EQ(producer.write(words.data(), words.size()), words.size());
  source->install_ring(std::move(consumer), 2);
  IoProcContext ctx;
  ctx.source = source;
  ctx.write_format = SampleFormat::I16;
  ctx.scratch.assign(64, 0);
  // The 64 bytes hold 32 I16 samples, fewer than the ring's 64, so a cycle that did read the ring
  // would leave nonzero bytes. The 0xEE fill shows that the zeros were really written.
  std::vector<std::uint8_t> bytes(64, 0xEE);
  hal::Buffer buffer{2, 64, bytes.data()};

  std::unique_lock held(source->ring_mutex);
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread io([&] {
    coreaudio_io_proc(kDevice, hal::OutputBuffers{&buffer, 1}, &ctx);
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Unlocking before join lets a cycle that did block run to its end, so the test fails instead of
  // hanging.
  held.unlock();
  io.join();
  EXPECT_TRUE(returned) << "the I/O cycle waited for the ring lock";
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(source->rendered_frames(), 0u);
}

}  // namespace
}  // namespace corvane::audio
