// Placeholder of the state reply scanner (being written on its own branch).
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace corvane::menubar {

struct ScannedText {
    enum class Kind : quint8 { Absent, Plain, Other };
    Kind kind = Kind::Absent;
    quint32 begin = 0;
    quint32 size = 0;
};

struct ScannedDevice {
    quint32 begin = 0;
    quint32 end = 0;
    ScannedText id, name, kind;
    bool hasBackslash = false;
};

struct ScannedRoom {
    qsizetype roomIndex = 0;
    quint32 arrayBegin = 0;
    quint32 arrayEnd = 0;
    std::vector<ScannedDevice> devices;
};

struct ScannedStateReply {
    QByteArray stripped;
    std::vector<ScannedRoom> rooms;
};

std::optional<ScannedStateReply> scanStateReply(const QByteArray& body);

}  // namespace corvane::menubar
