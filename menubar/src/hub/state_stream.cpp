#include "hub/state_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "hub/corvane_client.h"
#include "hub/runtime_diagnostics.h"

namespace corvane::menubar {

MacControlStateStreamClient::MacControlStateStreamClient(CorvaneClient& client, std::function<void()> onInvalidate,
                                                         QObject* parent, HubClock* clock,
                                                         RuntimeDiagnostics* diagnostics)
    : QObject(parent), client_(client), onInvalidate_(std::move(onInvalidate)),
      clock_(clock ? *clock : HubClock::system()),
      diagnostics_(diagnostics ? *diagnostics : RuntimeDiagnostics::menuBar()),
      parser_([this](const ServerSentEvent& event) { handleEvent(event); })
{
}

MacControlStateStreamClient::~MacControlStateStreamClient()
{
    debounceCall_.cancel();
    reconnectCall_.cancel();
    dropReply();
}

void MacControlStateStreamClient::start()
{
    if (running_) {
        return;
    }
    running_ = true;
    diagnostics_.gauge(QStringLiteral("state_stream_active"), 1);
    connectOnce();
}

void MacControlStateStreamClient::stop()
{
    debounceCall_.cancel();
    reconnectCall_.cancel();
    running_ = false;
    dropReply();
    parser_.reset();
    diagnostics_.gauge(QStringLiteral("state_stream_active"), 0);
}

bool MacControlStateStreamClient::isConnected() const
{
    return reply_ && accepted_;
}

void MacControlStateStreamClient::connectOnce()
{
    if (!running_) {
        return;
    }
    emit connecting();
    if (!running_) {
        return;  // an observer stopped us
    }
    HubResult<AuthorizedRequest> built = client_.makeAuthorizedRequest(
        QStringLiteral("state/stream"), "GET", std::nullopt, QByteArray("text/event-stream"),
        client_.config().streamTimeout);
    if (!built) {
        failConnection(built.error());  // no traffic without a URL and a token
        return;
    }
    parser_.reset();
    accepted_ = false;
    QNetworkReply* reply = client_.networkManager()->get(built.value().request);
    reply_ = reply;
    // Read as it comes, never more than one buffer ahead: a hub that floods
    // the stream is slowed to the pace of this thread instead of piling up
    // its bytes in the event queue.
    CorvaneClient::limitReadBuffer(*reply);
    connect(reply, &QNetworkReply::metaDataChanged, this, &MacControlStateStreamClient::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &MacControlStateStreamClient::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &MacControlStateStreamClient::onFinished);
}

// Judges the reply head once it is there; true when the stream is accepted.
bool MacControlStateStreamClient::acceptIfReady()
{
    if (accepted_) {
        return true;
    }
    if (!reply_) {
        return false;
    }
    const std::optional<int> status = CorvaneClient::httpStatus(*reply_);
    if (!status) {
        return false;
    }
    if (*status < 200 || *status > 299) {
        // Redirects included: the body is not read.
        failConnection(HubError::menuBar(MenuBarErrorCode::StreamFailed));
        return false;
    }
    accepted_ = true;
    reconnectDelay_ = kInitialReconnectDelay;
    lastError_.reset();
    emit connected();
    return reply_ != nullptr;
}

void MacControlStateStreamClient::onMetaDataChanged()
{
    acceptIfReady();
}

void MacControlStateStreamClient::onReadyRead()
{
    if (!reply_ || !acceptIfReady()) {
        return;
    }
    // Read in bounded pieces so one huge burst is parsed as it goes.
    while (reply_ && reply_->bytesAvailable() > 0) {
        parser_.feed(reply_->read(64 * 1024));
    }
}

void MacControlStateStreamClient::onFinished()
{
    if (!reply_) {
        return;
    }
    if (auto error = CorvaneClient::transportError(*reply_)) {
        // Connection lost or idle time-out: a pending event is dropped.
        failConnection(*error);
        return;
    }
    if (!acceptIfReady()) {
        if (reply_) {
            failConnection(HubError::menuBar(MenuBarErrorCode::StreamFailed));
        }
        return;
    }
    while (reply_ && reply_->bytesAvailable() > 0) {
        parser_.feed(reply_->read(64 * 1024));
    }
    parser_.finish();
    failConnection(HubError::menuBar(MenuBarErrorCode::StreamDisconnected));
}

void MacControlStateStreamClient::failConnection(const HubError& error)
{
    dropReply();
    parser_.reset();
    lastError_ = error;
    if (!running_) {
        return;
    }
    const HubDuration wait = reconnectDelay_;
    reconnectDelay_ = std::min(wait * 2, kMaxReconnectDelay);
    reconnectCall_ = clock_.schedule(wait, this, [this] { connectOnce(); });
    emit connectionFailed(error, wait);
}

void MacControlStateStreamClient::dropReply()
{
    accepted_ = false;
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        CorvaneClient::discardReply(reply, this);
    }
}

void MacControlStateStreamClient::handleEvent(const ServerSentEvent& event)
{
    Q_UNUSED(event);
    diagnostics_.event(QStringLiteral("state_stream_event"));
    scheduleRefresh();
}

void MacControlStateStreamClient::scheduleRefresh()
{
    if (!running_) {
        return;
    }
    if (debounceCall_.isPending()) {
        diagnostics_.count(QStringLiteral("state_stream_event_coalesced"), 1);
        return;
    }
    debounceCall_ = clock_.schedule(kCoalescingWindow, this, [this] {
        // Copy: the callback may stop or even destroy this stream client.
        auto callback = onInvalidate_;
        if (callback) {
            callback();
        }
    });
}

}  // namespace corvane::menubar
