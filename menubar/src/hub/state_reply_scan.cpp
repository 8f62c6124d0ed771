#include "hub/state_reply_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace corvane::menubar {
namespace {

// QJsonDocument refuses documents nested deeper than 1024 arrays and objects;
// the scan declines a little earlier, so the limit never has to be matched exactly.
constexpr qsizetype kMaxDepth = 1000;
// Offsets are 32-bit; a reply this large is parsed whole (or refused) by QJsonDocument itself.
constexpr qsizetype kMaxBodyBytes = qsizetype(1) << 30;
// Numbers are accepted only where they can neither overflow nor underflow a
// double (QJsonDocument refuses both): up to 300 characters without an
// exponent; with one, a mantissa of up to 40 characters and an exponent of up
// to 250. Anything else is rare enough to leave to the whole parse.
constexpr std::ptrdiff_t kMaxPlainNumberChars = 300;
constexpr std::ptrdiff_t kMaxMantissaChars = 40;
constexpr int kMaxExponent = 250;
// What the scan keeps of the devices must never outgrow what QJsonDocument
// would take for the whole body. QJsonDocument holds every value and every
// member name as an element of 16 bytes (strings and nested containers
// besides); the scan keeps one outline per device. A reply denser in devices
// than that (thousands of empty objects) is parsed whole. Small replies are
// read lazily whatever their shape.
constexpr std::size_t kQtBytesPerElement = 16;
constexpr std::size_t kOutlineBytesAlwaysKept = 4096;

// Bytes that end a run of plain text inside a string: the closing quote, an
// escape, and the first byte of a multi-byte UTF-8 sequence (or a stray one).
constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> stops{};
    stops['"'] = true;
    stops['\\'] = true;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        stops[byte] = true;
    }
    return stops;
}();

// The first byte from P on that is a string stop, or END. Eight bytes at a
// time: a byte is a stop when it is a quote or a backslash or has its high bit set;
// the lowest flagged byte is always a true stop (the borrow of the zero-byte
// test only runs upwards), and the words are read in little-endian order.
const char* plainTextEnd(const char* p, const char* end)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101U;
        constexpr std::uint64_t highs = 0x8080808080808080U;
        const auto zeroBytes = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t stops =
                zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) | (word & highs);
            if (stops != 0) {
                return p + std::countr_zero(stops) / 8;
            }
            p += 8;
        }
    }
    while (p < end && !kStringStops[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at P (whose first byte is not
// ASCII), or 0: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF. Noncharacters are well formed (QJsonDocument takes them).
int utf8SequenceLength(const char* p, const char* end)
{
    const auto byte = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const std::ptrdiff_t left = end - p;
    const unsigned char lead = byte(0);
    if (inRange(lead, 0xC2, 0xDF)) {
        return left >= 2 && inRange(byte(1), 0x80, 0xBF) ? 2 : 0;
    }
    if (inRange(lead, 0xE0, 0xEF)) {
        if (left < 3) {
            return 0;
        }
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return inRange(byte(1), low, high) && inRange(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (inRange(lead, 0xF0, 0xF4)) {
        if (left < 4) {
            return 0;
        }
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return inRange(byte(1), low, high) && inRange(byte(2), 0x80, 0xBF) && inRange(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// A string as found in the body: its text between the quotes.
struct Text {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool escaped = false;

    bool is(std::string_view word) const
    {
        return !escaped && std::string_view(begin, static_cast<std::size_t>(end - begin)) == word;
    }
};

// A recursive-descent reader of the levels that matter (the top object, the
// "data" object, "rooms", each room and its devices) over an iterative
// validator of every other value. Every member returns false to decline.
class StateReplyScanner {
public:
    explicit StateReplyScanner(const QByteArray& body)
        : base_(body.constData()), p_(body.constData()), end_(body.constData() + body.size())
    {
    }

    std::optional<ScannedStateReply> scan(const QByteArray& body)
    {
        if (body.size() > kMaxBodyBytes) {
            return std::nullopt;
        }
        skipSpace();
        // Only an object or an array is a document (a byte-order mark, which
        // QJsonDocument skips, is declined here too).
        bool read = false;
        if (at('{')) {
            read = stateObject(0, true);
        } else if (at('[')) {
            read = value(0);
        }
        if (!read) {
            return std::nullopt;
        }
        skipSpace();
        if (p_ != end_) {
            return std::nullopt;
        }
        return result(body);
    }

private:
    quint32 offset(const char* p) const { return static_cast<quint32>(p - base_); }
    bool at(char c) const { return p_ < end_ && *p_ == c; }

    void skipSpace()
    {
        while (p_ < end_ && isSpace(*p_)) {
            ++p_;
        }
    }

    ScannedStateReply result(const QByteArray& body)
    {
        ScannedStateReply reply;
        reply.rooms = std::move(dataIsObject_ ? dataRooms_ : topRooms_);
        reply.rooms.shrink_to_fit();
        if (reply.rooms.empty()) {
            reply.stripped = body;
            return reply;
        }
        qsizetype removed = 0;
        for (const ScannedRoom& room : reply.rooms) {
            removed += room.arrayEnd - room.arrayBegin - 2;
        }
        reply.stripped.reserve(body.size() - removed);
        qsizetype from = 0;
        for (const ScannedRoom& room : reply.rooms) {
            reply.stripped.append(base_ + from, room.arrayBegin + 1 - from);  // up to and with '['
            from = room.arrayEnd - 1;                                         // from ']' on
        }
        reply.stripped.append(base_ + from, body.size() - from);
        return reply;
    }

    // P_ at the opening quote; leaves P_ after the closing one.
    bool string(Text& text)
    {
        const char* p = p_ + 1;
        const char* const begin = p;
        bool escaped = false;
        for (;;) {
            p = plainTextEnd(p, end_);
            if (p >= end_) {
                return false;
            }
            if (*p == '"') {
                break;
            }
            if (*p == '\\') {
                escaped = true;
                if (end_ - p < 2) {
                    return false;
                }
                switch (p[1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    p += 2;
                    continue;
                case 'u':
                    if (end_ - p < 6 || !isHexDigit(p[2]) || !isHexDigit(p[3]) || !isHexDigit(p[4])
                        || !isHexDigit(p[5])) {
                        return false;
                    }
                    p += 6;
                    continue;
                default:  // QJsonDocument takes any other byte after '\' as itself; no hub writes them
                    return false;
                }
            }
            const int length = utf8SequenceLength(p, end_);
            if (length == 0) {
                return false;
            }
            p += length;
        }
        text = Text{begin, p, escaped};
        escapeSeen_ = escapeSeen_ || escaped;
        p_ = p + 1;
        return true;
    }

    bool number()
    {
        const char* p = p_;
        const char* const start = p;
        if (p < end_ && *p == '-') {
            ++p;
        }
        if (p < end_ && *p == '0') {
            ++p;
        } else if (p < end_ && *p >= '1' && *p <= '9') {
            while (p < end_ && isDigit(*p)) {
                ++p;
            }
        } else {
            return false;
        }
        if (p < end_ && *p == '.') {
            const char* const fraction = ++p;
            while (p < end_ && isDigit(*p)) {
                ++p;
            }
            if (p == fraction) {
                return false;  // "1." (QJsonDocument takes it)
            }
        }
        const std::ptrdiff_t mantissa = p - start;
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end_ && (*p == '+' || *p == '-')) {
                ++p;
            }
            const char* const digits = p;
            int exponent = 0;
            while (p < end_ && isDigit(*p)) {
                exponent = std::min(exponent * 10 + (*p - '0'), kMaxExponent + 1);
                ++p;
            }
            if (p == digits || mantissa > kMaxMantissaChars || exponent > kMaxExponent) {
                return false;
            }
        } else if (mantissa > kMaxPlainNumberChars) {
            return false;
        }
        p_ = p;
        return true;
    }

    bool literal(std::string_view word)
    {
        if (end_ - p_ < static_cast<std::ptrdiff_t>(word.size()) || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // After a member's opening quote is expected: its name, the colon and the space up to its value.
    bool memberName(Text& name)
    {
        if (!at('"') || !string(name)) {
            return false;
        }
        ++elements_;
        skipSpace();
        if (!at(':')) {
            return false;
        }
        ++p_;
        skipSpace();
        return true;
    }

    // Any value at P_, nested in DEPTH arrays and objects.
    bool value(qsizetype depth)
    {
        closers_.clear();
        Text ignored;
        for (;;) {
            if (p_ >= end_) {
                return false;
            }
            ++elements_;
            switch (*p_) {
            case '{':
            case '[': {
                const char close = *p_ == '{' ? '}' : ']';
                if (depth + static_cast<qsizetype>(closers_.size()) + 1 > kMaxDepth) {
                    return false;
                }
                ++p_;
                skipSpace();
                if (at(close)) {
                    ++p_;
                    break;
                }
                closers_.push_back(close);
                if (close == '}' && !memberName(ignored)) {
                    return false;
                }
                continue;  // the first element or member value
            }
            case '"':
                if (!string(ignored)) {
                    return false;
                }
                break;
            case 't':
                if (!literal("true")) {
                    return false;
                }
                break;
            case 'f':
                if (!literal("false")) {
                    return false;
                }
                break;
            case 'n':
                if (!literal("null")) {
                    return false;
                }
                break;
            default:
                if (!number()) {
                    return false;
                }
                break;
            }
            // After a value: close what ends here, then the next element or member.
            for (;;) {
                if (closers_.empty()) {
                    return true;
                }
                skipSpace();
                if (p_ >= end_) {
                    return false;
                }
                if (*p_ == closers_.back()) {
                    ++p_;
                    closers_.pop_back();
                    continue;
                }
                if (*p_ != ',') {
                    return false;
                }
                ++p_;
                skipSpace();
                if (closers_.back() == '}' && !memberName(ignored)) {
                    return false;
                }
                break;
            }
        }
    }

    // A list of items separated by commas at P_ (its opening byte), up to
    // CLOSE; ON_ITEM(index) reads each item (P_ at its first byte).
    template <typename OnItem>
    bool sequence(char close, OnItem&& onItem)
    {
        ++elements_;
        ++p_;
        skipSpace();
        if (at(close)) {
            ++p_;
            return true;
        }
        for (qsizetype index = 0;; ++index) {
            if (!onItem(index)) {
                return false;
            }
            skipSpace();
            if (at(',')) {
                ++p_;
                skipSpace();
                continue;
            }
            if (at(close)) {
                ++p_;
                return true;
            }
            return false;
        }
    }

    // The object at P_; ON_MEMBER(name) reads each member's value (P_ at its first byte).
    template <typename OnMember>
    bool object(OnMember&& onMember)
    {
        return sequence('}', [&](qsizetype) {
            Text name;
            return memberName(name) && onMember(name);
        });
    }

    // The array at P_; ON_ELEMENT(index) reads each element (P_ at its first byte).
    template <typename OnElement>
    bool array(OnElement&& onElement)
    {
        return sequence(']', onElement);
    }

    // The top-level object (TOP) or its "data" object. A repeated or escaped
    // name here could change which "data" or "rooms" QJsonDocument keeps: declined.
    bool stateObject(qsizetype depth, bool top)
    {
        bool seenData = false;
        bool seenRooms = false;
        return object([&](const Text& name) {
            if (name.escaped) {
                return false;
            }
            if (top && name.is("data")) {
                if (seenData) {
                    return false;
                }
                seenData = true;
                if (at('{')) {
                    dataIsObject_ = true;
                    return stateObject(depth + 1, false);
                }
            } else if (name.is("rooms")) {
                if (seenRooms) {
                    return false;
                }
                seenRooms = true;
                if (at('[')) {
                    return rooms(depth + 1, top ? topRooms_ : dataRooms_);
                }
            }
            return value(depth + 1);
        });
    }

    bool rooms(qsizetype depth, std::vector<ScannedRoom>& found)
    {
        return array([&](qsizetype index) { return at('{') ? room(depth + 1, index, found) : value(depth + 1); });
    }

    bool room(qsizetype depth, qsizetype index, std::vector<ScannedRoom>& found)
    {
        bool seenDevices = false;
        return object([&](const Text& name) {
            if (name.escaped) {
                return false;
            }
            if (!name.is("devices")) {
                return value(depth + 1);
            }
            if (seenDevices) {
                return false;
            }
            seenDevices = true;
            if (!at('[')) {
                return value(depth + 1);
            }
            const char* const begin = p_;
            bool onlyObjects = true;
            // Rooms tend to be alike: room for as many devices as the last one had.
            std::vector<ScannedDevice> devices;
            devices.reserve(lastRoomDevices_);
            const bool read = array([&](qsizetype) {
                if (onlyObjects && at('{')) {
                    return this->device(depth + 2, devices.emplace_back()) && outlinesWithinBound();
                }
                if (onlyObjects) {
                    onlyObjects = false;
                    devices = {};
                }
                return value(depth + 2);
            });
            if (read && onlyObjects) {
                lastRoomDevices_ = devices.size();
                // The list is kept as it is, unless more than a third of it is spare.
                if (devices.capacity() - devices.size() > devices.size() / 2) {
                    devices.shrink_to_fit();
                }
                found.push_back(ScannedRoom{index, offset(begin), offset(p_), std::move(devices)});
            }
            return read;
        });
    }

    // Whether the outlines read so far stay within what QJsonDocument would
    // take for the elements read so far (checked as they are read, so a dense
    // reply is declined before its outlines take much).
    bool outlinesWithinBound()
    {
        ++outlines_;
        return outlines_ * sizeof(ScannedDevice) <= elements_ * kQtBytesPerElement + kOutlineBytesAlwaysKept;
    }

    bool device(qsizetype depth, ScannedDevice& device)
    {
        device.begin = offset(p_);
        device.id = device.name = device.kind = ScannedText{};
        escapeSeen_ = false;
        bool escapedName = false;
        const bool read = object([&](const Text& name) {
            ScannedText* outline = nullptr;
            if (name.escaped) {
                escapedName = true;
            } else if (name.is("id")) {
                outline = &device.id;
            } else if (name.is("name")) {
                outline = &device.name;
            } else if (name.is("kind")) {
                outline = &device.kind;
            }
            if (outline == nullptr) {
                return value(depth + 1);
            }
            const bool repeated = outline->kind != ScannedText::Kind::Absent;
            outline->kind = ScannedText::Kind::Other;
            if (!at('"')) {
                return value(depth + 1);
            }
            Text text;
            ++elements_;
            if (!string(text)) {
                return false;
            }
            if (!repeated && !text.escaped) {
                *outline = ScannedText{ScannedText::Kind::Plain, offset(text.begin), offset(text.end) - offset(text.begin)};
            }
            return true;
        });
        device.end = offset(p_);
        device.hasBackslash = escapeSeen_;
        if (escapedName) {
            // "\u0069d" is "id" too: which member is which cannot be told from the text.
            device.id.kind = device.name.kind = device.kind.kind = ScannedText::Kind::Other;
        }
        return read;
    }

    const char* const base_;
    const char* p_;
    const char* const end_;
    bool escapeSeen_ = false;
    bool dataIsObject_ = false;
    std::vector<char> closers_;
    // Values and member names read so far, and device outlines read so far.
    std::size_t elements_ = 0;
    std::size_t outlines_ = 0;
    std::size_t lastRoomDevices_ = 0;
    std::vector<ScannedRoom> topRooms_;
    std::vector<ScannedRoom> dataRooms_;
};

static_assert(std::is_trivially_copyable_v<ScannedDevice>);

}  // namespace

std::optional<ScannedStateReply> scanStateReply(const QByteArray& body)
{
    return StateReplyScanner(body).scan(body);
}

}  // namespace corvane::menubar
