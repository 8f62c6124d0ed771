// A stand-in for the Corvane OS hub's mac-control HTTP API, for tests and the demo.
//
// It listens on 127.0.0.1 only, speaks plain HTTP/1.1 (one request per
// connection), checks the "X-Mac-Control-Token" header of every request under
// the API base path, records every request it receives, and answers from a
// state document, from scripted replies, or with the defaults described below.
// "state/stream" is served as server-sent events that the test pushes.
//
// A small control surface under "/_stub/" (no token) lets shell scripts drive a
// running stand-in: GET /_stub/requests, POST /_stub/event?name=N, POST
// /_stub/close-streams, POST /_stub/state (body: the new state document).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::hubstub {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, e.g. "/app/os/mac-control/items/a%2Fb/run?x=1"
    std::string path;    // target without its query, still percent-encoded
    std::string route;   // path relative to the API base ("items/a%2Fb/run"); empty outside it
    Headers headers;     // in the order sent, names as sent
    std::string body;

    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Headers headers;                          // extra headers, e.g. {"Location", "..."}
    std::chrono::milliseconds delay{0};       // wait before answering
    bool dropConnection = false;              // close the connection without answering
    // A hub that stalls: with dripInterval above 0 the head goes at once and
    // the body follows dripBytes bytes at a time, dripInterval apart.
    std::chrono::milliseconds dripInterval{0};
    std::size_t dripBytes = 1;
    // The Content-Length announced (default: the body's size). When it is
    // larger than the body, the connection stays open after the body until
    // the client goes or the stand-in stops, so the rest never arrives.
    std::optional<std::size_t> contentLength;

    // {"status": ok, "message": message, "data": data} (data left out when null).
    static ScriptedReply envelope(const nlohmann::json& data, bool ok = true, std::string message = {});
    static ScriptedReply json(const nlohmann::json& body, int status = 200);
    static ScriptedReply text(std::string body, int status = 200, std::string contentType = "text/plain");
};

struct HubStubOptions {
    std::uint16_t port = 0;                          // 0: any free port
    std::string basePath = "/app/os/mac-control";    // no trailing slash
    std::string token = "stub-token";
    // Sends a "ping" event to every open stream at this interval; 0 disables.
    std::chrono::milliseconds pingInterval{0};
};

class HubStub {
public:
    explicit HubStub(HubStubOptions options = {});
    ~HubStub();
    HubStub(const HubStub&) = delete;
    HubStub& operator=(const HubStub&) = delete;

    // Binds 127.0.0.1 and starts serving; throws std::runtime_error on failure.
    void start();
    // Closes every connection and joins the server threads. Idempotent.
    void stop();

    std::uint16_t port() const;
    std::string origin() const;   // "http://127.0.0.1:PORT"
    std::string baseUrl() const;  // origin() + basePath, without a trailing slash

    void setToken(std::string token);
    std::string token() const;

    // The document GET "state" answers with, wrapped as {"status":true,"message":"","data":...}.
    void setState(nlohmann::json state);
    nlohmann::json state() const;
    // The list GET "items" answers with, as {"status":true,"message":"","data":{"items":[...]}}.
    void setItems(nlohmann::json items);

    // A reply for every request to METHOD ROUTE (route relative to the base path,
    // without query, percent-encoded as sent). Replaces an earlier script.
    void script(std::string method, std::string route, ScriptedReply reply);
    // Replies used once each, in order, before any script() reply of that route.
    void scriptOnce(std::string method, std::string route, ScriptedReply reply);
    void clearScripts();

    // Requests with a missing or wrong token are answered 401 (and recorded)
    // before any script applies. Without scripts a route answers:
    //   GET state            the state document in the envelope
    //   GET state/stream     200 text/event-stream, kept open for pushEvent()
    //   GET items            the items in the envelope
    //   GET music/playlists, device-choices, program-choices, devices/{id}/apps
    //                        an envelope whose data holds an empty list under
    //                        "playlists", "devices", "programs" or "apps"
    //   POST any route       {"status":true,"message":"ok"}
    //   anything else        404 {"status":false,"message":"Not found"}

    // Server-sent events to every open stream.
    void pushEvent(const std::string& name, const std::string& data = "{}");
    void pushStateChanged();  // event "state"
    void pushPing();          // event "ping"
    void closeStreams();      // ends every open stream (the client sees end of stream)
    std::size_t openStreams() const;
    bool waitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view route) const;
    // Waits until at least COUNT requests to METHOD ROUTE were recorded.
    bool waitForRequests(std::string_view method, std::string_view route, std::size_t count,
                         std::chrono::milliseconds timeout) const;
    void clearRequests();

    // Called on a server thread after each request is recorded.
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A sample home (rooms with lights, switches, a thermostat and sensors; pinned
// items; scenes; AV flows; a music player) for the demo and for tests that
// want a realistic document.
nlohmann::json sampleHomeState();
nlohmann::json sampleItems();

}  // namespace corvane::hubstub
