// The HAL layer: typed reads over raw property bytes (bounded by what the HAL
// returns), the simulated HAL's scripting, logs, clock and I/O, and the Linux
// system HAL that has no devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "backend/hal.h"
#include "backend/simulated_hal.h"

namespace corvane::audio::hal {
namespace {

// An arbitrary object id. The simulation accepts properties on it without a device having been
// added.
constexpr ObjectId kDev = 7;

TEST(HalReads, FailureTextsNameTheCall) {
  SimulatedHal sim;
  sim.set_array(kDev, global(Selector::Streams), std::vector<std::uint32_t>{1, 2});
  sim.fail(kDev, global(Selector::Streams), CallKind::GetSize, -10, {1});
  // Each kind of call has its own count, starting at 1. The first read stops at the failed size
  // query and never asks for data, so the first data call is made by the second read. The third
  // read meets neither failure and returns 2 x 4 bytes.
  sim.fail(kDev, global(Selector::Streams), CallKind::GetData, 1852797029, {1});
  auto first = get_property_bytes(sim, kDev, global(Selector::Streams));
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(first.error, "AudioObjectGetPropertyDataSize failed (OSStatus -10)");
  auto second = get_property_bytes(sim, kDev, global(Selector::Streams));
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.error, "AudioObjectGetPropertyData failed (OSStatus 1852797029)");
  auto third = get_property_bytes(sim, kDev, global(Selector::Streams));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value->size(), 8u);

  sim.set_value(kDev, global(Selector::NominalSampleRate), 48000.0);
  sim.fail(kDev, global(Selector::NominalSampleRate), CallKind::Set, -10, {1});
  // A write reports by text: an empty string is success, anything else names the call and its
  // status.
  EXPECT_EQ(set_fixed_property(sim, kDev, global(Selector::NominalSampleRate), 44100.0),
            "AudioObjectSetPropertyData failed (OSStatus -10)");
  EXPECT_EQ(set_fixed_property(sim, kDev, global(Selector::NominalSampleRate), 44100.0), "");
  EXPECT_EQ(sim.value<double>(kDev, global(Selector::NominalSampleRate)), 44100.0);
}

TEST(HalReads, CountsAreBoundedByTheBytesReturned) {
  SimulatedHal sim;
  // Seven bytes: one whole value, the partial one dropped.
  sim.set_property(kDev, output(Selector::Streams), {1, 0, 0, 0, 2, 0, 0});
  // 7 / 4 rounds down to one value.
  EXPECT_EQ(get_u32_array_property(sim, kDev, output(Selector::Streams)), (std::vector<std::uint32_t>{1}));
  // The size query promises more than the read then delivers.
  sim.set_array(kDev, global(Selector::Devices), std::vector<std::uint32_t>{5, 6, 7});
  // The size query answers 400 bytes, room for 100 ids, but the read delivers 8. The result has to
  // follow the delivered count, 8 / 4 = 2, or the list would be filled up with ids that the HAL
  // never returned.
  sim.override_size(kDev, global(Selector::Devices), 400);
  sim.limit_returned_bytes(kDev, global(Selector::Devices), 8);
  EXPECT_EQ(get_u32_array_property(sim, kDev, global(Selector::Devices)), (std::vector<std::uint32_t>{5, 6}));
  // An absurd size is refused rather than allocated.
  sim.override_size(kDev, output(Selector::Streams), 0xFFFFFFFF);
  // The refusal takes the form of a failed size query, so callers handle it like any other HAL
  // error.
  auto huge = get_property_bytes(sim, kDev, output(Selector::Streams));
  EXPECT_FALSE(huge.ok());
  EXPECT_EQ(huge.error, "AudioObjectGetPropertyDataSize failed (OSStatus 561211770)");
  // A fixed-size read that comes back short is not a value.
  sim.set_value(kDev, global(Selector::NominalSampleRate), 96000.0);
  // A double needs 8 bytes. With 4 delivered, the other half would be leftover memory content, so
  // the read has to fail.
  sim.limit_returned_bytes(kDev, global(Selector::NominalSampleRate), 4);
  auto rate = get_fixed_property<double>(sim, kDev, global(Selector::NominalSampleRate));
  EXPECT_FALSE(rate.ok());

  // Buffer lists: the claimed count never reaches past the buffers present.
  auto bytes = buffer_list_bytes({2, 6, 8});
  EXPECT_EQ(buffer_list_channels(bytes), (std::vector<std::uint32_t>{2, 6, 8}));
  std::uint32_t claimed = 0xFFFFFFFF;
  std::memcpy(bytes.data(), &claimed, 4);
  // The list starts with a 4-byte count. The result uses the smaller of that count and the number
  // of complete buffers in the bytes, so a claim of 0xFFFFFFFF still yields three.
  EXPECT_EQ(buffer_list_channels(bytes), (std::vector<std::uint32_t>{2, 6, 8}));
  // One missing byte makes the last buffer incomplete, and it is dropped whole. With the count set
  // to 1 further down, the count becomes the smaller limit.
  bytes.resize(bytes.size() - 1);
  EXPECT_EQ(buffer_list_channels(bytes), (std::vector<std::uint32_t>{2, 6}));
  claimed = 1;
  std::memcpy(bytes.data(), &claimed, 4);
  EXPECT_EQ(buffer_list_channels(bytes), (std::vector<std::uint32_t>{2}));
  // Three bytes cannot even hold the count, so there is no list at all. Four bytes claim one
  // buffer but contain none, which is a valid empty list. Callers can tell the two apart.
  EXPECT_EQ(buffer_list_channels({1, 0, 0}), std::nullopt);
  EXPECT_EQ(buffer_list_channels({1, 0, 0, 0}), (std::vector<std::uint32_t>{}));
}

TEST(HalReads, Strings) {
  SimulatedHal sim;
  sim.set_string(kDev, global(Selector::DeviceUid), "uid-1");
  // A property that exists but has no string. It reads the same as a property on an unknown object
  // and as a failed call: nullopt in all three cases, without an error text.
  sim.set_string(kDev, global(Selector::Name), std::nullopt);
  EXPECT_EQ(get_cfstring_property(sim, kDev, global(Selector::DeviceUid)), "uid-1");
  EXPECT_EQ(get_cfstring_property(sim, kDev, global(Selector::Name)), std::nullopt);
  EXPECT_EQ(get_cfstring_property(sim, kDev + 1, global(Selector::Name)), std::nullopt);
  sim.fail(kDev, global(Selector::DeviceUid), CallKind::GetString, -1);
  EXPECT_EQ(get_cfstring_property(sim, kDev, global(Selector::DeviceUid)), std::nullopt);
  // Selectors are shown as four characters, and a trailing space belongs to the text, as in "pft
  // ".
  EXPECT_EQ(selector_text(Selector::HogMode), "oink");
  EXPECT_EQ(selector_text(Selector::PhysicalFormat), "pft ");
}

TEST(SimulatedHal, ScriptsLogsAndVirtualClock) {
  SimulatedHal sim;
  const auto rate = global(Selector::NominalSampleRate);
  sim.set_value(kDev, rate, 48000.0);
  // Scripted values are handed out one per successful read, ahead of the stored value. The
  // sequence below is 1.0, the failure of the second call, 2.0, and then the stored 48000 once the
  // script is used up.
  sim.script_values<double>(kDev, rate, {1.0, 2.0});
  sim.fail(kDev, rate, CallKind::GetData, -5, {2});
  EXPECT_EQ(*get_fixed_property<double>(sim, kDev, rate).value, 1.0);
  EXPECT_FALSE(get_fixed_property<double>(sim, kDev, rate).ok());  // failed calls consume no script
  EXPECT_EQ(*get_fixed_property<double>(sim, kDev, rate).value, 2.0);
  EXPECT_EQ(*get_fixed_property<double>(sim, kDev, rate).value, 48000.0);

  // A delayed write lands once the clock has moved far enough.
  sim.set_write_delay(kDev, rate, 50'000'000);
  // The clock moves only through sleep_nanos, so the limit can be tested to the nanosecond: after
  // 49,999,999 the old rate is still read, and one more completes the 50,000,000. The write itself
  // reports success at once, so code that needs the new rate has to read it back.
  const auto start = sim.monotonic_nanos();
  EXPECT_EQ(set_fixed_property(sim, kDev, rate, 96000.0), "");
  sim.sleep_nanos(49'999'999);
  EXPECT_EQ(*get_fixed_property<double>(sim, kDev, rate).value, 48000.0);
  sim.sleep_nanos(1);
  EXPECT_EQ(*get_fixed_property<double>(sim, kDev, rate).value, 96000.0);
  EXPECT_EQ(sim.monotonic_nanos() - start, 50'000'000u);
  EXPECT_EQ(sim.sleep_count(), 2u);

  // Ignored writes succeed and change nothing; unknown properties refuse writes.
  sim.set_write_effect(kDev, rate, WriteEffect::Ignore);
  EXPECT_EQ(set_fixed_property(sim, kDev, rate, 44100.0), "");
  EXPECT_EQ(sim.value<double>(kDev, rate), 96000.0);
  // Nothing has set this property on the device, so the write is refused. It still appears in the
  // log below, together with its status.
  EXPECT_NE(set_fixed_property(sim, kDev, global(Selector::SupportsMixing), 0u), "");

  auto writes = sim.writes();
  // The log holds attempts and not effects: the delayed write, the ignored one and the refused
  // one. The initial set_value is test setup and is not counted.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].as<double>(), 96000.0);
  EXPECT_EQ(writes[1].as<double>(), 44100.0);
  EXPECT_EQ(writes[2].address.selector, Selector::SupportsMixing);
  EXPECT_EQ(writes[2].status, kErrUnknownProperty);
  EXPECT_EQ(sim.writes_of(Selector::NominalSampleRate).size(), 2u);
  sim.clear_logs();
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_TRUE(sim.writes().empty());
}

TEST(SimulatedHal, DevicesBecomeProperties) {
  SimulatedHal sim;
  SimulatedDevice d;
  d.id = 3;
  d.uid = "x";
  d.stream = 4;
  d.physical_format = StreamBasicDescription{44100, kFormatLinearPcm, 0, 4, 1, 4, 2, 16, 0};
  sim.add_device(d);
  d.id = 5;
  // The second device has no stream. Its stream list must then exist and be empty, which is
  // different from a property that cannot be read.
  d.stream.reset();
  sim.add_device(d);
  EXPECT_EQ(get_u32_array_property(sim, kSystemObject, global(Selector::Devices)),
            (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(get_u32_array_property(sim, 3, output(Selector::Streams)), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(get_u32_array_property(sim, 5, output(Selector::Streams)), (std::vector<std::uint32_t>{}));
  // Setting the physical format moves the virtual format along.
  StreamBasicDescription next{96000, kFormatLinearPcm, 0, 6, 1, 6, 2, 24, 0};
  // Object 4 is the stream of device 3. Formats belong to the stream, so the write goes there and
  // not to the device.
  EXPECT_EQ(set_fixed_property(sim, 4, global(Selector::PhysicalFormat), next), "");
  EXPECT_EQ(sim.value<StreamBasicDescription>(4, global(Selector::VirtualFormat)), next);
  // Adding devices does not choose a default. The property is missing until set_default_output()
  // is called.
  EXPECT_FALSE(get_fixed_property<std::uint32_t>(sim, kSystemObject, global(Selector::DefaultOutputDevice)).ok());
  sim.set_default_output(5);
  EXPECT_EQ(get_fixed_property<std::uint32_t>(sim, kSystemObject, global(Selector::DefaultOutputDevice)).value, 5u);
}

// Handed to the procedure as its context pointer. It has to outlive the registration, because the
// simulation calls back with this address.
struct Counter {
  int calls = 0;
  std::uint32_t buffers = 0;
};

// Fills only the first buffer, so the test can tell written buffers from untouched ones. The count
// and the data pointer are checked first, since a device may offer no buffers or one without
// memory.
Status count_proc(ObjectId, OutputBuffers output, void* context) {
  auto* c = static_cast<Counter*>(context);
  ++c->calls;
  c->buffers = output.count;
  if (output.count > 0 && output.buffers[0].data != nullptr) {
    std::memset(output.buffers[0].data, 0x11, output.buffers[0].data_byte_size);
  }
  return kNoError;
}

TEST(SimulatedHal, IoProceduresRunOnlyWhileStarted) {
  SimulatedHal sim;
  Counter counter;
  IoProcId id = 0;
  ASSERT_EQ(sim.create_io_proc_id(kDev, &count_proc, &counter, id), kNoError);
  EXPECT_NE(id, 0u);
  // A created procedure does not run until its device is started. Such a tick returns no buffers
  // at all.
  EXPECT_TRUE(sim.tick(kDev, {{2, 4}}).empty());
  EXPECT_EQ(counter.calls, 0);
  ASSERT_EQ(sim.start_device(kDev, id), kNoError);
  EXPECT_EQ(sim.running_io_procs(), 1u);
  auto out = sim.tick(kDev, {{2, 4}, {2, 2, false, 0x22}});
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.buffers, 2u);
  // The first buffer has the 4 bytes written by count_proc. The second keeps its 2 bytes of 0x22
  // from the tick request, which shows that the simulation returns buffers as the procedure left
  // them.
  EXPECT_EQ(out, (std::vector<std::vector<std::uint8_t>>{{0x11, 0x11, 0x11, 0x11}, {0x22, 0x22}}));
  EXPECT_TRUE(sim.tick(kDev + 1, {{2, 4}}).empty());
  EXPECT_EQ(sim.stop_device(kDev, id), kNoError);
  sim.tick(kDev, {{2, 4}});
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(sim.destroy_io_proc_id(kDev, id), kNoError);
  EXPECT_EQ(sim.live_io_procs(), 0u);
  EXPECT_NE(sim.start_device(kDev, id), kNoError);

  // Scripted failures of the I/O calls.
  sim.fail_call(CallKind::CreateIoProc, kDev, -3, {2});  // calls are counted from the first
  EXPECT_EQ(sim.create_io_proc_id(kDev, &count_proc, &counter, id), -3);
  EXPECT_EQ(sim.create_io_proc_id(kDev, &count_proc, &counter, id), kNoError);
  EXPECT_EQ(sim.start_device(kDev, id), kNoError);
  // Destroying a running procedure stops it first.
  EXPECT_EQ(sim.destroy_io_proc_id(kDev, id), kNoError);
  // No stop call was made in between. Leaving the procedure in the running count would let a tick
  // reach a context that its owner may have released after the destroy.
  EXPECT_EQ(sim.running_io_procs(), 0u);
}

TEST(SystemHal, LinuxHasNoCoreAudio) {
  auto hal = system_hal();
  auto ids = get_u32_array_property(*hal, kSystemObject, global(Selector::Devices));
  // Having no devices is an empty list and not an error, so callers that enumerate need no special
  // case for Linux. Reading the default device, by contrast, fails, because there is no id to
  // give.
  ASSERT_TRUE(ids.has_value());
  EXPECT_TRUE(ids->empty());
  EXPECT_FALSE(get_fixed_property<std::uint32_t>(*hal, kSystemObject, global(Selector::DefaultOutputDevice)).ok());
  EXPECT_FALSE(get_cfstring_property(*hal, 1234, global(Selector::DeviceUid)).has_value());
  // Writes and procedure creation must report failure here. A false success would let a caller
  // believe that it holds the device or that audio will run.
  EXPECT_NE(set_fixed_property(*hal, 1234, global(Selector::HogMode), std::int32_t{-1}), "");
  IoProcId id = 0;
  Counter counter;
  EXPECT_NE(hal->create_io_proc_id(1234, &count_proc, &counter, id), kNoError);
  EXPECT_GT(hal->process_id(), 0);
  // This clock is real, so only the lower bound is checked: a sleep may last longer than the
  // millisecond asked for, but not shorter.
  const auto before = hal->monotonic_nanos();
  hal->sleep_nanos(1'000'000);
  EXPECT_GE(hal->monotonic_nanos() - before, 1'000'000u);
}

}  // namespace
}  // namespace corvane::audio::hal
