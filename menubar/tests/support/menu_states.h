// Small hub state documents made in code, for tests that walk an open menu
// through sequences of states (the invariant table and the sequence fuzzer).
// They point at no address: no artwork, stream or icon is downloaded.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace corvane::menubar::testing {

// A switch device.
QJsonObject switchDevice(const QString& id, const QString& name, bool isOn);
// An Apple TV: a media device with apps, a power switch and a remote.
QJsonObject appleTv(const QString& id, const QString& name, bool isOn, const QString& status = {});
// A room holding DEVICES, with a temperature reading when TEMPERATURE is above 0.
QJsonObject room(const QString& id, const QString& name, const QJsonArray& devices, double temperature = 0);

// The music player as the hub reports it.
struct MusicShape {
    bool present = true;     // the "musicPlayer" object
    bool available = true;
    bool hasActive = true;   // "activePlayer"
    int active = 0;          // which player is active
    int players = 3;         // outputs (the outputs submenu shows from two on)
    bool playing = false;
    QString title = QStringLiteral("So What");
    int durationMs = 0;      // a timeline row from above 0
};
QJsonObject musicPlayer(const MusicShape& shape);

// A home: pinned items, the music player, rooms and scenes.
struct HomeShape {
    std::vector<QString> pinned;  // item labels (ids made from them)
    MusicShape music;
    QJsonArray rooms;
    std::vector<QString> scenes;  // scene labels
};
QJsonObject home(const HomeShape& shape);

}  // namespace corvane::menubar::testing
