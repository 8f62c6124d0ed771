// Device actions: what device rows send to the hub, and how the menu settles
// afterwards.
//
// - runPower: a light's or a power row's switch; the power object's item ids
//   first, then a power command found by name among the device's commands.
// - runSwitchPower: a switch row; marks "power:<id>" in pendingControlIds for
//   the length of the request, so its switch stays disabled.
// - runCommand: a named device command with a payload (sliders, climate rows,
//   the light row's pickers). Per device and command at most one request is
//   in flight; newer values wait, only the latest is kept, and it is always
//   sent once the request in flight has ended.
// - runCommandObject and runGridButton: one entry of a device's command lists.
//
// A failed action puts its control back through the ON FAILED callback (not
// for unsupported-command errors, after which the refresh shows the hub's
// state). Ids are read strictly (idText): an action with an empty device id,
// command or item id sends nothing, and its ON FAILED callback puts the
// control back at once.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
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

using FailureHandler = std::function<void()>;

// CONTROL (may be null) is the switch that was flipped; on failure it is put
// back to !desired and then ON FAILED runs (e.g. the light row lays itself out).
void runPower(MenuBuilder& builder, const QJsonObject& device, const QJsonObject& power, bool desired,
              CorvaneToggleSwitch* control, FailureHandler onFailed = {});
void runSwitchPower(MenuBuilder& builder, const QJsonObject& device, bool desired);
void runCommand(MenuBuilder& builder, const QJsonObject& device, const QString& command,
                const QJsonObject& payload, FailureHandler onFailed = {});
void runCommandObject(MenuBuilder& builder, const QJsonObject& entry, const QJsonObject& device,
                      FailureHandler onFailed = {});
void runGridButton(MenuBuilder& builder, const QString& itemId, const QString& key, const QJsonObject& device);

// Registers the device commands ("switchPower", "devicePower") on BUILDER.
void registerDeviceActions(MenuBuilder& builder);

}  // namespace corvane::menubar
