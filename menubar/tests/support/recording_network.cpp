#include "recording_network.h"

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
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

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
        QTimer::singleShot(0, this, [this] {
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

QByteArray envelope(const QJsonObject& data, bool ok = true, const QString& message = {})
{
    QJsonObject top{{"status", ok}, {"data", data}};
    if (!message.isEmpty()) {
        top.insert(QStringLiteral("message"), message);
    }
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

QJsonArray playlists()
{
    return QJsonArray{QJsonObject{{"id", "playlist.late"}, {"title", "Late Night Jazz"}},
                      QJsonObject{{"id", "playlist.focus"}, {"title", "Focus"}, {"subtitle", "Instrumental"}}};
}

QJsonArray apps()
{
    return QJsonArray{QJsonObject{{"id", "com.example.music"}, {"name", "Music"}},
                      QJsonObject{{"id", "com.example.tv"}, {"name", "TV"}},
                      QJsonObject{{"id", "com.example.news"}, {"name", "News"}}};
}

}  // namespace

RecordingNetwork::RecordingNetwork(QUrl base, QObject* parent)
    : QNetworkAccessManager(parent), base_(base.toString())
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
    if (path.startsWith(base_)) {
        path = path.mid(base_.size());
    }
    sent.push_back({method.toStdString(), path.toStdString(), body.toStdString()});

    auto* reply = new CannedReply(operation, request, this);
    if (method == "GET") {
        if (path == QStringLiteral("music/playlists")) {
            reply->answer(200, envelope(QJsonObject{{"playlists", playlists()}}));
        } else if (path.startsWith(QStringLiteral("devices/")) && path.endsWith(QStringLiteral("/apps"))) {
            reply->answer(200, envelope(QJsonObject{{"apps", apps()}}));
        } else {
            reply->answer(404, QByteArrayLiteral("not found"));
        }
        return reply;
    }
    switch (outcome) {
    case Outcome::Succeeds:
        reply->answer(200, envelope({}));
        break;
    case Outcome::Fails:
        reply->answer(200, envelope({}, false, QStringLiteral("The device did not answer")));
        break;
    case Outcome::Unsupported:
        reply->answer(200, envelope({}, false, QStringLiteral("Command is not supported")));
        break;
    case Outcome::Waits:
        waiting_.emplace_back(reply);
        break;
    }
    return reply;
}

std::size_t RecordingNetwork::answerWaiting()
{
    std::size_t count = 0;
    std::vector<QPointer<CannedReply>> waiting = std::move(waiting_);
    waiting_.clear();
    for (const QPointer<CannedReply>& reply : waiting) {
        if (reply && !reply->isFinished()) {
            reply->answer(200, envelope({}));
            ++count;
        }
    }
    return count;
}

std::size_t RecordingNetwork::waiting() const
{
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [](const auto& reply) { return reply && !reply->isFinished(); }));
}

}  // namespace corvane::menubar::testing
