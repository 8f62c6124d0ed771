// hub-stub: runs the hub stand-in until SIGINT or SIGTERM.
//
//   hub-stub [--port N] [--token TEXT] [--token-file PATH] [--state FILE]
//            [--items FILE] [--ping-seconds N] [--static]
//
// Prints the API base URL on the first line of standard output and the token
// file's path on the second, then serves. Without --state it serves the sample
// home, its playlists and its settings choices. Unless --static is given, every
// command the menu and the panel send (switches, levels, colour, climate, music
// transport, volume, outputs, playlists) changes the served state and pushes a
// state event, so the programs pointed at it behave as with a live hub. The
// settings window's saves change the choices in any case, and the served state
// leaves out what they uncheck.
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
#include <string>

namespace {

using corvane::hubstub::HubStub;
using corvane::hubstub::HubStubOptions;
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
            stub.applyCommands(std::chrono::milliseconds(0));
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
