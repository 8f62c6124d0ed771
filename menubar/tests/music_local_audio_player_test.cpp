// LocalAudioPlayer against a recording player: which documents open, play,
// pause, turn or stop the stream, how addresses are resolved, and how a stream
// that fails is retried.
#include "music/local_audio_player.h"
#include "frame_menu_text.h"
#include "hub_manual_clock.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <string>
#include <vector>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Every player made, and every call on them, as lines: "new 1 URL", "play 1",
// "pause 1", "volume 1 0.55", "stop 1", "gone 1" (destroyed).
struct PlayerLog {
    Log lines;
    // Non-owning pointers: the constructor adds an entry and the destructor erases it, so the keys
    // are exactly the players still alive, and the highest key is the newest one.
    std::map<int, class RecordingPlayer*> live;
    // Counts up and is not lowered when a player goes, so a number is not used twice: a
    // replacement logs as "new 2" and cannot be mistaken for the first player.
    int made = 0;
};

// Plays nothing: each call is written to the shared log, which must outlive the player because
// even the destructor writes to it. A test plays the part of the stream by calling fail(), which
// runs the handler that was set on it.
class RecordingPlayer final : public AudioStreamPlayer {
public:
    RecordingPlayer(PlayerLog& log, const QUrl& url) : log_(log), number_(++log.made)
    {
        // The fully encoded form keeps the logged address in percent-encoded ASCII, so it can be
        // compared with plain string literals.
        note("new", url.toString(QUrl::FullyEncoded).toStdString());
        log_.live[number_] = this;
    }
    ~RecordingPlayer() override
    {
        // Logged apart from "stop", so that a test sees whether a player was stopped before it was
        // destroyed, and in that order.
        note("gone");
        log_.live.erase(number_);
    }

    void play() override { note("play"); }
    void pause() override { note("pause"); }
    void stop() override { note("stop"); }
    void setVolume(float volume) override
    {
        char text[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // float: 0.55f gives "0.55" and 1.0f gives "1". The expected lines depend on that. It adds
        // no terminating null, which is why the string is built from the two pointers.
        const auto end = std::to_chars(text, text + sizeof text, volume).ptr;
        note("volume", std::string(text, end));
        volume_ = volume;
    }
    float volume() const override { return volume_; }
    void setFailureHandler(std::function<void()> failed) override { failed_ = std::move(failed); }

    // The stream breaks off or ends. The handler may destroy this player.
    void fail()
    {
        // Calls a copy, because the handler may destroy this player and failed_ with it; the copy
        // keeps the running function alive until it returns. For the same reason nothing after the
        // call may touch a member.
        if (auto failed = failed_) {
            failed();
        }
    }

private:
    void note(const char* what, const std::string& detail = {})
    {
        log_.lines.push_back(std::string(what) + " " + std::to_string(number_) + (detail.empty() ? "" : " " + detail));
    }

    PlayerLog& log_;
    int number_;
    float volume_ = 1.0f;
    std::function<void()> failed_;
};

// The slash at the end matters: resolving a relative address replaces whatever follows the last
// slash, so without it "music/stream.wav" would land beside "mac-control" instead of under it.
const QUrl kBase(QStringLiteral("http://127.0.0.1:8080/app/os/mac-control/"));
const std::string kStream = "http://127.0.0.1:8080/app/os/mac-control/music/stream.wav";

// A state whose active player is the built-in output playing "music/stream.wav",
// with the members of OVERRIDES (a JSON object text) put over it; a member
// set to null in OVERRIDES is removed.
QJsonObject localState(const char* overrides = "{}", bool available = true)
{
    QJsonObject active{{"id", "player.local"},
                       {"targetId", "corvane_local_player"},
                       {"targetType", "built_in_player"},
                       {"streamUrl", "music/stream.wav"},
                       {"playback", "playing"}};
    const QJsonObject changes = testing::json(overrides);
    // The merge is one level deep: an object such as "metadata" is put in whole and not merged
    // with an earlier one.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull()) {
            // Since null removes the member, a row that writes null tests a missing member, not a
            // JSON null that reaches the player.
            active.remove(it.key());
        } else {
            active.insert(it.key(), it.value());
        }
    }
    // "available" sits beside the active player and not inside it, so the overrides cannot reach
    // it; it has a parameter of its own.
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", available}, {"activePlayer", active}}}};
}

// Member order matters here: the player is declared last and so destroyed first, while the log its
// streams write to and the clock it was given still exist.
class LocalAudioPlayerTest : public ::testing::Test {
protected:
    PlayerLog log;
    testing::ManualClock clock;
    LocalAudioPlayer player{[this](const QUrl& url) { return std::make_unique<RecordingPlayer>(log, url); }, clock};

    // Hands over the lines since the last call and empties the log, so each expectation covers one
    // step. The live players and the numbering are left alone, so numbers run on through a test.
    Log take()
    {
        Log lines = std::move(log.lines);
        // A moved-from vector has no specified content; clearing it makes sure that the next step
        // starts from an empty log.
        log.lines.clear();
        return lines;
    }
    // Needs a live player: the expectation reports a wrong count but does not stop the function
    // before it dereferences the map's last entry. A test that has just seen "gone" must let a new
    // stream open before it calls this again.
    RecordingPlayer& current()
    {
        EXPECT_EQ(log.live.size(), 1u);
        return *log.live.rbegin()->second;
    }
};

// One row: the states go to a single player in turn. The calls cover the whole sequence, while the
// playing flag and the address are compared once, after the last state.
struct SyncCase {
    const char* name;
    std::vector<QJsonObject> states;  // synced in order
    Log calls;                        // every call on the players, in order
    // What the hub asks for, not proof of a player: the "data:" row expects true with no call at
    // all.
    bool playing;
    std::optional<std::string> address;
};

class LocalAudioPlayerSync : public LocalAudioPlayerTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(LocalAudioPlayerSync, FollowsTheHub)
{
    const SyncCase& c = GetParam();
    // The clock is not moved between states, so whatever the log shows came from the syncs
    // themselves and not from a retry.
    for (const QJsonObject& state : c.states) {
        player.sync(state, kBase);
    }
    EXPECT_EQ(take(), c.calls);
    EXPECT_EQ(player.isPlaying(), c.playing);
    // Turns the optional address into standard strings for comparison; no address stays nullopt
    // and does not become an empty string.
    EXPECT_EQ(player.currentStreamUrl() ? std::optional(player.currentStreamUrl()->toStdString()) : std::nullopt,
              c.address);
}

// Built from kStream, so it has to stay below it: globals of one source file are initialised from
// top to bottom.
const Log kOpenAndPlay{"new 1 " + kStream, "play 1"};
// Takes the first log by value, so appending to it leaves kOpenAndPlay unchanged for the other
// rows.
Log then(Log first, const Log& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// In the row for playback in any case, "Playing" opens and plays, then "paused", "idle" and a
// missing value each log "pause 1", and "PLAYING" logs "play 1" on the same player. A repeated
// state may thus repeat play or pause, but it must not open the address again. Rows with two
// stopping states expect one "stop 1", since the second finds nothing to stop. Row names become
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LocalAudioPlayerSync,
    ::testing::Values(
        SyncCase{"BuiltInOutputPlays", {localState()}, kOpenAndPlay, true, kStream},
        SyncCase{"UnavailableStopsAPlayingStream",
                 {localState(), localState("{}", false)},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}),
                 false,
                 std::nullopt},
        SyncCase{"BrowserPlaybackPlaysWhateverTheTarget",
                 {localState(R"({"localBrowserPlayback": true, "targetId": "tab.7", "targetType": "browser"})")},
                 kOpenAndPlay, true, kStream},
        SyncCase{"BrowserPlaybackReadsTextFlags",
                 {localState(R"({"localBrowserPlayback": "Yes", "targetId": null, "targetType": null})")},
                 kOpenAndPlay, true, kStream},
        SyncCase{"AnotherOwnerStopsItWhateverThePlayback",
                 {localState(), localState(R"({"metadata": {"localPlaybackOwnerId": "browser-2"}})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}),
                 false,
                 std::nullopt},
        SyncCase{"AnEmptyOwnerOrOddMetadataIsNoOwner",
                 {localState(R"({"metadata": {"localPlaybackOwnerId": ""}})"), localState(R"({"metadata": [1]})")},
                 then(kOpenAndPlay, {"play 1"}), true, kStream},
        SyncCase{"AGroupTargetIsNotTheBuiltInOutput",
                 {localState(R"({"targetType": "group"})")}, {}, false, std::nullopt},
        SyncCase{"TargetsCompareExactly",
                 {localState(R"({"targetId": "Corvane_Local_Player"})")}, {}, false, std::nullopt},
        SyncCase{"OnlyPlayingInAnyCasePlays",
                 {localState(R"({"playback": "Playing"})"), localState(R"({"playback": "paused"})"),
                  localState(R"({"playback": "idle"})"), localState(R"({"playback": null})"),
                  localState(R"({"playback": "PLAYING"})")},
                 then(kOpenAndPlay, {"pause 1", "pause 1", "pause 1", "play 1"}),
                 true,
                 kStream},
        SyncCase{"APausedStreamIsOpenedPaused",
                 {localState(R"({"playback": "paused"})")}, {"new 1 " + kStream, "pause 1"}, false, kStream},
        SyncCase{"ANewAddressReplacesThePlayerAfterStoppingIt",
                 {localState(), localState(R"({"streamUrl": "music/other.wav"})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1",
                                     "new 2 http://127.0.0.1:8080/app/os/mac-control/music/other.wav", "play 2"}),
                 true,
                 "http://127.0.0.1:8080/app/os/mac-control/music/other.wav"},
        SyncCase{"AnEmptyAddressStops",
                 {localState(), localState(R"({"streamUrl": ""})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}),
                 false,
                 std::nullopt},
        SyncCase{"AnAddressThatIsNotTextStops",
                 {localState(), localState(R"({"streamUrl": null})"), localState(R"({"streamUrl": 42})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}),
                 false,
                 std::nullopt},
        SyncCase{"ALeadingSlashTakesTheBaseHost",
                 {localState(R"({"streamUrl": "/media/live.wav?x=1"})")},
                 {"new 1 http://127.0.0.1:8080/media/live.wav?x=1", "play 1"}, true,
                 "http://127.0.0.1:8080/media/live.wav?x=1"},
        SyncCase{"AnAbsoluteAddressIsUsedUnchanged",
                 {localState(R"({"streamUrl": "https://cdn.example.net/a.mp3"})")},
                 {"new 1 https://cdn.example.net/a.mp3", "play 1"}, true, "https://cdn.example.net/a.mp3"},
        // Only http and https are played; anything else is remembered as it
        // came, with no player, so the same address is not tried again.
        SyncCase{"AFileAddressPlaysNothing",
                 {localState(), localState(R"({"streamUrl": "file:///etc/passwd"})"),
                  localState(R"({"streamUrl": "file:///etc/passwd", "playback": "paused"})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}),
                 false,
                 "file:///etc/passwd"},
        SyncCase{"ADataAddressPlaysNothing",
                 {localState(R"({"streamUrl": "data:audio/wav;base64,UklGRg=="})")}, {}, true,
                 "data:audio/wav;base64,UklGRg=="},
        SyncCase{"ADrivePathPlaysNothing",
                 {localState(R"({"streamUrl": "C:/Music/a.wav"})")}, {}, true, "C:/Music/a.wav"},
        SyncCase{"AnAddressThatIsNoURLPlaysNothing",
                 {localState(R"({"streamUrl": "http://[::1"})"), localState(R"({"streamUrl": "http://[::1"})")},
                 {}, true, "http://[::1"},
        SyncCase{"NoMusicPlayerStops",
                 {localState(), QJsonObject{{"musicPlayer", "on"}}},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}), false, std::nullopt},
        SyncCase{"NoActivePlayerStops",
                 {localState(), testing::json(R"({"musicPlayer": {"available": true, "activePlayer": []}})")},
                 then(kOpenAndPlay, {"stop 1", "gone 1"}), false, std::nullopt},
        SyncCase{"AvailabilityReadsTextFlags",
                 {testing::json(R"({"musicPlayer": {"available": "on", "activePlayer": {
                      "targetId": "corvane_local_player", "targetType": "built_in_player",
                      "streamUrl": "music/stream.wav", "playback": "playing"}}})")},
                 kOpenAndPlay, true, kStream}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

struct VolumeCase {
    const char* name;
    // Pasted into the JSON as it stands, so a text value has to bring its own quotes, as in the
    // "Text" row.
    const char* volume;  // JSON value, or nullptr for none
    // Nullopt means that setVolume is not called at all, which differs from "0", a call that
    // silences the stream.
    std::optional<std::string> applied;
};

class LocalAudioPlayerVolume : public LocalAudioPlayerTest, public ::testing::WithParamInterface<VolumeCase> {};

// The hub counts from 0 to 100 and the player from 0 to 1, with values outside clamped: 55 gives
// 0.55, 150 gives 1 and -5 gives 0. The volume is expected after "play 1".
TEST_P(LocalAudioPlayerVolume, MapsTheHubScale)
{
    const VolumeCase& c = GetParam();
    // A nullptr gives "{}", while "null" gives a null member that localState() then removes, so
    // both rows end with a state that has no volume.
    const std::string overrides = c.volume ? std::string(R"({"volume": )") + c.volume + "}" : "{}";
    player.sync(localState(overrides.c_str()), kBase);
    Log expected = kOpenAndPlay;
    if (c.applied) {
        expected.push_back("volume 1 " + *c.applied);
    }
    EXPECT_EQ(take(), expected);
}

// Text that holds a number counts, but "nan" and "inf" do not, although many number parsers accept
// them: infinity must be ignored, not clamped to 1.
INSTANTIATE_TEST_SUITE_P(
    HubScale, LocalAudioPlayerVolume,
    ::testing::Values(VolumeCase{"FiftyFive", "55", "0.55"}, VolumeCase{"Hundred", "100", "1"},
                      VolumeCase{"AboveHundred", "150", "1"}, VolumeCase{"Negative", "-5", "0"},
                      VolumeCase{"Zero", "0", "0"}, VolumeCase{"Text", R"("40")", "0.4"},
                      VolumeCase{"Absent", nullptr, std::nullopt},
                      VolumeCase{"NotANumberText", R"("nan")", std::nullopt},
                      VolumeCase{"InfiniteText", R"("inf")", std::nullopt},
                      VolumeCase{"OtherText", R"("loud")", std::nullopt},
                      VolumeCase{"Null", "null", std::nullopt}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

TEST_F(LocalAudioPlayerTest, PlayPauseAndVolumeNeverRecreateThePlayer)
{
    for (const char* state : {R"({"playback": "playing", "volume": 80})", R"({"playback": "paused", "volume": 80})",
                              R"({"playback": "playing", "volume": 20})", R"({"playback": "playing"})"}) {
        player.sync(localState(state), kBase);
    }
    // The volume is sent with each state that has one, even when unchanged, hence 0.8 twice. The
    // fourth state has none and adds only "play 1".
    EXPECT_EQ(take(), (Log{"new 1 " + kStream, "play 1", "volume 1 0.8", "pause 1", "volume 1 0.8", "play 1",
                           "volume 1 0.2", "play 1"}));
    // The volume from the third state stays in force when a later state leaves it out.
    EXPECT_EQ(current().volume(), 0.2f);
}

TEST_F(LocalAudioPlayerTest, AStandInPlayerIdReplacesTheActivePlayer)
{
    // The active player is a speaker, and the built-in output appears only in the list. Its id is
    // the number 7, while the id set below is the text "7", so the match has to work across the
    // two types.
    const QJsonObject state = testing::json(R"({"musicPlayer": {"available": true,
        "activePlayer": {"id": "speaker.living", "targetId": "speaker.living", "targetType": "speaker"},
        "players": [{"id": "speaker.living", "targetType": "speaker"},
                    {"id": 7, "targetId": "corvane_local_player", "targetType": "built_in_player",
                     "streamUrl": "/seven.wav", "playback": "playing"}]}})");
    player.sync(state, kBase);
    EXPECT_EQ(take(), Log{});

    player.setLocalActiveMusicPlayerId(QStringLiteral("7"));
    player.sync(state, kBase);
    EXPECT_EQ(take(), (Log{"new 1 http://127.0.0.1:8080/seven.wav", "play 1"}));

    // An id no player has, or players that are not all objects, leave the state as it is.
    player.setLocalActiveMusicPlayerId(QStringLiteral("8"));
    player.sync(state, kBase);
    // With no player 8 in the list the active player counts again; that is the speaker, so the
    // stream opened for 7 stops.
    EXPECT_EQ(take(), (Log{"stop 1", "gone 1"}));
    QJsonObject mixed = state;
    // Qt's JSON objects and arrays are values: these are copies, and each changed one has to be
    // put back into its parent below to take effect.
    QJsonObject music = mixed["musicPlayer"].toObject();
    QJsonArray players = music["players"].toArray();
    players.append(3);
    music["players"] = players;
    mixed["musicPlayer"] = music;
    // Back to an id that is in the list, so that the one entry that is not an object is the sole
    // reason nothing opens.
    player.setLocalActiveMusicPlayerId(QStringLiteral("7"));
    player.sync(mixed, kBase);
    EXPECT_EQ(take(), Log{});
}

TEST_F(LocalAudioPlayerTest, AFailedStreamIsOpenedAgainWithADoublingPause)
{
    const QJsonObject playing = localState();
    player.sync(playing, kBase);
    // Drops the opening lines, so that the first pass of the loop sees the failure alone.
    take();

    std::vector<HubDuration> waits;
    // Player numbers follow the loop: pass 3 breaks player 3, and its retry opens player 4. The
    // clock stands still between opening and failing, so each stream counts as one that failed at
    // once and the pause keeps growing.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        current().fail();
        EXPECT_EQ(take(), (Log{"stop " + std::to_string(attempt), "gone " + std::to_string(attempt)}));
        EXPECT_FALSE(player.hasPlayer());
        EXPECT_FALSE(player.currentStreamUrl().has_value()) << "the address is forgotten";
        waits.push_back(clock.nextDueIn());

        // Refreshes during the pause do not open the stream early.
        player.sync(playing, kBase);
        EXPECT_EQ(take(), Log{});

        // Moves exactly to the due time, which is enough to run the retry; it uses the state
        // synced last.
        clock.advance(clock.nextDueIn());
        const std::string next = std::to_string(attempt + 1);
        EXPECT_EQ(take(), (Log{"new " + next + " " + kStream, "play " + next}));
    }
    // The pause doubles from 1 s to 16 s and is then capped: the sixth is 30 s, not 32 s, and the
    // seventh stays there.
    EXPECT_EQ(waits, (std::vector<HubDuration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));

    // A stream that played a good while before it ended starts over at 1 s.
    clock.advance(45s);
    current().fail();
    take();
    // Without the 45 s of play this would be another 30 s pause.
    EXPECT_EQ(clock.nextDueIn(), HubDuration(1s));
}

TEST_F(LocalAudioPlayerTest, TheRetryFollowsTheLatestDocument)
{
    player.sync(localState(), kBase);
    current().fail();
    take();

    // Paused on the hub meanwhile: the retry opens the stream paused.
    player.sync(localState(R"({"playback": "paused", "volume": 30})"), kBase);
    // The first retry is due after 1 s. It opens the stream with the playback and volume synced
    // during the pause, so player 2 gets "pause" and 0.3 and no "play".
    clock.advance(1s);
    EXPECT_EQ(take(), (Log{"new 2 " + kStream, "pause 2", "volume 2 0.3"}));

    // Another output meanwhile: the retry is dropped, and the stream opens at
    // once, with the pause back at 1 s, when the local output returns.
    current().fail();  // paused: let go, opened again on "playing"
    EXPECT_EQ(take(), (Log{"stop 2", "gone 2"}));
    // Opens player 3 at once, without the clock moving, because the failure while paused left no
    // retry to wait for. The next line breaks it while playing, which does schedule one.
    player.sync(localState(), kBase);
    current().fail();
    take();
    player.sync(localState(R"({"targetType": "speaker"})"), kBase);
    // The retry must be gone from the clock, or it would open the local stream while another
    // output plays.
    EXPECT_EQ(clock.pendingCount(), 0);
    player.sync(localState(), kBase);
    // Number 4 shows that one stream was opened since player 3, and the clock has not moved, so it
    // did not wait out the old pause.
    EXPECT_EQ(take(), (Log{"new 4 " + kStream, "play 4"}));
    current().fail();
    EXPECT_EQ(clock.nextDueIn(), HubDuration(1s));
}

TEST_F(LocalAudioPlayerTest, AStreamThatBreaksOffWhilePausedReopensOnlyToPlay)
{
    player.sync(localState(R"({"playback": "paused"})"), kBase);
    current().fail();
    EXPECT_EQ(take(), (Log{"new 1 " + kStream, "pause 1", "stop 1", "gone 1"}));
    EXPECT_EQ(clock.pendingCount(), 0) << "no retry while nothing should be heard";

    player.sync(localState(R"({"playback": "paused"})"), kBase);
    EXPECT_EQ(take(), Log{}) << "no new request while paused";
    // The address is known although no player exists; a stream that fails while playing has its
    // address forgotten instead.
    EXPECT_EQ(player.currentStreamUrl(), QString::fromStdString(kStream));

    player.sync(localState(), kBase);
    EXPECT_EQ(take(), (Log{"new 2 " + kStream, "play 2"}));
}

TEST_F(LocalAudioPlayerTest, DestroyingTheInstanceStopsThePlayerAndItsRetry)
{
    // An instance of its own, so that the test can destroy it while the log and the clock live on.
    // The fixture's player is not synced here and so adds nothing to the log.
    auto owned = std::make_unique<LocalAudioPlayer>(
        [this](const QUrl& url) { return std::make_unique<RecordingPlayer>(log, url); }, clock);
    owned->sync(localState(R"({"streamUrl": "a.wav"})"), kBase);
    owned->sync(localState(R"({"streamUrl": "b.wav"})"), kBase);
    // Breaks player 2, on b.wav, while it plays, which schedules a retry. The new address c.wav
    // then opens player 3 without waiting for it.
    current().fail();
    owned->sync(localState(R"({"streamUrl": "c.wav"})"), kBase);
    take();
    owned.reset();
    EXPECT_EQ(take(), (Log{"stop 3", "gone 3"}));
    // Twice the longest retry pause, so a retry that outlived its instance would have come due by
    // now.
    clock.advance(60s);
    EXPECT_EQ(take(), Log{});
}

}  // namespace
}  // namespace corvane::menubar
