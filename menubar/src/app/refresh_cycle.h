// The refresh road: every request goes through the refresh gate, which decides
// whether and when a refresh runs; a refresh fetches the state and either
// rebuilds the menu (its structure changed) or updates rows in place.
//
// Needs no display: what it drives is behind RefreshCycleHost, time comes from
// a HubClock, so tests run it with fakes.
#pragma once

#include "hub/hub_clock.h"
#include "hub/hub_request.h"
#include "hub/refresh_gate.h"
#include "hub/state_values.h"

#include <QObject>

#include <cstdint>
#include <optional>

namespace corvane::menubar {

// The structure signature of a state: pinned items, rooms with their devices,
// scenes, AV flows, the music target and, when there are any, where the
// devices listed at the top of the menu are. Equal signatures mean the menu's
// rows stay the same and only their values change.
QString structureSignature(const StateDocument& state);

class RefreshCycleHost {
public:
    virtual ~RefreshCycleHost() = default;
    virtual HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done) = 0;
    virtual void syncLocalPlayer(const StateDocument& state) = 0;
    virtual void rebuildMenu(const StateDocument& state) = 0;
    virtual bool updatePlayback(const StateDocument& state) = 0;
    virtual void updateSwitches(const StateDocument& state) = 0;
    virtual void showOffline(const QString& message) = 0;
    virtual void refreshStatusItem() = 0;
    virtual void updateNotch(const StateDocument& state) = 0;
    virtual bool notchVisible() const = 0;
    // Which document the last fetch delivered: the same number for the same
    // document (the same reply bytes), so what is derived from it need not be
    // worked out again. None: unknown, always worked out.
    virtual std::optional<std::uint64_t> stateGeneration() const { return std::nullopt; }
};

class RefreshCycle : public QObject {
    Q_OBJECT
public:
    RefreshCycle(RefreshCycleHost& host, HubClock& clock, QObject* parent = nullptr);
    ~RefreshCycle() override;

    // A refresh request (force: opening the menu, appearance change, start-up).
    void refresh(bool force);
    // Called by the scheduled task when its delay has passed.
    void startRefresh();

    void setMenuOpen(bool open) { menuIsOpen_ = open; }
    bool menuIsOpen() const { return menuIsOpen_; }

    // The next successful refresh rebuilds the whole menu.
    void forgetStructureSignature() { lastStructureSignature_.reset(); }
    const std::optional<QString>& lastStructureSignature() const { return lastStructureSignature_; }

    // Cancels the waiting and the running refresh; afterwards nothing
    // schedules a refresh again.
    void shutdown();
    bool isShutDown() const { return shutDown_; }

    bool hasScheduledRefresh() const { return scheduledRefreshTask_.isPending(); }
    bool hasRunningRefresh() const { return refreshRunning_; }
    const MenuRefreshGate& gate() const { return refreshGate_; }

private:
    void finished(HubResult<StateDocument> result, HubTimePoint startedAt);

    RefreshCycleHost& host_;
    HubClock& clock_;
    MenuRefreshGate refreshGate_;
    ScheduledCall scheduledRefreshTask_;
    HubRequest refreshTask_;
    bool refreshRunning_ = false;
    std::optional<QString> lastStructureSignature_;
    // The signature of the document of generation signatureGeneration_.
    std::optional<std::uint64_t> signatureGeneration_;
    QString generationSignature_;
    bool menuIsOpen_ = false;
    bool shutDown_ = false;
};

}  // namespace corvane::menubar
