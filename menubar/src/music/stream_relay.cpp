#include "music/stream_relay.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <optional>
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
// A stream that stops midway is asked for its rest this many times in a row
// without a byte coming, after a pause when the server broke the connection
// off (a server that restarts takes a moment).
constexpr int kMaxResumes = 5;
constexpr HubDuration kResumePause = std::chrono::seconds(1);
// Over https Qt decrypts whatever the server sends, however little is read
// from the reply: a stream is asked for in windows of this size, one after
// the other, so that no more than one window is ever held.
constexpr qint64 kHttpsWindow = 1024 * 1024;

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
    return !value.isEmpty() && value.size() <= 18
           && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first and last byte of a Content-Range ("bytes 100-199/1000" or
// "bytes 100-199/*"); nothing for anything else.
std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray& value)
{
    if (!value.startsWith("bytes ")) {
        return std::nullopt;
    }
    const QByteArray span = value.mid(6, value.indexOf('/') - 6).trimmed();
    const qsizetype dash = span.indexOf('-');
    const QByteArray first = span.left(dash);
    const QByteArray last = span.mid(dash + 1);
    if (dash < 0 || !isDigits(first) || !isDigits(last) || first.toLongLong() > last.toLongLong()) {
        return std::nullopt;
    }
    return std::pair(first.toLongLong(), last.toLongLong());
}

// The first and last byte of a single byte range with a start ("bytes=A-",
// "bytes=A-B"; -1 for no last byte); nothing for anything else.
std::optional<std::pair<qint64, qint64>> startedRange(const QByteArray& value)
{
    const QByteArray span = value.mid(6);
    const qsizetype dash = span.indexOf('-');
    const QByteArray first = span.left(dash);
    const QByteArray last = span.mid(dash + 1);
    if (!value.startsWith("bytes=") || dash < 0 || !isDigits(first) || (!last.isEmpty() && !isDigits(last))
        || (!last.isEmpty() && first.toLongLong() > last.toLongLong())) {
        return std::nullopt;
    }
    return std::pair(first.toLongLong(), last.isEmpty() ? qint64(-1) : last.toLongLong());
}

// The total length of a Content-Range ("bytes 0-99/1000"); -1 when unknown.
qint64 contentRangeTotal(const QByteArray& value)
{
    const QByteArray total = value.mid(value.indexOf('/') + 1).trimmed();
    return value.contains('/') && isDigits(total) ? total.toLongLong() : -1;
}

// The certificates of the file SSL_CERT_FILE names, if any. The media
// backend, fetching a stream itself, trusts them besides the system's (as
// every program does that takes OpenSSL's default paths); the relay that
// fetches for it does the same.
QList<QSslCertificate> certificatesOfTheEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    return file.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(file);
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
    // Request: the player's request head has not come yet. Fetching: the
    // server's answer has not. Streaming: its body goes to the player.
    // Resuming: the body stopped midway and the rest has been asked for.
    // Closing: the player's connection ends once what waits is written.
    enum class Phase { Request, Fetching, Streaming, Resuming, Closing, Done };

    void readRequest();
    void refuse();
    // Asks the server for TARGET, with the byte range RANGE unless empty; an
    // https stream from byte NEXT on is asked for a window at a time.
    void fetch(const QUrl& target, const QByteArray& range, qint64 next = -1);
    // Writes the head the player's own range is answered with, from the
    // answer to its first window: false when that answer says too little.
    bool writeWindowedHead();
    void pump();
    // Acts on the head of the server's answer: true when its body is to be
    // passed on now.
    bool answered();
    void followRedirect();
    // The server's answer did not come, or not as it may: before the player
    // had anything the connection ends, after it the rest is asked for again.
    void noAnswer();
    void writeHead(int status);
    // Asks for the rest of a stream that stopped midway, AFTER a pause; ends
    // the stream when there is no rest to ask for, or when it was asked for
    // too often without a byte coming.
    void askForTheRest(HubDuration after);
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
    ScheduledCall nextFetch_;
    HubTimePoint lastProgress_;
    qint64 passed_ = 0;  // body bytes written towards the player
    // What is asked for: the address (after the redirects followed so far),
    // the player's byte range, the range of the request now and its hops.
    QUrl target_;
    QByteArray playerRange_;
    QByteArray range_;
    int hops_ = 0;
    // Where the body sits in the stream: its first byte and its last (-1
    // when unknown), so that its rest can be asked for.
    qint64 first_ = 0;
    qint64 last_ = -1;
    int attempts_ = 0;  // requests in a row that brought no byte
    // The player's range when it has a start (or none: from 0 on), which
    // lets an https stream be asked for in windows; the answer to the first
    // window is then written to the player as the answer to its own range.
    std::optional<std::pair<qint64, qint64>> wanted_;
    bool windowed_ = false;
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
    nextFetch_.cancel();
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
    phase_ = Phase::Fetching;
    playerRange_ = range;
    wanted_ = range.isEmpty() ? std::optional(std::pair<qint64, qint64>(0, -1)) : startedRange(range);
    fetch(relay_.source_, range, wanted_ ? wanted_->first : -1);
}

void StreamRelay::Connection::refuse()
{
    request_.clear();
    phase_ = Phase::Closing;
    lastProgress_ = relay_.clock_.now();
    socket_->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket_->disconnectFromHost();
}

void StreamRelay::Connection::fetch(const QUrl& target, const QByteArray& range, qint64 next)
{
    lastProgress_ = relay_.clock_.now();
    target_ = target;
    range_ = range;
    QByteArray asked = range;
    windowed_ = target.scheme() == u"https" && next >= 0 && (phase_ == Phase::Resuming || wanted_);
    if (windowed_) {
        qint64 last = next + kHttpsWindow - 1;
        if (const qint64 end = phase_ == Phase::Resuming ? last_ : wanted_->second; end >= 0) {
            last = std::min(last, end);
        }
        asked = "bytes=" + QByteArray::number(next) + '-' + QByteArray::number(last);
    }
    QNetworkRequest request(target);
    // Redirects are followed here, one request at a time, each with the same
    // range, protocol and read buffer: a request Qt makes for a redirect
    // itself reads without any buffer limit, and a paused player would have
    // the whole stream piled up here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No token, no cookies.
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
    if (!asked.isEmpty()) {
        request.setRawHeader("Range", asked);
    }
    if (const QList<QSslCertificate> trusted = certificatesOfTheEnvironment(); !trusted.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(trusted);
        request.setSslConfiguration(configuration);
    }
    // Sent as a verb of its own, so that Qt never sends it again by itself
    // when the server closes the connection midway (as it does for a plain
    // GET): it would start the body over inside the same reply. The relay
    // asks again, from the byte that is due.
    QNetworkReply* reply = relay_.network().sendCustomRequest(request, "GET");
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
    if (phase_ == Phase::Fetching || phase_ == Phase::Resuming) {
        if ((reply_->bytesAvailable() <= 0 && !reply_->isFinished()) || !answered()) {
            return;
        }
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
        attempts_ = 0;
    }
    if (reply_->isFinished() && reply_->bytesAvailable() == 0) {
        // The server's end is the stream's end; an answer that ends before
        // the bytes the player is owed (a window, or a connection broken off)
        // goes on with the rest.
        const int error = reply_->error();
        const bool broken = error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
        if (broken || (last_ >= 0 && first_ + passed_ <= last_)) {
            askForTheRest(broken ? kResumePause : HubDuration::zero());
        } else {
            endOfStream();
        }
    }
}

bool StreamRelay::Connection::answered()
{
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    const int error = reply_->error();
    if (!status.isValid() || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || code < 100 || code > 599) {
        noAnswer();
        return false;
    }
    if (code >= 300 && code <= 399) {
        followRedirect();
        return false;
    }
    if (phase_ == Phase::Resuming) {
        // Only the rest itself goes on where the stream stopped.
        const auto range = contentRange(headerValue(reply_->rawHeader("Content-Range")));
        if (code != 206 || !range || range->first != first_ + passed_) {
            endOfStream();
            return false;
        }
        phase_ = Phase::Streaming;
        return true;
    }
    if (windowed_ && code == 206) {
        if (!writeWindowedHead()) {
            finish();
            return false;
        }
        phase_ = Phase::Streaming;
        return true;
    }
    windowed_ = false;  // a server that answers with the whole stream
    if (code == 206) {
        const auto range = contentRange(headerValue(reply_->rawHeader("Content-Range")));
        first_ = range ? range->first : 0;
        last_ = range ? range->second : -1;
    } else if (const QByteArray length = headerValue(reply_->rawHeader("Content-Length"));
               code == 200 && isDigits(length)) {
        last_ = length.toLongLong() - 1;
    }
    writeHead(code);
    phase_ = Phase::Streaming;
    return true;
}

// As a browser follows a download's redirects: to http and https only, never
// from https down to http, at most so many hops.
void StreamRelay::Connection::followRedirect()
{
    const QByteArray location = reply_->rawHeader("Location").trimmed();
    const QUrl next = target_.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    const bool downward = target_.scheme() == u"https" && next.scheme() != u"https";
    if (location.isEmpty() || !isHttpUrl(next) || downward || hops_ >= kMaxRedirects) {
        noAnswer();
        return;
    }
    ++hops_;
    dropReply();
    const qint64 from = phase_ == Phase::Resuming ? first_ + passed_ : wanted_ ? wanted_->first : -1;
    fetch(next, range_, from);
}

void StreamRelay::Connection::noAnswer()
{
    if (phase_ == Phase::Resuming) {
        askForTheRest(kResumePause);
    } else if (reply_->error() == QNetworkReply::RemoteHostClosedError && attempts_ == 0) {
        // A kept connection the server closed as the request went out: once
        // more, on a new one.
        ++attempts_;
        dropReply();
        fetch(target_, range_, wanted_ ? wanted_->first : -1);
    } else {
        // Nothing reached the player's server, or it redirected where it may
        // not: the player learns it from its closed connection.
        finish();
    }
}

bool StreamRelay::Connection::writeWindowedHead()
{
    const QByteArray value = headerValue(reply_->rawHeader("Content-Range"));
    const auto range = contentRange(value);
    const qint64 total = contentRangeTotal(value);
    if (!range || total <= 0 || range->first != wanted_->first) {
        return false;
    }
    first_ = wanted_->first;
    last_ = wanted_->second >= 0 ? std::min(wanted_->second, total - 1) : total - 1;
    QByteArray head = playerRange_.isEmpty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    if (!playerRange_.isEmpty()) {
        head += "Content-Range: bytes " + QByteArray::number(first_) + '-' + QByteArray::number(last_) + '/' +
                QByteArray::number(total) + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(last_ - first_ + 1) + "\r\n";
    if (const QByteArray type = headerValue(reply_->rawHeader("Content-Type")); !type.isEmpty()) {
        head += "Content-Type: " + type + "\r\n";
    }
    head += "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    socket_->write(head);
    return true;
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

void StreamRelay::Connection::askForTheRest(HubDuration after)
{
    dropReply();
    const qint64 next = first_ + passed_;
    if (last_ < 0 || next > last_ || ++attempts_ > kMaxResumes) {
        endOfStream();
        return;
    }
    phase_ = Phase::Resuming;
    hops_ = 0;
    lastProgress_ = relay_.clock_.now() + after;
    watch(relay_.startTimeout_ + after);
    const QByteArray range = "bytes=" + QByteArray::number(next) + '-' + QByteArray::number(last_);
    nextFetch_.cancel();
    nextFetch_ = relay_.clock_.schedule(after, this, [this, range, next] { fetch(target_, range, next); });
}

// The stream's end (or its breaking off for good) is the end of the player's
// connection, once what waits has been written.
void StreamRelay::Connection::endOfStream()
{
    dropReply();
    nextFetch_.cancel();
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
// waited for the server. A stream that stopped midway is asked for its rest.
void StreamRelay::Connection::check()
{
    const HubTimePoint now = relay_.clock_.now();
    if (waitingForPlayer()) {
        lastProgress_ = now;
    }
    const HubDuration limit = phase_ == Phase::Request ? relay_.requestTimeout() : relay_.startTimeout_;
    const HubDuration waited = now - lastProgress_;
    if (waited < limit) {
        watch(limit - waited);
    } else if (phase_ == Phase::Streaming || phase_ == Phase::Resuming) {
        askForTheRest(HubDuration::zero());
    } else {
        finish();
    }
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
