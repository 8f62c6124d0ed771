// DashboardClient: the hub operations the dashboard panel uses, behind an
// interface so that the panel's controller can be driven by a recording fake
// in tests. CorvaneDashboardClient forwards them to the shared CorvaneClient
// and opens the hub's state stream.
#pragma once

#include "hub/corvane_client.h"
#include "hub/hub_clock.h"
#include "hub/hub_request.h"
#include "hub/state_values.h"

#include <QJsonObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::menubar {

class MacControlStateStreamClient;

// A running state stream; destroying it stops it (no call afterwards).
class DashboardStateStream {
public:
    virtual ~DashboardStateStream() = default;
};

class DashboardClient {
public:
    virtual ~DashboardClient() = default;

    virtual QUrl baseURL() const = 0;
    virtual HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done) = 0;
    virtual HubRequest runItem(const QString& id, std::optional<bool> desiredState, QObject* context,
                               HubCompletion<void> done) = 0;
    virtual HubRequest runCommand(const QString& deviceId, const QString& command, const QJsonObject& payload,
                                  QObject* context, HubCompletion<void> done) = 0;
    virtual HubRequest runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                                       QObject* context, HubCompletion<void> done) = 0;
    virtual HubRequest runMusicTransfer(const QJsonObject& source, const QJsonObject& target, QObject* context,
                                        HubCompletion<void> done) = 0;
    // Starts following the hub's state stream; ON INVALIDATE runs on the main
    // thread for every change the stream reports.
    virtual std::unique_ptr<DashboardStateStream> openStateStream(std::function<void()> onInvalidate) = 0;
};

class CorvaneDashboardClient final : public DashboardClient {
public:
    // CLIENT (and CLOCK, default the system clock) must outlive this object.
    explicit CorvaneDashboardClient(CorvaneClient& client, HubClock* clock = nullptr);

    QUrl baseURL() const override { return client_.baseURL(); }
    HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done) override;
    HubRequest runItem(const QString& id, std::optional<bool> desiredState, QObject* context,
                       HubCompletion<void> done) override;
    HubRequest runCommand(const QString& deviceId, const QString& command, const QJsonObject& payload,
                          QObject* context, HubCompletion<void> done) override;
    HubRequest runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                               QObject* context, HubCompletion<void> done) override;
    HubRequest runMusicTransfer(const QJsonObject& source, const QJsonObject& target, QObject* context,
                                HubCompletion<void> done) override;
    std::unique_ptr<DashboardStateStream> openStateStream(std::function<void()> onInvalidate) override;

private:
    CorvaneClient& client_;
    HubClock* clock_;
};

}  // namespace corvane::menubar
