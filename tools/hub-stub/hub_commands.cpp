// What the hub does with the commands the menu, the panel and the settings
// window send: the stand-in's state changes as the hub's would.
#include "hub_stub.h"

#include <cctype>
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

}  // namespace

bool applyCommand(json& state, const RecordedRequest& request)
{
    if (request.method != "POST") {
        return false;
    }
    const json body = request.json();
    if (!body.is_object()) {
        return false;
    }
    std::vector<std::string> parts;
    std::stringstream route(request.route);
    for (std::string part; std::getline(route, part, '/');) {
        parts.push_back(percentDecode(part));
    }
    bool changed = false;
    auto forEachDevice = [&](auto&& visit) {
        if (!state.contains("rooms") || !state["rooms"].is_array()) {
            return;
        }
        for (auto& room : state["rooms"]) {
            if (room.is_object() && room.contains("devices") && room["devices"].is_array()) {
                for (auto& device : room["devices"]) {
                    if (device.is_object()) {
                        visit(device);
                    }
                }
            }
        }
    };
    if (parts.size() == 3 && parts[0] == "items" && parts[2] == "run") {
        const std::string& id = parts[1];
        const auto desired = body.contains("desiredState") && body["desiredState"].is_boolean()
                                 ? std::optional<bool>(body["desiredState"].get<bool>())
                                 : std::nullopt;
        for (const char* list : {"pinned", "avFlows", "programScenes"}) {
            if (!state.contains(list) || !state[list].is_array()) {
                continue;
            }
            for (auto& item : state[list]) {
                if (!item.is_object() || item.value("id", "") != id) {
                    continue;
                }
                if (item.contains("toggle") && item["toggle"].is_object()) {
                    const bool now = item["toggle"].value("isOn", false);
                    item["toggle"]["isOn"] = desired.value_or(!now);
                    changed = true;
                }
                if (item.contains("scene") && item["scene"].is_object()) {
                    item["scene"]["active"] = true;
                    changed = true;
                }
            }
        }
        forEachDevice([&](json& device) {
            if (!device.contains("power") || !device["power"].is_object() || !desired) {
                return;
            }
            const json& power = device["power"];
            for (const char* key : {"onItemId", "offItemId", "toggleItemId"}) {
                if (power.value(key, "") == id) {
                    device["power"]["isOn"] = *desired;
                    changed = true;
                }
            }
        });
    } else if (parts.size() == 5 && parts[0] == "devices" && parts[2] == "commands" && parts[4] == "run") {
        const std::string& deviceId = parts[1];
        const std::string& commandKey = parts[3];
        forEachDevice([&](json& device) {
            if (device.value("id", "") != deviceId) {
                return;
            }
            if (commandKey == "turn_on" || commandKey == "turn_off") {
                device["power"]["isOn"] = commandKey == "turn_on";
                changed = true;
                return;
            }
            const json payload = body.value("payload", json::object());
            for (const char* control : {"brightness", "colorTemperature"}) {
                if (device.contains(control) && device[control].is_object() &&
                    device[control].value("command", "") == commandKey) {
                    for (const auto& [key, value] : payload.items()) {
                        if (value.is_number()) {
                            device[control]["value"] = value;
                            changed = true;
                            break;
                        }
                    }
                }
            }
            if (device.contains("climate") && device["climate"].is_object()) {
                json& climate = device["climate"];
                if (climate.value("targetCommand", "") == commandKey) {
                    for (const auto& [key, value] : payload.items()) {
                        if (value.is_number()) {
                            climate["targetTemperature"] = value;
                            changed = true;
                            break;
                        }
                    }
                } else if (climate.value("modeCommand", "") == commandKey) {
                    for (const auto& [key, value] : payload.items()) {
                        if (value.is_string()) {
                            climate["mode"] = value;
                            changed = true;
                            break;
                        }
                    }
                }
            }
        });
    }
    return changed;
}

}  // namespace corvane::hubstub
