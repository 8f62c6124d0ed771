#include "menu_states.h"

namespace corvane::menubar::testing {

QJsonObject switchDevice(const QString& id, const QString& name, bool isOn)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "switch"},
                       {"available", true},
                       {"power", QJsonObject{{"isOn", isOn}, {"toggleItemId", id + QStringLiteral(".toggle")}}}};
}

QJsonObject appleTv(const QString& id, const QString& name, bool isOn, const QString& status)
{
    auto command = [](const char* key, const char* label) { return QJsonObject{{"key", key}, {"label", label}}; };
    QJsonObject state{{"currentAppName", "Music"}};
    if (!status.isEmpty()) {
        state.insert(QStringLiteral("status"), status);
    }
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"kind", "media"},
        {"available", true},
        {"driverKey", "apple_tv"},
        {"capabilities", QJsonObject{{"apps", true}}},
        {"power", QJsonObject{{"isOn", isOn}, {"toggleItemId", id + QStringLiteral(".power")}}},
        {"state", state},
        {"mediaRemote",
         QJsonObject{{"slots", QJsonObject{{"home", command("home", "Home")},
                                           {"select", command("select", "Select")},
                                           {"playPause", command("play_pause", "Play/Pause")}}},
                     {"advanced", QJsonArray{command("screensaver", "Screensaver")}}}},
    };
}

QJsonObject room(const QString& id, const QString& name, const QJsonArray& devices, double temperature)
{
    QJsonObject place{{"id", id}, {"name", name}, {"devices", devices}};
    if (temperature > 0) {
        place.insert(QStringLiteral("sensors"), QJsonObject{{"temperatures", QJsonArray{temperature}}});
    }
    return place;
}

QJsonObject musicPlayer(const MusicShape& shape)
{
    QJsonArray players;
    for (int i = 0; i < shape.players; ++i) {
        const bool active = i == shape.active;
        QJsonObject player{{"id", QStringLiteral("player.%1").arg(i)},
                           {"label", QStringLiteral("Output %1").arg(i)},
                           {"targetType", "speaker"},
                           {"targetId", QStringLiteral("speaker.%1").arg(i)},
                           {"title", active ? shape.title : QStringLiteral("Idle")},
                           {"artist", "Miles Davis"},
                           {"playback", active && shape.playing ? "playing" : "paused"},
                           {"volume", 20 + i % 50},
                           {"capabilities", QJsonObject{{"seek", true}, {"volume", true}, {"transfer", true}}}};
        if (active && shape.durationMs > 0) {
            player.insert(QStringLiteral("durationMs"), shape.durationMs);
            player.insert(QStringLiteral("positionMs"), shape.durationMs / 3);
        }
        players.append(player);
    }
    QJsonObject music{{"available", shape.available}, {"players", players}};
    if (shape.hasActive) {
        music.insert(QStringLiteral("activePlayer"),
                     shape.active < players.size()
                         ? players[shape.active].toObject()
                         : QJsonObject{{"id", "player.only"}, {"label", "Only"}, {"title", shape.title},
                                       {"targetId", "speaker.only"}, {"targetType", "speaker"}});
    }
    return music;
}

QJsonObject home(const HomeShape& shape)
{
    QJsonObject state;
    QJsonArray pinned;
    for (const QString& label : shape.pinned) {
        pinned.append(QJsonObject{{"id", QStringLiteral("pin.") + label}, {"label", label}});
    }
    state.insert(QStringLiteral("pinned"), pinned);
    if (shape.music.present) {
        state.insert(QStringLiteral("musicPlayer"), musicPlayer(shape.music));
    }
    state.insert(QStringLiteral("rooms"), shape.rooms);
    QJsonArray scenes;
    for (const QString& label : shape.scenes) {
        scenes.append(QJsonObject{{"id", QStringLiteral("scene.") + label}, {"label", label}});
    }
    state.insert(QStringLiteral("scenes"), scenes);
    return state;
}

}  // namespace corvane::menubar::testing
