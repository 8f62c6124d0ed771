/*
 * Builds the JSON bodies of the hub's commands from players, playlists and payloads. Device and
 * music commands go through mergedWithPayload(), which puts the payload's members beside the fixed
 * ones; the other bodies nest the objects they are given. The functions keep no state.
 */
#include "hub/request_bodies.h"

#include "hub/state_values.h"

namespace corvane::menubar {

namespace {

QString source()
{
    return QString::fromLatin1(kNativeMenuBarSource);
}

}  // namespace

QJsonObject mergedWithPayload(QJsonObject body, const QJsonObject& payload)
{
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        // The payload is copied last and so wins: a payload member "source" replaces the fixed
        // one.
        body.insert(it.key(), it.value());
    }
    return body;
}

// A payload of {"on": true} is sent twice, as "payload": {"on": true} and as a top-level "on":
// true.
QJsonObject deviceCommandBody(const QJsonObject& payload)
{
    return mergedWithPayload(QJsonObject{{QStringLiteral("source"), source()}, {QStringLiteral("payload"), payload}},
                             payload);
}

QJsonObject musicCommandBody(const QString& action, const QJsonObject& player, const QJsonObject& payload)
{
    return mergedWithPayload(
        QJsonObject{
            {QStringLiteral("source"), source()},
            {QStringLiteral("action"), action},
            {QStringLiteral("serviceKey"), idText(player.value(u"serviceKey"))},
            {QStringLiteral("targetType"), idText(player.value(u"targetType"))},
            {QStringLiteral("targetId"), idText(player.value(u"targetId"))},
            {QStringLiteral("payload"), payload},
        },
        payload);
}

QJsonObject musicTransferBody(const QJsonObject& source, const QJsonObject& target)
{
    // "source" is the player the music leaves here, so the application's name goes under
    // "requestSource". The parameter also hides the helper source(), which is why the constant is
    // converted in place.
    return QJsonObject{
        {QStringLiteral("requestSource"), QString::fromLatin1(kNativeMenuBarSource)},
        {QStringLiteral("sourcePlayerId"), idText(source.value(u"id"))},
        {QStringLiteral("targetPlayerId"), idText(target.value(u"id"))},
        {QStringLiteral("source"), source},
        {QStringLiteral("target"), target},
    };
}

QJsonObject listenLaterShuffleBody(const QJsonObject& target)
{
    return QJsonObject{
        {QStringLiteral("source"), source()},
        {QStringLiteral("targetPlayerId"), idText(target.value(u"id"))},
        {QStringLiteral("target"), target},
    };
}

QJsonObject playlistPlayBody(const QJsonObject& playlist, const QJsonObject& target)
{
    return QJsonObject{
        {QStringLiteral("source"), source()},
        {QStringLiteral("playlist"), playlist},
        {QStringLiteral("target"), target},
    };
}

}  // namespace corvane::menubar
