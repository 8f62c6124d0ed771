/*
 * Builds the widgets of the menu's music rows and keeps them current in place. The registration
 * function at the end hands the builder one function for each renderer name; such a function lays
 * its widgets out at fixed coordinates, wraps them in a menu item and returns it. The playback
 * rows leave a callback with the builder that takes the newest player, and an output row leaves
 * one under its row key. Shared pointers carry the newest player or row from these callbacks to
 * the click handlers. Weak pointers guard the section and the widgets, and commands go through the
 * section's later() instead of running inside the click.
 */
#include "music/music_rows.h"

#include "menu/row_views.h"
#include "music/music_player_values.h"
#include "music/music_section.h"
#include "music/music_submenu_model.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/music_accent.h"
#include "widgets/music_artwork_view.h"
#include "widgets/music_panel_view.h"
#include "widgets/stay_open_slider.h"

#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidgetAction>

#include <memory>

namespace corvane::menubar {

// Asks for the appearance at each call and keeps nothing, so a row built or redrawn after a switch
// between light and dark gets the colours of the new appearance. A row that holds on to a result
// keeps the old ones.
MusicRowColors MusicRowColors::current()
{
    MusicRowColors colors;
    colors.dark = Appearance::isDark();
    colors.accent = musicAccentRed();
    colors.panelFill = colors.dark ? QColor::fromRgbF(0.16f, 0.16f, 0.16f, 0.52f)
                                   : QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.58f);
    colors.rowStroke = withAlpha(SystemColors::separator(), colors.dark ? 0.28 : 0.38);
    return colors;
}

namespace {

// The row views and the panels behind whole rows follow this width. The buttons, labels and
// sliders below sit at fixed x positions, so a change of width needs those positions adjusted as
// well.
constexpr int kWidth = MenuBuilder::width;

// A radius or an inset that is not given is not set at all, which leaves the panel view's own
// default in force. The stroke is passed on even when it is none.
MusicPanelView* addPanel(QWidget* view, const QRectF& frame, const QColor& fill, std::optional<QColor> stroke,
                         std::optional<double> cornerRadius = std::nullopt,
                         std::optional<EdgeInsets> inset = std::nullopt)
{
    auto* panel = new MusicPanelView(view);
    panel->setFillColor(fill);
    panel->setStrokeColor(std::move(stroke));
    if (cornerRadius) {
        panel->setCornerRadius(*cornerRadius);
    }
    if (inset) {
        panel->setInset(*inset);
    }
    placeInRow(panel, frame);
    // Qt stacks a new child above its siblings. Lowering puts the panel beneath whatever the row
    // already holds, so the order in which panels are added decides how they overlap.
    panel->lower();
    return panel;
}

// The row panel behind a whole row.
MusicPanelView* addRowPanel(QWidget* view, int height, const MusicRowColors& colors, bool stroked)
{
    return addPanel(view, QRectF(0, 0, kWidth, height), colors.panelFill,
                    stroked ? std::optional<QColor>(colors.rowStroke) : std::nullopt);
}

// The now-playing row sets these two strengths, 0.14 for the fill and 0.24 for the stroke, again
// in its update callback. A change here has to be made there too, or the pill changes its look at
// the first update.
MusicPanelView* addPill(QWidget* view, const QRectF& frame, const MusicRowColors& colors)
{
    return addPanel(view, frame, withAlpha(colors.accent, 0.14), withAlpha(colors.accent, 0.24), 9,
                    EdgeInsets{0, 0, 0, 0});
}

SymbolImageView* addSymbol(QWidget* view, const QString& name, const QColor& tint, const QRectF& frame)
{
    auto* icon = new SymbolImageView(view);
    icon->setSymbol(name, name);
    icon->setTint(tint);
    icon->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    // The picture lets the mouse through to the view beneath it, so a click or a hover on the
    // symbol counts for the whole clickable row.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeInRow(icon, frame);
    return icon;
}

// The icon of a music button: the symbol in the button text colour of
// PALETTE, and for a disabled button in its disabled button text colour, the
// style's tint of everything disabled (left to the style, the picture would
// only be darkened a little and still read as live). The catalogue draws an
// icon at every size it offers when it is made, so each symbol is made once
// for each pair of colours.
QIcon symbolIcon(const QString& symbol, const QPalette& palette)
{
    const QColor normal = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    // The colours enter the key as plain numbers, alpha included: "shuffle" in opaque black, with
    // opaque mid grey for disabled, gives "shuffle/4278190080/4286611584". A new palette therefore
    // makes a new entry and cannot pick up an icon in the old colours.
    const QString key = QStringLiteral("%1/%2/%3").arg(symbol).arg(normal.rgba()).arg(disabled.rgba());
    // Entries stay until the program ends; their number is bounded by the symbols used times the
    // colour pairs met. There is no lock, so calls belong on the thread of the widgets.
    static QHash<QString, QIcon> icons;
    auto found = icons.constFind(key);
    if (found == icons.constEnd()) {
        found = icons.insert(key, SymbolCatalogue::icon(symbol, normal, disabled));
    }
    return *found;
}

void showSymbol(QPushButton* button, const QString& symbol, const QString& toolTip)
{
    // Update callbacks pass weak pointers, which read as null once the row and its button are
    // gone.
    if (button == nullptr) {
        return;
    }
    // Both values are compared because the symbol alone does not tell two states apart: repeat
    // modes other than "one" share the "repeat" symbol and differ in the tooltip. The symbol name
    // is kept as a property on the button, since a QIcon cannot be asked which symbol it was made
    // from.
    if (button->property(SymbolCatalogue::kSymbolNameProperty).toString() == symbol && button->toolTip() == toolTip) {
        return;  // updates in place mostly change nothing here
    }
    button->setIcon(symbolIcon(symbol, button->palette()));
    button->setProperty(SymbolCatalogue::kSymbolNameProperty, symbol);
    button->setAccessibleDescription(symbol);
    button->setToolTip(toolTip);
}

// A command button of a music row. Its click runs HANDLER from the event
// loop (the command may redraw the row that holds the button).
QPushButton* addMusicButton(MusicSection& section, const QString& name, const QString& symbol, const QRectF& frame,
                            QWidget* view, bool emphasized, bool enabled, const QString& toolTip,
                            std::function<void()> handler)
{
    // Shared by the transport and option buttons. An emphasized button keeps its raised frame and
    // gets an 18 pixel icon; the others are flat with 14 pixels.
    auto* button = new QPushButton(view);
    button->setObjectName(name);
    button->setFlat(!emphasized);
    button->setAutoDefault(false);
    // Without a focus policy a click leaves the keyboard focus where it was, so the keys keep
    // going to the menu.
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    const int iconSide = emphasized ? 18 : 14;
    button->setIconSize(QSize(iconSide, iconSide));
    showSymbol(button, symbol, toolTip);
    button->setEnabled(enabled);
    placeInRow(button, frame);
    QPointer<MusicSection> weakSection(&section);
    // The handler is constant inside this lambda, so later() cannot move it away and a second
    // click finds it intact. A section that has gone by the time of the click turns the click into
    // nothing.
    ButtonTarget* target = section.builder().retainTarget([weakSection, handler = std::move(handler)] {
        if (weakSection) {
            weakSection->later(handler);
        }
    });
    target->connectTo(button, &QPushButton::clicked);
    return button;
}

// A button that sends a fixed command for the player its row shows at the
// moment of the click (PLAYER: the row's newest player).
QPushButton* addCommandButton(MusicSection& section, const QString& name, const QString& symbol,
                              const QString& action, std::shared_ptr<const QJsonObject> player, const QRectF& frame,
                              QWidget* view, bool enabled)
{
    QPointer<MusicSection> weakSection(&section);
    return addMusicButton(section, name, symbol, frame, view, false, enabled, {}, [weakSection, action, player] {
        if (weakSection) {
            // The shared player is read when the queued handler runs, shortly after the click. An
            // update that arrives in between is therefore already in it.
            weakSection->runMusicCommand(action, *player);
        }
    });
}

// Whether the transport buttons can address PLAYER.
bool transportEnabled(const QJsonObject& player)
{
    // A player without a usable "targetId" leaves previous, play and next disabled, even when it
    // has an "id".
    return !idText(player.value(u"targetId")).isEmpty();
}

void setEnabled(QWidget* widget, bool enabled)
{
    // Takes a null widget, which is what a weak pointer gives for a deleted one, and leaves a
    // widget alone that is already in the wanted state.
    if (widget != nullptr && widget->isEnabled() != enabled) {
        widget->setEnabled(enabled);
    }
}

// The item holding a clickable row view: the menu passes clicks and Return on.
QWidgetAction* addClickableItem(StayOpenMenu* menu, const QString& title, ActionView* view, bool enabled)
{
    QWidgetAction* item = addRowItem(menu, title, view, enabled);
    item->setProperty("triggersOnClick", true);
    // The view is also the context object of the connection: Qt drops the connection when the view
    // is destroyed, so the plain pointer in the lambda cannot be used after that.
    QObject::connect(item, &QAction::triggered, view, [view] {
        if (view->onAction) view->onAction();
    });
    return item;
}

QJsonObject playerOf(const MenuRow& row)
{
    return object(row.data.value(u"player"));
}

QImage whiteNoteFallback()
{
    // Drawn at the first call and shared afterwards; returning a QImage copies a reference, not
    // the pixels. Its 28 pixels are half the side of the artwork square.
    static const QImage image = SymbolCatalogue::image(QStringLiteral("music.note"), QSize(28, 28), Qt::white);
    return image;
}

// Builds the card with artwork, source, title, status and provider. The callback at the end
// repeats the steps that depend on the player, so a text added here needs a matching step there to
// stay current.
QAction* nowPlayingRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    const QJsonObject player = playerOf(row);
    QWidget* view = plainRowView(84);
    addPanel(view, QRectF(0, 0, kWidth, 84),
             colors.dark ? QColor::fromRgbF(0.10f, 0.10f, 0.11f, 0.92f) : QColor::fromRgbF(0.97f, 0.96f, 0.95f, 0.98f),
             colors.rowStroke, 16);
    auto* artwork = new MusicArtworkView(view);
    artwork->setObjectName(QStringLiteral("music-artwork"));
    artwork->setFallback(whiteNoteFallback());
    artwork->setAccentColor(colors.accent);
    placeInRow(artwork, QRectF(16, 14, 56, 56));
    artwork->setImage(section.artwork().musicArtwork(player));
    // The status label sits inside this pill with 8 pixels free on both sides: the pill spans 84
    // to 162, the label 92 to 154.
    MusicPanelView* pill = addPill(view, QRectF(84, 60, 78, 18), colors);
    QLabel* status = addRowLabel(view, musicStatusText(player), QRectF(92, 63, 62, 12), 9, colors.accent,
                                 QFont::DemiBold, Qt::AlignCenter);
    status->setObjectName(QStringLiteral("music-status"));
    QLabel* provider = addRowLabel(view, string(player.value(u"label"), QStringLiteral("Music")),
                                   QRectF(170, 61, 140, 17), 12, SystemColors::secondaryLabel());
    provider->setObjectName(QStringLiteral("music-provider"));
    QLabel* title = addRowLabel(view, musicTitle(player), QRectF(84, 34, 224, 22), 16, SystemColors::label(),
                                QFont::DemiBold);
    title->setObjectName(QStringLiteral("music-title"));
    QLabel* source = addRowLabel(view, musicSourceLine(player), QRectF(84, 16, 224, 16), 12,
                                 SystemColors::secondaryLabel());
    source->setObjectName(QStringLiteral("music-source"));

    QPointer<MusicSection> weakSection(&section);
    QPointer<MusicArtworkView> weakArtwork(artwork);
    QPointer<MusicPanelView> weakPill(pill);
    QPointer<QLabel> weakStatus(status), weakProvider(provider), weakTitle(title), weakSource(source);
    QWidgetAction* item = addRowItem(menu, musicTitle(player), view, true);
    QPointer<QWidgetAction> weakItem(item);
    // The player the texts were last derived from. An update mostly moves the
    // position on: a text is derived again (a title, an artist or a label may
    // be long) only when a member it comes from changed.
    auto textsOf = std::make_shared<QJsonObject>(player);
    section.builder().playbackUpdateHandlers.push_back(
        [weakSection, weakArtwork, weakPill, weakStatus, weakProvider, weakTitle, weakSource, weakItem,
         textsOf](const QJsonObject& now) {
            if (!weakSection) {
                return;
            }
            // The three comparisons must come before the stored player is replaced, or they would
            // compare the new player with itself. A changed label counts as a change of title and
            // source too. If only the position moved, all three are true and no text is touched;
            // if only the title changed, the title and the item's text are renewed while provider
            // and source stay.
            const bool sameLabel = sameMembers(*textsOf, now, {QLatin1StringView("label")});
            const bool sameTitle = sameLabel && sameMembers(*textsOf, now, {QLatin1StringView("title")});
            // These members stand for what the source line is made from. If musicSourceLine comes
            // to read another one, it has to be added here, or the line keeps its old text when
            // just that member changes.
            const bool sameSource = sameLabel
                                    && sameMembers(*textsOf, now,
                                                   {QLatin1StringView("artist"), QLatin1StringView("subtitle"),
                                                    QLatin1StringView("album"), QLatin1StringView("qualityLabel")});
            *textsOf = now;
            // (The item's title is the track's, as a fresh build gives it.)
            if (!sameTitle) {
                const QString text = musicTitle(now);
                // The item is compared in the shortened form because that is the form stored in
                // it. Against the full text, a title long enough to be cut would look different
                // even when nothing changed.
                if (const QString shown = boundedDisplayText(text); weakItem && weakItem->text() != shown) {
                    weakItem->setText(shown);
                }
                setRowLabelText(weakTitle, text);
            }
            if (weakArtwork) {
                // Sets whatever picture is at hand for the new player first; the request for a
                // load comes last in this callback, so the row does not wait for it.
                weakArtwork->setImage(weakSection->artwork().musicArtwork(now));
            }
            // Read again here because the row may have been built under the other appearance. The
            // status text and the pill take the same value, so their colours stay in step.
            const QColor accent = musicAccentRed();
            if (weakStatus) {
                // The status is derived at each update, outside the member comparison above, which
                // covers the label, title and source texts.
                setRowLabelText(weakStatus, musicStatusText(now));
                QPalette palette = weakStatus->palette();
                palette.setColor(QPalette::WindowText, accent);
                weakStatus->setPalette(palette);
            }
            if (weakPill) {
                weakPill->setFillColor(withAlpha(accent, 0.14));
                weakPill->setStrokeColor(withAlpha(accent, 0.24));
            }
            if (!sameLabel) {
                setRowLabelText(weakProvider, string(now.value(u"label"), QStringLiteral("Music")));
            }
            if (!sameSource) {
                setRowLabelText(weakSource, musicSourceLine(now));
            }
            weakSection->artwork().loadMusicArtworkIfNeeded(now, true);
        });
    return item;
}

// Previous and next read their player from the shared copy that the update callback refreshes;
// play/pause asks the builder for the active player instead. The three buttons are evenly spaced,
// with centres at 86, 163 and 240.
QAction* transportRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    const QJsonObject player = playerOf(row);
    auto latest = std::make_shared<QJsonObject>(player);
    QWidget* view = plainRowView(46);
    addRowPanel(view, 46, colors, true);
    const bool enabled = transportEnabled(player);
    QPushButton* previous
        = addCommandButton(section, QStringLiteral("music-previous"), QStringLiteral("backward.end.fill"),
                           QStringLiteral("previous"), latest, QRectF(62, 8, 48, 28), view, enabled);
    QPointer<MusicSection> weakSection(&section);
    const bool playing = isMusicPlaying(player);
    QPushButton* playPause = addMusicButton(
        section, QStringLiteral("music-playPause"), playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
        QRectF(133, 5, 60, 34), view, true, enabled, playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
        [weakSection] {
            // The player of the moment: an update in place may have changed it.
            if (!weakSection || !weakSection->builder().activeMusicPlayer) {
                return;
            }
            const QJsonObject now = *weakSection->builder().activeMusicPlayer;
            // The same test picks the icon and the action, so the click does what the button
            // shows: a playing player gets "pause", one in any other condition gets "resume".
            weakSection->runMusicCommand(isMusicPlaying(now) ? QStringLiteral("pause") : QStringLiteral("resume"),
                                         now);
        });
    QPushButton* next = addCommandButton(section, QStringLiteral("music-next"), QStringLiteral("forward.end.fill"),
                                         QStringLiteral("next"), latest, QRectF(216, 8, 48, 28), view, enabled);
    QPointer<QPushButton> weakButton(playPause), weakPrevious(previous), weakNext(next);
    section.builder().playbackUpdateHandlers.push_back(
        [weakSection, weakButton, weakPrevious, weakNext, latest](const QJsonObject& now) {
            if (!weakSection) {
                return;
            }
            *latest = now;
            const bool playing = isMusicPlaying(now);
            // Uses the same symbols and tooltips as the build above; the two places have to be
            // kept alike.
            showSymbol(weakButton, playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                       playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
            // Usable as a fresh build of NOW would make them.
            const bool usable = transportEnabled(now);
            // A deleted button arrives here as null, which setEnabled skips, so one missing button
            // does not keep the others from being updated.
            for (QPushButton* button : {weakPrevious.data(), weakButton.data(), weakNext.data()}) {
                setEnabled(button, usable);
            }
        });
    // The item is enabled even if the buttons are not. A QWidgetAction hands its own disabled
    // state to its widget, and buttons inside a disabled view would stay dead after an update made
    // them usable.
    return addRowItem(menu, QStringLiteral("Music transport"), view, true);
}

QAction* timelineRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    const QJsonObject player = playerOf(row);
    const double duration = musicDuration(player);
    // Keeps a late position inside the track: 185000 of 180000 becomes 180000, and with a duration
    // of 0 the position is 0. std::clamp needs an upper bound that is not below the lower one, so
    // the duration must not be negative.
    const double position = std::clamp(musicPosition(player), 0.0, duration);
    QWidget* view = plainRowView(40);
    addRowPanel(view, 40, colors, false);
    QLabel* elapsed = addRowLabel(view, formatDuration(position), QRectF(18, 20, 46, 17), 12,
                                  SystemColors::secondaryLabel());
    elapsed->setObjectName(QStringLiteral("music-elapsed"));
    auto* slider = new StayOpenSlider(view);
    slider->setObjectName(QStringLiteral("music-seek"));
    // The range comes before the value, because a slider bounds its value by the range in force at
    // that moment.
    slider->setRange(0, duration);
    slider->setDoubleValue(position);
    // The target runs when the handle is let go and not during the drag, so one drag sends one
    // seek.
    slider->setContinuous(false);
    slider->setStayOpenMenu(section.builder().menu());
    slider->setEnabled(musicCapability(player, QStringLiteral("seek"), true));
    placeInRow(slider, QRectF(66, 10, 194, 22));
    QLabel* total = addRowLabel(view, formatDuration(duration), QRectF(268, 20, 40, 17), 11,
                                SystemColors::secondaryLabel(), QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
    total->setObjectName(QStringLiteral("music-duration"));

    QPointer<MusicSection> weakSection(&section);
    QPointer<StayOpenSlider> weakSlider(slider);
    auto latest = std::make_shared<QJsonObject>(player);
    slider->setTarget(section.builder().retainTarget([weakSection, weakSlider, latest] {
        if (!weakSection || !weakSlider) {
            return;
        }
        // Seeks the player the row shows now, within its duration.
        const QJsonObject player = *latest;
        // The bound comes from the newest player, not from the slider's range, which stands still
        // during a drag. If the handle is let go at 200000 after the track changed to one of
        // 150000, the seek goes to 150000; a value below 0 becomes 0.
        const double target = std::max(0.0, std::min(weakSlider->doubleValue(), musicDuration(player)));
        const QJsonObject payload{{QStringLiteral("positionMs"), static_cast<double>(roundedWhole(target))}};
        // Player and payload are copied at the release, so the queued seek goes to the player it
        // was meant for even if another one becomes active before it runs.
        weakSection->later([weakSection, player, payload] {
            if (weakSection) weakSection->runMusicCommand(QStringLiteral("seek"), player, payload);
        });
    }));
    QPointer<QLabel> weakElapsed(elapsed), weakTotal(total);
    section.builder().playbackUpdateHandlers.push_back(
        [weakSection, weakElapsed, weakSlider, weakTotal, latest](const QJsonObject& now) {
            if (!weakSection) {
                return;
            }
            *latest = now;
            const double nowDuration = musicDuration(now);
            const double nowPosition = std::clamp(musicPosition(now), 0.0, nowDuration);
            // The elapsed text follows the player even while the handle is held; the slider alone
            // stays with the hand.
            setRowLabelText(weakElapsed, formatDuration(nowPosition));
            // A slider under the user's hand keeps the user's value.
            if (weakSlider && !weakSlider->isSliderDown()) {
                // The range and the enabled state wait together with the value, as a new range
                // could move the handle during a drag. The first update after the release brings
                // them up to date.
                weakSlider->setRange(0, nowDuration);
                weakSlider->setDoubleValue(nowPosition);
                setEnabled(weakSlider, musicCapability(now, QStringLiteral("seek"), true));
            }
            setRowLabelText(weakTotal, formatDuration(nowDuration));
        });
    return addRowItem(menu, QStringLiteral("Music timeline"), view, true);
}

// Small enough to be copied into the update callback. The copy still notices when a button is
// deleted, since the members are weak pointers.
struct OptionButtons {
    QPointer<QPushButton> shuffle;
    QPointer<QPushButton> repeat;
    QPointer<QPushButton> mute;
};

QString repeatToolTip(const QString& mode)
{
    // "one" becomes "Repeat: One". An empty mode gives just the prefix, because left() and mid()
    // return empty strings for it.
    return QStringLiteral("Repeat: ") + mode.left(1).toUpper() + mode.mid(1);
}

// Serves the build and the updates alike, so a row updated in place looks the same as a freshly
// built one.
void showOptions(const OptionButtons& buttons, const QJsonObject& player)
{
    // One capability governs both shuffle and repeat; mute has its own.
    const bool queue = musicCapability(player, QStringLiteral("queue"), true);
    setEnabled(buttons.shuffle, queue);
    setEnabled(buttons.repeat, queue);
    setEnabled(buttons.mute, musicCapability(player, QStringLiteral("mute"), true));
    const bool shuffle = musicShuffleOn(player);
    // The icon shows the present state while the tooltip names what a click will do: with shuffle
    // on, the filled symbol goes with "Turn shuffle off". The repeat tooltip differs in that it
    // names the present mode.
    showSymbol(buttons.shuffle, shuffle ? QStringLiteral("shuffle.circle.fill") : QStringLiteral("shuffle"),
               shuffle ? QStringLiteral("Turn shuffle off") : QStringLiteral("Turn shuffle on"));
    const QString mode = normalizedRepeatMode(player);
    showSymbol(buttons.repeat, mode == u"one" ? QStringLiteral("repeat.1") : QStringLiteral("repeat"),
               repeatToolTip(mode));
    const bool muted = musicMuted(player);
    showSymbol(buttons.mute, muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
               muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
}

QAction* optionsRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const QJsonObject player = playerOf(row);
    QWidget* view = plainRowView(40);
    addPanel(view, QRectF(0, 0, kWidth, 40), Qt::transparent, std::nullopt);
    const bool queue = musicCapability(player, QStringLiteral("queue"), true);
    QPointer<MusicSection> weakSection(&section);
    // Each button reads the player of the moment, so a second click sends the opposite.
    auto withActive = [weakSection](std::function<void(MusicSection&, const QJsonObject&)> send) {
        // Turns a function of section and player into the handler without arguments that
        // addMusicButton takes. Section and player are looked up when the queued click runs;
        // without an active player the click does nothing.
        return [weakSection, send] {
            if (weakSection && weakSection->builder().activeMusicPlayer) {
                send(*weakSection, *weakSection->builder().activeMusicPlayer);
            }
        };
    };
    OptionButtons buttons;
    buttons.shuffle = addMusicButton(section, QStringLiteral("music-shuffle"), QStringLiteral("shuffle"),
                                     QRectF(50, 7, 52, 26), view, false, queue, {},
                                     withActive([](MusicSection& s, const QJsonObject& now) {
                                         // Sends the wanted value and not a request to toggle: a
                                         // player with shuffle on gets "shuffle" false.
                                         s.runMusicCommand(QStringLiteral("set_shuffle"), now,
                                                           {{QStringLiteral("shuffle"), !musicShuffleOn(now)}});
                                     }));
    buttons.repeat = addMusicButton(section, QStringLiteral("music-repeat"), QStringLiteral("repeat"),
                                    QRectF(137, 7, 52, 26), view, false, queue, {},
                                    withActive([](MusicSection& s, const QJsonObject& now) {
                                        // Steps on from the normalized mode, the same form the
                                        // tooltip is made from, so the next mode follows the one
                                        // the user sees.
                                        s.runMusicCommand(
                                            QStringLiteral("set_repeat"), now,
                                            {{QStringLiteral("repeat"), nextRepeatMode(normalizedRepeatMode(now))}});
                                    }));
    buttons.mute = addMusicButton(section, QStringLiteral("music-mute"), QStringLiteral("speaker.wave.2.fill"),
                                  QRectF(224, 7, 52, 26), view, false,
                                  musicCapability(player, QStringLiteral("mute"), true), {},
                                  withActive([](MusicSection& s, const QJsonObject& now) {
                                      // Unlike shuffle and repeat, the wanted state lies in the
                                      // action's name and no payload is sent.
                                      s.runMusicCommand(musicMuted(now) ? QStringLiteral("unmute")
                                                                        : QStringLiteral("mute"),
                                                        now);
                                  }));
    // The buttons were made with fixed symbols and empty tooltips. This call gives them the
    // player's real state before the row is shown.
    showOptions(buttons, player);
    section.builder().playbackUpdateHandlers.push_back([weakSection, buttons](const QJsonObject& now) {
        if (weakSection) {
            showOptions(buttons, now);
        }
    });
    return addRowItem(menu, QStringLiteral("Music playback options"), view, true);
}

// This row leaves no update callback: its count, colours and enabled state stay as built until the
// row is built again.
QAction* listenLaterRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    // A missing or non-numeric count reads as 0 and so as an empty list. Fractions are cut off:
    // 2.9 counts as 2, and 0.5 as empty.
    const auto count = static_cast<std::int64_t>(row.data.value(u"trackCount").toDouble());
    const bool empty = count < 1;
    auto* view = new ActionView(QRect(0, 0, kWidth, 46));
    view->setFixedSize(kWidth, 46);
    view->setObjectName(QStringLiteral("music-listenLater"));
    view->setCornerRadius(12);
    const QColor control = SystemColors::control();
    const QColor separator = SystemColors::separator();
    const QColor accent = colors.accent;
    // An empty list takes neutral control colours, a filled one the accent. Hovering keeps the hue
    // and raises the strength, for a filled list in dark mode from 0.16 to 0.22.
    view->setFillColor(empty ? withAlpha(control, 0.16) : withAlpha(accent, colors.dark ? 0.16 : 0.10));
    view->setStrokeColor(empty ? withAlpha(separator, 0.22) : withAlpha(accent, 0.26));
    view->setHoverFillColor(empty ? withAlpha(control, 0.22) : withAlpha(accent, colors.dark ? 0.22 : 0.15));
    view->setHoverStrokeColor(empty ? withAlpha(separator, 0.30) : withAlpha(accent, 0.34));
    view->setAccessibilityElement(true);
    view->setAccessibilityRole(QAccessible::Button);
    view->setAccessibleName(QStringLiteral("Listen Later"));
    // The tile is 30 pixels wide and the symbol on it 16, which leaves 7 around it: the tile
    // starts at 16, 8 and the symbol at 23, 15. Moving one means moving the other.
    addPanel(view, QRectF(16, 8, 30, 30), empty ? withAlpha(control, 0.20) : withAlpha(accent, 0.16), std::nullopt, 9,
             EdgeInsets{0, 0, 0, 0});
    addSymbol(view, QStringLiteral("music.note.list"), empty ? SystemColors::secondaryLabel() : accent,
              QRectF(23, 15, 16, 16));
    addRowLabel(view, QStringLiteral("Listen Later"), QRectF(58, 20, 164, 17), 13, SystemColors::label(),
                QFont::DemiBold);
    addRowLabel(view, listenLaterText(count), QRectF(58, 7, 164, 13), 10, SystemColors::secondaryLabel(),
                QFont::Medium);
    // The shuffle mark appears when there is something to shuffle. It is decoration: the click
    // belongs to the whole row.
    if (!empty) {
        addPill(view, QRectF(230, 14, 76, 18), colors);
        addSymbol(view, QStringLiteral("shuffle"), accent, QRectF(237, 15, 16, 16));
        addRowLabel(view, QStringLiteral("Shuffle"), QRectF(255, 17, 45, 12), 9, accent, QFont::DemiBold);
    }
    QPointer<MusicSection> weakSection(&section);
    view->onAction = [weakSection, empty] {
        // Emptiness is tested here as well as in the item's enabled state, so the view does
        // nothing for an empty list however its action is reached.
        if (!weakSection || empty) {
            return;
        }
        weakSection->later([weakSection] {
            // The active player is asked for when the queued call runs, so it is the one shown
            // then, not the one from the time the row was built.
            if (weakSection) weakSection->runListenLaterShuffle(weakSection->shownActivePlayer());
        });
    };
    return addClickableItem(menu, QStringLiteral("Listen Later"), view, !empty);
}

// The volume can belong to a player other than the active one. The row therefore keeps an owner,
// chosen from the active player and the list of players, and reads and commands that one.
QAction* volumeRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    const QJsonObject player = playerOf(row);
    // Shared by the slider and the update callback: a release commands the
    // owner the latest update found.
    auto owner = std::make_shared<QJsonObject>(notchVolumePlayer(player, array(row.data.value(u"players"))));
    const std::optional<double> volume = musicVolume(*owner);
    QWidget* view = plainRowView(42);
    addRowPanel(view, 42, colors, false);
    addSymbol(view, QStringLiteral("speaker.wave.2.fill"), SystemColors::secondaryLabel(), QRectF(19, 13, 16, 16));
    addRowLabel(view, QStringLiteral("Volume"), QRectF(44, 13, 62, 17), 12, SystemColors::secondaryLabel());
    auto* slider = new StayOpenSlider(view);
    slider->setObjectName(QStringLiteral("music-volume"));
    slider->setRange(0, 100);
    // An owner without a volume gives a slider at 0 that is disabled, so the 0 cannot be taken for
    // a level and sent.
    slider->setDoubleValue(volume.value_or(0));
    slider->setContinuous(false);
    slider->setStayOpenMenu(section.builder().menu());
    slider->setEnabled(volume.has_value());
    placeInRow(slider, QRectF(112, 10, 158, 22));
    QLabel* value = addRowLabel(view, musicVolumeText(volume), QRectF(280, 12, 32, 17), 11,
                                SystemColors::secondaryLabel(), QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
    value->setObjectName(QStringLiteral("music-volumeValue"));

    QPointer<MusicSection> weakSection(&section);
    QPointer<StayOpenSlider> weakSlider(slider);
    QPointer<QLabel> weakValue(value);
    slider->setTarget(section.builder().retainTarget([weakSection, weakSlider, weakValue, owner] {
        if (!weakSection || !weakSlider) {
            return;
        }
        // The slider's value may lie between whole numbers: 41.6 is shown and sent as 42. The
        // number beside the slider changes at once, before the command has run.
        const std::int64_t chosen = roundedWhole(weakSlider->doubleValue());
        setRowLabelText(weakValue, QString::number(chosen));
        // The owner is copied at the release, so a later update that finds another owner does not
        // redirect this command.
        const QJsonObject target = *owner;
        const QJsonObject payload{{QStringLiteral("volume"), static_cast<double>(chosen)}};
        weakSection->later([weakSection, target, payload] {
            if (weakSection) weakSection->runMusicCommand(QStringLiteral("set_volume"), target, payload);
        });
    }));
    section.builder().playbackUpdateHandlers.push_back([weakSection, weakSlider, weakValue, owner](const QJsonObject& now) {
        if (!weakSection) {
            return;
        }
        // The callback receives just the active player, so the list comes from the builder's
        // current state; the build took it from the row's data. Without a state the list is empty
        // and the owner is chosen from the active player alone.
        const auto& state = weakSection->builder().currentState();
        const JsonObjectList players
            = state ? array(object(state->value(u"musicPlayer")).value(u"players")) : JsonObjectList();
        *owner = notchVolumePlayer(now, players);
        const std::optional<double> ownerVolume = musicVolume(*owner);
        // During a drag the slider keeps its value and its enabled state, but the owner above has
        // already been replaced, so the release commands the new one.
        if (weakSlider && !weakSlider->isSliderDown()) {
            weakSlider->setEnabled(ownerVolume.has_value());
            weakSlider->setDoubleValue(ownerVolume.value_or(0));
        }
        setRowLabelText(weakValue, musicVolumeText(ownerVolume));
    });
    return addRowItem(menu, QStringLiteral("Music volume"), view, true);
}

// The views of an output row that follow the active output, and the row
// they show (a click reads its player and whether it is live).
struct OutputRow {
    // The views are held weakly because this record is shared with the callback left with the
    // builder, which may outlast them.
    QPointer<ActionView> view;
    QPointer<SymbolImageView> icon;
    QPointer<QLabel> title;
    QPointer<MusicPanelView> pill;
    QPointer<QLabel> live;
    QPointer<QWidgetAction> item;
    MenuRow row;
};

// Runs once during the build and again for each new version of the row. It sets both the live and
// the plain look in full, since the same view goes from one to the other and back.
void showOutput(OutputRow& shown, const MenuRow& row)
{
    // Stored before the test for the view, so the click handler's data is the newest in every
    // case.
    shown.row = row;
    if (!shown.view) {
        return;
    }
    const MusicRowColors colors = MusicRowColors::current();
    const bool active = row.isOn;
    const QColor accent = colors.accent;
    ActionView* view = shown.view;
    view->setProperty("live", active);
    if (active) {
        view->setFillColor(withAlpha(accent, colors.dark ? 0.18 : 0.11));
        view->setStrokeColor(withAlpha(accent, 0.22));
        view->setHoverFillColor(withAlpha(accent, colors.dark ? 0.24 : 0.16));
        view->setHoverStrokeColor(withAlpha(accent, 0.34));
    } else {
        // A plain row has neither fill nor stroke at rest. Both must be cleared explicitly, or a
        // row that was live before would keep its accent.
        view->setFillColor(std::nullopt);
        view->setStrokeColor(std::nullopt);
        view->setHoverFillColor(colors.dark ? QColor::fromRgbF(0.22f, 0.22f, 0.22f, 0.52f)
                                            : QColor::fromRgbF(0.88f, 0.88f, 0.88f, 0.64f));
        view->setHoverStrokeColor(withAlpha(SystemColors::separator(), colors.dark ? 0.18 : 0.26));
    }
    const QString accessibilityText = boundedDisplayText(row.accessibilityLabel);
    view->setToolTip(accessibilityText);
    view->setAccessibleName(accessibilityText);
    if (shown.icon) {
        shown.icon->setSymbol(row.icon, row.icon);
        shown.icon->setTint(active ? accent : SystemColors::secondaryLabel());
    }
    if (shown.title) {
        // A live row's title ends at 248, 10 pixels before the pill that starts at 258. Without
        // the pill the title may run on to 308.
        placeInRow(shown.title, QRectF(48, 8, active ? 200 : 260, 18));
        setRowLabelText(shown.title, row.title);
    }
    // Pill and label have different types and are cast to their common base to share one loop.
    // Both exist from the build on and are just shown or hidden.
    for (QWidget* liveMark : {static_cast<QWidget*>(shown.pill.data()), static_cast<QWidget*>(shown.live.data())}) {
        if (liveMark != nullptr) {
            liveMark->setVisible(active);
        }
    }
    // During the build the item does not exist yet and this step is skipped; the item gets its
    // title when it is made.
    if (shown.item && shown.item->text() != row.title) {
        shown.item->setText(row.title);
    }
}

QAction* outputRow(MusicSection& section, const MenuRow& row, StayOpenMenu* menu)
{
    const MusicRowColors colors = MusicRowColors::current();
    // One record for the click handler and the update callback: what an update writes is what the
    // next click reads. It holds the view weakly, so the view's own handler can own the record
    // without a cycle.
    auto shown = std::make_shared<OutputRow>();
    auto* view = new ActionView(QRect(0, 0, kWidth, 34));
    view->setFixedSize(kWidth, 34);
    view->setObjectName(QStringLiteral("music-output"));
    view->setCornerRadius(11);
    view->setAccessibilityElement(true);
    view->setAccessibilityRole(QAccessible::Button);
    shown->view = view;
    shown->icon = addSymbol(view, row.icon, SystemColors::secondaryLabel(), QRectF(18, 9, 16, 16));
    shown->title = addRowLabel(view, row.title, QRectF(48, 8, 260, 18), 13, SystemColors::label(), QFont::Medium);
    shown->pill = addPill(view, QRectF(258, 8, 48, 18), colors);
    shown->live = addRowLabel(view, QStringLiteral("Live"), QRectF(266, 11, 32, 12), 9, colors.accent,
                              QFont::DemiBold, Qt::AlignCenter);
    // Must come after the views are in the record, as it fills in the colours, texts and
    // visibility that the lines above left at starting values.
    showOutput(*shown, row);
    QPointer<MusicSection> weakSection(&section);
    view->onAction = [weakSection, shown] {
        if (!weakSection) {
            return;
        }
        // The choice changes the rows, this one included: from the event loop.
        weakSection->later([weakSection, player = playerOf(shown->row), active = shown->row.isOn] {
            // Player and live flag were copied at the click, so the choice refers to the row as
            // the user saw it, even if an update changes the row before this runs.
            if (weakSection) weakSection->chooseOutput(player, active);
        });
    };
    // The active output moves without drawing the rows again: each row
    // follows its new version in place.
    section.builder().rowUpdateHandlers[row.key] = [shown](const MenuRow& fresh) {
        // The callback is stored under the row's key, and a later row with the same key replaces
        // it. Two rows shown together therefore need different keys, or just the last one built
        // would follow its updates.
        showOutput(*shown, fresh);
        return true;
    };
    QWidgetAction* item = addClickableItem(menu, row.title, view, true);
    // Entered last, because the item is made from the finished view. Without it an update would
    // change the label but leave the item's text as it was.
    shown->item = item;
    return item;
}

}  // namespace

void registerMusicRowRenderers(MusicSection& section)
{
    using RowRenderer = QAction* (*)(MusicSection&, const MenuRow&, StayOpenMenu*);
    // Ties the renderer names that rows carry to the functions above. They share one signature, so
    // a new kind of row needs a function of that form and an entry here.
    const std::pair<const char*, RowRenderer> renderers[] = {
        {MusicRenderer::nowPlaying, nowPlayingRow},   {MusicRenderer::transport, transportRow},
        {MusicRenderer::timeline, timelineRow},       {MusicRenderer::options, optionsRow},
        {MusicRenderer::listenLater, listenLaterRow}, {MusicRenderer::volume, volumeRow},
        {MusicRenderer::output, outputRow},
    };
    QPointer<MusicSection> weakSection(&section);
    for (const auto& [name, render] : renderers) {
        section.builder().registerRenderer(
            QString::fromLatin1(name),
            [weakSection, render = render](MenuBuilder&, const MenuRow& row, StayOpenMenu* menu) -> QAction* {
                // The function pointer was copied into the lambda, so it stays valid after this
                // local table is gone. Once the section no longer exists the renderer gives no
                // item.
                return weakSection ? render(*weakSection, row, menu) : nullptr;
            });
    }
}

}  // namespace corvane::menubar
