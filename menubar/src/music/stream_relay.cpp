#include "music/stream_relay.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <vector>

#include <sys/socket.h>

namespace corvane::menubar {
namespace {

// A player's request head is a few hundred bytes; a longer one is no player's.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// What the relay holds for the player: the server's bytes it has taken, and
// the bytes written towards the player that the socket has not passed on.
// Small, so that a player that stops reading stops the relay at once.
constexpr qint64 kReadAhead = 8 * 1024;
constexpr qint64 kWriteAhead = 8 * 1024;
// The socket's own buffer towards the player (the system doubles it).
constexpr int kSocketBuffer = 8 * 1024;
// What a connection passes while the relay is held: enough to open a stream
// and read its header, little enough to cost nothing while paused.
constexpr qint64 kHeldAllowance = 64 * 1024;
// Connections at once; a player has one or two. One that has not sent its
// request yet gives its place to a newcomer when they are all taken, so
// connections that never send one cannot keep the player's out.
constexpr std::size_t kMaxConnections = 16;
constexpr int kMaxRedirects = 5;
constexpr qsizetype kMaxHeaderValue = 1024;

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// 128 random bits from the system's generator, as 32 hex digits.
QByteArray randomPathSegment()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    return QByteArray(reinterpret_cast<const char*>(bits.data()), sizeof bits).toHex();
}

// The last segment of the source's path, when it is a plain file name: kept
// at the end of the player's address, as a hint of the stream's kind.
QByteArray plainFileName(const QUrl& source)
{
    const QByteArray path = source.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    if (name.isEmpty() || name.size() > 128) {
        return {};
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '-' || c == '_';
        if (!plain) {
            return {};
        }
    }
    return name;
}

// Compares without stopping at the first difference.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// A byte range as HTTP writes it ("bytes=100-", "bytes=0-99,200-"), or
// nothing.
bool isByteRange(const QByteArray& value)
{
    if (!value.startsWith("bytes=") || value.size() > 256 || value.size() == 6) {
        return false;
    }
    for (qsizetype i = 6; i < value.size(); ++i) {
        const char c = value[i];
        if (!((c >= '0' && c <= '9') || c == '-' || c == ',' || c == ' ')) {
            return false;
        }
    }
    return true;
}

// A header value from the server, fit to be written in a head of our own.
QByteArray headerValue(const QByteArray& raw)
{
    QByteArray value = raw.trimmed();
    value.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return value.size() > kMaxHeaderValue ? QByteArray() : value;
}

bool isDigits(const QByteArray& value)
{
    return !value.isEmpty() && value.size() <= 19
           && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// One connection of the player: its request, the server's reply, and the
// bytes between them.
class StreamRelay::Connection final : public QObject {
public:
    Connection(StreamRelay& relay, QTcpSocket* socket);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads what the player has sent so far.
    void start() { readRequest(); }
    // Passes on what may go now (after the relay was released).
    void resume() { pump(); }
    // Lets go of both sides; the object goes later.
    void finish();
    // Whether the request head has not come yet and nothing more of it waits
    // to be read: a connection that can make room for a newcomer.
    bool idle() const;
    // The stream's bytes this connection holds.
    qint64 buffered() const;

private:
    enum class Phase { Request, Fetching, Streaming, Closing, Done };

    void readRequest();
    void refuse();
    void fetch(const QByteArray& range);
    void pump();
    void writeHead(int status);
    void endOfStream();
    // Cancels the watch and lets go of the reply and the socket.
    void release();
    void dropReply();
    // Whether the bytes wait for the player rather than for the server.
    bool waitingForPlayer() const;
    void watch(HubDuration in);
    void check();

    StreamRelay& relay_;
    QPointer<QTcpSocket> socket_;
    QPointer<QNetworkReply> reply_;
    QByteArray request_;
    Phase phase_ = Phase::Request;
    ScheduledCall watch_;
    HubTimePoint lastProgress_;
    qint64 passed_ = 0;  // body bytes written towards the player
};

StreamRelay::Connection::Connection(StreamRelay& relay, QTcpSocket* socket)
    : QObject(&relay), relay_(relay), socket_(socket), lastProgress_(relay.clock_.now())
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
    connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::finish);
    connect(socket, &QTcpSocket::errorOccurred, this, &Connection::finish);
    watch(relay_.requestTimeout());
}

StreamRelay::Connection::~Connection()
{
    release();
}

void StreamRelay::Connection::release()
{
    watch_.cancel();
    dropReply();
    if (QTcpSocket* socket = socket_) {
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
    }
}

void StreamRelay::Connection::finish()
{
    if (phase_ == Phase::Done) {
        return;
    }
    phase_ = Phase::Done;
    release();
    std::erase(relay_.connections_, this);
    deleteLater();
}

void StreamRelay::Connection::dropReply()
{
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void StreamRelay::Connection::readRequest()
{
    if (!socket_) {
        return;
    }
    if (phase_ != Phase::Request) {
        socket_->readAll();  // nothing more is expected from the player
        return;
    }
    request_ += socket_->readAll();
    const qsizetype end = request_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request_.size() > kMaxRequestHead) {
            finish();
        }
        return;
    }
    const QList<QByteArray> lines = request_.left(end).split('\n');
    const QList<QByteArray> words = lines.front().trimmed().split(' ');
    if (words.size() != 3 || words[0] != "GET" || !words[2].startsWith("HTTP/1.")
        || !sameBytes(words[1], relay_.playerPath_)) {
        refuse();
        return;
    }
    QByteArray range;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("range", Qt::CaseInsensitive) == 0) {
            const QByteArray value = line.mid(colon + 1).trimmed();
            range = isByteRange(value) ? value : QByteArray();
        }
    }
    request_.clear();
    fetch(range);
}

void StreamRelay::Connection::refuse()
{
    request_.clear();
    phase_ = Phase::Closing;
    lastProgress_ = relay_.clock_.now();
    socket_->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket_->disconnectFromHost();
}

void StreamRelay::Connection::fetch(const QByteArray& range)
{
    phase_ = Phase::Fetching;
    lastProgress_ = relay_.clock_.now();
    QNetworkRequest request(relay_.source_);
    // As a browser fetches a file: redirects to http and https only, never
    // from https down to http, and only so many. No token, no cookies.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // HTTP/1.1 only: over HTTP/2 Qt grants the server more window as the
    // bytes arrive, whether or not anyone reads them, so the reply's read
    // buffer limit would never reach the server and a paused player would
    // have the whole stream piled up here. Over HTTP/1.1 the limit stops
    // the reading from the socket, and TCP stops the server.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::Http2CleartextAllowedAttribute, false);
    // The bytes as the server keeps them, so that lengths and ranges hold.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    QNetworkReply* reply = relay_.network().get(request);
    reply->setReadBufferSize(kReadAhead);
    reply_ = reply;
    connect(reply, &QNetworkReply::readyRead, this, &Connection::pump);
    connect(reply, &QNetworkReply::finished, this, &Connection::pump);
}

void StreamRelay::Connection::pump()
{
    if (!socket_ || !reply_) {
        return;
    }
    if (phase_ == Phase::Fetching) {
        if (reply_->bytesAvailable() <= 0 && !reply_->isFinished()) {
            return;
        }
        // Nothing reached the player's server, or it redirected where it may
        // not: the player learns it from its closed connection.
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.toInt();
        const int error = reply_->error();
        if (!status.isValid() || (code >= 300 && code <= 399) || code < 100 || code > 599
            || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            finish();
            return;
        }
        writeHead(code);
        phase_ = Phase::Streaming;
    }
    if (phase_ != Phase::Streaming) {
        return;
    }
    bool moved = false;
    for (;;) {
        qint64 room = kWriteAhead - socket_->bytesToWrite();
        if (relay_.held_) {
            room = std::min(room, kHeldAllowance - passed_);
        }
        if (room <= 0 || reply_->bytesAvailable() <= 0) {
            break;
        }
        const QByteArray bytes = reply_->read(room);
        socket_->write(bytes);
        passed_ += bytes.size();
        moved = true;
    }
    if (moved) {
        lastProgress_ = relay_.clock_.now();
    }
    if (reply_->isFinished() && reply_->bytesAvailable() == 0) {
        endOfStream();
    }
}

void StreamRelay::Connection::writeHead(int status)
{
    QByteArray reason = headerValue(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    if (reason.isEmpty()) {
        reason = "Relayed";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
        const QByteArray value = headerValue(reply_->rawHeader(name));
        const bool fit = qstrcmp(name, "Content-Length") == 0 ? isDigits(value) : !value.isEmpty();
        if (fit) {
            head += name + QByteArrayLiteral(": ") + value + "\r\n";
        }
    }
    head += "Connection: close\r\n\r\n";
    socket_->write(head);
}

// The stream's end (or its breaking off) is the end of the player's
// connection, once what waits has been written.
void StreamRelay::Connection::endOfStream()
{
    dropReply();
    phase_ = Phase::Closing;
    lastProgress_ = relay_.clock_.now();
    watch(relay_.startTimeout_);
    socket_->disconnectFromHost();
}

bool StreamRelay::Connection::idle() const
{
    if (phase_ != Phase::Request) {
        return false;
    }
    if (!socket_) {
        return true;
    }
    // The player sends its request as soon as it connects; what it sent may
    // still wait in the system's buffer, unread by this turn of the loop.
    char byte = 0;
    const qintptr descriptor = socket_->socketDescriptor();
    return socket_->bytesAvailable() == 0
           && (descriptor < 0 || ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0);
}

qint64 StreamRelay::Connection::buffered() const
{
    return (reply_ ? reply_->bytesAvailable() : 0) + (socket_ ? socket_->bytesToWrite() : 0);
}

bool StreamRelay::Connection::waitingForPlayer() const
{
    if (!socket_) {
        return false;
    }
    switch (phase_) {
    case Phase::Streaming:
        return (relay_.held_ && passed_ >= kHeldAllowance) || socket_->bytesToWrite() >= kWriteAhead
               || (reply_ && reply_->bytesAvailable() > 0);
    case Phase::Closing:
        return socket_->bytesToWrite() > 0;
    default:
        return false;
    }
}

void StreamRelay::Connection::watch(HubDuration in)
{
    watch_.cancel();
    watch_ = relay_.clock_.schedule(in, this, [this] { check(); });
}

// Runs at the latest one time-out after the last progress: gives up when the
// player's request has not come within the request time-out of its
// connection, or when nothing moved for a start time-out while the relay
// waited for the server.
void StreamRelay::Connection::check()
{
    const HubTimePoint now = relay_.clock_.now();
    if (waitingForPlayer()) {
        lastProgress_ = now;
    }
    const HubDuration limit = phase_ == Phase::Request ? relay_.requestTimeout() : relay_.startTimeout_;
    const HubDuration waited = now - lastProgress_;
    if (waited >= limit) {
        // A stream that stopped midway ends for the player once it has
        // played what it has; before that there is nothing to play.
        if (phase_ == Phase::Streaming) {
            endOfStream();
        } else {
            finish();
        }
        return;
    }
    watch(limit - waited);
}

StreamRelay::StreamRelay(const QUrl& source, HubDuration startTimeout, HubClock& clock, QObject* parent)
    : QObject(parent), source_(source), startTimeout_(startTimeout), clock_(clock), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &StreamRelay::accept);
    if (!isHttpUrl(source_) || !server_->listen(QHostAddress::LocalHost, 0)) {
        server_->close();
        return;
    }
    playerPath_ = '/' + randomPathSegment() + '/' + plainFileName(source_);
    playerUrl_ = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()) + QLatin1String(playerPath_),
                      QUrl::StrictMode);
}

StreamRelay::~StreamRelay()
{
    server_->close();
    // Each one's sockets and reply go now, so the player's wait ends.
    const std::vector<Connection*> connections = std::move(connections_);
    for (Connection* connection : connections) {
        delete connection;
    }
}

void StreamRelay::setHeld(bool held)
{
    if (held_ == held) {
        return;
    }
    held_ = held;
    if (!held_) {
        // A copy: passing bytes on may end a connection (which then only
        // waits for its deletion, with nothing left to pass on).
        const std::vector<Connection*> connections = connections_;
        for (Connection* connection : connections) {
            connection->resume();
        }
    }
}

int StreamRelay::connectionCount() const
{
    return static_cast<int>(connections_.size());
}

qint64 StreamRelay::bufferedBytes() const
{
    qint64 total = 0;
    for (const Connection* connection : connections_) {
        total += connection->buffered();
    }
    return total;
}

HubDuration StreamRelay::requestTimeout() const
{
    return std::min(startTimeout_, kRequestTimeout);
}

void StreamRelay::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (connections_.size() >= kMaxConnections) {
            // The oldest connection that has sent no request makes room; when
            // every one has sent one (or is sending it), the newcomer is
            // turned away.
            const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                           [](const Connection* connection) { return connection->idle(); });
            if (idle != connections_.end()) {
                (*idle)->finish();
            }
        }
        if (connections_.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new Connection(*this, socket);
        connections_.push_back(connection);
        connection->start();
    }
}

QNetworkAccessManager& StreamRelay::network()
{
    // One manager per relay: what it keeps (connections, its thread) goes
    // with the relay.
    if (network_ == nullptr) {
        network_ = new QNetworkAccessManager(this);
    }
    return *network_;
}

}  // namespace corvane::menubar
