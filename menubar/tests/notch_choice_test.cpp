// The notch panel's pure choices: which player it shows, which players count
// as having content and which may resume, and where the panel goes on a set
// of screens (notched, plain, several, none).
#include "notch/notch_display_choice.h"
#include "notch/notch_player_window.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace corvane::menubar;

namespace {

// Text that fails to parse, or whose top level is not an object, comes back as an empty object
// without an error. A typo in a row's JSON therefore shows up as a player without members, not as
// a parse failure.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Keeps the order given, which matters to the callers: the first of two paused players and the
// first of two entries with one id are the ones expected to win.
JsonObjectList list(std::initializer_list<const char*> players)
{
    JsonObjectList result;
    for (const char* player : players) {
        result.append(json(player));
    }
    return result;
}

// Which player was chosen: its "name" member, or "none".
QString chosen(const std::optional<QJsonObject>& player)
{
    // A chosen player without a "name" gives an empty string, so it can't be mistaken for "none",
    // which stands for no choice at all.
    return player ? player->value(QStringLiteral("name")).toString() : QStringLiteral("none");
}

TEST(NotchDisplayChoice, PicksThePlayerToShow)
{
    // Rows are meant to be read against each other. With the same paused players a and b, a
    // previous player with id b gives "b" and no previous player gives "a", so only the id moves
    // the choice. "PLAYING" in capitals still counts as playing, and "available": false drops a
    // listed player but not an active one that is playing.
    struct Case {
        const char* name;
        std::optional<const char*> active;
        // The strings behind each list live as long as the local table, because the rows are
        // brace-initialised in place. A Case copied somewhere that outlives the table would keep a
        // dangling list.
        std::initializer_list<const char*> players;
        std::optional<const char*> previous;
        const char* expected;
    } const cases[] = {
        {"a playing active player wins, even unavailable",
         R"({"name":"active","playback":"playing","available":false})",
         {R"({"name":"other","playback":"playing"})"}, std::nullopt, "active"},
        {"a paused active player loses to a playing one", R"({"name":"active","playback":"paused"})",
         {R"({"name":"idle","playback":"idle"})", R"({"name":"other","playback":"PLAYING"})"}, std::nullopt, "other"},
        {"no players: the active one whatever it does", R"({"name":"active","playback":"idle"})", {}, std::nullopt,
         "active"},
        {"no players and no active one", std::nullopt, {}, std::nullopt, "none"},
        {"the previous paused player wins over an earlier one", std::nullopt,
         {R"({"name":"a","id":"a","playback":"paused"})", R"({"name":"b","id":"b","playback":"paused"})"},
         R"({"id":"b"})", "b"},
        {"without a previous player the earlier paused one", std::nullopt,
         {R"({"name":"a","id":"a","playback":"paused"})", R"({"name":"b","id":"b","playback":"paused"})"},
         std::nullopt, "a"},
        {"a previous player without id matches a paused one without id", std::nullopt,
         {R"({"name":"a","id":"a","playback":"paused"})", R"({"name":"noid","playback":"paused"})"},
         R"({"title":"x"})", "noid"},
        {"nothing plays or pauses: the active player", R"({"name":"active"})",
         {R"({"name":"a","playback":"idle"})", R"({"name":"b","playback":"idle"})"}, std::nullopt, "active"},
        {"unavailable as text, zero or 'no' drops a candidate; an object keeps it", std::nullopt,
         {R"({"name":"a","playback":"playing","available":"no"})",
          R"({"name":"b","playback":"playing","available":0})",
          R"({"name":"c","playback":"playing","available":"0"})",
          R"({"name":"d","playback":"playing","available":{}})"},
         std::nullopt, "d"},
        {"all candidates unavailable: the active player", R"({"name":"active","playback":"paused"})",
         {R"({"name":"a","playback":"playing","available":false})"}, std::nullopt, "active"},
    };
    for (const Case& c : cases) {
        // A missing text must stay an empty optional and not turn into an empty object: with no
        // players listed, an idle active player is still chosen, while no active player gives
        // "none".
        const std::optional<QJsonObject> active = c.active ? std::optional(json(*c.active)) : std::nullopt;
        const std::optional<QJsonObject> previous = c.previous ? std::optional(json(*c.previous)) : std::nullopt;
        EXPECT_EQ(chosen(notchDisplayPlayer(active, list(c.players), previous)), QString::fromLatin1(c.expected))
            << c.name;
    }
}

TEST(NotchDisplayChoice, ContentNeedsATextTitleOrContentId)
{
    // The content id is consulted only when the title is not text. A blank title therefore settles
    // the answer as false even beside "contentId":"abc", while the number 7 as title is passed
    // over and the same content id gives true. The content id itself must be text, so 42 does not
    // count.
    struct Case {
        const char* player;
        bool content;
    } const cases[] = {
        {R"({"title":"Song"})", true},
        {R"({"title":"   \n"})", false},
        {R"({"title":"   ","contentId":"abc"})", false},
        {R"({"contentId":"abc"})", true},
        {R"({"contentId":42})", false},
        {R"({"title":7,"contentId":"abc"})", true},
        {R"({"title":null})", false},
        {R"({})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notchHasContent(json(c.player)), c.content) << c.player;
    }
}

TEST(NotchDisplayChoice, ResumablePlayersAreOnePerIdAndCanPlay)
{
    // Three of the eight survive. The second "a" repeats an id, b says it can't play, c has no
    // content, the fifth has no id and d is off. For e, capabilities that are an array and not an
    // object forbid nothing, and the numeric id 5 is accepted.
    const JsonObjectList resumable = notchResumablePlayers(list({
        R"({"id":"a","title":"First","label":"Kitchen"})",
        R"({"id":"a","title":"Second"})",
        R"({"id":"b","title":"Song","capabilities":{"canPlay":false}})",
        R"({"id":"c"})",
        R"({"title":"No id"})",
        R"({"id":"d","contentId":"x","available":"off"})",
        R"({"id":"e","contentId":"x","capabilities":[1]})",
        R"({"id":5,"title":"Numeric id","capabilities":{"canPlay":"yes"}})",
    }));
    QStringList ids;
    for (const QJsonObject& player : resumable) {
        // Joining id and title shows which of two entries with the same id was kept: "a:First" and
        // not "a:Second". The "-" marks a missing title, as for e, and the numeric id is expected
        // to read as "5".
        ids.append(string(player.value(QStringLiteral("id"))) + QLatin1Char(':')
                   + string(player.value(QStringLiteral("title")), QStringLiteral("-")));
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a:First"), QStringLiteral("e:-"), QStringLiteral("5:Numeric id")}));
}

ScreenInfo screen(QRectF frame, QRectF visible, double inset = 0, bool auxiliary = false)
{
    ScreenInfo info;
    info.frame = frame;
    info.visibleFrame = visible;
    info.topSafeAreaInset = inset;
    if (auxiliary) {
        // Both areas are 600 wide and 32 high in the top corners, which leaves a gap of 312 in the
        // middle of a 1512 wide screen. QRectF::right() is left plus width, so subtracting 600
        // needs no correction by one.
        info.auxiliaryTopLeftArea = QRectF(frame.left(), frame.top(), 600, 32);
        info.auxiliaryTopRightArea = QRectF(frame.right() - 600, frame.top(), 600, 32);
    }
    return info;
}

TEST(NotchPanelPlacement, CentredBelowTheNotchOrTheTopOfTheAvailableArea)
{
    // Left edges are the screen's centre minus half the panel: 640 - 140 = 500 compact and 640 -
    // 180 = 460 expanded on the 1280 wide screen. A plain screen adds 6 to the available top, 24 +
    // 6 = 30. A notched one uses the frame's top plus the inset without that gap: 200 + 38 = 238,
    // and 0 + 0 = 0 for the screen with auxiliary areas only, although its available area starts
    // at 38.
    const ScreenInfo external = screen(QRectF(0, 0, 2560, 1440), QRectF(0, 30, 2560, 1410));
    const ScreenInfo builtIn = screen(QRectF(2560, 200, 1512, 982), QRectF(2560, 238, 1512, 944), 38);
    const ScreenInfo auxiliaryOnly = screen(QRectF(0, 0, 1512, 982), QRectF(0, 38, 1512, 944), 0, true);
    const ScreenInfo panelAtTop = screen(QRectF(0, 0, 1280, 800), QRectF(0, 24, 1280, 776));
    struct Case {
        const char* name;
        QList<ScreenInfo> screens;
        NotchPanelSize size;
        std::optional<QRect> frame;
    } const cases[] = {
        {"no notch: 6 below the available top", {panelAtTop}, NotchPanelSize::compact, QRect(500, 30, 280, 38)},
        {"expanded grows to both sides and downwards", {panelAtTop}, NotchPanelSize::expanded,
         QRect(460, 30, 360, 232)},
        {"the notched built-in display wins over the main one", {external, builtIn}, NotchPanelSize::compact,
         QRect(2560 + 756 - 140, 238, 280, 38)},
        {"several plain screens: the main (first) one", {panelAtTop, external}, NotchPanelSize::compact,
         QRect(500, 30, 280, 38)},
        {"both auxiliary areas and no inset: the very top", {auxiliaryOnly}, NotchPanelSize::expanded,
         QRect(576, 0, 360, 232)},
        {"no screen at all", {}, NotchPanelSize::compact, std::nullopt},
    };
    for (const Case& c : cases) {
        // Optionals are compared whole, so the row without screens passes only if no frame is
        // returned; an empty rectangle would fail it.
        EXPECT_EQ(notchPanelFrame(c.size, c.screens), c.frame) << c.name;
    }
}

}  // namespace
