// What the stand-in does with each command the menu, the panel and the
// settings window send, on the sample home: every control of the demo gets
// an answer in the state, as from the hub. Bodies are written as the programs
// build them. Commands that make no sense to the hub, and state documents of
// the wrong shape, change nothing and never throw.
#include "hub_stub.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using corvane::hubstub::applyCommand;
using corvane::hubstub::RecordedRequest;
using nlohmann::json;

// The route is the part after /app/os/mac-control/. There is no query, so target and path are
// equal.
RecordedRequest post(const std::string& route, const std::string& body)
{
    RecordedRequest request;
    request.method = "POST";
    request.route = route;
    request.path = "/app/os/mac-control/" + route;
    request.target = request.path;
    request.body = body;
    return request;
}

// The music body of the client: the action, the player's address, the payload
// both nested and merged in.
std::string musicCommand(const std::string& action, const std::string& targetType, const std::string& targetId,
                         const json& payload = json::object())
{
    json body = {{"source", "native-menubar"}, {"action", action},     {"serviceKey", "LOCAL_LIBRARY"},
                 {"targetType", targetType},   {"targetId", targetId}, {"payload", payload}};
    // A payload key that equals one of the fixed members wins over it, because update()
    // overwrites.
    body.update(payload);
    return body.dump();
}

// Addresses the player that the sample home also has as activePlayer, so the effect should show in
// both copies.
std::string living(const std::string& action, const json& payload = json::object())
{
    return musicCommand(action, "speaker", "speaker.living", payload);
}

// The payload goes in twice, nested and at the top level, so these cases do not tell which of the
// two applyCommand reads.
std::string deviceCommand(const json& payload)
{
    json body = {{"source", "native-menubar"}, {"payload", payload}};
    body.update(payload);
    return body.dump();
}

json player(const char* id)
{
    const json home = corvane::hubstub::sampleHomeState();
    for (const json& candidate : home["musicPlayer"]["players"]) {
        if (candidate["id"] == id) {
            return candidate;
        }
    }
    // An unknown id gives JSON null. The transfer to player.none uses this to send an id with no
    // player behind it.
    return nullptr;
}

std::string transfer(const char* from, const char* to)
{
    return json{{"requestSource", "native-menubar"}, {"sourcePlayerId", from}, {"targetPlayerId", to},
                {"source", player(from)},            {"target", player(to)}}
        .dump();
}

TEST(HubStubCommands, EveryControlOfTheDemoChangesTheSampleHome)
{
    using Expected = std::vector<std::pair<std::string, json>>;  // JSON pointer, value after the command
    struct Case {
        const char* name;
        std::string route;
        std::string body;
        Expected after;
    };
    const std::string ceiling = "devices/light.living_ceiling/commands/";
    // The sample home holds the living room player twice, as activePlayer and as players/0. Cases
    // that list both prefixes prove that the command reached both copies.
    const std::string active = "/musicPlayer/activePlayer/";
    const std::string speakers = "/musicPlayer/players/0/";
    const json focus = {{"id", "playlist.focus"}, {"title", "Focus"}, {"subtitle", "Instrumental"}};
    // Some expected values need working out. #0000FF is pure blue, hue 240 and saturation 100.
    // Volume 150 is held at 100, and 42.5 rounds up to 43. The queue turns like a ring: next takes
    // its first title and puts Blue in Green last, at index 3, while previous takes the last title
    // and puts Blue in Green first. A transfer moves title and playback, but the kitchen keeps its
    // own volume of 20. Numbers compare by value, so 61.0 may be stored as 61.
    const Case cases[] = {
        // Light row, device actions, item rows.
        {"light off", ceiling + "turn_off/run", deviceCommand(json::object()), {{"/rooms/0/devices/0/power/isOn", false}}},
        {"brightness", ceiling + "set_brightness/run",
         deviceCommand({{"brightness", 55}, {"level", 55}, {"value", 55}, {"percent", 55}}),
         {{"/rooms/0/devices/0/brightness/value", 55}}},
        {"colour temperature", ceiling + "set_color_temp/run",
         deviceCommand({{"ct", 250}, {"colorTemp", 250}, {"colorTemperature", 250}, {"mireds", 250}, {"value", 250}}),
         {{"/rooms/0/devices/0/colorTemperature/value", 250}}},
        {"colour", ceiling + "set_color/run",
         deviceCommand({{"hue", 200.0}, {"sat", 49.8}, {"saturation", 49.8}, {"hs", {200.0, 49.8}},
                        {"rgb", {128, 213, 255}}, {"hex", "#80D5FF"}}),
         {{"/rooms/0/devices/0/color/hue", 200.0}, {"/rooms/0/devices/0/color/saturation", 49.8}}},
        {"colour as hs", ceiling + "set_color/run", deviceCommand({{"hs", {120, 30}}}),
         {{"/rooms/0/devices/0/color/hue", 120}, {"/rooms/0/devices/0/color/saturation", 30}}},
        {"colour as hex", ceiling + "set_color/run", deviceCommand({{"hex", "#0000FF"}}),
         {{"/rooms/0/devices/0/color/hue", 240.0}, {"/rooms/0/devices/0/color/saturation", 100.0}}},
        {"thermostat", "devices/climate.living/commands/set_temperature/run", deviceCommand({{"temperature", 23}}),
         {{"/rooms/0/devices/3/climate/targetTemperature", 23}}},
        {"thermostat mode", "devices/climate.living/commands/set_hvac_mode/run", deviceCommand({{"mode", "cool"}}),
         {{"/rooms/0/devices/3/climate/mode", "cool"}}},
        {"Apple TV play/pause", "devices/media.living_tv/commands/play_pause/run", deviceCommand(json::object()),
         {{"/rooms/0/devices/4/state/playback", "paused"}}},
        {"Apple TV off by its item", "items/media.living_tv.off/run",
         R"({"source":"native-menubar","confirm":true,"desiredState":false})", {{"/rooms/0/devices/4/power/isOn", false}}},
        {"AV flow on", "items/flow.movie/run", R"({"source":"native-menubar","confirm":true,"desiredState":true})",
         {{"/avFlows/0/toggle/isOn", true}}},
        {"scene", "items/scene.goodnight/run", R"({"source":"native-menubar","confirm":true})",
         {{"/programScenes/1/scene/active", true}}},
        // Music: transport, seek, volume, mute, shuffle, repeat, on every copy of the player.
        {"pause", "music/command", living("pause"),
         {{active + "playback", "paused"}, {speakers + "playback", "paused"}}},
        {"resume another output", "music/command", musicCommand("resume", "airplay", "airplay.kitchen"),
         {{"/musicPlayer/players/1/playback", "playing"}, {active + "id", "player.living"}}},
        {"next", "music/command", living("next"),
         {{active + "title", "Flamenco Sketches"},
          {active + "positionMs", 0},
          {active + "artworkUrl", "/media/artwork/flamenco-sketches.bmp"},
          {active + "queue/items/3/title", "Blue in Green"},
          {speakers + "title", "Flamenco Sketches"}}},
        {"previous", "music/command", living("previous"),
         {{active + "title", "Freddie Freeloader"}, {active + "queue/items/0/title", "Blue in Green"}}},
        {"seek", "music/command", living("seek", {{"positionMs", 120000}}),
         {{active + "positionMs", 120000}, {speakers + "positionMs", 120000}}},
        {"volume", "music/command", living("set_volume", {{"volume", 61.0}}),
         {{active + "volume", 61}, {speakers + "volume", 61}}},
        {"volume past the top", "music/command", living("set_volume", {{"volume", 150.0}}),
         {{active + "volume", 100}}},
        {"volume of the built-in player", "music/command",
         musicCommand("set_volume", "built_in_player", "corvane_local_player", {{"volume", 42.5}}),
         {{"/musicPlayer/players/2/volume", 43}, {active + "volume", 35}}},
        {"mute", "music/command", living("mute"), {{active + "muted", true}}},
        {"shuffle", "music/command", living("set_shuffle", {{"shuffle", true}}), {{active + "shuffle", true}}},
        {"repeat", "music/command", living("set_repeat", {{"repeat", "all"}}), {{active + "repeat", "all"}}},
        // Outputs, playlists, Listen Later.
        {"transfer", "music/transfer", transfer("player.living", "player.kitchen"),
         {{active + "id", "player.kitchen"},
          {active + "title", "Blue in Green"},
          {active + "playback", "playing"},
          {active + "volume", 20},
          {"/musicPlayer/players/1/title", "Blue in Green"},
          {speakers + "playback", "idle"}}},
        {"playlist", "music/playlists/play",
         json{{"source", "native-menubar"}, {"playlist", focus}, {"target", player("player.kitchen")}}.dump(),
         {{active + "id", "player.kitchen"},
          {active + "title", "Focus"},
          {active + "contentId", "playlist.focus"},
          {active + "playback", "playing"},
          {active + "positionMs", 0}}},
        {"Listen Later", "music/listen-later/shuffle",
         json{{"source", "native-menubar"}, {"targetPlayerId", "player.local"}, {"target", player("player.local")}}
             .dump(),
         {{active + "id", "player.local"},
          {active + "title", "Listen Later"},
          {active + "shuffle", true},
          {active + "playback", "playing"},
          {"/musicPlayer/players/2/playback", "playing"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new home, so it cannot lean on the one before and the list may be
        // reordered.
        json state = corvane::hubstub::sampleHomeState();
        const json before = state;
        EXPECT_TRUE(applyCommand(state, post(c.route, c.body)));
        // Just the listed places are compared, so an effect that must not happen needs an entry of
        // its own, like the active volume that stays 35 when the built-in player changes.
        for (const auto& [pointer, value] : c.after) {
            const json::json_pointer at(pointer);
            // at() throws on a missing place, so contains() is asked first; a lost member then
            // shows up as "absent" in the failure and the remaining cases still run.
            EXPECT_EQ(state.contains(at) ? state.at(at) : json("absent"), value) << pointer << " was " << (before.contains(at) ? before.at(at).dump() : "absent");
        }
    }
}

// Music commands move the position on from the last change while playing, and
// stop it where it is when paused.
TEST(HubStubCommands, PlaybackPositionRunsOnlyWhilePlaying)
{
    json state = corvane::hubstub::sampleHomeState();
    // A seek sets a known position and must stamp lastUpdatedAt, the moment from which the
    // position runs on. ASSERT ends the test here, because the later steps build on that stamp.
    ASSERT_TRUE(applyCommand(state, post("music/command", living("seek", {{"positionMs", 100000}}))));
    // A reference into state, so later reads see what the last command left there. This holds as
    // long as activePlayer is changed in place and not erased and added again.
    const json& active = state["musicPlayer"]["activePlayer"];
    ASSERT_TRUE(active.contains("lastUpdatedAt"));
    // Moving the stamp back by 5000 ms stands for five seconds of playing, without a sleep in the
    // test.
    state["musicPlayer"]["activePlayer"]["lastUpdatedAt"] = active["lastUpdatedAt"].get<double>() - 5000;
    ASSERT_TRUE(applyCommand(state, post("music/command", living("pause"))));
    const double paused = active["positionMs"].get<double>();
    // 100000 + 5000 is the least that the pause may record. Real time between the commands adds to
    // it, so the upper limit leaves a minute of slack instead of asking for an exact value.
    EXPECT_GE(paused, 105000) << "five seconds of playing before the pause";
    EXPECT_LT(paused, 165000);
    // The same shift again, now on a paused player, where it must have no effect even though the
    // next command updates the player.
    state["musicPlayer"]["activePlayer"]["lastUpdatedAt"] = active["lastUpdatedAt"].get<double>() - 5000;
    ASSERT_TRUE(applyCommand(state, post("music/command", living("set_volume", {{"volume", 10}}))));
    EXPECT_EQ(active["positionMs"].get<double>(), paused) << "a paused player stays where it stopped";
}

// The test has two halves: bad commands on a good home must return false and leave it equal, and
// ordinary commands on a malformed state must not throw.
TEST(HubStubCommands, NonsenseChangesNothingAndNeverThrows)
{
    struct Case {
        const char* name;
        std::string route;
        std::string body;
    };
    // Some cases have the right member with the wrong type or value, such as volume "loud" or
    // shuffle 1 in place of true. Others name something that is not there, such as speaker.garage
    // or player.none. The reading lamp gets a well-formed colour, but that light has no color
    // member. The last two are text that does not parse and a JSON array where an object is
    // needed.
    const Case cases[] = {
        {"unknown action", "music/command", living("dance")},
        {"volume as a word", "music/command", living("set_volume", {{"volume", "loud"}})},
        {"repeat of no mode", "music/command", living("set_repeat", {{"repeat", "sometimes"}})},
        {"shuffle as a number", "music/command", living("set_shuffle", {{"shuffle", 1}})},
        {"seek without a position", "music/command", living("seek")},
        {"a player nobody has", "music/command", musicCommand("pause", "speaker", "speaker.garage")},
        {"transfer to nobody", "music/transfer", transfer("player.living", "player.none")},
        {"playlist without a target", "music/playlists/play", R"({"playlist":{"id":"p","title":"P"}})"},
        {"colour without a colour", "devices/light.living_ceiling/commands/set_color/run", deviceCommand({{"hex", "#XYZ"}})},
        {"colour of a light without colour", "devices/light.reading_lamp/commands/set_color/run",
         deviceCommand({{"hue", 10}, {"saturation", 10}})},
        {"not JSON", "music/command", "pause"},
        {"a list", "music/transfer", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json state = corvane::hubstub::sampleHomeState();
        const json before = state;
        EXPECT_FALSE(applyCommand(state, post(c.route, c.body)));
        // The return value says that the command was refused; comparing the whole document proves
        // that nothing, not even a time stamp, was written before the refusal.
        EXPECT_EQ(state, before);
    }

    // State documents of the wrong shape: members of other types where objects are expected.
    const json odd = json::parse(R"({
      "rooms": [{"devices": [{"id": "x", "power": "on", "color": 5, "brightness": [], "state": "busy",
                              "commands": 1}]}, 3],
      "musicPlayer": {"players": [1, "a", {"id": "p", "targetType": "s", "targetId": "t", "queue": "no",
                                           "positionMs": "late", "playback": 4}],
                      "activePlayer": 7},
      "avFlows": {"id": "x"}
    })");
    // Most of these aim at ids that exist in the odd state, device x and the player with address s
    // and t, so that the search can succeed and the code goes on to members of the wrong type:
    // power is a string, color a number, playback 4, activePlayer 7. The transfer names a source
    // that matches no player object, and the item run meets an avFlows that is an object instead
    // of a list.
    const Case commands[] = {
        {"turn on", "devices/x/commands/turn_on/run", deviceCommand(json::object())},
        {"colour", "devices/x/commands/set_color/run", deviceCommand({{"hue", 1}, {"saturation", 2}})},
        {"play/pause", "devices/x/commands/play_pause/run", deviceCommand(json::object())},
        {"item", "items/x/run", R"({"desiredState":true})"},
        {"next", "music/command", musicCommand("next", "s", "t")},
        {"seek", "music/command", musicCommand("seek", "s", "t", {{"positionMs", 5}})},
        {"pause", "music/command", musicCommand("pause", "s", "t")},
        {"transfer", "music/transfer", R"({"sourcePlayerId":"a","targetPlayerId":"p"})"},
        {"playlist", "music/playlists/play", R"({"playlist":5,"target":{"id":"p"}})"},
        {"Listen Later", "music/listen-later/shuffle", R"({"targetPlayerId":"p","target":"p"})"},
    };
    for (const Case& c : commands) {
        SCOPED_TRACE(std::string("odd state: ") + c.name);
        json state = odd;
        // The return value is left open: with such a state either answer will do, as long as no
        // exception gets out.
        EXPECT_NO_THROW(applyCommand(state, post(c.route, c.body)));
    }
    json notAnObject = json::array();
    // The root of the state may have the wrong type too. Here the answer is fixed: the command
    // must be refused as well as not throw.
    EXPECT_NO_THROW(EXPECT_FALSE(applyCommand(notAnObject, post("music/command", living("pause")))));
}

}  // namespace
