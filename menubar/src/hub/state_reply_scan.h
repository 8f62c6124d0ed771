// One pass over the hub's state reply that checks it is JSON and finds where
// each room's devices are, without building any JSON value.
//
// A large home's reply is mostly device objects, and most of them are never
// looked at (a room's devices are read when its submenu opens). The scan
// leaves them in the reply body as byte ranges and hands back the rest of the
// document ("stripped"), which is small enough to parse whole at once.
//
// The scan is exact or it declines: for every reply it accepts, parsing
// `stripped` with QJsonDocument and putting each room's "devices" back (each
// parsed from [arrayBegin, arrayEnd) on its own) gives exactly what
// QJsonDocument gives for the whole body; a body QJsonDocument rejects is never
// accepted. Whatever it cannot be sure of (rare forms QJsonDocument reads in
// its own way, repeated or escaped members where they decide what the state
// is, very deep nesting, a byte-order mark) makes it decline, and the caller
// parses the body whole instead. So does a reply so dense in devices (empty
// objects by the thousand) that what it keeps of them would outgrow what
// QJsonDocument takes for the whole body.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace corvane::menubar {

// One member of a device object, as found in the body.
struct ScannedText {
    enum class Kind : quint8 {
        Absent,  // no such member
        Plain,   // a JSON string without any escape: [begin, begin + size) is its UTF-8 text, quotes excluded
        Other,   // the member is there but is something else (escapes, a number, null, an object, a repeated
                 // member), or the device has an escaped key: the reader parses the device whole to get it
    };
    Kind kind = Kind::Absent;
    quint32 begin = 0;
    quint32 size = 0;
};

struct ScannedDevice {
    quint32 begin = 0;  // the device object's text in the body: [begin, end), '{' to '}' inclusive
    quint32 end = 0;
    ScannedText id, name, kind;  // its own top-level members "id", "name", "kind"
    bool hasBackslash = false;   // any '\' inside [begin, end)
};

struct ScannedRoom {
    qsizetype roomIndex = 0;  // position of the room in the "rooms" array
    quint32 arrayBegin = 0;   // the room's "devices" array in the body, '[' to ']' inclusive
    quint32 arrayEnd = 0;
    std::vector<ScannedDevice> devices;
};

struct ScannedStateReply {
    // The body, byte for byte, except that the content of each scanned room's "devices" array is left out
    // (it reads "devices":[] there). Small: QJsonDocument parses it quickly.
    QByteArray stripped;
    std::vector<ScannedRoom> rooms;  // in order of roomIndex
};

// Scans the body of a state reply. The state is the top-level object's "data"
// member when that is an object, else the top-level object; each element of
// its "rooms" array that is an object whose "devices" member is an array of
// objects only becomes a ScannedRoom (an empty array included). A valid body
// without such rooms (a top-level array, no "rooms") gives no rooms and
// `stripped` equal to the body.
//
// None when the body is not valid JSON, not of the plain shape read lazily, or
// when in any doubt whether QJsonDocument::fromJson would read it exactly the
// same way: the caller then parses it whole (and gets the parser's own error).
std::optional<ScannedStateReply> scanStateReply(const QByteArray& body);

}  // namespace corvane::menubar
