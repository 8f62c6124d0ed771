#include "menu/light_menu_item.h"

#include "menu/device_rows.h"

namespace corvane::menubar {

MenuRow lightRow(const QJsonObject& device, const QString& key, const MenuModelContext&)
{
    const QString name = string(device.value(u"name"), QStringLiteral("Light"));
    MenuRow header = plainRow(key + QStringLiteral("/header"), name);
    header.icon = QStringLiteral("lightbulb");
    return submenuRow(key, name, QStringLiteral("lightbulb"), statusText(device).value_or(QString()), {header});
}

}  // namespace corvane::menubar
