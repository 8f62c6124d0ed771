#include "music/stream_relay.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvane::menubar {
namespace {

// The player's request head is read and dropped; a longer one is no player's.
constexpr qsizetype kMaxRequestHead = 64 * 1024;
// Bytes waiting for the player before the relay stops reading the stream.
constexpr qint64 kMaxWaiting = 256 * 1024;
constexpr qint64 kChunk = 64 * 1024;
constexpr int kMaxRedirects = 5;

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace

StreamRelay::StreamRelay(const QUrl& source, HubDuration startTimeout, HubClock& clock, QObject* parent)
    : QObject(parent), source_(source), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &StreamRelay::accept);
    if (!isHttpUrl(source_) || !server_->listen(QHostAddress::LocalHost, 0)) {
        server_->close();
        gaveUp_ = true;
        return;
    }
    playerUrl_.setScheme(QStringLiteral("http"));
    playerUrl_.setHost(QStringLiteral("127.0.0.1"));
    playerUrl_.setPort(server_->serverPort());
    playerUrl_.setPath(source_.path().isEmpty() ? QStringLiteral("/") : source_.path());
    startDeadline_ = clock.schedule(startTimeout, this, [this] {
        if (!started_) {
            giveUp();
        }
    });
}

StreamRelay::~StreamRelay()
{
    startDeadline_.cancel();
    giveUp();
}

void StreamRelay::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (player_ || gaveUp_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        player_ = socket;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &StreamRelay::readRequest);
        connect(socket, &QTcpSocket::bytesWritten, this, &StreamRelay::pump);
        // The player left: the stream is fetched no longer.
        connect(socket, &QTcpSocket::disconnected, this, &StreamRelay::giveUp);
    }
    // One player per relay: the port is not needed any more.
    if (player_) {
        server_->close();
    }
    readRequest();
}

void StreamRelay::readRequest()
{
    if (!player_ || fetching_) {
        if (player_) {
            player_->readAll();  // nothing more is expected from the player
        }
        return;
    }
    request_ += player_->readAll();
    if (request_.contains("\r\n\r\n")) {
        request_.clear();
        startFetch();
    } else if (request_.size() > kMaxRequestHead) {
        giveUp();
    }
}

void StreamRelay::startFetch()
{
    fetching_ = true;
    QNetworkRequest request(source_);
    // Each hop is looked at: http and https only. No token goes with it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // A manager of its own: what it keeps (connections, its thread) goes
    // with the relay.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->get(request);
    reply->setReadBufferSize(kMaxWaiting);
    reply_ = reply;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (isHttpUrl(target)) {
            emit reply->redirectAllowed();
        } else {
            giveUp();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &StreamRelay::pump);
    connect(reply, &QNetworkReply::finished, this, &StreamRelay::fetchFinished);
}

void StreamRelay::pump()
{
    if (!player_ || !reply_ || gaveUp_) {
        return;
    }
    if (!started_) {
        if (reply_->bytesAvailable() <= 0) {
            return;
        }
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            giveUp();
            return;
        }
        started_ = true;
        startDeadline_.cancel();
        QByteArray type = reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        type.replace('\r', "").replace('\n', "");
        player_->write("HTTP/1.0 200 OK\r\nContent-Type: "
                       + (type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type)
                       + "\r\nConnection: close\r\n\r\n");
    }
    while (player_->bytesToWrite() < kMaxWaiting && reply_->bytesAvailable() > 0) {
        player_->write(reply_->read(kChunk));
    }
    // The end of the stream (or its breaking off) is the end of the player's
    // connection, once what waits has been written.
    if (reply_->isFinished() && reply_->bytesAvailable() == 0) {
        player_->disconnectFromHost();
    }
}

void StreamRelay::fetchFinished()
{
    if (!started_) {
        giveUp();  // nothing came: a refusal, an error, an empty answer
        return;
    }
    pump();
}

void StreamRelay::giveUp()
{
    if (gaveUp_ && !reply_ && !player_) {
        return;
    }
    gaveUp_ = true;
    startDeadline_.cancel();
    server_->close();
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (QTcpSocket* player = player_) {
        player_ = nullptr;
        player->disconnect(this);
        player->abort();
        player->deleteLater();
    }
}

}  // namespace corvane::menubar
