// A network of the tests' own for the hub client: every request sent through
// it is written down as the hub would receive it (method, path under the
// base URL, body) and answered from here, at once or when the test lets it.
//
// Commands (POST) succeed, fail with the hub's message or an HTTP 500, fail
// as unsupported or wait, as the test scripts them one by one (then as `outcome` says). The
// network stands in for the hub: a command answered with success changes the
// state document it serves as the hub would (before its answer, or later,
// when the test lets the hub catch up). Reads (GET) of playlists and app
// lists get the lists the hub holds now; anything else (artwork, icons, the
// state, which the tests hand over themselves) a 404.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace corvane::menubar::testing {

struct SentRequest {
    std::string method;
    std::string path;  // under the base URL, or the whole URL elsewhere
    std::string body;

    friend bool operator==(const SentRequest&, const SentRequest&) = default;
};

class CannedReply;

class RecordingNetwork : public QNetworkAccessManager {
public:
    // Fails: the hub's own failure message; ServerError: an HTTP 500.
    enum class Outcome { Succeeds, Fails, Unsupported, Waits, ServerError };

    explicit RecordingNetwork(QUrl base, QObject* parent = nullptr);
    ~RecordingNetwork() override;

    // How the next commands end: the scripted outcomes first, one a command,
    // then `outcome` (until changed).
    Outcome outcome = Outcome::Succeeds;
    std::deque<Outcome> script;

    // What went out so far, in order.
    std::vector<SentRequest> sent;
    // Writes down something the menu did without the hub (a callback).
    void note(std::string what) { sent.push_back({"CALL", std::move(what), {}}); }

    // How each command ended, in the order the answers went out: the index
    // of the command in `sent`, and whether it succeeded, failed or was
    // unsupported (never Waits).
    struct Ending {
        std::size_t request = 0;
        Outcome outcome = Outcome::Succeeds;
    };
    std::vector<Ending> endings;

    // Answers every waiting command as succeeding; returns how many waited.
    std::size_t answerWaiting();
    std::size_t waiting() const;

    // The state document the hub holds; a refresh fetches it.
    QJsonObject hubState() const { return hubState_; }
    void setHubState(const QJsonObject& state) { hubState_ = state; }
    // When false, the hub answers a command first and applies it only at
    // catchUp() (a hub that is slow to apply what it accepted).
    bool appliesBeforeAnswering = true;
    // Applies the commands answered with success but not applied yet.
    void catchUp();

    // The lists the hub holds: the playlists, and each media device's apps
    // (a device not named gets the default list).
    QJsonArray playlists;
    std::map<QString, QJsonArray> apps;
    static QJsonArray defaultPlaylists();
    static QJsonArray defaultApps();
    // The body of the last successful answer to each read (GET) path.
    std::map<QString, QByteArray> lastRead;
    // Serves these bodies for those paths once instead of the hub's lists.
    std::map<QString, QByteArray> pinnedReads;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    void succeed(CannedReply* reply, std::size_t request);
    void applyToHub(std::size_t request);

    QString base_;
    QJsonObject hubState_;
    std::vector<std::size_t> unapplied_;
    struct Waiting {
        QPointer<CannedReply> reply;
        std::size_t request = 0;
    };
    std::vector<Waiting> waiting_;
};

}  // namespace corvane::menubar::testing
