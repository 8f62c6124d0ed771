// The command line of corvane-audio: arguments and environment to exit status,
// standard output and standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve_harness.cpp"

namespace corvane::audio::testing {
namespace {

// Ends with a line feed because standard error is compared as one raw string, while standard
// output is compared line by line.
const std::string kUsage = "usage: corvane-audio <devices|serve> [--backend null] | --version\n";
const std::string kVersion = "corvane-audio 0.1.0";
// Compared as text, so the order of the keys and the lack of spaces count as well as the values.
const std::string kNullDevices =
    R"j({"backend":"null","devices":[{"caps":{"formats":["i32","i24_packed","i16","f32","dsd_u32_be"],"maxChannels":8,"rateRange":null,"rates":[44100,48000,88200,96000,176400,192000,352800,384000,705600,768000]},"dopRates":[176400,352800,705600],"dsdNative":true,"exclusiveCapable":true,"hasHardwareVolume":false,"id":"null","isDefault":true,"name":"Null output (test)","transport":"virtual"}]})j";
// What a highest rate of 48000 and native DSD turned off leave: two rates, no DoP rates and no
// dsd_u32_be format.
const std::string kSmallNullDevices =
    R"j({"backend":"null","devices":[{"caps":{"formats":["i32","i24_packed","i16","f32"],"maxChannels":8,"rateRange":null,"rates":[44100,48000]},"dopRates":[],"dsdNative":false,"exclusiveCapable":true,"hasHardwareVolume":false,"id":"null","isDefault":true,"name":"Null output (test)","transport":"virtual"}]})j";
// On Linux the CoreAudio layer has no devices.
const std::string kCoreAudioDevices = R"({"backend":"coreaudio","devices":[]})";

// One run of the program: what goes in, then the exit status and the complete output expected.
struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> out;
    std::string err;
};

// "--version" wins wherever it stands, and a missing or unknown command gives the usage text and
// status 2. An unknown option such as "--verbose" is passed over when a command is there. The
// option beats the environment variable, whose value is case-sensitive: "NULL" selects coreaudio.
// The maximum rate may carry a plus sign.
TEST(CliE2E, ArgumentsAndEnvironmentTable) {
    const std::map<std::string, std::string> null_env = {{"CORVANE_AUDIO_BACKEND", "null"}};
    const Case cases[] = {
        {{"--version"}, {}, 0, {kVersion}, ""},
        {{"--version", "serve"}, {}, 0, {kVersion}, ""},
        {{"devices", "--backend", "null", "--version"}, {}, 0, {kVersion}, ""},
        {{}, {}, 2, {}, kUsage},
        {{"--backend"}, {}, 2, {}, kUsage},
        {{"--backend", "null"}, {}, 2, {}, kUsage},
        {{"--backend", "serve"}, {}, 2, {}, kUsage},  // "serve" is the backend value here
        {{"play"}, {}, 2, {}, kUsage},
        {{"-"}, {}, 2, {}, kUsage},
        {{""}, {}, 2, {}, kUsage},
        {{"-devices"}, {}, 2, {}, kUsage},
        {{"--devices"}, {}, 2, {}, kUsage},
        {{"devices", "--backend", "null"}, {}, 0, {kNullDevices}, ""},
        {{"--backend", "null", "--verbose", "devices"}, {}, 0, {kNullDevices}, ""},
        {{"devices"}, null_env, 0, {kNullDevices}, ""},
        {{"devices"}, {{"CORVANE_AUDIO_BACKEND", "NULL"}}, 0, {kCoreAudioDevices}, ""},
        {{"devices", "--backend", "coreaudio"}, null_env, 0, {kCoreAudioDevices}, ""},
        {{"devices"}, {}, 0, {kCoreAudioDevices}, ""},
        {{"devices", "--backend", "null"},
         {{"CORVANE_AUDIO_NULL_MAX_RATE", "+48000"}, {"CORVANE_AUDIO_NULL_DSD_NATIVE", "0"}},
         0,
         {kSmallNullDevices},
         ""},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        // Names the arguments in a failure message, since the loop runs many cases in one test.
        SCOPED_TRACE(label);
        EngineProcess engine(c.args, c.env);
        engine.close_input();
        EXPECT_EQ(engine.read_rest(), c.out);
        EXPECT_EQ(engine.wait_exit(), c.status);
        EXPECT_EQ(engine.read_stderr(), c.err);
    }
}

// The hello line is the whole output here, and it names the backend that was chosen. A name that
// is not known, such as "other", leads to coreaudio even when the environment says null.
TEST(CliE2E, ServeChoosesTheBackend) {
    const Case cases[] = {
        {{"--backend", "null", "serve"}, {}, 0, {R"({"backend":"null","event":"hello","version":"0.1.0"})"}, ""},
        {{"serve", "--backend", "null"}, {}, 0, {R"({"backend":"null","event":"hello","version":"0.1.0"})"}, ""},
        {{"serve"}, {{"CORVANE_AUDIO_BACKEND", "null"}}, 0,
         {R"({"backend":"null","event":"hello","version":"0.1.0"})"}, ""},
        {{"--backend", "other", "serve"}, {{"CORVANE_AUDIO_BACKEND", "null"}}, 0,
         {R"({"backend":"coreaudio","event":"hello","version":"0.1.0"})"}, ""},
        {{"serve"}, {}, 0, {R"({"backend":"coreaudio","event":"hello","version":"0.1.0"})"}, ""},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        EngineProcess engine(c.args, c.env);
        engine.close_input();  // the end of input ends the serve loop
        EXPECT_EQ(engine.read_rest(), c.out);
        EXPECT_EQ(engine.wait_exit(), c.status);
        EXPECT_EQ(engine.read_stderr(), c.err);
    }
}

// The request names a DSD mode and exclusive use so that it gets past the two option checks of
// prepare_dsd and fails at a later step.
TEST(CliE2E, PlayOnCoreAudioWithoutDevicesFailsCleanly) {
    EngineProcess engine({"serve"});
    ASSERT_EQ(engine.read_line().value_or(""), R"({"backend":"coreaudio","event":"hello","version":"0.1.0"})");
    engine.send(R"({"cmd":"play","path":"/nonexistent/a.dsf","dsd":"dop","exclusive":true})");
    // The order is fixed by Server::play: first the refusing ack, then the error event.
    Json ack = engine.read_event();
    EXPECT_EQ(ack["ok"], false);
    EXPECT_EQ(engine.read_event()["code"], "play_failed");
    engine.close_input();
    // After a failed play there is no session, so the end of the input adds no further event and
    // the status is still 0.
    EXPECT_TRUE(engine.read_rest().empty());
    EXPECT_EQ(engine.wait_exit(), 0);
}

}  // namespace
}  // namespace corvane::audio::testing
