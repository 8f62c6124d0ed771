// The remote control of a media device's submenu: a pad of fourteen buttons
// (navigation, transport, volume) on a panel, and a "More" grid of the
// device's extra commands.
//
// Every button sends one command object that the hub lists for the device
// under mediaRemote.slots; a slot the device does not offer still shows its
// button, greyed, inert and marked " unavailable". The "Back" button sends
// the "back" slot, else the "menu" slot.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace corvane::menubar {

class MenuBuilder;

struct RemotePadButton {
    QString slot;
    QString fallbackSlot;  // used when the device lacks `slot`; empty: none
    QString title;         // empty: symbol only
    QString symbol;        // empty: title only
    QRectF frame;          // in the pad, origin bottom left
    bool emphasized = false;
};

// The fourteen pad buttons in the order they are added.
const std::vector<RemotePadButton>& remotePadButtons();

// The member NAME of SLOTTABLE when it is an object.
std::optional<QJsonObject> remoteSlot(const QJsonObject& slotTable, const QString& name);
// The command a pad button sends for DEVICE (its slot, else its fallback slot).
std::optional<QJsonObject> remoteButtonCommand(const QJsonObject& device, const RemotePadButton& button);
// A pad button's name: the command's label, else its key, else the button's
// title, else "Command".
QString remoteButtonName(const std::optional<QJsonObject>& command, const QString& title);

// The device's extra commands: mediaRemote.advanced, one per normalised key.
JsonObjectList mediaExtraCommands(const QJsonObject& device);

// Geometry of the "More" grid of COUNT commands: one column for one command,
// two otherwise; frames have their origin at the bottom left of the grid.
struct MediaCommandGridGeometry {
    int columns = 1;
    int rows = 1;
    double height = 0;
    double buttonWidth = 0;

    explicit MediaCommandGridGeometry(int count);
    QRectF buttonFrame(int index) const;
};

// The pad (326 x 270) and the "More" grid (326 wide).
QWidget* remotePadView(MenuBuilder& builder, const QJsonObject& device);
QWidget* mediaCommandGridView(MenuBuilder& builder, const QString& title, const JsonObjectList& commands,
                              const QJsonObject& device);

}  // namespace corvane::menubar
