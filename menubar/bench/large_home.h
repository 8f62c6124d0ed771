// The large home the menu-bar benchmarks measure: ROOMS rooms of
// DEVICESPERROOM devices (lights, switches, climate, sensors, covers in
// turn), 20 scenes, one pinned item and one music player. BRIGHTNESS varies
// the values without changing the structure.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace corvane::menubar {

// Builds the state document in one pass: rooms with their devices and fixed room sensors, then the
// scenes, the pinned item and the player. The same arguments give the same document. Device ids
// such as r3-d7 are unique across the home, while names such as Device 7 repeat in each room. With
// ROOMS at 0 the room list is empty and the rest is still there.
inline QJsonObject largeHome(int rooms, int devicesPerRoom, int brightness)
{
    static const char* kinds[] = {"light", "switch", "climate", "sensor", "cover"};
    QJsonArray roomList;
    for (int r = 0; r < rooms; ++r) {
        QJsonArray devices;
        for (int d = 0; d < devicesPerRoom; ++d) {
            const QString id = QStringLiteral("r%1-d%2").arg(r).arg(d);
            // Kinds repeat every five devices, so 20 per room give four of each; with fewer than
            // five, the later kinds are absent.
            const QString kind = QString::fromLatin1(kinds[d % 5]);
            QJsonObject device{{"id", id}, {"name", QStringLiteral("Device %1").arg(d)}, {"kind", kind}};
            if (kind == u"light") {
                device["brightness"] = QJsonObject{{"value", brightness}, {"command", "set_brightness"}};
                device["power"] = QJsonObject{{"isOn", true}, {"toggleItemId", id + "-toggle"}};
            } else if (kind == u"switch") {
                // Switches sit at d = 1, 6, 11 and so on, so consecutive ones differ: at
                // brightness 10, d = 1 is off and d = 6 is on. Raising brightness by one flips
                // each switch; raising it by two changes none.
                device["power"] = QJsonObject{{"isOn", (d + brightness) % 2 == 0}, {"toggleItemId", id + "-toggle"}};
            } else if (kind == u"climate") {
                device["climate"] = QJsonObject{{"currentTemperature", 20.5}, {"targetTemperature", 21},
                                                {"mode", "heat"}, {"modes", QJsonArray{"heat", "cool", "off"}}};
            } else if (kind == u"sensor") {
                device["sensor"] = QJsonObject{{"temperature", 19.5 + d}, {"humidity", 40}};
            } else {
                device["items"] = QJsonArray{QJsonObject{{"id", id + "-open"}}};
            }
            devices.append(device);
        }
        roomList.append(QJsonObject{{"id", QStringLiteral("room-%1").arg(r)},
                                    {"name", QStringLiteral("Room %1").arg(r)},
                                    {"devices", devices},
                                    {"sensors", QJsonObject{{"temperatures", QJsonArray{20, 21.5}},
                                                            {"humidities", QJsonArray{41}}}}});
    }
    QJsonArray scenes;
    for (int s = 0; s < 20; ++s) {
        scenes.append(QJsonObject{{"id", QStringLiteral("scene-%1").arg(s)}, {"label", QStringLiteral("Scene %1").arg(s)},
                                  {"scene", QJsonObject{{"active", s % 2 == 0}}}});
    }
    // The same object serves as activePlayer and as the single entry of players, so both agree on
    // id and position. Brightness 10 puts it at 10,000 ms.
    QJsonObject player{{"id", "p1"}, {"label", "Kitchen"}, {"title", "Song"}, {"artist", "Artist"},
                       {"playback", "playing"}, {"positionMs", brightness * 1000}};
    return QJsonObject{{"rooms", roomList},
                       {"scenes", scenes},
                       {"pinned", QJsonArray{QJsonObject{{"id", "pin-1"}, {"label", "All Off"}}}},
                       {"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", player},
                                                   {"players", QJsonArray{player}}}}};
}

}  // namespace corvane::menubar
