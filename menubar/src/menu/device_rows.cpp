#include "menu/device_rows.h"

#include "menu/light_menu_item.h"
#include "menu/switch_rows.h"

#include <QRegularExpression>

namespace corvane::menubar {

QString token(const QString& text)
{
    QString normalised = text.trimmed().toLower();
    QString result;
    result.reserve(normalised.size());
    bool inRun = false;
    for (QChar c : normalised) {
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (keep) {
            result.append(c);
            inRun = false;
        } else if (!inRun) {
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

std::optional<QString> statusText(const QJsonObject& device)
{
    const QJsonValue reason = device.value(u"unavailableReason");
    if (reason.isString() && !reason.toString().isEmpty()) {
        return reason.toString();
    }
    const QJsonValue stateValue = device.value(u"state");
    if (!stateValue.isObject()) {
        return std::nullopt;
    }
    const QJsonObject state = stateValue.toObject();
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

namespace {

bool hasCommandLists(const QJsonObject& commands)
{
    for (const char16_t* list : {u"primary", u"navigation", u"media", u"other"}) {
        if (!array(commands.value(QStringView(list))).isEmpty()) {
            return true;
        }
    }
    return false;
}

MenuRow powerRow(const QString& key, const QString& title, const QJsonObject& device, const QJsonObject& power)
{
    QJsonObject payload{{QStringLiteral("device"), device}, {QStringLiteral("power"), power}};
    return toggleRow(key, title, QStringLiteral("power"), {}, optionalBool(power.value(u"isOn")).value_or(false),
                     true, {}, MenuCommand::named(QStringLiteral("devicePower"), payload));
}

}  // namespace

void appendDeviceRows(MenuRows& rows, const QJsonObject& device, const QString& keyPrefix,
                      const MenuModelContext& context)
{
    if (!context.appleTvSectionEnabled && supportsDeviceApps(device)) {
        return;
    }
    const QString name = string(device.value(u"name"), QStringLiteral("Device"));
    const QString kind = string(device.value(u"kind"), QStringLiteral("device"));
    const QString icon = deviceKindIcon(kind);
    const QString key = keyPrefix + QStringLiteral("/device:") + string(device.value(u"id"), name);
    const QString subtitle = statusText(device).value_or(QString());

    const QJsonObject commands = object(device.value(u"commands"));
    const QJsonValue power = device.value(u"power");
    const bool hasPower = power.isObject();
    const bool hasControls = device.value(u"brightness").isObject() || device.value(u"climate").isObject()
                             || device.value(u"sensor").isObject() || hasCommandLists(commands);

    if (kind == u"light") {
        rows.push_back(lightRow(device, key, context));
        return;
    }
    if (kind == u"switch" && hasPower) {
        rows.push_back(switchRow(device, key, context));
        return;
    }
    if (hasControls) {
        MenuRows children;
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
        const QJsonValue sensor = device.value(u"sensor");
        if (kind != u"media" && sensor.isObject()) {
            QStringList parts;
            if (auto t = optionalDouble(sensor.toObject().value(u"temperature"))) {
                parts << QStringLiteral("Temperature ") + formatNumber(*t);
            }
            if (auto h = optionalDouble(sensor.toObject().value(u"humidity"))) {
                parts << QStringLiteral("Humidity ") + formatNumber(*h) + u'%';
            }
            children.push_back(plainRow(key + QStringLiteral("/sensor"),
                                        parts.isEmpty() ? QStringLiteral("No sensor readings")
                                                        : parts.join(QStringLiteral("  "))));
        }
        if (children.empty()) {
            children.push_back(plainRow(key + QStringLiteral("/name"), name));
        }
        rows.push_back(submenuRow(key, name, icon, subtitle, std::move(children)));
        return;
    }
    if (hasPower) {
        rows.push_back(powerRow(key, name, device, power.toObject()));
        return;
    }
    const JsonObjectList items = array(device.value(u"items"));
    if (!items.isEmpty()) {
        MenuRow row = actionRow(key, name, icon, MenuCommand::named(QStringLiteral("runItem"), items.first()));
        row.subtitle = subtitle;
        rows.push_back(std::move(row));
        return;
    }
    rows.push_back(plainRow(key, name));
}

}  // namespace corvane::menubar
