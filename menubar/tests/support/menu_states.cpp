/*
 * Builds hub states as nested Qt JSON values. The device and program builders each return a
 * self-contained object, varied() and variedItem() rewrite copies of such objects, room() wraps
 * devices, and home() joins pinned items, music, rooms and scenes into the final document. Nothing
 * is shared between calls, so the same arguments give the same document. Many optional parts are
 * left out as keys rather than written empty, and varied() depends on that: apart from turning a
 * bridge into a switch, it changes just the parts a device already has.
 */
#include "menu_states.h"

namespace corvane::menubar::testing {

QJsonObject switchDevice(const QString& id, const QString& name, bool isOn)
{
    // The toggle item's id is made from the device's: "lamp" gives "lamp.toggle", until
    // kOtherPowerItems replaces it.
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "switch"},
                       {"available", true},
                       {"power", QJsonObject{{"isOn", isOn}, {"toggleItemId", id + QStringLiteral(".toggle")}}}};
}

QJsonObject appleTv(const QString& id, const QString& name, bool isOn, const QString& status)
{
    // A local helper, because the function of the same name is declared further down and is not
    // visible here yet.
    auto command = [](const char* key, const char* label) { return QJsonObject{{"key", key}, {"label", label}}; };
    QJsonObject state{{"currentAppName", "Music"}};
    // An empty STATUS leaves the key out, so the state then holds the app name alone.
    if (!status.isEmpty()) {
        state.insert(QStringLiteral("status"), status);
    }
    // A slot's name and its command key may differ: the slot "playPause" carries "play_pause".
    // There is no "up" slot here, so under kOtherSlots this remote goes from three slots to four.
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

namespace {

// One command entry, in the same form for command grids, remote slots and the advanced list.
QJsonObject command(const char* key, const char* label)
{
    return QJsonObject{{"key", key}, {"label", label}};
}

}  // namespace

// The power object has no toggle item; on and off are the two primary commands. So
// kOtherPowerItems leaves a light as it is, while kOtherCommands turns "turn_on" into
// "turn_on_now". BRIGHTNESS is written as given, without clamping it to the 0 to 100 range beside
// it.
QJsonObject lightDevice(const QString& id, const QString& name, bool isOn, int brightness, bool colour)
{
    QJsonObject device{
        {"id", id},
        {"name", name},
        {"kind", "light"},
        {"available", true},
        {"power", QJsonObject{{"isOn", isOn}}},
        {"brightness", QJsonObject{{"value", brightness}, {"min", 0}, {"max", 100}, {"command", "set_brightness"}}},
        {"commands", QJsonObject{{"primary", QJsonArray{command("turn_on", "On"), command("turn_off", "Off")}}}},
        {"state", QJsonObject{{"status", isOn ? "On" : "Off"}}},
    };
    // Without COLOUR both keys are absent, and varied() then passes over them.
    if (colour) {
        device.insert(QStringLiteral("color"), QJsonObject{{"hue", 28}, {"saturation", 80}, {"command", "set_color"}});
        device.insert(QStringLiteral("colorTemperature"),
                      QJsonObject{{"value", 320}, {"min", 153}, {"max", 500}, {"command", "set_color_temp"}});
    }
    return device;
}

// Power follows from MODE: "off" gives isOn false, "heat" gives true. MODE is not checked against
// the list of modes, so a caller can also describe a thermostat in a mode it does not list.
QJsonObject climateDevice(const QString& id, const QString& name, const QString& mode, double target)
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"kind", "climate"},
        {"available", true},
        {"power", QJsonObject{{"isOn", mode != QStringLiteral("off")}}},
        {"climate", QJsonObject{{"currentTemperature", 21.5},
                                {"targetTemperature", target},
                                {"mode", mode},
                                {"modes", QJsonArray{"off", "heat", "cool", "auto"}},
                                {"modeCommand", "set_hvac_mode"},
                                {"targetCommand", "set_temperature"}}},
    };
}

// The speed travels in the "brightness" object with a command of its own. As there is no "climate"
// object in spite of the kind, kOtherModes changes nothing here, and kOtherCommands gives
// "set_fan_speed_level".
QJsonObject fanDevice(const QString& id, const QString& name, int speed)
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"kind", "climate"},
        {"available", true},
        {"brightness", QJsonObject{{"value", speed}, {"min", 0}, {"max", 100}, {"command", "set_fan_speed"}}},
    };
}

QJsonObject sensorDevice(const QString& id, const QString& name, double temperature)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "sensor"},
                       {"available", true},
                       {"sensor", QJsonObject{{"temperature", temperature}, {"humidity", 48}}}};
}

// AVAILABLE is a parameter, so a test can take the device away and bring it back under the same
// id.
QJsonObject coverDevice(const QString& id, const QString& name, bool available)
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"kind", "cover"},
        {"available", available},
        {"commands", QJsonObject{{"primary", QJsonArray{command("open", "Open"), command("close", "Close"),
                                                        command("stop", "Stop")}}}},
    };
}

QJsonObject outletDevice(const QString& id, const QString& name, bool isOn)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "outlet"},
                       {"available", true},
                       {"power", QJsonObject{{"isOn", isOn}, {"toggleItemId", id + QStringLiteral(".toggle")}}}};
}

// The item takes the device's name as its label, but its id is the caller's and no variation
// changes it.
QJsonObject itemDevice(const QString& id, const QString& name, const QString& itemId)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "automation"},
                       {"available", true},
                       {"items", QJsonArray{QJsonObject{{"id", itemId}, {"label", name}}}}};
}

// The kind "bridge" is what varied() looks for under kOtherKind; with another kind here that flag
// would have no effect on this device.
QJsonObject nameOnlyDevice(const QString& id, const QString& name)
{
    return QJsonObject{{"id", id}, {"name", name}, {"kind", "bridge"}, {"available", true}};
}

// This remote has the "up" slot that kOtherSlots swaps for "down", so its number of slots stays at
// three.
QJsonObject remoteOnlyMedia(const QString& id, const QString& name, bool isOn)
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"kind", "media"},
        {"available", true},
        {"power", QJsonObject{{"isOn", isOn}, {"toggleItemId", id + QStringLiteral(".power")}}},
        {"mediaRemote",
         QJsonObject{{"slots", QJsonObject{{"up", command("up", "Up")},
                                           {"select", command("select", "Select")},
                                           {"volumeUp", command("volume_up", "Volume Up")}}},
                     {"advanced", QJsonArray{command("input_hdmi1", "HDMI 1"), command("input_hdmi2", "HDMI 2")}}}},
    };
}

// The flag is written even when false, so a state can say "no apps" outright instead of leaving
// the key out.
QJsonObject appCapableDevice(const QString& id, const QString& name, bool apps)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"kind", "television"},
                       {"available", true},
                       {"power", QJsonObject{{"isOn", true}}},
                       {"capabilities", QJsonObject{{"apps", apps}}}};
}

QJsonObject programItem(const QString& id, const QString& label, const char* builderType, std::optional<bool> toggle)
{
    QJsonObject item{{"id", id}, {"programId", id}, {"label", label}, {"builderType", builderType}};
    // Tests whether a value is present, not what it is: false still adds a toggle, one that is
    // off, and only nullopt gives a plain action.
    if (toggle) {
        item.insert(QStringLiteral("toggle"), QJsonObject{{"capable", true}, {"isOn", *toggle}});
    }
    return item;
}

// Works on its own copy, flag by flag. The blocks run in a fixed order that matters: a bridge with
// kOtherKind and kOtherPowerItems first gains "x.toggle" and then has it replaced by "x.power2".
// Applying kOtherCommands to a device that already had it adds the suffix again, so start from the
// unvaried device each time.
QJsonObject varied(QJsonObject device, unsigned variation)
{
    const QString id = device.value(u"id").toString();
    if ((variation & kOtherKind) != 0 && device.value(u"kind").toString() == QStringLiteral("bridge")) {
        device.insert(QStringLiteral("kind"), "switch");
        device.insert(QStringLiteral("power"), QJsonObject{{"isOn", false}, {"toggleItemId", id + QStringLiteral(".toggle")}});
    }
    if ((variation & kOtherCommands) != 0) {
        // toObject() returns a copy, and an empty object when the key is absent. Each block
        // therefore edits the copy, checks that there was something to edit, and inserts it back.
        QJsonObject commands = device.value(u"commands").toObject();
        QJsonArray primary;
        for (const QJsonValue& entry : commands.value(u"primary").toArray()) {
            QJsonObject renamed = entry.toObject();
            // The key changes and the label stays, so "open" becomes "open_now" while the text
            // remains "Open".
            renamed.insert(QStringLiteral("key"), renamed.value(u"key").toString() + QStringLiteral("_now"));
            primary.append(renamed);
        }
        // Without this check a device that has no commands would gain an empty list.
        if (!primary.isEmpty()) {
            commands.insert(QStringLiteral("primary"), primary);
            device.insert(QStringLiteral("commands"), commands);
        }
        // The level controls get another suffix: "set_brightness" becomes "set_brightness_level".
        // Value and range stay the same.
        for (const char* control : {"brightness", "colorTemperature", "color"}) {
            QJsonObject level = device.value(QLatin1String(control)).toObject();
            if (!level.isEmpty()) {
                level.insert(QStringLiteral("command"), level.value(u"command").toString() + QStringLiteral("_level"));
                device.insert(QLatin1String(control), level);
            }
        }
        QJsonObject climate = device.value(u"climate").toObject();
        if (!climate.isEmpty()) {
            climate.insert(QStringLiteral("modeCommand"), "set_mode");
            climate.insert(QStringLiteral("targetCommand"), "set_target");
            device.insert(QStringLiteral("climate"), climate);
        }
    }
    if ((variation & kOtherModes) != 0) {
        // Read from the device again, so that command names changed just above are kept.
        QJsonObject climate = device.value(u"climate").toObject();
        if (!climate.isEmpty()) {
            // The current mode is left alone, so a thermostat in "cool" or "auto" ends up in a
            // mode outside its new list.
            climate.insert(QStringLiteral("modes"), QJsonArray{"off", "heat", "dry"});
            device.insert(QStringLiteral("climate"), climate);
        }
    }
    if ((variation & kOtherSlots) != 0) {
        QJsonObject remote = device.value(u"mediaRemote").toObject();
        if (!remote.isEmpty()) {
            QJsonObject remoteSlots = remote.value(u"slots").toObject();
            remoteSlots.remove(QStringLiteral("up"));
            remoteSlots.insert(QStringLiteral("down"), command("down", "Down"));
            // The slot keeps its name but now carries another command and label.
            remoteSlots.insert(QStringLiteral("select"), command("enter", "Enter"));
            remote.insert(QStringLiteral("slots"), remoteSlots);
            device.insert(QStringLiteral("mediaRemote"), remote);
        }
    }
    if ((variation & kOtherPowerItems) != 0) {
        QJsonObject power = device.value(u"power").toObject();
        // Lights and thermostats have power without a toggle item and must not gain one here.
        if (power.contains(u"toggleItemId")) {
            power.insert(QStringLiteral("toggleItemId"), id + QStringLiteral(".power2"));
            device.insert(QStringLiteral("power"), power);
        }
    }
    return device;
}

QJsonObject variedItem(QJsonObject item, unsigned variation)
{
    // Must come before the scene check: with both flags a toggle item first loses its toggle and
    // then becomes a scene. With kSceneFlag alone it keeps its toggle and stays unchanged.
    if ((variation & kPinnedAction) != 0) {
        item.remove(QStringLiteral("toggle"));
    }
    if ((variation & kSceneFlag) != 0 && !item.contains(u"toggle")) {
        item.insert(QStringLiteral("builderType"), "scene");
        item.insert(QStringLiteral("scene"), QJsonObject{{"active", true}});
    }
    return item;
}

QJsonObject room(const QString& id, const QString& name, const QJsonArray& devices, double temperature)
{
    QJsonObject place{{"id", id}, {"name", name}, {"devices", devices}};
    // Zero means no reading, so a room at or below 0 degrees cannot be described.
    if (temperature > 0) {
        place.insert(QStringLiteral("sensors"), QJsonObject{{"temperatures", QJsonArray{temperature}}});
    }
    return place;
}

// Does not look at shape.present; home() decides with it whether to call this at all.
QJsonObject musicPlayer(const MusicShape& shape)
{
    QJsonArray players;
    for (int i = 0; i < shape.players; ++i) {
        // The others keep their numbers: three players with 1 missing leaves player.0 and
        // player.2. The default of -1 matches no index.
        if (i == shape.missing) continue;
        const bool active = i == shape.active;
        // Title, playing state and reduced capabilities apply to the active player alone; the
        // others are idle, paused and fully capable. The volume runs from 20 to 69 and then
        // repeats: player 3 has 23, and so has player 53.
        QJsonObject player{{"id", QStringLiteral("player.%1").arg(i)},
                           {"label", QStringLiteral("Output %1").arg(i)},
                           {"targetType", "speaker"},
                           {"targetId", QStringLiteral("speaker.%1").arg(i)},
                           {"title", active ? shape.title : QStringLiteral("Idle")},
                           {"artist", "Miles Davis"},
                           {"playback", active && shape.playing ? "playing" : "paused"},
                           {"volume", 20 + i % 50},
                           {"capabilities",
                            active && !shape.capable
                                ? QJsonObject{{"seek", false}, {"volume", true}, {"mute", false}, {"queue", true},
                                              {"changeTrack", true}, {"transfer", true}}
                                : QJsonObject{{"seek", true}, {"volume", true}, {"mute", true}, {"queue", true},
                                              {"changeTrack", true}, {"transfer", true}}}};
        if (active && shape.queue) {
            player.insert(QStringLiteral("queue"),
                          QJsonObject{{"owned", true},
                                      {"items", QJsonArray{QJsonObject{{"id", "track.1"}, {"title", "All Blues"}},
                                                           QJsonObject{{"id", "track.2"}, {"title", "Freddie"}}}}});
        }
        if (active && shape.durationMs > 0) {
            player.insert(QStringLiteral("durationMs"), shape.durationMs);
            // A third of the way in, by integer division: 200000 ms gives 66666.
            player.insert(QStringLiteral("positionMs"), shape.durationMs / 3);
        }
        players.append(player);
    }
    QJsonObject music{{"available", shape.available}, {"players", players}};
    if (shape.hasActive) {
        // Stands when the active index is not in the list, because it is missing or out of range.
        // It lacks playback, volume and capabilities.
        QJsonObject active{{"id", "player.only"}, {"label", "Only"}, {"title", shape.title},
                           {"targetId", "speaker.only"}, {"targetType", "speaker"}};
        for (const QJsonValue& player : players) {
            if (player.toObject().value(u"id").toString() == QStringLiteral("player.%1").arg(shape.active)) {
                // A copy of the list's entry, so both places report the same values.
                active = player.toObject();
            }
        }
        music.insert(QStringLiteral("activePlayer"), active);
    }
    return music;
}

// The keys "pinned", "rooms" and "scenes" are written even when empty, while flows, program scenes
// and music appear only when given.
QJsonObject home(const HomeShape& shape)
{
    QJsonObject state;
    QJsonArray pinned;
    for (const QString& label : shape.pinned) {
        // The id is made from the label, so the same label keeps its id from state to state, and a
        // label given twice yields two items with one id.
        pinned.append(QJsonObject{{"id", QStringLiteral("pin.") + label}, {"label", label}});
    }
    // Ready-made items follow the labelled ones, whatever their ids.
    for (const QJsonValue& item : shape.pinnedItems) {
        pinned.append(item);
    }
    state.insert(QStringLiteral("pinned"), pinned);
    if (!shape.avFlows.isEmpty()) {
        state.insert(QStringLiteral("avFlows"), shape.avFlows);
    }
    if (!shape.programScenes.isEmpty()) {
        state.insert(QStringLiteral("programScenes"), shape.programScenes);
    }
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
