// The Music submenu as data: which rows, in which order, with which texts.
//
// The status menu's model holds one "musicPlayer" row; its renderer (see
// music_section.h) turns the player into this tree and hands it to the
// builder, so that a rebuild of the submenu goes through the builder's
// diff like every other submenu. Rows that follow playback between full
// builds (now playing, transport, timeline, options, volume) are updated by
// their own callbacks; musicRowsStructure() tells when anything else changed.
// Pure functions, no display needed.
#pragma once

#include "menu/menu_model.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane::menubar {

// Renderer names of the music rows.
namespace MusicRenderer {
inline constexpr const char* item = "musicPlayer";
inline constexpr const char* nowPlaying = "musicNowPlaying";
inline constexpr const char* transport = "musicTransport";
inline constexpr const char* timeline = "musicTimeline";
inline constexpr const char* options = "musicOptions";
inline constexpr const char* listenLater = "musicListenLater";
inline constexpr const char* volume = "musicVolume";
inline constexpr const char* output = "musicOutput";
}  // namespace MusicRenderer

// Command names of the music rows.
namespace MusicCommand {
inline constexpr const char* playPlaylist = "musicPlayPlaylist";
inline constexpr const char* retryPlaylists = "musicRetryPlaylists";
}  // namespace MusicCommand

// Playlists shown in the submenu at most; the entry's subtitle counts them all.
inline constexpr int kMaxPlaylistRows = 24;

// The playlists as fetched once per process.
struct MusicPlaylistsState {
    std::optional<JsonObjectList> cache;   // the last successful fetch
    bool loading = false;                  // a fetch is running
    std::optional<QString> error;          // "Unable to load" after a failed fetch
    friend bool operator==(const MusicPlaylistsState&, const MusicPlaylistsState&) = default;
};

// Whether a fetch should start when the submenu is built.
bool musicPlaylistsNeedLoading(const MusicPlaylistsState& state);

// Subtitle of the Music item: the first two non-empty of "subtitle", "label"
// and "qualityLabel", joined with two blanks.
QString musicItemSubtitle(const QJsonObject& active);
// "Listen Later" count ("listenLater.trackCount", truncated, 0 when absent).
std::int64_t listenLaterCount(const QJsonObject& musicPlayer);
// "No saved tracks", "1 saved track", "12 saved tracks".
QString listenLaterText(std::int64_t count);
// "3 items in queue", "24 items in external queue"; none for no queue.
std::optional<QString> queueSummaryText(const QJsonObject& player);
// Whether the volume row is shown for the active player.
bool musicVolumeAvailable(const QJsonObject& player);
// The owner volume's text: rounded whole number, or an em dash when absent.
QString musicVolumeText(std::optional<double> volume);
// Playlist texts.
QString musicPlaylistTitle(const QJsonObject& playlist);
QString musicPlaylistSubtitle(const QJsonObject& playlist);
QString musicPlaylistsSubtitle(const MusicPlaylistsState& state);
// Subtitle of the Outputs item: the active player's "label", else "<n> outputs".
QString musicOutputsSubtitle(const QJsonObject& active, qsizetype playerCount);

// The output rows of a players list with one of them active, kept from one
// call to the next: the same list (the same state document, or an equal
// one) with another active output changes only the rows that gain or lose
// it, so choosing among many outputs costs no walk over them all. The
// route source's candidate is found once per list, as the list is read.
class MusicOutputRows {
public:
    // One row per player of PLAYERS ("musicPlayer.players" as sent; not a
    // list, or holding anything but objects, counts as no players).
    const MenuRows& rows(const QJsonValue& players, const QJsonObject& active);
    // The source a transfer moves playback from (see musicRouteSource()).
    QJsonObject routeSource(const QJsonValue& players, const QJsonObject& active);

private:
    void follow(const QJsonValue& players, const QJsonObject& active);
    // The rows of every player with output KEY, or the row at INDEX, shown
    // live or not.
    void markActive(const QString& key, bool isActive);
    void showActive(qsizetype index, bool isActive);

    std::optional<QJsonArray> players_;
    JsonObjectList list_;
    QJsonObject active_;
    QString activeKey_;
    MenuRows rows_;
    QHash<QString, QList<qsizetype>> rowsByKey_;
    std::optional<QJsonObject> routeCandidate_;
};

// The rows of the Music submenu for MUSICPLAYER (the state's "musicPlayer",
// with the locally chosen output already in place of "activePlayer"). Empty
// when "activePlayer" is not an object. OUTPUTS, when given, keeps the
// output rows between calls. PREVIOUS, when given, is the tree these rows
// replace: its output rows are taken over and written over (it is left
// without them).
MenuRows musicSubmenuRows(const QJsonObject& musicPlayer, const MusicPlaylistsState& playlists,
                          MusicOutputRows* outputs = nullptr, MenuRows* previous = nullptr);
// The rows of the Playlists submenu. A playlist plays on the player the
// Music item shows when it is clicked (MusicSection::shownActivePlayer()),
// so the rows do not change when only the active player does.
MenuRows musicPlaylistRows(const MusicPlaylistsState& playlists);

// ROWS without what the playback callbacks keep up to date: equal structures
// need no rebuild of the submenu.
MenuRows musicRowsStructure(const MenuRows& rows);

}  // namespace corvane::menubar
