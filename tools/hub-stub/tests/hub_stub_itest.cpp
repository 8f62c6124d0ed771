/*
 * Drives a HubStub over real loopback sockets and checks both the raw HTTP answers and what the
 * stub reports about itself in process. The fixture gives a test its own started stub with the
 * token "secret"; the test sets scripts, state or choices by direct calls, then speaks to the
 * port. One-shot exchanges go through request(), which opens a connection, sends, and reads until
 * the stub closes it. Event streams, tone audio, byte ranges and stalled bodies use Connection
 * directly, because there the moment of closing or the exact bytes matter. Reads give up after
 * five seconds, so a silent stub fails a check instead of hanging the run.
 */
#include "hub_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <set>
#include <thread>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using corvane::hubstub::HubStub;
using corvane::hubstub::HubStubOptions;
using corvane::hubstub::ScriptedReply;
using nlohmann::json;

// One client socket together with everything read from it so far. Received text is kept for the
// life of the connection, so the reading methods return or search all of it, not just the newest
// bytes. The destructor closes the descriptor, which ends the exchange when a test leaves the
// scope.
class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Address and port must be in network byte order, hence htonl and htons.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to the stand-in";
        }
    }
    ~Connection() { ::close(fd_); }

    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would end the whole test process. ASSERT_EQ returns only from this function, so the
    // caller goes on after a failed send.
    void send(const std::string& data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }

    // Reads until the peer closes or TEXT appears, for at most five seconds.
    std::string readUntil(const std::string& text = {})
    {
        // An empty TEXT keeps the condition true, so only the peer's close or the deadline ends
        // the read. Text that arrived in an earlier call counts too, and then nothing more is
        // read.
        readWhile([&] { return text.empty() || received_.find(text) == std::string::npos; });
        return received_;
    }
    // Reads until at least SIZE bytes have come or the peer closes, for at most five seconds.
    const std::string& readAtLeast(std::size_t size)
    {
        // The result is a reference to the growing buffer, so a later read on this connection
        // changes what the caller sees; copy out what must stay fixed.
        readWhile([&] { return received_.size() < size; });
        return received_;
    }
    // Reads until TEXT has come TIMES times or the peer closes, for at most
    // five seconds; returns how often it came.
    std::size_t timesSeen(const std::string& text, std::size_t times)
    {
        const auto count = [&] {
            std::size_t seen = 0;
            // Restarting one character after each match also counts overlapping matches. The count
            // runs over the whole buffer, so TIMES is a running total for the connection, not a
            // number of new arrivals.
            for (auto at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1)) {
                ++seen;
            }
            return seen;
        };
        readWhile([&] { return count() < times; });
        // Counted again because one read can bring several matches at once; the result may
        // therefore be more than TIMES, which lets a caller notice extra ones.
        return count();
    }
    // Becomes true only when a read met the end of the stream or an error. After a read that ran
    // out of time it is still false, which is how tests tell a finished answer from a stalled one.
    bool closed() const { return closed_; }
    // Waits DURATION for the peer to close; true when it did not.
    bool staysOpenFor(std::chrono::milliseconds duration)
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(duration.count())) <= 0) {
            return true;
        }
        char byte = 0;
        // A closed peer also makes the socket readable, so poll alone can't tell data from a
        // close: recv gives 0 for a close and more than 0 for data. MSG_PEEK leaves the byte in
        // place for the next real read.
        return ::recv(fd_, &byte, 1, MSG_PEEK) > 0;
    }

private:
    // Reads while MORE holds and the peer has not closed, for at most five seconds.
    void readWhile(const std::function<bool()>& more)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The condition is tested before the first read, so a call that is already satisfied
        // returns at once. The deadline is looked at between polls, and the 50 ms poll limit keeps
        // a quiet peer from holding the loop past it for long.
        while (more() && !closed_ && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error; both count as closed, and
            // what was received before stays available.
            if (got <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// A parsed answer. A status of 0 means that no HTTP status line could be read, as when the
// connection is dropped.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends one request below the control prefix and returns the answer split into head and body.
// ROUTE goes into the request line as given, so the caller must percent-encode it. The stub must
// close the connection after answering; otherwise the call lasts the full five seconds.
Reply request(const HubStub& stub, const std::string& method, const std::string& route, const std::string& token,
              const std::string& body = {})
{
    Connection connection(stub.port());
    std::string text = method + " /app/os/mac-control/" + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty token leaves the header out altogether, so "no token" is tested as an absent
    // header, not as an empty one.
    if (!token.empty()) {
        text += "X-Mac-Control-Token: " + token + "\r\n";
    }
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    connection.send(text);
    const std::string raw = connection.readUntil();
    Reply reply;
    std::sscanf(raw.c_str(), "HTTP/1.1 %d", &reply.status);
    // Without a blank line npos makes the head the whole text and the body stays empty. Otherwise
    // the body starts four bytes on, past the two line ends.
    const auto split = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : raw.substr(split + 4);
    return reply;
}

// GoogleTest builds a new fixture object for each test, so scripts, recorded requests and state
// don't carry over from one test to the next.
class HubStubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // json::array is spelled out because nlohmann reads a brace list as an object when all its
        // elements are pairs that begin with a string.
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
    // Whole documents are compared, so an extra or missing field fails a case. In
    // "items/a%2Fb/run" the slash of the id stays encoded, which keeps the id a single path
    // segment.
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
        // Parsing with exceptions off turns a malformed body into a discarded value, so the
        // comparison fails for this case and the loop still runs the others.
        EXPECT_EQ(json::parse(reply.body, nullptr, false), c.body);
    }
    // Refused and unknown requests are recorded as well: eight cases, three of them with an error
    // status, give eight entries.
    EXPECT_EQ(stub.requests().size(), std::size(cases));
}

TEST_F(HubStubTest, RecordsMethodRouteHeadersAndBody)
{
    request(stub, "POST", "devices/lamp%201/commands/turn_on/run", "secret", R"({"source":"native-menubar"})");
    // Recorded routes keep their percent-encoding, so the lookup uses "lamp%201" and not the
    // decoded name.
    const auto recorded = stub.requestsTo("POST", "devices/lamp%201/commands/turn_on/run");
    // This must be an ASSERT, since the lines below index the first entry.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "/app/os/mac-control/devices/lamp%201/commands/turn_on/run");
    // Header names are looked up without regard to case: request() sent "X-Mac-Control-Token". A
    // header that was not sent gives no value, not an empty string, as the check on Accept shows.
    EXPECT_EQ(recorded[0].header("x-mac-control-token"), "secret");
    EXPECT_EQ(recorded[0].header("content-type"), "application/json");
    EXPECT_EQ(recorded[0].json(), json({{"source", "native-menubar"}}));
    EXPECT_FALSE(recorded[0].header("Accept").has_value());
}

TEST_F(HubStubTest, ScriptedRepliesComeOnceFirstThenStanding)
{
    // The standing reply is set first on purpose: one-time replies still go before it, in the
    // order they were added, and it answers once they are used up.
    stub.script("GET", "state", ScriptedReply::text("standing", 500));
    stub.scriptOnce("GET", "state", ScriptedReply::text("first", 201));
    stub.scriptOnce("GET", "state", ScriptedReply::json({{"status", false}, {"message", "no"}}));
    ScriptedReply redirect = ScriptedReply::text("", 302);
    redirect.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
    stub.script("GET", "items", redirect);

    EXPECT_EQ(request(stub, "GET", "state", "secret").body, "first");
    // The keys come back in the order message, status although the script names status first,
    // because nlohmann's default object type sorts its keys.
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
    // No byte arrived, so sscanf matched nothing and the status keeps its initial 0.
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.body.empty());
}

TEST_F(HubStubTest, StallingReplies)
{
    // A drip: the head at once, then the body a few bytes at a time.
    ScriptedReply drip = ScriptedReply::text("abcdef");
    // Six bytes sent two at a time make three parts, "ab", "cd" and "ef", 300 ms apart. Once "ab"
    // has been seen, "ef" is still well in the future, and that gap is what the check below relies
    // on.
    drip.dripBytes = 2;
    drip.dripInterval = 300ms;
    stub.script("GET", "state", drip);
    {
        Connection connection(stub.port());
        connection.send("GET /app/os/mac-control/state HTTP/1.1\r\nX-Mac-Control-Token: secret\r\n\r\n");
        const std::string first = connection.readUntil("\r\n\r\nab");
        EXPECT_NE(first.find("Content-Length: 6\r\n"), std::string::npos);
        EXPECT_EQ(first.find("ef"), std::string::npos) << "the body came at once";
        // This returns the text of the first read too, so the head is still there to be split off.
        const std::string all = connection.readUntil();
        EXPECT_TRUE(connection.closed());
        EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "abcdef");
    }

    // A body shorter than its Content-Length: the connection stays open.
    ScriptedReply shortBody = ScriptedReply::text("{}");
    // Only 2 of the 100 announced bytes are sent, so a client that trusts the length keeps
    // waiting.
    shortBody.contentLength = 100;
    stub.script("GET", "state", shortBody);
    Connection connection(stub.port());
    connection.send("GET /app/os/mac-control/state HTTP/1.1\r\nX-Mac-Control-Token: secret\r\n\r\n");
    const std::string head = connection.readUntil("\r\n\r\n{}");
    EXPECT_NE(head.find("Content-Length: 100\r\n"), std::string::npos);
    EXPECT_TRUE(connection.staysOpenFor(500ms));
    // Stopping the stub must also end connections that are still held open; the read below would
    // otherwise time out and leave closed() false.
    stub.stop();
    connection.readUntil();
    EXPECT_TRUE(connection.closed());
}

TEST_F(HubStubTest, FilesWithByteRangesAnswerTheRangeAsked)
{
    std::string file;
    // The repeating alphabet makes a wrong offset visible: byte 900 is 'q' (900 % 26 = 16) and
    // byte 990 is 'c' (990 % 26 = 2).
    for (int i = 0; i < 1000; ++i) {
        file.push_back(static_cast<char>('a' + i % 26));
    }
    ScriptedReply served = ScriptedReply::text(file, 200, "audio/mp4");
    served.byteRanges = true;
    // A route with a leading slash names the whole target instead of one below the control prefix.
    // The requests for it carry no token and are answered all the same.
    stub.script("GET", "/library/track.m4a", served);
    struct Case {
        const char* range;  // none: no Range header
        int status;
        const char* contentRange;  // none: no Content-Range
        std::string body;
    };
    // Both ends of a range are inclusive, so 0-99 is 100 bytes. An end past the file is cut to
    // 999, and "-10" means the last ten bytes, from 990. A start at 1000 lies just behind the last
    // byte and gets 416. A reversed range or a list of ranges is ignored and the whole file is
    // sent with 200.
    const Case cases[] = {
        {nullptr, 200, nullptr, file},
        {"bytes=0-99", 206, "bytes 0-99/1000", file.substr(0, 100)},
        {"bytes=900-", 206, "bytes 900-999/1000", file.substr(900)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", file.substr(990)},
        {"bytes=-10", 206, "bytes 990-999/1000", file.substr(990)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=5-1", 200, nullptr, file},  // not a range: the whole file
        {"bytes=0-1,5-6", 200, nullptr, file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        Connection connection(stub.port());
        connection.send(std::string("GET /library/track.m4a HTTP/1.1\r\n") +
                        (c.range ? std::string("Range: ") + c.range + "\r\n" : std::string()) + "\r\n");
        const std::string raw = connection.readUntil();
        int status = 0;
        std::sscanf(raw.c_str(), "HTTP/1.1 %d", &status);
        // Keeping two bytes of the separator leaves the last header its line end, so each header
        // can be searched with its "\r\n". Without that ending, a length of 10 would also match
        // "Content-Length: 1000".
        const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << head;
        if (c.contentRange) {
            EXPECT_NE(head.find(std::string("Content-Range: ") + c.contentRange + "\r\n"), std::string::npos) << head;
        } else {
            EXPECT_EQ(head.find("Content-Range"), std::string::npos) << head;
        }
        EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.body);
    }
}

TEST_F(HubStubTest, HeadAnswersAsGetWouldWithoutABody)
{
    ScriptedReply file = ScriptedReply::text(std::string(1000, 'x'), 200, "audio/mp4");
    file.byteRanges = true;
    stub.script("GET", "/library/track.m4a", file);
    ScriptedReply unfinished = ScriptedReply::text("{}");
    unfinished.contentLength = 100;  // a GET would wait for the rest for ever
    stub.script("GET", "music/playlists", unfinished);
    struct Case {
        const char* target;
        const char* token;
        int status;
    };
    // The control routes need the token, while the library and artwork targets answer without one.
    // Errors are included because their heads must agree between GET and HEAD too.
    const Case cases[] = {
        {"/app/os/mac-control/state", "secret", 200},
        {"/app/os/mac-control/state", "", 401},
        {"/app/os/mac-control/nothing-here", "secret", 404},
        {"/app/os/mac-control/music/playlists", "secret", 200},
        {"/library/track.m4a", "", 200},
        {"/media/artwork/cover.bmp", "", 200},
        {"/elsewhere", "", 404},
    };
    // Cuts off whatever part of a GET body arrived together with the head, so that only heads are
    // compared.
    const auto headOf = [](const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); };
    const auto send = [&](const std::string& method, const Case& c, Connection& connection) {
        std::string text = method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (*c.token != '\0') {
            text += std::string("X-Mac-Control-Token: ") + c.token + "\r\n";
        }
        connection.send(text + "\r\n");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " token=" + c.token);
        Connection get(stub.port());
        send("GET", c, get);
        // The GET is read only as far as its head, because the unfinished playlist reply would
        // never end. The HEAD below is read until the close, since its answer must end even for
        // that reply.
        const std::string got = get.readUntil("\r\n\r\n");
        Connection head(stub.port());
        send("HEAD", c, head);
        const std::string raw = head.readUntil();
        EXPECT_TRUE(head.closed()) << "the answer to HEAD did not end";
        int status = 0;
        std::sscanf(raw.c_str(), "HTTP/1.1 %d", &status);
        EXPECT_EQ(status, c.status);
        // Without the separator the next line would compute npos + 4, which wraps round to 3 and
        // compares a meaningless piece of text.
        ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos) << raw;
        EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "") << "HEAD got a body";
        // The heads must be equal byte for byte, so HEAD still announces the length GET would
        // send, here 1000 for the track. A header whose value differs from one request to the next
        // would break this comparison.
        EXPECT_EQ(headOf(raw), headOf(got)) << "HEAD's head differs from GET's";
    }
}

TEST_F(HubStubTest, StreamDeliversPushedEventsUntilClosed)
{
    Connection stream(stub.port());
    stream.send("GET /app/os/mac-control/state/stream HTTP/1.1\r\nHost: x\r\nX-Mac-Control-Token: secret\r\n"
                "Accept: text/event-stream\r\n\r\n");
    // The stub takes up the request while the test runs on, so the test waits for the stream to be
    // open before pushing anything to it.
    ASSERT_TRUE(stub.waitForOpenStreams(1, 5s));
    // An event-stream field can't contain a line break, so the text must arrive as two data lines,
    // with a blank line ending the event.
    stub.pushEvent("state", "line one\nline two");
    stub.pushPing();
    // The ping was pushed last, so once it is here the state event before it can be checked
    // without another wait.
    const std::string received = stream.readUntil("event: ping\ndata: {}\n\n");
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(received.find("event: state\ndata: line one\ndata: line two\n\n"), std::string::npos);
    stub.closeStreams();
    stream.readUntil();
    EXPECT_TRUE(stream.closed());
    EXPECT_EQ(stub.openStreams(), 0u);
}

// A stand-in that applies commands changes its state as the hub does: before
// its answer, or some time after it; a command answered with an error, or a
// request without the token, changes nothing.
TEST_F(HubStubTest, AppliedCommandsChangeTheStateBeforeOrAfterTheAnswer)
{
    // The brightness entry names set_level as its command; the test later sends that command with
    // level 75 and expects the value to go from 40 to 75.
    const json light = {{"id", "lamp"}, {"power", {{"isOn", true}}}, {"brightness", {{"command", "set_level"}, {"value", 40}}}};
    // Reads the stub's own document in process, so checking the state adds no request and uses up
    // no scripted reply. The indexes fit the one room and one device that setHome makes.
    const auto isOn = [&] { return stub.state()["rooms"][0]["devices"][0]["power"]["isOn"].get<bool>(); };
    const auto setHome = [&] { stub.setState({{"rooms", json::array({{{"id", "r1"}, {"devices", json::array({light})}}})}}); };
    const std::string off = R"({"payload":{}})";

    setHome();
    EXPECT_EQ(request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off).status, 200);
    EXPECT_TRUE(isOn()) << "a stand-in that does not apply commands keeps its state";

    stub.applyCommands(0ms);
    EXPECT_EQ(request(stub, "POST", "devices/lamp/commands/turn_off/run", "", off).status, 401);
    EXPECT_TRUE(isOn()) << "a request without the token changed the state";
    // Failure comes in two forms: an envelope that reports false, and below it a plain HTTP 500.
    // Each script is used up by one request, so the third turn_off meets the default answer and is
    // applied.
    stub.scriptOnce("POST", "devices/lamp/commands/turn_off/run",
                    ScriptedReply::envelope(nullptr, false, "Device is offline"));
    request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off);
    EXPECT_TRUE(isOn()) << "a command answered with an error changed the state";
    stub.scriptOnce("POST", "devices/lamp/commands/turn_off/run", ScriptedReply::text("boom", 500));
    request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off);
    EXPECT_TRUE(isOn());
    request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off);
    EXPECT_FALSE(isOn()) << "the change is made before the answer goes";
    request(stub, "POST", "devices/lamp/commands/set_level/run", "secret", R"({"payload":{"level":75}})");
    EXPECT_EQ(stub.state()["rooms"][0]["devices"][0]["brightness"]["value"], 75);

    // The light is off by now, so it is switched on again; otherwise the delayed turn_off would
    // have nothing to show.
    setHome();
    stub.applyCommands(300ms);
    Connection stream(stub.port());
    stream.send("GET /app/os/mac-control/state/stream HTTP/1.1\r\nHost: x\r\nX-Mac-Control-Token: secret\r\n\r\n");
    ASSERT_TRUE(stub.waitForOpenStreams(1, 5s));
    request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off);
    // This holds only while the answer is back within the 300 ms delay.
    EXPECT_TRUE(isOn()) << "a hub that answers first has not applied the command yet";
    // The event marks the moment of the change, so the test waits for it instead of sleeping for a
    // guessed time.
    EXPECT_NE(stream.readUntil("event: state").find("event: state"), std::string::npos);
    EXPECT_FALSE(isOn()) << "the command is applied, and a state event tells it, after the delay";

    setHome();
    // No delay value at all turns applying off again, unlike 0ms, which applies at once.
    stub.applyCommands(std::nullopt);
    request(stub, "POST", "devices/lamp/commands/turn_off/run", "secret", off);
    EXPECT_TRUE(isOn());
}

TEST_F(HubStubTest, StreamWithoutTokenIsRefused)
{
    const Reply reply = request(stub, "GET", "state/stream", "");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(stub.openStreams(), 0u);
}

TEST_F(HubStubTest, ChoicesFollowTheSaves)
{
    // The string and the entry with a numeric id are there to show that a save passes over entries
    // it can't match and keeps them unchanged in place.
    stub.setProgramChoices(json::parse(R"([{"id": "b", "selected": true}, {"id": "a"}, "odd", {"id": 7}])"));
    stub.setDeviceChoices(json::parse(R"([{"id": "lamp", "selected": false}, {"id": "fan", "selected": true}])"));
    struct Case {
        const char* route;
        const char* body;
        int status;
        const char* programsAfter;
        const char* devicesAfter;
    };
    // A program save lists the full selection: ["a"] selects a and unselects b. A device save
    // changes one device only. An unknown device is accepted without effect, and one bad element
    // rejects the whole program save. A null "after" means that the list stays as the previous
    // case left it.
    const Case cases[] = {
        {"program-choices", R"({"programIds": ["a"]})", 200,
         R"([{"id": "b", "selected": false}, {"id": "a", "selected": true}, "odd", {"id": 7}])", nullptr},
        {"program-choices", R"({"programIds": ["a", 1]})", 400, nullptr, nullptr},
        {"program-choices", R"({"ids": []})", 400, nullptr, nullptr},
        {"device-choices", R"({"deviceId": "lamp", "selected": true})", 200, nullptr,
         R"([{"id": "lamp", "selected": true}, {"id": "fan", "selected": true}])"},
        {"device-choices", R"({"deviceId": "ghost", "selected": true})", 200, nullptr, nullptr},
        {"device-choices", R"({"deviceId": "fan", "selected": "no"})", 400, nullptr, nullptr},
        {"device-choices", "not json", 400, nullptr, nullptr},
    };
    // The expected lists are carried from case to case, so a rejected save is also checked for
    // having changed nothing.
    json programs = stub.programChoices();
    json devices = stub.deviceChoices();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.body);
        EXPECT_EQ(request(stub, "POST", c.route, "secret", c.body).status, c.status);
        if (c.programsAfter) {
            programs = json::parse(c.programsAfter);
        }
        if (c.devicesAfter) {
            devices = json::parse(c.devicesAfter);
        }
        // The next GET answers with the saved selection.
        EXPECT_EQ(json::parse(request(stub, "GET", "program-choices", "secret").body, nullptr, false)["data"]["programs"],
                  programs);
        EXPECT_EQ(json::parse(request(stub, "GET", "device-choices", "secret").body, nullptr, false)["data"]["devices"],
                  devices);
    }
}

// The state served follows the settings window's choices, as the hub's does: a
// device or program unchecked there is left out of GET "state", and checked
// again it comes back where it was; with commands applied, each save pushes a
// state event so that the menu follows at once.
TEST_F(HubStubTest, ServedStateLeavesOutWhatTheChoicesUnselect)
{
    stub.setState(corvane::hubstub::sampleHomeState());
    stub.setProgramChoices(corvane::hubstub::sampleProgramChoices());
    stub.setDeviceChoices(corvane::hubstub::sampleDeviceChoices());
    stub.applyCommands(0ms);
    Connection stream(stub.port());
    stream.send("GET /app/os/mac-control/state/stream HTTP/1.1\r\nHost: x\r\nX-Mac-Control-Token: secret\r\n\r\n");
    ASSERT_TRUE(stub.waitForOpenStreams(1, 5s));

    // The ids of a state's rooms' devices and of its scenes and AV flows, in order.
    const auto ids = [](const json& state) {
        std::vector<std::string> found;
        // The state is const here, and nlohmann's const operator[] requires the key to exist, so
        // the rooms, their devices and both program lists must be present.
        for (const auto& room : state["rooms"]) {
            for (const auto& device : room["devices"]) {
                found.push_back(device["id"]);
            }
        }
        for (const char* list : {"programScenes", "avFlows"}) {
            for (const auto& program : state[list]) {
                found.push_back(program["id"]);
            }
        }
        return found;
    };
    const auto served = [&] {
        return ids(json::parse(request(stub, "GET", "state", "secret").body, nullptr, false)["data"]);
    };
    const std::vector<std::string> all = ids(corvane::hubstub::sampleHomeState());
    // Removes ids from a copy of the full list and keeps the order of the rest. Comparing vectors
    // therefore also proves that something selected again returns to its old place.
    const auto without = [&](std::initializer_list<const char*> gone) {
        std::vector<std::string> ids = all;
        std::erase_if(ids, [&](const std::string& id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); });
        return ids;
    };
    EXPECT_EQ(served(), without({"scene.away"})) << "the sample's one unselected choice is left out";

    struct Case {
        const char* route;
        const char* body;
        std::vector<std::string> after;
    };
    const std::string allPrograms = R"({"programIds": ["flow.movie", "flow.radio", "scene.away", "scene.evening", "scene.goodnight"]})";
    // The cases build on each other. The lamp goes first while scene.away is already out; then two
    // programs are kept and three are gone; then the lamp returns; at last everything is selected.
    const Case cases[] = {
        {"device-choices", R"({"deviceId": "light.reading_lamp", "selected": false})", without({"scene.away", "light.reading_lamp"})},
        {"program-choices", R"({"programIds": ["flow.radio", "scene.evening"]})",
         without({"light.reading_lamp", "scene.goodnight", "scene.away", "flow.movie"})},
        {"device-choices", R"({"deviceId": "light.reading_lamp", "selected": true})",
         without({"scene.goodnight", "scene.away", "flow.movie"})},
        {"program-choices", allPrograms.c_str(), all},
    };
    // The stream's buffer keeps old events, so the expected count is a total. Equality also
    // catches a save that had pushed more than one event by then.
    std::size_t events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.body);
        EXPECT_EQ(request(stub, "POST", c.route, "secret", c.body).status, 200);
        EXPECT_EQ(served(), c.after);
        ++events;
        EXPECT_EQ(stream.timesSeen("event: state", events), events) << "no state event after the save";
    }
    // The filter works on what is served, not on the stored state, which is why an unselected
    // device can come back complete.
    EXPECT_EQ(stub.state(), corvane::hubstub::sampleHomeState()) << "the document itself keeps everything";
}

// Launching an app of a media device puts its name in the device's state, as
// the hub reports the app in front; an app the device does not list, or a
// launch answered with an error, changes nothing.
TEST_F(HubStubTest, LaunchedAppIsTheOneTheDeviceShows)
{
    stub.setState(corvane::hubstub::sampleHomeState());
    stub.setDeviceApps(corvane::hubstub::kSampleAppleTvId, corvane::hubstub::sampleMediaApps(stub.origin()));
    stub.applyCommands(0ms);
    const auto shown = [&] {
        // Index 4 of the first room must be the device named in the route below, so reordering the
        // sample's devices would break this test.
        return stub.state()["rooms"][0]["devices"][4]["state"]["currentAppName"].get<std::string>();
    };
    struct Case {
        const char* app;
        int status;
        const char* after;
    };
    // Each case starts from the app the previous one left. An unlisted app still gets 200 but
    // StreamBox stays. The gallery app first fails with 500 and changes nothing, then succeeds and
    // shows its listed name, "Photos", not its id.
    const Case cases[] = {
        {"com.example.streambox", 200, "StreamBox"},
        {"com.example.nothere", 200, "StreamBox"},
        {"com.example.gallery", 500, "StreamBox"},
        {"com.example.gallery", 200, "Photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const std::string route = std::string("devices/media.living_tv/apps/") + c.app + "/launch";
        // Scripted once only, so the second launch of the same app reaches the default answer.
        if (c.status != 200) {
            stub.scriptOnce("POST", route, ScriptedReply::text("down", c.status));
        }
        const std::string body = std::string(R"({"source":"native-menubar","appId":")") + c.app + "\"}";
        EXPECT_EQ(request(stub, "POST", route, "secret", body).status, c.status);
        EXPECT_EQ(shown(), c.after);
    }
}

TEST(HubStubSample, SampleChoicesOfferEveryProgramAndDevice)
{
    const json home = corvane::hubstub::sampleHomeState();
    std::set<std::string> programIds;
    for (const auto& program : corvane::hubstub::sampleProgramChoices()) {
        programIds.insert(program["id"].get<std::string>());
        EXPECT_TRUE(program["selected"].is_boolean());
    }
    // The set drops duplicate ids, so a repeated choice makes the count too small even if the list
    // is long enough.
    EXPECT_EQ(programIds.size(), home["programScenes"].size() + home["avFlows"].size());
    std::size_t devices = 0;
    for (const auto& room : home["rooms"]) {
        devices += room["devices"].size();
    }
    EXPECT_EQ(corvane::hubstub::sampleDeviceChoices().size(), devices);
}

// Reads SIZE bytes, at most four, with the lowest byte first, by going from the last byte back: 2C
// 01 gives 0x01, then 0x012C, which is 300. All of them must lie inside the string.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        // Without the unsigned cast a byte such as 0xFF could become -1 and fill the upper bits of
        // the result.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Polls every 10 ms for up to five seconds, for conditions that another thread brings about and
// that can't be read from a socket. It tests before the first sleep, so a condition that already
// holds costs no time.
template <typename Predicate>
bool waitFor(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(HubStubTest, ToneStreamIsAWavOfTheToneForAnyoneUntilClosed)
{
    // A media player sends no token.
    Connection player(stub.port());
    player.send(std::string("GET /app/os/mac-control/") + corvane::hubstub::kToneStreamRoute +
                " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Allows 4096 bytes for the HTTP head, 44 for the WAV header and two bytes per sample for one
    // second of 16-bit mono sound. An endless stream never closes by itself, so the read has to
    // stop at a size.
    const std::string& received = player.readAtLeast(4096 + 44 + 2 * corvane::hubstub::kToneSampleRate);
    const auto split = received.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = received.substr(0, split);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: audio/wav"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << "an endless stream has no length";

    // A copy, so later reads on the connection don't change it.
    const std::string wav = received.substr(split + 4);
    ASSERT_GE(wav.size(), 44u + 2 * corvane::hubstub::kToneSampleRate);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(littleEndian(wav, 20, 2), 1u);  // PCM
    EXPECT_EQ(littleEndian(wav, 22, 2), 1u);  // mono
    EXPECT_EQ(littleEndian(wav, 24, 4), static_cast<std::uint32_t>(corvane::hubstub::kToneSampleRate));
    EXPECT_EQ(littleEndian(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The RIFF size covers everything after its own eight bytes: the 44-byte header less 8 is 36,
    // plus the data.
    EXPECT_EQ(littleEndian(wav, 4, 4), littleEndian(wav, 40, 4) + 36);

    // One second of samples: 440 periods (880 sign changes) at half of full scale.
    int changes = 0;
    int peak = 0;
    int previous = 0;
    for (int frame = 0; frame < corvane::hubstub::kToneSampleRate; ++frame) {
        // Narrowing to 16 bits brings the sign back: 0xFFFF becomes -1, not 65535.
        const auto sample = static_cast<std::int16_t>(littleEndian(wav, 44 + 2 * static_cast<std::size_t>(frame), 2));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
        // The first frame has no predecessor. Zero counts as positive, so a wave that touches zero
        // while crossing gives one change and not two.
        if (frame > 0 && (sample >= 0) != (previous >= 0)) {
            ++changes;
        }
        previous = sample;
    }
    // The tolerance of two covers a crossing that falls on the edge of the measured second.
    EXPECT_NEAR(changes, 880, 2);
    // Half of the 16-bit full scale of 32768, with room for rounding.
    EXPECT_NEAR(peak, 16384, 2);

    EXPECT_EQ(stub.toneStreamRequests(), 1u);
    ASSERT_EQ(stub.requestsTo("GET", corvane::hubstub::kToneStreamRoute).size(), 1u);
    EXPECT_EQ(stub.openToneStreams(), 1u);
    stub.closeToneStreams();
    player.readUntil();
    EXPECT_TRUE(player.closed());
    // The player can see the close before the stub has lowered its count, so the test waits for
    // the zero. The number of requests is a total and stays at 1.
    EXPECT_TRUE(waitFor([&] { return stub.openToneStreams() == 0; }));
    EXPECT_EQ(stub.toneStreamRequests(), 1u);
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
    // Comparing whole sets fails for a missing kind as well as for one not listed here.
    EXPECT_EQ(kinds, (std::set<std::string>{"climate", "cover", "light", "media", "sensor", "switch"}));
    EXPECT_FALSE(home["pinned"].empty());
    EXPECT_FALSE(home["avFlows"].empty());
    EXPECT_FALSE(home["programScenes"].empty());
    EXPECT_TRUE(home["musicPlayer"]["available"].get<bool>());
    // The built-in player names the stand-in's tone stream.
    EXPECT_TRUE(std::any_of(home["musicPlayer"]["players"].begin(), home["musicPlayer"]["players"].end(),
                            [](const json& player) {
                                // value() with a default lets players that lack one of these
                                // fields simply not match, where a plain lookup would fail on the
                                // missing key.
                                return player.value("targetType", "") == "built_in_player" &&
                                       player.value("streamUrl", "") == corvane::hubstub::kToneStreamRoute;
                            }));
}

}  // namespace
