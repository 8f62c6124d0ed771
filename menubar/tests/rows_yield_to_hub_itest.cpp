// Controls the user moved yield to the hub once their request has ended:
// when the hub keeps reporting the old value, the next state (in place) and
// a full build show that value again, as a fresh build of the state would,
// and the next click on a switch asks for the right direction.
#include "frame_menu_text.h"
#include "rows_harness.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::json;
using testing::RowsHarness;
using Json = nlohmann::json;

const char* kHome = R"({
  "pinned": [{"id": "movie", "label": "Movie", "toggle": {"capable": true, "isOn": false}}],
  "rooms": [{"id": "den", "name": "Den", "devices": [
      {"id": "h1", "name": "Heater", "power": {"isOn": false, "toggleItemId": "ht"}},
      {"id": "l1", "name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lt"},
       "brightness": {"value": 20, "command": "set_brightness"}},
      {"id": "b1", "name": "Blind", "kind": "cover", "brightness": {"value": 30, "command": "set_level"}},
      {"id": "c1", "name": "Thermostat", "kind": "climate",
       "climate": {"targetTemperature": 22, "mode": "heat", "modes": ["cool", "heat"],
                   "modeCommand": "set_mode", "targetCommand": "set_temperature"}},
      {"id": "tv", "name": "TV", "kind": "media", "power": {"isOn": false, "onItemId": "tv.on", "offItemId": "tv.off"}}]}]
})";

// The menu, or the submenu at PATH (row titles from the top), drawn.
QMenu* menuAt(RowsHarness& h, const QStringList& path)
{
    QMenu* menu = h.menu.get();
    for (const QString& title : path) {
        menu = menu != nullptr ? h.submenu(*menu, title) : nullptr;
    }
    return menu;
}

QString onOff(QWidget* control)
{
    auto* toggle = qobject_cast<CorvaneToggleSwitch*>(control);
    return toggle == nullptr ? QStringLiteral("?") : toggle->isOn() ? QStringLiteral("on") : QStringLiteral("off");
}

// The texts a row's labels show, joined (the value labels of sliders and steppers).
QString labelsOf(QWidget* control)
{
    QStringList texts;
    for (QLabel* label : control->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        texts << label->property("fullText").toString();
    }
    return texts.join(u'|');
}

struct YieldCase {
    const char* name;
    QStringList path;  // where the control's row is
    // The control in the menu at PATH.
    std::function<QWidget*(RowsHarness&, QMenu&)> find;
    // What the user does with it.
    std::function<void(QWidget*)> act;
    // What it shows.
    std::function<QString(QWidget*)> shows;
    std::string route;  // the request the action sends
    bool isSwitch = false;
};

QWidget* named(QMenu& menu, const char* name)
{
    return menu.findChild<QWidget*>(QString::fromLatin1(name));
}

std::vector<YieldCase> yieldCases()
{
    auto click = [](QWidget* control) { testing::mouseClickCentre(control); };
    auto slide = [](QWidget* control) {
        testing::mousePress(control, QPointF(control->width() - 4, control->height() / 2.0));
        testing::mouseRelease(control, QPointF(control->width() - 4, control->height() / 2.0));
    };
    auto sliderShows = [](QWidget* control) {
        auto* slider = qobject_cast<StayOpenSlider*>(control);
        return QString::number(slider->doubleValue()) + u'|' + labelsOf(control);
    };
    return {
        {"PowerRow", {"Den"}, [](RowsHarness&, QMenu& m) { return named(m, "device-power:h1"); }, click, onOff,
         "items/ht/run", true},
        {"PinnedToggle", {},
         [](RowsHarness& h, QMenu& m) -> QWidget* {
             QWidget* row = h.rowView(m, QStringLiteral("Movie"));
             return row != nullptr ? row->findChild<CorvaneToggleSwitch*>() : nullptr;
         },
         click, onOff, "items/movie/run", true},
        {"MediaHeaderPower", {"TV"}, [](RowsHarness&, QMenu& m) { return named(m, "mediaPower"); }, click, onOff,
         "items/tv.on/run", true},
        {"LightPower", {"Den"}, [](RowsHarness&, QMenu& m) { return named(m, "light-power"); }, click, onOff,
         "items/lt/run", true},
        {"LightBrightness", {"Den"}, [](RowsHarness&, QMenu& m) { return named(m, "light-brightness"); }, slide,
         [](QWidget* control) { return QString::number(qobject_cast<StayOpenSlider*>(control)->doubleValue()); },
         "devices/l1/commands/set_brightness/run"},
        {"LevelSlider", {"Den", "Blind"}, [](RowsHarness&, QMenu& m) { return named(m, "level-slider"); }, slide,
         sliderShows, "devices/b1/commands/set_level/run"},
        {"ModePicker", {"Den", "Thermostat"},
         [](RowsHarness&, QMenu& m) -> QWidget* {
             for (auto* button : m.findChildren<QPushButton*>()) {
                 if (button->text() == u"Cool") return button;
             }
             return nullptr;
         },
         click,
         [](QWidget* control) {
             QStringList checked;
             for (auto* button : control->parentWidget()->findChildren<QPushButton*>()) {
                 if (button->isChecked()) checked << button->text();
             }
             return checked.join(u',');
         },
         "devices/c1/commands/set_mode/run"},
        {"TemperatureStepper", {"Den", "Thermostat"},
         [](RowsHarness&, QMenu& m) { return named(m, "temperature-stepper"); },
         [](QWidget* control) { testing::mouseClick(control, QPointF(control->width() / 2.0, 3)); },
         [](QWidget* control) {
             return QString::number(qobject_cast<StayOpenStepper*>(control)->value()) + u'|' + labelsOf(control);
         },
         "devices/c1/commands/set_temperature/run"},
    };
}

TEST(RowsYieldToHub, AMovedControlShowsTheHubsValueOnceItsRequestEnds)
{
    for (const bool unsupported : {false, true}) {
        for (const YieldCase& c : yieldCases()) {
            SCOPED_TRACE(std::string(c.name) + (unsupported ? " (unsupported)" : " (ok)"));
            RowsHarness h;
            ASSERT_TRUE(h.ok());
            if (unsupported) {
                h.stub.script("POST", c.route, ScriptedReply::envelope(nullptr, false, "Unknown command: set"));
            }
            h.build(kHome);
            QMenu* menu = menuAt(h, c.path);
            ASSERT_NE(menu, nullptr);
            QWidget* control = c.find(h, *menu);
            ASSERT_NE(control, nullptr);
            const QString hubShows = c.shows(control);
            c.act(control);
            EXPECT_NE(c.shows(control), hubShows) << "the user's value shows while the request runs";
            ASSERT_TRUE(h.waitForRequests("POST", c.route, 1));
            h.settle(100ms);
            EXPECT_EQ(h.refreshes, 1);

            // The hub still reports the old value: the next state shows it...
            h.builder->updateSwitches(json(kHome));
            h.settle(20ms);
            control = c.find(h, *menuAt(h, c.path));
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(c.shows(control).toStdString(), hubShows.toStdString()) << "after the next state";

            // ...and so does a full build of it.
            h.builder->build(h.menu.get(), json(kHome));
            h.settle(20ms);
            control = c.find(h, *menuAt(h, c.path));
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(c.shows(control).toStdString(), hubShows.toStdString()) << "after a full build";

            if (c.isSwitch) {
                // The next click asks for the change from the hub's value.
                const std::size_t sent = h.commandRequests().size();
                c.act(control);
                h.settle(100ms);
                const auto requests = h.commandRequests();
                ASSERT_EQ(requests.size(), sent + 1);
                EXPECT_EQ(requests.back().json().value("desiredState", Json()), Json(hubShows == u"off"))
                    << requests.back().route;
            }
        }
    }
}

// The stepper's range follows the hub's target as a fresh build's does: a
// target of 40 widens it, a later target of 22 narrows it back to 5 to 35.
TEST(RowsYieldToHub, TheStepperRangeFollowsTheTarget)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    auto home = [](const char* target) {
        return std::string(R"({"rooms": [{"id": "den", "name": "Den", "devices": [{"id": "c1", "name": "Thermostat",
            "kind": "climate", "climate": {"targetTemperature": )") + target + R"(, "targetCommand": "set"}}]}]})";
    };
    h.build(home("40").c_str());
    QMenu* thermostat = menuAt(h, {"Den", "Thermostat"});
    ASSERT_NE(thermostat, nullptr);
    auto* stepper = thermostat->findChild<StayOpenStepper*>(QStringLiteral("temperature-stepper"));
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->maxValue(), 40);
    h.builder->updateSwitches(json(home("22").c_str()));
    h.settle(20ms);
    EXPECT_EQ(stepper->value(), 22);
    EXPECT_EQ(stepper->minValue(), 5);
    EXPECT_EQ(stepper->maxValue(), 35);
}

}  // namespace
}  // namespace corvane::menubar
