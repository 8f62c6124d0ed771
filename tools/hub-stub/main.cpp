// hub-stub: runs the hub stand-in until SIGINT or SIGTERM.
//
//   hub-stub [--port N] [--token TEXT] [--token-file PATH] [--state FILE]
//            [--items FILE] [--ping-seconds N] [--static]
//
// Prints the API base URL on the first line of standard output and the token
// file's path on the second, then serves. Without --state it serves the sample
// home and its settings choices. Unless --static is given, the commands the menu sends (switching
// devices and items on and off, levels) change the served state and push a
// state event, so the programs pointed at it behave as with a live hub.
// The sample home's built-in player ("This Mac") names the stand-in's tone
// stream; make it the active player (POST /_stub/state, then /_stub/event) to
// hear it.
#include "hub_stub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using corvane::hubstub::HubStub;
using corvane::hubstub::HubStubOptions;
using corvane::hubstub::RecordedRequest;
using nlohmann::json;

int usage(const char* message)
{
    std::cerr << "hub-stub: " << message << "\n"
              << "usage: hub-stub [--port N] [--token TEXT] [--token-file PATH] [--state FILE] [--items FILE]\n"
              << "                [--ping-seconds N] [--static]\n";
    return 2;
}

std::string randomToken()
{
    unsigned char bytes[24];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        throw std::runtime_error("cannot read /dev/urandom");
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

json readJsonFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    json document = json::parse(in, nullptr, false);
    if (document.is_discarded()) {
        throw std::runtime_error(path + " is not valid JSON");
    }
    return document;
}

// The token file is a secret: written with owner-only permissions.
void writeTokenFile(const std::filesystem::path& path, const std::string& token)
{
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot write the token file " + path.string());
    }
    ::fchmod(fd, 0600);
    const std::string text = token + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot write the token file " + path.string());
    }
}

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

// Applies what a live hub would do for the commands the menu sends. Returns
// true when the state changed.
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

}  // namespace

int main(int argc, char** argv)
{
    HubStubOptions options;
    std::string tokenFile;
    std::string statePath;
    std::string itemsPath;
    bool live = true;
    bool tokenGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--static") {
            live = false;
        } else if (arg == "--port" || arg == "--token" || arg == "--token-file" || arg == "--state" ||
                   arg == "--items" || arg == "--ping-seconds") {
            if (!(v = value())) {
                return usage((arg + " needs a value").c_str());
            }
            if (arg == "--port") {
                char* end = nullptr;
                const long port = std::strtol(v, &end, 10);
                if (*end || port < 0 || port > 65535) {
                    return usage("--port takes a number from 0 to 65535");
                }
                options.port = static_cast<std::uint16_t>(port);
            } else if (arg == "--token") {
                options.token = v;
                tokenGiven = true;
            } else if (arg == "--token-file") {
                tokenFile = v;
            } else if (arg == "--state") {
                statePath = v;
            } else if (arg == "--items") {
                itemsPath = v;
            } else {
                char* end = nullptr;
                const long seconds = std::strtol(v, &end, 10);
                if (*end || seconds < 0 || seconds > 3600) {
                    return usage("--ping-seconds takes a number from 0 to 3600");
                }
                options.pingInterval = std::chrono::seconds(seconds);
            }
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::filesystem::path createdDir;
    try {
        if (!tokenGiven) {
            options.token = randomToken();
        }
        if (tokenFile.empty()) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            const std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime)
                                                                  : std::filesystem::temp_directory_path();
            createdDir = dir / ("corvane-hub-stub-" + std::to_string(::getpid()));
            tokenFile = (createdDir / "mac-control-token").string();
        }
        writeTokenFile(tokenFile, options.token);

        HubStub stub(options);
        stub.setState(statePath.empty() ? corvane::hubstub::sampleHomeState() : readJsonFile(statePath));
        stub.setItems(itemsPath.empty() ? corvane::hubstub::sampleItems() : readJsonFile(itemsPath));
        if (statePath.empty()) {
            stub.script("GET", "music/playlists",
                        corvane::hubstub::ScriptedReply::envelope({{"playlists", corvane::hubstub::samplePlaylists()}}));
            stub.setProgramChoices(corvane::hubstub::sampleProgramChoices());
            stub.setDeviceChoices(corvane::hubstub::sampleDeviceChoices());
        }
        if (live) {
            auto mutex = std::make_shared<std::mutex>();
            stub.setRequestObserver([&stub, mutex](const RecordedRequest& request) {
                std::lock_guard lock(*mutex);
                json state = stub.state();
                if (applyCommand(state, request)) {
                    stub.setState(std::move(state));
                    stub.pushStateChanged();
                }
            });
        }
        stub.start();
        if (statePath.empty()) {
            stub.setDeviceApps(corvane::hubstub::kSampleAppleTvId, corvane::hubstub::sampleMediaApps(stub.origin()));
        }
        std::cout << stub.baseUrl() << "\n" << tokenFile << std::endl;

        int received = 0;
        sigwait(&signals, &received);
        stub.stop();
    } catch (const std::exception& error) {
        std::cerr << "hub-stub: " << error.what() << "\n";
        if (!createdDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(createdDir, ignored);
        }
        return 1;
    }
    // A token folder of our own making goes with us.
    if (!createdDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(createdDir, ignored);
    }
    return 0;
}
