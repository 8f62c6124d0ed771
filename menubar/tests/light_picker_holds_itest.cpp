// The light row's colour and temperature pickers, opened first as the user
// opens them, keep the picked value until the first state fetched after
// their last request ended, then show the hub's value; a failure puts them
// back at once.
#include "control_hold_table.h"
#include "menu/inline_color_controls.h"
#include "rows_harness.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ControlCase;
using testing::RowsHarness;

const std::string kHomeText = testing::denWithLamp();
const char* const kHome = kHomeText.c_str();

// The light row's open picker of type T, or null while it is closed.
template <typename T>
T* openPicker(QWidget* row)
{
    for (T* picker : row->findChildren<T*>()) {
        if (!picker->isHidden()) return picker;
    }
    return nullptr;
}

// Opens the light row's picker of type T with its button, as the user does,
// and waits until it has been painted.
template <typename T>
T* showPicker(RowsHarness& h, QWidget* row, const char* button)
{
    if (T* picker = openPicker<T>(row)) return picker;
    auto* opener = row->findChild<QWidget*>(QString::fromLatin1(button));
    if (opener == nullptr) return nullptr;
    testing::mouseClickCentre(opener);
    QElapsedTimer timer;
    timer.start();
    T* picker = nullptr;
    while ((picker = openPicker<T>(row)) == nullptr && timer.elapsed() < 10000) {
        h.settle(10ms);
    }
    if (picker != nullptr) {
        picker->repaint();
        h.settle(20ms);
    }
    return openPicker<T>(row);
}

// A gesture on a picker from one point to another, released at the end.
void pickerGesture(RowsHarness& h, QWidget* picker, QPointF from, QPointF to)
{
    testing::mousePress(picker, from);
    h.settle(15ms);
    testing::mouseMove(picker, (from + to) / 2);
    h.settle(15ms);
    testing::mouseMove(picker, to);
    h.settle(15ms);
    testing::mouseRelease(picker, to);
}

std::vector<ControlCase> pickerCases()
{
    // Each use picks the far side from what the picker shows.
    auto pickColour = [](RowsHarness& h, QWidget* row) {
        auto* picker = showPicker<InlineColorPickerView>(h, row, "light-color");
        if (picker == nullptr) return;
        const double y = picker->height() / 2.0;
        const bool right = picker->hue() < 180;
        const double from = picker->width() * (right ? 0.5 : 0.45);
        const double to = picker->width() * (right ? 0.8 : 0.2);
        pickerGesture(h, picker, {from, y}, {to, y});
    };
    auto colourShows = [](QWidget* row) {
        auto* picker = openPicker<InlineColorPickerView>(row);
        return picker == nullptr ? QStringLiteral("closed")
                                 : QStringLiteral("%1/%2").arg(std::lround(picker->hue())).arg(std::lround(picker->saturation()));
    };
    auto pickTemperature = [](RowsHarness& h, QWidget* row) {
        auto* picker = showPicker<InlineTemperaturePickerView>(h, row, "light-temperature");
        if (picker == nullptr) return;
        const double y = picker->height() / 2.0;
        const bool warm = picker->value() < (picker->minValue() + picker->maxValue()) / 2;
        const double from = picker->width() * 0.5;
        const double to = picker->width() * (warm ? 0.2 : 0.8);
        pickerGesture(h, picker, {from, y}, {to, y});
    };
    auto temperatureShows = [](QWidget* row) {
        auto* picker = openPicker<InlineTemperaturePickerView>(row);
        return picker == nullptr ? QStringLiteral("closed") : QString::number(std::lround(picker->value()));
    };
    ControlCase colour{"ColourPicker", kHome, {"Den"}, "light-row:l1", nullptr, pickColour, colourShows,
                       "devices/l1/commands/set_color/run"};
    colour.prepare = [](RowsHarness& h, QWidget* row) { showPicker<InlineColorPickerView>(h, row, "light-color"); };
    ControlCase temperature{"TemperaturePicker", kHome, {"Den"}, "light-row:l1", nullptr, pickTemperature,
                            temperatureShows, "devices/l1/commands/set_ct/run"};
    temperature.prepare = [](RowsHarness& h, QWidget* row) {
        showPicker<InlineTemperaturePickerView>(h, row, "light-temperature");
    };
    return {colour, temperature};
}

// The light row's pickers, opened first as the user does: a colour is
// picked on release, a temperature at the end of its gesture.
TEST(ControlHolds, EveryPickerHoldsUntilTheHubsStateAndThenFollowsIt)
{
    for (const ControlCase& c : pickerCases()) {
        for (const auto& [ending, endingName] : testing::allEndings()) {
            for (const int uses : {1, 3}) {
                SCOPED_TRACE(std::string(c.name) + ", " + endingName + ", " + std::to_string(uses) + " uses");
                testing::runControlCase(c, ending, uses);
            }
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
