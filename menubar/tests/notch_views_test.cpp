// The notch views offscreen, as a person sees and uses them: the panel
// window's kind, the pill (title, artwork, playback symbol, progress bar,
// clicks and keys) and the card (playing, paused, stopped with resume
// entries, command pending, command failed). Pictures of each go to <build>/test-artifacts.
#include "frame_desktop.h"
#include "notch/notch_compact_view.h"
#include "notch/notch_player_window.h"
#include "notch/player_card_view.h"
#include "platform/symbol_image_view.h"
#include "widgets/modern_progress_view.h"
#include "widgets/music_icon_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::menubar {
namespace {

// Grabs the widget as it is drawn now and writes a file for people to look at. The tests never
// read the pictures back, so every check has to stand on its own.
void keepPicture(QWidget* view, const char* name)
{
    view->grab().save(QString::fromStdString(testing::artifactsFolder() + "/" + name));
}

// A small cover made on the spot: a diagonal gradient.
QImage cover()
{
    // QImage starts with uninitialised pixels. The fill covers the whole rect with opaque colours,
    // so none of that memory shows and the cover is the same on each run.
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 128, 128);
    gradient.setColorAt(0, QColor(40, 90, 200));
    gradient.setColorAt(1, QColor(230, 120, 40));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// A label may show a shortened text, so tests of the content read the "fullText" property instead
// of text(). A label without that property gives an empty string, which fails the comparison with
// the expected words.
QString fullText(const QLabel* label)
{
    return label->property("fullText").toString();
}

TEST(NotchPlayerWindow, FloatsFramelessOnTopWithoutFocusAndKeepsItsShadow)
{
    NotchPlayerWindow window;
    // Before and after the card takes the keyboard, and back.
    for (const bool acceptsFocus : {false, true, false}) {
        // The order false, true, false checks the way back too: a flag lost or left over while
        // switching to accepting focus would show in the third round.
        window.setAcceptsFocus(acceptsFocus);
        const Qt::WindowFlags flags = window.windowFlags();
        // Qt::Tool is a value made of several bits it shares with other window types, so it is
        // compared under the type mask. Testing the single flag would not tell the types apart.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool) << acceptsFocus;
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint)) << acceptsFocus;
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint)) << acceptsFocus;
        EXPECT_EQ(flags.testFlag(Qt::WindowDoesNotAcceptFocus), !acceptsFocus);
        EXPECT_FALSE(flags.testFlag(Qt::NoDropShadowWindowHint)) << "the panel casts a shadow";
    }
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Notch Player"));
}

TEST(NotchCompactView, ShowsTitleArtworkPlaybackAndProgress)
{
    NotchCompactView pill;
    pill.resize(280, 38);
    pill.show();
    const QString longTitle = QStringLiteral("A very long title that cannot fit into the pill at all \u00B7 Artist");
    pill.setTrackTitle(longTitle);
    pill.setArtworkImage(QImage());
    pill.setIsPlaying(false);
    EXPECT_NE(pill.titleLabel()->text(), longTitle) << "cut at the tail";
    EXPECT_TRUE(pill.titleLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(pill.toolTip(), longTitle);
    EXPECT_EQ(pill.accessibilityValue(), longTitle);
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Open player"));
    // A null image makes the artwork view fall back to the note symbol. Real artwork further down
    // clears the symbol name, so the two are not shown together.
    EXPECT_EQ(pill.artworkView()->symbolName(), QStringLiteral("music.note"));
    EXPECT_EQ(pill.playbackIcon()->symbolName(), QStringLiteral("pause.fill"));
    pill.setIsPlaying(true);
    // The icon shows the state and not the action: a waveform while playing, the pause sign while
    // paused. The card's play button works the other way round and shows what a click will do.
    EXPECT_EQ(pill.playbackIcon()->symbolName(), QStringLiteral("waveform"));
    pill.setArtworkImage(cover());
    EXPECT_TRUE(pill.artworkView()->symbolName().isEmpty());

    // The expected bar widths follow from an inset of 12 on each side: 280 - 24 = 256, and half of
    // that is 128. A fraction of 1.5 counts as 1, while -0.3 and NaN count as 0. At width 60 there
    // are 36 left for the bar, and at 20 nothing, because 20 - 24 is negative. The title gets the
    // width less 76, so it is 204 at 280 and 0 in both narrow pills.
    struct Case {
        int width;
        double fraction;
        int barWidth;
        int titleWidth;
    } const cases[] = {
        {280, 0.5, 128, 204}, {280, 1.5, 256, 204}, {280, -0.3, 0, 204}, {280, std::nan(""), 0, 204},
        {60, 1.0, 36, 0},    {20, 1.0, 0, 0},
    };
    for (const Case& c : cases) {
        pill.resize(c.width, 38);
        pill.setProgressFraction(c.fraction);
        // A bar that is hidden counts as width 0, so the view may show an empty bar by hiding it
        // or by giving it no width.
        const int shown = pill.progressBar()->isVisible() ? pill.progressBar()->width() : 0;
        EXPECT_EQ(shown, c.barWidth) << c.width << " " << c.fraction;
        EXPECT_EQ(pill.titleLabel()->width(), c.titleWidth) << c.width;
        if (shown > 0) {
            EXPECT_EQ(pill.progressBar()->x(), 12);
            // QRect::bottom() is the last row inside the rect. The pill's rows run from 0 to 37,
            // so a bar ending at row 36 leaves one row free below it.
            EXPECT_EQ(pill.progressBar()->geometry().bottom(), 38 - 2) << "one point above the bottom";
        }
    }
    // The last case left the pill 20 wide with no room for a title, so the size is set back before
    // the picture is taken.
    pill.resize(280, 38);
    pill.setTrackTitle(QStringLiteral("Blue in Green \u00B7 Miles Davis"));
    pill.setProgressFraction(0.3);
    keepPicture(&pill, "notch_compact_playing.png");
}

TEST(NotchCompactView, PressReturnSpaceAndAccessibilityOpenIt)
{
    NotchCompactView pill;
    pill.resize(280, 38);
    pill.show();
    int clicks = 0;
    pill.onClick = [&] { ++clicks; };
    QTest::mousePress(&pill, Qt::LeftButton, {}, QPoint(100, 19));
    EXPECT_EQ(clicks, 1) << "at the press, before the release";
    QTest::mouseRelease(&pill, Qt::LeftButton, {}, QPoint(100, 19));
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(&pill, Qt::Key_Return);
    QTest::keyClick(&pill, Qt::Key_Space);
    // Tab and A must not open the player. The press gave one click, Return and Space one each, so
    // the count stays at 3 after these two keys.
    QTest::keyClick(&pill, Qt::Key_Tab);
    QTest::keyClick(&pill, Qt::Key_A);
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(pill.accessibilityPerformPress());
    EXPECT_EQ(clicks, 4);
    pill.onClick = nullptr;
    EXPECT_TRUE(pill.accessibilityPerformPress()) << "succeeds without a callback";
}

// Content with every capability switched on, so that a test turns off just the one it is about.
// The texts and the fraction are separate fields that have to be kept in step by hand: 1:00 of
// 5:37 is 60 / 337, about 0.18.
PlayerCardPlaying playing(bool isPlaying)
{
    PlayerCardPlaying content;
    content.title = QStringLiteral("Blue in Green");
    content.artist = QStringLiteral("Miles Davis");
    content.artwork = cover();
    content.isPlaying = isPlaying;
    content.source = QStringLiteral("Kitchen");
    content.canSeek = true;
    content.canSetVolume = true;
    content.canChangeTrack = true;
    content.canTogglePlayback = true;
    content.positionText = QStringLiteral("1:00");
    content.durationText = QStringLiteral("5:37");
    content.progressFraction = 0.18;
    content.volumeFraction = 0.4;
    return content;
}

JsonObjectList players(const char* text)
{
    // Text that does not parse gives an empty list, and an array member that is no object becomes
    // an empty object. A typing error in a test's JSON therefore shows up as missing entries and
    // not as a parse error.
    JsonObjectList list;
    for (const QJsonValue& value : QJsonDocument::fromJson(QByteArray(text)).array()) {
        list.append(value.toObject());
    }
    return list;
}

// Every callback of the card writes into one log, so a test can check the order across callbacks
// and also that nothing else was sent. GoogleTest makes a new fixture for each test, so the log
// starts empty.
class Card : public ::testing::Test {
protected:
    void SetUp() override
    {
        card.resize(360, 232);
        card.show();
        card.onUserInteraction = [this] { log << QStringLiteral("interaction"); };
        card.onPrevious = [this] { log << QStringLiteral("previous"); };
        card.onPlayPause = [this] { log << QStringLiteral("playPause"); };
        card.onNext = [this] { log << QStringLiteral("next"); };
        // One decimal is enough here: a click lands on a whole pixel, so the fraction can be
        // slightly off the point aimed at, and rounding hides that.
        card.onSeek = [this](double v) { log << QStringLiteral("seek %1").arg(v, 0, 'f', 1); };
        card.onVolume = [this](double v) { log << QStringLiteral("volume %1").arg(v, 0, 'f', 1); };
        card.onSelectPlayer = [this](const QString& id) { log << QStringLiteral("select ") + id; };
        card.onInteractionChanged = [this](bool on) { log << (on ? QStringLiteral("drag") : QStringLiteral("drop")); };
    }

    // Controls that a click reaches, in the card's order.
    QList<bool> enabledControls() const
    {
        // The order is previous, play, next, seek bar, volume bar, source picker. isEnabled() is
        // also false when a parent is disabled, and it does not depend on whether the control is
        // visible.
        return {card.previousButton()->isEnabled(), card.playButton()->isEnabled(), card.nextButton()->isEnabled(),
                card.seekBar()->isEnabled(),        card.volumeBar()->isEnabled(), card.sourcePicker()->isEnabled()};
    }

    PlayerCardView card;
    QStringList log;
};

TEST_F(Card, PlayingAndPausedShowTheTrackAndSendFromEachControl)
{
    card.configurePlaying(playing(true));
    EXPECT_FALSE(card.isStoppedMode());
    EXPECT_EQ(fullText(card.titleLabel()), QStringLiteral("Blue in Green"));
    EXPECT_EQ(card.playButton()->symbolName(), QStringLiteral("pause.fill"));
    EXPECT_EQ(card.playButton()->accessibleName(), QStringLiteral("Pause"));
    EXPECT_FALSE(card.sourcePicker()->isVisible());
    EXPECT_TRUE(card.seekBar()->isVisible());
    keepPicture(&card, "notch_card_playing.png");

    // Each control reports the interaction before its command, so the log holds pairs.
    QTest::mouseClick(card.nextButton(), Qt::LeftButton);
    QTest::mouseClick(card.playButton(), Qt::LeftButton);
    QTest::mouseClick(card.previousButton(), Qt::LeftButton);
    // A release on the seek bar at three quarters of its width.
    ModernProgressView* seek = card.seekBar();
    const QPoint at(seek->width() * 3 / 4, seek->height() / 2);
    QTest::mousePress(seek, Qt::LeftButton, {}, at);
    QTest::mouseRelease(seek, Qt::LeftButton, {}, at);
    // The press on the seek bar opens a drag, and a single seek is sent for the whole gesture.
    // "drop" comes after the seek, so whoever listens still counts the hand as on the bar while
    // the seek goes out.
    EXPECT_EQ(log, (QStringList{"interaction", "next", "interaction", "playPause", "interaction", "previous", "drag",
                                "interaction", "seek 0.8", "drop"}));

    // The same card is configured again without a new one being made, so this also checks that the
    // pause symbol, the artwork and the working seek bar of the first content are replaced.
    PlayerCardPlaying paused = playing(false);
    paused.canSeek = false;
    paused.artwork = QImage();
    card.configurePlaying(paused);
    EXPECT_EQ(card.playButton()->symbolName(), QStringLiteral("play.fill"));
    EXPECT_EQ(card.playButton()->toolTip(), QStringLiteral("Play"));
    EXPECT_EQ(card.artworkTile()->symbolName(), QStringLiteral("music.note"));
    log.clear();
    QTest::mousePress(seek, Qt::LeftButton, {}, at);
    QTest::mouseRelease(seek, Qt::LeftButton, {}, at);
    EXPECT_TRUE(log.isEmpty()) << "a disabled bar ignores the click";
    keepPicture(&card, "notch_card_paused.png");
}

TEST_F(Card, StoppedOffersOneResumeEntryPerPlayerAndKeepsItWhileUnchanged)
{
    // Four players give two entries. The second "k" is dropped because its id is already listed,
    // whatever its label, and "n" because it says it cannot play. Players that say nothing about
    // capabilities are kept. With the title item at index 0 the count is 3.
    card.configureStopped(players(R"([
        {"id":"k","label":"Speaker","title":"Song"},
        {"id":"b","label":"Speaker","contentId":"x"},
        {"id":"k","label":"Kitchen again","title":"Dup"},
        {"id":"n","label":"No can play","title":"T","capabilities":{"canPlay":false}}])"));
    EXPECT_TRUE(card.isStoppedMode());
    EXPECT_EQ(fullText(card.titleLabel()), QStringLiteral("Nothing playing"));
    EXPECT_EQ(fullText(card.artistLabel()), QStringLiteral("Start music in Corvane OS."));
    EXPECT_FALSE(card.seekBar()->isVisible());
    EXPECT_FALSE(card.playButton()->isVisible());
    ResumeSourcePicker* picker = card.sourcePicker();
    ASSERT_TRUE(picker->isVisible());
    ASSERT_EQ(picker->count(), 3) << "two players sharing a title keep an entry each";
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Resume from\u2026"));
    EXPECT_EQ(picker->itemData(1).toString(), QStringLiteral("k"));
    EXPECT_EQ(picker->itemData(2).toString(), QStringLiteral("b"));
    keepPicture(&card, "notch_card_stopped.png");

    // Choosing the title item does nothing; a player resumes and the pop-up
    // shows "Resume from…" again.
    emit picker->activated(0);
    EXPECT_TRUE(log.isEmpty());
    // Setting the index from code does not emit activated() in Qt, which is sent for a choice by
    // the user. The test therefore sets the index and emits the signal itself, as a real choice
    // would do both.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(log, (QStringList{"interaction", "select b"}));
    EXPECT_EQ(picker->currentIndex(), 0);

    // Same ids, same order: the list and its selection are left alone.
    picker->setCurrentIndex(1);
    card.configureStopped(players(R"([{"id":"k","label":"Renamed","title":"S"},{"id":"b","label":"Speaker","title":"S"}])"));
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Speaker"));

    // While the list is open a change waits until it closes.
    log.clear();
    picker->showPopup();
    card.configureStopped(players(R"([{"id":"z","label":"Zone","title":"S"}])"));
    // Still the title, "k" and "b". Replacing the items now would change the list under the user's
    // pointer.
    EXPECT_EQ(picker->count(), 3);
    picker->hidePopup();
    // The waiting change may be applied from the event loop after the list has closed, so events
    // are handled before counting. The title and "z" are then left.
    QCoreApplication::processEvents();
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemData(1).toString(), QStringLiteral("z"));
    // Opening and closing the list is reported in the same way as a drag on a bar, and without a
    // command because nothing was chosen.
    EXPECT_EQ(log, (QStringList{"drag", "drop"}));

    card.configureStopped({});
    EXPECT_FALSE(picker->isVisible()) << "only the title item left";
}

TEST_F(Card, PendingDisablesEverythingAndAFailureShowsInRed)
{
    PlayerCardPlaying content = playing(true);
    // One control is off from the start. When the pending state ends, it must still be off, which
    // shows that the controls return to their own capabilities and are not simply all switched on.
    content.canSetVolume = false;
    card.configurePlaying(content);
    EXPECT_EQ(enabledControls(), (QList<bool>{true, true, true, true, false, true}));

    card.setCommandStatus(QStringLiteral("Updating\u2026"), true);
    EXPECT_EQ(enabledControls(), (QList<bool>{false, false, false, false, false, false}));
    EXPECT_EQ(fullText(card.sourceLabel()), QStringLiteral("Updating\u2026"));
    EXPECT_DOUBLE_EQ(card.nextButton()->drawnOpacity(), 0.35);
    keepPicture(&card, "notch_card_pending.png");
    // The log has been empty since the fixture was set up, so one entry of any kind, even
    // "interaction", would fail this.
    QTest::mouseClick(card.nextButton(), Qt::LeftButton);
    EXPECT_TRUE(log.isEmpty());

    card.setCommandStatus(QStringLiteral("Couldn't update. Try again."), false);
    EXPECT_EQ(enabledControls(), (QList<bool>{true, true, true, true, false, true}));
    // The bounds leave the exact shade open. The colour is kept so that the later checks can
    // compare against the very same value.
    const QColor red = card.sourceLabel()->palette().color(QPalette::WindowText);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    keepPicture(&card, "notch_card_failed.png");
    // The next refresh replaces the text; the red stays until the status changes.
    card.configurePlaying(content);
    EXPECT_EQ(fullText(card.sourceLabel()), QStringLiteral("Kitchen"));
    EXPECT_EQ(card.sourceLabel()->palette().color(QPalette::WindowText), red);
    // Without a status the label goes back to the source's name and its normal colour. The text
    // alone would not show this, as the refresh above had already put "Kitchen" there.
    card.setCommandStatus(std::nullopt, false);
    EXPECT_EQ(fullText(card.sourceLabel()), QStringLiteral("Kitchen"));
    EXPECT_NE(card.sourceLabel()->palette().color(QPalette::WindowText), red);
}

// How much of the pixel at P is the disc: 0 for the background, 1 for the
// disc (projected onto the line between the two colours).
double discShare(const QImage& picture, QPoint p, const QColor& background, const QColor& disc)
{
    const QColor c = picture.pixelColor(p);
    // The share is the dot product of (pixel - background) and (disc - background), divided by the
    // squared length of the latter. On black with a white disc, a grey of 0.5 gives 1.5 / 3 = 0.5.
    // The two colours must differ, or the divisor is 0.
    const double dr = disc.redF() - background.redF();
    const double dg = disc.greenF() - background.greenF();
    const double db = disc.blueF() - background.blueF();
    const double along = (c.redF() - background.redF()) * dr + (c.greenF() - background.greenF()) * dg +
                         (c.blueF() - background.blueF()) * db;
    return along / (dr * dr + dg * dg + db * db);
}

TEST_F(Card, TransportButtonsAreDrawnAsWholeDiscsAtRestUnderThePointerAndAfterAClick)
{
    card.configurePlaying(playing(true));
    // The side of each button's frame (the player card's layout).
    const struct {
        MusicIconButton* button;
        int side;
    } buttons[] = {{card.previousButton(), 34}, {card.playButton(), 44}, {card.nextButton(), 34}};
    // The pointer's steps, and the scale each leaves the button at.
    enum class Step { Rest, Hover, ClickResting };
    const double grown = MusicIconButton::kHoverScale;
    // The steps build on each other. No leave event comes between them, so the pointer still rests
    // on the button after the click, and the scale has to come back to the hover size and not to
    // 1.
    const std::pair<Step, double> steps[] = {{Step::Rest, 1.0}, {Step::Hover, grown}, {Step::ClickResting, grown}};
    for (const auto& [button, side] : buttons) {
        // The card's background around the button, without it.
        button->hide();
        // Taking the background pixel by pixel allows for a card that is not one flat colour. The
        // button is shown again at once, so the later grabs differ from this one by the button.
        const QImage before = card.grab().toImage();
        button->show();
        // QRect::center() rounds to a whole pixel, half a pixel off for an even side. The
        // distances below need the true centre, hence the QRectF.
        const QPointF centre = QRectF(button->geometry()).center();
        auto at = [&](double dx, double dy) { return QPoint(int(std::floor(centre.x() + dx)), int(std::floor(centre.y() + dy))); };
        for (const auto& [step, scale] : steps) {
            const std::string where = button->objectName().toStdString() + " step " + std::to_string(int(step));
            const QPoint inside = button->rect().center();
            if (step == Step::Hover) {
                // The event is sent straight to the button, so hovering does not depend on where
                // the real pointer is.
                QEnterEvent enter(inside, inside, button->mapToGlobal(inside));
                QApplication::sendEvent(button, &enter);
            } else if (step == Step::ClickResting) {
                QTest::mouseClick(button, Qt::LeftButton, {}, inside);
            }
            // The scale is animated, and a picture taken halfway would show a disc of the wrong
            // radius. The comparison is exact, so the animation must end on precisely the target
            // value. The test stops here if it does not.
            ASSERT_TRUE(QTest::qWaitFor([&] { return button->presentedScale() == scale; }, 2000)) << where;
            const QImage picture = card.grab().toImage();
            if (step != Step::Rest) {
                // The names are the same for each button, so later ones overwrite earlier ones and
                // the pictures that remain show the next button.
                keepPicture(&card, step == Step::Hover ? "notch_card_hover.png" : "notch_card_clicked.png");
            }
            const double radius = side / 2.0 * scale;
            // The disc's own colour, below the symbol.
            const QColor disc = picture.pixelColor(at(0, radius * 0.8));
            // Every pixel near the rim: disc within, background without.
            int wrong = 0;
            std::string first;
            // Three pixels beyond the rim are enough to catch stray drawing outside. A radius of
            // 17 gives a reach of 20, so 41 by 41 pixels are looked at.
            const int reach = int(std::ceil(radius)) + 3;
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    const QPoint p = at(dx, dy);
                    // The distance is taken from the middle of the pixel, hence the 0.5. With a
                    // radius of 17, pixels nearer than 9.35 and those between 16 and 18 are
                    // skipped.
                    const double distance = std::hypot(p.x() + 0.5 - centre.x(), p.y() + 0.5 - centre.y());
                    const QColor background = before.pixelColor(p);
                    if (distance < radius * 0.55 || std::abs(distance - radius) < 1.0) {
                        continue;  // the symbol, and the rim's smoothed edge
                    }
                    const double share = discShare(picture, p, background, disc);
                    const bool ok = distance < radius ? share > 0.8 : share < 0.2;
                    // The count goes on through the whole square, but only the first wrong pixel
                    // is noted, to keep the message short.
                    if (!ok && wrong++ == 0) {
                        first = std::to_string(dx) + "," + std::to_string(dy);
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << where << ": pixels off the disc of radius " << radius << ", first at " << first;
            // The four extremes of a grown disc lie beyond the button's frame.
            if (scale > 1) {
                for (const QPointF d : {QPointF(0, -1), QPointF(0, 1), QPointF(-1, 0), QPointF(1, 0)}) {
                    // Half a pixel past half the side hits the first pixel outside the frame on
                    // either side. With a side of 34 and a whole-number centre, +17.5 falls into
                    // the pixel from 17 to 18 and -17.5 into the one from -18 to -17.
                    const QPoint p = at(d.x() * (side / 2.0 + 0.5), d.y() * (side / 2.0 + 0.5));
                    EXPECT_GT(discShare(picture, p, before.pixelColor(p), disc), 0.5)
                        << where << ": the disc is cut off towards " << d.x() << "," << d.y();
                }
            }
        }
        // Without the leave event this button would stay grown while the next one is measured.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->presentedScale() == 1.0; }, 2000));
    }
}

// A press on the ring around the disc, or one dragged off the disc onto it,
// leaves the button at rest once released.
TEST(MusicIconButton, APressOrReleaseInTheMarginLeavesItAtRest)
{
    QWidget parent;
    parent.resize(80, 80);
    MusicIconButton button(QStringLiteral("forward.end.fill"), QRect(20, 20, 34, 34), false, std::nullopt, &parent);
    parent.show();
    const QPoint disc = button.discRect().center();
    const QPoint margin(1, disc.y());
    // Both checks guard the test itself: the point has to belong to the widget, so that it gets
    // the events, and lie outside the disc. If the margin were ever removed, the cases below would
    // prove nothing.
    ASSERT_FALSE(button.discRect().contains(margin));
    ASSERT_TRUE(button.rect().contains(margin));
    // Positions are in the button's own coordinates. HELD is what is still down after the event,
    // so a release passes NoButton, as Qt does.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, button.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    };
    const struct {
        const char* name;
        QPoint press;
        double pressedScale;
    } cases[] = {{"press in the margin", margin, 1.0},
                 {"press on the disc, drag into the margin", disc, MusicIconButton::kPressScale}};
    for (const auto& c : cases) {
        int clicks = 0;
        const auto connection = QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
        send(QEvent::MouseButtonPress, c.press, Qt::LeftButton);
        // The target scale changes at once with the press, so it can be checked without waiting.
        // The presented scale follows by animation and is waited for at the end of the case.
        EXPECT_EQ(button.targetScale(), c.pressedScale) << c.name;
        send(QEvent::MouseMove, margin, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, margin, Qt::NoButton);
        EXPECT_EQ(clicks, 0) << c.name;
        EXPECT_FALSE(button.isDown()) << c.name;
        EXPECT_EQ(button.targetScale(), 1.0) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return button.presentedScale() == 1.0; }, 2000)) << c.name;
        // The lambda refers to this round's counter, which ends with the round. A connection left
        // in place would write to it during the next case.
        QObject::disconnect(connection);
    }
}

}  // namespace
}  // namespace corvane::menubar
