// Device rows of the status menu.
//
// appendDeviceRows() decides the entry a device becomes in the menu model
// (nothing, a light row, a switch row, a submenu of controls, a power row, an
// action row or a disabled name row); registerDeviceRows() installs the
// renderers of the rows that need their own widgets (power, slider,
// segmented, stepper and command grid rows). Their actions are the device
// actions of device_actions.h. Power, slider, mode and stepper rows follow new
// states in place (MenuBuilder::rowUpdateHandlers) unless the user is working
// them.
#pragma once

#include "menu/menu_model.h"

#include <QStringList>

namespace corvane::menubar {

class MenuBuilder;

// A device's status line: "unavailableReason", the state's temperatures or
// its "status" text; none when there is nothing to show.
std::optional<QString> statusText(const QJsonObject& device);

// Symbol of a device kind ("light" gives "lightbulb", ...).
QString deviceKindIcon(const QString& kind);

// Commands without duplicates: named by "key" (by "label" when there is no
// "key" member), kept when token() of the name is new and not empty.
JsonObjectList uniqueCommands(const JsonObjectList& commands);
// uniqueCommands() without those that need a payload ("payloadHint") and have
// no "itemId".
JsonObjectList actionableCommands(const JsonObjectList& commands);

// "Now 21.5  Target 22  Heat"; none when the climate object has none of the three.
std::optional<QString> climateStatusText(const QJsonObject& climate);
// "Temperature 20  Humidity 51%", or "No sensor readings".
QString sensorReadingText(const QJsonObject& sensor);

// A level range as the rows use it: value (else minimum), minimum, maximum,
// with a reversed range put in order and non-finite numbers counting as absent.
struct LevelRange {
    double value = 0;
    double min = 0;
    double max = 100;
    friend bool operator==(const LevelRange&, const LevelRange&) = default;
};
// Without a value: the midpoint when MIDPOINTBYDEFAULT, else the given minimum, else 0.
LevelRange levelRange(const QJsonObject& control, double defaultMin, double defaultMax,
                      bool midpointByDefault = false);

// The temperature stepper: start value (target, else current, else 22) and a
// range of 5 to 35 widened to include the start value.
struct StepperRange {
    double value = 22;
    double min = 5;
    double max = 35;
    friend bool operator==(const StepperRange&, const StepperRange&) = default;
};
StepperRange climateStepperRange(const QJsonObject& climate);

// Command grid geometry: height for N buttons and the bottom-left frame of button J.
int commandGridHeight(int buttonCount);
QRect commandButtonFrame(int index, int buttonCount);

// The slider payload: {KEY: v, "level": v, "value": v, "percent": v}.
QJsonObject levelPayload(const QString& payloadKey, double value);

// Appends the row of one device (at most one) to ROWS. KEYPREFIX is the key of
// the enclosing room or section, so keys stay stable between builds.
void appendDeviceRows(MenuRows& rows, const QJsonObject& device, const QString& keyPrefix,
                      const MenuModelContext& context);

void registerDeviceRows(MenuBuilder& builder);

}  // namespace corvane::menubar
