// The Devices tab's rows: the summary row of a device with its power switch
// or run button, and the inline rows of lights (brightness, colour, warmth)
// and climate devices (mode, target temperature), with the device commands
// they send.
#include "dashboard/dashboard_view_controller.h"
#include "hub/light_payloads.h"
#include "platform/appearance.h"
#include "platform/symbol_catalogue.h"
#include "widgets/button_target.h"
#include "widgets/first_mouse_color_well.h"
#include "widgets/row_layout.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace corvane::menubar {

namespace {

// Blue leaves the switch by break and shares the return after it, so a value outside the
// enumerators still gets a colour. With no default label, compilers that warn about unhandled
// enumerators can point here when a colour is added.
QColor badgeColor(DashboardColor color)
{
    switch (color) {
    case DashboardColor::Green:
        return SystemColors::systemGreen();
    case DashboardColor::Yellow:
        return SystemColors::systemYellow();
    case DashboardColor::Teal:
        return SystemColors::systemTeal();
    case DashboardColor::Indigo:
        return SystemColors::systemIndigo();
    case DashboardColor::Orange:
        return SystemColors::systemOrange();
    case DashboardColor::Purple:
        return SystemColors::systemPurple();
    case DashboardColor::Blue:
        break;
    }
    return SystemColors::systemBlue();
}

// Rounds halves away from zero, so 42.5 reads 43. inlineSliderRow rounds the value it sends in the
// same way, which keeps the label and the request equal.
QString wholeText(double value)
{
    return formatNumber(std::round(value));
}

// Shared by the brightness and warmth rows. The range goes in before the value, so the value is
// set against the device's own limits and not those of a new slider. The row is the slider's
// parent and owns it.
StayOpenSlider* makeSlider(const LevelRange& range, const QRectF& frame, QWidget* row)
{
    auto* slider = new StayOpenSlider(row);
    slider->setRange(range.min, range.max);
    slider->setDoubleValue(range.value);
    // One request per change, when the hand lets go.
    slider->setContinuous(false);
    placeInRow(slider, frame);
    return slider;
}

}  // namespace

// Lays out what deviceRowContent decided; no device field is interpreted here. The pending ids are
// passed in so that a switch whose command is still running is drawn disabled.
QWidget* DashboardViewController::deviceRow(const QJsonObject& device)
{
    const DeviceRowContent content = deviceRowContent(device, marks_.pendingControlIds);
    QWidget* row = rowView(46);
    row->setAccessibleName(content.name);
    // Dark mode strengthens the badge tint by 1.8: a light's 0.2 becomes 0.36, and a climate
    // device's 0.16 becomes 0.288.
    badge(withAlpha(badgeColor(content.color), content.baseAlpha * (Appearance::isDark() ? 1.8 : 1.0)), content.symbol,
          QPoint(18, 8), row);
    addRowLabel(row, content.name, QRectF(58, 20, 200, 18), 14, SystemColors::label(), QFont::Medium);
    if (!content.subtitle.isEmpty()) {
        addRowLabel(row, content.subtitle, QRectF(58, 6, 210, 14), 11, SystemColors::secondaryLabel());
    }
    // The value is right-aligned and ends at x 350, six units before the switch at 356, so a
    // longer text grows to the left, away from the control.
    if (content.valueText) {
        addRowLabel(row, *content.valueText, QRectF(292, 15, 58, 16), 12, SystemColors::systemOrange(),
                    QFont::DemiBold, Qt::AlignRight | Qt::AlignVCenter);
    }
    switch (content.control) {
    case DeviceRowContent::Control::Power:
        // The two ids are copied into the callback because content dies when this method returns.
        // They may name different items, so the wanted state chooses which one runs: switching on
        // sends onItemId, switching off sends offItemId.
        addToggle(content.isOn, content.accessibilityLabel, content.enabled, QRect(356, 11, 44, 24), row,
                  [this, on = content.onItemId, off = content.offItemId](bool desired) {
                      return runItemId(desired ? on : off, desired, true);
                  });
        break;
    case DeviceRowContent::Control::Run: {
        auto* button = new QPushButton(row);
        button->setIcon(SymbolCatalogue::icon(QStringLiteral("chevron.right"), SystemColors::label()));
        button->setIconSize(QSize(12, 12));
        button->setProperty(SymbolCatalogue::kSymbolNameProperty, QStringLiteral("chevron.right"));
        button->setAccessibleName(content.accessibilityLabel);
        button->setFocusPolicy(Qt::NoFocus);
        placeInRow(button, QRectF(364, 10, 28, 24));
        // The item is captured by value, as content is local. nullopt says that the button asks
        // for no particular on or off state; it just runs the item.
        target(button, [this, item = content.runItem] { runItem(item, std::nullopt); })
            ->connectTo(button, &QAbstractButton::clicked);
        break;
    }
    case DeviceRowContent::Control::None:
        break;
    }
    return row;
}

// The control object supplies the range, value and command, while payloadKey names the field the
// new level is sent under. Moving the slider updates the label first and then goes through
// runDeviceCommand, which also deals with an empty command.
QWidget* DashboardViewController::inlineSliderRow(const QString& title, const QJsonObject& device,
                                                  const QJsonObject& control, const QString& payloadKey)
{
    const LevelRange range = dashboardLevelRange(control, 0, 100);
    QWidget* row = rowView(38);
    addRowLabel(row, title, QRectF(58, 11, 80, 16), 12, SystemColors::secondaryLabel());
    StayOpenSlider* slider = makeSlider(range, QRectF(140, 7, 214, 22), row);
    slider->setAccessibleName(string(device.value(u"name"), QStringLiteral("Device")) + QLatin1Char(' ') + title);
    QLabel* valueLabel = addRowLabel(row, wholeText(range.value), QRectF(362, 10, 34, 16), 11,
                                     SystemColors::secondaryLabel(), QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
    watchSlider(slider);
    const QString command = string(control.value(u"command"));
    // QPointer turns null when its widget is destroyed, so the callback can tell that the row has
    // gone. The device and command are held as copies and stay valid without the row.
    QPointer<StayOpenSlider> weakSlider(slider);
    QPointer<QLabel> weakLabel(valueLabel);
    slider->setTarget(target(slider, [this, weakSlider, weakLabel, device, command, payloadKey] {
        if (!weakSlider) {
            return;
        }
        // Rounded once, before both uses: a slider left at 41.6 shows 42 and sends 42.
        const double x = std::round(weakSlider->doubleValue());
        if (weakLabel) {
            setRowLabelText(weakLabel, wholeText(x));
        }
        // The deadline is stored before the request goes out, so it is already in place when the
        // reply or a stream event arrives.
        deferStreamRefreshUntil_ = clock_.now() + kSliderStreamHold;
        runDeviceCommand(device, command, dashboardLevelPayload(payloadKey, x));
    }));
    return row;
}

// Colour and warmth are independent: a device may have either or both, and an empty command leaves
// out that control. The positions are fixed, so warmth starts at x 100 even when there is no
// colour well.
QWidget* DashboardViewController::inlineLightColorRow(const QJsonObject& device)
{
    // The second argument is the brightness of the colour shown in the well, lowered to 0.7 in
    // dark mode; it plays no part in the warmth values.
    const LightColorContent content = lightColorContent(device, Appearance::isDark() ? 0.7 : 1.0);
    const QString name = string(device.value(u"name"), QStringLiteral("Device"));
    QWidget* row = rowView(42);
    if (!content.colorCommand.isEmpty()) {
        auto* well = new FirstMouseColorWell(row);
        placeInRow(well, QRectF(58, 7, 28, 28));
        well->setColor(content.wellColor);
        well->setAccessibleName(name + QStringLiteral(" colour"));
        QPointer<FirstMouseColorWell> weakWell(well);
        well->setTarget(target(well, [this, weakWell, device, command = content.colorCommand] {
            if (weakWell) {
                runDeviceCommand(device, command, colorPayload(weakWell->color()));
            }
        }));
    }
    if (!content.warmthCommand.isEmpty()) {
        addRowLabel(row, QStringLiteral("Warmth"), QRectF(100, 12, 60, 16), 12, SystemColors::secondaryLabel());
        StayOpenSlider* slider = makeSlider(content.warmth, QRectF(162, 8, 200, 22), row);
        slider->setAccessibleName(name + QStringLiteral(" Warmth"));
        watchSlider(slider);
        QPointer<StayOpenSlider> weakSlider(slider);
        // There is no number label in this part of the row, so the slider's value goes to
        // colorTemperaturePayload as it is, without the rounding that inlineSliderRow does.
        slider->setTarget(target(slider, [this, weakSlider, device, command = content.warmthCommand] {
            if (!weakSlider) {
                return;
            }
            deferStreamRefreshUntil_ = clock_.now() + kSliderStreamHold;
            runDeviceCommand(device, command, colorTemperaturePayload(weakSlider->doubleValue()));
        }));
    }
    return row;
}

// Returns nullptr when the device has no modes or no mode command. dashboardDeviceRows makes the
// same check before it adds a ClimateMode row, but a caller from elsewhere must be ready for null.
QWidget* DashboardViewController::inlineClimateModeRow(const QJsonObject& device, const QJsonObject& climate)
{
    const std::optional<ClimateModeContent> content = climateModeContent(device, climate);
    if (!content) {
        return nullptr;
    }
    QWidget* row = rowView(40);
    addRowLabel(row, QStringLiteral("Mode"), QRectF(58, 12, 58, 16), 12, SystemColors::secondaryLabel());
    // A segmented control: one checkable button per mode, one checked at a time.
    auto* segments = new QWidget(row);
    segments->setAccessibleName(content->accessibilityLabel);
    placeInRow(segments, QRectF(122, 7, 274, 26));
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    const int count = static_cast<int>(content->modes.size());
    // The count is from 1 to 4, since climateModeContent rejects an empty list and cuts a long
    // one, so the division is defined. The last button takes the remainder: three modes get widths
    // 91, 91 and 92, which fill the 274 exactly.
    const int width = 274 / count;
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(content->labels[i], segments);
        button->setCheckable(true);
        // If the hub's mode matches none of the buttons, all start unchecked; an exclusive group
        // allows that until the first click.
        button->setChecked(i == content->selected);
        button->setFocusPolicy(Qt::NoFocus);
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
        button->setGeometry(i * width, 0, i == count - 1 ? 274 - i * width : width, 26);
        group->addButton(button, i);
        // Sends the hub's own spelling of the mode, not the capitalised label on the button. The
        // check mark moves on the click itself, before the hub has answered.
        target(button, [this, device, mode = content->modes[i], command = content->command] {
            runDeviceCommand(device, command, QJsonObject{{QStringLiteral("mode"), mode}});
        })->connectTo(button, &QAbstractButton::clicked);
    }
    return row;
}

// Works like the mode row: nullptr without a target command, otherwise a value label and a stepper
// that sends each new target.
QWidget* DashboardViewController::inlineClimateTemperatureRow(const QJsonObject& device, const QJsonObject& climate)
{
    const std::optional<ClimateTemperatureContent> content = climateTemperatureContent(device, climate);
    if (!content) {
        return nullptr;
    }
    QWidget* row = rowView(38);
    addRowLabel(row, QStringLiteral("Temperature"), QRectF(58, 11, 92, 16), 12, SystemColors::secondaryLabel());
    QLabel* valueLabel = addRowLabel(row, formatNumber(content->value), QRectF(312, 11, 46, 16), 12,
                                     SystemColors::label(), QFont::Medium, Qt::AlignRight | Qt::AlignVCenter);
    auto* stepper = new StayOpenStepper(row);
    placeInRow(stepper, QRectF(366, 7, 28, 24));
    // The limits are set before the value. climateTemperatureContent has already widened them to
    // include it, so a target of 37 above a stated maximum of 35 can still be shown and stepped
    // down.
    stepper->setMinValue(content->min);
    stepper->setMaxValue(content->max);
    stepper->setIncrement(content->step);
    stepper->setValueWraps(false);
    stepper->setValue(content->value);
    stepper->setAccessibleName(content->accessibilityLabel);
    QPointer<StayOpenStepper> weakStepper(stepper);
    QPointer<QLabel> weakLabel(valueLabel);
    stepper->setTarget(target(stepper, [this, weakStepper, weakLabel, device, command = content->command] {
        if (!weakStepper) {
            return;
        }
        // Not rounded, unlike the slider levels, so a half step such as 21.5 reaches both the
        // label and the hub.
        const double t = weakStepper->value();
        if (weakLabel) {
            setRowLabelText(weakLabel, formatNumber(t));
        }
        runDeviceCommand(device, command, climateTemperaturePayload(t));
    }));
    return row;
}

// The common exit for the inline controls. On success it fetches the hub's state again instead of
// relying on what the widget shows; on failure it reports the error.
void DashboardViewController::runDeviceCommand(const QJsonObject& device, const QString& command,
                                               const QJsonObject& payload)
{
    const QString id = idText(device.value(u"id"));
    if (command.isEmpty() || id.isEmpty()) {
        // Nothing can be sent: the controls show the hub's values again.
        QTimer::singleShot(0, this, [this] { render(); });
        return;
    }
    client_.runCommand(id, command, payload, this, [this](HubResult<void> result) {
        if (result.ok()) {
            refreshState();
            return;
        }
        showError(result.error());
    });
}

}  // namespace corvane::menubar
