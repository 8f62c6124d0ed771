// What the now-playing panel talks about: which of the hub's music players it
// shows, whether a player names anything to show, and which players the card
// offers to resume when nothing plays. Pure functions over player objects of
// the state document's "musicPlayer" member.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>

#include <optional>

namespace corvane::menubar {

// The player to show. A playing active player wins outright (its own
// availability is not asked); otherwise, among the available players (a
// missing "available" counts as available), the first playing one, then the
// paused one with the previously shown player's id, then the first paused
// one; else the active player (none stays none).
std::optional<QJsonObject> notchDisplayPlayer(const std::optional<QJsonObject>& active,
                                              const JsonObjectList& players,
                                              const std::optional<QJsonObject>& previous);

// True when "title" (when it is a text), else "contentId", is a text that is
// not blank.
bool notchHasContent(const QJsonObject& player);

// The players that may be offered to resume, in list order, one per id (the
// first wins): a non-empty id, content, available, and "capabilities.canPlay"
// not false.
JsonObjectList notchResumablePlayers(const JsonObjectList& players);

}  // namespace corvane::menubar
