// Feeds short sequences of states (and menu openings) to an open status menu,
// the way the refresh cycle hands them over, and checks after each sequence
// that the open menu equals a fresh build of the last state: the same tree of
// rows (titles, order, separators, enabled and checked states, submenus, the
// texts of custom rows) and as many live playback callbacks; and again after
// the menu closes and opens.
//
// The bytes choose among small homes: music absent, unavailable, without or
// with an active player, few or many outputs; rooms with repeated and "/"
// ids, switches on or off, a media device at the top and in rooms; pinned
// items and scenes that come and go; a home of many rooms.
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

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

QJsonObject stateFrom(Bytes& bytes)
{
    const std::uint8_t music = bytes.next();
    const std::uint8_t rooms = bytes.next();
    const std::uint8_t devices = bytes.next();
    const std::uint8_t extra = bytes.next();

    HomeShape shape;
    MusicShape& m = shape.music;
    switch (music % 7) {
    case 0: m.present = false; break;
    case 1: m.available = false; break;
    case 2: m.hasActive = false; break;
    case 3: break;
    case 4: m.active = 1; m.playing = true; break;
    case 5: m.durationMs = 240000; m.playing = (music & 0x10) != 0; break;
    default: m.active = 2; m.title = QStringLiteral("Blue in Green"); break;
    }
    m.players = (music & 0x08) != 0 ? 70 : 1 + (music >> 5) % 3;
    if ((music & 0x08) != 0 && m.active < 2) {
        m.active = (music >> 5) * 7;
    }
    if ((devices & 0x40) != 0) shape.pinned = {QStringLiteral("All Off")};
    if ((extra & 0x10) != 0) shape.pinned.push_back(QStringLiteral("Night"));
    if ((devices & 0x80) != 0) shape.scenes = {QStringLiteral("Evening")};

    const QJsonObject tv = appleTv(QStringLiteral("media.tv"), QStringLiteral("Living Room TV"), (extra & 0x20) != 0,
                                   (extra & 0x40) != 0 ? QStringLiteral("Standby") : QString());
    struct Place {
        const char* id;
        const char* name;
    };
    static const Place places[] = {{"a", "Attic"}, {"a", "Annex"}, {"a/b", "Alcove"},
                                   {"b", "Bath"},  {"", "Nameless"}, {"living", "Living Room"}};
    std::vector<QJsonObject> list;
    for (int i = 0; i < 6; ++i) {
        if ((rooms & (1 << i)) == 0) continue;
        const QString id = QString::fromLatin1(places[i].id);
        QJsonArray inside;
        if (i != 4) {
            inside.append(switchDevice(id + QStringLiteral(".s%1").arg(i), QStringLiteral("Lamp %1").arg(i),
                                       (devices & (1 << i)) != 0));
        }
        if (i == 5 || (i == 1 && (extra & 0x08) != 0)) inside.append(tv);
        list.push_back(room(id, QString::fromLatin1(places[i].name), inside));
    }
    if ((rooms & 0x40) != 0) {
        std::reverse(list.begin(), list.end());
    }
    if ((extra & 0x01) != 0) {
        // A large home: many rows come or go at once.
        for (int i = 0; i < 70; ++i) {
            const QString id = QStringLiteral("r%1").arg(i);
            list.push_back(room(id, ((extra & 0x02) != 0 ? QStringLiteral("Space ") : QStringLiteral("Room ")) +
                                     QString::number(i),
                             QJsonArray{switchDevice(id + QStringLiteral(".s"), QStringLiteral("Lamp"),
                                                     (extra & 0x04) != 0)}));
        }
    }
    for (const QJsonObject& place : list) {
        shape.rooms.append(place);
    }
    return home(shape);
}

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
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || size > 64) return 0;
    Bytes bytes(data, size);
    OpenMenuSession session;
    session.apply(stateFrom(bytes));
    session.open();
    for (int step = 0; step < 8 && !bytes.empty(); ++step) {
        const std::uint8_t op = bytes.next();
        switch (op % 8) {
        case 6: {
            // Opens one of the top-level submenus (a room, the music item, a media device).
            QStringList titles;
            for (QAction* item : session.menu().actions()) {
                if (item->menu() != nullptr) titles.append(item->text());
            }
            if (!titles.isEmpty()) session.openSubmenu({titles[(op >> 3) % titles.size()]});
            break;
        }
        case 7:
            session.reopen();
            break;
        default:
            session.apply(stateFrom(bytes));
            break;
        }
    }
    const FreshBuild fresh = freshBuild(*session.lastState());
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
