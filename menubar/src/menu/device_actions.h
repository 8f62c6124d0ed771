// Device actions: what device rows send to the hub, and how the menu settles
// afterwards.
//
// - runPower: a light's or a power row's switch; the power object's item ids
//   first, then a power command found by name among the device's commands.
// - runSwitchPower: a switch row; marks "power:<id>" in pendingControlIds for
//   the length of the request, so its switch stays disabled.
// - runCommand: a named device command with a payload (sliders, climate rows,
//   the light row's pickers). Per device and command at most one request is
//   in flight; newer values wait, only the latest is kept, and it is sent
//   once the request in flight has ended, unless that request failed: a
//   failure ends the values waiting behind it too.
// - runCommandObject and runGridButton: one entry of a device's command lists.
//
// Every action ends through its ON ENDED callback, whatever the outcome (a
// value that a newer one of the same command replaced before it was sent
// ends too): a failure (nothing to send included) ends it at once; success
// and unsupported commands end it once the menu has shown the first state
// fetched after the reply, so that a control the user moved shows the user's
// value until the hub's answer to it can show (ControlHold). Ids are read
// strictly (idText): an action with an empty device id, command or item id
// sends nothing and ends at once, as a failure.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::menubar {

class CorvaneToggleSwitch;
class MenuBuilder;

// The three power name tables, in order: on, off, toggle.
const QStringList& powerOnCommandNames();
const QStringList& powerOffCommandNames();
const QStringList& powerToggleCommandNames();

// The first entry whose "key", else whose "label", normalised by token(), is
// one of NAMES (normalised too); none when no entry matches.
std::optional<QJsonObject> commandMatching(const JsonObjectList& entries, const QStringList& names);

// The device command that switches DEVICE on (desired true) or off: from the
// unique "primary" then "other" commands, the on or off table first, then the
// toggle table. None when nothing matches.
std::optional<QJsonObject> powerCommand(const QJsonObject& device, bool desired);

// The control item that switches to DESIRED: "onItemId" or "offItemId", with
// "toggleItemId" only when that member is absent.
QString powerItemId(const QJsonObject& power, bool desired);

// Whether a power change to DESIRED has something to send: an item id, or a
// power command with a key (or item id) and, for a key, a device id.
bool canSendPower(const QJsonObject& device, const QJsonObject& power, bool desired);

// How an action ended.
enum class ActionEnd {
    // Succeeded, or the command is unsupported; the first state fetched
    // after the reply has been shown.
    Settled,
    // Failed (time-outs included), or there was nothing to send.
    Failed,
};

// Runs once the request of an action has ended (see the file comment).
using EndHandler = std::function<void(ActionEnd)>;

// What a control the user moves shows: the user's value while the hand is on
// it or a request it sent has not ended, the latest row's value otherwise (as
// a fresh build of the latest state shows it). A row counts its requests
// here; updaters leave the control's value alone while inFlight().
class ControlHold {
public:
    bool inFlight() const { return *requests_ > 0; }
    // A request leaves: the end handler to give its action. On a failure
    // ON FAILED runs first (e.g. to end a drag the alert cut short). Once
    // the last request has ended, YIELD runs (it shows the latest row's
    // values unless the hand is still on the control).
    EndHandler send(std::function<void()> yield, std::function<void()> onFailed = {}) const;

private:
    std::shared_ptr<int> requests_ = std::make_shared<int>(0);
};

// CONTROL (may be null) is the switch that was flipped; on failure it is put
// back to !desired before ON ENDED runs.
void runPower(MenuBuilder& builder, const QJsonObject& device, const QJsonObject& power, bool desired,
              CorvaneToggleSwitch* control, EndHandler onEnded = {});
void runSwitchPower(MenuBuilder& builder, const QJsonObject& device, bool desired);
void runCommand(MenuBuilder& builder, const QJsonObject& device, const QString& command,
                const QJsonObject& payload, EndHandler onEnded = {});
void runCommandObject(MenuBuilder& builder, const QJsonObject& entry, const QJsonObject& device,
                      EndHandler onEnded = {});
void runGridButton(MenuBuilder& builder, const QString& itemId, const QString& key, const QJsonObject& device);

// Registers the device commands ("switchPower", "devicePower") on BUILDER.
void registerDeviceActions(MenuBuilder& builder);

}  // namespace corvane::menubar
