// What the hub does with the commands the menu, the panel and the settings
// window send: the stand-in's state changes as the hub's would.
//
// Every member is looked at before it is used: a state document or a body of
// an unexpected shape leaves the state as it was, and nothing here throws.
#include "hub_stub.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::hubstub {

namespace {

using nlohmann::json;

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The member KEY of VALUE when VALUE is an object and the member one too.
json* object(json& value, const char* key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_object() ? &*found : nullptr;
}

// The member KEY of VALUE when VALUE is an object and the member a list.
json* list(json& value, const char* key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_array() ? &*found : nullptr;
}

std::string text(const json& value, const char* key)
{
    if (!value.is_object()) {
        return {};
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<double> number(const json& value, const char* key)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double n = found->get<double>();
    return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

std::optional<bool> flag(const json& value, const char* key)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto found = value.find(key);
    return found != value.end() && found->is_boolean() ? std::optional<bool>(found->get<bool>()) : std::nullopt;
}

// A whole number is kept whole, so the state reads as the hub writes it.
json numberValue(double n)
{
    if (n == std::round(n) && std::abs(n) < 9.0e15) {
        return static_cast<std::int64_t>(n);
    }
    return n;
}

// The payload of a command: its "payload" member, else the body itself (the
// programs send both).
const json& payloadOf(const json& body)
{
    const auto found = body.find("payload");
    return found != body.end() && found->is_object() && !found->empty() ? *found : body;
}

template <typename Visit>
void forEachDevice(json& state, Visit&& visit)
{
    json* rooms = list(state, "rooms");
    if (rooms == nullptr) {
        return;
    }
    for (auto& room : *rooms) {
        if (json* devices = list(room, "devices")) {
            for (auto& device : *devices) {
                if (device.is_object()) {
                    visit(device);
                }
            }
        }
    }
}

// ---- Items: toggles, scenes and the power items of devices ----

bool runItem(json& state, const std::string& id, const json& body)
{
    const std::optional<bool> desired = flag(body, "desiredState");
    bool changed = false;
    for (const char* name : {"pinned", "avFlows", "programScenes"}) {
        json* items = list(state, name);
        if (items == nullptr) {
            continue;
        }
        for (auto& item : *items) {
            if (!item.is_object() || text(item, "id") != id) {
                continue;
            }
            if (json* toggle = object(item, "toggle")) {
                const bool now = flag(*toggle, "isOn").value_or(false);
                (*toggle)["isOn"] = desired.value_or(!now);
                changed = true;
            }
            if (json* scene = object(item, "scene")) {
                (*scene)["active"] = true;
                changed = true;
            }
        }
    }
    forEachDevice(state, [&](json& device) {
        json* power = object(device, "power");
        if (power == nullptr || !desired) {
            return;
        }
        for (const char* key : {"onItemId", "offItemId", "toggleItemId"}) {
            if (!id.empty() && text(*power, key) == id) {
                (*power)["isOn"] = *desired;
                changed = true;
            }
        }
    });
    return changed;
}

// ---- Device commands: power, levels, colour, climate, media ----

// The first number among PAYLOAD's members.
std::optional<json> firstNumber(const json& payload)
{
    for (const auto& [key, value] : payload.items()) {
        if (value.is_number()) {
            return value;
        }
    }
    return std::nullopt;
}

// Hue (degrees) and saturation (percent) of an "#RRGGBB" text or an [r, g, b] list.
std::optional<std::pair<double, double>> hueSaturationOfRgb(const json& payload)
{
    double rgb[3] = {};
    const std::string hex = text(payload, "hex");
    const auto rgbList = payload.find("rgb");
    if (hex.size() == 7 && hex[0] == '#' &&
        std::all_of(hex.begin() + 1, hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        for (int i = 0; i < 3; ++i) {
            rgb[i] = std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(i), 2), nullptr, 16) / 255.0;
        }
    } else if (rgbList != payload.end() && rgbList->is_array() && rgbList->size() == 3 &&
               std::all_of(rgbList->begin(), rgbList->end(), [](const json& v) { return v.is_number(); })) {
        for (int i = 0; i < 3; ++i) {
            rgb[i] = std::clamp((*rgbList)[static_cast<std::size_t>(i)].get<double>(), 0.0, 255.0) / 255.0;
        }
    } else {
        return std::nullopt;
    }
    const double high = std::max({rgb[0], rgb[1], rgb[2]});
    const double low = std::min({rgb[0], rgb[1], rgb[2]});
    const double span = high - low;
    double hue = 0;
    if (span > 0) {
        if (high == rgb[0]) {
            hue = 60 * std::fmod((rgb[1] - rgb[2]) / span + 6, 6.0);
        } else if (high == rgb[1]) {
            hue = 60 * ((rgb[2] - rgb[0]) / span + 2);
        } else {
            hue = 60 * ((rgb[0] - rgb[1]) / span + 4);
        }
    }
    return std::pair{hue, high > 0 ? span / high * 100 : 0.0};
}

// A colour command: "hue" with "saturation" or "sat", else "hs", else "hex" or "rgb".
bool setColor(json& color, const json& payload)
{
    std::optional<double> hue = number(payload, "hue");
    std::optional<double> saturation = number(payload, "saturation");
    if (!saturation) {
        saturation = number(payload, "sat");
    }
    const auto hs = payload.find("hs");
    if ((!hue || !saturation) && hs != payload.end() && hs->is_array() && hs->size() == 2 && (*hs)[0].is_number() &&
        (*hs)[1].is_number()) {
        hue = (*hs)[0].get<double>();
        saturation = (*hs)[1].get<double>();
    }
    if (!hue || !saturation) {
        const auto fromRgb = hueSaturationOfRgb(payload);
        if (!fromRgb) {
            return false;
        }
        hue = fromRgb->first;
        saturation = fromRgb->second;
    }
    color["hue"] = numberValue(std::clamp(*hue, 0.0, 360.0));
    color["saturation"] = numberValue(std::clamp(*saturation, 0.0, 100.0));
    return true;
}

bool runDeviceCommand(json& device, const std::string& commandKey, const json& payload)
{
    bool changed = false;
    if (commandKey == "turn_on" || commandKey == "turn_off") {
        if (!device.contains("power") || device["power"].is_object()) {
            device["power"]["isOn"] = commandKey == "turn_on";
            changed = true;
        }
    }
    for (const char* control : {"brightness", "colorTemperature"}) {
        json* level = object(device, control);
        if (level != nullptr && text(*level, "command") == commandKey) {
            if (const auto value = firstNumber(payload)) {
                (*level)["value"] = *value;
                changed = true;
            }
        }
    }
    json* color = object(device, "color");
    if (color != nullptr && text(*color, "command") == commandKey) {
        changed = setColor(*color, payload) || changed;
    }
    if (json* climate = object(device, "climate")) {
        if (text(*climate, "targetCommand") == commandKey) {
            if (const auto value = firstNumber(payload)) {
                (*climate)["targetTemperature"] = *value;
                changed = true;
            }
        } else if (text(*climate, "modeCommand") == commandKey) {
            for (const auto& [key, value] : payload.items()) {
                if (value.is_string()) {
                    (*climate)["mode"] = value;
                    changed = true;
                    break;
                }
            }
        }
    }
    // A media device's play/pause turns what it plays over.
    json* state = object(device, "state");
    if (state != nullptr && (commandKey == "play_pause" || commandKey == "play" || commandKey == "pause")) {
        const std::string now = text(*state, "playback");
        if (!now.empty()) {
            const bool play = commandKey == "play" || (commandKey == "play_pause" && now != "playing");
            (*state)["playback"] = play ? "playing" : "paused";
            changed = true;
        }
    }
    return changed;
}

// ---- Music ----

double nowMilliseconds()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Brings PLAYER's position up to NOW: a playing player has moved on since its
// last change. The change made next is stamped with NOW.
void settle(json& player, double now)
{
    const std::optional<double> position = number(player, "positionMs");
    const std::optional<double> updatedAt = number(player, "lastUpdatedAt");
    if (position && updatedAt && text(player, "playback") == "playing") {
        double moved = *position + std::max(0.0, now - *updatedAt);
        if (const std::optional<double> duration = number(player, "durationMs"); duration && *duration > 0) {
            moved = std::min(moved, *duration);
        }
        player["positionMs"] = numberValue(std::round(moved));
    }
    player["lastUpdatedAt"] = now;
}

// What playback carries from one output to another; the rest (name, address,
// volume, capabilities) belongs to the output.
constexpr const char* kNowPlaying[] = {"title",     "artist",     "album",      "qualityLabel", "artworkUrl",
                                       "positionMs", "durationMs", "playback",   "serviceKey",   "contentId",
                                       "contentType", "queue",     "shuffle",    "repeat"};

// The player dictionaries of the music state: every element of "players" that
// is an object, and "activePlayer" when it is one.
std::vector<json*> musicPlayers(json& state)
{
    std::vector<json*> players;
    json* music = object(state, "musicPlayer");
    if (music == nullptr) {
        return players;
    }
    if (json* all = list(*music, "players")) {
        for (auto& player : *all) {
            if (player.is_object()) {
                players.push_back(&player);
            }
        }
    }
    if (json* active = object(*music, "activePlayer")) {
        players.push_back(active);
    }
    return players;
}

// The players a command addresses: by "id" when WANTED has one, else by its
// "targetType" and "targetId".
std::vector<json*> playersAddressed(json& state, const json& wanted)
{
    const std::string id = text(wanted, "id");
    const std::string targetType = text(wanted, "targetType");
    const std::string targetId = text(wanted, "targetId");
    std::vector<json*> found;
    for (json* player : musicPlayers(state)) {
        const bool match = !id.empty() ? text(*player, "id") == id
                                       : !targetId.empty() && text(*player, "targetType") == targetType &&
                                             text(*player, "targetId") == targetId;
        if (match) {
            found.push_back(player);
        }
    }
    return found;
}

// The element of "players" a command addresses; the active player stands in
// when "players" does not list it.
json* listedPlayer(json& state, const json& wanted)
{
    const std::vector<json*> found = playersAddressed(state, wanted);
    return found.empty() ? nullptr : found.front();
}

// The queue's next (or previous) track becomes the one playing; the one that
// played goes to the other end, so the queue goes round.
void stepTrack(json& player, bool forward)
{
    player["positionMs"] = 0;
    json* queue = object(player, "queue");
    json* items = queue != nullptr ? list(*queue, "items") : nullptr;
    if (items == nullptr || items->empty() || !(forward ? items->front() : items->back()).is_object()) {
        return;
    }
    const json coming = forward ? items->front() : items->back();
    json leaving = {{"id", player.value("contentId", json(""))}};
    for (const char* key : {"title", "artist", "album", "artworkUrl", "durationMs"}) {
        if (player.contains(key)) {
            leaving[key] = player[key];
        }
    }
    if (forward) {
        items->erase(items->begin());
        items->push_back(leaving);
    } else {
        items->erase(items->end() - 1);
        items->insert(items->begin(), leaving);
    }
    json artwork = coming.value("artworkUrl", json());
    if (artwork.is_null() && coming.contains("metadata") && coming["metadata"].is_object()) {
        artwork = coming["metadata"].value("artworkUrl", json());
    }
    player["contentId"] = coming.value("id", json(""));
    for (const char* key : {"title", "artist", "album", "durationMs"}) {
        if (coming.contains(key)) {
            player[key] = coming[key];
        }
    }
    if (!artwork.is_null()) {
        player["artworkUrl"] = artwork;
    } else {
        player.erase("artworkUrl");
    }
}

// One music command on one player; false when the action or its payload is
// not one the hub takes.
bool runMusicAction(json& player, const std::string& action, const json& payload, double now)
{
    static const std::vector<std::string> repeatModes = {"off", "all", "one"};
    json change = json::object();
    if (action == "play" || action == "resume") {
        change["playback"] = "playing";
    } else if (action == "pause") {
        change["playback"] = "paused";
    } else if (action == "mute" || action == "unmute") {
        change["muted"] = action == "mute";
    } else if (action == "set_volume") {
        const std::optional<double> volume = number(payload, "volume");
        if (!volume) {
            return false;
        }
        change["volume"] = numberValue(std::clamp(std::round(*volume), 0.0, 100.0));
    } else if (action == "set_shuffle") {
        const std::optional<bool> shuffle = flag(payload, "shuffle");
        if (!shuffle) {
            return false;
        }
        change["shuffle"] = *shuffle;
    } else if (action == "set_repeat") {
        const std::string mode = text(payload, "repeat");
        if (std::find(repeatModes.begin(), repeatModes.end(), mode) == repeatModes.end()) {
            return false;
        }
        change["repeat"] = mode;
    } else if (action == "seek") {
        std::optional<double> position = number(payload, "positionMs");
        if (!position) {
            return false;
        }
        const std::optional<double> duration = number(player, "durationMs");
        position = std::max(0.0, duration && *duration > 0 ? std::min(*position, *duration) : *position);
        change["positionMs"] = numberValue(std::round(*position));
    } else if (action != "next" && action != "previous") {
        return false;
    }
    settle(player, now);
    if (action == "next" || action == "previous") {
        stepTrack(player, action == "next");
    }
    player.update(change);
    return true;
}

bool runMusicCommand(json& state, const json& body)
{
    const std::string action = text(body, "action");
    const json& payload = payloadOf(body);
    const double now = nowMilliseconds();
    bool changed = false;
    for (json* player : playersAddressed(state, {{"targetType", text(body, "targetType")},
                                                 {"targetId", text(body, "targetId")}})) {
        changed = runMusicAction(*player, action, payload, now) || changed;
    }
    return changed;
}

// Makes the listed player TARGET the active one (a copy of it, as the hub sends).
void makeActive(json& state, const json& target)
{
    if (json* music = object(state, "musicPlayer")) {
        (*music)["activePlayer"] = target;
    }
}

// The player a body names under ID_KEY (an id) or OBJECT_KEY (a player).
json* namedPlayer(json& state, const json& body, const char* idKey, const char* objectKey)
{
    const std::string id = text(body, idKey);
    if (!id.empty()) {
        return listedPlayer(state, {{"id", id}});
    }
    const auto named = body.find(objectKey);
    return named != body.end() && named->is_object() ? listedPlayer(state, *named) : nullptr;
}

// Playback moves from the source output to the target, which becomes the
// active one; the source is left idle.
bool transferMusic(json& state, const json& body)
{
    json* target = namedPlayer(state, body, "targetPlayerId", "target");
    if (target == nullptr) {
        return false;
    }
    json* source = namedPlayer(state, body, "sourcePlayerId", "source");
    const double now = nowMilliseconds();
    if (source != nullptr && source != target && text(*source, "id") != text(*target, "id")) {
        settle(*source, now);
        for (const char* key : kNowPlaying) {
            if (source->contains(key)) {
                (*target)[key] = (*source)[key];
            } else {
                target->erase(key);
            }
        }
        for (const char* key : kNowPlaying) {
            source->erase(key);
        }
        (*source)["playback"] = "idle";
        (*source)["lastUpdatedAt"] = now;
        // Every other copy of the source (the active one) follows.
        const json left = *source;
        for (json* copy : playersAddressed(state, {{"id", text(left, "id")}})) {
            *copy = left;
        }
    }
    (*target)["lastUpdatedAt"] = now;
    makeActive(state, *target);
    return true;
}

// The target output starts playing NOWPLAYING (a playlist, the Listen Later
// list) from its start and becomes the active one.
bool startPlaying(json& state, const json& body, const json& nowPlaying)
{
    json* target = namedPlayer(state, body, "targetPlayerId", "target");
    if (target == nullptr) {
        return false;
    }
    for (const char* key : kNowPlaying) {
        if (std::string(key) != "shuffle" && std::string(key) != "repeat") {
            target->erase(key);
        }
    }
    target->update(nowPlaying);
    (*target)["playback"] = "playing";
    (*target)["positionMs"] = 0;
    (*target)["lastUpdatedAt"] = nowMilliseconds();
    makeActive(state, *target);
    return true;
}

bool playPlaylist(json& state, const json& body)
{
    const auto playlist = body.find("playlist");
    if (playlist == body.end() || !playlist->is_object()) {
        return false;
    }
    std::string title = text(*playlist, "title");
    if (title.empty()) {
        title = text(*playlist, "name");
    }
    json nowPlaying = {{"title", title.empty() ? "Playlist" : title},
                       {"contentId", playlist->value("id", json(""))},
                       {"contentType", "playlist"}};
    if (const std::string subtitle = text(*playlist, "subtitle"); !subtitle.empty()) {
        nowPlaying["artist"] = subtitle;
    }
    if (const std::string artwork = text(*playlist, "artworkUrl"); !artwork.empty()) {
        nowPlaying["artworkUrl"] = artwork;
    }
    return startPlaying(state, body, nowPlaying);
}

bool shuffleListenLater(json& state, const json& body)
{
    return startPlaying(state, body,
                        {{"title", "Listen Later"},
                         {"contentId", "listen-later"},
                         {"contentType", "listen_later"},
                         {"shuffle", true}});
}

// The route's segments, percent-decoded.
std::vector<std::string> routeParts(const std::string& route)
{
    std::vector<std::string> parts;
    std::stringstream stream(route);
    for (std::string part; std::getline(stream, part, '/');) {
        parts.push_back(percentDecode(part));
    }
    return parts;
}

}  // namespace

bool applyAppLaunch(json& state, const RecordedRequest& request, const std::map<std::string, json>& deviceApps)
{
    const std::vector<std::string> parts = routeParts(request.route);
    if (request.method != "POST" || parts.size() != 5 || parts[0] != "devices" || parts[2] != "apps" ||
        parts[4] != "launch") {
        return false;
    }
    // The lists are kept under the device id as the client writes it in the path.
    const std::string encodedDevice = request.route.substr(8, request.route.find('/', 8) - 8);
    const auto apps = deviceApps.find(encodedDevice);
    if (apps == deviceApps.end() || !apps->second.is_array()) {
        return false;
    }
    std::string name;
    for (const json& app : apps->second) {
        if (text(app, "id") == parts[3]) {
            name = text(app, "name");
        }
    }
    if (name.empty()) {
        return false;
    }
    bool changed = false;
    forEachDevice(state, [&](json& device) {
        if (text(device, "id") != parts[1] || (device.contains("state") && !device["state"].is_object())) {
            return;
        }
        device["state"]["currentAppName"] = name;
        changed = true;
    });
    return changed;
}

bool applyCommand(json& state, const RecordedRequest& request)
{
    if (request.method != "POST" || !state.is_object()) {
        return false;
    }
    const json body = request.json();
    if (!body.is_object()) {
        return false;
    }
    const std::vector<std::string> parts = routeParts(request.route);
    if (parts.size() == 3 && parts[0] == "items" && parts[2] == "run") {
        return runItem(state, parts[1], body);
    }
    if (parts.size() == 5 && parts[0] == "devices" && parts[2] == "commands" && parts[4] == "run") {
        bool changed = false;
        const json& payload = payloadOf(body);
        forEachDevice(state, [&](json& device) {
            if (text(device, "id") == parts[1]) {
                changed = runDeviceCommand(device, parts[3], payload) || changed;
            }
        });
        return changed;
    }
    if (request.route == "music/command") {
        return runMusicCommand(state, body);
    }
    if (request.route == "music/transfer") {
        return transferMusic(state, body);
    }
    if (request.route == "music/playlists/play") {
        return playPlaylist(state, body);
    }
    if (request.route == "music/listen-later/shuffle") {
        return shuffleListenLater(state, body);
    }
    return false;
}

}  // namespace corvane::hubstub
