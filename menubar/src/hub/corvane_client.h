// CorvaneClient: the menu-bar application's one client of the hub's
// mac-control HTTP API.
//
// Base URL from CORVANE_MAC_CONTROL_BASE_URL (http or https only; default
// http://127.0.0.1:8080/app/os/mac-control/), token found afresh for every
// request (CORVANE_MAC_CONTROL_TOKEN_FILE, else "mac-control-token" in the app
// group's folder under the XDG data home, else ~/.corvane/mac-control/token),
// sent in "X-Mac-Control-Token". Redirects are never followed, so the token
// only ever goes to the configured address. See hub_request.h for how
// asynchronous operations report back.
//
// Lives on the main thread (it owns the QNetworkAccessManager).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "hub/hub_error.h"
#include "hub/hub_request.h"
#include "hub/state_values.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::menubar {

// The shared app group whose folder holds "mac-control-token" when
// CORVANE_MAC_CONTROL_APP_GROUP is not set (the controls extension uses the same).
inline constexpr const char* kDefaultAppGroup = "group.os.corvane.mac-control";
// Used when the base URL variable is absent or not a usable http(s) URL.
inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:8080/app/os/mac-control/";
// Token files larger than this are not read (they count as missing).
inline constexpr qint64 kMaxTokenFileBytes = 64 * 1024;
// A REST reply body larger than this fails with code 2 instead of filling memory.
inline constexpr qint64 kMaxReplyBytes = 64 * 1024 * 1024;
// How far a reply read with readCappedBody() may run ahead of its reader.
inline constexpr qint64 kReplyReadBufferBytes = 256 * 1024;

// What the client reads from the environment once, at creation.
struct CorvaneClientConfig {
    std::optional<QString> baseUrl;         // CORVANE_MAC_CONTROL_BASE_URL
    std::optional<QString> tokenFile;       // CORVANE_MAC_CONTROL_TOKEN_FILE
    std::optional<QString> appGroup;        // CORVANE_MAC_CONTROL_APP_GROUP
    // Idle time-outs: a request fails when no data arrives for this long.
    std::chrono::milliseconds requestTimeout{60'000};
    std::chrono::milliseconds streamTimeout{300'000};
    // Limit on the whole of a REST request, from sending to the last byte of
    // the reply: a hub that drips its answer or promises more body than it
    // sends is never idle, so the idle time-out alone would wait for ever.
    // The state stream is meant to stay open and has no such limit.
    std::chrono::milliseconds requestLimit{60'000};
    // Largest REST reply body accepted (the stream is parsed as it arrives instead).
    qint64 maxReplyBytes = kMaxReplyBytes;

    static CorvaneClientConfig fromEnvironment();
};

// The last state document read and the bytes it was read from, kept by a
// caller that fetches the state over and over (the refresh road): a reply of
// the same bytes gives the same document without parsing it again.
struct StateReplyMemo {
    QByteArray body;
    StateDocument document;
    // Counts the documents read into the memo.
    std::uint64_t generation = 0;
};

struct CheckedReply;  // internal

// Turns a list's entries into values of a type only the caller knows; runs on
// the thread pool.
using ErasedListConversion = std::function<std::shared_ptr<void>(JsonObjectList)>;

// How a request's reply is read: as a state reply (its rooms' devices left as
// text until asked for), with or without a memo.
struct StateReading {
    std::shared_ptr<const StateReplyMemo> memo;
    bool state = false;
    // A list read: the payload's key. The body is parsed on the thread pool.
    QString listKey;
    // A list read whose entries are turned into values on the pool as well,
    // right after the parse: the list goes in, the values come out.
    ErasedListConversion convertList;
};

// Turns a list's entries into the caller's values; runs on the thread pool,
// so it must touch nothing but its argument.
template <typename T>
using ListConversion = std::function<T(const JsonObjectList&)>;

// A request ready to send: URL, headers, idle time-out and redirect policy set.
struct AuthorizedRequest {
    QNetworkRequest request;
    QByteArray method;  // "GET" or "POST"
    QByteArray body;    // empty for GET
};

class CorvaneClient : public QObject {
    Q_OBJECT

public:
    // Reads the configuration from the environment.
    explicit CorvaneClient(QObject* parent = nullptr);
    explicit CorvaneClient(CorvaneClientConfig config, QObject* parent = nullptr);
    // Sends through NETWORK, which the client takes over (a network of the
    // tests' own sees each request as it would leave and answers it).
    CorvaneClient(CorvaneClientConfig config, QNetworkAccessManager* network, QObject* parent = nullptr);
    ~CorvaneClient() override;

    // The base of every request; always ends with "/".
    QUrl baseAPIURL() const { return baseUrl_; }
    // The same URL under the name the music and settings code use.
    QUrl baseURL() const { return baseUrl_; }
    const CorvaneClientConfig& config() const { return config_; }

    // GET "state": the "data" object of the reply, else the top-level object,
    // else (a top level that is not an object) an empty document.
    // With MEMO, a reply whose bytes equal the memo's gives the memo's
    // document, and a newly read one is kept in it.
    // Each fetch is numbered in the order they start; the document it reads
    // carries its number (StateDocument::fetchNumber()).
    HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done,
                          std::shared_ptr<StateReplyMemo> memo = nullptr);
    // How many state fetches have started: a document whose fetch number is
    // above the count taken at some moment was fetched after that moment.
    std::uint64_t stateFetchesStarted() const { return stateFetchesStarted_; }
    // GET "music/playlists", "device-choices", "program-choices",
    // "devices/{deviceId}/apps": the named list ("playlists", "devices",
    // "programs", "apps") of the "data" object (else of the reply), only when
    // every element is an object; else empty.
    HubRequest fetchMusicPlaylists(QObject* context, HubCompletion<JsonObjectList> done);
    HubRequest fetchDeviceChoices(QObject* context, HubCompletion<JsonObjectList> done);
    HubRequest fetchProgramChoices(QObject* context, HubCompletion<JsonObjectList> done);
    HubRequest fetchDeviceApps(const QString& deviceId, QObject* context, HubCompletion<JsonObjectList> done);
    // The same lists with their entries converted by CONVERT on the thread
    // pool together with the parse, so a long list (or long texts in it)
    // costs this thread only the hand-over.
    template <typename T>
    HubRequest fetchDeviceChoices(QObject* context, ListConversion<T> convert, HubCompletion<T> done)
    {
        return startConvertedReading(QStringLiteral("device-choices"), "devices", context, std::move(convert),
                                     std::move(done));
    }
    template <typename T>
    HubRequest fetchProgramChoices(QObject* context, ListConversion<T> convert, HubCompletion<T> done)
    {
        return startConvertedReading(QStringLiteral("program-choices"), "programs", context, std::move(convert),
                                     std::move(done));
    }
    template <typename T>
    HubRequest fetchDeviceApps(const QString& deviceId, QObject* context, ListConversion<T> convert,
                               HubCompletion<T> done)
    {
        return startConvertedReading(deviceAppsPath(deviceId), "apps", context, std::move(convert), std::move(done));
    }

    // POST "items/{id}/run" {"source":"native-menubar","confirm":true[,"desiredState":b]}.
    HubRequest runItem(const QString& id, std::optional<bool> desiredState, QObject* context,
                       HubCompletion<void> done);
    // POST "devices/{deviceId}/commands/{command}/run" {"source", "payload"} plus
    // every payload member at the top level (replacing a fixed one).
    HubRequest runCommand(const QString& deviceId, const QString& command, const QJsonObject& payload,
                          QObject* context, HubCompletion<void> done);
    // POST "music/command" {"source","action","serviceKey","targetType","targetId","payload"}
    // plus every payload member at the top level.
    HubRequest runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                               QObject* context, HubCompletion<void> done);
    HubRequest runMusicCommand(const QString& action, const QJsonObject& player, QObject* context,
                               HubCompletion<void> done);
    // POST "music/transfer" {"requestSource","sourcePlayerId","targetPlayerId","source","target"}.
    HubRequest runMusicTransfer(const QJsonObject& source, const QJsonObject& target, QObject* context,
                                HubCompletion<void> done);
    // POST "music/listen-later/shuffle" {"source","targetPlayerId","target"}.
    HubRequest shuffleListenLater(const QJsonObject& target, QObject* context, HubCompletion<void> done);
    // POST "music/playlists/play" {"source","playlist","target"}.
    HubRequest playMusicPlaylist(const QJsonObject& playlist, const QJsonObject& target, QObject* context,
                                 HubCompletion<void> done);
    // POST "device-choices" {"deviceId","selected"}.
    HubRequest saveDeviceChoice(const QString& deviceId, bool selected, QObject* context,
                                HubCompletion<void> done);
    // POST "program-choices" {"programIds": ids in the caller's order}.
    HubRequest saveProgramChoices(const QStringList& programIds, QObject* context, HubCompletion<void> done);
    // POST "devices/{deviceId}/apps/{appId}/launch" {"source","appId"}.
    HubRequest launchDeviceApp(const QString& deviceId, const QString& appId, QObject* context,
                               HubCompletion<void> done);

    // Sends one request to PATH (relative to the base URL, segments already
    // encoded with encodePathSegment) and completes with the raw reply body once
    // the status is 2xx and the body is not a refusal envelope.
    HubRequest send(const QString& path, const QByteArray& method, const std::optional<QByteArray>& body,
                    QObject* context, HubCompletion<QByteArray> done);

    // Builds an authorised request: URL (code 1 when it cannot be formed under
    // the base URL), token (code 4), method, idle time-out, headers
    // "X-Mac-Control-Token", "Content-Type: application/json", "Accept" when
    // given and "Cache-Control: no-cache" for an event-stream Accept.
    HubResult<AuthorizedRequest> makeAuthorizedRequest(const QString& path, const QByteArray& method,
                                                       const std::optional<QByteArray>& body = std::nullopt,
                                                       const std::optional<QByteArray>& accept = std::nullopt,
                                                       std::optional<std::chrono::milliseconds> timeout
                                                       = std::nullopt) const;

    // The token, read afresh from the first place that holds one; code 4 when none does.
    HubResult<QString> token() const;

    // The network manager every request of this client goes through (the
    // state stream uses it too). No proxy, no cookies, no cache.
    QNetworkAccessManager* networkManager() const { return network_; }

    // Percent-encodes one path segment: only ASCII letters, digits and
    // ! $ & ' ( ) * + , - . : = _ ~ @ stay; everything else, "/" included,
    // becomes %XX (upper-case hex, per UTF-8 byte).
    static QString encodePathSegment(const QString& segment);

    // The base URL the client uses for a configured value (absent: the default).
    static QUrl resolveBaseUrl(const std::optional<QString>& configured);

    // The error of a reply that failed below HTTP (no connection, time-out,
    // cancellation, ...), in the network domain; none when the failure, if
    // any, is an HTTP status, which the caller judges itself.
    static std::optional<HubError> transportError(const QNetworkReply& reply);
    // The HTTP status of a reply, none when it carries none.
    static std::optional<int> httpStatus(const QNetworkReply& reply);
    // Lets go of a reply we no longer want, finished or not: its signals are
    // cut off from RECEIVER and it is deleted from the event loop, which stops
    // a transfer still running. It is not aborted: Qt may already have queued
    // the reply's own error (a 501 or 503 head does that), and an abort would
    // report a second one.
    static void discardReply(QNetworkReply* reply, QObject* receiver);

    // Makes REPLY hold at most kReplyReadBufferBytes that nobody has read, so
    // a sender faster than this thread waits instead of filling memory, and
    // readCappedBody() sees every piece as it comes.
    static void limitReadBuffer(QNetworkReply& reply);
    // Moves what REPLY holds to the end of BODY, but never more than one byte
    // beyond MAXBYTES in all; false once BODY is longer than MAXBYTES.
    static bool readCappedBody(QNetworkReply& reply, QByteArray& body, qint64 maxBytes);

    // Reads one token file: a regular file of at most kMaxTokenFileBytes, valid
    // UTF-8, trimmed, not empty and free of control characters; else none.
    static std::optional<QString> readToken(const QString& path);

private:
    HubRequest sendChecked(const QString& path, const QByteArray& method, const std::optional<QByteArray>& body,
                           QObject* context, std::function<void(HubResult<CheckedReply>)> done,
                           StateReading reading = {});
    HubRequest startReading(const QString& path, const char* listKey, QObject* context,
                            HubCompletion<JsonObjectList> done);
    HubRequest startErasedReading(const QString& path, const char* listKey, QObject* context,
                                  ErasedListConversion convert, HubCompletion<std::shared_ptr<void>> done);
    template <typename T>
    HubRequest startConvertedReading(const QString& path, const char* listKey, QObject* context,
                                     ListConversion<T> convert, HubCompletion<T> done)
    {
        return startErasedReading(
            path, listKey, context,
            [convert = std::move(convert)](JsonObjectList entries) -> std::shared_ptr<void> {
                return std::make_shared<T>(convert(entries));
            },
            [done = std::move(done)](HubResult<std::shared_ptr<void>> result) {
                if (!result) {
                    done(result.error());
                    return;
                }
                done(std::move(*std::static_pointer_cast<T>(result.value())));
            });
    }
    HubRequest post(const QString& path, const QJsonObject& body, QObject* context, HubCompletion<void> done);
    static QString deviceAppsPath(const QString& deviceId);
    std::optional<QString> appGroupTokenPath() const;

    CorvaneClientConfig config_;
    QUrl baseUrl_;
    std::uint64_t stateFetchesStarted_ = 0;
    QNetworkAccessManager* network_ = nullptr;
};

}  // namespace corvane::menubar
