/*
 * Runs a small HTTP/1.1 server on the loopback address that stands in for a hub: it records
 * requests, answers them from scripts or from built-in JSON state, and pushes server-sent events
 * or an endless tone. start() launches an accept thread, which gives each connection its own
 * thread; serveConnection reads one request, routes it, answers and closes. Impl::mutex guards the
 * data that the public methods and the connection threads share, and the condition variable beside
 * it announces new requests, streams coming or going, and the stop. Event streams have a write
 * mutex of their own, taken only after Impl::mutex is released. stop() must end and join the
 * threads before the object goes, which the destructor sees to.
 */
#include "hub_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

namespace corvane::hubstub {
namespace {

// Both limits are checked while a request is still arriving, so an oversized one ends the
// connection without an answer. kIoTimeout covers the reading of a whole request, not each single
// read.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr auto kIoTimeout = std::chrono::seconds(10);

// The casts to unsigned char are needed because tolower is undefined for negative values, which a
// plain char holding a byte above 127 can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs only. Text made of nothing else gives an empty string, since there is no
// first character to cut from.
std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A status without an entry still gets some phrase, so a script may use any number and the
    // status line stays complete.
    default: return "Status";
    }
}

// Writes all of DATA, giving up when the peer has gone.
bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole process. The call may take only part of the data,
        // hence the loop around it.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Returns the raw text of the first parameter called NAME, without percent-decoding. For
// "/_stub/event?name=ping&x=1" and "name" it gives "ping". A missing parameter and one without a
// value both give an empty string, so callers can't tell them apart.
std::string queryParameter(std::string_view target, std::string_view name)
{
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // When the pair has no '=', eq is npos and substr takes the whole pair as the key.
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

// One open event stream, shared by the thread that serves it and the threads that push to it.
// serveStream clears open under writeMutex before the descriptor is closed, so whoever holds
// writeMutex and sees open set may use fd; without that rule a push could reach a reused
// descriptor number.
struct Stream {
    int fd = -1;
    std::mutex writeMutex;
    bool open = true;
};

// Needs no write mutex, because only the stream's own thread sends on it. Other threads merely
// clear open and shut the socket down, which they do under Impl::mutex.
struct ToneStream {
    int fd = -1;
    std::atomic<bool> open{true};
};

// Appends the lowest BYTES bytes of VALUE, least significant first, as WAV files store numbers:
// 0x1234 in 2 bytes becomes 0x34, 0x12.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// The tone's length: some hours, longer than any test or demo.
constexpr std::uint32_t kToneDataBytes = 0x7fff0000u;

// Builds the 44 bytes that come before the samples. The sizes are fixed in advance, as a stream
// can't go back to fill them in, so serveTone must stop once kToneDataBytes are sent.
std::string toneWavHeader()
{
    std::string header = "RIFF";
    // The RIFF size counts what follows its own field: 36 more header bytes and the samples.
    putLittleEndian(header, kToneDataBytes + 36, 4);
    header += "WAVEfmt ";
    putLittleEndian(header, 16, 4);
    putLittleEndian(header, 1, 2);  // PCM
    putLittleEndian(header, 1, 2);  // mono
    putLittleEndian(header, kToneSampleRate, 4);
    // Bytes per second, then bytes per frame and bits per sample: one channel of 16 bits makes 2
    // bytes a frame. These must change together with the sample format in serveTone.
    putLittleEndian(header, kToneSampleRate * 2, 4);
    putLittleEndian(header, 2, 2);
    putLittleEndian(header, 16, 2);
    header += "data";
    putLittleEndian(header, kToneDataBytes, 4);
    return header;
}

// A reply with byteRanges for REQUEST: the part the request's Range asks
// for. The file's length is the reply's announced length; what the body holds
// of the part is sent, and a part the body does not hold in full stalls
// after what it has, as the whole reply would.
ScriptedReply servedRange(ScriptedReply reply, const RecordedRequest& request)
{
    if (!reply.byteRanges || reply.status != 200) {
        return reply;
    }
    // Announced even when the whole reply goes out, so a client learns from a plain GET or a HEAD
    // that it may ask for parts.
    reply.headers.push_back({"Accept-Ranges", "bytes"});
    const auto range = request.header("Range");
    // HEAD, a missing Range, another unit and a list of several ranges all get the whole reply
    // with status 200. So do the malformed bounds further down.
    if (request.method != "GET" || !range || range->rfind("bytes=", 0) != 0 ||
        range->find(',') != std::string::npos) {
        return reply;
    }
    const std::string bounds = trim(std::string_view(*range).substr(6));
    const auto dash = bounds.find('-');
    if (dash == std::string::npos) {
        return reply;
    }
    // The announced length counts, not the bytes at hand. With contentLength 100 and a body of 10
    // bytes, "bytes=5-19" is a valid part of 15 bytes of which 5 are sent, and answer() then holds
    // the connection for the rest.
    const std::size_t length = reply.contentLength.value_or(reply.body.size());
    // Accepts only text that is a number from end to end; an empty text, trailing characters or an
    // overflow count as malformed.
    auto number = [](std::string_view text, std::size_t& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    std::size_t first = 0;
    // The default for an open end. With length 10, "bytes=8-" runs from 8 to 9. The test for 0
    // keeps the subtraction from wrapping around.
    std::size_t last = length == 0 ? 0 : length - 1;
    const std::string_view from = std::string_view(bounds).substr(0, dash);
    const std::string_view to = std::string_view(bounds).substr(dash + 1);
    // No number before the dash asks for the last bytes: with length 10, "-3" gives first 7 and
    // last 9. A suffix longer than the file is cut to the file, so first becomes 0 instead of
    // wrapping.
    if (from.empty()) {
        std::size_t suffix = 0;
        if (!number(to, suffix) || suffix == 0) {
            return reply;
        }
        first = length - std::min(suffix, length);
    } else {
        // An end before the start makes the range malformed and so ignored. This is tested before
        // the end is cut to the file, so that "20-30" of 10 bytes is refused as out of range below
        // and not taken for a malformed one.
        if (!number(from, first) || (!to.empty() && (!number(to, last) || last < first))) {
            return reply;
        }
        last = std::min(last, length == 0 ? 0 : length - 1);
    }
    // Also catches an empty file, where first and length are both 0. The refusal names the real
    // length, so the client can ask again.
    if (first >= length) {
        ScriptedReply refused = ScriptedReply::text("", 416);
        refused.headers = {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes */" + std::to_string(length)}};
        return refused;
    }
    reply.status = 206;
    reply.headers.push_back(
        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length)});
    // Both bounds are inclusive: "bytes=2-5" of 10 bytes gives 4 bytes and "bytes 2-5/10".
    const std::size_t partLength = last - first + 1;
    reply.body = first < reply.body.size() ? reply.body.substr(first, partLength) : std::string();
    // The announced length is now that of the part, which may exceed the body just cut; answer()
    // relies on the difference to stall.
    reply.contentLength = partLength;
    return reply;
}

struct ParsedRequest {
    RecordedRequest record;
    bool complete = false;
};

}  // namespace

// Header names match in any letter case. When a header was sent more than once, the first one
// wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Never throws on malformed text: with exceptions turned off, parse returns a discarded value,
// which is neither an object nor an array.
nlohmann::json RecordedRequest::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

// Wraps DATA in the form the built-in replies use for reads. Null data leaves the "data" key out
// altogether, so the client sees a missing key rather than a null.
ScriptedReply ScriptedReply::envelope(const nlohmann::json& data, bool ok, std::string message)
{
    nlohmann::json body = {{"status", ok}, {"message", std::move(message)}};
    if (!data.is_null()) {
        body["data"] = data;
    }
    return json(body);
}

ScriptedReply ScriptedReply::json(const nlohmann::json& body, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

ScriptedReply ScriptedReply::text(std::string body, int status, std::string contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

struct HubStub::Impl {
    HubStubOptions options;

    // Guards the fields from token to deviceApps, apart from the atomic counter. It is not
    // recursive: code that holds it must not call broadcast, apply or a locking method of HubStub.
    // It is mutable so that the const readers and waiters can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string token;
    nlohmann::json state = nlohmann::json::object();
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json programChoices = nlohmann::json::array();
    nlohmann::json deviceChoices = nlohmann::json::array();
    // Shared, so that answering does not copy a large body for every request.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const ScriptedReply>> scripts;
    // Replies used up one by one in the order they were scripted, ahead of the standing reply for
    // the same method and route.
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> onceScripts;
    std::vector<RecordedRequest> requests;
    std::vector<std::shared_ptr<Stream>> streams;
    std::vector<std::shared_ptr<ToneStream>> toneStreams;
    std::size_t toneRequests = 0;
    // Atomic because a flooding connection adds to it after every send without taking the mutex.
    std::atomic<std::uint64_t> flooded{0};
    std::function<void(const RecordedRequest&)> observer;
    // Empty means commands are only answered, zero applies them before the answer, and a positive
    // value applies them that long after it.
    std::optional<std::chrono::milliseconds> applyDelay;
    std::map<std::string, nlohmann::json> deviceApps;

    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread acceptThread;
    std::thread pingThread;
    // done is shared with the running thread, which sets it as its last act. The accept loop can
    // then join finished threads without waiting on busy ones.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Guards the two lists below and is never held together with mutex, so the two have no order
    // to keep.
    std::mutex connectionsMutex;
    std::vector<Connection> connections;
    // The descriptors now being served. stop() shuts them down to wake threads blocked in a send
    // or a receive.
    std::vector<int> connectionFds;

    explicit Impl(HubStubOptions o) : options(std::move(o)), token(options.token) {}

    void acceptLoop();
    void pingLoop();
    void serveConnection(int fd);
    bool readRequest(int fd, RecordedRequest& request);
    // Sends REPLY to REQUEST; an answer to HEAD is the head alone.
    void answer(int fd, const RecordedRequest& request, const ScriptedReply& reply);
    // True when the client has closed its side of the connection.
    static bool peerGone(int fd);
    void serveStream(int fd);
    void serveTone(int fd);
    void serveControl(int fd, const RecordedRequest& request);
    std::shared_ptr<const ScriptedReply> scripted(const std::string& method, const std::string& route);
    void answerScripted(int fd, const RecordedRequest& request, const ScriptedReply& reply);
    ScriptedReply defaultReply(const RecordedRequest& request);
    std::optional<ScriptedReply> saveChoices(const RecordedRequest& request);
    // The state as GET "state" serves it: without the devices and programs the
    // choices unselect. Called with the mutex held.
    nlohmann::json servedState() const;
    void broadcast(const std::string& frame);
    bool sleepUnlessStopped(std::chrono::milliseconds delay);
    // Applies a command answered with REPLY, when commands are applied and the
    // reply says it succeeded; returns the delay after the answer, if any.
    std::optional<std::chrono::milliseconds> applyBeforeAnswer(const RecordedRequest& request,
                                                               const ScriptedReply& reply);
    void apply(const RecordedRequest& request);
    void forgetConnection(int fd);
};

HubStub::HubStub(HubStubOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Joins the threads before impl_ is destroyed, since they all work on it. Does nothing more when
// stop() was called before.
HubStub::~HubStub()
{
    stop();
}

void HubStub::start()
{
    if (impl_->running) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("hub stand-in: socket: ") + std::strerror(errno));
    }
    // Allows a fixed port to be bound again soon after a previous run, while the old connections
    // still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(impl_->options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("hub stand-in: cannot listen on 127.0.0.1:" +
                                 std::to_string(impl_->options.port) + ": " + reason);
    }
    // With port 0 the system picks a free port, so the real one has to be read back from the
    // socket. port(), origin() and baseUrl() build on it and are meaningful only after start().
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    impl_->listenFd = fd;
    impl_->port = ntohs(address.sin_port);
    // Set before the threads start, because their loops end as soon as they see it false.
    impl_->running = true;
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
    if (impl_->options.pingInterval.count() > 0) {
        impl_->pingThread = std::thread([this] { impl_->pingLoop(); });
    }
}

// Ends everything in a fixed order: first the thread that accepts connections, then the
// connections themselves. Recorded requests, state and scripts stay readable afterwards.
void HubStub::stop()
{
    // Only the caller that turns the flag from true to false goes on, so repeated calls are
    // harmless.
    if (!impl_->running.exchange(false)) {
        return;
    }
    impl_->changed.notify_all();
    // The accept thread ends first. Otherwise it could poll a closed listening socket, or add a
    // connection after the list below was taken. Its poll wakes every 100 ms, which bounds this
    // wait.
    if (impl_->acceptThread.joinable()) {
        impl_->acceptThread.join();
    }
    if (impl_->pingThread.joinable()) {
        impl_->pingThread.join();
    }
    ::close(impl_->listenFd);
    impl_->listenFd = -1;
    // The threads are moved out and joined without the lock, because each of them takes
    // connectionsMutex in forgetConnection before it ends. Joining under the lock would deadlock.
    std::vector<Impl::Connection> connections;
    {
        std::lock_guard lock(impl_->connectionsMutex);
        for (const int fd : impl_->connectionFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        connections = std::move(impl_->connections);
    }
    for (auto& connection : connections) {
        connection.thread.join();
    }
}

std::uint16_t HubStub::port() const
{
    return impl_->port;
}

std::string HubStub::origin() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HubStub::baseUrl() const
{
    return origin() + impl_->options.basePath;
}

// Takes effect with the next request. While the token is empty no request counts as authorised,
// and calls to the API get 401.
void HubStub::setToken(std::string token)
{
    std::lock_guard lock(impl_->mutex);
    impl_->token = std::move(token);
}

std::string HubStub::token() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->token;
}

// Replaces what GET "state" is built from but sends no event; call pushStateChanged() to make
// clients read it again.
void HubStub::setState(nlohmann::json state)
{
    std::lock_guard lock(impl_->mutex);
    impl_->state = std::move(state);
}

// Returns the full state, including devices and programs that the choices leave out of the served
// one.
nlohmann::json HubStub::state() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

void HubStub::setItems(nlohmann::json items)
{
    std::lock_guard lock(impl_->mutex);
    impl_->items = std::move(items);
}

void HubStub::setDeviceApps(const std::string& deviceId, nlohmann::json apps)
{
    std::lock_guard lock(impl_->mutex);
    impl_->deviceApps[deviceId] = std::move(apps);
}

// Entries whose "selected" is false disappear from "programScenes" and "avFlows" in the served
// state; an entry without the flag counts as selected. setDeviceChoices does the same for the
// devices in the rooms.
void HubStub::setProgramChoices(nlohmann::json programs)
{
    std::lock_guard lock(impl_->mutex);
    impl_->programChoices = std::move(programs);
}

void HubStub::setDeviceChoices(nlohmann::json devices)
{
    std::lock_guard lock(impl_->mutex);
    impl_->deviceChoices = std::move(devices);
}

nlohmann::json HubStub::programChoices() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->programChoices;
}

nlohmann::json HubStub::deviceChoices() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->deviceChoices;
}

// Replaces the standing reply for this method and route. For paths under the base path, ROUTE is
// the part after it, as in "state"; for others it is the full path with its leading slash. A
// connection already sending the old reply holds its own reference and finishes with it.
void HubStub::script(std::string method, std::string route, ScriptedReply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->scripts[{std::move(method), std::move(route)}] = std::make_shared<const ScriptedReply>(std::move(reply));
}

// Queues the reply behind earlier ones for the same key. After two calls, the first two requests
// get one each and the third falls back to the standing or built-in reply.
void HubStub::scriptOnce(std::string method, std::string route, ScriptedReply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->onceScripts[{std::move(method), std::move(route)}].push_back(std::move(reply));
}

void HubStub::clearScripts()
{
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear();
    impl_->onceScripts.clear();
}

// Builds one server-sent event. A line break would end the field, so each line of DATA gets its
// own "data:" line: "a\nb" becomes "data: a" and "data: b". The empty line at the end makes the
// client deliver the event. Streams opened later do not get it.
void HubStub::pushEvent(const std::string& name, const std::string& data)
{
    std::string frame = "event: " + name + "\n";
    std::size_t start = 0;
    while (true) {
        const auto newline = data.find('\n', start);
        frame += "data: " + data.substr(start, newline == std::string::npos ? std::string::npos : newline - start) + "\n";
        if (newline == std::string::npos) {
            break;
        }
        start = newline + 1;
    }
    frame += "\n";
    impl_->broadcast(frame);
}

void HubStub::pushStateChanged()
{
    pushEvent("state", R"({"reason":"changed"})");
}

void HubStub::pushPing()
{
    pushEvent("ping", "{}");
}

// Ends every open event stream from the server's side, as a hub going away would. The list is
// copied first, so that no write mutex is waited for while the main mutex is held.
void HubStub::closeStreams()
{
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(impl_->mutex);
        streams = impl_->streams;
    }
    for (const auto& stream : streams) {
        std::lock_guard lock(stream->writeMutex);
        if (stream->open) {
            ::shutdown(stream->fd, SHUT_RDWR);
            // The shutdown makes the serving thread's receive return 0; that thread takes the
            // stream off the list and the descriptor is closed there, not here.
            stream->open = false;
        }
    }
}

std::size_t HubStub::openStreams() const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(),
                                                  [](const auto& s) { return s->open; }));
}

// Waits until at least COUNT streams are open and returns false on timeout. Call it before
// pushing, as an event sent before the client is registered is lost to it. The count is repeated
// here because openStreams() would lock the mutex this wait already holds.
bool HubStub::waitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(),
                                                      [](const auto& s) { return s->open; })) >= count;
    });
}

std::size_t HubStub::toneStreamRequests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->toneRequests;
}

// A stream counts until its thread has taken it off the list, so it may still be counted for a
// moment after closeToneStreams().
std::size_t HubStub::openToneStreams() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->toneStreams.size();
}

void HubStub::closeToneStreams()
{
    // Under the lock a registered stream's descriptor is still open; the
    // shutdown also wakes a sender blocked on a full socket.
    std::lock_guard lock(impl_->mutex);
    for (const auto& stream : impl_->toneStreams) {
        // The exchange lets a stream be shut down once, however often this is called before its
        // thread has left.
        if (stream->open.exchange(false)) {
            ::shutdown(stream->fd, SHUT_RDWR);
        }
    }
}

// Counts bytes the system accepted for sending. The client may have read fewer, as some can still
// sit in socket buffers.
std::uint64_t HubStub::floodedBytes() const
{
    return impl_->flooded.load();
}

std::vector<RecordedRequest> HubStub::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// ROUTE is the path after the base path, without the query. Requests outside the base path have an
// empty route and are found only through that.
std::vector<RecordedRequest> HubStub::requestsTo(std::string_view method, std::string_view route) const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : impl_->requests) {
        if (request.method == method && request.route == route) {
            matching.push_back(request);
        }
    }
    return matching;
}

// Keeps one entry for each POST, in order of arrival. A body that is not JSON yields a discarded
// value, so the count still matches the requests.
std::vector<nlohmann::json> HubStub::postedBodies(std::string_view route) const
{
    std::vector<nlohmann::json> bodies;
    for (const auto& request : requestsTo("POST", route)) {
        bodies.push_back(request.json());
    }
    return bodies;
}

// Counts all requests since the last clearRequests(), including those that came before this call,
// so COUNT is a total. A request is recorded before it is answered; a true result doesn't mean
// that the client has its answer yet.
bool HubStub::waitForRequests(std::string_view method, std::string_view route, std::size_t count,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                                      [&](const RecordedRequest& r) {
                                                          return r.method == method && r.route == route;
                                                      })) >= count;
    });
}

void HubStub::clearRequests()
{
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

// Sets whether successful commands change the state, and when: no value turns this off, zero
// applies them before the answer, and a longer delay after the connection is closed.
void HubStub::applyCommands(std::optional<std::chrono::milliseconds> delay)
{
    std::lock_guard lock(impl_->mutex);
    impl_->applyDelay = delay;
}

// Changes the state under the mutex and pushes the event only after releasing it, since broadcast
// takes the same mutex. The order also means that a client reading the state on the event sees the
// new one.
void HubStub::Impl::apply(const RecordedRequest& request)
{
    bool changedState = false;
    {
        std::lock_guard lock(mutex);
        changedState = applyCommand(state, request);
        // The call stands on the left of the || on purpose: the other way round, it would be
        // skipped whenever applyCommand had already changed something.
        changedState = applyAppLaunch(state, request, deviceApps) || changedState;
    }
    // A saved choice changes what the state serves (servedState).
    changedState = changedState || request.route == "program-choices" || request.route == "device-choices";
    if (changedState) {
        broadcast("event: state\ndata: {\"reason\":\"changed\"}\n\n");
    }
}

// Decides by the reply, not by the request alone, whether a command took effect. Both scripted and
// built-in replies pass through here, so a scripted failure leaves the state as it was.
std::optional<std::chrono::milliseconds> HubStub::Impl::applyBeforeAnswer(const RecordedRequest& request,
                                                                           const ScriptedReply& reply)
{
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(mutex);
        delay = applyDelay;
    }
    if (!delay || request.method != "POST" || reply.dropConnection || reply.status < 200 || reply.status > 299) {
        return std::nullopt;
    }
    // A hub can refuse with status 200 and "status": false in the body. Anything else, including a
    // body that is not JSON, counts as success at this point.
    const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_object() && body.contains("status") && body["status"] == false) {
        return std::nullopt;
    }
    if (delay->count() > 0) {
        return delay;
    }
    // With no delay the change comes before the answer, so a client that reads the state right
    // after its command already sees the result.
    apply(request);
    return std::nullopt;
}

// The observer runs on the connection's thread before the answer is sent, so a slow one delays the
// answer, and requests on several connections can call it at the same time.
void HubStub::setRequestObserver(std::function<void(const RecordedRequest&)> observer)
{
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

void HubStub::Impl::acceptLoop()
{
    while (running) {
        pollfd pfd{listenFd, POLLIN, 0};
        // The timeout lets the loop notice a stop within 100 ms even when no client connects.
        const int ready = ::poll(&pfd, 1, 100);
        if (ready <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Sends small writes at once. Otherwise a short event could be held back until the client
        // acknowledges the data before it.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(connectionsMutex);
        // Join the connections that have finished, so a long-running stand-in
        // does not collect threads.
        std::erase_if(connections, [](Connection& c) {
            if (!c.done->load()) {
                return false;
            }
            // Can't block on the lock held here: done is set after serveConnection returns, and by
            // then the thread is past its own use of connectionsMutex.
            c.thread.join();
            return true;
        });
        // The descriptor and its thread are added under one lock, so stop() sees both or neither.
        connectionFds.push_back(fd);
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections.push_back({std::thread([this, fd, done] {
                                   serveConnection(fd);
                                   done->store(true);
                               }),
                               done});
    }
}

void HubStub::Impl::pingLoop()
{
    while (sleepUnlessStopped(options.pingInterval)) {
        broadcast("event: ping\ndata: {}\n\n");
    }
}

// Returns true after the full delay and false when the server stops, so callers can use it as a
// loop condition. Other notifications on the same condition only repeat the check; the wait then
// goes on for the time left.
bool HubStub::Impl::sleepUnlessStopped(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, delay, [this] { return !running.load(); });
}

// Must run before the descriptor is closed. The system may reuse the number at once, and stop()
// would then shut down someone else's connection.
void HubStub::Impl::forgetConnection(int fd)
{
    std::lock_guard lock(connectionsMutex);
    connectionFds.erase(std::remove(connectionFds.begin(), connectionFds.end(), fd), connectionFds.end());
}

// Reads one whole request, headers and body, into REQUEST. False means that it was malformed, too
// large, too slow or cut off, or that the server is stopping; the caller then closes without an
// answer. Whatever was already stored in REQUEST is not to be used in that case.
bool HubStub::Impl::readRequest(int fd, RecordedRequest& request)
{
    std::string buffer;
    std::size_t headerEnd = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
    // Appends the next bytes to buffer. It polls in steps of 100 ms so that a stop is noticed
    // while a client stays silent, and an interrupted poll simply tries again. The deadline is
    // shared by all calls for this request.
    auto receive = [&]() -> bool {
        char chunk[8192];
        while (running) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, 100);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    };

    // The headers may arrive in any number of pieces, so the whole buffer is searched again after
    // each one. Bytes past the blank line already belong to the body and are kept.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeaderBytes || !receive()) {
            return false;
        }
    }

    // A view into buffer, so buffer must not change until the header loop is done; the values are
    // copied into the request.
    std::string_view head(buffer.data(), headerEnd);
    auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    // When there was no first space, npos + 1 wraps to 0 and this search starts over; the check
    // that follows rejects the line either way.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // The target keeps its query and the path does not: "/a/b?x=1" gives the path "/a/b". Without
    // a '?' find returns npos and substr takes everything.
    request.path = request.target.substr(0, request.target.find('?'));

    std::size_t contentLength = 0;
    bool chunked = false;
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            // Text that doesn't start with a number leaves contentLength at 0, and the request
            // then counts as having no body.
            std::from_chars(value.data(), value.data() + value.size(), contentLength);
        } else if (equalsIgnoringCase(name, "Transfer-Encoding") && value.find("chunked") != std::string::npos) {
            chunked = true;
        }
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (contentLength > kMaxBodyBytes) {
        return false;
    }

    std::string rest = buffer.substr(headerEnd + 4);
    // From here on buffer holds body bytes only, so its size can be compared with the length
    // directly.
    buffer = std::move(rest);
    // Chunked encoding decides over Content-Length when a request carries both.
    if (!chunked) {
        while (buffer.size() < contentLength) {
            if (!receive()) {
                return false;
            }
        }
        request.body = buffer.substr(0, contentLength);
        return true;
    }
    // Chunked upload: size line, data, CRLF, ..., a zero-size chunk.
    std::size_t offset = 0;
    while (true) {
        // Traced with "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, the data starts at 3, 10
        // bytes are needed for the chunk and its line break, and the next size line starts at 10.
        // Sizes are hexadecimal.
        std::size_t sizeEnd;
        while ((sizeEnd = buffer.find("\r\n", offset)) == std::string::npos) {
            if (buffer.size() > kMaxBodyBytes || !receive()) {
                return false;
            }
        }
        std::size_t size = 0;
        std::from_chars(buffer.data() + offset, buffer.data() + sizeEnd, size, 16);
        // Tested before the size is used in sums, so a huge number can't overflow them. The body
        // as a whole is tested again after each chunk, since many small ones can also exceed the
        // limit.
        if (size > kMaxBodyBytes) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        while (buffer.size() < sizeEnd + 2 + size + 2) {
            if (!receive()) {
                return false;
            }
        }
        request.body += buffer.substr(sizeEnd + 2, size);
        if (request.body.size() > kMaxBodyBytes) {
            return false;
        }
        offset = sizeEnd + 2 + size + 2;
    }
}

// Sends one reply in stages: the delay, the head, the body at once or in drips, then a flood or a
// stall if the reply asks for them. Each stage gives up when the client has gone or the server
// stops. The connection is closed by serveConnection.
void HubStub::Impl::answer(int fd, const RecordedRequest& request, const ScriptedReply& reply)
{
    if (reply.delay.count() > 0 && !sleepUnlessStopped(reply.delay)) {
        return;
    }
    // Comes after the delay, so a reply can keep the client waiting first and then close without
    // sending a byte.
    if (reply.dropConnection) {
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.empty()) {
        head += "Content-Type: " + reply.contentType + "\r\n";
    }
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    const std::size_t announced = reply.contentLength.value_or(reply.body.size());
    // A flood announces no length; the client has to read until the connection closes.
    if (reply.floodBytes == 0) {
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // HEAD ends here with the same headers GET would get, so drips, floods and stalls never apply
    // to it.
    if (!sendAll(fd, head) || request.method == "HEAD") {
        return;
    }
    if (reply.dripInterval.count() <= 0) {
        if (!sendAll(fd, reply.body)) {
            return;
        }
    } else {
        // At least one byte per step, as a step of 0 would never reach the end. A body of 10 bytes
        // with dripBytes 4 goes out as 4, 4 and 2.
        const std::size_t step = std::max<std::size_t>(reply.dripBytes, 1);
        for (std::size_t offset = 0; offset < reply.body.size(); offset += step) {
            if (!sendAll(fd, std::string_view(reply.body).substr(offset, step))) {
                return;
            }
            // No pause after the last piece. The client is checked between pieces because the
            // first write after it has closed can still succeed.
            if (offset + step < reply.body.size() && (!sleepUnlessStopped(reply.dripInterval) || peerGone(fd))) {
                return;
            }
        }
    }
    if (reply.floodBytes > 0) {
        // About a megabyte of whole units at a time.
        const std::string unit = reply.floodUnit.empty() ? std::string(1, 'f') : reply.floodUnit;
        std::string filler;
        // Holds whole units only, so jumping from its end back to its start continues the pattern
        // without a break.
        while (filler.size() < 1024 * 1024) {
            filler += unit;
        }
        std::size_t offset = 0;  // where in FILLER the next byte comes from
        for (std::size_t left = reply.floodBytes; left > 0 && running;) {
            const std::size_t step = std::min(left, filler.size() - offset);
            const ssize_t sent = ::send(fd, filler.data() + offset, step, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                return;  // the client went
            }
            flooded += static_cast<std::uint64_t>(sent);
            left -= static_cast<std::size_t>(sent);
            // A send may take any part of the step, so the position follows the bytes really sent
            // and not the bytes offered.
            offset = (offset + static_cast<std::size_t>(sent)) % filler.size();
        }
        return;
    }
    if (announced > reply.body.size()) {
        // Promised more than it sends: hold the connection until the client gives up.
        while (running && !peerGone(fd)) {
            sleepUnlessStopped(std::chrono::milliseconds(50));
        }
    }
}

// Looks without waiting and without consuming anything. A readable socket can mean data or the end
// of the stream; peeking tells them apart, as only the end gives 0. Unread data therefore counts
// as still there.
bool HubStub::Impl::peerGone(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) {
        return false;
    }
    if ((pfd.revents & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Picks the scripted reply, if any: queued replies first, then the standing one. The shared
// pointer keeps the reply alive after the lock is released, even if the scripts are cleared while
// it is being sent. Null means that the caller should use the built-in answer.
std::shared_ptr<const ScriptedReply> HubStub::Impl::scripted(const std::string& method, const std::string& route)
{
    std::lock_guard lock(mutex);
    const std::pair key{method, route};
    if (auto once = onceScripts.find(key); once != onceScripts.end() && !once->second.empty()) {
        auto reply = std::make_shared<const ScriptedReply>(std::move(once->second.front()));
        once->second.pop_front();
        return reply;
    }
    if (auto found = scripts.find(key); found != scripts.end()) {
        return found->second;
    }
    // HEAD gets GET's standing answer; a one-time answer stays for its GET.
    if (method == "HEAD") {
        if (auto found = scripts.find({"GET", route}); found != scripts.end()) {
            return found->second;
        }
    }
    return nullptr;
}

// Range handling needs a changed copy of the reply; any other reply is passed on without copying
// its body.
void HubStub::Impl::answerScripted(int fd, const RecordedRequest& request, const ScriptedReply& reply)
{
    if (reply.byteRanges) {
        answer(fd, request, servedRange(reply, request));
    } else {
        answer(fd, request, reply);
    }
}

// The built-in answers, used when no script matches. A POST to any route succeeds unless
// saveChoices refuses it, so commands need no script; other methods and unknown reads get 404.
ScriptedReply HubStub::Impl::defaultReply(const RecordedRequest& request)
{
    const std::string& route = request.route;
    if (request.method == "GET" || request.method == "HEAD") {
        // Held only within this branch. saveChoices in the POST branch locks the same mutex
        // itself.
        std::lock_guard lock(mutex);
        if (route == "state") {
            return ScriptedReply::envelope(servedState());
        }
        if (route == "items") {
            return ScriptedReply::envelope({{"items", items}});
        }
        if (route == "music/playlists") {
            return ScriptedReply::envelope({{"playlists", nlohmann::json::array()}});
        }
        if (route == "device-choices") {
            return ScriptedReply::envelope({{"devices", deviceChoices}});
        }
        if (route == "program-choices") {
            return ScriptedReply::envelope({{"programs", programChoices}});
        }
        // 13 is the length of "devices/" plus "/apps", so a longer route has an id between them:
        // "devices/lamp/apps" gives "lamp". The check also rejects "devices/apps", where both ends
        // share the slash and the length below would wrap around.
        if (route.rfind("devices/", 0) == 0 && route.size() > 13 && route.ends_with("/apps")) {
            const std::string device = route.substr(8, route.size() - 13);
            const auto apps = deviceApps.find(device);
            return ScriptedReply::envelope({{"apps", apps != deviceApps.end() ? apps->second : nlohmann::json::array()}});
        }
    } else if (request.method == "POST" && !route.empty()) {
        if (auto refused = saveChoices(request)) {
            return *refused;
        }
        return ScriptedReply::json({{"status", true}, {"message", "ok"}});
    }
    return ScriptedReply::json({{"status", false}, {"message", "Not found"}}, 404);
}

// The settings window's saves: {"programIds": [ids]} selects exactly those
// programs; {"deviceId": id, "selected": flag} sets one device. Entries that
// are not objects or carry no such id are left alone. Returns the refusal of a
// malformed body, none otherwise.
std::optional<ScriptedReply> HubStub::Impl::saveChoices(const RecordedRequest& request)
{
    const bool programs = request.route == "program-choices";
    if (!programs && request.route != "device-choices") {
        return std::nullopt;
    }
    const nlohmann::json body = request.json();
    auto refuse = [](const char* message) {
        return ScriptedReply::json({{"status", false}, {"message", message}}, 400);
    };
    std::lock_guard lock(mutex);
    if (programs) {
        if (!body.is_object() || !body.contains("programIds") || !body["programIds"].is_array()) {
            return refuse("programIds must be a list");
        }
        // The ids are gathered and checked before any program is touched, so a list with a wrong
        // entry changes nothing.
        std::set<std::string> chosen;
        for (const auto& id : body["programIds"]) {
            if (!id.is_string()) {
                return refuse("programIds must hold texts");
            }
            chosen.insert(id.get<std::string>());
        }
        for (auto& program : programChoices) {
            if (program.is_object() && program.contains("id") && program["id"].is_string()) {
                // Sets the flag both ways: programs not in the list are unselected, and an empty
                // list unselects them all. Ids that match no program have no effect.
                program["selected"] = chosen.count(program["id"].get<std::string>()) > 0;
            }
        }
        return std::nullopt;
    }
    if (!body.is_object() || !body.contains("deviceId") || !body["deviceId"].is_string() ||
        !body.contains("selected") || !body["selected"].is_boolean()) {
        return refuse("deviceId must be a text and selected a boolean");
    }
    for (auto& device : deviceChoices) {
        // The default null never equals the id, which is known to be a text here, so entries
        // without one are passed over. An unknown device still counts as success.
        if (device.is_object() && device.value("id", nlohmann::json()) == body["deviceId"]) {
            device["selected"] = body["selected"];
        }
    }
    return std::nullopt;
}

nlohmann::json HubStub::Impl::servedState() const
{
    std::set<std::string> hiddenDevices;
    std::set<std::string> hiddenPrograms;
    const auto collect = [](const nlohmann::json& choices, std::set<std::string>& hidden) {
        for (const auto& choice : choices) {
            // Only an explicit false hides an entry; a missing flag is read as true.
            if (choice.is_object() && choice.contains("id") && choice["id"].is_string() &&
                choice.value("selected", nlohmann::json(true)) == false) {
                hidden.insert(choice["id"].get<std::string>());
            }
        }
    };
    collect(deviceChoices, hiddenDevices);
    collect(programChoices, hiddenPrograms);
    if ((hiddenDevices.empty() && hiddenPrograms.empty()) || !state.is_object()) {
        return state;
    }
    const auto leaveOut = [](nlohmann::json& list, const std::set<std::string>& hidden) {
        if (!list.is_array()) {
            return;
        }
        nlohmann::json kept = nlohmann::json::array();
        for (auto& entry : list) {
            // Entries that can't be matched by a text id stay in the list.
            if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
                hidden.count(entry["id"].get<std::string>()) == 0) {
                kept.push_back(std::move(entry));
            }
        }
        list = std::move(kept);
    };
    // Filtering works on a copy, so selecting a device or program again brings it back with its
    // current state.
    nlohmann::json served = state;
    if (served.contains("rooms") && served["rooms"].is_array()) {
        for (auto& room : served["rooms"]) {
            if (room.is_object() && room.contains("devices")) {
                leaveOut(room["devices"], hiddenDevices);
            }
        }
    }
    for (const char* list : {"programScenes", "avFlows"}) {
        if (served.contains(list)) {
            leaveOut(served[list], hiddenPrograms);
        }
    }
    return served;
}

// Sends a finished frame to every open stream. The list is copied and the mutex released before
// writing, because a send can block on a client that reads slowly. The write mutex keeps frames
// from different threads from mixing on one connection.
void HubStub::Impl::broadcast(const std::string& frame)
{
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard lock(mutex);
        targets = streams;
    }
    for (const auto& stream : targets) {
        std::lock_guard lock(stream->writeMutex);
        if (stream->open && !sendAll(stream->fd, frame)) {
            // Only marks the stream; its own thread notices this at its next wake-up, within about
            // 100 ms, and cleans up.
            stream->open = false;
        }
    }
}

// Holds the connection open as an event stream until either side ends it. Returning lets
// serveConnection close the descriptor, so the stream must be marked closed and off the list by
// then.
void HubStub::Impl::serveStream(int fd)
{
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"
        ": connected\n\n";
    auto stream = std::make_shared<Stream>();
    stream->fd = fd;
    {
        std::lock_guard writeLock(stream->writeMutex);
        // The head goes out before the stream is registered. The other way round, a broadcast
        // could put an event ahead of the HTTP headers.
        if (!sendAll(fd, head)) {
            return;
        }
    }
    {
        std::lock_guard lock(mutex);
        streams.push_back(stream);
    }
    changed.notify_all();

    // The client sends nothing more; wait until it goes, the test closes the
    // stream, or the stand-in stops.
    char sink[256];
    while (running) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
            // 0 means that the client closed or that the socket was shut down here; anything it
            // does send is read and dropped.
            if (got <= 0) {
                break;
            }
        }
        std::lock_guard writeLock(stream->writeMutex);
        if (!stream->open) {
            break;
        }
    }
    {
        std::lock_guard writeLock(stream->writeMutex);
        // Taking the write mutex waits for a push in progress, and later pushes see the stream
        // closed. Only after that may the descriptor be closed.
        stream->open = false;
    }
    {
        std::lock_guard lock(mutex);
        streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    }
    changed.notify_all();
}

// Sends the tone in step with the clock and without a token. The stream is listed before the first
// byte goes out, so closeToneStreams() can reach it even while the head is being sent.
void HubStub::Impl::serveTone(int fd)
{
    auto stream = std::make_shared<ToneStream>();
    stream->fd = fd;
    {
        std::lock_guard lock(mutex);
        toneStreams.push_back(stream);
    }
    changed.notify_all();

    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nCache-Control: no-cache\r\n"
                             "Connection: close\r\n\r\n";
    // Two seconds at once, as streaming servers burst on connect so that a
    // player fills its start buffer without waiting; then in real time, 10 ms
    // per block, so that a paused player stops the sending by reading no more.
    constexpr int kBlockFrames = kToneSampleRate / 100;
    // The head start on the clock: at time 0 two seconds of frames are due, and after 1.5 seconds
    // three and a half are.
    constexpr std::int64_t kLeadFrames = kToneSampleRate * 2;
    // The phase advance per frame in radians. Restarting the phase each second is seamless only
    // while kToneFrequency is a whole number of hertz.
    const double step = 2 * std::numbers::pi * kToneFrequency / kToneSampleRate;
    std::int64_t sentFrames = 0;
    const auto started = std::chrono::steady_clock::now();
    bool ok = sendAll(fd, head + toneWavHeader());
    std::string block;
    while (ok && running && stream->open && sentFrames * 2 < kToneDataBytes) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const std::int64_t due =
            kLeadFrames + std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kToneSampleRate / 1'000'000;
        // Frames owed are sent without waiting. After a pause the clock has run on, so the backlog
        // goes out in one burst when the client reads again.
        if (sentFrames < due) {
            block.clear();
            for (int i = 0; i < kBlockFrames; ++i) {
                // One second holds a whole number of periods, so the phase
                // restarts each second and stays small on an endless stream.
                const double phase = step * static_cast<double>((sentFrames + i) % kToneSampleRate);
                // Scales to 16 bits: an amplitude of 1 would peak at 32767, and more than that
                // would not fit.
                const auto sample = static_cast<std::int16_t>(std::lround(kToneAmplitude * 32767 * std::sin(phase)));
                putLittleEndian(block, static_cast<std::uint16_t>(sample), 2);
            }
            ok = sendAll(fd, block);
            sentFrames += kBlockFrames;
            continue;
        }
        // Wait for the next block, noticing a client that went away.
        pollfd pfd{fd, POLLIN, 0};
        // Waits at most 5 ms, half a block, so that the next block is never late by much.
        if (::poll(&pfd, 1, 5) > 0) {
            char sink[256];
            if (::recv(fd, sink, sizeof sink, 0) <= 0) {
                break;
            }
        }
    }
    {
        std::lock_guard lock(mutex);
        stream->open = false;
        // Removed under the mutex before the descriptor is closed, which is what lets
        // closeToneStreams() use the descriptors it finds in the list.
        toneStreams.erase(std::remove(toneStreams.begin(), toneStreams.end(), stream), toneStreams.end());
    }
    changed.notify_all();
}

// Lets another process steer the server over HTTP, with the same effects as the public methods.
// These requests ask for no token and are not recorded, so looking at the list doesn't lengthen
// it. The caller has checked the prefix that is cut off here.
void HubStub::Impl::serveControl(int fd, const RecordedRequest& request)
{
    const std::string command = request.path.substr(std::strlen("/_stub/"));
    if (request.method == "GET" && command == "requests") {
        nlohmann::json list = nlohmann::json::array();
        {
            std::lock_guard lock(mutex);
            for (const auto& r : requests) {
                nlohmann::json headers = nlohmann::json::array();
                for (const auto& [name, value] : r.headers) {
                    // Each header becomes a pair in a list and not a key of an object, which keeps
                    // repeated headers and their order.
                    headers.push_back({name, value});
                }
                list.push_back({{"method", r.method}, {"target", r.target}, {"route", r.route},
                                {"headers", headers}, {"body", r.body}});
            }
        }
        answer(fd, request, ScriptedReply::json(list));
        return;
    }
    if (request.method == "POST" && command == "event") {
        std::string name = queryParameter(request.target, "name");
        if (name.empty()) {
            name = "state";
        }
        const std::string data = request.body.empty() ? "{}" : request.body;
        std::string frame = "event: " + name + "\ndata: " + data + "\n\n";
        broadcast(frame);
        answer(fd, request, ScriptedReply::json({{"status", true}}));
        return;
    }
    if (request.method == "POST" && command == "close-streams") {
        std::vector<std::shared_ptr<Stream>> targets;
        {
            std::lock_guard lock(mutex);
            targets = streams;
        }
        for (const auto& stream : targets) {
            std::lock_guard lock(stream->writeMutex);
            if (stream->open) {
                ::shutdown(stream->fd, SHUT_RDWR);
                stream->open = false;
            }
        }
        answer(fd, request, ScriptedReply::json({{"status", true}}));
        return;
    }
    // Replaces the state but pushes no event; a following POST to "event" does that. Text that is
    // not JSON is refused and the old state kept.
    if (request.method == "POST" && command == "state") {
        auto document = nlohmann::json::parse(request.body, nullptr, false);
        if (document.is_discarded()) {
            answer(fd, request, ScriptedReply::json({{"status", false}, {"message", "state is not JSON"}}, 400));
            return;
        }
        {
            std::lock_guard lock(mutex);
            state = std::move(document);
        }
        answer(fd, request, ScriptedReply::json({{"status", true}}));
        return;
    }
    answer(fd, request, ScriptedReply::json({{"status", false}, {"message", "Not found"}}, 404));
}

// Handles one connection from reading to closing. The order of the branches decides who wins:
// control commands, the tone, paths outside the API, the token check, scripts, the event stream,
// and last the built-in answers.
void HubStub::Impl::serveConnection(int fd)
{
    RecordedRequest request;
    std::optional<std::chrono::milliseconds> applyAfter;
    if (readRequest(fd, request)) {
        if (request.path.rfind("/_stub/", 0) == 0) {
            serveControl(fd, request);
        } else {
            const std::string& base = options.basePath;
            // The slash after the base path must be there: with the base "/api", "/api/state" has
            // the route "state", while "/apix/state" and "/api" have none and count as outside.
            if (request.path.size() > base.size() && request.path.compare(0, base.size(), base) == 0 &&
                request.path[base.size()] == '/') {
                request.route = request.path.substr(base.size() + 1);
            }
            std::function<void(const RecordedRequest&)> observe;
            bool authorised = false;
            {
                std::lock_guard lock(mutex);
                // Recorded before the token check and the answer, so refused and unanswered
                // requests show up as well.
                requests.push_back(request);
                // Copied under the mutex and called after its release, so the observer may itself
                // call methods that lock, such as setState() or script().
                observe = observer;
                const auto presented = request.header("X-Mac-Control-Token");
                authorised = presented && !token.empty() && *presented == token;
            }
            changed.notify_all();
            if (observe) {
                observe(request);
            }
            // HEAD is answered as GET would be, without the body.
            const bool readsLikeGet = request.method == "GET" || request.method == "HEAD";
            // Matched before the token check and the scripts, so neither applies to it. Only GET
            // starts the tone; a HEAD for the same route takes the usual way below.
            if (request.method == "GET" && request.route == kToneStreamRoute) {
                {
                    std::lock_guard lock(mutex);
                    ++toneRequests;
                }
                serveTone(fd);
            } else if (request.route.empty()) {
                // Outside the API (pictures the state links to): no token asked.
                if (auto reply = scripted(request.method, request.path)) {
                    answerScripted(fd, request, *reply);
                } else if (auto picture = readsLikeGet ? sampleArtwork(request.path) : std::nullopt) {
                    answer(fd, request, *picture);
                } else if (auto icon = readsLikeGet ? mediaIconReply(request.path) : std::nullopt) {
                    answer(fd, request, *icon);
                } else {
                    answer(fd, request, ScriptedReply::json({{"status", false}, {"message", "Not found"}}, 404));
                }
            } else if (!authorised) {
                answer(fd, request, ScriptedReply::json({{"status", false}, {"message", "Invalid Mac control token"}}, 401));
            } else if (auto reply = scripted(request.method, request.route)) {
                // Must come before the answer, as it may apply the command at once; otherwise it
                // hands back the delay to wait after closing.
                applyAfter = applyBeforeAnswer(request, *reply);
                answerScripted(fd, request, *reply);
            } else if (request.method == "GET" && request.route == "state/stream") {
                // Reached only when no script matches this route, so a script can put an error in
                // the stream's place. The call returns when the stream has ended.
                serveStream(fd);
            } else {
                const ScriptedReply reply = defaultReply(request);
                applyAfter = applyBeforeAnswer(request, reply);
                answer(fd, request, reply);
            }
        }
    }
    // Taken off the list first, so that stop() can no longer touch a descriptor about to be
    // closed.
    forgetConnection(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // A hub that answers first applies the command a little later.
    if (applyAfter && sleepUnlessStopped(*applyAfter)) {
        // Still runs on the connection's thread, which stop() joins. If the stop comes during the
        // wait, the command is dropped.
        apply(request);
    }
}

}  // namespace corvane::hubstub
