/*
 * Turns the hub's JSON state into plain values that describe the dashboard: tabs, ordered rows,
 * the content of each row and the payloads its controls send. The row builders filter by the
 * search text, decide which rows exist and store the source JSON in each row, from which the
 * content functions can derive the details again when it is drawn. Some of those content functions
 * also decide whether a row is added, which keeps the list and the drawn controls in agreement.
 * Nothing here creates widgets or keeps changing state, so the functions depend on their arguments
 * and can be called in any order.
 */
#include "dashboard/dashboard_model.h"

#include "hub/light_payloads.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane::menubar {

namespace {

// Limits the rows, not the number in the header: with 12 pinned items the header says 12 and eight
// rows follow.
constexpr int kFavoriteRowLimit = 8;
// Modes past the fourth are dropped, even when one of them is the current mode; no button is then
// selected.
constexpr int kClimateModeLimit = 4;

// The call is qualified because the parameter named object hides the function of the same name.
QJsonObject member(const QJsonObject& object, QStringView key)
{
    return corvane::menubar::object(object.value(key));
}

// Callers that pass no fallback test the result with isEmpty() to find out that a command, id or
// title is absent.
QString text(const QJsonObject& object, QStringView key, const QString& fallback = {})
{
    return string(object.value(key), fallback);
}

// Keeps a missing number apart from zero, so a brightness of 0 is still displayed while an absent
// one is not.
std::optional<double> number(const QJsonObject& object, QStringView key)
{
    return optionalDouble(object.value(key));
}

// A query of spaces alone counts as no search. Other queries are compared untrimmed, so their
// outer spaces take part in the match.
bool isBlank(const QString& query)
{
    return query.trimmed().isEmpty();
}

// Counts distinct programs, not list entries. Items that share a programId, even across the two
// lists, count once; an item without one is known by its id, and an item with neither is left out.
// Two flows with programId "a" and a scene with just the id "b" give 2.
int programCount(const StateDocument& state)
{
    QSet<QString> keys;
    auto add = [&keys](const JsonObjectList& items) {
        for (const QJsonObject& item : items) {
            QString key = text(item, u"programId");
            if (key.isEmpty()) {
                key = text(item, u"id");
            }
            if (!key.isEmpty()) {
                keys.insert(key);
            }
        }
    };
    add(macControlAvFlows(state));
    add(macControlProgramScenes(state));
    return static_cast<int>(keys.size());
}

// An empty list adds nothing, not even a header, which lets dashboardProgramRows test for an empty
// result. The marks are needed because a running or failed item has a status line and so a taller
// row.
void appendItemRows(DashboardRows& rows, const QString& title, const JsonObjectList& items,
                    const DashboardMarks& marks)
{
    if (items.isEmpty()) {
        return;
    }
    rows.push_back(dashboardSectionRow(title, static_cast<int>(items.size())));
    for (const QJsonObject& item : items) {
        DashboardRow row;
        row.kind = DashboardRowKind::Item;
        row.height = itemRowContent(item, marks).height;
        row.object = item;
        rows.push_back(std::move(row));
    }
}

// Builds a row with a fixed height for its kind. The whole device goes along in object, and detail
// holds the part that the row controls, such as its brightness or climate object, so the view
// needs no second lookup.
DashboardRow deviceDetailRow(DashboardRowKind kind, const QJsonObject& device, const QJsonObject& detail = {},
                             const QString& title = {})
{
    DashboardRow row;
    row.kind = kind;
    row.height = dashboardRowHeight(kind);
    row.object = device;
    row.detail = detail;
    row.title = title;
    return row;
}

}  // namespace

// The counts cover the whole state and ignore the search text, so they stay put while the user
// types. Devices are summed room by room, and one listed in two rooms counts twice.
std::vector<DashboardTab> dashboardTabs(const StateDocument& state)
{
    int devices = 0;
    for (qsizetype room = 0; room < state.rooms().size(); ++room) {
        devices += static_cast<int>(state.deviceCount(room));
    }
    // Without a musicPlayer object the count is 0 and the Music tab is still listed.
    const QJsonValue musicPlayer = state.value(u"musicPlayer");
    const int players = musicPlayer.isObject() ? static_cast<int>(array(musicPlayer.toObject().value(u"players")).size())
                                               : 0;
    return {
        {kDashboardDevicesTab, QStringLiteral("Devices"), QStringLiteral("rectangle.grid.1x2"), devices},
        {kDashboardMusicTab, QStringLiteral("Music"), QStringLiteral("music.note"), players},
        {kDashboardProgramsTab, QStringLiteral("Automations"), QStringLiteral("play.square"), programCount(state)},
    };
}

QString dashboardTabTitle(const DashboardTab& tab)
{
    return tab.title + QLatin1Char(' ') + QString::number(tab.count);
}

// Any tab other than music and programs, including an unknown one, gets the device wording.
QString dashboardSearchPlaceholder(const QString& selectedTab)
{
    if (selectedTab == kDashboardMusicTab) {
        return QStringLiteral("Search players");
    }
    if (selectedTab == kDashboardProgramsTab) {
        return QStringLiteral("Search flows and scenes");
    }
    return QStringLiteral("Search devices");
}

// The fields are joined into one lower-case text, so a query can run from one field into the next:
// name "Lamp" with label "Desk" is found by "lamp desk". The order of the fields therefore matters
// to such searches.
bool dashboardMatchesSearch(const QJsonObject& object, const QString& query)
{
    if (isBlank(query)) {
        return true;
    }
    const QString haystack = QStringList{text(object, u"name"), text(object, u"label"), text(object, u"room"),
                                         text(object, u"kind"), text(object, u"title"), text(object, u"subtitle")}
                                 .join(QLatin1Char(' '))
                                 .toLower();
    return haystack.contains(query.toLower());
}

// Flows and scenes are searched by label alone, a narrower test than the one for devices.
bool dashboardLabelMatches(const QJsonObject& item, const QString& query)
{
    return isBlank(query) || text(item, u"label").toLower().contains(query.toLower());
}

// The program type is tested before the icon text, so a flow or scene keeps its own symbol
// whatever icon it names. An icon that fits no rule gets the general slider symbol.
QString itemRowSymbol(const QJsonObject& item)
{
    if (isAvFlowProgramControl(item)) {
        return QStringLiteral("rectangle.connected.to.line.below");
    }
    if (isSceneProgramControl(item)) {
        return QStringLiteral("sparkles");
    }
    const QString icon = text(item, u"icon");
    struct Rule {
        std::initializer_list<const char*> parts;
        const char* symbol;
    };
    // Order decides between rules: an icon named "tv-light" contains both "light" and "tv" and
    // gets the lightbulb, as that rule comes first. The parts match as case-sensitive substrings,
    // so "Light" does not match "light".
    static const Rule rules[] = {
        {{"light"}, "lightbulb"},
        {{"media", "tv"}, "tv"},
        {{"av", "flow"}, "rectangle.connected.to.line.below"},
        {{"program", "scene"}, "sparkles"},
    };
    for (const Rule& rule : rules) {
        for (const char* part : rule.parts) {
            if (icon.contains(QLatin1String(part), Qt::CaseSensitive)) {
                return QString::fromLatin1(rule.symbol);
            }
        }
    }
    return QStringLiteral("slider.horizontal.3");
}

// Works out everything an item row shows, including its height, from the item and the local marks.
// The row builders call it for the height, so any change to the status rules also moves the
// layout.
ItemRowContent itemRowContent(const QJsonObject& item, const DashboardMarks& marks)
{
    ItemRowContent content;
    content.key = controlId(item);
    // Both marks are looked up by controlId, so ids must be stored in the marks in that same form.
    const bool pending = marks.pendingControlIds.contains(content.key);
    const bool failed = marks.failedControlMessages.count(content.key) > 0;
    // Running wins over failed: an item that is tried again shows progress even if its earlier
    // failure is still marked. The hub's own status text is used when neither mark is set.
    if (pending) {
        content.status = QStringLiteral("Running...");
    } else if (failed) {
        content.status = QStringLiteral("Failed");
        content.failed = true;
    } else {
        content.status = automationStatusText(item);
    }
    // The status line needs ten more units than a row without one: 52 against 42.
    content.height = content.status ? 52 : 42;
    content.symbol = itemRowSymbol(item);
    content.title = controlTitle(item, QStringLiteral("Control"));
    // Disabled while the item is pending, so it cannot be started a second time before the first
    // run ends. A failed item stays enabled and can be tried again.
    content.enabled = !pending;

    const QJsonValue toggle = item.value(u"toggle");
    const bool isAvFlow = isAvFlowProgramControl(item);
    const QString switchTitle = controlTitle(item, QStringLiteral("Automation"));
    // Both switch branches below share this label. A flow titled "Cinema" reads "Cinema AV Flow";
    // any other item, for example "Evening", reads "Run Evening scene".
    const QString switchLabel = isAvFlow ? switchTitle + QStringLiteral(" AV Flow")
                                         : QStringLiteral("Run ") + switchTitle + QStringLiteral(" scene");
    // A scene skips its toggle object even if that says it is capable, but it can still become a
    // switch through the automation state in the next branch. An item that fits neither gets a run
    // button. An unknown isOn is shown as off.
    if (!isSceneProgramControl(item) && toggle.isObject()
        && boolValue(toggle.toObject().value(u"capable"), false)) {
        content.control = ItemRowContent::Control::Toggle;
        content.isOn = optionalBool(toggle.toObject().value(u"isOn")).value_or(false);
        content.accessibilityLabel = switchLabel;
    } else if (auto automation = programAutomationToggleState(item)) {
        content.control = ItemRowContent::Control::Toggle;
        content.isOn = automation->isOn;
        content.accessibilityLabel = switchLabel;
    } else {
        content.control = ItemRowContent::Control::Run;
        content.accessibilityLabel = runAutomationAccessibilityLabel(item);
    }
    return content;
}

// A sensor temperature takes precedence, so a device that has both readings shows the degrees and
// not the brightness.
std::optional<QString> deviceValueText(const QJsonObject& device)
{
    if (auto temperature = number(member(device, u"sensor"), u"temperature")) {
        return formatNumber(*temperature) + QChar(0x00B0);
    }
    if (auto level = number(member(device, u"brightness"), u"value")) {
        const double whole = std::round(*level);
        // Converting a double too large for long long is undefined, so the cast is limited to
        // magnitudes below 1e15; larger values and NaN go to formatNumber. The integer also
        // removes a negative zero: -0.4 rounds to -0.0 and prints as "0%", while 41.5 prints as
        // "42%".
        if (std::fabs(whole) < 1e15) {
            return QString::number(static_cast<long long>(whole) == 0 ? 0LL : static_cast<long long>(whole))
                   + QLatin1Char('%');
        }
        return formatNumber(whole) + QLatin1Char('%');
    }
    return std::nullopt;
}

// Gathers the look, texts and main control of a device row. A kind missing from the table keeps
// the general symbol along with the default colour and alpha of DeviceRowContent.
DeviceRowContent deviceRowContent(const QJsonObject& device, const QSet<QString>& pendingControlIds)
{
    DeviceRowContent content;
    content.kind = text(device, u"kind", QStringLiteral("device"));
    struct KindLook {
        const char* kind;
        const char* symbol;
        DashboardColor color;
        double alpha;
    };
    static const KindLook looks[] = {
        {"light", "lightbulb", DashboardColor::Yellow, 0.2},
        {"climate", "snowflake", DashboardColor::Teal, 0.16},
        {"media", "tv", DashboardColor::Indigo, 0.16},
        {"sensor", "thermometer.medium", DashboardColor::Orange, 0.16},
        {"switch", "powerplug", DashboardColor::Blue, 0.14},
        {"cover", "blinds.horizontal.closed", DashboardColor::Blue, 0.14},
        {"lock", "lock", DashboardColor::Blue, 0.14},
    };
    content.symbol = QStringLiteral("circle.grid.2x2");
    for (const KindLook& look : looks) {
        if (content.kind == QLatin1String(look.kind)) {
            content.symbol = QString::fromLatin1(look.symbol);
            content.color = look.color;
            content.baseAlpha = look.alpha;
        }
    }
    content.name = text(device, u"name", QStringLiteral("Device"));

    const QJsonValue stateValue = device.value(u"state");
    if (stateValue.isObject()) {
        const QJsonObject state = stateValue.toObject();
        // The subtitle falls through title, track, playback and finally kind, so what is playing
        // is preferred to how: a track name hides the word "Paused".
        const QString title = text(state, u"title", text(state, u"track"));
        const QString playback = text(state, u"playback");
        if (!title.isEmpty()) {
            content.subtitle = title;
        } else if (!playback.isEmpty()) {
            content.subtitle = capitalizedWords(playback);
        }
    }
    // The kind is read again without the "device" fallback used above, so a device that states no
    // kind does not get that word as its subtitle.
    if (content.subtitle.isEmpty()) {
        content.subtitle = capitalizedWords(text(device, u"kind"));
    }
    content.valueText = deviceValueText(device);

    const QJsonValue powerValue = device.value(u"power");
    const JsonObjectList items = array(device.value(u"items"));
    if (powerValue.isObject()) {
        const QJsonObject power = powerValue.toObject();
        // Falls back to toggleItemId when the specific key is absent. With just toggleItemId "t1",
        // both directions get "t1" and one item serves on and off. A key that is present but null
        // is not undefined, so it does not trigger the fallback.
        auto itemId = [&power](QStringView key) {
            const QJsonValue value = power.value(key);
            return idText(value.isUndefined() ? power.value(u"toggleItemId") : value);
        };
        content.control = DeviceRowContent::Control::Power;
        content.onItemId = itemId(u"onItemId");
        content.offItemId = itemId(u"offItemId");
        content.isOn = optionalBool(power.value(u"isOn")).value_or(false);
        // Both ids are checked because the running command may have used either one; the switch
        // stays locked until neither is pending.
        content.enabled = !pendingControlIds.contains(content.onItemId)
                          && !pendingControlIds.contains(content.offItemId);
        content.accessibilityLabel = content.name + QStringLiteral(" power");
    } else if (!items.isEmpty()) {
        // Items matter when there is no power object, and the first one is what the button runs. A
        // device with neither is left without a control of its own in the row.
        content.control = DeviceRowContent::Control::Run;
        content.runItem = items.front();
        content.accessibilityLabel = QStringLiteral("Run ") + content.name;
    }
    return content;
}

// Gives the sliders a range they can use whatever the control states. A min of 100, max of 0 and
// value of 120 become 0 to 100 with the value at 100.
LevelRange dashboardLevelRange(const QJsonObject& control, double fallbackMin, double fallbackMax)
{
    LevelRange range;
    range.min = number(control, u"min").value_or(fallbackMin);
    range.max = number(control, u"max").value_or(fallbackMax);
    // std::clamp below is undefined when its lower bound exceeds the upper one, so reversed limits
    // are swapped first. A missing value starts at the minimum.
    if (range.min > range.max) {
        std::swap(range.min, range.max);
    }
    range.value = std::clamp(number(control, u"value").value_or(range.min), range.min, range.max);
    return range;
}

// Puts the same rounded number under the given key and under "level" and "value": key "brightness"
// with 41.6 gives 42 three times.
QJsonObject dashboardLevelPayload(const QString& payloadKey, double value)
{
    const double x = std::round(value);
    return QJsonObject{{payloadKey, x}, {QStringLiteral("level"), x}, {QStringLiteral("value"), x}};
}

// Empty commands tell the view to leave out the matching control. The colour and warmth values are
// filled in regardless, from the fallbacks 38 and 85 for the colour and 153 to 500 for the warmth
// range, so the result has usable numbers even for a bare device.
LightColorContent lightColorContent(const QJsonObject& device, double brightness)
{
    LightColorContent content;
    const QJsonObject color = member(device, u"color");
    const QJsonObject warmth = member(device, u"colorTemperature");
    content.colorCommand = text(color, u"command");
    content.wellColor = pickerColor(number(color, u"hue").value_or(38), number(color, u"saturation").value_or(85),
                                    brightness);
    content.warmthCommand = text(warmth, u"command");
    content.warmth = dashboardLevelRange(warmth, 153, 500);
    return content;
}

// Requires both a list of modes and a command to set them; otherwise there is no row. A result
// therefore holds at least one mode, which inlineClimateModeRow relies on when it divides by the
// count.
std::optional<ClimateModeContent> climateModeContent(const QJsonObject& device, const QJsonObject& climate)
{
    ClimateModeContent content;
    const QStringList modes = stringArray(climate.value(u"modes"));
    content.command = text(climate, u"modeCommand");
    if (modes.isEmpty() || content.command.isEmpty()) {
        return std::nullopt;
    }
    content.modes = modes.mid(0, kClimateModeLimit);
    const QString current = text(climate, u"mode").toLower();
    // Labels are appended in step with modes, so one index serves both lists and selected. The
    // first match wins, ignoring case: with modes "off", "heat" and "cool", a current mode of
    // "Heat" selects index 1.
    for (int i = 0; i < content.modes.size(); ++i) {
        content.labels << capitalizedWords(content.modes[i]);
        if (content.selected < 0 && content.modes[i].toLower() == current) {
            content.selected = i;
        }
    }
    content.accessibilityLabel = text(device, u"name", QStringLiteral("Climate")) + QStringLiteral(" mode");
    return content;
}

// The target command decides whether there is a row; missing numbers do not prevent one, as each
// has a fallback.
std::optional<ClimateTemperatureContent> climateTemperatureContent(const QJsonObject& device,
                                                                   const QJsonObject& climate)
{
    ClimateTemperatureContent content;
    content.command = text(climate, u"targetCommand");
    if (content.command.isEmpty()) {
        return std::nullopt;
    }
    // Tries the main key, then the alternative, then the constant. With no target but a current
    // temperature of 20.5 the stepper starts at 20.5; with neither it starts at 22.
    auto first = [&climate](QStringView key, QStringView otherKey, double fallback) {
        return number(climate, key).value_or(number(climate, otherKey).value_or(fallback));
    };
    content.value = first(u"targetTemperature", u"currentTemperature", 22);
    content.min = first(u"minTemperature", u"min", 5);
    content.max = first(u"maxTemperature", u"max", 35);
    // Reversed limits are put in order before the widening below, which would otherwise stretch
    // the wrong ends.
    if (content.min > content.max) {
        std::swap(content.min, content.max);
    }
    // A target outside the stated range stays reachable instead of being
    // moved silently by the stepper.
    content.min = std::min(content.min, content.value);
    content.max = std::max(content.max, content.value);
    const double step = number(climate, u"step").value_or(0.5);
    // A step of zero or less could not move the stepper in the expected direction, so it is
    // replaced by 0.5.
    content.step = step > 0 ? step : 0.5;
    content.accessibilityLabel =
        text(device, u"name", QStringLiteral("Climate")) + QStringLiteral(" target temperature");
    return content;
}

// One number under three keys, as in dashboardLevelPayload, but without rounding, so 21.5 is sent
// as 21.5.
QJsonObject climateTemperaturePayload(double temperature)
{
    return QJsonObject{{QStringLiteral("temperature"), temperature},
                       {QStringLiteral("targetTemperature"), temperature},
                       {QStringLiteral("value"), temperature}};
}

QString musicNowPlayingTitle(const QJsonObject& player)
{
    const QString title = text(player, u"title");
    return title.isEmpty() ? text(player, u"label", QStringLiteral("Music")) : title;
}

// Keeps the first two parts that are not empty, in this order. The quality therefore appears when
// the subtitle or the label is missing: subtitle "Live" and quality "Lossless" without a label
// give both, while a full set leaves the quality out.
QString musicNowPlayingDetail(const QJsonObject& player)
{
    QStringList parts;
    for (QStringView key : {u"subtitle", u"label", u"qualityLabel"}) {
        const QString part = text(player, key);
        if (!part.isEmpty() && parts.size() < 2) {
            parts << part;
        }
    }
    if (parts.isEmpty()) {
        return text(player, u"label", QStringLiteral("Music"));
    }
    return parts.join(QStringLiteral("  "));
}

// The middle button offers the opposite of the current playback: pause while playing, and resume
// for anything else, including a missing state. Its centre is at x 210, with the outer buttons
// centred 85 units to each side, at 125 and 295.
std::vector<MusicTransportButton> musicTransportButtons(const QJsonObject& player)
{
    const bool playing = text(player, u"playback").toLower() == u"playing";
    return {
        {QStringLiteral("backward.end.fill"), QStringLiteral("previous"), QRect(102, 10, 46, 30), false},
        {playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
         playing ? QStringLiteral("pause") : QStringLiteral("resume"), QRect(180, 6, 60, 38), true},
        {QStringLiteral("forward.end.fill"), QStringLiteral("next"), QRect(272, 10, 46, 30), false},
    };
}

QString musicButtonAccessibilityLabel(const QString& action, const QJsonObject& player)
{
    QString capitalised = action;
    // The first character may be accessed when the action is not empty; for "pause" and a player
    // labelled "Kitchen" the result is "Pause Kitchen".
    if (!capitalised.isEmpty()) {
        capitalised[0] = capitalised[0].toUpper();
    }
    return capitalised + QLatin1Char(' ') + text(player, u"label", QStringLiteral("Music Player"));
}

// A value that is not finite becomes 0, because neither clamping nor JSON can give NaN a usable
// number. Others are rounded before clamping: 49.5 sends 50 and 101.2 sends 100.
QJsonObject musicVolumePayload(double value)
{
    const double volume = std::isfinite(value) ? std::clamp(std::round(value), 0.0, 100.0) : 0.0;
    return QJsonObject{{QStringLiteral("volume"), volume}};
}

// Brings the hub's volume into the same 0 to 100 range that is sent, but keeps fractions; a
// missing volume reads as 0.
double musicVolumeValue(const QJsonObject& player)
{
    return std::clamp(number(player, u"volume").value_or(0), 0.0, 100.0);
}

// These heights must agree with those the view passes to rowView, for example 46 for a device and
// 40 for climate modes. Item is the height without a status line; the row builders take the real
// one from itemRowContent. The final return covers values outside the enumerators.
int dashboardRowHeight(DashboardRowKind kind)
{
    switch (kind) {
    case DashboardRowKind::SectionHeader:
        return 34;
    case DashboardRowKind::Message:
        return 96;
    case DashboardRowKind::Item:
        return 42;
    case DashboardRowKind::Device:
        return 46;
    case DashboardRowKind::BrightnessSlider:
    case DashboardRowKind::ClimateTemperature:
    case DashboardRowKind::MusicOutput:
        return 38;
    case DashboardRowKind::LightColor:
        return 42;
    case DashboardRowKind::ClimateMode:
    case DashboardRowKind::MusicVolume:
        return 40;
    case DashboardRowKind::MusicNowPlaying:
        return 66;
    case DashboardRowKind::MusicTransport:
        return 52;
    }
    return 0;
}

DashboardRow dashboardMessageRow(const QString& title, const QString& subtitle)
{
    DashboardRow row;
    row.kind = DashboardRowKind::Message;
    row.height = dashboardRowHeight(row.kind);
    row.title = title;
    row.subtitle = subtitle;
    return row;
}

// The count is optional so that a header can stand without a number, which differs from a count of
// 0.
DashboardRow dashboardSectionRow(const QString& title, std::optional<int> count)
{
    DashboardRow row;
    row.kind = DashboardRowKind::SectionHeader;
    row.height = dashboardRowHeight(row.kind);
    row.title = title;
    row.count = count;
    return row;
}

// The search is applied before the sections are built, so each header counts the matches and a
// section without any disappears. If both do, the message row takes their place, for an empty
// state and a fruitless search alike.
DashboardRows dashboardProgramRows(const DashboardContext& context)
{
    auto matching = [&context](const JsonObjectList& items) {
        JsonObjectList kept;
        for (const QJsonObject& item : items) {
            if (dashboardLabelMatches(item, context.query)) {
                kept.append(item);
            }
        }
        return kept;
    };
    DashboardRows rows;
    appendItemRows(rows, QStringLiteral("AV Flow"), matching(macControlAvFlows(context.state)), context.marks);
    appendItemRows(rows, QStringLiteral("Scenes"), matching(macControlProgramScenes(context.state)), context.marks);
    if (rows.empty()) {
        rows.push_back(dashboardMessageRow(QStringLiteral("No flows or scenes"),
                                           QStringLiteral("Manual AV flows and scenes will appear here when available.")));
    }
    return rows;
}

// The order is favourites, then each room's header with its devices, and each device followed
// directly by its inline controls. A search that matches no device can leave the list empty when
// nothing is pinned.
DashboardRows dashboardDeviceRows(const DashboardContext& context)
{
    DashboardRows rows;
    // Pinned items are not filtered by the query, so favourites stay in view during a search.
    const JsonObjectList pinned = array(context.state.value(u"pinned"));
    if (!pinned.isEmpty()) {
        rows.push_back(dashboardSectionRow(QStringLiteral("Favorites"), static_cast<int>(pinned.size())));
        // The template argument is spelled out because std::min needs both values in one type, and
        // the limit is an int.
        for (qsizetype i = 0; i < std::min<qsizetype>(pinned.size(), kFavoriteRowLimit); ++i) {
            DashboardRow row;
            row.kind = DashboardRowKind::Item;
            row.height = itemRowContent(pinned[i], context.marks).height;
            row.object = pinned[i];
            rows.push_back(std::move(row));
        }
    }
    const JsonObjectList& rooms = context.state.rooms();
    // This message follows any favourites already added, so the two can appear together.
    if (rooms.isEmpty()) {
        rows.push_back(dashboardMessageRow(QStringLiteral("No Mac quick controls configured"),
                                           QStringLiteral("Add devices to Mac quick controls from Corvane OS.")));
        return rows;
    }
    for (qsizetype index = 0; index < rooms.size(); ++index) {
        const QJsonObject& room = rooms[index];
        JsonObjectList devices;
        // The index ties a room to its devices, so the loop must walk the rooms in their original
        // order and without filtering them first.
        for (const QJsonObject& device : context.state.devices(index)) {
            if (dashboardMatchesSearch(device, context.query)) {
                devices.append(device);
            }
        }
        // A room without matches is dropped during a search. With no query, an empty room keeps
        // its header with a count of 0.
        if (devices.isEmpty() && !context.query.isEmpty()) {
            continue;
        }
        rows.push_back(dashboardSectionRow(text(room, u"name", QStringLiteral("Room")), static_cast<int>(devices.size())));
        for (const QJsonObject& device : devices) {
            rows.push_back(deviceDetailRow(DashboardRowKind::Device, device));
            const QJsonObject power = member(device, u"power");
            // Brightness and colour rows appear just for lights known to be on; an unknown power
            // state counts as off. Switching a light on thus makes its extra rows appear once the
            // new state has been fetched.
            if (text(device, u"kind") == u"light" && optionalBool(power.value(u"isOn")).value_or(false)) {
                const QJsonValue brightness = device.value(u"brightness");
                if (brightness.isObject() && !text(brightness.toObject(), u"command").isEmpty()) {
                    rows.push_back(deviceDetailRow(DashboardRowKind::BrightnessSlider, device, brightness.toObject(),
                                                   QStringLiteral("Brightness")));
                }
                // One command is enough for the shared colour row, as inlineLightColorRow leaves
                // out the half that has none.
                if (!text(member(device, u"color"), u"command").isEmpty()
                    || !text(member(device, u"colorTemperature"), u"command").isEmpty()) {
                    rows.push_back(deviceDetailRow(DashboardRowKind::LightColor, device));
                }
            }
            const QJsonValue climate = device.value(u"climate");
            if (climate.isObject()) {
                // Calls the same function that inlineClimateModeRow uses, so a row is added just
                // when that method has something to draw. The temperature row below follows the
                // same rule.
                if (climateModeContent(device, climate.toObject())) {
                    rows.push_back(deviceDetailRow(DashboardRowKind::ClimateMode, device, climate.toObject()));
                }
                if (climateTemperatureContent(device, climate.toObject())) {
                    rows.push_back(deviceDetailRow(DashboardRowKind::ClimateTemperature, device, climate.toObject()));
                }
            }
        }
    }
    return rows;
}

}  // namespace corvane::menubar
