// MacControlStateStreamClient: follows the hub's "state/stream" event stream
// and calls onInvalidate when the hub's state changed.
//
// One connection at a time; every event other than "ping" with a name or data
// invalidates, and invalidations within 150 ms give one onInvalidate call (the
// first event of a burst opens the window). A failed or ended connection is
// tried again after 1 s, doubling up to 30 s; an accepted connection resets
// the wait to 1 s. Failures are absorbed: nothing is shown.
//
// Main thread only. Times come from a HubClock so tests can drive them.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "hub/event_stream_parser.h"
#include "hub/hub_clock.h"
#include "hub/hub_error.h"

class QNetworkReply;

namespace corvane::menubar {

class CorvaneClient;
class RuntimeDiagnostics;

class MacControlStateStreamClient : public QObject {
    Q_OBJECT

public:
    static constexpr HubDuration kInitialReconnectDelay = std::chrono::seconds(1);
    static constexpr HubDuration kMaxReconnectDelay = std::chrono::seconds(30);
    static constexpr HubDuration kCoalescingWindow = std::chrono::milliseconds(150);

    // `client` must outlive the stream client. `clock` (default: the system
    // clock) and `diagnostics` (default: RuntimeDiagnostics::menuBar()) too.
    MacControlStateStreamClient(CorvaneClient& client, std::function<void()> onInvalidate,
                                QObject* parent = nullptr, HubClock* clock = nullptr,
                                RuntimeDiagnostics* diagnostics = nullptr);
    ~MacControlStateStreamClient() override;

    // Starts the connection loop; does nothing while it runs.
    void start();
    // Cancels the loop and a pending invalidation; onInvalidate is not called
    // afterwards. start() may follow.
    void stop();

    bool isRunning() const { return running_; }
    // True while a connection is open and accepted.
    bool isConnected() const;
    // The wait before the next attempt after a failure.
    HubDuration reconnectDelay() const { return reconnectDelay_; }
    // The error that ended the last connection attempt, if any.
    const std::optional<HubError>& lastError() const { return lastError_; }

signals:
    // For observers and tests: a connection attempt started / was accepted /
    // failed with an error (the next attempt follows after `retryIn`).
    void connecting();
    void connected();
    void connectionFailed(const corvane::menubar::HubError& error, corvane::menubar::HubDuration retryIn);

private:
    void connectOnce();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    bool acceptIfReady();
    void failConnection(const HubError& error);
    void scheduleReconnect();
    void handleEvent(const ServerSentEvent& event);
    void scheduleRefresh();
    void dropReply();

    CorvaneClient& client_;
    std::function<void()> onInvalidate_;
    HubClock& clock_;
    RuntimeDiagnostics& diagnostics_;
    bool running_ = false;
    bool accepted_ = false;
    HubDuration reconnectDelay_ = kInitialReconnectDelay;
    QPointer<QNetworkReply> reply_;
    ScheduledCall reconnectCall_;
    ScheduledCall debounceCall_;
    EventStreamParser parser_;
    std::optional<HubError> lastError_;
};

}  // namespace corvane::menubar
