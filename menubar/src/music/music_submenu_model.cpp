/*
 * Builds the tree of rows for the Music submenu from the player's JSON and the state of the
 * playlist fetch. musicSubmenuRows puts the tree together, with small helpers turning JSON values
 * into titles and subtitles, and rows without usable data left out. MusicOutputRows keeps its rows
 * between calls, so a change of active output touches only the rows concerned; a caller that wants
 * this must pass the same object each time. musicRowsStructure reduces a tree to what playback
 * does not change, so that comparing two reduced trees tells whether the submenu must be drawn
 * again.
 */
#include "music/music_submenu_model.h"

#include "music/music_player_values.h"

#include <QJsonArray>

#include <set>

namespace corvane::menubar {

namespace {

MenuRow customRow(QString key, const char* renderer, QString title, QJsonObject data)
{
    MenuRow row;
    row.kind = MenuRowKind::Custom;
    row.key = std::move(key);
    row.renderer = QString::fromLatin1(renderer);
    row.title = std::move(title);
    row.data = std::move(data);
    return row;
}

// Only a count of 1 stays singular: 1 gives "1 track", while 0 and 2 give "0 tracks" and "2
// tracks".
QString plural(std::int64_t count, const char* singular)
{
    QString text = QString::number(count) + QLatin1Char(' ') + QLatin1String(singular);
    if (count != 1) {
        text += QLatin1Char('s');
    }
    return text;
}

}  // namespace

// A kept error counts as an outcome, just as a list does. Without that test a failed fetch would
// start again at the next update of the menu; the retry command clears the error first.
bool musicPlaylistsNeedLoading(const MusicPlaylistsState& state)
{
    return !state.loading && !state.cache && !state.error;
}

// Takes the first two texts that are not empty, in key order. With an empty subtitle, label
// "Kitchen" and qualityLabel "Lossless" it gives "Kitchen  Lossless"; when all three are filled,
// the quality is dropped.
QString musicItemSubtitle(const QJsonObject& active)
{
    QStringList parts;
    for (QStringView key : {u"subtitle", u"label", u"qualityLabel"}) {
        const QString part = string(active.value(key));
        if (!part.isEmpty() && parts.size() < 2) {
            parts.append(part);
        }
    }
    return parts.join(QStringLiteral("  "));
}

std::int64_t listenLaterCount(const QJsonObject& musicPlayer)
{
    return truncatedCount(object(musicPlayer.value(u"listenLater")).value(u"trackCount")).value_or(0);
}

QString listenLaterText(std::int64_t count)
{
    return count < 1 ? QStringLiteral("No saved tracks") : plural(count, "saved track");
}

// Gives no text for a missing or empty queue, which leaves the queue row out of the submenu.
std::optional<QString> queueSummaryText(const QJsonObject& player)
{
    const QJsonValue queueValue = player.value(u"queue");
    if (!queueValue.isObject()) {
        return std::nullopt;
    }
    const QJsonObject queue = queueValue.toObject();
    std::optional<std::int64_t> count;
    for (QStringView key : {u"total", u"count", u"size"}) {
        // The test is whether a count could be read, not whether it is above zero. A total read as
        // 0 therefore ends the search, and neither the later keys nor the items are looked at.
        if ((count = truncatedCount(queue.value(key)))) {
            break;
        }
    }
    if (!count) {
        count = array(queue.value(u"items")).size();
    }
    if (*count < 1) {
        return std::nullopt;
    }
    // A queue that does not say whose it is counts as owned, so 3 items read "3 items in queue".
    const bool owned = optionalBool(queue.value(u"owned")).value_or(true);
    return plural(*count, "item") + (owned ? QStringLiteral(" in queue") : QStringLiteral(" in external queue"));
}

bool musicVolumeAvailable(const QJsonObject& player)
{
    return musicCapability(player, QStringLiteral("volume"), musicVolume(player).has_value());
}

// An unknown volume shows a dash, since 0 would read as silence.
QString musicVolumeText(std::optional<double> volume)
{
    return volume ? QString::number(roundedWhole(*volume)) : QStringLiteral("\u2014");
}

QString musicPlaylistTitle(const QJsonObject& playlist)
{
    return string(playlist.value(u"title"), string(playlist.value(u"name"), QStringLiteral("Playlist")));
}

QString musicPlaylistSubtitle(const QJsonObject& playlist)
{
    if (const std::optional<std::int64_t> tracks
        = truncatedCount(object(playlist.value(u"metadata")).value(u"trackCount"))) {
        return plural(*tracks, "track");
    }
    return string(playlist.value(u"subtitle"));
}

// Loading goes before an error, and an error before the count. A fetch that is still due already
// reads "Loading", so the row does not claim "0 playlists" before an answer came.
QString musicPlaylistsSubtitle(const MusicPlaylistsState& state)
{
    if (state.loading || musicPlaylistsNeedLoading(state)) {
        return QStringLiteral("Loading");
    }
    if (state.error) {
        return *state.error;
    }
    return plural(state.cache ? state.cache->size() : 0, "playlist");
}

QString musicOutputsSubtitle(const QJsonObject& active, qsizetype playerCount)
{
    return string(active.value(u"label"), QString::number(playerCount) + QStringLiteral(" outputs"));
}

// A list with entries wins over both loading and error, so playlists already fetched stay usable.
// An empty list does not count as cached here: with no fetch running and no error it ends in the
// "No playlists" row.
MenuRows musicPlaylistRows(const MusicPlaylistsState& playlists)
{
    MenuRows rows;
    const bool cached = playlists.cache && !playlists.cache->isEmpty();
    if (playlists.loading && !cached) {
        rows.push_back(plainRow(QStringLiteral("music/playlists/loading"), QStringLiteral("Loading playlists...")));
    } else if (playlists.error && !cached) {
        rows.push_back(plainRow(QStringLiteral("music/playlists/error"), *playlists.error));
        rows.push_back(actionRow(QStringLiteral("music/playlists/retry"), QStringLiteral("Retry"),
                                 QStringLiteral("arrow.clockwise"),
                                 MenuCommand::named(QString::fromLatin1(MusicCommand::retryPlaylists))));
    } else if (!cached) {
        rows.push_back(plainRow(QStringLiteral("music/playlists/none"), QStringLiteral("No playlists")));
    } else {
        // The cap limits only the rows; the subtitle of the Playlists row still counts the whole
        // list.
        const qsizetype shown = std::min<qsizetype>(kMaxPlaylistRows, playlists.cache->size());
        for (qsizetype index = 0; index < shown; ++index) {
            const QJsonObject& playlist = playlists.cache->at(index);
            // The key is the position in the list, while the command carries the whole playlist,
            // so a click needs no lookup by index in a list that may have been replaced since.
            MenuRow row = actionRow(QStringLiteral("music/playlist:") + QString::number(index),
                                    musicPlaylistTitle(playlist),
                                    QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                                    MenuCommand::named(QString::fromLatin1(MusicCommand::playPlaylist),
                                                       QJsonObject{{QStringLiteral("playlist"), playlist}}));
            row.subtitle = musicPlaylistSubtitle(playlist);
            row.accessibilityLabel = QStringLiteral("Play playlist ") + row.title;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Brings the kept rows up to date by the cheapest way that fits: all rows anew when the players
// differ, nothing when the active player is equal too, otherwise only the rows under the old and
// new active keys. A value that is not an array is read anew on each call, because toArray turns
// it into the same empty list as a real empty array.
void MusicOutputRows::follow(const QJsonValue& players, const QJsonObject& active)
{
    const QJsonArray list = players.toArray();
    if (!players_ || !players.isArray() || *players_ != list) {
        players_ = list;
        list_ = array(players);
        active_ = active;
        activeKey_ = musicOutputKey(active);
        // The candidate depends on the players alone: found as they are read,
        // a choice among them finds it waiting.
        routeCandidate_ = musicRouteCandidate(list_);
        // Both are cleared together, as rowsByKey_ holds positions in rows_.
        rows_.clear();
        rowsByKey_.clear();
        for (qsizetype index = 0; index < list_.size(); ++index) {
            const QJsonObject& player = list_[index];
            const QString key = musicOutputKey(player);
            MenuRow row = customRow(QStringLiteral("music/output:") + QString::number(index), MusicRenderer::output,
                                    string(player.value(u"label"), QStringLiteral("Music Player")),
                                    QJsonObject{{QStringLiteral("player"), player}});
            // The row must be in rows_ before showActive, which fills in its icon, state and
            // accessibility text by position.
            rows_.push_back(std::move(row));
            // Players that share a key are all listed under it, and so are marked active or
            // inactive together.
            rowsByKey_[key].append(index);
            showActive(index, key == activeKey_);
        }
        return;
    }
    if (active == active_) {
        return;
    }
    // The same players: only the rows of the output that was active and of
    // the one that is now change.
    const QString key = musicOutputKey(active);
    // Kept even when the key stays the same: if only the active player's other values moved, no
    // row changes, and the next call with an equal object returns early.
    active_ = active;
    if (key != activeKey_) {
        // The old rows are switched off before activeKey_ is overwritten; afterwards their key
        // would be lost and they would stay marked as active.
        markActive(activeKey_, false);
        activeKey_ = key;
        markActive(activeKey_, true);
    }
}

// An active player that is not in the list has no positions under its key, so nothing is marked.
void MusicOutputRows::markActive(const QString& key, bool isActive)
{
    for (const qsizetype index : rowsByKey_.value(key)) {
        showActive(index, isActive);
    }
}

// Sets every field that depends on being active; a new field of that kind belongs here, or it
// would go stale when the output changes. The index must be valid in both rows_ and list_.
void MusicOutputRows::showActive(qsizetype index, bool isActive)
{
    MenuRow& row = rows_[static_cast<std::size_t>(index)];
    const QJsonObject& player = list_[index];
    row.isOn = isActive;
    row.icon = musicOutputIconName(player, isActive);
    row.accessibilityLabel = musicOutputAccessibilityText(player, isActive);
}

// The reference is to the kept rows, which the next call may rewrite; a caller that holds on to
// them must copy.
const MenuRows& MusicOutputRows::rows(const QJsonValue& players, const QJsonObject& active)
{
    follow(players, active);
    return rows_;
}

// Follows the given players first, so the candidate belongs to them and not to an earlier list.
// The active player is the source only when there is no candidate.
QJsonObject MusicOutputRows::routeSource(const QJsonValue& players, const QJsonObject& active)
{
    follow(players, active);
    return routeCandidate_.value_or(active);
}

// The children of the outputs row are moved out of PREVIOUS, so that tree is no longer complete
// afterwards and must be replaced, as showRows does by assigning the result over it. A caller that
// still needs the old tree for a comparison passes none, as updateItem does.
MenuRows musicSubmenuRows(const QJsonObject& musicPlayer, const MusicPlaylistsState& playlists,
                          MusicOutputRows* outputs, MenuRows* previous)
{
    const QJsonValue activeValue = musicPlayer.value(u"activePlayer");
    if (!activeValue.isObject()) {
        return {};
    }
    const QJsonObject active = activeValue.toObject();
    const QJsonObject playerData{{QStringLiteral("player"), active}};
    MenuRows rows;

    rows.push_back(customRow(QStringLiteral("music/nowPlaying"), MusicRenderer::nowPlaying, musicTitle(active),
                             playerData));
    rows.push_back(separatorRow(QStringLiteral("music/sep:nowPlaying")));
    rows.push_back(customRow(QStringLiteral("music/transport"), MusicRenderer::transport,
                             QStringLiteral("Music transport"), playerData));
    // The row comes and goes with the duration, which changes the structure and so leads to a
    // redraw.
    if (musicDuration(active) > 0) {
        rows.push_back(customRow(QStringLiteral("music/timeline"), MusicRenderer::timeline,
                                 QStringLiteral("Music timeline"), playerData));
    }
    rows.push_back(customRow(QStringLiteral("music/options"), MusicRenderer::options,
                             QStringLiteral("Music playback options"), playerData));

    const std::int64_t saved = listenLaterCount(musicPlayer);
    MenuRow listenLater = customRow(QStringLiteral("music/listenLater"), MusicRenderer::listenLater,
                                    QStringLiteral("Listen Later"),
                                    QJsonObject{{QStringLiteral("player"), active},
                                                {QStringLiteral("trackCount"), static_cast<double>(saved)}});
    listenLater.subtitle = listenLaterText(saved);
    // With nothing saved the row stays visible, reading "No saved tracks", but cannot be used.
    listenLater.enabled = saved > 0;
    rows.push_back(std::move(listenLater));

    rows.push_back(submenuRow(QStringLiteral("music/playlists"), QStringLiteral("Playlists"),
                              QStringLiteral("music.note.list"), musicPlaylistsSubtitle(playlists),
                              musicPlaylistRows(playlists)));

    if (musicVolumeAvailable(active)) {
        rows.push_back(customRow(QStringLiteral("music/volume"), MusicRenderer::volume, QStringLiteral("Music volume"),
                                 QJsonObject{{QStringLiteral("player"), active},
                                             {QStringLiteral("players"), musicPlayer.value(u"players")}}));
    }
    if (const std::optional<QString> queue = queueSummaryText(active)) {
        rows.push_back(plainRow(QStringLiteral("music/queue"), *queue));
    }

    // Stands in when the caller keeps no output rows. It is a named local because outputRows
    // refers into it until the end of the function.
    MusicOutputRows kept;
    const MenuRows& outputRows = (outputs != nullptr ? *outputs : kept).rows(musicPlayer.value(u"players"), active);
    // With fewer than two outputs there is nothing to choose between, so the separator and the
    // submenu are both left out.
    if (outputRows.size() >= 2) {
        rows.push_back(separatorRow(QStringLiteral("music/sep:outputs")));
        MenuRow outputsRow = submenuRow(QStringLiteral("music/outputs"), QStringLiteral("Outputs"),
                                        QStringLiteral("speaker.wave.2.fill"),
                                        musicOutputsSubtitle(active, static_cast<qsizetype>(outputRows.size())), {});
        // The rows of the last tree are written over: a long list of outputs
        // takes no fresh memory each time the tree is made again.
        if (previous != nullptr) {
            for (MenuRow& was : *previous) {
                if (was.kind == MenuRowKind::Submenu && was.key == outputsRow.key) {
                    outputsRow.children = std::move(was.children);
                    break;
                }
            }
        }
        // A copy, so later changes to the kept rows do not reach a tree already handed out.
        outputsRow.children = outputRows;
        rows.push_back(std::move(outputsRow));
    }
    return rows;
}

// Works on a copy and blanks what may change without a redraw. A new track changes only the now
// playing title and the carried data, so the results stay equal; going from 3 to 4 saved tracks
// changes a subtitle, so they differ.
MenuRows musicRowsStructure(const MenuRows& rows)
{
    static const std::set<QString> followPlayback = {
        QString::fromLatin1(MusicRenderer::nowPlaying), QString::fromLatin1(MusicRenderer::transport),
        QString::fromLatin1(MusicRenderer::timeline),   QString::fromLatin1(MusicRenderer::options),
        QString::fromLatin1(MusicRenderer::volume),
    };
    MenuRows structure = rows;
    for (MenuRow& row : structure) {
        if (row.kind == MenuRowKind::Custom) {
            // What the row shows is in its other fields; the players it
            // carries change with every position update.
            row.data = {};
            // Other custom rows keep their titles: a renamed output has no playback callback to
            // show it and must count as a change.
            if (followPlayback.count(row.renderer) != 0) {
                row.title.clear();
            }
        }
        // A finished playlist fetch does not rely on this comparison, as showStateNow asks for a
        // redraw that skips it.
        row.command.payload = {};
        row.children = musicRowsStructure(row.children);
    }
    return structure;
}

}  // namespace corvane::menubar
