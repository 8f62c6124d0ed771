/*
 * Works out what the hub state looks like once a music command has taken effect, without changing
 * the state passed in. projectedMusicState() finds the commanded player in the active slot and in
 * the player list with musicPlayersMatch(), and passes each match through projectedMusicPlayer().
 * That function changes the one member the action concerns and renews the time stamp, from which
 * musicPosition() later counts on.
 */
#include "music/music_projection.h"

#include "menu/menu_model.h"
#include "music/music_player_values.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

bool musicPlayersMatch(const QJsonObject& commanded, const QJsonObject& candidate)
{
    // An empty id proves nothing, so it is not compared. Differing ids do not settle the matter
    // either: the target type and target id can still make a match.
    const QString id = idText(commanded.value(u"id"));
    if (!id.isEmpty() && id == idText(candidate.value(u"id"))) {
        return true;
    }
    return idText(commanded.value(u"targetType")) == idText(candidate.value(u"targetType"))
           && idText(commanded.value(u"targetId")) == idText(candidate.value(u"targetId"));
}

QJsonObject projectedMusicPlayer(const QJsonObject& player, const QString& action, const QJsonObject& payload,
                                 double nowMilliseconds)
{
    // An unknown action, or a payload value that cannot be read, leaves every member but the time
    // stamp as it was.
    QJsonObject projected = player;
    if (action == u"pause") {
        projected.insert(QStringLiteral("playback"), QStringLiteral("paused"));
    } else if (action == u"resume" || action == u"play") {
        projected.insert(QStringLiteral("playback"), QStringLiteral("playing"));
    } else if (action == u"set_volume") {
        if (const std::optional<double> volume = optionalDouble(payload.value(u"volume"))) {
            // 55.5 is stored as 56 and 130 as 100. Rounding saturates first, so even a huge number
            // reaches the clamp as a valid integer.
            const double whole = static_cast<double>(std::clamp<std::int64_t>(roundedWhole(*volume), 0, 100));
            projected.insert(QStringLiteral("volume"), whole);
        }
    } else if (action == u"seek") {
        if (const std::optional<double> position = optionalDouble(payload.value(u"positionMs"))) {
            // Only the lower end is limited here; musicPosition() applies the duration when the
            // value is read.
            projected.insert(QStringLiteral("positionMs"), std::max(0.0, *position));
        }
    } else if (action == u"mute") {
        projected.insert(QStringLiteral("muted"), true);
    } else if (action == u"unmute") {
        projected.insert(QStringLiteral("muted"), false);
    } else if (action == u"set_shuffle") {
        if (const std::optional<bool> shuffle = optionalBool(payload.value(u"shuffle"))) {
            projected.insert(QStringLiteral("shuffle"), *shuffle);
        }
    } else if (action == u"set_repeat") {
        const QJsonValue repeat = payload.value(u"repeat");
        // The text is stored as sent, because readers fold its spellings through
        // normalizedRepeatMode().
        if (repeat.isString()) {
            projected.insert(QStringLiteral("repeat"), repeat);
        }
    }
    // After a seek to 30000, a playing track reads 32000 two seconds later, because the time
    // counts from this stamp and not from the hub's last update. A clock value that is not finite
    // leaves the old stamp in place.
    if (std::isfinite(nowMilliseconds)) {
        projected.insert(QStringLiteral("lastUpdatedAt"), nowMilliseconds);
    }
    return projected;
}

QJsonObject projectedMusicPlayer(const QJsonObject& player, const QString& action, const QJsonObject& payload)
{
    return projectedMusicPlayer(player, action, payload, currentEpochMilliseconds());
}

std::optional<StateDocument> projectedMusicState(const StateDocument& state, const QString& action,
                                                 const QJsonObject& player, const QJsonObject& payload,
                                                 double nowMilliseconds)
{
    const QJsonValue musicValue = state.value(u"musicPlayer");
    if (!musicValue.isObject()) {
        return std::nullopt;
    }
    QJsonObject music = musicValue.toObject();
    const QJsonValue active = music.value(u"activePlayer");
    if (active.isObject() && musicPlayersMatch(player, active.toObject())) {
        music.insert(QStringLiteral("activePlayer"),
                     projectedMusicPlayer(active.toObject(), action, payload, nowMilliseconds));
    }
    const QJsonValue playersValue = music.value(u"players");
    if (playersValue.isArray()) {
        const QJsonArray players = playersValue.toArray();
        // A list with even one entry that is not an object is left entirely as it was; the active
        // player may still have been projected.
        const bool allObjects
            = std::all_of(players.begin(), players.end(), [](const QJsonValue& value) { return value.isObject(); });
        if (allObjects) {
            QJsonArray projected;
            for (const QJsonValue& value : players) {
                const QJsonObject candidate = value.toObject();
                // Each match is projected from its own members, not from the player passed in, so
                // details that differ between the list and the active slot survive. Both get the
                // same time stamp.
                projected.append(musicPlayersMatch(player, candidate)
                                     ? projectedMusicPlayer(candidate, action, payload, nowMilliseconds)
                                     : candidate);
            }
            music.insert(QStringLiteral("players"), projected);
        }
    }
    // A document is returned even when no player matched; an empty result means only that the
    // state has no "musicPlayer" object.
    StateDocument projectedState = state;
    projectedState.insert(QStringLiteral("musicPlayer"), music);
    return projectedState;
}

}  // namespace corvane::menubar
