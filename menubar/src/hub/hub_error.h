// Errors and results of the hub connection layer.
//
// An error is a plain value: a domain, an integer code and the text shown to
// the user. Our own failures use the domain "CorvaneMenuBar"; failures of the
// network stack and of the JSON reader keep their own domain, code and text.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace corvane::menubar {

// Domain of the menu-bar application's own errors.
inline constexpr const char* kMenuBarErrorDomain = "CorvaneMenuBar";
// Domain of failures of the network stack (QNetworkReply). Codes are
// QNetworkReply::NetworkError values, except cancellation (kCancelledErrorCode)
// and the idle time-out (kTimedOutErrorCode), which get the URL-loading codes.
inline constexpr const char* kUrlErrorDomain = "QNetworkReply";
// Domain of JSON reader failures; codes are QJsonParseError::ParseError values.
inline constexpr const char* kJsonErrorDomain = "QJsonParseError";

inline constexpr int kCancelledErrorCode = -999;
inline constexpr int kTimedOutErrorCode = -1001;

// Codes of the "CorvaneMenuBar" domain.
enum class MenuBarErrorCode : int {
    BadUrl = 1,              // "Bad Mac control URL"
    RequestFailed = 2,       // "Mac control request failed"
    HubRefused = 3,          // the hub's own "message"
    TokenMissing = 4,        // "Mac control token is missing"
    IconUndecodable = 5,     // "App icon could not be decoded"
    StreamFailed = 6,        // "Mac control stream failed" (also the power-action texts)
    StreamDisconnected = 7,  // "Mac control stream disconnected"
};

class HubError {
public:
    HubError() = default;
    HubError(QString domain, int code, QString description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    // An error of the "CorvaneMenuBar" domain with the given code and text.
    static HubError menuBar(MenuBarErrorCode code, QString description);
    // An error of the "CorvaneMenuBar" domain with the standard text of its code
    // (codes 1, 2, 4, 5, 6 and 7; code 3 falls back to "Mac control request failed").
    static HubError menuBar(MenuBarErrorCode code);
    // The error of an operation that was cancelled.
    static HubError cancelled();
    // The error of a request that saw no data for its idle time-out.
    static HubError timedOut();

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    // The human-readable text callers show.
    const QString& description() const { return description_; }

    bool is(MenuBarErrorCode code) const;

    friend bool operator==(const HubError&, const HubError&) = default;

private:
    QString domain_;
    int code_ = 0;
    QString description_;
};

// The outcome of an operation: a value or an error.
template <typename T>
class HubResult {
public:
    HubResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}     // NOLINT
    HubResult(HubError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const HubError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, HubError> state_;
};

template <>
class HubResult<void> {
public:
    HubResult() = default;
    HubResult(HubError error) : error_(std::move(error)) {}  // NOLINT

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const HubError& error() const { return *error_; }

private:
    std::optional<HubError> error_;
};

}  // namespace corvane::menubar
