// Helpers for the controls extension's tests: private temporary folders,
// scoped environment variables and a scripted fake of the hub client.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CorvaneControlIntents.h"

namespace corvane::controls::testing {

// A folder of our own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `contents` to `relative`, creating the folders above it.
    std::string write(const std::string& relative, const std::string& contents) const;

private:
    std::string path_;
};

// Sets (or with nullopt, removes) environment variables and restores the
// previous values when it goes out of scope.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Environment for a client that finds nothing by accident: HOME and the XDG
// data home point into `dir`, and the three CORVANE_MAC_CONTROL_ variables
// are removed.
void isolateEnvironment(ScopedEnv& env, const TempDir& dir);

// A hub client whose answers are scripted; every client the factory makes
// shares one script and one record.
class FakeControlHub {
public:
    struct Run {
        std::string id;
        bool confirm;
    };

    std::vector<CorvaneControlItem> items;
    std::exception_ptr listFailure;  // thrown by listItems() when set
    std::exception_ptr runFailure;   // thrown by runItem() when set

    int clientsMade = 0;
    int listCalls = 0;
    std::vector<Run> runs;

    CorvaneControlClientFactory factory();
};

// An item with the required members and the given availability.
CorvaneControlItem makeItem(std::string id, std::optional<bool> available = true,
                            std::optional<std::string> icon = std::nullopt);

}  // namespace corvane::controls::testing

namespace corvane::controls::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` with the current environment and collects both outputs.
ProcessResult runProcess(const std::vector<std::string>& argv);

// A path from the environment the tests run in, e.g. CORVANE_CONTROLS_HOST.
std::string requiredEnv(const char* name);

}  // namespace corvane::controls::testing
