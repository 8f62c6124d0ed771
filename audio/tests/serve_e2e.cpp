// The engine end to end over pipes with the null backend: scripted command and
// event sequences, captures compared with the file's samples and DSD bits,
// failures of the play command, and the ways the engine ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"
#include "serve_harness.cpp"

namespace corvane::audio::testing {
namespace {

namespace fx = corvane::audio::fixtures;

// These constants are whole output lines with their keys in alphabetical order. Tests compare them
// with raw lines, and kStopped and kStatusStopped also with dump() of a parsed event, so a field
// that is added, renamed or reordered in the output has to change here too.
const std::string kHello = R"({"backend":"null","event":"hello","version":"0.1.0"})";
const std::string kAckOk = R"({"event":"ack","id":null,"ok":true})";
const std::string kStopped = R"({"event":"state","positionMs":null,"state":"stopped"})";
const std::string kStatusStopped = R"({"event":"status","state":"stopped"})";
// The id is null because the commands that get this answer are sent without one; an ack repeats
// the id of its command.
const std::string kNothing = R"({"error":"nothing is playing","event":"ack","id":null,"ok":false})";

// Runs the null output at forty times real time, so a 1.5 s file needs about 38 ms. emplace leaves
// an existing key alone: a caller that passes its own CORVANE_AUDIO_NULL_SPEED keeps it.
std::map<std::string, std::string> fast(std::map<std::string, std::string> env = {}) {
    env.emplace("CORVANE_AUDIO_NULL_SPEED", "40");
    return env;
}

// Fields in extra are copied last, so they can add to the command (id, startMs, dsd, deviceId) and
// would also replace path or exclusive if they carried those names.
Json play(const std::string& path, bool exclusive = true, Json extra = Json::object()) {
    Json cmd = {{"cmd", "play"}, {"path", path}, {"exclusive", exclusive}};
    for (auto& [k, v] : extra.items()) cmd[k] = v;
    return cmd;
}

// A 16-bit stereo FLAC of a sine, encoded now.
std::string make_flac(const fx::TempDir& dir, const std::string& name, std::uint32_t rate, double seconds,
                      std::uint16_t channels = 2) {
    // The sample count is rate times seconds cut to a whole number: 44100 x 1.5 gives 66150
    // frames, which the engine reports as 1500 ms. ResampledCaptureKeepsTheTone measures the 997
    // Hz and the 0.5 level set here, so a change to either must be made in both places.
    fx::EncodeOptions o;
    o.kind = fx::Encoded::Flac;
    o.rate = rate;
    o.channels = channels;
    o.bits = 16;
    o.samples = fx::sine_tone(rate, channels, static_cast<std::uint64_t>(rate * seconds), 16, 997.0, 0.5);
    const std::string path = dir.file(name);
    const std::string error = fx::encode_audio(path, o);
    // ASSERT macros return without a value and cannot be used in a function that returns a string.
    // GoogleTest turns the exception into a failure of the running test.
    if (!error.empty()) throw std::runtime_error(error);
    return path;
}

// Sends quit and collects lines until the engine's output ends. The ack of the quit is part of the
// result, so a size of 1 tells the caller that nothing else was still waiting or written on the
// way out; events the caller has not read yet count as well.
std::vector<std::string> lines_until_quit(EngineProcess& engine) {
    engine.send(R"({"cmd":"quit","id":"q"})");
    std::vector<std::string> lines;
    while (auto line = engine.read_line()) lines.push_back(*line);
    return lines;
}

// ---------------------------------------------------------------------------

TEST(ServeE2E, CommandsWithoutPlaybackAnswerExactLines) {
    EngineProcess engine({"serve", "--backend", "null"});
    // Hello comes before any input is read.
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    // One input line with the exact lines it must produce, in order. An id may be any JSON value
    // and comes back with its object keys sorted. A command may also be an array of name and id.
    // Error columns count from the trimmed line: in {"cmd":"foo"} the closing quote of foo is
    // column 12, although two spaces precede it in the input. In the line with trailing text, the
    // x is column 16.
    struct Step {
        std::string input;
        std::vector<std::string> output;
    } steps[] = {
        {"", {}},
        {"   \t ", {}},
        {R"({"cmd":"status"})", {kAckOk, kStatusStopped}},
        {R"({"id":7,"cmd":"stop","extra":[1,2]})", {R"({"event":"ack","id":7,"ok":true})", kStopped}},
        {"{\"cmd\":\"stop\"}\r", {kAckOk, kStopped}},
        {R"({"cmd":"pause"})", {kNothing}},
        {R"({"cmd":"resume"})", {kNothing}},
        {R"({"cmd":"seek","ms":5})", {kNothing}},
        {R"(  {"cmd":"foo"}  )",
         {R"({"code":"bad_command","event":"error","message":"unknown variant `foo`, expected one of `play`, `pause`, `resume`, `seek`, `stop`, `status`, `devices`, `quit` at line 1 column 12"})"}},
        {R"({"cmd":"stop"} x)",
         {R"({"code":"bad_command","event":"error","message":"trailing characters at line 1 column 16"})"}},
        {R"({"cmd":"play"})", {R"({"code":"bad_command","event":"error","message":"missing field `path`"})"}},
        {R"(["stop",{"b":1,"a":2}])", {R"({"event":"ack","id":{"a":2,"b":1},"ok":true})", kStopped}},
        {R"({"cmd":"devices","id":"d"})",
         {R"({"event":"ack","id":"d","ok":true})",
          R"j({"devices":[{"caps":{"formats":["i32","i24_packed","i16","f32","dsd_u32_be"],"maxChannels":8,"rateRange":null,"rates":[44100,48000,88200,96000,176400,192000,352800,384000,705600,768000]},"dopRates":[176400,352800,705600],"dsdNative":true,"exclusiveCapable":true,"hasHardwareVolume":false,"id":"null","isDefault":true,"name":"Null output (test)","transport":"virtual"}],"event":"devices"})j"}},
    };
    // Each step reads just as many lines as it expects. A surplus line, such as an answer to a
    // blank input, is therefore read as the first answer of a later step and makes that one fail,
    // so look at the step before the reported one too.
    for (const auto& step : steps) {
        engine.send(step.input);
        for (const auto& expected : step.output) {
            EXPECT_EQ(engine.read_line().value_or("<none>"), expected) << "after " << step.input;
        }
    }
    // Surplus output of the last step would stand in this list ahead of the quit ack.
    EXPECT_EQ(lines_until_quit(engine), std::vector<std::string>{R"({"event":"ack","id":"q","ok":true})"});
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Both ways of losing the input are ordinary ends: the engine exits with status 0 and writes no
// error event.
TEST(ServeE2E, EndOfInputAndNonUtf8LineEndTheEngine) {
    {
        EngineProcess engine({"serve", "--backend", "null"});
        engine.write_raw("{\"cmd\":\"status\"}");  // a last line without a line end is still read
        engine.close_input();
        // Nothing was read before, so the rest begins with the hello line.
        EXPECT_EQ(engine.read_rest(), (std::vector<std::string>{kHello, kAckOk, kStatusStopped}));
        EXPECT_EQ(engine.wait_exit(), 0);
    }
    {
        EngineProcess engine({"serve", "--backend", "null"});
        // The byte 0xFF can never occur in UTF-8. The valid status command behind it shows that
        // the engine stops reading there instead of skipping the line, and the input is not closed
        // by this block, so the bad line alone has to end the engine.
        engine.write_raw("{\"cmd\":\"stop\"}\n{\"cmd\":\"\xff\"}\n{\"cmd\":\"status\"}\n");
        // Lines before the bad one are carried out; nothing after it.
        EXPECT_EQ(engine.read_rest(), (std::vector<std::string>{kHello, kAckOk, kStopped}));
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

// Fixes the order of a complete playback: ack, ready, state playing, positions, ended, state
// stopped. Afterwards a status request must answer as if nothing had ever been played.
TEST(ServeE2E, PlaysToTheEndWithReadyPositionsEndedAndStopped) {
    fx::TempDir dir;
    const std::string path = make_flac(dir, "tone.flac", 44100, 1.5);
    EngineProcess engine({"serve", "--backend", "null"}, fast());
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(path, true, {{"id", 1}}));
    EXPECT_EQ(engine.read_line().value_or(""), R"({"event":"ack","id":1,"ok":true})");
    EXPECT_EQ(engine.read_line().value_or(""),
              R"j({"bitPerfect":true,"device":{"id":"null","name":"Null output (test)"},"deviceFormat":{"channels":2,"format":"i16","sampleRate":44100},"event":"ready","exclusive":true,"rateMatched":true,"reasons":[],"sourceFormat":{"bitDepth":16,"channels":2,"codec":"flac","durationMs":1500,"lossless":true,"sampleRate":44100},"startMs":0})j");
    // The output may already have taken some audio when the state is written.
    Json playing = engine.read_event();
    EXPECT_EQ(playing["state"], "playing");
    EXPECT_TRUE(playing["positionMs"].is_number_unsigned());
    // Stops at the first event that is not a position, so back() is that event and all entries
    // before it are positions. The size check below then guarantees at least one position.
    auto events = engine.read_until([](const Json& e) { return !is_event(e, "position"); });
    ASSERT_GE(events.size(), 2u);
    // Positions never go back; the last one before "ended" is the whole file.
    std::uint64_t last = 0;
    // Leaves out the closing event, which has no position. Writing i + 1 < size() avoids
    // subtracting from an unsigned size, which would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["durationMs"], 1500);
        EXPECT_GE(events[i]["positionMs"].get<std::uint64_t>(), last);
        last = events[i]["positionMs"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, 1500u);
    EXPECT_EQ(events.back().dump(), R"({"event":"ended"})");
    EXPECT_EQ(engine.read_line().value_or(""), kStopped);
    engine.send(R"({"cmd":"status"})");
    EXPECT_EQ(engine.read_line().value_or(""), kAckOk);
    EXPECT_EQ(engine.read_line().value_or(""), kStatusStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Follows one playback through pause, a repeated pause, status, resume and stop. At four times
// real time the 30 s file lasts 7.5 s, so it cannot run out during the short waits.
TEST(ServeE2E, PauseHoldsThePositionResumeAndStopFollow) {
    fx::TempDir dir;
    const std::string path = make_flac(dir, "long.flac", 44100, 30);
    // Four times real time: the waits below stand for 300 ms and 400 ms of audio.
    EngineProcess engine({"serve", "--backend", "null"}, {{"CORVANE_AUDIO_NULL_SPEED", "4"}});
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(path, false));
    ASSERT_TRUE(is_event(engine.read_until([](const Json& e) { return is_event(e, "state"); }).back(), "state"));
    std::this_thread::sleep_for(75ms);
    engine.send(R"({"cmd":"pause"})");
    auto paused = engine.read_until([](const Json& e) { return is_event(e, "state"); });
    ASSERT_EQ(paused.back()["state"], "paused");
    const auto at = paused.back()["positionMs"].get<std::uint64_t>();
    // A second pause answers again.
    engine.send(R"({"cmd":"pause"})");
    // The ack has to be the very next line: once the paused state is out, no periodic position may
    // come between.
    EXPECT_EQ(engine.read_line().value_or(""), kAckOk);
    auto again = engine.read_event();
    EXPECT_EQ(again["state"], "paused");
    std::this_thread::sleep_for(100ms);
    engine.send(R"({"cmd":"status","id":"s"})");
    EXPECT_EQ(engine.read_line().value_or(""), R"({"event":"ack","id":"s","ok":true})");
    Json status = engine.read_event();
    EXPECT_EQ(status["state"], "paused");
    // The second pause answer and the status are 100 ms apart, which would be 400 ms of audio if
    // the output still ran, yet they must agree exactly. Against the first pause answer only a
    // lower bound is required.
    EXPECT_EQ(status["positionMs"].get<std::uint64_t>(), again["positionMs"].get<std::uint64_t>());
    EXPECT_GE(status["positionMs"].get<std::uint64_t>(), at);
    // These two values follow from playing with exclusive set to false: the null device then runs
    // in f32, so a 16-bit file is not passed on bit for bit.
    EXPECT_EQ(status["bitPerfect"], false);
    EXPECT_EQ(status["deviceFormat"]["format"], "f32");
    engine.send(R"({"cmd":"resume"})");
    EXPECT_EQ(engine.read_line().value_or(""), kAckOk);
    Json resumed = engine.read_event();
    EXPECT_EQ(resumed["state"], "playing");
    // The output may take a period between the resume and the state line.
    EXPECT_GE(resumed["positionMs"].get<std::uint64_t>(), status["positionMs"].get<std::uint64_t>());
    // Positions are reported again while playing.
    auto moving = engine.read_until([](const Json& e) { return is_event(e, "position"); });
    EXPECT_TRUE(is_event(moving.back(), "position"));
    engine.send(R"({"cmd":"stop"})");
    auto stopped = engine.read_until([](const Json& e) { return is_event(e, "state"); });
    EXPECT_EQ(stopped.back().dump(), kStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(ServeE2E, SeekAnswersWithThePositionAndPlaysOnFromThere) {
    fx::TempDir dir;
    const std::string path = make_flac(dir, "seek.flac", 48000, 3);
    // Ten times real time; the seek follows the play at once, so it always
    // lands while the file is still playing.
    EngineProcess engine({"serve", "--backend", "null"}, {{"CORVANE_AUDIO_NULL_SPEED", "10"}});
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(path));
    engine.send(R"({"cmd":"seek","ms":2000,"id":3})");
    // value() yields null for an event without an id, and the ack of the play has a null id too.
    // Neither equals 3, so the play's ack, ready and state are all passed over and the match is
    // the answer to the seek.
    auto answer = engine.read_until([](const Json& e) { return e.value("id", Json()) == 3; });
    EXPECT_EQ(answer.back().dump(), R"({"event":"ack","id":3,"ok":true})");
    // The new position must directly follow the ack of the seek. It may lie beyond 2000 because
    // the output keeps running while the line is written.
    Json position = engine.read_event();
    ASSERT_TRUE(is_event(position, "position"));
    EXPECT_GE(position["positionMs"].get<std::uint64_t>(), 2000u);
    EXPECT_EQ(position["durationMs"], 3000);
    auto rest = engine.read_until([](const Json& e) { return is_event(e, "ended"); });
    ASSERT_TRUE(is_event(rest.back(), "ended"));
    ASSERT_GE(rest.size(), 2u);
    // The entry before "ended" is the last position. It must be 3000, the place in the file, and
    // not the 1000 ms that were played since the seek.
    EXPECT_EQ(rest[rest.size() - 2]["positionMs"], 3000);
    EXPECT_EQ(engine.read_line().value_or(""), kStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
}

// A short file decodes completely into the ring while paused, so its decoder
// has finished; a seek back must start over and play the whole file again,
// with exactly one "ended" at its real end.
TEST(ServeE2E, SeekAfterTheDecoderFinishedBringsNoStaleEnd) {
    fx::TempDir dir;
    const std::string path = make_flac(dir, "short.flac", 44100, 0.6);
    EngineProcess engine({"serve", "--backend", "null"}, {{"CORVANE_AUDIO_NULL_SPEED", "8"}});
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    // Both commands go out without waiting for an answer. The file lasts only 75 ms at eight times
    // real time, so a pause that waited for the play's events could come close to its end.
    engine.send(play(path));
    engine.send(R"({"cmd":"pause"})");
    auto paused = engine.read_until([](const Json& e) { return e.value("state", "") == "paused"; });
    ASSERT_FALSE(paused.empty());
    std::this_thread::sleep_for(300ms);  // lets the decoder finish into the ring
    // Three seeks in a row each restart the decoder while the output is paused. The position must
    // be exactly 100, not merely at least 100, since nothing is taken in between. The wait at the
    // end of a round gives the restarted decoder time to finish, so an "ended" from it would be
    // seen by the next round's check.
    for (int round = 0; round < 3; ++round) {
        engine.send(R"({"cmd":"seek","ms":100})");
        auto seek = engine.read_until([](const Json& e) { return is_event(e, "position"); });
        for (const auto& e : seek) EXPECT_FALSE(is_event(e, "ended")) << e.dump();
        EXPECT_EQ(seek.back()["positionMs"], 100);
        std::this_thread::sleep_for(100ms);
    }
    engine.send(R"({"cmd":"resume"})");
    // Reads to the first "ended" after the resume. One that came too early would not have position
    // 600 just before it, and a second one would show up in the quit check below, which allows a
    // single line.
    auto rest = engine.read_until([](const Json& e) { return is_event(e, "ended"); });
    ASSERT_TRUE(is_event(rest.back(), "ended"));
    EXPECT_EQ(rest[rest.size() - 2]["positionMs"], 600);
    EXPECT_EQ(engine.read_line().value_or(""), kStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
}

// ---------------------------------------------------------------------------
// Captures

std::vector<std::int32_t> read_i24_capture(const std::string& path) {
    // Turns packed little-endian 24-bit samples into words with the sample in the upper 24 bits,
    // the layout of the generated samples it is compared with. Bytes 01 02 03 become 0x03020100.
    // The shift by 8 also puts the sample's sign bit on top, so FF FF FF becomes -256 without a
    // separate sign extension.
    const auto bytes = fx::read_bytes(path);
    std::vector<std::int32_t> words;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] | (bytes[i + 1] << 8) | (static_cast<std::uint32_t>(bytes[i + 2]) << 16);
        words.push_back(static_cast<std::int32_t>(v << 8));
    }
    return words;
}

// Plays to the end and waits until the output has been stopped, so the capture is complete.
void play_to_end(EngineProcess& engine, const Json& command) {
    // The engine must be fresh, because the hello line is read here. An "error" event ends the
    // wait as well, so a failed playback is reported with its text. The ASSERT macros leave only
    // this helper, not the test that called it.
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(command);
    auto events = engine.read_until([](const Json& e) { return is_event(e, "ended") || is_event(e, "error"); });
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(is_event(events.back(), "ended")) << events.back().dump();
    ASSERT_EQ(engine.read_line().value_or(""), kStopped);
}

// Lossy files of exactly two seconds: the encoder's delay and padding are not
// part of the length in "ready" and "position", and the last position is the
// length, as is the audio that comes out.
TEST(ServeE2E, GaplessLossyFilesReportTheLengthTheyPlay) {
    fx::TempDir dir;
    for (const fx::Encoded kind : {fx::Encoded::Mp3, fx::Encoded::AacMp4}) {
        SCOPED_TRACE(fx::encoded_extension(kind));
        fx::EncodeOptions o;
        o.kind = kind;
        // 88200 frames at 44100 Hz are exactly 2000 ms. A length that still counted the encoder's
        // extra samples would come out larger.
        o.samples = fx::sine_tone(44100, 2, 88200);
        const std::string path = dir.file(std::string("two.") + fx::encoded_extension(kind));
        ASSERT_EQ(fx::encode_audio(path, o), "");
        const std::string capture = dir.file(std::string("capture-") + fx::encoded_extension(kind));
        EngineProcess engine({"serve", "--backend", "null"}, fast({{"CORVANE_AUDIO_NULL_CAPTURE", capture}}));
        ASSERT_EQ(engine.read_line().value_or(""), kHello);
        engine.send(play(path));
        auto events = engine.read_until([](const Json& e) { return is_event(e, "ended") || is_event(e, "error"); });
        ASSERT_TRUE(is_event(events.back(), "ended")) << events.back().dump();
        ASSERT_EQ(engine.read_line().value_or(""), kStopped);
        // Both stay empty until their event arrives. An empty optional is unequal to 2000, so a
        // playback without any position fails the comparison, and device is checked before it is
        // read.
        std::optional<Json> device;
        std::optional<std::uint64_t> last;
        for (const Json& e : events) {
            if (is_event(e, "ready")) {
                EXPECT_EQ(e["sourceFormat"]["durationMs"], 2000);
                device = e["deviceFormat"];
            } else if (is_event(e, "position")) {
                EXPECT_EQ(e["durationMs"], 2000);
                last = e["positionMs"].get<std::uint64_t>();
            }
        }
        EXPECT_EQ(last, 2000u);
        ASSERT_TRUE(device.has_value());
        const std::map<std::string, std::size_t> sample_bytes = {
            {"i16", 2}, {"i24_packed", 3}, {"i24_in32", 4}, {"i32", 4}, {"f32", 4}};
        // The test does not fix the device format for a lossy source, so the frame size is taken
        // from what "ready" reported. Stereo f32 gives 4 x 2 = 8 bytes per frame and 705600 bytes
        // in all; at() throws for a format that is not in the table.
        const std::size_t frame_bytes =
            sample_bytes.at((*device)["format"].get<std::string>()) * (*device)["channels"].get<std::size_t>();
        EXPECT_EQ(fx::read_bytes(capture).size(), 88200u * frame_bytes);
    }
}

TEST(ServeE2E, PcmCaptureIsBitExactFromTheStartPosition) {
    fx::TempDir dir;
    const std::uint32_t rate = 44100;
    const auto samples = fx::counting_tone(2, rate * 2, 24);
    const std::string path = dir.file("count.wav");
    ASSERT_TRUE(fx::write_wav(path, rate, 2, 24, samples));
    const std::string capture = dir.file("capture.raw");
    EngineProcess engine({"serve", "--backend", "null"}, fast({{"CORVANE_AUDIO_NULL_CAPTURE", capture}}));
    play_to_end(engine, play(path, true, {{"startMs", 500}}));
    const auto captured = read_i24_capture(capture);  // 24-bit source: i24_packed
    // 500 ms at 44100 Hz are 22050 frames, and with two channels the first 44100 words are
    // skipped. The comparison covers everything after that, so a start that is one frame off, a
    // changed bit or a lost tail fails.
    const std::vector<std::int32_t> expected(samples.begin() + rate / 2 * 2, samples.end());
    ASSERT_EQ(captured.size(), expected.size());
    EXPECT_TRUE(captured == expected);
}

TEST(ServeE2E, ResampledCaptureKeepsTheTone) {
    fx::TempDir dir;
    const std::string path = make_flac(dir, "tone.flac", 44100, 1.0);
    const std::string capture = dir.file("capture.raw");
    // Shared mode on the null device runs at 48 kHz in f32.
    EngineProcess engine({"serve", "--backend", "null"}, fast({{"CORVANE_AUDIO_NULL_CAPTURE", capture}}));
    play_to_end(engine, play(path, false));
    const auto bytes = fx::read_bytes(capture);
    std::vector<float> left;
    // A frame is two 4-byte floats, and only the left one is kept. memcpy is used because the byte
    // buffer may not be read through a float pointer under the aliasing rules.
    for (std::size_t i = 0; i + 7 < bytes.size(); i += 8) {
        float x;
        std::memcpy(&x, bytes.data() + i, 4);
        left.push_back(x);
    }
    // All of the second of audio comes out, at the device rate.
    EXPECT_GE(left.size(), 47990u);
    // One second is 48000 frames at the device rate. Ten frames may be missing, and up to 1200
    // more, which is 25 ms, may follow.
    EXPECT_LE(left.size(), 48000u + 1200u);
    // Frequency by upward zero crossings over the steady middle; level by RMS.
    std::size_t crossings = 0;
    double first = -1, last = -1, sum = 0;
    // Frames 4800 to 43200 are the stretch from 0.1 s to 0.9 s, which keeps the beginning and the
    // end of the resampled signal out of both measurements.
    const std::size_t begin = 4800, end = 43200;
    for (std::size_t i = begin; i < end; ++i) {
        sum += left[i] * static_cast<double>(left[i]);
        // Zero counts as below the line, so a sample of exactly zero marks one crossing and not
        // two. The time is interpolated between the two samples: with -0.25 followed by 0.75 it is
        // i + (-0.25 / -1.0) = i + 0.25.
        if (left[i] <= 0 && left[i + 1] > 0) {
            const double t = i + left[i] / (left[i] - left[i + 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 full periods, hence the subtraction. The result is periods divided
    // by seconds at 48000 frames per second.
    EXPECT_NEAR((crossings - 1) / ((last - first) / 48000.0), 997.0, 0.1);
    // The RMS of a sine is its peak divided by the square root of two, so a peak of 0.5 must
    // measure about 0.3536.
    EXPECT_NEAR(std::sqrt(sum / (end - begin)), 0.5 / std::sqrt(2.0), 0.003);
}

// One combination of container, output mode and start. The name becomes the end of the test's
// name, where GoogleTest accepts only letters, digits and underscores and needs each name to be
// unique. A case that leaves start_ms out plays from the beginning.
struct DsdCase {
    const char* name;
    bool dsdiff;
    bool native;
    std::uint64_t start_ms = 0;
};

class DsdCapture : public ::testing::TestWithParam<DsdCase> {};

// The capture, decoded back, is the file's DSD bits in time order per channel
// (the last word of each channel padded with DSD silence).
TEST_P(DsdCapture, DecodesBackToTheFileBits) {
    const DsdCase c = GetParam();
    fx::TempDir dir;
    // 30001 bytes hold 240008 bits per channel, about 85.04 ms at 2822400 bits per second, which
    // gives the durationMs of 85 expected below. A DoP word then lacks one byte at the end and a
    // native word three.
    constexpr std::size_t kBytes = 30001;  // odd: the last word is padded
    // Both containers are written from this same pattern, and the capture is later compared with
    // it directly. Whatever layout a file format uses must therefore be undone by the engine.
    const auto pattern = fx::dsd_pattern(2, kBytes, 7);
    const std::string path = dir.file(c.dsdiff ? "tone.dff" : "tone.dsf");
    if (c.dsdiff) {
        fx::DsdiffOptions o;
        o.channel_bytes = pattern;
        ASSERT_TRUE(fx::write_dsdiff(path, o));
    } else {
        fx::DsfOptions o;
        o.channel_bytes = pattern;
        ASSERT_TRUE(fx::write_dsf(path, o));
    }
    const std::string capture = dir.file("capture.raw");
    EngineProcess engine({"serve", "--backend", "null"}, fast({{"CORVANE_AUDIO_NULL_CAPTURE", capture}}));
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(path, true, {{"dsd", c.native ? "native" : "dop"}, {"startMs", c.start_ms}}));
    EXPECT_EQ(engine.read_line().value_or(""), kAckOk);
    Json ready = engine.read_event();
    EXPECT_EQ(ready["dsd"].dump(), c.native ? R"({"label":"DSD64","mode":"native","rate":2822400})"
                                            : R"({"label":"DSD64","mode":"dop","rate":2822400})");
    // The frame rate follows from the bits in one word: a native word holds 32, so 2822400 / 32 =
    // 88200, and a DoP word holds 16 beside its marker, so 2822400 / 16 = 176400.
    EXPECT_EQ(ready["deviceFormat"].dump(), c.native ? R"({"channels":2,"format":"dsd_u32_be","sampleRate":88200})"
                                                     : R"({"channels":2,"format":"i24_packed","sampleRate":176400})");
    EXPECT_EQ(ready["sourceFormat"].dump(),
              R"({"bitDepth":1,"channels":2,"codec":"dsd","durationMs":85,"lossless":true,"sampleRate":2822400})");
    EXPECT_EQ(ready["bitPerfect"], true);
    EXPECT_EQ(ready["startMs"], c.start_ms);
    auto events = engine.read_until([](const Json& e) { return is_event(e, "ended") || is_event(e, "error"); });
    ASSERT_TRUE(is_event(events.back(), "ended")) << events.back().dump();
    ASSERT_EQ(engine.read_line().value_or(""), kStopped);

    const auto bytes = fx::read_bytes(capture);
    std::vector<std::vector<std::uint8_t>> got(2);
    std::size_t marker_errors = 0;
    std::size_t alternations = 0;
    if (c.native) {
        // dsd_u32_be: each word is four DSD bytes in time order.
        ASSERT_EQ(bytes.size() % 8, 0u);
        // A frame is 8 bytes: four for the first channel, then four for the second. They are
        // appended in the order in which they stand.
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            got[0].insert(got[0].end(), bytes.begin() + i, bytes.begin() + i + 4);
            got[1].insert(got[1].end(), bytes.begin() + i + 4, bytes.begin() + i + 8);
        }
    } else {
        // i24_packed DoP: least significant byte first, so: second DSD byte,
        // first DSD byte, marker; both channels of a frame share the marker.
        ASSERT_EQ(bytes.size() % 6, 0u);
        std::uint8_t previous = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 6) {
            const std::uint8_t marker = bytes[i + 2];
            // The marker is the top byte of each 24-bit word, at offset 2 for the first channel
            // and 5 for the second. Errors are counted and checked once after the loop, so a
            // broken stream gives one failure instead of thousands. The first frame has no
            // predecessor to alternate with.
            if ((marker != 0x05 && marker != 0xFA) || bytes[i + 5] != marker) ++marker_errors;
            if (i > 0 && marker != previous) ++alternations;
            previous = marker;
            for (int ch = 0; ch < 2; ++ch) {
                // The earlier DSD byte is at offset 1 and the later one at offset 0, so they are
                // appended in that order to get back to time order.
                got[ch].push_back(bytes[i + ch * 3 + 1]);
                got[ch].push_back(bytes[i + ch * 3]);
            }
        }
        EXPECT_EQ(marker_errors, 0u);
        // The marker alternates frame by frame (a run of padding the capture
        // leaves out can break the pattern, but only rarely).
        EXPECT_GT(alternations, bytes.size() / 6 * 9 / 10);
    }
    const std::size_t unit = c.native ? 4 : 2;
    // A start position is a byte offset per channel: ms x (rate / 8) / 1000.
    const std::size_t first = static_cast<std::size_t>(c.start_ms * (2822400 / 8) / 1000);
    for (int ch = 0; ch < 2; ++ch) {
        // From 50 ms on, 12361 bytes are left per channel. Padding brings them to 12362 for DoP
        // and 12364 for native, and the size check fails if the engine pads by more or less.
        std::vector<std::uint8_t> expected(pattern[ch].begin() + static_cast<std::ptrdiff_t>(first), pattern[ch].end());
        while (expected.size() % unit != 0) expected.push_back(0x69);
        ASSERT_EQ(got[ch].size(), expected.size()) << "channel " << ch;
        EXPECT_TRUE(got[ch] == expected) << "channel " << ch;
    }
}

// Each container runs in each mode from the beginning, and one case of each mode starts at 50 ms,
// inside the 85 ms file.
INSTANTIATE_TEST_SUITE_P(Files, DsdCapture,
                         ::testing::Values(DsdCase{"DsfDop", false, false}, DsdCase{"DsfNative", false, true},
                                           DsdCase{"DsdiffDop", true, false}, DsdCase{"DsdiffNative", true, true},
                                           DsdCase{"DsfDopFrom50ms", false, false, 50},
                                           DsdCase{"DsdiffNativeFrom50ms", true, true, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures

TEST(ServeE2E, PlayFailuresAnswerAckAndPlayFailedWithTheirText) {
    fx::TempDir dir;
    const std::string flac = make_flac(dir, "ok.flac", 44100, 0.2);
    const std::string dsf = dir.file("ok.dsf");
    {
        fx::DsfOptions o;
        o.channel_bytes = fx::dsd_pattern(2, 2000);
        ASSERT_TRUE(fx::write_dsf(dsf, o));
    }
    const std::string dst = dir.file("dst.dff");
    {
        fx::DsdiffOptions o;
        o.channel_bytes = fx::dsd_pattern(2, 2000);
        // Format identifiers in DSDIFF have four characters, so the trailing space belongs to the
        // name. Only the label says DST; the data is the plain pattern, which is enough because
        // the file must be refused before it plays.
        o.compression = "DST ";
        ASSERT_TRUE(fx::write_dsdiff(dst, o));
    }
    const std::string matroska = dir.file("tone.mka");
    {
        fx::EncodeOptions o;
        o.kind = fx::Encoded::Matroska;
        o.samples = fx::sine_tone(44100, 2, 4410);
        ASSERT_EQ(fx::encode_audio(matroska, o), "");
    }

    // The files x.dsf and x.DSF are never created, yet their errors concern the mode and not a
    // missing file: the DSD checks go by the extension, in either case, and come before the file
    // is opened. The mode itself is case-sensitive, so "DoP" counts as no mode. The rate failure
    // comes from DoP needing 176400 frames per second with the device limited to 96000.
    struct Case {
        Json command;
        std::map<std::string, std::string> env;
        std::string error;  // exact, or a prefix when it ends in "*"
    } cases[] = {
        {play(dir.file("missing.flac")), {}, "cannot open file: No such file or directory"},
        {play(matroska), {}, "unsupported file: *"},
        {play(flac, true, {{"deviceId", "other"}}), {}, "device not found: other"},
        {play(dir.file("x.dsf")), {},
         "dsd_mode_required: DSD files play as DoP or native DSD; the server converts them otherwise"},
        {play(dir.file("x.DSF"), false, {{"dsd", "dop"}}), {}, "dsd_requires_exclusive: DSD output needs exclusive mode"},
        {play(dsf, true, {{"dsd", "DoP"}}), {},
         "dsd_mode_required: DSD files play as DoP or native DSD; the server converts them otherwise"},
        {play(dsf, true, {{"dsd", "dop"}}), {{"CORVANE_AUDIO_NULL_BUSY", "1"}},
         "dsd_requires_exclusive: another app is using the device"},
        {play(dsf, true, {{"dsd", "native"}}), {{"CORVANE_AUDIO_NULL_DSD_NATIVE", "0"}},
         "dsd_native_unsupported: native DSD is not available on this device; use DoP"},
        {play(dsf, true, {{"dsd", "dop"}}), {{"CORVANE_AUDIO_NULL_MAX_RATE", "96000"}},
         "dsd_rate_unsupported: the device does not accept DoP at 176.4 kHz"},
        {play(dst, true, {{"dsd", "dop"}}), {},
         "dsd_dst_unsupported: DST-compressed DSDIFF is not supported for DSD output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.dump());
        // Each case gets its own engine, since the environment that shapes the null device is
        // handed over when the process starts.
        EngineProcess engine({"serve", "--backend", "null"}, c.env);
        ASSERT_EQ(engine.read_line().value_or(""), kHello);
        Json command = c.command;
        command["id"] = "p";
        engine.send(command);
        Json ack = engine.read_event();
        Json error = engine.read_event();
        EXPECT_EQ(ack["ok"], false);
        EXPECT_EQ(ack["id"], "p");
        EXPECT_EQ(error["code"], "play_failed");
        // A refused play is answered twice, by a failed ack and then by an error event, and both
        // must carry the same text.
        EXPECT_EQ(error["message"], ack["error"]);
        const std::string got = ack.value("error", "");
        // Drops the star and compares that many characters: "unsupported file: *" checks the first
        // 18 and leaves the rest of the message open.
        if (c.error.back() == '*') {
            EXPECT_EQ(got.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1));
        } else {
            EXPECT_EQ(got, c.error);
        }
        // A refused command must not end the engine or leave it half started: it still answers,
        // and it reports stopped.
        engine.send(R"({"cmd":"status"})");
        EXPECT_EQ(engine.read_line().value_or(""), kAckOk);
        EXPECT_EQ(engine.read_line().value_or(""), kStatusStopped);
        EXPECT_EQ(lines_until_quit(engine).size(), 1u);
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

// Runs at normal speed, so the 8 s file is still playing when the next play command arrives.
TEST(ServeE2E, FailedSecondPlayLeavesNothingPlaying) {
    fx::TempDir dir;
    const std::string flac = make_flac(dir, "ok.flac", 44100, 8);
    EngineProcess engine({"serve", "--backend", "null"});
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(flac));
    engine.read_until([](const Json& e) { return is_event(e, "state"); });
    // A second file replaces the first without a "state" for the old one.
    engine.send(play(flac));
    // Positions of the first file may still come in and are filtered out. A "stopped" for the old
    // file would end this read early and show up as the last state, which must be "playing".
    auto second = engine.read_until([](const Json& e) { return is_event(e, "state"); });
    std::vector<std::string> kinds;
    for (const auto& e : second) {
        if (!is_event(e, "position")) kinds.push_back(e["event"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"ack", "ready", "state"}));
    EXPECT_EQ(second.back()["state"], "playing");
    // The failing play has already ended the previous playback: the status is stopped rather than
    // playing on with the old file.
    engine.send(play(dir.file("gone.flac")));
    auto failed = engine.read_until([](const Json& e) { return is_event(e, "error"); });
    EXPECT_EQ(failed.back()["code"], "play_failed");
    engine.send(R"({"cmd":"status"})");
    auto status = engine.read_until([](const Json& e) { return is_event(e, "status"); });
    EXPECT_EQ(status.back().dump(), kStatusStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
}

TEST(ServeE2E, ReadFailureDuringPlaybackIsReportedAsDecodeFailed) {
    fx::TempDir dir;
    const std::string dsf = dir.file("cut.dsf");
    fx::DsfOptions o;
    // Two channels of 40000 bytes make 80000 bytes of data, but the file is cut at 60000. The play
    // is accepted and the failure comes up only once reading reaches the cut.
    o.channel_bytes = fx::dsd_pattern(2, 40000);
    o.truncate_to = 60000;  // the header promises more data than the file holds
    ASSERT_TRUE(fx::write_dsf(dsf, o));
    EngineProcess engine({"serve", "--backend", "null"}, fast());
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(dsf, true, {{"dsd", "dop"}}));
    auto events = engine.read_until([](const Json& e) { return is_event(e, "error"); });
    ASSERT_TRUE(is_event(events.back(), "error"));
    EXPECT_EQ(events.back().dump(),
              R"({"code":"decode_failed","event":"error","message":"read failed: failed to fill whole buffer"})");
    // A playback that breaks off must not look like one that finished: the error takes the place
    // of "ended", and the stopped state still follows.
    for (const auto& e : events) EXPECT_FALSE(is_event(e, "ended"));
    EXPECT_EQ(engine.read_line().value_or(""), kStopped);
    EXPECT_EQ(lines_until_quit(engine).size(), 1u);
}

// ---------------------------------------------------------------------------
// Ending the engine during playback

TEST(ServeE2E, QuitDuringPlaybackAcksAndExits) {
    fx::TempDir dir;
    const std::string flac = make_flac(dir, "ok.flac", 44100, 8);
    EngineProcess engine({"serve", "--backend", "null"});
    ASSERT_EQ(engine.read_line().value_or(""), kHello);
    engine.send(play(flac));
    engine.read_until([](const Json& e) { return is_event(e, "state"); });
    engine.send(R"({"cmd":"quit","id":"q"})");
    // The ack of the play was consumed by the read before, so the first ack found here belongs to
    // the quit. Nothing may come after it, not even a stopped state for the file that was playing.
    auto events = engine.read_until([](const Json& e) { return is_event(e, "ack"); });
    EXPECT_EQ(events.back().dump(), R"({"event":"ack","id":"q","ok":true})");
    EXPECT_TRUE(engine.read_rest().empty());
    EXPECT_EQ(engine.wait_exit(), 0);
}

// A signal ends the engine without any farewell: no ack, no "ended" and no stopped state, and the
// exit status is 0 as after a quit.
TEST(ServeE2E, TerminationSignalsEndPlaybackQuietlyWithStatusZero) {
    fx::TempDir dir;
    const std::string flac = make_flac(dir, "ok.flac", 44100, 8);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        EngineProcess engine({"serve", "--backend", "null"});
        ASSERT_EQ(engine.read_line().value_or(""), kHello);
        engine.send(play(flac));
        engine.send(R"({"cmd":"pause"})");  // no periodic positions from here on
        auto paused = engine.read_until([](const Json& e) { return e.value("state", "") == "paused"; });
        ASSERT_FALSE(paused.empty());
        engine.signal(sig);
        EXPECT_EQ(engine.wait_exit(), 0);
        // Reading after the exit still works because a pipe keeps what was written to it until it
        // is read.
        EXPECT_TRUE(engine.read_rest().empty());
    }
    {
        // While playing, only periodic positions may still come out before it ends.
        EngineProcess engine({"serve", "--backend", "null"});
        ASSERT_EQ(engine.read_line().value_or(""), kHello);
        engine.send(play(flac));
        engine.read_until([](const Json& e) { return is_event(e, "position"); });
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait_exit(), 0);
        // Parsing throws on an incomplete line, so this also requires that the signal does not cut
        // an event off in the middle.
        for (const auto& line : engine.read_rest()) EXPECT_TRUE(is_event(Json::parse(line), "position")) << line;
    }
}

}  // namespace
}  // namespace corvane::audio::testing
