// The Qt Multimedia player behind LocalAudioPlayer, in this process, heard
// through a private PulseAudio null sink: a stream the hub stand-in ends is
// reported, opened again and heard again; a server that never answers does
// not hold up the application's event loop, and players of streams that never
// answered leave no thread and no descriptor behind; redirects are followed
// within http and https only.
#include "hub_manual_clock.h"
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
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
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

// A loopback server that accepts every connection and never answers; it
// lets go of a connection once its client has.
class SilentServer {
public:
    SilentServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
              && ::listen(listener_, 64) == 0 && ::pipe2(wake_, O_CLOEXEC) == 0;
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (ok_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~SilentServer()
    {
        if (thread_.joinable()) {
            (void)::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : held_) {
            ::close(fd);
        }
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    bool ok() const { return ok_; }
    QUrl url(int index) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/silent-%2.wav").arg(port_).arg(index));
    }
    std::size_t accepted() const { return accepted_; }
    std::size_t held() const { return heldCount_; }

private:
    void run()
    {
        for (;;) {
            std::vector<pollfd> entries{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (int fd : held_) {
                entries.push_back({fd, POLLIN, 0});
            }
            if (::poll(entries.data(), entries.size(), -1) < 0 || entries[0].revents != 0) {
                return;
            }
            if (entries[1].revents & POLLIN) {
                if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    held_.push_back(fd);
                    ++accepted_;
                }
            }
            for (std::size_t i = 2; i < entries.size(); ++i) {
                char buffer[4096];
                if (entries[i].revents != 0 && ::recv(entries[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    ::close(entries[i].fd);
                    std::erase(held_, entries[i].fd);
                }
            }
            heldCount_ = held_.size();
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::vector<int> held_;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> heldCount_{0};
    std::thread thread_;
};

std::size_t entriesIn(const char* folder)
{
    std::error_code error;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, error),
                                                  std::filesystem::directory_iterator()));
}

// Threads of stream players alive.
std::size_t playerThreads()
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::FILE* file = std::fopen((task.path() / "comm").c_str(), "r");
        char name[32] = {};
        if (file != nullptr) {
            count += std::fgets(name, sizeof name, file) != nullptr && std::string_view(name) == "local-player\n";
            std::fclose(file);
        }
    }
    return count;
}

struct ProcessCounts {
    std::size_t threads = entriesIn("/proc/self/task");
    std::size_t descriptors = entriesIn("/proc/self/fd");
};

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

TEST_F(MediaStreamPlayerTest, RedirectsAreFollowedWithinHttpAndHttpsOnly)
{
    hubstub::HubStub hub;
    hubstub::HubStub elsewhere;  // another port
    hub.start();
    elsewhere.start();
    QUrl origin(QString::fromStdString(hub.baseUrl()));
    origin.setPath(QString());
    auto redirect = [](const std::string& location) {
        hubstub::ScriptedReply reply = hubstub::ScriptedReply::text("", 302);
        reply.headers.push_back({"Location", location});
        return reply;
    };
    hub.script("GET", "/moved.wav", redirect(elsewhere.baseUrl() + "/" + hubstub::kToneStreamRoute));
    hub.script("GET", "/to-file.wav", redirect("file:///etc/passwd"));

    const std::size_t from = sound->recordedFrames();
    auto moved = MediaStreamPlayer::create(origin.resolved(QUrl(QStringLiteral("/moved.wav"))));
    moved->play();
    EXPECT_TRUE(testing::pumpUntil([&] { return sound->firstFrameAbove(from, 2000).has_value(); }, 60s))
        << sound->log();
    EXPECT_EQ(elsewhere.toneStreamRequests(), 1u);
    for (const auto& request : elsewhere.requests()) {
        EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value());
    }
    moved.reset();

    bool failed = false;
    auto toFile = MediaStreamPlayer::create(origin.resolved(QUrl(QStringLiteral("/to-file.wav"))));
    toFile->setFailureHandler([&] { failed = true; });
    toFile->play();
    EXPECT_TRUE(testing::pumpUntil([&] { return failed; }));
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

TEST_F(MediaStreamPlayerTest, PlayersOfStreamsThatNeverAnsweredLeaveNothingBehind)
{
    SilentServer server;
    ASSERT_TRUE(server.ok());
    // Each player is dropped once its stream's server has the connection (the
    // hub named another address), as the local player does.
    auto playAndDrop = [&](int index) {
        auto player = MediaStreamPlayer::create(server.url(index));
        player->play();
        const bool connected = testing::pumpUntil([&] { return server.accepted() > static_cast<std::size_t>(index); });
        player.reset();
        return connected;
    };
    auto settled = [&](const ProcessCounts& limit) {
        return testing::pumpUntil([&] {
            const ProcessCounts now;
            return server.held() == 0 && now.threads <= limit.threads && now.descriptors <= limit.descriptors;
        }, std::chrono::seconds(30));
    };
    // The first player brings up what the process keeps (the sound server's
    // connection, the network's threads).
    ASSERT_TRUE(playAndDrop(0));
    settled(ProcessCounts());
    testing::pumpFor(500ms);
    const ProcessCounts before;

    for (int index = 1; index <= 30; ++index) {
        ASSERT_TRUE(playAndDrop(index)) << "address " << index << ", " << server.accepted() << " connections, "
                                        << server.held() << " open";
    }
    EXPECT_TRUE(settled(before));
    const ProcessCounts after;
    EXPECT_EQ(server.held(), 0u) << "connections to the silent server still open";
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.descriptors, before.descriptors);
}

TEST_F(MediaStreamPlayerTest, AStreamThatDoesNotStartInTimeIsGivenUpAndOpenedAgainLater)
{
    SilentServer server;
    ASSERT_TRUE(server.ok());
    testing::ManualClock clock;
    LocalAudioPlayer player([&](const QUrl& url) -> std::unique_ptr<AudioStreamPlayer> {
        return std::make_unique<MediaStreamPlayer>(url, MediaStreamPlayer::kStartTimeout, clock);
    }, clock);
    QJsonObject state = localOutput("playing");
    QJsonObject music = state.value("musicPlayer").toObject();
    QJsonObject active = music.value("activePlayer").toObject();
    active.insert("streamUrl", server.url(0).toString());
    music.insert("activePlayer", active);
    state.insert("musicPlayer", music);

    player.sync(state, QUrl(QStringLiteral("http://127.0.0.1:1/app/os/mac-control/")));
    ASSERT_TRUE(testing::pumpUntil([&] { return server.accepted() == 1; }));
    EXPECT_TRUE(player.hasPlayer());
    EXPECT_EQ(playerThreads(), 1u);

    // Not started in time: given up, and the player with its thread and
    // connections goes, until its retry a second later.
    clock.advance(MediaStreamPlayer::kStartTimeout);
    EXPECT_TRUE(testing::pumpUntil([&] { return !player.hasPlayer() && server.held() == 0 && playerThreads() == 0; }))
        << server.held() << " connections open, " << playerThreads() << " player threads";
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(testing::pumpUntil([&] { return server.accepted() == 2; }));
    EXPECT_TRUE(player.hasPlayer());

    player.stop();
    EXPECT_TRUE(testing::pumpUntil([&] { return server.held() == 0 && playerThreads() == 0; }));
}

}  // namespace
}  // namespace corvane::menubar
