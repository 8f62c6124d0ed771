/*
 * Converts between the hub's JSON replies and the model types, and hashes the models. A reply text
 * is parsed once, then decoded from the outside in, with each level passing down its path so that
 * an error can name the exact member. Decoding is strict about types and required members but
 * ignores members it does not know. Any failure throws CorvaneControlDecodingError, so no
 * half-filled model reaches a caller. Encoding is the reverse and leaves out absent optionals.
 */
#include "CorvaneControlModels.h"

#include <functional>

#include <nlohmann/json.hpp>

namespace corvane::controls {

using nlohmann::json;

CorvaneControlDecodingError::CorvaneControlDecodingError(const std::string& what)
    : std::runtime_error(what) {}

namespace {

// Where in the reply a member sits, for the failure's text.
std::string memberPath(const std::string& parent, std::string_view key) {
    // Keys are quoted and joined with dots, and the list decoder adds the index: the id of the
    // fourth item reads "data"."items"[3]."id".
    std::string path = parent;
    if (!path.empty()) path += '.';
    path += '"';
    path += key;
    path += '"';
    return path;
}

// Every type and missing-member error goes through here. An empty path means the outermost value
// and is shown as "reply". A missing member is reported at the path of its parent, a wrongly typed
// one at its own.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw CorvaneControlDecodingError("Mac control reply could not be decoded: " +
                                      (path.empty() ? std::string("reply") : path) + ": " + problem);
}

const char* typeName(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "a number";
        // Reached by the library's binary and discarded kinds, which a successfully parsed text
        // does not contain.
        default: return "not a JSON value";
    }
}

void requireObject(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, std::string("expected an object, found ") + typeName(value));
}

// A member that is absent or null reads as nothing; callers decide whether
// that is allowed.
const json* member(const json& object, std::string_view key) {
    // The object must have passed requireObject first. The returned pointer refers into `object`
    // and is valid only as long as that lives unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string requiredString(const json& object, std::string_view key, const std::string& path) {
    const json* value = member(object, key);
    // A null member also ends here and is reported as missing, because member() does not tell the
    // two apart.
    if (!value) fail(path, "missing \"" + std::string(key) + "\"");
    if (!value->is_string())
        fail(memberPath(path, key), std::string("expected a string, found ") + typeName(*value));
    return value->get<std::string>();
}

bool requiredBool(const json& object, std::string_view key, const std::string& path) {
    const json* value = member(object, key);
    if (!value) fail(path, "missing \"" + std::string(key) + "\"");
    // Only true and false qualify; 0, 1 and "true" are refused rather than converted.
    if (!value->is_boolean())
        fail(memberPath(path, key), std::string("expected a boolean, found ") + typeName(*value));
    return value->get<bool>();
}

// Optional means that the member may be absent or null. One that is present with another type
// still fails the whole reply.
std::optional<std::string> optionalString(const json& object, std::string_view key, const std::string& path) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string())
        fail(memberPath(path, key), std::string("expected a string, found ") + typeName(*value));
    return value->get<std::string>();
}

std::optional<bool> optionalBool(const json& object, std::string_view key, const std::string& path) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean())
        fail(memberPath(path, key), std::string("expected a boolean, found ") + typeName(*value));
    return value->get<bool>();
}

// A toggle that is present must state "capable"; the current state and the commands may be
// missing.
CorvaneControlToggle decodeToggleAt(const json& value, const std::string& path) {
    requireObject(value, path);
    CorvaneControlToggle toggle;
    toggle.capable = requiredBool(value, "capable", path);
    toggle.isOn = optionalBool(value, "isOn", path);
    toggle.onCommand = optionalString(value, "onCommand", path);
    toggle.offCommand = optionalString(value, "offCommand", path);
    return toggle;
}

// Members are read in a fixed order, so with several faults the first one in this order is the one
// reported.
CorvaneControlItem decodeItemAt(const json& value, const std::string& path) {
    requireObject(value, path);
    CorvaneControlItem item;
    item.id = requiredString(value, "id", path);
    item.label = requiredString(value, "label", path);
    item.kind = requiredString(value, "kind", path);
    item.deviceId = optionalString(value, "deviceId", path);
    item.programId = optionalString(value, "programId", path);
    item.macroId = optionalString(value, "macroId", path);
    item.command = optionalString(value, "command", path);
    item.icon = optionalString(value, "icon", path);
    item.available = optionalBool(value, "available", path);
    item.unavailableReason = optionalString(value, "unavailableReason", path);
    item.requiresConfirmation = optionalBool(value, "requiresConfirmation", path);
    // An absent or null toggle leaves the field unset, while a malformed one rejects the item and
    // with it the whole list.
    if (const json* toggle = member(value, "toggle")) item.toggle = decodeToggleAt(*toggle, memberPath(path, "toggle"));
    return item;
}

CorvaneControlListData decodeListDataAt(const json& value, const std::string& path) {
    requireObject(value, path);
    const json* items = member(value, "items");
    // Data without "items" is an error, in contrast to an empty array, which gives an empty list.
    if (!items) fail(path, "missing \"items\"");
    const std::string itemsPath = memberPath(path, "items");
    if (!items->is_array()) fail(itemsPath, std::string("expected an array, found ") + typeName(*items));
    CorvaneControlListData data;
    // One bad item fails the list; none is skipped. Order and duplicates are kept as the hub sent
    // them.
    data.items.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i)
        data.items.push_back(decodeItemAt((*items)[i], itemsPath + "[" + std::to_string(i) + "]"));
    return data;
}

// Parses without the library's exceptions, so callers see only this module's error type for bad
// text. A body of "null" is valid JSON and passes here, then fails in requireObject.
json parseBody(std::string_view body) {
    json parsed = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // A discarded value is how the library marks a failed parse in this mode.
    if (parsed.is_discarded()) {
        throw CorvaneControlDecodingError(body.empty() ? "Mac control reply could not be decoded: the reply is empty"
                                                       : "Mac control reply could not be decoded: the reply is not JSON");
    }
    return parsed;
}

// The result depends on the order of the calls, so fields must be mixed in the same order every
// time.
void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
    // Presence is mixed in before the value, so an absent flag and one that is false feed
    // different input. Absent fields add a step too, which keeps the same text in onCommand and in
    // offCommand apart.
    hashCombine(seed, value.has_value() ? 1u : 0u);
    if (value) hashCombine(seed, std::hash<T>{}(*value));
}

}  // namespace

// The public decoders start with an empty path, so their errors name members relative to the value
// passed in.
CorvaneControlToggle decodeToggle(const json& value) { return decodeToggleAt(value, ""); }
CorvaneControlItem decodeItem(const json& value) { return decodeItemAt(value, ""); }
CorvaneControlListData decodeListData(const json& value) { return decodeListDataAt(value, ""); }

// Status and message are required even on failure, since the client uses the message as its error
// text.
CorvaneControlListResponse decodeListResponse(const json& value) {
    requireObject(value, "");
    CorvaneControlListResponse response;
    response.status = requiredBool(value, "status", "");
    response.message = requiredString(value, "message", "");
    // Decoded whatever the status says, so malformed data is a decoding error even in a reply that
    // reports a failure.
    if (const json* data = member(value, "data")) response.data = decodeListDataAt(*data, memberPath("", "data"));
    return response;
}

// A "data" member in a run reply is ignored, not refused.
CorvaneControlRunResponse decodeRunResponse(const json& value) {
    requireObject(value, "");
    CorvaneControlRunResponse response;
    response.status = requiredBool(value, "status", "");
    response.message = requiredString(value, "message", "");
    return response;
}

CorvaneControlListResponse decodeListReply(std::string_view body) { return decodeListResponse(parseBody(body)); }
CorvaneControlRunResponse decodeRunReply(std::string_view body) { return decodeRunResponse(parseBody(body)); }

// ordered_json keeps the order of insertion, so the order of these assignments is the order of the
// keys in the output. Absent optionals are omitted rather than written as null; decoding reads
// both as nothing.
nlohmann::ordered_json encode(const CorvaneControlToggle& toggle) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["capable"] = toggle.capable;
    if (toggle.isOn) out["isOn"] = *toggle.isOn;
    if (toggle.onCommand) out["onCommand"] = *toggle.onCommand;
    if (toggle.offCommand) out["offCommand"] = *toggle.offCommand;
    return out;
}

// A new field must be added here, in decodeItemAt and in hashValue, or it is lost when an item is
// encoded and decoded again.
nlohmann::ordered_json encode(const CorvaneControlItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = item.id;
    out["label"] = item.label;
    out["kind"] = item.kind;
    if (item.deviceId) out["deviceId"] = *item.deviceId;
    if (item.programId) out["programId"] = *item.programId;
    if (item.macroId) out["macroId"] = *item.macroId;
    if (item.command) out["command"] = *item.command;
    if (item.icon) out["icon"] = *item.icon;
    if (item.available) out["available"] = *item.available;
    if (item.unavailableReason) out["unavailableReason"] = *item.unavailableReason;
    if (item.requiresConfirmation) out["requiresConfirmation"] = *item.requiresConfirmation;
    if (item.toggle) out["toggle"] = encode(*item.toggle);
    return out;
}

nlohmann::ordered_json encode(const CorvaneControlListData& data) {
    // Started as an explicit array, because a default value would be null and an empty list would
    // then encode as null, which decodeListDataAt refuses.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : data.items) items.push_back(encode(item));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["items"] = std::move(items);
    return out;
}

nlohmann::ordered_json encode(const CorvaneControlListResponse& response) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = response.status;
    out["message"] = response.message;
    // Absent data and an empty list stay distinct: the first writes no "data" key, the second
    // writes {"items":[]}.
    if (response.data) out["data"] = encode(*response.data);
    return out;
}

nlohmann::ordered_json encode(const CorvaneControlRunResponse& response) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = response.status;
    out["message"] = response.message;
    return out;
}

// Fit for hash tables within one process only, as std::hash promises no equal values between runs
// or libraries.
std::size_t hashValue(const CorvaneControlToggle& toggle) {
    std::size_t seed = std::hash<bool>{}(toggle.capable);
    hashOptional(seed, toggle.isOn);
    hashOptional(seed, toggle.onCommand);
    hashOptional(seed, toggle.offCommand);
    return seed;
}

// Covers every field that decodeItemAt fills, so items that differ in just one of them normally
// hash differently.
std::size_t hashValue(const CorvaneControlItem& item) {
    std::size_t seed = std::hash<std::string>{}(item.id);
    hashCombine(seed, std::hash<std::string>{}(item.label));
    hashCombine(seed, std::hash<std::string>{}(item.kind));
    hashOptional(seed, item.deviceId);
    hashOptional(seed, item.programId);
    hashOptional(seed, item.macroId);
    hashOptional(seed, item.command);
    hashOptional(seed, item.icon);
    hashOptional(seed, item.available);
    hashOptional(seed, item.unavailableReason);
    hashOptional(seed, item.requiresConfirmation);
    // Written out instead of using hashOptional, which needs a std::hash for the type; the toggle
    // is hashed by the overload above. The steps are the same: presence first, then the value.
    hashCombine(seed, item.toggle.has_value() ? 1u : 0u);
    if (item.toggle) hashCombine(seed, hashValue(*item.toggle));
    return seed;
}

}  // namespace corvane::controls
