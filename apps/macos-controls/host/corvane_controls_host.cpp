// corvane-controls-host: stands in for the system that shows a controls
// extension's control. It loads the plug-in, checks its API version and
// prints one JSON line per result on standard output; a failure's text goes
// to standard error with exit status 1, a usage error exits with 2.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls_host_api.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-controls-host PLUGIN describe\n"
    "       corvane-controls-host PLUGIN suggest\n"
    "       corvane-controls-host PLUGIN resolve ID...\n"
    "       corvane-controls-host PLUGIN value [--control ID] [--preview]\n"
    "       corvane-controls-host PLUGIN press [--control ID]\n";

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Kept apart from Failure so that main can answer with the usage text and exit status 2. Neither
// type derives from std::exception, so each needs its own handler.
struct UsageError {
    std::string text;
};

struct Failure {
    std::string text;
};

// Texts from the hub or the plug-in reach a terminal: control characters are
// shown as "?" so that none can steer it.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
        // cast keeps UTF-8 text whole: "é" (0xC3 0xA9) passes unchanged, while a newline becomes
        // "?".
        const unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7F) ? '?' : ch;
    }
    return out;
}

// Copies by length, so a NUL byte inside the text survives. Null data gives an empty string
// whatever the size says.
std::string toString(const CorvaneControlsText& text) {
    if (!text.data || text.size == 0) return {};
    return std::string(text.data, text.size);
}

// Borrows the string's storage, so the string must outlive the call that receives the view.
CorvaneControlsText view(const std::string& text) { return CorvaneControlsText{text.data(), text.size()}; }

void printLine(const nlohmann::json& line) {
    // Invalid UTF-8 is written as the replacement character, where the default handler would
    // throw. Indent -1 keeps the object on one line, and line breaks inside texts come out
    // escaped.
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

struct Command {
    std::string plugin;
    std::string name;
    std::vector<std::string> ids;
    std::optional<std::string> control;
    bool preview = false;
};

Command parse(int argc, char** argv) {
    if (argc < 3) throw UsageError{"missing PLUGIN or command"};
    Command command;
    command.plugin = argv[1];
    command.name = argv[2];
    // With argc == 3 both ends are equal and the list is empty.
    const std::vector<std::string> rest(argv + 3, argv + argc);
    if (command.name == "describe" || command.name == "suggest") {
        if (!rest.empty()) throw UsageError{command.name + " takes no arguments"};
    } else if (command.name == "resolve") {
        if (rest.empty()) throw UsageError{"resolve needs at least one ID"};
        command.ids = rest;
    } else if (command.name == "value" || command.name == "press") {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--control") {
                if (i + 1 >= rest.size()) throw UsageError{"--control needs an ID"};
                if (command.control) throw UsageError{"--control given twice"};
                // The increment steps over the ID, so it is not read as an option itself. For
                // "--control lamp --preview", i goes from 0 to 1 here and the loop continues at 2
                // with "--preview".
                command.control = rest[++i];
            } else if (rest[i] == "--preview" && command.name == "value") {
                // Repeating --preview changes nothing. For press it is rejected below as an
                // unknown argument.
                command.preview = true;
            } else {
                throw UsageError{"unknown argument: " + printable(rest[i])};
            }
        }
    } else {
        throw UsageError{"unknown command: " + printable(command.name)};
    }
    return command;
}

// A result returned to the plug-in when it goes out of scope.
class Result {
public:
    // Takes ownership of the result and throws Failure if it is null or not ok, so a constructed
    // Result always holds a success.
    Result(const CorvaneControlsExtensionV1& api, CorvaneControlsResult* result) : api_(api), result_(result) {
        if (!result_) throw Failure{"The controls extension ran out of memory"};
        if (!result_->ok) {
            // The text points into the result's storage, so it is copied before the release. The
            // release is explicit because the destructor does not run when a constructor throws.
            std::string text = toString(result_->error);
            release();
            throw Failure{text};
        }
    }
    ~Result() { release(); }
    // A copy would give the same result back to the plug-in twice.
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    const CorvaneControlsResult& operator*() const { return *result_; }
    const CorvaneControlsResult* operator->() const { return result_; }

private:
    void release() {
        if (result_) api_.release(result_);
        result_ = nullptr;
    }
    const CorvaneControlsExtensionV1& api_;
    CorvaneControlsResult* result_;
};

// An entity the host keeps between calls, as the system keeps a chosen one.
struct Entity {
    std::string id;
    std::string label;
    std::optional<std::string> icon;
    bool placeholder = false;

    // Copies every text, so the entity stays valid after the result it came from is released.
    static Entity from(const CorvaneControlsEntity& e) {
        Entity entity{toString(e.id), toString(e.label), std::nullopt, e.placeholder != 0};
        if (e.has_icon) entity.icon = toString(e.icon);
        return entity;
    }
    // The returned struct points into this entity's strings, so the entity must stay alive and
    // unchanged while it is used. The :: prefix is needed because this member hides the free
    // function view().
    CorvaneControlsEntity view() const {
        CorvaneControlsEntity e{};
        e.id = ::view(id);
        e.label = ::view(label);
        e.has_icon = icon ? 1 : 0;
        e.icon = icon ? ::view(*icon) : CorvaneControlsText{"", 0};
        e.placeholder = placeholder ? 1 : 0;
        return e;
    }
    nlohmann::json json() const {
        // A missing icon becomes null, while an empty one stays "". The placeholder flag is left
        // out here; the value command adds it itself.
        return {{"id", id}, {"label", label}, {"icon", icon ? nlohmann::json(*icon) : nlohmann::json()}};
    }
};

std::vector<Entity> entitiesOf(const CorvaneControlsResult& result) {
    std::vector<Entity> entities;
    // A count without an array is refused before the loop would read through the null pointer.
    if (result.entity_count > 0 && !result.entities) throw Failure{"The controls extension returned no entities"};
    for (std::size_t i = 0; i < result.entity_count; ++i) entities.push_back(Entity::from(result.entities[i]));
    return entities;
}

const CorvaneControlsExtensionV1& load(const std::string& path) {
    // The plug-in stays loaded until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() may return null, and building a string from null is undefined, so the path
        // stands in for the reason.
        const char* why = dlerror();
        throw Failure{"Cannot load the controls extension: " + std::string(why ? why : path)};
    }
    void* symbol = dlsym(handle, CORVANE_CONTROLS_ENTRY_POINT);
    if (!symbol) throw Failure{"Not a controls extension (no " CORVANE_CONTROLS_ENTRY_POINT "): " + path};
    const auto entry = reinterpret_cast<CorvaneControlsEntryPointV1>(symbol);
    const CorvaneControlsExtensionV1* api = entry();
    if (!api) throw Failure{"The controls extension offers no API table"};
    // Version and size are tested before any other member is read, since a smaller table might not
    // contain the later ones. A larger table is accepted.
    if (api->api_version != CORVANE_CONTROLS_API_VERSION || api->size < sizeof(CorvaneControlsExtensionV1)) {
        throw Failure{"The controls extension speaks API version " + std::to_string(api->api_version) +
                      "; this host needs version " + std::to_string(CORVANE_CONTROLS_API_VERSION)};
    }
    // Checked once here so that the other functions can call the pointers and print the texts
    // without null tests of their own.
    const bool complete = api->kind && api->display_name && api->description && api->configuration_intent_title &&
                          api->run_intent_title && api->control_parameter_title && api->entity_type_name &&
                          api->default_symbol && api->entities_for && api->suggested_entities &&
                          api->preview_value && api->current_value && api->run_intent && api->select_intent &&
                          api->release;
    if (!complete) throw Failure{"The controls extension's API table is incomplete"};
    return *api;
}

// The views borrow from ids, which the caller keeps alive for the call. The entities are copied
// out before the result is released on return.
std::vector<Entity> resolve(const CorvaneControlsExtensionV1& api, const std::vector<std::string>& ids) {
    std::vector<CorvaneControlsText> texts;
    for (const auto& id : ids) texts.push_back(view(id));
    Result result(api, api.entities_for(texts.data(), texts.size()));
    return entitiesOf(*result);
}

// The configuration the system would hold for a chosen control: the stored id
// turned back into an entity. An id the hub no longer lists fails, so a press
// never falls back to some other control.
std::optional<Entity> configuration(const CorvaneControlsExtensionV1& api, const std::optional<std::string>& id) {
    // No id means no configuration, which value() passes on as a null pointer, leaving the choice
    // to the plug-in.
    if (!id) return std::nullopt;
    auto entities = resolve(api, {*id});
    if (entities.empty()) throw Failure{"No Corvane control has the id \"" + printable(*id) + "\""};
    return entities.front();
}

struct Value {
    Entity control;
    std::string title;
    std::string systemImage;
};

Value value(const CorvaneControlsExtensionV1& api, const std::optional<Entity>& configured, bool preview) {
    // Declared at function level because argument points to it and it must last until the plug-in
    // call returns.
    CorvaneControlsEntity view{};
    if (configured) view = configured->view();
    const CorvaneControlsEntity* argument = configured ? &view : nullptr;
    Result result(api, preview ? api.preview_value(argument) : api.current_value(argument));
    auto entities = entitiesOf(*result);
    // A value is exactly one entity plus a button; none, several or a missing button fails.
    if (entities.size() != 1 || !result->has_button) throw Failure{"The controls extension returned no value"};
    return Value{entities.front(), toString(result->button_title), toString(result->button_system_image)};
}

int run(const Command& command) {
    const CorvaneControlsExtensionV1& api = load(command.plugin);
    if (command.name == "describe") {
        printLine({{"apiVersion", api.api_version},
                   {"kind", api.kind},
                   {"displayName", api.display_name},
                   {"description", api.description},
                   {"configurationIntent", api.configuration_intent_title},
                   {"runIntent", api.run_intent_title},
                   {"parameter", api.control_parameter_title},
                   {"entityType", api.entity_type_name},
                   {"defaultSymbol", api.default_symbol}});
    } else if (command.name == "suggest") {
        // An empty list prints nothing and still exits with 0.
        Result result(api, api.suggested_entities());
        for (const auto& entity : entitiesOf(*result)) printLine(entity.json());
    } else if (command.name == "resolve") {
        // Prints whatever entities come back. Unlike configuration(), an empty answer is not a
        // failure here.
        for (const auto& entity : resolve(api, command.ids)) printLine(entity.json());
    } else if (command.name == "value") {
        // With --control the id is resolved first even for a preview, so an unknown id fails
        // before preview_value is called.
        const Value v = value(api, configuration(api, command.control), command.preview);
        nlohmann::json control = v.control.json();
        control["placeholder"] = v.control.placeholder;
        printLine({{"control", control}, {"title", v.title}, {"systemImage", v.systemImage}});
    } else if (command.name == "press") {
        // What the button shows is what it runs.
        const Value v = value(api, configuration(api, command.control), false);
        // Borrows from v, which lives to the end of this block, and carries the placeholder flag
        // along to the intent.
        const CorvaneControlsEntity control = v.control.view();
        // A failed run throws here, so the "ran" line is printed only after success.
        Result result(api, api.run_intent(&control));
        printLine({{"ran", {{"id", v.control.id}, {"label", v.control.label}}}});
    }
    // Output is buffered, so a write error such as a full disk may only show at the flush; testing
    // the stream before it could report success for lost output. For press, the control has
    // already run by then.
    std::cout.flush();
    if (!std::cout) throw Failure{"Cannot write the result"};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    try {
        // Parsing comes before any loading, so a usage error never runs plug-in code.
        command = parse(argc, argv);
    } catch (const UsageError& error) {
        // Not filtered again: parse() has already passed the user's arguments through printable(),
        // and the usage text needs its line breaks.
        std::cerr << "corvane-controls-host: " << error.text << '\n' << kUsage;
        return kUsageError;
    }
    try {
        return run(command);
    } catch (const Failure& failure) {
        std::cerr << printable(failure.text) << '\n';
    } catch (const std::exception& error) {
        // Catches what the libraries throw, such as a failed allocation, and falls through to the
        // same exit status as a Failure.
        std::cerr << printable(error.what()) << '\n';
    }
    return kFailure;
}
