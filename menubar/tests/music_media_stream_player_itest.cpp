// The Qt Multimedia player behind LocalAudioPlayer, in this process, heard
// through a private PulseAudio null sink: a stream the hub stand-in ends is
// reported, opened again and heard again; a server that never answers does
// not hold up the application's event loop.
#include "hub_stub.h"
#include "hub_test_env.h"
#include "music/local_audio_player.h"
#include "music/media_stream_player.h"
#include "null_sink_session.h"

#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Qt's FFmpeg media plug-in keeps the codec options of every stream it opens
// (see scripts/lsan-media.supp, which the application's tests use).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:av_dict_set\nleak:av_strdup\nleak:av_malloc\n";
}

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::NullSinkSession;

class MediaStreamPlayerTest : public ::testing::Test {
protected:
    // One sound server for the process: Qt connects to it once.
    static void SetUpTestSuite()
    {
        sound = new NullSinkSession;
        qputenv("PULSE_SERVER", QByteArray::fromStdString(sound->serverAddress()));
        preferFfmpegMediaBackend();
    }
    static void TearDownTestSuite()
    {
        delete sound;
        sound = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sound->ok()) << sound->log(); }

    static NullSinkSession* sound;
};

NullSinkSession* MediaStreamPlayerTest::sound = nullptr;

QJsonObject localOutput(const char* playback)
{
    const QJsonObject active{{"targetId", "corvane_local_player"},
                             {"targetType", "built_in_player"},
                             {"streamUrl", hubstub::kToneStreamRoute},
                             {"playback", playback}};
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", active}}}};
}

TEST_F(MediaStreamPlayerTest, AnEndedStreamIsOpenedAgainAndHeardAgain)
{
    hubstub::HubStub stub;
    stub.start();
    const QUrl base(QString::fromStdString(stub.baseUrl() + "/"));
    LocalAudioPlayer player(&MediaStreamPlayer::create);
    auto loudFrom = [&](std::size_t from) { return sound->firstFrameAbove(from, 2000).has_value(); };

    player.sync(localOutput("playing"), base);
    ASSERT_TRUE(testing::pumpUntil([&] { return loudFrom(0); }, 60s)) << sound->log();
    EXPECT_EQ(stub.toneStreamRequests(), 1u);

    // The stand-in ends the stream: once what was sent has played, the player
    // reports it and the address is opened again a second later.
    stub.closeToneStreams();
    ASSERT_TRUE(testing::pumpUntil([&] { return stub.toneStreamRequests() == 2; }, 60s));
    const std::size_t reopened = sound->recordedFrames();
    EXPECT_TRUE(testing::pumpUntil([&] { return loudFrom(reopened); }, 60s));
    EXPECT_TRUE(player.hasPlayer());
    EXPECT_TRUE(player.isPlaying());

    player.stop();
    testing::pumpFor(1s);
    EXPECT_LT(testing::rmsLevel(sound->lastSamples(200ms)), 30);
    EXPECT_EQ(stub.toneStreamRequests(), 2u);
}

TEST_F(MediaStreamPlayerTest, AServerThatNeverAnswersHoldsOnlyThePlayersThread)
{
    // Accepts connections in its backlog and never answers them.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/stream.wav").arg(ntohs(address.sin_port)));

    // Gives up on the test after 20 s, so that a player that waits for the
    // server on the caller's thread fails the test instead of hanging it.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> gaveUp{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!released.wait_for(lock, 20s, [&] { return release; })) {
            gaveUp = true;
        }
        ::close(server);  // the waiting connection is refused now, and the player's thread ends
    });

    auto player = MediaStreamPlayer::create(url);
    player->play();
    player->setVolume(0.5f);
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; });
    auto connected = [&] {
        pollfd entry{server, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    };
    EXPECT_TRUE(testing::pumpUntil([&] { return loopRan && connected(); }, 20s));
    EXPECT_FALSE(gaveUp) << "the event loop waited for the server";
    EXPECT_FLOAT_EQ(player->volume(), 0.5f);

    // Dropping the player does not wait for the server either.
    player.reset();
    EXPECT_FALSE(gaveUp);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    watchdog.join();
    testing::pumpFor(500ms);
}

}  // namespace
}  // namespace corvane::menubar
