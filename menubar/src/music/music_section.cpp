#include "music/music_section.h"

#include "hub/runtime_diagnostics.h"
#include "menu/row_views.h"
#include "music/music_player_values.h"
#include "music/music_projection.h"
#include "music/music_rows.h"
#include "platform/display_text.h"

#include <QTimer>
#include <QWidgetAction>

namespace corvane::menubar {

MusicSection::MusicSection(MenuBuilder& builder)
    : QObject(&builder), builder_(builder),
      artwork_(new MusicArtworkLoader(builder.client().networkManager(), builder.client().baseURL(),
                                      [this] {
                                          if (const auto& refresh = builder_.refreshCallback()) refresh();
                                      },
                                      this))
{
    builder.registerRenderer(QString::fromLatin1(MusicRenderer::item),
                             [this](MenuBuilder&, const MenuRow& row, StayOpenMenu* menu) {
                                 return renderItem(row, menu);
                             });
    registerMusicRowRenderers(*this);
    builder.setStateOverlay([this](const StateDocument& state) { return held_.overlaid(state); });
    builder.registerModelObserver([this](const MenuRows& model, const StateDocument&) { followFullBuild(model); });
    builder.registerCommand(QString::fromLatin1(MusicCommand::playPlaylist),
                            [this](const MenuCommand& command, std::optional<bool>) {
                                // On the player shown at the moment of the click.
                                runMusicPlaylist(object(command.payload.value(u"playlist")), shownActivePlayer());
                            });
    builder.registerCommand(QString::fromLatin1(MusicCommand::retryPlaylists),
                            [this](const MenuCommand&, std::optional<bool>) {
                                playlists_.cache.reset();
                                playlists_.error.reset();
                                loadMusicPlaylistsIfNeeded(true);
                            });
}

void MusicSection::later(std::function<void()> work)
{
    QTimer::singleShot(0, this, std::move(work));
}

void MusicSection::forgetAgreedOutput()
{
    // Once the hub reports the chosen output as its own, the local choice has
    // done its work: an output changed elsewhere later must show.
    if (!builder_.localActiveMusicPlayerId || !builder_.currentState()) {
        return;
    }
    const QJsonObject hubActive
        = object(object(builder_.currentState()->value(u"musicPlayer")).value(u"activePlayer"));
    if (idText(hubActive.value(u"id")) == *builder_.localActiveMusicPlayerId) {
        builder_.localActiveMusicPlayerId.reset();
    }
}

QAction* MusicSection::renderItem(const MenuRow& row, StayOpenMenu* menu)
{
    forgetAgreedOutput();
    const QJsonValue activeValue = row.data.value(u"activePlayer");
    if (!activeValue.isObject()) {
        return nullptr;
    }
    const QJsonObject active = activeValue.toObject();
    auto* submenu = new StayOpenMenu(QStringLiteral("Music"), menu);
    QAction* item = builder_.submenuItem(menu, musicTitle(active), QStringLiteral("music.note"),
                                         musicItemSubtitle(active), submenu);
    submenu_ = submenu;
    item_ = item;
    showRows(row.data);
    const QString key = row.key;
    builder_.rowUpdateHandlers[key] = [this](const MenuRow& fresh) { return updateItem(fresh); };
    return item;
}

bool MusicSection::itemShown()
{
    // An item a build took out of the open menu lives on until the menu
    // closes: it is no longer the section's, and gets no rows.
    if (item_ && submenu_ && builder_.menu() && builder_.menu()->actions().contains(item_.data())) {
        return true;
    }
    item_ = nullptr;
    submenu_ = nullptr;
    return false;
}

bool MusicSection::updateItem(const MenuRow& row)
{
    forgetAgreedOutput();
    if (!itemShown() || !row.data.value(u"activePlayer").isObject()) {
        return false;
    }
    shownMusicPlayer_ = row.data;
    if (!redrawRows_) {
        if (musicPlaylistsNeedLoading(playlists_)) {
            loadMusicPlaylistsIfNeeded(false);
        }
        if (musicRowsStructure(musicSubmenuRows(row.data, playlists_, &outputRows_))
            == musicRowsStructure(shownRows_)) {
            // Playback moves on through the rows' own callbacks; the item
            // shows the track as a fresh build would.
            const QJsonObject active = object(row.data.value(u"activePlayer"));
            MenuBuilder::showSubmenuItem(item_, musicTitle(active), QStringLiteral("music.note"),
                                         musicItemSubtitle(active));
            return true;
        }
    }
    showItem(row.data);
    return true;
}

void MusicSection::followFullBuild(const MenuRows& model)
{
    // The item on screen stays through the build (an open submenu stays
    // open), so the builder may find its row unchanged and leave it alone:
    // it is brought to the built player here. A new item is drawn from the
    // model anyway.
    const MenuRow* row = findRow(model, QStringLiteral("music"));
    if (row == nullptr || !itemShown() || !row->data.value(u"activePlayer").isObject()) {
        return;
    }
    forgetAgreedOutput();
    showItem(row->data);
}

void MusicSection::showItem(const QJsonObject& musicPlayer)
{
    const QJsonObject active = object(musicPlayer.value(u"activePlayer"));
    MenuBuilder::showSubmenuItem(item_, musicTitle(active), QStringLiteral("music.note"), musicItemSubtitle(active));
    showRows(musicPlayer);
    // Rows whose content did not change were kept, but updates in place may
    // have shown another player on them since they were drawn.
    const auto handlers = builder_.playbackUpdateHandlers;
    for (const auto& handler : handlers) {
        handler(active);
    }
}

void MusicSection::showRows(const QJsonObject& musicPlayer)
{
    redrawRows_ = false;
    shownMusicPlayer_ = musicPlayer;
    const QJsonObject active = object(musicPlayer.value(u"activePlayer"));
    builder_.activeMusicPlayer = active;
    if (musicPlaylistsNeedLoading(playlists_)) {
        loadMusicPlaylistsIfNeeded(false);
    }
    artwork_->loadMusicArtworkIfNeeded(active, true);
    shownRows_ = musicSubmenuRows(musicPlayer, playlists_, &outputRows_, &shownRows_);
    builder_.applyRows(submenu_, shownRows_);
}

void MusicSection::showStateNow(const StateDocument& state)
{
    // The rest of the menu follows the state in place; the music rows are
    // put in again even when the player did not change (a playlist list that
    // arrived, a local output choice), each row kept that stays the same.
    // (When the in-place pass already shows the changed player, the rows
    // are not put in a second time.)
    redrawRows_ = true;
    builder_.updateSwitches(state);
    const QJsonValue music = builder_.currentState() ? builder_.currentState()->value(u"musicPlayer") : QJsonValue();
    if (itemShown() && music.isObject() && redrawRows_) {
        MenuRow row;
        row.data = effectiveMusicPlayer(music.toObject(), builder_.localActiveMusicPlayerId);
        updateItem(row);
    }
    redrawRows_ = false;
}

void MusicSection::finishRequest(const HubResult<void>& result)
{
    if (!result.ok() && !isCancellationError(result.error())) {
        MenuBuilder::showError(result.error());
    }
    if (const auto& refresh = builder_.refreshCallback()) {
        refresh();
    }
}

void MusicSection::runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload)
{
    const quint64 serial = held_.hold(action, player, payload, currentEpochMilliseconds());
    // The builder's state goes through the overlay again, the command over it.
    if (builder_.currentState()) {
        showStateNow(*builder_.currentState());
    }
    builder_.client().runMusicCommand(action, player, payload, this, [this, serial](HubResult<void> result) {
        held_.ended(serial, result.ok(), builder_.client().stateFetchesStarted());
        if (!result.ok() && builder_.currentState()) {
            // The rows go back to the hub's values at once.
            showStateNow(*builder_.currentState());
        }
        finishRequest(result);
    });
}

void MusicSection::chooseOutput(const QJsonObject& player, bool isActive)
{
    if (isActive) {
        if (const auto& refresh = builder_.refreshCallback()) {
            refresh();
        }
        return;
    }
    // The output rows stay as they are while the active output moves, so
    // the source is read here, from what the menu shows now (the local
    // choice included), before this choice changes it.
    QJsonObject routeSource = player;
    if (builder_.currentState()) {
        const QJsonObject music = effectiveMusicPlayer(object(builder_.currentState()->value(u"musicPlayer")),
                                                       builder_.localActiveMusicPlayerId);
        routeSource = outputRows_.routeSource(music.value(u"players"), object(music.value(u"activePlayer")));
    }
    const QString id = idText(player.value(u"id"));
    if (!id.isEmpty()) {
        builder_.localActiveMusicPlayerId = id;
        if (builder_.menu() && builder_.currentState()) {
            showStateNow(*builder_.currentState());
        }
    }
    runMusicTransfer(routeSource, player);
}

void MusicSection::runMusicTransfer(const QJsonObject& source, const QJsonObject& target)
{
    const quint64 generation = ++transferGeneration_;
    builder_.client().runMusicTransfer(source, target, this, [this, generation, target](HubResult<void> result) {
        // A newer transfer decides the output; this one's outcome is stale.
        if (generation == transferGeneration_) {
            if (result.ok()) {
                const QString id = idText(target.value(u"id"));
                if (id.isEmpty()) {
                    builder_.localActiveMusicPlayerId.reset();
                } else {
                    builder_.localActiveMusicPlayerId = id;
                }
            } else if (!isCancellationError(result.error())) {
                builder_.localActiveMusicPlayerId.reset();
                if (builder_.menu() && builder_.currentState()) {
                    showStateNow(*builder_.currentState());
                }
            }
        }
        finishRequest(result);
    });
}

void MusicSection::runListenLaterShuffle(const QJsonObject& target)
{
    builder_.client().shuffleListenLater(target, this, [this](HubResult<void> result) { finishRequest(result); });
}

void MusicSection::runMusicPlaylist(const QJsonObject& playlist, const QJsonObject& target)
{
    builder_.client().playMusicPlaylist(playlist, target, this,
                                        [this](HubResult<void> result) { finishRequest(result); });
}

void MusicSection::loadMusicPlaylistsIfNeeded(bool force)
{
    if (playlists_.loading || (!force && (playlists_.cache || playlists_.error))) {
        return;
    }
    playlists_.loading = true;
    playlists_.error.reset();
    builder_.client().fetchMusicPlaylists(this, [this](HubResult<JsonObjectList> result) {
        playlists_.loading = false;
        if (result.ok()) {
            playlists_.cache = result.value();
            playlists_.error.reset();
        } else {
            playlists_.error = QStringLiteral("Unable to load");
        }
        // The submenu shows the outcome at once, open or not.
        if (builder_.menu() && builder_.currentState()) {
            showStateNow(*builder_.currentState());
        }
        if (const auto& refresh = builder_.refreshCallback()) {
            refresh();
        }
    });
}

void registerMusicRows(MenuBuilder& builder)
{
    if (builder.findChild<MusicSection*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
        new MusicSection(builder);
    }
}

}  // namespace corvane::menubar
