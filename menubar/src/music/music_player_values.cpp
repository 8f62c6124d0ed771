/*
 * Reads single values out of loosely typed player objects and picks players from lists, falling
 * back wherever a member is missing or unreadable. The position is built from the duration, the
 * playing flag and a clock value that the caller may pass in. The route choice filters the
 * players, scores the rest and sorts them. Conversions to whole numbers end in saturatedInt64(),
 * on which formatDuration() depends too.
 */
#include "music/music_player_values.h"

#include "menu/menu_model.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::menubar {

namespace {

// A double holds 2^63 exactly but not the largest 64-bit integer, 2^63 - 1, so the upper limit is
// tested with >= against this value. The lower limit uses < because -2^63 itself still fits.
constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63

std::int64_t saturatedInt64(double value)
{
    // NaN would pass both range checks below and reach the cast, which is undefined for values the
    // integer type cannot hold. Infinities also give 0 here instead of a limit.
    if (!std::isfinite(value)) {
        return 0;
    }
    if (value >= kInt64Bound) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -kInt64Bound) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

QString text(const QJsonObject& object, QStringView key, const QString& fallback = {})
{
    return string(object.value(key), fallback);
}

}  // namespace

double currentEpochMilliseconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

bool isMusicPlaying(const QJsonObject& player)
{
    return text(player, u"playback").toLower() == u"playing";
}

QString musicTitle(const QJsonObject& player)
{
    const QString title = text(player, u"title");
    if (!title.isEmpty()) {
        return title;
    }
    return text(player, u"label", QStringLiteral("Music"));
}

QString musicStatusText(const QJsonObject& player)
{
    // Any other word, such as "stopped", and a missing one end up as "Ready".
    const QString playback = text(player, u"playback").toLower();
    if (playback == u"playing") {
        return QStringLiteral("Playing");
    }
    if (playback == u"paused") {
        return QStringLiteral("Paused");
    }
    return QStringLiteral("Ready");
}

QString musicSourceLine(const QJsonObject& player)
{
    // The subtitle stands in for the artist only, not for the album or the quality.
    const QString parts[] = {
        text(player, u"artist", text(player, u"subtitle")),
        text(player, u"album"),
        text(player, u"qualityLabel"),
    };
    QString line;
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            continue;
        }
        // The separator is added only between parts that are present: artist "A", no album and
        // quality "FLAC" give "A • FLAC" with a single bullet.
        if (!line.isEmpty()) {
            line += QStringLiteral(" \u2022 ");
        }
        line += part;
    }
    return line.isEmpty() ? text(player, u"label", QStringLiteral("Corvane Music")) : line;
}

double musicDuration(const QJsonObject& player)
{
    const double duration = optionalDouble(player.value(u"durationMs")).value_or(0);
    return duration >= 0 ? duration : 0;
}

double musicPosition(const QJsonObject& player, double nowMilliseconds)
{
    double position = optionalDouble(player.value(u"positionMs")).value_or(0);
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well.
    if (!(position >= 0)) {
        position = 0;
    }
    const double duration = musicDuration(player);
    if (isMusicPlaying(player)) {
        const std::optional<double> updatedAt = optionalDouble(player.value(u"lastUpdatedAt"));
        // With position 60000, stamp 1000000 and now 1005000, the result is 65000, or 62000 if
        // that is the duration. A stamp of 0 is ignored, since it would add the whole time since
        // 1970.
        if (updatedAt && *updatedAt > 0 && std::isfinite(nowMilliseconds)) {
            // A local clock behind the hub's would give a negative time; it counts as 0, so the
            // position does not fall below the reported one.
            position += std::max(0.0, nowMilliseconds - *updatedAt);
        }
    }
    // Adding two very large finite numbers can overflow to infinity, and callers are to get a
    // finite position.
    if (!std::isfinite(position)) {
        position = std::numeric_limits<double>::max();
    }
    // A duration of 0 means it is unknown; using it as the limit would hold the position at 0.
    return duration > 0 ? std::min(position, duration) : position;
}

double musicPosition(const QJsonObject& player)
{
    return musicPosition(player, currentEpochMilliseconds());
}

QString formatDuration(double milliseconds)
{
    // Rounding comes before the split into units, so 3599600 ms becomes 3600 seconds and reads
    // "1:00:00", not "60:00".
    const std::int64_t seconds = std::max<std::int64_t>(0, roundedWhole(milliseconds / 1000.0));
    if (seconds < 3600) {
        return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60),
                                 static_cast<long long>(seconds % 60));
    }
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
}

bool musicCapability(const QJsonObject& player, const QString& name, bool fallback)
{
    const QJsonValue capabilitiesValue = player.value(u"capabilities");
    if (!capabilitiesValue.isObject()) {
        return fallback;
    }
    const QJsonObject capabilities = capabilitiesValue.toObject();
    // A readable flag under the plain name decides even when it is false; the alias is looked up
    // only when that flag is absent or unreadable. For "seek" with only "canSeek": true, the
    // second lookup gives true.
    if (const std::optional<bool> own = optionalBool(capabilities.value(name))) {
        return *own;
    }
    static const std::pair<const char*, const char*> aliases[] = {
        {"seek", "canSeek"}, {"volume", "canSetVolume"}, {"mute", "canMute"},
        {"queue", "canManageQueue"}, {"transfer", "canTransfer"},
    };
    // A name outside the table stays its own alias, so the last lookup repeats the first and ends
    // in the fallback.
    QString alias = name;
    for (const auto& [plain, aliased] : aliases) {
        if (name == QLatin1String(plain)) {
            alias = QLatin1String(aliased);
            break;
        }
    }
    return optionalBool(capabilities.value(alias)).value_or(fallback);
}

QString normalizedRepeatMode(const QJsonObject& player)
{
    // Several spellings fold into three modes, "track" into "one" and "context" into "all" for
    // example; unknown words turn repeat off.
    const QString mode = text(player, u"repeat", QStringLiteral("off")).toLower();
    if (mode == u"one" || mode == u"track" || mode == u"single") {
        return QStringLiteral("one");
    }
    if (mode == u"all" || mode == u"context" || mode == u"playlist" || mode == u"true" || mode == u"on") {
        return QStringLiteral("all");
    }
    return QStringLiteral("off");
}

// Expects a mode from normalizedRepeatMode(). A raw "context" would lead to "off" here, although
// it normalizes to "all", which is followed by "one".
QString nextRepeatMode(const QString& mode)
{
    if (mode == u"off") {
        return QStringLiteral("all");
    }
    if (mode == u"all") {
        return QStringLiteral("one");
    }
    return QStringLiteral("off");
}

bool musicMuted(const QJsonObject& player)
{
    // A readable false ends the search too; only an unreadable flag passes the question on to the
    // next member.
    if (const std::optional<bool> muted = optionalBool(player.value(u"muted"))) {
        return *muted;
    }
    if (const std::optional<bool> mute = optionalBool(player.value(u"mute"))) {
        return *mute;
    }
    return optionalBool(object(player.value(u"metadata")).value(u"muted")).value_or(false);
}

bool musicShuffleOn(const QJsonObject& player)
{
    return optionalBool(player.value(u"shuffle")).value_or(false);
}

std::optional<double> musicVolume(const QJsonObject& player)
{
    return optionalDouble(player.value(u"volume"));
}

QJsonObject notchVolumePlayer(const QJsonObject& active, const JsonObjectList& players)
{
    if (text(object(active.value(u"targetSemantics")), u"commandOwner") != u"local_output") {
        return active;
    }
    // List order decides among several matches. A player that does not say whether it is available
    // counts as available, and one without a readable volume is passed over.
    for (const QJsonObject& player : players) {
        if (text(object(player.value(u"targetSemantics")), u"targetFamily") == u"local_output"
            && boolValue(player.value(u"available"), true) && musicVolume(player).has_value()) {
            return player;
        }
    }
    return active;
}

// Playing outweighs all the rest together: a player that is not playing reaches at most 40 + 30 +
// 10 = 80, while a playing one starts at 100 and can reach 150.
int musicRouteSourceScore(const QJsonObject& player)
{
    const bool playing = isMusicPlaying(player);
    int score = 0;
    if (playing) {
        score += 100;
    }
    if (boolValue(player.value(u"localBrowserPlayback"), false)) {
        score += 40;
    }
    if (!playing && text(player, u"serviceKey") == u"LOCAL_LIBRARY") {
        score += 30;
    }
    if (!text(player, u"title").isEmpty()) {
        score += 10;
    }
    return score;
}

QJsonObject musicRouteSource(const JsonObjectList& players, const QJsonObject& active)
{
    return musicRouteCandidate(players).value_or(active);
}

std::optional<QJsonObject> musicRouteCandidate(const JsonObjectList& players)
{
    struct Candidate {
        const QJsonObject* player;
        int score;
        double updatedAt;
    };
    std::vector<Candidate> candidates;
    for (const QJsonObject& player : players) {
        if (!boolValue(player.value(u"available"), true)) {
            continue;
        }
        const QJsonObject metadata = object(player.value(u"metadata"));
        const QString stream = text(player, u"streamUrl", text(metadata, u"uri"));
        const QString file = text(metadata, u"filePath");
        // The content falls back to the metadata's content id and then to the stream, so a player
        // with nothing but a stream address still qualifies.
        const QString content = text(player, u"contentId", text(metadata, u"contentId", stream));
        const QString service = text(player, u"serviceKey");
        const bool localContent
            = service == u"LOCAL_LIBRARY" || !file.isEmpty()
              || (text(player, u"contentType") == u"track" && !content.isEmpty()
                  && stream.contains(u"/media-services/library/stream/"));
        // A LOCAL_DEVICE player is left out unless its content is local or it plays in the
        // browser. A file path is enough to make content local; a track needs both content and a
        // library stream address.
        if (service == u"LOCAL_DEVICE" && !localContent
            && !boolValue(player.value(u"localBrowserPlayback"), false)) {
            continue;
        }
        if (content.isEmpty() && stream.isEmpty()) {
            continue;
        }
        // The candidate points into the caller's list, which stays unchanged until the winner is
        // copied on return.
        candidates.push_back({&player, musicRouteSourceScore(player),
                              optionalDouble(player.value(u"lastUpdatedAt")).value_or(0)});
    }
    // Two players with 110 points are ordered by the newer stamp. If the stamps are equal too, the
    // stable sort keeps the hub's order, so the choice does not change between calls on the same
    // list.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return a.updatedAt > b.updatedAt;
    });
    if (candidates.empty()) {
        return std::nullopt;
    }
    return *candidates.front().player;
}

// A player without target members and with id "7" gets "player:7".
QString musicOutputKey(const QJsonObject& player)
{
    return idText(player.value(u"targetType"), QStringLiteral("player")) + QLatin1Char(':')
           + idText(player.value(u"targetId"), idText(player.value(u"id")));
}

bool sameMembers(const QJsonObject& a, const QJsonObject& b, std::initializer_list<QLatin1StringView> keys)
{
    // The maps share the objects' storage. Their values compare the stored
    // bytes, where comparing QJsonValue texts would decode both first.
    const QCborMap left = QCborMap::fromJsonObject(a);
    const QCborMap right = QCborMap::fromJsonObject(b);
    for (const QLatin1StringView key : keys) {
        const auto inLeft = left.constFind(key);
        const auto inRight = right.constFind(key);
        const bool leftAbsent = inLeft == left.constEnd();
        // True when just one side lacks the member. A member absent from both sides counts as
        // equal and the loop goes on.
        if (leftAbsent != (inRight == right.constEnd())) {
            return false;
        }
        if (!leftAbsent && QCborValue(inLeft.value()) != QCborValue(inRight.value())) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> truncatedCount(const QJsonValue& value)
{
    const std::optional<double> number = optionalDouble(value);
    if (!number) {
        return std::nullopt;
    }
    // 2.9 becomes 2 and -2.9 becomes -2, unlike roundedWhole(), which gives 3 and -3.
    return saturatedInt64(std::trunc(*number));
}

std::int64_t roundedWhole(double value)
{
    return saturatedInt64(std::round(value));
}

}  // namespace corvane::menubar
