#include "menu/switch_rows.h"

#include "menu/device_actions.h"

namespace corvane::menubar {

SwitchRowState switchRowState(const QJsonObject& device, const QSet<QString>& pendingControlIds)
{
    const QJsonObject power = object(device.value(u"power"));
    const std::optional<bool> state = optionalBool(power.value(u"isOn"));
    SwitchRowState result;
    result.isOn = state.value_or(false);
    result.toolTip = !state ? QStringLiteral("State unavailable") : *state ? QStringLiteral("On") : QStringLiteral("Off");

    const bool canTurnOn = !powerItemId(power, true).isEmpty() || powerCommand(device, true).has_value();
    const bool canTurnOff = !powerItemId(power, false).isEmpty() || powerCommand(device, false).has_value();
    const QString id = string(device.value(u"id"));
    // Without an id the power action sends nothing, so the switch is not offered.
    result.enabled = !id.isEmpty() && state.has_value() && boolValue(device.value(u"available"), true) && canTurnOn
                     && canTurnOff && !pendingControlIds.contains(QStringLiteral("power:") + id);
    return result;
}

MenuRow switchRow(const QJsonObject& device, const QString& key, const MenuModelContext& context)
{
    const QString name = string(device.value(u"name"), QStringLiteral("Device"));
    const SwitchRowState state = switchRowState(device, context.pendingControlIds);
    MenuRow row = toggleRow(key, name, QStringLiteral("powerplug"), {}, state.isOn, state.enabled,
                            name + QStringLiteral(" power"),
                            MenuCommand::named(QStringLiteral("switchPower"), device));
    row.data.insert(QStringLiteral("deviceId"), string(device.value(u"id")));
    row.data.insert(QStringLiteral("toolTip"), state.toolTip);
    return row;
}

}  // namespace corvane::menubar
