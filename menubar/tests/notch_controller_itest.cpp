// NotchPlayerController against the hub stand-in, on the offscreen platform
// with a hand-moved clock: when the panel shows and hides, hover, click,
// Escape and the fold-back, the progress between refreshes, and the card's
// commands (POST "music/command", then its own GET "state"; one at a time;
// "Updating…" and "Couldn't update. Try again."; seek and volume sent as the
// bars' exact values, not rounded; the volume owner; hiding the panel lets a
// command finish, only the controller's end cancels it) and the artwork (one
// download, for the shown player only, without the token, counted on the
// panel's own counters).
#include "hub/corvane_client.h"
#include "hub/image_cache.h"
#include "hub/runtime_diagnostics.h"
#include "hub_manual_clock.h"
#include "hub_stub.h"
#include "hub_test_env.h"
#include "notch/notch_compact_view.h"
#include "notch/notch_player_controller.h"
#include "notch/notch_player_window.h"
#include "notch/player_card_view.h"
#include "platform/screens.h"
#include "platform/display_text.h"
#include "widgets/modern_progress_view.h"
#include "widgets/music_icon_button.h"

#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using State = NotchPlayerController::State;
using testing::pumpFor;
using testing::pumpUntil;
using testing::toQtObject;

// Wall-clock time in milliseconds at which each test starts. A player whose "lastUpdatedAt" is
// this value has aged by nothing when first shown, so its position is exactly the one it was
// given.
constexpr double kNow = 1'700'000'000'000.0;

// A player with enough members to be shown and commanded: 30 s into a track of 200 s, at volume
// 40. EXTRA is applied last and so overrides any of these defaults, including the title and label
// passed in.
json song(const char* id, const char* title, const char* playback, json extra = json::object())
{
    json player = {{"id", id},           {"label", std::string(id) + " speaker"},
                   {"title", title},     {"artist", "Artist"},
                   {"playback", playback}, {"positionMs", 30000},
                   {"durationMs", 200000}, {"volume", 40},
                   {"serviceKey", "svc"}, {"targetType", "player"},
                   {"targetId", id}};
    // The merge is shallow: a nested object in EXTRA replaces the whole member. A null in EXTRA
    // stores a null member and does not remove the key, so tests that need a key gone have to
    // erase it.
    player.update(extra);
    return player;
}

// Wraps players in the state document the hub serves. A null ACTIVE leaves "activePlayer" out
// altogether, so the panel has to choose from PLAYERS or show that nothing plays.
json home(json active, json players = json::array(), bool available = true)
{
    json music = {{"available", available}, {"players", players}};
    if (!active.is_null()) {
        music["activePlayer"] = active;
    }
    return {{"musicPlayer", music}};
}

// Runs a real client and controller against a local stub hub. Three kinds of time are kept apart:
// the manual clock fires the controller's timers, wallNow dates the playback position, and real
// time passes only while the event loop is pumped for animations and network replies. A test that
// needs the position to move must advance the first two together.
class NotchController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Diagnostics are switched on when first used: before anything runs.
        env.env().set("CORVANE_RUNTIME_DIAGNOSTICS", QByteArray("1"));
        // The gauges and counters many tests read depend on diagnostics being on. Stopping here
        // gives one clear failure in place of many missing values later.
        ASSERT_TRUE(RuntimeDiagnostics::menuBar().enabled());
        // Must come before the first setSwitch(), because the path applies to QSettings objects
        // created afterwards. With the order reversed the switch would be written to the user's
        // own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        setSwitch(true);
        ScreenInfo screen;
        // One plain screen without a notch, 1280 wide with its available area starting at 24. It
        // puts the pill at (500, 30) with size 280 by 38 and the card at (460, 30) with size 360
        // by 232, the numbers the geometry checks use.
        screen.frame = QRectF(0, 0, 1280, 800);
        screen.visibleFrame = QRectF(0, 24, 1280, 776);
        previousScreens = setScreenProvider(std::make_unique<FixedScreenProvider>(QList<ScreenInfo>{screen}));
        // Parks the pointer outside both the pill and the open card. The fold-back looks at the
        // real pointer position when its timer fires, so a pointer left over the panel would hold
        // the card open.
        QCursor::setPos(5, 700);
        // The stub is started before its token and base URL are read, and both are in place before
        // the client is built from them.
        stub.start();
        env.writeHomeToken(QByteArray::fromStdString(stub.token()));
        CorvaneClientConfig config;
        config.baseUrl = QString::fromStdString(stub.baseUrl());
        client = std::make_unique<CorvaneClient>(config);
        // The controller works on the client and the clock by reference or pointer, so both have
        // to outlive it; TearDown() and the order of the members see to that.
        controller = std::make_unique<NotchPlayerController>(*client, nullptr, &clock);
        // The lambda reads the fixture's wallNow at each call, so a test moves time simply by
        // adding to that member.
        controller->setWallClock([this] { return wallNow; });
    }

    void TearDown() override
    {
        // The controller goes first because it uses the client, and the client goes before the hub
        // it talks to is stopped. The earlier screen provider is put back last, when no panel is
        // left that could ask for screens.
        controller.reset();
        client.reset();
        stub.stop();
        setScreenProvider(std::move(previousScreens));
    }

    static void setSwitch(bool on)
    {
        // A fresh QSettings object each time picks up the path set in SetUp(). Writing the switch
        // does not touch a panel already on screen; the tests follow it with an update() or hide()
        // to see the effect.
        QSettings defaults;
        defaults.setValue(QStringLiteral("CorvaneMenuBarNotchEnabled"), on);
    }

    void show(const json& state)
    {
        // The hub gets the same state as the panel because a command ends with the controller's
        // own GET "state". If only the panel were updated, that fetch would bring back whatever
        // the hub held before.
        stub.setState(state);
        controller->update(toQtObject(state));
    }

    // Lets animations and queued work settle (the clock drives only timers).
    static void settle() { pumpFor(300ms); }

    PlayerCardView* openCard()
    {
        // Calls the pill's click handler directly, then waits in real time for the opening
        // animation. Tests that hide the panel call this again before using the card.
        controller->compactView()->onClick();
        settle();
        return controller->expandedView();
    }

    std::vector<json> commandBodies() const { return stub.postedBodies("music/command"); }

    // Members are destroyed in reverse order, so the controller dies before the client, and both
    // before the stub, the clock and the settings directory. This order also holds for a test that
    // ends early.
    QTemporaryDir dir;
    testing::IsolatedHome env;
    testing::ManualClock clock;
    double wallNow = kNow;
    hubstub::HubStub stub;
    std::unique_ptr<CorvaneClient> client;
    std::unique_ptr<NotchPlayerController> controller;
    std::unique_ptr<ScreenProvider> previousScreens;
};

TEST_F(NotchController, ShowsWhileTheSwitchIsOnAndMusicIsAvailable)
{
    // "Available" is read leniently, so the text "yes" shows the panel, and it does so without any
    // player in the document. A "musicPlayer" that is missing or an array hides it just as
    // "available": false does.
    struct Case {
        const char* name;
        bool switchOn;
        json state;
        bool visible;
    } const cases[] = {
        {"switch off", false, home(song("a", "Song", "playing")), false},
        {"no musicPlayer", true, json{{"rooms", json::array()}}, false},
        {"musicPlayer not an object", true, json{{"musicPlayer", json::array()}}, false},
        {"available false", true, home(song("a", "Song", "playing"), json::array(), false), false},
        {"available as text 'yes'", true, json{{"musicPlayer", {{"available", "yes"}}}}, true},
        {"playing", true, home(song("a", "Song", "playing")), true},
    };
    for (const Case& c : cases) {
        setSwitch(c.switchOn);
        controller->update(toQtObject(c.state));
        EXPECT_EQ(controller->isVisible(), c.visible) << c.name;
        EXPECT_EQ(controller->window()->isVisible(), c.visible) << c.name;
        // The gauge may have no value before the panel is first shown, hence the fallback to 0.
        // The rows expecting a hidden panel come first and pass either way.
        EXPECT_EQ(RuntimeDiagnostics::menuBar().gaugeValue(QStringLiteral("notch_visible")).value_or(0), c.visible ? 1 : 0)
            << c.name;
        // Each row has to start from a hidden panel; otherwise a row could pass on the visibility
        // left behind by the one before it.
        controller->hide();
    }
}

TEST_F(NotchController, NothingPlayingPillAndHiddenUpdatesKeepThePlayer)
{
    show(json{{"musicPlayer", {{"available", true}}}});
    // Music that is available but has no player still gets a pill, with placeholder text and no
    // artwork.
    ASSERT_EQ(controller->state(), State::compact);
    NotchCompactView* pill = controller->compactView();
    EXPECT_EQ(pill->trackTitle(), QStringLiteral("Nothing playing"));
    EXPECT_TRUE(pill->artworkImage().isNull());
    EXPECT_FALSE(pill->isPlaying());
    // Centred on the 1280 wide screen: 640 - 140 = 500 from the left, and 6 below the available
    // top at 24.
    EXPECT_EQ(controller->window()->geometry(), QRect(500, 30, 280, 38));
    // The pill must not steal the keyboard from the program in use: it neither accepts focus nor
    // activates when shown. Opening the card by a click is what lifts the first of these.
    EXPECT_TRUE(controller->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(controller->window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Notch Player"));

    show(home(song("a", "Song", "paused")));
    EXPECT_EQ(pill->trackTitle(), QStringLiteral("Song \u00B7 Artist"));
    setSwitch(false);
    // With the switch off the update only hides the panel. Player b from the new state is not
    // taken over, so player() still answers a.
    controller->update(toQtObject(home(song("b", "Other", "playing"))));
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->player()->value(QStringLiteral("id")).toString(), QStringLiteral("a"));
}

TEST_F(NotchController, HoverExpandsAfterItsDelayAndFoldsBackAfterLeaving)
{
    show(home(song("a", "Song", "paused")));
    NotchCompactView* pill = controller->compactView();
    const QPoint centre = controller->window()->geometry().center();

    // The pointer leaves after 150 ms, and the clock then runs to 350 ms in total. That is past
    // the hover delay, so the pill stays compact only if leaving cancelled the pending expansion.
    pill->onHoverEnter();
    clock.advance(150ms);
    pill->onHoverExit();
    clock.advance(200ms);
    EXPECT_EQ(controller->state(), State::compact) << "a short hover does not expand";

    pill->onHoverEnter();
    // A full 200 ms inside is enough. The state changes as soon as the timer fires, while the
    // window reaches its final size only after the animation, hence the settle() before the
    // geometry is checked.
    clock.advance(200ms);
    ASSERT_EQ(controller->state(), State::expanded);
    settle();
    EXPECT_EQ(controller->window()->size(), QSize(360, 232));
    EXPECT_EQ(controller->window()->geometry().top(), 30);
    // The card grows evenly to both sides: 500 to 779 becomes 460 to 819, and both have their
    // centre at 639. The tolerance of 1 covers the integer centre of an even width.
    EXPECT_NEAR(controller->window()->geometry().center().x(), centre.x(), 1);
    EXPECT_TRUE(controller->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        << "hovering never lets the panel take the focus";

    PlayerCardView* card = controller->expandedView();
    // Entering the card must leave no fold-back pending, and leaving it must start one. The drag
    // below then begins while that timer is running.
    card->onHoverEnter();
    EXPECT_FALSE(controller->hasCollapseTimer());
    card->onHoverExit();
    ASSERT_TRUE(controller->hasCollapseTimer());
    // A slider drag holds the card open; its end schedules the fold-back again.
    card->onInteractionChanged(true);
    // Two seconds is well past the fold-back delay, so the card is still open only because the
    // drag holds it.
    clock.advance(2s);
    EXPECT_EQ(controller->state(), State::expanded);
    card->onInteractionChanged(false);
    // The delay counts from the end of the drag and not from the earlier exit. After 1100 ms the
    // card is still open and 100 ms later it is folded, which pins the delay between those two
    // points.
    clock.advance(1100ms);
    EXPECT_EQ(controller->state(), State::expanded);
    clock.advance(100ms);
    EXPECT_EQ(controller->state(), State::compact);
    settle();
    EXPECT_EQ(controller->window()->geometry(), QRect(500, 30, 280, 38));
}

TEST_F(NotchController, FoldBackWaitsWhileThePointerIsBackInside)
{
    show(home(song("a", "Song", "paused")));
    controller->compactView()->onHoverEnter();
    clock.advance(200ms);
    settle();
    controller->expandedView()->onHoverExit();
    // The pointer came back without an enter being reported.
    QCursor::setPos(controller->window()->geometry().center());
    // Longer than the 1200 ms after which the fold-back is due, so the timer has fired. The card
    // stays because the pointer position was checked at that moment, not because time was still
    // left.
    clock.advance(1300ms);
    EXPECT_EQ(controller->state(), State::expanded);
    EXPECT_FALSE(controller->hasCollapseTimer()) << "no new timer until another exit";
    // The pointer belongs to the whole process, so it is moved back to its parking place outside
    // the panel.
    QCursor::setPos(5, 700);
}

TEST_F(NotchController, ClickOpensTheCardWithFocusAndEscapeFoldsIt)
{
    show(home(song("a", "Song", "paused")));
    PlayerCardView* card = openCard();
    ASSERT_EQ(controller->state(), State::expanded);
    ASSERT_NE(card, nullptr);
    // Opening by click makes the window focusable, unlike opening by hover. Without that the panel
    // could not receive the Escape key.
    EXPECT_FALSE(controller->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(controller->hasCollapseTimer());
    // Opened by a click, the card stays while the panel holds the focus.
    card->onHoverExit();
    // Far beyond the fold-back delay: the exit alone would have closed a card opened by hovering.
    clock.advance(3s);
    EXPECT_EQ(controller->state(), State::expanded);

    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_EQ(controller->state(), State::compact);
    // Folding takes the ability to hold the focus away again, so the pill goes back to not
    // disturbing the program in use.
    EXPECT_TRUE(controller->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // Escape on the pill changes nothing.
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_EQ(controller->state(), State::compact);
}

TEST_F(NotchController, ProgressAdvancesBetweenRefreshesWithoutAskingTheHub)
{
    show(home(song("a", "Song", "playing", {{"lastUpdatedAt", kNow}})));
    NotchCompactView* pill = controller->compactView();
    // No time has passed since "lastUpdatedAt", so the bar shows the given 30000 of 200000, which
    // is 0.15.
    EXPECT_NEAR(pill->progressFraction(), 30000.0 / 200000.0, 1e-9);
    EXPECT_TRUE(controller->hasProgressTimer());
    EXPECT_EQ(RuntimeDiagnostics::menuBar().gaugeValue(QStringLiteral("notch_progress_timer_active")), 1);

    const std::size_t requestsBefore = stub.requests().size();
    // The wall clock moves before the timer clock in each step, because the tick that fires inside
    // advance() reads the wall time. In the other order the bar would lag one step behind. Four
    // steps of 500 ms add 2000, giving 32000 of 200000, or 0.16.
    for (int tick = 0; tick < 4; ++tick) {
        wallNow += 500;
        clock.advance(500ms);
    }
    EXPECT_NEAR(pill->progressFraction(), 32000.0 / 200000.0, 1e-9);
    // Pumps the event loop so that a request, had one been made, would reach the stub before the
    // count is compared.
    pumpFor(50ms);
    EXPECT_EQ(stub.requests().size(), requestsBefore);

    // The card shows the extrapolated position too.
    PlayerCardView* card = openCard();
    // 32000 ms reads as 0:32 and 200000 ms as 3:20. Opening the card takes real time but leaves
    // wallNow alone, so the position has not moved on.
    EXPECT_EQ(card->positionLabel()->property("fullText").toString(), QStringLiteral("0:32"));
    EXPECT_EQ(card->durationLabel()->property("fullText").toString(), QStringLiteral("3:20"));

    show(home(song("a", "Song", "paused", {{"lastUpdatedAt", kNow}})));
    // A paused position does not change, so no timer may go on waking the process; the gauge has
    // to agree with the controller.
    EXPECT_FALSE(controller->hasProgressTimer());
    EXPECT_EQ(RuntimeDiagnostics::menuBar().gaugeValue(QStringLiteral("notch_progress_timer_active")), 0);
    // Numbers sent as the texts "inf" and "nan" are not usable times. The labels fall back to
    // dashes and show no made-up position.
    show(home(song("a", "Song", "playing", {{"durationMs", "inf"}, {"positionMs", "nan"}})));
    EXPECT_EQ(card->positionLabel()->property("fullText").toString(), QStringLiteral("\u2013:\u2013"));
    EXPECT_EQ(card->durationLabel()->property("fullText").toString(), QStringLiteral("\u2013:\u2013"));
    // The last state was a playing one, so it is hiding the panel, and not a pause, that has to
    // leave no timer behind.
    controller->hide();
    EXPECT_FALSE(controller->hasProgressTimer());
}

// Counts the tool tips a widget is given.
class ToolTipChanges : public QObject {
public:
    explicit ToolTipChanges(QList<QWidget*> widgets)
    {
        // The filter is put on each widget from outside, so the widgets need no change for the
        // test. Qt drops the filter when this object is destroyed, which lets it live on the
        // stack.
        for (QWidget* widget : widgets) {
            widget->installEventFilter(this);
        }
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only tool tip changes are counted, and the event is passed on: returning true would keep
        // it from the widget.
        count += event->type() == QEvent::ToolTipChange ? 1 : 0;
        return false;
    }
};

TEST_F(NotchController, AMegabyteTitleIsShownByItsPrefixAndLaidOutOnce)
{
    // A million characters in the title, artist and label make any place that handles the full
    // text stand out in the length and measuring checks.
    const std::string huge(1 << 20, 'w');
    const json state = home(song("a", "", "playing", {{"title", huge}, {"artist", huge}, {"label", huge},
                                                      {"lastUpdatedAt", kNow}}));
    // One character above the limit is allowed; anything longer means the text was handed on
    // uncut.
    const auto bounded = [](const QString& text) { return text.size() <= kDisplayTextLimit + 1; };
    // Goes through both ways the labels could be rewritten without need: four progress ticks, two
    // seconds in total, and then a refresh that carries the same state.
    const auto tick = [this, &state] {
        for (int i = 0; i < 4; ++i) {
            wallNow += 500;
            clock.advance(500ms);
        }
        show(state);  // a refresh with the same state
    };

    show(state);
    NotchCompactView* pill = controller->compactView();
    QLabel* title = pill->titleLabel();
    // The bound has to hold for tool tips and accessible texts too, since these are copies of the
    // title that the visible label does not reveal.
    for (const QString& text : {title->text(), title->toolTip(), title->accessibleName(), pill->toolTip(),
                                pill->accessibilityValue(), title->property("fullText").toString()}) {
        EXPECT_TRUE(bounded(text)) << text.size();
    }
    EXPECT_TRUE(pill->trackTitle().startsWith(QStringLiteral("wwww")));
    // Installed after the first show(), so that setting the title for the first time is not
    // counted, only repeats.
    ToolTipChanges pillTips({pill, title});
    // The measuring counter runs on across the process, so only its difference over tick() means
    // anything.
    qint64 measured = measuredLabelCharacters();
    tick();
    EXPECT_EQ(pillTips.count, 0) << "an unchanged title is not handed on again";
    EXPECT_EQ(measuredLabelCharacters(), measured) << "nor measured again";

    PlayerCardView* card = openCard();
    const QList<QLabel*> labels{card->titleLabel(), card->artistLabel(), card->sourceLabel()};
    for (QLabel* label : labels) {
        EXPECT_TRUE(bounded(label->text())) << label->objectName().toStdString();
        EXPECT_TRUE(bounded(label->toolTip())) << label->objectName().toStdString();
        EXPECT_TRUE(bounded(label->accessibleName())) << label->objectName().toStdString();
    }
    ToolTipChanges cardTips({labels.begin(), labels.end()});
    measured = measuredLabelCharacters();
    tick();
    EXPECT_EQ(cardTips.count, 0);
    // The position label does change as the track plays and has to be measured. A limit of 64
    // leaves room for its few characters while one more pass over any of the long texts would
    // break it.
    EXPECT_LT(measuredLabelCharacters() - measured, 64) << "only the position's few characters";
    controller->hide();
}

TEST_F(NotchController, AnUpdateThatKeepsTheShownPlayerReadsNoTextOfItAgain)
{
    // Texts long enough that reading them on every refresh would cost.
    const std::string huge(1 << 16, 'w');
    const json state = home(song("a", "", "playing", {{"title", huge}, {"artist", huge}, {"label", huge}}),
                            json::array({song("b", "Other", "paused")}));
    const QJsonObject fetched = toQtObject(state);
    // Sets the starting point: the texts are read once here. The paused player b is in the list so
    // that the controller has to choose a player again on each update and still end up with the
    // same one.
    controller->update(fetched);
    const QString line = controller->compactView()->trackTitle();
    ASSERT_TRUE(line.startsWith(QStringLiteral("wwww")));
    // The first row hands over the very object the controller already had. The second is built
    // separately with equal contents, so it passes only if equality is judged by value and not by
    // shared data.
    struct Case {
        const char* name;
        QJsonObject state;
    } const cases[] = {
        {"the same document again, as a repeated reply gives it", fetched},
        {"an equal document read anew", toQtObject(state)},
    };
    for (const Case& c : cases) {
        // The counter is compared before and after the update, so reads from earlier rows don't
        // matter. The unchanged line shows that skipping the reads did not blank the pill.
        const int reads = controller->shownTextReads();
        controller->update(c.state);
        EXPECT_EQ(controller->shownTextReads(), reads) << c.name;
        EXPECT_EQ(controller->compactView()->trackTitle(), line) << c.name;
    }
}

TEST_F(NotchController, ChangedTextsOfTheShownPlayerAreShown)
{
    // Needed because song() fills in each key and an override can only replace it. The player is
    // taken by value, so the caller's object keeps its members; EXTRA is added after the removal.
    const auto without = [](json player, const char* key, json extra = json::object()) {
        player.erase(key);
        player.update(extra);
        return player;
    };
    // The two views fall back differently. With the title gone, the card uses the label as its
    // title while the pill shows the artist alone. That row carries a content id so that the
    // player still counts as having content; the last row drops the title without one and ends at
    // "Nothing playing".
    struct Case {
        const char* name;
        json next;
        QString pill;
        QString title;
        QString artist;
        QString source;
    } const cases[] = {
        {"the same track further on", home(song("a", "Song", "playing", {{"positionMs", 90000}})),
         QStringLiteral("Song \u00B7 Artist"), QStringLiteral("Song"), QStringLiteral("Artist"),
         QStringLiteral("a speaker")},
        {"another title", home(song("a", "Next song", "playing")), QStringLiteral("Next song \u00B7 Artist"),
         QStringLiteral("Next song"), QStringLiteral("Artist"), QStringLiteral("a speaker")},
        {"another label", home(song("a", "Song", "playing", {{"label", "Den"}})),
         QStringLiteral("Song \u00B7 Artist"), QStringLiteral("Song"), QStringLiteral("Artist"), QStringLiteral("Den")},
        {"the artist gone, a subtitle instead",
         home(without(song("a", "Song", "playing"), "artist", {{"subtitle", "Live"}})),
         QStringLiteral("Song \u00B7 Live"), QStringLiteral("Song"), QStringLiteral("Live"), QStringLiteral("a speaker")},
        {"the title gone, the label instead", home(without(song("a", "Song", "playing"), "title", {{"contentId", "c1"}})),
         QStringLiteral("Artist"), QStringLiteral("a speaker"), QStringLiteral("Artist"), QStringLiteral("a speaker")},
        {"another player", home(song("b", "Other", "playing")), QStringLiteral("Other \u00B7 Artist"),
         QStringLiteral("Other"), QStringLiteral("Artist"), QStringLiteral("b speaker")},
        {"nothing to show", home(without(song("a", "Song", "playing"), "title")), QStringLiteral("Nothing playing"),
         QString(), QString(), QString()},
    };
    const QJsonObject first = toQtObject(home(song("a", "Song", "playing")));
    for (const Case& c : cases) {
        // Each row starts from the same shown player, so what is tested is the change from that
        // player and not a first display. The assertion below makes sure the start was really
        // reached.
        controller->update(first);
        ASSERT_EQ(controller->compactView()->trackTitle(), QStringLiteral("Song \u00B7 Artist")) << c.name;
        show(c.next);
        EXPECT_EQ(controller->compactView()->trackTitle(), c.pill) << c.name;
        PlayerCardView* card = openCard();
        // A null title marks the row in which nothing can be shown. There the card is expected in
        // its stopped mode and its track labels are not looked at.
        if (c.title.isNull()) {
            EXPECT_TRUE(card->isStoppedMode()) << c.name;
        } else {
            EXPECT_FALSE(card->isStoppedMode()) << c.name;
            EXPECT_EQ(card->titleLabel()->property("fullText").toString(), c.title) << c.name;
            EXPECT_EQ(card->artistLabel()->property("fullText").toString(), c.artist) << c.name;
            EXPECT_EQ(card->sourceLabel()->property("fullText").toString(), c.source) << c.name;
        }
        // Closes the card so that the next row opens it again from the pill.
        controller->hide();
    }
}

TEST_F(NotchController, CommandPostsThenFetchesStateAndUpdatesOnlyThePanel)
{
    show(home(song("a", "Song", "playing")));
    PlayerCardView* card = openCard();
    // Clears what was recorded before the click, so the list checked below holds only what the
    // command caused.
    stub.clearRequests();
    // The hub already has the next song while the panel still shows the old one. The new title can
    // therefore reach the card only through the fetch that follows the command.
    stub.setState(home(song("a", "Next song", "playing")));
    // The 300 ms delay keeps the command running long enough for the second click and for the
    // checks of the waiting state.
    stub.script("POST", "music/command", hubstub::ScriptedReply{200, R"({"status":true,"message":"ok"})", "application/json", {}, 300ms});

    card->onNext();
    card->onNext();  // dropped while the first runs
    EXPECT_TRUE(controller->commandPending());
    EXPECT_EQ(card->sourceLabel()->property("fullText").toString(), QStringLiteral("Updating\u2026"));
    EXPECT_TRUE(card->isPending());
    ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); }));

    const auto requests = stub.requests();
    // Two requests and not four: the second click sent nothing and was not queued for later
    // either. The order matters as well, since a state fetched before the POST would be the old
    // one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].route, "POST music/command");
    EXPECT_EQ(requests[1].method + " " + requests[1].route, "GET state");
    const json body = requests[0].json();
    EXPECT_EQ(body["action"], "next");
    EXPECT_EQ(body["targetId"], "a");
    EXPECT_EQ(body["source"], "native-menubar");
    EXPECT_EQ(card->titleLabel()->property("fullText").toString(), QStringLiteral("Next song"));
    EXPECT_FALSE(card->isPending());
}

TEST_F(NotchController, SeekVolumeAndResumeSendUnroundedNumbersToTheRightPlayer)
{
    // The group's "commandOwner" names the family this player carries as "targetFamily", which is
    // how a volume command for the group ends up with the target id "local". Its volume is the
    // text "35", so a number sent as text has to be good enough for a player to take volume
    // commands.
    const json owner = {{"id", "local"}, {"targetId", "local"}, {"targetSemantics", {{"targetFamily", "local_output"}}}, {"volume", "35"}};
    const json group = song("g", "Song", "playing", {{"targetSemantics", {{"commandOwner", "local_output"}}},
                                                     {"durationMs", 200001}});
    // Fractions from the bars become values by scaling, after being limited to the bar's range.
    // 1.5 counts as 1 and gives 200000, 0.5 of 200001 gives 100000.5, 0.125 of 100 gives a volume
    // of 12.5 and -2 gives 0. The odd duration is there to produce the half that rounding would
    // lose.
    struct Case {
        const char* name;
        json state;
        std::function<void(PlayerCardView*)> act;
        std::optional<json> expected;  // action, target id and payload; none: nothing sent
    } const cases[] = {
        {"seek past the end sends the duration", home(song("a", "Song", "playing")),
         [](PlayerCardView* c) { c->onSeek(1.5); },
         json{{"action", "seek"}, {"targetId", "a"}, {"positionMs", 200000}}},
        {"seek is not rounded", home(group, json::array({group, owner})),
         [](PlayerCardView* c) { c->onSeek(0.5); },
         json{{"action", "seek"}, {"targetId", "g"}, {"positionMs", 100000.5}}},
        {"seek without a duration", home(song("a", "Song", "playing", {{"durationMs", 0}})),
         [](PlayerCardView* c) { c->onSeek(0.5); }, std::nullopt},
        {"seek the player refuses", home(song("a", "Song", "playing", {{"capabilities", {{"canSeek", "no"}}}})),
         [](PlayerCardView* c) { c->onSeek(0.5); }, std::nullopt},
        {"volume goes to the volume owner", home(group, json::array({group, owner})),
         [](PlayerCardView* c) { c->onVolume(0.125); },
         json{{"action", "set_volume"}, {"targetId", "local"}, {"volume", 12.5}}},
        {"volume below zero", home(song("a", "Song", "playing")), [](PlayerCardView* c) { c->onVolume(-2); },
         json{{"action", "set_volume"}, {"targetId", "a"}, {"volume", 0}}},
        {"no volume and no capability", home(song("a", "Song", "playing", {{"volume", nullptr}})),
         [](PlayerCardView* c) { c->onVolume(0.5); }, std::nullopt},
        {"play/pause of a paused player resumes", home(song("a", "Song", "paused")),
         [](PlayerCardView* c) { c->onPlayPause(); }, json{{"action", "resume"}, {"targetId", "a"}}},
        {"resume a listed player", home(nullptr, json::array({song("r", "Old", "idle")})),
         [](PlayerCardView* c) { c->onSelectPlayer(QStringLiteral("r")); },
         json{{"action", "resume"}, {"targetId", "r"}}},
        {"resume an id no longer offered", home(nullptr, json::array({song("r", "Old", "idle")})),
         [](PlayerCardView* c) { c->onSelectPlayer(QStringLiteral("gone")); }, std::nullopt},
    };
    for (const Case& c : cases) {
        // Hiding first makes each row open a new card for its own state, without a leftover from
        // the row before.
        controller->hide();
        show(c.state);
        PlayerCardView* card = openCard();
        stub.clearRequests();
        c.act(card);
        if (!c.expected) {
            // Nothing can be waited for when no request is expected, so the loop runs for a short
            // real time in which a wrongly sent one would arrive.
            pumpFor(100ms);
            EXPECT_TRUE(stub.requests().empty()) << c.name;
            EXPECT_FALSE(controller->commandPending()) << c.name;
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); })) << c.name;
        EXPECT_EQ(stub.requestsTo("GET", "state").size(), 1u) << c.name;
        const auto bodies = commandBodies();
        ASSERT_EQ(bodies.size(), 1u) << c.name;
        // Only the members named in the row are compared, so the rest of the body may grow without
        // touching this table. Whole and fractional JSON numbers compare by value, so 200000
        // matches 200000.0.
        for (const auto& [key, value] : c.expected->items()) {
            EXPECT_EQ(bodies[0][key], value) << c.name << ": " << key;
            // The hub gets these values twice, at the top of the body and inside "payload", and
            // the two must agree.
            if (key == "positionMs" || key == "volume") {
                EXPECT_EQ(bodies[0]["payload"][key], value) << c.name << ": payload " << key;
            }
        }
    }
}

// The shortest text that reads back as VALUE, as a JSON writer puts it.
std::string numberText(double value)
{
    // Enough for the values used here, which stay below a million. Fixed notation has no exponent,
    // so a very large or very small double could need far more room, and to_chars would then
    // report an error.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    EXPECT_EQ(error, std::errc());
    return std::string(buffer, end);
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Continues after each match, so overlapping matches are not counted. PART must not be empty:
    // the search would then find the same place again and again.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(NotchController, ClicksOnTheBarsSendTheirExactValuesInThePayloadAndItsCopy)
{
    // The length of the track is the scale of the seek bar, so a fraction of it taken from a pixel
    // position seldom lands on a whole millisecond. The test depends on that and checks it below.
    show(home(song("a", "Song", "playing", {{"durationMs", 337000}})));
    PlayerCardView* card = openCard();
    std::optional<double> seekFraction;
    std::optional<double> volumeFraction;
    // The controller's own handler is copied before it is replaced. The wrapper notes the fraction
    // the bar reports and then calls that copy, so the command is still sent as usual.
    const auto seek = card->onSeek;
    card->onSeek = [&, seek](double f) {
        seekFraction = f;
        seek(f);
    };
    const auto volume = card->onVolume;
    card->onVolume = [&, volume](double f) {
        volumeFraction = f;
        volume(f);
    };
    struct Case {
        const char* key;
        ModernProgressView* bar;
        // A reference to the variable the wrapper fills: the row was built before the click, so a
        // copy would stay empty.
        std::optional<double>& fraction;
        double scale;  // the value at the bar's end
    } const cases[] = {
        {"positionMs", card->seekBar(), seekFraction, 337000},
        {"volume", card->volumeBar(), volumeFraction, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        stub.clearRequests();
        // A disabled bar would ignore the mouse, and the missing fraction would then be hard to
        // explain.
        ASSERT_TRUE(c.bar->isEnabled());
        // A click at a third of the bar.
        const QPoint at(c.bar->width() / 3, c.bar->height() / 2);
        QTest::mousePress(c.bar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(c.bar, Qt::LeftButton, {}, at);
        ASSERT_TRUE(c.fraction.has_value());
        // Waits for the command's own state fetch as well, because a click on the second bar while
        // a command runs would be dropped.
        ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); }));
        const auto posted = stub.requestsTo("POST", "music/command");
        ASSERT_EQ(posted.size(), 1u);
        // The same multiplication as the one expected of the controller, on the same doubles, so
        // the result can be compared exactly and without a tolerance.
        const double expected = *c.fraction * c.scale;
        ASSERT_NE(expected, std::round(expected)) << "a click that lands on a whole number proves nothing";
        // The body's own text: the value as it is, at the top and in "payload".
        const std::string text = std::string("\"") + c.key + "\":" + numberText(expected);
        // The raw text is searched because parsing would hide how the number was written. This
        // relies on a body without spaces after the colons.
        EXPECT_EQ(occurrences(posted[0].body, text), 2u) << text << " in " << posted[0].body;
        const json body = posted[0].json();
        EXPECT_EQ(body[c.key].get<double>(), expected);
        EXPECT_EQ(body["payload"][c.key].get<double>(), expected);
        c.fraction.reset();
    }
}

TEST_F(NotchController, FailureAsksToTryAgain)
{
    show(home(song("a", "Song", "playing")));
    PlayerCardView* card = openCard();

    // The command is refused; then it succeeds but the state fetch fails.
    for (const char* failing : {"POST music/command", "GET state"}) {
        stub.clearScripts();
        if (std::string(failing) == "GET state") {
            // Scripted for a single request, so the failure hits the fetch that follows the
            // command and is used up by it.
            stub.scriptOnce("GET", "state", hubstub::ScriptedReply::text("down", 503));
        } else {
            stub.scriptOnce("POST", "music/command", hubstub::ScriptedReply::envelope(nullptr, false, "nope"));
        }
        card->onPrevious();
        ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); })) << failing;
        EXPECT_EQ(controller->commandError(), QStringLiteral("Couldn't update. Try again.")) << failing;
        EXPECT_EQ(card->sourceLabel()->property("fullText").toString(), QStringLiteral("Couldn't update. Try again."));
        // The error takes the place of the source line and is told apart from a normal source by
        // its colour.
        EXPECT_EQ(card->sourceLabel()->palette().color(QPalette::WindowText), QColor(255, 69, 58)) << failing;
        EXPECT_FALSE(card->isPending());
        // A failure must not fold the card, or the user would lose both the message and the button
        // to press again.
        EXPECT_EQ(controller->state(), State::expanded);
    }
}

TEST_F(NotchController, ACommandOutlivesHidingTheButNotTheController)
{
    // 400 ms leaves time to hide the panel while the request is still under way.
    const hubstub::ScriptedReply slowOk{200, R"({"status":true,"message":"ok"})", "application/json", {}, 400ms};
    struct Case {
        const char* name;
        std::function<void()> hide;
        bool showsAfterReply;  // the fetched state brings the panel back
    } const cases[] = {
        {"the switch turned off",
         [this] {
             setSwitch(false);
             controller->hide();
         },
         false},
        {"a refresh without music",
         [this] { controller->update(toQtObject(home(nullptr, json::array(), false))); }, true},
    };
    for (const Case& c : cases) {
        // The first row leaves the switch off, so it is turned on again before anything is shown.
        setSwitch(true);
        controller->hide();
        show(home(song("a", "Song", "playing")));
        PlayerCardView* card = openCard();
        stub.clearScripts();
        stub.clearRequests();
        stub.setState(home(song("a", "Song", "playing")));
        stub.script("POST", "music/command", slowOk);
        card->onNext();
        ASSERT_TRUE(controller->commandPending()) << c.name;
        // Changed only after the command has started, so the title checked after the reply has to
        // come from the fetch made while the panel was hidden.
        stub.setState(home(song("a", "Next song", "playing")));
        c.hide();
        EXPECT_FALSE(controller->isVisible()) << c.name;

        // The command goes on: the hub gets it, then the panel's own fetch.
        ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); })) << c.name;
        EXPECT_EQ(commandBodies().size(), 1u) << c.name;
        EXPECT_EQ(stub.requestsTo("GET", "state").size(), 1u) << c.name;
        // Hiding must not count as a failure: a cancelled request would have left an error to
        // greet the user at the next opening.
        EXPECT_EQ(controller->commandError(), std::nullopt) << c.name;
        // Both rows fetch a state with music in it. It brings the panel back after a refresh
        // without music, but not against a switch that is off.
        EXPECT_EQ(controller->isVisible(), c.showsAfterReply) << c.name;
        if (c.showsAfterReply) {
            EXPECT_EQ(controller->compactView()->trackTitle(), QStringLiteral("Next song \u00B7 Artist")) << c.name;
        }
        // Shown again, the card is no longer waiting for the command.
        setSwitch(true);
        show(home(song("a", "Next song", "playing")));
        card = openCard();
        // The end of the command was handled while no card was open, so a card opened later has to
        // start from the finished state and not from a remembered "Updating…".
        EXPECT_FALSE(card->isPending()) << c.name;
        EXPECT_EQ(card->sourceLabel()->property("fullText").toString(), QStringLiteral("a speaker")) << c.name;
    }

    // The controller going away ends a running command: no state is fetched.
    stub.clearRequests();
    controller->expandedView()->onNext();
    ASSERT_TRUE(controller->commandPending());
    // Waits until the hub has the request, so the controller is destroyed between the POST and its
    // reply. The slow reply scripted in the loop is still in force.
    ASSERT_TRUE(pumpUntil([&] { return commandBodies().size() == 1u; }));
    controller.reset();
    // Twice the reply's delay, so a fetch that outlived the controller would have been recorded by
    // then.
    pumpFor(800ms);
    EXPECT_TRUE(stub.requestsTo("GET", "state").empty());
}

// What a card's bar shows, frame by frame, while its command runs: the
// value the user gave it until the panel has the first state fetched after
// the command's request ended (then the hub's, whatever it is); a refused
// command puts it back at once. (The buttons project nothing: they show the
// hub's state while the card says "Updating…".) States fetched before the hub applied the
// command still arrive meanwhile, as the regular refreshes bring them.
TEST_F(NotchController, ACardControlKeepsTheUsersValueUntilAStateFetchedAfterItsRequest)
{
    // Whole percent, so that tiny differences between a pixel position and the value the hub sends
    // back don't count as a change.
    auto percent = [](const char* name, const ModernProgressView* bar) {
        return QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(std::lround(bar->doubleValue() * 100));
    };
    auto clickAtThreeQuarters = [](ModernProgressView* bar) {
        // Three quarters lies far from both starting values, volume 40 and 30000 of 200000 or 15
        // percent, so the old and the new value can't be confused.
        const QPoint at(bar->width() * 3 / 4, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    };
    struct Control {
        const char* name;
        std::function<void(PlayerCardView*)> use;
        std::function<QString(PlayerCardView*)> shows;
    } const controls[] = {
        {"volume", [&](PlayerCardView* c) { clickAtThreeQuarters(c->volumeBar()); },
         [&](PlayerCardView* c) { return percent("volume", c->volumeBar()); }},
        {"seek", [&](PlayerCardView* c) { clickAtThreeQuarters(c->seekBar()); },
         [&](PlayerCardView* c) { return percent("seek", c->seekBar()); }},
    };
    // The order in which the hub applies a command and answers it decides what the first state
    // fetched afterwards contains, so both orders are tried next to a refusal.
    enum class Ending { AppliedThenAnswered, AnsweredThenApplied, Refused };
    const std::pair<Ending, const char*> endings[] = {
        {Ending::AppliedThenAnswered, "applied, then answered"},
        {Ending::AnsweredThenApplied, "answered, then applied"},
        {Ending::Refused, "refused"},
    };
    const hubstub::ScriptedReply slowOk = [] {
        hubstub::ScriptedReply ok = hubstub::ScriptedReply::envelope(nullptr, true, "ok");
        ok.delay = 300ms;
        return ok;
    }();
    const hubstub::ScriptedReply slowRefusal = [] {
        hubstub::ScriptedReply refused = hubstub::ScriptedReply::envelope(nullptr, false, "nope");
        refused.delay = 300ms;
        return refused;
    }();

    for (const Control& control : controls) {
        for (const auto& [ending, endingName] : endings) {
            SCOPED_TRACE(std::string(control.name) + ", " + endingName);
            controller->hide();
            stub.clearScripts();
            stub.clearRequests();
            // The replies take 300 ms. Applying at once puts the change before the answer;
            // applying after 400 ms puts it behind the answer, so the panel's first fetch can
            // still bring the old value.
            stub.applyCommands(ending == Ending::AnsweredThenApplied ? std::optional(400ms) : std::optional(0ms));
            // Paused, so the position does not advance by itself and a change in the seek bar can
            // come only from the click or from a state.
            const json before = home(song("a", "Song", "paused"));
            show(before);
            PlayerCardView* card = openCard();
            ASSERT_NE(card, nullptr);
            const QString old = control.shows(card);

            // A state the regular refresh fetched before the command.
            std::optional<StateDocument> stale;
            client->fetchState(controller.get(), [&](HubResult<StateDocument> fetched) {
                ASSERT_TRUE(fetched.ok());
                stale = std::move(fetched).value();
            });
            ASSERT_TRUE(pumpUntil([&] { return stale.has_value(); }));

            // Every pass of the event loop notes what the control shows.
            std::vector<std::pair<bool, QString>> frames;  // (command pending, shown)
            QTimer recorder;
            // An interval of 0 makes the timer fire on each pass of the event loop, so even a
            // value shown for a moment is caught. Repeats are dropped to keep the failure message
            // readable.
            recorder.setInterval(0);
            QObject::connect(&recorder, &QTimer::timeout, [&] {
                const std::pair<bool, QString> frame{controller->commandPending(), control.shows(card)};
                if (frames.empty() || frames.back() != frame) {
                    frames.push_back(frame);
                }
            });
            stub.script("POST", "music/command", ending == Ending::Refused ? slowRefusal : slowOk);
            control.use(card);
            ASSERT_TRUE(controller->commandPending());
            // Read straight after the click, before the event loop runs: the bar has to show the
            // user's value without waiting for the hub. It must differ from the old value, or the
            // later comparisons would prove nothing.
            const QString given = control.shows(card);
            ASSERT_NE(given, old);
            recorder.start();

            // During the request, the stale state arrives.
            ASSERT_TRUE(pumpUntil([&] {
                // When the hub applies first, this also waits for its state to change, so the
                // document delivered next really is older than what the hub holds.
                return stub.requestsTo("POST", "music/command").size() == 1
                       && (ending != Ending::AppliedThenAnswered || stub.state() != before);
            }));
            controller->update(*stale);
            // A refused command ends without fetching a state, so waiting for that GET would run
            // into the time limit.
            if (ending != Ending::Refused) {
                // The panel's own fetch is answered late (with the hub's state
                // of now): the stale state also arrives between the request's
                // end and that answer.
                hubstub::ScriptedReply late = hubstub::ScriptedReply::envelope(stub.state());
                late.delay = 300ms;
                // Scripted while the 300 ms reply to the POST is still outstanding, so it is in
                // place when the panel asks. The request list is cleared next so that the wait
                // below sees only this GET and not the test's own earlier one.
                stub.scriptOnce("GET", "state", late);
                stub.clearRequests();
                ASSERT_TRUE(pumpUntil([&] { return !stub.requestsTo("GET", "state").empty(); }));
                controller->update(*stale);
            }
            ASSERT_TRUE(pumpUntil([&] { return !controller->commandPending(); }));
            pumpFor(50ms);
            recorder.stop();

            // The whole sequence goes into the failure message, since a single wrong frame says
            // little without the ones around it.
            std::string shown;
            for (const auto& [pending, value] : frames) {
                shown += (pending ? "[pending] " : "") + value.toStdString() + "; ";
            }
            const bool refused = ending == Ending::Refused;
            for (const auto& [pending, value] : frames) {
                // Frames after an accepted command are not checked, because the first fetched
                // state may still hold the old value when the hub applies late. While the command
                // is pending no such exception is allowed, and a refusal must bring the old value
                // back at once.
                if (pending) {
                    EXPECT_EQ(value.toStdString(), given.toStdString()) << "while the command runs the control shows the user's value: " << shown;
                } else if (refused) {
                    EXPECT_EQ(value.toStdString(), old.toStdString()) << "a refusal puts it back at once: " << shown;
                }
            }
            ASSERT_FALSE(frames.empty());

            // Once the hub has applied the command, a fresh state shows it.
            ASSERT_TRUE(pumpUntil([&] { return refused || stub.state() != before; }, 10s));
            std::optional<StateDocument> fresh;
            client->fetchState(controller.get(), [&](HubResult<StateDocument> fetched) {
                ASSERT_TRUE(fetched.ok());
                fresh = std::move(fetched).value();
            });
            ASSERT_TRUE(pumpUntil([&] { return fresh.has_value(); }));
            controller->update(*fresh);
            // A state fetched now settles it: the bar follows the hub and shows the given value if
            // the command was applied, the old one if it was refused. A bar that held on to the
            // user's value for good would fail in the refused case.
            EXPECT_EQ(control.shows(card).toStdString(), (refused ? old : given).toStdString());
        }
    }
    stub.applyCommands(std::nullopt);
}

// A small PNG made on the spot.
std::string pngBytes()
{
    // Filled completely, because a new QImage starts with undefined pixels.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Copies by length, so the zero bytes inside a PNG don't cut it short.
    return bytes.toStdString();
}

TEST_F(NotchController, ArtworkLoadsOnceForTheShownPlayerAndOtherDownloadsEnd)
{
    const hubstub::ScriptedReply slowCover{200, pngBytes(), "image/png", {}, 400ms};
    stub.script("GET", "/pictures/one.png", slowCover);
    stub.script("GET", "/pictures/two.png", slowCover);
    // The counter belongs to the whole process and may already have counted in other tests, so the
    // check below compares with this starting value.
    const std::int64_t cancelledBefore
        = RuntimeDiagnostics::menuBar().counter(QStringLiteral("notch_artwork_request_cancelled")).value_or(0);

    // A key without a scheme is fetched from the API base URL's host, once
    // however many states arrive meanwhile, without the token.
    const json withCover = home(song("a", "Song", "playing", {{"metadata", {{"artworkUrl", "/pictures/one.png"}}}}));
    // Two states with the same cover arrive while the first download is still running; the second
    // must join it and not start another.
    show(withCover);
    show(withCover);
    EXPECT_EQ(controller->runningArtworkDownloads(), 1);
    ASSERT_TRUE(pumpUntil([&] { return !controller->compactView()->artworkImage().isNull(); }));
    std::vector<hubstub::RecordedRequest> fetched;
    // The stub records each request it gets, so the cover's are picked out by path before they are
    // counted.
    for (const auto& request : stub.requests()) {
        if (request.path == "/pictures/one.png") {
            fetched.push_back(request);
        }
    }
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_FALSE(fetched[0].header("X-Mac-Control-Token").has_value());
    EXPECT_LE(controller->compactView()->artworkImage().width(), 128);
    show(withCover);
    EXPECT_EQ(controller->runningArtworkDownloads(), 0) << "cached";

    // Another player's cover starts; a player without artwork ends it.
    show(home(song("b", "Other", "playing", {{"artworkUrl", "/pictures/two.png"}})));
    // A download counts as running as soon as update() returns, so this can be checked before any
    // reply has arrived.
    EXPECT_EQ(controller->runningArtworkDownloads(), 1);
    show(home(song("c", "Plain", "playing")));
    EXPECT_EQ(controller->runningArtworkDownloads(), 0);
    EXPECT_EQ(RuntimeDiagnostics::menuBar().counter(QStringLiteral("notch_artwork_request_cancelled")).value_or(0),
              cancelledBefore + 1);
    // The picture shown before must go as well, or player c would be displayed with another
    // player's cover.
    EXPECT_TRUE(controller->compactView()->artworkImage().isNull());

    // Hiding the panel ends a download too.
    show(home(song("b", "Other", "playing", {{"artworkUrl", "/pictures/two.png"}})));
    // Starts anew because the earlier attempt was cancelled before the picture could be stored.
    EXPECT_EQ(controller->runningArtworkDownloads(), 1);
    controller->hide();
    EXPECT_EQ(controller->runningArtworkDownloads(), 0);
}

TEST_F(NotchController, ArtworkCountsOnThePanelsCountersOnly)
{
    hubstub::ScriptedReply slowCover = hubstub::ScriptedReply::text(pngBytes(), 200, "image/png");
    slowCover.delay = 400ms;
    stub.script("GET", "/pictures/slow.png", slowCover);
    stub.script("GET", "/pictures/quick.png", hubstub::ScriptedReply::text(pngBytes(), 200, "image/png"));
    hubstub::ScriptedReply dropped;
    dropped.dropConnection = true;
    stub.script("GET", "/pictures/dropped.png", dropped);
    // Only the first of these may move in this test. The others belong to artwork loaded elsewhere
    // in the program and are watched to show that the panel leaves them alone.
    const QString names[] = {
        QStringLiteral("notch_artwork_request_cancelled"), QStringLiteral("music_artwork_request_cancelled"),
        QStringLiteral("music_artwork_load_started"),      QStringLiteral("music_artwork_load_completed"),
        QStringLiteral("music_artwork_load_failed"),       QStringLiteral("music_artwork_preload_started"),
    };
    // Takes all the counters at once, so one comparison at the end shows both the expected change
    // and the absence of any other.
    const auto counted = [&] {
        std::map<std::string, std::int64_t> values;
        for (const QString& name : names) {
            values[name.toStdString()] = RuntimeDiagnostics::menuBar().counter(name).value_or(0);
        }
        return values;
    };
    const auto before = counted();
    const auto cover = [](const char* id, const char* url) {
        // The queue names two upcoming covers. They are bait: a loader that prepares the next
        // tracks would ask for them, and the last check would find the requests.
        return home(song(id, "Song", "playing", {{"artworkUrl", url},
                                                 {"queue", {{"items", json::array({{{"artworkUrl", "/pictures/next1.png"}},
                                                                                   {{"artworkUrl", "/pictures/next2.png"}}})}}}}));
    };

    // Cancelled by another player's cover, by a player without one and by
    // hiding; one cover stored, one whose fetch fails.
    show(cover("a", "/pictures/slow.png"));
    // The added query makes this a different picture address from player a's, so a's download is
    // ended and not shared.
    show(cover("b", "/pictures/slow.png?other"));
    show(home(song("c", "Plain", "playing")));
    show(cover("d", "/pictures/quick.png"));
    ASSERT_TRUE(pumpUntil([&] { return !controller->compactView()->artworkImage().isNull(); }));
    // The panel stores its picture in the shared cache, and the gauge has to follow the number of
    // entries really held there.
    EXPECT_EQ(RuntimeDiagnostics::menuBar().gaugeValue(QStringLiteral("music_artwork_cache_entries")),
              std::optional<std::int64_t>(sharedMusicArtworkCache().count()));
    show(cover("e", "/pictures/dropped.png"));
    // The connection is dropped without an answer, so the download ends by failing. That must not
    // be counted as a cancellation.
    ASSERT_TRUE(pumpUntil([&] { return controller->runningArtworkDownloads() == 0; }));
    // Player a's cover was cancelled earlier and is not cached, so it starts again, and hiding the
    // panel ends it.
    show(cover("a", "/pictures/slow.png"));
    controller->hide();
    pumpFor(100ms);

    auto expected = before;
    // Three cancellations: b replaces a, c without artwork ends b, and hiding ends the second
    // download for a. The stored cover and the failed one add nothing.
    expected["notch_artwork_request_cancelled"] += 3;
    EXPECT_EQ(counted(), expected);
    for (const auto& request : stub.requests()) {
        // rfind() with start 0 can match only at the beginning of the path, so npos means the path
        // does not start with this prefix.
        EXPECT_EQ(request.path.rfind("/pictures/next", 0), std::string::npos) << "the panel preloads no queue";
    }
}

}  // namespace
}  // namespace corvane::menubar
