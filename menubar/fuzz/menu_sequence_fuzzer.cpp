// Feeds short sequences of states (and menu openings) to an open status menu,
// the way the refresh cycle hands them over, and checks after each sequence
// that the open menu equals a fresh build of the last state: the same tree of
// rows (titles, order, separators, enabled and checked states, submenus, the
// texts of custom rows) and as many live playback callbacks; and again after
// the menu closes and opens.
//
// Each byte changes a small home (music absent, unavailable, without or with
// an active player, few or many outputs; rooms with repeated and "/" ids,
// switches on or off, a reading that comes and goes, a media device at the
// top and in rooms; pinned items and scenes that come and go; a home of many
// rooms), opens a submenu, switches one copy of a media device between Remote
// and Apps, or closes and opens the menu.
#include <QApplication>

#include <algorithm>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
        m.players = manyOutputs ? 70 : 3;
        m.active = activeOutput % m.players;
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
            list.push_back(room(id, QString::fromLatin1(places[i].name), inside, i == 0 && reading ? 21.5 : 0));
        }
        if (reversed) std::reverse(list.begin(), list.end());
        if (manyRooms) {
            // A large home: many rows come, go or change at once.
            for (int i = 0; i < 70; ++i) {
                const QString id = QStringLiteral("r%1").arg(i);
                list.push_back(room(id, (otherRoomNames ? QStringLiteral("Space ") : QStringLiteral("Room ")) +
                                            QString::number(i),
                                    QJsonArray{switchDevice(id + QStringLiteral(".s"), QStringLiteral("Lamp"),
                                                            (switchesOn & 0x40u) != 0)}));
            }
        }
        for (const QJsonObject& place : list) shape.rooms.append(place);
        return home(shape);
    }

    // Changes the home by one byte; false for bytes that act on the menu instead.
    bool change(std::uint8_t byte)
    {
        const unsigned value = byte >> 4;
        switch (byte & 0x0f) {
        case 0: music = static_cast<int>(value % 7); return true;
        case 1: rooms ^= 1u << (value % 6); return true;
        case 2: switchesOn ^= 1u << (value % 7); return true;
        case 3: reading = !reading; return true;
        case 4:
            if ((value & 1) != 0) {
                secondPin = !secondPin;
            } else {
                pinned = !pinned;
            }
            return true;
        case 5: scenes = !scenes; return true;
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
        case 10: case 11: case 12: return true;  // the same home again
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
    if (size == 0 || size > 24) return 0;
    // The first byte: the places of the first home, with the TV in a second
    // room (0x40) and the many rooms (0x80).
    Home home;
    home.rooms = data[0] & 0x3f;
    home.tvTwice = (data[0] & 0x40) != 0;
    home.manyRooms = (data[0] & 0x80) != 0;
    OpenMenuSession session;
    std::vector<ModeSwitch> switches;
    session.apply(home.state());
    session.open();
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
            const ModeSwitch change{paths[(byte >> 5) % 3], (byte & 0x10) != 0};
            if (session.switchMediaMode(change.path, change.apps)) switches.push_back(change);
        } else {
            session.reopen();
        }
    }
    const FreshBuild fresh = freshBuild(*session.lastState(), switches);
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
    return 0;
}
