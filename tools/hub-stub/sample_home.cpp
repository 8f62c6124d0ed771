// A small but complete home for the demo and for tests that want a realistic
// state document: every kind of row the menu draws appears at least once.
#include "hub_stub.h"

namespace corvane::hubstub {
namespace {

using nlohmann::json;

// Both pairs begin with a string, so nlohmann::json reads the list as an object. The key is the
// part that a command route carries, as in commands/turn_on/run.
json command(const char* key, const char* label)
{
    return {{"key", key}, {"label", label}};
}

// The caller must keep brightness between 0 and 100, the range that the row itself announces,
// because nothing here clamps it.
json light(const std::string& id, const std::string& name, bool on, int brightness, bool colour)
{
    json device = {
        {"id", id},
        {"name", name},
        {"kind", "light"},
        {"available", true},
        {"power", {{"isOn", on}}},
        {"brightness", {{"value", brightness}, {"min", 0}, {"max", 100}, {"command", "set_brightness"}}},
        {"commands", {{"primary", json::array({command("turn_on", "On"), command("turn_off", "Off")})}}},
        {"state", {{"status", on ? "On" : "Off"}}},
    };
    // A light without colour lacks both members altogether instead of holding nulls. The command
    // test counts on this: set_color sent to light.reading_lamp, built with colour false, must be
    // refused.
    if (colour) {
        device["color"] = {{"hue", 28}, {"saturation", 80}, {"command", "set_color"}};
        device["colorTemperature"] = {{"value", 320}, {"min", 153}, {"max", 500}, {"command", "set_color_temp"}};
    }
    return device;
}

json wallSwitch(const std::string& id, const std::string& name, bool on)
{
    return {
        {"id", id},
        {"name", name},
        {"kind", "switch"},
        {"available", true},
        {"power", {{"isOn", on}}},
        {"commands", {{"primary", json::array({command("turn_on", "On"), command("turn_off", "Off")})}}},
    };
}

// The one id fills both id and programId. Members that just some programs have, such as toggle or
// scene, come in through extra, which must be a JSON object and wins where keys are equal.
json program(const std::string& id, const std::string& label, const char* builderType, json extra = json::object())
{
    json item = {{"id", id}, {"programId", id}, {"label", label}, {"builderType", builderType}};
    item.update(extra);
    return item;
}

}  // namespace

// ---- Music: the player with its artwork, queue, outputs and Listen Later ----

namespace {

json sampleMusicPlayer()
{
    // Covers are paths outside the API, served by the stand-in without a token.
    const json queueItems = json::array({
        {{"id", "track.flamenco"}, {"title", "Flamenco Sketches"}, {"artist", "Miles Davis"},
         {"artworkUrl", "/media/artwork/flamenco-sketches.bmp"}},
        {{"id", "track.so_what"}, {"title", "So What"}, {"artist", "Miles Davis"},
         {"metadata", {{"artworkUrl", "/media/artwork/so-what.bmp"}}}},
        {{"id", "track.all_blues"}, {"title", "All Blues"}, {"artist", "Miles Davis"},
         {"artworkUrl", "/media/artwork/all-blues.bmp"}},
        {{"id", "track.freddie"}, {"title", "Freddie Freeloader"}, {"artist", "Miles Davis"},
         {"artworkUrl", "/media/artwork/freddie-freeloader.bmp"}},
    });
    const json capabilities = {{"seek", true},  {"volume", true},      {"mute", true}, {"queue", true},
                               {"transfer", true}, {"changeTrack", true}, {"play", true}, {"pause", true}};
    // This value is copied into activePlayer and into players below. The copies are independent
    // afterwards, so a music command has to change both, and the tests look at both. The position
    // is 1:23 into a track of 5:37.
    const json living = {
        {"id", "player.living"},
        {"label", "Living Room Speakers"},
        {"title", "Blue in Green"},
        {"artist", "Miles Davis"},
        {"album", "Kind of Blue"},
        {"qualityLabel", "FLAC 24/96"},
        {"playback", "playing"},
        {"positionMs", 83000},
        {"durationMs", 337000},
        {"volume", 35},
        {"muted", false},
        {"shuffle", false},
        {"repeat", "off"},
        {"targetId", "speaker.living"},
        {"targetType", "speaker"},
        {"serviceKey", "LOCAL_LIBRARY"},
        {"contentId", "track.blue_in_green"},
        {"contentType", "track"},
        {"artworkUrl", "/media/artwork/blue-in-green.bmp"},
        {"capabilities", capabilities},
        {"queue", {{"items", queueItems}, {"owned", true}}},
    };
    // The order of the players matters, because the tests address them by index: living room 0,
    // kitchen 1, built-in 2. The kitchen has no title and no queue.
    return {
        {"available", true},
        {"activePlayer", living},
        {"players",
         json::array({
             living,
             {{"id", "player.kitchen"}, {"label", "Kitchen AirPlay"}, {"targetId", "airplay.kitchen"},
              {"targetType", "airplay"}, {"playback", "idle"}, {"volume", 20}, {"capabilities", capabilities}},
             sampleLocalPlayer(),
         })},
        {"listenLater", {{"trackCount", 12}}},
    };
}

// A 24-bit bottom-up BMP: a diagonal blend between two colours taken from SEED.
std::string coverBitmap(int side, std::uint32_t seed)
{
    // BMP rows are padded to a multiple of four bytes. With side 5 the 15 colour bytes become (15
    // + 3) & ~3 = 16, so one padding byte follows; with side 320 the 960 bytes need none.
    const int rowBytes = (side * 3 + 3) & ~3;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes * side);
    std::string out;
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    out += "BM";
    // The 54 is 14 bytes of file header plus the 40 of the information header. For side 320 the
    // whole file takes 54 + 307200 = 307254 bytes.
    put(54 + pixelBytes, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(side), 4);
    put(static_cast<std::uint32_t>(side), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixelBytes, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    // Red, green and blue come from the low three bytes of the seed; its top byte has no effect.
    const int from[3] = {static_cast<int>(seed & 0xff), static_cast<int>((seed >> 8) & 0xff),
                         static_cast<int>((seed >> 16) & 0xff)};
    // The far colour inverts the near one with its channels moved round by one place: 10, 200, 60
    // becomes 55, 195, 245.
    const int to[3] = {255 - from[1], 255 - from[2], 255 - from[0]};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Runs from 0 at the first pixel written, bottom left, to 255 at the top right, where
            // x + y reaches 2 * side - 2. As that is the divisor, side must be at least 2.
            const int t = (x + y) * 255 / (2 * side - 2);
            for (int c = 2; c >= 0; --c) {  // blue, green, red
                // The difference may be negative, hence int arithmetic. The result stays between
                // the two colours, so it fits a byte.
                out.push_back(static_cast<char>(from[c] + (to[c] - from[c]) * t / 255));
            }
        }
        out.append(static_cast<std::size_t>(rowBytes - side * 3), '\0');
    }
    return out;
}

}  // namespace

json samplePlaylists()
{
    // The entries differ in shape on purpose of variety: a title with a nested track count, a
    // title with a subtitle and no count, and a name in place of a title.
    return json::array({
        {{"id", "playlist.late_night"}, {"title", "Late Night Jazz"}, {"metadata", {{"trackCount", 24}}}},
        {{"id", "playlist.focus"}, {"title", "Focus"}, {"subtitle", "Instrumental"}},
        {{"id", "playlist.road"}, {"name", "Road Trip"}, {"metadata", {{"trackCount", 1}}}},
    });
}

// Draws a cover for whatever name the path holds, listed in the home or not; nullopt means that
// the path is no artwork address.
std::optional<ScriptedReply> sampleArtwork(const std::string& path)
{
    static const std::string prefix = "/media/artwork/";
    // The last check asks for a name before the extension: /media/artwork/.bmp is exactly 15 + 4 =
    // 19 characters long and is turned down.
    if (path.rfind(prefix, 0) != 0 || !path.ends_with(".bmp") || path.size() <= prefix.size() + 4) {
        return std::nullopt;
    }
    // Hashing the name gives a cover the same colours on every request and in every run, with no
    // picture files to keep. The hash relies on unsigned arithmetic wrapping at 32 bits.
    std::uint32_t seed = 2166136261u;  // FNV-1a of the name
    for (const char c : path.substr(prefix.size())) {
        seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return ScriptedReply::text(coverBitmap(320, seed), 200, "image/bmp");
}

// ---- The home ----

json sampleHomeState()
{
    // The state is built anew on each call and returned by value, so a test may change its copy
    // freely. The order of devices matters too: the tests reach the ceiling light as
    // /rooms/0/devices/0, the thermostat as 3 and the television as 4, so a device put in front of
    // them breaks those paths.
    const json livingRoom = {
        {"id", "living-room"},
        {"name", "Living Room"},
        {"sensors", {{"temperatures", {21.5}}, {"humidities", {44}}}},
        {"devices",
         json::array({
             light("light.living_ceiling", "Ceiling Light", true, 72, true),
             light("light.reading_lamp", "Reading Lamp", false, 40, false),
             wallSwitch("switch.fireplace", "Fireplace", false),
             {
                 {"id", "climate.living"},
                 {"name", "Thermostat"},
                 {"kind", "climate"},
                 {"available", true},
                 {"power", {{"isOn", true}}},
                 {"climate",
                  {{"currentTemperature", 21.5},
                   {"targetTemperature", 22},
                   {"mode", "heat"},
                   {"modes", {"off", "heat", "cool", "auto"}},
                   {"modeCommand", "set_hvac_mode"},
                   {"targetCommand", "set_temperature"}}},
                 {"state", {{"currentTemperature", 21.5}, {"temperature", 22}}},
             },
             sampleAppleTv(),
         })},
    };
    const json kitchen = {
        {"id", "kitchen"},
        {"name", "Kitchen"},
        {"sensors", {{"temperatures", {20.0}}, {"humidities", {51}}}},
        {"devices",
         json::array({
             light("light.kitchen_island", "Island Pendants", true, 100, false),
             wallSwitch("switch.coffee", "Coffee Machine", true),
             {
                 {"id", "sensor.kitchen_climate"},
                 {"name", "Kitchen Sensor"},
                 {"kind", "sensor"},
                 {"available", true},
                 {"sensor", {{"temperature", 20.0}, {"humidity", 51}}},
             },
         })},
    };
    const json bedroom = {
        {"id", "bedroom"},
        {"name", "Bedroom"},
        {"sensors", {{"temperatures", {19.0}}}},
        {"devices",
         json::array({
             light("light.bedside", "Bedside Lamp", false, 30, true),
             {
                 {"id", "cover.bedroom_blinds"},
                 {"name", "Blinds"},
                 {"kind", "cover"},
                 {"available", false},
                 {"unavailableReason", "Bridge offline"},
                 {"commands",
                  {{"primary", json::array({command("open", "Open"), command("close", "Close"),
                                            command("stop", "Stop")})}}},
             },
             samplePlainMediaDevice(),
         })},
    };
    // The devices member is an empty array and not left out: sampleDeviceChoices indexes it on a
    // const value, where nlohmann::json requires the key to exist.
    const json office = {{"id", "office"}, {"name", "Office"}, {"devices", json::array()}};

    // The three scenes show the forms of the optional scene member: active with reversible, active
    // alone, and absent. pinned.movie and flow.movie are separate entries, each with its own
    // toggle.
    return {
        {"pinned",
         json::array({
             {{"id", "pinned.all_off"}, {"label", "All Lights Off"}, {"icon", "lightbulb.slash"}},
             {{"id", "pinned.movie"},
              {"label", "Movie Night"},
              {"builderType", "av_flow"},
              {"toggle", {{"capable", true}, {"isOn", false}}}},
         })},
        {"rooms", json::array({livingRoom, kitchen, bedroom, office})},
        {"avFlows",
         json::array({
             program("flow.movie", "Movie Night", "av_flow", {{"toggle", {{"capable", true}, {"isOn", false}}}}),
             program("flow.radio", "Morning Radio", "av_flow"),
         })},
        {"programScenes",
         json::array({
             program("scene.evening", "Evening", "scene", {{"scene", {{"active", true}, {"reversible", false}}}}),
             program("scene.goodnight", "Good Night", "scene", {{"scene", {{"active", false}}}}),
             program("scene.away", "Away", "scene"),
         })},
        {"musicPlayer", sampleMusicPlayer()},
    };
}

// The built-in player plays the stand-in's own tone stream.
json sampleLocalPlayer()
{
    // The player goes by two names: music commands find it by targetType and targetId, while
    // Listen Later names it by its id, player.local. It has no title and no capabilities.
    return {
        {"id", "player.local"},
        {"label", "This Mac"},
        {"targetId", "corvane_local_player"},
        {"targetType", "built_in_player"},
        {"playback", "idle"},
        {"volume", 100},
        {"streamUrl", kToneStreamRoute},
    };
}

// These entries repeat ids and states of the home by hand: switch.coffee is on here because
// sampleHomeState builds it on. Change one and the other has to follow.
json sampleItems()
{
    return json::array({
        {{"id", "pinned.all_off"}, {"label", "All Lights Off"}, {"kind", "macro"}, {"icon", "lightbulb.slash"},
         {"available", true}, {"requiresConfirmation", false}},
        {{"id", "scene.evening"}, {"label", "Evening"}, {"kind", "scene"}, {"programId", "scene.evening"},
         {"available", true}},
        {{"id", "switch.coffee"}, {"label", "Coffee Machine"}, {"kind", "device"}, {"deviceId", "switch.coffee"},
         {"available", true},
         {"toggle", {{"capable", true}, {"isOn", true}, {"onCommand", "turn_on"}, {"offCommand", "turn_off"}}}},
    });
}

// --- Settings window choices -------------------------------------------------
// What the hub offers the settings window for the sample home: its scenes and
// AV flows, and its devices with their rooms. Every device is selected, the
// unavailable blinds too (the settings window can still switch them off), so
// the menu shows every kind of row; "Away" starts unselected, so the menu
// starts without it and checking it in the settings brings it in.

json sampleProgramChoices()
{
    // Read from the home instead of typed again, so ids and labels cannot drift apart.
    const json home = sampleHomeState();
    json programs = json::array();
    // Scenes come before flows, which gives five entries: evening, goodnight, away, movie, radio.
    // Both keys must exist, as a lookup in a const value does not create them.
    for (const char* list : {"programScenes", "avFlows"}) {
        for (const json& item : home[list]) {
            const std::string id = item.value("id", "");
            programs.push_back({{"id", id},
                                {"name", item.value("label", "")},
                                {"builderType", item.value("builderType", "")},
                                {"enabled", true},
                                {"selected", id != "scene.away"}});
        }
    }
    return programs;
}

json sampleDeviceChoices()
{
    const json home = sampleHomeState();
    json devices = json::array();
    // Flattens the rooms into one list of eleven devices (five, three and three), with the room
    // name copied into each. The empty office leaves no trace in it.
    for (const json& room : home["rooms"]) {
        for (const json& device : room["devices"]) {
            devices.push_back({{"id", device.value("id", "")},
                               {"name", device.value("name", "")},
                               {"room", room.value("name", "")},
                               {"kind", device.value("kind", "")},
                               {"available", device.value("available", false)},
                               {"selected", true}});
        }
    }
    return devices;
}

}  // namespace corvane::hubstub
