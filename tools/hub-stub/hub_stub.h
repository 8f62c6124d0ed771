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
//
// The built-in player's audio stream is served too: GET kToneStreamRoute under
// the API base answers, without a token (a media player sends none), an
// endless tone as a WAV stream sent in real time.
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

// The built-in player's stream, relative to the API base: a 440 Hz sine at
// half of full scale, 16-bit mono WAV at 48,000 frames per second.
inline constexpr const char* kToneStreamRoute = "music/local-player/stream.wav";
inline constexpr int kToneSampleRate = 48000;
inline constexpr double kToneFrequency = 440.0;
inline constexpr double kToneAmplitude = 0.5;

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

    // The choices of the settings window. GET "program-choices" and
    // "device-choices" answer with these lists (as "programs" and "devices" in
    // the envelope); a well-formed POST to either route changes the "selected"
    // flags they hold, as the hub would, so a saved choice comes back on the
    // next GET. A malformed save body is answered 400.
    void setProgramChoices(nlohmann::json programs);
    void setDeviceChoices(nlohmann::json devices);
    nlohmann::json programChoices() const;
    nlohmann::json deviceChoices() const;

    // A reply for every request to METHOD ROUTE (route relative to the base path,
    // without query, percent-encoded as sent). Replaces an earlier script.
    // A ROUTE beginning with "/" is a path outside the API base instead
    // (pictures the state links to), served without a token check.
    void script(std::string method, std::string route, ScriptedReply reply);
    // Replies used once each, in order, before any script() reply of that route.
    void scriptOnce(std::string method, std::string route, ScriptedReply reply);
    void clearScripts();

    // Requests with a missing or wrong token are answered 401 (and recorded)
    // before any script applies. Without scripts a route answers:
    //   GET state            the state document in the envelope
    //   GET state/stream     200 text/event-stream, kept open for pushEvent()
    //   GET items            the items in the envelope
    //   GET music/playlists, devices/{id}/apps
    //                        an envelope whose data holds an empty list under
    //                        "playlists" or "apps"
    //   GET device-choices, program-choices
    //                        the choices (empty lists unless set) under "devices" or "programs"
    //   POST device-choices, program-choices
    //                        changes the choices (see setProgramChoices), then as any POST
    //   POST any route       {"status":true,"message":"ok"}
    //   anything else        404 {"status":false,"message":"Not found"}
    // Paths outside the API base are served without a token: GET
    // "/media/artwork/<name>.bmp" answers with a generated picture
    // (sampleArtwork), anything else 404.

    // Server-sent events to every open stream.
    void pushEvent(const std::string& name, const std::string& data = "{}");
    void pushStateChanged();  // event "state"
    void pushPing();          // event "ping"
    void closeStreams();      // ends every open stream (the client sees end of stream)
    std::size_t openStreams() const;
    bool waitForOpenStreams(std::size_t count, std::chrono::milliseconds timeout) const;

    // The tone streams (kToneStreamRoute): how many were requested since the
    // start (clearRequests() does not reset it), how many are being sent, and
    // ending them all (the player sees the end of the stream).
    std::size_t toneStreamRequests() const;
    std::size_t openToneStreams() const;
    void closeToneStreams();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view route) const;
    // The JSON bodies of the POST requests to ROUTE, in the order they came.
    std::vector<nlohmann::json> postedBodies(std::string_view route) const;
    // Waits until at least COUNT requests to METHOD ROUTE were recorded.
    bool waitForRequests(std::string_view method, std::string_view route, std::size_t count,
                         std::chrono::milliseconds timeout) const;
    void clearRequests();

    // The list GET "devices/{deviceId}/apps" answers with (deviceId as the
    // client encodes it in the path; "." and "_" stay as they are).
    void setDeviceApps(const std::string& deviceId, nlohmann::json apps);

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
// The sample home's built-in player: this computer's own output, idle, whose
// "streamUrl" is kToneStreamRoute (relative to the API base).
nlohmann::json sampleLocalPlayer();
nlohmann::json sampleItems();
// The sample home's choices for the settings window: every scene and AV flow of
// the sample home as a program choice, every device as a device choice.
nlohmann::json sampleProgramChoices();
nlohmann::json sampleDeviceChoices();

// Media devices of the sample home (sample_media.cpp): an Apple TV with a
// remote and apps, a receiver without apps; the Apple TV's app list, whose
// icons point at ORIGIN (the stand-in's own address) under kMediaIconsPath;
// the stand-in serves a generated PNG for every such icon but "missing.png"
// (404), without asking for the token.
inline constexpr const char* kSampleAppleTvId = "media.living_tv";
inline constexpr const char* kMediaIconsPath = "/media-icons/";
nlohmann::json sampleAppleTv();
nlohmann::json samplePlainMediaDevice();
nlohmann::json sampleMediaApps(const std::string& origin);
std::optional<ScriptedReply> mediaIconReply(const std::string& path);
// A WIDTH x HEIGHT 8-bit RGB PNG of colour RGB with a light diagonal band.
std::string samplePng(int width, int height, std::uint32_t rgb);
std::string base64(const std::string& bytes);

// The sample home's music: the playlists GET "music/playlists" lists in the demo.
nlohmann::json samplePlaylists();
// A generated cover for GET "/media/artwork/<name>.bmp" (a 24-bit BMP of
// 320 x 320 pixels whose colours follow the name); none for other paths.
std::optional<ScriptedReply> sampleArtwork(const std::string& path);

}  // namespace corvane::hubstub
