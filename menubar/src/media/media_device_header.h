// The header row of a media device's submenu: the device's symbol on a small
// panel, its name, a status line and, when the device has a "power" object,
// a power switch that runs the power item of the hub.
#pragma once

#include <QJsonObject>
#include <QString>

class QWidget;

namespace corvane::menubar {

class MenuBuilder;

// Whether the device is on: the first of power.isOn, state.power and
// state.extras.powerState that reads as a flag; on when none does.
bool mediaDeviceIsOn(const QJsonObject& device);

// The header's status line: "Powered off"; else the title (or app name) and
// the playback word ("Playing", "Paused", "Idle") joined by " • "; else the
// device's status text; else "Ready".
QString mediaDeviceStatusText(const QJsonObject& device);

// The header view (326 x 48).
QWidget* mediaHeaderView(MenuBuilder& builder, const QJsonObject& device);
// Shows DEVICE's name, status and power state on a view made by
// mediaHeaderView, in place. False (nothing changed) when the device gained
// or lost its power switch: the view must be made anew. A switch whose
// request is under way is left as it is.
bool updateMediaHeaderView(QWidget* view, const QJsonObject& device);

}  // namespace corvane::menubar
