// Controls the user moved keep the user's value until the first state
// fetched after their last request ended, then show the hub's value, against
// a hub that applies each command before it answers or a while after; a
// failure puts them back at once and lets them follow the hub again.
#include "frame_menu_text.h"
#include "control_hold_table.h"
#include "rows_harness.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::ControlCase;
using testing::drag;
using testing::Ending;
using testing::LiveMenu;
using testing::onOff;
using testing::RowsHarness;
using testing::sliderValue;
using testing::framesText;
using Json = nlohmann::json;

const std::string kHomeText = testing::denWithLamp(R"(,
      {"id": "p1", "name": "Plug", "kind": "switch", "power": {"isOn": true, "onItemId": "p.on", "offItemId": "p.off"}},
      {"id": "b1", "name": "Blind", "kind": "cover", "brightness": {"value": 30, "command": "set_level"}},
      {"id": "c1", "name": "Thermostat", "kind": "climate",
       "climate": {"targetTemperature": 22, "mode": "heat", "modes": ["cool", "heat"],
                   "modeCommand": "set_mode", "targetCommand": "set_temperature"}})");
const char* const kHome = kHomeText.c_str();

QMenu* den(RowsHarness& h)
{
    return h.submenu(*h.menu, QStringLiteral("Den"));
}

template <typename T>
T* control(QMenu* menu, const char* name)
{
    return menu != nullptr ? menu->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// A hub's answer of success, or of failure, after DELAY.
ScriptedReply okAfter(std::chrono::milliseconds delay)
{
    ScriptedReply reply = ScriptedReply::envelope(nullptr, true, "ok");
    reply.delay = delay;
    return reply;
}

ScriptedReply failAfter(std::chrono::milliseconds delay)
{
    ScriptedReply reply = ScriptedReply::envelope(nullptr, false, "boom");
    reply.status = 500;
    reply.delay = delay;
    return reply;
}

Json lamp(const Json& state)
{
    return state["rooms"][0]["devices"][0];
}

// A brightness drag from 60 to the end, hub applying each step before it
// answers: once released, the slider shows 100 until the hub's value comes,
// never 60 again.
TEST(ControlHolds, ADragShowsItsValueUntilTheHubsStateComes)
{
    LiveMenu live(0ms, kHome);
    live.h.stub.script("POST", "devices/l1/commands/set_brightness/run",
                       okAfter(150ms));
    auto* slider = control<StayOpenSlider>(den(live.h), "light-brightness");
    ASSERT_NE(slider, nullptr);
    live.watch([&] { return sliderValue(slider); });
    drag(live.h, slider, 60, 100, 4);
    const std::size_t released = live.events.size();
    live.settleAll();
    const std::vector<QString> held = live.heldFrames(released);
    for (const QString& shown : held) {
        EXPECT_EQ(shown, u"100") << "frames after the release: " << framesText(held);
    }
    EXPECT_EQ(sliderValue(slider), u"100");
    EXPECT_EQ(lamp(live.h.stub.state())["brightness"]["value"], 100);
}

// A light switched off, hub applying shortly after it answers: the switch
// shows off until a state fetched after the reply comes (which may still say
// on, and is shown), and follows the hub from then on.
TEST(ControlHolds, AFlippedSwitchShowsItsPositionUntilTheHubsStateComes)
{
    for (const auto applyDelay : {0ms, 400ms}) {
        SCOPED_TRACE(applyDelay.count());
        LiveMenu live(applyDelay, kHome);
        live.h.stub.script("POST", "devices/l1/commands/turn_off/run",
                           okAfter(150ms));
        auto* toggle = control<CorvaneToggleSwitch>(den(live.h), "light-power");
        ASSERT_NE(toggle, nullptr);
        live.watch([&] { return onOff(toggle); });
        testing::mouseClickCentre(toggle);
        const std::size_t clicked = live.events.size();
        live.settleAll();
        const std::vector<QString> held = live.heldFrames(clicked);
        for (const QString& shown : held) {
            EXPECT_EQ(shown, u"off") << "frames until the hub's state: " << framesText(held);
        }
        EXPECT_EQ(onOff(toggle), u"off");
    }
}

// Three clicks on the temperature stepper's up arrow, 0.3 s apart: each
// steps from the value the stepper shows, and the last asks for 23.5.
TEST(ControlHolds, EachStepperClickStepsFromTheValueShown)
{
    LiveMenu live(0ms, kHome);
    live.h.stub.script("POST", "devices/c1/commands/set_temperature/run",
                       okAfter(150ms));
    QMenu* thermostat = live.h.submenu(*den(live.h), QStringLiteral("Thermostat"));
    auto* stepper = control<StayOpenStepper>(thermostat, "temperature-stepper");
    ASSERT_NE(stepper, nullptr);
    auto* label = control<QLabel>(thermostat, "temperature-value");
    for (int i = 0; i < 3; ++i) {
        testing::mouseClick(stepper, QPointF(stepper->width() / 2.0, 3));
        live.h.settle(300ms);
    }
    live.settleAll();
    const std::vector<Json> sent = live.h.stub.postedBodies("devices/c1/commands/set_temperature/run");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["payload"]["temperature"], 23.5) << Json(sent).dump();
    EXPECT_EQ(stepper->value(), 23.5);
    EXPECT_EQ(label->property("fullText").toString(), u"23.5");
    EXPECT_EQ(live.h.stub.state()["rooms"][0]["devices"][3]["climate"]["targetTemperature"], 23.5);
}

// A brightness drag whose requests fail: the alert comes (and takes the
// pointer: the slider never sees the release), the slider goes back at once,
// and the row follows the hub again, also after the menu is closed and
// opened: the hub turns the light off at 20, the row shows it off, and its
// switch then asks to turn it on.
TEST(ControlHolds, AFailedDragLetsTheRowFollowTheHub)
{
    LiveMenu live(0ms, kHome);
    live.h.stub.script("POST", "devices/l1/commands/set_brightness/run",
                       failAfter(100ms));
    auto* slider = control<StayOpenSlider>(den(live.h), "light-brightness");
    ASSERT_NE(slider, nullptr);
    drag(live.h, slider, 60, 100, 6, false);
    live.settleAll();
    EXPECT_FALSE(live.h.alerts->alerts().empty());
    EXPECT_EQ(sliderValue(slider), u"60") << "a failure puts the slider back";

    live.h.menu->hide();
    Json state = live.h.stub.state();
    state["rooms"][0]["devices"][0]["power"]["isOn"] = false;
    state["rooms"][0]["devices"][0]["brightness"]["value"] = 20;
    live.h.stub.setState(state);
    live.settleAll();
    auto* toggle = control<CorvaneToggleSwitch>(den(live.h), "light-power");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(onOff(toggle), u"off");
    EXPECT_EQ(sliderValue(slider), u"20");
    live.h.stub.clearRequests();
    testing::mouseClickCentre(toggle);
    ASSERT_TRUE(live.h.waitForRequests("POST", "devices/l1/commands/turn_on/run", 1));
    EXPECT_TRUE(live.h.stub.requestsTo("POST", "devices/l1/commands/turn_off/run").empty());
}



// A drag through four steps whose second request fails while the third and
// fourth wait behind it: the alert comes, the slider goes back at once, the
// waiting steps are never sent, and the row then follows the hub: its next
// drag sends what it asks for.
TEST(ControlHolds, AFailureInTheMiddleOfADragEndsTheStepsBehindIt)
{
    LiveMenu live(0ms, kHome);
    const std::string route = "devices/l1/commands/set_brightness/run";
    live.h.stub.scriptOnce("POST", route, okAfter(30ms));
    live.h.stub.scriptOnce("POST", route, failAfter(400ms));
    live.h.stub.script("POST", route, okAfter(30ms));
    auto* slider = control<StayOpenSlider>(den(live.h), "light-brightness");
    ASSERT_NE(slider, nullptr);
    live.watch([&] { return sliderValue(slider); });
    auto x = [slider](double share) { return QPointF(4 + (slider->width() - 8) * share / 100.0, slider->height() / 2.0); };
    testing::mousePress(slider, x(60));
    for (const double step : {70.0, 80.0, 90.0, 100.0}) {
        const std::size_t sent = live.h.stub.requestsTo("POST", route).size();
        testing::mouseMove(slider, x(step));
        // The first two steps each send a request; the last two wait behind
        // the second.
        if (sent < 2) ASSERT_TRUE(live.h.waitForRequests("POST", route, int(sent) + 1));
        live.h.settle(step < 80 ? 200ms : 40ms);
    }
    ASSERT_TRUE(live.waitFor([&] { return !live.h.alerts->alerts().empty(); }));
    const QString atAlert = sliderValue(slider);
    EXPECT_NE(atAlert, u"100") << "a failure puts the slider back at once";
    live.settleAll(500ms);
    const std::vector<Json> sent = live.h.stub.postedBodies(route);
    ASSERT_EQ(sent.size(), 2u) << "no step behind the failed one is sent: " << Json(sent).dump();
    // (The hub has the first step's value.)
    EXPECT_EQ(lamp(live.h.stub.state())["brightness"]["value"], sent.front()["payload"]["brightness"]);
    EXPECT_EQ(sliderValue(slider).toStdString(), lamp(live.h.stub.state())["brightness"]["value"].dump())
        << "the row follows the hub";
    for (const QString& shown : live.framesAfterAlert()) {
        EXPECT_NE(shown, u"100") << framesText(live.framesAfterAlert());
    }

    live.h.stub.clearRequests();
    drag(live.h, slider, 70, 40, 2);
    live.settleAll();
    const std::vector<Json> next = live.h.stub.postedBodies(route);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back()["payload"]["brightness"], lamp(live.h.stub.state())["brightness"]["value"]);
    EXPECT_LT(next.back()["payload"]["brightness"].get<double>(), 50) << Json(next).dump();
    EXPECT_EQ(sliderValue(slider).toStdString(), next.back()["payload"]["brightness"].dump());
}

// The light goes from the hub's state while a request of its slider or its
// switch is in flight, and comes back later with other values: nothing
// breaks, and the row drawn for it shows the hub's values and sends what a
// fresh build of them sends.
TEST(ControlHolds, ARowGoneWhileItsRequestIsInFlightComesBackFollowingTheHub)
{
    for (const bool useSlider : {true, false}) {
        SCOPED_TRACE(useSlider ? "slider" : "switch");
        LiveMenu live(0ms, kHome);
        const std::string route = useSlider ? "devices/l1/commands/set_brightness/run" : "devices/l1/commands/turn_off/run";
        live.h.stub.script("POST", route, okAfter(600ms));
        QPointer<QMenu> room = den(live.h);
        ASSERT_NE(room, nullptr);
        if (useSlider) {
            drag(live.h, control<StayOpenSlider>(room, "light-brightness"), 60, 90, 2);
        } else {
            testing::mouseClickCentre(control<CorvaneToggleSwitch>(room, "light-power"));
        }
        ASSERT_TRUE(live.h.waitForRequests("POST", route, 1));
        const Json before = live.h.stub.state();
        Json without = before;
        without["rooms"][0]["devices"].erase(0);
        live.h.stub.setState(without);
        live.refresh();
        ASSERT_TRUE(live.waitFor([&] {
            return !room || control<QWidget>(room, "light-row:l1") == nullptr || !control<QWidget>(room, "light-row:l1")->isVisible();
        }));
        live.settleAll(700ms);

        Json back = before;
        back["rooms"][0]["devices"][0]["brightness"]["value"] = 20;
        back["rooms"][0]["devices"][0]["power"]["isOn"] = true;
        live.h.stub.setState(back);
        live.settleAll();
        room = den(live.h);
        ASSERT_NE(room, nullptr);
        auto* slider = control<StayOpenSlider>(room, "light-brightness");
        auto* toggle = control<CorvaneToggleSwitch>(room, "light-power");
        ASSERT_NE(slider, nullptr);
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(sliderValue(slider), u"20");
        EXPECT_EQ(onOff(toggle), u"on");
        live.h.stub.clearScripts();
        live.h.stub.clearRequests();
        testing::mouseClickCentre(toggle);
        ASSERT_TRUE(live.h.waitForRequests("POST", "devices/l1/commands/turn_off/run", 1));
        EXPECT_TRUE(live.h.stub.requestsTo("POST", "devices/l1/commands/turn_on/run").empty());
        live.settleAll();
        EXPECT_EQ(onOff(toggle), u"off");
    }
}

QString checkedMode(QWidget* control)
{
    QStringList checked;
    for (auto* button : control->findChildren<QPushButton*>()) {
        if (button->isChecked()) checked << button->text();
    }
    return checked.join(u',');
}

std::vector<ControlCase> controlCases()
{
    auto click = [](RowsHarness&, QWidget* control) { testing::mouseClickCentre(control); };
    auto toSliderEnd = [](RowsHarness& h, QWidget* control) {
        drag(h, qobject_cast<StayOpenSlider*>(control), 90, 100, 2);
    };
    auto toggleShows = [](QWidget* control) { return onOff(qobject_cast<CorvaneToggleSwitch*>(control)); };
    auto sliderShows = [](QWidget* control) { return sliderValue(qobject_cast<StayOpenSlider*>(control)); };
    return {
        {"LightSwitch", kHome, {"Den"}, "light-power", nullptr, click, toggleShows,
         "devices/l1/commands/turn_off/run"},
        {"SwitchRow", kHome, {"Den"}, "plug-power:p1", nullptr, click, toggleShows, "items/p.off/run", true},
        {"Brightness", kHome, {"Den"}, "light-brightness", nullptr, toSliderEnd, sliderShows,
         "devices/l1/commands/set_brightness/run"},
        {"LevelSlider", kHome, {"Den", "Blind"}, "level-slider", nullptr, toSliderEnd, sliderShows,
         "devices/b1/commands/set_level/run"},
        {"ModeButtons", kHome, {"Den", "Thermostat"}, nullptr, "Mode",
         [](RowsHarness&, QWidget* control) {
             // Cool, then Heat, Cool... (each click picks the mode not shown)
             const QString next = checkedMode(control) == u"Cool" ? QStringLiteral("Heat") : QStringLiteral("Cool");
             for (auto* button : control->findChildren<QPushButton*>()) {
                 if (button->text() == next) testing::mouseClickCentre(button);
             }
         },
         checkedMode, "devices/c1/commands/set_mode/run"},
        {"Stepper", kHome, {"Den", "Thermostat"}, "temperature-stepper", nullptr,
         [](RowsHarness&, QWidget* control) { testing::mouseClick(control, QPointF(control->width() / 2.0, 3)); },
         [](QWidget* control) { return QString::number(qobject_cast<StayOpenStepper*>(control)->value()); },
         "devices/c1/commands/set_temperature/run"},
    };
}

// Every control, by every ending of its request, used once and (the
// clickable ones) several times in quick succession.
TEST(ControlHolds, EveryControlHoldsUntilTheHubsStateAndThenFollowsIt)
{
    for (const ControlCase& c : controlCases()) {
        for (const auto& [ending, endingName] : testing::allEndings()) {
            const bool clicked = std::string(c.name) != "Brightness" && std::string(c.name) != "LevelSlider";
            for (const int uses : clicked ? std::vector<int>{1, 3} : std::vector<int>{1}) {
                SCOPED_TRACE(std::string(c.name) + ", " + endingName + ", " + std::to_string(uses) + " uses");
                testing::runControlCase(c, ending, uses);
            }
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
