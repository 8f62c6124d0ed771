// Small hub state documents made in code, for tests that walk an open menu
// through sequences of states (the invariant table and the sequence fuzzer).
// They point at no address: no artwork, stream or icon is downloaded.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::menubar::testing {

// A switch device.
QJsonObject switchDevice(const QString& id, const QString& name, bool isOn);
// An Apple TV: a media device with apps, a power switch and a remote.
QJsonObject appleTv(const QString& id, const QString& name, bool isOn, const QString& status = {});
// A light with brightness, and colour and colour temperature when COLOUR.
QJsonObject lightDevice(const QString& id, const QString& name, bool isOn, int brightness, bool colour);
// A thermostat: power, a mode picker and a target temperature stepper.
QJsonObject climateDevice(const QString& id, const QString& name, const QString& mode, double target);
// A fan: a climate device with a speed slider and nothing else.
QJsonObject fanDevice(const QString& id, const QString& name, int speed);
// A sensor with a temperature reading.
QJsonObject sensorDevice(const QString& id, const QString& name, double temperature);
// Blinds with a grid of commands.
QJsonObject coverDevice(const QString& id, const QString& name, bool available);
// An outlet: a power row of its own, no submenu.
QJsonObject outletDevice(const QString& id, const QString& name, bool isOn);
// A device without controls that runs the first of its items.
QJsonObject itemDevice(const QString& id, const QString& name, const QString& itemId);
// A device with a name and nothing else.
QJsonObject nameOnlyDevice(const QString& id, const QString& name);
// A media device with a remote only (no apps), its advanced commands in "More".
QJsonObject remoteOnlyMedia(const QString& id, const QString& name, bool isOn);
// A device of another kind whose capabilities may offer apps.
QJsonObject appCapableDevice(const QString& id, const QString& name, bool apps);
// What a state may change under the same ids: each flag changes the
// devices and programs it names, the rest stays.
enum Variation : unsigned {
    kOtherKind = 1u << 0,        // a device with a name only becomes a switch
    kOtherCommands = 1u << 1,    // command names (grids, levels, climate)
    kOtherModes = 1u << 2,       // a thermostat's list of modes
    kOtherSlots = 1u << 3,       // a remote's slots
    kOtherPowerItems = 1u << 4,  // the items that switch power
    kPinnedAction = 1u << 5,     // a pinned toggle becomes a plain action
    kSceneFlag = 1u << 6,        // a program flagged as a scene
    kVariationCount = 7,
};
// DEVICE (made above) as a state with VARIATION shows it.
QJsonObject varied(QJsonObject device, unsigned variation);
// A pinned or program ITEM as a state with VARIATION shows it.
QJsonObject variedItem(QJsonObject item, unsigned variation);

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
    bool capable = true;     // the active player can seek and mute
    bool queue = false;      // the active player has a queue
    int missing = -1;        // an output the list leaves out
};
QJsonObject musicPlayer(const MusicShape& shape);

// A home: pinned items, the music player, rooms and scenes.
struct HomeShape {
    std::vector<QString> pinned;  // item labels (ids made from them)
    MusicShape music;
    QJsonArray rooms;
    std::vector<QString> scenes;  // scene labels
    QJsonArray pinnedItems;       // further pinned items as given (toggles)
    QJsonArray avFlows;           // AV flow programs as given
    QJsonArray programScenes;     // scene programs as given (ids of their own)
};
// A program (AV flow or scene) with a stable id; a toggle when TOGGLE is set.
QJsonObject programItem(const QString& id, const QString& label, const char* builderType,
                        std::optional<bool> toggle = std::nullopt);
QJsonObject home(const HomeShape& shape);

}  // namespace corvane::menubar::testing
