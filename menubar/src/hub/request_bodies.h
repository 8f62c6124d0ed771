// The bodies of the hub's command requests, as plain functions.
//
// CorvaneClient sends exactly these; the music rows, the notch panel and the
// dashboard build the same bodies, and tests compare what the hub received
// against them. Player and target identifiers are read with idText(): an id
// that is not text or a number is sent as the empty text.
#pragma once

#include <QJsonObject>
#include <QString>

namespace corvane::menubar {

// The "source" every request of the menu-bar application names.
inline constexpr const char* kNativeMenuBarSource = "native-menubar";

// BODY with every member of PAYLOAD copied to the top level (replacing a
// fixed member of the same name).
QJsonObject mergedWithPayload(QJsonObject body, const QJsonObject& payload);

// POST "devices/{id}/commands/{command}/run": {"source", "payload"} plus the payload's members.
QJsonObject deviceCommandBody(const QJsonObject& payload);

// POST "music/command": {"source", "action", "serviceKey", "targetType",
// "targetId", "payload"} plus the payload's members.
QJsonObject musicCommandBody(const QString& action, const QJsonObject& player, const QJsonObject& payload);

// POST "music/transfer": {"requestSource", "sourcePlayerId", "targetPlayerId", "source", "target"}.
QJsonObject musicTransferBody(const QJsonObject& source, const QJsonObject& target);

// POST "music/listen-later/shuffle": {"source", "targetPlayerId", "target"}.
QJsonObject listenLaterShuffleBody(const QJsonObject& target);

// POST "music/playlists/play": {"source", "playlist", "target"}; the playlist
// goes back exactly as the hub listed it.
QJsonObject playlistPlayBody(const QJsonObject& playlist, const QJsonObject& target);

}  // namespace corvane::menubar
