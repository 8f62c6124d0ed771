/*
 * Turns the menu's power switches and device commands into hub requests and brings the controls
 * back in line with the hub afterwards. A power change uses an item id if there is one, otherwise
 * a matching command. An end handler given with a successful request waits until a refreshed state
 * has been fetched, while a failure shows the error and ends the action at once. Commands sent
 * through runCommand pass a queue owned by the builder, which keeps one request per device and
 * command in flight. Switch devices take a path of their own that marks the device as pending in
 * the builder.
 */
#include "menu/device_actions.h"

#include "hub/corvane_client.h"
#include "menu/device_rows.h"
#include "menu/menu_builder.h"
#include "widgets/stay_open_menu.h"
#include "widgets/toggle_switch.h"

#include <QPointer>
#include <QSet>

#include <map>
#include <memory>

namespace corvane::menubar {

// The order of the names has no effect: commandMatching puts them in a set and lets the order of
// the device's commands decide.
const QStringList& powerOnCommandNames()
{
    static const QStringList names{"turn_on", "power_on", "on", "light_on", "lights_on", "switch_on",
                                   "turn_lights_on"};
    return names;
}

const QStringList& powerOffCommandNames()
{
    static const QStringList names{"turn_off", "power_off", "off", "light_off", "lights_off", "switch_off",
                                   "turn_lights_off"};
    return names;
}

const QStringList& powerToggleCommandNames()
{
    static const QStringList names{"toggle", "power", "power_toggle", "toggle_power", "light_toggle",
                                   "lights_toggle", "switch_toggle"};
    return names;
}

// The first matching entry wins, whichever name it matches: given the entries "lights_on" and then
// "turn_on", the result is "lights_on". Within one entry the key is tested before the label, but
// the label of an earlier entry still beats the key of a later one.
std::optional<QJsonObject> commandMatching(const JsonObjectList& entries, const QStringList& names)
{
    QSet<QString> wanted;
    for (const QString& name : names) {
        wanted.insert(token(name));
    }
    // Drops names that token() reduced to nothing. In Qt a null and an empty QString compare
    // equal, so this removes either.
    wanted.remove(QString());
    for (const QJsonObject& entry : entries) {
        const QString key = token(string(entry.value(u"key")));
        if (!key.isEmpty() && wanted.contains(key)) {
            return entry;
        }
        const QString label = token(string(entry.value(u"label")));
        if (!label.isEmpty() && wanted.contains(label)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> powerCommand(const QJsonObject& device, bool desired)
{
    const QJsonObject commands = object(device.value(u"commands"));
    // Primary commands go first in the list, so they win when both groups have a match.
    JsonObjectList candidates = uniqueCommands(array(commands.value(u"primary")));
    candidates += uniqueCommands(array(commands.value(u"other")));
    // The whole list is searched for a direct on or off command before any toggle. With "toggle"
    // among the primary commands and "turn_off" among the others, switching off picks "turn_off".
    if (auto match = commandMatching(candidates, desired ? powerOnCommandNames() : powerOffCommandNames())) {
        return match;
    }
    return commandMatching(candidates, powerToggleCommandNames());
}

// The id for the wanted direction comes first, then the toggle's id. An empty result sends the
// callers on to the device's commands.
QString powerItemId(const QJsonObject& power, bool desired)
{
    return idText(power.value(desired ? u"onItemId" : u"offItemId"), idText(power.value(u"toggleItemId")));
}

// Tells whether runPower has something to send, so it has to follow the same choices: a power
// item, then the matching command's own item, then its key together with a device id.
bool canSendPower(const QJsonObject& device, const QJsonObject& power, bool desired)
{
    if (!powerItemId(power, desired).isEmpty()) {
        return true;
    }
    const std::optional<QJsonObject> entry = powerCommand(device, desired);
    if (!entry) {
        return false;
    }
    return !idText(entry->value(u"itemId")).isEmpty()
           || (!string(entry->value(u"key")).isEmpty() && !idText(device.value(u"id")).isEmpty());
}

// Counts a control's requests under way and lets it yield only when the last one has ended. Two
// sends raise the count to 2; the first end lowers it to 1 and nothing yields, the second reaches
// 0 and yield runs. Each returned handler therefore has to be called, or the count never gets back
// to zero.
EndHandler ControlHold::send(std::function<void()> yield, std::function<void()> onFailed) const
{
    ++*requests_;
    // Shared by all copies of the returned handler, so a second call through any of them is
    // ignored and one request cannot lower the count twice.
    auto ended = std::make_shared<bool>(false);
    return [requests = requests_, ended, yield = std::move(yield), onFailed = std::move(onFailed)](ActionEnd end) {
        if (*ended) {
            return;
        }
        *ended = true;
        // Runs for each failed request, even while others are still counted, and before a possible
        // yield.
        if (end == ActionEnd::Failed && onFailed) {
            onFailed();
        }
        if (--*requests == 0 && yield) {
            yield();
        }
    };
}

namespace {

void callRefresh(MenuBuilder& builder)
{
    if (builder.refreshCallback()) {
        builder.refreshCallback()();
    }
}

void endAction(const EndHandler& onEnded, ActionEnd end)
{
    if (onEnded) {
        onEnded(end);
    }
}

// A request that succeeded (or whose command is unsupported) has ended:
// refresh, and end ON ENDED once the state that refresh fetches is shown.
void settleAfterRefresh(MenuBuilder& builder, EndHandler onEnded)
{
    // Registered before the refresh begins, so the state it fetches cannot come in before the
    // handler is waiting for it.
    if (onEnded) {
        builder.afterNextFetchedState([onEnded = std::move(onEnded)] { onEnded(ActionEnd::Settled); });
    }
    callRefresh(builder);
}

// Every switch shown for a switch device (normally one).
QList<CorvaneToggleSwitch*> switchesFor(const MenuBuilder& builder, const QString& id)
{
    if (builder.menu() == nullptr) {
        return {};
    }
    // The search covers the whole menu by object name, so a switch is found only if it was named
    // "plug-power:" followed by the device id.
    return builder.menu()->findChildren<CorvaneToggleSwitch*>(QStringLiteral("plug-power:") + id);
}

// Named commands in flight, per device and command: at most one request each,
// the latest newer value waiting behind it.
class CommandQueue : public QObject {
public:
    // As a QObject child of the builder, the queue is deleted along with it.
    explicit CommandQueue(MenuBuilder& builder) : QObject(&builder), builder_(builder)
    {
        setObjectName(QStringLiteral("corvaneCommandQueue"));
    }

    // Makes the builder's queue on first use. The name has to match the one set in the
    // constructor, or each call would create another queue and requests for the same command could
    // overlap.
    static CommandQueue& of(MenuBuilder& builder)
    {
        auto* queue = builder.findChild<CommandQueue*>(QStringLiteral("corvaneCommandQueue"),
                                                       Qt::FindDirectChildrenOnly);
        return queue != nullptr ? *queue : *new CommandQueue(builder);
    }

    // With 10, 20 and 30 sent in quick succession, 10 goes out, 20 waits, 30 takes its place and
    // ends it as settled, and 30 is sent once 10 has succeeded.
    void send(const QString& deviceId, const QString& command, const QJsonObject& payload, EndHandler onEnded)
    {
        // The null character keeps the two parts apart. Without it, device "1" with command "2x"
        // and device "12" with command "x" would share the key "12x".
        const QString key = deviceId + QChar(0) + command;
        Slot& slot = slots_[key];
        if (slot.inFlight) {
            // The value waiting so far is never sent: it ends here.
            std::optional<Waiting> replaced = std::move(slot.waiting);
            // The new value is stored before the replaced one's handler runs, so a handler that
            // calls back into the queue finds it up to date.
            slot.waiting = Waiting{payload, std::move(onEnded)};
            if (replaced) {
                // (The control's newer value is on its way: its hold goes on.)
                endAction(replaced->onEnded, ActionEnd::Settled);
            }
            return;
        }
        start(key, deviceId, command, payload, std::move(onEnded));
    }

private:
    struct Waiting {
        QJsonObject payload;
        EndHandler onEnded;
    };
    // A slot stays in the map from the start of a request to its reply, and a value waits in it
    // only while inFlight is true.
    struct Slot {
        bool inFlight = false;
        std::optional<Waiting> waiting;
    };

    void start(const QString& key, const QString& deviceId, const QString& command, const QJsonObject& payload,
               EndHandler onEnded)
    {
        slots_[key].inFlight = true;
        builder_.client().runCommand(
            deviceId, command, payload, this,
            [this, key, deviceId, command, onEnded = std::move(onEnded)](HubResult<void> result) {
                std::optional<Waiting> next = std::move(slots_[key].waiting);
                // The slot goes before any handler runs, so after a failure a handler that sends
                // the same command again starts a fresh request.
                slots_.erase(key);
                // An unsupported command counts as done, not as failed: no error is shown, and a
                // waiting value is still sent.
                const bool settled = result.ok() || MenuBuilder::isUnsupportedError(result.error());
                if (!settled) {
                    // The values waiting behind a failed request are not
                    // sent: the failure puts the control back at once.
                    MenuBuilder::showError(result.error());
                    // The waiting and the sent value each end through their own handler, so a
                    // ControlHold counts both down.
                    if (next) {
                        endAction(next->onEnded, ActionEnd::Failed);
                    }
                    endAction(onEnded, ActionEnd::Failed);
                    return;
                }
                // No refresh happens between two values; it is left to the last one, so the menu
                // does not fetch a state that the next request is about to change.
                if (next) {
                    // (The newer value keeps the control's hold.)
                    endAction(onEnded, ActionEnd::Settled);
                    start(key, deviceId, command, next->payload, std::move(next->onEnded));
                    return;
                }
                settleAfterRefresh(builder_, std::move(onEnded));
            });
    }

    // A plain reference is enough because the builder owns the queue.
    MenuBuilder& builder_;
    std::map<QString, Slot> slots_;
};

// The outcome of a request whose unsupported-command errors stay silent.
// ON FAILED puts a control back; ON ENDED runs after every outcome.
auto settleQuietly(MenuBuilder& builder, std::function<void()> onFailed, EndHandler onEnded)
{
    // On failure the control is put back before the error is shown, and the end handler comes
    // last. The builder is held by reference, so it has to outlive the request.
    return [&builder, onFailed = std::move(onFailed), onEnded = std::move(onEnded)](HubResult<void> result) {
        if (result.ok() || MenuBuilder::isUnsupportedError(result.error())) {
            settleAfterRefresh(builder, onEnded);
            return;
        }
        if (onFailed) {
            onFailed();
        }
        MenuBuilder::showError(result.error());
        endAction(onEnded, ActionEnd::Failed);
    };
}

}  // namespace

// Tries the power item, then the matching command's item, then its key, and ends as failed if none
// can be sent. The control may be null, and then nothing is put back.
void runPower(MenuBuilder& builder, const QJsonObject& device, const QJsonObject& power, bool desired,
              CorvaneToggleSwitch* control, EndHandler onEnded)
{
    // The switch may be destroyed before the reply comes; the QPointer is null by then and putBack
    // does nothing.
    QPointer<CorvaneToggleSwitch> weakControl(control);
    auto putBack = [weakControl, desired] {
        if (weakControl) {
            // Restores the opposite of the wanted state, which presumes that the control stood
            // there before the action.
            weakControl->setOn(!desired);
        }
    };
    const QString itemId = powerItemId(power, desired);
    if (!itemId.isEmpty()) {
        builder.client().runItem(itemId, desired, &builder, settleQuietly(builder, putBack, std::move(onEnded)));
        return;
    }
    if (auto entry = powerCommand(device, desired); entry && canSendPower(device, power, desired)) {
        // (The entry is sendable: its request fails or succeeds like any other.)
        const QString entryItemId = idText(entry->value(u"itemId"));
        auto done = settleQuietly(builder, putBack, std::move(onEnded));
        // The entry was already chosen for the direction, so its item runs without a value,
        // whereas the power item above is given the wanted state.
        if (!entryItemId.isEmpty()) {
            builder.client().runItem(entryItemId, std::nullopt, &builder, std::move(done));
        } else {
            builder.client().runCommand(idText(device.value(u"id")), string(entry->value(u"key")), QJsonObject(),
                                        &builder, std::move(done));
        }
        return;
    }
    putBack();
    MenuBuilder::showError(HubError::menuBar(MenuBarErrorCode::StreamFailed,
                                             QStringLiteral("No power command is enabled for this light.")));
    endAction(onEnded, ActionEnd::Failed);
}

void runSwitchPower(MenuBuilder& builder, const QJsonObject& device, bool desired)
{
    const QString id = idText(device.value(u"id"));
    if (id.isEmpty()) {
        return;
    }
    const QString mark = QStringLiteral("power:") + id;
    if (builder.pendingControlIds.contains(mark)) {
        return;  // the earlier action for this device is still under way
    }
    // The mark blocks further actions until finish removes it. Each path below therefore has to
    // reach finish, even the one with nothing to send, or the device's switch would stay blocked.
    builder.pendingControlIds.insert(mark);
    const QJsonObject power = object(device.value(u"power"));
    // Taken from the device data, not from the control, and used to restore the switches after an
    // error. An absent state counts as off.
    const bool previous = optionalBool(power.value(u"isOn")).value_or(false);
    const QString itemId = powerItemId(power, desired);
    for (CorvaneToggleSwitch* control : switchesFor(builder, id)) {
        control->setEnabled(false);
    }

    auto finish = [&builder, id, mark, device, previous](const std::optional<HubError>& error) {
        if (error) {
            // Looked up again by id, because the switches in the menu may no longer be those that
            // were there when the request was sent.
            for (CorvaneToggleSwitch* control : switchesFor(builder, id)) {
                control->setOn(previous);
            }
            MenuBuilder::showError(*error);
        }
        // Unmarked before the update handler runs, so the handler already finds the device no
        // longer pending.
        builder.pendingControlIds.remove(mark);
        const QJsonObject latest = builder.currentDevice(id, device);
        if (auto handler = builder.switchUpdateHandlers.find(id); handler != builder.switchUpdateHandlers.end()) {
            handler->second(latest);
        }
    };
    // Unlike settleQuietly, this reports unsupported commands as errors too. A refresh follows
    // either outcome.
    auto done = [&builder, finish](HubResult<void> result) {
        if (result.ok()) {
            // The switch keeps the user's position (and stays marked) until
            // the state that the refresh fetches shows the hub's.
            builder.afterNextFetchedState([finish] { finish(std::nullopt); });
        } else {
            finish(result.error());
        }
        callRefresh(builder);
    };

    if (!itemId.isEmpty()) {
        builder.client().runItem(itemId, desired, &builder, done);
        return;
    }
    if (auto entry = powerCommand(device, desired); entry && !string(entry->value(u"key")).isEmpty()) {
        builder.client().runCommand(id, string(entry->value(u"key")), QJsonObject(), &builder, done);
        return;
    }
    // Nothing to send; settle from the event loop like a finished request.
    QMetaObject::invokeMethod(
        &builder,
        [&builder, finish] {
            finish(HubError::menuBar(MenuBarErrorCode::StreamFailed, QStringLiteral("No power control available.")));
            callRefresh(builder);
        },
        Qt::QueuedConnection);
}

// Values for the same device and command share a queue slot, so one in between may never be sent.
// This suits controls where only the newest value counts.
void runCommand(MenuBuilder& builder, const QJsonObject& device, const QString& command, const QJsonObject& payload,
                EndHandler onEnded)
{
    const QString deviceId = idText(device.value(u"id"));
    // Ending here matters to a ControlHold: its count was raised when the handler was made and
    // would otherwise stay up.
    if (deviceId.isEmpty() || command.isEmpty()) {
        // Nothing to address: the control goes back to the hub's value.
        endAction(onEnded, ActionEnd::Failed);
        return;
    }
    CommandQueue::of(builder).send(deviceId, command, payload, std::move(onEnded));
}

// Bypasses the queue, so each press is a request of its own. Three quick presses of volume up send
// three requests, where the queue would send the first and the last.
void runCommandObject(MenuBuilder& builder, const QJsonObject& entry, const QJsonObject& device,
                      EndHandler onEnded)
{
    const QString itemId = idText(entry.value(u"itemId"));
    const QString key = string(entry.value(u"key"));
    if (!itemId.isEmpty()) {
        builder.client().runItem(itemId, std::nullopt, &builder, settleQuietly(builder, {}, std::move(onEnded)));
        return;
    }
    const QString deviceId = idText(device.value(u"id"));
    // A device command needs both the command and the device to address.
    if (key.isEmpty() || deviceId.isEmpty()) {
        endAction(onEnded, ActionEnd::Failed);
        return;
    }
    builder.client().runCommand(deviceId, key, QJsonObject(), &builder,
                                settleQuietly(builder, {}, std::move(onEnded)));
}

// An item runs directly, and its errors are shown even for an unsupported command. A key goes
// through the queue, which stays silent about unsupported commands and lets at most one further
// click wait. With neither, the click does nothing.
void runGridButton(MenuBuilder& builder, const QString& itemId, const QString& key, const QJsonObject& device)
{
    if (!itemId.isEmpty()) {
        builder.client().runItem(itemId, std::nullopt, &builder, [&builder](HubResult<void> result) {
            if (result.ok()) {
                callRefresh(builder);
            } else {
                MenuBuilder::showError(result.error());
            }
        });
        return;
    }
    if (!key.isEmpty()) {
        runCommand(builder, device, key, QJsonObject());
    }
}

// Both commands need the switch's new position; a call without one gives no direction to send and
// is ignored.
void registerDeviceActions(MenuBuilder& builder)
{
    builder.registerCommand(QStringLiteral("switchPower"),
                            [&builder](const MenuCommand& command, std::optional<bool> isOn) {
                                if (isOn) {
                                    runSwitchPower(builder, command.payload, *isOn);
                                }
                            });
    // A power switch without a row of its own (payload {"device", "power"}).
    builder.registerCommand(QStringLiteral("devicePower"),
                            [&builder](const MenuCommand& command, std::optional<bool> isOn) {
                                if (isOn) {
                                    runPower(builder, object(command.payload.value(u"device")),
                                             object(command.payload.value(u"power")), *isOn, nullptr);
                                }
                            });
}

}  // namespace corvane::menubar
