#include "menu/device_actions.h"

#include "hub/corvane_client.h"
#include "menu/menu_builder.h"

namespace corvane::menubar {

std::optional<QJsonObject> powerCommand(const QJsonObject&, bool)
{
    // Devices are switched through their power items for now; matching the
    // device's own on/off commands plugs in here.
    return std::nullopt;
}

namespace {

// The item that switches a device to DESIRED: the on or off item, else the toggle item.
QString powerItemId(const QJsonObject& power, bool desired)
{
    const QString toggle = string(power.value(u"toggleItemId"));
    return string(power.value(desired ? u"onItemId" : u"offItemId"), toggle);
}

void finishPowerAction(MenuBuilder& builder, const QString& markedId, const HubResult<void>& result)
{
    if (!markedId.isEmpty()) {
        builder.pendingControlIds.remove(markedId);
    }
    if (!result.ok() && !MenuBuilder::isUnsupportedError(result.error())) {
        MenuBuilder::showError(result.error());
        return;
    }
    if (builder.refreshCallback()) {
        builder.refreshCallback()();
    }
}

}  // namespace

void registerDeviceActions(MenuBuilder& builder)
{
    // A switch row: mark it busy (its switch stays disabled across updates),
    // send, then let the row's updater put it back to the hub's state.
    builder.registerCommand(QStringLiteral("switchPower"), [&builder](const MenuCommand& command,
                                                                      std::optional<bool> isOn) {
        const QJsonObject device = command.payload;
        const QString id = string(device.value(u"id"));
        if (id.isEmpty() || !isOn) {
            return;
        }
        const QString itemId = powerItemId(object(device.value(u"power")), *isOn);
        const QString mark = QStringLiteral("power:") + id;
        auto restore = [&builder, id, device] {
            QJsonObject latest = device;
            if (const auto& state = builder.currentState()) {
                for (const QJsonObject& room : array(state->value(u"rooms"))) {
                    for (const QJsonObject& candidate : array(room.value(u"devices"))) {
                        if (string(candidate.value(u"id")) == id) {
                            latest = candidate;
                        }
                    }
                }
            }
            if (auto handler = builder.switchUpdateHandlers.find(id); handler != builder.switchUpdateHandlers.end()) {
                handler->second(latest);
            }
        };
        if (itemId.isEmpty()) {
            restore();
            return;
        }
        builder.pendingControlIds.insert(mark);
        restore();
        builder.client().runItem(itemId, std::nullopt, &builder,
                                 [&builder, mark, restore](HubResult<void> result) {
                                     builder.pendingControlIds.remove(mark);
                                     restore();
                                     if (!result.ok()) {
                                         MenuBuilder::showError(result.error());
                                     }
                                     if (builder.refreshCallback()) {
                                         builder.refreshCallback()();
                                     }
                                 });
    });

    // A power row: payload {"device", "power"}.
    builder.registerCommand(QStringLiteral("devicePower"), [&builder](const MenuCommand& command,
                                                                      std::optional<bool> isOn) {
        if (!isOn) {
            return;
        }
        const QString itemId = powerItemId(object(command.payload.value(u"power")), *isOn);
        if (itemId.isEmpty()) {
            MenuBuilder::showError(HubError::menuBar(MenuBarErrorCode::StreamFailed,
                                                     QStringLiteral("No power control available.")));
            return;
        }
        builder.client().runItem(itemId, std::nullopt, &builder, [&builder](HubResult<void> result) {
            finishPowerAction(builder, {}, result);
        });
    });
}

}  // namespace corvane::menubar
