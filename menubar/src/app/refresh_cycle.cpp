/*
 * Runs refreshes from request to finished menu. refresh() puts a request to the gate and, if told
 * to, schedules startRefresh() on the clock; that asks the gate once more, then has the host fetch
 * the state, and finished() hands the reply back to the host. A structure signature, kept from one
 * successful reply to the next, decides between rebuilding the menu and updating it in place. Once
 * a fetch has ended, finished() must tell the gate, whose answer may start the round again. After
 * shutdown() the same steps still run to their end but neither touch the menu nor ask for more.
 */
#include "app/refresh_cycle.h"

#include "hub/runtime_diagnostics.h"
#include "menu/menu_model.h"

#include <QStringList>

namespace corvane::menubar {

// Sections are closed by '#', rooms parted by '|' and entries by ','. A pinned item "a", a room
// "r" with one device d1, Lamp, light, no scenes or flows, and no music with empty player texts
// give "a#r[d1:Lamp:light]###0:::". Order counts too: the same devices in another order give
// another signature.
QString structureSignature(const StateDocument& state)
{
    // Built by appending into one text: it runs on every refresh, for every device.
    QString out;
    out.reserve(4096);
    bool first = true;
    for (const QJsonObject& item : array(state.value(u"pinned"))) {
        if (!first) out += u',';
        first = false;
        // The label is passed as the fallback for the id, as the name is for rooms below, so that
        // entries without an id can still be told apart.
        out += string(item.value(u"id"), string(item.value(u"label")));
    }
    out += u'#';
    first = true;
    using Member = StateDocument::DeviceMember;
    const JsonObjectList& rooms = state.rooms();
    for (qsizetype room = 0; room < rooms.size(); ++room) {
        if (!first) out += u'|';
        first = false;
        out += string(rooms[room].value(u"id"), string(rooms[room].value(u"name")));
        out += u'[';
        const qsizetype devices = state.deviceCount(room);
        for (qsizetype device = 0; device < devices; ++device) {
            if (device > 0) out += u',';
            out += state.deviceText(room, device, Member::Id);
            out += u':';
            out += state.deviceText(room, device, Member::Name);
            out += u':';
            out += state.deviceText(room, device, Member::Kind);
        }
        out += u']';
    }
    out += u'#';
    first = true;
    for (const QJsonObject& item : macControlProgramScenes(state)) {
        if (!first) out += u',';
        first = false;
        out += string(item.value(u"id"));
    }
    out += u'#';
    first = true;
    for (const QJsonObject& item : macControlAvFlows(state)) {
        if (!first) out += u',';
        first = false;
        out += string(item.value(u"id"));
    }
    out += u'#';
    const QJsonObject music = object(state.value(u"musicPlayer"));
    const QJsonObject active = object(music.value(u"activePlayer"));
    out += boolValue(music.value(u"available"), false) ? u'1' : u'0';
    out += u':';
    out += string(active.value(u"id"));
    out += u':';
    out += string(active.value(u"targetId"));
    out += u':';
    out += string(active.value(u"targetType"));
    // What decides the devices the menu lists at its top (kind "media", or
    // offering apps): with the ids, names and kinds above, the devices that
    // offer apps by their capabilities or other identity texts. One that
    // starts or stops qualifying changes the structure. Only devices whose
    // text may name media or apps are read whole.
    const std::vector<StateDocument::DevicePosition> media = devicesOfferingAppsBesidesNameAndKind(state);
    // The section, with its '#', is left out when there are no such devices. Positions are written
    // as room.index: room 0, index 2 and room 1, index 0 add "#0.2,1.0".
    if (!media.empty()) {
        out += u'#';
        first = true;
        for (const StateDocument::DevicePosition& at : media) {
            if (!first) out += u',';
            first = false;
            out += QString::number(at.room);
            out += u'.';
            out += QString::number(at.index);
        }
    }
    return out;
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
    // Cancels what is waiting or running while the members are still alive; after an earlier
    // shutdown() this does nothing.
    shutdown();
}

void RefreshCycle::refresh(bool force)
{
    if (shutDown_) {
        return;
    }
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    diagnostics.event(QStringLiteral("refresh_requested"));
    // An open menu and a visible notch count alike as somebody looking; the gate weighs this
    // together with force.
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
        // The old call has to go before its handle is overwritten below, or two calls could be
        // waiting.
        scheduledRefreshTask_.cancel();
    }
    // The clock runs the call from the event loop (also for a zero delay) and
    // drops it once this object is gone.
    scheduledRefreshTask_ = clock_.schedule(answer.delay > HubDuration::zero() ? answer.delay : HubDuration::zero(),
                                            this, [this] {
                                                // The call has fired, so its handle is dropped
                                                // first; from here on hasScheduledRefresh() must not
                                                // report it as waiting.
                                                scheduledRefreshTask_ = ScheduledCall();
                                                if (!shutDown_) {
                                                    startRefresh();
                                                }
                                            });
}

void RefreshCycle::startRefresh()
{
    // This method is public and may run later than it was planned, so it checks for shutdown
    // itself and lets the gate refuse.
    if (shutDown_ || !refreshGate_.begin(clock_.now())) {
        return;
    }
    // Set before the fetch is handed out, so that finished() is the one to clear it, however soon
    // the reply comes.
    refreshRunning_ = true;
    const HubTimePoint startedAt = clock_.now();
    RuntimeDiagnostics::menuBar().gauge(QStringLiteral("refresh_active"), 1);
    refreshTask_ = host_.fetchState(this, [this, startedAt](HubResult<StateDocument> result) {
        finished(std::move(result), startedAt);
    });
}

// Handles success, failure and cancellation. The steps at the end run for all three, even after
// shutdown, so that the running flag, the gauge and the gate do not stay stuck on a fetch that has
// ended.
void RefreshCycle::finished(HubResult<StateDocument> result, HubTimePoint startedAt)
{
    auto& diagnostics = RuntimeDiagnostics::menuBar();
    if (result.ok() && !shutDown_) {
        const StateDocument& state = result.value();
        host_.syncLocalPlayer(state);
        // An unchanged home (the same reply as before) keeps its signature:
        // a large one takes a while to work out.
        const std::optional<std::uint64_t> generation = host_.stateGeneration();
        // Without a generation the signature is worked out every time. For generations 7, 7, 8 it
        // is worked out for the first and the third reply only.
        if (!generation || generation != signatureGeneration_) {
            generationSignature_ = structureSignature(state);
            signatureGeneration_ = generation;
        }
        const QString signature = generationSignature_;
        // There is no last signature before the first success, after a failure or after
        // forgetStructureSignature(); each of these leads to a full rebuild.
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
        // The menu now shows the offline message, so the next good reply must rebuild it even if
        // the structure is the same as before.
        lastStructureSignature_.reset();
        diagnostics.count(QStringLiteral("refresh_failed"));
    }
    refreshTask_ = HubRequest();
    refreshRunning_ = false;
    diagnostics.gauge(QStringLiteral("refresh_active"), 0);
    // finish() stands first so that the gate hears of the end even after shutdown. A follow-up
    // goes through refresh() and the gate again instead of fetching directly from here.
    if (refreshGate_.finish() && !shutDown_) {
        refresh(false);
    }
}

void RefreshCycle::shutdown()
{
    if (shutDown_) {
        return;
    }
    // Set before the cancelling, so that a completion reported from within cancel() already finds
    // the cycle shut down and neither draws nor asks for another refresh.
    shutDown_ = true;
    refreshTask_.cancel();
    scheduledRefreshTask_.cancel();
    refreshGate_.cancelScheduled();
}

}  // namespace corvane::menubar
