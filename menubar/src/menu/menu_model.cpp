/*
 * Turns a state document into the tree of rows that makes up the status menu, and answers
 * questions about that tree and the devices behind it. The loading and offline forms are fixed
 * lines plus a footer, while the full form walks the state section by section and adds a section
 * only when it has content. Rooms are addressed by string keys computed from the whole room list,
 * so one room's rows can be rebuilt later from its key alone. Nothing is kept between calls:
 * results depend on the state and on a context of switches, filters and remembered device places.
 * The helpers near the end decide which devices count as offering apps, which feeds the media list
 * at the top.
 */
#include "menu/menu_model.h"

#include "menu/device_rows.h"
#include "menu/program_rows.h"

#include <QHash>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace corvane::menubar {

namespace {

// The fallback applies only when the key is absent. A stored value that can't be read as "on",
// such as empty text, counts as off and does not fall back.
bool sectionEnabledIn(const QSettings& defaults, const QString& key, bool fallback)
{
    const QVariant stored = defaults.value(key);
    if (!stored.isValid()) {
        return fallback;
    }
    // Written as booleans by the settings window; other writers may leave text.
    if (stored.typeId() == QMetaType::QString) {
        // Text needs its own reading because QVariant::toBool takes any text other than empty, "0"
        // and "false" as true, so "off" or "no" would switch a section on. Here only the four
        // listed words do, after trimming and lowercasing: " Yes " is on, "off" is off.
        const QString text = stored.toString().trimmed().toLower();
        return text == u"1" || text == u"true" || text == u"yes" || text == u"on";
    }
    return stored.toBool();
}

}  // namespace

// Opens the settings anew on each call, under the organization and application names set on
// QCoreApplication, so those must be set before the first call.
bool tavrelSectionEnabled(const QString& key, bool fallback)
{
    const QSettings defaults;
    return sectionEnabledIn(defaults, key, fallback);
}

std::vector<double> numberArray(const QJsonValue& value)
{
    std::vector<double> numbers;
    if (!value.isArray()) {
        return numbers;
    }
    const QJsonArray list = value.toArray();
    numbers.reserve(static_cast<std::size_t>(list.size()));
    for (const QJsonValue& element : list) {
        // Skipped elements leave no gap, so the result can be shorter than the list and its
        // indexes need not match the list's.
        if (auto number = optionalDouble(element)) {
            numbers.push_back(*number);
        }
    }
    return numbers;
}

// The tests run from specific to general and the first hit wins. What kind of control the item is
// outranks its icon text, and the icon texts are case-sensitive substring matches, so their order
// matters: "media-light" gives the lightbulb, because "light" is tried before "media".
QString iconFromItem(const QJsonObject& item)
{
    if (isAvFlowProgramControl(item)) {
        return QStringLiteral("rectangle.connected.to.line.below");
    }
    if (isSceneProgramControl(item)) {
        return QStringLiteral("sparkles");
    }
    const QString icon = string(item.value(u"icon"));
    if (icon.contains(u"light")) {
        return QStringLiteral("lightbulb");
    }
    if (icon.contains(u"media") || icon.contains(u"tv")) {
        return QStringLiteral("tv");
    }
    if (icon.contains(u"av") || icon.contains(u"flow")) {
        return QStringLiteral("rectangle.connected.to.line.below");
    }
    if (icon.contains(u"program") || icon.contains(u"scene")) {
        return QStringLiteral("sparkles");
    }
    return QStringLiteral("slider.horizontal.3");
}

namespace {

// The list must not be empty: for an empty one both iterators are the end iterator, and reading
// through them is undefined. sensorText checks this before each call.
QString rangeText(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Readings less than 0.01 apart are shown as one number, the lowest. 21 and 21.004 give a
    // single value, while 21 and 22.5 give a range.
    if (*high - *low < 0.01) {
        return formatNumber(*low);
    }
    return formatNumber(*low) + u'-' + formatNumber(*high);
}

}  // namespace

QString sensorText(const std::vector<double>& temperatures, const std::vector<double>& humidities)
{
    // Two empty lists leave no parts and so an empty string, which roomRows takes as the sign to
    // add no sensor row.
    QStringList parts;
    if (!temperatures.empty()) {
        parts << QStringLiteral("Temperature ") + rangeText(temperatures);
    }
    if (!humidities.empty()) {
        parts << QStringLiteral("Humidity ") + rangeText(humidities) + u'%';
    }
    return parts.join(QStringLiteral("  "));
}

MenuModelContext MenuModelContext::fromUserDefaults()
{
    // One read of the defaults for all four switches.
    const QSettings defaults;
    // Only the four switches are filled in. The other members keep their defaults, meaning no
    // locally picked player, no pending or failed controls, rows for every room, and a fresh
    // search for the media devices.
    MenuModelContext context;
    context.musicSectionEnabled = sectionEnabledIn(defaults, QString::fromLatin1(tavrelSectionMusicPlayerKey), true);
    context.avFlowsSectionEnabled = sectionEnabledIn(defaults, QString::fromLatin1(tavrelSectionAVFlowsKey), true);
    context.scenesSectionEnabled = sectionEnabledIn(defaults, QString::fromLatin1(tavrelSectionScenesKey), true);
    context.appleTvSectionEnabled = sectionEnabledIn(defaults, QString::fromLatin1(tavrelSectionAppleTVKey), true);
    return context;
}

MenuRow plainRow(QString key, QString title)
{
    MenuRow row;
    row.kind = MenuRowKind::Plain;
    row.key = std::move(key);
    row.title = std::move(title);
    // MenuRow starts out enabled, so rows that are only text or lines have to be disabled
    // explicitly.
    row.enabled = false;
    return row;
}

MenuRow separatorRow(QString key)
{
    MenuRow row;
    row.kind = MenuRowKind::Separator;
    row.key = std::move(key);
    row.enabled = false;
    return row;
}

MenuRow sectionTitleRow(QString key, QString title, QString subtitle)
{
    MenuRow row;
    row.kind = MenuRowKind::SectionTitle;
    row.key = std::move(key);
    row.title = std::move(title);
    row.subtitle = std::move(subtitle);
    row.enabled = false;
    return row;
}

MenuRow actionRow(QString key, QString title, QString icon, MenuCommand command)
{
    MenuRow row;
    row.kind = MenuRowKind::Action;
    row.key = std::move(key);
    // The label must be copied before the next line moves the title away; the other way round it
    // would be taken from a moved-from string.
    row.accessibilityLabel = title;
    row.title = std::move(title);
    row.icon = std::move(icon);
    row.command = std::move(command);
    return row;
}

MenuRow toggleRow(QString key, QString title, QString icon, QString subtitle, bool isOn, bool isEnabled,
                  QString accessibilityLabel, MenuCommand command)
{
    MenuRow row;
    row.kind = MenuRowKind::Toggle;
    row.key = std::move(key);
    // An empty label means the title is read out instead. As in actionRow, this has to happen
    // before the title is moved.
    row.accessibilityLabel = accessibilityLabel.isEmpty() ? title : std::move(accessibilityLabel);
    row.title = std::move(title);
    row.icon = std::move(icon);
    row.subtitle = std::move(subtitle);
    row.isOn = isOn;
    row.enabled = isEnabled;
    row.command = std::move(command);
    return row;
}

// The row stays enabled and has no command, even when it has no children. fullMenuModel uses that
// for rooms whose rows are left out.
MenuRow submenuRow(QString key, QString title, QString icon, QString subtitle, MenuRows children)
{
    MenuRow row;
    row.kind = MenuRowKind::Submenu;
    row.key = std::move(key);
    row.title = std::move(title);
    row.icon = std::move(icon);
    row.subtitle = std::move(subtitle);
    row.children = std::move(children);
    return row;
}

MenuRow customRow(QString key, QString renderer, QString title, QJsonObject data, bool enabled)
{
    MenuRow row;
    row.kind = MenuRowKind::Custom;
    row.key = std::move(key);
    row.renderer = std::move(renderer);
    row.title = std::move(title);
    row.data = std::move(data);
    row.enabled = enabled;
    return row;
}

namespace {

void appendFooter(MenuRows& rows, bool serverReachable)
{
    rows.push_back(actionRow(QStringLiteral("footer:dashboard"), QStringLiteral("Open Corvane OS"),
                             QStringLiteral("arrow.up.right.square"),
                             MenuCommand::builtIn(MenuCommand::Type::OpenDashboard)));
    rows.push_back(actionRow(QStringLiteral("footer:settings"), QStringLiteral("Settings..."),
                             QStringLiteral("gearshape"), MenuCommand::builtIn(MenuCommand::Type::OpenSettings)));
    // Only the title depends on whether the server is reachable. Key and command stay the same, so
    // the row remains findable under one key in all three forms of the menu.
    rows.push_back(actionRow(QStringLiteral("footer:refresh"),
                             serverReachable ? QStringLiteral("Refresh") : QStringLiteral("Retry"),
                             QStringLiteral("arrow.clockwise"), MenuCommand::builtIn(MenuCommand::Type::Refresh)));
    rows.push_back(actionRow(QStringLiteral("footer:quit"), QStringLiteral("Quit"), QStringLiteral("power"),
                             MenuCommand::builtIn(MenuCommand::Type::Quit)));
}

// The keys of the rooms, in order. A room is keyed by its id, else its name;
// the characters that separate a room's key from its rows' keys ("/") and
// number repeats ("#") are escaped in them, and a key already taken by an
// earlier room gets the number of its repeat ("room:r1", "room:r1#2"), so
// every room has a key of its own that no row of another room has.
QStringList roomKeys(const JsonObjectList& rooms)
{
    QStringList keys;
    keys.reserve(rooms.size());
    QHash<QString, int> repeats;
    for (qsizetype index = 0; index < rooms.size(); ++index) {
        const QString id = string(rooms[index].value(u"id"), string(rooms[index].value(u"name")));
        QString key = QStringLiteral("room:");
        // Example: a first room with neither id nor name becomes "room:#0". No id can produce that
        // key, since a "#" inside an id is escaped. Such a key follows the position, so it changes
        // when rooms are inserted before it.
        if (id.isEmpty()) {
            // Rooms without id or name are told apart by their place.
            key += u'#' + QString::number(index);
        } else {
            key.reserve(key.size() + id.size());
            for (QChar c : id) {
                // The escape sign itself is escaped too, which keeps different ids apart: "a/b"
                // becomes "a%2Fb", while an id that already reads "a%2Fb" becomes "a%252Fb".
                if (c == u'%' || c == u'/' || c == u'#') {
                    key += u'%' + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
                } else {
                    key += c;
                }
            }
        }
        // A missing entry starts at 0, so the first room with a key counts 1 and keeps the key as
        // it is. Three rooms with id "r1" get "room:r1", "room:r1#2" and "room:r1#3". The count
        // runs in list order, so swapping two such rooms swaps their keys.
        const int repeat = ++repeats[key];
        keys.append(repeat == 1 ? key : key + u'#' + QString::number(repeat));
    }
    return keys;
}

// The rows of the room at INDEX of the state's rooms.
MenuRows roomRows(const StateDocument& state, qsizetype index, const QString& key, const MenuModelContext& context)
{
    // INDEX must be a valid room index and KEY the one roomKeys gives for it, because the keys of
    // the rows added here are built by putting "/" and a suffix after it.
    MenuRows children;
    const QJsonObject& room = state.rooms()[index];
    const JsonObjectList devices = state.devices(index);
    for (const QJsonObject& device : devices) {
        appendDeviceRows(children, device, key, context);
    }
    // This looks at the device list, not at the rows appended for it, so the line stands for a
    // room without devices only.
    if (devices.isEmpty()) {
        children.push_back(plainRow(key + QStringLiteral("/empty"), QStringLiteral("No devices")));
    }
    const QJsonValue sensors = room.value(u"sensors");
    if (sensors.isObject()) {
        const QString text = sensorText(numberArray(sensors.toObject().value(u"temperatures")),
                                        numberArray(sensors.toObject().value(u"humidities")));
        // Separator and readings are added together or not at all, so a room without readings
        // doesn't end in a bare line.
        if (!text.isEmpty()) {
            children.push_back(separatorRow(key + QStringLiteral("/sep:sensors")));
            // An action row without a command: it stays enabled and carries an icon, unlike a
            // plain row, but names nothing to run.
            children.push_back(actionRow(key + QStringLiteral("/sensors"), text,
                                         QStringLiteral("thermometer.medium"), MenuCommand::none()));
        }
    }
    return children;
}

}  // namespace

MenuRows loadingMenuModel(const QString& message)
{
    MenuRows rows;
    rows.push_back(plainRow(QStringLiteral("status:message"), message));
    rows.push_back(separatorRow(QStringLiteral("sep:status")));
    appendFooter(rows, false);
    return rows;
}

MenuRows offlineMenuModel(const QString& message)
{
    MenuRows rows;
    rows.push_back(plainRow(QStringLiteral("status:offline"), QStringLiteral("Corvane OS is not reachable")));
    // The same key as the message line of the loading form, so code that looks the row up by key
    // finds it in both.
    rows.push_back(plainRow(QStringLiteral("status:message"), message));
    rows.push_back(separatorRow(QStringLiteral("sep:status")));
    appendFooter(rows, false);
    return rows;
}

QJsonObject effectiveMusicPlayer(const QJsonObject& musicPlayer, const std::optional<QString>& localActivePlayerId)
{
    // QJsonObject shares its data until it is changed, so the paths that return early do not
    // duplicate the player list.
    QJsonObject copy = musicPlayer;
    if (!localActivePlayerId) {
        return copy;
    }
    // As array() reads the list (one element that is no object: no players),
    // without a copy of every player: only those before the chosen one are read.
    // (Each element is looked at where it stands, not copied out.)
    std::optional<QJsonObject> chosen;
    const QJsonArray players = copy.value(u"players").toArray();
    // The loop goes on after a match because an element that is no object, even a later one, voids
    // the whole list and leaves "activePlayer" as the hub sent it.
    for (const QJsonValueConstRef player : players) {
        if (!player.isObject()) {
            return copy;
        }
        // The first player with the id wins; later ones with the same id are not considered.
        if (!chosen && string(player.toObject().value(u"id")) == *localActivePlayerId) {
            chosen = player.toObject();
        }
    }
    // If the picked id is not in the list, for instance because that player is gone, the hub's own
    // "activePlayer" stays in place.
    if (chosen) {
        copy.insert(QStringLiteral("activePlayer"), *chosen);
    }
    return copy;
}

std::vector<StateDocument::DevicePosition> topLevelMediaDevicePositions(const StateDocument& state)
{
    std::vector<StateDocument::DevicePosition> positions;
    std::set<QString> seen;
    // Most devices are plainly neither: their text names no media kind and
    // no app support, and they are not read whole.
    using Member = StateDocument::DeviceMember;
    // Each way to qualify below has a word here: kind "media", the "apps" capability, "appleTv"
    // through "apple", and the identity texts through "apple" or "atv". If offersApps learns a new
    // test, its word must be added here and in devicesOfferingAppsBesidesNameAndKind, or devices
    // that match by it alone may never be looked at.
    const auto& candidates = state.devicesThatMayMention({QLatin1StringView("media"), QLatin1StringView("apps"),
                                                          QLatin1StringView("apple"), QLatin1StringView("atv")});
    for (const StateDocument::DevicePosition& at : candidates) {
        const QJsonObject device = state.device(at.room, at.index);
        // The kind is compared first, so the members of a media device are not searched for app
        // support.
        if (!state.deviceTextIs(at.room, at.index, Member::Kind, QLatin1StringView("media"))
            && !supportsDeviceApps(device)) {
            continue;
        }
        // Only devices that passed the test above are recorded, so a lamp with id "x" does not
        // keep out a later media device with id "x". Ids and fallback names share one set: a
        // device with id "Den" also keeps out a later one that has no id and is named "Den".
        const QString key = string(device.value(u"id"), string(device.value(u"name")));
        if (key.isEmpty() || !seen.insert(key).second) {
            continue;
        }
        positions.push_back(at);
    }
    return positions;
}

namespace {

JsonObjectList devicesAt(const StateDocument& state, const std::vector<StateDocument::DevicePosition>& positions)
{
    JsonObjectList devices;
    devices.reserve(static_cast<qsizetype>(positions.size()));
    const qsizetype rooms = state.rooms().size();
    for (const StateDocument::DevicePosition& at : positions) {
        // The places may come from an earlier build, so those outside the present rooms and
        // devices are dropped and the result can be shorter than the list of places. A place that
        // is in range is taken without checking that the same device is still there; the caller
        // has to pass places that fit the state's structure.
        if (at.room >= 0 && at.room < rooms && at.index >= 0 && at.index < state.deviceCount(at.room)) {
            devices.push_back(state.device(at.room, at.index));
        }
    }
    return devices;
}

}  // namespace

JsonObjectList topLevelMediaDevices(const StateDocument& state)
{
    return devicesAt(state, topLevelMediaDevicePositions(state));
}

std::optional<MenuRows> roomRowsModel(const StateDocument& state, const QString& wanted,
                                      const MenuModelContext& context)
{
    // The keys of all rooms are computed even though one is wanted, since a repeat number depends
    // on the rooms before it. The filter includeRoomRows is not asked here, so a room that
    // fullMenuModel left empty can be filled through this function.
    const qsizetype index = roomKeys(state.rooms()).indexOf(wanted);
    if (index < 0) {
        return std::nullopt;
    }
    return roomRows(state, index, wanted, context);
}

// Sections are added in display order: pinned items, music, media devices, rooms, AV flows,
// scenes, footer. Each of the first three brings its own closing separator, so a section that is
// left out leaves no stray line.
MenuRows fullMenuModel(const StateDocument& state, const MenuModelContext& context)
{
    MenuRows rows;

    const JsonObjectList pinned = array(state.value(u"pinned"));
    if (!pinned.isEmpty()) {
        for (const QJsonObject& item : pinned) {
            rows.push_back(pinnedRow(item, context));
        }
        rows.push_back(separatorRow(QStringLiteral("sep:pinned")));
    }

    const QJsonValue musicValue = state.value(u"musicPlayer");
    // Three things must hold: the section is switched on, the state has a music player object, and
    // that object says it is available. A missing "available" counts as no.
    if (context.musicSectionEnabled && musicValue.isObject()
        && boolValue(musicValue.toObject().value(u"available"), false)) {
        MenuRow music;
        music.kind = MenuRowKind::Custom;
        music.key = QStringLiteral("music");
        music.renderer = QStringLiteral("musicPlayer");
        music.title = QStringLiteral("Music");
        music.data = effectiveMusicPlayer(musicValue.toObject(), context.localActiveMusicPlayerId);
        rows.push_back(std::move(music));
        rows.push_back(separatorRow(QStringLiteral("sep:music")));
    }

    // A list that is set but empty means there are no media devices and starts no search; only an
    // unset one does.
    const JsonObjectList media = context.topLevelMediaAt ? devicesAt(state, *context.topLevelMediaAt)
                                                         : topLevelMediaDevices(state);
    if (!media.isEmpty()) {
        for (const QJsonObject& device : media) {
            // Rows get "media" as their parent key where roomRows passes the room's key, because
            // the same device can appear both here and in its room.
            appendDeviceRows(rows, device, QStringLiteral("media"), context);
        }
        rows.push_back(separatorRow(QStringLiteral("sep:media")));
    }

    // A section that is switched off yields an empty list, so the checks below treat "off" and
    // "nothing there" alike.
    const JsonObjectList avFlows = context.avFlowsSectionEnabled ? macControlAvFlows(state) : JsonObjectList{};
    const JsonObjectList scenes = context.scenesSectionEnabled ? macControlProgramScenes(state) : JsonObjectList{};
    const JsonObjectList& rooms = state.rooms();

    if (!rooms.isEmpty()) {
        rows.push_back(sectionTitleRow(QStringLiteral("rooms"), QStringLiteral("Rooms")));
        const QStringList keys = roomKeys(rooms);
        for (qsizetype index = 0; index < rooms.size(); ++index) {
            const QJsonObject& room = rooms[index];
            const QString& key = keys[index];
            MenuRows children;
            // A room that is filtered out keeps its row, with the same key, title and place, so
            // the top level has the same shape with or without the filter. Only the children are
            // missing, and an empty submenu here does not mean that the room has no devices.
            if (context.includeRoomRows && !context.includeRoomRows(key)) {
                rows.push_back(submenuRow(key, string(room.value(u"name"), QStringLiteral("Room")),
                                          QStringLiteral("house"), {}, {}));
                continue;
            }
            children = roomRows(state, index, key, context);
            rows.push_back(submenuRow(key, string(room.value(u"name"), QStringLiteral("Room")),
                                      QStringLiteral("house"), {}, std::move(children)));
        }
        // The line is needed only if a program section follows. Otherwise the footer's separator
        // comes next and there would be two in a row.
        if (!avFlows.isEmpty() || !scenes.isEmpty()) {
            rows.push_back(separatorRow(QStringLiteral("sep:rooms")));
        }
    }

    // Pinned, music and media rows do not count here, so this line can appear below them. It also
    // keeps the footer's separator from directly following the separator of one of those sections.
    if (rooms.isEmpty() && avFlows.isEmpty() && scenes.isEmpty()) {
        rows.push_back(plainRow(QStringLiteral("empty"), QStringLiteral("No Mac quick controls configured")));
    }
    if (!avFlows.isEmpty()) {
        rows.push_back(programSectionRow(ProgramSection::AvFlows, avFlows, context));
    }
    if (!scenes.isEmpty()) {
        rows.push_back(programSectionRow(ProgramSection::Scenes, scenes, context));
    }

    rows.push_back(separatorRow(QStringLiteral("sep:footer")));
    appendFooter(rows, true);
    return rows;
}

namespace {

// Whether one identity text names an Apple TV.
bool isAppleTvIdentity(const QJsonValue& value)
{
    // Every match needs "apple" or "atv" in the text; most names have neither.
    // Numbers, booleans and null never do, so they skip the text conversion.
    if (value.isDouble() || value.isBool() || value.isNull() || value.isUndefined()) {
        return false;
    }
    const QString text = string(value);
    if (!text.contains(u"apple", Qt::CaseInsensitive) && !text.contains(u"atv", Qt::CaseInsensitive)) {
        return false;
    }
    const QString normalised = token(text);
    // "atv" counts only at the start of the normalised text, while "appletv" may stand anywhere in
    // it: "atv_den" and "den_appletv" match, "den_atv" does not.
    return !normalised.isEmpty()
           && (normalised == u"apple_tv" || normalised.contains(u"appletv") || normalised.startsWith(u"atv"));
}

// Calls VISIT with the value of every member of OBJECT named in KEYS, in one
// pass over the object (looking each key up would scan it once per key).
template <std::size_t N, typename Visit>
void forMembers(const QJsonObject& object, const char16_t* const (&keys)[N], Visit visit)
{
    // Members come in the object's own order, not in that of KEYS, and absent ones cause no call.
    // Visitors therefore must not rely on one member being seen before another, and they cannot
    // end the pass early.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        for (const char16_t* key : keys) {
            if (name == QStringView(key)) {
                visit(name, it.value());
                break;
            }
        }
    }
}

// Whether DEVICE offers apps; BYNAMEANDKIND: also by its "name" and "kind".
bool offersApps(const QJsonObject& device, bool byNameAndKind)
{
    // The search goes from the device's own members to its "state" and then to the "extras" in it,
    // each level only if the one before found nothing. A device with no sign of its own but an
    // Apple TV name under state.extras.platform is found at the third level.
    bool found = false;
    QJsonValue stateValue;
    auto visit = [&](const QString& name, const QJsonValue& value) {
        // Needed for the result, not just for speed: the branches below assign to found, so a
        // later member that does not match would otherwise turn a hit back into false.
        if (found) {
            return;
        }
        if (name == u"capabilities") {
            const QJsonObject capabilities = object(value);
            found = boolValue(capabilities.value(u"apps"), false) || boolValue(capabilities.value(u"appleTv"), false);
        } else if (name == u"state") {
            // Only set aside here, because members checked later in this pass may settle the
            // question without opening the state.
            stateValue = value;
        } else {
            // Reached by the identity texts only, since forMembers passes on just the names in the
            // key list. A name added to a list without a branch of its own is read as an identity
            // text.
            found = isAppleTvIdentity(value);
        }
    };
    static const char16_t* const deviceKeys[] = {u"capabilities", u"driverKey", u"name", u"kind", u"state"};
    // Leaves out "name" and "kind", so a device that is merely called "Apple TV" does not count
    // when this list is used.
    static const char16_t* const otherKeys[] = {u"capabilities", u"driverKey", u"state"};
    if (byNameAndKind) {
        forMembers(device, deviceKeys, visit);
    } else {
        forMembers(device, otherKeys, visit);
    }
    if (found || !stateValue.isObject()) {
        return found;
    }
    QJsonValue extrasValue;
    static const char16_t* const stateKeys[] = {u"driverKey", u"type",  u"deviceType", u"domain",
                                                u"manufacturer", u"brand", u"extras"};
    forMembers(stateValue.toObject(), stateKeys, [&](const QString& name, const QJsonValue& value) {
        if (found) {
            return;
        }
        if (name == u"extras") {
            extrasValue = value;
        } else {
            found = isAppleTvIdentity(value);
        }
    });
    // When nothing was found and there is no "extras" object, found is still false, so this one
    // return serves both outcomes.
    if (found || !extrasValue.isObject()) {
        return found;
    }
    static const char16_t* const extrasKeys[] = {u"driverKey", u"platform"};
    forMembers(extrasValue.toObject(), extrasKeys, [&](const QString&, const QJsonValue& value) {
        found = found || isAppleTvIdentity(value);
    });
    return found;
}

}  // namespace

bool supportsDeviceApps(const QJsonObject& device)
{
    return offersApps(device, true);
}

std::vector<StateDocument::DevicePosition> devicesOfferingAppsBesidesNameAndKind(const StateDocument& state)
{
    std::vector<StateDocument::DevicePosition> positions;
    // (The words of the top-level scan: one reading of the text serves both.)
    for (const StateDocument::DevicePosition& at : state.devicesThatMayMention(
             {QLatin1StringView("media"), QLatin1StringView("apps"), QLatin1StringView("apple"),
              QLatin1StringView("atv")})) {
        // The word "media" also lets through devices that offer no apps, and they are dropped
        // here. Unlike the top-level list, this one keeps repeated ids and nameless devices.
        if (offersApps(state.device(at.room, at.index), false)) {
            positions.push_back(at);
        }
    }
    return positions;
}

bool isRoomKey(const QString& key)
{
    // Testing for "/" is enough because roomKeys escapes it inside ids: "room:a%2Fb" is a room,
    // "room:r1/sensors" a row within one. Only the form is checked, not whether such a room
    // exists.
    return key.startsWith(u"room:") && !key.contains(u'/');
}

// Searches depth first, each row before its children, and returns the first match. The pointer
// refers into ROWS, so it is valid only as long as that tree is neither changed nor destroyed.
const MenuRow* findRow(const MenuRows& rows, const QString& key)
{
    for (const MenuRow& row : rows) {
        if (row.key == key) {
            return &row;
        }
        if (const MenuRow* found = findRow(row.children, key)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace corvane::menubar
