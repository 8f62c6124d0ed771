#include "app/refresh_cycle.h"

#include "hub/runtime_diagnostics.h"

#include <QStringList>

namespace corvane::menubar {

QString structureSignature(const StateDocument& state)
{
    QStringList pinned;
    for (const QJsonObject& item : array(state.value(u"pinned"))) {
        pinned << string(item.value(u"id"), string(item.value(u"label")));
    }
    QStringList rooms;
    for (const QJsonObject& room : array(state.value(u"rooms"))) {
        QStringList devices;
        for (const QJsonObject& device : array(room.value(u"devices"))) {
            devices << string(device.value(u"id")) + u':' + string(device.value(u"name")) + u':'
                           + string(device.value(u"kind"));
        }
        rooms << string(room.value(u"id"), string(room.value(u"name"))) + u'[' + devices.join(u',') + u']';
    }
    QStringList scenes;
    for (const QJsonObject& item : macControlProgramScenes(state)) {
        scenes << string(item.value(u"id"));
    }
    QStringList flows;
    for (const QJsonObject& item : macControlAvFlows(state)) {
        flows << string(item.value(u"id"));
    }
    const QJsonObject music = object(state.value(u"musicPlayer"));
    const QJsonObject active = object(music.value(u"activePlayer"));
    const QString musicPart = (boolValue(music.value(u"available"), false) ? QStringLiteral("1") : QStringLiteral("0"))
                              + u':' + string(active.value(u"id")) + u':' + string(active.value(u"targetId"))
                              + u':' + string(active.value(u"targetType"));
    return pinned.join(u',') + u'#' + rooms.join(u'|') + u'#' + scenes.join(u',') + u'#' + flows.join(u',') + u'#'
           + musicPart;
}

RefreshCycle::RefreshCycle(RefreshCycleHost& host, HubClock& clock, QObject* parent)
    : QObject(parent)
    , host_(host)
    , clock_(clock)
    , refreshGate_(&clock)
{
}

RefreshCycle::~RefreshCycle()
{
    shutdown();
}

void RefreshCycle::refresh(bool force)
{
    if (shutDown_) {
        return;
    }
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    diagnostics.event(QStringLiteral("refresh_requested"));
    const bool visible = menuIsOpen_ || host_.notchVisible();
    const MenuRefreshRequest answer = refreshGate_.request(force, visible, clock_.now());
    switch (answer.kind) {
    case MenuRefreshRequest::Kind::CoalescedInFlight:
        diagnostics.count(QStringLiteral("refresh_coalesced_in_flight"));
        return;
    case MenuRefreshRequest::Kind::CoalescedScheduled:
        diagnostics.count(QStringLiteral("refresh_coalesced_scheduled"));
        return;
    case MenuRefreshRequest::Kind::Schedule:
        break;
    }
    if (answer.replacesScheduled) {
        scheduledRefreshTask_.cancel();
    }
    // The clock runs the call from the event loop (also for a zero delay) and
    // drops it once this object is gone.
    scheduledRefreshTask_ = clock_.schedule(answer.delay > HubDuration::zero() ? answer.delay : HubDuration::zero(),
                                            this, [this] {
                                                scheduledRefreshTask_ = ScheduledCall();
                                                if (!shutDown_) {
                                                    startRefresh();
                                                }
                                            });
}

void RefreshCycle::startRefresh()
{
    if (shutDown_ || !refreshGate_.begin(clock_.now())) {
        return;
    }
    refreshRunning_ = true;
    const HubTimePoint startedAt = clock_.now();
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("refresh_active"), 1);
    refreshTask_ = host_.fetchState(this, [this, startedAt](HubResult<StateDocument> result) {
        finished(std::move(result), startedAt);
    });
}

void RefreshCycle::finished(HubResult<StateDocument> result, HubTimePoint startedAt)
{
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    if (result.ok() && !shutDown_) {
        const StateDocument& state = result.value();
        host_.syncLocalPlayer(state);
        const QString signature = structureSignature(state);
        if (!lastStructureSignature_ || *lastStructureSignature_ != signature) {
            host_.rebuildMenu(state);
            lastStructureSignature_ = signature;
            diagnostics.event(QStringLiteral("refresh_structural_rebuild"));
        } else if (host_.updatePlayback(state)) {
            diagnostics.count(QStringLiteral("refresh_playback_only"));
        }
        host_.updateSwitches(state);
        host_.refreshStatusItem();
        host_.updateNotch(state);
        diagnostics.event(QStringLiteral("refresh_completed"));
        diagnostics.gauge(QStringLiteral("last_refresh_duration_ms"),
                          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - startedAt).count());
    } else if (!result.ok() && !isCancellationError(result.error()) && !shutDown_) {
        host_.showOffline(result.error().description());
        lastStructureSignature_.reset();
        diagnostics.count(QStringLiteral("refresh_failed"));
    }
    refreshTask_ = HubRequest();
    refreshRunning_ = false;
    diagnostics.gauge(QStringLiteral("refresh_active"), 0);
    if (refreshGate_.finish() && !shutDown_) {
        refresh(false);
    }
}

void RefreshCycle::shutdown()
{
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    refreshTask_.cancel();
    scheduledRefreshTask_.cancel();
    refreshGate_.cancelScheduled();
}

}  // namespace corvane::menubar
