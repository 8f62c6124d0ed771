// StreamRelay: the stream address a media player opens, on 127.0.0.1.
//
// Qt's FFmpeg media backend opens an http stream inside
// QMediaPlayer::setSource and waits for the server without a time limit;
// nothing from outside ends that wait. So the player never talks to the
// stream's server: it opens this relay's loopback address, and the relay
// fetches the stream with QNetworkAccessManager on the main thread and passes
// it on.
//
// The relay is transparent to its player. Every connection the player opens
// (FFmpeg opens a new one for each seek, and MP4 files whose index sits at
// the end need that to play at all) is served for as long as the relay
// lives: the player's byte range goes to the server, and the server's status,
// length, range and type come back with the body. Only requests for the
// player's own address are answered: it carries 128 random bits, checked on
// every request line; anything else gets 404 and is closed.
//
// Redirects are followed by the relay itself, as a browser follows a
// download's (http and https only, never from https down to http, at most 5
// hops, no token), each hop asked for with the player's range over the same
// small buffer.
// An https server's certificate is checked against the system's certificates
// and those of the file SSL_CERT_FILE names, as the media backend itself
// (on OpenSSL's default paths) would check it.
//
// A stream that stops midway (no bytes for the start time-out while the
// relay waits for them, or a connection the server breaks off) goes on from
// the byte where it stopped: the relay asks the address that answered for the
// rest with a byte range, and the player only sees a stream that was slow for
// a while. It tries so many times in a row without a byte coming; a server
// that cannot give the rest (no byte ranges, a stream of unknown length) ends
// the stream there.
//
// Each connection decides when to give up on its own:
// - the player's request has not come within the request time-out (short:
//   a player sends it as soon as it connects);
// - the server's first bytes have not come within the start time-out;
// - the server cannot be reached, or redirects where it may not;
// - the player leaves, or the relay is destroyed.
// Connections are limited in number; when all places are taken, the oldest
// connection that has not sent its request yet gives its place to the
// newcomer, so connections that never send one (another local process's)
// cannot keep the player's own out.
//
// Giving up before the stream began closes the player's connection, so the
// player's wait ends at once (and its thread with it) and it reports a failed
// stream. The end of the stream (or its breaking off for good) is passed on
// as the end of the player's connection, once the player has what came.
//
// Little is held on the way: a few kilobytes in the relay and in the socket
// to the player, so a player that stops reading stops the relay reading the
// stream as soon as its own socket is full, and then the relay costs nothing
// until the player reads again. That holds whatever the server offers: the
// stream is fetched over HTTP/1.1, where the relay's small read buffer stops
// the reading from the server's socket (HTTP/2's flow control in Qt would let
// the server send on regardless). Over https Qt decrypts whatever arrives,
// read or not, so an https stream is asked for in byte-range windows of
// 1 MB, the next once the last has been passed on; the player still sees one
// answer to its own request. A paused player would go on reading (its
// buffers take seconds of a stream); held, the relay stops feeding it at once.
#pragma once

#include "hub/hub_clock.h"

#include <QObject>
#include <QUrl>

#include <vector>

class QNetworkAccessManager;
class QTcpServer;

namespace corvane::menubar {

class StreamRelay final : public QObject {
    Q_OBJECT

public:
    // How long a connection may take to send its request head.
    static constexpr HubDuration kRequestTimeout = std::chrono::seconds(2);

    // Relays SOURCE (an absolute http or https URL). Main thread only.
    StreamRelay(const QUrl& source, HubDuration startTimeout, HubClock& clock, QObject* parent = nullptr);
    ~StreamRelay() override;

    // The address for the player: this relay's port and a path of its own.
    // Empty when no loopback port could be had or SOURCE is no http(s) URL.
    QUrl playerUrl() const { return playerUrl_; }

    // While held (its player is paused), each connection passes no more than
    // a first allowance of the stream's body, enough for the player to open
    // it; the rest waits, and the relay reads no further than its small
    // buffer. Not held at first.
    void setHeld(bool held);

    // The player's connections being served now (for tests).
    int connectionCount() const;
    // The stream's bytes the relay holds now, taken from the server and not
    // yet passed on to the player's sockets (for tests).
    qint64 bufferedBytes() const;

private:
    class Connection;

    void accept();
    HubDuration requestTimeout() const;
    QNetworkAccessManager& network();

    QUrl source_;
    QUrl playerUrl_;
    QByteArray playerPath_;  // the request target the player must send
    HubDuration startTimeout_;
    HubClock& clock_;
    QTcpServer* server_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    std::vector<Connection*> connections_;  // being served
    bool held_ = false;
};

}  // namespace corvane::menubar
