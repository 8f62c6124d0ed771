// PlayerCardView: the expanded now-playing panel (360 x 232), always dark.
//
// Playing mode: artwork, title, artist, a status line, a seek bar with
// position and duration, previous / play-pause / next and a volume bar.
// Stopped mode: "Nothing playing", "Start music in Corvane OS." and, when
// players can resume, a "Resume from…" pop-up with one entry per player id.
//
// The card never talks to the hub: it reports what the user does through its
// callbacks (onUserInteraction first, then the specific one) and shows the
// state of a running command through setCommandStatus. While a command is
// pending every control is disabled.
#pragma once

#include "hub/state_values.h"

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace corvane::menubar {

class ButtonTarget;
class ModernProgressView;
class MusicIconButton;
class NotchBackdrop;
class NotchArtworkTile;

// What configurePlaying shows; texts already formatted by the caller.
struct PlayerCardPlaying {
    QString title;
    QString artist;
    QImage artwork;  // null: the "music.note" placeholder
    bool isPlaying = false;
    QString source;
    bool canSeek = false;
    bool canSetVolume = false;
    bool canChangeTrack = false;
    bool canTogglePlayback = false;
    QString positionText;
    QString durationText;
    double progressFraction = 0;
    double volumeFraction = 0;
};

// The "Resume from…" pop-up; reports its list opening and closing.
class ResumeSourcePicker : public QComboBox {
    Q_OBJECT
public:
    explicit ResumeSourcePicker(QWidget* parent = nullptr);
    void showPopup() override;
    void hidePopup() override;
    bool isPopupOpen() const { return open_; }

signals:
    void popupOpened();
    void popupClosed();

private:
    bool open_ = false;
};

class PlayerCardView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerCardView(QWidget* parent = nullptr);
    ~PlayerCardView() override;

    std::function<void()> onPrevious;
    std::function<void()> onPlayPause;
    std::function<void()> onNext;
    std::function<void(double)> onSeek;
    std::function<void(double)> onVolume;
    std::function<void(const QString&)> onSelectPlayer;
    std::function<void()> onHoverEnter;
    std::function<void()> onHoverExit;
    std::function<void()> onUserInteraction;
    std::function<void(bool)> onInteractionChanged;

    void configurePlaying(const PlayerCardPlaying& content);
    // The players that can resume (notchResumablePlayers) fill the pop-up.
    // The same ids in the same order keep it as it is; while its list is
    // open a change waits until it closes.
    void configureStopped(const JsonObjectList& players);
    // TEXT absent keeps the status line's text. Red unless pending.
    void setCommandStatus(const std::optional<QString>& text, bool pending);

    bool isStoppedMode() const { return stoppedMode_; }
    bool isPending() const { return pending_; }

    // The parts, for tests.
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* artistLabel() const { return artistLabel_; }
    QLabel* sourceLabel() const { return sourceLabel_; }
    QLabel* positionLabel() const { return positionLabel_; }
    QLabel* durationLabel() const { return durationLabel_; }
    MusicIconButton* previousButton() const { return prevButton_; }
    MusicIconButton* playButton() const { return playButton_; }
    MusicIconButton* nextButton() const { return nextButton_; }
    ModernProgressView* seekBar() const { return progress_; }
    ModernProgressView* volumeBar() const { return volume_; }
    ResumeSourcePicker* sourcePicker() const { return sourcePicker_; }
    NotchArtworkTile* artworkTile() const { return artwork_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void layoutParts();
    void applyAvailability();
    void resumeSelectedSource(int index);
    void fillPicker(const QStringList& ids, const QStringList& titles);
    QStringList pickerIds() const;

    NotchBackdrop* vfx_ = nullptr;
    NotchArtworkTile* artwork_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* artistLabel_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    MusicIconButton* prevButton_ = nullptr;
    MusicIconButton* playButton_ = nullptr;
    MusicIconButton* nextButton_ = nullptr;
    ModernProgressView* progress_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QLabel* durationLabel_ = nullptr;
    QWidget* volumeIcon_ = nullptr;
    ModernProgressView* volume_ = nullptr;
    ResumeSourcePicker* sourcePicker_ = nullptr;
    QList<ButtonTarget*> buttonTargets_;
    // Entries that arrived while the pop-up's list was open.
    std::optional<std::pair<QStringList, QStringList>> deferredPicker_;
    bool stoppedMode_ = false;
    bool canSeek_ = false;
    bool canSetVolume_ = false;
    bool canChangeTrack_ = false;
    bool canTogglePlayback_ = false;
    bool pending_ = false;
};

// The card's artwork: a rounded tile with a faint fill, showing an image
// scaled to fit or the "music.note" symbol at its own size.
class NotchArtworkTile : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    explicit NotchArtworkTile(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    QImage image() const { return image_; }
    QString symbolName() const { return image_.isNull() ? QStringLiteral("music.note") : QString(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace corvane::menubar
