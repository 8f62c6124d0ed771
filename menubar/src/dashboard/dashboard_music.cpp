// The Music tab: now playing, transport and volume of the active player, the
// outputs playback can move to, and the music commands and transfers with
// their projection and delayed refresh.
#include "dashboard/dashboard_view_controller.h"
#include "music/music_player_values.h"
#include "music/music_projection.h"
#include "platform/appearance.h"
#include "platform/symbol_catalogue.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/row_layout.h"
#include "widgets/stay_open_slider.h"

#include <QDateTime>
#include <QPushButton>

namespace corvane::menubar {

// Builds the tab from musicTabState(), so an output picked in the panel already shows as the
// active player before the hub confirms it. Without a music object, with "available" not true, or
// without an active player, the tab is a single message row.
DashboardRows DashboardViewController::musicRows() const
{
    DashboardRows rows;
    const StateDocument state = musicTabState();
    const QJsonValue musicValue = state.value(u"musicPlayer");
    const QJsonObject musicPlayer = object(musicValue);
    const QJsonValue activeValue = musicPlayer.value(u"activePlayer");
    if (!musicValue.isObject() || !boolValue(musicPlayer.value(u"available"), false) || !activeValue.isObject()) {
        rows.push_back(dashboardMessageRow(QStringLiteral("No music players"),
                                           QStringLiteral("Music Services has no available playback target.")));
        return rows;
    }
    const QJsonObject active = activeValue.toObject();
    auto playerRow = [&active](DashboardRowKind kind) {
        DashboardRow row;
        row.kind = kind;
        row.height = dashboardRowHeight(kind);
        row.object = active;
        return row;
    };
    rows.push_back(dashboardSectionRow(QStringLiteral("Now Playing")));
    rows.push_back(playerRow(DashboardRowKind::MusicNowPlaying));
    rows.push_back(playerRow(DashboardRowKind::MusicTransport));
    // A player that reports no numeric volume gets no slider, rather than one resting at the 0
    // that musicVolumeValue() falls back to.
    if (optionalDouble(active.value(u"volume"))) {
        rows.push_back(playerRow(DashboardRowKind::MusicVolume));
    }
    const JsonObjectList players = array(musicPlayer.value(u"players"));
    // Worked out from the full player list before the search narrows it, so the query has no
    // influence on where a transfer starts.
    const QJsonObject routeSource = musicRouteSource(players, active);
    JsonObjectList selected;
    for (const QJsonObject& player : players) {
        if (dashboardMatchesSearch(player, searchQuery_)) {
            selected.append(player);
        }
    }
    // Outputs are listed when at least two are left to choose from. The count is taken after the
    // search, so with three players and a query that matches one, the whole section goes.
    if (selected.size() >= 2) {
        rows.push_back(dashboardSectionRow(QStringLiteral("Outputs"), static_cast<int>(selected.size())));
        const QString activeKey = musicOutputKey(active);
        for (const QJsonObject& player : selected) {
            DashboardRow row;
            row.kind = DashboardRowKind::MusicOutput;
            row.height = dashboardRowHeight(row.kind);
            row.object = player;
            row.detail = routeSource;
            // Compares the keys and not the whole objects, since an entry in "players" and the
            // active player may differ in other fields.
            row.active = musicOutputKey(player) == activeKey;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

QWidget* DashboardViewController::musicNowPlayingRow(const QJsonObject& player)
{
    QWidget* row = rowView(66);
    badge(withAlpha(SystemColors::systemPurple(), Appearance::isDark() ? 0.32 : 0.18), QStringLiteral("music.note"),
          QPoint(18, 17), row);
    addRowLabel(row, musicNowPlayingTitle(player), QRectF(62, 34, 332, 18), 15, SystemColors::label(),
                QFont::DemiBold);
    addRowLabel(row, musicNowPlayingDetail(player), QRectF(62, 16, 332, 16), 12, SystemColors::secondaryLabel());
    return row;
}

QWidget* DashboardViewController::musicTransportRow(const QJsonObject& player)
{
    QWidget* row = rowView(52);
    for (const MusicTransportButton& button : musicTransportButtons(player)) {
        addMusicButton(button.symbol, button.action, player, button.frame, row, button.emphasized);
    }
    return row;
}

void DashboardViewController::addMusicButton(const QString& symbol, const QString& action, const QJsonObject& player,
                                             const QRect& frame, QWidget* to, bool emphasized)
{
    auto* button = new QPushButton(to);
    button->setFlat(false);
    button->setIcon(SymbolCatalogue::icon(symbol, emphasized ? SystemColors::label() : SystemColors::secondaryLabel()));
    button->setIconSize(emphasized ? QSize(18, 18) : QSize(14, 14));
    button->setProperty(SymbolCatalogue::kSymbolNameProperty, symbol);
    button->setAccessibleDescription(symbol);
    button->setAccessibleName(musicButtonAccessibilityLabel(action, player));
    // A click leaves the keyboard focus where it is, so a focused search field still has it when
    // the click re-renders the panel and focusedSearchCursor() looks for it.
    button->setFocusPolicy(Qt::NoFocus);
    placeInRow(button, frame);
    // The handler holds copies of the action and the player, so it acts on what the row showed
    // when it was made. The projection comes first so that the panel answers at once; the request
    // follows, and its result leads to a refresh that replaces the projection.
    target(button, [this, action, player] {
        projectMusicCommand(action, player, {});
        runMusicCommand(action, player, {});
    })->connectTo(button, &QAbstractButton::clicked);
}

QWidget* DashboardViewController::musicVolumeRow(const QJsonObject& player)
{
    QWidget* row = rowView(40);
    addRowLabel(row, QStringLiteral("Volume"), QRectF(58, 12, 72, 16), 12, SystemColors::secondaryLabel());
    auto* slider = new StayOpenSlider(row);
    slider->setRange(0, 100);
    slider->setDoubleValue(musicVolumeValue(player));
    slider->setContinuous(false);
    slider->setAccessibleName(QStringLiteral("Volume"));
    placeInRow(slider, QRectF(132, 8, 230, 22));
    // While this slider is dragged render() holds back, so the widget is not replaced under the
    // pointer.
    watchSlider(slider);
    QPointer<StayOpenSlider> weakSlider(slider);
    slider->setTarget(target(slider, [this, weakSlider, player] {
        if (!weakSlider) {
            return;
        }
        // One payload serves both the projection and the request, so the panel and the hub work
        // from the same whole number: a slider at 41.5 gives 42 in both.
        const QJsonObject payload = musicVolumePayload(weakSlider->doubleValue());
        projectMusicCommand(QStringLiteral("set_volume"), player, payload);
        runMusicCommand(QStringLiteral("set_volume"), player, payload);
    }));
    return row;
}

// The row has two click targets. The row itself goes through selectOutput() to move playback here,
// while the play button sends "resume" to this player and leaves the local choice of output alone.
QWidget* DashboardViewController::musicPlayerRow(const QJsonObject& player, bool active,
                                                 const QJsonObject& routeSource)
{
    auto* row = new ActionView;
    row->setFixedHeight(38);
    row->resize(kDashboardPanelWidth, 38);
    const QString label = string(player.value(u"label"), QStringLiteral("Music Player"));
    const QString description = musicOutputAccessibilityText(player, active);
    row->setToolTip(description);
    row->setAccessibleName(description);
    row->setAccessibilityRole(QAccessible::Button);
    row->setProperty("active", active);
    QPointer<DashboardViewController> self(this);
    row->onAction = [self, active, routeSource, player] {
        if (self) {
            self->selectOutput(active, routeSource, player);
        }
    };
    const bool dark = Appearance::isDark();
    const QColor color = active ? withAlpha(SystemColors::systemGreen(), dark ? 0.32 : 0.18)
                                : withAlpha(SystemColors::systemBlue(), dark ? 0.25 : 0.14);
    badge(color, musicOutputIconName(player, active), QPoint(18, 5), row);
    addRowLabel(row, label, QRectF(58, 10, 292, 18), 14, SystemColors::label(), QFont::Medium);
    auto* play = new QPushButton(row);
    play->setIcon(SymbolCatalogue::icon(QStringLiteral("play.fill"), SystemColors::label()));
    play->setIconSize(QSize(12, 12));
    play->setProperty(SymbolCatalogue::kSymbolNameProperty, QStringLiteral("play.fill"));
    play->setAccessibleName(QStringLiteral("Resume ") + label);
    play->setFocusPolicy(Qt::NoFocus);
    placeInRow(play, QRectF(362, 6, 30, 26));
    target(play, [this, player] {
        projectMusicCommand(QStringLiteral("resume"), player, {});
        runMusicCommand(QStringLiteral("resume"), player, {});
    })->connectTo(play, &QAbstractButton::clicked);
    return row;
}

// A click on the output that is already active just refreshes. For another one the choice is
// stored and rendered first, then the transfer is sent; runMusicTransfer() takes the choice back
// if it fails. A player without an id cannot be marked locally, but its transfer is still sent.
void DashboardViewController::selectOutput(bool active, const QJsonObject& routeSource, const QJsonObject& player)
{
    if (active) {
        refreshState();
        return;
    }
    const QString id = idText(player.value(u"id"));
    if (!id.isEmpty()) {
        localActiveMusicPlayerId_ = id;
        render();
    }
    runMusicTransfer(routeSource, player);
}

// Shows the expected effect of a command by replacing state_ with the projected document, which
// stands until a later fetch overwrites it. Where the command yields no projection, state_ and the
// panel stay as they are. The time is handed over in milliseconds since the epoch.
void DashboardViewController::projectMusicCommand(const QString& action, const QJsonObject& player,
                                                  const QJsonObject& payload)
{
    std::optional<StateDocument> projected = projectedMusicState(
        state_, action, player, payload, static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
    if (!projected) {
        return;
    }
    state_ = std::move(*projected);
    render();
}

void DashboardViewController::runMusicCommand(const QString& action, const QJsonObject& player,
                                              const QJsonObject& payload)
{
    client_.runMusicCommand(action, player, payload, this, [this](HubResult<void> result) {
        if (result.ok()) {
            // Stream events inside this window must not fetch at once: an answer from before the
            // command took effect would undo the projection. refreshFromStateStream() puts them
            // off to the deadline. Taking the maximum keeps a later deadline that is already set.
            deferStreamRefreshUntil_ = std::max(deferStreamRefreshUntil_, clock_.now() + kMusicRefreshDelay);
            clock_.schedule(kMusicRefreshDelay, this, [this] { refreshState(); });
            return;
        }
        // After a failure state_ may still hold the projection of a command that did not happen,
        // so the hub's state is fetched without the delay.
        showError(result.error());
        refreshState();
    });
}

// Moves playback from one player to another without projecting state_. The local trace of the move
// is the id that musicTabState() uses to override the hub's active player.
void DashboardViewController::runMusicTransfer(const QJsonObject& source, const QJsonObject& target)
{
    client_.runMusicTransfer(source, target, this, [this, target](HubResult<void> result) {
        if (result.ok()) {
            const QString id = idText(target.value(u"id"));
            // Without an id there is nothing to look up in the player list, so the active player
            // in state_ is shown.
            if (id.isEmpty()) {
                localActiveMusicPlayerId_.reset();
            } else {
                localActiveMusicPlayerId_ = id;
            }
            refreshState();
            return;
        }
        // The mark is dropped before the render, so the panel goes back to the active player in
        // state_ without waiting for the refresh.
        localActiveMusicPlayerId_.reset();
        render();
        showError(result.error());
        refreshState();
    });
}

}  // namespace corvane::menubar
