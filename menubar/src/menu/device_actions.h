// Device actions: what the device rows' commands ("devicePower",
// "switchPower", "deviceCommand") send to the hub. Handlers are registered on
// a MenuBuilder with registerDeviceActions(); each one runs on the main thread
// and ends by asking for a refresh.
#pragma once

#include <QJsonObject>

#include <optional>

namespace corvane::menubar {

class MenuBuilder;

// The device command that switches DEVICE on (desired true) or off, found among
// its commands; none when it has none.
std::optional<QJsonObject> powerCommand(const QJsonObject& device, bool desired);

void registerDeviceActions(MenuBuilder& builder);

}  // namespace corvane::menubar
