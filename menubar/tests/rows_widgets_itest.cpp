// The rows as widgets against the hub stand-in: the device-action outcome
// table, a switch that fails and goes back, the light row growing to show its
// pickers and sending what they pick, slider drags that do not flood the hub,
// program runs with their marks shown in place, rows following new states
// without a rebuild, the temperature stepper's range, and controls whose id
// names nothing.
#include "frame_desktop.h"
#include "frame_menu_text.h"
#include "menu/device_actions.h"
#include "menu/inline_color_controls.h"
#include "menu/light_menu_item.h"
#include "menu/row_views.h"
#include "platform/geometry.h"
#include "rows_harness.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::json;
using testing::RowsHarness;
using testing::rowTitled;
using Json = nlohmann::json;

// The outcomes that the device actions tell apart: done, a command the hub does not know, and any
// other failure.
enum class Reply { Ok, Unsupported, Failure };

// Builds the hub's answer for each outcome. Unsupported and Failure have the same shape and the
// same false status and differ in the message alone, so the actions can tell them apart by that
// text and nothing else.
ScriptedReply replyFor(Reply reply)
{
    switch (reply) {
    case Reply::Ok:
        return ScriptedReply::json({{"status", true}, {"message", "ok"}});
    case Reply::Unsupported:
        return ScriptedReply::envelope(nullptr, false, "Unknown command: scene.turn_on");
    case Reply::Failure:
        // Leaves the switch for the return below, so every path returns a reply without a default
        // label that would hide a newly added outcome from the compiler's warning.
        break;
    }
    return ScriptedReply::envelope(nullptr, false, "Device offline");
}

// One device action with the hub's answer and everything that may follow from it: the request, the
// refreshes, the alerts and the final position of the switch.
struct OutcomeCase {
    const char* name;
    // Runs the action with the harness and the switch that was flipped (now on).
    std::function<void(RowsHarness&, CorvaneToggleSwitch*)> act;
    const char* route;  // the request expected ("" for none)
    Reply reply;
    // Compared member by member, so a request may hold more than is listed here. An empty object
    // checks nothing about the body.
    Json body;           // members the body must hold
    int refreshes;
    std::vector<std::string> alertTitles;
    bool switchOnAfter;  // the flipped switch (wanted: on)
};

// Shortens the many small objects in the tables below, which are power objects, payloads or
// commands as often as devices.
QJsonObject obj(const char* text)
{
    return json(text);
}

// The one command has a space in its key, so its route must be percent-encoded as "Turn%20On".
// There is no command for off and no toggle, which the case with nothing to send relies on.
const QJsonObject kLight = obj(R"({"id": "d1", "name": "Lamp", "commands": {"primary": [{"key": "Turn On"}]}})");

// The table is built by a function so that the named actions below can be shared by several rows,
// each paired with a different answer from the hub.
std::vector<OutcomeCase> outcomeCases()
{
    // Both ways to switch on exist here, the item a1 and the device's own "Turn On". The expected
    // route items/a1/run shows that the item is preferred.
    auto powerItems = [](RowsHarness& h, CorvaneToggleSwitch* control) {
        runPower(*h.builder, kLight, obj(R"({"onItemId": "a1", "offItemId": "a2"})"), true, control);
    };
    // With an empty power object there is no item to run, so the action falls back to the command
    // in the device's list and addresses it by device id and key.
    auto powerCommandPath = [](RowsHarness& h, CorvaneToggleSwitch* control) {
        runPower(*h.builder, kLight, obj("{}"), true, control);
    };
    auto command = [](RowsHarness& h, CorvaneToggleSwitch*) {
        runCommand(*h.builder, kLight, QStringLiteral("set_level"), obj(R"({"level": 40})"));
    };
    // Given an item id as well as a key, a grid button runs the item; the word "ignored" would
    // show up in the route if the order were turned round.
    auto gridItem = [](RowsHarness& h, CorvaneToggleSwitch*) {
        runGridButton(*h.builder, QStringLiteral("i9"), QStringLiteral("ignored"), kLight);
    };
    // The empty item id sends the button down the other path, to the device's command of that key.
    auto gridKey = [](RowsHarness& h, CorvaneToggleSwitch*) {
        runGridButton(*h.builder, {}, QStringLiteral("next"), kLight);
    };
    // A power item gets the wanted position itself, not a request to toggle, so sending it again
    // would ask for the same state.
    const Json desiredOn = {{"source", "native-menubar"}, {"confirm", true}, {"desiredState", true}};
    // A command's payload is sent twice, as members of the body and again under "payload".
    const Json level = {{"source", "native-menubar"}, {"level", 40}, {"payload", {{"level", 40}}}};
    // For power and commands an unknown command counts as done: one refresh, no alert, and the
    // switch keeps its position. A real failure gives an alert, no refresh, and a power switch
    // goes back. Grid buttons differ by path: an unsupported item raises an alert, an unsupported
    // key just refreshes.
    return {
        {"PowerItemOk", powerItems, "items/a1/run", Reply::Ok, desiredOn, 1, {}, true},
        {"PowerItemUnsupported", powerItems, "items/a1/run", Reply::Unsupported, desiredOn, 1, {}, true},
        {"PowerItemFailure", powerItems, "items/a1/run", Reply::Failure, desiredOn, 0, {"Command failed"}, false},
        {"PowerCommandOk", powerCommandPath, "devices/d1/commands/Turn%20On/run", Reply::Ok, {{"payload", Json::object()}},
         1, {}, true},
        {"PowerCommandFailure", powerCommandPath, "devices/d1/commands/Turn%20On/run", Reply::Failure, Json::object(), 0,
         {"Command failed"}, false},
        {"PowerNothingToSend",
         [](RowsHarness& h, CorvaneToggleSwitch* control) {
             // Asks for off while the control shows on. No item, command or toggle serves off, so
             // the alert appears without a request and the control is set to the opposite of what
             // was asked, which is on.
             runPower(*h.builder, kLight, obj("{}"), false, control);
         },
         "", Reply::Ok, Json::object(), 0, {"Command failed"}, true /* put back to the opposite of off */},
        {"CommandOk", command, "devices/d1/commands/set_level/run", Reply::Ok, level, 1, {}, true},
        {"CommandUnsupported", command, "devices/d1/commands/set_level/run", Reply::Unsupported, level, 1, {}, true},
        {"CommandFailure", command, "devices/d1/commands/set_level/run", Reply::Failure, level, 0, {"Command failed"},
         true},
        {"CommandWithoutDevice",
         [](RowsHarness& h, CorvaneToggleSwitch*) {
             // With no id there is no device to address in the route. The action ends without a
             // request and, unlike a power switch, without an alert.
             runCommand(*h.builder, obj(R"({"name": "x"})"), QStringLiteral("set_level"), obj("{}"));
         },
         "", Reply::Ok, Json::object(), 0, {}, true},
        {"CommandObjectWithoutDevice",
         [](RowsHarness& h, CorvaneToggleSwitch*) {
             // An empty id is treated as a missing one; otherwise the route would have an empty
             // part where the device belongs.
             runCommandObject(*h.builder, obj(R"({"key": "open"})"), obj(R"({"id": ""})"));
         },
         "", Reply::Ok, Json::object(), 0, {}, true},
        {"CommandObjectItem",
         [](RowsHarness& h, CorvaneToggleSwitch*) {
             // The command's own item wins over its key even though the device has an id that the
             // key could be sent to.
             runCommandObject(*h.builder, obj(R"({"key": "open", "itemId": "i2"})"), kLight);
         },
         "items/i2/run", Reply::Unsupported, {{"confirm", true}}, 1, {}, true},
        {"GridItemOk", gridItem, "items/i9/run", Reply::Ok, {{"source", "native-menubar"}}, 1, {}, true},
        {"GridItemUnsupportedAlerts", gridItem, "items/i9/run", Reply::Unsupported, Json::object(), 0,
         {"Command is not supported"}, true},
        {"GridKeyUnsupportedIsQuiet", gridKey, "devices/d1/commands/next/run", Reply::Unsupported, Json::object(), 1,
         {}, true},
    };
}

// Walks the whole table and checks the four visible effects of each action together, so a change
// that fixes one and disturbs another is noticed.
TEST(RowsDeviceActions, OutcomeTable)
{
    for (const OutcomeCase& c : outcomeCases()) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps requests, refreshes and alerts from adding up across
        // the table.
        RowsHarness h;
        ASSERT_TRUE(h.ok());
        // An empty string marks a case that sends nothing, and testing its first character tells
        // the two kinds apart. The reply has to be scripted before the action runs, or the first
        // request would not meet it.
        if (*c.route) {
            h.stub.script("POST", c.route, replyFor(c.reply));
        }
        CorvaneToggleSwitch control;
        // The actions expect a control that the user's click has already moved; on failure they
        // move it back, so starting from off would make a missing reset look right.
        control.setOn(true);  // the click flipped it on
        c.act(h, &control);
        if (*c.route) {
            ASSERT_TRUE(h.waitForRequests("POST", c.route, 1));
        }
        // Waiting on after the first request gives the reply time to take effect and a second,
        // unwanted request time to arrive. For cases without a route it is the whole wait.
        h.settle(300ms);
        const auto requests = h.commandRequests();
        if (*c.route) {
            ASSERT_EQ(requests.size(), 1u);
            const Json body = requests.front().json();
            // A member that is missing from the request reads as null and so differs from any
            // expected value in the table; the message then prints the whole body.
            for (const auto& [member, value] : c.body.items()) {
                EXPECT_EQ(body.value(member, Json()), value) << member << " in " << body.dump();
            }
        } else {
            EXPECT_TRUE(requests.empty());
        }
        EXPECT_EQ(h.refreshes, c.refreshes);
        std::vector<std::string> titles;
        for (const Alert& alert : h.alerts->alerts()) {
            titles.push_back(alert.title.toStdString());
        }
        // The list is compared as a whole, so an additional alert fails the case just as a missing
        // one does.
        EXPECT_EQ(titles, c.alertTitles);
        EXPECT_EQ(control.isOn(), c.switchOnAfter);
    }
}

// The alert's detail is a fixed sentence that speaks of a light; the heater further down gets the
// same words.
TEST(RowsDeviceActions, PowerErrorsNameWhatIsMissing)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // The control may be null, for callers that have no switch to put back; the alert still comes.
    runPower(*h.builder, kLight, obj("{}"), false, nullptr);
    h.settle(100ms);
    ASSERT_EQ(h.alerts->alerts().size(), 1);
    EXPECT_EQ(h.alerts->alerts().front().detail, QStringLiteral("No power command is enabled for this light."));
}

// A home shared by several tests. The lamp has every light control, the thermostat sits half a
// degree under its upper limit, and Evening has a scene state and so a status line while Away has
// none. One test replaces exact fragments of this text, so spacing and member order matter.
const char* kHome = R"({
  "pinned": [{"id": "p1", "label": "Movie", "toggle": {"capable": true, "isOn": false}}],
  "rooms": [{"id": "r1", "name": "Den", "devices": [
      {"id": "s1", "name": "Fan", "kind": "switch", "power": {"isOn": false, "onItemId": "on1", "offItemId": "off1"}},
      {"id": "l1", "name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lt"},
       "brightness": {"value": 20, "command": "set_brightness"},
       "color": {"hue": 30, "saturation": 80, "command": "set_color"},
       "colorTemperature": {"command": "set_ct"}},
      {"id": "h1", "name": "Heater", "power": {"isOn": false, "toggleItemId": "ht"}},
      {"id": "c1", "name": "Thermostat", "kind": "climate",
       "climate": {"targetTemperature": 34.5, "targetCommand": "set_temperature"}}]}],
  "scenes": [{"id": "sc1", "label": "Evening", "scene": {"active": false}}, {"id": "sc2", "label": "Away"}]
})";

// Follows one click through its whole course: flipped at once, held while the request runs, put
// back when the hub reports the failure.
TEST(RowsSwitchRow, AFailedPowerRequestPutsTheSwitchBack)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // The answer comes with status code 200, so the failure is read from the body and not from the
    // code. The delay of 300 ms keeps the request open long enough for the checks in between.
    h.stub.script("POST", "items/on1/run", ScriptedReply{.status = 200,
                                                        .body = R"({"status": false, "message": "Device offline"})",
                                                        .delay = 300ms});
    h.build(kHome);
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    // A switch row's control is found by "plug-power:" and the device id, while power rows of
    // other devices use "device-power:".
    auto* control = den->findChild<CorvaneToggleSwitch*>(QStringLiteral("plug-power:s1"));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled());
    testing::mouseClickCentre(control);
    EXPECT_TRUE(control->isOn()) << "the switch flips at once";
    ASSERT_TRUE(h.waitForRequests("POST", "items/on1/run", 1));
    EXPECT_FALSE(control->isEnabled()) << "disabled while the request runs";
    // A refresh while the request runs keeps it disabled, at the user's
    // position; a second click sends nothing.
    h.builder->updateSwitches(json(kHome));
    EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(control->isOn()) << "the user's position while the request runs";
    testing::mouseClickCentre(control);
    // Waits past the 300 ms of the reply, and long enough for a request from the second click to
    // have shown itself.
    h.settle(600ms);
    EXPECT_EQ(h.stub.requestsTo("POST", "items/on1/run").size(), 1u);
    EXPECT_EQ(h.stub.requests().back().json().value("desiredState", Json()), Json(true));
    EXPECT_FALSE(control->isOn()) << "back to the state before the click";
    EXPECT_TRUE(control->isEnabled());
    // The row asks for a refresh even after the failure, whereas the bare power action in the
    // outcome table asks for none. The true state is then fetched anew.
    EXPECT_EQ(h.refreshes, 1);
    ASSERT_EQ(h.alerts->alerts().size(), 1);
    EXPECT_EQ(h.alerts->alerts().front().detail, QStringLiteral("Device offline"));
}

// A switch shown while its device is unavailable becomes usable once the
// device is back: the row's menu item stays enabled, the switch alone follows.
TEST(RowsSwitchRow, ASwitchThatStartsDisabledBecomesUsable)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // Builds the same home twice with just the availability changed, so the second state differs
    // in nothing else that could enable the switch.
    auto home = [](const char* available) {
        return std::string(R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "s1", "name": "Plug",
            "kind": "switch", "available": )") + available + R"(, "power": {"isOn": false, "toggleItemId": "plug.t"}}]}]})";
    };
    h.build(home("false").c_str());
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    auto* control = den->findChild<CorvaneToggleSwitch*>(QStringLiteral("plug-power:s1"));
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->isEnabled());
    // The dimming is a property of the row widget, not of the switch, so it is read from the
    // parent. It has to follow the switch back to 1.0 below.
    EXPECT_NEAR(control->parentWidget()->property("rowAlpha").toDouble(), 0.62, 1e-9);
    ASSERT_EQ(den->actions().size(), 1);
    EXPECT_TRUE(den->actions().front()->isEnabled());

    // Applies the new state in place. The pointer to the control stays in use after this call, so
    // a rebuild of the row here would break the rest of the test.
    h.builder->updateSwitches(json(home("true").c_str()));
    EXPECT_TRUE(control->isEnabled());
    EXPECT_NEAR(control->parentWidget()->property("rowAlpha").toDouble(), 1.0, 1e-9);
    testing::mouseClickCentre(control);
    ASSERT_TRUE(h.waitForRequests("POST", "items/plug.t/run", 1));
    EXPECT_EQ(h.stub.requestsTo("POST", "items/plug.t/run").front().json().value("desiredState", Json()), Json(true));
}

// Pinned rows stay usable while a run of their item is under way: a second
// click (or flip) starts a second run, so the row never shows a state the
// hub did not get.
TEST(RowsPinned, ASecondClickWhileARunIsPendingStartsASecondRun)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // Both replies take 400 ms, well beyond the two short waits below, so the second clicks fall
    // inside the first runs.
    h.stub.script("POST", "items/all.off/run", ScriptedReply{.status = 200, .body = R"({"status": true})", .delay = 400ms});
    h.stub.script("POST", "items/movie/run", ScriptedReply{.status = 200, .body = R"({"status": true})", .delay = 400ms});
    h.build(R"({"pinned": [{"id": "all.off", "label": "All Off"},
                          {"id": "movie", "label": "Movie", "toggle": {"capable": true, "isOn": false}}]})");
    QWidget* run = h.rowView(*h.menu, QStringLiteral("All Off"));
    // There is one toggle in this menu, so the first switch found belongs to Movie.
    auto* flip = h.menu->findChild<CorvaneToggleSwitch*>();
    ASSERT_TRUE(run && flip);
    testing::mouseClickCentre(run);
    h.settle(50ms);
    EXPECT_TRUE(run->isEnabled());
    // The item is still running when it is clicked again. A row that disabled itself, as program
    // rows do, would drop this click.
    testing::mouseClickCentre(run);
    testing::mouseClickCentre(flip);
    h.settle(50ms);
    EXPECT_TRUE(flip->isEnabled());
    // The first flip took the switch from off to on and asked for true; this one takes it back and
    // must ask for false. Both requests are needed, or the hub would be left on with the row
    // showing off.
    testing::mouseClickCentre(flip);
    ASSERT_TRUE(h.waitForRequests("POST", "items/all.off/run", 2));
    ASSERT_TRUE(h.waitForRequests("POST", "items/movie/run", 2));
    const auto flips = h.stub.requestsTo("POST", "items/movie/run");
    EXPECT_EQ(flips[0].json().value("desiredState", Json()), Json(true));
    EXPECT_EQ(flips[1].json().value("desiredState", Json()), Json(false));
    EXPECT_FALSE(flip->isOn()) << "shows what the hub got last";
    // After the last reply four runs have ended, two of each item, and each has asked for its own
    // refresh.
    h.settle(600ms);
    EXPECT_EQ(h.refreshes, 4);
    // A switch's mark stays until a state fetched after its run comes.
    h.builder->updateSwitches(*h.builder->currentState());
    // The marks are cleared by applying a state and not by the replies alone; an empty set shows
    // that no run left a mark that would hold a row back for good.
    EXPECT_TRUE(h.builder->pendingControlIds.isEmpty());
}

// The media submenu's power switch: a failed request puts it back; without
// anything to send it stays usable, a click sends nothing and it snaps back.
TEST(RowsMediaPower, AFailedRequestPutsTheSwitchBackAndNothingToSendSnapsBack)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // A failing answer after 200 ms, so that the flipped position can be seen before the switch
    // goes back.
    h.stub.script("POST", "items/tv.on/run", ScriptedReply{.status = 200,
                                                          .body = R"({"status": false, "message": "TV asleep"})",
                                                          .delay = 200ms});
    // The two devices differ in one point: the TV has an item for on, the projector has a power
    // object with nothing behind it. Their media commands do not help, since power names are not
    // looked for in that list.
    h.build(R"({"rooms": [{"name": "Den", "devices": [
        {"id": "tv", "name": "TV", "kind": "media", "power": {"isOn": false, "onItemId": "tv.on"},
         "commands": {"media": [{"key": "play_pause", "label": "Play"}]}},
        {"id": "proj", "name": "Projector", "kind": "media", "power": {"isOn": false},
         "commands": {"media": [{"key": "play_pause", "label": "Play"}]}}]}]})");
    StayOpenMenu* tv = h.submenu(*h.menu, QStringLiteral("TV"));
    ASSERT_NE(tv, nullptr);
    auto* control = tv->findChild<CorvaneToggleSwitch*>();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled());
    testing::mouseClickCentre(control);
    EXPECT_TRUE(control->isOn());
    ASSERT_TRUE(h.waitForRequests("POST", "items/tv.on/run", 1));
    EXPECT_EQ(h.stub.requests().back().json().value("desiredState", Json()), Json(true));
    // The wait outlasts the reply, so what follows is the state after the failure has been
    // handled.
    h.settle(500ms);
    EXPECT_FALSE(control->isOn()) << "back to the state before the click";
    ASSERT_EQ(h.alerts->alerts().size(), 1);
    EXPECT_EQ(h.alerts->alerts().front().detail, QStringLiteral("TV asleep"));

    StayOpenMenu* projector = h.submenu(*h.menu, QStringLiteral("Projector"));
    ASSERT_NE(projector, nullptr);
    auto* idle = projector->findChild<CorvaneToggleSwitch*>();
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle->isEnabled());
    // A graphics effect could make the switch look dimmed although it is enabled, so the drawing
    // is checked as well as the flag.
    EXPECT_EQ(idle->graphicsEffect(), nullptr) << "drawn as any switch";
    // The TV's request is already in the list, so the projector's click is measured against this
    // count and not against zero.
    const auto sent = h.commandRequests().size();
    testing::mouseClickCentre(idle);
    h.settle();
    EXPECT_FALSE(idle->isOn());
    EXPECT_TRUE(idle->isEnabled());
    EXPECT_EQ(h.commandRequests().size(), sent);
}

// While a submenu holds the pointer the parent's rows get no leave events:
// the menu's active item decides which row shows the hover look.
TEST(RowsHover, OnlyTheActiveRowShowsHover)
{
    // Hover comes from two sources, the pointer entering a row and the menu's active item. The
    // test sets them against each other and expects the active item to win.
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.build(R"({"rooms": [{"name": "Den", "devices": []}, {"name": "Hall", "devices": []}]})");
    auto* den = qobject_cast<ActionView*>(h.rowView(*h.menu, QStringLiteral("Den")));
    auto* hall = qobject_cast<ActionView*>(h.rowView(*h.menu, QStringLiteral("Hall")));
    ASSERT_NE(den, nullptr);
    ASSERT_NE(hall, nullptr);
    // Just an enter event is sent, with no leave to follow, which is what the row sees when a
    // submenu takes the pointer away.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(den, &enter);
    EXPECT_TRUE(den->isHovering());
    QAction* hallItem = rowTitled(*h.menu, QStringLiteral("Hall"));
    ASSERT_NE(hallItem, nullptr);
    // Making another item active has to clear the first row as well as light the second; otherwise
    // two rows would look chosen at once.
    h.menu->setActiveAction(hallItem);
    EXPECT_FALSE(den->isHovering()) << "the row the pointer left without a leave event";
    EXPECT_TRUE(hall->isHovering());
    h.menu->hide();
    // Sent by hand so that the check does not depend on the menu having been on screen: hiding a
    // menu that is not shown need not raise the signal.
    Q_EMIT h.menu->aboutToHide();
    EXPECT_FALSE(hall->isHovering()) << "a closed menu opens again without a stale highlight";
}

// Pops up the full menu of one empty room, "Den", with the room's submenu
// drawn: that submenu (DEN) and the "Refresh" footer item (REFRESH).
void popUpDenMenu(RowsHarness& h, StayOpenMenu*& den, QAction*& refresh)
{
    ASSERT_TRUE(h.ok());
    h.build(R"({"rooms": [{"name": "Den", "devices": []}]})");
    // The menu is really popped up here because the tests go on to check visibility and to map
    // positions inside it to the screen.
    h.menu->popup(QPoint(0, 0));
    den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    refresh = rowTitled(*h.menu, QStringLiteral("Refresh"));
    ASSERT_NE(refresh, nullptr);
}

// A click on a footer row while another row's submenu is open runs the row
// and leaves the menu open, as a click on the row itself does.
TEST(RowsHover, AClickPassedOnByTheMenuRunsTheRowAndKeepsItOpen)
{
    RowsHarness h;
    StayOpenMenu* den = nullptr;
    QAction* refresh = nullptr;
    ASSERT_NO_FATAL_FAILURE(popUpDenMenu(h, den, refresh));
    ASSERT_NE(rowTitled(*h.menu, QStringLiteral("Den")), nullptr);
    // Opened to the right of the menu so that the submenu does not cover the row that is clicked
    // next.
    den->popup(QPoint(400, 0));
    ASSERT_TRUE(den->isVisible());
    const QPoint at = h.menu->actionGeometry(refresh).center();
    // The press goes to the menu and not to the row, as it does when an open submenu has the
    // pointer and the menu receives the click on its behalf.
    QMouseEvent press(QEvent::MouseButtonPress, at, h.menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(h.menu.get(), &press);
    h.settle();
    // One press without a release is enough to run the row, so the menu acts on the press. The
    // next test deals with the release that follows.
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_TRUE(h.menu->isVisible());
    EXPECT_FALSE(den->isVisible());
    h.menu->hide();
}

// The release of that click comes to the row itself (the submenu that held
// the pointer is gone by then): the row does not run a second time. The next
// click on the row runs it once, as ever.
TEST(RowsHover, TheClickPassedOnByTheMenuRunsTheRowOnce)
{
    RowsHarness h;
    StayOpenMenu* den = nullptr;
    QAction* refresh = nullptr;
    ASSERT_NO_FATAL_FAILURE(popUpDenMenu(h, den, refresh));
    auto* row = qobject_cast<QWidgetAction*>(refresh)->defaultWidget();
    ASSERT_NE(row, nullptr);
    const QPoint at = h.menu->actionGeometry(refresh).center();
    // The same point in the row's own coordinates. Menu and row must be hit at one spot, since the
    // two halves of a click reach different widgets.
    const QPoint inRow = row->mapFrom(h.menu.get(), at);
    // Sends half a click. The left button is named as the cause each time, while the held buttons
    // are passed in: left during a press and none at a release, as Qt reports them.
    auto send = [](QWidget* to, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, to->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    };

    den->popup(QPoint(400, 0));
    ASSERT_TRUE(den->isVisible());
    // The press runs the row through the menu. The release then reaches a row that saw no press,
    // and it must not count as a click of its own.
    send(h.menu.get(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(row, QEvent::MouseButtonRelease, inRow, Qt::NoButton);
    h.settle();
    EXPECT_EQ(h.refreshes, 1) << "one click ran the row more than once";

    // A full click on the row itself. If the row had merely been told to ignore its next release,
    // and that mark were still set, this click would be lost and the count would stay at 1.
    send(row, QEvent::MouseButtonPress, inRow, Qt::LeftButton);
    send(row, QEvent::MouseButtonRelease, inRow, Qt::NoButton);
    h.settle();
    EXPECT_EQ(h.refreshes, 2);
    h.menu->hide();
}

// Returns the first light of a menu in row order, or null when there is none. The menu itself must
// not be null, as it is read at once.
CorvaneLightMenuItem* lightItem(StayOpenMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (auto* light = qobject_cast<CorvaneLightMenuItem*>(action)) {
            return light;
        }
    }
    return nullptr;
}

// Bottom-left frame of a child inside its row.
QRect rowFrame(QWidget* child)
{
    // Qt counts y from the top, the expected frames from the bottom. A switch 24 high at y 5 gives
    // 34 - 5 - 24 = 5 in the closed row and 90 - 5 - 24 = 61 once the row has grown.
    const QRect g = child->geometry();
    return QRect(g.x(), child->parentWidget()->height() - g.y() - g.height(), g.width(), g.height());
}

// Goes through one row in a fixed order: closed layout, temperature picker, colour picker,
// switched off. Each part starts from what the one before left open, so they cannot be moved
// around.
TEST(RowsLightRow, GrowsToShowAPickerAndSendsWhatIsPicked)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.build(kHome);
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    CorvaneLightMenuItem* light = lightItem(den);
    ASSERT_NE(light, nullptr);
    QWidget* row = light->containerView();
    EXPECT_EQ(row->size(), QSize(326, 34));
    // From the right the switch ends 14 before the edge, and each control stands left of the one
    // before: gaps of 8 up to the colour button, then of 6 down to the name, which takes what is
    // left.
    EXPECT_EQ(rowFrame(light->toggleSwitch()), QRect(268, 5, 44, 24));
    EXPECT_EQ(rowFrame(light->brightnessSlider()), QRect(192, 7, 68, 22));
    EXPECT_EQ(rowFrame(light->colorButton()), QRect(166, 8, 18, 18));
    EXPECT_EQ(rowFrame(light->tempButton()), QRect(142, 8, 18, 18));
    EXPECT_EQ(rowFrame(light->nameLabel()), QRect(40, 8, 96, 17));
    EXPECT_EQ(light->toggleSwitch()->accessibleName(), QStringLiteral("Lamp power"));
    EXPECT_EQ(light->colorButton()->accessibleName(), QStringLiteral("Lamp color"));
    EXPECT_EQ(light->tempButton()->accessibleName(), QStringLiteral("Lamp color temperature"));

    // The temperature button opens its picker: the row grows, the top row moves up.
    testing::mouseClickCentre(light->tempButton());
    // The row grows by 56, from 34 to 90. The picker lies at 4 to 52 from the bottom and the old
    // row keeps the 34 above it, which is why the switch moves from 5 to 61.
    EXPECT_EQ(row->height(), 90);
    auto* temperature = qobject_cast<InlineTemperaturePickerView*>(light->pickerView());
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(rowFrame(temperature), QRect(55, 4, 216, 48));
    EXPECT_EQ(rowFrame(light->toggleSwitch()), QRect(268, 61, 44, 24));
    // The home gives no temperature value, so the picker starts halfway between 153 and 500.
    EXPECT_EQ(temperature->value(), 326.5);
    EXPECT_EQ(temperature->minValue(), 153);
    EXPECT_EQ(temperature->accessibleName(), QStringLiteral("Lamp color temperature picker"));
    // Keys work the picker: Home is the warm end, reported at once.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(temperature, &home);
    ASSERT_TRUE(h.waitForRequests("POST", "devices/l1/commands/set_ct/run", 1));
    EXPECT_EQ(h.stub.requestsTo("POST", "devices/l1/commands/set_ct/run").front().json().value("payload", Json()),
              (Json{{"ct", 500}, {"colorTemp", 500}, {"colorTemperature", 500}, {"mireds", 500}, {"value", 500}}));

    // The colour button switches pickers; a drag sends one command, on release.
    testing::mouseClickCentre(light->colorButton());
    // The picker is fetched again because opening the colour picker takes the place of the
    // temperature one; the earlier pointer must not be used from here on.
    auto* colour = qobject_cast<InlineColorPickerView*>(light->pickerView());
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->hue(), 30);
    EXPECT_EQ(colour->accessibleName(), QStringLiteral("Lamp color picker"));
    EXPECT_EQ(colour->accessibilityValue(), QStringLiteral("30 degrees hue, 80 percent saturation"));
    // The press and both moves pass over other colours first. If each were sent there would be
    // several requests, and the count below would not be 1.
    testing::mousePress(colour, QPointF(20, 20));
    testing::mouseMove(colour, QPointF(60, 20));
    testing::mouseMove(colour, QPointF(100, 10));
    // Release at hue 30 (a twelfth of the track), full saturation (top edge).
    testing::mouseRelease(colour, QPointF(6 + 204.0 / 12, 0));
    ASSERT_TRUE(h.waitForRequests("POST", "devices/l1/commands/set_color/run", 1));
    // Leaves time for requests from the earlier moves to arrive, so that the count of one means
    // something.
    h.settle(200ms);
    const auto colourRequests = h.stub.requestsTo("POST", "devices/l1/commands/set_color/run");
    ASSERT_EQ(colourRequests.size(), 1u);
    const Json payload = colourRequests.front().json().value("payload", Json());
    EXPECT_EQ(payload.value("hex", ""), "#FF8000") << payload.dump();
    EXPECT_EQ(payload.value("rgb", Json()), (Json{255, 128, 0}));
    // Hue and saturation are compared with a small tolerance because they are worked out from a
    // position, while hex and rgb are whole numbers and must match exactly.
    EXPECT_NEAR(payload.value("hue", 0.0), 30, 0.01);
    EXPECT_NEAR(payload.value("sat", 0.0), 100, 0.01);

    // Keep a picture of the expanded row for a person to look at.
    row->grab().save(QString::fromStdString(testing::artifactsFolder() + "/rows_light_expanded.png"));

    // Switching off closes the picker, hides the controls and shrinks the row at once.
    testing::mouseClickCentre(light->toggleSwitch());
    EXPECT_EQ(row->height(), 34);
    EXPECT_EQ(light->pickerView(), nullptr);
    // isVisibleTo asks whether the control would show if the row did, so the check holds even when
    // the menu itself is not on screen.
    EXPECT_FALSE(light->brightnessSlider()->isVisibleTo(row));
    EXPECT_FALSE(light->colorButton()->isVisibleTo(row));
    ASSERT_TRUE(h.waitForRequests("POST", "items/lt/run", 1));
    EXPECT_EQ(h.stub.requestsTo("POST", "items/lt/run").front().json().value("desiredState", Json()), Json(false));
}

// Switching off hides the light's controls before the hub has answered. When the request fails,
// putting the switch back is not enough; the layout has to be done again too.
TEST(RowsLightRow, AFailedPowerRequestLaysTheRowOutAgain)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.stub.script("POST", "items/lt/run", replyFor(Reply::Failure));
    h.build(kHome);
    CorvaneLightMenuItem* light = lightItem(h.submenu(*h.menu, QStringLiteral("Den")));
    ASSERT_NE(light, nullptr);
    testing::mouseClickCentre(light->toggleSwitch());
    // Checked right after the click, before any reply is handled, to show that the row really did
    // change and that the later check is not met by a row that stood still.
    EXPECT_FALSE(light->brightnessSlider()->isVisibleTo(light->containerView()));
    ASSERT_TRUE(h.waitForRequests("POST", "items/lt/run", 1));
    h.settle(200ms);
    EXPECT_TRUE(light->toggleSwitch()->isOn());
    EXPECT_TRUE(light->brightnessSlider()->isVisibleTo(light->containerView()))
        << "the controls follow the switch back";
    EXPECT_EQ(h.alerts->alerts().size(), 1);
}

// While a request is open, new values replace each other and just the newest is kept for the next
// one, so a long drag costs two requests here instead of one for each move.
TEST(RowsLightRow, ASliderDragKeepsOneRequestInFlightAndSendsTheLastValue)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // The reply takes longer than the simulated drag, so all the moves after the first step fall
    // into the time when a request is open.
    h.stub.script("POST", "devices/l1/commands/set_brightness/run",
                  ScriptedReply{.status = 200, .body = R"({"status": true})", .delay = 400ms});
    h.build(kHome);
    CorvaneLightMenuItem* light = lightItem(h.submenu(*h.menu, QStringLiteral("Den")));
    ASSERT_NE(light, nullptr);
    StayOpenSlider* slider = light->brightnessSlider();
    // Fixes the width that the pointer positions refer to, so the drag covers most of the track.
    slider->resize(68, 22);
    testing::mousePress(slider, QPointF(5, 11));
    for (int x = 10; x <= 60; x += 5) {
        testing::mouseMove(slider, QPointF(x, 11));
    }
    // Read before the release, with the pointer already at the release position of 60. The payload
    // carries whole numbers, so the same rounding is applied to the expected value.
    const double last = roundHalfAwayFromZero(slider->doubleValue());
    testing::mouseRelease(slider, QPointF(60, 11));
    ASSERT_TRUE(h.waitForRequests("POST", "devices/l1/commands/set_brightness/run", 2));
    // Longer than two replies in a row, so a third request would have been seen by now.
    h.settle(1200ms);
    const auto requests = h.stub.requestsTo("POST", "devices/l1/commands/set_brightness/run");
    ASSERT_EQ(requests.size(), 2u) << "the first step, then only the latest value";
    const Json finalPayload = requests.back().json().value("payload", Json());
    EXPECT_EQ(finalPayload, (Json{{"brightness", last}, {"level", last}, {"value", last}, {"percent", last}}));
    // The lamp starts at 20; without this check the test would also pass if the slider had not
    // moved at all.
    EXPECT_GT(last, 20);
}

// Two program rows, one with a status line and one without, go through a run each. Texts, heights
// and enabling must change on the widgets already drawn, so the pointers taken before the run are
// used to the end.
TEST(RowsProgramRows, RunMarksShowInPlaceAndASecondRunStartsAnother)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.stub.script("POST", "items/sc1/run",
                  ScriptedReply{.status = 200, .body = R"({"status": false, "message": "Device offline"})",
                                .delay = 300ms});
    h.build(kHome);
    // Taken before the runs and compared afterwards; an equal count is the proof that no full
    // build took place.
    const int builds = h.builder->fullBuildCount();
    StayOpenMenu* scenes = h.submenu(*h.menu, QStringLiteral("Scenes"));
    ASSERT_NE(scenes, nullptr);
    auto* rowView = qobject_cast<ActionView*>(h.rowView(*scenes, QStringLiteral("Evening")));
    ASSERT_NE(rowView, nullptr);
    // A row with a status line is 42 high and one without is 32; the second half of the test sees
    // a row change between the two.
    EXPECT_EQ(rowView->height(), 42);
    auto* status = rowView->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Inactive"));
    EXPECT_EQ(rowView->accessibleName(), QStringLiteral("Run Evening scene"));
    EXPECT_EQ(rowView->findChild<QLabel*>(QStringLiteral("run"))->text(), QStringLiteral("Run"));

    testing::mouseClickCentre(rowView);
    h.settle(50ms);
    EXPECT_EQ(status->text(), QStringLiteral("Running..."));
    EXPECT_FALSE(rowView->isEnabled());
    // The program row takes no second click while its run is under way.
    testing::mouseClickCentre(rowView);
    h.settle(50ms);
    // A pinned row of the same item does: a second run of its own.
    h.builder->runItem(json(R"({"id": "sc1"})"), std::nullopt);
    ASSERT_TRUE(h.waitForRequests("POST", "items/sc1/run", 2));
    h.settle(600ms);
    // Two and not three: the first click and the direct call were sent, and the click on the
    // disabled row was not.
    EXPECT_EQ(h.stub.requestsTo("POST", "items/sc1/run").size(), 2u);
    EXPECT_EQ(status->text(), QStringLiteral("Failed"));
    EXPECT_TRUE(rowView->isEnabled());
    // Each of the two failed runs reports for itself, and neither asks for a refresh, in contrast
    // to the successful run below.
    EXPECT_EQ(h.alerts->alerts().size(), 2);
    EXPECT_EQ(h.refreshes, 0);
    EXPECT_EQ(h.builder->fullBuildCount(), builds) << "the marks show without a rebuild";

    // A scene without a status line grows when it runs, and shrinks again.
    auto* away = qobject_cast<ActionView*>(h.rowView(*scenes, QStringLiteral("Away")));
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->height(), 32);
    h.stub.script("POST", "items/sc2/run", ScriptedReply{.status = 200, .body = R"({"status": true})", .delay = 300ms});
    testing::mouseClickCentre(away);
    // A short wait within the 300 ms of the reply, so that the running mark can be seen while it
    // lasts.
    h.settle(20ms);
    EXPECT_EQ(away->height(), 42);
    ASSERT_TRUE(h.waitForRequests("POST", "items/sc2/run", 1));
    h.settle(600ms);
    // This run succeeds and the scene has no state of its own to show, so the line goes away again
    // and takes its 10 pixels with it.
    EXPECT_EQ(away->height(), 32);
    EXPECT_EQ(h.refreshes, 1);
}

// Applies one state that changes four kinds of row at once and checks them through pointers taken
// before it, which would not survive a rebuild.
TEST(RowsInPlace, RowsFollowNewStatesWithoutARebuild)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.build(kHome);
    const int builds = h.builder->fullBuildCount();
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    CorvaneLightMenuItem* light = lightItem(den);
    ASSERT_NE(light, nullptr);
    auto* heater = den->findChild<CorvaneToggleSwitch*>(QStringLiteral("device-power:h1"));
    ASSERT_NE(heater, nullptr);
    EXPECT_FALSE(heater->isOn());

    std::string changed = kHome;
    // Replaces the first place where the fragment stands and fails if it is not found. The
    // assertion leaves just the lambda, so the text then goes on unchanged, with the failure
    // already recorded.
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = changed.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        changed.replace(at, from.size(), to);
    };
    replace(R"("toggle": {"capable": true, "isOn": false})", R"("toggle": {"capable": true, "isOn": true})");
    replace(R"("power": {"isOn": true, "toggleItemId": "lt"})", R"("power": {"isOn": false, "toggleItemId": "lt"})");
    replace(R"("power": {"isOn": false, "toggleItemId": "ht"})", R"("power": {"isOn": true, "toggleItemId": "ht"})");
    replace(R"("scene": {"active": false})", R"("scene": {"active": true})");
    h.builder->updateSwitches(json(changed.c_str()));
    h.settle(20ms);
    EXPECT_TRUE(heater->isOn());
    EXPECT_FALSE(light->toggleSwitch()->isOn());
    // A light that goes off by a new state has to hide its controls in the same way as one
    // switched off by a click.
    EXPECT_FALSE(light->brightnessSlider()->isVisibleTo(light->containerView()));
    auto* pinned = h.menu->findChild<CorvaneToggleSwitch*>();
    ASSERT_NE(pinned, nullptr);
    EXPECT_TRUE(pinned->isOn());
    // A submenu drawn after the update shows the new state.
    StayOpenMenu* scenes = h.submenu(*h.menu, QStringLiteral("Scenes"));
    auto* status = h.rowView(*scenes, QStringLiteral("Evening"))->findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_EQ(status->text(), QStringLiteral("Active"));
    EXPECT_EQ(h.builder->fullBuildCount(), builds);
}

// A device without controls runs the first of its items: the one the newest
// state names, also when the row on screen was drawn from an older one.
TEST(RowsInPlace, ADeviceRowRunsTheItemOfTheNewestState)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // Two items are listed and the one under test comes first, so running "other" would mean that
    // the wrong end of the list was used.
    auto home = [](const std::string& item, const std::string& status) {
        return R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "g1", "name": "Garage", "kind": "cover",
               "state": {"status": ")" + status + R"("}, "items": [{"id": ")" + item + R"("}, {"id": "other"}]}]}]})";
    };
    h.build(home("garage.open", "Closed").c_str());
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    const int builds = h.builder->fullBuildCount();
    struct Step {
        const char* what;
        std::string state;
        const char* route;
    };
    // The second step is the telling one: the item changes while the text of the row stays the
    // same. A row that updates just when its text changes would keep running the old item.
    const Step steps[] = {
        {"as drawn", home("garage.open", "Closed"), "items/garage.open/run"},
        {"another item, same status", home("garage.open.v2", "Closed"), "items/garage.open.v2/run"},
        {"another item and status", home("garage.toggle", "Open"), "items/garage.toggle/run"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        h.builder->updateSwitches(json(step.state.c_str()));
        h.settle(20ms);
        // Looked up again in every step, since a state that changes the row may have given it a
        // new widget.
        auto* row = qobject_cast<ActionView*>(h.rowView(*den, QStringLiteral("Garage")));
        ASSERT_NE(row, nullptr);
        testing::mouseClickCentre(row);
        ASSERT_TRUE(h.waitForRequests("POST", step.route, 1));
        h.settle(30ms);
    }
    // Exactly one run of the first item shows that the two later steps did not use it in addition
    // to their own.
    EXPECT_EQ(h.stub.requestsTo("POST", "items/garage.open/run").size(), 1u);
    EXPECT_TRUE(h.stub.requestsTo("POST", "items/other/run").empty());
    EXPECT_EQ(h.builder->fullBuildCount(), builds);
}

// A rename that keeps the id is shown in place on the whole row: its label,
// its menu item's own title (what keyboard search and accessibility read)
// and the accessible name of its control, as a fresh build would give them.
TEST(RowsInPlace, ARenameThatKeepsTheIdRetitlesTheMenuItemToo)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // Just the four names vary between the two states; the ids are fixed text, so each row must be
    // recognised by its id and retitled.
    auto home = [](const std::string& pinnedSwitch, const std::string& pinnedRun, const std::string& plug,
                   const std::string& scene) {
        return R"({"pinned": [{"id": "p1", "label": ")" + pinnedSwitch
               + R"(", "toggle": {"capable": true, "isOn": false}}, {"id": "p2", "label": ")" + pinnedRun
               + R"("}], "rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "s1", "name": ")" + plug
               + R"(", "kind": "switch", "power": {"isOn": false, "toggleItemId": "t1"}}]}],
               "scenes": [{"id": "sc1", "label": ")" + scene + R"(", "scene": {"active": false}}]})";
    };
    h.build(home("Movie", "All Off", "Fan", "Evening").c_str());
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    StayOpenMenu* scenes = h.submenu(*h.menu, QStringLiteral("Scenes"));
    // Both submenus have been drawn with the old names before the state changes, so the new names
    // have to reach existing rows.
    ASSERT_TRUE(den && scenes);
    const int builds = h.builder->fullBuildCount();
    h.builder->updateSwitches(json(home("Cinema", "Lights Out", "Ceiling Fan", "Dusk").c_str()));
    h.settle(20ms);
    EXPECT_EQ(h.builder->fullBuildCount(), builds);

    struct Case {
        const char* what;
        QMenu* menu;
        QString before;
        QString after;
        QString accessibleName;  // of the row's switch, else of the row itself
    };
    // The spoken name depends on the row: a switch row adds "power", a scene reads "Run ...
    // scene", and a pinned row uses its bare label. Each has to be made anew from the new name.
    const Case cases[] = {
        {"pinned switch", h.menu.get(), "Movie", "Cinema", "Cinema"},
        {"pinned run row", h.menu.get(), "All Off", "Lights Out", "Lights Out"},
        {"switch row", den, "Fan", "Ceiling Fan", "Ceiling Fan power"},
        {"scene row", scenes, "Evening", "Dusk", "Run Dusk scene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowTitled(*c.menu, c.before), nullptr) << "the item keeps its old title";
        QWidget* view = h.rowView(*c.menu, c.after);
        // Records the failure and goes on with the next row, so one missing title does not hide
        // the results of the others.
        if (view == nullptr) {
            ADD_FAILURE() << "no item titled with the new name";
            continue;
        }
        // Direct children are enough, as the title is the first label of the row itself; labels
        // deeper inside a control are not wanted here.
        const QList<QLabel*> labels = view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(labels.isEmpty());
        // Reads the property and not the shown text, so the result does not depend on how the
        // label fits the name into its width.
        EXPECT_EQ(labels.front()->property("fullText").toString(), c.after);
        auto* control = view->findChild<CorvaneToggleSwitch*>();
        EXPECT_EQ(control != nullptr ? control->accessibleName() : view->accessibleName(), c.accessibleName);
    }
}

// The lines the frame draws itself follow new readings too: a room's sensor
// line, a climate status line and a device row's status, without a rebuild.
TEST(RowsInPlace, SensorAndStatusLinesFollowNewReadings)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // The first reading is used twice, as the room's sensor value and as the thermostat's own
    // temperature, so one change has to reach a line in each of two menus.
    auto home = [](const char* now, const char* humidity, const char* reason) {
        return std::string(R"({"rooms": [{"id": "den", "name": "Den", "sensors": {"temperatures": [)") + now +
               R"(], "humidities": [)" + humidity + R"(]}, "devices": [
            {"id": "c1", "name": "Thermostat", "kind": "climate", "unavailableReason": ")" + reason + R"(",
             "climate": {"currentTemperature": )" + now + R"(, "targetTemperature": 22, "mode": "heat"}}]}]})";
    };
    h.build(home("20", "40", "Asleep").c_str());
    const int builds = h.builder->fullBuildCount();
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);
    // Opened from the room's submenu and kept open across the update; its status line has to
    // change although it lies one level deeper.
    StayOpenMenu* thermostat = h.submenu(*den, QStringLiteral("Thermostat"));
    ASSERT_NE(thermostat, nullptr);
    // Collects the texts of all rows in one list, so the checks need not know which row carries
    // which line.
    auto texts = [](const QMenu& menu) {
        QStringList all;
        for (QAction* item : menu.actions()) {
            auto* widgetAction = qobject_cast<QWidgetAction*>(item);
            if (widgetAction == nullptr) continue;
            // Submenu rows give their title and subtitle through methods of their own, while other
            // rows keep theirs in labels. Both are read, or the status line of the thermostat's
            // row would be missed.
            if (const auto* row = dynamic_cast<SubmenuRowView*>(widgetAction->defaultWidget())) {
                all << row->title() << row->subtitle();
            }
            for (QLabel* label : widgetAction->defaultWidget()->findChildren<QLabel*>()) {
                all << label->property("fullText").toString();
            }
        }
        return all;
    };
    EXPECT_TRUE(texts(*den).contains(QStringLiteral("Temperature 20  Humidity 40%"))) << texts(*den).join('|').toStdString();
    EXPECT_TRUE(texts(*den).contains(QStringLiteral("Asleep")));
    EXPECT_TRUE(texts(*thermostat).contains(QStringLiteral("Now 20  Target 22  Heat")));

    // Changes all three readings together and applies them once. The lines are then expected in
    // the new form: "21.5" keeps its decimal where "20" had none.
    h.builder->updateSwitches(json(home("21.5", "45", "Bridge offline").c_str()));
    h.settle(20ms);
    EXPECT_TRUE(texts(*den).contains(QStringLiteral("Temperature 21.5  Humidity 45%"))) << texts(*den).join('|').toStdString();
    EXPECT_TRUE(texts(*den).contains(QStringLiteral("Bridge offline")));
    EXPECT_TRUE(texts(*thermostat).contains(QStringLiteral("Now 21.5  Target 22  Heat")))
        << texts(*thermostat).join('|').toStdString();
    EXPECT_EQ(h.builder->fullBuildCount(), builds);
}

// The same failure again keeps the offline rows (an open menu keeps its
// focus and stays open); another message shows in the same rows.
TEST(RowsOffline, TheSameFailureKeepsTheRowsAnotherReplacesThem)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.builder->buildOffline(h.menu.get(), QStringLiteral("Connection refused"));
    // The list holds pointers, so comparing it later checks that the very same items are there and
    // not just items with equal texts.
    const QList<QAction*> first = h.menu->actions();
    ASSERT_FALSE(first.isEmpty());
    h.builder->buildOffline(h.menu.get(), QStringLiteral("Connection refused"));
    EXPECT_EQ(h.menu->actions(), first);
    // A different message must change the text of an existing item. Building new rows would make
    // this list differ from the first one.
    h.builder->buildOffline(h.menu.get(), QStringLiteral("Host unreachable"));
    EXPECT_EQ(h.menu->actions(), first) << "the message changes in place";
    QStringList titles;
    for (QAction* item : h.menu->actions()) titles << item->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Host unreachable"))) << titles.join('|').toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Retry")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Connection refused")));
}

// The half-degree steps meet the upper limit here, and afterwards a target beyond the usual limit
// widens the range.
TEST(RowsClimate, TheStepperReachesTheTargetAndStopsAtItsEnds)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.build(kHome);
    StayOpenMenu* thermostat = h.submenu(*h.submenu(*h.menu, QStringLiteral("Den")), QStringLiteral("Thermostat"));
    ASSERT_NE(thermostat, nullptr);
    auto* stepper = thermostat->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper"));
    auto* label = thermostat->findChild<QLabel*>(QStringLiteral("temperature-value"));
    ASSERT_TRUE(stepper && label);
    EXPECT_EQ(label->text(), QStringLiteral("34.5"));
    // One step takes 34.5 to 35. The next two have no room left and must stay there.
    stepper->step(+1);
    stepper->step(+1);
    stepper->step(+1);
    EXPECT_EQ(stepper->value(), 35) << "clamps, never wraps to 5";
    EXPECT_EQ(label->text(), QStringLiteral("35"));
    ASSERT_TRUE(h.waitForRequests("POST", "devices/c1/commands/set_temperature/run", 1));
    h.settle(300ms);
    const auto requests = h.stub.requestsTo("POST", "devices/c1/commands/set_temperature/run");
    // How many requests the three quick steps make is left open; just the last one is compared, as
    // it decides what the hub ends up with.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().json().value("payload", Json()), (Json{{"temperature", 35}}));

    h.build(R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "c1", "name": "Thermostat",
        "kind": "climate", "climate": {"targetTemperature": 40, "targetCommand": "t"}}]}]})");
    // The second build replaces the rows, so menu and stepper are looked up again before use; the
    // earlier pointers belong to the first home.
    thermostat = h.submenu(*h.submenu(*h.menu, QStringLiteral("Den")), QStringLiteral("Thermostat"));
    stepper = thermostat->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper"));
    ASSERT_NE(stepper, nullptr);
    // The target of 40 becomes the maximum, so the control can show the hub's value without
    // changing it, while the lower limit stays at 5.
    EXPECT_EQ(stepper->value(), 40);
    EXPECT_EQ(stepper->maxValue(), 40);
    EXPECT_EQ(stepper->minValue(), 5);
}

TEST(RowsDeviceSubmenu, FailedLevelAndTemperatureCommandsPutTheControlsBack)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // Both routes fail at once, which lets one test cover the slider and the stepper going back to
    // their last known values.
    h.stub.script("POST", "devices/b1/commands/set_position/run", replyFor(Reply::Failure));
    h.stub.script("POST", "devices/c1/commands/set_temperature/run", replyFor(Reply::Failure));
    h.build(R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
        {"id": "b1", "name": "Blinds", "kind": "cover", "brightness": {"value": 30, "command": "set_position"}},
        {"id": "b2", "name": "Shade", "kind": "cover", "brightness": {"value": 30}},
        {"id": "c1", "name": "Thermostat", "kind": "climate",
         "climate": {"targetTemperature": 21, "targetCommand": "set_temperature"}}]}]})");
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    StayOpenMenu* blinds = h.submenu(*den, QStringLiteral("Blinds"));
    auto* slider = blinds->findChild<StayOpenSlider*>(QStringLiteral("level-slider"));
    auto* value = blinds->findChild<QLabel*>(QStringLiteral("level-value"));
    ASSERT_TRUE(slider && value);
    EXPECT_EQ(value->text(), QStringLiteral("30"));
    // Page Up moves the slider by ten, from 30 to 40. The event object is used a second time below
    // for the slider without a command.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QApplication::sendEvent(slider, &right);
    // The label follows the hand at once, before the hub has answered; after the failure it must
    // go back together with the slider.
    EXPECT_EQ(value->text(), QStringLiteral("40"));
    ASSERT_TRUE(h.waitForRequests("POST", "devices/b1/commands/set_position/run", 1));
    h.settle(300ms);
    EXPECT_EQ(h.stub.requestsTo("POST", "devices/b1/commands/set_position/run").front().json().value("payload", Json()),
              (Json{{"brightness", 40}, {"level", 40}, {"value", 40}, {"percent", 40}}));
    EXPECT_EQ(slider->doubleValue(), 30) << "back to the hub's level";
    EXPECT_EQ(value->text(), QStringLiteral("30"));
    EXPECT_EQ(h.alerts->alerts().size(), 1);

    // A slider without a command sends nothing: no hand on it, it shows the hub's level again.
    StayOpenMenu* shade = h.submenu(*den, QStringLiteral("Shade"));
    auto* idle = shade->findChild<StayOpenSlider*>(QStringLiteral("level-slider"));
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle->isEnabled());
    QApplication::sendEvent(idle, &right);
    // Read right after the key without any waiting: with no command there is no reply to wait for,
    // so the value goes back within the event.
    EXPECT_EQ(shade->findChild<QLabel*>(QStringLiteral("level-value"))->text(), QStringLiteral("30"));
    EXPECT_EQ(idle->doubleValue(), 30);
    h.settle(100ms);
    // This is the route that would result if the empty command name were put into the address all
    // the same.
    EXPECT_TRUE(h.stub.requestsTo("POST", "devices/b2/commands//run").empty());
    EXPECT_EQ(h.commandRequests().size(), 1u);

    StayOpenMenu* thermostat = h.submenu(*den, QStringLiteral("Thermostat"));
    auto* stepper = thermostat->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper"));
    auto* label = thermostat->findChild<QLabel*>(QStringLiteral("temperature-value"));
    ASSERT_TRUE(stepper && label);
    // A step is half a degree, so 21 becomes 20.5 on the label until the failure arrives.
    stepper->step(-1);
    EXPECT_EQ(label->text(), QStringLiteral("20.5"));
    ASSERT_TRUE(h.waitForRequests("POST", "devices/c1/commands/set_temperature/run", 1));
    h.settle(300ms);
    EXPECT_EQ(stepper->value(), 21);
    EXPECT_EQ(label->text(), QStringLiteral("21"));
    // Two failed commands and no refresh: the controls go back to values they already know, not to
    // newly fetched ones.
    EXPECT_EQ(h.refreshes, 0);
}

// Pictures of a device submenu and a room, kept with the test output for a
// person to look at; the checks are on the rows' geometry.
TEST(RowsPictures, DeviceSubmenuAndRoom)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // A home chosen to show many forms side by side: four commands to fill more than one grid row,
    // five modes, a light with a picker to open, and a device that is a plain action with a
    // status.
    h.build(R"({"rooms": [{"id": "r1", "name": "Den", "sensors": {"temperatures": [21, 22.5]}, "devices": [
        {"id": "c1", "name": "Thermostat", "kind": "climate", "power": {"isOn": true, "toggleItemId": "p"},
         "brightness": {"value": 60, "command": "set_fan"},
         "climate": {"currentTemperature": 21.5, "targetTemperature": 22, "mode": "heat",
                     "modes": ["off", "heat", "cool", "auto", "dry"], "modeCommand": "set_mode",
                     "targetCommand": "set_temperature"},
         "commands": {"primary": [{"key": "boost", "label": "Boost"}, {"key": "eco", "label": "Eco"},
                                  {"key": "away", "label": "Away"}, {"key": "sleep", "label": "Sleep"}]}},
        {"id": "s1", "name": "Fan", "kind": "switch", "power": {"isOn": true, "toggleItemId": "t"}},
        {"id": "l1", "name": "Reading Lamp", "kind": "light", "power": {"isOn": true},
         "brightness": {"value": 40, "command": "b"}, "colorTemperature": {"command": "ct"}},
        {"id": "h1", "name": "Heater", "power": {"isOn": false, "toggleItemId": "h"}},
        {"id": "g1", "name": "Garage Door", "items": [{"id": "g"}], "state": {"status": "Closed"}}]}]})");
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    StayOpenMenu* thermostat = h.submenu(*den, QStringLiteral("Thermostat"));
    ASSERT_TRUE(den && thermostat);
    auto* grid = h.rowView(*thermostat, QStringLiteral("Commands"));
    ASSERT_NE(grid, nullptr);
    // Four buttons need two rows, so the height is 22 + 2 * 30 = 82, the same rule as in the grid
    // geometry test.
    EXPECT_EQ(grid->size(), QSize(326, 82));
    const QList<QPushButton*> buttons = grid->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 4);
    // The fourth button starts the second row, which is the lower one, so it stands at the left
    // with y 0.
    EXPECT_EQ(rowFrame(buttons[3]), QRect(14, 0, 88, 24));
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Boost"));
    EXPECT_EQ(h.rowView(*thermostat, QStringLiteral("Mode"))->height(), 38);
    EXPECT_EQ(h.rowView(*thermostat, QStringLiteral("Temperature"))->height(), 34);
    EXPECT_EQ(h.rowView(*thermostat, QStringLiteral("Fan"))->height(), 38);
    EXPECT_EQ(h.rowView(*den, QStringLiteral("Garage Door"))->height(), 40);
    CorvaneLightMenuItem* lamp = lightItem(den);
    ASSERT_NE(lamp, nullptr);
    // Opened before the pictures are taken so that the room shows a light with its picker; the
    // height of 90 confirms that it is open.
    testing::mouseClickCentre(lamp->tempButton());
    EXPECT_EQ(lamp->containerView()->height(), 90);
    for (StayOpenMenu* menu : {den, thermostat}) {
        // The row has just grown, so each menu is fitted to its contents again before it is drawn
        // into a picture.
        menu->adjustSize();
    }
    const std::string folder = testing::artifactsFolder();
    EXPECT_TRUE(thermostat->grab().save(QString::fromStdString(folder + "/rows_thermostat_submenu.png")));
    EXPECT_TRUE(den->grab().save(QString::fromStdString(folder + "/rows_room_light_expanded.png")));
}

// A light without a power object shows only a disabled switch that is off;
// a light without an id still switches through its power item.
TEST(RowsLightRow, TheSwitchNeedsAPowerObjectNotAnId)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    // The lamp has a power item and no id, the strip an id and no power object, so each lacks
    // exactly what the other has.
    h.build(R"({"rooms": [{"id": "r1", "name": "Den", "devices": [
        {"name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lt"},
         "brightness": {"value": 5, "command": "b"}, "color": {"command": "c"}},
        {"id": "l2", "name": "Strip", "kind": "light", "brightness": {"value": 5, "command": "b"}}]}]})");
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    // The lights are collected in menu order, which is the order of the devices: index 0 is the
    // lamp, index 1 the strip.
    QList<CorvaneLightMenuItem*> lights;
    for (QAction* action : den->actions()) {
        if (auto* light = qobject_cast<CorvaneLightMenuItem*>(action)) lights << light;
    }
    ASSERT_EQ(lights.size(), 2);
    EXPECT_FALSE(lights[1]->toggleSwitch()->isEnabled());
    EXPECT_FALSE(lights[1]->toggleSwitch()->isOn());
    EXPECT_FALSE(lights[1]->brightnessSlider()->isVisibleTo(lights[1]->containerView()));
    // The click on a disabled switch must not even raise the alert that an enabled switch with
    // nothing to send would show.
    testing::mouseClickCentre(lights[1]->toggleSwitch());
    h.settle(200ms);
    EXPECT_TRUE(h.commandRequests().empty());
    EXPECT_TRUE(h.alerts->alerts().isEmpty());

    // The power item has its own id and its route does not name the device, so the missing device
    // id makes no difference. The lamp was on, so false is asked for.
    ASSERT_TRUE(lights[0]->toggleSwitch()->isEnabled());
    testing::mouseClickCentre(lights[0]->toggleSwitch());
    ASSERT_TRUE(h.waitForRequests("POST", "items/lt/run", 1));
    EXPECT_EQ(h.stub.requestsTo("POST", "items/lt/run").front().json().value("desiredState", Json()), Json(false));
}

// Controls with nothing to send stay enabled and say what they do: the power
// row and the light's switch show the power alert and go back; a stepper,
// segmented row or slider without a command or a device id goes back to the
// hub's value; a pinned item without an id runs nothing.
TEST(RowsEnabledStates, ControlsWithNothingToSendStayEnabled)
{
    // One home with a control of each kind that cannot send, each for its own reason: no power
    // item, an empty command, no device id or no item id.
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    h.build(R"({"pinned": [{"label": "Orphan"}, {"label": "Orphan Switch", "toggle": {"capable": true, "isOn": false}}],
      "rooms": [{"id": "r1", "name": "Den", "devices": [
        {"id": "h1", "name": "Heater", "power": {"isOn": false}},
        {"id": "l1", "name": "Lamp", "kind": "light", "power": {"isOn": false}},
        {"id": "t1", "name": "Thermostat", "kind": "climate", "climate": {"targetTemperature": 20,
         "targetCommand": "", "modes": ["heat", "cool"], "mode": "heat", "modeCommand": ""}},
        {"name": "Shade", "kind": "cover", "brightness": {"value": 30, "command": "set_position"}}]}]})");
    StayOpenMenu* den = h.submenu(*h.menu, QStringLiteral("Den"));
    ASSERT_NE(den, nullptr);

    struct PowerCase {
        const char* name;
        CorvaneToggleSwitch* control;
    };
    CorvaneLightMenuItem* light = lightItem(den);
    ASSERT_NE(light, nullptr);
    const PowerCase powerCases[] = {
        {"power row", den->findChild<CorvaneToggleSwitch*>(QStringLiteral("device-power:h1"))},
        {"light switch", light->toggleSwitch()},
    };
    for (const PowerCase& c : powerCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.control, nullptr);
        // Cleared for each control, so the count of one below belongs to this click alone.
        h.alerts->clear();
        EXPECT_TRUE(c.control->isEnabled());
        testing::mouseClickCentre(c.control);
        h.settle(100ms);
        EXPECT_FALSE(c.control->isOn()) << "back off";
        ASSERT_EQ(h.alerts->alerts().size(), 1);
        EXPECT_EQ(h.alerts->alerts().front().detail, QStringLiteral("No power command is enabled for this light."));
    }

    StayOpenMenu* thermostat = h.submenu(*den, QStringLiteral("Thermostat"));
    auto* stepper = thermostat->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper"));
    auto* temperature = thermostat->findChild<QLabel*>(QStringLiteral("temperature-value"));
    ASSERT_TRUE(stepper && temperature);
    EXPECT_TRUE(stepper->isEnabled());
    // The step is taken and undone within the call, so the label and the value can be read
    // straight away and must both show 20.
    stepper->step(+1);
    EXPECT_EQ(temperature->text(), QStringLiteral("20"));
    EXPECT_EQ(stepper->value(), 20);
    auto* modes = thermostat->findChild<QWidget*>(QStringLiteral("segmented"));
    ASSERT_NE(modes, nullptr);
    EXPECT_TRUE(modes->isEnabled());
    QList<QPushButton*> segments = modes->findChildren<QPushButton*>();
    ASSERT_EQ(segments.size(), 2);
    // "Heat" is the hub's mode and the first segment. The click selects the second, which has no
    // command to send, so the choice has to return to the first.
    segments[1]->click();
    EXPECT_TRUE(segments[0]->isChecked()) << "back to the hub's mode";

    // This slider does have a command; what it lacks is the device id to send it to. The result
    // must be the same as with no command.
    StayOpenMenu* shade = h.submenu(*den, QStringLiteral("Shade"));
    auto* slider = shade->findChild<StayOpenSlider*>(QStringLiteral("level-slider"));
    auto* level = shade->findChild<QLabel*>(QStringLiteral("level-value"));
    ASSERT_TRUE(slider && level);
    EXPECT_TRUE(slider->isEnabled());
    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QApplication::sendEvent(slider, &pageUp);
    EXPECT_EQ(slider->doubleValue(), 30) << "no device to address: back to the hub's level";
    EXPECT_EQ(level->text(), QStringLiteral("30"));

    QWidget* orphan = h.rowView(*h.menu, QStringLiteral("Orphan"));
    auto* orphanSwitch = h.menu->findChild<CorvaneToggleSwitch*>();
    ASSERT_TRUE(orphan && orphanSwitch);
    EXPECT_TRUE(orphan->isEnabled());
    EXPECT_TRUE(orphanSwitch->isEnabled());
    // The run row has no state to show and just does nothing, whereas the switch flips under the
    // click and has to go back.
    testing::mouseClickCentre(orphan);
    testing::mouseClickCentre(orphanSwitch);
    h.settle(200ms);
    EXPECT_FALSE(orphanSwitch->isOn()) << "nothing to run: the switch goes back";

    // Checked once at the end for all the controls above, so any single request from one of them
    // would fail the test.
    EXPECT_TRUE(h.commandRequests().empty());
    EXPECT_EQ(h.refreshes, 0);
}

// Ids read from the hub are strict text: absent, null, an object or a list
// name nothing. A control whose id names nothing is drawn as usual (enabled,
// not dimmed); working it sends nothing and it goes back to what it showed.
TEST(RowsMissingIds, ControlsStayEnabledSendNothingAndGoBack)
{
    // What a case hands back: the widget to work and a way to read what its row shows. The reading
    // is a function because it is needed before and after use.
    struct Found {
        QWidget* control = nullptr;
        std::function<QString()> shown;  // what the row shows, read again after use
    };
    // Finding, using and reading are kept apart so that one loop can treat every kind of control
    // the same way.
    struct Case {
        const char* name;
        const char* state;  // "@ID@" stands for the id member under test
        std::function<Found(RowsHarness&)> find;
        std::function<void(QWidget*)> use;
        int alerts;  // power switches say that nothing could be sent
    };
    auto nothing = [] { return QString(); };
    // The pointer is watched, not owned. Should the row be redrawn between the two readings, the
    // second gives "gone" and the comparison fails cleanly instead of reading a deleted widget.
    auto switchShown = [](CorvaneToggleSwitch* control) {
        QPointer<CorvaneToggleSwitch> weak(control);
        return [weak] { return weak ? QString::number(weak->isOn()) : QStringLiteral("gone"); };
    };
    auto click = [](QWidget* control) { testing::mouseClickCentre(control); };
    auto room = [](RowsHarness& h) { return h.submenu(*h.menu, QStringLiteral("Den")); };
    // Accepts a null menu, which gives an empty control; the loop then reports that nothing was
    // shown.
    auto firstSwitch = [switchShown](QMenu* menu) {
        auto* control = menu != nullptr ? menu->findChild<CorvaneToggleSwitch*>() : nullptr;
        return Found{control, switchShown(control)};
    };
    // Shared by the slider and both pickers. All its commands are valid, so the missing id is the
    // one thing that can keep them from being sent.
    const char* lamp = R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Lamp", "kind": "light",
        "power": {"isOn": true, "toggleItemId": "lt"}, "brightness": {"value": 20, "command": "set_brightness"},
        "color": {"hue": 30, "saturation": 80, "command": "set_color"},
        "colorTemperature": {"value": 300, "command": "set_ct"}}]}]})";
    const char* thermostat = R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Thermostat",
        "kind": "climate", "climate": {"targetTemperature": 21, "targetCommand": "set_temperature",
        "modes": ["heat", "cool"], "mode": "heat", "modeCommand": "set_mode"}}]}]})";
    // Makes the find function for a picker from the name of its button. Finding includes opening
    // the picker, so the widget to be worked is the picker itself and the button's own check
    // happens here.
    auto picker = [room](const char* button) {
        return [room, button](RowsHarness& h) {
            CorvaneLightMenuItem* light = lightItem(room(h));
            if (light == nullptr) return Found{};
            QPointer<CorvaneLightMenuItem> weak(light);
            QWidget* opener = light->containerView()->findChild<QWidget*>(QString::fromLatin1(button));
            EXPECT_TRUE(opener && opener->isEnabled()) << button;
            if (opener != nullptr) testing::mouseClickCentre(opener);
            return Found{light->pickerView(), [weak] {
                             // Asks the light for its present picker each time, rather than
                             // holding on to the one first opened, so a picker that was replaced
                             // or closed is noticed: a closed one reads "no picker".
                             QWidget* view = weak ? weak->pickerView() : nullptr;
                             if (auto* colour = qobject_cast<InlineColorPickerView*>(view)) {
                                 return QStringLiteral("hue %1 saturation %2").arg(colour->hue()).arg(colour->saturation());
                             }
                             if (auto* temperature = qobject_cast<InlineTemperaturePickerView*>(view)) {
                                 return QStringLiteral("mireds %1").arg(temperature->value());
                             }
                             return QStringLiteral("no picker");
                         }};
        };
    };
    // A press, a move and a release at three different places, so the picker has certainly left
    // its starting value before it is expected to return.
    auto pick = [](QWidget* view) {
        testing::mousePress(view, QPointF(20, 20));
        testing::mouseMove(view, QPointF(100, 10));
        testing::mouseRelease(view, QPointF(160, 10));
    };

    // Each state holds one "@ID@" and is otherwise complete, so the missing id is the single
    // reason for sending nothing. The two power switches expect one alert; the other cases expect
    // silence.
    const Case cases[] = {
        {"pinned run row", R"({"pinned": [{@ID@ "label": "All Off"}]})",
         [nothing](RowsHarness& h) { return Found{h.rowView(*h.menu, QStringLiteral("All Off")), nothing}; }, click, 0},
        {"pinned switch", R"({"pinned": [{@ID@ "label": "Movie", "toggle": {"capable": true, "isOn": false}}]})",
         [firstSwitch](RowsHarness& h) { return firstSwitch(h.menu.get()); }, click, 0},
        {"scene run row", R"({"scenes": [{@ID@ "programId": "p9", "label": "Evening", "scene": {"active": false}}]})",
         [](RowsHarness& h) {
             // The scene also has a programId. It must not stand in for the missing id, or the
             // click would start a run.
             StayOpenMenu* scenes = h.submenu(*h.menu, QStringLiteral("Scenes"));
             QWidget* view = scenes != nullptr ? h.rowView(*scenes, QStringLiteral("Evening")) : nullptr;
             QPointer<QLabel> status = view != nullptr ? view->findChild<QLabel*>(QStringLiteral("status")) : nullptr;
             return Found{view, [status] { return status ? status->text() : QStringLiteral("gone"); }};
         },
         click, 0},
        {"AV flow switch",
         R"({"avFlows": [{@ID@ "label": "Cinema", "builderType": "av_flow", "toggle": {"capable": true, "isOn": false}}]})",
         [firstSwitch](RowsHarness& h) { return firstSwitch(h.submenu(*h.menu, QStringLiteral("AV Flow"))); }, click, 0},
        {"switch row", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Plug", "kind": "switch",
            "power": {"isOn": false, "toggleItemId": "plug.t"}}]}]})",
         [firstSwitch, room](RowsHarness& h) { return firstSwitch(room(h)); }, click, 0},
        {"power row", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Heater",
            "power": {"isOn": false}, "commands": {"primary": [{"key": "turn_on"}]}}]}]})",
         [firstSwitch, room](RowsHarness& h) {
             // With a command in its list the heater is a submenu and not a single row, so the
             // switch is looked for one level further down. The command for on exists but has no
             // device to go to.
             StayOpenMenu* den = room(h);
             return firstSwitch(den != nullptr ? h.submenu(*den, QStringLiteral("Heater")) : nullptr);
         },
         click, 1},
        {"device action row", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{"id": "g1", "name": "Garage Door",
            "items": [{@ID@ "label": "Open"}]}]}]})",
         [room, nothing](RowsHarness& h) {
             // Here the id under test belongs to the item inside the device. The device has a
             // valid id, which must not be used in place of the item's.
             StayOpenMenu* den = room(h);
             return Found{den != nullptr ? h.rowView(*den, QStringLiteral("Garage Door")) : nullptr, nothing};
         },
         click, 0},
        {"light switch", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Lamp", "kind": "light",
            "power": {"isOn": false}, "commands": {"primary": [{"key": "turn_on"}]}}]}]})",
         [switchShown, room](RowsHarness& h) {
             CorvaneLightMenuItem* light = lightItem(room(h));
             return light != nullptr ? Found{light->toggleSwitch(), switchShown(light->toggleSwitch())} : Found{};
         },
         click, 1},
        {"light slider", lamp,
         [room](RowsHarness& h) {
             CorvaneLightMenuItem* light = lightItem(room(h));
             if (light == nullptr) return Found{};
             QPointer<StayOpenSlider> slider(light->brightnessSlider());
             return Found{slider, [slider] { return slider ? QString::number(slider->doubleValue()) : QString(); }};
         },
         [](QWidget* control) {
             // The slider gets a known size first, so that the positions of the drag lie on its
             // track.
             control->resize(68, 22);
             testing::mousePress(control, QPointF(5, 11));
             for (int x = 10; x <= 60; x += 10) testing::mouseMove(control, QPointF(x, 11));
             testing::mouseRelease(control, QPointF(60, 11));
         },
         0},
        {"light colour button", lamp, picker("light-color"), pick, 0},
        {"light temperature button", lamp, picker("light-temperature"), pick, 0},
        {"command grid button", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Vent",
            "commands": {"primary": [{"key": "boost", "label": "Boost"}]}}]}]})",
         [room, nothing](RowsHarness& h) {
             StayOpenMenu* den = room(h);
             StayOpenMenu* vent = den != nullptr ? h.submenu(*den, QStringLiteral("Vent")) : nullptr;
             QWidget* grid = vent != nullptr ? h.rowView(*vent, QStringLiteral("Commands")) : nullptr;
             return Found{grid != nullptr ? grid->findChild<QPushButton*>() : nullptr, nothing};
         },
         click, 0},
        {"level slider", R"({"rooms": [{"id": "r1", "name": "Den", "devices": [{@ID@ "name": "Blinds", "kind": "cover",
            "brightness": {"value": 30, "command": "set_position"}}]}]})",
         [room](RowsHarness& h) {
             StayOpenMenu* den = room(h);
             StayOpenMenu* blinds = den != nullptr ? h.submenu(*den, QStringLiteral("Blinds")) : nullptr;
             if (blinds == nullptr) return Found{};
             QPointer<StayOpenSlider> slider(blinds->findChild<StayOpenSlider*>(QStringLiteral("level-slider")));
             QPointer<QLabel> label(blinds->findChild<QLabel*>(QStringLiteral("level-value")));
             // Slider value and label are read as one text, so the test fails if one goes back and
             // the other does not.
             return Found{slider, [slider, label] {
                              return slider && label ? QString::number(slider->doubleValue()) + u' ' + label->text()
                                                     : QString();
                          }};
         },
         [](QWidget* control) {
             QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
             QApplication::sendEvent(control, &pageUp);
         },
         0},
        {"temperature stepper", thermostat,
         [room](RowsHarness& h) {
             StayOpenMenu* den = room(h);
             StayOpenMenu* climate = den != nullptr ? h.submenu(*den, QStringLiteral("Thermostat")) : nullptr;
             if (climate == nullptr) return Found{};
             QPointer<StayOpenStepper> stepper(climate->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper")));
             QPointer<QLabel> label(climate->findChild<QLabel*>(QStringLiteral("temperature-value")));
             return Found{stepper, [stepper, label] {
                              return stepper && label ? QString::number(stepper->value()) + u' ' + label->text()
                                                      : QString();
                          }};
         },
         [](QWidget* control) { static_cast<StayOpenStepper*>(control)->step(+1); }, 0},
        {"mode segments", thermostat,
         [room](RowsHarness& h) {
             StayOpenMenu* den = room(h);
             StayOpenMenu* climate = den != nullptr ? h.submenu(*den, QStringLiteral("Thermostat")) : nullptr;
             QWidget* modes = climate != nullptr ? climate->findChild<QWidget*>(QStringLiteral("segmented")) : nullptr;
             QPointer<QWidget> weak(modes);
             // Writes one sign for each segment, so "x-" means that the first of two is chosen.
             // The whole pattern is compared, which also catches two chosen segments or none.
             return Found{modes, [weak] {
                              QString checked;
                              for (QPushButton* segment : weak ? weak->findChildren<QPushButton*>() : QList<QPushButton*>()) {
                                  checked += segment->isChecked() ? u'x' : u'-';
                              }
                              return checked;
                          }};
         },
         [](QWidget* control) { testing::mouseClickCentre(control->findChildren<QPushButton*>().value(1)); }, 0},
    };
    // Each text ends in a comma and a space, so it can be put in front of the next member; for the
    // absent id nothing is inserted and the object stays valid.
    const std::pair<const char*, const char*> ids[] = {
        {"absent", ""}, {"null", R"("id": null, )"}, {"object", R"("id": {"x": 1}, )"}, {"list", R"("id": ["a"], )"}};

    // Walks up from the control because the dimming is set on the row around it. A row without the
    // property counts as not dimmed.
    auto dimmed = [](QWidget* widget) {
        for (; widget != nullptr; widget = widget->parentWidget()) {
            if (widget->property("rowAlpha").isValid() && widget->property("rowAlpha").toDouble() < 1.0) return true;
        }
        return false;
    };
    // Fifteen controls with four forms of id make sixty runs. Each gets its own harness, so a
    // request or alert can be traced to the one named by SCOPED_TRACE.
    for (const Case& c : cases) {
        for (const auto& [idName, idMember] : ids) {
            SCOPED_TRACE(std::string(c.name) + ", id " + idName);
            std::string state = c.state;
            // The marker is four characters long, which is the length replaced. A state without
            // the marker would make the replace call throw, so every case must contain it.
            state.replace(state.find("@ID@"), 4, idMember);
            RowsHarness h;
            ASSERT_TRUE(h.ok());
            h.build(state.c_str());
            const Found found = c.find(h);
            EXPECT_NE(found.control, nullptr) << "the control is shown";
            if (found.control == nullptr) {
                continue;
            }
            EXPECT_TRUE(found.control->isEnabled()) << "drawn enabled";
            EXPECT_FALSE(dimmed(found.control)) << "drawn at full strength";
            // Taken after finding, which for the pickers means after opening, and before use, so
            // that it is the state the control must return to.
            const QString before = found.shown();
            c.use(found.control);
            h.settle();
            // Looks at every request and not just at commands. The message reads the first
            // request, which exists whenever the check fails; it is not evaluated when the list is
            // empty.
            EXPECT_TRUE(h.stub.requests().empty()) << "sent " << h.stub.requests().front().route;
            EXPECT_EQ(found.shown().toStdString(), before.toStdString()) << "back to what the row showed";
            EXPECT_EQ(h.alerts->alerts().size(), c.alerts);
            EXPECT_EQ(h.refreshes, 0);
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
