/*
 * Decides how a light appears in the menu and runs its row. Device JSON becomes a MenuRow in
 * lightRow, the registered renderer turns that into a CorvaneLightMenuItem, and later copies of
 * the device reach the same item through update. Clicks and drags change the row at once and go
 * out through the injected callbacks, each with an end handler from requestEnd. While a request is
 * in flight or the slider is held, showHubValues leaves the row alone; afterwards it puts the
 * stored hub copy back on show. Visibility, height and picker changes go through relayout, which
 * replaces an open picker instead of editing it.
 */
#include "menu/light_menu_item.h"

#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/inline_color_controls.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_menu.h"
#include "widgets/stay_open_slider.h"
#include "widgets/toggle_switch.h"

#include <QJsonArray>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::menubar {

namespace {

// A missing key, null or any other JSON type gives nullopt, while an empty object {} is kept as a
// value. The difference matters for power, where the mere presence of the object enables the
// switch.
std::optional<QJsonObject> optionalObject(const QJsonValue& value)
{
    if (value.isObject()) {
        return value.toObject();
    }
    return std::nullopt;
}

// An absent object and an object without a command both come out as an empty string, so callers
// need only isEmpty() to know that there is nothing to send.
QString commandOf(const std::optional<QJsonObject>& control)
{
    return control ? string(control->value(u"command")) : QString();
}

}  // namespace

bool hasLightColorControls(const std::optional<QJsonObject>& color,
                           const std::optional<QJsonObject>& colorTemperature)
{
    return !commandOf(color).isEmpty() || !commandOf(colorTemperature).isEmpty();
}

// Any power or brightness object is enough for the full row, even without a command, but colour
// and colour temperature count only with one. A light with brightness {} and no command therefore
// gets the full row, yet configureControls gives it no slider.
MenuRow lightRow(const QJsonObject& device, const QString& key, const MenuModelContext&)
{
    const QJsonValue power = device.value(u"power");
    const QJsonValue brightness = device.value(u"brightness");
    if (power.isObject() || brightness.isObject()
        || hasLightColorControls(optionalObject(device.value(u"color")),
                                 optionalObject(device.value(u"colorTemperature")))) {
        MenuRow row;
        row.kind = MenuRowKind::Custom;
        row.key = key;
        row.renderer = QStringLiteral("light");
        row.title = string(device.value(u"name"), QStringLiteral("Light"));
        row.icon = QStringLiteral("lightbulb");
        // The whole device travels with the row, since renderLight and the update handler read
        // their values from row.data alone.
        row.data = device;
        return row;
    }
    const QString name = string(device.value(u"name"), QStringLiteral("Light"));
    MenuRow header;
    header.kind = MenuRowKind::Custom;
    // The header's key extends the submenu's, so key "a" gives "a/header" and the two rows stay
    // distinct.
    header.key = key + QStringLiteral("/header");
    header.renderer = QStringLiteral("lightHeader");
    header.title = name;
    header.icon = QStringLiteral("lightbulb");
    header.enabled = false;
    return submenuRow(key, name, QStringLiteral("lightbulb"), statusText(device).value_or(QString()), {header});
}

// ---- CorvaneLightMenuItem ------------------------------------------------------

CorvaneLightMenuItem::CorvaneLightMenuItem(const QJsonObject& device, std::optional<QJsonObject> brightness,
                                           std::optional<QJsonObject> color,
                                           std::optional<QJsonObject> colorTemperature,
                                           std::optional<QJsonObject> power, double menuWidth, StayOpenMenu* menu,
                                           RetainTarget retainTarget, RunPower runPower, RunCommand runCommand,
                                           ColorPayload colorPayload)
    : QWidgetAction(menu)
    , device_(device)
    , brightness_(std::move(brightness))
    , color_(std::move(color))
    , colorTemperature_(std::move(colorTemperature))
    , power_(std::move(power))
    , menuWidth_(menuWidth)
    , owningMenu_(menu)
    , retainTarget_(std::move(retainTarget))
    , runPower_(std::move(runPower))
    , runCommand_(std::move(runCommand))
    , colorPayload_(std::move(colorPayload))
{
    // Set before configureControls and relayout, which build the accessible names and the label
    // text from it.
    name_ = string(device_.value(u"name"), QStringLiteral("Light"));
    containerView_ = new QWidget;
    containerView_->setObjectName(QStringLiteral("light-row:") + deviceId());
    containerView_->setFixedSize(static_cast<int>(menuWidth_), static_cast<int>(collapsedHeight));
    containerView_->setAttribute(Qt::WA_TranslucentBackground);

    iconView_ = new SymbolImageView(containerView_);
    iconView_->setSymbol(QStringLiteral("lightbulb"), QStringLiteral("Light"));
    iconView_->setTint(SystemColors::secondaryLabel());
    iconView_->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeInRow(iconView_, QRectF(14, 9, 16, 16));

    nameLabel_ = addRowLabel(containerView_, name_, QRectF(40, 8, 120, 17), 13, SystemColors::label());

    toggleSwitch_ = new CorvaneToggleSwitch(containerView_);
    toggleSwitch_->setObjectName(QStringLiteral("light-power"));
    placeInRow(toggleSwitch_, QRectF(menuWidth_ - 58, 5, 44, 24));
    // A missing power object, or an isOn that is not a boolean, reads as off. relayout then hides
    // the slider and the colour buttons.
    toggleSwitch_->setOn(power_ && optionalBool(power_->value(u"isOn")).value_or(false));
    toggleSwitch_->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" power"));

    setText(boundedDisplayText(name_));
    // The action takes ownership of the container here, and the container's child widgets go with
    // it.
    setDefaultWidget(containerView_);
    // Must run before relayout, which needs the final nextButtonX_ to size the name and the filled
    // powerDependentControls_ to show or hide them.
    configureControls();
    relayout();
}

CorvaneLightMenuItem::~CorvaneLightMenuItem() = default;

QString CorvaneLightMenuItem::deviceId() const
{
    return idText(device_.value(u"id"));
}

QString CorvaneLightMenuItem::colorCommand() const
{
    return commandOf(color_);
}

QString CorvaneLightMenuItem::temperatureCommand() const
{
    return commandOf(colorTemperature_);
}

// Runs once, from the constructor. It creates only the controls that have a command and places
// them from right to left, with nextButtonX_ as the moving edge. Which controls exist is fixed
// from then on, which is why update refuses a copy that needs a different set.
void CorvaneLightMenuItem::configureControls()
{
    // The handlers are kept by others (the builder's targets, the buttons' onClick) and may run
    // after the row is gone, so they hold a weak pointer instead of this.
    QPointer<CorvaneLightMenuItem> self(this);
    if (power_ && retainTarget_) {
        toggleSwitch_->setTarget(retainTarget_([self] {
            if (self) self->powerAction();
        }));
    }
    // The slider's place is reserved even when there is no slider. With a width of 300 the switch
    // starts at 242, the slider spans 166 to 234 and nextButtonX_ starts at 158. A colour button
    // then takes 140 to 158 and moves the edge to 134; a temperature button takes 116 to 134 and
    // leaves it at 116.
    const double x = menuWidth_ - 58 - 68 - 8;
    nextButtonX_ = x - 8;

    if (!commandOf(brightness_).isEmpty()) {
        const LevelRange range = levelRange(*brightness_, 0, 100);
        confirmedBrightness_ = range.value;
        brightnessSlider_ = new StayOpenSlider(range.value, range.min, range.max, nullptr, containerView_);
        brightnessSlider_->setObjectName(QStringLiteral("light-brightness"));
        brightnessSlider_->setStayOpenMenu(owningMenu_);
        brightnessSlider_->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" brightness"));
        placeInRow(brightnessSlider_, QRectF(x, 7, 68, 22));
        powerDependentControls_.append(brightnessSlider_);
        if (retainTarget_) {
            QPointer<StayOpenSlider> slider(brightnessSlider_);
            brightnessSlider_->setTarget(retainTarget_([self, slider] {
                if (self && slider) self->brightnessAction();
            }));
        }
    }
    if (!colorCommand().isEmpty()) {
        colorButton_ = new InlineColorButtonView(InlineColorButtonView::Kind::rgb, QRect(), containerView_);
        colorButton_->setObjectName(QStringLiteral("light-color"));
        placeInRow(colorButton_, QRectF(nextButtonX_ - 18, 8, 18, 18));
        nextButtonX_ -= 18;
        colorButton_->setStayOpenMenu(owningMenu_);
        colorButton_->setAccessibilityRole(QAccessible::Button);
        colorButton_->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" color"));
        colorButton_->onClick = [self] {
            if (self) self->toggleExpanded(QStringLiteral("color"));
        };
        powerDependentControls_.append(colorButton_);
        nextButtonX_ -= 6;
    }
    if (!temperatureCommand().isEmpty()) {
        tempButton_ = new InlineColorButtonView(InlineColorButtonView::Kind::temperature, QRect(), containerView_);
        tempButton_->setObjectName(QStringLiteral("light-temperature"));
        placeInRow(tempButton_, QRectF(nextButtonX_ - 18, 8, 18, 18));
        nextButtonX_ -= 18;
        tempButton_->setStayOpenMenu(owningMenu_);
        tempButton_->setAccessibilityRole(QAccessible::Button);
        tempButton_->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" color temperature"));
        tempButton_->onClick = [self] {
            if (self) self->toggleExpanded(QStringLiteral("temp"));
        };
        powerDependentControls_.append(tempButton_);
    }
}

void CorvaneLightMenuItem::updateEnabledStates()
{
    // The switch works whenever there is a power object (with nothing to
    // send, the click says so and the switch goes back). The slider and the
    // pickers work without the device's id too: what they pick is not sent
    // and they go back to the hub's values.
    toggleSwitch_->setEnabled(power_.has_value());
}

// Can be called at any time and as often as needed: it works from the switch, expandedMode_ and
// the stored copy, and positions are set afresh, not added to the last ones.
void CorvaneLightMenuItem::relayout()
{
    // The switch decides, not power_, so a click shows its effect before the hub has confirmed it.
    const bool on = toggleSwitch_->isOn();
    for (QWidget* control : powerDependentControls_) {
        control->setVisible(on);
    }
    updateEnabledStates();
    if (pickerView_) {
        // Hidden at once, because deleteLater leaves the widget in place until control is back in
        // the event loop. The delayed deletion matters when this layout is reached from a callback
        // of the picker itself, which is then still on the call stack.
        pickerView_->hide();
        pickerView_->deleteLater();
        pickerView_ = nullptr;
    }
    const bool expanded = on && expandedMode_.has_value();
    const double height = expanded ? expandedHeight : collapsedHeight;
    // 56 is the difference between the two heights, 90 - 34. The picker uses 4 to 52 of that band,
    // and the row's own controls move by the full 56.
    const double offset = expanded ? 56 : 0;
    containerView_->setFixedSize(static_cast<int>(menuWidth_), static_cast<int>(height));
    auto move = [offset](QWidget* view, double y) {
        if (view == nullptr) return;
        // The frame last given to the view supplies x and size; only the top is replaced. A
        // control added to the row needs its own move call below, or it stays put when the row
        // expands.
        QRectF frame = view->property("rowFrame").toRectF();
        frame.moveTop(offset + y);
        placeInRow(view, frame);
    };
    move(iconView_, 9);
    move(nameLabel_, 8);
    move(toggleSwitch_, 5);
    move(brightnessSlider_, 7);
    move(colorButton_, 8);
    move(tempButton_, 8);
    QRectF nameFrame = nameLabel_->property("rowFrame").toRectF();
    // The name starts at 40 and ends 6 short of nextButtonX_, hence the 46. With a width of 300
    // and both buttons, nextButtonX_ is 116 and the name gets 70, ending at 110. It never gets
    // less than 40.
    nameFrame.setWidth(std::max(nextButtonX_ - 46, 40.0));
    placeInRow(nameLabel_, nameFrame);
    setRowLabelText(nameLabel_, name_);

    if (expanded) {
        QPointer<CorvaneLightMenuItem> self(this);
        QWidget* picker = nullptr;
        if (*expandedMode_ == u"color") {
            // These fallbacks, hue 0 and saturation 100, must match those in showHubValues. If
            // they differed, an unchanged light would look changed there and its picker would be
            // rebuilt on each update.
            const double hue = color_ ? optionalDouble(color_->value(u"hue")).value_or(0) : 0;
            const double saturation = color_ ? optionalDouble(color_->value(u"saturation")).value_or(100) : 100;
            auto* view = new InlineColorPickerView(
                hue, saturation,
                [self](double h, double s, bool isFinal) {
                    if (self) self->colorPickerChanged(h, s, isFinal);
                },
                containerView_);
            view->setStayOpenMenu(owningMenu_);
            view->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" color picker"));
            view->setObjectName(QStringLiteral("light-color-picker"));
            picker = view;
        } else {
            // The same arguments are used in showHubValues, whose comparison relies on getting the
            // same range from the same object.
            const LevelRange range = levelRange(colorTemperature_.value_or(QJsonObject()), 153, 500, true);
            auto* view = new InlineTemperaturePickerView(
                range.value, range.min, range.max,
                [self](double value) {
                    if (self) self->temperaturePickerChanged(value);
                },
                containerView_);
            view->setStayOpenMenu(owningMenu_);
            view->setAccessibleName(boundedDisplayText(name_) + QStringLiteral(" color temperature picker"));
            view->setObjectName(QStringLiteral("light-temperature-picker"));
            picker = view;
        }
        // Centred across the row: with a width of 300 the picker starts at 42 and ends at 258.
        placeInRow(picker, QRectF((menuWidth_ - 216) / 2, 4, 216, 48));
        picker->show();
        pickerView_ = picker;
    }
    rowItemChanged(this);
}

// A drag on an open picker does not count here; showHubValues checks isTracking() for that.
bool CorvaneLightMenuItem::isHeld() const
{
    return hold_.inFlight() || (brightnessSlider_ != nullptr && brightnessSlider_->isSliderDown());
}

// Call this only when a request is really being sent, and pass the result on with it. The
// request's end must reach the returned handler, since that is what brings the row back to the
// hub's values.
EndHandler CorvaneLightMenuItem::requestEnd()
{
    QPointer<CorvaneLightMenuItem> self(this);
    return hold_.send(
        [self] {
            if (self) self->showHubValues();
        },
        [self] {
            // The failure's alert takes the pointer: the drag ends here.
            if (self && self->brightnessSlider_) self->brightnessSlider_->cancelDrag();
        });
}

// Reached from update with a new copy and from requestEnd when a request is over. Returning early
// loses nothing, because update has already stored the copy and the end of the request shows it.
void CorvaneLightMenuItem::showHubValues()
{
    if (isHeld()) {
        return;
    }
    bool changed = false;
    if (brightnessSlider_ && brightness_) {
        const LevelRange range = levelRange(*brightness_, 0, 100);
        confirmedBrightness_ = range.value;
        // The range goes first so that the value is set against its own bounds, for instance 200
        // in a new range of 0 to 254.
        brightnessSlider_->setRange(range.min, range.max);
        brightnessSlider_->setDoubleValue(range.value);
    }
    const bool on = power_ && optionalBool(power_->value(u"isOn")).value_or(false);
    if (on != toggleSwitch_->isOn()) {
        toggleSwitch_->setOn(on);
        if (!on) {
            // Without this the picker would open again by itself the next time the light comes on.
            expandedMode_.reset();
        }
        changed = true;
    }
    for (QWidget* control : powerDependentControls_) {
        // Detects a control whose visibility disagrees with the switch. isHidden() reports the
        // widget's own hidden state, so this also works while the menu is closed, when isVisible()
        // would be false for every control.
        changed = changed || control->isHidden() == on;
    }
    // An open picker shows the hub's colour, unless it is being dragged.
    if (auto* picker = qobject_cast<InlinePickerView*>(pickerView_.data()); picker != nullptr && !picker->isTracking()) {
        // The pickers have no setters, so a difference is only noted here and relayout replaces
        // the picker with one built from the hub's values. This is also how a colour the hub did
        // not take over disappears from the picker.
        if (auto* colour = qobject_cast<InlineColorPickerView*>(picker)) {
            const double hue = color_ ? optionalDouble(color_->value(u"hue")).value_or(0) : 0;
            const double saturation = color_ ? optionalDouble(color_->value(u"saturation")).value_or(100) : 100;
            changed = changed || colour->hue() != hue || colour->saturation() != saturation;
        } else if (auto* temperature = qobject_cast<InlineTemperaturePickerView*>(picker)) {
            const LevelRange range = levelRange(colorTemperature_.value_or(QJsonObject()), 153, 500, true);
            changed = changed || temperature->value() != range.value || temperature->minValue() != range.min
                      || temperature->maxValue() != range.max;
        }
    }
    if (changed) {
        relayout();
    } else {
        updateEnabledStates();
    }
}

// The switch already shows the new state when this runs, so isOn() is the state asked for. An open
// picker is closed in both directions.
void CorvaneLightMenuItem::powerAction()
{
    expandedMode_.reset();
    const bool desired = toggleSwitch_->isOn();
    if (runPower_ && power_) {
        // A failed request puts the switch back; once the request has ended
        // the row shows the hub's state.
        runPower_(device_, *power_, desired, toggleSwitch_, requestEnd());
    }
    relayout();
}

void CorvaneLightMenuItem::brightnessAction()
{
    if (brightnessSlider_ == nullptr) {
        return;
    }
    // Whole steps are sent, with halves going away from zero: 42.5 becomes 43.
    const double v = roundHalfAwayFromZero(brightnessSlider_->doubleValue());
    // Choosing a level implies that the light is on. Only the switch's display changes here; no
    // separate power command is sent.
    if (!toggleSwitch_->isOn()) {
        toggleSwitch_->setOn(true);
        relayout();
    }
    if (runCommand_) {
        // (The switch turned on here is the request's too.)
        runCommand_(device_, commandOf(brightness_), levelPayload(QStringLiteral("brightness"), v), requestEnd());
    }
}

// One picker at most is open. From closed, "color" opens the colour picker, "temp" then replaces
// it with the temperature picker, and a second "temp" closes it.
void CorvaneLightMenuItem::toggleExpanded(const QString& mode)
{
    if (!toggleSwitch_->isOn()) {
        return;
    }
    if (expandedMode_ == mode) {
        expandedMode_.reset();
    } else {
        expandedMode_ = mode;
    }
    relayout();
}

void CorvaneLightMenuItem::colorPickerChanged(double hue, double saturation, bool isFinal)
{
    const QString command = colorCommand();
    // Positions during a drag are dropped, so one drag sends one request, on release.
    if (!isFinal || command.isEmpty() || !runCommand_) {
        return;
    }
    const QColor colour = pickerColor(hue, saturation);
    const QJsonObject payload = colorPayload_ ? colorPayload_(colour) : colorPayload(colour);
    // Once the request has ended the picker shows the hub's colour.
    runCommand_(device_, command, payload, requestEnd());
}

// There is no isFinal to test, as this picker reports only finished gestures.
void CorvaneLightMenuItem::temperaturePickerChanged(double value)
{
    const QString command = temperatureCommand();
    if (command.isEmpty() || !runCommand_) {
        return;
    }
    runCommand_(device_, command, colorTemperaturePayload(value), requestEnd());
}

// On false nothing has been stored or redrawn, so the old row stays consistent until it is
// replaced.
bool CorvaneLightMenuItem::update(const QJsonObject& device)
{
    const std::optional<QJsonObject> brightness = optionalObject(device.value(u"brightness"));
    const std::optional<QJsonObject> color = optionalObject(device.value(u"color"));
    const std::optional<QJsonObject> colorTemperature = optionalObject(device.value(u"colorTemperature"));
    const std::optional<QJsonObject> power = optionalObject(device.value(u"power"));
    // Commands are compared only for being present. One that changes from one non-empty text to
    // another needs no rebuild, because it is read from the stored object when a request is sent.
    // A new name does need one, since the action's text and the accessible names are set only at
    // construction.
    const bool sameControls = power.has_value() == power_.has_value()
                              && commandOf(brightness).isEmpty() == commandOf(brightness_).isEmpty()
                              && commandOf(color).isEmpty() == commandOf(color_).isEmpty()
                              && commandOf(colorTemperature).isEmpty() == commandOf(colorTemperature_).isEmpty()
                              && string(device.value(u"name"), QStringLiteral("Light")) == name_;
    if (!sameControls) {
        return false;
    }
    device_ = device;
    brightness_ = brightness;
    color_ = color;
    colorTemperature_ = colorTemperature;
    power_ = power;
    if (brightnessSlider_ && brightness_) {
        confirmedBrightness_ = levelRange(*brightness_, 0, 100).value;
    }
    showHubValues();
    return true;
}

// ---- Renderers -------------------------------------------------------------

namespace {

// The item is a child of the menu and can outlive the builder, so each callback checks a weak
// pointer. The device arrives as a parameter instead of being captured, which lets requests use
// the copy last stored by update.
QAction* renderLight(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    const QJsonObject device = row.data;
    QPointer<MenuBuilder> weakBuilder(&builder);
    auto* item = new CorvaneLightMenuItem(
        device, optionalObject(device.value(u"brightness")), optionalObject(device.value(u"color")),
        optionalObject(device.value(u"colorTemperature")), optionalObject(device.value(u"power")), MenuBuilder::width,
        menu,
        [weakBuilder](std::function<void()> handler) -> ButtonTarget* {
            return weakBuilder ? weakBuilder->retainTarget(std::move(handler)) : nullptr;
        },
        [weakBuilder](const QJsonObject& device, const QJsonObject& power, bool desired, CorvaneToggleSwitch* control,
                      EndHandler onEnded) {
            if (weakBuilder) {
                runPower(*weakBuilder, device, power, desired, control, std::move(onEnded));
            } else if (onEnded) {
                // The end is reported even when nothing can be sent; otherwise the row would keep
                // waiting for it and go on ignoring the hub's values.
                onEnded(ActionEnd::Failed);
            }
        },
        [weakBuilder](const QJsonObject& device, const QString& command, const QJsonObject& payload,
                      EndHandler onEnded) {
            if (weakBuilder) {
                runCommand(*weakBuilder, device, command, payload, std::move(onEnded));
            } else if (onEnded) {
                onEnded(ActionEnd::Failed);
            }
        },
        colorPayload);
    menu->addRow(item);
    QPointer<CorvaneLightMenuItem> weakItem(item);
    // False asks for a rebuild, as when a light has lost its controls and lightRow now returns a
    // plain submenu. If the item is already gone there is nothing to update, and the answer is
    // true.
    builder.rowUpdateHandlers[row.key] = [weakItem](const MenuRow& fresh) {
        if (fresh.renderer != u"light") {
            return false;
        }
        return !weakItem || weakItem->update(fresh.data);
    };
    return item;
}

QAction* renderLightHeader(MenuBuilder&, const MenuRow& row, StayOpenMenu* menu)
{
    QWidget* view = plainRowView(32);
    MenuBuilder::addIcon(QStringLiteral("lightbulb"), view, 8);
    addRowLabel(view, row.title, QRectF(40, 7, 228, 17), 13, SystemColors::label());
    return addRowItem(menu, row.title, view, true);
}

}  // namespace

// The names must match the renderer strings set in lightRow, and "light" also the test in the
// row's update handler.
void registerLightRow(MenuBuilder& builder)
{
    builder.registerRenderer(QStringLiteral("light"), renderLight);
    builder.registerRenderer(QStringLiteral("lightHeader"), renderLightHeader);
}

}  // namespace corvane::menubar
