/*
 * Turns a device's JSON into menu rows, then draws those rows as widgets that send commands back.
 * appendDeviceRows picks the shape of a row from the device's kind and members and packs what the
 * row needs into its data or command payload; the render functions read those members back by the
 * same names. The renderers also store an update handler under the row's key, which takes a newer
 * version of the row in place or returns false when the existing widgets no longer fit it.
 * Callbacks and update handler share the row's latest values through shared pointers and reach
 * widgets through weak ones, because a request can end after the widgets are gone. A ControlHold
 * keeps updates from overwriting a value whose request is still out.
 */
#include "menu/device_rows.h"

#include "menu/device_actions.h"
#include "menu/light_menu_item.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "menu/switch_rows.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "widgets/button_target.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QWidgetAction>

#include <algorithm>
#include <memory>
#include <cmath>
#include <limits>

namespace corvane::menubar {

// Picks one line by precedence: the reason for being unavailable, the measured temperature, the
// plain temperature, then the status word. A device with both a currentTemperature of 19 and a
// status of "on" therefore shows the 19. None means that callers have no status line to show.
std::optional<QString> statusText(const QJsonObject& device)
{
    const QJsonValue reason = device.value(u"unavailableReason");
    if (reason.isString() && !reason.toString().isEmpty()) {
        return reason.toString();
    }
    // Without a state object there is nothing further to read. The reason above sits on the device
    // itself, so it is found even when the state is missing.
    const QJsonValue stateValue = device.value(u"state");
    if (!stateValue.isObject()) {
        return std::nullopt;
    }
    const QJsonObject state = stateValue.toObject();
    // The test is whether a number is there, not whether it is non-zero, so a reading of 0 counts
    // as a temperature and ends the search.
    if (auto current = optionalDouble(state.value(u"currentTemperature"))) {
        return formatNumber(*current);
    }
    if (auto temperature = optionalDouble(state.value(u"temperature"))) {
        return formatNumber(*temperature);
    }
    const QJsonValue status = state.value(u"status");
    if (status.isString() && !status.toString().isEmpty()) {
        return status.toString();
    }
    return std::nullopt;
}

// The comparison is exact, so a kind in other capitals, or one not listed, gets the general grid
// icon. The names are passed on as strings, and a new kind needs a line here to get an icon of its
// own.
QString deviceKindIcon(const QString& kind)
{
    if (kind == u"light") return QStringLiteral("lightbulb");
    if (kind == u"climate") return QStringLiteral("snowflake");
    if (kind == u"media") return QStringLiteral("tv");
    if (kind == u"sensor") return QStringLiteral("thermometer.medium");
    if (kind == u"switch") return QStringLiteral("powerplug");
    if (kind == u"cover") return QStringLiteral("blinds.horizontal.closed");
    if (kind == u"lock") return QStringLiteral("lock");
    return QStringLiteral("circle.grid.2x2");
}

// Keeps the first command of each normalised name and the order of the list. Two entries whose
// keys differ but give the same token() count as duplicates, and the later one is dropped.
JsonObjectList uniqueCommands(const JsonObjectList& commands)
{
    JsonObjectList unique;
    QSet<QString> seen;
    for (const QJsonObject& command : commands) {
        // The label stands in only when the "key" member is absent. A key that is present but
        // empty does not fall back to the label: its name normalises to nothing and the command is
        // skipped below.
        const QString name = command.contains(u"key") ? string(command.value(u"key")) : string(command.value(u"label"));
        const QString normalised = token(name);
        if (normalised.isEmpty() || seen.contains(normalised)) {
            continue;
        }
        seen.insert(normalised);
        unique.push_back(command);
    }
    return unique;
}

// Keeps the commands that a plain click can run: those with an item id, and those without a
// payload hint. A command with a hint but no item is left out, as a grid button has no value to
// send with it.
JsonObjectList actionableCommands(const JsonObjectList& commands)
{
    JsonObjectList actionable;
    // Duplicates go before the filter runs, so the first entry of a name decides for that name. If
    // it is filtered out, a later entry of the same name does not take its place.
    for (const QJsonObject& command : uniqueCommands(commands)) {
        if (!string(command.value(u"itemId")).isEmpty() || string(command.value(u"payloadHint")).isEmpty()) {
            actionable.push_back(command);
        }
    }
    return actionable;
}

// Joins whichever of the measured value, the target and the mode are present, in that order and
// with two spaces between them. None, rather than an empty string, lets appendClimateRows leave
// the row out altogether.
std::optional<QString> climateStatusText(const QJsonObject& climate)
{
    QStringList parts;
    if (auto current = optionalDouble(climate.value(u"currentTemperature"))) {
        parts << QStringLiteral("Now ") + formatNumber(*current);
    }
    if (auto target = optionalDouble(climate.value(u"targetTemperature"))) {
        parts << QStringLiteral("Target ") + formatNumber(*target);
    }
    const QString mode = string(climate.value(u"mode"));
    if (!mode.isEmpty()) {
        parts << capitalizedWords(mode);
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral("  "));
}

// Unlike climateStatusText this returns a text in every case: a sensor object without readings
// still gets a row, which then says so.
QString sensorReadingText(const QJsonObject& sensor)
{
    QStringList parts;
    if (auto t = optionalDouble(sensor.value(u"temperature"))) {
        parts << QStringLiteral("Temperature ") + formatNumber(*t);
    }
    if (auto h = optionalDouble(sensor.value(u"humidity"))) {
        parts << QStringLiteral("Humidity ") + formatNumber(*h) + u'%';
    }
    return parts.isEmpty() ? QStringLiteral("No sensor readings") : parts.join(QStringLiteral("  "));
}

// Reads the limits and the value of a level control, filling gaps from the defaults. With min 10,
// max 50 and no value, the result is 30 when the midpoint is asked for and 10 otherwise.
LevelRange levelRange(const QJsonObject& control, double defaultMin, double defaultMax, bool midpointByDefault)
{
    LevelRange range;
    const std::optional<double> min = optionalDouble(control.value(u"min"));
    range.min = min.value_or(defaultMin);
    range.max = optionalDouble(control.value(u"max")).value_or(defaultMax);
    // Limits given the wrong way round are exchanged, so min 80 and max 20 become 20 to 80. This
    // has to come before the value is chosen, because the fallbacks below use the ordered limits.
    if (range.min > range.max) {
        std::swap(range.min, range.max);
    }
    if (auto value = optionalDouble(control.value(u"value"))) {
        range.value = *value;
    } else if (midpointByDefault) {
        range.value = (range.min + range.max) / 2;
    } else {
        // The minimum serves as the value only if the control itself names one; a default minimum
        // does not count, and the value is then 0.
        range.value = min ? range.min : 0.0;
    }
    return range;
}

// The value is the target, else the measured temperature, else 22. The range is 5 to 35, stretched
// just far enough to hold that value: a target of 38 gives 5 to 38, and a target of 2 gives 2 to
// 35.
StepperRange climateStepperRange(const QJsonObject& climate)
{
    StepperRange range;
    range.value = optionalDouble(climate.value(u"targetTemperature"))
                      .value_or(optionalDouble(climate.value(u"currentTemperature")).value_or(22.0));
    // A target outside the usual range stays reachable, and the stepper
    // clamps at its ends instead of wrapping round.
    range.min = std::min(5.0, range.value);
    // Since the limits are built around the value, min <= value <= max holds for finite numbers,
    // and the stepper can show the hub's target without altering it.
    range.max = std::max(35.0, range.value);
    return range;
}

// Height for three buttons to a row: 24 for each row, 6 between rows and 28 for the title and
// margins. Four buttons need (4 + 2) / 3 = 2 rows, so 48 + 6 + 28 = 82. An empty or negative count
// is treated as one row and gives 52.
int commandGridHeight(int buttonCount)
{
    // Adding 2 before the integer division rounds up: 3 buttons give 5 / 3 = 1 row, and 4 give 6 /
    // 3 = 2.
    const int rows = (std::max(buttonCount, 0) + 2) / 3;
    return 24 * std::max(rows, 1) + 6 * std::max(rows - 1, 0) + 28;
}

// Buttons run left to right, 95 apart, and each further row has a y that is 30 smaller. With 4
// buttons the height is 82, so button 0 is at (14, 30) and button 3 at (14, 0). The last row lands
// on y = 0 for any count, as long as these constants agree with those in commandGridHeight; change
// them together.
QRect commandButtonFrame(int index, int buttonCount)
{
    const int height = commandGridHeight(buttonCount);
    return QRect(14 + 95 * (index % 3), height - 52 - 30 * (index / 3), 88, 24);
}

// Carries the same number under the control's own key and under three general names. For
// "brightness" and 40, the members brightness, level, value and percent are all 40; the value is
// passed as given, without scaling to the control's range.
QJsonObject levelPayload(const QString& payloadKey, double value)
{
    return QJsonObject{{payloadKey, value},
                       {QStringLiteral("level"), value},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("percent"), value}};
}

namespace {

// Text for the slider's value label, rounded in the same way as the value the slider sends, so the
// label and the request agree.
QString wholeNumberText(double value)
{
    const double rounded = roundHalfAwayFromZero(value);
    // Converting a double outside the range of long long is undefined in C++, and that range ends
    // near 9.22e18. Infinities, NaN and numbers from 9.2e18 up are therefore formatted as doubles
    // instead.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) {
        return formatNumber(value);
    }
    return QString::number(static_cast<long long>(rounded));
}

// Looks at the raw lists, before actionableCommands filters them. A device can pass this test and
// still end up without a single button, which is why appendDeviceRows has a fallback for an empty
// submenu.
bool hasCommandLists(const QJsonObject& commands)
{
    for (const char16_t* list : {u"primary", u"navigation", u"media", u"other"}) {
        if (!array(commands.value(QStringView(list))).isEmpty()) {
            return true;
        }
    }
    return false;
}

// Packs the device and its power object into the command payload, where renderPowerRow reads both
// back on every click. A power object without a readable isOn is shown as off.
MenuRow powerRow(const QString& key, const QString& title, const QJsonObject& device, const QJsonObject& power)
{
    const bool isOn = optionalBool(power.value(u"isOn")).value_or(false);
    QJsonObject payload{{QStringLiteral("device"), device}, {QStringLiteral("power"), power}};
    // Enabled whenever there is a power object: a click with nothing to send
    // says so in an alert and puts the switch back.
    MenuRow row = toggleRow(key, title, QStringLiteral("power"), {}, isOn, true, title,
                            MenuCommand::named(QStringLiteral("devicePower"), payload));
    // Replaces the renderer so that renderPowerRow draws the row. That function sends through
    // runPower and holds the switch while the request is out.
    row.renderer = QStringLiteral("powerRow");
    return row;
}

// The payload key names the member under which levelPayload puts the value, such as "fanSpeed" for
// a climate device's fan. The three data members are read by renderSliderRow and again by its
// update handler.
MenuRow sliderRow(const QString& key, const QString& title, const QJsonObject& device, const QJsonObject& control,
                  const QString& payloadKey)
{
    // Always usable: without a command it only moves its value label.
    return customRow(key, QStringLiteral("slider"), title,
                     {{QStringLiteral("device"), device},
                      {QStringLiteral("control"), control},
                      {QStringLiteral("payloadKey"), payloadKey}});
}

// Adds up to three rows: status, mode and target temperature. The last two depend on their command
// members being strings, so a device that only reports its climate gets the status line alone.
void appendClimateRows(MenuRows& rows, const QJsonObject& climate, const QJsonObject& device, const QString& key)
{
    if (auto status = climateStatusText(climate)) {
        rows.push_back(plainRow(key + QStringLiteral("/climate"), *status));
    }
    const QStringList modes = stringArray(climate.value(u"modes"));
    const QJsonValue modeCommand = climate.value(u"modeCommand");
    // Both the list of modes and the command are needed: without modes there would be no segments,
    // and without a command a choice would lead nowhere.
    if (!modes.isEmpty() && modeCommand.isString()) {
        rows.push_back(customRow(key + QStringLiteral("/mode"), QStringLiteral("segmented"), QStringLiteral("Mode"),
                                 {{QStringLiteral("device"), device},
                                  {QStringLiteral("values"), QJsonArray::fromStringList(modes)},
                                  {QStringLiteral("selected"), string(climate.value(u"mode"))},
                                  {QStringLiteral("command"), modeCommand.toString()}}));
    }
    const QJsonValue targetCommand = climate.value(u"targetCommand");
    if (targetCommand.isString()) {
        // The widened limits travel in the row's data, so the stepper is drawn with the same range
        // that was computed for this version of the climate object.
        const StepperRange range = climateStepperRange(climate);
        rows.push_back(customRow(key + QStringLiteral("/temperature"), QStringLiteral("stepper"),
                                 QStringLiteral("Temperature"),
                                 {{QStringLiteral("device"), device},
                                  {QStringLiteral("value"), range.value},
                                  {QStringLiteral("min"), range.min},
                                  {QStringLiteral("max"), range.max},
                                  {QStringLiteral("step"), 0.5},
                                  {QStringLiteral("command"), targetCommand.toString()}}));
    }
}

// Adds a separator and a grid for each section that still has commands after filtering. An empty
// section adds neither, so no separator is left without buttons under it.
void appendCommandGrids(MenuRows& rows, const QJsonObject& commands, const QJsonObject& device, const QString& key)
{
    struct Section {
        const char* id;
        const char* title;
        JsonObjectList commands;
    };
    // Primary and other commands are joined before duplicates are removed, with the primary ones
    // in front. A name found in both lists thus shows once, as its primary entry. The navigation
    // and media lists are handled separately, so a name can appear in one of them and here as
    // well.
    JsonObjectList general = array(commands.value(u"primary"));
    general += array(commands.value(u"other"));
    const Section sections[] = {
        {"navigation", "Navigation", actionableCommands(array(commands.value(u"navigation")))},
        {"media", "Media", actionableCommands(array(commands.value(u"media")))},
        {"commands", "Commands", actionableCommands(general)},
    };
    for (const Section& section : sections) {
        if (section.commands.isEmpty()) {
            continue;
        }
        const QString id = QString::fromLatin1(section.id);
        rows.push_back(separatorRow(key + QStringLiteral("/sep:") + id));
        QJsonArray list;
        // The filtered list is turned back into a JSON array because row data holds JSON. The
        // update handler of the grid later compares this array with the one of a newer row.
        for (const QJsonObject& command : section.commands) {
            list.append(command);
        }
        rows.push_back(customRow(key + QStringLiteral("/grid:") + id, QStringLiteral("commandGrid"),
                                 QString::fromLatin1(section.title),
                                 {{QStringLiteral("device"), device}, {QStringLiteral("commands"), list}}));
    }
}

}  // namespace

// Adds at most one row to ROWS for a device. The cases are tried in order and each ends with a
// return: light, switch with power, submenu of controls, lone power row, first item, plain name. A
// new case must therefore stand before any broader one that would catch the same device.
void appendDeviceRows(MenuRows& rows, const QJsonObject& device, const QString& keyPrefix,
                      const MenuModelContext& context)
{
    // With the Apple TV section turned off in the context, devices that support apps get no row at
    // all, whatever their kind.
    if (!context.appleTvSectionEnabled && supportsDeviceApps(device)) {
        return;
    }
    const QString name = string(device.value(u"name"), QStringLiteral("Device"));
    const QString kind = string(device.value(u"kind"), QStringLiteral("device"));
    const QString icon = deviceKindIcon(kind);
    // The id keeps the key stable when a device is renamed; the name is used only if there is no
    // id. Update handlers are stored by row key, and the rows of the submenu extend this key with
    // suffixes such as "/power" to stay distinct.
    const QString key = keyPrefix + QStringLiteral("/device:") + string(device.value(u"id"), name);
    const QString subtitle = statusText(device).value_or(QString());

    const QJsonObject commands = object(device.value(u"commands"));
    const QJsonValue power = device.value(u"power");
    const bool hasPower = power.isObject();
    const QJsonValue brightness = device.value(u"brightness");
    const QJsonValue climate = device.value(u"climate");
    const QJsonValue sensor = device.value(u"sensor");
    // Power is left out on purpose of these conditions: a device that has nothing but power gets a
    // direct switch row further down and no submenu.
    const bool hasControls = brightness.isObject() || climate.isObject() || sensor.isObject()
                             || hasCommandLists(commands);

    if (kind == u"light") {
        rows.push_back(lightRow(device, key, context));
        return;
    }
    // A switch without a power object is not finished here. It falls through and can still become
    // a submenu, an item row or a plain name.
    if (kind == u"switch" && hasPower) {
        rows.push_back(switchRow(device, key, context));
        return;
    }
    // A media device always gets its own submenu (header, remote or apps).
    if (hasControls || kind == u"media") {
        MenuRows children;
        // The media row receives the whole device as its data and takes the place of the power
        // row, so a media device gets no separate switch in its submenu.
        if (kind == u"media") {
            MenuRow media;
            media.kind = MenuRowKind::Custom;
            media.key = key + QStringLiteral("/media");
            media.renderer = QStringLiteral("mediaDevice");
            media.title = name;
            media.data = device;
            children.push_back(std::move(media));
        } else if (hasPower) {
            children.push_back(powerRow(key + QStringLiteral("/power"), name, device, power.toObject()));
        }
        if (brightness.isObject()) {
            const QJsonObject level = brightness.toObject();
            // For a climate device the brightness object is shown as the fan level, and only when
            // it has a command. Other kinds get the slider even without one, and media devices get
            // none.
            if (kind == u"climate" && !string(level.value(u"command")).isEmpty()) {
                children.push_back(sliderRow(key + QStringLiteral("/level"), QStringLiteral("Fan"), device, level,
                                             QStringLiteral("fanSpeed")));
            } else if (kind != u"climate" && kind != u"media") {
                children.push_back(sliderRow(key + QStringLiteral("/level"), QStringLiteral("Brightness"), device,
                                             level, QStringLiteral("brightness")));
            }
        }
        if (climate.isObject()) {
            appendClimateRows(children, climate.toObject(), device, key);
        }
        // Sensor readings and command grids are left out for media devices, while the climate rows
        // above are added for any kind.
        if (kind != u"media") {
            if (sensor.isObject()) {
                children.push_back(plainRow(key + QStringLiteral("/sensor"), sensorReadingText(sensor.toObject())));
            }
            appendCommandGrids(children, commands, device, key);
        }
        // Reached when the device counted as having controls but none produced a row, for example
        // when its single command needs a payload and was filtered out. The name row keeps the
        // submenu from being empty.
        if (children.empty()) {
            children.push_back(plainRow(key + QStringLiteral("/name"), name));
        }
        rows.push_back(submenuRow(key, name, icon, subtitle, std::move(children)));
        return;
    }
    // From here on the device has no controls. With power it becomes a single switch row under the
    // device's own key instead of a submenu.
    if (hasPower) {
        rows.push_back(powerRow(key, name, device, power.toObject()));
        return;
    }
    const JsonObjectList items = array(device.value(u"items"));
    // Only the first item is used, and the whole item object becomes the payload of the command.
    if (!items.isEmpty()) {
        // An item without an id runs nothing when clicked.
        MenuRow row = actionRow(key, name, icon, MenuCommand::named(QStringLiteral("runItem"), items.first()));
        row.subtitle = subtitle;
        row.renderer = QStringLiteral("deviceItem");
        rows.push_back(std::move(row));
        return;
    }
    rows.push_back(plainRow(key, name));
}

// ---- Renderers -------------------------------------------------------------

namespace {

// A segmented control: one checkable button per value, at most one checked.
class SegmentedControl : public QWidget {
public:
    // Button ids equal the positions in LABELS, so a checked id can be used directly as an index
    // into the list of values that the labels were made from.
    SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("segmented"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        group_ = new QButtonGroup(this);
        group_->setExclusive(true);
        for (int i = 0; i < labels.size(); ++i) {
            auto* button = new QPushButton(boundedDisplayText(labels[i]), this);
            button->setCheckable(true);
            QFont font = button->font();
            font.setPixelSize(11);
            button->setFont(font);
            // Tab reaches the buttons, but a click does not move the keyboard focus to them.
            button->setFocusPolicy(Qt::TabFocus);
            layout->addWidget(button);
            group_->addButton(button, i);
        }
    }
    QButtonGroup* group() const { return group_; }
    // Gives -1 while no segment is checked, the same value segmentFor uses for no match.
    int selectedSegment() const { return group_->checkedId(); }
    // A negative index clears the selection, and an index past the last button changes nothing.
    // Setting a segment here does not emit idClicked, so showing the hub's mode never sends a
    // command.
    void setSelectedSegment(int index)
    {
        if (index < 0) {
            if (QAbstractButton* checked = group_->checkedButton()) {
                // An exclusive group refuses to uncheck its checked button. Exclusivity is lifted
                // for the one call and put back at once, or later clicks could leave several
                // segments checked.
                group_->setExclusive(false);
                checked->setChecked(false);
                group_->setExclusive(true);
            }
            return;
        }
        if (QAbstractButton* button = group_->button(index)) {
            button->setChecked(true);
        }
    }

private:
    QButtonGroup* group_;
};

// Ignores capitals and returns the first match, so "Heat" finds "heat". The result is -1 when the
// mode is not among the values, and the control then shows no selection.
int segmentFor(const QStringList& values, const QString& selected)
{
    for (int i = 0; i < values.size(); ++i) {
        if (values[i].toLower() == selected.toLower()) {
            return i;
        }
    }
    return -1;
}

// A switch that sends through runPower. The callback reads the device and power object from the
// latest version of the row at the time of the click, not from the one it was drawn with.
QAction* renderPowerRow(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    const QJsonObject device = object(row.command.payload.value(u"device"));
    const QJsonObject power = object(row.command.payload.value(u"power"));
    QPointer<CorvaneToggleSwitch> control;
    QPointer<MenuBuilder> weakBuilder(&builder);
    // The click callback has to exist before toggleItem creates the switch, so it captures this
    // holder, which is filled right after the call. Capturing the still empty pointer itself would
    // leave the callback without a switch for good.
    auto shared = std::make_shared<QPointer<CorvaneToggleSwitch>>();
    auto latest = std::make_shared<MenuRow>(row);
    // Copies of a ControlHold share one counter, so the copy in the click callback and the one in
    // the update handler see the same requests. That is also why it can be const and captured by
    // value.
    const ControlHold hold;
    QAction* item = builder.toggleItem(
        menu, row.title, row.icon, row.subtitle, row.isOn, row.enabled, row.accessibilityLabel,
        [weakBuilder, shared, latest, hold](bool desired) {
            if (!weakBuilder) {
                return;
            }
            const QJsonObject device = object(latest->command.payload.value(u"device"));
            const QJsonObject power = object(latest->command.payload.value(u"power"));
            // Once the request has ended the switch shows the hub's state again.
            runPower(*weakBuilder, device, power, desired, shared->data(), hold.send([shared, latest] {
                if (*shared) (*shared)->setOn(latest->isOn);
            }));
        },
        &control);
    *shared = control;
    // Only the row's widget can be dimmed, so it is fetched from the action. If the action is of
    // another type, the pointer stays null and the update handler skips the dimming.
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QPointer<QWidget> view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    if (control) {
        control->setObjectName(QStringLiteral("device-power:") + idText(device.value(u"id")));
    }
    // Returns true when the row was updated in place, and false when title, subtitle or kind
    // changed. The comparison has to come before the stored row is replaced, or it would compare
    // the new row with itself.
    builder.rowUpdateHandlers[row.key] = [control, latest, view, shared, hold](const MenuRow& fresh) {
        if (fresh.kind != MenuRowKind::Toggle || fresh.subtitle != latest->subtitle || fresh.title != latest->title) {
            return false;
        }
        *latest = fresh;
        if (control) {
            // While a request is out the switch keeps the user's position. The new state is
            // already stored by then, and the callback given to send() shows it once the last
            // request has ended.
            if (!hold.inFlight()) {
                control->setOn(fresh.isOn);
            }
            control->setEnabled(fresh.enabled);
        }
        if (view) {
            setRowAlpha(view, fresh.enabled ? 1.0 : 0.62);
        }
        return true;
    };
    return item;
}

// A slider with a value label. Moving it sends the rounded value through runCommand, and updates
// from the hub change what is shown only while the slider is idle.
QAction* renderSliderRow(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    QWidget* view = plainRowView(38);
    addRowLabel(view, row.title, QRectF(14, 19, 90, 17), 12, SystemColors::secondaryLabel());
    const QJsonObject control = object(row.data.value(u"control"));
    const LevelRange range = levelRange(control, 0, 100);
    auto* slider = new StayOpenSlider(range.value, range.min, range.max, nullptr, view);
    slider->setObjectName(QStringLiteral("level-slider"));
    slider->setStayOpenMenu(builder.menu());
    slider->setEnabled(row.enabled);
    slider->setAccessibleName(boundedDisplayText(row.title));
    placeInRow(slider, QRectF(96, 8, 174, 22));
    QLabel* valueLabel = addRowLabel(view, wholeNumberText(range.value), QRectF(278, 10, 34, 17), 12,
                                     SystemColors::secondaryLabel(), QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setObjectName(QStringLiteral("level-value"));

    // What the callbacks and the update handler have in common. The member confirmed is the hub's
    // latest value, to which the slider returns; the user's own value is never stored here.
    struct Shared {
        QJsonObject device;
        QString command;
        QString payloadKey;
        double confirmed = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->device = object(row.data.value(u"device"));
    shared->command = string(control.value(u"command"));
    shared->payloadKey = string(row.data.value(u"payloadKey"));
    shared->confirmed = range.value;
    QPointer<StayOpenSlider> weakSlider(slider);
    QPointer<QLabel> weakLabel(valueLabel);
    QPointer<MenuBuilder> weakBuilder(&builder);
    // Slider and label are set together, so whichever path puts a value back, the two agree.
    auto showValue = [weakSlider, weakLabel](double value) {
        if (weakSlider) weakSlider->setDoubleValue(value);
        if (weakLabel) setRowLabelText(weakLabel, wholeNumberText(value));
    };
    // Back to the hub's value once the slider is neither under the hand nor
    // waiting for a request (its release always sends once more).
    const ControlHold hold;
    auto yield = [shared, showValue, weakSlider] {
        if (weakSlider && !weakSlider->isSliderDown()) showValue(shared->confirmed);
    };
    ButtonTarget* target = builder.retainTarget([weakBuilder, weakSlider, weakLabel, shared, hold, yield] {
        if (!weakBuilder || !weakSlider) {
            return;
        }
        // The value is rounded before it is shown and sent: a position of 42.6 gives 43 in both
        // places. The slider itself is left where the hand has it.
        const double v = roundHalfAwayFromZero(weakSlider->doubleValue());
        if (weakLabel) {
            setRowLabelText(weakLabel, wholeNumberText(v));
        }
        // An update can take the command away while an earlier request is still out. In that case
        // the end of that request puts the value back, not this branch.
        if (shared->command.isEmpty()) {
            // Nothing to send: only the value label follows the hand.
            if (!hold.inFlight()) yield();
            return;
        }
        // The device and command are read at the time of the move, so values sent after an update
        // go out with the newest ones.
        runCommand(*weakBuilder, shared->device, shared->command, levelPayload(shared->payloadKey, v),
                   hold.send(yield, [weakSlider] {
                       // The failure's alert takes the pointer: the drag ends here.
                       if (weakSlider) weakSlider->cancelDrag();
                   }));
    });
    slider->setTarget(target);
    // Only a change of title makes the row be drawn again. Everything else, a new range or command
    // included, is taken over by the existing slider.
    builder.rowUpdateHandlers[row.key] = [shared, weakSlider, showValue, hold,
                                          title = row.title](const MenuRow& fresh) {
        if (fresh.title != title) {
            return false;
        }
        const QJsonObject control = object(fresh.data.value(u"control"));
        const LevelRange range = levelRange(control, 0, 100);
        // These are stored even during a drag: the next value sent must use the new device and
        // command, and yield needs the new value to return to.
        shared->device = object(fresh.data.value(u"device"));
        shared->command = string(control.value(u"command"));
        shared->confirmed = range.value;
        if (weakSlider) {
            weakSlider->setEnabled(fresh.enabled);
        }
        // Range and value are changed together and only while the slider is idle, as a new range
        // under the hand would change what its position stands for. The range goes first, so that
        // the value is set against the new limits.
        if (weakSlider && !weakSlider->isSliderDown() && !hold.inFlight()) {
            weakSlider->setRange(range.min, range.max);
            showValue(range.value);
        }
        return true;
    };
    return addRowItem(menu, row.title, view, true);
}

// One button for each of the first four modes. A click sends the mode as the hub spelled it, not
// the capitalised label.
QAction* renderSegmentedRow(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    QWidget* view = plainRowView(38);
    addRowLabel(view, row.title, QRectF(14, 11, 72, 17), 12, SystemColors::secondaryLabel());
    // The row has room for four segments. If the current mode is the fifth in the list, segmentFor
    // finds nothing and no segment is checked.
    const QStringList values = stringArray(row.data.value(u"values")).mid(0, 4);
    QStringList labels;
    for (const QString& value : values) {
        labels << capitalizedWords(value);
    }
    auto* control = new SegmentedControl(labels, view);
    placeInRow(control, QRectF(84, 6, 228, 26));
    control->setEnabled(row.enabled);
    control->setAccessibleName(boundedDisplayText(row.title));
    control->setSelectedSegment(segmentFor(values, string(row.data.value(u"selected"))));

    struct Shared {
        QJsonObject device;
        QString command;
        int confirmed = -1;
    };
    auto shared = std::make_shared<Shared>();
    shared->device = object(row.data.value(u"device"));
    shared->command = string(row.data.value(u"command"));
    // Read back from the control, so it is -1 when the current mode has no segment.
    shared->confirmed = control->selectedSegment();
    QPointer<SegmentedControl> weakControl(control);
    QPointer<MenuBuilder> weakBuilder(&builder);
    // The hub's mode again once the request has ended.
    const ControlHold hold;
    // There is no check for a hand on the control, as a click on a segment is over at once. A
    // confirmed value of -1 clears the selection.
    auto yield = [weakControl, shared] {
        if (weakControl) weakControl->setSelectedSegment(shared->confirmed);
    };
    ButtonTarget* target = builder.retainTarget([weakBuilder, weakControl, shared, values, hold, yield] {
        if (!weakBuilder || !weakControl) {
            return;
        }
        const int index = weakControl->selectedSegment();
        // The index check protects the access to VALUES below. When nothing can be sent, the
        // control goes back to the hub's mode unless a request still out will do that when it
        // ends.
        if (index < 0 || index >= values.size() || shared->command.isEmpty()) {
            if (!hold.inFlight()) yield();  // nothing to send
            return;
        }
        runCommand(*weakBuilder, shared->device, shared->command, QJsonObject{{QStringLiteral("mode"), values[index]}},
                   hold.send(yield));
    });
    // idClicked comes from user clicks only. A signal that follows the checked state would also
    // fire when yield or an update sets the segment, and would send the hub's own mode back to it.
    target->connectTo(control->group(), &QButtonGroup::idClicked);
    builder.rowUpdateHandlers[row.key] = [weakControl, shared, values, hold,
                                          title = row.title](const MenuRow& fresh) {
        // The buttons are built from these values, so a change among the first four needs a new
        // control. Changes behind the fourth do not matter here, and a new selection is handled in
        // place.
        if (stringArray(fresh.data.value(u"values")).mid(0, 4) != values || fresh.title != title) {
            return false;
        }
        shared->device = object(fresh.data.value(u"device"));
        shared->command = string(fresh.data.value(u"command"));
        // Looked up in the captured values, which were just found equal to those of the new row,
        // so the index fits the existing buttons.
        shared->confirmed = segmentFor(values, string(fresh.data.value(u"selected")));
        if (weakControl) {
            if (!hold.inFlight()) {
                weakControl->setSelectedSegment(shared->confirmed);
            }
            weakControl->setEnabled(fresh.enabled);
        }
        return true;
    };
    return addRowItem(menu, row.title, view, true);
}

// A stepper with a value label. Each change sends the temperature, and the hub's value returns
// once the arrow is released and no request is out.
QAction* renderStepperRow(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    QWidget* view = plainRowView(34);
    addRowLabel(view, row.title, QRectF(14, 9, 112, 17), 12, SystemColors::secondaryLabel());
    const double start = optionalDouble(row.data.value(u"value")).value_or(22);
    QLabel* valueLabel = addRowLabel(view, formatNumber(start), QRectF(222, 9, 46, 17), 13, SystemColors::label(),
                                     QFont::Normal, Qt::AlignRight | Qt::AlignVCenter);
    valueLabel->setObjectName(QStringLiteral("temperature-value"));
    auto* stepper = new StayOpenStepper(view);
    stepper->setObjectName(QStringLiteral("temperature-stepper"));
    // At either end a further step must stop; wrapping would jump from the highest temperature to
    // the lowest.
    stepper->setValueWraps(false);
    // The limits are set before the value, so that the start value is taken against the row's own
    // range. The fallbacks 5, 35 and 0.5 match what appendClimateRows and climateStepperRange use.
    stepper->setMinValue(optionalDouble(row.data.value(u"min")).value_or(5));
    stepper->setMaxValue(optionalDouble(row.data.value(u"max")).value_or(35));
    stepper->setIncrement(optionalDouble(row.data.value(u"step")).value_or(0.5));
    stepper->setValue(start);
    stepper->setStayOpenMenu(builder.menu());
    stepper->setEnabled(row.enabled);
    stepper->setAccessibleName(boundedDisplayText(row.title));
    placeInRow(stepper, QRectF(274, 4, 26, 24));

    struct Shared {
        QJsonObject device;
        QString command;
        double confirmed = 22;
    };
    auto shared = std::make_shared<Shared>();
    shared->device = object(row.data.value(u"device"));
    shared->command = string(row.data.value(u"command"));
    shared->confirmed = start;
    QPointer<StayOpenStepper> weakStepper(stepper);
    QPointer<QLabel> weakLabel(valueLabel);
    QPointer<MenuBuilder> weakBuilder(&builder);
    auto showValue = [weakStepper, weakLabel](double value) {
        if (weakStepper) weakStepper->setValue(value);
        if (weakLabel) setRowLabelText(weakLabel, formatNumber(value));
    };
    // Back to the hub's value once the arrow is released and the last
    // request has ended.
    const ControlHold hold;
    // Does nothing while an arrow is held, so a request that ends in the middle of a press does
    // not pull the value away from the user.
    auto yield = [shared, showValue, weakStepper] {
        if (weakStepper && !weakStepper->isPressed()) showValue(shared->confirmed);
    };
    // Makes up for a yield that was skipped during the press. If the last request ended while the
    // arrow was down, nothing else would bring the hub's value back until the next update.
    QObject::connect(stepper, &StayOpenStepper::pressEnded, stepper, [hold, yield] {
        if (!hold.inFlight()) yield();
    });
    ButtonTarget* target = builder.retainTarget([weakBuilder, weakStepper, weakLabel, shared, hold, yield] {
        if (!weakBuilder || !weakStepper) {
            return;
        }
        const double value = weakStepper->value();
        if (weakLabel) {
            setRowLabelText(weakLabel, formatNumber(value));
        }
        // The command may be empty from the start or after an update. With the arrow still down
        // yield does nothing, and pressEnded restores the value on release.
        if (shared->command.isEmpty()) {
            // Nothing to send: only the value label follows the hand.
            if (!hold.inFlight()) yield();
            return;
        }
        runCommand(*weakBuilder, shared->device, shared->command,
                   QJsonObject{{QStringLiteral("temperature"), value}}, hold.send(yield));
    });
    stepper->setTarget(target);
    builder.rowUpdateHandlers[row.key] = [weakStepper, shared, showValue, hold,
                                          title = row.title](const MenuRow& fresh) {
        if (fresh.title != title) {
            return false;
        }
        // Stored in every case, so that a press that goes on across the update sends with the new
        // device and command.
        shared->device = object(fresh.data.value(u"device"));
        shared->command = string(fresh.data.value(u"command"));
        shared->confirmed = optionalDouble(fresh.data.value(u"value")).value_or(22);
        if (weakStepper) {
            weakStepper->setEnabled(fresh.enabled);
            // An idle stepper takes the new range and value at once; one that is pressed or has a
            // request out keeps the user's value and has its limits adjusted below.
            if (!weakStepper->isPressed() && !hold.inFlight()) {
                // The range of the new version (5 to 35 widened to its target).
                weakStepper->setMinValue(std::min(optionalDouble(fresh.data.value(u"min")).value_or(5),
                                                  shared->confirmed));
                // The confirmed value is included once more because row data without a value falls
                // back to 22, which limits read from the same data need not contain.
                weakStepper->setMaxValue(std::max(optionalDouble(fresh.data.value(u"max")).value_or(35),
                                                  shared->confirmed));
                showValue(shared->confirmed);
            } else {
                // (The value in hand stays within reach.)
                weakStepper->setMinValue(std::min(weakStepper->minValue(), shared->confirmed));
                // The limits only widen here. With a maximum of 35 and a new target of 38 the
                // maximum becomes 38, so the value in hand stays valid and the later yield can
                // show 38.
                weakStepper->setMaxValue(std::max(weakStepper->maxValue(), shared->confirmed));
            }
        }
        return true;
    };
    return addRowItem(menu, row.title, view, true);
}

// The action row of a device without controls. A click runs the item of the
// newest version of the row; a new version is shown in place (title on the
// label and the item, status line, accessible name) unless its icon, its
// enabled state or whether it has a status line changed, which draws it anew.
QAction* renderDeviceItem(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    // Shared with itemRunRow, so replacing the stored row in the update handler also changes what
    // the next click runs.
    auto latest = std::make_shared<MenuRow>(row);
    const auto [item, view] = itemRunRow(builder, latest, menu);
    auto accessibleName = [](const MenuRow& shown) {
        return boundedDisplayText(shown.accessibilityLabel.isEmpty() ? shown.title : shown.accessibilityLabel);
    };
    if (view) {
        view->setAccessibleName(accessibleName(row));
    }
    QPointer<QAction> weakItem(item);
    // The capture is written as view = view because C++17 does not let a lambda capture a
    // structured binding by its bare name.
    builder.rowUpdateHandlers[row.key] = [latest, view = view, weakItem, accessibleName](const MenuRow& fresh) {
        // Compared with the last version taken over, not with the one first drawn. For the status
        // line only its presence counts: new text is shown in place, while a line that appears or
        // disappears needs another layout.
        if (fresh.kind != MenuRowKind::Action || fresh.renderer != latest->renderer || fresh.icon != latest->icon
            || fresh.enabled != latest->enabled || fresh.subtitle.isEmpty() != latest->subtitle.isEmpty()) {
            return false;
        }
        *latest = fresh;
        if (view) {
            view->setAccessibleName(accessibleName(fresh));
            showActionRowTexts(view, fresh, true);
        }
        if (weakItem) {
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        return true;
    };
    return item;
}

// A title and one button per command, three to a row. The list was filtered by actionableCommands
// when the row was built, so the buttons need no value from the user.
QAction* renderCommandGrid(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    const JsonObjectList commands = array(row.data.value(u"commands"));
    const int count = static_cast<int>(commands.size());
    const int height = commandGridHeight(count);
    QWidget* view = plainRowView(height);
    // Placed 20 below the full height, beyond the first row of buttons: for 4 buttons the height
    // is 82, the title starts at 62, and the first row covers 30 to 54.
    addRowLabel(view, row.title, QRectF(14, height - 20, 160, 17), 12, SystemColors::secondaryLabel());
    auto device = std::make_shared<QJsonObject>(object(row.data.value(u"device")));
    QPointer<MenuBuilder> weakBuilder(&builder);
    for (int j = 0; j < count; ++j) {
        const QJsonObject& command = commands[j];
        // The label is preferred for display, while uniqueCommands prefers the key for telling
        // commands apart. Two buttons can therefore carry the same text.
        const QString title = boundedDisplayText(command.contains(u"label") ? string(command.value(u"label"))
                                                                            : string(command.value(u"key")));
        auto* button = new QPushButton(title, view);
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
        button->setObjectName(QStringLiteral("command:") + string(command.value(u"key")));
        button->setToolTip(title);
        placeInRow(button, commandButtonFrame(j, count));
        // A button with nothing to send (no item, no command or no device) sends nothing when clicked.
        const QString itemId = idText(command.value(u"itemId"));
        const QString key = string(command.value(u"key"));
        // Item id and key are copied, as they stay fixed for the life of the button. The device is
        // shared, so a click after an update is sent with the newest device.
        ButtonTarget* target = builder.retainTarget([weakBuilder, itemId, key, device] {
            if (weakBuilder) {
                runGridButton(*weakBuilder, itemId, key, *device);
            }
        });
        target->connectTo(button, &QPushButton::clicked);
    }
    // New values of the device keep the buttons; other buttons draw the grid again.
    builder.rowUpdateHandlers[row.key] = [device, title = row.title, commands = row.data.value(u"commands")](
                                             const MenuRow& fresh) {
        // Other commands need other buttons, and a different device id makes this another device's
        // grid, so either one has the row drawn again. The ids are compared through idText, the
        // same reading used for the item ids of the buttons.
        if (fresh.title != title || fresh.data.value(u"commands") != commands
            || idText(fresh.data.value(u"device").toObject().value(u"id")) != idText(device->value(u"id"))) {
            return false;
        }
        *device = object(fresh.data.value(u"device"));
        return true;
    };
    return addRowItem(menu, row.title, view, true);
}

}  // namespace

// The names must equal the renderer strings that the row builders above put into their rows, since
// that string is the only link between a row and its render function.
void registerDeviceRows(MenuBuilder& builder)
{
    builder.registerRenderer(QStringLiteral("powerRow"), renderPowerRow);
    builder.registerRenderer(QStringLiteral("slider"), renderSliderRow);
    builder.registerRenderer(QStringLiteral("segmented"), renderSegmentedRow);
    builder.registerRenderer(QStringLiteral("stepper"), renderStepperRow);
    builder.registerRenderer(QStringLiteral("commandGrid"), renderCommandGrid);
    builder.registerRenderer(QStringLiteral("deviceItem"), renderDeviceItem);
}

}  // namespace corvane::menubar
