/*
 * Reads loosely typed members of the hub's state as text, numbers, flags and object lists, and
 * derives from them the lists, labels, icons and failure messages shown for controls. Most readers
 * first ask isAbsent, then convert by JSON type, so one field may arrive as a number, a flag or a
 * text. The flow and scene functions stand on these readers: a program is first judged by its
 * classification fields, then sorted into the flow list or the scene list. No state is kept
 * between calls, and bad input gives a fallback, an empty value or nullopt.
 */
#include "hub/state_values.h"

#include <QJsonDocument>
#include <QSet>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace corvane::menubar {

namespace {

// Entries must be lower case, because isOneOf compares exactly and its callers lower-case the text
// first. Both tables must also keep four entries to fit its array parameter.
const QString kTrueWords[] = {QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"),
                              QStringLiteral("on")};
const QString kFalseWords[] = {QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("no"),
                               QStringLiteral("off")};

bool isOneOf(const QString& text, const QString (&words)[4])
{
    for (const QString& word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// A value that is absent for our readers: missing, or a number that is not finite.
bool isAbsent(const QJsonValue& value)
{
    // JSON null is not absent here: string() turns it into a text of its own, while boolValue()
    // gives the fallback for it.
    if (value.isUndefined()) {
        return true;
    }
    return value.isDouble() && !std::isfinite(value.toDouble());
}

// The three classification fields, lower-cased with "-" and " " as "_".
std::array<QString, 3> classificationTexts(const QJsonObject& item)
{
    std::array<QString, 3> texts;
    const char* keys[] = {"programBuilderType", "builderType", "icon"};
    for (int i = 0; i < 3; ++i) {
        QString text = string(item.value(QLatin1String(keys[i]))).toLower();
        text.replace(QLatin1Char('-'), QLatin1Char('_'));
        text.replace(QLatin1Char(' '), QLatin1Char('_'));
        texts[static_cast<std::size_t>(i)] = text;
    }
    return texts;
}

}  // namespace

// Takes JSON numbers only; a number written as a text such as "5" gives nullopt here but is parsed
// by optionalDouble().
std::optional<double> finiteNumber(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Writes a number without rounding it for display, unlike formatNumber(). Non-finite values give
// an empty text.
QString formatNumberText(double value)
{
    if (!std::isfinite(value)) {
        return {};
    }
    if (value == 0) {
        return QStringLiteral("0");  // also for -0
    }
    // Room for the longest fixed form: the largest double has 309 digits before the point, plus a
    // sign.
    std::array<char, 400> buffer{};
    std::to_chars_result result{};
    // Whole numbers are forced into fixed form so that large ones get no exponent: 1e21 is written
    // as 1 and 21 zeros. Others get the shortest text that reads back as the same double, so 0.1
    // stays "0.1".
    if (std::trunc(value) == value) {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 0);
    } else {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    if (result.ec != std::errc()) {
        return {};
    }
    return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
}

// The general text form of a value, which the id, title and classification readers build on. The
// fallback is for absent values only: an empty JSON string is returned as it is, and null becomes
// "<null>", which is not empty to a caller that tests for that.
QString string(const QJsonValue& value, const QString& fallback)
{
    if (isAbsent(value)) {
        return fallback;
    }
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // Integers beyond 2^53 arrive exactly as integers; print them without rounding.
        const qint64 asInteger = value.toInteger(std::numeric_limits<qint64>::min());
        // The smallest qint64 serves as the "not an integer" mark, so a value that really is that
        // number needs the second call with another default. For 2.5 the first call gives the mark
        // and the second gives 0, so it goes on to formatNumberText(); for 7 the first call
        // already gives 7.
        if (asInteger != std::numeric_limits<qint64>::min()
            || value.toInteger(0) == std::numeric_limits<qint64>::min()) {
            return QString::number(asInteger);
        }
        return formatNumberText(value.toDouble());
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Null:
        return QStringLiteral("<null>");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // isAbsent() has already returned for this type; the case only completes the switch.
    case QJsonValue::Undefined:
        break;
    }
    return fallback;
}

std::optional<QString> optionalString(const QJsonValue& value)
{
    if (isAbsent(value)) {
        return std::nullopt;
    }
    return string(value);
}

// Stricter than string(): flags, null, arrays and objects give an empty text, not the fallback, so
// none of them can pass for an id.
QString idText(const QJsonValue& value, const QString& fallback)
{
    if (isAbsent(value)) {
        return fallback;
    }
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return string(value);
    }
    return {};
}

// A text that is not one of the true words is false, whatever the fallback: "maybe" gives false
// even when the fallback is true. The fallback covers absent values, null, arrays and objects.
bool boolValue(const QJsonValue& value, bool fallback)
{
    if (isAbsent(value)) {
        return fallback;
    }
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return isOneOf(value.toString().toLower(), kTrueWords);
    case QJsonValue::Double:
        return value.toDouble() != 0;
    default:
        return fallback;
    }
}

// Unlike boolValue(), keeps "unknown" apart from false: "off" gives false, but "maybe" gives
// nullopt, as do null, arrays and objects.
std::optional<bool> optionalBool(const QJsonValue& value)
{
    if (isAbsent(value)) {
        return std::nullopt;
    }
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0;
    case QJsonValue::String: {
        const QString lowered = value.toString().toLower();
        if (isOneOf(lowered, kTrueWords)) {
            return true;
        }
        if (isOneOf(lowered, kFalseWords)) {
            return false;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// All or nothing: a single element that is not an object empties the whole result, so [{...}, 3]
// reads like an empty list. Callers that fall back to another member on an empty list do so in
// that case too.
JsonObjectList array(const QJsonValue& value)
{
    if (!value.isArray()) {
        return {};
    }
    const QJsonArray source = value.toArray();
    JsonObjectList objects;
    objects.reserve(source.size());
    for (const QJsonValue& element : source) {
        if (!element.isObject()) {
            return {};
        }
        objects.append(element.toObject());
    }
    return objects;
}

// Gives an empty object for any other type, so a lookup can be chained on the result without a
// check.
QJsonObject object(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Presence decides, not content: "programId" is read only when "id" is absent, and an "id" that is
// an empty text still wins.
QString controlId(const QJsonObject& item)
{
    const QJsonValue id = item.value(QLatin1String("id"));
    if (!isAbsent(id)) {
        return string(id);
    }
    return string(item.value(QLatin1String("programId")));
}

QString controlTitle(const QJsonObject& item, const QString& fallback)
{
    const QJsonValue label = item.value(QLatin1String("label"));
    if (!isAbsent(label)) {
        return string(label);
    }
    const QJsonValue name = item.value(QLatin1String("name"));
    if (!isAbsent(name)) {
        return string(name);
    }
    return fallback;
}

// Matches the whole text, so "my av flow" is no match. A word longer than kLongestWord added to
// the comparisons below would never match unless that limit is raised too.
bool isAvFlowWord(const QJsonValue& value)
{
    // Called for every entry of long lists: only a text can read as one of
    // the words (numbers, flags and JSON text never do), and lower-casing
    // never shortens a text, so longer ones are not read at all.
    constexpr qsizetype kLongestWord = 12;  // "program_flow"
    if (!value.isString()) {
        return false;
    }
    const QString text = value.toString();
    if (text.size() > kLongestWord) {
        return false;
    }
    // The words are ASCII, and lower-casing turns no other character into
    // one of their letters: the text is compared as it stands, letter case
    // and separators folded on the way.
    const auto equalsFolded = [&text](QLatin1StringView word) {
        // Also keeps word.at(i) in range in the loop below.
        if (text.size() != word.size()) {
            return false;
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            // Holds for the letters in the present words only. A word with a "k" would break it,
            // since the Kelvin sign U+212A lower-cases to a plain "k".
            if (unit >= 0x80) {
                return false;
            }
            char c = static_cast<char>(unit);
            // Folds one character: "-" and space become "_", A to Z become a to z. "AV-Flow" is
            // thus compared as "av_flow".
            c = c == '-' || c == ' ' ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (c != word.at(i).toLatin1()) {
                return false;
            }
        }
        return true;
    };
    // Folding replaces separators but never removes them, so the spelling without one needs its
    // own entry.
    return equalsFolded(QLatin1StringView("av_flow")) || equalsFolded(QLatin1StringView("avflow"))
           || equalsFolded(QLatin1StringView("program_flow"));
}

// One matching field is enough; the other two may say something else.
bool isAvFlowProgramControl(const QJsonObject& item)
{
    for (const char* key : {"programBuilderType", "builderType", "icon"}) {
        if (isAvFlowWord(item.value(QLatin1String(key)))) {
            return true;
        }
    }
    return false;
}

// The flow check comes first because a flow may carry a "scene" object as well, and would
// otherwise count as a scene.
bool isSceneProgramControl(const QJsonObject& item)
{
    if (isAvFlowProgramControl(item)) {
        return false;
    }
    // A substring is enough here, unlike the whole-word match for flows: "Lighting-Scene" is
    // folded to "lighting_scene" and matches.
    for (const QString& text : classificationTexts(item)) {
        if (text.contains(QLatin1String("scene"))) {
            return true;
        }
    }
    return item.value(QLatin1String("scene")).isObject();
}

// A non-empty "avFlows" list is taken as it stands, without checking its entries. Only when it is
// missing, empty or rejected by array() are the flows picked out of "programs".
JsonObjectList macControlAvFlows(const StateDocument& state)
{
    JsonObjectList flows = array(state.value(QLatin1String("avFlows")));
    if (!flows.isEmpty()) {
        return flows;
    }
    for (const QJsonObject& program : array(state.value(QLatin1String("programs")))) {
        if (isAvFlowProgramControl(program)) {
            flows.append(program);
        }
    }
    return flows;
}

// Joins the scene list with the programs that are not flows, then drops repeats. The scene list
// goes in first and the first entry for a key is kept, so its version of a scene wins over the one
// in "programs".
JsonObjectList macControlProgramScenes(const StateDocument& state)
{
    JsonObjectList combined = array(state.value(QLatin1String("programScenes")));
    if (combined.isEmpty()) {
        combined = array(state.value(QLatin1String("scenes")));
    }
    // Uses the same test as macControlAvFlows() turned round, so a program is never picked from
    // "programs" by both. Nothing here asks isSceneProgramControl(): a program that is not a flow
    // is enough.
    for (const QJsonObject& program : array(state.value(QLatin1String("programs")))) {
        if (!isAvFlowProgramControl(program)) {
            combined.append(program);
        }
    }
    JsonObjectList scenes;
    QSet<QString> seen;
    for (const QJsonObject& item : combined) {
        // Keys are compared as text, so programId 7 in one list and id "7" in the other are the
        // same scene. An item with neither key is left out.
        QString key = string(item.value(QLatin1String("programId")));
        if (key.isEmpty()) {
            key = string(item.value(QLatin1String("id")));
        }
        if (key.isEmpty() || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        scenes.append(item);
    }
    return scenes;
}

// Gives nullopt when the item is not a flow or can't be switched both ways. "toggle" is preferred,
// but one that is not capable doesn't end the search: a reversible "scene" is still tried. A
// missing or unreadable on state counts as off.
std::optional<AutomationToggleState> programAutomationToggleState(const QJsonObject& item)
{
    if (!isAvFlowProgramControl(item)) {
        return std::nullopt;
    }
    const QJsonValue toggle = item.value(QLatin1String("toggle"));
    if (toggle.isObject() && boolValue(toggle.toObject().value(QLatin1String("capable")), false)) {
        return AutomationToggleState{optionalBool(toggle.toObject().value(QLatin1String("isOn"))).value_or(false),
                                     true};
    }
    const QJsonValue scene = item.value(QLatin1String("scene"));
    if (scene.isObject() && boolValue(scene.toObject().value(QLatin1String("reversible")), false)) {
        return AutomationToggleState{optionalBool(scene.toObject().value(QLatin1String("active"))).value_or(false),
                                     true};
    }
    return std::nullopt;
}

// An unreadable "active" gives no text at all, so an unknown state is not shown as "Inactive".
std::optional<QString> automationStatusText(const QJsonObject& item)
{
    const QJsonValue scene = item.value(QLatin1String("scene"));
    if (!scene.isObject()) {
        return std::nullopt;
    }
    const std::optional<bool> active = optionalBool(scene.toObject().value(QLatin1String("active")));
    if (!active) {
        return std::nullopt;
    }
    return *active ? QStringLiteral("Active") : QStringLiteral("Inactive");
}

QString runAutomationAccessibilityLabel(const QJsonObject& item)
{
    return QStringLiteral("Run ") + controlTitle(item, QStringLiteral("Automation"))
           + (isAvFlowProgramControl(item) ? QStringLiteral(" AV Flow") : QStringLiteral(" scene"));
}

// The order of the checks sets the priority: an active output gets the check mark whatever its
// type, and a group whose provider is AirPlay gets the AirPlay icon, not the group one.
QString musicOutputIconName(const QJsonObject& player, bool isActive)
{
    if (isActive) {
        return QStringLiteral("checkmark.circle.fill");
    }
    const QString targetType = string(player.value(QLatin1String("targetType"))).toLower();
    QJsonValue family = player.value(QLatin1String("providerFamily"));
    // The copy under "metadata" is read only when the top-level member is absent; an empty text
    // there still counts as present.
    if (isAbsent(family)) {
        family = object(player.value(QLatin1String("metadata"))).value(QLatin1String("providerFamily"));
    }
    const QString provider = string(family).toLower();
    if (targetType.contains(QLatin1String("airplay")) || provider.contains(QLatin1String("airplay"))) {
        return QStringLiteral("airplayaudio");
    }
    if (boolValue(player.value(QLatin1String("localBrowserPlayback")), false)
        || targetType == QLatin1String("built_in_player")) {
        return QStringLiteral("laptopcomputer");
    }
    if (targetType == QLatin1String("group")) {
        return QStringLiteral("speaker.2");
    }
    return QStringLiteral("speaker.wave.2");
}

// The parts are in the order they are read out. Empty parts and repeats are skipped, so label
// "Kitchen" with subtitle "kitchen " gives "Output, Kitchen".
QString musicOutputAccessibilityText(const QJsonObject& player, bool isActive)
{
    const QString parts[] = {
        isActive ? QStringLiteral("Active output") : QStringLiteral("Output"),
        string(player.value(QLatin1String("label")), QStringLiteral("Music Player")),
        string(player.value(QLatin1String("providerLabel"))),
        string(player.value(QLatin1String("subtitle"))),
        string(player.value(QLatin1String("qualityLabel"))),
    };
    QStringList included;
    QSet<QString> seen;
    for (const QString& part : parts) {
        // Only the comparison uses the trimmed, lower-case form; the part itself is added with its
        // own spelling.
        const QString normalised = part.trimmed().toLower();
        if (normalised.isEmpty() || seen.contains(normalised)) {
            continue;
        }
        seen.insert(normalised);
        included.append(part);
    }
    return included.join(QStringLiteral(", "));
}

// Both must match, since an error code has a meaning only within its domain.
bool isCancellationError(const HubError& error)
{
    return error.domain() == QLatin1String(kUrlErrorDomain) && error.code() == kCancelledErrorCode;
}

// Finds the first row with a phrase contained in the description, so row order matters: a text
// with both "not reachable" and "unsupported" is shown as not reachable. Phrases must be lower
// case, because they are compared with the lower-cased description.
CommandFailurePresentation commandFailurePresentation(const QString& description)
{
    struct Row {
        std::initializer_list<const char*> phrases;
        const char* title;
        const char* detail;
    };
    static const Row rows[] = {
        {{"apple tv driver is still being prepared"}, "Apple TV is still starting",
         "The Apple TV control worker is still preparing. Wait a moment, then use Refresh and try again."},
        {{"off script", "off action"}, "Off action is not configured",
         "This AV flow can start from Tavrel, but it needs an off script before the same toggle can turn it off."},
        {{"incorrect device response", "signature error", "airplay pairing", "not authenticated"},
         "AirPlay needs pairing", "Pair this output again, then retry playback."},
        {{"not reachable", "could not connect", "connection refused"}, "Corvane OS is not reachable",
         "Confirm the local Corvane OS server is running, then use Refresh and try again."},
        {{"unsupported", "not supported", "unknown command", "not implemented"}, "Command is not supported",
         "This device does not currently support that Tavrel command. Refresh to remove unavailable controls."},
    };
    const QString lowered = description.toLower();
    for (const Row& row : rows) {
        for (const char* phrase : row.phrases) {
            if (lowered.contains(QLatin1String(phrase))) {
                return {QString::fromUtf8(row.title), QString::fromUtf8(row.detail)};
            }
        }
    }
    // The description is shown in its own letter case, not the lowered copy used for matching.
    return {QStringLiteral("Command failed"), description};
}

CommandFailurePresentation commandFailurePresentation(const HubError& error)
{
    return commandFailurePresentation(error.description());
}

// Also accepts a number written as text, but only if the whole text is the number: "21.5" gives
// 21.5, while "21.5%" and " 21.5" give nullopt.
std::optional<double> optionalDouble(const QJsonValue& value)
{
    if (value.isDouble()) {
        return finiteNumber(value);
    }
    if (value.isString()) {
        const QByteArray text = value.toString().toUtf8();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        double parsed = 0;
        const char* begin = text.constData();
        const char* end = begin + text.size();
        if (*begin == '+') {
            ++begin;  // from_chars takes no leading plus
        }
        auto [stop, ec] = std::from_chars(begin, end, parsed);
        // stop short of end means characters are left over. from_chars reports "1e999" as out of
        // range but does accept "inf" and "nan", which the last test turns away.
        if (ec != std::errc() || stop != end || !std::isfinite(parsed)) {
            return std::nullopt;
        }
        return parsed;
    }
    return std::nullopt;
}

// Number text for display, with at most one decimal: 20.996 is within 0.01 of a whole number and
// gives "21", while 21.46 gives "21.5". Non-finite values give "0", not an empty text as in
// formatNumberText().
QString formatNumber(double value)
{
    if (!std::isfinite(value)) {
        return QStringLiteral("0");
    }
    const double rounded = std::round(value);  // halves away from zero
    if (std::fabs(rounded - value) < 0.01) {
        // Converting a double outside the range of long long is undefined, so larger values are
        // printed by snprintf. The integer also has no negative zero: -0.004 gives "0", not "-0".
        if (std::fabs(rounded) < 9.2e18) {
            const long long whole = static_cast<long long>(rounded);
            return QString::number(whole == 0 ? 0LL : whole);
        }
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
        return QString::fromLatin1(buffer);
    }
    char buffer[400];
    // "%.1f" in the C locale: the process never calls setlocale for numbers.
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return QString::fromLatin1(buffer);
}

// Reduces a text to a-z, 0-9 and single underscores: " Living Room (2) " gives "living_room_2".
// Letters outside ASCII are replaced like punctuation, so "Küche" gives "k_che", and a text
// without any kept character gives an empty result.
QString token(const QString& text)
{
    const QString normalised = text.trimmed().toLower();
    QString result;
    result.reserve(normalised.size());
    bool inRun = false;
    for (QChar c : normalised) {
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (keep) {
            result.append(c);
            inRun = false;
        } else if (!inRun) {
            // Only the first character of a run adds an underscore. An underscore in the input
            // belongs to such a run too, so "a__b" gives "a_b".
            result.append(u'_');
            inRun = true;
        }
    }
    while (result.startsWith(u'_')) {
        result.remove(0, 1);
    }
    while (result.endsWith(u'_')) {
        result.chop(1);
    }
    return result;
}

// Empty texts are left out, so positions in the result may differ from those in the array. Other
// types are converted by string(): [1, "", true] gives "1", "1".
QStringList stringArray(const QJsonValue& value)
{
    QStringList texts;
    if (!value.isArray()) {
        return texts;
    }
    for (const QJsonValue& element : value.toArray()) {
        QString text = string(element);
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    return texts;
}

// Lower-cases everything first, so "AV FLOW" gives "Av Flow". Only white space starts a new word:
// "built-in" gives "Built-in".
QString capitalizedWords(const QString& text)
{
    QString result = text.toLower();
    bool startOfWord = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            startOfWord = true;
        } else if (startOfWord) {
            // A first character without an upper case still uses up the start of the word, so
            // "2nd" stays "2nd".
            c = c.toUpper();
            startOfWord = false;
        }
    }
    return result;
}

}  // namespace corvane::menubar
