// Controls the user moved keep the user's value until the first state
// fetched after their last request ended, then show the hub's value, against
// a hub that applies each command before it answers or a while after; a
// failure puts them back at once and lets them follow the hub again.
#include "frame_menu_text.h"
#include "rows_harness.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::RowsHarness;
using Json = nlohmann::json;

const char* kHome = R"({
  "rooms": [{"id": "den", "name": "Den", "devices": [
      {"id": "l1", "name": "Lamp", "kind": "light", "power": {"isOn": true},
       "commands": {"primary": [{"key": "turn_on"}, {"key": "turn_off"}]},
       "brightness": {"value": 60, "command": "set_brightness"},
       "colorTemperature": {"value": 300, "min": 153, "max": 500, "command": "set_ct"}},
      {"id": "p1", "name": "Plug", "kind": "switch", "power": {"isOn": true, "onItemId": "p.on", "offItemId": "p.off"}},
      {"id": "b1", "name": "Blind", "kind": "cover", "brightness": {"value": 30, "command": "set_level"}},
      {"id": "c1", "name": "Thermostat", "kind": "climate",
       "climate": {"targetTemperature": 22, "mode": "heat", "modes": ["cool", "heat"],
                   "modeCommand": "set_mode", "targetCommand": "set_temperature"}}]}]
})";

// What happened, in order: frames (what the watched control showed at a
// pass of the event loop), ends of requests (the refresh each asks for) and
// fetched states applied to the menu.
struct Event {
    enum class Kind { Frame, RequestEnd, StateApplied } kind;
    QString shown;     // Frame
    int fetch = 0;     // StateApplied: its fetch's number; RequestEnd: fetches started by then
};

// The menu as the application runs it: each refresh the menu asks for
// fetches the hub's state through a gate as the application's (one fetch at
// a time, fetches at least a second apart, the first a second after the build, a refresh asked for meanwhile
// fetches once more afterwards).
class LiveMenu {
public:
    explicit LiveMenu(std::optional<std::chrono::milliseconds> applyDelay, const char* state = kHome)
        : applyDelay_(applyDelay.value_or(0ms))
    {
        h.stub.setState(Json::parse(state));
        h.stub.applyCommands(applyDelay);
        h.build(state);
        h.onRefresh = [this] {
            events.push_back({Event::Kind::RequestEnd, {}, fetchesStarted_});
            refresh();
        };
        clock_.start();
        frames_.setInterval(0);
        QObject::connect(&frames_, &QTimer::timeout, [this] { noteFrame(); });
        frames_.start();
    }

    ~LiveMenu() { frames_.stop(); }

    void refresh()
    {
        if (fetching_ || scheduled_) {
            again_ = true;
            return;
        }
        scheduled_ = true;
        const qint64 wait = std::max<qint64>(0, lastStart_ + 1000 - clock_.elapsed());
        QTimer::singleShot(int(wait), &context_, [this] {
            scheduled_ = false;
            startFetch();
        });
    }

    void startFetch()
    {
        fetching_ = true;
        lastStart_ = clock_.elapsed();
        const int number = ++fetchesStarted_;
        h.client->fetchState(&context_, [this, number](HubResult<StateDocument> result) {
            fetching_ = false;
            if (result.ok()) {
                h.builder->updateSwitches(result.value());
                events.push_back({Event::Kind::StateApplied, {}, number});
                noteFrame();
            }
            if (std::exchange(again_, false)) {
                refresh();
            }
        });
    }

    // Watches what SHOWS tells from now on.
    // Watches what SHOWS tells from now on.
    void watch(std::function<QString()> shows)
    {
        shows_ = std::move(shows);
        events.clear();
        noteFrame();
    }

    void noteFrame()
    {
        if (!shows_) return;
        const QString shown = shows_();
        if (lastShown_ != shown || events.empty() || events.back().kind != Event::Kind::Frame) {
            events.push_back({Event::Kind::Frame, shown, 0});
            lastShown_ = shown;
        }
    }

    // Runs the event loop until CONDITION holds (bounded), noting frames.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > limit.count()) return false;
            h.settle(5ms);
        }
        return true;
    }

    // Waits until the hub has answered and applied every command, then for
    // a state fetched after that (a refresh of the hub's state event).
    void settleAll()
    {
        h.settle(applyDelay_ + 1200ms);
        const int after = fetchesStarted_;
        refresh();
        waitFor([&] {
            for (const Event& e : events) {
                if (e.kind == Event::Kind::StateApplied && e.fetch > after) return true;
            }
            return false;
        });
    }

    // What the frames showed from the first frame after FROM (an index in
    // events) up to the first state fetched after the last request ended.
    std::vector<QString> heldFrames(std::size_t from = 0) const
    {
        int lastEnd = -1;
        for (const Event& e : events) {
            if (e.kind == Event::Kind::RequestEnd) lastEnd = e.fetch;
        }
        std::vector<QString> shown;
        for (std::size_t i = from; i < events.size(); ++i) {
            const Event& e = events[i];
            if (e.kind == Event::Kind::StateApplied && lastEnd >= 0 && e.fetch > lastEnd) break;
            if (e.kind == Event::Kind::Frame) shown.push_back(e.shown);
        }
        return shown;
    }

    RowsHarness h;
    std::vector<Event> events;

private:
    std::chrono::milliseconds applyDelay_;
    QObject context_;
    QElapsedTimer clock_;
    QTimer frames_;
    qint64 lastStart_ = 0;
    bool scheduled_ = false;
    bool fetching_ = false;
    bool again_ = false;
    int fetchesStarted_ = 0;
    std::function<QString()> shows_;
    QString lastShown_;
};

QMenu* den(RowsHarness& h)
{
    return h.submenu(*h.menu, QStringLiteral("Den"));
}

template <typename T>
T* control(QMenu* menu, const char* name)
{
    return menu != nullptr ? menu->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QString onOff(CorvaneToggleSwitch* toggle)
{
    return toggle == nullptr ? QStringLiteral("gone") : toggle->isOn() ? QStringLiteral("on") : QStringLiteral("off");
}

QString sliderValue(StayOpenSlider* slider)
{
    return slider == nullptr ? QStringLiteral("gone") : QString::number(std::lround(slider->doubleValue()));
}

// X of VALUE on a slider whose range is 0 to 100.
double sliderX(StayOpenSlider* slider, double value)
{
    return 4 + (slider->width() - 8) * value / 100.0;
}

// A drag from FROM to TO in STEPS steps, a little time between steps, and
// its release unless the alert of a failure takes the pointer first.
void drag(LiveMenu& live, StayOpenSlider* slider, double from, double to, int steps, bool release = true)
{
    const double y = slider->height() / 2.0;
    testing::mousePress(slider, QPointF(sliderX(slider, from), y));
    for (int i = 1; i <= steps; ++i) {
        live.h.settle(15ms);
        testing::mouseMove(slider, QPointF(sliderX(slider, from + (to - from) * i / steps), y));
    }
    live.h.settle(15ms);
    if (release) testing::mouseRelease(slider, QPointF(sliderX(slider, to), y));
}

std::string framesText(const std::vector<QString>& frames)
{
    return QStringList(frames.begin(), frames.end()).join(u' ').toStdString();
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
    LiveMenu live(0ms);
    live.h.stub.script("POST", "devices/l1/commands/set_brightness/run",
                       okAfter(150ms));
    auto* slider = control<StayOpenSlider>(den(live.h), "light-brightness");
    ASSERT_NE(slider, nullptr);
    live.watch([&] { return sliderValue(slider); });
    drag(live, slider, 60, 100, 4);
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
        LiveMenu live(applyDelay);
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
    LiveMenu live(0ms);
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
    LiveMenu live(0ms);
    live.h.stub.script("POST", "devices/l1/commands/set_brightness/run",
                       failAfter(100ms));
    auto* slider = control<StayOpenSlider>(den(live.h), "light-brightness");
    ASSERT_NE(slider, nullptr);
    drag(live, slider, 60, 100, 6, false);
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


struct ControlCase {
    const char* name;
    QStringList path;  // submenus from the top
    const char* object;
    std::function<void(LiveMenu&, QWidget*)> act;
    std::function<QString(QWidget*)> shows;
    std::string route;
    bool unsupportedFails = false;  // a switch row shows an unsupported command as a failure
};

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
    auto click = [](LiveMenu&, QWidget* control) { testing::mouseClickCentre(control); };
    auto toSliderEnd = [](LiveMenu& live, QWidget* control) {
        drag(live, qobject_cast<StayOpenSlider*>(control), 90, 100, 2);
    };
    auto toggleShows = [](QWidget* control) { return onOff(qobject_cast<CorvaneToggleSwitch*>(control)); };
    auto sliderShows = [](QWidget* control) { return sliderValue(qobject_cast<StayOpenSlider*>(control)); };
    return {
        {"LightSwitch", {"Den"}, "light-power", click, toggleShows, "devices/l1/commands/turn_off/run"},
        {"SwitchRow", {"Den"}, "plug-power:p1", click, toggleShows, "items/p.off/run", true},
        {"Brightness", {"Den"}, "light-brightness", toSliderEnd, sliderShows, "devices/l1/commands/set_brightness/run"},
        {"LevelSlider", {"Den", "Blind"}, "level-slider", toSliderEnd, sliderShows, "devices/b1/commands/set_level/run"},
        {"ModeButtons", {"Den", "Thermostat"}, "",
         [](LiveMenu&, QWidget* control) {
             for (auto* button : control->findChildren<QPushButton*>()) {
                 if (button->text() == u"Cool") testing::mouseClickCentre(button);
             }
         },
         checkedMode, "devices/c1/commands/set_mode/run"},
        {"Stepper", {"Den", "Thermostat"}, "temperature-stepper",
         [](LiveMenu&, QWidget* control) { testing::mouseClick(control, QPointF(control->width() / 2.0, 3)); },
         [](QWidget* control) { return QString::number(qobject_cast<StayOpenStepper*>(control)->value()); },
         "devices/c1/commands/set_temperature/run"},
    };
}

enum class Ending { Success, LateSuccess, Unsupported, Failure, TimeOut };

// Every control, by every ending of its request: until the first state
// fetched after the request ended, no frame shows the value from before the
// use (a failure excepted, which puts it back at once); from then on the
// control shows the hub's value, and the next state's value after that.
TEST(ControlHolds, EveryControlHoldsUntilTheHubsStateAndThenFollowsIt)
{
    const std::vector<std::pair<Ending, const char*>> endings{{Ending::Success, "success"},
                                                              {Ending::LateSuccess, "late success"},
                                                              {Ending::Unsupported, "unsupported"},
                                                              {Ending::Failure, "failure"},
                                                              {Ending::TimeOut, "time-out"}};
    for (const ControlCase& c : controlCases()) {
        for (const auto& [ending, endingName] : endings) {
            SCOPED_TRACE(std::string(c.name) + ", " + endingName);
            LiveMenu live(ending == Ending::LateSuccess ? std::optional(400ms) : std::optional(0ms));
            ScriptedReply reply = okAfter(150ms);
            if (ending == Ending::Unsupported) {
                reply = ScriptedReply::envelope(nullptr, false, "Unknown command: x");
                reply.delay = 150ms;
            }
            if (ending == Ending::Failure) reply.status = 500;
            if (ending == Ending::TimeOut) reply.dropConnection = true;
            live.h.stub.script("POST", c.route, reply);
            QMenu* menu = live.h.menu.get();
            for (const QString& title : c.path) menu = live.h.submenu(*menu, title);
            ASSERT_NE(menu, nullptr);
            QWidget* control = *c.object != 0 ? menu->findChild<QWidget*>(QString::fromLatin1(c.object))
                                              : live.h.rowView(*menu, QStringLiteral("Mode"));
            ASSERT_NE(control, nullptr);
            const QString before = c.shows(control);
            live.watch([&] { return c.shows(control); });
            c.act(live, control);
            const std::size_t used = live.events.size();
            const QString given = c.shows(control);
            ASSERT_NE(given, before);
            ASSERT_TRUE(live.h.waitForRequests("POST", c.route, 1));
            live.settleAll();
            const bool failed = ending == Ending::Failure || ending == Ending::TimeOut
                                || (ending == Ending::Unsupported && c.unsupportedFails);
            if (failed) {
                EXPECT_EQ(c.shows(control), before) << "a failure puts it back";
                EXPECT_FALSE(live.h.alerts->alerts().empty());
                continue;
            }
            for (const QString& shown : live.heldFrames(used)) {
                EXPECT_NE(shown, before) << framesText(live.heldFrames(used));
            }
            const bool applied = ending != Ending::Unsupported;
            EXPECT_EQ(c.shows(control), applied ? given : before);
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
