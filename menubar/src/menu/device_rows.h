// Device rows of the status menu.
//
// Extension point: appendDeviceRows() decides which row(s) a device becomes
// in the menu content model. Rows that need their own widget are MenuRowKind::Custom
// with a renderer name, drawn by a renderer registered on MenuBuilder
// (MenuBuilder::registerRenderer); what a row does is a named MenuCommand
// dispatched to a handler registered with MenuBuilder::registerCommand (see
// device_actions.h). For now devices with controls get a submenu of plain rows.
#pragma once

#include "menu/menu_model.h"

#include <QStringList>

namespace corvane::menubar {

// Trimmed, lower-cased, every run outside a-z and 0-9 turned into one "_",
// "_" trimmed at both ends: the one normalisation of names in the menu.
QString token(const QString& text);

// The non-empty texts of a list.
QStringList stringArray(const QJsonValue& value);

// A device's status line: "unavailableReason", the state's temperatures or
// its "status" text; none when there is nothing to show.
std::optional<QString> statusText(const QJsonObject& device);

// Symbol of a device kind ("light" gives "lightbulb", ...).
QString deviceKindIcon(const QString& kind);

// Appends the row of one device (at most one) to ROWS. KEYPREFIX is the key of
// the enclosing room or section, so keys stay stable between builds.
void appendDeviceRows(MenuRows& rows, const QJsonObject& device, const QString& keyPrefix,
                      const MenuModelContext& context);

}  // namespace corvane::menubar
