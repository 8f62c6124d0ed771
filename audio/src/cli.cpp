/*
 * Turns the argument list into a version line, a device listing, a serve session or the usage
 * line. Arguments are first copied into strings, then scanned separately for the backend value,
 * the command and the version flag, so their order hardly matters. A backend is built only once a
 * known command is found.
 */
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/coreaudio.h"
#include "backend/null.h"
#include "protocol.h"
#include "serve.h"

namespace corvane::audio {

namespace {

constexpr const char* kVersionLine = "corvane-audio 0.1.0";
constexpr const char* kUsageLine = "usage: corvane-audio <devices|serve> [--backend null] | --version";

bool starts_with_dashes(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-' && arg[1] == '-'; }

}  // namespace

int cli_main(int argc, char** argv) {
    ignore_sigpipe();
    std::vector<std::string> args;
    // A null entry becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");

    // The first "--backend" takes the next argument as its value, if there is one.
    std::optional<std::string> backend_value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--backend") {
            if (i + 1 < args.size()) backend_value = args[i + 1];
            break;
        }
    }
    std::optional<std::string> command;
    for (const auto& arg : args) {
        if (starts_with_dashes(arg)) continue;
        // Matched by text, not position: in "--backend null serve", "null" is passed over and
        // "serve" becomes the command.
        if (backend_value && arg == *backend_value) continue;
        command = arg;
        break;
    }
    // Checked before the command, so "serve --version" prints the version and starts nothing.
    for (const auto& arg : args) {
        if (arg == "--version") {
            std::fputs(kVersionLine, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return 0;
        }
    }

    bool use_null = false;
    if (backend_value) {
        // A value on the command line overrides the environment: any text but "null" selects
        // CoreAudio.
        use_null = *backend_value == "null";
    } else {
        // Also reached when "--backend" is the last argument and so has no value.
        const char* env = std::getenv("CORVANE_AUDIO_BACKEND");
        use_null = env != nullptr && std::string(env) == "null";
    }

    if (command && (*command == "serve" || *command == "devices")) {
        std::unique_ptr<AudioBackend> backend;
        if (use_null) {
            backend = std::make_unique<NullBackend>();
        } else {
            backend = std::make_unique<CoreAudioBackend>();
        }
        if (*command == "serve") {
            serve_loop(std::move(backend));
            return 0;
        }
        auto devices = backend->devices();
        if (!devices.ok()) {
            // Errors go to stderr, so stdout carries only the listing.
            std::fputs(devices.error().c_str(), stderr);
            std::fputc('\n', stderr);
            return 1;
        }
        Json listing = Json::object();
        listing["backend"] = backend->name();
        listing["devices"] = devices_json(*devices);
        emit_event_to(stdout, listing);
        return 0;
    }
    std::fputs(kUsageLine, stderr);
    std::fputc('\n', stderr);
    return 2;
}

}  // namespace corvane::audio
