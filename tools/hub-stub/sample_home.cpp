// A small but complete home for the demo and for tests that want a realistic
// state document: every kind of row the menu draws appears at least once.
#include "hub_stub.h"

namespace corvane::hubstub {
namespace {

using nlohmann::json;

json command(const char* key, const char* label)
{
    return {{"key", key}, {"label", label}};
}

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

json program(const std::string& id, const std::string& label, const char* builderType, json extra = json::object())
{
    json item = {{"id", id}, {"programId", id}, {"label", label}, {"builderType", builderType}};
    item.update(extra);
    return item;
}

}  // namespace

json sampleHomeState()
{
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
             {
                 {"id", "media.living_tv"},
                 {"name", "Living Room TV"},
                 {"kind", "media"},
                 {"available", true},
                 {"driverKey", "apple_tv"},
                 {"capabilities", {{"apps", true}}},
                 {"power", {{"isOn", true}}},
                 {"state", {{"currentAppName", "Music"}, {"playback", "playing"}}},
                 {"commands",
                  {{"primary", json::array({command("turn_on", "On"), command("turn_off", "Off")})},
                   {"media", json::array({command("play_pause", "Play/Pause"), command("next", "Next")})}}},
             },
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
         })},
    };
    const json office = {{"id", "office"}, {"name", "Office"}, {"devices", json::array()}};

    const json musicPlayer = {
        {"available", true},
        {"activePlayer",
         {{"id", "player.living"},
          {"label", "Living Room Speakers"},
          {"title", "Blue in Green"},
          {"artist", "Miles Davis"},
          {"album", "Kind of Blue"},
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
          {"capabilities",
           {{"seek", true}, {"volume", true}, {"mute", true}, {"queue", true}, {"transfer", true},
            {"changeTrack", true}, {"play", true}, {"pause", true}}}}},
        {"players",
         json::array({
             {{"id", "player.living"}, {"label", "Living Room Speakers"}, {"targetId", "speaker.living"},
              {"targetType", "speaker"}, {"playback", "playing"}},
             {{"id", "player.kitchen"}, {"label", "Kitchen AirPlay"}, {"targetId", "airplay.kitchen"},
              {"targetType", "airplay"}, {"playback", "idle"}},
             sampleLocalPlayer(),
         })},
        {"listenLater", {{"trackCount", 12}}},
    };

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
        {"musicPlayer", musicPlayer},
    };
}

// The built-in player plays the stand-in's own tone stream.
json sampleLocalPlayer()
{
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

}  // namespace corvane::hubstub
