/*
 * Talks to the hub over libcurl and turns each failure into an exception. The base URL, token file
 * and group id are taken from the environment once, at construction, while the token is searched
 * for in files at every request. A request builds its URL first, then finds the token, sends both
 * through one shared function, checks the HTTP status and only then decodes the body and checks
 * the status the hub put in it. The helpers that return nothing leave it to the client's private
 * methods to choose which error that becomes.
 */
#include "CorvaneControlClient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace corvane::controls {

CorvaneControlClientError CorvaneControlClientError::requestFailed(std::string text) {
    return CorvaneControlClientError(Kind::requestFailed, std::move(text));
}
CorvaneControlClientError CorvaneControlClientError::missingToken() {
    return CorvaneControlClientError(Kind::missingToken, "Mac control token is missing");
}
CorvaneControlClientError CorvaneControlClientError::badURL() {
    return CorvaneControlClientError(Kind::badURL, "Bad Mac control URL");
}

namespace {

// An unset variable gives nothing, while one set to an empty text gives an empty string; callers
// treat the two differently. The value is copied because a later change of the environment may
// invalidate the pointer from getenv.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Plain ASCII ranges rather than std::isalnum, so the answer does not depend on the locale and
// bytes from 0x80 up never count.
bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that may stand unencoded somewhere in a URI reference.
bool isURIChar(unsigned char c) {
    if (isAlnum(c)) return true;
    // strchr also matches the terminating NUL of the list, hence the extra test. "%" is left out
    // on purpose: normalizedBaseURL accepts it only with two hex digits after it.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr && c != '\0';
}

// Decodes one UTF-8 sequence at `i`; false on malformed input (overlong forms,
// surrogates and values above U+10FFFF included).
bool decodeUTF8(std::string_view text, std::size_t& i, char32_t& out) {
    // The index is advanced only on success, so after a failure `i` still points at the bad
    // sequence. The caller must make sure that `i` is inside the text, since the lead byte is read
    // unchecked.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of
        // ASCII.
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        value = (value << 6) | (c & 0x3F);
    }
    // These forms pass the bit patterns above and show only in the value: E0 80 80 gives 0
    // (overlong), ED A0 80 gives 0xD800 (a surrogate) and F4 90 80 80 gives 0x110000 (too large).
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return false;
    out = value;
    i += length;
    return true;
}

// White space and line breaks in the Unicode sense (separators, the ASCII
// controls TAB..CR and NEL).
bool isWhitespaceOrNewline(char32_t c) {
    // The range from U+2000 ends at U+200A, so the zero-width space U+200B is not trimmed and
    // stays part of a token.
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The token without surrounding white space, or nothing when the text is not
// UTF-8 or is blank.
std::optional<std::string> trimmedToken(std::string_view text) {
    // Trimming works on whole characters, as some white space takes several bytes (U+00A0 is C2
    // A0). Each entry keeps its byte span so that the result can be cut from the original text.
    struct Char {
        std::size_t begin, end;
        char32_t value;
    };
    std::vector<Char> chars;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t begin = i;
        char32_t value;
        if (!decodeUTF8(text, i, value)) return std::nullopt;
        chars.push_back({begin, i, value});
    }
    std::size_t first = 0, last = chars.size();
    while (first < last && isWhitespaceOrNewline(chars[first].value)) ++first;
    while (last > first && isWhitespaceOrNewline(chars[last - 1].value)) --last;
    // Covers both an empty text, where no character was collected, and one that was white space
    // throughout.
    if (first == last) return std::nullopt;
    // For two spaces, "ab" and a line feed, first is 2 and last is 4, so bytes 2 up to 4 are kept:
    // "ab".
    return std::string(text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
}

// Global initialisation runs once per process, even with several threads calling. The result is
// kept, so after a failure every later call throws too and no second attempt is made.
void ensureCurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw CorvaneControlTransportError(curl_easy_strerror(result));
}

struct HttpReply {
    long status = 0;
    std::string body;
};

// What collectBody needs and leaves behind. libcurl reports either deliberate stop as the same
// write error, so the two flags tell send() which one it was.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    bool tooLarge = false;
    bool statusRefused = false;
};

// The write callback, called once per received chunk. Returning fewer bytes than were offered
// makes libcurl abort the transfer, which is how both refusals below stop it early.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // A failed status is reported without its body, so none is read.
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        transfer->statusRefused = true;
        return 0;
    }
    // Checked before the chunk is added, so the body never grows past the limit; a reply of
    // exactly kMaxReplyBytes is still accepted.
    if (transfer->body.size() + bytes > kMaxReplyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request with exactly the token and the content type as our headers.
// Redirects are not followed, no proxy sees the token, and only HTTP(S) is
// spoken. Transport failures throw; any HTTP status is returned.
HttpReply send(const std::string& url, const std::string& token, const std::string* postBody) {
    ensureCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw CorvaneControlTransportError("Mac control request could not be prepared");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto addHeader = [&](const std::string& line) {
        // On failure the old list is untouched and still owned by `headers`. On success the result
        // is normally the same head pointer, so ownership must be released before the reset;
        // resetting alone would free the list just extended.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        (void)headers.release();
        headers.reset(next);
    };
    // The token goes into the line as it is. This relies on readToken refusing control characters,
    // since a line break here would start another header.
    addHeader("X-Mac-Control-Token: " + token);
    addHeader("Content-Type: application/json");
    // curl adds these by default; the hub gets only our two fields.
    addHeader("Accept:");
    // A name with nothing after the colon tells libcurl to leave that header out.
    addHeader("Expect:");

    Transfer transfer;
    transfer.curl = curl.get();
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when other threads are running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps only the pointer, so the list must live until the transfer is over. The same
    // holds for the error buffer, `transfer` and the POST body.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // An idle time-out of 60 s: connecting, and any stretch without data.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    // Aborts when the speed stays below 1 byte per second for 60 seconds. There is no limit on the
    // total time, so a slow reply that keeps moving may take longer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    if (postBody) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The size is given explicitly, so libcurl does not measure the body as a C string.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode result = curl_easy_perform(c);
    HttpReply reply;
    // Read even after an error, because a refused status ends in a write error yet must reach the
    // caller. It stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // A refused status is returned as a normal reply with an empty body. A failed status that has
    // no body never reaches collectBody and comes back the same way, so callers test the range
    // themselves.
    if (result != CURLE_OK && !transfer.statusRefused) {
        if (transfer.tooLarge) throw CorvaneControlTransportError("Mac control reply is too large");
        // The buffer holds the more detailed text, but libcurl does not fill it for every error;
        // the generic text stands in then.
        throw CorvaneControlTransportError(errorText[0] ? errorText : curl_easy_strerror(result));
    }
    reply.body = std::move(transfer.body);
    return reply;
}

}  // namespace

namespace detail {

// The added "/" makes resolveBelowBase keep the last segment of the configured path. One bad
// character rejects the whole text in favour of the default; scheme and host are not checked here
// but in resolveBelowBase.
std::string normalizedBaseURL(const std::optional<std::string>& configured) {
    std::string text = configured.value_or(std::string(kDefaultBaseURL));
    if (text.empty() || text.back() != '/') text += '/';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // An escape needs two hex digits. A text ending in "a%2" becomes "a%2/" above, where
            // "/" is no hex digit, so the default is used.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::string(kDefaultBaseURL);
        } else if (!isURIChar(c)) {
            return std::string(kDefaultBaseURL);
        }
    }
    return text;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "lamp/1 é" gives
// "lamp%2F1%20%C3%A9". A "%" in the id is encoded as well, so "a%2F" gives "a%252F" and reaches
// the hub as the literal text.
std::optional<std::string> encodePathSegment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, so the string does not grow again in
    // the loop.
    out.reserve(id.size() * 3);
    for (const char ch : id) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || (c != '\0' && std::strchr("!$&'()*+,-.:=_~@", c) != nullptr)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// Splits the base with curl's URL parser, reduces it to its origin and joins the new path as text.
// A base path of "/app/x/" with "items" gives "/app/x/items", while "/app/x" gives "/app/items".
std::optional<std::string> resolveBelowBase(const std::string& base, const std::string& relative) {
    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    struct TextDeleter {
        void operator()(char* p) const { curl_free(p); }
    };
    using Text = std::unique_ptr<char, TextDeleter>;
    // curl allocates the text it hands out and it must go back through curl_free, so it is copied
    // into a string here. A part the URL lacks reads as nothing.
    const auto part = [](CURLU* u, CURLUPart which) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
        Text owned(raw);
        return std::string(owned.get());
    };

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw std::bad_alloc();
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    std::string path = part(url.get(), CURLUPART_PATH).value_or("/");
    // Merge as a relative reference would: drop the last segment of the base
    // path. The base normally ends in "/", so nothing is dropped.
    const auto slash = path.rfind('/');
    path = (slash == std::string::npos) ? "/" : path.substr(0, slash + 1);
    path += relative;
    // The origin comes from curl; the path is joined as text so that curl
    // does not rewrite the escapes of the appended segment.
    if (curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    // With the path reset to "/", the URL now ends in exactly that slash. It is removed because
    // `path` begins with its own.
    auto origin = part(url.get(), CURLUPART_URL);
    if (!origin || origin->empty() || origin->back() != '/') return std::nullopt;
    origin->pop_back();
    return *origin + path;
}

std::optional<std::string> readToken(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Non-blocking so that a FIFO in the token's place cannot stall the open;
    // anything but a regular file is then refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every return below, including the early refusals.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Refuses a large file before any of it is read; one of exactly kMaxTokenFileBytes passes.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxTokenFileBytes) return std::nullopt;

    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data came; that is no failure, so it is
            // tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // The file may grow after fstat; the bound holds regardless.
        if (text.size() > kMaxTokenFileBytes) return std::nullopt;
    }
    auto token = trimmedToken(text);
    if (!token) return std::nullopt;
    // Runs after trimming, so a final line break in the file does no harm, while a line break or
    // TAB inside the token rejects it. Bytes from 0x80 up are allowed.
    for (const char ch : *token) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return token;
}

// HOME wins when it is set and not empty; otherwise the user database is asked for the real user's
// entry.
std::optional<std::string> homeDirectory() {
    if (auto home = environment("HOME"); home && !home->empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, so a fixed size is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    // pw_dir points into `buffer`, so the text must be copied before the function returns.
    return std::string(found->pw_dir);
}

std::optional<std::string> groupContainerPath(const std::string& groupIdentifier) {
    // The group id names one folder; it never walks elsewhere.
    if (groupIdentifier.empty() || groupIdentifier == "." || groupIdentifier == ".." ||
        groupIdentifier.find('/') != std::string::npos || groupIdentifier.find('\0') != std::string::npos)
        return std::nullopt;
    std::string dataHome;
    // A relative XDG_DATA_HOME is ignored as if unset, and the folder below the home directory is
    // used.
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        dataHome = *xdg;
    } else if (auto home = homeDirectory()) {
        dataHome = *home + "/.local/share";
    } else {
        return std::nullopt;
    }
    return dataHome + "/" + groupIdentifier;
}

}  // namespace detail

// The default group applies only when the variable is unset. Set but empty, it gives an empty id,
// which groupContainerPath refuses, so token() skips that place.
CorvaneControlClient::CorvaneControlClient()
    : baseURL_(detail::normalizedBaseURL(environment("CORVANE_MAC_CONTROL_BASE_URL"))),
      tokenFile_(environment("CORVANE_MAC_CONTROL_TOKEN_FILE")),
      groupIdentifier_(environment("CORVANE_MAC_CONTROL_APP_GROUP").value_or(std::string(kDefaultGroupIdentifier))) {}

// Tries the configured file, then the group container, then the home folder; the first usable
// token wins. A file that is absent, blank or malformed is not an error by itself but passes the
// search on, so a wrong configured path can go unnoticed while a later place has a token.
std::string CorvaneControlClient::token() const {
    if (tokenFile_) {
        if (auto token = detail::readToken(*tokenFile_)) return *token;
    }
    if (auto container = detail::groupContainerPath(groupIdentifier_)) {
        if (auto token = detail::readToken(*container + "/mac-control-token")) return *token;
    }
    if (auto home = detail::homeDirectory()) {
        if (auto token = detail::readToken(*home + "/.corvane/mac-control/token")) return *token;
    }
    throw CorvaneControlClientError::missingToken();
}

std::string CorvaneControlClient::itemsURL() const {
    auto url = detail::resolveBelowBase(baseURL_, "items");
    if (!url) throw CorvaneControlClientError::badURL();
    return *url;
}

// The id is encoded before it is joined, so a "/" in it cannot add path segments: "a b" gives
// "items/a%20b/run". An id that cannot be a segment is reported as a bad URL, before any token is
// read.
std::string CorvaneControlClient::runURL(const std::string& id) const {
    auto segment = detail::encodePathSegment(id);
    if (!segment) throw CorvaneControlClientError::badURL();
    auto url = detail::resolveBelowBase(baseURL_, "items/" + *segment + "/run");
    if (!url) throw CorvaneControlClientError::badURL();
    return *url;
}

std::vector<CorvaneControlItem> CorvaneControlClient::listItems() const {
    // The URL comes first, so an unusable base is reported as badURL even when the token is
    // missing too.
    const std::string url = itemsURL();
    const std::string tokenText = token();
    HttpReply reply = send(url, tokenText, nullptr);
    if (reply.status < 200 || reply.status > 299)
        throw CorvaneControlClientError::requestFailed("Mac control list request failed");
    CorvaneControlListResponse response = decodeListReply(reply.body);
    // The hub can refuse within a successful HTTP reply; its own message then becomes the error
    // text.
    if (!response.status) throw CorvaneControlClientError::requestFailed(response.message);
    // Success without data counts as an empty list, not as a failure.
    if (!response.data) return {};
    return std::move(response.data->items);
}

// Returns normally only when both the HTTP status and the status in the reply report success; the
// message of a successful reply is dropped.
void CorvaneControlClient::runItem(const std::string& id, bool confirm) const {
    // nlohmann::json sorts its keys, so the body reads {"confirm":true,"source":"widget"} whatever
    // the order here.
    const std::string body = nlohmann::json{{"source", "widget"}, {"confirm", confirm}}.dump();
    const std::string url = runURL(id);
    const std::string tokenText = token();
    HttpReply reply = send(url, tokenText, &body);
    if (reply.status < 200 || reply.status > 299)
        throw CorvaneControlClientError::requestFailed("Mac control run request failed");
    CorvaneControlRunResponse response = decodeRunReply(reply.body);
    if (!response.status) throw CorvaneControlClientError::requestFailed(response.message);
}

}  // namespace corvane::controls
