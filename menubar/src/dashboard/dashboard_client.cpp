/*
 * Gives the dashboard its access to the hub by passing requests on to a CorvaneClient that it
 * refers to but does not own. Fetches and commands go through with their context and completion
 * unchanged, and the returned request is the client's own. Only the state stream adds something: a
 * handle whose lifetime is that of the stream.
 */
#include "dashboard/dashboard_client.h"

#include "hub/state_stream.h"

namespace corvane::menubar {

namespace {

// Ties the stream to an object's lifetime: it starts as soon as the handle is built and stops when
// the handle is destroyed, so no separate start or stop call is needed.
class StreamHandle final : public DashboardStateStream {
public:
    StreamHandle(CorvaneClient& client, std::function<void()> onInvalidate, HubClock* clock)
        : stream_(client, std::move(onInvalidate), nullptr, clock)
    {
        stream_.start();
    }
    ~StreamHandle() override { stream_.stop(); }

private:
    MacControlStateStreamClient stream_;
};

}  // namespace

CorvaneDashboardClient::CorvaneDashboardClient(CorvaneClient& client, HubClock* clock)
    : client_(client), clock_(clock)
{
}

HubRequest CorvaneDashboardClient::fetchState(QObject* context, HubCompletion<StateDocument> done)
{
    return client_.fetchState(context, std::move(done));
}

HubRequest CorvaneDashboardClient::runItem(const QString& id, std::optional<bool> desiredState, QObject* context,
                                           HubCompletion<void> done)
{
    return client_.runItem(id, desiredState, context, std::move(done));
}

HubRequest CorvaneDashboardClient::runCommand(const QString& deviceId, const QString& command,
                                              const QJsonObject& payload, QObject* context, HubCompletion<void> done)
{
    return client_.runCommand(deviceId, command, payload, context, std::move(done));
}

HubRequest CorvaneDashboardClient::runMusicCommand(const QString& action, const QJsonObject& player,
                                                   const QJsonObject& payload, QObject* context,
                                                   HubCompletion<void> done)
{
    return client_.runMusicCommand(action, player, payload, context, std::move(done));
}

HubRequest CorvaneDashboardClient::runMusicTransfer(const QJsonObject& source, const QJsonObject& target,
                                                    QObject* context, HubCompletion<void> done)
{
    return client_.runMusicTransfer(source, target, context, std::move(done));
}

// Each call opens a stream of its own, owned by the caller, who must keep the pointer for as long
// as onInvalidate should be called.
std::unique_ptr<DashboardStateStream> CorvaneDashboardClient::openStateStream(std::function<void()> onInvalidate)
{
    return std::make_unique<StreamHandle>(client_, std::move(onInvalidate), clock_);
}

}  // namespace corvane::menubar
