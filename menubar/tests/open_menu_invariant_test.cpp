// An open menu always shows what a fresh build of the latest state shows.
//
// One table of sequences of states and user actions, each applied to the
// open status menu as the refresh cycle applies states (a new structure
// rebuilds, an unchanged one updates in place, a failure shows the offline
// menu), with submenus opened, media modes and section switches changed, and
// controls used on the way (their requests succeeding, failing, unsupported
// or answered late). After the sequence the open menu must equal a fresh
// build of the last state: titles, order, separators, enabled and checked
// states, submenus, texts, icons and every control's value, and as many live
// playback callbacks; and each control must send what the fresh build's
// control sends. The same holds after the menu closes and opens again.
#include "menu_states.h"
#include "menu_tree.h"
#include "menu/menu_model.h"
#include "open_menu_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::menubar {
namespace {

using namespace testing;

struct Step {
    enum class Kind { State, OpenSubmenu, Mode, Reopen, Use, AnswerWaiting, Offline, Section };
    Kind kind = Kind::State;
    QJsonObject state;
    QStringList path;
    bool apps = false;  // Mode: Apps (else Remote); Section: on
    // Use: the row (its path's end) and the kind of control; Section: the key.
    std::string row;
    std::string control;
    Outcome outcome = Outcome::Succeeds;
};

Step step(Step::Kind kind)
{
    Step made;
    made.kind = kind;
    return made;
}
Step at(const QJsonObject& state)
{
    Step made = step(Step::Kind::State);
    made.state = state;
    return made;
}
Step openSubmenu(QStringList path)
{
    Step made = step(Step::Kind::OpenSubmenu);
    made.path = std::move(path);
    return made;
}
Step mode(QStringList path, bool apps)
{
    Step made = step(Step::Kind::Mode);
    made.path = std::move(path);
    made.apps = apps;
    return made;
}
Step reopen()
{
    return step(Step::Kind::Reopen);
}
Step use(std::string row, std::string control, Outcome outcome = Outcome::Succeeds)
{
    Step made = step(Step::Kind::Use);
    made.row = std::move(row);
    made.control = std::move(control);
    made.outcome = outcome;
    return made;
}
Step answerWaiting()
{
    return step(Step::Kind::AnswerWaiting);
}
Step offline()
{
    return step(Step::Kind::Offline);
}
Step section(const char* key, bool on)
{
    Step made = step(Step::Kind::Section);
    made.row = key;
    made.apps = on;
    return made;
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

// A home with a row of every kind: lights with colour and temperature, a
// thermostat with modes and a target, a fan, a sensor, blinds with commands,
// an outlet, a device that runs an item, a device with a name only, a
// remote-only media device, pinned toggles, AV flows and scenes with ids of
// their own.
struct RichHome {
    bool lampOn = false;
    int brightness = 40;
    QString mode = QStringLiteral("heat");
    double target = 21;
    int fanSpeed = 30;
    bool outletOn = false;
    QString outletName = QStringLiteral("Outlet");
    QString itemId = QStringLiteral("item.kettle");
    QString sceneName = QStringLiteral("Evening");
    QString pinName = QStringLiteral("Movie Night");
    bool flowOn = false;
    bool tvApps = false;
    bool boxOn = true;
    bool blindsAvailable = true;
    MusicShape music;

    QJsonObject state() const
    {
        HomeShape shape;
        shape.music = music;
        shape.pinnedItems = QJsonArray{QJsonObject{{"id", "pin.movie"},
                                                   {"label", pinName},
                                                   {"builderType", "av_flow"},
                                                   {"toggle", QJsonObject{{"capable", true}, {"isOn", flowOn}}}}};
        shape.avFlows = QJsonArray{programItem("flow.movie", "Movie Night", "av_flow", flowOn),
                                   programItem("flow.radio", "Morning Radio", "av_flow")};
        shape.programScenes = QJsonArray{programItem("scene.evening", sceneName, "scene")};
        shape.rooms = QJsonArray{
            room("living", "Living Room",
                 QJsonArray{lightDevice("light.ceiling", "Ceiling", lampOn, brightness, true),
                            climateDevice("climate.living", "Thermostat", mode, target),
                            fanDevice("fan.living", "Fan", fanSpeed), sensorDevice("sensor.living", "Sensor", 21.5),
                            remoteOnlyMedia("media.box", "Cable Box", boxOn),
                            appCapableDevice("tv.den", "Den Screen", tvApps)},
                 21.5),
            room("den", "Den",
                 QJsonArray{outletDevice("outlet.den", outletName, outletOn), itemDevice("kettle", "Kettle", itemId),
                            nameOnlyDevice("bridge", "Bridge"), coverDevice("blinds", "Blinds", blindsAvailable),
                            switchDevice("den.fan", "Fan", false)})};
        return home(shape);
    }
};

QJsonObject rich(const std::function<void(RichHome&)>& change = {})
{
    RichHome shape;
    if (change) change(shape);
    return shape.state();
}

std::vector<Sequence> sequences()
{
    const HomeShape base = basicHome();
    // (ROOMS: how many of the home's rooms are there.)
    auto music = [&](const std::function<void(MusicShape&)>& change, int rooms = 2) {
        HomeShape shape = base;
        while (shape.rooms.size() > rooms) shape.rooms.removeLast();
        return withMusic(shape, change);
    };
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
        {"the Remote / Apps switch used by hand",
         {at(mediaHome(true)), openSubmenu({"Living Room TV"}), use("/Living Room TV/Remote / Apps", "mode"),
          at(mediaHome(false, "Standby"))}},
        {"mode switch on a room's copy",
         {at(mediaHome(true)), openSubmenu({"Living Room TV"}), openSubmenu({"Den", "Living Room TV"}),
          mode({"Den", "Living Room TV"}, true), at(mediaHome(false, "Standby")),
          mode({"Living Room", "Living Room TV"}, true), at(mediaHome(true))}},

        // What the rows do follows the latest state too.
        {"a playlist plays on the output that is active now",
         {at(music([](MusicShape&) {})), openSubmenu({"So What", "Playlists"}),
          at(music([](MusicShape& m) { m.active = 2; }))}},
        {"a playlist plays on the output picked here",
         {at(music([](MusicShape&) {})), openSubmenu({"So What", "Playlists"}), use("/Outputs/Output 1", "press")}},
        {"an output picked here, then the rooms change",
         {at(paused), use("/So What/Outputs/Output 1", "press"), at(music([](MusicShape&) {}, 1))}},
        {"a device row runs the item the hub lists now",
         {at(rich()), openSubmenu({"Den"}), at(rich([](RichHome& h) { h.itemId = QStringLiteral("item.kettle2"); }))}},
        {"renames under the same ids reach the items' titles",
         {at(rich()), openSubmenu({"Den"}), openSubmenu({"Scenes"}),
          at(rich([](RichHome& h) {
              h.outletName = QStringLiteral("Heater");
              h.sceneName = QStringLiteral("Late Evening");
              h.pinName = QStringLiteral("Film Night");
          }))}},
        {"a switch on a fan renamed under its id",
         {at(paused), openSubmenu({"Den"}), at(without([](HomeShape& s) {
              s.rooms[0] = room("den", "Den", QJsonArray{switchDevice("den.fan", "Ceiling Fan", false)});
          }))}},
        {"music buttons follow the player's capabilities",
         {at(music([](MusicShape& m) { m.playing = true; m.durationMs = 300000; m.queue = true; })),
          openSubmenu({"So What"}),
          at(music([](MusicShape& m) {
              m.playing = true;
              m.durationMs = 300000;
              m.queue = true;
              m.capable = false;
          }))}},
        {"a device that starts offering apps",
         {at(rich()), at(rich([](RichHome& h) { h.tvApps = true; })), reopen()}},
        {"a device that stops offering apps",
         {at(rich([](RichHome& h) { h.tvApps = true; })), at(rich()), reopen()}},
        {"flipped power rows yield to the hub once their requests end",
         {at(rich()), openSubmenu({"Den"}), use("/Den/Outlet", "switch"),
          at(rich()), use("/Den/Outlet", "switch", Outcome::Unsupported), at(rich()),
          use("/Den/Outlet", "switch", Outcome::Fails), at(rich())}},
        {"a flipped switch yields after a full build",
         {at(rich()), openSubmenu({"Den"}), use("/Den/Outlet", "switch"), at(rich([](RichHome& h) {
              h.blindsAvailable = false;
          }))}},
        {"pinned, light and media power switches yield to the hub",
         {at(rich()), openSubmenu({"Living Room"}), openSubmenu({"Living Room", "Cable Box"}),
          use("/Movie Night", "switch"), use("/Living Room/Ceiling", "switch"),
          use("/Living Room/Cable Box/Cable Box", "switch", Outcome::Unsupported), at(rich())}},
        {"sliders, the mode picker and the stepper yield after release",
         {at(rich([](RichHome& h) { h.lampOn = true; })), openSubmenu({"Living Room"}),
          openSubmenu({"Living Room", "Thermostat"}), openSubmenu({"Living Room", "Fan"}),
          use("/Living Room/Thermostat/Mode", "button Cool"), use("/Living Room/Thermostat/Temperature", "stepper"),
          use("/Living Room/Fan/Fan", "slider"), use("/Living Room/Ceiling", "slider", Outcome::Unsupported),
          at(rich([](RichHome& h) { h.lampOn = true; }))}},
        {"a switch whose request is answered late",
         {at(rich()), openSubmenu({"Den"}), use("/Den/Outlet", "switch", Outcome::Waits), at(rich()),
          answerWaiting(), at(rich([](RichHome& h) { h.outletOn = true; })), at(rich())}},
        {"the hub changes what a flipped switch shows",
         {at(rich()), openSubmenu({"Den"}), use("/Den/Outlet", "switch"),
          at(rich([](RichHome& h) { h.outletOn = true; }))}},
        {"offline and loading in the middle of a sequence",
         {at(rich()), openSubmenu({"Den"}), offline(), at(rich([](RichHome& h) { h.lampOn = true; })), offline(),
          offline(), at(rich())}},
        {"section switches off and on",
         {at(rich([](RichHome& h) { h.tvApps = true; })), section(tavrelSectionScenesKey, false),
          section(tavrelSectionAppleTVKey, false), section(tavrelSectionMusicPlayerKey, false),
          at(rich([](RichHome& h) { h.tvApps = true; })), section(tavrelSectionScenesKey, true),
          section(tavrelSectionAVFlowsKey, false), section(tavrelSectionAppleTVKey, true)}},
        {"a failed run keeps its mark",
         {at(rich()), openSubmenu({"Den"}), use("/Den/Kettle", "press", Outcome::Fails), at(rich())}},
        {"a remote-only media device's grids",
         {at(rich()), openSubmenu({"Living Room", "Cable Box"}), at(rich([](RichHome& h) { h.boxOn = false; })),
          use("/Cable Box/More", "button HDMI 2"), at(rich())}},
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
            break;
        case Step::Kind::Reopen:
            session.reopen();
            break;
        case Step::Kind::Use:
            ASSERT_TRUE(session.use(step.row, step.control, step.outcome)) << step.row << " " << step.control;
            break;
        case Step::Kind::AnswerWaiting:
            session.answerWaiting();
            break;
        case Step::Kind::Offline:
            session.fail(QStringLiteral("Mac control request failed"));
            break;
        case Step::Kind::Section:
            session.setSection(QString::fromStdString(step.row), step.apps);
            break;
        }
        if (first) {
            session.open();
            first = false;
        }
    }
    // What is still on its way ends first: the invariant leaves out a
    // control whose request is in flight.
    session.answerWaiting();
    const FreshBuild fresh = freshBuild(session);

    const MenuTree open = session.tree();
    EXPECT_TRUE(open == fresh.tree) << treeDifference(open, fresh.tree) << "open:\n" << treeText(open);
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);

    session.reopen();
    const MenuTree reopened = session.tree();
    EXPECT_TRUE(reopened == fresh.tree) << "after closing and opening again:\n" << treeDifference(reopened, fresh.tree);
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);

    // And every control does what the fresh build's does.
    const std::unique_ptr<OpenMenuSession> freshMenu = freshSession(session);
    EXPECT_EQ(behaviourDifference(session, *freshMenu), "");
}

INSTANTIATE_TEST_SUITE_P(Sequences, OpenMenuInvariant, ::testing::ValuesIn(sequences()), nameOf);

}  // namespace
}  // namespace corvane::menubar
