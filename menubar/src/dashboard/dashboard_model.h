// What the dashboard panel shows, decided without a display.
//
// The panel is a header, a tab bar, a search bar, the rows of the selected
// tab and a footer. Everything that depends on the hub's state document, the
// search text and the run marks is computed here: the tab counts, the search
// tests, the list of rows of each tab with their heights, the content of each
// row (texts, symbols, which control, its range) and the payloads the
// controls send. The view controller only turns these into widgets and
// requests.
#pragma once

#include "hub/state_values.h"

#include <QColor>
#include <QRect>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace corvane::menubar {

inline constexpr int kDashboardPanelWidth = 420;
inline constexpr int kDashboardMinimumHeight = 640;

// Tab identifiers; any other selected value shows the Devices content.
inline const QString kDashboardDevicesTab = QStringLiteral("devices");
inline const QString kDashboardMusicTab = QStringLiteral("music");
inline const QString kDashboardProgramsTab = QStringLiteral("programs");

struct DashboardTab {
    QString identifier;
    QString title;
    QString symbol;
    int count = 0;
    friend bool operator==(const DashboardTab&, const DashboardTab&) = default;
};

// The three tabs in order with their counts: devices over all rooms, music
// players, distinct automation keys. The search and the local choice of
// player do not change them.
std::vector<DashboardTab> dashboardTabs(const StateDocument& state);
// "Devices 12".
QString dashboardTabTitle(const DashboardTab& tab);

// The search field's placeholder for the selected tab.
QString dashboardSearchPlaceholder(const QString& selectedTab);

// The general search test: an empty (or blank) query matches; otherwise the
// lower-cased "name label room kind title subtitle" must contain the query
// lower-cased, as typed.
bool dashboardMatchesSearch(const QJsonObject& object, const QString& query);
// The automations' test: blank query, or the lower-cased "label" contains the
// query lower-cased, as typed.
bool dashboardLabelMatches(const QJsonObject& item, const QString& query);

// The marks the controller keeps per control item id.
struct DashboardMarks {
    QSet<QString> pendingControlIds;
    std::map<QString, QString> failedControlMessages;
};

// Badge colours by role (resolved against the appearance by the view).
enum class DashboardColor { Blue, Green, Yellow, Teal, Indigo, Orange, Purple };

// --- Automations and item rows ---------------------------------------------

struct ItemRowContent {
    enum class Control { Toggle, Run };

    QString key;  // controlId of the item
    QString title;
    std::optional<QString> status;  // "Running...", "Failed", "Active", "Inactive"
    bool failed = false;            // status shown in red
    int height = 42;
    QString symbol;
    Control control = Control::Run;
    bool isOn = false;
    bool enabled = true;
    QString accessibilityLabel;
};

ItemRowContent itemRowContent(const QJsonObject& item, const DashboardMarks& marks);
// The badge symbol of an item row (case-sensitive tests on "icon").
QString itemRowSymbol(const QJsonObject& item);

// --- Devices -----------------------------------------------------------------

struct DeviceRowContent {
    enum class Control { None, Power, Run };

    QString kind;
    QString symbol;
    DashboardColor color = DashboardColor::Blue;
    double baseAlpha = 0.14;
    QString name;
    QString subtitle;                  // empty: no subtitle label
    std::optional<QString> valueText;  // "21°", "55%"
    Control control = Control::None;
    bool isOn = false;
    bool enabled = true;
    QString onItemId;   // strict ids; empty sends nothing
    QString offItemId;
    QString accessibilityLabel;  // "<name> power" or "Run <name>"
    QJsonObject runItem;         // the first of "items" for Control::Run
};

DeviceRowContent deviceRowContent(const QJsonObject& device, const QSet<QString>& pendingControlIds);

// A slider's range read from a control object. Missing or non-finite bounds
// take the fallbacks, bounds given the wrong way round are put in order, and
// the value (else the minimum) is kept inside the range.
struct LevelRange {
    double value = 0;
    double min = 0;
    double max = 100;
    friend bool operator==(const LevelRange&, const LevelRange&) = default;
};
LevelRange dashboardLevelRange(const QJsonObject& control, double fallbackMin, double fallbackMax);

// The brightness slider's payload: {KEY: x, "level": x, "value": x}, x the
// value rounded to a whole number (halves away from zero).
QJsonObject dashboardLevelPayload(const QString& payloadKey, double value);

struct LightColorContent {
    QString colorCommand;        // empty: no colour well
    QColor wellColor;            // hue (fallback 38), saturation (fallback 85)
    QString warmthCommand;       // empty: no warmth slider
    LevelRange warmth;           // fallbacks 153 to 500
};
// BRIGHTNESS is the HSV brightness of the well's colour (0.7 dark, 1.0 light).
LightColorContent lightColorContent(const QJsonObject& device, double brightness);

struct ClimateModeContent {
    QStringList modes;   // as the hub sent them, the first four
    QStringList labels;  // capitalised
    int selected = -1;   // none matches: -1
    QString command;
    QString accessibilityLabel;
};
std::optional<ClimateModeContent> climateModeContent(const QJsonObject& device, const QJsonObject& climate);

struct ClimateTemperatureContent {
    double value = 22;
    double min = 5;
    double max = 35;
    double step = 0.5;
    QString command;
    QString accessibilityLabel;
};
// None without a "targetCommand". The range is put in order, the value kept
// inside it, and a step of 0 or less (or none) is 0.5.
std::optional<ClimateTemperatureContent> climateTemperatureContent(const QJsonObject& device,
                                                                   const QJsonObject& climate);
QJsonObject climateTemperaturePayload(double temperature);

// The text of a sensor's or a level's reading in the summary row.
std::optional<QString> deviceValueText(const QJsonObject& device);

// --- Music ----------------------------------------------------------------------

// The now-playing row's title ("title", else "label", else "Music") and
// detail (the first two non-empty of "subtitle", "label", "qualityLabel"
// joined by two spaces, else "label", else "Music").
QString musicNowPlayingTitle(const QJsonObject& player);
QString musicNowPlayingDetail(const QJsonObject& player);

struct MusicTransportButton {
    QString symbol;
    QString action;
    QRect frame;  // bottom-left origin inside the row
    bool emphasized = false;
    friend bool operator==(const MusicTransportButton&, const MusicTransportButton&) = default;
};
// Previous, play or pause (by "playback"), next.
std::vector<MusicTransportButton> musicTransportButtons(const QJsonObject& player);
// "Previous Living Room": the action capitalised and the player's label.
QString musicButtonAccessibilityLabel(const QString& action, const QJsonObject& player);

// The volume slider's payload: {"volume": value rounded, halves away from zero, within 0 to 100}.
QJsonObject musicVolumePayload(double value);
// The volume slider's value: the player's "volume" within 0 to 100, 0 when it is no number.
double musicVolumeValue(const QJsonObject& player);

// --- Rows of a tab ------------------------------------------------------------

enum class DashboardRowKind {
    SectionHeader,       // title, count
    Message,             // title, subtitle
    Item,                // object: the control item
    Device,              // object: the device
    BrightnessSlider,    // object: the device, detail: the brightness object
    LightColor,          // object: the device
    ClimateMode,         // object: the device, detail: the climate object
    ClimateTemperature,  // object: the device, detail: the climate object
    MusicNowPlaying,     // object: the active player
    MusicTransport,      // object: the active player
    MusicVolume,         // object: the active player
    MusicOutput,         // object: the player, detail: the route source, active
};

struct DashboardRow {
    DashboardRowKind kind = DashboardRowKind::Message;
    int height = 0;
    QString title;
    QString subtitle;
    std::optional<int> count;
    QJsonObject object;
    QJsonObject detail;
    bool active = false;
};

using DashboardRows = std::vector<DashboardRow>;

struct DashboardContext {
    const StateDocument& state;
    const QString& query;
    const DashboardMarks& marks;
};

DashboardRows dashboardProgramRows(const DashboardContext& context);
DashboardRows dashboardDeviceRows(const DashboardContext& context);

// The height of a row of each kind (item rows depend on their status).
int dashboardRowHeight(DashboardRowKind kind);

// The message rows' texts.
DashboardRow dashboardMessageRow(const QString& title, const QString& subtitle = {});
DashboardRow dashboardSectionRow(const QString& title, std::optional<int> count = std::nullopt);

}  // namespace corvane::menubar
