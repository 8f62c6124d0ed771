// NotchPlayerController: the now-playing panel at the top of the screen.
//
// Three states: hidden; compact, the 280 x 38 pill; expanded, the 360 x 232
// player card. The application delegate makes one controller, hands it every
// state document a refresh fetched (update), reads isVisible when it spaces
// refreshes, and hides it when the "Notch Player" switch goes off and when
// the application ends.
//
// The pointer resting 0.2 s on the pill opens the card, which folds back 1.2 s
// after the pointer leaves it unless something holds it open (the pointer,
// a drag or an open pop-up, a click that opened it, a running command, the
// keyboard focus). A click opens it and takes the keyboard focus, so Escape
// folds it. While something plays, the position advances every 0.5 s from the
// last state, without asking the hub.
//
// Commands from the card post "music/command" and then fetch "state"
// themselves, updating only the panel; one command at a time. The card shows
// a command's outcome at once and keeps it over the states it is given until
// the first state fetched after the command's request ended; a refused
// command puts it back at once. Artwork comes
// from the shared artwork cache, filled by one download at a time (the shown
// player's). Hiding the panel ends its downloads but not a command already
// sent, whose fetched state the panel takes in even while hidden; destroying
// the controller cancels both. Every reply and timer is checked against the
// controller's lifetime and a generation, so a stale one changes nothing.
#pragma once

#include "hub/hub_clock.h"
#include "hub/hub_request.h"
#include "hub/state_values.h"
#include "music/held_music_commands.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace corvane::menubar {

class CorvaneClient;
class MusicArtworkLoader;
class NotchCompactView;
class NotchPlayerWindow;
class PlayerCardView;

class NotchPlayerController : public QObject {
    Q_OBJECT
public:
    enum class State { hidden, compact, expanded };

    // CLOCK drives the hover, collapse and progress timers (default: the
    // system's monotonic clock).
    explicit NotchPlayerController(CorvaneClient& client, QObject* parent = nullptr, HubClock* clock = nullptr);
    ~NotchPlayerController() override;

    // Follows a fetched state document: shows, refreshes or hides the panel.
    void update(const StateDocument& state);
    void hide() { setState(State::hidden); }
    bool isVisible() const { return state_ != State::hidden; }

    State state() const { return state_; }
    // Does nothing when the state is unchanged (timers left alone).
    void setState(State state);

    // Milliseconds since 1970 for the position between refreshes (tests).
    void setWallClock(std::function<double()> clock) { wallClock_ = std::move(clock); }

    // What tests look at.
    NotchPlayerWindow* window() const { return window_.get(); }
    NotchCompactView* compactView() const;
    PlayerCardView* expandedView() const;
    const std::optional<QJsonObject>& player() const { return player_; }
    bool commandPending() const { return commandPending_; }
    const std::optional<QString>& commandError() const { return commandError_; }
    bool hasProgressTimer() const { return progressTimer_.isPending(); }
    bool hasHoverTimer() const { return hoverTimer_.isPending(); }
    bool hasCollapseTimer() const { return collapseTimer_.isPending(); }
    int runningArtworkDownloads() const;
    // How many times the shown player's texts were read from a state.
    int shownTextReads() const { return shownTextReads_; }

    static inline const QString kUpdatingText = QStringLiteral("Updating\u2026");
    static inline const QString kCommandFailedText = QStringLiteral("Couldn't update. Try again.");

private:
    // Reads the players and the one to show from STATE; false when it has
    // no music available.
    bool takePlayers(const StateDocument& state);
    // Shows the last state again with the commands held now.
    void showHeldCommands();
    void ensureCompact();
    void ensureExpanded();
    void showView(QWidget* view);
    void scheduleCollapse();
    bool somethingHoldsCardOpen() const;
    bool pointerInsidePanel() const;
    void refreshContent();
    void updateProgressTimer();
    void scheduleProgressTick();
    double currentPosition(const QJsonObject& player) const;
    QImage artworkFor(const QJsonObject& player) const;
    void applyFrame(State state, bool animated);
    void screenParamsChanged();
    void playerResignedKey();
    void openCardExplicitly();

    // Card callbacks.
    void performCommand(const QString& action, const QJsonObject& target, const QJsonObject& payload);
    void commandFinished(quint64 generation, std::optional<StateDocument> state);
    void cancelCommand();
    void seek(double fraction);
    void setVolume(double fraction);
    void selectPlayer(const QString& id);

    void loadArtwork(const QJsonObject& player);

    // The shown player's texts as the views show them (bounded), worked out
    // once per accepted state: the progress tick only moves the position.
    struct ShownTexts {
        bool hasContent = false;
        QString compactLine;
        QString title;
        QString artist;
        QString source;
    };
    static ShownTexts shownTextsOf(const std::optional<QJsonObject>& player);
    void cancelArtworkTasks(const QSet<QString>& keep);

    CorvaneClient& client_;
    HubClock& clock_;
    std::unique_ptr<NotchPlayerWindow> window_;
    QPointer<QWidget> container_;
    State state_ = State::hidden;
    std::optional<QJsonObject> player_;
    // The card's commands, held over the states; the last state's
    // "musicPlayer" as shown.
    HeldMusicCommands held_;
    std::optional<StateDocument> shownMusic_;
    std::optional<JsonObjectList> players_;
    ShownTexts shownTexts_;
    int shownTextReads_ = 0;
    QPointer<NotchCompactView> compactView_;
    QPointer<PlayerCardView> expandedView_;
    ScheduledCall progressTimer_;
    ScheduledCall hoverTimer_;
    ScheduledCall collapseTimer_;
    MusicArtworkLoader* artwork_ = nullptr;
    HubRequest commandTask_;
    quint64 commandGeneration_ = 0;
    bool commandPending_ = false;
    std::optional<QString> commandError_;
    bool pointerInside_ = false;
    bool interacting_ = false;
    bool openedExplicitly_ = false;
    std::function<double()> wallClock_;
    QList<QMetaObject::Connection> screenConnections_;
};

}  // namespace corvane::menubar
