/*
 * Turns fetched state documents into a small now-playing panel and turns clicks on that panel into
 * hub commands. update() lays held commands over the music part of a state, takePlayers() picks
 * the player to show and stores it with its texts, and setState() or refreshContent() then fills
 * the pill or the card from those members. performCommand() sends a command, fetches a new state
 * and feeds it back into update(), so command results reach the views by the same path as ordinary
 * refreshes. Three timers (hover, collapse, progress) move the panel between states and advance
 * the position; their callbacks test again whether the controller still exists before acting.
 */
#include "notch/notch_player_controller.h"

#include "hub/corvane_client.h"
#include "hub/runtime_diagnostics.h"
#include "menu/menu_model.h"
#include "notch/notch_compact_view.h"
#include "notch/notch_display_choice.h"
#include "music/music_artwork_loader.h"
#include "music/music_player_values.h"
#include "notch/notch_player_window.h"
#include "notch/player_card_view.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/motion.h"
#include "platform/screens.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::menubar {

namespace {

using namespace std::chrono_literals;

constexpr auto kHoverDelay = 200ms;
constexpr auto kCollapseDelay = 1200ms;
constexpr auto kProgressInterval = 500ms;
constexpr int kFadeMs = 120;
constexpr int kFrameAnimationMs = 220;

QString text(const QJsonObject& player, const char* key, const QString& fallback = {})
{
    return string(player.value(QLatin1String(key)), fallback);
}

// text(PLAYER, KEY) when the member is there; none where text() would give
// its fallback.
std::optional<QString> presentText(const QJsonObject& player, const char* key)
{
    return optionalString(player.value(QLatin1String(key)));
}

std::optional<double> number(const QJsonObject& player, const char* key)
{
    return optionalDouble(player.value(QLatin1String(key)));
}

// Lower-cased, so tests against "playing" ignore the hub's letter case. No player gives an empty
// string, which matches no playback state.
QString playbackOf(const std::optional<QJsonObject>& player)
{
    return player ? text(*player, "playback").toLower() : QString();
}

// 0 to 1; NaN counts as 0.
double clampUnit(double value)
{
    // NaN compares false with everything, so without its own test it would slip past both range
    // checks and be returned as it came.
    if (std::isnan(value) || value < 0) {
        return 0;
    }
    return value >= 1 ? 1 : value;
}

void setGauge(const char* name, double value)
{
    RuntimeDiagnostics::menuBar().gauge(QLatin1String(name), value);
}

// A capability flag of a player: its own entry, else its alias's, else the
// fallback; a missing or malformed "capabilities" gives the fallback.
bool capability(const QJsonObject& player, const QString& name, bool fallback)
{
    const QJsonValue capabilities = player.value(QStringLiteral("capabilities"));
    if (!capabilities.isObject()) {
        return fallback;
    }
    const QJsonObject flags = capabilities.toObject();
    // The test is for presence, not truth: an own entry of false settles the matter, so {"seek":
    // false, "canSeek": true} gives false and the alias is not consulted.
    if (const std::optional<bool> own = optionalBool(flags.value(name))) {
        return *own;
    }
    static const QHash<QString, QString> aliases{
        {QStringLiteral("seek"), QStringLiteral("canSeek")},
        {QStringLiteral("volume"), QStringLiteral("canSetVolume")},
        {QStringLiteral("mute"), QStringLiteral("canMute")},
        {QStringLiteral("changeTrack"), QStringLiteral("canChangeTrack")},
        {QStringLiteral("play"), QStringLiteral("canPlay")},
        {QStringLiteral("pause"), QStringLiteral("canPause")},
    };
    const auto alias = aliases.constFind(name);
    if (alias == aliases.constEnd()) {
        return fallback;
    }
    return optionalBool(flags.value(*alias)).value_or(fallback);
}

// Calendar time rather than the timers' clock, because currentPosition() subtracts a player's
// "lastUpdatedAt" from it.
double systemMillisecondsSince1970()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace

// Builds the window and an empty container but no view; the pill and the card are made when first
// shown. A clock passed in is kept by reference and has to outlive the controller.
NotchPlayerController::NotchPlayerController(CorvaneClient& client, QObject* parent, HubClock* clock)
    : QObject(parent)
    , client_(client)
    , clock_(clock != nullptr ? *clock : HubClock::system())
    , wallClock_(systemMillisecondsSince1970)
{
    // A finished cover shows at once: the views read it from the shared cache.
    artwork_ = new MusicArtworkLoader(client_.networkManager(), client_.baseURL(), [this] { refreshContent(); }, this);
    // The panel's downloads are not the menu's: only their cancellations
    // count, on the panel's own counter.
    MusicArtworkLoader::Diagnostics counted = MusicArtworkLoader::Diagnostics::none();
    counted.requestCancelled = QStringLiteral("notch_artwork_request_cancelled");
    artwork_->setDiagnostics(std::move(counted));
    window_ = std::make_unique<NotchPlayerWindow>();
    // The window owns the container as its Qt parent; container_ is a guarded pointer that turns
    // null if the window goes first.
    auto* container = new QWidget(window_.get());
    container->setObjectName(QStringLiteral("notchContainer"));
    container->setGeometry(window_->rect());
    container_ = container;

    QPointer<NotchPlayerController> self(this);
    window_->onDismiss = [self] {
        if (self) {
            self->openedExplicitly_ = false;
            self->setState(State::compact);
        }
    };
    // Gaining the keyboard needs no action here, as openCardExplicitly() asks for it. Losing it
    // removes one of the reasons the card stays open.
    connect(window_.get(), &NotchPlayerWindow::keyWindowChanged, this, [this](bool isKey) {
        if (!isKey) {
            playerResignedKey();
        }
    });

    // The panel moves with the screens: added, removed, resized.
    auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &NotchPlayerController::screenParamsChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &NotchPlayerController::screenParamsChanged);
    };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QScreen* screen : QGuiApplication::screens()) {
            watchScreen(screen);
        }
        // A screen plugged in later has none of the connections made in the loop above, so it gets
        // its own before the panel is placed again.
        connect(app, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
            watchScreen(screen);
            screenParamsChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &NotchPlayerController::screenParamsChanged);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &NotchPlayerController::screenParamsChanged);
    }
}

// The command and the timers stop before the window is taken down. The window's callback and
// signals are cut before hide(), because hiding could otherwise report a lost keyboard focus to a
// controller that is half destroyed.
NotchPlayerController::~NotchPlayerController()
{
    cancelCommand();
    cancelArtworkTasks({});
    progressTimer_.cancel();
    hoverTimer_.cancel();
    collapseTimer_.cancel();
    if (window_) {
        window_->onDismiss = nullptr;
        window_->disconnect(this);
        window_->hide();
    }
}

NotchCompactView* NotchPlayerController::compactView() const
{
    return compactView_.data();
}

PlayerCardView* NotchPlayerController::expandedView() const
{
    return expandedView_.data();
}

void NotchPlayerController::update(const StateDocument& state)
{
    // Every state goes through the held commands, also one that hides the
    // panel: a fetched state ends the holds of the requests that ended
    // before its fetch began. Only "musicPlayer" is kept.
    StateDocument music(QJsonObject{{QStringLiteral("musicPlayer"), state.value(QStringLiteral("musicPlayer"))}});
    // The reduced document is built from scratch and has no fetch number of its own. The number is
    // copied before overlaid() runs, since it tells which holds this state may end.
    music.setFetchNumber(state.fetchNumber());
    shownMusic_ = held_.overlaid(music);
    // The switch is tested first, so with the section off the players are not read and player_
    // keeps its last value. shownMusic_ has already been replaced by then, whatever the outcome.
    if (!tavrelSectionEnabled(QString::fromLatin1(tavrelNotchEnabledKey), false) || !takePlayers(*shownMusic_)) {
        setState(State::hidden);
        return;
    }
    // A visible panel is refreshed in place, because setState(compact) would fold a card the user
    // has open. The other branch needs no refresh of its own: setState() does one.
    if (isVisible()) {
        refreshContent();
    } else {
        setState(State::compact);
    }
}

// Returning false leaves players_, player_ and the texts untouched. Returning true does not
// promise a player: the choice can be empty, and the views then show their stopped form.
bool NotchPlayerController::takePlayers(const StateDocument& state)
{
    const QJsonValue musicValue = state.value(QStringLiteral("musicPlayer"));
    if (!musicValue.isObject() || !boolValue(musicValue.toObject().value(QStringLiteral("available")), false)) {
        return false;
    }
    const QJsonObject music = musicValue.toObject();
    players_ = array(music.value(QStringLiteral("players")));
    const QJsonValue activeValue = music.value(QStringLiteral("activePlayer"));
    const std::optional<QJsonObject> active
        = activeValue.isObject() ? std::optional<QJsonObject>(activeValue.toObject()) : std::nullopt;
    // player_ still holds the previous choice here and is handed over as such, so it must not be
    // reset before this call.
    std::optional<QJsonObject> shown = notchDisplayPlayer(active, *players_, player_);
    // The texts are read again only when the shown player changed: a repeated
    // state shares its objects with the last one, so the test is immediate
    // (a player read anew is compared, never copied).
    if (shown != player_) {
        shownTexts_ = shownTextsOf(shown);
        ++shownTextReads_;
    }
    // The texts are worked out above this move, since shown no longer holds the player afterwards.
    player_ = std::move(shown);
    if (player_) {
        loadArtwork(*player_);
    }
    return true;
}

void NotchPlayerController::showHeldCommands()
{
    // The last state shown goes through the held commands again.
    if (!shownMusic_) {
        return;
    }
    shownMusic_ = held_.overlaid(*shownMusic_);
    // While hidden, the overlaid document is stored but the players are not read from it; the next
    // update() does that.
    if (isVisible() && takePlayers(*shownMusic_)) {
        refreshContent();
    }
}

// state_ changes before any view work because refreshContent(), scheduleCollapse() and the timer
// callbacks read it. A real change drops both pointer timers, so a hover or collapse begun in the
// old state cannot fire in the new one.
void NotchPlayerController::setState(State next)
{
    if (next == state_) {
        return;
    }
    const State old = state_;
    state_ = next;
    hoverTimer_.cancel();
    collapseTimer_.cancel();

    switch (next) {
    case State::hidden:
        // These flags hold the card open, so they are cleared to keep an old click or drag from
        // pinning the next card. commandPending_ stays set, as its command is still running.
        pointerInside_ = false;
        interacting_ = false;
        openedExplicitly_ = false;
        progressTimer_.cancel();
        // A command already sent runs to its end (its state is kept for the
        // next showing); a cover nobody will see is not worth downloading.
        cancelArtworkTasks({});
        setGauge("notch_progress_timer_active", 0);
        setGauge("notch_visible", 0);
        window_->setAcceptsFocus(false);
        window_->orderOut();
        break;
    case State::compact:
        ensureCompact();
        showView(compactView_);
        window_->setAcceptsFocus(false);
        window_->setCornerRadius(12);
        // Coming from hidden, the panel is put in place without animation and before it is ordered
        // front, so it does not slide in from an old position. From the card it shrinks with
        // animation.
        applyFrame(State::compact, old != State::hidden);
        if (old == State::hidden) {
            window_->orderFront();
        }
        if (compactView_) {
            compactView_->setFocus(Qt::OtherFocusReason);
        }
        setGauge("notch_visible", 1);
        refreshContent();
        break;
    case State::expanded:
        ensureExpanded();
        showView(expandedView_);
        window_->setCornerRadius(18);
        applyFrame(State::expanded, true);
        setGauge("notch_visible", 1);
        refreshContent();
        // The cursor is read directly, as the card may open under a resting pointer.
        // scheduleCollapse() needs the answer: with the pointer elsewhere the countdown starts at
        // once.
        pointerInside_ = pointerInsidePanel();
        scheduleCollapse();
        break;
    }
}

// The pill is built once and reused. Its callbacks capture a guarded pointer, so a late event
// after the controller is gone does nothing.
void NotchPlayerController::ensureCompact()
{
    if (compactView_) {
        return;
    }
    auto* view = new NotchCompactView(container_);
    view->setGeometry(container_->rect());
    QPointer<NotchPlayerController> self(this);
    view->onHoverEnter = [self] {
        if (!self) {
            return;
        }
        self->hoverTimer_.cancel();
        self->hoverTimer_ = self->clock_.schedule(kHoverDelay, self, [self] {
            // The state is tested again when the delay ends, so the timer opens the card from the
            // pill and from no other state.
            if (self && self->state_ == State::compact) {
                self->setState(State::expanded);
            }
        });
    };
    view->onHoverExit = [self] {
        if (self) {
            self->hoverTimer_.cancel();
        }
    };
    view->onClick = [self] {
        if (self) {
            self->openCardExplicitly();
        }
    };
    compactView_ = view;
}

// Also works on a card that hovering already opened: setState() then returns early, but the card
// is still marked as opened by a click and takes the keyboard.
void NotchPlayerController::openCardExplicitly()
{
    hoverTimer_.cancel();
    setState(State::expanded);
    openedExplicitly_ = true;
    // Only a click lets the panel take the keyboard, so Escape reaches it.
    window_->setAcceptsFocus(true);
    window_->makeKeyAndOrderFront();
    if (expandedView_) {
        expandedView_->setFocus(Qt::OtherFocusReason);
    }
    // setState() ran before openedExplicitly_ was true and may have started the collapse
    // countdown, so it is stopped here.
    collapseTimer_.cancel();
}

void NotchPlayerController::ensureExpanded()
{
    if (expandedView_) {
        return;
    }
    auto* card = new PlayerCardView(container_);
    card->setGeometry(0, 0, kNotchExpandedSize.width(), kNotchExpandedSize.height());
    QPointer<NotchPlayerController> self(this);
    // Wraps a card callback so that it runs only with a living controller and a shown player. The
    // bodies, seek() and setVolume() rely on this and dereference player_ without a test.
    auto withPlayer = [self](auto body) {
        return [self, body](auto... args) {
            if (self && self->player_) {
                body(self.data(), args...);
            }
        };
    };
    card->onPrevious = withPlayer([](NotchPlayerController* c) {
        c->performCommand(QStringLiteral("previous"), *c->player_, {});
    });
    card->onPlayPause = withPlayer([](NotchPlayerController* c) {
        // Playback is read at the moment of the click, so the command follows the latest state.
        // Anything other than "playing", including a missing value, sends "resume".
        const bool playing = playbackOf(c->player_) == u"playing";
        c->performCommand(playing ? QStringLiteral("pause") : QStringLiteral("resume"), *c->player_, {});
    });
    card->onNext = withPlayer([](NotchPlayerController* c) {
        c->performCommand(QStringLiteral("next"), *c->player_, {});
    });
    card->onSeek = withPlayer([](NotchPlayerController* c, double f) { c->seek(f); });
    card->onVolume = withPlayer([](NotchPlayerController* c, double f) { c->setVolume(f); });
    card->onHoverEnter = [self] {
        if (self) {
            self->pointerInside_ = true;
            self->collapseTimer_.cancel();
        }
    };
    // Leaving the card ends the hold a click gave it, but the keyboard focus from that click still
    // counts. Such a card folds after playerResignedKey() starts the countdown, not 1.2 s after
    // the pointer leaves.
    card->onHoverExit = [self] {
        if (self) {
            self->pointerInside_ = false;
            self->openedExplicitly_ = false;
            self->scheduleCollapse();
        }
    };
    // Stops a running countdown without starting a new one; the next hover exit, end of a drag,
    // loss of focus or finished command does that.
    card->onUserInteraction = [self] {
        if (self) {
            self->collapseTimer_.cancel();
        }
    };
    card->onInteractionChanged = [self](bool active) {
        if (!self) {
            return;
        }
        self->interacting_ = active;
        if (active) {
            self->collapseTimer_.cancel();
        } else {
            self->scheduleCollapse();
        }
    };
    card->onSelectPlayer = [self](const QString& id) {
        if (self) {
            self->selectPlayer(id);
        }
    };
    expandedView_ = card;
}

// Makes one child of the container visible and fades it in. The siblings are hidden, not deleted,
// so they keep their content for the next switch.
void NotchPlayerController::showView(QWidget* view)
{
    if (view == nullptr) {
        return;
    }
    for (QWidget* child : container_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != view) {
            child->hide();
        }
    }
    view->setGeometry(container_->rect());
    view->show();
    view->raise();
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0);
    // The view takes ownership of the effect and deletes the one it had, which may belong to a
    // fade still running.
    view->setGraphicsEffect(effect);
    QPointer<QWidget> faded(view);
    animateValue(view, "fade", 0.0, 1.0, reduceMotion() ? 0 : kFadeMs, CubicTiming::linear(),
                 [faded, effect](const QVariant& value) {
                     // Pointers are compared without touching the effect: if another showView()
                     // replaced it, this effect is already deleted and the old fade must leave the
                     // view alone.
                     if (!faded || faded->graphicsEffect() != effect) {
                         return;
                     }
                     if (value.toDouble() >= 1.0) {
                         // Painting without the effect is cheaper once the fade is done.
                         faded->setGraphicsEffect(nullptr);
                     } else {
                         effect->setOpacity(value.toDouble());
                     }
                 });
}

// A state other than expanded also counts as held, which makes scheduleCollapse() do nothing for
// the pill or a hidden panel, so callers need not check the state.
bool NotchPlayerController::somethingHoldsCardOpen() const
{
    return state_ != State::expanded || pointerInside_ || interacting_ || openedExplicitly_ || commandPending_
           || window_->isKeyWindow();
}

bool NotchPlayerController::pointerInsidePanel() const
{
    if (!container_ || !window_->isVisible()) {
        return false;
    }
    return container_->rect().contains(container_->mapFromGlobal(QCursor::pos()));
}

void NotchPlayerController::scheduleCollapse()
{
    collapseTimer_.cancel();
    if (somethingHoldsCardOpen()) {
        return;
    }
    QPointer<NotchPlayerController> self(this);
    collapseTimer_ = clock_.schedule(kCollapseDelay, this, [self] {
        // The conditions are tested when the timer is set and again when it fires, as a command or
        // drag may have begun in between. The cursor position is also read afresh, which covers a
        // hover event that never came.
        if (!self || self->somethingHoldsCardOpen() || self->pointerInsidePanel()) {
            return;
        }
        self->setState(State::compact);
    });
}

void NotchPlayerController::refreshContent()
{
    const bool isPlaying = playbackOf(player_) == u"playing";
    if (player_ && shownTexts_.hasContent) {
        const QJsonObject& player = *player_;
        // The volume may belong to another player than the one shown. setVolume() makes the same
        // choice, so the slider shows the level it changes.
        const QJsonObject owner = notchVolumePlayer(player, players_.value_or(JsonObjectList{}));
        const double duration = musicDuration(player);
        // At 45000 ms of 180000 ms the bar stands at 0.25. An unknown or zero duration gives 0 and
        // avoids the division.
        const double fraction = duration > 0 ? clampUnit(currentPosition(player) / duration) : 0.0;
        if (state_ == State::compact && compactView_) {
            compactView_->setTrackTitle(shownTexts_.compactLine);
            compactView_->setArtworkImage(artworkFor(player));
            compactView_->setProgressFraction(fraction);
            compactView_->setIsPlaying(isPlaying);
        } else if (state_ == State::expanded && expandedView_) {
            PlayerCardPlaying content;
            content.title = shownTexts_.title;
            content.artist = shownTexts_.artist;
            content.artwork = artworkFor(player);
            content.isPlaying = isPlaying;
            content.source = shownTexts_.source;
            content.canSeek = capability(player, QStringLiteral("seek"), true) && duration > 0;
            // Without a capability flag, a reported volume level is taken as the sign that it can
            // be set.
            content.canSetVolume = capability(owner, QStringLiteral("volume"), number(owner, "volume").has_value());
            content.canChangeTrack = capability(player, QStringLiteral("changeTrack"), true);
            // The flag asked for is that of the action the button would send now: "pause" while
            // playing, otherwise "play".
            content.canTogglePlayback
                = capability(player, isPlaying ? QStringLiteral("pause") : QStringLiteral("play"), true);
            // currentPosition() returns 0 for a missing position, so presence is tested here to
            // show dashes instead of a false start time.
            content.positionText = number(player, "positionMs") ? formatDuration(currentPosition(player))
                                                                : QStringLiteral("\u2013:\u2013");
            content.durationText = duration > 0 ? formatDuration(duration) : QStringLiteral("\u2013:\u2013");
            content.progressFraction = fraction;
            const std::optional<double> volume = number(owner, "volume");
            // The hub's 0 to 100 becomes 0 to 1: 40 gives 0.4, 150 is held at 1, and a missing or
            // negative level gives 0.
            content.volumeFraction = volume && *volume >= 0 ? std::min(*volume / 100.0, 1.0) : 0.0;
            expandedView_->configurePlaying(content);
        }
    } else {
        if (state_ == State::expanded && expandedView_) {
            expandedView_->configureStopped(players_.value_or(JsonObjectList{}));
        } else if (state_ == State::compact && compactView_) {
            compactView_->setTrackTitle(QStringLiteral("Nothing playing"));
            compactView_->setArtworkImage(QImage());
            compactView_->setProgressFraction(0);
            compactView_->setIsPlaying(false);
        }
    }
    // Runs for the pill too once a card exists, so a card kept in the background has the right
    // status when it is shown again.
    if (expandedView_) {
        if (commandPending_) {
            expandedView_->setCommandStatus(kUpdatingText, true);
        } else {
            expandedView_->setCommandStatus(commandError_, false);
        }
    }
    updateProgressTimer();
}

// With title "Song", no artist, subtitle "Live" and label "Radio", the pill reads "Song · Live"
// and the card shows "Song", "Live" and source "Radio".
NotchPlayerController::ShownTexts NotchPlayerController::shownTextsOf(const std::optional<QJsonObject>& player)
{
    ShownTexts shown;
    if (!player || !notchHasContent(*player)) {
        return shown;
    }
    shown.hasContent = true;
    // Each member is read once (a long text costs a copy per read), and one
    // that only stands in for a missing member is read only then.
    const std::optional<QString> title = presentText(*player, "title");
    const std::optional<QString> artist = presentText(*player, "artist");
    const std::optional<QString> subtitle = artist ? std::nullopt : presentText(*player, "subtitle");
    const std::optional<QString> label = presentText(*player, "label");
    const QString artistOrSubtitle = artist ? *artist : subtitle.value_or(QString());

    const QString lineTitle = boundedDisplayText(title.value_or(QString()));
    const QString lineArtist = boundedDisplayText(artistOrSubtitle);
    shown.compactLine = lineTitle;
    if (!lineTitle.isEmpty() && !lineArtist.isEmpty()) {
        // Bounded a second time, because two texts within the limit can exceed it once joined.
        shown.compactLine = boundedDisplayText(lineTitle + QStringLiteral(" \u00B7 ") + lineArtist);
    } else if (lineTitle.isEmpty()) {
        shown.compactLine = lineArtist;
    }
    // The label replaces a missing title, not an empty one: a title present as "" stays empty. The
    // artist line follows the same rule, with the subtitle tried before the label.
    shown.title = title ? lineTitle : boundedDisplayText(label.value_or(QStringLiteral("Music")));
    shown.artist = artist || subtitle ? lineArtist : boundedDisplayText(label.value_or(QString()));
    shown.source = boundedDisplayText(label.value_or(QStringLiteral("Music")));
    return shown;
}

void NotchPlayerController::updateProgressTimer()
{
    if (isVisible() && playbackOf(player_) == u"playing") {
        // A tick already waiting is left alone. Restarting it on every refresh would let frequent
        // states push it back again and again.
        if (progressTimer_.isPending()) {
            return;
        }
        scheduleProgressTick();
        setGauge("notch_progress_timer_active", 1);
        return;
    }
    progressTimer_.cancel();
    setGauge("notch_progress_timer_active", 0);
}

// The next tick is set before the refresh so that updateProgressTimer() finds it waiting and can
// cancel it once playback stops. In the opposite order, the tick set afterwards would survive that
// cancellation.
void NotchPlayerController::scheduleProgressTick()
{
    QPointer<NotchPlayerController> self(this);
    progressTimer_ = clock_.schedule(kProgressInterval, this, [self] {
        if (!self) {
            return;
        }
        // Repeats: the next tick is due before this one renders.
        self->scheduleProgressTick();
        self->refreshContent();
    });
}

// Estimates the position now, in milliseconds. With positionMs 30000, lastUpdatedAt 1000000 and
// the clock at 1004500 the result is 34500, or 32000 if the track lasts 32000. A paused player, or
// one without a timestamp, keeps its reported position.
double NotchPlayerController::currentPosition(const QJsonObject& player) const
{
    const double duration = musicDuration(player);
    const std::optional<double> positionMs = number(player, "positionMs");
    double position = positionMs && *positionMs >= 0 ? *positionMs : 0;
    const std::optional<double> updatedAt = number(player, "lastUpdatedAt");
    if (positionMs && playbackOf(player) == u"playing" && updatedAt && *updatedAt > 0) {
        const double elapsed = wallClock_() - *updatedAt;
        // A timestamp ahead of this clock gives a negative span, which is ignored so the position
        // does not run backwards.
        if (elapsed >= 0) {
            position += elapsed;
        }
    }
    return duration > 0 ? std::min(position, duration) : position;
}

// Looks in the cache and starts no download. Until the cover is there the views get what the cache
// gives; the loader's callback then refreshes them.
QImage NotchPlayerController::artworkFor(const QJsonObject& player) const
{
    const QString key = MusicArtworkLoader::musicArtworkKey(player);
    if (key.isEmpty()) {
        return {};
    }
    return artwork_->cache().image(key);
}

void NotchPlayerController::applyFrame(State state, bool animated)
{
    const std::optional<QRect> frame = notchPanelFrame(
        state == State::expanded ? NotchPanelSize::expanded : NotchPanelSize::compact, screenProvider().screens());
    // With no frame to be had from the screens, the panel stays where it is.
    if (!frame) {
        return;
    }
    QPointer<NotchPlayerWindow> window(window_.get());
    QPointer<QWidget> container(container_);
    auto place = [window, container](const QRect& rect) {
        if (!window) {
            return;
        }
        window->setGeometry(rect);
        if (container) {
            container->setGeometry(window->rect());
            for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Hidden children are skipped because showView() sizes a view when it brings it
                // back.
                if (child->isVisible()) {
                    child->setGeometry(container->rect());
                }
            }
        }
    };
    const int duration = animated && window_->isVisible() && !reduceMotion() ? kFrameAnimationMs : 0;
    // The animation starts from the present geometry, so a change of mind halfway continues from
    // where the panel stands.
    animateValue(window_.get(), "frame", QVariant(window_->geometry()), QVariant(*frame), duration,
                 CubicTiming::easeOut(), [place](const QVariant& value) { place(value.toRect()); });
}

void NotchPlayerController::screenParamsChanged()
{
    if (isVisible()) {
        applyFrame(state_, false);
    }
}

void NotchPlayerController::playerResignedKey()
{
    openedExplicitly_ = false;
    scheduleCollapse();
}

void NotchPlayerController::seek(double fraction)
{
    // A copy is needed: for a seek, performCommand() reaches takePlayers(), which replaces player_
    // while the target is still in use.
    const QJsonObject player = *player_;
    const double duration = musicDuration(player);
    if (duration <= 0 || !capability(player, QStringLiteral("seek"), true)) {
        return;
    }
    // Not rounded: the hub gets the exact place on the bar.
    const double positionMs = clampUnit(fraction) * duration;
    performCommand(QStringLiteral("seek"), player, QJsonObject{{QStringLiteral("positionMs"), positionMs}});
}

void NotchPlayerController::setVolume(double fraction)
{
    // The slider shows the volume owner's level, so the owner is what it sets.
    const QJsonObject owner = notchVolumePlayer(*player_, players_.value_or(JsonObjectList{}));
    if (!capability(owner, QStringLiteral("volume"), number(owner, "volume").has_value())) {
        return;
    }
    // The reverse of the scaling in refreshContent(): 0.4 on the slider sends 40.
    const double volume = clampUnit(fraction) * 100.0;
    performCommand(QStringLiteral("set_volume"), owner, QJsonObject{{QStringLiteral("volume"), volume}});
}

// The id is looked up again among the players that can be resumed now, so one that has since gone
// sends nothing. If ids repeat, the first match is used.
void NotchPlayerController::selectPlayer(const QString& id)
{
    if (!players_) {
        return;
    }
    for (const QJsonObject& candidate : notchResumablePlayers(*players_)) {
        if (text(candidate, "id") == id) {
            performCommand(QStringLiteral("resume"), candidate, {});
            return;
        }
    }
}

void NotchPlayerController::performCommand(const QString& action, const QJsonObject& target,
                                           const QJsonObject& payload)
{
    // A command given while another runs is dropped, not queued.
    if (commandPending_) {
        return;
    }
    commandPending_ = true;
    commandError_.reset();
    collapseTimer_.cancel();
    // A bar the user set (volume, position) keeps the user's value until the
    // first state fetched after the request ended. Nothing else is projected:
    // the buttons show the hub's state, as the card shows "Updating…".
    std::optional<quint64> held;
    if (action == u"set_volume" || action == u"seek") {
        held = held_.hold(action, target, payload, wallClock_());
        showHeldCommands();
    }
    // Needed for the actions without a hold, and to put the updating status on the card.
    refreshContent();
    const quint64 generation = ++commandGeneration_;
    commandTask_
        = client_.runMusicCommand(action, target, payload, this, [this, generation, held](HubResult<void> sent) {
              // The hold is closed before the generation test, so a reply that is otherwise
              // ignored still releases it. The fetch count is read before fetchState() below,
              // which lets that fetch count as begun after the request ended.
              if (held) {
                  held_.ended(*held, sent.ok(), client_.stateFetchesStarted());
              }
              if (generation != commandGeneration_) {
                  return;
              }
              if (!sent) {
                  // The controls go back to the hub's values at once.
                  showHeldCommands();
                  commandFinished(generation, std::nullopt);
                  return;
              }
              // Replaces the finished request's handle, so cancelCommand() now reaches the fetch.
              // If the fetch fails, the user sees the error text although the hub accepted the
              // command.
              commandTask_ = client_.fetchState(this, [this, generation](HubResult<StateDocument> fetched) {
                  if (fetched) {
                      commandFinished(generation, std::move(fetched).value());
                  } else {
                      commandFinished(generation, std::nullopt);
                  }
              });
          });
}

void NotchPlayerController::commandFinished(quint64 generation, std::optional<StateDocument> state)
{
    if (generation != commandGeneration_ || !commandPending_) {
        return;
    }
    // Cleared before update(), whose refresh would otherwise still show the command as running,
    // and before scheduleCollapse(), which a pending command blocks.
    commandPending_ = false;
    commandTask_ = HubRequest();
    if (state) {
        update(*state);
    } else {
        commandError_ = kCommandFailedText;
        refreshContent();
    }
    // The command may have been the last thing holding the card open, so the countdown gets its
    // chance now. If update() hid the panel, this does nothing.
    scheduleCollapse();
}

void NotchPlayerController::cancelCommand()
{
    // The generation moves on before the cancellation, so a reply that still arrives fails the
    // test in its callback.
    ++commandGeneration_;
    commandTask_.cancel();
    commandTask_ = HubRequest();
    commandPending_ = false;
}

void NotchPlayerController::loadArtwork(const QJsonObject& player)
{
    // Only the shown player's cover downloads; any other download ends now.
    const QString key = MusicArtworkLoader::musicArtworkKey(player);
    // A player without an artwork key keeps nothing, so all running downloads end.
    cancelArtworkTasks(key.isEmpty() ? QSet<QString>{} : QSet<QString>{key});
    artwork_->loadMusicArtworkIfNeeded(player, false);
}

void NotchPlayerController::cancelArtworkTasks(const QSet<QString>& keep)
{
    artwork_->cancelMusicArtworkTasks(keep);
}

int NotchPlayerController::runningArtworkDownloads() const
{
    return static_cast<int>(artwork_->runningKeys().size());
}

}  // namespace corvane::menubar
