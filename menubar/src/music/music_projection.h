// What a music command is expected to do, written ahead of the hub's answer.
//
// A command is projected before it is sent: the menu (and the dashboard)
// rewrite their copy of the last state with the expected outcome and show it
// at once; the hub's next state replaces the projection. Pure functions.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane::menubar {

// Whether CANDIDATE is the player a command for COMMANDED acts on: the same
// non-empty "id", else the same "targetType" and "targetId" (absent reads as
// empty, so a commanded player with none of the three matches every player
// without a target).
bool musicPlayersMatch(const QJsonObject& commanded, const QJsonObject& candidate);

// PLAYER as ACTION leaves it: "pause" pauses, "resume"/"play" plays,
// "set_volume" sets "volume" from the payload (rounded, 0 to 100; unchanged
// without a numeric payload volume), "mute"/"unmute" set "muted",
// "seek" sets "positionMs" from the payload (unchanged without a numeric
// one), "set_shuffle" and "set_repeat" take "shuffle" and "repeat" from the payload
// (so the next click sends the opposite); every action stamps "lastUpdatedAt"
// with NOWMILLISECONDS.
QJsonObject projectedMusicPlayer(const QJsonObject& player, const QString& action, const QJsonObject& payload,
                                 double nowMilliseconds);
QJsonObject projectedMusicPlayer(const QJsonObject& player, const QString& action, const QJsonObject& payload);

// STATE with every player matching PLAYER projected ("activePlayer" and the
// elements of "players"; a list holding anything but objects is left alone).
// None when STATE has no "musicPlayer" object: then nothing is to be shown anew.
std::optional<StateDocument> projectedMusicState(const StateDocument& state, const QString& action,
                                                 const QJsonObject& player, const QJsonObject& payload,
                                                 double nowMilliseconds);

}  // namespace corvane::menubar
