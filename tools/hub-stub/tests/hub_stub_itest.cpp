#include "hub_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using corvane::hubstub::HubStub;
using corvane::hubstub::HubStubOptions;
using corvane::hubstub::ScriptedReply;
using nlohmann::json;

class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to the stand-in";
        }
    }
    ~Connection() { ::close(fd_); }

    void send(const std::string& data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }

    // Reads until the peer closes or TEXT appears, for at most five seconds.
    std::string readUntil(const std::string& text = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!text.empty() && received_.find(text) != std::string::npos) {
                break;
            }
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return received_;
    }
    bool closed() const { return closed_; }
    // Waits DURATION for the peer to close; true when it did not.
    bool staysOpenFor(std::chrono::milliseconds duration)
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(duration.count())) <= 0) {
            return true;
        }
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_PEEK) > 0;
    }

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

Reply request(const HubStub& stub, const std::string& method, const std::string& route, const std::string& token,
              const std::string& body = {})
{
    Connection connection(stub.port());
    std::string text = method + " /app/os/mac-control/" + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) {
        text += "X-Mac-Control-Token: " + token + "\r\n";
    }
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    connection.send(text);
    const std::string raw = connection.readUntil();
    Reply reply;
    std::sscanf(raw.c_str(), "HTTP/1.1 %d", &reply.status);
    const auto split = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : raw.substr(split + 4);
    return reply;
}

class HubStubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub.setState({{"rooms", json::array({{{"id", "r1"}}})}});
        stub.start();
    }
    HubStub stub{HubStubOptions{.token = "secret"}};
};

TEST_F(HubStubTest, AnswersTheRoutesWithTheirDefaultsAndChecksTheToken)
{
    struct Case {
        const char* method;
        const char* route;
        const char* token;
        int status;
        json body;
    };
    const Case cases[] = {
        {"GET", "state", "secret", 200, {{"status", true}, {"message", ""}, {"data", {{"rooms", {{{"id", "r1"}}}}}}}},
        {"GET", "state", "", 401, {{"status", false}, {"message", "Invalid Mac control token"}}},
        {"GET", "state", "wrong", 401, {{"status", false}, {"message", "Invalid Mac control token"}}},
        {"GET", "items", "secret", 200, {{"status", true}, {"message", ""}, {"data", {{"items", json::array()}}}}},
        {"GET", "devices/tv/apps", "secret", 200, {{"status", true}, {"message", ""}, {"data", {{"apps", json::array()}}}}},
        {"GET", "music/playlists", "secret", 200,
         {{"status", true}, {"message", ""}, {"data", {{"playlists", json::array()}}}}},
        {"POST", "items/a%2Fb/run", "secret", 200, {{"status", true}, {"message", "ok"}}},
        {"GET", "nothing-here", "secret", 404, {{"status", false}, {"message", "Not found"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.route + " token=" + c.token);
        const Reply reply = request(stub, c.method, c.route, c.token, c.method == std::string("POST") ? "{}" : "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(json::parse(reply.body, nullptr, false), c.body);
    }
    EXPECT_EQ(stub.requests().size(), std::size(cases));
}

TEST_F(HubStubTest, RecordsMethodRouteHeadersAndBody)
{
    request(stub, "POST", "devices/lamp%201/commands/turn_on/run", "secret", R"({"source":"native-menubar"})");
    const auto recorded = stub.requestsTo("POST", "devices/lamp%201/commands/turn_on/run");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "/app/os/mac-control/devices/lamp%201/commands/turn_on/run");
    EXPECT_EQ(recorded[0].header("x-mac-control-token"), "secret");
    EXPECT_EQ(recorded[0].header("content-type"), "application/json");
    EXPECT_EQ(recorded[0].json(), json({{"source", "native-menubar"}}));
    EXPECT_FALSE(recorded[0].header("Accept").has_value());
}

TEST_F(HubStubTest, ScriptedRepliesComeOnceFirstThenStanding)
{
    stub.script("GET", "state", ScriptedReply::text("standing", 500));
    stub.scriptOnce("GET", "state", ScriptedReply::text("first", 201));
    stub.scriptOnce("GET", "state", ScriptedReply::json({{"status", false}, {"message", "no"}}));
    ScriptedReply redirect = ScriptedReply::text("", 302);
    redirect.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
    stub.script("GET", "items", redirect);

    EXPECT_EQ(request(stub, "GET", "state", "secret").body, "first");
    EXPECT_EQ(request(stub, "GET", "state", "secret").body, R"({"message":"no","status":false})");
    const Reply standing = request(stub, "GET", "state", "secret");
    EXPECT_EQ(standing.status, 500);
    EXPECT_EQ(standing.body, "standing");
    const Reply moved = request(stub, "GET", "items", "secret");
    EXPECT_EQ(moved.status, 302);
    EXPECT_NE(moved.head.find("Location: http://127.0.0.1:1/elsewhere"), std::string::npos);
    // The token check comes before any script.
    EXPECT_EQ(request(stub, "GET", "state", "").status, 401);
}

TEST_F(HubStubTest, DroppedConnectionSendsNothing)
{
    ScriptedReply drop;
    drop.dropConnection = true;
    stub.script("POST", "music/command", drop);
    const Reply reply = request(stub, "POST", "music/command", "secret", "{}");
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.body.empty());
}

TEST_F(HubStubTest, StallingReplies)
{
    // A drip: the head at once, then the body a few bytes at a time.
    ScriptedReply drip = ScriptedReply::text("abcdef");
    drip.dripBytes = 2;
    drip.dripInterval = 300ms;
    stub.script("GET", "state", drip);
    {
        Connection connection(stub.port());
        connection.send("GET /app/os/mac-control/state HTTP/1.1\r\nX-Mac-Control-Token: secret\r\n\r\n");
        const std::string first = connection.readUntil("\r\n\r\nab");
        EXPECT_NE(first.find("Content-Length: 6\r\n"), std::string::npos);
        EXPECT_EQ(first.find("ef"), std::string::npos) << "the body came at once";
        const std::string all = connection.readUntil();
        EXPECT_TRUE(connection.closed());
        EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "abcdef");
    }

    // A body shorter than its Content-Length: the connection stays open.
    ScriptedReply shortBody = ScriptedReply::text("{}");
    shortBody.contentLength = 100;
    stub.script("GET", "state", shortBody);
    Connection connection(stub.port());
    connection.send("GET /app/os/mac-control/state HTTP/1.1\r\nX-Mac-Control-Token: secret\r\n\r\n");
    const std::string head = connection.readUntil("\r\n\r\n{}");
    EXPECT_NE(head.find("Content-Length: 100\r\n"), std::string::npos);
    EXPECT_TRUE(connection.staysOpenFor(500ms));
    stub.stop();
    connection.readUntil();
    EXPECT_TRUE(connection.closed());
}

TEST_F(HubStubTest, StreamDeliversPushedEventsUntilClosed)
{
    Connection stream(stub.port());
    stream.send("GET /app/os/mac-control/state/stream HTTP/1.1\r\nHost: x\r\nX-Mac-Control-Token: secret\r\n"
                "Accept: text/event-stream\r\n\r\n");
    ASSERT_TRUE(stub.waitForOpenStreams(1, 5s));
    stub.pushEvent("state", "line one\nline two");
    stub.pushPing();
    const std::string received = stream.readUntil("event: ping\ndata: {}\n\n");
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(received.find("event: state\ndata: line one\ndata: line two\n\n"), std::string::npos);
    stub.closeStreams();
    stream.readUntil();
    EXPECT_TRUE(stream.closed());
    EXPECT_EQ(stub.openStreams(), 0u);
}

TEST_F(HubStubTest, StreamWithoutTokenIsRefused)
{
    const Reply reply = request(stub, "GET", "state/stream", "");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(stub.openStreams(), 0u);
}

TEST(HubStubSample, SampleHomeHasEveryKindOfRow)
{
    const json home = corvane::hubstub::sampleHomeState();
    std::set<std::string> kinds;
    for (const auto& room : home["rooms"]) {
        for (const auto& device : room["devices"]) {
            kinds.insert(device["kind"].get<std::string>());
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"climate", "cover", "light", "media", "sensor", "switch"}));
    EXPECT_FALSE(home["pinned"].empty());
    EXPECT_FALSE(home["avFlows"].empty());
    EXPECT_FALSE(home["programScenes"].empty());
    EXPECT_TRUE(home["musicPlayer"]["available"].get<bool>());
}

}  // namespace
