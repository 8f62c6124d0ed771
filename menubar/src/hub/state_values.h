// Reading the hub state document.
//
// The hub sends the whole home as one JSON object. Every key is optional and
// any key may hold the wrong kind of value, so readers never index the
// document directly: they go through these functions, which say what a
// missing or odd value stands for. All of them are pure, never fail, never
// log, keep no state and may be called from any thread.
//
// A "value" is a QJsonValue that may be absent (QJsonValue::Undefined, which
// is what QJsonObject::value() gives for a missing key). Numbers that are not
// finite count as absent.
#pragma once

#include "hub/hub_error.h"
#include "hub/state_document.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::menubar {


// Text of a value: an absent value gives the fallback; a string gives itself
// (an empty string stays empty); a number its decimal text (whole numbers
// without a fraction: 21.0 gives "21"); a boolean "1" or "0"; null "<null>";
// an array or object its compact JSON text.
QString string(const QJsonValue& value, const QString& fallback = {});
// string(VALUE), or none when it is absent (where string() gives its fallback).
std::optional<QString> optionalString(const QJsonValue& value);

// Text of an identifier from the hub (an id, a target, a URL key): a string
// gives itself, a number its decimal text; null, booleans, arrays and objects
// are no identifier and give the empty text; only an absent value gives the
// fallback. An empty identifier names nothing, so nothing is sent for it.
QString idText(const QJsonValue& value, const QString& fallback = {});

// Flag of a value: a boolean gives itself; a string is true when lower-cased
// it is "1", "true", "yes" or "on" and false otherwise; a number is true when
// non-zero; anything else (absent, null, array, object) gives the fallback.
// (Named boolValue because `bool` is a C++ keyword.)
bool boolValue(const QJsonValue& value, bool fallback);

// Tri-state flag: null or absent give none; booleans themselves; numbers
// non-zero; strings "1"/"true"/"yes"/"on" true, "0"/"false"/"no"/"off" false
// (lower-cased, not trimmed), any other text none; arrays and objects none.
std::optional<bool> optionalBool(const QJsonValue& value);

// The value as a list of objects when it is an array of objects only;
// otherwise (one element of another kind included) the empty list.
JsonObjectList array(const QJsonValue& value);

// The value when it is an object, else the empty object.
QJsonObject object(const QJsonValue& value);

// Identifier of a control item: the text of "id" when present (even empty),
// else the text of "programId" when present, else "".
QString controlId(const QJsonObject& item);

// Title of a control item: text of "label" when present, else of "name" when
// present, else the fallback.
QString controlTitle(const QJsonObject& item, const QString& fallback = {});

// Whether an item is an AV flow: one of "programBuilderType", "builderType",
// "icon", lower-cased with "-" and " " turned into "_", equals "av_flow",
// "avflow" or "program_flow".
bool isAvFlowProgramControl(const QJsonObject& item);
// Whether VALUE, read from one of those three fields, names an AV flow.
bool isAvFlowWord(const QJsonValue& value);

// Whether an item is a scene: not an AV flow, and one of the three texts above
// contains "scene" or the item has a "scene" object.
bool isSceneProgramControl(const QJsonObject& item);

// The AV flows of a state: "avFlows" when not empty, else the AV-flow items of
// "programs" in their order.
JsonObjectList macControlAvFlows(const StateDocument& state);

// The scenes of a state: "programScenes" (or "scenes" when that is empty)
// followed by the non-AV-flow "programs", keeping the first item per key
// ("programId" when not empty, else "id") and dropping items without a key.
JsonObjectList macControlProgramScenes(const StateDocument& state);

struct AutomationToggleState {
    bool isOn = false;
    bool reversible = false;
    friend bool operator==(const AutomationToggleState&, const AutomationToggleState&) = default;
};

// None for an item that is not an AV flow; for an AV flow with a capable
// "toggle": its "isOn" (none counting as off), reversible; else for one with a
// reversible "scene": its "active", reversible; else none.
std::optional<AutomationToggleState> programAutomationToggleState(const QJsonObject& item);

// "Active" or "Inactive" from the item's "scene" "active" tri-state; none
// when there is no "scene" object or the value does not read.
std::optional<QString> automationStatusText(const QJsonObject& item);

// "Run <title or Automation> AV Flow" for an AV flow, "Run <title> scene" otherwise.
QString runAutomationAccessibilityLabel(const QJsonObject& item);

// Symbol name of a music output: "checkmark.circle.fill" when active, else
// "airplayaudio", "laptopcomputer", "speaker.2" or "speaker.wave.2".
QString musicOutputIconName(const QJsonObject& player, bool isActive);

// Spoken description of a music output: "Active output"/"Output", the label
// (fallback "Music Player"), "providerLabel", "subtitle", "qualityLabel";
// empty and repeated parts (compared trimmed and lower-cased) left out;
// joined with ", ".
QString musicOutputAccessibilityText(const QJsonObject& player, bool isActive);

// Whether an error is a cancellation (code -999 of the URL-loading domain).
bool isCancellationError(const HubError& error);

struct CommandFailurePresentation {
    QString title;
    QString detail;
    friend bool operator==(const CommandFailurePresentation&, const CommandFailurePresentation&) = default;
};

// The title and detail of the alert for a failed command, chosen by phrases in
// the lower-cased description; "Command failed" with the description as it
// was when no phrase matches.
CommandFailurePresentation commandFailurePresentation(const HubError& error);
CommandFailurePresentation commandFailurePresentation(const QString& description);

// Locale-independent number helpers shared by the readers above.
// A finite JSON number, else none (absent, other kinds, non-finite).
std::optional<double> finiteNumber(const QJsonValue& value);
// Decimal text of a finite number: whole values without a fraction ("21"),
// others in the shortest form that reads back to the same value ("0.5").
// Always uses "." whatever the user's locale.
QString formatNumberText(double value);

// Readers shared by the menu and the panels.

// A number read from a state value: JSON numbers (finite only) and texts that
// parse whole as a number; anything else gives none.
std::optional<double> optionalDouble(const QJsonValue& value);
// Display text of a number: whole numbers (within 0.01) without a fraction,
// others with one decimal ("7.0", "21.4").
QString formatNumber(double value);
// Trimmed, lower-cased, every run outside a-z and 0-9 turned into one "_",
// "_" trimmed at both ends: the one normalisation of names in the menu.
QString token(const QString& text);
// The non-empty texts of a list (numbers as their decimal text).
QStringList stringArray(const QJsonValue& value);
// Every word's first letter upper-case, the rest lower-case ("AUTO" -> "Auto").
QString capitalizedWords(const QString& text);

}  // namespace corvane::menubar
