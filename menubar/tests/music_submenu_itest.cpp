// The Music submenu as widgets against the hub stand-in: the rows of a rich
// and of a bare player (with screenshots), playback following in place
// without redrawing the rows, what each control sends, the projection shown
// at once, outputs with their transfer and its failure, Listen Later and the
// playlists fetched once.
#include "frame_desktop.h"
#include "frame_menu_text.h"
#include "hub/request_bodies.h"
#include "hub_test_env.h"
#include "menu/row_views.h"
#include "music/music_player_values.h"
#include "music/music_section.h"
#include "platform/display_text.h"
#include "platform/symbol_catalogue.h"
#include "rows_harness.h"
#include "widgets/action_view.h"
#include "widgets/music_artwork_view.h"
#include "widgets/stay_open_slider.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::describeMenu;
using testing::RowsHarness;
using testing::toQtObject;
using Json = nlohmann::json;

// The base state the tests in this file start from, handed out by value so that a test can change
// its copy freely. Only "activePlayer" is paused; the same player's entry in "players" keeps what
// the sample gives it.
Json homeState()
{
    Json state = hubstub::sampleHomeState();
    // Positions do not move on their own in these tests.
    state["musicPlayer"]["activePlayer"]["playback"] = "paused";
    return state;
}

// Shared by the tests below: it builds the status menu from a JSON state and looks widgets up by
// object name. The lookups start again from the menu on each call, because a command or a build
// may draw rows again and leave an earlier pointer stale.
class MusicSubmenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // harness that did not come up.
        ASSERT_TRUE(h.ok());
        // Scripted before any build, since the first build already asks for the playlists. A test
        // that wants another answer scripts it over this one or puts a single reply in front of
        // it.
        h.stub.script("GET", "music/playlists",
                      ScriptedReply::envelope({{"playlists", hubstub::samplePlaylists()}}));
    }

    // Builds the menu and waits for the first playlists fetch, whose end
    // redraws the submenu.
    void build(const Json& state)
    {
        h.builder->build(h.menu.get(), toQtObject(state));
        // A section that does not exist counts as finished, so a state without music does not wait
        // ten seconds here. A failed wait leaves this helper only, not the calling test.
        auto* section = h.builder->findChild<MusicSection*>();
        ASSERT_TRUE(testing::waitUntil(10s, [&] {
            h.settle(10ms);
            return section == nullptr || !section->playlists().loading;
        }));
        // One more turn of the event loop after loading has ended, so that the redraw is done
        // before the caller takes pointers to rows.
        h.settle(10ms);
    }

    StayOpenMenu* music()
    {
        // The section can outlive its place in the menu, so finding it is not enough: its submenu
        // must also hang on an action of the status menu. Otherwise the result is null, which is
        // how tests check that there is no Music item.
        auto* section = h.builder->findChild<MusicSection*>();
        StayOpenMenu* submenu = section ? section->submenu() : nullptr;
        // Only the one in the menu on screen.
        for (QAction* action : h.menu->actions()) {
            if (submenu != nullptr && action->menu() == submenu) {
                return submenu;
            }
        }
        return nullptr;
    }

    // The subtitle line of the submenu row titled TITLE.
    std::string subtitle(QMenu& menu, const QString& title)
    {
        const auto* view = dynamic_cast<SubmenuRowView*>(h.rowView(menu, title));
        return view != nullptr && !view->subtitle().isEmpty() ? view->subtitle().toStdString() : std::string("<none>");
    }

    // The Music item of the status menu: its title and the subtitle line.
    std::pair<std::string, std::string> musicItem()
    {
        // The item is recognised by its submenu and not by its title, because the title is the
        // track name and changes during the tests.
        StayOpenMenu* submenu = music();
        for (QAction* action : h.menu->actions()) {
            if (submenu != nullptr && action->menu() == submenu) {
                return {action->text().toStdString(), subtitle(*h.menu, action->text())};
            }
        }
        return {"<none>", "<none>"};
    }

    // Finds the first descendant of type T with this object name, and null when the submenu, the
    // name or the type does not match. Ask again after anything that may redraw rows instead of
    // keeping the result.
    template <typename T>
    T* control(const char* name)
    {
        StayOpenMenu* submenu = music();
        return submenu ? submenu->findChild<T*>(QLatin1String(name)) : nullptr;
    }

    QString labelText(const char* name)
    {
        auto* label = control<QLabel>(name);
        return label ? label->property("fullText").toString() : QStringLiteral("<none>");
    }

    std::vector<Json> musicCommands() const { return h.stub.postedBodies("music/command"); }

    void click(QPushButton* button)
    {
        // Qt ignores click() on a disabled button, so such a click shows up later as a request
        // that does not come. The pause afterwards lets the projection redraw rows, after which
        // the button passed in may be gone.
        ASSERT_NE(button, nullptr);
        button->click();
        h.settle(30ms);
    }

    void releaseSliderAt(StayOpenSlider* slider, double value)
    {
        ASSERT_NE(slider, nullptr);
        // Stands in for a finished drag without mouse events: the value is set first, since the
        // action gets the slider itself and has no other source for the new value.
        slider->setDoubleValue(value);
        slider->target()->invoke(slider);
        h.settle(30ms);
    }

    // The output rows in the order the menu shows them (rows drawn again
    // stand at their place in the menu, not at the end of its children).
    static QList<ActionView*> outputRows(const StayOpenMenu& outputs)
    {
        QList<ActionView*> rows;
        for (QAction* action : outputs.actions()) {
            // Separators, plain items and other widget rows drop out here, so an index into the
            // result counts outputs only and is not an index into actions().
            auto* widgetAction = qobject_cast<QWidgetAction*>(action);
            auto* view = widgetAction ? qobject_cast<ActionView*>(widgetAction->defaultWidget()) : nullptr;
            if (view != nullptr && view->objectName() == u"music-output") {
                rows.append(view);
            }
        }
        return rows;
    }

    void screenshot(const char* name)
    {
        StayOpenMenu* submenu = music();
        ASSERT_NE(submenu, nullptr);
        // The submenu may not have been opened, so it is given its size before it is drawn into
        // the picture. The picture is for people to look at; no test compares it.
        submenu->adjustSize();
        submenu->grab().save(QString::fromStdString(testing::artifactsFolder() + "/" + name));
    }

    // A new fixture object is made for each test, so recorded requests and their counts start
    // afresh every time. The counts passed to waitForRequests rely on this.
    RowsHarness h;
};

TEST_F(MusicSubmenuTest, RichPlayerRows)
{
    build(homeState());
    StayOpenMenu* submenu = music();
    ASSERT_NE(submenu, nullptr);
    // Music is the fourth entry of the sample's status menu. In these descriptions " >" marks a
    // row with a submenu and "(disabled)" a row that cannot be used.
    EXPECT_EQ(describeMenu(*h.menu)[3], "Blue in Green >");
    EXPECT_EQ(subtitle(*h.menu, QStringLiteral("Blue in Green")), "Living Room Speakers  FLAC 24/96");
    ASSERT_TRUE(h.waitForRequests("GET", "music/playlists", 1));
    h.settle(100ms);
    EXPECT_EQ(describeMenu(*submenu),
              (std::vector<std::string>{"Blue in Green", "---", "Music transport", "Music timeline",
                                        "Music playback options", "Listen Later", "Playlists >",
                                        "Music volume", "4 items in queue (disabled)", "---", "Outputs >"}));
    EXPECT_EQ(labelText("music-title"), u"Blue in Green");
    EXPECT_EQ(labelText("music-source"), u"Miles Davis \u2022 Kind of Blue \u2022 FLAC 24/96");
    EXPECT_EQ(labelText("music-status"), u"Paused");
    EXPECT_EQ(labelText("music-elapsed"), u"1:23");
    EXPECT_EQ(labelText("music-duration"), u"5:37");
    EXPECT_EQ(labelText("music-volumeValue"), u"35");
    EXPECT_EQ(control<QPushButton>("music-playPause")->property(SymbolCatalogue::kSymbolNameProperty), "play.fill");
    EXPECT_EQ(control<QPushButton>("music-repeat")->toolTip(), u"Repeat: Off");
    EXPECT_EQ(subtitle(*submenu, QStringLiteral("Playlists")), "3 playlists");
    EXPECT_EQ(describeMenu(*h.submenu(*submenu, QStringLiteral("Playlists"))),
              (std::vector<std::string>{"Late Night Jazz", "Focus", "Road Trip"}));
    std::vector<std::string> outputs = describeMenu(*h.submenu(*submenu, QStringLiteral("Outputs")));
    EXPECT_EQ(outputs, (std::vector<std::string>{"Living Room Speakers", "Kitchen AirPlay", "This Mac"}));
    StayOpenMenu* outputMenu = h.submenu(*submenu, QStringLiteral("Outputs"));
    const auto rows = outputMenu->findChildren<ActionView*>(QStringLiteral("music-output"));
    ASSERT_EQ(rows.size(), 3);
    // The first output is the active player, so it alone carries the "live" mark of the two rows
    // checked here.
    EXPECT_TRUE(rows[0]->property("live").toBool());
    EXPECT_FALSE(rows[1]->property("live").toBool());

    // Cover arrives, the refresh it asks for shows it.
    auto& artwork = h.builder->findChild<MusicSection*>()->artwork();
    // The cover loads in the background. No running key means the load has ended, but not that it
    // succeeded, so the cache is checked as well. The test then plays the refresh itself with
    // updatePlayback, which puts the image into the row already drawn.
    ASSERT_TRUE(testing::waitUntil(10s, [&] {
        h.settle(20ms);
        return artwork.runningKeys().isEmpty();
    }));
    EXPECT_TRUE(artwork.cache().contains(QStringLiteral("/media/artwork/blue-in-green.bmp")));
    EXPECT_TRUE(h.builder->updatePlayback(toQtObject(homeState())));
    EXPECT_FALSE(control<MusicArtworkView>("music-artwork")->image().isNull());
    ASSERT_NE(control<QWidget>("music-artwork"), nullptr);
    screenshot("music_submenu_rich.png");
}

TEST_F(MusicSubmenuTest, BarePlayerRows)
{
    // The smallest player: an id and nothing else. Compared with the rich player, the timeline,
    // the volume, the queue line and the outputs are gone, while transport, playback options and
    // playlists stay. The title falls back to "Music".
    build({{"musicPlayer", {{"available", true}, {"activePlayer", {{"id", "p"}}},
                            {"players", Json::array({{{"id", "p"}}})}}}});
    StayOpenMenu* submenu = music();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(describeMenu(*submenu),
              (std::vector<std::string>{"Music", "---", "Music transport", "Music playback options",
                                        "Listen Later (disabled)", "Playlists >"}));
    // These three are disabled because the player names no target to send a command to.
    for (const char* name : {"music-previous", "music-playPause", "music-next"}) {
        EXPECT_FALSE(control<QPushButton>(name)->isEnabled()) << name;
    }
    EXPECT_EQ(labelText("music-source"), u"Corvane Music");
    screenshot("music_submenu_bare.png");

    // A player that is not an object adds no Music item.
    build({{"musicPlayer", {{"available", true}, {"activePlayer", "p"}}}});
    EXPECT_EQ(music(), nullptr);
}

// The colour a button's symbol is drawn in, as the row shows it: of the
// pixels where the icon stands, the one farthest from the face beside it.
QColor symbolInk(QPushButton* button)
{
    // The parent row is drawn, not the button alone, so that the pixels include the row behind a
    // button without a background of its own. The button's geometry is in the parent's coordinates
    // and is used directly as pixel positions, which holds at a device pixel ratio of 1.
    const QImage row = button->parentWidget()->grab().toImage();
    const QPoint centre = button->geometry().center();
    const int half = button->iconSize().width() / 2;
    // Sampled three pixels left of the icon at mid-height, so the icon must be centred and the
    // button wide enough. With a 16 pixel icon centred at x = 20, half is 8 and the face is read
    // at x = 9.
    const QColor face = row.pixelColor(centre.x() - half - 3, centre.y());
    QColor ink = face;
    double farthest = 0;
    for (int y = centre.y() - half; y <= centre.y() + half; ++y) {
        for (int x = centre.x() - half; x <= centre.x() + half; ++x) {
            const QColor c = row.pixelColor(x, y);
            // Smoothed edges mix ink and face, so the fully covered pixels lie farthest away. With
            // a face of 240 and ink of 40 in each channel, full ink scores 600 and a half-covered
            // pixel of 140 scores 300. If no pixel differs, the face colour itself is returned.
            const double distance = std::abs(c.red() - face.red()) + std::abs(c.green() - face.green()) +
                                    std::abs(c.blue() - face.blue());
            if (distance > farthest) {
                farthest = distance;
                ink = c;
            }
        }
    }
    return ink;
}

bool sameColour(const QColor& a, const QColor& b)
{
    // Each channel may be off by up to 4 to allow for rounding while drawing: 100 and 104 match,
    // 100 and 105 do not. One channel beyond that is enough to differ, and transparency is not
    // compared.
    return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
           std::abs(a.blue() - b.blue()) <= 4;
}

std::string colourText(const QColor& c)
{
    return c.name().toStdString();
}

TEST_F(MusicSubmenuTest, DisabledButtonsShowTheStylesDisabledTint)
{
    // Each gap disables its own buttons: no "targetId" for previous, play and next, no queue for
    // shuffle and repeat, no mute for the mute button. Together they cover all six names checked
    // below.
    Json bare = {{"id", "p"}, {"title", "Song"}, {"capabilities", {{"queue", false}, {"mute", false}}}};
    const struct {
        const char* what;
        Json player;
        bool enabled;
    } cases[] = {
        {"a player with a target and every capability", homeState()["musicPlayer"]["activePlayer"], true},
        {"no target, no queue and no mute", bare, false},
    };
    for (const auto& c : cases) {
        build({{"musicPlayer", {{"available", true}, {"activePlayer", c.player}, {"players", Json::array({c.player})}}}});
        ASSERT_NE(music(), nullptr) << c.what;
        for (const char* name :
             {"music-previous", "music-playPause", "music-next", "music-shuffle", "music-repeat", "music-mute"}) {
            auto* button = control<QPushButton>(name);
            ASSERT_NE(button, nullptr) << name;
            ASSERT_EQ(button->isEnabled(), c.enabled) << c.what << ": " << name;
            // The expected colour comes from the button's own palette, so the test holds under
            // whatever style is running. The enabled state is asserted first, because it decides
            // which colour group applies.
            const QColor expected = button->palette().color(c.enabled ? QPalette::Active : QPalette::Disabled,
                                                            QPalette::ButtonText);
            const QColor ink = symbolInk(button);
            EXPECT_TRUE(sameColour(ink, expected))
                << c.what << ": " << name << " draws its symbol in " << colourText(ink) << ", the style's "
                << (c.enabled ? "" : "disabled ") << "button text is " << colourText(expected);
        }
        screenshot(c.enabled ? "music_submenu_buttons_enabled.png" : "music_submenu_buttons_disabled.png");
    }
}

TEST_F(MusicSubmenuTest, PlaybackFollowsInPlaceWithoutRedrawingRows)
{
    Json state = homeState();
    build(state);
    // A QPointer turns null when its widget is destroyed. The later comparison with a fresh lookup
    // therefore notices a redrawn row even if the new widget were to land at the old address.
    QPointer<StayOpenSlider> seek = control<StayOpenSlider>("music-seek");
    QPointer<QPushButton> shuffle = control<QPushButton>("music-shuffle");
    ASSERT_TRUE(seek && shuffle);
    const std::size_t handlers = h.builder->playbackUpdateHandlers.size();
    EXPECT_EQ(handlers, 5u);

    // A new track on the same output: the labels change, the rows stay.
    state["musicPlayer"]["activePlayer"]["positionMs"] = 200000;
    state["musicPlayer"]["activePlayer"]["title"] = "So What";
    state["musicPlayer"]["activePlayer"]["shuffle"] = true;
    state["musicPlayer"]["activePlayer"]["playback"] = "playing";
    // With 0 as the time of the last update the position is expected to stand still even while
    // playing, so 200000 ms reads 3:20 and not a little more.
    state["musicPlayer"]["activePlayer"]["lastUpdatedAt"] = 0;
    state["musicPlayer"]["players"][0]["positionMs"] = 200000;
    EXPECT_TRUE(h.builder->updatePlayback(toQtObject(state)));
    h.builder->updateSwitches(toQtObject(state));  // as the refresh cycle follows it
    h.settle(20ms);
    EXPECT_EQ(seek.data(), control<StayOpenSlider>("music-seek")) << "the row was redrawn";
    EXPECT_EQ(labelText("music-elapsed"), u"3:20");
    EXPECT_EQ(labelText("music-title"), u"So What");
    EXPECT_EQ(labelText("music-status"), u"Playing");
    EXPECT_NEAR(seek->doubleValue(), 200000, 1);
    EXPECT_EQ(shuffle->property(SymbolCatalogue::kSymbolNameProperty), "shuffle.circle.fill");
    EXPECT_EQ(control<QPushButton>("music-playPause")->toolTip(), u"Pause");
    EXPECT_EQ(h.builder->playbackUpdateHandlers.size(), handlers);

    // Nothing to update: no music, or a player that is not an object.
    EXPECT_FALSE(h.builder->updatePlayback(toQtObject({{"musicPlayer", {{"available", false}}}})));
    EXPECT_FALSE(
        h.builder->updatePlayback(toQtObject({{"musicPlayer", {{"available", true}, {"activePlayer", "x"}}}})));
    // An update that is refused returns false and leaves the active player as it was, so the last
    // good track still stands.
    EXPECT_EQ(h.builder->activeMusicPlayer->value(u"title").toString(), u"So What");

    // The play/pause toggle acts on the player of the moment.
    click(control<QPushButton>("music-playPause"));
    // The button was drawn while the player was paused, and yet it sends "pause": the action looks
    // at the current player when clicked and not at the one it was drawn with.
    ASSERT_TRUE(h.waitForRequests("POST", "music/command", 1));
    EXPECT_EQ(musicCommands().back()["action"], "pause");
}

// The now-playing texts follow each update in place as a fresh build of the
// player shows them, whichever member they come from changes (and changes
// back), while an update that only moves the position on leaves them alone.
TEST_F(MusicSubmenuTest, NowPlayingTextsFollowInPlace)
{
    Json state = homeState();
    build(state);
    const QString longTitle(3000, QLatin1Char('t'));
    struct Step {
        const char* name;
        std::function<void(Json&)> change;
    };
    // The steps build on one another in a single state, so their order matters. "New label", for
    // example, changes the title only because the step before emptied it, and "label again"
    // changes the source line only because the step before removed its parts.
    const Step steps[] = {
        {"position only", [](Json& p) { p["positionMs"] = 123000; }},
        {"new title", [](Json& p) { p["title"] = "So What"; }},
        {"empty title shows the label", [](Json& p) { p["title"] = ""; }},
        {"new label", [](Json& p) { p["label"] = "Den"; }},
        {"title back", [](Json& p) { p["title"] = "So What"; }},
        {"artist", [](Json& p) { p["artist"] = "Miles Davis"; }},
        {"subtitle without artist", [](Json& p) { p.erase("artist"); p["subtitle"] = "Live"; }},
        {"another subtitle", [](Json& p) { p["subtitle"] = "Studio"; }},
        {"album", [](Json& p) { p["album"] = "Kind of Blue"; }},
        {"quality", [](Json& p) { p["qualityLabel"] = "Hi-Res"; }},
        {"no source parts shows the label",
         [](Json& p) {
             // Some of these keys are already gone at this point, "artist" among them; erasing an
             // absent key from a JSON object does nothing.
             for (const char* key : {"artist", "subtitle", "album", "qualityLabel"}) p.erase(key);
         }},
        {"label again", [](Json& p) { p["label"] = "Kitchen"; }},
        {"title of another type", [](Json& p) { p["title"] = 5; }},
        {"long title", [&](Json& p) { p["title"] = longTitle.toStdString(); }},
        {"same long title read again", [](Json& p) { p["positionMs"] = 124000; }},
        {"long title one character longer", [&](Json& p) { p["title"] = (longTitle + u't').toStdString(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(state["musicPlayer"]["activePlayer"]);
        ASSERT_TRUE(h.builder->updatePlayback(toQtObject(state)));
        const QJsonObject player = toQtObject(state).value(u"musicPlayer").toObject().value(u"activePlayer").toObject();
        // The expected texts come from the same functions that format a player, so this checks
        // that the labels keep up with the state, not what the format is. The 3000 and 3001
        // character titles differ only in their last character.
        EXPECT_EQ(labelText("music-title"), boundedDisplayText(musicTitle(player)));
        EXPECT_EQ(labelText("music-source"), boundedDisplayText(musicSourceLine(player)));
        EXPECT_EQ(labelText("music-provider"), boundedDisplayText(string(player.value(u"label"), QStringLiteral("Music"))));
        ASSERT_NE(music(), nullptr);
        QString itemText = QStringLiteral("<none>");
        // The row's action carries a text beside the label in its widget. The row is found by the
        // title label inside it, and that text must follow the track too.
        for (QAction* action : music()->actions()) {
            auto* row = qobject_cast<QWidgetAction*>(action);
            if (row != nullptr && row->defaultWidget() != nullptr
                && row->defaultWidget()->findChild<QLabel*>(QStringLiteral("music-title")) != nullptr) {
                itemText = row->text();
            }
        }
        EXPECT_EQ(itemText, boundedDisplayText(musicTitle(player)));
    }
}

// Rows updated in place decide again whether their buttons can be used, as
// a fresh build of the new state would: a capability the player loses (or
// the target it no longer names) leaves no live-looking button, and one it
// gains makes the button usable again. A click then acts on the player of
// the moment.
TEST_F(MusicSubmenuTest, InPlaceUpdatesFollowWhatThePlayerCanDo)
{
    const Json home = homeState();
    build(home);
    const char* controls[] = {"music-previous", "music-playPause", "music-next", "music-seek",
                              "music-shuffle",  "music-repeat",    "music-mute"};
    auto enabledStates = [&] {
        std::map<std::string, bool> states;
        for (const char* name : controls) {
            QWidget* widget = control<QWidget>(name);
            // A widget that has disappeared counts as disabled, so a step that lost a row by
            // mistake fails in the comparison.
            states[name] = widget != nullptr && widget->isEnabled();
        }
        return states;
    };
    std::map<std::string, bool> all;
    for (const char* name : controls) {
        all[name] = true;
    }
    ASSERT_EQ(enabledStates(), all);
    QPointer<QWidget> seek = control<QWidget>("music-seek");

    // The player appears twice in a state, as the active one and as the first in the list, and
    // both copies get the change so that they agree. Each state starts from the home state, so the
    // steps do not add up.
    auto withPlayer = [&home](const std::function<void(Json&)>& change) {
        Json state = home;
        change(state["musicPlayer"]["activePlayer"]);
        change(state["musicPlayer"]["players"][0]);
        return state;
    };
    struct Step {
        const char* what;
        Json state;
        std::vector<const char*> disabled;
    };
    // The second step tries three ways of lacking a capability: a missing key, a false one and a
    // "mute" that is text instead of a boolean. The third shows that a missing target stops the
    // transport buttons only.
    const Step steps[] = {
        {"no seeking",
         withPlayer([](Json& p) { p["capabilities"]["seek"] = false; }),
         {"music-seek"}},
        {"no queue and no mute",
         withPlayer([](Json& p) {
             p["capabilities"].erase("queue");
             p["capabilities"]["canManageQueue"] = false;
             p["capabilities"]["mute"] = "no";
         }),
         {"music-shuffle", "music-repeat", "music-mute"}},
        {"no target",
         withPlayer([](Json& p) { p.erase("targetId"); }),
         {"music-previous", "music-playPause", "music-next"}},
        {"everything back", home, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_TRUE(h.builder->updatePlayback(toQtObject(step.state)));
        h.builder->updateSwitches(toQtObject(step.state));  // as the refresh cycle follows it
        h.settle(20ms);
        // Starting from all enabled means that each step also checks that what the step before
        // took away has come back: seeking must work again in "no queue and no mute".
        std::map<std::string, bool> expected = all;
        for (const char* name : step.disabled) {
            expected[name] = false;
        }
        EXPECT_EQ(enabledStates(), expected);
        EXPECT_EQ(control<QWidget>("music-seek"), seek.data()) << "updated in place, not drawn again";
    }

    // The transport buttons send to the player of the moment.
    const Json moved = withPlayer([](Json& p) { p["targetId"] = "speaker.den"; });
    h.builder->updatePlayback(toQtObject(moved));
    h.builder->updateSwitches(toQtObject(moved));
    h.settle(20ms);
    click(control<QPushButton>("music-next"));
    ASSERT_TRUE(h.waitForRequests("POST", "music/command", 1));
    // The button was drawn for the home state's player, so the new target in the body shows that
    // the click reads the player as last updated.
    EXPECT_EQ(musicCommands().back()["action"], "next");
    EXPECT_EQ(musicCommands().back()["targetId"], "speaker.den");
}

// Every full build shows the player it was built from: the Music item's
// title and subtitle and the rows, whatever updates in place showed before.
TEST_F(MusicSubmenuTest, AFullBuildShowsTheCurrentPlayer)
{
    const Json blue = homeState();
    // Another track on the same output.
    Json soWhat = homeState();
    soWhat["musicPlayer"]["activePlayer"]["title"] = "So What";
    soWhat["musicPlayer"]["activePlayer"]["positionMs"] = 200000;
    soWhat["musicPlayer"]["activePlayer"]["playback"] = "playing";
    soWhat["musicPlayer"]["activePlayer"]["lastUpdatedAt"] = 0;
    // And on an output without a label or a quality: no subtitle line.
    Json bare = soWhat;
    bare["musicPlayer"]["activePlayer"]["label"] = "";
    bare["musicPlayer"]["activePlayer"].erase("qualityLabel");
    // Takes its own copy and adds an empty room, so that the rebuilt state differs from the first
    // one outside the music part as well.
    auto withNewRoom = [](Json state) {
        state["rooms"].push_back({{"id", "room.studio"}, {"name", "Studio"}, {"devices", Json::array()}});
        return state;
    };
    using Item = std::pair<std::string, std::string>;
    const Item blueItem{"Blue in Green", "Living Room Speakers  FLAC 24/96"};
    const Item soWhatItem{"So What", "Living Room Speakers  FLAC 24/96"};
    struct Case {
        const char* name;
        // Empty means that the second build follows the first directly.
        std::optional<Json> inPlace;  // shown in place between the two builds
        Json rebuilt;
        Item item;
        const char* title;
        const char* status;
        const char* elapsed;
    };
    // The last case is the subtle one. The second build gets the same track as the first, but "So
    // What" was shown in between. Comparing the new player only with the last build would find
    // nothing changed and leave "So What" on screen.
    const std::vector<Case> cases = {
        {"a new track with a new room", std::nullopt, withNewRoom(soWhat), soWhatItem, "So What", "Playing", "3:20"},
        {"a new track shown in place first", soWhat, withNewRoom(soWhat), soWhatItem, "So What", "Playing", "3:20"},
        {"a new track without subtitle", std::nullopt, withNewRoom(bare), {"So What", "<none>"}, "So What",
         "Playing", "3:20"},
        {"back to the track of the last build", soWhat, withNewRoom(blue), blueItem, "Blue in Green", "Paused",
         "1:23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same track, whatever the case before left in the menu.
        build(blue);
        ASSERT_EQ(musicItem(), blueItem);
        if (c.inPlace) {
            EXPECT_TRUE(h.builder->updatePlayback(toQtObject(*c.inPlace)));
            h.builder->updateSwitches(toQtObject(*c.inPlace));
            h.settle(20ms);
            EXPECT_EQ(labelText("music-title"), u"So What");
        }
        build(c.rebuilt);
        EXPECT_EQ(musicItem(), c.item);
        EXPECT_EQ(labelText("music-title").toStdString(), c.title);
        EXPECT_EQ(labelText("music-status").toStdString(), c.status);
        EXPECT_EQ(labelText("music-elapsed").toStdString(), c.elapsed);
        EXPECT_EQ(h.builder->playbackUpdateHandlers.size(), 5u);
        // The Music item reads the built track.
        h.menu->adjustSize();
        // The reference points into the vector, so its distance from the start is the case number,
        // 0 to 3, and gives each picture its own name.
        h.menu->grab().save(QString::fromStdString(testing::artifactsFolder() + "/music_item_after_full_build_"
                                                   + std::to_string(&c - cases.data()) + ".png"));
    }
}

// Each row drawn keeps its own playback callbacks, and only those: rows drawn
// again (a projected command, a full build) leave theirs behind.
TEST_F(MusicSubmenuTest, EachRowHasOnlyItsOwnPlaybackCallbacks)
{
    Json state = homeState();
    build(state);
    EXPECT_EQ(h.builder->playbackUpdateHandlers.size(), 5u);

    // Callbacks left behind by the old rows would make ten here instead of five, and they would
    // refer to widgets that are gone.
    click(control<QPushButton>("music-shuffle"));  // projected: the rows are drawn again
    ASSERT_TRUE(h.waitForRequests("POST", "music/command", 1));
    EXPECT_EQ(control<QPushButton>("music-shuffle")->property(SymbolCatalogue::kSymbolNameProperty),
              "shuffle.circle.fill");
    EXPECT_EQ(h.builder->playbackUpdateHandlers.size(), 5u);

    state["musicPlayer"]["activePlayer"]["positionMs"] = 100000;
    build(state);
    EXPECT_EQ(h.builder->playbackUpdateHandlers.size(), 5u);
    EXPECT_TRUE(h.builder->updatePlayback(toQtObject(state)));
    // 100000 ms is 1:40. The redrawn rows have callbacks that work, not just the right number of
    // them.
    EXPECT_EQ(labelText("music-elapsed"), u"1:40");
}

TEST_F(MusicSubmenuTest, ControlsSendTheirBodiesAndShowTheProjection)
{
    Json state = homeState();
    // These two marks separate the volume from the other commands: the active player says its
    // commands belong to the local output, and the third player says it is one. The volume is then
    // expected to go to the third player.
    state["musicPlayer"]["activePlayer"]["targetSemantics"] = {{"commandOwner", "local_output"}};
    state["musicPlayer"]["players"][2]["targetSemantics"] = {{"targetFamily", "local_output"}};
    state["musicPlayer"]["players"][2]["volume"] = 35;
    build(state);
    // Both are taken before any click, since the projections change what the menu holds as the
    // steps go on.
    const QJsonObject active = toQtObject(state["musicPlayer"]["activePlayer"]);
    const QJsonObject localOutput = toQtObject(state["musicPlayer"]["players"][2]);

    // Each request is waited for, so that the stand-in records them in order.
    std::size_t sent = 0;
    // The position in this list is the index into the recorded bodies below. Each step looks its
    // control up when it runs, because the one before may have redrawn the rows.
    const std::vector<std::function<void()>> steps = {
        [&] { click(control<QPushButton>("music-next")); },
        [&] { releaseSliderAt(control<StayOpenSlider>("music-seek"), 61234.6); },
        [&] { releaseSliderAt(control<StayOpenSlider>("music-volume"), 60.5); },
        [&] { click(control<QPushButton>("music-shuffle")); },
        [&] { click(control<QPushButton>("music-shuffle")); },  // the projection turned it on: this turns it off
        [&] { click(control<QPushButton>("music-repeat")); },
        [&] { click(control<QPushButton>("music-mute")); },
    };
    for (const auto& step : steps) {
        step();
        ASSERT_TRUE(h.waitForRequests("POST", "music/command", ++sent));
    }
    // Each command was projected and shown before the next click read it.
    const std::vector<Json> bodies = musicCommands();
    // The expected body goes through the real body builder and is parsed again for comparison, so
    // these checks cover which player and payload a control picks. The slider values arrive as
    // whole numbers: 61234.6 becomes 61235 and 60.5 becomes 61.
    auto expected = [](const QString& action, const QJsonObject& player, const QJsonObject& payload) {
        return Json::parse(QJsonDocument(musicCommandBody(action, player, payload)).toJson().toStdString());
    };
    EXPECT_EQ(bodies[0], expected(QStringLiteral("next"), active, {}));
    EXPECT_EQ(bodies[1], expected(QStringLiteral("seek"), active, {{QStringLiteral("positionMs"), 61235.0}}));
    // The volume goes to its owner, the local output, not to the active player.
    EXPECT_EQ(bodies[2], expected(QStringLiteral("set_volume"), localOutput, {{QStringLiteral("volume"), 61.0}}));
    EXPECT_EQ(bodies[2]["targetId"], "corvane_local_player");
    // The second shuffle click sends false because the first was projected to true at once. Repeat
    // goes from off to "all" in the same way, by the state shown at the click.
    EXPECT_EQ(bodies[3]["shuffle"], true);
    EXPECT_EQ(bodies[4]["shuffle"], false);
    EXPECT_EQ(bodies[5]["repeat"], "all");
    EXPECT_EQ(bodies[6]["action"], "mute");
    EXPECT_EQ(bodies[6]["payload"], Json::object());
    EXPECT_EQ(control<QPushButton>("music-mute")->property(SymbolCatalogue::kSymbolNameProperty),
              "speaker.slash.fill");
    EXPECT_EQ(control<QPushButton>("music-repeat")->toolTip(), u"Repeat: All");
    EXPECT_TRUE(testing::waitUntil(10s, [&] {
        h.settle(10ms);
        // One refresh for the playlists and seven for the commands make eight. The test waits for
        // at least that many, as they may arrive after the last request was recorded.
        return h.refreshes >= 8;  // the playlists, then every command
    }));
    EXPECT_TRUE(h.alerts->alerts().isEmpty());
}

TEST_F(MusicSubmenuTest, OutputsListenLaterAndPlaylists)
{
    build(homeState());
    ASSERT_TRUE(h.waitForRequests("GET", "music/playlists", 1));
    h.settle(100ms);
    build(homeState());  // a second build fetches nothing
    StayOpenMenu* playlists = h.submenu(*music(), QStringLiteral("Playlists"));
    ASSERT_NE(playlists, nullptr);
    // The second row stands for the second sample playlist, which is the one compared with the
    // request below.
    playlists->actions().value(1)->trigger();
    ASSERT_TRUE(h.waitForRequests("POST", "music/playlists/play", 1));
    const Json play = h.stub.requestsTo("POST", "music/playlists/play")[0].json();
    EXPECT_EQ(play["playlist"], hubstub::samplePlaylists()[1]);
    EXPECT_EQ(play["target"]["id"], "player.living");
    EXPECT_EQ(h.stub.requestsTo("GET", "music/playlists").size(), 1u);

    auto* listenLater = control<ActionView>("music-listenLater");
    ASSERT_NE(listenLater, nullptr);
    listenLater->onAction();
    ASSERT_TRUE(h.waitForRequests("POST", "music/listen-later/shuffle", 1));
    EXPECT_EQ(h.stub.requestsTo("POST", "music/listen-later/shuffle")[0].json()["targetPlayerId"], "player.living");

    // Another output: "Live" moves at once; the hub refuses, and it comes back.
    ScriptedReply refused = ScriptedReply::json({{"status", false}, {"message", "boom"}}, 500);
    // Without the delay the refusal could arrive during the short pause after the click, and the
    // choice would be taken back before the checks below see it.
    refused.delay = 1500ms;  // time to see the choice before the answer
    h.stub.script("POST", "music/transfer", refused);
    StayOpenMenu* outputs = h.submenu(*music(), QStringLiteral("Outputs"));
    auto rows = outputRows(*outputs);
    ASSERT_EQ(rows.size(), 3);
    rows[1]->onAction();
    h.settle(30ms);
    EXPECT_EQ(h.builder->localActiveMusicPlayerId, QStringLiteral("player.kitchen"));
    EXPECT_EQ(labelText("music-title"), u"Kitchen AirPlay") << "the Kitchen player shows at once";
    ASSERT_TRUE(h.waitForRequests("POST", "music/transfer", 1));
    const Json transfer = h.stub.requestsTo("POST", "music/transfer")[0].json();
    EXPECT_EQ(transfer["requestSource"], "native-menubar");
    // The source is the player that was active before the click, although the menu already shows
    // the kitchen.
    EXPECT_EQ(transfer["sourcePlayerId"], "player.living");
    EXPECT_EQ(transfer["targetPlayerId"], "player.kitchen");
    ASSERT_TRUE(testing::waitUntil(5s, [&] {
        h.settle(20ms);
        return !h.alerts->alerts().isEmpty();
    }));
    EXPECT_FALSE(h.builder->localActiveMusicPlayerId.has_value());
    EXPECT_EQ(h.alerts->alerts()[0].title, u"Command failed");
    EXPECT_EQ(labelText("music-title"), u"Blue in Green");
    // Looked up again, since putting the old output back may have drawn the submenu or its rows
    // anew.
    outputs = h.submenu(*music(), QStringLiteral("Outputs"));
    rows = outputRows(*outputs);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0]->property("live").toBool());
}

// The Playlists submenu, once drawn, is kept across builds and updates in
// place; a playlist still plays on the output the menu shows at the moment
// of the click, whichever way the output changed since it was drawn.
TEST_F(MusicSubmenuTest, APlaylistPlaysOnTheOutputOfTheMoment)
{
    const Json home = homeState();
    auto activeIs = [&home](int player) {
        Json state = home;
        state["musicPlayer"]["activePlayer"] = home["musicPlayer"]["players"][player];
        return state;
    };
    ScriptedReply transfer = ScriptedReply::envelope(nullptr);
    transfer.delay = 1500ms;  // the choice shows before the hub answers
    h.stub.script("POST", "music/transfer", transfer);
    h.stub.script("POST", "music/playlists/play", ScriptedReply::envelope(nullptr));
    build(home);
    // This pointer is compared after each step. If the submenu were replaced, the test would no
    // longer show that old rows find the new output.
    StayOpenMenu* playlists = h.submenu(*music(), QStringLiteral("Playlists"));
    ASSERT_NE(playlists, nullptr);

    struct Step {
        const char* what;
        std::function<void()> act;
        const char* target;
    };
    // Each step continues from the one before. In the last one the play request goes out while the
    // transfer is still waiting for its delayed answer, so the target can only come from the
    // choice made in the menu.
    const Step steps[] = {
        {"as drawn", [] {}, "player.living"},
        {"the hub moving playback, a full build", [&] { build(activeIs(1)); }, "player.kitchen"},
        {"the hub moving playback back, in place",
         [&] {
             h.builder->updatePlayback(toQtObject(home));
             h.builder->updateSwitches(toQtObject(home));
         },
         "player.living"},
        {"the user picking another output",
         [&] {
             StayOpenMenu* outputs = h.submenu(*music(), QStringLiteral("Outputs"));
             ASSERT_NE(outputs, nullptr);
             outputRows(*outputs).value(1)->onAction();
         },
         "player.kitchen"},
    };
    std::size_t plays = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        h.settle(30ms);
        ASSERT_EQ(h.submenu(*music(), QStringLiteral("Playlists")), playlists) << "the submenu is kept";
        QAction* row = testing::rowTitled(*playlists, musicPlaylistTitle(toQtObject(hubstub::samplePlaylists()[0])));
        ASSERT_NE(row, nullptr);
        row->trigger();
        ASSERT_TRUE(h.waitForRequests("POST", "music/playlists/play", ++plays));
        const Json play = h.stub.requestsTo("POST", "music/playlists/play").back().json();
        EXPECT_EQ(play["playlist"], hubstub::samplePlaylists()[0]);
        EXPECT_EQ(play["target"]["id"], step.target);
    }
}

// Among many outputs with Outputs open, a choice and the hub moving playback
// elsewhere change only the rows that gain or lose "Live", in place: no row
// is drawn again or moved in the open menu, and a click sends from the output
// of the moment.
TEST_F(MusicSubmenuTest, OutputsFollowTheActiveOutputInPlace)
{
    constexpr int players = 200;
    Json list = Json::array();
    for (int i = 0; i < players; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({{"id", "p" + n}, {"label", "Output " + n}, {"targetType", "speaker"}, {"targetId", "s" + n}});
    }
    auto home = [&list](int active) {
        return Json{{"musicPlayer", {{"available", true}, {"activePlayer", list[active]}, {"players", list}}}};
    };
    h.stub.script("POST", "music/transfer", ScriptedReply::envelope(nullptr));
    build(home(0));
    // The three menus are opened side by side, because the test is about changes to a menu the
    // user is looking at.
    h.menu->popup(QPoint(0, 0));
    ASSERT_NE(music(), nullptr);
    music()->popup(QPoint(330, 0));
    StayOpenMenu* outputs = h.submenu(*music(), QStringLiteral("Outputs"));
    ASSERT_NE(outputs, nullptr);
    outputs->popup(QPoint(660, 0));
    h.settle(30ms);
    const QList<ActionView*> drawn = outputRows(*outputs);
    ASSERT_EQ(drawn.size(), players);

    // Items put into or taken out of the open Outputs menu.
    struct ItemChanges : QObject {
        QMenu* menu = nullptr;
        int count = 0;
        // Installed on the application, the filter sees the events of all widgets, so it first
        // picks out the Outputs menu. Returning false lets each event go on to its receiver.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == menu && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
                ++count;
            }
            return false;
        }
    } changes;
    changes.menu = outputs;
    // Installed once the rows are drawn, so their first insertion does not count.
    qApp->installEventFilter(&changes);

    struct Step {
        const char* what;
        std::function<void()> act;
        int live;
        std::optional<std::pair<std::string, std::string>> transfer;  // source, target
    };
    // The sources show that a click reads the output of the moment: the ninth row was drawn while
    // p0 played, yet after the hub's move it sends p7 as its source. Choosing the output that is
    // already live sends nothing, so the count stays at two.
    const Step steps[] = {
        {"choosing another output", [&] { drawn[5]->onAction(); }, 5, std::pair{"p0", "p5"}},
        {"the hub agreeing", [&] { build(home(5)); }, 5, std::nullopt},
        {"the hub moving playback", [&] { build(home(7)); }, 7, std::nullopt},
        {"choosing after the move", [&] { drawn[9]->onAction(); }, 9, std::pair{"p7", "p9"}},
        {"choosing the live output", [&] { drawn[9]->onAction(); }, 9, std::nullopt},
        {"the hub agreeing again", [&] { build(home(9)); }, 9, std::nullopt},
    };
    std::size_t transfers = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        h.settle(30ms);
        if (step.transfer) {
            ASSERT_TRUE(h.waitForRequests("POST", "music/transfer", ++transfers));
            const Json sent = h.stub.requestsTo("POST", "music/transfer").back().json();
            EXPECT_EQ(sent["sourcePlayerId"], step.transfer->first);
            EXPECT_EQ(sent["targetPlayerId"], step.transfer->second);
            h.settle(30ms);
        }
        // The exact count also catches a transfer sent in a step that should send none.
        EXPECT_EQ(h.stub.requestsTo("POST", "music/transfer").size(), transfers);
        ASSERT_TRUE(outputs->isVisible());
        const QList<ActionView*> shown = outputRows(*outputs);
        EXPECT_EQ(shown.size(), drawn.size());
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [&drawn](ActionView* row) { return !drawn.contains(row); }),
                  0)
            << "output rows drawn again";
        EXPECT_EQ(changes.count, 0) << "no item put into or taken out of the open menu";
        // The property and the visible "Live" label are collected separately, so a row that
        // changed one without the other is caught. Each list must hold exactly the one expected
        // row.
        std::vector<int> live, pills;
        for (int i = 0; i < static_cast<int>(drawn.size()); ++i) {
            if (drawn[i]->property("live").toBool()) {
                live.push_back(i);
            }
            for (QLabel* label : drawn[i]->findChildren<QLabel*>()) {
                // Asks whether the label would show if its row did, so a label that is merely
                // hidden in its row does not count, while a row outside the visible area still
                // does.
                if (label->property("fullText").toString() == u"Live" && label->isVisibleTo(drawn[i])) {
                    pills.push_back(i);
                }
            }
        }
        EXPECT_EQ(live, std::vector<int>{step.live});
        EXPECT_EQ(pills, std::vector<int>{step.live});
    }
    // Removed before the menus close, so that nothing after the checks is counted.
    qApp->removeEventFilter(&changes);
    EXPECT_FALSE(h.builder->localActiveMusicPlayerId.has_value()) << "the hub agreed";
    outputs->grab().save(QString::fromStdString(testing::artifactsFolder() + "/music-outputs-live-in-place.png"));
    h.menu->hide();
    h.settle(30ms);
}

TEST_F(MusicSubmenuTest, PlaylistStates)
{
    h.stub.scriptOnce("GET", "music/playlists", ScriptedReply::text("down", 503));
    // Calls the builder directly, because the fixture's build() waits for the fetch to end and
    // "Loading" would be over by then. No event loop runs between this call and the first checks.
    h.builder->build(h.menu.get(), toQtObject(homeState()));
    EXPECT_EQ(subtitle(*music(), QStringLiteral("Playlists")), "Loading");
    EXPECT_EQ(describeMenu(*h.submenu(*music(), QStringLiteral("Playlists"))),
              (std::vector<std::string>{"Loading playlists... (disabled)"}));
    ASSERT_TRUE(testing::waitUntil(5s, [&] {
        h.settle(20ms);
        return subtitle(*music(), QStringLiteral("Playlists")) == "Unable to load";
    })) << subtitle(*music(), QStringLiteral("Playlists"));
    EXPECT_EQ(describeMenu(*h.submenu(*music(), QStringLiteral("Playlists"))),
              (std::vector<std::string>{"Unable to load (disabled)", "Retry"}));
    build(homeState());
    h.settle(100ms);
    EXPECT_EQ(h.stub.requestsTo("GET", "music/playlists").size(), 1u) << "no fetch starts by itself";

    Json many = Json::array();
    for (int i = 0; i < 30; ++i) {
        many.push_back({{"id", i}, {"title", "List " + std::to_string(i)}});
    }
    h.stub.script("GET", "music/playlists", ScriptedReply::envelope({{"playlists", many}}));
    // Retry is the second row, below the disabled failure line.
    h.submenu(*music(), QStringLiteral("Playlists"))->actions().value(1)->trigger();  // Retry
    ASSERT_TRUE(testing::waitUntil(5s, [&] {
        h.settle(20ms);
        return subtitle(*music(), QStringLiteral("Playlists")) == "30 playlists";
    }));
    const std::vector<std::string> rows = describeMenu(*h.submenu(*music(), QStringLiteral("Playlists")));
    // The subtitle counts all 30 playlists, but the submenu lists the first 24, "List 0" to "List
    // 23"; the last six get no row.
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows.front(), "List 0");
    EXPECT_EQ(rows.back(), "List 23");
}

}  // namespace
}  // namespace corvane::menubar
