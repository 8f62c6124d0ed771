#include "hub/corvane_client.h"

#include "hub/release_on_pool.h"
#include "hub/request_bodies.h"
#include "hub/state_reply_scan.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::menubar {

// A reply that passed the checks every REST reply goes through. Its body is
// parsed once, for the refusal check, and reading operations take the
// document from here instead of parsing the body again.
struct CheckedReply {
    QByteArray body;
    QJsonDocument document;               // when the body is JSON
    std::optional<HubError> parseError;   // when it is not
    bool sameAsMemo = false;              // the bytes of the memo's state: not parsed at all
    // A state reply read lazily: DOCUMENT is the body without the rooms'
    // devices, which stay text of the body (see StateDocument).
    std::optional<ScannedStateReply> scan;
    // A list read: the payload's list, taken from DOCUMENT (which is then dropped).
    std::optional<JsonObjectList> list;
    // A converted list read: the values made from the list (which is then dropped).
    std::shared_ptr<void> converted;
};

namespace {

// A reading operation needs JSON even though the checks let other bodies pass.
HubResult<QJsonObject> topLevelObject(const CheckedReply& reply)
{
    if (reply.parseError) {
        return *reply.parseError;
    }
    return reply.document.isObject() ? reply.document.object() : QJsonObject();
}

QJsonObject payloadObject(const QJsonObject& top)
{
    const QJsonValue data = top.value(QLatin1String("data"));
    return data.isObject() ? data.toObject() : top;
}

}  // namespace

// One asynchronous request. Owned by the client (so it goes when the client
// goes); delivers its result by posting to the caller's context object, so a
// destroyed context never receives a call.
class HubOperation : public QObject {
public:
    using Deliver = std::function<void(HubResult<CheckedReply>)>;

    HubOperation(CorvaneClient* owner, QObject* context, Deliver deliver, StateReading reading)
        : QObject(owner), context_(context), hasContext_(context != nullptr), deliver_(std::move(deliver))
        , reading_(std::move(reading))
    {
        gate_->target = this;
        if (context) {
            // A caller that goes away takes its request with it, silently.
            connect(context, &QObject::destroyed, this, [this] { drop(); });
        }
    }

    ~HubOperation() override
    {
        closeGate();
        detachReply();
    }

    void attach(QNetworkReply* reply, qint64 maxBytes, std::chrono::milliseconds limit)
    {
        reply_ = reply;
        connect(reply, &QNetworkReply::finished, this, [this] { onReplyFinished(); });
        // The body is taken as it comes, so a hub that never stops sending is
        // cut off within one read buffer of the cap, however fast it sends.
        maxBytes_ = maxBytes;
        if (reading_.memo) {
            memoBody_ = reading_.memo->body;
        }
        CorvaneClient::limitReadBuffer(*reply);
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            if (reply_ && !takeBody()) {
                complete(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            }
        });
        // However the reply trickles in, the request ends within the limit.
        limit_.setSingleShot(true);
        limit_.setTimerType(Qt::CoarseTimer);
        connect(&limit_, &QTimer::timeout, this, [this] { complete(HubError::timedOut()); });
        limit_.start(std::clamp<std::chrono::milliseconds>(limit, std::chrono::milliseconds(1),
                                                           std::chrono::milliseconds(std::numeric_limits<int>::max())));
    }

    void complete(HubResult<CheckedReply> result)
    {
        if (finished_) {
            return;
        }
        finished_ = true;
        closeGate();
        detachReply();
        QObject* target = hasContext_ ? context_.data() : parent();
        if (target) {
            QMetaObject::invokeMethod(
                target, [deliver = std::move(deliver_), result = std::move(result)] { deliver(result); },
                Qt::QueuedConnection);
        }
        deleteLater();
    }

    void cancel() { complete(HubError::cancelled()); }

    bool isRunning() const { return !finished_; }

private:
    // Where a parse on the pool hands its result: closed once the operation
    // ends, so a late parse posts nothing.
    struct Gate {
        std::mutex mutex;
        HubOperation* target = nullptr;
    };

    // While a state reply repeats the memo's bytes, it is only compared with
    // them as it comes: an unchanged home is neither held twice nor
    // compared again once complete.
    bool matchingMemo() const { return memoMatched_ >= 0 && !memoBody_.isEmpty(); }

    // Takes what has come of the body; false once it is longer than allowed.
    bool takeBody()
    {
        if (!matchingMemo()) {
            return CorvaneClient::readCappedBody(*reply_, body_, maxBytes_);
        }
        const qint64 available = reply_->bytesAvailable();
        if (available <= 0) {
            return true;
        }
        piece_.resize(static_cast<qsizetype>(available));
        const qint64 got = std::max<qint64>(reply_->read(piece_.data(), available), 0);
        piece_.truncate(static_cast<qsizetype>(got));
        if (memoMatched_ + got <= memoBody_.size() && memoMatched_ + got <= maxBytes_
            && std::memcmp(memoBody_.constData() + memoMatched_, piece_.constData(), static_cast<std::size_t>(got)) == 0) {
            memoMatched_ += got;
            return true;
        }
        // The reply leaves the memo: from here on it is read as any other,
        // the part that matched first.
        bool known = false;
        const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        const qint64 whole = std::max<qint64>(known ? announced : 0, memoMatched_ + got);
        body_.reserve(static_cast<qsizetype>(std::min(whole, std::max<qint64>(maxBytes_, 0) + 1)));
        body_.append(memoBody_.constData(), static_cast<qsizetype>(memoMatched_));
        body_.append(piece_);
        memoMatched_ = -1;
        memoBody_ = QByteArray();
        piece_ = QByteArray();
        if (body_.size() > maxBytes_) {
            body_.truncate(static_cast<qsizetype>(std::max<qint64>(maxBytes_, 0) + 1));
            return false;
        }
        return CorvaneClient::readCappedBody(*reply_, body_, maxBytes_);
    }

    void closeGate()
    {
        std::lock_guard lock(gate_->mutex);
        gate_->target = nullptr;
    }

    void drop()
    {
        finished_ = true;
        closeGate();
        deliver_ = nullptr;
        detachReply();
        deleteLater();
    }

    void detachReply()
    {
        limit_.stop();
        if (reply_) {
            QNetworkReply* reply = reply_;
            reply_ = nullptr;
            CorvaneClient::discardReply(reply, this);
        }
    }

    void onReplyFinished()
    {
        if (!reply_ || finished_) {
            return;
        }
        QNetworkReply& reply = *reply_;
        if (auto error = statusError(reply)) {
            complete(*error);
            return;
        }
        // What was read of the body while it came, and the rest.
        if (!takeBody()) {
            complete(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            return;
        }
        QByteArray body = std::move(body_);
        if (matchingMemo()) {
            // All of the memo shares its bytes; a part of it is copied.
            body = memoMatched_ == memoBody_.size() ? memoBody_ : memoBody_.first(static_cast<qsizetype>(memoMatched_));
        }
        memoBody_ = QByteArray();
        if (reading_.listKey.isEmpty()) {
            complete(checkedBody(std::move(body), reading_));
            return;
        }
        // A long list costs its parse: the pool pays it, not this thread.
        QThreadPool::globalInstance()->start([gate = gate_, body = std::move(body), key = reading_.listKey,
                                              convert = reading_.convertList]() mutable {
            HubResult<CheckedReply> result = checkedList(std::move(body), key, convert);
            std::lock_guard lock(gate->mutex);
            if (gate->target != nullptr) {
                // Posted to the operation itself: were it destroyed before
                // the event runs, the event goes with it.
                HubOperation* target = gate->target;
                QMetaObject::invokeMethod(
                    target, [target, result = std::move(result)]() mutable { target->complete(std::move(result)); },
                    Qt::QueuedConnection);
            }
        });
    }

    // The checks every REST reply goes through: first the transport and status.
    static std::optional<HubError> statusError(QNetworkReply& reply)
    {
        if (auto error = CorvaneClient::transportError(reply)) {
            return *error;
        }
        const std::optional<int> status = CorvaneClient::httpStatus(reply);
        if (!status || *status < 200 || *status > 299) {
            // Redirects land here too: they are never followed.
            return HubError::menuBar(MenuBarErrorCode::RequestFailed);
        }
        return std::nullopt;
    }

    // A list read's body, on the pool: checked, then the list taken out.
    static HubResult<CheckedReply> checkedList(QByteArray body, const QString& key,
                                               const ErasedListConversion& convert)
    {
        HubResult<CheckedReply> checked = checkedBody(std::move(body), StateReading{});
        if (!checked) {
            return checked;
        }
        CheckedReply reply = std::move(checked).value();
        if (HubResult<QJsonObject> top = topLevelObject(reply)) {
            reply.list = array(payloadObject(top.value()).value(key));
            // The rest of the parse is let go here, not on the caller's thread.
            reply.document = QJsonDocument();
            reply.body = QByteArray();
            if (convert) {
                reply.converted = convert(std::move(*reply.list));
                reply.list = JsonObjectList();
            }
        }
        return reply;
    }

    // Then the body.
    static HubResult<CheckedReply> checkedBody(QByteArray body, const StateReading& reading)
    {
        const StateReplyMemo* memo = reading.memo.get();
        CheckedReply checked;
        checked.body = std::move(body);
        if (memo && !memo->body.isEmpty() && (memo->body.isSharedWith(checked.body) || memo->body == checked.body)) {
            // Passed these checks when it was first read.
            checked.sameAsMemo = true;
            return checked;
        }
        QJsonParseError parseError{};
        if (reading.state) {
            // A large home is mostly its devices: they are left as text until
            // a room is shown.
            if (std::optional<LazyStateReply> lazy = readStateReplyLazily(checked.body)) {
                checked.document = std::move(lazy->top);
                checked.scan = std::move(lazy->scan);
            }
        }
        if (!checked.scan) {
            checked.document = QJsonDocument::fromJson(checked.body, &parseError);
        }
        if (parseError.error != QJsonParseError::NoError) {
            checked.parseError = HubError(QString::fromLatin1(kJsonErrorDomain), static_cast<int>(parseError.error),
                                          parseError.errorString());
        }
        const QJsonDocument& document = checked.document;
        if (parseError.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject top = document.object();
            const QJsonValue ok = top.value(QLatin1String("status"));
            bool refused = false;
            if (ok.isBool()) {
                refused = !ok.toBool();
            } else if (ok.isDouble()) {
                refused = ok.toDouble() == 0;  // 0 and 1 read as false and true
            }
            if (refused) {
                const QJsonValue message = top.value(QLatin1String("message"));
                return HubError::menuBar(MenuBarErrorCode::HubRefused,
                                         message.isString() ? message.toString()
                                                            : QStringLiteral("Mac control request failed"));
            }
        }
        return checked;
    }

    QPointer<QObject> context_;
    bool hasContext_;
    Deliver deliver_;
    StateReading reading_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    // The memo's bytes when the request started, how many of them the reply
    // has repeated so far (-1: it left them), and the piece read last.
    QByteArray memoBody_;
    qint64 memoMatched_ = 0;
    QByteArray piece_;
    qint64 maxBytes_ = kMaxReplyBytes;
    QTimer limit_;
    bool finished_ = false;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

HubRequest::HubRequest(HubOperation* operation) : operation_(operation) {}

void HubRequest::cancel()
{
    if (operation_) {
        operation_->cancel();
    }
}

bool HubRequest::isRunning() const
{
    return operation_ && operation_->isRunning();
}

namespace {

const QString kNativeMenuBar = QString::fromLatin1(kNativeMenuBarSource);

std::optional<QString> environmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qEnvironmentVariable(name);
}

// A group id names one folder: no separators, no dot names.
bool isUsableGroupIdentifier(const QString& group)
{
    return !group.isEmpty() && group != QLatin1String(".") && group != QLatin1String("..")
           && !group.contains(QLatin1Char('/')) && !group.contains(QChar(0));
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QString xdgDataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) {
        return configured;
    }
    return QDir::homePath() + QLatin1String("/.local/share");
}

bool isForbiddenTokenCharacter(QChar c)
{
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

CorvaneClientConfig CorvaneClientConfig::fromEnvironment()
{
    CorvaneClientConfig config;
    config.baseUrl = environmentValue("CORVANE_MAC_CONTROL_BASE_URL");
    config.tokenFile = environmentValue("CORVANE_MAC_CONTROL_TOKEN_FILE");
    config.appGroup = environmentValue("CORVANE_MAC_CONTROL_APP_GROUP");
    return config;
}

CorvaneClient::CorvaneClient(QObject* parent) : CorvaneClient(CorvaneClientConfig::fromEnvironment(), parent) {}

CorvaneClient::CorvaneClient(CorvaneClientConfig config, QObject* parent)
    : CorvaneClient(std::move(config), new QNetworkAccessManager, parent)
{
}

CorvaneClient::CorvaneClient(CorvaneClientConfig config, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), config_(std::move(config)), baseUrl_(resolveBaseUrl(config_.baseUrl)), network_(network)
{
    network_->setParent(this);
    // The token goes straight to the hub: never through a proxy, never
    // anywhere a redirect points.
    network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CorvaneClient::~CorvaneClient() = default;

QUrl CorvaneClient::resolveBaseUrl(const std::optional<QString>& configured)
{
    const QUrl fallback(QString::fromLatin1(kDefaultBaseUrl));
    QString text = configured.value_or(QString::fromLatin1(kDefaultBaseUrl));
    if (!text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    const QUrl url(text, QUrl::StrictMode);
    const bool usable = url.isValid() && !url.isRelative()
                        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                        && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment()
                        && url.path().endsWith(QLatin1Char('/'));
    return usable ? url : fallback;
}

QString CorvaneClient::encodePathSegment(const QString& segment)
{
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = segment.toUtf8();
    QString encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char raw : bytes) {
        const auto c = static_cast<unsigned char>(raw);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                          || std::strchr("!$&'()*+,-.:=_~@", c) != nullptr;
        if (keep && c != 0) {
            encoded += QLatin1Char(static_cast<char>(c));
        } else {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(kHex[c >> 4]);
            encoded += QLatin1Char(kHex[c & 0x0F]);
        }
    }
    return encoded;
}

std::optional<QString> CorvaneClient::readToken(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray nativePath = QFile::encodeName(path);
    // Non-blocking open: a FIFO or device must not stall the caller.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    QByteArray bytes;
    bool usable = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxTokenFileBytes) {
        bytes.resize(kMaxTokenFileBytes + 1);
        qsizetype total = 0;
        usable = true;
        while (total < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                usable = false;
                break;
            }
            if (got == 0) {
                break;
            }
            total += got;
        }
        // A file that grew past the limit while being read is refused too.
        if (total > kMaxTokenFileBytes) {
            usable = false;
        }
        bytes.truncate(total);
    }
    ::close(fd);
    if (!usable) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    const QString token = text.trimmed();
    if (token.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : token) {
        if (isForbiddenTokenCharacter(c)) {
            return std::nullopt;  // would corrupt the header; treat as no token
        }
    }
    return token;
}

std::optional<QString> CorvaneClient::appGroupTokenPath() const
{
    const QString group = config_.appGroup.value_or(QString::fromLatin1(kDefaultAppGroup));
    if (!isUsableGroupIdentifier(group)) {
        return std::nullopt;
    }
    return xdgDataHome() + QLatin1Char('/') + group + QLatin1String("/mac-control-token");
}

HubResult<QString> CorvaneClient::token() const
{
    if (config_.tokenFile) {
        if (auto token = readToken(*config_.tokenFile)) {
            return *token;
        }
    }
    if (const auto groupPath = appGroupTokenPath()) {
        if (auto token = readToken(*groupPath)) {
            return *token;
        }
    }
    if (auto token = readToken(QDir::homePath() + QLatin1String("/.corvane/mac-control/token"))) {
        return *token;
    }
    return HubError::menuBar(MenuBarErrorCode::TokenMissing);
}

HubResult<AuthorizedRequest> CorvaneClient::makeAuthorizedRequest(const QString& path, const QByteArray& method,
                                                                  const std::optional<QByteArray>& body,
                                                                  const std::optional<QByteArray>& accept,
                                                                  std::optional<std::chrono::milliseconds> timeout) const
{
    const HubError badUrl = HubError::menuBar(MenuBarErrorCode::BadUrl);
    // The path is appended to the base URL's path, never resolved against it,
    // and must stay below it: no absolute or scheme-relative paths, no query
    // or fragment smuggled in, no dot segments (encoded or not).
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('?'))
        || path.contains(QLatin1Char('#')) || path.contains(QLatin1Char('\\'))) {
        return badUrl;
    }
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment.toUtf8());
        if (decoded == "." || decoded == "..") {
            return badUrl;
        }
    }
    const QUrl url(baseUrl_.toString(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != baseUrl_.scheme() || url.host() != baseUrl_.host()
        || url.port() != baseUrl_.port() || url.userInfo() != baseUrl_.userInfo()
        || !url.path(QUrl::FullyEncoded).startsWith(baseUrl_.path(QUrl::FullyEncoded))) {
        return badUrl;
    }

    HubResult<QString> found = token();
    if (!found) {
        return found.error();
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const auto idle = std::clamp<std::chrono::milliseconds::rep>(timeout.value_or(config_.requestTimeout).count(), 1,
                                                                  std::numeric_limits<int>::max());
    request.setTransferTimeout(static_cast<int>(idle));
    request.setRawHeader("X-Mac-Control-Token", found.value().toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    if (accept) {
        request.setRawHeader("Accept", *accept);
        if (accept->toLower().contains("event-stream")) {
            request.setRawHeader("Cache-Control", "no-cache");
        }
    }
    return AuthorizedRequest{request, method, body.value_or(QByteArray())};
}

std::optional<int> CorvaneClient::httpStatus(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = status.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

void CorvaneClient::limitReadBuffer(QNetworkReply& reply)
{
    reply.setReadBufferSize(kReplyReadBufferBytes);
}

bool CorvaneClient::readCappedBody(QNetworkReply& reply, QByteArray& body, qint64 maxBytes)
{
    const qint64 cap = std::max<qint64>(maxBytes, 0);
    const qint64 room = cap - body.size() + 1;
    const qint64 available = reply.bytesAvailable();
    if (room <= 0 || available <= 0) {
        return body.size() <= maxBytes;
    }
    if (body.isEmpty()) {
        // The whole body goes into one buffer of the announced length: a
        // large reply is then never copied into a larger one as it grows.
        // No more than one byte past the cap, whatever the head promises;
        // what is reserved and never received costs no memory.
        bool known = false;
        const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > 0) {
            body.reserve(static_cast<qsizetype>(std::min(announced, cap + 1)));
        }
    }
    // Read straight into the body's own buffer.
    const qsizetype start = body.size();
    body.resize(start + static_cast<qsizetype>(std::min(available, room)));
    const qint64 got = reply.read(body.data() + start, body.size() - start);
    body.truncate(start + static_cast<qsizetype>(std::max<qint64>(got, 0)));
    return body.size() <= maxBytes;
}

void CorvaneClient::discardReply(QNetworkReply* reply, QObject* receiver)
{
    if (!reply) {
        return;
    }
    reply->disconnect(receiver);
    reply->deleteLater();
}

std::optional<HubError> CorvaneClient::transportError(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        return std::nullopt;
    }
    // We never abort a reply ourselves (see discardReply), so an aborted reply
    // seen here was ended by the idle time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        return HubError::timedOut();
    }
    // Errors that Qt derives from an HTTP status (4xx/5xx) are judged by status.
    const bool fromStatus = httpStatus(reply).has_value()
                            && ((error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                                || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::UnknownServerError));
    if (fromStatus) {
        return std::nullopt;
    }
    return HubError(QString::fromLatin1(kUrlErrorDomain), static_cast<int>(error), reply.errorString());
}

HubRequest CorvaneClient::send(const QString& path, const QByteArray& method, const std::optional<QByteArray>& body,
                               QObject* context, HubCompletion<QByteArray> done)
{
    return sendChecked(path, method, body, context, [done = std::move(done)](HubResult<CheckedReply> reply) {
        if (!reply) {
            done(reply.error());
            return;
        }
        done(std::move(reply).value().body);
    });
}

HubRequest CorvaneClient::sendChecked(const QString& path, const QByteArray& method,
                                      const std::optional<QByteArray>& body, QObject* context,
                                      std::function<void(HubResult<CheckedReply>)> done, StateReading reading)
{
    auto* operation = new HubOperation(this, context, std::move(done), std::move(reading));
    HubResult<AuthorizedRequest> built = makeAuthorizedRequest(path, method, body);
    if (!built) {
        operation->complete(built.error());  // nothing goes on the wire
        return HubRequest(operation);
    }
    const AuthorizedRequest& ready = built.value();
    QNetworkReply* reply = nullptr;
    if (method == "GET") {
        reply = network_->get(ready.request);
    } else if (method == "POST") {
        reply = network_->post(ready.request, ready.body);
    } else {
        reply = network_->sendCustomRequest(ready.request, method, ready.body);
    }
    operation->attach(reply, config_.maxReplyBytes, config_.requestLimit);
    return HubRequest(operation);
}

HubRequest CorvaneClient::fetchState(QObject* context, HubCompletion<StateDocument> done,
                                     std::shared_ptr<StateReplyMemo> memo)
{
    const std::uint64_t number = ++stateFetchesStarted_;
    return sendChecked(
        QStringLiteral("state"), "GET", std::nullopt, context,
        [done = std::move(done), memo, number](HubResult<CheckedReply> reply) {
            if (!reply) {
                done(reply.error());
                return;
            }
            CheckedReply checked = std::move(reply).value();
            if (checked.sameAsMemo) {
                StateDocument same = memo->document;
                same.setFetchNumber(number);
                done(std::move(same));
                return;
            }
            HubResult<QJsonObject> top = topLevelObject(checked);
            if (!top) {
                done(top.error());
                return;
            }
            QJsonObject payload = payloadObject(top.value());
            StateDocument state = checked.scan ? StateDocument::fromScannedReply(std::move(payload), checked.body,
                                                                                 std::move(*checked.scan))
                                               : StateDocument(std::move(payload));
            state.setFetchNumber(number);
            // The last reply's text (megabytes, maybe) goes on the pool once
            // the views have let go of the document read from it.
            std::optional<ReleaseOnPool<QByteArray>> previousBody;
            if (memo) {
                previousBody.emplace(std::exchange(memo->body, checked.body));
                memo->document = state;
                ++memo->generation;
            }
            done(std::move(state));
        },
        StateReading{.memo = memo, .state = true, .listKey = {}, .convertList = {}});
}

namespace {

// The completion of a list read: what TAKE finds in the checked reply (the
// list, or the values made from it) goes to DONE; a reply without it was no
// JSON, and DONE is told why.
template <typename T, typename Take>
std::function<void(HubResult<CheckedReply>)> listReadCompletion(HubCompletion<T> done, Take take)
{
    return [done = std::move(done), take = std::move(take)](HubResult<CheckedReply> raw) {
        if (!raw) {
            done(raw.error());
            return;
        }
        CheckedReply checked = std::move(raw).value();
        std::optional<T> taken = take(checked);
        if (!taken) {
            done(topLevelObject(checked).error());
            return;
        }
        done(std::move(*taken));
    };
}

}  // namespace

HubRequest CorvaneClient::startReading(const QString& path, const char* listKey, QObject* context,
                                       HubCompletion<JsonObjectList> done)
{
    auto takeList = [](CheckedReply& checked) { return std::move(checked.list); };
    return sendChecked(path, "GET", std::nullopt, context, listReadCompletion(std::move(done), std::move(takeList)),
                       StateReading{nullptr, false, QString::fromLatin1(listKey), {}});
}

HubRequest CorvaneClient::startErasedReading(const QString& path, const char* listKey, QObject* context,
                                             ErasedListConversion convert, HubCompletion<std::shared_ptr<void>> done)
{
    auto takeValues = [](CheckedReply& checked) -> std::optional<std::shared_ptr<void>> {
        if (!checked.converted) {
            return std::nullopt;
        }
        return std::move(checked.converted);
    };
    return sendChecked(path, "GET", std::nullopt, context, listReadCompletion(std::move(done), std::move(takeValues)),
                       StateReading{nullptr, false, QString::fromLatin1(listKey), std::move(convert)});
}

HubRequest CorvaneClient::fetchMusicPlaylists(QObject* context, HubCompletion<JsonObjectList> done)
{
    return startReading(QStringLiteral("music/playlists"), "playlists", context, std::move(done));
}

HubRequest CorvaneClient::fetchDeviceChoices(QObject* context, HubCompletion<JsonObjectList> done)
{
    return startReading(QStringLiteral("device-choices"), "devices", context, std::move(done));
}

HubRequest CorvaneClient::fetchProgramChoices(QObject* context, HubCompletion<JsonObjectList> done)
{
    return startReading(QStringLiteral("program-choices"), "programs", context, std::move(done));
}

QString CorvaneClient::deviceAppsPath(const QString& deviceId)
{
    return QStringLiteral("devices/") + encodePathSegment(deviceId) + QStringLiteral("/apps");
}

HubRequest CorvaneClient::fetchDeviceApps(const QString& deviceId, QObject* context, HubCompletion<JsonObjectList> done)
{
    return startReading(deviceAppsPath(deviceId), "apps", context, std::move(done));
}

HubRequest CorvaneClient::post(const QString& path, const QJsonObject& body, QObject* context,
                               HubCompletion<void> done)
{
    return send(path, "POST", compactJson(body), context, [done = std::move(done)](HubResult<QByteArray> raw) {
        if (!raw) {
            done(raw.error());
            return;
        }
        done(HubResult<void>());
    });
}

HubRequest CorvaneClient::runItem(const QString& id, std::optional<bool> desiredState, QObject* context,
                                  HubCompletion<void> done)
{
    QJsonObject body{{QStringLiteral("source"), kNativeMenuBar}, {QStringLiteral("confirm"), true}};
    if (desiredState) {
        body.insert(QStringLiteral("desiredState"), *desiredState);
    }
    return post(QStringLiteral("items/") + encodePathSegment(id) + QStringLiteral("/run"), body, context,
                std::move(done));
}

HubRequest CorvaneClient::runCommand(const QString& deviceId, const QString& command, const QJsonObject& payload,
                                     QObject* context, HubCompletion<void> done)
{
    const QJsonObject body = deviceCommandBody(payload);
    return post(QStringLiteral("devices/") + encodePathSegment(deviceId) + QStringLiteral("/commands/")
                    + encodePathSegment(command) + QStringLiteral("/run"),
                body, context, std::move(done));
}

HubRequest CorvaneClient::runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                                          QObject* context, HubCompletion<void> done)
{
    return post(QStringLiteral("music/command"), musicCommandBody(action, player, payload), context, std::move(done));
}

HubRequest CorvaneClient::runMusicCommand(const QString& action, const QJsonObject& player, QObject* context,
                                          HubCompletion<void> done)
{
    return runMusicCommand(action, player, QJsonObject(), context, std::move(done));
}

HubRequest CorvaneClient::runMusicTransfer(const QJsonObject& source, const QJsonObject& target, QObject* context,
                                           HubCompletion<void> done)
{
    return post(QStringLiteral("music/transfer"), musicTransferBody(source, target), context, std::move(done));
}

HubRequest CorvaneClient::shuffleListenLater(const QJsonObject& target, QObject* context, HubCompletion<void> done)
{
    return post(QStringLiteral("music/listen-later/shuffle"), listenLaterShuffleBody(target), context,
                std::move(done));
}

HubRequest CorvaneClient::playMusicPlaylist(const QJsonObject& playlist, const QJsonObject& target, QObject* context,
                                            HubCompletion<void> done)
{
    return post(QStringLiteral("music/playlists/play"), playlistPlayBody(playlist, target), context, std::move(done));
}

HubRequest CorvaneClient::saveDeviceChoice(const QString& deviceId, bool selected, QObject* context,
                                           HubCompletion<void> done)
{
    const QJsonObject body{{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("selected"), selected}};
    return post(QStringLiteral("device-choices"), body, context, std::move(done));
}

HubRequest CorvaneClient::saveProgramChoices(const QStringList& programIds, QObject* context,
                                             HubCompletion<void> done)
{
    const QJsonObject body{{QStringLiteral("programIds"), QJsonArray::fromStringList(programIds)}};
    return post(QStringLiteral("program-choices"), body, context, std::move(done));
}

HubRequest CorvaneClient::launchDeviceApp(const QString& deviceId, const QString& appId, QObject* context,
                                          HubCompletion<void> done)
{
    const QJsonObject body{{QStringLiteral("source"), kNativeMenuBar}, {QStringLiteral("appId"), appId}};
    return post(QStringLiteral("devices/") + encodePathSegment(deviceId) + QStringLiteral("/apps/")
                    + encodePathSegment(appId) + QStringLiteral("/launch"),
                body, context, std::move(done));
}

}  // namespace corvane::menubar
