// The status menu as data.
//
// A state document becomes a tree of row descriptions with stable keys. The
// tree decides everything a person sees (which sections, which rows, in which
// order, with which titles, icons and switch positions); MenuBuilder only turns
// it into widgets. Nothing here needs a display, so the content of the menu is
// tested and measured without one.
#pragma once

#include "hub/state_values.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace corvane::menubar {

// User-defaults keys of the menu's section switches (all on when absent) and
// of the notch panel switch (off when absent).
inline constexpr const char* tavrelSectionMusicPlayerKey = "CorvaneMenuBarSectionMusicPlayer";
inline constexpr const char* tavrelSectionAVFlowsKey = "CorvaneMenuBarSectionAVFlows";
inline constexpr const char* tavrelSectionScenesKey = "CorvaneMenuBarSectionScenes";
inline constexpr const char* tavrelSectionAppleTVKey = "CorvaneMenuBarSectionAppleTV";
inline constexpr const char* tavrelNotchEnabledKey = "CorvaneMenuBarNotchEnabled";

// The switch stored under KEY in the user defaults, or FALLBACK when none is stored.
bool tavrelSectionEnabled(const QString& key, bool fallback = true);

// The numbers of a list, elements that are not numbers dropped.
std::vector<double> numberArray(const QJsonValue& value);
// Symbol name for a control item.
QString iconFromItem(const QJsonObject& item);
// "Temperature 21-22.5  Humidity 40%" for a room's sensors; empty when the
// room reports no readings.
QString sensorText(const std::vector<double>& temperatures, const std::vector<double>& humidities);

enum class MenuRowKind {
    Plain,         // a disabled line of text
    Separator,
    SectionTitle,  // bold heading, optional subtitle
    Action,        // clickable row with icon and title
    Toggle,        // icon, title, optional subtitle and a switch
    Submenu,       // icon, title, optional subtitle, chevron; children form the submenu
    Custom,        // drawn by a renderer registered under `renderer` (light row, music, ...)
};

// What a row does when used. Footer commands are built in; everything else is
// named (e.g. "runItem", "switchPower") and dispatched to the handler that the
// row's own source registers on MenuBuilder.
struct MenuCommand {
    enum class Type { None, OpenDashboard, OpenSettings, Refresh, Quit, Named };
    Type type = Type::None;
    QString name;          // for Named
    QJsonObject payload;   // the item, device or command the row acts on

    static MenuCommand none() { return {}; }
    static MenuCommand builtIn(Type type) { return {type, {}, {}}; }
    static MenuCommand named(QString name, QJsonObject payload = {})
    {
        return {Type::Named, std::move(name), std::move(payload)};
    }
    friend bool operator==(const MenuCommand&, const MenuCommand&) = default;
};

struct MenuRow {
    MenuRowKind kind = MenuRowKind::Plain;
    QString key;             // stable across builds of the same structure
    QString title;
    QString subtitle;        // empty: none
    QString icon;            // symbol name; empty: none
    QString accessibilityLabel;
    bool enabled = true;
    bool isOn = false;       // Toggle
    MenuCommand command;     // Action: on click; Toggle: on switch (payload gets "isOn")
    QString renderer;        // Custom
    QJsonObject data;        // Custom: what the renderer draws from
    std::vector<MenuRow> children;  // Submenu

    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

using MenuRows = std::vector<MenuRow>;

// Everything besides the state that decides the menu's content.
struct MenuModelContext {
    bool musicSectionEnabled = true;
    bool avFlowsSectionEnabled = true;
    bool scenesSectionEnabled = true;
    bool appleTvSectionEnabled = true;
    std::optional<QString> localActiveMusicPlayerId;
    QSet<QString> pendingControlIds;
    std::map<QString, QString> failedControlMessages;
    // When set, only rooms it accepts (by key) get their device and sensor
    // rows; the others get an empty submenu. Updates in place use it to skip
    // rooms whose submenu was never drawn.
    std::function<bool(const QString& roomKey)> includeRoomRows;
    // When set, the media devices listed at the top are the devices at these
    // places (those of the last full build: the same structure keeps its
    // devices where they were) instead of being looked for among all devices.
    std::optional<std::vector<StateDocument::DevicePosition>> topLevelMediaAt;

    // Reads the four section switches from the user defaults.
    static MenuModelContext fromUserDefaults();
};

// Row constructors shared by the sections and their row sources.
MenuRow plainRow(QString key, QString title);
MenuRow separatorRow(QString key);
MenuRow sectionTitleRow(QString key, QString title, QString subtitle = {});
MenuRow actionRow(QString key, QString title, QString icon, MenuCommand command);
MenuRow toggleRow(QString key, QString title, QString icon, QString subtitle, bool isOn, bool isEnabled,
                  QString accessibilityLabel, MenuCommand command);
MenuRow submenuRow(QString key, QString title, QString icon, QString subtitle, MenuRows children);
MenuRow customRow(QString key, QString renderer, QString title, QJsonObject data, bool enabled = true);

// The three forms of the menu.
MenuRows loadingMenuModel(const QString& message = QStringLiteral("Loading Corvane OS..."));
MenuRows offlineMenuModel(const QString& message);
MenuRows fullMenuModel(const StateDocument& state, const MenuModelContext& context);
// The rows of one room's submenu (the room keyed ROOMKEY in the full model);
// none when the state has no such room.
std::optional<MenuRows> roomRowsModel(const StateDocument& state, const QString& roomKey,
                                      const MenuModelContext& context);

// The "musicPlayer" object as the music section sees it: with the player the
// user picked locally put in place of "activePlayer" while the hub catches up.
QJsonObject effectiveMusicPlayer(const QJsonObject& musicPlayer, const std::optional<QString>& localActivePlayerId);

// Media devices listed at the top of the menu (kind "media" or offering apps),
// first of each id (else name) only, nameless ones left out.
JsonObjectList topLevelMediaDevices(const StateDocument& state);
// Where those devices are in the state.
std::vector<StateDocument::DevicePosition> topLevelMediaDevicePositions(const StateDocument& state);

// Whether a device offers an app list (capabilities, or an Apple-TV-like identity).
bool supportsDeviceApps(const QJsonObject& device);
// Where the devices are that offer apps by something other than their name
// and kind (capabilities, driver, the state's identity texts): with the ids,
// names and kinds of all devices, what decides the media devices at the top.
std::vector<StateDocument::DevicePosition> devicesOfferingAppsBesidesNameAndKind(const StateDocument& state);

// Whether KEY is the key of a room's submenu row (not of a row inside a room).
bool isRoomKey(const QString& key);

// Finds a row by key anywhere in the tree; null when absent.
const MenuRow* findRow(const MenuRows& rows, const QString& key);

}  // namespace corvane::menubar
