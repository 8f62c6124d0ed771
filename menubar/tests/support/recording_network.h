// A network of the tests' own for the hub client: every request sent through
// it is written down as the hub would receive it (method, path under the
// base URL, body) and answered from here, at once or when the test lets it.
//
// Commands (POST) succeed, fail with the hub's message, fail as unsupported
// or wait; reads (GET) of playlists and app lists get small fixed lists,
// anything else (artwork, icons) a 404.
#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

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
    enum class Outcome { Succeeds, Fails, Unsupported, Waits };

    explicit RecordingNetwork(QUrl base, QObject* parent = nullptr);
    ~RecordingNetwork() override;

    // How the next commands end (until changed).
    Outcome outcome = Outcome::Succeeds;

    // What went out so far, in order.
    std::vector<SentRequest> sent;
    // Writes down something the menu did without the hub (a callback).
    void note(std::string what) { sent.push_back({"CALL", std::move(what), {}}); }

    // Answers every waiting command as succeeding; returns how many waited.
    std::size_t answerWaiting();
    std::size_t waiting() const;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QString base_;
    std::vector<QPointer<CannedReply>> waiting_;
};

}  // namespace corvane::menubar::testing
