// An open menu always shows what a fresh build of the latest state shows.
//
// One table of state sequences, each applied to the open status menu as the
// refresh cycle applies states (a new structure rebuilds, an unchanged one
// updates in place), with submenus opened and media modes switched on the
// way. After the sequence the open menu must equal a fresh build of the last
// state: titles, order, separators, enabled and checked states, submenus and
// the texts of custom rows, and as many live playback callbacks. The same
// holds after the menu closes and opens again.
#include "menu_states.h"
#include "menu_tree.h"
#include "open_menu_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::menubar {
namespace {

using namespace testing;

struct Step {
    enum class Kind { State, OpenSubmenu, Mode, Reopen };
    Kind kind = Kind::State;
    QJsonObject state;
    QStringList path;
    bool apps = false;
};

Step at(const QJsonObject& state)
{
    return {Step::Kind::State, state, {}, false};
}
Step openSubmenu(QStringList path)
{
    return {Step::Kind::OpenSubmenu, {}, std::move(path), false};
}
Step mode(QStringList path, bool apps)
{
    return {Step::Kind::Mode, {}, std::move(path), apps};
}
Step reopen()
{
    return {Step::Kind::Reopen, {}, {}, false};
}

struct Sequence {
    std::string name;
    std::vector<Step> steps;  // the first state is shown before the menu opens
};

void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// --- homes --------------------------------------------------------------

HomeShape basicHome()
{
    HomeShape shape;
    shape.pinned = {QStringLiteral("All Off")};
    shape.rooms = QJsonArray{room("den", "Den", QJsonArray{switchDevice("den.fan", "Fan", false)}),
                             room("kitchen", "Kitchen", QJsonArray{switchDevice("kitchen.light", "Counter", true)})};
    shape.scenes = {QStringLiteral("Evening")};
    return shape;
}

QJsonObject withMusic(HomeShape shape, const std::function<void(MusicShape&)>& change)
{
    change(shape.music);
    return home(shape);
}

QJsonObject manyRooms(int count, const QString& prefix, bool isOn)
{
    HomeShape shape = basicHome();
    shape.rooms = QJsonArray{};
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        shape.rooms.append(room(id, prefix + QString::number(i),
                                QJsonArray{switchDevice(id + QStringLiteral(".s"), QStringLiteral("Lamp"), isOn)}));
    }
    return home(shape);
}

QJsonObject repeatedRooms(const QJsonArray& rooms)
{
    HomeShape shape = basicHome();
    shape.rooms = rooms;
    return home(shape);
}

QJsonObject mediaHome(bool tvOn, const QString& status = {}, bool inTwoRooms = true)
{
    HomeShape shape = basicHome();
    const QJsonObject tv = appleTv("media.tv", "Living Room TV", tvOn, status);
    shape.rooms = QJsonArray{room("living", "Living Room", QJsonArray{tv, switchDevice("living.lamp", "Lamp", true)})};
    if (inTwoRooms) {
        shape.rooms.append(room("den", "Den", QJsonArray{tv}));
    }
    return home(shape);
}

std::vector<Sequence> sequences()
{
    const HomeShape base = basicHome();
    auto music = [&](const std::function<void(MusicShape&)>& change) { return withMusic(base, change); };
    const QJsonObject noActive = music([](MusicShape& m) { m.hasActive = false; });
    const QJsonObject playing = music([](MusicShape& m) { m.playing = true; m.durationMs = 300000; });
    const QJsonObject paused = music([](MusicShape&) {});
    const QJsonObject unavailable = music([](MusicShape& m) { m.available = false; });
    const QJsonObject noMusic = music([](MusicShape& m) { m.present = false; });
    const QJsonObject otherTrack = music([](MusicShape& m) { m.title = QStringLiteral("Blue in Green"); m.active = 1; });
    const QJsonObject nextTrack = music([](MusicShape& m) { m.title = QStringLiteral("Blue in Green"); });
    const QJsonObject manyOutputs = music([](MusicShape& m) { m.players = 90; });
    const QJsonObject manyOutputsMoved = music([](MusicShape& m) { m.players = 90; m.active = 40; m.playing = true; });

    auto without = [&](const std::function<void(HomeShape&)>& change) {
        HomeShape shape = base;
        change(shape);
        return home(shape);
    };
    const QJsonObject noPinned = without([](HomeShape& s) { s.pinned.clear(); });
    const QJsonObject noScenes = without([](HomeShape& s) { s.scenes.clear(); });
    const QJsonObject noRooms = without([](HomeShape& s) { s.rooms = QJsonArray{}; });
    const QJsonObject fanOn = without([](HomeShape& s) {
        s.rooms[0] = room("den", "Den", QJsonArray{switchDevice("den.fan", "Fan", true)});
    });

    const QJsonObject warmDen = without([](HomeShape& s) {
        s.rooms[0] = room("den", "Den", QJsonArray{switchDevice("den.fan", "Fan", false)}, 21.5);
    });
    const QJsonObject renamedScene = without([](HomeShape& s) { s.scenes = {QStringLiteral("Late evening")}; });

    const QJsonObject twins = repeatedRooms(QJsonArray{
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", false)}),
        room("a", "Annex", QJsonArray{switchDevice("a.2", "Two", true)}),
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", false)}),
        room("", "Nameless", QJsonArray{})});
    const QJsonObject twinsSwapped = repeatedRooms(QJsonArray{
        room("a", "Annex", QJsonArray{switchDevice("a.2", "Two", false)}),
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", true)}),
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", true)})});
    const QJsonObject slashes = repeatedRooms(QJsonArray{
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", true)}),
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", false), switchDevice("a.3", "Four", true)}),
        room("a%2Fb", "Escaped", QJsonArray{})});

    return {
        {"music appears while the menu is open", {at(noActive), at(paused)}},
        {"music appears, then plays in place", {at(noActive), at(paused), at(playing)}},
        {"music appears and the menu closes", {at(noActive), at(paused), reopen(), at(playing)}},
        {"music leaves and comes back",
         {at(paused), openSubmenu({"So What"}), at(unavailable), at(paused)}},
        {"music leaves and comes back twice",
         {at(playing), at(unavailable), at(playing), at(unavailable), at(playing), at(playing)}},
        {"music goes away entirely and comes back", {at(paused), at(noMusic), at(otherTrack)}},
        {"a new track on the same output, in place", {at(paused), at(nextTrack), reopen(), at(paused)}},
        {"music changes track and output in place", {at(paused), openSubmenu({"So What"}), at(otherTrack)}},
        {"pinned rows come and go next to their separator", {at(paused), at(noPinned), at(paused), at(noPinned)}},
        {"scenes come and go next to the footer", {at(noScenes), at(paused), at(noScenes)}},
        {"rooms come and go next to their separators", {at(paused), at(noRooms), at(noActive), at(paused)}},
        {"a room's first reading comes and goes in place",
         {at(paused), openSubmenu({"Den"}), at(warmDen), at(paused), at(warmDen)}},
        {"a reading shows in a room opened later", {at(paused), at(warmDen)}},
        {"a scene renamed in place", {at(paused), openSubmenu({"Scenes"}), at(renamedScene)}},
        {"a switch flips in place in an open room", {at(paused), openSubmenu({"Den"}), at(fanOn), at(paused)}},
        {"repeated and slashed room keys",
         {at(twins), openSubmenu({"Annex"}), at(twinsSwapped), openSubmenu({"Attic"}), at(slashes), at(twins)}},
        {"repeated room keys swapped in place", {at(twins), openSubmenu({"Attic"}), at(twinsSwapped), at(twins)}},
        {"a hundred rooms come, go and change",
         {at(paused), at(manyRooms(100, "Room ", false)), openSubmenu({"Room 3"}), at(manyRooms(100, "Room ", true)),
          at(manyRooms(30, "Space ", false)), at(manyRooms(100, "Room ", false)), at(paused)}},
        {"many outputs follow a new active output",
         {at(manyOutputs), openSubmenu({"So What"}), openSubmenu({"So What", "Outputs"}), at(manyOutputsMoved),
          at(manyOutputs)}},
        {"a media device at the top and in two rooms",
         {at(mediaHome(true)), openSubmenu({"Living Room TV"}), openSubmenu({"Living Room", "Living Room TV"}),
          at(mediaHome(false, "Standby")), at(mediaHome(true, {}, false)), at(mediaHome(false))}},
        {"mode switch on the top-level copy",
         {at(mediaHome(true)), openSubmenu({"Living Room TV"}), openSubmenu({"Living Room", "Living Room TV"}),
          mode({"Living Room TV"}, true), at(mediaHome(false, "Standby")), mode({"Living Room TV"}, false),
          mode({"Living Room TV"}, true)}},
        {"mode switch on a room's copy",
         {at(mediaHome(true)), openSubmenu({"Living Room TV"}), openSubmenu({"Den", "Living Room TV"}),
          mode({"Den", "Living Room TV"}, true), at(mediaHome(false, "Standby")),
          mode({"Living Room", "Living Room TV"}, true), at(mediaHome(true))}},
    };
}

class OpenMenuInvariant : public ::testing::TestWithParam<Sequence> {};

std::string nameOf(const ::testing::TestParamInfo<Sequence>& info)
{
    std::string name;
    for (const char c : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

TEST_P(OpenMenuInvariant, TheOpenMenuEqualsAFreshBuildOfTheLastState)
{
    const Sequence& sequence = GetParam();
    OpenMenuSession session;
    std::vector<ModeSwitch> switches;
    bool first = true;
    for (const Step& step : sequence.steps) {
        switch (step.kind) {
        case Step::Kind::State:
            session.apply(step.state);
            break;
        case Step::Kind::OpenSubmenu:
            ASSERT_TRUE(session.openSubmenu(step.path)) << step.path.join(u'/').toStdString();
            break;
        case Step::Kind::Mode:
            ASSERT_TRUE(session.switchMediaMode(step.path, step.apps)) << step.path.join(u'/').toStdString();
            switches.push_back({step.path, step.apps});
            break;
        case Step::Kind::Reopen:
            session.reopen();
            break;
        }
        if (first) {
            session.open();
            first = false;
        }
    }
    ASSERT_TRUE(session.lastState().has_value());
    const FreshBuild fresh = freshBuild(*session.lastState(), switches);

    const MenuTree open = session.tree();
    EXPECT_TRUE(open == fresh.tree) << treeDifference(open, fresh.tree) << "open:\n" << treeText(open);
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);

    session.reopen();
    const MenuTree reopened = session.tree();
    EXPECT_TRUE(reopened == fresh.tree) << "after closing and opening again:\n" << treeDifference(reopened, fresh.tree);
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);
}

INSTANTIATE_TEST_SUITE_P(Sequences, OpenMenuInvariant, ::testing::ValuesIn(sequences()), nameOf);

}  // namespace
}  // namespace corvane::menubar
