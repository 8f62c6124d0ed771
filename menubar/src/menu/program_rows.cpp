#include "menu/program_rows.h"

namespace corvane::menubar {

namespace {

MenuCommand runCommand(const QJsonObject& item)
{
    return MenuCommand::named(QStringLiteral("runItem"), item);
}

}  // namespace

MenuRow pinnedRow(const QJsonObject& item)
{
    const QString title = string(item.value(u"label"), QStringLiteral("Control"));
    const QString key = QStringLiteral("pinned:") + controlId(item);
    const QString icon = iconFromItem(item);
    const QJsonValue toggle = item.value(u"toggle");
    if (toggle.isObject() && boolValue(toggle.toObject().value(u"capable"), false)) {
        const bool isOn = optionalBool(toggle.toObject().value(u"isOn")).value_or(false);
        return toggleRow(key, title, icon, {}, isOn, true, {}, runCommand(item));
    }
    if (auto pair = programAutomationToggleState(item)) {
        return toggleRow(key, title, icon, {}, pair->isOn, true, {}, runCommand(item));
    }
    return actionRow(key, title, icon, runCommand(item));
}

MenuRow programScriptRow(const QJsonObject& item, const QString& keyPrefix, const MenuModelContext& context)
{
    const QString id = controlId(item);
    const bool pending = context.pendingControlIds.contains(id);
    const bool failed = context.failedControlMessages.count(id) > 0;
    QString status;
    if (pending) {
        status = QStringLiteral("Running...");
    } else if (failed) {
        status = QStringLiteral("Failed");
    } else {
        status = automationStatusText(item).value_or(QString());
    }
    const QString title = controlTitle(item, QStringLiteral("Program"));
    const QString key = keyPrefix + QStringLiteral("/program:") + id;
    if (auto pair = programAutomationToggleState(item)) {
        return toggleRow(key, title, iconFromItem(item), status, pair->isOn, !pending,
                         controlTitle(item, QStringLiteral("Automation")) + QStringLiteral(" AV Flow"),
                         runCommand(item));
    }
    MenuRow row = actionRow(key, title, iconFromItem(item), pending ? MenuCommand::none() : runCommand(item));
    row.subtitle = status;
    row.enabled = !pending;
    row.accessibilityLabel = runAutomationAccessibilityLabel(item);
    // Drawn with the "Run" pill once a renderer for it is registered.
    row.renderer = QStringLiteral("programRun");
    return row;
}

QString scriptCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 script") : QString::number(count) + QStringLiteral(" scripts");
}

MenuRow programSectionRow(ProgramSection section, const JsonObjectList& items, const MenuModelContext& context)
{
    const bool flows = section == ProgramSection::AvFlows;
    const QString title = flows ? QStringLiteral("AV Flow") : QStringLiteral("Scenes");
    const QString key = flows ? QStringLiteral("avflows") : QStringLiteral("scenes");
    const QString count = scriptCountText(items.size());
    MenuRows children;
    children.push_back(sectionTitleRow(key + QStringLiteral("/title"), title, count));
    children.push_back(separatorRow(key + QStringLiteral("/sep")));
    for (const QJsonObject& item : items) {
        children.push_back(programScriptRow(item, key, context));
    }
    return submenuRow(key, title,
                      flows ? QStringLiteral("rectangle.connected.to.line.below") : QStringLiteral("sparkles"), count,
                      std::move(children));
}

}  // namespace corvane::menubar
