// The CoreAudio backend driven through whole scenarios on the simulated HAL:
// listing, shared and exclusive open, hog mode, the nominal-rate wait, the
// physical format, mixing, every failure and reason text, and the order in
// which stop puts the device back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "backend/coreaudio.h"
#include "backend/simulated_hal.h"

namespace corvane::audio {
namespace {

using hal::CallKind;
using hal::global;
using hal::ObjectId;
using hal::Selector;
using hal::SimulatedDevice;
using hal::SimulatedHal;
using hal::StreamBasicDescription;
using hal::StreamRangedDescription;

constexpr ObjectId kDevice = 40;
constexpr ObjectId kStream = 41;
// The process id the simulated HAL gives to the engine; it is the value written to the hog
// property to claim the device.
constexpr std::int32_t kPid = SimulatedHal::kDefaultProcessId;
constexpr std::int32_t kOtherPid = 777;
constexpr hal::Status kRefused = hal::kErrIllegalOperation;

// The reason texts are compared word for word, so a change of wording in the backend must be made
// here too.
const char* const kExclusiveOff =
    "Exclusive mode is off: the system mixer handles this output and may resample or mix it.";
const char* const kHeldByOther = "Another app holds this device in exclusive mode, so exclusive mode was not available.";
const char* const kHogRefused = "The device refused exclusive (hog) mode.";

// Bits and bytes are separate so that 24 bits in a 4-byte word can be described. A packet is one
// frame, hence the equal byte counts: pcm(24, 3, 8) has 24 bytes per frame. The rate is fixed at
// 48000, so tests that expect another rate overwrite sample_rate.
StreamBasicDescription pcm(std::uint32_t bits, std::uint32_t bytes_per_sample, std::uint32_t channels,
                           bool is_float = false, std::uint32_t extra_flags = 0) {
  StreamBasicDescription d;
  d.sample_rate = 48000;
  d.format_id = hal::kFormatLinearPcm;
  d.format_flags = (is_float ? hal::kFormatFlagIsFloat : hal::kFormatFlagIsSignedInteger) | extra_flags;
  d.bytes_per_packet = bytes_per_sample * channels;
  d.frames_per_packet = 1;
  d.bytes_per_frame = bytes_per_sample * channels;
  d.channels_per_frame = channels;
  d.bits_per_channel = bits;
  return d;
}

// The range says at which rates the format is offered; the rate inside the description stays at
// 48000.
StreamRangedDescription ranged(StreamBasicDescription d, double min, double max) {
  return StreamRangedDescription{d, hal::ValueRange{min, max}};
}

// The order matters: the listing test expects the sample formats in the order in which they stand
// here.
std::vector<StreamRangedDescription> usual_physical_formats(std::uint32_t channels = 2) {
  return {ranged(pcm(16, 2, channels), 44100, 192000), ranged(pcm(24, 3, channels), 44100, 192000),
          ranged(pcm(32, 4, channels), 44100, 192000), ranged(pcm(32, 4, channels, true), 44100, 192000)};
}

// A USB DAC: discrete rates 44.1 to 192 kHz, four physical formats, the mixer at 48 kHz.
SimulatedDevice usb_dac(ObjectId id = kDevice, ObjectId stream = kStream, const std::string& uid = "usb-dac") {
  // The starting state that the restore tests rely on: float format, 48000 Hz, mixing on and a hog
  // owner of -1, which means free. Tests change single fields of it before adding the device.
  SimulatedDevice d;
  d.id = id;
  d.uid = uid;
  d.name = "USB DAC";
  d.output_buffers = std::vector<std::uint32_t>{2};
  d.rate_ranges = std::vector<hal::ValueRange>{{44100, 44100}, {48000, 48000}, {88200, 88200},
                                              {96000, 96000}, {176400, 176400}, {192000, 192000}};
  d.stream = stream;
  d.physical_formats = usual_physical_formats();
  d.physical_format = pcm(32, 4, 2, true);
  d.virtual_format = pcm(32, 4, 2, true);
  d.transport = hal::kTransportUsb;
  d.hog_owner = -1;
  d.nominal_rate = 48000.0;
  d.mixing = 1;
  d.buffer_frames = 512;
  return d;
}

// An empty bit depth stands for a source that does not state one. The codec and the lossless flag
// are the same for all the tests.
SourceFormat source(std::uint32_t rate, std::optional<std::uint32_t> bits, std::uint16_t channels) {
  SourceFormat s;
  s.codec = "flac";
  s.sample_rate = rate;
  s.bit_depth = bits;
  s.channels = channels;
  s.lossless = true;
  return s;
}

// Without a device id the backend has to use the default output device.
OpenRequest request(SourceFormat s, bool exclusive, std::optional<std::string> device_id = std::nullopt) {
  OpenRequest r;
  r.device_id = std::move(device_id);
  r.source = std::move(s);
  r.exclusive = exclusive;
  return r;
}

// Counts how often and with how many samples the output side pulls; gives a ramp.
class RecordingSource final : public OutputFill {
 public:
  std::size_t fill_output(std::span<std::int32_t> out) noexcept override {
    // Calls after the sixteenth all land in the last slot, so a long run cannot write past the
    // array.
    sizes[calls < sizes.size() ? calls : sizes.size() - 1] = out.size();
    ++calls;
    // The ramp goes on from call to call, so a sample's value tells its place in the whole stream:
    // sample number n has the value n unless a test sets another start.
    for (auto& s : out) s = next++;
    return out.size();
  }
  // A fixed array, so that fill_output does not allocate inside the simulated I/O procedure.
  std::array<std::size_t, 16> sizes{};
  std::size_t calls = 0;
  std::int32_t next = 1;
};

// One device on a simulated HAL with a backend on top. watch observes the source without owning
// it: once open has taken src, an expired watch proves that the backend has let go of it. sim
// stands before backend because backend is built from it.
struct Scenario {
  std::shared_ptr<SimulatedHal> sim = std::make_shared<SimulatedHal>();
  CoreAudioBackend backend{sim};
  std::shared_ptr<RecordingSource> src = std::make_shared<RecordingSource>();
  std::weak_ptr<RecordingSource> watch = src;

  explicit Scenario(const SimulatedDevice& device = usb_dac(), bool make_default = true) {
    sim->add_device(device);
    if (make_default) sim->set_default_output(device.id);
  }
  Result<OpenedOutput> open(const OpenRequest& r) {
    // Gives away the scenario's own reference, so the backend side holds the last one. It can
    // therefore be used once per scenario; a second call would pass an empty pointer.
    auto s = std::move(src);
    return backend.open(r, std::move(s));
  }
};

// One write as the log shows it: selector, object and value.
struct W {
  // Taken from the log so that a whole sequence of writes can be compared with ==. The value is
  // kept as raw bytes because the properties have different types.
  Selector selector;
  ObjectId object;
  std::vector<std::uint8_t> bytes;

  bool operator==(const W&) const = default;
};

// T must be the type the property really has, since the bytes are compared: a mixing value is
// spelled std::uint32_t{0} to give four bytes, and a rate is a double with eight.
template <class T>
W w(Selector selector, ObjectId object, const T& value) {
  return W{selector, object, hal::to_bytes(value)};
}

// Leaves out the writes the HAL refused. A write that was accepted but scripted to have no effect
// still counts, which the hog tests depend on.
std::vector<W> successful_writes(const SimulatedHal& sim) {
  std::vector<W> out;
  for (const auto& write : sim.writes()) {
    if (write.status == hal::kNoError) out.push_back(W{write.address.selector, write.object, write.bytes});
  }
  return out;
}

// Gives a failed comparison a readable list of selectors and objects in place of raw bytes.
std::string describe(const std::vector<W>& writes) {
  std::string text;
  for (const auto& x : writes) text += hal::selector_text(x.selector) + "@" + std::to_string(x.object) + " ";
  return text;
}

// Keeps the order of the log, so back() is the latest write of that property.
std::vector<W> writes_of(const SimulatedHal& sim, Selector selector) {
  std::vector<W> out;
  for (const auto& x : successful_writes(sim)) {
    if (x.selector == selector) out.push_back(x);
  }
  return out;
}

// ===========================================================================
// Listing.

struct ListCase {
  // device edits the description before it is added, after scripts the HAL once the device is
  // there, and check looks at the result. An empty function skips its step.
  const char* name;
  std::function<void(SimulatedDevice&)> device;
  std::function<void(SimulatedHal&)> after;  // scripting on the added device
  std::function<void(const std::vector<DeviceInfo>&)> check;
};

// GoogleTest finds this by its name and shows the case name where it would otherwise print raw
// bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListingTest : public ::testing::TestWithParam<ListCase> {};

// after runs behind set_default_output, so a case can replace the default device that was just
// set.
TEST_P(ListingTest, DeviceRecord) {
  const ListCase& c = GetParam();
  auto sim = std::make_shared<SimulatedHal>();
  SimulatedDevice d = usb_dac();
  if (c.device) c.device(d);
  sim->add_device(d);
  sim->set_default_output(kDevice);
  if (c.after) c.after(*sim);
  CoreAudioBackend backend(sim);
  auto list = backend.devices();
  ASSERT_TRUE(list.ok());
  c.check(*list);
  // Listing never writes anything.
  EXPECT_TRUE(sim->writes().empty());
}

// The standard rates within 44100 to 192000 Hz, which is also what a device offering one wide
// range is expected to list.
const std::vector<std::uint32_t> kSixRates = {44100, 48000, 88200, 96000, 176400, 192000};

// The range 8000 to 200000 yields the standard rates inside it and not its own ends. 44099.6 to
// 44099.9 lists 44100, which is 0.1 Hz away. Buffers of 64 and 8 channels add up to 72 and are
// capped at 64. A device without output channels, without a readable layout or without a UID is
// left out, while unreadable rates or a missing name keep it in the list.
INSTANTIATE_TEST_SUITE_P(
    CoreAudio, ListingTest,
    ::testing::Values(
        ListCase{"usb_dac", nullptr, nullptr,
                 [](const auto& l) {
                   ASSERT_EQ(l.size(), 1u);
                   EXPECT_EQ(l[0].id, "usb-dac");
                   EXPECT_EQ(l[0].name, "USB DAC");
                   EXPECT_EQ(l[0].caps.rates, kSixRates);
                   // Discrete rates are listed as such; a range is not reported for them.
                   EXPECT_FALSE(l[0].caps.rate_range.has_value());
                   EXPECT_EQ(l[0].caps.formats, (std::vector<SampleFormat>{SampleFormat::I16, SampleFormat::I24Packed,
                                                                           SampleFormat::I32, SampleFormat::F32}));
                   EXPECT_EQ(l[0].caps.max_channels, 2);
                   EXPECT_EQ(l[0].transport, "usb");
                   EXPECT_TRUE(l[0].is_default);
                   EXPECT_TRUE(l[0].exclusive_capable);
                   EXPECT_EQ(l[0].has_hardware_volume, true);
                 }},
        ListCase{"two_ranges",
                 [](auto& d) { d.rate_ranges = std::vector<hal::ValueRange>{{44100, 48000}, {88200, 96000}}; },
                 nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.rates, (std::vector<std::uint32_t>{44100, 48000, 88200, 96000})); }},
        ListCase{"wide_range", [](auto& d) { d.rate_ranges = std::vector<hal::ValueRange>{{8000, 200000}}; }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.rates, kSixRates); }},
        ListCase{"range_within_half_hertz",
                 [](auto& d) { d.rate_ranges = std::vector<hal::ValueRange>{{44099.6, 44099.9}}; }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.rates, (std::vector<std::uint32_t>{44100})); }},
        ListCase{"rates_unreadable", [](auto& d) { d.rate_ranges.reset(); }, nullptr,
                 [](const auto& l) { EXPECT_TRUE(l.at(0).caps.rates.empty()); }},
        ListCase{"float_and_packed",
                 [](auto& d) {
                   // Float appears twice, with two and with eight channels, but is listed once, at
                   // the place where it first occurs.
                   d.physical_formats = {ranged(pcm(32, 4, 2, true), 44100, 96000), ranged(pcm(24, 3, 2), 44100, 96000),
                                         ranged(pcm(32, 4, 8, true), 44100, 96000)};
                 },
                 nullptr,
                 [](const auto& l) {
                   EXPECT_EQ(l.at(0).caps.formats, (std::vector<SampleFormat>{SampleFormat::F32, SampleFormat::I24Packed}));
                 }},
        ListCase{"no_stream", [](auto& d) { d.stream.reset(); }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.formats, (std::vector<SampleFormat>{SampleFormat::F32})); }},
        ListCase{"only_unmapped_formats",
                 [](auto& d) {
                   // Neither 20-bit samples nor separate buffers per channel map to a sample
                   // format, so the list falls back to F32, as it does for a device without a
                   // stream.
                   d.physical_formats = {ranged(pcm(20, 3, 2), 44100, 96000),
                                         ranged(pcm(32, 4, 2, false, hal::kFormatFlagIsNonInterleaved), 44100, 96000)};
                 },
                 nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.formats, (std::vector<SampleFormat>{SampleFormat::F32})); }},
        ListCase{"seventy_two_channels", [](auto& d) { d.output_buffers = std::vector<std::uint32_t>{64, 8}; }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).caps.max_channels, 64); }},
        ListCase{"zero_channels_left_out", [](auto& d) { d.output_buffers = std::vector<std::uint32_t>{0, 0}; },
                 nullptr, [](const auto& l) { EXPECT_TRUE(l.empty()); }},
        ListCase{"layout_unreadable_left_out", [](auto& d) { d.output_buffers.reset(); }, nullptr,
                 [](const auto& l) { EXPECT_TRUE(l.empty()); }},
        ListCase{"uid_unreadable_left_out", [](auto& d) { d.uid.reset(); }, nullptr,
                 [](const auto& l) { EXPECT_TRUE(l.empty()); }},
        ListCase{"uid_null_left_out", nullptr,
                 [](auto& sim) { sim.set_string(kDevice, global(Selector::DeviceUid), std::nullopt); },
                 [](const auto& l) { EXPECT_TRUE(l.empty()); }},
        ListCase{"name_unreadable_is_uid", [](auto& d) { d.name.reset(); }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).name, "usb-dac"); }},
        ListCase{"volume_on_element_one",
                 [](auto& d) {
                   // Some devices have no control for the whole device on element 0 but one per
                   // channel; a control on element 1 is enough.
                   d.volume_element0 = false;
                   d.volume_element1 = true;
                 },
                 nullptr, [](const auto& l) { EXPECT_EQ(l.at(0).has_hardware_volume, true); }},
        ListCase{"no_volume", [](auto& d) { d.volume_element0 = false; }, nullptr,
                 [](const auto& l) { EXPECT_EQ(l.at(0).has_hardware_volume, false); }},
        ListCase{"not_default", nullptr, [](auto& sim) { sim.set_default_output(99); },
                 [](const auto& l) { EXPECT_FALSE(l.at(0).is_default); }},
        ListCase{"no_default_known", nullptr, [](auto& sim) { sim.set_default_output(std::nullopt); },
                 [](const auto& l) {
                   // Not knowing the default device must not hide the device itself.
                   ASSERT_EQ(l.size(), 1u);
                   EXPECT_FALSE(l[0].is_default);
                 }},
        ListCase{"device_list_unreadable", nullptr,
                 [](auto& sim) { sim.fail(hal::kSystemObject, global(Selector::Devices), CallKind::GetSize, kRefused); },
                 [](const auto& l) { EXPECT_TRUE(l.empty()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// name is optional because a device whose transport cannot be read is listed without one, which
// differs from an empty name.
struct TransportCase {
  std::uint32_t code;
  std::optional<std::string> name;  // listed transport
  bool exclusive_capable;
};

// A known code gets a name of its own; other codes are shown as their four characters with the
// white space trimmed, so "pci " becomes "pci" and four spaces become an empty name. The byte 0xE9
// comes out as the two UTF-8 bytes C3 A9, and zero bytes are kept. AirPlay, virtual and aggregate
// devices are not offered for exclusive use.
TEST(CoreAudioListing, TransportNamesAndExclusiveCapability) {
  const std::vector<TransportCase> cases = {
      {hal::fourcc("bltn"), "built-in", true},    {hal::fourcc("usb "), "usb", true},
      {hal::fourcc("hdmi"), "hdmi", true},        {hal::fourcc("dprt"), "displayport", true},
      {hal::fourcc("blue"), "bluetooth", true},   {hal::fourcc("blea"), "bluetooth", true},
      {hal::fourcc("airp"), "airplay", false},    {hal::fourcc("thun"), "thunderbolt", true},
      {hal::fourcc("virt"), "virtual", false},    {hal::fourcc("grup"), "aggregate", false},
      {hal::fourcc("pci "), "pci", true},         {hal::fourcc("    "), "", true},
      {0, std::string(4, '\0'), true},            {0x20E97820u, "\xC3\xA9x", true},
      {0x09414209u, "AB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SimulatedDevice d = usb_dac();
    d.transport = c.code;
    Scenario s(d);
    auto list = s.backend.devices();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].transport, c.name);
    EXPECT_EQ((*list)[0].exclusive_capable, c.exclusive_capable);
  }
  // An unreadable transport is no ground for ruling out exclusive mode.
  SimulatedDevice d = usb_dac();
  d.transport.reset();
  Scenario s(d);
  auto list = s.backend.devices();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].transport.has_value());
  EXPECT_TRUE((*list)[0].exclusive_capable);
}

TEST(CoreAudioListing, SeveralDevicesInSystemOrder) {
  auto sim = std::make_shared<SimulatedHal>();
  sim->add_device(usb_dac(10, 11, "first"));
  SimulatedDevice input_only = usb_dac(20, 21, "input");
  // A device with no output buffers, such as a microphone, must not appear in the list, and the
  // two around it must keep their order.
  input_only.output_buffers = std::vector<std::uint32_t>{};
  sim->add_device(input_only);
  sim->add_device(usb_dac(30, 31, "third"));
  // The default is the last device, so is_default cannot simply follow the position in the list.
  sim->set_default_output(30);
  CoreAudioBackend backend(sim);
  auto list = backend.devices();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "first");
  EXPECT_FALSE((*list)[0].is_default);
  EXPECT_EQ((*list)[1].id, "third");
  EXPECT_TRUE((*list)[1].is_default);
}

// Counts inside property values are bounded by the bytes the HAL returned.
TEST(CoreAudioListing, CountsAreBoundedByTheBytesReturned) {
  auto sim = std::make_shared<SimulatedHal>();
  sim->add_device(usb_dac());
  // A buffer list that claims 1000 buffers but holds two.
  auto layout = hal::buffer_list_bytes({2, 4});
  // The buffer count is the first field of the layout. The two buffers that are really there hold
  // 2 and 4 channels, hence the 6 expected below; trusting the count would read beyond the data.
  std::uint32_t claimed = 1000;
  std::memcpy(layout.data(), &claimed, sizeof(claimed));
  sim->set_property(kDevice, hal::output(Selector::StreamConfiguration), layout);
  // The sizes reported are larger than what the reads then return.
  sim->override_size(kDevice, global(Selector::AvailableNominalSampleRates), 16 * 50);
  sim->override_size(kStream, global(Selector::AvailablePhysicalFormats), 56 * 40);
  // Entries take 56 bytes, so the read ends 20 bytes into the third one. The partial entry must be
  // dropped, which leaves the first two formats.
  sim->limit_returned_bytes(kStream, global(Selector::AvailablePhysicalFormats), 56 * 2 + 20);
  CoreAudioBackend backend(sim);
  auto list = backend.devices();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].caps.max_channels, 6);
  EXPECT_EQ((*list)[0].caps.rates, kSixRates);
  EXPECT_EQ((*list)[0].caps.formats, (std::vector<SampleFormat>{SampleFormat::I16, SampleFormat::I24Packed}));

  // A layout too short to hold even one buffer has no output channels.
  std::vector<std::uint8_t> header_only(6, 0);
  // Claims three buffers in a value of six bytes, where not even the first one fits.
  header_only[0] = 3;
  sim->set_property(kDevice, hal::output(Selector::StreamConfiguration), header_only);
  EXPECT_TRUE(backend.devices()->empty());
  // Two bytes cannot hold the count itself.
  sim->set_property(kDevice, hal::output(Selector::StreamConfiguration), std::vector<std::uint8_t>{1, 0});
  EXPECT_TRUE(backend.devices()->empty());
}

// Three answers for one description: mapped is the listed format, or none; write is the layout of
// the words handed to the device; check is the format whose bits are counted on the path. They
// differ for 24 bits aligned high in 32: whole I32 words are written, yet the path counts as
// 24-bit. Descriptions that map to nothing are written and checked as F32.
TEST(CoreAudioListing, FormatMapping) {
  struct Case {
    StreamBasicDescription d;
    std::optional<SampleFormat> mapped;
    SampleFormat write;
    SampleFormat check;
  };
  // Has the sizes of a 16-bit format but another format id, so the id must be tested and not just
  // the bits and bytes.
  auto lpcm_other = pcm(16, 2, 2);
  lpcm_other.format_id = hal::fourcc("aac ");
  // With no channels, the bytes per sample cannot be worked out from the bytes per frame.
  auto no_channels = pcm(16, 2, 2);
  no_channels.channels_per_frame = 0;
  const std::vector<Case> cases = {
      {pcm(32, 4, 2, true), SampleFormat::F32, SampleFormat::F32, SampleFormat::F32},
      {pcm(64, 8, 2, true), std::nullopt, SampleFormat::F32, SampleFormat::F32},
      {pcm(16, 2, 2), SampleFormat::I16, SampleFormat::I16, SampleFormat::I16},
      {pcm(24, 3, 2), SampleFormat::I24Packed, SampleFormat::I24Packed, SampleFormat::I24Packed},
      {pcm(24, 4, 2), SampleFormat::I24In32, SampleFormat::I24In32, SampleFormat::I24In32},
      {pcm(24, 4, 2, false, hal::kFormatFlagIsAlignedHigh), SampleFormat::I24In32, SampleFormat::I32,
       SampleFormat::I24In32},
      {pcm(32, 4, 2), SampleFormat::I32, SampleFormat::I32, SampleFormat::I32},
      {pcm(20, 4, 2), std::nullopt, SampleFormat::F32, SampleFormat::F32},
      {pcm(16, 2, 2, false, hal::kFormatFlagIsNonInterleaved), std::nullopt, SampleFormat::F32, SampleFormat::F32},
      {lpcm_other, std::nullopt, SampleFormat::F32, SampleFormat::F32},
      {no_channels, std::nullopt, SampleFormat::F32, SampleFormat::F32},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(map_stream_format(cases[i].d), cases[i].mapped);
    EXPECT_EQ(stream_write_format(cases[i].d), cases[i].write);
    EXPECT_EQ(stream_check_format(cases[i].d), cases[i].check);
  }
}

// ===========================================================================
// Failures of open.

struct FailCase {
  // error is the complete text expected. device and after work as in ListCase.
  const char* name;
  std::function<void(SimulatedDevice&)> device;
  std::function<void(SimulatedHal&)> after;
  OpenRequest req;
  std::string error;
  bool touches_nothing;  // no property written, no I/O procedure left
};

// Makes test output name the case, as for ListCase.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class OpenFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(OpenFailureTest, ErrorTextAndNothingLeftBehind) {
  const FailCase& c = GetParam();
  SimulatedDevice d = usb_dac();
  if (c.device) c.device(d);
  Scenario s(d);
  if (c.after) c.after(*s.sim);
  // Forgets what the setup logged, so the checks below see what open itself did.
  s.sim->clear_logs();
  auto opened = s.open(c.req);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), c.error);
  // Scenario::open gave away the last outside reference, so a source that is still alive would
  // mean that the failed open kept it.
  EXPECT_TRUE(s.watch.expired()) << "the source must be released";
  EXPECT_EQ(s.sim->live_io_procs(), 0u);
  if (c.touches_nothing) {
    EXPECT_TRUE(s.sim->writes().empty()) << describe(successful_writes(*s.sim));
  }
}

// The request prepare_dsd would make for 2822400 Hz in native mode: 2822400 / 32 gives the 88200
// Hz carrier with 32-bit words.
OpenRequest native_request() {
  OpenRequest r = request(source(88200, 32, 2), true);
  r.native_dsd = true;
  return r;
}

// A UID that cannot be read ends in two ways: asked for by id, the device is passed over and "not
// found"; as the default device it is found but counts as having no outputs. A missing default is
// scripted both as an unreadable property and as object 0. The last two cases use shared mode, so
// nothing was changed that would need restoring, and the status appears as a decimal number.
INSTANTIATE_TEST_SUITE_P(
    CoreAudio, OpenFailureTest,
    ::testing::Values(
        FailCase{"native_dsd", nullptr, nullptr, native_request(),
                 "dsd_native_unsupported: native DSD is not available on macOS; use DoP", true},
        FailCase{"unknown_uid", nullptr, nullptr, request(source(44100, 16, 2), true, "nope"),
                 "device not found: nope", true},
        FailCase{"device_list_unreadable", nullptr,
                 [](auto& sim) { sim.fail(hal::kSystemObject, global(Selector::Devices), CallKind::GetData, kRefused); },
                 request(source(44100, 16, 2), true, "usb-dac"), "device not found: usb-dac", true},
        FailCase{"uid_unreadable_passed_over", nullptr,
                 [](auto& sim) { sim.fail(kDevice, global(Selector::DeviceUid), CallKind::GetString, kRefused); },
                 request(source(44100, 16, 2), true, "usb-dac"), "device not found: usb-dac", true},
        FailCase{"no_default", nullptr, [](auto& sim) { sim.set_default_output(std::nullopt); },
                 request(source(44100, 16, 2), true), "no default output device", true},
        FailCase{"default_is_unknown_object", nullptr, [](auto& sim) { sim.set_default_output(0); },
                 request(source(44100, 16, 2), true), "no default output device", true},
        FailCase{"zero_channels", [](auto& d) { d.output_buffers = std::vector<std::uint32_t>{0}; }, nullptr,
                 request(source(44100, 16, 2), true), "the device has no outputs", true},
        FailCase{"no_uid", [](auto& d) { d.uid.reset(); }, nullptr, request(source(44100, 16, 2), false),
                 "the device has no outputs", true},
        FailCase{"create_fails_shared", nullptr,
                 [](auto& sim) { sim.fail_call(CallKind::CreateIoProc, kDevice, -50); },
                 request(source(48000, 16, 2), false), "AudioDeviceCreateIOProcID failed (OSStatus -50)", true},
        FailCase{"start_fails_shared", nullptr,
                 [](auto& sim) { sim.fail_call(CallKind::StartDevice, kDevice, 1852797029); },
                 request(source(48000, 16, 2), false), "AudioDeviceStart failed (OSStatus 1852797029)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreAudioOpen, NativeDsdTouchesNoProperty) {
  Scenario s;
  s.sim->clear_logs();
  auto opened = s.open(native_request());
  ASSERT_FALSE(opened.ok());
  // Stricter than an empty write log: the refusal must come before the HAL is asked for anything,
  // reads included.
  EXPECT_TRUE(s.sim->calls().empty());
}

TEST(CoreAudioOpen, OpensTheDeviceNamedByUid) {
  auto sim = std::make_shared<SimulatedHal>();
  sim->add_device(usb_dac(10, 11, "first"));
  sim->add_device(usb_dac(20, 21, "second"));
  // The default is the other device, so a backend that ignored the id would open "first" and fail
  // the check.
  sim->set_default_output(10);
  CoreAudioBackend backend(sim);
  auto opened = backend.open(request(source(48000, 16, 2), false, "second"), std::make_shared<RecordingSource>());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->device_id, "second");
  EXPECT_EQ(opened->device_name, "USB DAC");
  EXPECT_EQ(sim->running_io_procs(), 1u);
  opened->stream->stop();
  EXPECT_EQ(sim->live_io_procs(), 0u);
}

// An exclusive open that fails at the last step puts back all it changed, in order.
TEST(CoreAudioOpen, FailedStartRestoresEverythingInOrder) {
  for (CallKind kind : {CallKind::CreateIoProc, CallKind::StartDevice}) {
    SCOPED_TRACE(hal::call_kind_name(kind));
    Scenario s;
    s.sim->fail_call(kind, kDevice, -66);
    auto opened = s.open(request(source(44100, 16, 2), true));
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(s.watch.expired());
    EXPECT_EQ(s.sim->live_io_procs(), 0u);
    // pcm() puts 48000 into the description, while the backend is expected to write the rate of
    // the source.
    StreamBasicDescription set_format = pcm(16, 2, 2);
    set_format.sample_rate = 44100;
    // The first four writes take the device, the other four put back the state usb_dac starts
    // with. Hog mode comes first on the way in and last on the way out, so no other app can take
    // the device while its settings are changed.
    const std::vector<W> expected = {
        w(Selector::HogMode, kDevice, kPid),
        w(Selector::PhysicalFormat, kStream, set_format),
        w(Selector::NominalSampleRate, kDevice, 44100.0),
        w(Selector::SupportsMixing, kDevice, std::uint32_t{0}),
        // restore
        w(Selector::PhysicalFormat, kStream, pcm(32, 4, 2, true)),
        w(Selector::NominalSampleRate, kDevice, 48000.0),
        w(Selector::SupportsMixing, kDevice, std::uint32_t{1}),
        w(Selector::HogMode, kDevice, std::int32_t{-1}),
    };
    EXPECT_EQ(successful_writes(*s.sim), expected) << describe(successful_writes(*s.sim));
    // When the creation itself fails there is no procedure to destroy, so this is checked for the
    // failing start alone.
    if (kind == CallKind::StartDevice) {
      auto calls = s.sim->calls();
      bool destroyed = std::any_of(calls.begin(), calls.end(),
                                   [](const auto& c) { return c.kind == CallKind::DestroyIoProc; });
      EXPECT_TRUE(destroyed);
    }
  }
}

// ===========================================================================
// Shared mode.

TEST(CoreAudioShared, MixerRateAndVirtualChannels) {
  SimulatedDevice d = usb_dac();
  // Six channels here against the two in output_buffers: the expected 6 shows that shared mode
  // takes its channel count from the virtual format of the stream.
  d.virtual_format = pcm(32, 4, 6, true);
  Scenario s(d);
  s.sim->clear_logs();
  auto opened = s.open(request(source(44100, 32, 6), false));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->reasons, (std::vector<std::string>{kExclusiveOff,
                                                       "The device does not support 44.1 kHz; resampled to 48 kHz."}));
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_EQ(opened->format, SampleFormat::F32);
  EXPECT_EQ(opened->channels, 6);
  EXPECT_FALSE(opened->exclusive);
  EXPECT_FALSE(opened->rate_matched);
  opened->stream->stop();
  // Shared mode changes nothing on the device, so there is nothing to put back.
  EXPECT_TRUE(s.sim->writes().empty()) << describe(successful_writes(*s.sim));
  EXPECT_TRUE(s.watch.expired());
}

// The rate reported is the mixer's, rounded to whole hertz, so 44099.6 becomes 44100 and needs no
// resampling reason. A rate that cannot be read, or is not a number, is taken as 44100. Without a
// stream there is no virtual format to read, and the output is stereo. The mono source adds no
// reason in these cases.
TEST(CoreAudioShared, RatesAndDefaults) {
  struct Case {
    const char* name;
    std::optional<double> mixer_rate;
    bool has_stream;
    std::uint32_t source_rate;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"same_rate", 48000.0, true, 48000, 48000, 2, {kExclusiveOff}},
      {"rate_unreadable_is_44100", std::nullopt, true, 44100, 44100, 2, {kExclusiveOff}},
      {"rate_not_a_number_is_44100", std::nan(""), true, 48000, 44100,
       2, {kExclusiveOff, "The device does not support 48 kHz; resampled to 44.1 kHz."}},
      {"rate_rounded", 44099.6, true, 44100, 44100, 2, {kExclusiveOff}},
      {"no_stream_stays_stereo", 96000.0, false, 96000, 96000, 2, {kExclusiveOff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDevice d = usb_dac();
    d.nominal_rate = c.mixer_rate;
    if (!c.has_stream) d.stream.reset();
    Scenario s(d);
    auto opened = s.open(request(source(c.source_rate, 16, 1), false));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->sample_rate, c.rate);
    EXPECT_EQ(opened->channels, c.channels);
    EXPECT_EQ(opened->reasons, c.reasons);
    opened->stream->stop();
  }
}

// ===========================================================================
// Exclusive mode: the whole road and the order of the restoring writes.

TEST(CoreAudioExclusive, TakesTheDeviceAndPutsItBackInOrder) {
  // At 44100 Hz and 16 bits the request differs from the starting state in rate and format, so
  // each of the four settings has to be written.
  Scenario s;
  auto opened = s.open(request(source(44100, 16, 2), true));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->reasons.empty());
  EXPECT_EQ(opened->sample_rate, 44100u);
  EXPECT_EQ(opened->format, SampleFormat::I16);
  EXPECT_EQ(opened->channels, 2);
  EXPECT_TRUE(opened->exclusive);
  EXPECT_TRUE(opened->rate_matched);
  // Reads the state of the device itself, since a write in the log does not prove that it took
  // effect.
  EXPECT_EQ(s.sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), kPid);
  EXPECT_EQ(s.sim->value<std::uint32_t>(kDevice, global(Selector::SupportsMixing)), 0u);
  EXPECT_EQ(s.sim->value<double>(kDevice, global(Selector::NominalSampleRate)), 44100.0);

  StreamBasicDescription set_format = pcm(16, 2, 2);
  set_format.sample_rate = 44100;
  const std::vector<W> at_open = {
      w(Selector::HogMode, kDevice, kPid),
      w(Selector::PhysicalFormat, kStream, set_format),
      w(Selector::NominalSampleRate, kDevice, 44100.0),
      w(Selector::SupportsMixing, kDevice, std::uint32_t{0}),
  };
  EXPECT_EQ(successful_writes(*s.sim), at_open) << describe(successful_writes(*s.sim));

  // Separates the writes of stop from those of open.
  s.sim->clear_logs();
  opened->stream->stop();
  const std::vector<W> at_stop = {
      w(Selector::PhysicalFormat, kStream, pcm(32, 4, 2, true)),
      w(Selector::NominalSampleRate, kDevice, 48000.0),
      w(Selector::SupportsMixing, kDevice, std::uint32_t{1}),
      w(Selector::HogMode, kDevice, std::int32_t{-1}),
  };
  EXPECT_EQ(successful_writes(*s.sim), at_stop) << describe(successful_writes(*s.sim));
  // The device is stopped and its procedure gone before anything is put back.
  auto calls = s.sim->calls();
  // Guards the two index accesses that follow.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, CallKind::StopDevice);
  EXPECT_EQ(calls[1].kind, CallKind::DestroyIoProc);
  EXPECT_TRUE(s.watch.expired());
  EXPECT_EQ(s.sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), -1);

  // A second stop does nothing.
  s.sim->clear_logs();
  // The stream still exists here, and its destructor will come later; both must find the work done
  // and leave alone a device that another app may have taken by then.
  opened->stream->stop();
  EXPECT_TRUE(s.sim->calls().empty());
}

// stop is not called: leaving the block destroys the result, and that has to do the same as stop.
TEST(CoreAudioExclusive, DroppingTheStreamStillRestores) {
  Scenario s;
  {
    auto opened = s.open(request(source(44100, 16, 2), true));
    ASSERT_TRUE(opened.ok());
  }
  EXPECT_EQ(s.sim->live_io_procs(), 0u);
  EXPECT_EQ(s.sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), -1);
  EXPECT_EQ(s.sim->value<double>(kDevice, global(Selector::NominalSampleRate)), 48000.0);
  EXPECT_TRUE(s.watch.expired());
}

// ===========================================================================
// Hog mode.

struct HogCase {
  // The two lists hold the values written to the hog property, in order: the process id claims the
  // device and -1 gives it back.
  const char* name;
  std::function<void(SimulatedHal&)> script;
  bool exclusive;
  std::vector<std::string> reasons;
  std::vector<std::int32_t> hog_writes_at_open;
  std::vector<std::int32_t> hog_writes_at_stop;
};

void PrintTo(const HogCase& c, std::ostream* os) { *os << c.name; }

class HogTest : public ::testing::TestWithParam<HogCase> {};

TEST_P(HogTest, TakenAndGivenBack) {
  const HogCase& c = GetParam();
  Scenario s;
  if (c.script) c.script(*s.sim);
  // 48000 Hz is the rate the device already runs at, so no resampling reason mixes with the hog
  // reasons.
  auto opened = s.open(request(source(48000, 16, 2), true));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->exclusive, c.exclusive);
  EXPECT_EQ(opened->reasons, c.reasons);
  // Reads the log anew on each call, so after clear_logs the same lambda gives the values written
  // by stop.
  auto hog_values = [&] {
    std::vector<std::int32_t> out;
    for (const auto& x : writes_of(*s.sim, Selector::HogMode)) {
      std::int32_t v;
      std::memcpy(&v, x.bytes.data(), sizeof(v));
      out.push_back(v);
    }
    return out;
  };
  EXPECT_EQ(hog_values(), c.hog_writes_at_open);
  // When hog mode is not confirmed the open goes on in shared mode, even if the claim was written,
  // and must not touch what other apps are using.
  if (!c.exclusive) {
    // Shared: rate, format and mixing are left alone.
    EXPECT_TRUE(writes_of(*s.sim, Selector::NominalSampleRate).empty());
    EXPECT_TRUE(writes_of(*s.sim, Selector::PhysicalFormat).empty());
    EXPECT_TRUE(writes_of(*s.sim, Selector::SupportsMixing).empty());
    EXPECT_EQ(opened->format, SampleFormat::F32);
  }
  s.sim->clear_logs();
  opened->stream->stop();
  EXPECT_EQ(hog_values(), c.hog_writes_at_stop);
  // A claim that is given up before the rate and the format are back would let another app in too
  // early.
  if (!c.hog_writes_at_stop.empty()) {
    auto all = successful_writes(*s.sim);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().selector, Selector::HogMode) << "hog mode is given back last";
  }
}

// The numbers in braces choose which read fails: 1 is the look at the owner before the claim, 2
// the read that confirms it. A device that is already ours is claimed again and given back like a
// free one. One held by another process is not written to at all, neither at open nor at stop.
INSTANTIATE_TEST_SUITE_P(
    CoreAudio, HogTest,
    ::testing::Values(
        HogCase{"free", nullptr, true, {}, {kPid}, {-1}},
        HogCase{"ours_already",
                [](auto& sim) { sim.set_value(kDevice, global(Selector::HogMode), kPid); }, true, {}, {kPid}, {-1}},
        HogCase{"held_by_another_app",
                [](auto& sim) { sim.set_value(kDevice, global(Selector::HogMode), kOtherPid); }, false,
                {kHeldByOther}, {}, {}},
        HogCase{"owner_unreadable_taken_as_free",
                [](auto& sim) { sim.fail(kDevice, global(Selector::HogMode), CallKind::GetData, kRefused, {1}); }, true,
                {}, {kPid}, {-1}},
        HogCase{"write_refused",
                [](auto& sim) { sim.fail(kDevice, global(Selector::HogMode), CallKind::Set, kRefused); }, false,
                {kHogRefused}, {}, {}},
        HogCase{"confirmed_by_another_owner",
                [](auto& sim) {
                  // The write is accepted but changes nothing, and the scripted reads show a free
                  // device first and process 777 afterwards. The device belongs to someone else
                  // then, so stop must not write -1.
                  sim.set_write_effect(kDevice, global(Selector::HogMode), hal::WriteEffect::Ignore);
                  sim.template script_values<std::int32_t>(kDevice, global(Selector::HogMode), {-1, kOtherPid});
                },
                false, {kHogRefused}, {kPid}, {}},
        // Our write went through but could not be confirmed: the device may be
        // ours, so it is given back at stop.
        HogCase{"confirming_read_fails",
                [](auto& sim) { sim.fail(kDevice, global(Selector::HogMode), CallKind::GetData, kRefused, {2}); },
                false, {kHogRefused}, {kPid}, {-1}},
        HogCase{"confirming_read_shows_free",
                [](auto& sim) { sim.set_write_effect(kDevice, global(Selector::HogMode), hal::WriteEffect::Ignore); },
                false, {kHogRefused}, {kPid}, {-1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The claim is written, its confirmation fails and the open goes on in shared mode, where the
// start fails too. The clean-up of a failed open must still know about the unconfirmed claim.
TEST(CoreAudioHog, UnconfirmedHogIsGivenBackWhenTheOpenFailsLater) {
  Scenario s;
  s.sim->fail(kDevice, global(Selector::HogMode), CallKind::GetData, kRefused, {2});
  s.sim->fail_call(CallKind::StartDevice, kDevice, -1);
  auto opened = s.open(request(source(48000, 16, 2), true));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(s.sim->value<std::int32_t>(kDevice, global(Selector::HogMode)), -1);
  auto hog = writes_of(*s.sim, Selector::HogMode);
  // The first write is the claim, the second gives the device back.
  ASSERT_EQ(hog.size(), 2u);
  EXPECT_EQ(hog[1], w(Selector::HogMode, kDevice, std::int32_t{-1}));
}

// ===========================================================================
// The nominal rate and its wait.

TEST(CoreAudioRate, WaitsUntilTheDeviceRunsAtTheNewRate) {
  Scenario s;
  // The new rate shows up 100 ms after the write, as many drivers need time to switch. The wait
  // must end as soon as it does: 100 ms in five sleeps, so 20 ms each.
  s.sim->set_write_delay(kDevice, global(Selector::NominalSampleRate), 100'000'000);
  auto opened = s.open(request(source(44100, 16, 2), true));
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->reasons.empty());
  EXPECT_EQ(opened->sample_rate, 44100u);
  EXPECT_TRUE(opened->rate_matched);
  EXPECT_EQ(s.sim->slept_nanos(), 100'000'000u);
  EXPECT_EQ(s.sim->sleep_count(), 5u);
  opened->stream->stop();
}

TEST(CoreAudioRate, GivesUpAfterThreeSeconds) {
  Scenario s;
  // The write is accepted but the rate stays at 48000, so the wait has to run out.
  s.sim->set_write_effect(kDevice, global(Selector::NominalSampleRate), hal::WriteEffect::Ignore);
  auto opened = s.open(request(source(44100, 16, 2), true));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->reasons,
            (std::vector<std::string>{"The device stayed at 48 kHz instead of 44.1 kHz; resampled."}));
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_FALSE(opened->rate_matched);
  EXPECT_TRUE(opened->exclusive);
  // Three seconds and at most one more poll.
  EXPECT_GE(s.sim->slept_nanos(), kNominalRateWaitNanos);
  // The time is tested between sleeps, so the last one may go past the limit by up to one poll.
  EXPECT_LE(s.sim->slept_nanos(), kNominalRateWaitNanos + kNominalRatePollNanos);
  opened->stream->stop();
  // The log was not cleared, so the attempt to set 44100 is in it too; back() picks the restoring
  // write.
  EXPECT_EQ(writes_of(*s.sim, Selector::NominalSampleRate).back(), w(Selector::NominalSampleRate, kDevice, 48000.0));
}

// The numbers in braces count the calls: read 1 is the rate before the change, reads from 2 on
// belong to the wait. restored is the value expected to be written back at stop, which is the rate
// as it was first read.
TEST(CoreAudioRate, Scenarios) {
  struct Case {
    const char* name;
    std::function<void(SimulatedHal&)> script;
    std::uint32_t source_rate;
    std::uint32_t rate;
    bool matched;
    std::vector<std::string> reasons;
    double restored;
  };
  const std::vector<Case> cases = {
      // Unreadable before the change: 44100 is what is written back.
      {"unreadable_before_change",
       [](auto& sim) { sim.fail(kDevice, global(Selector::NominalSampleRate), CallKind::GetData, kRefused, {1}); },
       96000, 96000, true, {}, 44100.0},
      // A failed write is ignored; the wait then times out at the old rate.
      {"write_refused",
       [](auto& sim) { sim.fail(kDevice, global(Selector::NominalSampleRate), CallKind::Set, kRefused, {1}); }, 96000,
       48000, false, {"The device stayed at 48 kHz instead of 96 kHz; resampled."}, 48000.0},
      // Unreadable reads during the wait count as not there yet.
      {"unreadable_for_a_while",
       [](auto& sim) {
         sim.fail(kDevice, global(Selector::NominalSampleRate), CallKind::GetData, kRefused, {2, 3, 4});
       },
       96000, 96000, true, {}, 48000.0},
      // Never readable: the result is the last rate the device reported.
      {"never_readable",
       [](auto& sim) { sim.fail(kDevice, global(Selector::NominalSampleRate), CallKind::GetData, kRefused); }, 96000,
       44100, false, {"The device stayed at 44.1 kHz instead of 96 kHz; resampled."}, 44100.0},
      // Within half a hertz is there, and the reported rate is rounded.
      {"close_enough",
       [](auto& sim) {
         sim.set_write_effect(kDevice, global(Selector::NominalSampleRate), hal::WriteEffect::Ignore);
         // The first value is the rate before the change, the second what the wait sees: 88200.4
         // is 0.4 Hz from the target, so the wait ends and 88200 is reported.
         sim.template script_values<double>(kDevice, global(Selector::NominalSampleRate), {48000.0, 88200.4});
       },
       88200, 88200, true, {}, 48000.0},
      // Settles at another rate of the family: the device rate is what counts.
      {"settles_elsewhere",
       [](auto& sim) {
         sim.set_write_effect(kDevice, global(Selector::NominalSampleRate), hal::WriteEffect::Ignore);
         // 88199.5 is reported as 88200, twice the wanted 44100, and that still counts as
         // resampled. What goes back to the device is the unrounded 88199.5.
         sim.set_value(kDevice, global(Selector::NominalSampleRate), 88199.5);
       },
       44100, 88200, false, {"The device stayed at 88.2 kHz instead of 44.1 kHz; resampled."}, 88199.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.script(*s.sim);
    auto opened = s.open(request(source(c.source_rate, 16, 2), true));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->sample_rate, c.rate);
    EXPECT_EQ(opened->rate_matched, c.matched);
    EXPECT_EQ(opened->reasons, c.reasons);
    s.sim->clear_logs();
    opened->stream->stop();
    auto rate_writes = writes_of(*s.sim, Selector::NominalSampleRate);
    // Exactly one rate write at stop, even when the write at open was refused or had no effect.
    ASSERT_EQ(rate_writes.size(), 1u);
    EXPECT_EQ(rate_writes[0], w(Selector::NominalSampleRate, kDevice, c.restored));
  }
}

// ===========================================================================
// Physical format, virtual format and the bits on the path.

TEST(CoreAudioFormat, EightChannelPhysicalFormatRunsWithEightChannels) {
  SimulatedDevice d = usb_dac();
  d.output_buffers = std::vector<std::uint32_t>{8};
  d.physical_formats = {ranged(pcm(24, 3, 8), 44100, 96000), ranged(pcm(16, 2, 8), 44100, 96000)};
  // The virtual format starts with two channels, like the source; the eight expected below belong
  // to the physical format that the open writes.
  d.virtual_format = pcm(32, 4, 2, true);
  Scenario s(d);
  auto opened = s.open(request(source(96000, 24, 2), true));
  ASSERT_TRUE(opened.ok());
  // Both formats offered have eight channels, so the 24-bit one can be chosen for its match with
  // the source's depth alone.
  StreamBasicDescription expected = pcm(24, 3, 8);
  expected.sample_rate = 96000;
  auto pft = writes_of(*s.sim, Selector::PhysicalFormat);
  ASSERT_EQ(pft.size(), 1u);
  EXPECT_EQ(pft[0], w(Selector::PhysicalFormat, kStream, expected));
  EXPECT_EQ(opened->format, SampleFormat::I24Packed);
  EXPECT_EQ(opened->channels, 8);
  // More channels than the source has is not a loss, so no reason is given for it.
  EXPECT_TRUE(opened->reasons.empty());
  opened->stream->stop();
}

// Among the entries with the wanted sample format whose range holds the rate, one with the
// source's channel count wins, otherwise the first. The range 8000 to 44100 does not hold 48000,
// so the four-channel entry is taken there; a range at 48000.4 does, being within half a hertz.
TEST(CoreAudioFormat, PhysicalFormatChoice) {
  struct Case {
    const char* name;
    std::vector<StreamRangedDescription> formats;
    std::optional<StreamBasicDescription> written;  // before its rate is set
  };
  const std::vector<Case> cases = {
      {"matching_channels_preferred",
       {ranged(pcm(16, 2, 8), 44100, 96000), ranged(pcm(16, 2, 2), 44100, 96000)}, pcm(16, 2, 2)},
      {"first_match_without_equal_channels",
       {ranged(pcm(16, 2, 6), 44100, 96000), ranged(pcm(16, 2, 8), 44100, 96000)}, pcm(16, 2, 6)},
      {"rate_range_must_hold_the_rate",
       {ranged(pcm(16, 2, 2), 8000, 44100), ranged(pcm(16, 2, 4), 48000, 48000)}, pcm(16, 2, 4)},
      {"rate_range_with_half_hertz",
       {ranged(pcm(16, 2, 2), 48000.4, 48000.4)}, pcm(16, 2, 2)},
      {"nothing_matches_the_format", {ranged(pcm(32, 4, 2, true), 44100, 96000)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDevice d = usb_dac();
    d.physical_formats = c.formats;
    // Added so that I16 is among the device's formats in each case. Without it the last case would
    // choose another sample format, and would not show what happens when I16 is wanted but not
    // offered at 48 kHz.
    d.physical_formats.push_back(ranged(pcm(16, 2, 2), 8000, 8000));  // I16 listed, but not at 48 kHz
    Scenario s(d);
    auto opened = s.open(request(source(48000, 16, 2), true));
    ASSERT_TRUE(opened.ok());
    auto pft = writes_of(*s.sim, Selector::PhysicalFormat);
    if (c.written) {
      // The description is written with the rate to play at, not with the one it was listed with.
      StreamBasicDescription expected = *c.written;
      expected.sample_rate = 48000;
      ASSERT_EQ(pft.size(), 1u);
      EXPECT_EQ(pft[0], w(Selector::PhysicalFormat, kStream, expected));
    } else {
      EXPECT_TRUE(pft.empty());
    }
    s.sim->clear_logs();
    opened->stream->stop();
    // The format read before the change is always put back.
    auto restored = writes_of(*s.sim, Selector::PhysicalFormat);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0], w(Selector::PhysicalFormat, kStream, pcm(32, 4, 2, true)));
  }
}

TEST(CoreAudioFormat, UnreadablePhysicalFormatIsNotRestored) {
  Scenario s;
  // Reads fail for the whole test while writes still work, so the format is changed but the old
  // one is not known.
  s.sim->fail(kStream, global(Selector::PhysicalFormat), CallKind::GetData, kRefused);
  auto opened = s.open(request(source(48000, 16, 2), true));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(writes_of(*s.sim, Selector::PhysicalFormat).size(), 1u);
  s.sim->clear_logs();
  opened->stream->stop();
  EXPECT_TRUE(writes_of(*s.sim, Selector::PhysicalFormat).empty());
  // The other settings must still be put back when one of them cannot be.
  EXPECT_EQ(writes_of(*s.sim, Selector::HogMode).size(), 1u);
}

// Two limits lead to a reason about bits: the format the device takes, and the virtual format
// behind it. A 32-bit float holds 24 significant bits, so a 32-bit source loses eight on a float
// path, and an unreadable virtual format counts as float. A source without a stated depth is
// treated as 24-bit, which the 16-bit path then reduces. Bits aligned high lose nothing, so that
// case has no reason.
TEST(CoreAudioFormat, ReasonsForFormatAndPath) {
  struct Case {
    const char* name;
    std::function<void(SimulatedDevice&)> device;
    std::function<void(SimulatedHal&)> script;
    SourceFormat src;
    SampleFormat format;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"device_takes_24_bits",
       [](auto& d) { d.physical_formats = {ranged(pcm(24, 3, 2), 44100, 96000)}; d.virtual_format = pcm(24, 3, 2); },
       nullptr, source(48000, 32, 2), SampleFormat::I24Packed,
       {"The device takes at most 24 bits; reduced from 32-bit."}},
      {"format_refused_and_float_path", nullptr,
       [](auto& sim) { sim.fail(kStream, global(Selector::PhysicalFormat), CallKind::Set, 1852797029); },
       source(48000, 32, 2), SampleFormat::I32,
       {"Could not set the device format (AudioObjectSetPropertyData failed (OSStatus 1852797029)).",
        "The audio path carries 24 bits; reduced from 32-bit."}},
      {"high_aligned_24_in_32",
       [](auto& d) {
         d.physical_formats = {ranged(pcm(24, 4, 2), 44100, 96000)};
         // Keeps the virtual format as set below; it would otherwise follow the physical format
         // that the open writes.
         d.physical_sets_virtual = false;
         d.virtual_format = pcm(24, 4, 2, false, hal::kFormatFlagIsAlignedHigh);
       },
       nullptr, source(48000, 24, 2), SampleFormat::I24In32, {}},
      {"virtual_unreadable_is_float",
       [](auto& d) {
         d.physical_sets_virtual = false;
         d.virtual_format.reset();
       },
       nullptr, source(48000, 32, 2), SampleFormat::I32, {"The audio path carries 24 bits; reduced from 32-bit."}},
      {"sixteen_bit_path",
       [](auto& d) {
         d.physical_sets_virtual = false;
         d.virtual_format = pcm(16, 2, 2);
       },
       nullptr, source(48000, std::nullopt, 2), SampleFormat::I24Packed,
       {"The audio path carries 16 bits; reduced from 24-bit."}},
      {"six_channels_on_stereo", nullptr, nullptr, source(48000, 16, 6), SampleFormat::I16,
       {"The device has 2 channels; the source has 6."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDevice d = usb_dac();
    if (c.device) c.device(d);
    Scenario s(d);
    if (c.script) c.script(*s.sim);
    auto opened = s.open(request(c.src, true));
    ASSERT_TRUE(opened.ok());
    // None of these reasons ends exclusive mode; they just tell what happens to the samples.
    EXPECT_TRUE(opened->exclusive);
    EXPECT_EQ(opened->format, c.format);
    EXPECT_EQ(opened->reasons, c.reasons);
    opened->stream->stop();
  }
}

// The device has no 22050 Hz, and 44100 is twice that. Reaching the chosen rate is not enough for
// rate_matched, which compares with the source. The text shows 22.05 rounded to one decimal.
TEST(CoreAudioFormat, ExclusiveResamplingIsNotRateMatched) {
  Scenario s;
  auto opened = s.open(request(source(22050, 16, 1), true));
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->exclusive);
  EXPECT_EQ(opened->reasons, (std::vector<std::string>{"The device does not support 22.1 kHz; resampled to 44.1 kHz."}));
  EXPECT_EQ(opened->sample_rate, 44100u);
  EXPECT_EQ(opened->channels, 2);  // mono plays on both channels
  EXPECT_FALSE(opened->rate_matched);
  opened->stream->stop();
}

TEST(CoreAudioFormat, HighAlignedVirtualFormatIsWrittenAsWholeWords) {
  SimulatedDevice d = usb_dac();
  d.physical_formats = {ranged(pcm(24, 4, 2), 44100, 96000)};
  d.virtual_format = pcm(24, 4, 2, false, hal::kFormatFlagIsAlignedHigh);
  d.physical_sets_virtual = false;
  Scenario s(d);
  // A source of its own, since the ramp has to start at a chosen value and Scenario::open would
  // give the shared one away.
  auto src = std::make_shared<RecordingSource>();
  src->next = 0x12345678;
  auto opened = s.backend.open(request(source(48000, 24, 2), true), src);
  ASSERT_TRUE(opened.ok());
  // Asks for one buffer of two channels and eight bytes, which is one stereo frame of 4-byte
  // words.
  auto out = s.sim->tick(kDevice, {{2, 8}});
  ASSERT_EQ(out.size(), 1u);
  // The two ramp values 0x12345678 and 0x12345679 with the low byte first. The lowest eight bits
  // arrive too: the words are neither shifted nor masked to 24 bits.
  EXPECT_EQ(out[0], (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0x79, 0x56, 0x34, 0x12}));
  opened->stream->stop();
}

// ===========================================================================
// Mixing.

TEST(CoreAudioMixing, TurnedOffAndRestored) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> mixing;
    std::function<void(SimulatedHal&)> script;
    std::vector<std::uint32_t> at_open;
    std::vector<std::uint32_t> at_stop;
  };
  const std::vector<Case> cases = {
      {"on", 1u, nullptr, {0}, {1}},
      {"other_non_zero_value", 2u, nullptr, {0}, {2}},
      {"already_off", 0u, nullptr, {}, {}},
      {"unreadable", std::nullopt, nullptr, {}, {}},
      {"write_refused", 1u,
       [](auto& sim) { sim.fail(kDevice, global(Selector::SupportsMixing), CallKind::Set, kRefused); }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDevice d = usb_dac();
    d.mixing = c.mixing;
    Scenario s(d);
    if (c.script) c.script(*s.sim);
    auto values = [&] {
      std::vector<std::uint32_t> out;
      for (const auto& x : writes_of(*s.sim, Selector::SupportsMixing)) {
        std::uint32_t v;
        std::memcpy(&v, x.bytes.data(), sizeof(v));
        out.push_back(v);
      }
      return out;
    };
    auto opened = s.open(request(source(48000, 16, 2), true));
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->exclusive);
    EXPECT_EQ(values(), c.at_open);
    // From here values() shows the writes of stop alone.
    s.sim->clear_logs();
    opened->stream->stop();
    EXPECT_EQ(values(), c.at_stop);
  }
}

// ===========================================================================
// The scratch and the chunks the I/O procedure pulls.

TEST(CoreAudioIo, ScratchFollowsTheBufferFrameSize) {
  struct Case {
    std::optional<std::uint32_t> frames;
    std::size_t scratch;  // samples, stereo
  };
  const std::vector<Case> cases = {{256, 2 * 512 * 2}, {1024, 2 * 1024 * 2}, {std::nullopt, 2 * 4096 * 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames.value_or(0));
    SimulatedDevice d = usb_dac();
    d.buffer_frames = c.frames;
    Scenario s(d);
    auto src = std::make_shared<RecordingSource>();
    auto opened = s.backend.open(request(source(48000, 16, 2), false), src);
    ASSERT_TRUE(opened.ok());
    // A device buffer bigger than the scratch is filled in chunks of the scratch.
    const std::size_t samples = c.scratch + 6;
    auto out = s.sim->tick(kDevice, {{2, static_cast<std::uint32_t>(samples * 4)}});
    ASSERT_EQ(src->calls, 2u);
    EXPECT_EQ(src->sizes[0], c.scratch);
    EXPECT_EQ(src->sizes[1], 6u);
    // F32 words of the ramp 1, 2, 3, ...
    float last;
    std::memcpy(&last, out[0].data() + (samples - 1) * 4, 4);
    // The ramp starts at 1, so the last sample equals the number of samples. It is scaled by
    // 2^-31, which maps the 32-bit range to -1 up to 1. The values here are small enough for a
    // float to hold exactly.
    EXPECT_EQ(last, static_cast<float>(samples) * 0x1p-31f);
    opened->stream->stop();
  }
  // A size of zero gets the minimum of 512 frames as well, so the scratch is not empty.
  EXPECT_EQ(coreaudio_scratch_samples(std::uint32_t{0}, 2), 2u * 512 * 2);
  // Absurd sizes from the device are bounded.
  EXPECT_LE(coreaudio_scratch_samples(0xFFFFFFFFu, 0xFFFF), std::size_t{1} << 22);
}

TEST(CoreAudioIo, NoSamplesReachTheDeviceAfterStop) {
  Scenario s;
  // The test keeps its own reference, so that the calls can still be counted after the stop.
  auto src = std::make_shared<RecordingSource>();
  auto opened = s.backend.open(request(source(48000, 16, 2), false), src);
  ASSERT_TRUE(opened.ok());
  s.sim->tick(kDevice, {{2, 64}});
  EXPECT_EQ(src->calls, 1u);
  opened->stream->stop();
  auto out = s.sim->tick(kDevice, {{2, 64}});
  // With the procedure gone the simulated device has nothing to run and hands back no buffers.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(src->calls, 1u);
  // opened still exists here, so it is stop that releases the source and not the end of the stream
  // object.
  EXPECT_EQ(src.use_count(), 1) << "the backend let go of the source";
}

// ===========================================================================
// Linux: the machine's HAL has no devices.

TEST(CoreAudioSystem, LinuxHasNoDevices) {
  // Built without a simulated HAL, so it uses the one of the machine the test runs on.
  CoreAudioBackend backend;
  EXPECT_EQ(backend.name(), "coreaudio");
  auto list = backend.devices();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // Both ways to a device are tried, the default one and one by id, because they fail with
  // different texts.
  auto by_default = backend.open(request(source(44100, 16, 2), true), std::make_shared<RecordingSource>());
  ASSERT_FALSE(by_default.ok());
  EXPECT_EQ(by_default.error(), "no default output device");
  auto by_id = backend.open(request(source(44100, 16, 2), false, "BuiltInSpeakerDevice"),
                            std::make_shared<RecordingSource>());
  ASSERT_FALSE(by_id.ok());
  EXPECT_EQ(by_id.error(), "device not found: BuiltInSpeakerDevice");
}

}  // namespace
}  // namespace corvane::audio
