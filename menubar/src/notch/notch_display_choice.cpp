/*
 * Chooses among music players held as JSON objects. Small readers settle defaults and letter case
 * in one place, so the choosing functions compare plain values. Nothing is kept between calls: the
 * caller passes in the player shown before.
 */
#include "notch/notch_display_choice.h"

#include <QSet>

namespace corvane::menubar {

namespace {

QString playback(const QJsonObject& player)
{
    // Lowered here, so "Playing" counts too; the words it is compared with must be written in
    // lower case.
    return string(player.value(QStringLiteral("playback"))).toLower();
}

bool isAvailable(const QJsonObject& player)
{
    return boolValue(player.value(QStringLiteral("available")), true);
}

QString idText(const QJsonObject& player)
{
    return string(player.value(QStringLiteral("id")));
}

bool isBlankText(const QJsonValue& value)
{
    return !value.isString() || value.toString().trimmed().isEmpty();
}

}  // namespace

// With A (active) and B both available and paused, and B shown before, B is returned; once an
// available C in the list plays, C is.
std::optional<QJsonObject> notchDisplayPlayer(const std::optional<QJsonObject>& active,
                                              const JsonObjectList& players,
                                              const std::optional<QJsonObject>& previous)
{
    JsonObjectList candidates;
    for (const QJsonObject& player : players) {
        if (isAvailable(player)) {
            candidates.append(player);
        }
    }
    if (active && playback(*active) == u"playing") {
        return active;
    }
    if (candidates.isEmpty()) {
        return active;
    }
    for (const QJsonObject& player : candidates) {
        if (playback(player) == u"playing") {
            return player;
        }
    }
    // Keeps the panel on the same player while several are paused. What is returned is the entry
    // from the list, with its current state, not the previous object.
    if (previous) {
        const QString previousId = idText(*previous);
        for (const QJsonObject& player : candidates) {
            if (idText(player) == previousId && playback(player) == u"paused") {
                return player;
            }
        }
    }
    for (const QJsonObject& player : candidates) {
        if (playback(player) == u"paused") {
            return player;
        }
    }
    return active;
}

bool notchHasContent(const QJsonObject& player)
{
    const QJsonValue title = player.value(QStringLiteral("title"));
    // The title counts whenever it is a text, even a blank one; "contentId"
    // stands in only for a title that is missing or not a text.
    if (title.isString()) {
        return !isBlankText(title);
    }
    return !isBlankText(player.value(QStringLiteral("contentId")));
}

JsonObjectList notchResumablePlayers(const JsonObjectList& players)
{
    JsonObjectList result;
    QSet<QString> seen;
    for (const QJsonObject& player : players) {
        const QString id = idText(player);
        if (id.isEmpty() || !notchHasContent(player) || !isAvailable(player)) {
            continue;
        }
        const QJsonObject capabilities = object(player.value(QStringLiteral("capabilities")));
        if (!boolValue(capabilities.value(QStringLiteral("canPlay")), true) || seen.contains(id)) {
            continue;
        }
        // Marked only after every test is passed, so an unavailable entry does not stop a later,
        // playable one with the same id.
        seen.insert(id);
        result.append(player);
    }
    return result;
}

}  // namespace corvane::menubar
