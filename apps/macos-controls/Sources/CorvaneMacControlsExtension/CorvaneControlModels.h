// The fixed records in which the extension receives the hub's replies.
//
// Unlike the menu-bar application, the extension decodes strictly: a required
// member that is missing, null or of the wrong type fails the whole reply, and
// so does a present optional member of the wrong type. Members the records do
// not name are ignored.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane::controls {

// A reply that is not the expected record. Its text names the first member
// that failed, e.g. `"data"."items"[2]: missing "kind"`.
class CorvaneControlDecodingError : public std::runtime_error {
public:
    explicit CorvaneControlDecodingError(const std::string& what);
};

struct CorvaneControlToggle {
    bool capable = false;
    std::optional<bool> isOn;
    std::optional<std::string> onCommand;
    std::optional<std::string> offCommand;

    bool operator==(const CorvaneControlToggle&) const = default;
};

struct CorvaneControlItem {
    std::string id;
    std::string label;
    std::string kind;
    std::optional<std::string> deviceId;
    std::optional<std::string> programId;
    std::optional<std::string> macroId;
    std::optional<std::string> command;
    std::optional<std::string> icon;
    std::optional<bool> available;
    std::optional<std::string> unavailableReason;
    std::optional<bool> requiresConfirmation;
    std::optional<CorvaneControlToggle> toggle;

    bool operator==(const CorvaneControlItem&) const = default;
};

struct CorvaneControlListData {
    std::vector<CorvaneControlItem> items;
};

struct CorvaneControlListResponse {
    bool status = false;
    std::string message;
    std::optional<CorvaneControlListData> data;
};

struct CorvaneControlRunResponse {
    bool status = false;
    std::string message;
};

// Decoding from parsed JSON; every function throws CorvaneControlDecodingError.
CorvaneControlToggle decodeToggle(const nlohmann::json& value);
CorvaneControlItem decodeItem(const nlohmann::json& value);
CorvaneControlListData decodeListData(const nlohmann::json& value);
CorvaneControlListResponse decodeListResponse(const nlohmann::json& value);
CorvaneControlRunResponse decodeRunResponse(const nlohmann::json& value);

// Decoding a reply body: text that is not JSON fails like a wrong record.
CorvaneControlListResponse decodeListReply(std::string_view body);
CorvaneControlRunResponse decodeRunReply(std::string_view body);

// Encoding back with the same member names: required members always, optional
// members only when present, in declaration order.
nlohmann::ordered_json encode(const CorvaneControlToggle& toggle);
nlohmann::ordered_json encode(const CorvaneControlItem& item);
nlohmann::ordered_json encode(const CorvaneControlListData& data);
nlohmann::ordered_json encode(const CorvaneControlListResponse& response);
nlohmann::ordered_json encode(const CorvaneControlRunResponse& response);

// Hashes over the same fields as equality.
std::size_t hashValue(const CorvaneControlToggle& toggle);
std::size_t hashValue(const CorvaneControlItem& item);

}  // namespace corvane::controls

template <>
struct std::hash<corvane::controls::CorvaneControlToggle> {
    std::size_t operator()(const corvane::controls::CorvaneControlToggle& t) const {
        return corvane::controls::hashValue(t);
    }
};
template <>
struct std::hash<corvane::controls::CorvaneControlItem> {
    std::size_t operator()(const corvane::controls::CorvaneControlItem& i) const {
        return corvane::controls::hashValue(i);
    }
};
