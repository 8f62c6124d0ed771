// The extension's own client of the hub's mac-control HTTP API: GET "items"
// and POST "items/{id}/run". It keeps no state between requests: the token is
// searched for again on every request and nothing is cached.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaneControlModels.h"

namespace corvane::controls {

// The application group shared with the menu-bar application; its container
// holds "mac-control-token".
inline constexpr std::string_view kDefaultGroupIdentifier = "group.os.corvane.mac-control";
inline constexpr std::string_view kDefaultBaseURL = "http://127.0.0.1:8080/app/os/mac-control/";
// Token files larger than this are not tokens; they are not read.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;
// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

// The failures the client raises itself. Its what() is the text the system
// receives with a failed operation.
class CorvaneControlClientError : public std::exception {
public:
    enum class Kind { requestFailed, missingToken, badURL };

    static CorvaneControlClientError requestFailed(std::string text);
    static CorvaneControlClientError missingToken();
    static CorvaneControlClientError badURL();

    Kind kind() const { return kind_; }
    const std::string& description() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    CorvaneControlClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// A failure of the HTTP transport (no connection, time-out, oversized reply),
// carrying the transport's own text.
class CorvaneControlTransportError : public std::runtime_error {
public:
    explicit CorvaneControlTransportError(const std::string& what) : std::runtime_error(what) {}
};

// What the query and the intents need of a client; tests substitute a fake.
class CorvaneControlService {
public:
    virtual ~CorvaneControlService() = default;
    virtual std::vector<CorvaneControlItem> listItems() const = 0;
    virtual void runItem(const std::string& id, bool confirm) const = 0;
};

class CorvaneControlClient final : public CorvaneControlService {
public:
    // Reads CORVANE_MAC_CONTROL_BASE_URL, CORVANE_MAC_CONTROL_TOKEN_FILE and
    // CORVANE_MAC_CONTROL_APP_GROUP from the process environment.
    CorvaneControlClient();

    const std::string& baseURL() const { return baseURL_; }
    const std::optional<std::string>& tokenFile() const { return tokenFile_; }
    const std::string& groupIdentifier() const { return groupIdentifier_; }

    std::vector<CorvaneControlItem> listItems() const override;
    void runItem(const std::string& id, bool confirm) const override;

private:
    std::string token() const;
    std::string itemsURL() const;
    std::string runURL(const std::string& id) const;

    std::string baseURL_;
    std::optional<std::string> tokenFile_;
    std::string groupIdentifier_;
};

// Helpers with no state, public so tests reach them directly.
namespace detail {

// The base URL text as configured: a trailing "/" added; a text that is not a
// well-formed URI reference gives the default.
std::string normalizedBaseURL(const std::optional<std::string>& configured);

// One path segment: everything but ASCII letters, digits and
// ! $ & ' ( ) * + , - . : = _ ~ @ is percent-encoded, "/" included. Returns
// nothing for "", "." and "..", which cannot name an item as one segment.
std::optional<std::string> encodePathSegment(std::string_view id);

// `relative` (already encoded, no dot segments) appended below the base
// path. Only http and https URLs with a host qualify; query and fragment of
// the base are dropped. Nothing when the base does not qualify.
std::optional<std::string> resolveBelowBase(const std::string& base, const std::string& relative);

// The trimmed token in a file, or nothing when the path is not a regular
// file, is larger than kMaxTokenFileBytes, is not UTF-8, is blank, or holds a
// control character inside (it would not fit in one header line).
std::optional<std::string> readToken(const std::string& path);

// The container folder of an application group: the group id under the XDG
// data home. Nothing when neither XDG_DATA_HOME nor HOME gives a place.
std::optional<std::string> groupContainerPath(const std::string& groupIdentifier);

std::optional<std::string> homeDirectory();

}  // namespace detail

}  // namespace corvane::controls
