// The Qt Multimedia player behind LocalAudioPlayer, in this process, heard
// through a private PulseAudio null sink: a stream that ends falls silent and
// is not fetched again while the hub says "playing"; a stream that stalls or
// breaks off goes on from the byte where it stopped; a server that never
// answers does not hold up the application's event loop, and players of
// streams that never answered leave no thread and no descriptor behind; the
// relay between the player and the stream passes byte ranges and every
// connection of its player on, answers nobody else, follows redirects as a
// browser would, and its player goes past any proxy. The relay holds no more
// than its small buffer behind a paused player whatever the server speaks
// (HTTP/2 included) and behind redirects (to https and other hosts too), and
// connections that never send a request can neither keep the player's out nor
// stay long.
#include "hub_manual_clock.h"
#include "hub_stub.h"
#include "hub_test_env.h"
#include "music/local_audio_player.h"
#include "music/media_stream_player.h"
#include "music/stream_relay.h"
#include "null_sink_session.h"
#include "stream_file_server.h"

#include <QFile>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
using testing::LoopbackCertificate;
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

TEST_F(MediaStreamPlayerTest, AStreamThatEndsFallsSilentAndIsNotFetchedAgain)
{
    hubstub::HubStub stub;
    stub.start();
    const QUrl base(QString::fromStdString(stub.baseUrl() + "/"));
    // A short track, served as a file server serves it.
    constexpr const char* kShortTrack = "/media-services/library/stream/short-track.wav";
    hubstub::ScriptedReply file = hubstub::ScriptedReply::text(testing::wavToneFile(3), 200, "audio/wav");
    file.byteRanges = true;
    stub.script("GET", kShortTrack, file);

    struct Row {
        const char* name;
        QJsonObject state;
        std::function<std::size_t()> requests;
        // Ends the stream once it is heard (nothing for a track that ends).
        std::function<void()> end;
    };
    QJsonObject track = localOutput("playing");
    {
        QJsonObject music = track.value("musicPlayer").toObject();
        QJsonObject active = music.value("activePlayer").toObject();
        active.insert("streamUrl", QString::fromLatin1(kShortTrack));
        music.insert("activePlayer", active);
        track.insert("musicPlayer", music);
    }
    const Row rows[] = {
        {"a live stream its server ends", localOutput("playing"), [&] { return stub.toneStreamRequests(); },
         [&] { stub.closeToneStreams(); }},
        {"a track that plays to its end", track,
         [&] {
             std::size_t count = 0;
             for (const auto& request : stub.requests()) {
                 count += request.path == kShortTrack;
             }
             return count;
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalAudioPlayer player(&MediaStreamPlayer::create);
        const std::size_t from = sound->recordedFrames();
        player.sync(row.state, base);
        ASSERT_TRUE(testing::pumpUntil([&] { return sound->firstFrameAbove(from, 2000).has_value(); }, 60s))
            << sound->log();
        if (row.end) {
            row.end();
        }
        // Silent once what came has played; the hub still says "playing" and
        // its refreshes change nothing.
        ASSERT_TRUE(testing::pumpUntil([&] { return testing::rmsLevel(sound->lastSamples(500ms)) < 30; }, 60s));
        const std::size_t fetched = row.requests();
        const std::size_t ended = sound->recordedFrames();
        for (int refresh = 0; refresh < 4; ++refresh) {
            testing::pumpFor(1500ms);
            player.sync(row.state, base);
        }
        testing::pumpFor(1500ms);
        std::printf("[ figures  ] %s: %zu requests at its end, %zu after 7.5 s more of \"playing\"\n", row.name,
                    fetched, row.requests());
        EXPECT_EQ(row.requests(), fetched) << "fetched again after its end";
        EXPECT_FALSE(sound->firstFrameAbove(ended, 2000).has_value()) << "heard again after its end";
        EXPECT_TRUE(player.hasPlayer());
        EXPECT_TRUE(player.isPlaying());
        player.stop();
    }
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


// One connection to a loopback port, made at once on the calling thread (so
// that it comes before any other made later); the request and the reading of
// the answer, until the other side closes, run on a thread of their own while
// the event loop serves them.
class RawConnection {
public:
    // RECEIVEBUFFER: the size of the socket's receive buffer, when given.
    explicit RawConnection(std::uint16_t port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }

    bool connected() const { return connected_; }
    // Reads no more once LIMIT bytes have come, as a player that stops reading.
    void send(std::string request, std::size_t limit = std::string::npos)
    {
        thread_ = std::thread([this, limit, request = std::move(request)] {
            (void)!::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            char buffer[65536];
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 50) <= 0) {
                    continue;
                }
                const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(got));
                if (received_.size() >= limit) {
                    break;
                }
            }
            done_ = true;
        });
    }
    // Whether the other side closed (or 20 s passed), and what came until then.
    bool done() const { return done_; }
    std::string received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string head() const
    {
        const std::string all = received();
        return all.substr(0, all.find("\r\n\r\n") + 2);
    }
    std::string body() const
    {
        const std::string all = received();
        const auto end = all.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : all.substr(end + 4);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::thread thread_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::string received_;
};

// An https server on 127.0.0.1 that offers HTTP/2 ("h2") before HTTP/1.1 in
// its protocol negotiation, as most https servers do, and then speaks
// HTTP/1.1 only: every request for a path in its redirects gets 302 to that
// address, one for a file it serves gets the file, any other gets 404.
class TlsServer {
public:
    TlsServer()
    {
        if (!certificate_.ok()) {
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate_.certificate());
        configuration.setPrivateKey(certificate_.key());
        configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2,
                                               QSslConfiguration::NextProtocolHttp1_1});
        server_.setSslConfiguration(configuration);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        ok_ = server_.listen(QHostAddress::LocalHost, 0);
    }

    bool ok() const { return ok_; }
    void redirect(const std::string& path, const std::string& to) { redirects_[path] = to; }
    void serve(const std::string& path, const std::string& body, const std::string& type)
    {
        files_[path] = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    // The paths asked for, in order.
    const std::vector<std::string>& asked() const { return asked_; }
    // The protocol each connection agreed on, in order ("" for none).
    const std::vector<std::string>& protocols() const { return protocols_; }

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(&server_);
            if (auto* tls = qobject_cast<QSslSocket*>(socket); tls && tls->isEncrypted()) {
                protocols_.push_back(tls->sslConfiguration().nextNegotiatedProtocol().toStdString());
            }
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray& head = heads_[socket];
                head += socket->readAll();
                if (!head.contains("\r\n\r\n")) {
                    return;
                }
                const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
                const std::string path = words.size() == 3 ? words[1].toStdString() : std::string();
                asked_.push_back(path);
                heads_.erase(socket);
                const auto to = redirects_.find(path);
                const auto file = files_.find(path);
                socket->write(to != redirects_.end()
                                  ? QByteArray::fromStdString("HTTP/1.1 302 Found\r\nLocation: " + to->second +
                                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                              : file != files_.end()
                                  ? QByteArray::fromStdString(file->second)
                                  : QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
                socket->disconnectFromHost();
            });
        }
    }

    LoopbackCertificate certificate_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> files_;
    std::map<QTcpSocket*, QByteArray> heads_;
    std::vector<std::string> asked_;
    std::vector<std::string> protocols_;
    QSslServer server_;
    bool ok_ = false;
};

// nghttpd, nghttp2's server: https on 127.0.0.1 that speaks HTTP/2 and
// nothing else, serving the files of a folder of its own.
class Http2Server {
public:
    Http2Server()
    {
        std::filesystem::create_directory(htdocs());
        if (!certificate_.ok()) {
            return;
        }
        const std::string program = std::filesystem::exists("/usr/sbin/nghttpd") ? "/usr/sbin/nghttpd" : "nghttpd";
        // nghttpd takes a port number of its own: a free one, tried again
        // should another process take it first.
        for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
            port_ = freePort();
            server_ = std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{program, "-a", "127.0.0.1", "-d", htdocs(), std::to_string(port_),
                                         certificate_.keyFile(), certificate_.certificateFile()},
                std::map<std::string, std::optional<std::string>>{}, folder_.file("nghttpd.log"));
            ok_ = testing::pumpUntil([&] { return !server_->running() || listening(); }, 20s) && server_->running();
        }
    }

    bool ok() const { return ok_; }
    std::string htdocs() const { return folder_.file("htdocs"); }
    QUrl url(const std::string& path) const
    {
        return QUrl(QString::fromStdString("https://127.0.0.1:" + std::to_string(port_) + path));
    }
    std::string log() const { return testing::readTextFile(folder_.file("nghttpd.log")); }

private:
    static std::uint16_t freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    bool listening() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    testing::TempFolder folder_;
    LoopbackCertificate certificate_;
    std::unique_ptr<testing::ChildProcess> server_;
    std::uint16_t port_ = 0;
    bool ok_ = false;
};

// The memory this process has in RAM now.
std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A local process that keeps COUNT connections to a port open and sends
// nothing on them; whenever one is closed it opens another at once.
class Squatter {
public:
    Squatter(std::uint16_t port, int count) : port_(port)
    {
        for (int i = 0; i < count; ++i) {
            held_.push_back(connectTo());
        }
        ok_ = ::pipe2(wake_, O_CLOEXEC) == 0;
        if (ok_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~Squatter()
    {
        if (thread_.joinable()) {
            (void)::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : held_) {
            ::close(fd);
        }
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    // How many of its connections were closed on it.
    std::size_t dropped() const { return dropped_; }

private:
    int connectTo() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    void run()
    {
        for (;;) {
            std::vector<pollfd> entries{{wake_[0], POLLIN, 0}};
            for (int fd : held_) {
                entries.push_back({fd, POLLIN, 0});
            }
            if (::poll(entries.data(), entries.size(), -1) < 0 || entries[0].revents != 0) {
                return;
            }
            for (std::size_t i = 1; i < entries.size(); ++i) {
                char buffer[256];
                if (entries[i].revents != 0 && ::recv(entries[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    ::close(entries[i].fd);
                    held_[i - 1] = connectTo();
                    ++dropped_;
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<int> held_;
    int wake_[2] = {-1, -1};
    bool ok_ = false;
    std::atomic<std::size_t> dropped_{0};
    std::thread thread_;
};

// The built-in output playing a library track.
QJsonObject libraryTrack(const QString& streamUrl)
{
    const QJsonObject active{{"targetId", "corvane_local_player"}, {"targetType", "built_in_player"},
                             {"contentType", "track"},             {"streamUrl", streamUrl},
                             {"playback", "playing"},              {"volume", 100}};
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", active}}}};
}

std::uint16_t portOf(const QUrl& url)
{
    return static_cast<std::uint16_t>(url.port());
}

// The requests the stand-in had for PATH (outside its API base).
std::vector<hubstub::RecordedRequest> requestsFor(const hubstub::HubStub& stub, const std::string& path)
{
    std::vector<hubstub::RecordedRequest> found;
    for (const auto& request : stub.requests()) {
        if (request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

constexpr const char* kTrackPath = "/media-services/library/stream/track-7f3a.m4a";
constexpr const char* kStallPath = "/media-services/library/stream/track-stall.wav";

TEST_F(MediaStreamPlayerTest, TheRelayIsTransparentToItsPlayerAndAnswersNoOneElse)
{
    hubstub::HubStub stub;
    stub.start();
    const QUrl base(QString::fromStdString(stub.baseUrl() + "/"));

    // A library track as ffmpeg writes it, with its index at the end: it
    // plays only where the player can ask for byte ranges.
    const std::string track = testing::aacToneFileIndexAtEnd(8);
    ASSERT_FALSE(track.empty()) << "ffmpeg could not encode the tone";
    hubstub::ScriptedReply file = hubstub::ScriptedReply::text(track, 200, "audio/mp4");
    file.byteRanges = true;
    stub.script("GET", kTrackPath, file);
    // A stream that stops after two seconds of its ten, once; then whole.
    const std::string wav = testing::wavToneFile(10);
    hubstub::ScriptedReply stalling = hubstub::ScriptedReply::text(wav.substr(0, 44 + 2 * 2 * 48000), 200, "audio/wav");
    stalling.contentLength = wav.size();
    stub.scriptOnce("GET", kStallPath, stalling);
    hubstub::ScriptedReply whole = hubstub::ScriptedReply::text(wav, 200, "audio/wav");
    whole.byteRanges = true;
    stub.script("GET", kStallPath, whole);

    const std::string toneUrl = stub.baseUrl() + "/" + hubstub::kToneStreamRoute;
    TlsServer tls;
    ASSERT_TRUE(tls.ok()) << "no TLS server";
    tls.redirect("/down", toneUrl);
    tls.redirect("/moved", tls.url("/final"));
    tls.serve("/tone.wav", testing::wavToneFile(10), "audio/wav");

    SilentServer proxy;
    ASSERT_TRUE(proxy.ok());

    // Short time-outs, so that a stall is seen quickly.
    constexpr auto kTimeout = std::chrono::seconds(3);
    MediaStreamPlayer* current = nullptr;
    LocalAudioPlayer player([&](const QUrl& url) -> std::unique_ptr<AudioStreamPlayer> {
        auto made = std::make_unique<MediaStreamPlayer>(url, kTimeout);
        current = made.get();
        return made;
    });

    struct Row {
        const char* name;
        QString streamUrl;
        bool heard;
        // Runs before the player is made,
        std::function<void()> before;
        // right after the player was made (before its first connection
        // is served), and once it is heard.
        std::function<void()> atOpen;
        std::function<void()> onceHeard;
        // Further checks once the row has played (or not) for a while.
        std::function<void(std::size_t heardFrom)> check;
    };
    std::unique_ptr<RawConnection> stranger;
    std::unique_ptr<RawConnection> wrongPath;
    std::unique_ptr<RawConnection> seekLike;
    testing::ScopedEnv env;
    const Row rows[] = {
        {"an M4A with its index at the end", QString::fromLatin1(kTrackPath), true, {}, {}, {},
         [&](std::size_t from) {
             ASSERT_TRUE(testing::pumpUntil([&] { return sound->recordedFrames() >= from + 48000; }));
             const auto heard = sound->samples(from + 48000 / 2, 48000 / 2);
             EXPECT_NEAR(testing::dominantFrequency(heard, NullSinkSession::kSampleRate), 440, 6);
             // The player asked for the index at the end, and then for the audio.
             const auto asked = requestsFor(stub, kTrackPath);
             EXPECT_GE(asked.size(), 2u);
             EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& request) {
                 return request.header("Range").value_or("").rfind("bytes=0", 0) != 0 && request.header("Range");
             })) << "no range asked past the start";
             for (const auto& request : asked) {
                 EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value());
             }
         }},
        {"a seek-like second connection", QString::fromLatin1(kTrackPath), true, {}, {},
         [&] {
             seekLike = std::make_unique<RawConnection>(portOf(current->playerUrl()));
             seekLike->send("GET " + current->playerUrl().path().toStdString() +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100-199\r\n\r\n");
         },
         [&](std::size_t) {
             ASSERT_TRUE(seekLike) << "the player was not heard";
             ASSERT_TRUE(testing::pumpUntil([&] { return seekLike->done(); }));
             const std::string head = seekLike->head();
             EXPECT_EQ(head.rfind("HTTP/1.1 206 ", 0), 0u) << head;
             EXPECT_NE(head.find("Content-Range: bytes 100-199/" + std::to_string(track.size()) + "\r\n"),
                       std::string::npos) << head;
             EXPECT_NE(head.find("Content-Length: 100\r\n"), std::string::npos) << head;
             EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos) << head;
             EXPECT_NE(head.find("Content-Type: audio/mp4\r\n"), std::string::npos) << head;
             EXPECT_EQ(seekLike->body(), track.substr(100, 100));
         }},
        {"a stranger first and a wrong path", QString::fromStdString(toneUrl), true, {},
         [&] {
             // Before the player's connection: the stream's own path, and the
             // player's path with one digit changed.
             const QUrl url = current->playerUrl();
             stranger = std::make_unique<RawConnection>(portOf(url));
             stranger->send("GET /app/os/mac-control/" + std::string(hubstub::kToneStreamRoute) + " HTTP/1.1\r\n\r\n");
             std::string path = url.path().toStdString();
             path[1] = path[1] == '0' ? '1' : '0';
             wrongPath = std::make_unique<RawConnection>(portOf(url));
             wrongPath->send("GET " + path + " HTTP/1.1\r\n\r\n");
         },
         {},
         [&](std::size_t) {
             ASSERT_TRUE(testing::pumpUntil([&] { return stranger->done() && wrongPath->done(); }));
             EXPECT_TRUE(stranger->connected());
             EXPECT_EQ(stranger->received().rfind("HTTP/1.1 404 ", 0), 0u) << stranger->received();
             EXPECT_EQ(wrongPath->received().rfind("HTTP/1.1 404 ", 0), 0u) << wrongPath->received();
             EXPECT_EQ(stub.toneStreamRequests(), 1u);
         }},
        {"https redirected to http", QString::fromStdString(tls.url("/down")), false, {}, {}, {},
         [&](std::size_t) {
             EXPECT_NE(std::find(tls.asked().begin(), tls.asked().end(), "/down"), tls.asked().end())
                 << "the https server was never asked";
             EXPECT_EQ(stub.toneStreamRequests(), 1u) << "followed from https down to http";
         }},
        {"https redirected within https", QString::fromStdString(tls.url("/moved")), false, {}, {}, {},
         [&](std::size_t) {
             EXPECT_NE(std::find(tls.asked().begin(), tls.asked().end(), "/final"), tls.asked().end())
                 << "not followed from https to https";
         }},
        {"https from a server that offers HTTP/2 first", QString::fromStdString(tls.url("/tone.wav")), true, {}, {},
         {},
         [&](std::size_t) {
             // HTTP/2 would let the server's bytes pile up past the relay's
             // small buffer (its flow control knows nothing of the player).
             ASSERT_FALSE(tls.protocols().empty());
             for (const std::string& protocol : tls.protocols()) {
                 EXPECT_NE(protocol, "h2");
             }
         }},
        {"a stall midway", QString::fromLatin1(kStallPath), true, {}, {}, {},
         [&](std::size_t) {
             // After the time-out the rest is asked for, from the byte where
             // the stream stopped, and heard.
             EXPECT_TRUE(testing::pumpUntil([&] { return requestsFor(stub, kStallPath).size() >= 2; }, 30s));
             const auto asked = requestsFor(stub, kStallPath);
             if (asked.size() >= 2) {
                 const std::string range = asked[1].header("Range").value_or("");
                 EXPECT_EQ(range.rfind("bytes=" + std::to_string(44 + 2 * 2 * 48000) + "-", 0), 0u) << range;
             }
             const std::size_t reopened = sound->recordedFrames();
             EXPECT_TRUE(testing::pumpUntil([&] { return sound->firstFrameAbove(reopened, 2000).has_value(); }, 30s))
                 << "not heard again";
         }},
        {"an http_proxy in the environment", QString::fromStdString(toneUrl), true,
         [&] { env.set("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(portOf(proxy.url(0)))); },
         {}, {},
         [&](std::size_t) { EXPECT_EQ(proxy.accepted(), 0u) << "the player's request went to the proxy"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            row.before();
        }
        testing::pumpFor(300ms);
        const std::size_t from = sound->recordedFrames();
        player.sync(libraryTrack(row.streamUrl), base);
        ASSERT_TRUE(player.hasPlayer());
        if (row.atOpen) {
            row.atOpen();
        }
        std::optional<std::size_t> heard;
        auto heardNow = [&] { return (heard = sound->firstFrameAbove(from, 2000)).has_value(); };
        if (row.heard) {
            EXPECT_TRUE(testing::pumpUntil(heardNow, 30s)) << "not heard\n" << sound->log();
            if (heard && row.onceHeard) {
                row.onceHeard();
            }
        } else {
            testing::pumpFor(5s);
            EXPECT_FALSE(heardNow()) << "heard";
        }
        if (row.check) {
            row.check(heard.value_or(from));
        }
        player.stop();
        current = nullptr;
        EXPECT_TRUE(testing::pumpUntil([&] { return testing::rmsLevel(sound->lastSamples(200ms)) < 30; }));
    }
}


// The bytes this process reads in the two seconds after the first one from
// now: none, once whatever reads the stream has stopped.
std::uint64_t bytesReadAfterASecond()
{
    testing::pumpFor(1s);
    const std::uint64_t before = testing::bytesReadByProcess();
    testing::pumpFor(2s);
    return testing::bytesReadByProcess() - before;
}

TEST_F(MediaStreamPlayerTest, APlayerThatStopsReadingStopsTheRelayWithinASecond)
{
    hubstub::HubStub stub;
    stub.start();
    StreamRelay relay(QUrl(QString::fromStdString(stub.baseUrl() + "/" + hubstub::kToneStreamRoute)),
                      MediaStreamPlayer::kStartTimeout, HubClock::system());
    ASSERT_FALSE(relay.playerUrl().isEmpty());
    // The live tone: two seconds at once, then 96,000 bytes a second. The
    // player (whose socket holds 16 KiB) takes the burst and a little more,
    // and then nothing: what the relay keeps reading is its own buffering.
    RawConnection player(portOf(relay.playerUrl()), 16 * 1024);
    player.send("GET " + relay.playerUrl().path().toStdString() + " HTTP/1.1\r\n\r\n", 300 * 1024);
    ASSERT_TRUE(testing::pumpUntil([&] { return player.done(); }));
    EXPECT_GE(player.received().size(), 300u * 1024);
    EXPECT_LT(bytesReadAfterASecond(), 8u * 1024) << "the relay kept reading the stream";
    EXPECT_EQ(relay.connectionCount(), 1);
}

TEST_F(MediaStreamPlayerTest, APausedPlayerStopsTheStreamAtOnceAndResumesIt)
{
    hubstub::HubStub stub;
    stub.start();
    const QUrl base(QString::fromStdString(stub.baseUrl() + "/"));
    LocalAudioPlayer player(&MediaStreamPlayer::create);

    // Opened paused: it takes what opening needs, then nothing.
    player.sync(localOutput("paused"), base);
    ASSERT_TRUE(testing::pumpUntil([&] { return stub.toneStreamRequests() == 1; }));
    EXPECT_LT(bytesReadAfterASecond(), 8u * 1024) << "a player opened paused went on reading";

    std::size_t from = sound->recordedFrames();
    player.sync(localOutput("playing"), base);
    ASSERT_TRUE(testing::pumpUntil([&] { return sound->firstFrameAbove(from, 2000).has_value(); }, 30s));

    // Paused while playing: neither the player nor the relay reads on.
    player.sync(localOutput("paused"), base);
    EXPECT_LT(bytesReadAfterASecond(), 8u * 1024) << "a paused player went on reading";
    EXPECT_LT(testing::rmsLevel(sound->lastSamples(500ms)), 30);

    // Playing again: the same stream goes on.
    from = sound->recordedFrames();
    player.sync(localOutput("playing"), base);
    EXPECT_TRUE(testing::pumpUntil([&] { return sound->firstFrameAbove(from, 2000).has_value(); }, 30s));
    EXPECT_EQ(stub.toneStreamRequests(), 1u);
    player.stop();
}

TEST_F(MediaStreamPlayerTest, AnHttp2ServerCannotPileItsStreamUpBehindAPausedPlayer)
{
    // A long file on a server that speaks HTTP/2 only.
    constexpr std::uint32_t kFileSize = 300u * 1024 * 1024;
    Http2Server server;
    ASSERT_TRUE(server.ok()) << "no HTTP/2 server\n" << server.log();
    ASSERT_TRUE(testing::writeSparseWav(server.htdocs() + "/long.wav", kFileSize));
    const QUrl url = server.url("/long.wav");

    struct Row {
        const char* name;
        // Opens the stream paused; returns the relay to look into, if any.
        std::function<StreamRelay*()> open;
        std::function<void()> close;
    };
    std::unique_ptr<MediaStreamPlayer> player;
    bool failed = false;
    std::unique_ptr<StreamRelay> relay;
    std::unique_ptr<RawConnection> reader;
    const Row rows[] = {
        {"a player opened paused",
         [&]() -> StreamRelay* {
             player = std::make_unique<MediaStreamPlayer>(url);
             player->setFailureHandler([&] { failed = true; });
             return nullptr;
         },
         [&] { player.reset(); }},
        {"a held relay whose player took its first 64 KB",
         [&]() -> StreamRelay* {
             relay = std::make_unique<StreamRelay>(url, MediaStreamPlayer::kStartTimeout, HubClock::system());
             relay->setHeld(true);
             reader = std::make_unique<RawConnection>(portOf(relay->playerUrl()), 16 * 1024);
             reader->send("GET " + relay->playerUrl().path().toStdString() + " HTTP/1.1\r\n\r\n", 64 * 1024);
             return relay.get();
         },
         [&] {
             relay.reset();
             reader.reset();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::pumpFor(300ms);
        const std::uint64_t residentBefore = residentBytes();
        const std::uint64_t readBefore = testing::bytesReadByProcess();
        StreamRelay* const watched = row.open();
        testing::pumpFor(6s);
        const std::uint64_t read = testing::bytesReadByProcess() - readBefore;
        const std::int64_t grown = static_cast<std::int64_t>(residentBytes()) - static_cast<std::int64_t>(residentBefore);
        const qint64 buffered = watched != nullptr ? watched->bufferedBytes() : 0;
        std::printf("[ figures  ] %s: %.1f MB read, %.1f MB more resident, %lld bytes buffered by the relay\n",
                    row.name, read / 1e6, grown / 1e6, static_cast<long long>(buffered));
        // Bounds far below the file's 300 MB, far above what a held relay
        // and a paused player take (and what the sanitizer adds to it).
        EXPECT_LT(read, 16u * 1024 * 1024) << "the stream was read on behind a paused player";
        EXPECT_LT(grown, 64 * 1024 * 1024) << "the stream piled up in memory";
        EXPECT_LT(buffered, 1024 * 1024);
        row.close();
        testing::pumpFor(300ms);
    }
    // A server that will not speak HTTP/1.1 is a stream that cannot be
    // opened: the player said so.
    EXPECT_TRUE(failed);
}

TEST_F(MediaStreamPlayerTest, ConnectionsThatSendNoRequestCannotLockThePlayerOut)
{
    hubstub::HubStub stub;
    stub.start();
    QUrl origin(QString::fromStdString(stub.baseUrl()));
    origin.setPath(QString());
    // A track whose index sits at the end: opening it takes a connection
    // for the start and a seek to the index, each one a new connection.
    const std::string track = testing::aacToneFileIndexAtEnd(8);
    ASSERT_FALSE(track.empty()) << "ffmpeg could not encode the tone";
    hubstub::ScriptedReply file = hubstub::ScriptedReply::text(track, 200, "audio/mp4");
    file.byteRanges = true;
    stub.script("GET", kTrackPath, file);

    // A local process holds every place the relay has, and more, before the
    // player's first connection comes, and takes a place again at once
    // whenever it loses one.
    bool failed = false;
    MediaStreamPlayer player(origin.resolved(QUrl(QString::fromLatin1(kTrackPath))));
    player.setFailureHandler([&] { failed = true; });
    Squatter squatter(portOf(player.playerUrl()), 20);
    const std::size_t from = sound->recordedFrames();
    player.play();
    std::optional<std::size_t> heard;
    EXPECT_TRUE(testing::pumpUntil([&] { return failed || (heard = sound->firstFrameAbove(from, 2000)).has_value(); },
                                   60s));
    std::printf("[ figures  ] with the places taken: %s, %zu requests for the track, %zu squatting connections closed\n",
                heard ? "heard" : failed ? "the player failed" : "nothing heard", requestsFor(stub, kTrackPath).size(),
                squatter.dropped());
    EXPECT_FALSE(failed) << "the player was locked out";
    ASSERT_TRUE(heard.has_value()) << "not heard\n" << sound->log();
    EXPECT_GE(requestsFor(stub, kTrackPath).size(), 2u);
    ASSERT_TRUE(testing::pumpUntil([&] { return sound->recordedFrames() >= *heard + 48000; }));
    EXPECT_NEAR(testing::dominantFrequency(sound->samples(*heard + 48000 / 2, 48000 / 2), NullSinkSession::kSampleRate),
                440, 6);
}

TEST_F(MediaStreamPlayerTest, AConnectionThatSendsNoRequestIsClosedSoon)
{
    hubstub::HubStub stub;
    stub.start();
    testing::ManualClock clock;
    StreamRelay relay(QUrl(QString::fromStdString(stub.baseUrl() + "/" + hubstub::kToneStreamRoute)),
                      MediaStreamPlayer::kStartTimeout, clock);
    ASSERT_FALSE(relay.playerUrl().isEmpty());
    RawConnection silent(portOf(relay.playerUrl()));
    silent.send("");
    // Half a request line counts for nothing.
    RawConnection halfway(portOf(relay.playerUrl()));
    halfway.send("GET " + relay.playerUrl().path().toStdString());
    ASSERT_TRUE(testing::pumpUntil([&] { return relay.connectionCount() == 2; }));

    clock.advance(StreamRelay::kRequestTimeout);
    EXPECT_TRUE(testing::pumpUntil([&] { return silent.done() && halfway.done(); }, 5s));
    EXPECT_EQ(relay.connectionCount(), 0);
    EXPECT_EQ(silent.received(), "");
    EXPECT_EQ(stub.toneStreamRequests(), 0u);
}

TEST_F(MediaStreamPlayerTest, ARedirectedStreamIsReadNoFurtherThanADirectOne)
{
    testing::TempFolder folder;
    LoopbackCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << "no certificate";
    const testing::RedirectedLongFile file(folder.path(), certificate);
    ASSERT_TRUE(file.ok());
    auto sent = [&] { return file.bodyBytesSent(); };
    // The relay held with its player taking the first 64 KB (a paused
    // player), and released with a player that stops reading after 1 MB (a
    // playing one whose buffers are full).
    struct Reader {
        const char* name;
        bool held;
        std::size_t takes;
    };
    const Reader readers[] = {{"paused", true, 64 * 1024}, {"playing", false, 1024 * 1024}};
    for (const auto& way : file.ways()) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(way.name) + ", " + reader.name);
            testing::pumpFor(300ms);
            const std::uint64_t residentBefore = residentBytes();
            const std::uint64_t sentBefore = sent();
            StreamRelay relay(QUrl(QString::fromStdString(way.url)), MediaStreamPlayer::kStartTimeout,
                              HubClock::system());
            relay.setHeld(reader.held);
            RawConnection player(portOf(relay.playerUrl()), 16 * 1024);
            player.send("GET " + relay.playerUrl().path().toStdString() + " HTTP/1.1\r\n\r\n", reader.takes);
            ASSERT_TRUE(testing::pumpUntil([&] { return player.done(); }));
            EXPECT_GE(player.received().size(), reader.takes) << player.head();
            EXPECT_EQ(player.head().rfind("HTTP/1.1 200 ", 0), 0u) << player.head();
            testing::pumpFor(4s);
            const std::uint64_t read = sent() - sentBefore;
            const std::int64_t grown =
                static_cast<std::int64_t>(residentBytes()) - static_cast<std::int64_t>(residentBefore);
            std::printf("[ figures  ] %s, %s: %.1f MB sent by the servers, %.1f MB more resident, %lld bytes in the "
                        "relay\n",
                        way.name, reader.name, read / 1e6, grown / 1e6, static_cast<long long>(relay.bufferedBytes()));
            // Far below the file's 300 MB, far above what the relay and the
            // sockets on the way hold. (What this process keeps resident also
            // counts the sanitizer's quarantine and the servers: shown, and
            // measured on the application by its end-to-end test.)
            EXPECT_LT(read, 16u * 1024 * 1024) << "the stream was read on past the relay's buffer";
            EXPECT_LT(relay.bufferedBytes(), 1024 * 1024);
        }
    }
}

TEST_F(MediaStreamPlayerTest, AStreamThatStopsMidwayGoesOnFromWhereItStopped)
{
    // Two seconds at 440 Hz, then eight at 880 Hz; the server stops where the
    // 880 Hz part begins.
    constexpr std::uint64_t kStopAt = testing::kTwoToneChange;
    testing::TempFolder folder;
    const std::string wav = folder.file("track.wav");
    std::ofstream(wav, std::ios::binary) << testing::twoToneTrack();
    testing::StreamFileServer server;
    testing::StreamFileServer elsewhere("127.0.0.2");
    ASSERT_TRUE(server.ok() && elsewhere.ok());
    server.serveFile("/track.wav", wav, "audio/wav");
    elsewhere.redirect("/moved.wav", server.url("/track.wav"));

    // Short time-outs, so that a stall is seen quickly.
    constexpr auto kTimeout = std::chrono::seconds(3);
    struct Row {
        const char* name;
        std::string url;
        bool close;
    };
    const Row rows[] = {
        {"a stall", server.url("/track.wav"), false},
        {"a dropped connection", server.url("/track.wav"), true},
        {"a stall behind a redirect", elsewhere.url("/moved.wav"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testing::pumpUntil([&] { return testing::rmsLevel(sound->lastSamples(300ms)) < 30; }));
        server.stopAt("/track.wav", kStopAt, row.close);
        const std::size_t asked = server.requestsFor("/track.wav").size();
        bool failed = false;
        MediaStreamPlayer player(QUrl(QString::fromStdString(row.url)), kTimeout);
        player.setFailureHandler([&] { failed = true; });
        const std::size_t from = sound->recordedFrames();
        player.play();
        // The whole track and the stall, and some.
        constexpr std::size_t kSecond = NullSinkSession::kSampleRate;
        ASSERT_TRUE(testing::pumpUntil([&] { return sound->recordedFrames() >= from + 18 * kSecond; }, 60s));
        const testing::TwoTonesHeard heard =
            testing::hearTwoTones(sound->samples(from, 18 * kSecond), NullSinkSession::kSampleRate, 440, 880, 3000);
        const auto all = server.requestsFor("/track.wav");
        const std::vector<testing::StreamFileServer::Request> afterwards(all.begin() + static_cast<long>(asked), all.end());
        std::printf("[ figures  ] %s: requests with ranges%s; loud quarter seconds at%s Hz\n", row.name,
                    server.rangesAskedFor("/track.wav", asked).c_str(), heard.tones.c_str());
        ASSERT_GE(afterwards.size(), 2u);
        EXPECT_EQ(afterwards.back().range.rfind("bytes=" + std::to_string(kStopAt) + "-", 0), 0u)
            << afterwards.back().range;
        for (std::size_t i = 1; i < afterwards.size(); ++i) {
            EXPECT_NE(afterwards[i].range.rfind("bytes=0-", 0), 0u) << "opened again from its start";
            EXPECT_FALSE(afterwards[i].range.empty()) << "opened again from its start";
        }
        // The 440 Hz part, then the 880 Hz part whole, and never the start
        // again once past the stop.
        EXPECT_GE(heard.firstBefore, 6) << "the first part was not heard";
        EXPECT_GE(heard.secondAfter, 28) << "the part after the stop was not heard whole";
        EXPECT_EQ(heard.firstAfter, 0) << "the start was heard again";
        EXPECT_FALSE(failed);
    }
}

}  // namespace
}  // namespace corvane::menubar
