// What the music views read from a hub player.
//
// The hub describes every music output as a player object (the state's
// "musicPlayer.activePlayer" and the list "musicPlayer.players"). The music
// rows, the notch panel and the dashboard never read those objects directly
// for display: they go through these functions, which turn a player into a
// title, a status word, a source line, times, capability flags and a repeat
// mode, and which choose the player that owns the volume and the player from
// which a transfer starts. Every key is optional and any value may have the
// wrong type; the functions fall back instead of failing, never throw and keep
// no state. Only musicPosition() reads the clock (the wall clock, since the
// hub stamps "lastUpdatedAt" in milliseconds since 1970). Numbers that are not
// finite count as absent; counts saturate instead of wrapping.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace corvane::menubar {

// Milliseconds since 1970 on the system clock, as the hub stamps them.
double currentEpochMilliseconds();

// Whether the player's "playback", lower-cased, is "playing".
bool isMusicPlaying(const QJsonObject& player);

// "title" when not empty, else "label" (fallback "Music").
QString musicTitle(const QJsonObject& player);
// "Playing", "Paused" or "Ready".
QString musicStatusText(const QJsonObject& player);
// Artist (else subtitle), album and quality joined with " • "; when all are
// empty, "label" (fallback "Corvane Music").
QString musicSourceLine(const QJsonObject& player);
// "durationMs", 0 when absent or not at least 0.
double musicDuration(const QJsonObject& player);
// "positionMs" (0 when absent or negative), moved on by the time since
// "lastUpdatedAt" while playing, limited to the duration when it is known.
double musicPosition(const QJsonObject& player, double nowMilliseconds);
double musicPosition(const QJsonObject& player);
// "3:07", "59:59", "1:02:05": seconds rounded half away from zero, negative
// and non-finite values as 0, values beyond the 64-bit range saturated.
QString formatDuration(double milliseconds);
// The flag NAME of "capabilities" (else its alias: seek/canSeek,
// volume/canSetVolume, mute/canMute, queue/canManageQueue,
// transfer/canTransfer), else FALLBACK.
bool musicCapability(const QJsonObject& player, const QString& name, bool fallback);
// "off", "all" or "one".
QString normalizedRepeatMode(const QJsonObject& player);
// The repeat mode that follows MODE: off, all, one, off.
QString nextRepeatMode(const QString& mode);
// "muted", else "mute", else "metadata.muted" (tri-state flags); not muted when none reads.
bool musicMuted(const QJsonObject& player);
// "shuffle" as a tri-state flag; off when absent.
bool musicShuffleOn(const QJsonObject& player);
// "volume" as a number (finite), none when absent.
std::optional<double> musicVolume(const QJsonObject& player);

// The player whose volume the controls show and set: ACTIVE, unless its
// commands go to a local output ("targetSemantics.commandOwner" is
// "local_output"), in which case the first available local-output player
// with a volume.
QJsonObject notchVolumePlayer(const QJsonObject& active, const JsonObjectList& players);

// How likely a player is the one playback should move away from (0 to 150).
int musicRouteSourceScore(const QJsonObject& player);
// The player a transfer starts from: the best-scored candidate (available,
// with content or a stream), newer "lastUpdatedAt" first among equals; ACTIVE
// when there is none.
QJsonObject musicRouteSource(const JsonObjectList& players, const QJsonObject& active);
// The best-scored candidate alone (none when no player qualifies).
std::optional<QJsonObject> musicRouteCandidate(const JsonObjectList& players);

// "<targetType, fallback player>:<targetId, else id>": two players with the
// same key are the same output.
QString musicOutputKey(const QJsonObject& player);

// Whether A and B hold the same value under each of KEYS (an absent member
// differs from every value, null included), compared as stored: texts are
// compared byte for byte without being read into strings, so a long title
// costs a comparison of memory, not a copy. What a view derives from those
// members alone needs no deriving again when they are the same. Values of
// different JSON types, or numbers stored once as whole and once as
// fraction, count as different.
bool sameMembers(const QJsonObject& a, const QJsonObject& b, std::initializer_list<QLatin1StringView> keys);

// A count read from a number (or numeric text), truncated toward zero and
// saturated to the 64-bit range; none when absent or not finite.
std::optional<std::int64_t> truncatedCount(const QJsonValue& value);
// A number rounded half away from zero to a whole number, saturated to the
// 64-bit range (non-finite values give 0).
std::int64_t roundedWhole(double value);

}  // namespace corvane::menubar
