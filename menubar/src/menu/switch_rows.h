// Switch rows: devices of kind "switch" with a power object. They are the one
// device row that follows new states without a full rebuild, through
// MenuBuilder::updateSwitches(), which applies switchRowState() to the row's
// switch.
#pragma once

#include "menu/menu_model.h"

#include <QSet>

namespace corvane::menubar {

struct SwitchRowState {
    bool isOn = false;
    bool enabled = false;
    QString toolTip;  // "On", "Off" or "State unavailable"
    // A power action for the device is under way: the switch keeps the
    // position the user gave it until the action ends.
    bool running = false;
    friend bool operator==(const SwitchRowState&, const SwitchRowState&) = default;
};

// How the switch of DEVICE looks: its position, tooltip and whether it can be
// used (known state, available, switchable both ways, no power action running).
SwitchRowState switchRowState(const QJsonObject& device, const QSet<QString>& pendingControlIds);

// The row model: Toggle row keyed KEY, drawn by the "switch" renderer, whose
// command is "switchPower" with the device as payload. The device id travels
// in data["deviceId"].
MenuRow switchRow(const QJsonObject& device, const QString& key, const MenuModelContext& context);

class MenuBuilder;

// The "switch" renderer and the "switchPower" updaters: every full build gives
// each switch device of its model an entry in switchUpdateHandlers, which
// keeps the newest device until its row is drawn (rooms draw their rows when
// first opened) and then sets the row's switch from it.
void registerSwitchRows(MenuBuilder& builder);

}  // namespace corvane::menubar
