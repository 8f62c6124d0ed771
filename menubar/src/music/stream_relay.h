// StreamRelay: the stream address a media player opens, on 127.0.0.1.
//
// Qt's FFmpeg media backend opens an http stream inside
// QMediaPlayer::setSource and waits for the server without a time limit;
// nothing from outside ends that wait. So the player never talks to the
// stream's server: it opens this relay's loopback address, and the relay
// fetches the stream with QNetworkAccessManager on the main thread and passes
// the body on. The relay decides when to give up:
// - the stream's first bytes have not come within the start time-out;
// - the server answers outside 2xx, or redirects elsewhere than http or
//   https (redirects within those are followed, at most 5 hops);
// - the player leaves, or the relay is destroyed.
// Giving up closes the player's connection, so the player's wait ends at once
// (and its thread with it) and it reports a failed stream. The end of the
// stream is passed on as the end of the player's connection.
#pragma once

#include "hub/hub_clock.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;
class QTcpServer;
class QTcpSocket;

namespace corvane::menubar {

class StreamRelay final : public QObject {
    Q_OBJECT

public:
    // Relays SOURCE (an absolute http or https URL). Main thread only.
    StreamRelay(const QUrl& source, HubDuration startTimeout, HubClock& clock, QObject* parent = nullptr);
    ~StreamRelay() override;

    // The address for the player: this relay's port, the source's path.
    // Empty when no loopback port could be had.
    QUrl playerUrl() const { return playerUrl_; }

private:
    void accept();
    void readRequest();
    void startFetch();
    void pump();
    void fetchFinished();
    void giveUp();

    QUrl source_;
    QUrl playerUrl_;
    QTcpServer* server_ = nullptr;
    QPointer<QTcpSocket> player_;
    QPointer<QNetworkReply> reply_;
    QByteArray request_;
    ScheduledCall startDeadline_;
    bool fetching_ = false;
    bool started_ = false;
    bool gaveUp_ = false;
};

}  // namespace corvane::menubar
