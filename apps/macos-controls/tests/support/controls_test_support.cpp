#include "controls_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace corvane::controls::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-controls-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& contents) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

void isolateEnvironment(ScopedEnv& env, const TempDir& dir) {
    env.set("HOME", dir.path() + "/home");
    env.set("XDG_DATA_HOME", dir.path() + "/data");
    env.set("CORVANE_MAC_CONTROL_BASE_URL", std::nullopt);
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", std::nullopt);
    env.set("CORVANE_MAC_CONTROL_APP_GROUP", std::nullopt);
}

namespace {

class FakeClient final : public CorvaneControlService {
public:
    explicit FakeClient(FakeControlHub& hub) : hub_(hub) {}
    std::vector<CorvaneControlItem> listItems() const override {
        ++hub_.listCalls;
        if (hub_.listFailure) std::rethrow_exception(hub_.listFailure);
        return hub_.items;
    }
    void runItem(const std::string& id, bool confirm) const override {
        hub_.runs.push_back({id, confirm});
        if (hub_.runFailure) std::rethrow_exception(hub_.runFailure);
    }

private:
    FakeControlHub& hub_;
};

}  // namespace

CorvaneControlClientFactory FakeControlHub::factory() {
    return [this]() -> std::unique_ptr<CorvaneControlService> {
        ++clientsMade;
        return std::make_unique<FakeClient>(*this);
    };
}

CorvaneControlItem makeItem(std::string id, std::optional<bool> available, std::optional<std::string> icon) {
    CorvaneControlItem item;
    item.label = "Label " + id;
    item.id = std::move(id);
    item.kind = "scene";
    item.available = available;
    item.icon = std::move(icon);
    return item;
}

}  // namespace corvane::controls::testing
