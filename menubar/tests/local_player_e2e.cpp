// The real CorvaneMenuBar (offscreen) against the hub stand-in, heard through
// a private PulseAudio null sink: the built-in output's tone plays, follows
// the hub's volume, pause and resume on the same stream, and stops for
// another owner, an unavailable player and another output; a file address
// plays nothing and asks for nothing; a library track in an MP4 file whose
// index sits at the end is heard, with a proxy in the environment. A track
// that ends stays silent while the hub still says "playing"; a stream that
// stalls goes on from where it stopped; a long file behind redirects costs
// the application no more memory than the same file asked for directly.
//
// Refreshes that follow a state event are spaced 20 s apart while the menu is
// closed, so each step takes the time from the application's fetch of the
// new state, not from the event.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"
#include "null_sink_session.h"
#include "stream_file_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::NullSinkSession;
using testing::StreamFileServer;
using testing::TempFolder;
using testing::waitUntil;

// Generous: the sanitizer build starts slowly on a loaded machine.
constexpr auto kWait = 90s;
constexpr int kRate = NullSinkSession::kSampleRate;
// The stand-in's tone is at half of full scale: an RMS of about 11,585.
constexpr double kHeard = 3000;
constexpr double kSilent = 30;

// The sample home with its built-in output active, as CHANGES (members of the
// active player) say.
json homeWithLocalOutput(const json& changes)
{
    json home = hubstub::sampleHomeState();
    json active = hubstub::sampleLocalPlayer();
    active.update(changes);
    home["musicPlayer"]["activePlayer"] = active;
    return home;
}

class LocalPlayerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sound.ok()) << "no sound server\n" << sound.log();
        ASSERT_FALSE(home.path().empty());
    }

    // Serves STATE and starts the application, with EXTRA in its environment.
    void launch(const json& state, const std::map<std::string, std::optional<std::string>>& extra = {})
    {
        stub.setState(state);
        stub.start();
        testing::prepareMenuBarHome(home, stub.token());
        // System libraries keep a few allocations until exit, and so does Qt's
        // FFmpeg plug-in for every stream it opens.
        const auto scripts = testing::scriptsFolder();
        ASSERT_TRUE(std::filesystem::exists(scripts / "lsan-media.supp")) << scripts;
        std::ofstream(home.file("lsan.supp")) << testing::readTextFile(scripts / "lsan.supp")
                                              << testing::readTextFile(scripts / "lsan-media.supp");
        std::map<std::string, std::optional<std::string>> variables{
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_MEDIA_BACKEND", std::nullopt},  // the application's own choice
            {"PULSE_SERVER", sound.serverAddress()},
            {"LSAN_OPTIONS", "suppressions=" + home.file("lsan.supp") + ":print_suppressions=0"}};
        for (const auto& [name, value] : extra) {
            variables[name] = value;
        }
        const testing::Env env = testing::menuBarEnvironment(home, stub.baseUrl(), std::nullopt, variables);
        app = std::make_unique<ChildProcess>(std::vector<std::string>{testing::menuBarBinary()}, env,
                                             home.file("app.log"));
    }

    void quit()
    {
        app->signal(SIGTERM);
        const auto status = app->wait(kWait);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << logs();
    }

    std::string logs() const { return testing::readTextFile(home.file("app.log")) + sound.log(); }

    // Serves the home with CHANGES to its built-in output (or STATE), tells the
    // application, and returns the recorded frame at which it fetched it.
    std::size_t publish(const json& state)
    {
        const std::size_t fetches = stub.requestsTo("GET", "state").size();
        stub.setState(state);
        stub.pushStateChanged();
        EXPECT_TRUE(stub.waitForRequests("GET", "state", fetches + 1, kWait)) << "no refresh\n" << logs();
        return sound.recordedFrames();
    }

    // The level of half a second heard from AFTER past frame FROM.
    double levelAfter(std::size_t from, std::chrono::milliseconds after)
    {
        const std::size_t first = from + static_cast<std::size_t>(after.count() * kRate / 1000);
        const std::size_t count = kRate / 2;
        EXPECT_TRUE(waitUntil(kWait, [&] { return sound.recordedFrames() >= first + count; }));
        return testing::rmsLevel(sound.samples(first, count));
    }

    NullSinkSession sound;
    TempFolder home;
    hubstub::HubStub stub;
    std::unique_ptr<ChildProcess> app;
};

TEST_F(LocalPlayerEndToEnd, TheBuiltInOutputIsHeardAndFollowsTheHub)
{
    launch(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}}));
    // Playing at full volume: the tone.
    ASSERT_TRUE(waitUntil(kWait, [&] { return testing::rmsLevel(sound.lastSamples(200ms)) > kHeard; }))
        << "no sound\n" << logs();
    const double full = levelAfter(sound.recordedFrames(), 0ms);
    const auto heard = sound.lastSamples(500ms);
    EXPECT_GT(full, 8000);
    EXPECT_NEAR(testing::dominantFrequency(heard, kRate), 440, 6);
    EXPECT_EQ(stub.toneStreamRequests(), 1u);

    // Volume 50 lowers the level, on the same stream.
    std::size_t fetched = publish(homeWithLocalOutput({{"playback", "playing"}, {"volume", 50}}));
    const double half = levelAfter(fetched, 1500ms);
    EXPECT_GT(half / full, 0.35) << half << " against " << full;
    EXPECT_LT(half / full, 0.65) << half << " against " << full;

    // Paused: silent within 2 s, and no new request.
    fetched = publish(homeWithLocalOutput({{"playback", "paused"}, {"volume", 100}}));
    EXPECT_LT(levelAfter(fetched, 2000ms), kSilent) << logs();

    // Playing again: the same stream resumes.
    fetched = publish(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}}));
    EXPECT_GT(levelAfter(fetched, 1500ms), 0.8 * full) << logs();
    EXPECT_EQ(stub.toneStreamRequests(), 1u) << "the resume opened the stream again";

    // Another client owns the local playback: silent.
    fetched = publish(homeWithLocalOutput(
        {{"playback", "playing"}, {"volume", 100}, {"metadata", {{"localPlaybackOwnerId", "browser-tab-3"}}}}));
    EXPECT_LT(levelAfter(fetched, 2000ms), kSilent) << logs();

    // Back (a new stream), then the music player turns unavailable: silent.
    fetched = publish(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}}));
    EXPECT_GT(levelAfter(fetched, 1500ms), 0.8 * full) << logs();
    EXPECT_EQ(stub.toneStreamRequests(), 2u);
    json unavailable = homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}});
    unavailable["musicPlayer"]["available"] = false;
    fetched = publish(unavailable);
    EXPECT_LT(levelAfter(fetched, 2000ms), kSilent) << logs();

    // Back again, then another output becomes the active one: silent.
    fetched = publish(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}}));
    EXPECT_GT(levelAfter(fetched, 1500ms), 0.8 * full) << logs();
    EXPECT_EQ(stub.toneStreamRequests(), 3u);
    fetched = publish(hubstub::sampleHomeState());
    EXPECT_LT(levelAfter(fetched, 2000ms), kSilent) << logs();

    // A file address on the built-in output: nothing heard, nothing asked for.
    const std::string file = home.file("tone.wav");
    std::ofstream(file, std::ios::binary) << testing::wavToneFile(5);
    fetched = publish(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}, {"streamUrl", "file://" + file}}));
    EXPECT_LT(levelAfter(fetched, 2500ms), kSilent) << logs();
    EXPECT_EQ(stub.toneStreamRequests(), 3u);

    quit();
}

TEST_F(LocalPlayerEndToEnd, ALibraryTrackWithItsIndexAtTheEndIsHeardPastAProxy)
{
    // A track of the hub's library as ffmpeg writes it by default: the player
    // reads its index at the end before the audio, over byte ranges.
    const std::string track = testing::aacToneFileIndexAtEnd(20);
    ASSERT_FALSE(track.empty()) << "ffmpeg could not encode the tone";
    const std::string path = "/media-services/library/stream/a1b2c3";
    hubstub::ScriptedReply file = hubstub::ScriptedReply::text(track, 200, "audio/mp4");
    file.byteRanges = true;
    stub.script("GET", path, file);
    // A proxy that is not there: the application's requests on the loopback
    // go direct, the player's too.
    launch(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}, {"contentType", "track"}, {"streamUrl", path}}),
           {{"http_proxy", "http://127.0.0.1:9"}, {"no_proxy", std::nullopt}});

    ASSERT_TRUE(waitUntil(kWait, [&] { return testing::rmsLevel(sound.lastSamples(200ms)) > kHeard; }))
        << "no sound\n" << logs();
    const std::size_t heard = sound.recordedFrames();
    EXPECT_GT(levelAfter(heard, 500ms), 8000);
    EXPECT_NEAR(testing::dominantFrequency(sound.samples(heard, kRate / 2), kRate), 440, 6);
    std::size_t ranges = 0;
    for (const auto& request : stub.requests()) {
        if (request.path == path) {
            ranges += request.header("Range").has_value();
            EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value());
        }
    }
    EXPECT_GE(ranges, 1u) << "the player never asked for a range";
    quit();
}

TEST_F(LocalPlayerEndToEnd, ATrackThatEndsStaysSilentWhileTheHubSaysPlaying)
{
    const std::string path = "/media-services/library/stream/short-5s.wav";
    hubstub::ScriptedReply file = hubstub::ScriptedReply::text(testing::wavToneFile(5), 200, "audio/wav");
    file.byteRanges = true;
    stub.script("GET", path, file);
    const json playing = homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}, {"streamUrl", path}});
    auto fetches = [&] {
        std::size_t count = 0;
        for (const auto& request : stub.requests()) {
            count += request.path == path;
        }
        return count;
    };
    launch(playing);
    ASSERT_TRUE(waitUntil(kWait, [&] { return testing::rmsLevel(sound.lastSamples(200ms)) > kHeard; }))
        << "no sound\n" << logs();
    const std::size_t heard = sound.recordedFrames();
    ASSERT_TRUE(waitUntil(kWait, [&] { return testing::rmsLevel(sound.lastSamples(500ms)) < kSilent; }))
        << "not silent at its end\n" << logs();
    const std::size_t ended = sound.recordedFrames();
    const std::size_t fetched = fetches();

    // The hub still says "playing", and the application fetches it again:
    // nothing changes.
    const std::size_t refreshed = publish(playing);
    EXPECT_TRUE(waitUntil(kWait, [&] { return sound.recordedFrames() >= refreshed + 10 * kRate; }));
    std::printf("[ figures  ] heard for %.1f s; %zu requests for the track at its end, %zu 10 s after a refresh\n",
                static_cast<double>(ended - heard) / kRate, fetched, fetches());
    EXPECT_EQ(fetches(), fetched) << "the track was fetched again";
    EXPECT_FALSE(sound.firstFrameAbove(ended, 2000).has_value()) << "heard again after its end";
    quit();
}

TEST_F(LocalPlayerEndToEnd, AStalledStreamGoesOnFromWhereItStopped)
{
    // Two seconds at 440 Hz, then eight at 880 Hz; the server stops where the
    // 880 Hz part begins and holds the connection open.
    const std::string track = home.file("track.wav");
    std::ofstream(track, std::ios::binary) << testing::twoToneTrack();
    constexpr std::uint64_t kStopAt = testing::kTwoToneChange;
    StreamFileServer server;
    ASSERT_TRUE(server.ok());
    server.serveFile("/track.wav", track, "audio/wav");
    server.stopAt("/track.wav", kStopAt, false);

    launch(homeWithLocalOutput({{"playback", "playing"}, {"volume", 100}, {"streamUrl", server.url("/track.wav")}}));
    ASSERT_TRUE(waitUntil(kWait, [&] { return testing::rmsLevel(sound.lastSamples(200ms)) > kHeard; }))
        << "no sound\n" << logs();
    const std::size_t heard = sound.recordedFrames() - kRate / 5;

    // The rest of the first part, the stall (the relay waits 10 s for the
    // server), the second part, and some.
    ASSERT_TRUE(waitUntil(kWait, [&] { return sound.recordedFrames() >= heard + 24 * kRate; }));
    const testing::TwoTonesHeard tones =
        testing::hearTwoTones(sound.samples(heard, 24 * kRate), kRate, 440, 880, kHeard);
    std::printf("[ figures  ] requests with ranges%s; loud quarter seconds at%s Hz\n",
                server.rangesAskedFor("/track.wav").c_str(), tones.tones.c_str());
    // The 440 Hz part, then the 880 Hz part whole, and never the start again
    // once past the stall.
    EXPECT_GE(tones.firstBefore, 6) << "the first part was not heard";
    EXPECT_GE(tones.secondAfter, 28) << "the part after the stall was not heard whole";
    EXPECT_EQ(tones.firstAfter, 0) << "the start was heard again";
    const auto asked = server.requestsFor("/track.wav");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.back().range, "bytes=" + std::to_string(kStopAt) + "-" + std::to_string(kStopAt + 8 * 2 * kRate - 1))
        << "not asked for the rest";
    quit();
}

TEST_F(LocalPlayerEndToEnd, ALongFileBehindRedirectsCostsNoMoreThanADirectOne)
{
    testing::LoopbackCertificate certificate(false);
    ASSERT_TRUE(certificate.ok()) << "no certificate";
    const testing::RedirectedLongFile file(home.path(), certificate);
    ASSERT_TRUE(file.ok());
    const auto& ways = file.ways();
    auto state = [](const std::string& url, const char* playback) {
        return homeWithLocalOutput({{"playback", playback}, {"volume", 100}, {"streamUrl", url}});
    };
    launch(state(ways[0].url, "playing"), {{"SSL_CERT_FILE", certificate.certificateFile()}});
    ASSERT_TRUE(waitUntil(kWait, [&] { return file.bodyBytesSent() > 0; })) << logs();

    // The most the application's memory grew from the start of a way while it
    // played 6 s and while it was paused 6 s.
    auto mostGrown = [&](std::uint64_t from, std::chrono::seconds duration) {
        std::int64_t most = 0;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, static_cast<std::int64_t>(testing::residentBytesOf(app->pid())) -
                                      static_cast<std::int64_t>(from));
            struct timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        }
        return most;
    };
    std::int64_t direct = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const std::uint64_t before = testing::residentBytesOf(app->pid());
        if (&way != &ways[0]) {
            publish(state(way.url, "playing"));
        }
        const std::int64_t playing = mostGrown(before, 6s);
        publish(state(way.url, "paused"));
        const std::int64_t paused = std::max(playing, mostGrown(before, 6s));
        std::printf("[ figures  ] %s: %.1f MB more resident playing, %.1f MB playing and paused\n", way.name,
                    playing / 1e6, paused / 1e6);
        if (&way == &ways[0]) {
            direct = paused;
        } else {
            // A few MB of the allocator's and the sanitizer's own either way;
            // the whole file would be 300 MB.
            EXPECT_LT(paused, direct + 24 * 1024 * 1024) << "direct: " << direct / 1e6 << " MB";
        }
    }
    EXPECT_FALSE(file.secure().requestsFor("/long.wav").empty()) << "never reached the https server";
    quit();
}

}  // namespace
}  // namespace corvane::menubar
