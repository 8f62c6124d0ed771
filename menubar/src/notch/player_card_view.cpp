/*
 * Builds the card's child widgets, fills them from the caller's data and hands user actions back
 * through callbacks. configurePlaying() and configureStopped() set the mode and contents, then
 * both run applyAvailability() and layoutParts(), which derive enabled state, geometry and
 * visibility from the stored fields. Code that changes one of those fields therefore has to run
 * the matching step afterwards. The resume list needs extra care: it is not rebuilt while open, so
 * new entries are parked in deferredPicker_ and applied from the event loop after it closes.
 */
#include "notch/player_card_view.h"

#include "notch/notch_backdrop.h"
#include "notch/notch_display_choice.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"
#include "widgets/button_target.h"
#include "widgets/modern_progress_view.h"
#include "widgets/music_icon_button.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>

namespace corvane::menubar {

namespace {

// Text of entry 0, a disabled heading and not a player; real players start at index 1.
const QString kResumeTitle = QStringLiteral("Resume from\u2026");
constexpr int kPlaceholderPoints = 24;

}  // namespace

ResumeSourcePicker::ResumeSourcePicker(QWidget* parent)
    : QComboBox(parent)
{
}

void ResumeSourcePicker::showPopup()
{
    // Set before the signal and before the list appears, so isPopupOpen() is already true for
    // slots and for a configureStopped() call that arrives meanwhile.
    open_ = true;
    emit popupOpened();
    QComboBox::showPopup();
}

void ResumeSourcePicker::hidePopup()
{
    QComboBox::hidePopup();
    // hidePopup() can be called when no list is open. The flag keeps popupClosed to one emission
    // per opening, and it is cleared first so that slots see the list as closed.
    if (open_) {
        open_ = false;
        emit popupClosed();
    }
}

NotchArtworkTile::NotchArtworkTile(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NotchArtworkTile::setImage(const QImage& image)
{
    image_ = image;
    // The description carries the symbol's name while the placeholder is drawn and is emptied once
    // there is a real image.
    setAccessibleDescription(image.isNull() ? QStringLiteral("music.note") : QString());
    update();
}

void NotchArtworkTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(tile);
    painter.fillRect(rect(), QColor(255, 255, 255, 20));
    if (!image_.isNull()) {
        // The whole image stays visible and is centred, with the faint fill showing beside it. In
        // a 72 x 72 tile, a 300 x 150 image becomes 72 x 36 and is drawn at (0, 18). Smaller
        // images are enlarged the same way.
        const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, image_);
        return;
    }
    const QSize symbolSize(kPlaceholderPoints, kPlaceholderPoints);
    // The symbol is requested in device pixels to stay sharp: at a ratio of 2 it is 48 x 48, then
    // drawn into a 24 x 24 target, which starts at (24, 24) in a 72 x 72 tile.
    const QImage symbol = SymbolCatalogue::image(QStringLiteral("music.note"), symbolSize * devicePixelRatioF(),
                                                 NotchColors::secondaryLabel());
    const QRect target(QPoint((width() - symbolSize.width()) / 2, (height() - symbolSize.height()) / 2), symbolSize);
    painter.drawImage(target, symbol);
}

PlayerCardView::PlayerCardView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("notch-card"));
    applyNotchPalette(this);
    // The card can hold the focus while its buttons, bars and picker refuse it, so clicking one of
    // them does not move the focus. The card handles no keys itself, so they pass on to its
    // parent.
    setFocusPolicy(Qt::StrongFocus);

    // Created before the other children, which puts it at the bottom of the stacking order;
    // created later, it would cover them.
    vfx_ = new NotchBackdrop(this);
    vfx_->setCornerRadius(18);

    artwork_ = new NotchArtworkTile(this);
    artwork_->setObjectName(QStringLiteral("notch-artwork"));
    // Sets the placeholder's accessible description from the start.
    artwork_->setImage(QImage());

    titleLabel_ = makeNotchLabel(this, QStringLiteral("notch-title"), 14, QFont::DemiBold, NotchColors::label());
    artistLabel_ = makeNotchLabel(this, QStringLiteral("notch-artist"), 12, QFont::Normal, NotchColors::secondaryLabel());
    sourceLabel_ = makeNotchLabel(this, QStringLiteral("notch-status"), 10, QFont::Normal, NotchColors::secondaryLabel());

    prevButton_ = new MusicIconButton(QStringLiteral("backward.end.fill"), QRect(), false, std::nullopt, this);
    playButton_ = new MusicIconButton(QStringLiteral("play.fill"), QRect(), true, std::nullopt, this);
    nextButton_ = new MusicIconButton(QStringLiteral("forward.end.fill"), QRect(), false, std::nullopt, this);
    const struct {
        MusicIconButton* button;
        const char* label;
        const char* id;
        double points;
        // A pointer to the member, not a copy of the function: the callback is looked up at click
        // time, so it may be assigned or replaced after construction.
        std::function<void()> PlayerCardView::*callback;
    } buttons[] = {
        {prevButton_, "Previous", "notch-previous", 13, &PlayerCardView::onPrevious},
        {playButton_, "Play", "notch-play", 16, &PlayerCardView::onPlayPause},
        {nextButton_, "Next", "notch-next", 13, &PlayerCardView::onNext},
    };
    // Becomes null when the card is destroyed, which lets the lambdas stored in other objects
    // detect that.
    QPointer<PlayerCardView> self(this);
    for (const auto& entry : buttons) {
        entry.button->setAccessibleName(QLatin1String(entry.label));
        entry.button->setToolTip(QLatin1String(entry.label));
        entry.button->setObjectName(QLatin1String(entry.id));
        entry.button->setSymbolPointSize(entry.points);
        entry.button->setFocusPolicy(Qt::NoFocus);
        // Copied out because the table is local to the constructor, while the lambda lives on.
        auto callback = entry.callback;
        auto* target = new ButtonTarget(
            [self, callback] {
                if (!self) {
                    return;
                }
                if (self->onUserInteraction) {
                    self->onUserInteraction();
                }
                if (auto& specific = (*self).*callback) {
                    specific();
                }
            },
            this);
        target->connectTo(entry.button, &QAbstractButton::clicked);
        buttonTargets_.append(target);
    }

    progress_ = new ModernProgressView(this);
    progress_->setObjectName(QStringLiteral("notch-seek"));
    progress_->setAccessibleName(QStringLiteral("Seek"));
    volume_ = new ModernProgressView(this);
    volume_->setObjectName(QStringLiteral("notch-volume"));
    volume_->setAccessibleName(QStringLiteral("Volume"));
    for (ModernProgressView* bar : {progress_, volume_}) {
        bar->setFocusPolicy(Qt::NoFocus);
        // Both bars report through the same callback, so the receiver learns that a drag is going
        // on but not on which bar.
        bar->onInteractionChanged = [self](bool active) {
            if (self && self->onInteractionChanged) {
                self->onInteractionChanged(active);
            }
        };
    }
    progress_->onSeek = [self](double value) {
        if (!self) {
            return;
        }
        if (self->onUserInteraction) {
            self->onUserInteraction();
        }
        if (self->onSeek) {
            self->onSeek(value);
        }
    };
    volume_->onSeek = [self](double value) {
        if (!self) {
            return;
        }
        if (self->onUserInteraction) {
            self->onUserInteraction();
        }
        if (self->onVolume) {
            self->onVolume(value);
        }
    };

    positionLabel_ = makeNotchLabel(this, QStringLiteral("notch-position"), 10, QFont::Normal,
                                    NotchColors::secondaryLabel());
    durationLabel_ = makeNotchLabel(this, QStringLiteral("notch-duration"), 10, QFont::Normal,
                                    NotchColors::secondaryLabel());
    for (QLabel* label : {positionLabel_, durationLabel_}) {
        QFont font = label->font();
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        label->setFont(font);
    }
    durationLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setNotchLabelText(positionLabel_, QStringLiteral("0:00"));
    setNotchLabelText(durationLabel_, QStringLiteral("0:00"));

    auto* speaker = new SymbolImageView(QStringLiteral("speaker.wave.2.fill"), NotchColors::secondaryLabel(), this);
    speaker->setObjectName(QStringLiteral("notch-volume-icon"));
    speaker->setAttribute(Qt::WA_TransparentForMouseEvents);
    volumeIcon_ = speaker;

    sourcePicker_ = new ResumeSourcePicker(this);
    sourcePicker_->setObjectName(QStringLiteral("notch-resume-source"));
    sourcePicker_->setAccessibleName(QStringLiteral("Resume from"));
    sourcePicker_->setFocusPolicy(Qt::NoFocus);
    // activated is emitted for a user's choice and not for setCurrentIndex(), so resetting the
    // index in code does not start another resume.
    connect(sourcePicker_, &QComboBox::activated, this, &PlayerCardView::resumeSelectedSource);
    connect(sourcePicker_, &ResumeSourcePicker::popupOpened, this, [this] {
        if (onInteractionChanged) {
            onInteractionChanged(true);
        }
    });
    connect(sourcePicker_, &ResumeSourcePicker::popupClosed, this, [this] {
        if (deferredPicker_) {
            // Rebuilt once the list is closed, from the event loop: the pop-up
            // is still inside its own closing.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again because things may have changed before this runs. If the list
                    // was reopened, the entries stay parked until its next close; if they were
                    // dropped meanwhile, there is nothing to do.
                    if (deferredPicker_ && !sourcePicker_->isPopupOpen()) {
                        // Copies both lists, since the reset on the next line destroys the stored
                        // pair.
                        const auto [ids, titles] = *deferredPicker_;
                        deferredPicker_.reset();
                        fillPicker(ids, titles);
                        applyAvailability();
                        layoutParts();
                    }
                },
                Qt::QueuedConnection);
        }
        if (onInteractionChanged) {
            onInteractionChanged(false);
        }
    });
    // The card starts in playing mode with its capability flags false, so the transport buttons
    // and both bars are visible but disabled until configurePlaying() runs.
    layoutParts();
    applyAvailability();
}

PlayerCardView::~PlayerCardView() = default;

void PlayerCardView::configurePlaying(const PlayerCardPlaying& content)
{
    stoppedMode_ = false;
    // The flags are stored and not applied directly, because applyAvailability() combines them
    // with pending_. A content refresh during a running command thus does not re-enable anything.
    canSeek_ = content.canSeek;
    canSetVolume_ = content.canSetVolume;
    canChangeTrack_ = content.canChangeTrack;
    canTogglePlayback_ = content.canTogglePlayback;
    setNotchLabelText(titleLabel_, content.title);
    setNotchLabelText(artistLabel_, content.artist);
    setNotchLabelText(sourceLabel_, content.source);
    artwork_->setImage(content.artwork);
    const QString playLabel = content.isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play");
    // Symbol and label name what a click will do, not the current state: "Pause" while playing.
    playButton_->setSymbol(content.isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    playButton_->setAccessibleName(playLabel);
    playButton_->setToolTip(playLabel);
    progress_->setProgress(content.progressFraction);
    volume_->setProgress(content.volumeFraction);
    setNotchLabelText(positionLabel_, content.positionText);
    setNotchLabelText(durationLabel_, content.durationText);
    applyAvailability();
    layoutParts();
}

void PlayerCardView::configureStopped(const JsonObjectList& players)
{
    // The capability flags keep their old values here; the controls they govern are hidden in this
    // mode, and configurePlaying() overwrites them.
    stoppedMode_ = true;
    setNotchLabelText(titleLabel_, QStringLiteral("Nothing playing"));
    setNotchLabelText(artistLabel_, QStringLiteral("Start music in Corvane OS."));
    titleLabel_->setToolTip(QString());
    artistLabel_->setToolTip(QString());
    setNotchLabelText(sourceLabel_, QString());
    artwork_->setImage(QImage());

    QStringList ids;
    QStringList titles;
    for (const QJsonObject& player : notchResumablePlayers(players)) {
        // Both lists grow together; fillPicker() relies on equal lengths when it pairs them by
        // index.
        ids.append(string(player.value(QStringLiteral("id"))));
        titles.append(boundedDisplayText(string(player.value(QStringLiteral("label")), QStringLiteral("Music"))));
    }
    if (sourcePicker_->isPopupOpen()) {
        // Never under the user's pointer: the list is rebuilt once it closes.
        deferredPicker_.reset();
        // The latest call decides. If a and b are shown, a call with just a parks a change, and a
        // further call with a and b drops it again.
        if (ids != pickerIds()) {
            deferredPicker_ = std::make_pair(ids, titles);
        }
    } else if (ids != pickerIds() || sourcePicker_->count() == 0) {
        // The count test above matters for an empty player list: both id lists are then empty and
        // equal, but a picker that was never filled still needs its heading.
        fillPicker(ids, titles);
    }
    applyAvailability();
    layoutParts();
}

QStringList PlayerCardView::pickerIds() const
{
    QStringList ids;
    // Starts after the heading. Entries without a string id are skipped, so the result can be
    // compared directly with a fresh id list.
    for (int i = 1; i < sourcePicker_->count(); ++i) {
        const QVariant id = sourcePicker_->itemData(i);
        if (id.typeId() == QMetaType::QString) {
            ids.append(id.toString());
        }
    }
    return ids;
}

void PlayerCardView::fillPicker(const QStringList& ids, const QStringList& titles)
{
    // Entries parked earlier may already match what is shown; returning here spares a needless
    // rebuild.
    if (ids == pickerIds() && sourcePicker_->count() > 0) {
        return;
    }
    sourcePicker_->clear();
    sourcePicker_->addItem(kResumeTitle);
    // QComboBox uses this model type by default. The cast guards against a replaced model, in
    // which case the heading would stay selectable.
    if (auto* model = qobject_cast<QStandardItemModel*>(sourcePicker_->model())) {
        model->item(0)->setEnabled(false);
    }
    // One entry per player, even when two share a title.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The id travels as item data, which is where pickerIds() and resumeSelectedSource() read
        // it.
        sourcePicker_->addItem(titles.at(i), ids.at(i));
    }
    sourcePicker_->setCurrentIndex(0);
}

void PlayerCardView::setCommandStatus(const std::optional<QString>& text, bool pending)
{
    pending_ = pending;
    if (text) {
        setNotchLabelText(sourceLabel_, *text);
        setNotchLabelColor(sourceLabel_, pending ? NotchColors::secondaryLabel() : NotchColors::systemRed());
    } else {
        // Without a text the colour still returns to neutral, so the red of an earlier failure
        // does not carry over to the text now shown.
        setNotchLabelColor(sourceLabel_, NotchColors::secondaryLabel());
    }
    applyAvailability();
}

void PlayerCardView::applyAvailability()
{
    // Each playing control needs both no pending command and its own capability. With nothing
    // pending and canSeek_ false, the seek bar alone is off if the other flags are true. The
    // picker depends on pending_ only.
    prevButton_->setEnabled(!pending_ && canChangeTrack_);
    nextButton_->setEnabled(!pending_ && canChangeTrack_);
    playButton_->setEnabled(!pending_ && canTogglePlayback_);
    progress_->setEnabled(!pending_ && canSeek_);
    volume_->setEnabled(!pending_ && canSetVolume_);
    sourcePicker_->setEnabled(!pending_);
}

void PlayerCardView::resumeSelectedSource(int index)
{
    const QVariant id = sourcePicker_->itemData(index);
    // Rejects the heading and index -1. itemData() returns an invalid value for an index out of
    // range, so reading it before this test does no harm.
    if (index <= 0 || id.typeId() != QMetaType::QString) {
        return;
    }
    // The closed box shows the heading again instead of the last choice. The id was copied out
    // beforehand, so the callbacks still get the chosen player.
    sourcePicker_->setCurrentIndex(0);
    if (onUserInteraction) {
        onUserInteraction();
    }
    if (onSelectPlayer) {
        onSelectPlayer(id.toString());
    }
}

void PlayerCardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // There is no layout manager; positions follow the size only through this call.
    layoutParts();
}

void PlayerCardView::layoutParts()
{
    const double w = width();
    const double h = height();
    vfx_->setGeometry(rect());
    // Coordinates count upwards from the bottom edge. At height 232 the artwork spans 144 to 216,
    // which leaves 16 above it.
    placeUnflipped(artwork_, QRectF(16, h - 88, 72, 72));
    placeUnflipped(titleLabel_, QRectF(104, h - 43, w - 120, 20));
    placeUnflipped(artistLabel_, QRectF(104, h - 64, w - 120, 17));
    placeUnflipped(sourceLabel_, QRectF(104, h - 84, w - 120, 14));
    placeUnflipped(progress_, QRectF(16, 106, w - 32, 22));
    placeUnflipped(positionLabel_, QRectF(18, 91, 65, 13));
    // Ends at w - 18, mirroring the position label's left margin of 18.
    placeUnflipped(durationLabel_, QRectF(w - 83, 91, 65, 13));
    // Each button reaches beyond its frame, room for its disc to grow.
    prevButton_->setFrame(flippedFrame(QRectF(w / 2 - 76, 48, 34, 34), h).toRect());
    playButton_->setFrame(flippedFrame(QRectF(w / 2 - 22, 43, 44, 44), h).toRect());
    nextButton_->setFrame(flippedFrame(QRectF(w / 2 + 42, 48, 34, 34), h).toRect());
    placeUnflipped(volumeIcon_, QRectF(18, 17, 14, 14));
    placeUnflipped(volume_, QRectF(42, 12, w - 60, 22));
    // Overlaps the seek bar and the time labels, which works because the visibility rules below
    // never show them together with the picker.
    placeUnflipped(sourcePicker_, QRectF(16, 82, w - 32, 28));
    for (QLabel* label : {titleLabel_, artistLabel_, sourceLabel_, positionLabel_, durationLabel_}) {
        // Runs after the labels have their new geometry, since the width available to the text may
        // have changed.
        refitNotchLabel(label);
    }
    for (QWidget* playingPart : std::initializer_list<QWidget*>{prevButton_, playButton_, nextButton_, progress_,
                                                                positionLabel_, durationLabel_, volumeIcon_, volume_}) {
        playingPart->setVisible(!stoppedMode_);
    }
    // Two entries mean the heading plus at least one player; a heading alone is not worth showing.
    sourcePicker_->setVisible(stoppedMode_ && sourcePicker_->count() >= 2);
}

void PlayerCardView::enterEvent(QEnterEvent* event)
{
    // Moving from the card onto one of its child controls does not count as leaving, so enter and
    // leave bracket the whole stay over the card.
    QWidget::enterEvent(event);
    if (onHoverEnter) {
        onHoverEnter();
    }
}

void PlayerCardView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (onHoverExit) {
        onHoverExit();
    }
}

}  // namespace corvane::menubar
