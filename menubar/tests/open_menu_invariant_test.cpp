// An open menu always shows what a new session's build of the latest state
// shows.
//
// One table of sequences of states and user actions, each applied to the
// open status menu as the refresh cycle applies states (a new structure
// rebuilds, an unchanged one updates in place, a failure shows the offline
// menu), with submenus opened, media modes and section switches changed, and
// controls used on the way: clicked, clicked several times in quick
// succession, dragged through several steps, their requests succeeding,
// failing (with the hub's message or an HTTP 500), unsupported or answered
// late, one by one. The hub applies what it answers with success, before
// answering or later, and a refresh fetches at once or at a later step;
// alerts are modal. Between the steps a control keeps the value the hand
// gave it until the first state fetched after its request ended, and a
// stepper steps from the value it shows. Once every request has been
// answered, every alert dismissed and a state fetched since, the open menu
// must equal the build of that state by a new session (new builder, new
// client) given only the session states the application keeps on purpose
// (KeptStates in open_menu_session.h names each with its reason): titles,
// order, separators, enabled and checked states, submenus, texts, icons and
// every control's value, and as many live playback callbacks; and each
// control must send what the new session's control sends. The same holds
// after the menu closes and opens again.
#include "menu_states.h"
#include "menu_tree.h"
#include "menu/menu_model.h"
#include "open_menu_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::menubar {
namespace {

using namespace testing;

// One flat struct serves for all kinds, and each kind reads only its own fields. State takes the
// state. OpenSubmenu takes the path, Mode the path and the flag. Use and Drag take row, control
// and outcomes, with the clicks or the points. Section takes row and flag, RefreshesWait and
// HubAppliesLate the flag, Lists the two arrays. The other kinds read nothing, so filling in
// further fields has no effect.
struct Step {
    enum class Kind {
        State, OpenSubmenu, Mode, Reopen, Use, Drag, AnswerWaiting, Offline, Section, Fetch, RefreshesWait,
        HubAppliesLate, HubCatchesUp, Lists
    };
    Kind kind = Kind::State;
    QJsonObject state;
    QStringList path;
    bool apps = false;  // Mode: Apps (else Remote); Section, RefreshesWait, HubAppliesLate: on
    // Use, Drag: the row (its path's end) and the kind of control; Section: the key.
    std::string row;
    std::string control;
    std::vector<Outcome> outcomes{Outcome::Succeeds};  // one a request, then success
    int times = 1;               // Use: clicks in quick succession
    std::vector<double> points;  // Drag: where the hand goes, fractions of the width
    QJsonArray playlists;        // Lists: the hub's playlists and the TV's apps
    QJsonArray apps_;
};

// The other helpers start from this one, directly or through use(), so fields they leave alone
// have the struct's defaults: one click, and one outcome that succeeds.
Step step(Step::Kind kind)
{
    Step made;
    made.kind = kind;
    return made;
}
// STATE is a complete home and not a change to the one before. Whatever it leaves out is gone from
// the menu once it is applied.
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
// PATH leads to the one copy of a device's menu that is switched, as the same device can appear at
// the top level and in several rooms. It switches through the session, while a Use step on "Remote
// / Apps" works the control itself.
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
// ROW is matched by the end of its path, so "/Outputs/Output 1" finds a row without its whole path
// being spelled out. CONTROL names the kind, and for one of several buttons also its title, as in
// "button Cool".
Step use(std::string row, std::string control, Outcome outcome = Outcome::Succeeds)
{
    Step made = step(Step::Kind::Use);
    made.row = std::move(row);
    made.control = std::move(control);
    made.outcomes = {outcome};
    return made;
}
// TIMES quick clicks: the answers come in between them, a refresh after.
Step clicks(std::string row, std::string control, int times, std::vector<Outcome> outcomes)
{
    Step made = use(std::move(row), std::move(control));
    made.times = times;
    // This replaces the single outcome that use() put in. With three clicks and {Waits, Fails},
    // the first request stays open, the second fails and the third succeeds because the list has
    // run out. An empty list means that each one succeeds.
    made.outcomes = std::move(outcomes);
    return made;
}
// The last point is where the hand lets go. POINTS and OUTCOMES need not be equally long, as the
// outcomes belong to requests and not to points.
Step drag(std::string row, std::vector<double> points, std::vector<Outcome> outcomes)
{
    Step made = step(Step::Kind::Drag);
    made.row = std::move(row);
    made.control = "slider";
    made.points = std::move(points);
    made.outcomes = std::move(outcomes);
    return made;
}
Step fetch()
{
    return step(Step::Kind::Fetch);
}
Step refreshesWait(bool on)
{
    Step made = step(Step::Kind::RefreshesWait);
    made.apps = on;
    return made;
}
// The flag says "late", while the network keeps the opposite, whether it applies before answering.
// The test turns it round when it runs the step.
Step hubAppliesLate(bool on)
{
    Step made = step(Step::Kind::HubAppliesLate);
    made.apps = on;
    return made;
}
Step hubCatchesUp()
{
    return step(Step::Kind::HubCatchesUp);
}
// The apps are stored for the device "media.tv", the one in mediaHome(), so this step is of use
// only in sequences built on that home.
Step lists(QJsonArray playlists, QJsonArray apps)
{
    Step made = step(Step::Kind::Lists);
    made.playlists = std::move(playlists);
    made.apps_ = std::move(apps);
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
// KEY travels in the row field, as a section switch belongs to no row of the menu.
Step section(const char* key, bool on)
{
    Step made = step(Step::Kind::Section);
    made.row = key;
    made.apps = on;
    return made;
}

// The name also becomes the test's name, with each character that is no letter or digit turned
// into an underscore. Two names that differ only in such characters would clash.
struct Sequence {
    std::string name;
    std::vector<Step> steps;  // the first state is shown before the menu opens
};

// GoogleTest calls this when it prints the parameter. Without it a failure would show the raw
// bytes of the struct.
void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// --- homes --------------------------------------------------------------

HomeShape basicHome()
{
    // "den" has to stay the first room, since the variants in sequences() replace rooms[0] with
    // another version of it. The two rooms also fit the default room count of the music helper
    // there.
    HomeShape shape;
    shape.pinned = {QStringLiteral("All Off")};
    shape.rooms = QJsonArray{room("den", "Den", QJsonArray{switchDevice("den.fan", "Fan", false)}),
                             room("kitchen", "Kitchen", QJsonArray{switchDevice("kitchen.light", "Counter", true)})};
    shape.scenes = {QStringLiteral("Evening")};
    return shape;
}

QJsonObject withMusic(HomeShape shape, const std::function<void(MusicShape&)>& change)
{
    // SHAPE was passed by value, so the change reaches this copy and the caller's home stays as it
    // was for the next variant.
    change(shape.music);
    return home(shape);
}

QJsonObject manyRooms(int count, const QString& prefix, bool isOn)
{
    HomeShape shape = basicHome();
    shape.rooms = QJsonArray{};
    for (int i = 0; i < count; ++i) {
        // The ids depend on the number alone and not on the prefix. Going from 100 "Room" to 30
        // "Space" therefore renames r0 to r29 under their ids and removes r30 to r99, in one
        // state.
        const QString id = QStringLiteral("r%1").arg(i);
        shape.rooms.append(room(id, prefix + QString::number(i),
                                QJsonArray{switchDevice(id + QStringLiteral(".s"), QStringLiteral("Lamp"), isOn)}));
    }
    return home(shape);
}

// The rooms are passed on as they are, including repeated or empty keys, which these sequences are
// about.
QJsonObject repeatedRooms(const QJsonArray& rooms)
{
    HomeShape shape = basicHome();
    shape.rooms = rooms;
    return home(shape);
}

QJsonObject mediaHome(bool tvOn, const QString& status = {}, bool inTwoRooms = true)
{
    HomeShape shape = basicHome();
    // The same object goes into both rooms, so one id appears twice, and a state changes both
    // copies together. Without inTwoRooms the whole Den is missing and not just its TV.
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
    // The defaults are the state that most of the rich sequences begin with and return to. A test
    // changes only the fields it is about, so two states differ in nothing else.
    bool lampOn = false;
    // The states that follow a drag on the ceiling light bring 70 or 55. These differ from 40 and
    // from where the hand let go, 0.8 and 0.6 of the width, so a slider stuck at either value is
    // told from one that follows the hub.
    int brightness = 40;
    QString mode = QStringLiteral("heat");
    double target = 21;
    int fanSpeed = 30;
    bool outletOn = false;
    QString outletName = QStringLiteral("Outlet");
    QString itemId = QStringLiteral("item.kettle");
    QString sceneName = QStringLiteral("Evening");
    QString pinName = QStringLiteral("Movie Night");
    // One field feeds both the pinned item and the flow of the same name, so a state cannot show
    // the two in disagreement.
    bool flowOn = false;
    bool tvApps = false;
    bool boxOn = true;
    bool blindsAvailable = true;
    bool outletInLiving = false;  // the outlet moved to the other room
    unsigned variation = 0;       // see Variation
    MusicShape music;

    // Builds new JSON from the fields on each call and keeps nothing, so a shape can be changed
    // and asked again.
    QJsonObject state() const
    {
        HomeShape shape;
        shape.music = music;
        shape.pinnedItems = QJsonArray{variedItem(QJsonObject{{"id", "pin.movie"},
                                                              {"label", pinName},
                                                              {"builderType", "av_flow"},
                                                              {"toggle", QJsonObject{{"capable", true}, {"isOn", flowOn}}}},
                                                  variation)};
        shape.avFlows = QJsonArray{programItem("flow.movie", "Movie Night", "av_flow", flowOn),
                                   variedItem(programItem("flow.radio", "Morning Radio", "av_flow"), variation)};
        shape.programScenes = QJsonArray{programItem("scene.evening", sceneName, "scene")};
        QJsonArray living{lightDevice("light.ceiling", "Ceiling", lampOn, brightness, true),
                          climateDevice("climate.living", "Thermostat", mode, target),
                          fanDevice("fan.living", "Fan", fanSpeed), sensorDevice("sensor.living", "Sensor", 21.5),
                          remoteOnlyMedia("media.box", "Cable Box", boxOn),
                          appCapableDevice("tv.den", "Den Screen", tvApps)};
        QJsonArray den{itemDevice("kettle", "Kettle", itemId), nameOnlyDevice("bridge", "Bridge"),
                       coverDevice("blinds", "Blinds", blindsAvailable), switchDevice("den.fan", "Fan", false)};
        (outletInLiving ? living : den).prepend(outletDevice("outlet.den", outletName, outletOn));
        // This runs after the outlet has been put into its room, so the outlet is varied as well,
        // wherever it is. Iterating over a QJsonArray gives references into it, and the assignment
        // writes the varied device back.
        for (auto* devices : {&living, &den}) {
            for (auto&& device : *devices) device = varied(device.toObject(), variation);
        }
        shape.rooms = QJsonArray{room("living", "Living Room", living, 21.5), room("den", "Den", den)};
        return home(shape);
    }
};

QJsonObject rich(const std::function<void(RichHome&)>& change = {})
{
    RichHome shape;
    // Calling an empty std::function throws, and rich() without an argument passes one.
    if (change) change(shape);
    return shape.state();
}

// The states are built first and shared by name, so that one and the same state can come back
// later in a sequence. That is how leaving and returning is tested.
std::vector<Sequence> sequences()
{
    const HomeShape base = basicHome();
    // (ROOMS: how many of the home's rooms are there.)
    auto music = [&](const std::function<void(MusicShape&)>& change, int rooms = 2) {
        // Rooms are taken off at the end. A count of 1 leaves the Den, and the sequence in which
        // the rooms change under a picked output relies on that.
        HomeShape shape = base;
        while (shape.rooms.size() > rooms) shape.rooms.removeLast();
        return withMusic(shape, change);
    };
    const QJsonObject noActive = music([](MusicShape& m) { m.hasActive = false; });
    const QJsonObject playing = music([](MusicShape& m) { m.playing = true; m.durationMs = 300000; });
    const QJsonObject paused = music([](MusicShape&) {});
    const QJsonObject unavailable = music([](MusicShape& m) { m.available = false; });
    const QJsonObject noMusic = music([](MusicShape& m) { m.present = false; });
    // otherTrack changes the title and the active output, nextTrack the title alone. Between them
    // they separate a new text on the same output from a move to another one.
    const QJsonObject otherTrack = music([](MusicShape& m) { m.title = QStringLiteral("Blue in Green"); m.active = 1; });
    const QJsonObject nextTrack = music([](MusicShape& m) { m.title = QStringLiteral("Blue in Green"); });
    const QJsonObject manyOutputs = music([](MusicShape& m) { m.players = 90; });
    // The active output is the 41st of 90, far from the default, so a mark left on the old row or
    // set on a wrong one shows in the comparison.
    const QJsonObject manyOutputsMoved = music([](MusicShape& m) { m.players = 90; m.active = 40; m.playing = true; });

    // Despite the name, this applies any change to a copy of the base home. Below it also adds a
    // reading, renames a scene and turns on a fan.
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

    // This differs from the base home only in the Den's reading of 21.5, as the fan is kept as it
    // was. The reading is therefore the one thing that can come or go.
    const QJsonObject warmDen = without([](HomeShape& s) {
        s.rooms[0] = room("den", "Den", QJsonArray{switchDevice("den.fan", "Fan", false)}, 21.5);
    });
    const QJsonObject renamedScene = without([](HomeShape& s) { s.scenes = {QStringLiteral("Late evening")}; });

    // The key "a" is used twice, so a key alone does not identify a room. "a/b" holds the
    // separator used in menu paths, and the last room has an empty key and no devices.
    const QJsonObject twins = repeatedRooms(QJsonArray{
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", false)}),
        room("a", "Annex", QJsonArray{switchDevice("a.2", "Two", true)}),
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", false)}),
        room("", "Nameless", QJsonArray{})});
    // The two rooms with key "a" change places and every switch is flipped. Matching by key alone
    // would give Attic's state to Annex, and the flipped values make such a mix-up visible.
    const QJsonObject twinsSwapped = repeatedRooms(QJsonArray{
        room("a", "Annex", QJsonArray{switchDevice("a.2", "Two", false)}),
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", true)}),
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", true)})});
    // "a%2Fb" is what "a/b" looks like with its slash percent-encoded. The two must stay separate
    // rooms, so an escaped key has to escape the percent sign too.
    const QJsonObject slashes = repeatedRooms(QJsonArray{
        room("a/b", "Alcove", QJsonArray{switchDevice("ab.1", "Three", true)}),
        room("a", "Attic", QJsonArray{switchDevice("a.1", "One", false), switchDevice("a.3", "Four", true)}),
        room("a%2Fb", "Escaped", QJsonArray{})});

    // To read an entry: the first state is applied and then the menu opens, so each later step
    // meets an open menu. In the first entry the menu opens without active music, and the paused
    // state then has to add the music rows to it. A state repeated at the end of an entry is on
    // purpose: it makes the hub's value win over what a click had left in the control.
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
              // The ids stay outlet.den, scene.evening and pin.movie. The flow that was also
              // called "Movie Night" keeps its name, so a rename that went by title would show.
              h.outletName = QStringLiteral("Heater");
              h.sceneName = QStringLiteral("Late Evening");
              h.pinName = QStringLiteral("Film Night");
          }))}},
        {"a switch on a fan renamed under its id",
         {at(paused), openSubmenu({"Den"}), at(without([](HomeShape& s) {
              // The id den.fan is unchanged and so is the switch. Only the text differs, which
              // must be enough for the row to be brought up to date.
              s.rooms[0] = room("den", "Den", QJsonArray{switchDevice("den.fan", "Ceiling Fan", false)});
          }))}},
        {"music buttons follow the player's capabilities",
         {at(music([](MusicShape& m) { m.playing = true; m.durationMs = 300000; m.queue = true; })),
          openSubmenu({"So What"}),
          at(music([](MusicShape& m) {
              m.playing = true;
              m.durationMs = 300000;
              m.queue = true;
              // Everything else repeats the state before, so a difference in the music buttons can
              // come only from this flag.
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
              // Only the blinds change. The outlet is still off in this state, so the switch
              // flipped on just before has to show off again.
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

        // Holds: a control shows the hand's value until the first state
        // fetched after its request ended, then the hub's, whatever it is.
        {"a failed drag lets the slider follow the hub again",
         {at(rich([](RichHome& h) { h.lampOn = true; })), openSubmenu({"Living Room"}),
          drag("/Living Room/Ceiling", {0.2, 0.4, 0.6, 0.8},
               {Outcome::ServerError, Outcome::ServerError, Outcome::ServerError}),
          at(rich([](RichHome& h) { h.lampOn = true; h.brightness = 70; }))}},
        {"a drag whose first step succeeds and whose last fails",
         {at(rich([](RichHome& h) { h.lampOn = true; })), openSubmenu({"Living Room"}),
          openSubmenu({"Living Room", "Fan"}), drag("/Living Room/Fan/Fan", {0.2, 0.5, 0.9}, {Outcome::Succeeds, Outcome::Fails}),
          drag("/Living Room/Ceiling", {0.3, 0.6}, {Outcome::Waits}), fetch(), answerWaiting(),
          at(rich([](RichHome& h) { h.lampOn = true; h.brightness = 55; }))}},
        {"controls keep the hand's value until a state is fetched after their requests",
         {at(rich([](RichHome& h) { h.lampOn = true; })), openSubmenu({"Living Room"}),
          openSubmenu({"Living Room", "Thermostat"}), openSubmenu({"Den"}), refreshesWait(true),
          drag("/Living Room/Ceiling", {0.3, 0.5, 0.7}, {Outcome::Waits}),
          use("/Den/Outlet", "switch", Outcome::Waits),
          clicks("/Living Room/Thermostat/Temperature", "stepper", 1, {Outcome::Waits}), fetch(), answerWaiting(),
          answerWaiting(), fetch()}},
        {"a hub that applies late shows its own value after the request",
         {at(rich([](RichHome& h) { h.lampOn = true; })), openSubmenu({"Living Room"}), refreshesWait(true),
          hubAppliesLate(true), drag("/Living Room/Ceiling", {0.3, 0.7}, {}), fetch(), hubCatchesUp(), fetch()}},
        {"three quick clicks on the thermostat step from the value shown",
         {at(rich()), openSubmenu({"Living Room", "Thermostat"}),
          clicks("/Living Room/Thermostat/Temperature", "stepper", 3, {}), refreshesWait(true),
          clicks("/Living Room/Thermostat/Temperature", "stepper", 3, {Outcome::Waits, Outcome::Fails}), fetch(),
          answerWaiting()}},
        {"a volume drag and a failed output move under an open Outputs submenu",
         {at(music([](MusicShape& m) { m.playing = true; })), openSubmenu({"So What"}),
          openSubmenu({"So What", "Outputs"}), drag("/So What/Music volume", {0.2, 0.6, 0.9}, {Outcome::Succeeds, Outcome::Fails}),
          use("/Outputs/Output 2", "press", Outcome::Fails), use("/Outputs/Output 1", "press"),
          at(music([](MusicShape& m) { m.playing = true; m.missing = 1; }))}},

        // Everything a state may change under the same ids.
        {"kinds, rooms, commands, modes, slots, power items and program flags change under the same ids",
         {at(rich([](RichHome& h) { h.boxOn = true; })), openSubmenu({"Den"}), openSubmenu({"Living Room", "Thermostat"}),
          openSubmenu({"Living Room", "Cable Box"}), openSubmenu({"Den", "Blinds"}),
          at(rich([](RichHome& h) {
              // The flags are bits and are combined here so that one state brings every one of
              // these changes at once. The uses that follow then work the rows in their varied
              // form, and the last state takes all of it back.
              h.variation = kOtherKind | kOtherCommands | kOtherModes | kOtherSlots | kOtherPowerItems | kPinnedAction |
                            kSceneFlag;
              // The outlet keeps its id while it moves, so it must leave the Den's menu and appear
              // in the other one. The step below looks for it under "/Living Room/Outlet".
              h.outletInLiving = true;
          })),
          use("/Den/Bridge", "switch"), use("/Living Room/Outlet", "switch"), use("/Movie Night", "press"),
          use("/Thermostat/Mode", "button Dry"), use("/Den/Blinds/Commands", "button Close"), use("/Cable Box/Remote", "press"),
          at(rich())}},
        {"playlists and app lists change on the hub",
         {at(mediaHome(true)), openSubmenu({"So What", "Playlists"}), mode({"Living Room TV"}, true),
          openSubmenu({"Living Room TV"}),
          lists(QJsonArray{QJsonObject{{"id", "playlist.new"}, {"title", "New Arrivals"}}},
                QJsonArray{QJsonObject{{"id", "com.example.radio"}, {"name", "Radio"}}}),
          at(mediaHome(false, "Standby")), reopen(), use("/Living Room TV/Refresh Apps", "press")}},
        {"a failed program run and a modal alert while a refresh comes",
         {at(rich()), openSubmenu({"Den"}), openSubmenu({"Scenes"}), use("/Den/Kettle", "press", Outcome::ServerError),
          use("/Movie Night", "switch", Outcome::Fails), use("/Den/Outlet", "switch", Outcome::Fails),
          at(rich([](RichHome& h) { h.flowOn = true; })), use("/Den/Kettle", "press"), at(rich())}},
    };
}

// The fixture holds nothing. Each sequence makes its own session inside the test, so no sequence
// can see what another one left behind.
class OpenMenuInvariant : public ::testing::TestWithParam<Sequence> {};

std::string nameOf(const ::testing::TestParamInfo<Sequence>& info)
{
    std::string name;
    for (const char c : info.param.name) {
        // GoogleTest takes only letters, digits and underscores in such names: "music appears,
        // then plays" becomes "music_appears__then_plays". The cast is needed because std::isalnum
        // is undefined for negative values, which a plain char can have.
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
            // A path that is not in the menu ends the sequence. Going on would compare a menu in
            // which the intended submenu had not been opened, and the test could pass for nothing.
            ASSERT_TRUE(session.openSubmenu(step.path)) << step.path.join(u'/').toStdString();
            break;
        case Step::Kind::Mode:
            ASSERT_TRUE(session.switchMediaMode(step.path, step.apps)) << step.path.join(u'/').toStdString();
            break;
        case Step::Kind::Reopen:
            session.reopen();
            break;
        case Step::Kind::Use: {
            // The control is looked up anew at each step, because a state in between may have
            // rebuilt the menu and replaced the row. If it is missing, the message prints the
            // whole menu, which is the quickest way to see a wrong path.
            const std::optional<MenuControl> control = session.find(step.row, step.control);
            ASSERT_TRUE(control) << "no " << step.control << " in " << step.row << "; the menu:\n" << treeText(session.tree());
            session.use(*control, step.outcomes, step.times);
            break;
        }
        case Step::Kind::Drag: {
            // The same lookup as for Use, but the session gets the points of the hand instead of a
            // number of clicks.
            const std::optional<MenuControl> control = session.find(step.row, step.control);
            ASSERT_TRUE(control) << "no " << step.control << " in " << step.row << "; the menu:\n" << treeText(session.tree());
            session.drag(*control, step.points, step.outcomes);
            break;
        }
        case Step::Kind::AnswerWaiting:
            // A sequence may leave requests open after its last such step. Where the drag, the
            // outlet and the stepper all wait, it has two of these steps, and finish() sees to
            // what remains.
            session.answerWaiting();
            break;
        case Step::Kind::Offline:
            session.fail(QStringLiteral("Mac control request failed"));
            break;
        case Step::Kind::Section:
            session.setSection(QString::fromStdString(step.row), step.apps);
            break;
        case Step::Kind::Fetch:
            session.fetch();
            break;
        case Step::Kind::RefreshesWait:
            session.setRefreshesWait(step.apps);
            break;
        case Step::Kind::HubAppliesLate:
            // Turned round, since the step says "late": hubAppliesLate(true) makes this false. A
            // success is then answered while the hub's state is still the old one, until
            // HubCatchesUp.
            session.network().appliesBeforeAnswering = !step.apps;
            break;
        case Step::Kind::HubCatchesUp:
            session.hubCatchesUp();
            break;
        case Step::Kind::Lists:
            // This only changes what the network will answer. The open menu is not told in this
            // step, so the new lists have to reach it through later steps.
            session.network().playlists = step.playlists;
            session.network().apps[QStringLiteral("media.tv")] = step.apps_;
            break;
        }
        // The menu opens after the first step and not before the loop, so that it has a state to
        // show. Each sequence therefore has to begin with a State step.
        if (first) {
            session.open();
            first = false;
        }
    }
    // What is under way ends first: every request answered, every alert
    // dismissed, and a state fetched since.
    session.finish();
    // The faults are compared with an empty list instead of being counted, so a failure prints
    // them. They cover what controls showed between the steps, which the final tree can no longer
    // tell.
    EXPECT_EQ(session.holdFaults(), std::vector<std::string>{});
    // This is built after finish(), because that may have fetched a newer state than the last one
    // in the sequence.
    const FreshBuild fresh = freshBuild(session);

    // The open menu is read before it is closed. Reopening could put right what the updates in
    // place got wrong, and the main check would then miss it.
    const MenuTree open = session.tree();
    EXPECT_TRUE(open == fresh.tree) << treeDifference(open, fresh.tree) << "open:\n" << treeText(open);
    // Equal trees do not show callbacks left behind by rows that are gone. A larger number here
    // than in the new build points to such leftovers, a smaller one to a row that is no longer
    // updated.
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);

    session.reopen();
    const MenuTree reopened = session.tree();
    EXPECT_TRUE(reopened == fresh.tree) << "after closing and opening again:\n" << treeDifference(reopened, fresh.tree);
    EXPECT_EQ(session.playbackCallbacks(), fresh.playbackCallbacks);

    // And every control does what the fresh build's does.
    const std::unique_ptr<OpenMenuSession> freshMenu = freshSession(session);
    EXPECT_EQ(behaviourDifference(session, *freshMenu), "");
    // Asked again to include any fault noted since the first check, while reopening and comparing
    // behaviour.
    EXPECT_EQ(session.holdFaults(), std::vector<std::string>{});
}

// The table is built once, when the tests are registered, and each entry becomes a test of its
// own. A sequence that stops at an ASSERT therefore does not keep the others from running, and one
// can be run alone by its name.
INSTANTIATE_TEST_SUITE_P(Sequences, OpenMenuInvariant, ::testing::ValuesIn(sequences()), nameOf);

}  // namespace
}  // namespace corvane::menubar
