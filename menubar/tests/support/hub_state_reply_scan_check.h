// Holds a scan of a state reply against QJsonDocument's reading of the whole
// body. Shared by the scan's tests and its fuzz target (header only, so the
// fuzz target needs none of the test support library).
//
// A scan that declined is always consistent. A scan that accepted must hold:
//   - QJsonDocument reads the body and reads `stripped`;
//   - `stripped` with each scanned room's devices put back (each "devices"
//     array parsed on its own from its range) is exactly the whole document;
//   - every room the state holds with a "devices" array of objects only was
//     scanned, at its index, and no other;
//   - each device's range is that device, its outline members say what the
//     device holds (Plain: the same text; Absent: no such member; Other: the
//     member is there, or the device has an escape that may hide its name)
//     and hasBackslash says whether the range holds a backslash.
#pragma once

#include "hub/state_reply_scan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace corvane::menubar::testing {

namespace scancheck {

inline std::optional<QJsonDocument> parse(const QByteArray& text)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return document;
}

inline QByteArray range(const QByteArray& body, quint32 begin, quint32 end)
{
    if (begin > end || end > static_cast<quint64>(body.size())) {
        return {};
    }
    return body.mid(begin, end - begin);
}

inline bool onlyObjects(const QJsonValue& value)
{
    if (!value.isArray()) {
        return false;
    }
    const QJsonArray list = value.toArray();
    for (const QJsonValue& element : list) {
        if (!element.isObject()) {
            return false;
        }
    }
    return true;
}

inline std::string outlineMismatch(const QByteArray& body, const ScannedDevice& scanned, const QJsonObject& device,
                                   const char* key, const ScannedText& outline)
{
    const QString name = QString::fromLatin1(key);
    switch (outline.kind) {
    case ScannedText::Kind::Absent:
        return device.contains(name) ? std::string(key) + " is there but scanned as absent" : std::string();
    case ScannedText::Kind::Plain: {
        const QJsonValue value = device.value(name);
        const QByteArray text = range(body, outline.begin, outline.begin + outline.size);
        if (outline.begin < scanned.begin || outline.begin + outline.size > scanned.end) {
            return std::string(key) + " outline lies outside its device";
        }
        if (!value.isString() || value.toString() != QString::fromUtf8(text)) {
            return std::string(key) + " scanned as \"" + text.toStdString() + "\" but reads "
                   + QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
        }
        return {};
    }
    case ScannedText::Kind::Other:
        return device.contains(name) || scanned.hasBackslash ? std::string()
                                                              : std::string(key) + " is absent but scanned as other";
    }
    return "unknown outline kind";
}

}  // namespace scancheck

// Empty when SCAN (of BODY) is consistent with QJsonDocument, else what differs.
inline std::string stateReplyScanMismatch(const QByteArray& body, const std::optional<ScannedStateReply>& scan)
{
    using namespace scancheck;
    const std::optional<QJsonDocument> whole = parse(body);
    if (!scan) {
        return {};
    }
    if (!whole) {
        return "QJsonDocument refuses the body, the scan accepted it";
    }
    const std::optional<QJsonDocument> stripped = parse(scan->stripped);
    if (!stripped) {
        return "QJsonDocument refuses the stripped body";
    }
    if (!whole->isObject()) {
        if (!scan->rooms.empty() || scan->stripped != body) {
            return "a top-level array gave rooms or a changed body";
        }
        return {};
    }
    // The state as the client reads it, in both documents.
    QJsonObject top = stripped->object();
    const bool inData = top.value(u"data").isObject();
    QJsonObject state = inData ? top.value(u"data").toObject() : top;
    const QJsonObject wholeTop = whole->object();
    const QJsonObject wholeState = wholeTop.value(u"data").isObject() ? wholeTop.value(u"data").toObject() : wholeTop;
    const QJsonArray wholeRooms = wholeState.value(u"rooms").toArray();

    QJsonArray rooms = state.value(u"rooms").toArray();
    qsizetype previous = -1;
    for (const ScannedRoom& room : scan->rooms) {
        const std::string where = "room " + std::to_string(room.roomIndex) + ": ";
        if (room.roomIndex <= previous || room.roomIndex >= rooms.size()) {
            return where + "index out of order or out of range";
        }
        previous = room.roomIndex;
        QJsonObject strippedRoom = rooms.at(room.roomIndex).toObject();
        if (strippedRoom.value(u"devices") != QJsonArray()) {
            return where + "devices are not left out of the stripped body";
        }
        const std::optional<QJsonDocument> devices = parse(range(body, room.arrayBegin, room.arrayEnd));
        if (!devices || !devices->isArray()) {
            return where + "the devices range is no array";
        }
        const QJsonArray list = devices->array();
        if (static_cast<qsizetype>(room.devices.size()) != list.size()) {
            return where + "scanned " + std::to_string(room.devices.size()) + " devices of "
                   + std::to_string(list.size());
        }
        for (qsizetype i = 0; i < list.size(); ++i) {
            const ScannedDevice& scanned = room.devices[static_cast<std::size_t>(i)];
            const std::string at = where + "device " + std::to_string(i) + ": ";
            if (scanned.begin < room.arrayBegin || scanned.end > room.arrayEnd) {
                return at + "range outside its array";
            }
            const QByteArray text = range(body, scanned.begin, scanned.end);
            const std::optional<QJsonDocument> own = parse(text);
            if (!text.startsWith('{') || !text.endsWith('}') || !own || own->object() != list.at(i).toObject()) {
                return at + "range is not the device";
            }
            if (scanned.hasBackslash != text.contains('\\')) {
                return at + "hasBackslash is wrong";
            }
            const QJsonObject device = list.at(i).toObject();
            for (const auto& [key, outline] : {std::pair{"id", scanned.id}, std::pair{"name", scanned.name},
                                               std::pair{"kind", scanned.kind}}) {
                if (std::string problem = outlineMismatch(body, scanned, device, key, outline); !problem.empty()) {
                    return at + problem;
                }
            }
        }
        strippedRoom.insert(u"devices", list);
        rooms.replace(room.roomIndex, strippedRoom);
    }
    // Every room that could be read lazily was.
    std::size_t next = 0;
    for (qsizetype i = 0; i < wholeRooms.size(); ++i) {
        const bool scanned = next < scan->rooms.size() && scan->rooms[next].roomIndex == i;
        const QJsonValue room = wholeRooms.at(i);
        if (scanned != (room.isObject() && onlyObjects(room.toObject().value(u"devices")))) {
            return "room " + std::to_string(i) + (scanned ? " was scanned but" : " was not scanned but could be");
        }
        next += scanned ? 1 : 0;
    }
    if (!scan->rooms.empty()) {
        state.insert(u"rooms", rooms);
        if (inData) {
            top.insert(u"data", state);
        } else {
            top = state;
        }
    }
    if (top != whole->object()) {
        return "the stripped body with its devices put back is not the whole document";
    }
    return {};
}

}  // namespace corvane::menubar::testing
