/*
 * Gives access to a state's rooms and devices, with the devices either parsed up front or left as
 * ranges of the reply's text until asked for. readStateReplyLazily() scans a reply and parses the
 * stripped text; fromScannedReply() joins that result with the same reply body, since the scan's
 * offsets count into it. The accessors then ask scannedRoom() first and turn to the parsed lists
 * when it gives null. Parsed rooms and word searches are cached in Shared behind its lock, so
 * documents that point to the same Shared also share this work.
 */
#include "hub/state_document.h"

#include "hub/state_reply_scan.h"
#include "hub/state_values.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace corvane::menubar {

// Both kinds of room share one index: scannedOf[room] of 0 or more points to text ranges,
// otherwise devices[room] holds the parsed list. Everything but the two mutable maps is fixed once
// the object is built and handed out as const, so only those maps need the lock.
struct StateDocument::Shared {
    JsonObjectList rooms;
    // A document holding everything: the devices of each room.
    std::vector<JsonObjectList> devices;
    // A document read from a reply: the reply, what the scan found in it, and
    // for each room the index of its scanned room (-1: none, read with the
    // rest of the document).
    QByteArray body;
    std::vector<ScannedRoom> scanned;
    std::vector<int> scannedOf;
    // What was worked out from the text: devicesThatMayMention() by its list
    // of words, and the devices of the rooms read so far (a room is read
    // once, however often it is asked for).
    mutable std::mutex lock;
    // A std::map, because devicesThatMayMention() returns references into it after unlocking, and
    // later insertions leave them valid.
    mutable std::map<QByteArray, std::vector<DevicePosition>> mentions;
    mutable std::map<qsizetype, JsonObjectList> roomsRead;

    // Null for an index out of range and for a room whose devices are already parsed. A document
    // holding everything has an empty scannedOf, so each of its rooms gives null and callers go on
    // to check the index against devices.
    const ScannedRoom* scannedRoom(qsizetype room) const
    {
        if (room < 0 || room >= static_cast<qsizetype>(scannedOf.size()) || scannedOf[room] < 0) {
            return nullptr;
        }
        return &scanned[static_cast<std::size_t>(scannedOf[room])];
    }

    // Wraps the bytes without copying them, so the result is valid only while body lives and must
    // not be kept; the callers parse it at once.
    QByteArray text(quint32 begin, quint32 end) const
    {
        return QByteArray::fromRawData(body.constData() + begin, static_cast<qsizetype>(end - begin));
    }

    // Whether the plain text TEXT is the text whose UTF-8 form is BYTES; none
    // when its bytes do not tell: decoding drops a byte-order mark at the
    // start of a text (the parser does too), so such a text is compared decoded.
    std::optional<bool> plainTextIs(const ScannedText& text, QByteArrayView bytes) const
    {
        const QByteArrayView found(body.constData() + text.begin, static_cast<qsizetype>(text.size));
        if (found.startsWith("\xEF\xBB\xBF")) {
            return std::nullopt;
        }
        return found == bytes;
    }
};

namespace {

// Must name the same member as scannedMember() does: deviceText() falls back from the scanned text
// to a lookup by this name.
QLatin1StringView memberName(StateDocument::DeviceMember member)
{
    switch (member) {
    case StateDocument::DeviceMember::Id:
        return QLatin1StringView("id");
    case StateDocument::DeviceMember::Name:
        return QLatin1StringView("name");
    case StateDocument::DeviceMember::Kind:
        break;
    }
    return QLatin1StringView("kind");
}

const ScannedText& scannedMember(const ScannedDevice& device, StateDocument::DeviceMember member)
{
    switch (member) {
    case StateDocument::DeviceMember::Id:
        return device.id;
    case StateDocument::DeviceMember::Name:
        return device.name;
    case StateDocument::DeviceMember::Kind:
        break;
    }
    return device.kind;
}

// Works on ASCII only and independently of the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether TEXT holds one of WORDS (ASCII), ASCII letters compared without
// case. Every device of a large reply is searched this way: one pass over the
// text for all the words, looking further only where a word can start.
bool containsAnyCaseInsensitive(const char* text, qsizetype size, std::initializer_list<QLatin1StringView> words)
{
    // Marks each byte a word can start with, in both cases: "Lamp" marks 'l' and 'L'. Other bytes
    // of the text cost one table look-up.
    bool starts[256] = {};
    for (QLatin1StringView word : words) {
        // An empty word occurs in any text, and it has no first character to read below.
        if (word.isEmpty()) {
            return true;
        }
        const auto first = static_cast<unsigned char>(lowerAscii(word.data()[0]));
        starts[first] = true;
        starts[first >= 'a' && first <= 'z' ? first - ('a' - 'A') : first] = true;
    }
    for (qsizetype at = 0; at < size; ++at) {
        if (!starts[static_cast<unsigned char>(text[at])]) {
            continue;
        }
        for (QLatin1StringView word : words) {
            const qsizetype length = word.size();
            // Only this word is too long for what remains of the text; a shorter one may still
            // fit.
            if (at + length > size) {
                continue;
            }
            qsizetype matched = 0;
            while (matched < length && lowerAscii(text[at + matched]) == lowerAscii(word.data()[matched])) {
                ++matched;
            }
            if (matched == length) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Parses the device lists of all rooms. It leaves scanned empty, which is how toObject() and
// readsDevicesLazily() recognise such a document.
std::shared_ptr<const StateDocument::Shared> StateDocument::holdingEverything(const QJsonObject& object)
{
    auto shared = std::make_shared<Shared>();
    shared->rooms = array(object.value(u"rooms"));
    shared->devices.reserve(static_cast<std::size_t>(shared->rooms.size()));
    for (const QJsonObject& room : shared->rooms) {
        shared->devices.push_back(array(room.value(u"devices")));
    }
    return shared;
}

// Even an empty document gets a Shared, since the accessors use shared_ without a null check.
StateDocument::StateDocument() : shared_(holdingEverything({})) {}

// Relies on object_ being declared before shared_: members are initialised in the order of
// declaration, and the second reads the first.
StateDocument::StateDocument(QJsonObject whole) : object_(std::move(whole)), shared_(holdingEverything(object_)) {}

// BODY must be the very bytes that were scanned, or the ranges point at the wrong text. With three
// rooms and scanned rooms for indexes 0 and 2, scannedOf becomes {0, -1, 1}, and only room 1 takes
// its devices from the payload.
StateDocument StateDocument::fromScannedReply(QJsonObject payload, QByteArray body, ScannedStateReply scan)
{
    StateDocument document;
    document.object_ = std::move(payload);
    auto shared = std::make_shared<Shared>();
    shared->rooms = array(document.object_.value(u"rooms"));
    shared->body = std::move(body);
    shared->scanned = std::move(scan.rooms);
    shared->scannedOf.assign(static_cast<std::size_t>(shared->rooms.size()), -1);
    shared->devices.resize(static_cast<std::size_t>(shared->rooms.size()));
    for (std::size_t i = 0; i < shared->scanned.size(); ++i) {
        const qsizetype room = shared->scanned[i].roomIndex;
        // An index with no room in the payload is ignored. If two scanned rooms name the same
        // index the later one wins, as it does in toObject().
        if (room >= 0 && room < shared->rooms.size()) {
            shared->scannedOf[static_cast<std::size_t>(room)] = static_cast<int>(i);
        }
    }
    // Rooms the scan left in the document (odd shapes) hold their devices read.
    for (qsizetype room = 0; room < shared->rooms.size(); ++room) {
        if (shared->scannedOf[static_cast<std::size_t>(room)] < 0) {
            shared->devices[static_cast<std::size_t>(room)] = array(shared->rooms[room].value(u"devices"));
        }
    }
    document.shared_ = std::move(shared);
    return document;
}

void StateDocument::insert(const QString& key, const QJsonValue& value)
{
    object_.insert(key, value);
    if (key == u"rooms") {
        // Builds a new Shared instead of changing the old one, which other documents may still
        // use. The new rooms are fully parsed, so the reply's text no longer plays a part; other
        // keys leave the caches as they are.
        shared_ = holdingEverything(object_);
    }
}

// Puts the devices left in the text back into their rooms. The arrays are parsed anew on each call
// and the result is not kept, so this is costly for a large reply.
QJsonObject StateDocument::toObject() const
{
    if (shared_->scanned.empty()) {
        return object_;
    }
    QJsonArray rooms = object_.value(u"rooms").toArray();
    for (const ScannedRoom& scanned : shared_->scanned) {
        if (scanned.roomIndex < 0 || scanned.roomIndex >= rooms.size()) {
            continue;
        }
        QJsonObject withDevices = rooms.at(scanned.roomIndex).toObject();
        withDevices.insert(QStringLiteral("devices"),
                           QJsonDocument::fromJson(shared_->text(scanned.arrayBegin, scanned.arrayEnd)).array());
        rooms.replace(scanned.roomIndex, withDevices);
    }
    QJsonObject whole = object_;
    whole.insert(QStringLiteral("rooms"), rooms);
    return whole;
}

// For a scanned room, take the devices from devices() or device(), not from the room object
// returned here.
const JsonObjectList& StateDocument::rooms() const
{
    return shared_->rooms;
}

JsonObjectList StateDocument::devices(qsizetype room) const
{
    if (const ScannedRoom* scanned = shared_->scannedRoom(room)) {
        // Held while parsing too, so two threads asking for the same room do not both read it; the
        // other waits and finds the finished list.
        const std::lock_guard lock(shared_->lock);
        auto read = shared_->roomsRead.find(room);
        if (read == shared_->roomsRead.end()) {
            read = shared_->roomsRead
                       .emplace(room, array(QJsonDocument::fromJson(shared_->text(scanned->arrayBegin, scanned->arrayEnd))
                                                .array()))
                       .first;
        }
        return read->second;
    }
    if (room < 0 || room >= static_cast<qsizetype>(shared_->devices.size())) {
        return {};
    }
    return shared_->devices[static_cast<std::size_t>(room)];
}

// For a scanned room the number comes from the scan, so nothing is parsed and no lock is needed.
qsizetype StateDocument::deviceCount(qsizetype room) const
{
    if (const ScannedRoom* scanned = shared_->scannedRoom(room)) {
        return static_cast<qsizetype>(scanned->devices.size());
    }
    if (room < 0 || room >= static_cast<qsizetype>(shared_->devices.size())) {
        return 0;
    }
    return shared_->devices[static_cast<std::size_t>(room)].size();
}

// Parses just the one device when its room has not been read, and does not keep the result; a
// caller that walks a whole room does better with devices(). An index out of range gives an empty
// object.
QJsonObject StateDocument::device(qsizetype room, qsizetype index) const
{
    if (const ScannedRoom* scanned = shared_->scannedRoom(room)) {
        if (index < 0 || index >= static_cast<qsizetype>(scanned->devices.size())) {
            return {};
        }
        {
            // The lock covers only the look-up, and the parsing below runs without it.
            const std::lock_guard lock(shared_->lock);
            if (auto read = shared_->roomsRead.find(room); read != shared_->roomsRead.end()) {
                return read->second.value(index);
            }
        }
        const ScannedDevice& device = scanned->devices[static_cast<std::size_t>(index)];
        return QJsonDocument::fromJson(shared_->text(device.begin, device.end)).object();
    }
    if (room < 0 || room >= static_cast<qsizetype>(shared_->devices.size())) {
        return {};
    }
    return shared_->devices[static_cast<std::size_t>(room)].value(index);
}

// Avoids parsing where it can: a plain text is decoded straight from its range in the body, so one
// of size 6 costs the decoding of 6 bytes. A text of the kind Other needs the parser and takes the
// last line, as do the devices of parsed rooms.
QString StateDocument::deviceText(qsizetype room, qsizetype index, DeviceMember member) const
{
    if (const ScannedRoom* scanned = shared_->scannedRoom(room)) {
        if (index < 0 || index >= static_cast<qsizetype>(scanned->devices.size())) {
            return {};
        }
        const ScannedText& text = scannedMember(scanned->devices[static_cast<std::size_t>(index)], member);
        switch (text.kind) {
        case ScannedText::Kind::Absent:
            return {};
        case ScannedText::Kind::Plain:
            return QString::fromUtf8(shared_->body.constData() + text.begin, static_cast<qsizetype>(text.size));
        case ScannedText::Kind::Other:
            break;
        }
    }
    return string(device(room, index).value(memberName(member)));
}

// Gives the same answer as comparing deviceText(), but mostly without building a QString. A
// missing device or member therefore equals the empty text.
bool StateDocument::deviceTextIs(qsizetype room, qsizetype index, DeviceMember member, QLatin1StringView text) const
{
    if (const ScannedRoom* scanned = shared_->scannedRoom(room)) {
        if (index < 0 || index >= static_cast<qsizetype>(scanned->devices.size())) {
            return text.isEmpty();
        }
        const ScannedText& found = scannedMember(scanned->devices[static_cast<std::size_t>(index)], member);
        if (found.kind == ScannedText::Kind::Absent) {
            return text.isEmpty();
        }
        // TEXT is Latin-1, where "é" is the one byte E9, while the body's UTF-8 has C3 A9. Only
        // ASCII can be compared byte by byte; anything else is decoded below.
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (found.kind == ScannedText::Kind::Plain && ascii) {
            // ASCII is the same bytes in UTF-8.
            if (const std::optional<bool> same = shared_->plainTextIs(found, QByteArrayView(text.data(), text.size()))) {
                return *same;
            }
        }
    }
    return deviceText(room, index, member) == text;
}

// Narrows a search without parsing, and may list too much: the words are looked for in a device's
// whole raw text, member names included, and devices of parsed rooms are all listed. Callers must
// still check each device. The reference lasts as long as the Shared, so it can end when insert()
// replaces "rooms".
const std::vector<StateDocument::DevicePosition>&
StateDocument::devicesThatMayMention(std::initializer_list<QLatin1StringView> words) const
{
    QByteArray key;
    for (QLatin1StringView word : words) {
        // The zero byte ends each word, so {"ab", "c"} and {"a", "bc"} get different keys. The
        // same words in another order make a separate entry.
        key += QByteArray(word.data(), word.size()).toLower() + '\0';
    }
    // Held during the whole search. scannedRoom() and deviceCount() take no lock and may be called
    // here; devices() or device() could lock the same mutex again and deadlock.
    const std::lock_guard lock(shared_->lock);
    auto found = shared_->mentions.find(key);
    if (found != shared_->mentions.end()) {
        return found->second;
    }
    std::vector<DevicePosition> positions;
    for (qsizetype room = 0; room < shared_->rooms.size(); ++room) {
        const ScannedRoom* scanned = shared_->scannedRoom(room);
        const qsizetype count = deviceCount(room);
        for (qsizetype index = 0; index < count; ++index) {
            if (scanned != nullptr) {
                const ScannedDevice& device = scanned->devices[static_cast<std::size_t>(index)];
                // An escape may spell anything.
                if (!device.hasBackslash
                    && !containsAnyCaseInsensitive(shared_->body.constData() + device.begin,
                                                   static_cast<qsizetype>(device.end - device.begin), words)) {
                    continue;
                }
            }
            positions.push_back({room, index});
        }
    }
    return shared_->mentions.emplace(std::move(key), std::move(positions)).first->second;
}

// Returns the first match in room order, parsing as little as possible: ids are compared as bytes,
// and normally only the device found is read.
std::optional<QJsonObject> StateDocument::findDevice(const QString& id) const
{
    const QByteArray wanted = id.toUtf8();
    // An id with a lone surrogate has no UTF-8 form (toUtf8() puts a
    // replacement in its place), and no plain text decodes to it.
    const bool encodable = QStringView(id).isValidUtf16();
    for (qsizetype room = 0; room < shared_->rooms.size(); ++room) {
        const ScannedRoom* scanned = shared_->scannedRoom(room);
        const qsizetype count = deviceCount(room);
        for (qsizetype index = 0; index < count; ++index) {
            if (scanned != nullptr) {
                const ScannedText& text = scanned->devices[static_cast<std::size_t>(index)].id;
                if (text.kind == ScannedText::Kind::Plain) {
                    if (!encodable) {
                        continue;
                    }
                    // No answer here means a leading byte-order mark, and the id is then compared
                    // decoded further down.
                    if (const std::optional<bool> same = shared_->plainTextIs(text, wanted)) {
                        if (*same) {
                            return device(room, index);
                        }
                        continue;
                    }
                }
                if (text.kind == ScannedText::Kind::Absent) {
                    // A missing id reads as the empty text, so only an empty ID matches it.
                    if (id.isEmpty()) {
                        return device(room, index);
                    }
                    continue;
                }
            }
            if (deviceText(room, index, DeviceMember::Id) == id) {
                return device(room, index);
            }
        }
    }
    return std::nullopt;
}

// None when the scan does not accept the body or the stripped text is not valid JSON. The reply
// does not contain the body, so the caller has to keep it for fromScannedReply().
std::optional<LazyStateReply> readStateReplyLazily(const QByteArray& body)
{
    std::optional<ScannedStateReply> scan = scanStateReply(body);
    if (!scan) {
        return std::nullopt;
    }
    QJsonParseError error{};
    // Braces initialise from left to right, so the stripped text is parsed before the scan is
    // moved away.
    LazyStateReply reply{QJsonDocument::fromJson(scan->stripped, &error), std::move(*scan)};
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    // Already parsed, so its memory need not be kept along with the ranges.
    reply.scan.stripped.clear();
    return reply;
}

// True when at least one scanned room is held; inserting "rooms" makes it false.
bool StateDocument::readsDevicesLazily() const
{
    return !shared_->scanned.empty();
}

}  // namespace corvane::menubar
