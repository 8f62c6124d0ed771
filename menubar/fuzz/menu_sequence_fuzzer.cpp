// Feeds short sequences of states and user actions to an open status menu,
// the way the refresh cycle hands states over, against a hub of the tests'
// own that applies the commands it answers with success (before answering or
// later) and is fetched at once or at a later step; alerts are modal. Between
// the steps a control must keep the value the hand gave it until the first
// state fetched after its request ended, and a stepper must step from the
// value it shows. Once every request has been answered, every alert
// dismissed and a state fetched since, the open menu must equal the build of
// that state by a new session given only the session states the application
// keeps on purpose: the same tree of rows (titles, order, separators, enabled
// and checked states, submenus, texts, icons, every control and its value)
// and as many live playback callbacks, again after the menu closes and
// opens; and every control must send what the new session's control sends.
//
// Each byte changes a small home (music absent, unavailable, without or with
// an active player, few or many outputs, capabilities lost, a queue; rooms
// with repeated and "/" ids, switches on or off, a reading that comes and
// goes, a media device at the top and in rooms; pinned items and scenes that
// come and go; a home of many rooms; a room with a row of every kind whose
// values, names and item ids change under the same ids, and a device that
// starts or stops offering apps, or whose kinds, rooms, command names, mode
// lists, remote slots, power items and program flags change; an output
// left out of the list), opens a submenu, switches one copy of a media
// device between Remote and Apps, closes and opens the menu, uses a control
// once or clicks it three times quickly, drags a slider through several
// steps (each request succeeding, failing with the hub's message or an HTTP
// 500, unsupported or answered late), lets late requests end, makes the
// refreshes wait or the hub apply late, fetches, changes the hub's playlists
// and app lists, shows the offline or loading menu, or turns a section
// switch off or on.
#include <QApplication>

#include <algorithm>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "menu/menu_model.h"
#include "menu_states.h"
#include "menu_tree.h"
#include "open_menu_session.h"

namespace {

using namespace corvane::menubar;
using namespace corvane::menubar::testing;

// The home the bytes change, one change a byte.
struct Home {
    int music = 3;  // absent, unavailable, no active player, paused, playing, with a timeline, another track
    int activeOutput = 0;
    bool manyOutputs = false;
    unsigned rooms = 0x03;     // which of the six places are there
    unsigned switchesOn = 0;   // each place's switch
    bool reading = false;      // the first place's temperature
    bool pinned = true;
    bool secondPin = false;
    bool scenes = true;
    bool manyRooms = false;
    bool otherRoomNames = false;
    bool tvTwice = false;      // the TV in a second room too
    bool tvOn = true;
    bool tvStandby = false;
    bool reversed = false;
    // The room with a row of every kind (in place of the Bath).
    bool everyKind = false;
    unsigned kindBits = 0;  // its values, names and item ids
    bool capable = true;
    bool queue = false;
    unsigned variation = 0;  // see Variation
    bool outletMoved = false;  // the outlet of the room of every kind in the first place
    bool outputMissing = false;

    QJsonObject state() const
    {
        HomeShape shape;
        MusicShape& m = shape.music;
        switch (music) {
        case 0: m.present = false; break;
        case 1: m.available = false; break;
        case 2: m.hasActive = false; break;
        case 3: break;
        case 4: m.playing = true; break;
        case 5: m.durationMs = 240000; break;
        default: m.title = QStringLiteral("Blue in Green"); break;
        }
        m.players = manyOutputs ? 30 : 3;
        m.capable = capable;
        m.queue = queue;
        m.active = activeOutput % m.players;
        m.missing = outputMissing ? 1 : -1;
        if (pinned) shape.pinned.push_back(QStringLiteral("All Off"));
        if (secondPin) shape.pinned.push_back(QStringLiteral("Night"));
        if (scenes) shape.scenes = {QStringLiteral("Evening")};

        const QJsonObject tv = appleTv(QStringLiteral("media.tv"), QStringLiteral("Living Room TV"), tvOn,
                                       tvStandby ? QStringLiteral("Standby") : QString());
        struct Place {
            const char* id;
            const char* name;
        };
        static const Place places[] = {{"a", "Attic"}, {"a", "Annex"}, {"a/b", "Alcove"},
                                       {"b", "Bath"},  {"", "Nameless"}, {"living", "Living Room"}};
        std::vector<QJsonObject> list;
        for (int i = 0; i < 6; ++i) {
            if ((rooms & (1u << i)) == 0) continue;
            const QString id = QString::fromLatin1(places[i].id);
            QJsonArray inside;
            if (i != 4) {
                inside.append(switchDevice(id + QStringLiteral(".s%1").arg(i), QStringLiteral("Lamp %1").arg(i),
                                           (switchesOn & (1u << i)) != 0));
            }
            if (i == 5 || (i == 1 && tvTwice)) inside.append(tv);
            if (i == 3 && everyKind) {
                auto bit = [this](int n) { return (kindBits & (1u << n)) != 0; };
                inside.append(lightDevice(QStringLiteral("light.k"), bit(0) ? QStringLiteral("Lamp") : QStringLiteral("Light"),
                                          bit(1), bit(2) ? 80 : 20, true));
                inside.append(climateDevice(QStringLiteral("climate.k"), QStringLiteral("Thermostat"),
                                            bit(3) ? QStringLiteral("cool") : QStringLiteral("heat"), bit(4) ? 23 : 20));
                inside.append(fanDevice(QStringLiteral("fan.k"), QStringLiteral("Fan"), bit(5) ? 70 : 30));
                inside.append(sensorDevice(QStringLiteral("sensor.k"), QStringLiteral("Sensor"), bit(6) ? 19 : 22));
                inside.append(coverDevice(QStringLiteral("cover.k"), QStringLiteral("Blinds"), !bit(7)));
                if (!outletMoved) inside.append(outlet());
                inside.append(itemDevice(QStringLiteral("kettle.k"), QStringLiteral("Kettle"),
                                         bit(10) ? QStringLiteral("item.b") : QStringLiteral("item.a")));
                inside.append(nameOnlyDevice(QStringLiteral("bridge.k"), QStringLiteral("Bridge")));
                inside.append(remoteOnlyMedia(QStringLiteral("box.k"), QStringLiteral("Cable Box"), !bit(11)));
                inside.append(appCapableDevice(QStringLiteral("screen.k"), QStringLiteral("Screen"), bit(12)));
            }
            if (i == 0 && everyKind && outletMoved) inside.append(outlet());
            for (auto&& device : inside) device = varied(device.toObject(), variation);
            list.push_back(room(id, QString::fromLatin1(places[i].name), inside, i == 0 && reading ? 21.5 : 0));
        }
        if (reversed) std::reverse(list.begin(), list.end());
        if (manyRooms) {
            // A large home: many rows come, go or change at once.
            for (int i = 0; i < 30; ++i) {
                const QString id = QStringLiteral("r%1").arg(i);
                list.push_back(room(id, (otherRoomNames ? QStringLiteral("Space ") : QStringLiteral("Room ")) +
                                            QString::number(i),
                                    QJsonArray{switchDevice(id + QStringLiteral(".s"), QStringLiteral("Lamp"),
                                                            (switchesOn & 0x40u) != 0)}));
            }
        }
        for (const QJsonObject& place : list) shape.rooms.append(place);
        if (everyKind) {
            const bool flowOn = (kindBits & (1u << 13)) != 0;
            shape.pinnedItems = QJsonArray{variedItem(QJsonObject{
                {"id", "pin.movie"},
                {"label", (kindBits & (1u << 14)) != 0 ? "Film Night" : "Movie Night"},
                {"builderType", "av_flow"},
                {"toggle", QJsonObject{{"capable", true}, {"isOn", flowOn}}}}, variation)};
            shape.avFlows = QJsonArray{programItem(QStringLiteral("flow.movie"), QStringLiteral("Movie Night"), "av_flow", flowOn),
                                       variedItem(programItem(QStringLiteral("flow.radio"), QStringLiteral("Morning Radio"), "av_flow"),
                                                  variation)};
            shape.programScenes = QJsonArray{programItem(
                QStringLiteral("scene.evening"),
                (kindBits & (1u << 15)) != 0 ? QStringLiteral("Late Evening") : QStringLiteral("Evening"), "scene")};
        }
        return home(shape);
    }

    QJsonObject outlet() const
    {
        return outletDevice(QStringLiteral("outlet.k"),
                            (kindBits & (1u << 8)) != 0 ? QStringLiteral("Heater") : QStringLiteral("Outlet"),
                            (kindBits & (1u << 9)) != 0);
    }

    // Changes the home by one byte; false for bytes that act on the menu instead.
    bool change(std::uint8_t byte)
    {
        const unsigned value = byte >> 4;
        switch (byte & 0x0f) {
        case 0: music = static_cast<int>(value % 7); return true;
        case 1: rooms ^= 1u << (value % 6); return true;
        case 2: switchesOn ^= 1u << (value % 7); return true;
        case 3:
            if (value < 8) {
                reading = !reading;
            } else if (value < 8 + kVariationCount) {
                variation ^= 1u << (value - 8);
            } else {
                outletMoved = !outletMoved;
            }
            return true;
        case 4:
            if ((value & 1) != 0) {
                secondPin = !secondPin;
            } else {
                pinned = !pinned;
            }
            return true;
        case 5:
            if (value < 8) {
                scenes = !scenes;
                return true;
            }
            if (value >= 14) {
                outputMissing = !outputMissing;
                return true;
            }
            return false;  // the hub and the refreshes (below)
        case 6:
            if ((value & 1) == 0) {
                manyRooms = !manyRooms;
            }
            otherRoomNames = (value & 2) != 0;
            return true;
        case 7: manyOutputs = (value & 1) != 0; activeOutput = static_cast<int>(value) * 5; return true;
        case 8:
            switch (value % 4) {
            case 0: tvTwice = !tvTwice; break;
            case 1: tvStandby = !tvStandby; break;
            case 2: tvOn = !tvOn; break;
            default: rooms ^= 1u << 5; break;
            }
            return true;
        case 9: reversed = !reversed; return true;
        case 12:
            // The room of every kind: there or not, one of its values, or
            // the music player's capabilities and queue.
            if (value == 0) {
                everyKind = !everyKind;
            } else if (value == 14) {
                capable = !capable;
            } else if (value == 15) {
                queue = !queue;
            } else {
                kindBits ^= 1u << (value - 1);
                kindBits ^= value == 13 ? (1u << 14) | (1u << 15) : 0;
            }
            return true;
        default: return false;
        }
    }
};

void fail(const char* what, const MenuTree& open, const MenuTree& fresh)
{
    std::fprintf(stderr, "%s\n%s\nopen:\n%s\nfresh:\n%s\n", what, treeDifference(open, fresh).c_str(),
                 treeText(open).c_str(), treeText(fresh).c_str());
    std::abort();
}

void faults(const OpenMenuSession& session)
{
    if (session.holdFaults().empty()) return;
    for (const std::string& fault : session.holdFaults()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the exit handlers run after libFuzzer's own, and a
    // QApplication torn down there crashes on its input devices.
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // After the first byte, a byte a step: a change of the home (then applied
    // as a refresh delivers it), an opening of a submenu, a media submenu's
    // mode switched, or the menu closed and opened.
    if (size == 0 || size > 32) return 0;
    // The first byte: the places of the first home, with the TV in a second
    // room (0x40) and the many rooms (0x80).
    Home home;
    home.rooms = data[0] & 0x3f;
    home.tvTwice = (data[0] & 0x40) != 0;
    home.manyRooms = (data[0] & 0x80) != 0;
    OpenMenuSession session;
    session.apply(home.state());
    session.open();
    bool waiting = false;  // the refreshes wait for a fetch
    // CORVANE_FUZZ_TRACE=1 names the controls used (for writing seeds).
    static const bool trace = qEnvironmentVariableIsSet("CORVANE_FUZZ_TRACE");
    for (std::size_t at = 1; at < size; ++at) {
        const std::uint8_t byte = data[at];
        if (home.change(byte)) {
            session.apply(home.state());
        } else if ((byte & 0x0f) == 13 || (byte & 0x0f) == 14) {
            // One of the top-level submenus (a room, the music item, a media
            // device), or one inside it.
            QStringList path;
            QMenu* menu = &session.menu();
            for (int depth = 0; depth < ((byte & 0x0f) == 14 ? 2 : 1) && menu != nullptr; ++depth) {
                QList<QAction*> withSubmenus;
                for (QAction* item : menu->actions()) {
                    if (item->menu() != nullptr) withSubmenus.append(item);
                }
                if (withSubmenus.isEmpty()) break;
                QAction* chosen = withSubmenus[(byte >> 4) % withSubmenus.size()];
                path.append(chosen->text());
                menu = chosen->menu();
                emit menu->aboutToShow();
            }
            if (!path.isEmpty()) session.openSubmenu(path);
        } else if ((byte & 0x0f) == 15) {
            // Remote or Apps on the TV at the top or in one of its rooms.
            static const QStringList paths[] = {{QStringLiteral("Living Room TV")},
                                                {QStringLiteral("Living Room"), QStringLiteral("Living Room TV")},
                                                {QStringLiteral("Annex"), QStringLiteral("Living Room TV")}};
            session.switchMediaMode(paths[(byte >> 5) % 3], (byte & 0x10) != 0);
        } else if ((byte & 0x0f) == 5) {
            // The hub and the refreshes.
            RecordingNetwork& hub = session.network();
            switch (byte >> 4) {
            case 8: waiting = !waiting; session.setRefreshesWait(waiting); break;
            case 9: hub.appliesBeforeAnswering = !hub.appliesBeforeAnswering; break;
            case 10: session.hubCatchesUp(); break;
            case 11: session.fetch(); break;
            case 12:
                hub.playlists = hub.playlists.size() > 1
                                    ? QJsonArray{QJsonObject{{"id", "playlist.new"}, {"title", "New Arrivals"}}}
                                    : RecordingNetwork::defaultPlaylists();
                break;
            default:
                hub.apps[QStringLiteral("media.tv")] =
                    hub.apps.count(QStringLiteral("media.tv")) == 0
                        ? QJsonArray{QJsonObject{{"id", "com.example.radio"}, {"name", "Radio"}}}
                        : RecordingNetwork::defaultApps();
                break;
            }
        } else if ((byte & 0x0f) == 10) {
            // A hand uses a control (the next byte picks which): a click or
            // three quick ones, each request ending as the outcome says (the
            // rest succeed), or a drag of a slider through several steps.
            static const Outcome outcomes[] = {Outcome::Succeeds, Outcome::Fails, Outcome::Unsupported,
                                               Outcome::Waits};
            static const std::vector<Outcome> drags[] = {
                {}, {Outcome::Succeeds, Outcome::Fails}, {Outcome::Fails}, {Outcome::Waits},
                {Outcome::Succeeds, Outcome::ServerError}, {Outcome::ServerError, Outcome::ServerError, Outcome::ServerError},
                {Outcome::Waits, Outcome::Fails}, {Outcome::Unsupported}};
            const unsigned value = byte >> 4;
            std::vector<MenuControl> controls = session.controls();
            if (value >= 8) {
                std::erase_if(controls, [](const MenuControl& control) {
                    return !control.description.starts_with("slider") || control.description.ends_with("(off)");
                });
            }
            if (at + 1 < size && !controls.empty()) {
                const MenuControl& control = controls[data[++at] % controls.size()];
                if (trace) std::fprintf(stderr, "step %zu: %s (%s)\n", at, control.path.c_str(), control.description.c_str());
                if (value < 8) {
                    session.use(control, {outcomes[value % 4]}, value < 4 ? 1 : 3);
                } else {
                    session.drag(control, {0.15, 0.4, 0.65, 0.9}, drags[value - 8]);
                }
            }
        } else if ((byte & 0x0f) == 11) {
            static const char* const sections[] = {tavrelSectionMusicPlayerKey, tavrelSectionAVFlowsKey,
                                                   tavrelSectionScenesKey, tavrelSectionAppleTVKey};
            const unsigned value = byte >> 4;
            if (value < 8) {
                const QString key = QString::fromLatin1(sections[value % 4]);
                const auto found = session.sections().find(key);
                session.setSection(key, found != session.sections().end() && !found->second);
            } else if (value < 12) {
                session.answerWaiting();
            } else if (value < 14) {
                session.fail(QStringLiteral("Mac control request failed"));
            } else if (value == 14) {
                session.loading();
            } else {
                session.reopen();
            }
        }
    }
    // What is under way ends first: every request answered, every alert
    // dismissed, and a state fetched since.
    if (!session.lastState() && !session.offlineMessage()) {
        session.apply(home.state());
    }
    session.finish();
    faults(session);
    const FreshBuild fresh = freshBuild(session);
    const MenuTree open = session.tree();
    if (!(open == fresh.tree)) fail("the open menu differs from a fresh build", open, fresh.tree);
    if (session.playbackCallbacks() != fresh.playbackCallbacks) {
        std::fprintf(stderr, "playback callbacks: %zu open, %zu fresh\n", session.playbackCallbacks(),
                     fresh.playbackCallbacks);
        std::abort();
    }
    session.reopen();
    const MenuTree reopened = session.tree();
    if (!(reopened == fresh.tree)) fail("the menu opened again differs from a fresh build", reopened, fresh.tree);
    if (session.playbackCallbacks() != fresh.playbackCallbacks) std::abort();
    const std::unique_ptr<OpenMenuSession> freshMenu = freshSession(session);
    const std::string different = behaviourDifference(session, *freshMenu);
    if (!different.empty()) {
        std::fprintf(stderr, "the open menu does not do what a fresh build does:\n%s", different.c_str());
        std::abort();
    }
    faults(session);
    return 0;
}
