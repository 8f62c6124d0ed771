// What the music views read from a hub player, the choice of the volume
// owner and of the transfer source, the projection of a command and the
// bodies the music requests carry. Pure functions: tables of cases.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "hub/request_bodies.h"
#include "music/music_player_values.h"
#include "music/music_projection.h"
#include "music/music_submenu_model.h"

namespace corvane::menubar {
namespace {

// Parses the JSON object of a case. A parse error is a non-fatal failure that prints the text; the
// test then goes on with the empty object that document.object() gives, also when the root is an
// array.
QJsonObject obj(const char* text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Makes the player list the functions take from a JSON array. The parse error is not looked at
// here: malformed text gives an empty array, so a typo in a case shows only through its expected
// value.
JsonObjectList list(const char* text)
{
    return array(QJsonDocument::fromJson(QByteArray(text)).array());
}

TEST(MusicValues, TextsOfAPlayer)
{
    // One player feeds all three texts, so a case also pins how they differ in the members they
    // prefer.
    struct Case {
        const char* player;
        const char* title;
        const char* status;
        const char* source;
    };
    const Case cases[] = {
        {R"({"title": "", "playback": "PLAYING"})", "Music", "Playing", "Corvane Music"},
        {R"({"label": "", "playback": "paused"})", "", "Paused", ""},
        {R"({"title": "T", "label": "L", "playback": "stopped"})", "T", "Ready", "L"},
        {R"({"label": "L", "playback": "idle", "artist": "A", "qualityLabel": "Q"})", "L", "Ready",
         "A \u2022 Q"},
        {R"({"artist": "", "subtitle": "S", "album": "B"})", "Music", "Ready", "B"},
        {R"({"subtitle": "S", "album": "B", "qualityLabel": "Q"})", "Music", "Ready", "S \u2022 B \u2022 Q"},
        {R"({"artist": "", "subtitle": "S", "label": "Kitchen"})", "Kitchen", "Ready", "Kitchen"},
        {R"({"title": 7, "playback": true})", "7", "Ready", "Corvane Music"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player);
        const QJsonObject player = obj(c.player);
        EXPECT_EQ(musicTitle(player), QString::fromUtf8(c.title));
        EXPECT_EQ(musicStatusText(player), QString::fromUtf8(c.status));
        // The bullet between the parts lies outside Latin-1, so the expected texts have to be read
        // as UTF-8.
        EXPECT_EQ(musicSourceLine(player), QString::fromUtf8(c.source));
    }
}

TEST(MusicValues, PositionAndDuration)
{
    // A fixed time in milliseconds, handed to musicPosition, keeps the extrapolated positions
    // independent of the clock of the machine.
    const double now = 1'700'000'000'000.0;
    struct Case {
        QString player;
        double duration;
        double position;
    };
    // Spliced into the cases as %1. The chained arg() calls work because this fragment holds no %
    // marker of its own. The times are written with 'f' and no decimals, since the default format
    // would shorten them to an exponent and lose digits.
    const QString playing = QStringLiteral(R"("playback": "playing")");
    // A positive duration caps the position, 250000 of 200000 becoming 200000, while a duration of
    // 0 means no cap. Only a playing player is moved on by the time since its last update: 1000 +
    // 2500 = 3500. An update time in the future or of 0 adds nothing. Negative, non-finite and
    // non-numeric members count as 0, but a number written as text is read.
    const Case cases[] = {
        {QStringLiteral(R"({"playback": "paused", "positionMs": 250000, "durationMs": 200000})"), 200000, 200000},
        {QStringLiteral(R"({"playback": "paused", "positionMs": 250000, "durationMs": 0})"), 0, 250000},
        {QStringLiteral(R"({%1, "positionMs": 1000, "lastUpdatedAt": %2})").arg(playing).arg(now - 2500, 0, 'f', 0),
         0, 3500},
        {QStringLiteral(R"({%1, "positionMs": 1000, "lastUpdatedAt": %2})").arg(playing).arg(now + 9000, 0, 'f', 0),
         0, 1000},
        {QStringLiteral(R"({%1, "positionMs": 1000, "lastUpdatedAt": 0})").arg(playing), 0, 1000},
        // Extrapolated without a position of its own; limited by the duration.
        {QStringLiteral(R"({%1, "lastUpdatedAt": %2, "durationMs": "4000"})").arg(playing).arg(now - 9000, 0, 'f', 0),
         4000, 4000},
        {QStringLiteral(R"({"positionMs": -5, "durationMs": -1})"), 0, 0},
        {QStringLiteral(R"({"positionMs": "nan", "durationMs": "inf"})"), 0, 0},
        {QStringLiteral(R"({"positionMs": null, "durationMs": [3]})"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player.toStdString());
        const QJsonObject player = obj(c.player.toUtf8().constData());
        // Exact comparison of doubles is fine here, as the expected values are whole numbers a
        // double holds exactly.
        EXPECT_EQ(musicDuration(player), c.duration);
        EXPECT_EQ(musicPosition(player, now), c.position);
    }
}

TEST(MusicValues, FormatDuration)
{
    // Rounded to the nearest second before it is split, so 59499 stays at 0:59 and 59500 carries
    // over to 1:00, just as 3599500 brings in the hour. Negative and non-finite values give 0:00.
    // A huge finite value is held at the largest 64-bit count of seconds: 9223372036854775807 is
    // 2562047788015215 hours and 1807 seconds, hence 30:07 at the end.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {-4000, "0:00"},
        {59499, "0:59"},
        {59500, "1:00"},
        {187000, "3:07"},
        {3599499, "59:59"},
        {3599500, "1:00:00"},
        {3725000, "1:02:05"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {1e300, "2562047788015215:30:07"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(formatDuration(ms), QString::fromLatin1(text));
    }
}

TEST(MusicValues, CapabilitiesRepeatMuteAndShuffle)
{
    struct Capability {
        const char* player;
        const char* name;
        bool fallback;
        bool expected;
    };
    // The fallback is the opposite of the expected value wherever the member has to be read, and
    // equal to it wherever the fallback has to be used; keep that when adding a case, or it proves
    // nothing. The plain name outranks its "can" form, but null lets the search go on. An unknown
    // word such as "maybe", a key in other case and capabilities that are no object all lead to
    // the fallback. "queue" is looked up as canManageQueue and "volume" as canSetVolume.
    const Capability capabilities[] = {
        {R"({"capabilities": {"seek": "no", "canSeek": true}})", "seek", true, false},
        {R"({"capabilities": {"canSeek": true}})", "seek", false, true},
        {R"({"capabilities": {"seek": null, "canSeek": "yes"}})", "seek", false, true},
        {R"({"capabilities": [true]})", "seek", true, true},
        {R"({"capabilities": {"canManageQueue": false}})", "queue", true, false},
        {R"({"capabilities": {"canSetVolume": 1}})", "volume", false, true},
        {R"({"capabilities": {"canMute": "off"}})", "mute", true, false},
        {R"({"capabilities": {"canTransfer": "maybe"}})", "transfer", true, true},
        {R"({"capabilities": {"Seek": false}})", "seek", true, true},
        {R"({"capabilities": {"changeTrack": "0"}})", "changeTrack", true, false},
    };
    for (const Capability& c : capabilities) {
        SCOPED_TRACE(std::string(c.player) + " " + c.name);
        EXPECT_EQ(musicCapability(obj(c.player), QString::fromLatin1(c.name), c.fallback), c.expected);
    }

    // Words are matched without regard to case and folded into three modes. Unknown words, a
    // missing member and the boolean true all give "off", although the text "on" means "all".
    const std::pair<const char*, const char*> repeats[] = {
        {R"({"repeat": "Context"})", "all"}, {R"({"repeat": "single"})", "one"}, {R"({"repeat": "TRACK"})", "one"},
        {R"({"repeat": "shuffle"})", "off"}, {R"({})", "off"},                    {R"({"repeat": true})", "off"},
        {R"({"repeat": "on"})", "all"},
    };
    for (const auto& [player, mode] : repeats) {
        SCOPED_TRACE(player);
        EXPECT_EQ(normalizedRepeatMode(obj(player)), QString::fromLatin1(mode));
    }
    // The three steps close the cycle off, all, one, off, so repeated presses reach every mode.
    EXPECT_EQ(nextRepeatMode(QStringLiteral("off")), u"all");
    EXPECT_EQ(nextRepeatMode(QStringLiteral("all")), u"one");
    EXPECT_EQ(nextRepeatMode(QStringLiteral("one")), u"off");

    // The members are asked in the order muted, mute, metadata.muted, and the first one that reads
    // as a yes or no decides. So "muted": 0 beats "mute": true, while null and "maybe" are passed
    // over until the metadata answers "yes". Metadata that is no object counts as not muted.
    const std::pair<const char*, bool> mutes[] = {
        {R"({"mute": "off", "metadata": {"muted": true}})", false},
        {R"({"mute": true})", true},
        {R"({"muted": null, "mute": "maybe", "metadata": {"muted": "yes"}})", true},
        {R"({"metadata": "muted"})", false},
        {R"({"muted": 0, "mute": true})", false},
    };
    for (const auto& [player, muted] : mutes) {
        SCOPED_TRACE(player);
        EXPECT_EQ(musicMuted(obj(player)), muted);
    }
    // Without the member shuffle is off; the text "on" is accepted like a boolean.
    EXPECT_FALSE(musicShuffleOn(obj(R"({})")));
    EXPECT_TRUE(musicShuffleOn(obj(R"({"shuffle": "on"})")));
}

TEST(MusicValues, VolumeOwner)
{
    // The order of the list matters. "group" has no local output family, "off" is unavailable
    // despite its volume and "quiet" has no volume, so "local" is the first that qualifies, its
    // volume being a number written as text. "later" would qualify too and shows that the search
    // stops at the first.
    const JsonObjectList players = list(R"([
        {"id": "group"},
        {"id": "off", "targetSemantics": {"targetFamily": "local_output"}, "available": false, "volume": 10},
        {"id": "quiet", "targetSemantics": {"targetFamily": "local_output"}},
        {"id": "local", "targetSemantics": {"targetFamily": "local_output"}, "volume": "35"},
        {"id": "later", "targetSemantics": {"targetFamily": "local_output"}, "volume": 70}
    ])");
    // This command owner hands the volume over to a local output from the list.
    const QJsonObject owned = obj(R"({"id": "active", "targetSemantics": {"commandOwner": "local_output"}})");
    EXPECT_EQ(idText(notchVolumePlayer(owned, players).value(u"id")), u"local");
    // The owner is compared with regard to case, so this player keeps its own volume although a
    // fitting output is in the list.
    const QJsonObject own = obj(R"({"id": "active", "targetSemantics": {"commandOwner": "Local_Output"}})");
    EXPECT_EQ(idText(notchVolumePlayer(own, players).value(u"id")), u"active");
    // The active player is also the answer when no listed player qualifies, and when its semantics
    // are not an object.
    EXPECT_EQ(idText(notchVolumePlayer(owned, list(R"([{"id": "group"}])")).value(u"id")), u"active");
    EXPECT_EQ(idText(notchVolumePlayer(obj(R"({"id": "a", "targetSemantics": "x"})"), players).value(u"id")), u"a");
}

TEST(MusicValues, RouteSource)
{
    // The sums are pinned, not just their order, so a change of one weight shows here. A playing
    // player with a title gets 110, a playing library player without one 100, and a paused library
    // player stays at 80 even with a title and browser playback. An empty title earns nothing.
    const std::pair<const char*, int> scores[] = {
        {R"({"playback": "playing", "title": "T"})", 110},
        {R"({"playback": "paused", "serviceKey": "LOCAL_LIBRARY", "localBrowserPlayback": true, "title": "T"})",
         80},
        {R"({"playback": "playing", "serviceKey": "LOCAL_LIBRARY"})", 100},
        {R"({"title": ""})", 0},
    };
    for (const auto& [player, score] : scores) {
        SCOPED_TRACE(player);
        EXPECT_EQ(musicRouteSourceScore(obj(player)), score);
    }

    struct Case {
        const char* name;
        const char* players;
        const char* expectedId;
    };
    // Candidates are ranked by score, then by the later lastUpdatedAt, then by their place in the
    // list. A player has to be available and hold something that can be moved: a content id, also
    // one in the metadata, or a stream. For LOCAL_DEVICE a stream alone is not enough; it takes
    // playback in the browser, a library track stream or a file path.
    const Case cases[] = {
        {"equal scores: newer first",
         R"([{"id": "old", "contentId": "c", "lastUpdatedAt": 10}, {"id": "new", "contentId": "c", "lastUpdatedAt": 20}])",
         "new"},
        {"equal in everything: list order",
         R"([{"id": "first", "streamUrl": "s"}, {"id": "second", "streamUrl": "s"}])", "first"},
        {"local device with only a stream is no candidate",
         R"([{"id": "dev", "serviceKey": "LOCAL_DEVICE", "streamUrl": "http://x/s"}])", "active"},
        {"local device playing in the browser is one",
         R"([{"id": "dev", "serviceKey": "LOCAL_DEVICE", "streamUrl": "s", "localBrowserPlayback": true}])", "dev"},
        {"library track stream counts as local content",
         R"([{"id": "dev", "serviceKey": "LOCAL_DEVICE", "contentType": "track", "contentId": "t",
              "streamUrl": "http://h/media-services/library/stream/9"}])",
         "dev"},
        {"a file path is local content",
         R"([{"id": "dev", "serviceKey": "LOCAL_DEVICE", "metadata": {"filePath": "/m/a.flac", "uri": "u"}}])", "dev"},
        {"unavailable players are skipped", R"([{"id": "gone", "available": "no", "contentId": "c"}])", "active"},
        {"nothing to move", R"([{"id": "empty"}])", "active"},
        {"playing beats newer", R"([{"id": "idle", "contentId": "c", "lastUpdatedAt": 99},
                                    {"id": "plays", "contentId": "c", "playback": "playing"}])",
         "plays"},
        {"metadata content id", R"([{"id": "m", "metadata": {"contentId": "x"}}])", "m"},
    };
    // This id occurs in none of the lists, so getting "active" back means no candidate was found
    // and the second argument was returned.
    const QJsonObject active = obj(R"({"id": "active"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idText(musicRouteSource(list(c.players), active).value(u"id")), QString::fromLatin1(c.expectedId));
    }
}

TEST(MusicValues, OutputKeysAndCounts)
{
    // A missing member and an unusable one differ. Without targetType the key starts with
    // "player", and without targetId the player id follows; but a targetType that is an object, or
    // an id that is null, is present and reads as empty text, which leaves only the colon.
    EXPECT_EQ(musicOutputKey(obj(R"({})")), u"player:");
    EXPECT_EQ(musicOutputKey(obj(R"({"id": "p1"})")), u"player:p1");
    EXPECT_EQ(musicOutputKey(obj(R"({"id": "p1", "targetType": "speaker", "targetId": "s1"})")), u"speaker:s1");
    EXPECT_EQ(musicOutputKey(obj(R"({"id": null, "targetType": {"x": 1}})")), u":");

    // Truncation goes toward zero, so -0.9 gives 0 and not -1. Finite values beyond 64 bits are
    // held at the nearest limit, as converting them directly would be undefined. Infinity, null
    // and a missing member give no count at all, which is different from 0.
    const std::pair<const char*, std::optional<std::int64_t>> counts[] = {
        {R"({"v": 12.7})", 12},
        {R"({"v": "3"})", 3},
        {R"({"v": -0.9})", 0},
        {R"({"v": 1e300})", std::numeric_limits<std::int64_t>::max()},
        {R"({"v": "-1e300"})", std::numeric_limits<std::int64_t>::min()},
        {R"({"v": "inf"})", std::nullopt},
        {R"({"v": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [value, count] : counts) {
        SCOPED_TRACE(value);
        EXPECT_EQ(truncatedCount(obj(value).value(u"v")), count);
    }
}

// A row updated in place derives its texts again only from members that
// changed; any difference the texts could show counts as a change.
TEST(MusicValues, SameMembers)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Only title and label are compared, so a moving positionMs is no change. The comparison is
    // strict about presence and type: "" and null both differ from a missing member, and "1"
    // differs from 1. The accented and surrogate pair titles cover texts beyond ASCII.
    const Case cases[] = {
        {R"({"title": "So What", "positionMs": 1})", R"({"title": "So What", "positionMs": 2})", true},
        {R"({})", R"({"positionMs": 2})", true},
        {R"({"title": "So What"})", R"({"title": "So what"})", false},
        {R"({"title": "So What"})", R"({"title": "So What "})", false},
        {R"({"title": "So What"})", R"({})", false},
        {R"({"title": ""})", R"({})", false},
        {R"({"title": null})", R"({})", false},
        {R"({"title": "1"})", R"({"title": 1})", false},
        {R"({"title": 1})", R"({"title": 1})", true},
        {R"({"title": 1})", R"({"title": 2})", false},
        {R"({"title": "Caf\u00e9"})", R"({"title": "Caf\u00e9"})", true},
        {R"({"title": "Caf\u00e9"})", R"({"title": "Cafe"})", false},
        {R"({"title": "\ud83c\udfb5"})", R"({"title": "\ud83c\udfb5"})", true},
        {R"({"title": {"a": 1}})", R"({"title": {"a": 1}})", true},
        {R"({"title": {"a": 1}})", R"({"title": {"a": 2}})", false},
        {R"({"title": "x", "label": "Kitchen"})", R"({"title": "x", "label": "Den"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(sameMembers(obj(c.a), obj(c.b), {QLatin1StringView("title"), QLatin1StringView("label")}), c.same);
        // Swapping the arguments has to give the same answer, which catches a comparison that
        // looks only at the members the first object has.
        EXPECT_EQ(sameMembers(obj(c.b), obj(c.a), {QLatin1StringView("title"), QLatin1StringView("label")}), c.same);
    }

    // Long texts held by two objects read separately.
    const QString more(1 << 16, QLatin1Char('w'));
    // Each title is concatenated anew, 65536 + 4 characters long, so equality has to come from the
    // contents and not from shared storage. The third one differs only by a character at the very
    // end.
    const QJsonObject one{{"title", "Song" + more}, {"positionMs", 1}};
    const QJsonObject two{{"title", "Song" + more}, {"positionMs", 2}};
    const QJsonObject other{{"title", "Song" + more + "!"}, {"positionMs", 2}};
    EXPECT_TRUE(sameMembers(one, two, {QLatin1StringView("title")}));
    EXPECT_FALSE(sameMembers(one, other, {QLatin1StringView("title")}));
    // The member ignored above counts as soon as it is named.
    EXPECT_FALSE(sameMembers(one, two, {QLatin1StringView("positionMs")}));
}

// Output rows kept from one build to the next show what rows made afresh
// show, whatever changes between the builds.
TEST(MusicSubmenuRows, KeptOutputRowsMatchFreshOnes)
{
    // Players a and b share one target, so their rows are on together whichever of them is active;
    // c has a target to itself.
    const char* players = R"([{"id": "a", "label": "A", "targetType": "speaker", "targetId": "s1"},
                              {"id": "b", "label": "B", "targetType": "speaker", "targetId": "s1"},
                              {"id": "c", "label": "C", "targetType": "airplay", "targetId": "s3"}])";
    // The same players, except that c now plays and has content to move.
    const char* cPlays = R"([{"id": "a", "label": "A", "targetType": "speaker", "targetId": "s1"},
                             {"id": "b", "label": "B", "targetType": "speaker", "targetId": "s1"},
                             {"id": "c", "label": "C", "targetType": "airplay", "targetId": "s3",
                              "playback": "playing", "contentId": "t"}])";
    // Parsed once and used by three steps, so the kept rows meet the very same list again; the
    // step with an equal document parses the text anew to meet equal contents in separate storage.
    const QJsonValue shared = QJsonDocument::fromJson(players).array();
    // live holds the on state of each output row in order and is empty when there are none;
    // routeSource is the id of the player a transfer would start from.
    struct Step {
        const char* what;
        QJsonValue players;
        const char* active;
        std::vector<bool> live;
        const char* routeSource;
    };
    // The order of the steps is part of the test, as each starts from what the one before left
    // behind. While nothing plays, the source is the active player; once c plays it becomes the
    // source, yet the rows of a and b stay on because b is still active. A list with a single
    // entry that is no object yields no output rows at all, and the last step checks that good
    // players bring them back.
    const Step steps[] = {
        {"first build", shared, R"({"id": "a", "targetType": "speaker", "targetId": "s1"})", {true, true, false}, "a"},
        {"another active output", shared, R"({"id": "c", "targetType": "airplay", "targetId": "s3"})",
         {false, false, true}, "c"},
        {"an equal document", QJsonDocument::fromJson(players).array(),
         R"({"id": "b", "targetType": "speaker", "targetId": "s1"})", {true, true, false}, "b"},
        {"a player starts playing", QJsonDocument::fromJson(cPlays).array(),
         R"({"id": "b", "targetType": "speaker", "targetId": "s1"})", {true, true, false}, "c"},
        {"players not a list", QJsonValue(QStringLiteral("x")), R"({"id": "a"})", {}, "a"},
        {"a list holding a text", QJsonDocument::fromJson(R"([{"id": "a"}, "b", {"id": "c"}])").array(),
         R"({"id": "a"})", {}, "a"},
        {"the players again", shared, R"({"id": "c", "targetType": "airplay", "targetId": "s3"})",
         {false, false, true}, "c"},
    };
    // Has to outlive the loop: made inside it, every step would be a first build and nothing kept
    // would be tested.
    MusicOutputRows kept;
    MenuRows previous;  // the tree each build replaces, its output rows written over
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QJsonObject musicPlayer{{"available", true}, {"activePlayer", obj(step.active)}, {"players", step.players}};
        const MenuRows rows = musicSubmenuRows(musicPlayer, {}, &kept, &previous);
        // The reference is built without kept rows or a previous tree, so any leftover of an
        // earlier step shows as a difference.
        EXPECT_EQ(rows, musicSubmenuRows(musicPlayer, {}));
        // Copied, so rows and the pointer taken into it below still show this step's tree.
        previous = rows;
        const MenuRow* outputs = findRow(rows, QStringLiteral("music/outputs"));
        std::vector<bool> live;
        // A missing outputs row is treated like one without children. The conditional yields a
        // temporary list, which the range-based for keeps alive for the whole loop.
        for (const MenuRow& row : outputs != nullptr ? outputs->children : MenuRows()) {
            live.push_back(row.isOn);
        }
        EXPECT_EQ(live, step.live);
        // Asked after the build, from the same kept object, so the source has to follow the
        // players and the active player of this step.
        EXPECT_EQ(idText(kept.routeSource(step.players, obj(step.active)).value(u"id")),
                  QString::fromLatin1(step.routeSource));
    }
}

TEST(MusicProjection, OnePlayer)
{
    const double now = 1234.0;
    struct Case {
        const char* action;
        const char* payload;
        const char* player;
        const char* expected;  // the player afterwards, without "lastUpdatedAt"
    };
    // Volumes are rounded and held within 0 to 100: 42.5 gives 43, 150 gives 100, -3 gives 0. Text
    // is read as a number, but "loud" and "1e400", which is too large for a double, leave the old
    // volume. Action names are matched with regard to case, so "Pause" changes nothing. "next"
    // leaves the title alone, as the command does not tell which track follows.
    const Case cases[] = {
        {"pause", "{}", R"({"playback": "playing"})", R"({"playback": "paused"})"},
        {"resume", "{}", R"({"playback": "paused"})", R"({"playback": "playing"})"},
        {"play", "{}", R"({})", R"({"playback": "playing"})"},
        {"Pause", "{}", R"({"playback": "playing"})", R"({"playback": "playing"})"},
        {"set_volume", R"({"volume": 150})", R"({"volume": 10})", R"({"volume": 100})"},
        {"set_volume", R"({"volume": -3})", R"({"volume": 10})", R"({"volume": 0})"},
        {"set_volume", R"({"volume": 42.5})", R"({})", R"({"volume": 43})"},
        {"set_volume", R"({"volume": "57"})", R"({})", R"({"volume": 57})"},
        {"set_volume", R"({"volume": "loud"})", R"({"volume": 10})", R"({"volume": 10})"},
        {"set_volume", R"({"volume": "1e400"})", R"({"volume": 10})", R"({"volume": 10})"},
        {"mute", "{}", R"({"muted": false})", R"({"muted": true})"},
        {"unmute", "{}", R"({})", R"({"muted": false})"},
        {"set_shuffle", R"({"shuffle": true})", R"({"shuffle": false})", R"({"shuffle": true})"},
        {"set_repeat", R"({"repeat": "one"})", R"({"repeat": "all"})", R"({"repeat": "one"})"},
        {"next", "{}", R"({"title": "A"})", R"({"title": "A"})"},
        {"seek", R"({"positionMs": 5})", R"({"positionMs": 1})", R"({"positionMs": 5})"},
        {"seek", R"({"positionMs": "soon"})", R"({"positionMs": 1})", R"({"positionMs": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload);
        QJsonObject projected = projectedMusicPlayer(obj(c.player), QString::fromLatin1(c.action), obj(c.payload), now);
        // take() also removes the member, so this has to come before the comparison with the
        // expected player. The time is stamped even when the action changed nothing else.
        EXPECT_EQ(projected.take(u"lastUpdatedAt").toDouble(), now);
        EXPECT_EQ(projected, obj(c.expected));
    }
}

TEST(MusicProjection, MatchingPlayersInTheState)
{
    struct Case {
        const char* name;
        const char* commanded;
        const char* musicPlayer;
        std::vector<bool> playersProjected;  // empty: list left as it was
        bool activeProjected;
    };
    // A player matches by its id or by its target. Two players that both lack a target match even
    // with different ids, which is why commanding "a" also projects "b" in the second case, while
    // a player with a targetId of its own is left out. A list with an entry that is no object is
    // not touched, but the active player is still projected.
    const Case cases[] = {
        {"same id", R"({"id": "a"})",
         R"({"activePlayer": {"id": "a"}, "players": [{"id": "a"}, {"id": "b", "targetId": "t"}]})", {true, false}, true},
        {"other id, both without target", R"({"id": "a"})",
         R"({"activePlayer": {"id": "a"}, "players": [{"id": "b"}]})", {true}, true},
        {"no id, no target matches every player without target", R"({})",
         R"({"activePlayer": {"id": "x"}, "players": [{"id": "y"}, {"id": "z", "targetId": "t"}]})",
         {true, false}, true},
        {"other id but same target", R"({"id": "a", "targetType": "speaker", "targetId": "s"})",
         R"({"activePlayer": {"id": "b", "targetType": "speaker", "targetId": "s"}, "players": []})", {}, true},
        {"a list with a text is left alone", R"({"id": "a"})",
         R"({"activePlayer": {"id": "a"}, "players": [{"id": "a"}, "b"]})", {}, true},
        {"no match", R"({"id": "q", "targetId": "nothing"})",
         R"({"activePlayer": {"id": "a"}, "players": [{"id": "b"}]})", {false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateDocument state;
        state.insert(QStringLiteral("musicPlayer"), obj(c.musicPlayer));
        // A member that has nothing to do with music, to see that the projection carries it over
        // unchanged.
        state.insert(QStringLiteral("rooms"), QJsonArray{1});
        // "mute" adds a member that no player in the cases has, so its presence alone tells
        // whether the active player was projected.
        const std::optional<StateDocument> projected
            = projectedMusicState(state, QStringLiteral("mute"), obj(c.commanded), {}, 99);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(projected.has_value());
        EXPECT_EQ(projected->value(u"rooms"), state.value(u"rooms"));
        const QJsonObject music = projected->value(u"musicPlayer").toObject();
        EXPECT_EQ(music.value(u"activePlayer").toObject().contains(u"muted"), c.activeProjected);
        const QJsonArray players = music.value(u"players").toArray();
        // Covers both the list that was empty from the start and the one left alone for its text
        // entry; the whole value is compared, as there is nothing to check per player.
        if (c.playersProjected.empty()) {
            EXPECT_EQ(music.value(u"players"), obj(c.musicPlayer).value(u"players"));
            continue;
        }
        // Fatal as well: the loop indexes the expected flags by the size of the projected list.
        ASSERT_EQ(players.size(), static_cast<qsizetype>(c.playersProjected.size()));
        for (qsizetype i = 0; i < players.size(); ++i) {
            // 99 is the time passed in above. An untouched player has no lastUpdatedAt and reads
            // as -1, so it cannot be taken for a stamped one.
            EXPECT_EQ(players[i].toObject().value(u"lastUpdatedAt").toDouble(-1) == 99, c.playersProjected[i]) << i;
        }
    }
    // Without a musicPlayer object there is nothing to project, and the result is empty rather
    // than an unchanged state.
    EXPECT_FALSE(projectedMusicState(obj(R"({"musicPlayer": "x"})"), QStringLiteral("next"), {}, {}, 1));
    EXPECT_FALSE(projectedMusicState(obj(R"({})"), QStringLiteral("next"), {}, {}, 1));
}

TEST(MusicRequestBodies, WhatEachRequestCarries)
{
    // The targetId is a number on purpose: the command body has to carry it as the text "42".
    const QJsonObject player
        = obj(R"({"id": "p1", "serviceKey": "LOCAL_LIBRARY", "targetType": "speaker", "targetId": 42})");
    // The payload is sent twice, whole under "payload" and with its members spread over the top
    // level. Fixed members are present even when the player has no usable value; null, an array or
    // a missing member become empty text.
    EXPECT_EQ(musicCommandBody(QStringLiteral("seek"), player, obj(R"({"positionMs": 61235.0})")),
              obj(R"({"source": "native-menubar", "action": "seek", "serviceKey": "LOCAL_LIBRARY",
                      "targetType": "speaker", "targetId": "42", "payload": {"positionMs": 61235},
                      "positionMs": 61235})"));
    // A payload member named like a fixed one wins at the top level.
    EXPECT_EQ(musicCommandBody(QStringLiteral("next"), obj(R"({"targetId": null, "serviceKey": [1]})"),
                               obj(R"({"action": "x"})")),
              obj(R"({"source": "native-menubar", "action": "x", "serviceKey": "", "targetType": "",
                      "targetId": "", "payload": {"action": "x"}})"));
    // An id that is an object has no text form, so targetPlayerId becomes empty while the target
    // itself is still sent whole.
    const QJsonObject target = obj(R"({"id": {"nested": true}, "label": "Kitchen"})");
    // Here "source" is the player the music comes from, so the name of the sender goes under
    // "requestSource", unlike in the other bodies.
    EXPECT_EQ(musicTransferBody(player, target),
              QJsonObject({{QStringLiteral("requestSource"), QStringLiteral("native-menubar")},
                           {QStringLiteral("sourcePlayerId"), QStringLiteral("p1")},
                           {QStringLiteral("targetPlayerId"), QString()},
                           {QStringLiteral("source"), player},
                           {QStringLiteral("target"), target}}));
    // The player is the target here, sent both by id and whole, and "source" names the sender
    // again.
    EXPECT_EQ(listenLaterShuffleBody(player),
              QJsonObject({{QStringLiteral("source"), QStringLiteral("native-menubar")},
                           {QStringLiteral("targetPlayerId"), QStringLiteral("p1")},
                           {QStringLiteral("target"), player}}));
    // The extra member with a nested null shows that the playlist is passed on as it came, not
    // rebuilt from known members.
    const QJsonObject playlist = obj(R"({"id": "pl", "title": "T", "extra": [1, {"a": null}]})");
    EXPECT_EQ(playlistPlayBody(playlist, player),
              QJsonObject({{QStringLiteral("source"), QStringLiteral("native-menubar")},
                           {QStringLiteral("playlist"), playlist},
                           {QStringLiteral("target"), player}}));
}

}  // namespace
}  // namespace corvane::menubar
