/*
 * Stands in for the network under the menu: requests are answered from memory, without a socket.
 * Reads get a list or a 404 at once, while the other requests are written to sent and end as the
 * script, or failing that the standing outcome, says. A success changes the hub's JSON state
 * through hubstub::applyCommand, immediately or when catchUp runs. A request's index in sent ties
 * together its ending, its delayed application and its waiting reply, so entries must not be
 * removed or reordered while requests are pending.
 */
#include "recording_network.h"

#include "hub_stub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace corvane::menubar::testing {

// A reply whose status and body are given by the test.
class CannedReply : public QNetworkReply {
public:
    CannedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        // QIODevice refuses reads on a device that is not open. Unbuffered keeps the bytes in
        // body_ alone, so offset_ tells exactly how much has been read.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // The first answer wins; later calls, and calls after abort, do nothing. A 404 or 500 shows
    // only in the status attribute, since error() is left at NoError.
    void answer(int status, QByteArray body)
    {
        if (answered_) {
            return;
        }
        answered_ = true;
        body_ = std::move(body);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        setHeader(QNetworkRequest::ContentLengthHeader, body_.size());
        // The signals wait for the next turn of the event loop because createRequest has not yet
        // returned the reply, so nobody could be connected to finished. With this as context, the
        // timer is dropped if the reply is deleted first.
        QTimer::singleShot(0, this, [this] {
            // An abort between answer and this turn has already emitted finished, which must not
            // come twice.
            if (isFinished()) {
                return;
            }
            emit metaDataChanged();
            if (!body_.isEmpty()) {
                emit readyRead();
            }
            setFinished(true);
            emit finished();
        });
    }

    // Unlike answer, this emits within the call. Setting answered_ also keeps a waiting request
    // from being answered after it was cancelled.
    void abort() override
    {
        if (isFinished()) {
            return;
        }
        answered_ = true;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        setFinished(true);
        emit errorOccurred(OperationCanceledError);
        emit finished();
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return body_.size() - offset_ + QIODevice::bytesAvailable(); }

protected:
    // Hands out the body piece by piece: 10 bytes read 4 at a time give 4, 4 and 2. After that it
    // returns -1 once finished (end of data), but 0 before, meaning that more may still come.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, body_.size() - offset_);
        if (count <= 0) {
            return isFinished() ? -1 : 0;
        }
        std::memcpy(data, body_.constData() + offset_, static_cast<std::size_t>(count));
        offset_ += count;
        return count;
    }

private:
    QByteArray body_;
    qint64 offset_ = 0;
    bool answered_ = false;
};

namespace {

// The JSON wrapper of the hub's answers. The message key is left out when empty, so a plain
// success reads {"data":{},"status":true}.
QByteArray envelope(const QJsonObject& data, bool ok = true, const QString& message = {})
{
    QJsonObject top{{"status", ok}, {"data", data}};
    if (!message.isEmpty()) {
        top.insert(QStringLiteral("message"), message);
    }
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

}  // namespace

QJsonArray RecordingNetwork::defaultPlaylists()
{
    return QJsonArray{QJsonObject{{"id", "playlist.late"}, {"title", "Late Night Jazz"}},
                      QJsonObject{{"id", "playlist.focus"}, {"title", "Focus"}, {"subtitle", "Instrumental"}}};
}

// Served for a device that has no entry in apps; a device mapped to an empty array gets an empty
// list instead.
QJsonArray RecordingNetwork::defaultApps()
{
    return QJsonArray{QJsonObject{{"id", "com.example.music"}, {"name", "Music"}},
                      QJsonObject{{"id", "com.example.tv"}, {"name", "TV"}},
                      QJsonObject{{"id", "com.example.news"}, {"name", "News"}}};
}

RecordingNetwork::RecordingNetwork(QUrl base, QObject* parent)
    : QNetworkAccessManager(parent), playlists(defaultPlaylists()), base_(base.toString())
{
}

RecordingNetwork::~RecordingNetwork() = default;

QNetworkReply* RecordingNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                               QIODevice* outgoingData)
{
    QByteArray method;
    switch (operation) {
    case GetOperation: method = "GET"; break;
    case PostOperation: method = "POST"; break;
    case HeadOperation: method = "HEAD"; break;
    case PutOperation: method = "PUT"; break;
    case DeleteOperation: method = "DELETE"; break;
    default: method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
    }
    QByteArray body = outgoingData != nullptr ? outgoingData->readAll() : QByteArray();
    // Times of the moment (a projected player's "lastUpdatedAt") differ
    // between two menus by the milliseconds between their clicks.
    static const QRegularExpression moment(QStringLiteral("(\"lastUpdatedAt\":)[0-9.e+]+"));
    body = QString::fromUtf8(body).replace(moment, QStringLiteral("\\1<now>")).toUtf8();
    QString path = request.url().toString();
    // What remains is relative to the base, query included. The comparisons below have no leading
    // slash, so the base has to end with one.
    if (path.startsWith(base_)) {
        path = path.mid(base_.size());
    }
    // Returns before sent grows, so state fetches neither shift the request indexes nor use up a
    // scripted outcome.
    if (method == "GET" && path == QStringLiteral("state")) {
        // The test hands the state it fetches to the menu itself.
        auto* reply = new CannedReply(operation, request, this);
        reply->answer(404, QByteArrayLiteral("not found"));
        return reply;
    }
    sent.push_back({method.toStdString(), path.toStdString(), body.toStdString()});

    const std::size_t index = sent.size() - 1;
    auto* reply = new CannedReply(operation, request, this);
    if (method == "GET") {
        QByteArray body;
        // A pinned body serves one read and is then dropped; the next read of that path gets the
        // ordinary list again.
        if (const auto pinned = pinnedReads.find(path); pinned != pinnedReads.end()) {
            body = pinned->second;
            pinnedReads.erase(pinned);
        } else if (path == QStringLiteral("music/playlists")) {
            body = envelope(QJsonObject{{"playlists", playlists}});
        } else if (path.startsWith(QStringLiteral("devices/")) && path.endsWith(QStringLiteral("/apps"))) {
            // 8 is the length of "devices/" and 13 adds the 5 of "/apps": for
            // "devices/a%20b/apps", 18 long, mid(8, 5) gives "a%20b", decoded to "a b" to match
            // the key in apps.
            const QString device = QUrl::fromPercentEncoding(path.mid(8, path.size() - 13).toUtf8());
            const auto found = apps.find(device);
            body = envelope(QJsonObject{{"apps", found != apps.end() ? found->second : defaultApps()}});
        }
        // Unknown paths end here, and so does a pinned empty body. Neither touches lastRead, which
        // keeps the last body served with success.
        if (body.isEmpty()) {
            reply->answer(404, QByteArrayLiteral("not found"));
        } else {
            lastRead[path] = body;
            reply->answer(200, body);
        }
        return reply;
    }
    // Only requests other than GET get this far, so one script entry is spent per command; once
    // the script is empty, outcome applies to the rest.
    Outcome now = outcome;
    if (!script.empty()) {
        now = script.front();
        script.pop_front();
    }
    switch (now) {
    case Outcome::Succeeds:
        succeed(reply, index);
        break;
    // A refusal by the hub still travels as HTTP 200, with status false in the body; ServerError
    // below is the case where the HTTP status itself is bad and the body is not JSON.
    case Outcome::Fails:
        endings.push_back({index, now});
        reply->answer(200, envelope({}, false, QStringLiteral("The device did not answer")));
        break;
    case Outcome::Unsupported:
        endings.push_back({index, now});
        reply->answer(200, envelope({}, false, QStringLiteral("Command is not supported")));
        break;
    case Outcome::ServerError:
        endings.push_back({index, now});
        reply->answer(500, QByteArrayLiteral("Internal Server Error"));
        break;
    case Outcome::Waits:
        // No ending is recorded yet: the request counts as open until answerWaiting passes it to
        // succeed.
        waiting_.push_back({reply, index});
        break;
    }
    return reply;
}

void RecordingNetwork::succeed(CannedReply* reply, std::size_t request)
{
    // The reply's signals come a turn later, so a fetch made on finished already finds the change
    // here, whereas in the other branch it finds the old state until catchUp.
    if (appliesBeforeAnswering) {
        applyToHub(request);
    } else {
        unapplied_.push_back(request);
    }
    endings.push_back({request, Outcome::Succeeds});
    reply->answer(200, envelope({}));
}

void RecordingNetwork::applyToHub(std::size_t request)
{
    const SentRequest& command = sent[request];
    hubstub::RecordedRequest recorded;
    recorded.method = command.method;
    // The route drops the query and the target keeps it: "a/b?c=1" gives route "a/b", path "/a/b"
    // and target "/a/b?c=1". Without a "?", find returns npos and substr takes the whole path.
    recorded.route = command.path.substr(0, command.path.find('?'));
    recorded.path = "/" + recorded.route;
    recorded.target = "/" + command.path;
    recorded.body = command.body;
    // The state crosses from Qt's JSON to nlohmann's as text and back again below. With exceptions
    // off, a failed parse gives a discarded value, and hubState_ then stays as it was, as it does
    // when applyCommand returns false.
    nlohmann::json state = nlohmann::json::parse(QJsonDocument(hubState_).toJson(QJsonDocument::Compact).toStdString(),
                                                 nullptr, false);
    if (!state.is_discarded() && hubstub::applyCommand(state, recorded)) {
        // The stand-in stamps the moment a player changed; the position a
        // menu projects from it moves on between two menus' drawings, so the
        // hub here keeps positions still.
        if (state.contains("musicPlayer") && state["musicPlayer"].is_object()) {
            nlohmann::json& music = state["musicPlayer"];
            if (music.contains("activePlayer") && music["activePlayer"].is_object()) {
                music["activePlayer"].erase("lastUpdatedAt");
            }
            if (music.contains("players") && music["players"].is_array()) {
                for (nlohmann::json& player : music["players"]) {
                    if (player.is_object()) player.erase("lastUpdatedAt");
                }
            }
        }
        hubState_ = QJsonDocument::fromJson(QByteArray::fromStdString(state.dump())).object();
    }
}

void RecordingNetwork::catchUp()
{
    // Commands are applied in the order they were accepted, which matters when two set the same
    // value: the later one stands. Emptying the list first means none is applied twice.
    std::vector<std::size_t> due = std::move(unapplied_);
    unapplied_.clear();
    for (const std::size_t request : due) {
        applyToHub(request);
    }
}

std::size_t RecordingNetwork::answerWaiting()
{
    std::size_t count = 0;
    // The list is taken over first, so a request that starts waiting later goes into a new list
    // and is left for the next call.
    std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    for (const Waiting& entry : waiting) {
        // A reply that is gone or was aborted is skipped: its command never reaches the hub, gets
        // no ending and is not counted.
        if (entry.reply && !entry.reply->isFinished()) {
            succeed(entry.reply, entry.request);
            ++count;
        }
    }
    return count;
}

std::size_t RecordingNetwork::waiting() const
{
    // Aborted or vanished replies stay in waiting_ until answerWaiting runs, so its plain size
    // could be too high.
    return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), [](const Waiting& entry) {
        return entry.reply && !entry.reply->isFinished();
    }));
}

}  // namespace corvane::menubar::testing
