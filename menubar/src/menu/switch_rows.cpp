#include "menu/switch_rows.h"

#include "menu/device_actions.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/display_text.h"
#include "widgets/toggle_switch.h"

#include <QLabel>
#include <QPointer>
#include <QWidgetAction>

#include <functional>
#include <map>
#include <memory>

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
    const QString id = idText(device.value(u"id"));
    result.running = pendingControlIds.contains(QStringLiteral("power:") + id);
    result.enabled = state.has_value() && boolValue(device.value(u"available"), true) && canTurnOn && canTurnOff
                     && !result.running;
    return result;
}

MenuRow switchRow(const QJsonObject& device, const QString& key, const MenuModelContext& context)
{
    const QString name = string(device.value(u"name"), QStringLiteral("Device"));
    const SwitchRowState state = switchRowState(device, context.pendingControlIds);
    MenuRow row = toggleRow(key, name, QStringLiteral("powerplug"), {}, state.isOn, state.enabled,
                            name + QStringLiteral(" power"),
                            MenuCommand::named(QStringLiteral("switchPower"), device));
    row.renderer = QStringLiteral("switch");
    row.data.insert(QStringLiteral("deviceId"), idText(device.value(u"id")));
    row.data.insert(QStringLiteral("toolTip"), state.toolTip);
    row.data.insert(QStringLiteral("running"), state.running);
    return row;
}

namespace {

// What a switch device's entry in switchUpdateHandlers updates: the newest
// device object, and the switch of the row drawn last for that id.
struct SwitchBinding {
    QJsonObject device;
    QPointer<CorvaneToggleSwitch> control;
};

class SwitchBindings : public QObject {
public:
    explicit SwitchBindings(MenuBuilder& builder) : QObject(&builder)
    {
        setObjectName(QStringLiteral("corvaneSwitchBindings"));
    }

    static SwitchBindings& of(MenuBuilder& builder)
    {
        auto* bindings = builder.findChild<SwitchBindings*>(QStringLiteral("corvaneSwitchBindings"),
                                                            Qt::FindDirectChildrenOnly);
        return bindings != nullptr ? *bindings : *new SwitchBindings(builder);
    }

    std::map<QString, std::shared_ptr<SwitchBinding>> byId;
};

// The row's menu item stays enabled whatever the switch shows: a disabled
// item would disable every control inside it for good. The switch alone is
// enabled or not, and the row is dimmed while it cannot be used.
void applySwitchState(CorvaneToggleSwitch* control, const SwitchRowState& state)
{
    if (control == nullptr) {
        return;
    }
    if (!state.running) {
        control->setOn(state.isOn);
    }
    control->setEnabled(state.enabled);
    control->setToolTip(boundedDisplayText(state.toolTip));
    setRowAlpha(control->parentWidget(), state.enabled ? 1.0 : 0.62);
}

// The handler through which new states of device ID reach its switch.
void listen(MenuBuilder& builder, const QString& id, const std::shared_ptr<SwitchBinding>& binding)
{
    QPointer<MenuBuilder> weakBuilder(&builder);
    builder.switchUpdateHandlers[id] = [weakBuilder, binding](const QJsonObject& device) {
        if (!weakBuilder) {
            return;
        }
        binding->device = device;
        applySwitchState(binding->control, switchRowState(device, weakBuilder->pendingControlIds));
    };
}

// Every full build: one handler per switch device of the model. A binding
// whose row survives the build keeps its switch. Switches of rooms not drawn
// yet (the model leaves their rows out) get theirs when the room is drawn,
// from the newest state of that moment.
void bindSwitches(MenuBuilder& builder, const MenuRows& model)
{
    SwitchBindings& bindings = SwitchBindings::of(builder);
    std::map<QString, std::shared_ptr<SwitchBinding>> kept;
    std::function<void(const MenuRows&)> walk = [&](const MenuRows& rows) {
        for (const MenuRow& row : rows) {
            if (row.kind == MenuRowKind::Toggle && row.renderer == u"switch") {
                const QString id = row.data.value(u"deviceId").toString();
                auto& binding = kept[id];
                if (!binding) {
                    auto existing = bindings.byId.find(id);
                    binding = existing != bindings.byId.end() ? existing->second : std::make_shared<SwitchBinding>();
                }
                binding->device = row.command.payload;
                listen(builder, id, binding);
            }
            walk(row.children);
        }
    };
    walk(model);
    bindings.byId = std::move(kept);
}

QAction* renderSwitch(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    const QString id = row.data.value(u"deviceId").toString();
    QPointer<CorvaneToggleSwitch> control;
    auto flipped = std::make_shared<QPointer<CorvaneToggleSwitch>>();
    const QJsonObject builtFrom = row.command.payload;
    QPointer<MenuBuilder> weakBuilder(&builder);
    QAction* item = builder.toggleItem(
        menu, row.title, row.icon, row.subtitle, row.isOn, true, row.accessibilityLabel,
        [weakBuilder, id, builtFrom, flipped](bool desired) {
            if (!weakBuilder) {
                return;
            }
            if (id.isEmpty()) {
                if (*flipped) (*flipped)->setOn(!desired);  // no device to address: the switch goes back
                return;
            }
            runSwitchPower(*weakBuilder, weakBuilder->currentDevice(id, builtFrom), desired);
        },
        &control);
    *flipped = control;
    if (control) {
        control->setObjectName(QStringLiteral("plug-power:") + id);
        applySwitchState(control, {row.isOn, row.enabled, row.data.value(u"toolTip").toString()});
    }
    // The last row drawn for an id is the one its updates reach.
    SwitchBindings& bindings = SwitchBindings::of(builder);
    std::shared_ptr<SwitchBinding> binding;
    if (auto found = bindings.byId.find(id); found != bindings.byId.end()) {
        binding = found->second;
    } else {
        // A room drawn after the build: it shows the newest copy of the
        // device (the room may be drawn from an older state when the newest
        // no longer has it).
        binding = std::make_shared<SwitchBinding>();
        binding->device = builder.currentDevice(id, builtFrom);
        bindings.byId[id] = binding;
        listen(builder, id, binding);
    }
    if (control) {
        binding->control = control;
        applySwitchState(control, switchRowState(binding->device, builder.pendingControlIds));
    }
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QPointer<QWidget> view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    QPointer<QAction> weakItem(item);
    // A new version of the row (same device) sets the switch and the title,
    // on the label and on the item itself; another icon draws it anew.
    builder.rowUpdateHandlers[row.key] = [control, view, weakItem, binding, id, icon = row.icon](const MenuRow& fresh) {
        if (fresh.data.value(u"deviceId").toString() != id || !fresh.subtitle.isEmpty() || fresh.icon != icon) {
            return false;
        }
        if (weakItem) {
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        if (binding) {
            binding->device = fresh.command.payload;
        }
        if (control) {
            applySwitchState(control, {fresh.isOn, fresh.enabled, fresh.data.value(u"toolTip").toString(),
                                       fresh.data.value(u"running").toBool()});
            control->setAccessibleName(boundedDisplayText(fresh.accessibilityLabel));
        }
        if (view) {
            const QList<QLabel*> labels = view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            if (!labels.isEmpty()) {
                setRowLabelText(labels.front(), fresh.title);
            }
        }
        return true;
    };
    return item;
}

}  // namespace

void registerSwitchRows(MenuBuilder& builder)
{
    builder.registerRenderer(QStringLiteral("switch"), renderSwitch);
    builder.registerModelObserver(
        [&builder](const MenuRows& model, const StateDocument&) { bindSwitches(builder, model); });
}

}  // namespace corvane::menubar
