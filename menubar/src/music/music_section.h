// MusicSection: the status menu's music section.
//
// Owned by the MenuBuilder (a child object), it renders the "musicPlayer" row
// of the menu model as the Music item with its submenu (the rows of
// music_submenu_model.h drawn by music_rows.h), runs the music requests with
// their projection, keeps the playlists fetched once per process and the
// artwork downloads.
//
// A music row's click runs from the event loop, never inside the clicked
// control's signal. What a click changes at once (a projected command, a
// picked output, a failed transfer) and a finished playlist fetch are shown
// through the builder's in-place road: the state goes to the builder, whose
// rows take it in place, and the Music submenu gets its new rows through
// applyRows, so the open menu and its submenu stay open. A refresh that
// changes only playback leaves the rows to their playback callbacks.
#pragma once

#include "hub/hub_request.h"
#include "menu/menu_builder.h"
#include "music/held_music_commands.h"
#include "music/music_artwork_loader.h"
#include "music/music_submenu_model.h"

#include <QObject>
#include <QPointer>

namespace corvane::menubar {

class MusicSection : public QObject {
    Q_OBJECT

public:
    // Registers the section's renderers and commands on BUILDER.
    explicit MusicSection(MenuBuilder& builder);

    MenuBuilder& builder() const { return builder_; }
    MusicArtworkLoader& artwork() const { return *artwork_; }
    const MusicPlaylistsState& playlists() const { return playlists_; }
    // The Music submenu of the menu on screen (null when none).
    StayOpenMenu* submenu() const { return submenu_.data(); }
    // The active player of the newest music row the section was given (the
    // local output choice in place): what a fresh build would show, and
    // what the rows whose click names the player read at click time.
    QJsonObject shownActivePlayer() const { return object(shownMusicPlayer_.value(u"activePlayer")); }

    // The music requests. Each ends with the builder's refresh; a failure
    // shows the command failure alert (a cancelled request shows none).
    // A music command shows its outcome at once and holds it over the hub's
    // states until the first state fetched after its request ended; any
    // error (unsupported included) puts the rows back at once.
    void runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload = {});
    void runMusicTransfer(const QJsonObject& source, const QJsonObject& target);
    void runListenLaterShuffle(const QJsonObject& target);
    void runMusicPlaylist(const QJsonObject& playlist, const QJsonObject& target);

    // Picks PLAYER as the output: shows it "Live" at once, then moves playback
    // there from the route source of the state of the moment (a click on the
    // row already live only refreshes).
    void chooseOutput(const QJsonObject& player, bool isActive);

    // Starts the playlists fetch unless one runs (or, without FORCE, a list
    // or an error is kept).
    void loadMusicPlaylistsIfNeeded(bool force);

    // Runs WORK from the event loop, unless the section is gone by then.
    void later(std::function<void()> work);

private:
    QAction* renderItem(const MenuRow& row, StayOpenMenu* menu);
    bool updateItem(const MenuRow& row);
    // Whether the item (and submenu) the section drew is in the menu on
    // screen; forgets them when not.
    bool itemShown();
    // A full build shows the player it was built from on the item it keeps.
    void followFullBuild(const MenuRows& model);
    // The item's title and subtitle and the rows for MUSICPLAYER; rows kept
    // from before show its active player too.
    void showItem(const QJsonObject& musicPlayer);
    void showRows(const QJsonObject& musicPlayer);
    void forgetAgreedOutput();
    // Shows the builder's state again through the in-place road, the music
    // rows redrawn.
    void showStateNow(const StateDocument& state);
    void finishRequest(const HubResult<void>& result);

    MenuBuilder& builder_;
    MusicArtworkLoader* artwork_;
    MusicPlaylistsState playlists_;
    QPointer<StayOpenMenu> submenu_;
    QPointer<QAction> item_;
    MenuRows shownRows_;
    QJsonObject shownMusicPlayer_;
    MusicOutputRows outputRows_;
    bool redrawRows_ = false;
    quint64 transferGeneration_ = 0;

    // The music commands shown over the hub's states (the builder's state
    // overlay).
    HeldMusicCommands held_;
};

// Creates the builder's music section (owned by the builder).
void registerMusicRows(MenuBuilder& builder);

}  // namespace corvane::menubar
