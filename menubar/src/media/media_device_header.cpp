/*
 * Builds the header row of a media device and later updates it in place, with the labels and the
 * switch found again by their object names. The hub's newest power object is kept as a property on
 * the switch: building and updating write it, and a click and the end of a request read it. A
 * click disables the switch, sends the request and releases the switch when the answer, or the
 * state fetched after it, is there. While it is disabled, updates still store the power object but
 * do not move the switch.
 */
#include "media/media_device_header.h"

#include "hub/state_values.h"
#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/button_target.h"
#include "widgets/music_panel_view.h"
#include "widgets/toggle_switch.h"

#include <QLabel>
#include <QPointer>

namespace corvane::menubar {

// Three places may tell the power state, and the first that holds a readable boolean decides, even
// when it says false. With no "isOn" in "power" and false in the state's "power", the device is
// off and "powerState" is not considered. A device that tells nothing counts as on.
bool mediaDeviceIsOn(const QJsonObject& device)
{
    const QJsonObject state = object(device.value(u"state"));
    for (const QJsonValue& value : {object(device.value(u"power")).value(u"isOn"), state.value(u"power"),
                                    object(state.value(u"extras")).value(u"powerState")}) {
        if (const std::optional<bool> on = optionalBool(value)) {
            return *on;
        }
    }
    return true;
}

QString mediaDeviceStatusText(const QJsonObject& device)
{
    // Tested first, so a title still present in the state is not shown for a device that is off.
    if (!mediaDeviceIsOn(device)) {
        return QStringLiteral("Powered off");
    }
    const QJsonObject state = object(device.value(u"state"));
    QString appName = string(state.value(u"currentAppName"));
    if (appName.isEmpty()) {
        appName = string(state.value(u"currentApp"));
    }
    const QString title = string(state.value(u"title"));
    const QString playback = string(state.value(u"playback")).toLower();
    QStringList parts;
    // The app's name stands in only when there is no title; the two never appear together.
    if (!title.isEmpty()) {
        parts << title;
    } else if (!appName.isEmpty()) {
        parts << appName;
    }
    // Playing and paused can stand alone, but idle needs a title or app before it. An idle device
    // with neither falls through to the general status text or "Ready".
    if (playback == u"playing") {
        parts << QStringLiteral("Playing");
    } else if (playback == u"paused") {
        parts << QStringLiteral("Paused");
    } else if (playback == u"idle" && !parts.isEmpty()) {
        parts << QStringLiteral("Idle");
    }
    if (parts.isEmpty()) {
        const QString status = statusText(device).value_or(QString());
        return status.isEmpty() ? QStringLiteral("Ready") : status;
    }
    return parts.mid(0, 2).join(QStringLiteral(" \u2022 "));
}

namespace {

// The builder, the updater and the click path share this property name; they have to use the same
// one or the switch would act on an old or empty object.
constexpr const char* kPowerProperty = "mediaPowerObject";

QString headerName(const QJsonObject& device)
{
    return string(device.value(u"name"), QStringLiteral("Apple TV"));
}

// The position of the hub's newest power object (the header keeps it on the switch).
void showHubPower(CorvaneToggleSwitch* control)
{
    if (control != nullptr) {
        // A missing or unreadable "isOn" shows as off.
        control->setOn(optionalBool(control->property(kPowerProperty).toJsonObject().value(u"isOn")).value_or(false));
    }
}

// The switch goes with its request: it stays disabled while the request runs
// (updates leave it alone); a failure makes it usable again at once, showing
// the hub's newest state, a success once the state fetched after it came.
void runMediaPower(MenuBuilder& builder, const QJsonObject& power, QPointer<CorvaneToggleSwitch> control)
{
    if (!control) {
        return;
    }
    // The switch already stands at the position the user chose, so its state is the wish to send.
    const bool desired = control->isOn();
    const QString itemId = powerItemId(power, desired);
    if (itemId.isEmpty()) {
        // Nothing to send: the switch snaps back and stays usable.
        showHubPower(control);
        return;
    }
    // Has to come before the request: it blocks a second click and tells updateMediaHeaderView to
    // leave the position alone.
    control->setEnabled(false);
    // The answer can arrive after the menu or the row is gone, so the callback holds guarded
    // pointers and tests them before use.
    QPointer<MenuBuilder> weakBuilder(&builder);
    builder.client().runItem(itemId, desired, &builder, [weakBuilder, control](HubResult<void> result) {
        // Reads the property only when it runs, so it shows a power object that an update stored
        // while the request was under way.
        auto release = [control] {
            if (control) {
                control->setEnabled(true);
                showHubPower(control);
            }
        };
        // An unsupported error takes the success path: the state is fetched again and no error is
        // shown.
        if (result.ok() || MenuBuilder::isUnsupportedError(result.error())) {
            // The switch keeps the user's position until the state fetched
            // after the request shows the hub's.
            if (weakBuilder) {
                // Registered before the refresh below is started, so the state that refresh brings
                // cannot arrive ahead of the release.
                weakBuilder->afterNextFetchedState(release);
            } else {
                // With the builder gone there is no later state to wait for, and the switch would
                // otherwise stay disabled.
                release();
            }
            if (weakBuilder && weakBuilder->refreshCallback()) {
                weakBuilder->refreshCallback()();
            }
            return;
        }
        // Runs before the error is shown, so the switch is usable again by then.
        release();
        MenuBuilder::showError(result.error());
    });
}

}  // namespace

QWidget* mediaHeaderView(MenuBuilder& builder, const QJsonObject& device)
{
    const bool dark = Appearance::isDark();
    const QString name = headerName(device);
    QWidget* view = plainRowView(48);

    auto* tile = new MusicPanelView(view);
    tile->setFillColor(dark ? QColor::fromRgbF(0.19, 0.20, 0.22, 0.78) : QColor::fromRgbF(0.82, 0.84, 0.86, 0.76));
    tile->setStrokeColor(withAlpha(SystemColors::separator(), dark ? 0.28 : 0.40));
    tile->setCornerRadius(8);
    tile->setInset(EdgeInsets{0, 0, 0, 0});
    placeUnflipped(tile, QRectF(14, 10, 28, 28));

    // Created after the tile, so it is stacked above it; 6 units in from each side, the 16-unit
    // symbol sits centred on the 28-unit tile.
    auto* icon = new SymbolImageView(view);
    icon->setSymbol(QStringLiteral("tv"), QStringLiteral("tv"));
    icon->setTint(dark ? QColor::fromRgbF(0.70, 0.75, 0.82) : QColor::fromRgbF(0.30, 0.34, 0.39));
    icon->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeUnflipped(icon, QRectF(20, 16, 16, 16));

    QLabel* title = addRowLabel(view, name, QRectF(52, 24, 204, 18), 14, SystemColors::label(), QFont::DemiBold);
    // updateMediaHeaderView looks the labels and the switch up by these names, so a change here
    // has to be made there too.
    title->setObjectName(QStringLiteral("mediaHeaderTitle"));
    QLabel* status = addRowLabel(view, mediaDeviceStatusText(device), QRectF(52, 9, 204, 14), 11,
                                 SystemColors::secondaryLabel());
    status->setObjectName(QStringLiteral("mediaHeaderStatus"));

    const QJsonValue powerValue = device.value(u"power");
    // Only a device with a power object gets a switch; the updater relies on this to tell whether
    // the row still fits.
    if (powerValue.isObject()) {
        const QJsonObject power = powerValue.toObject();
        const bool isOn = optionalBool(power.value(u"isOn")).value_or(false);
        auto* control = new CorvaneToggleSwitch(view);
        control->setObjectName(QStringLiteral("mediaPower"));
        // The labels end at x 256, which leaves 12 before the switch; it is centred in the row's
        // height of 48.
        placeUnflipped(control, QRectF(268, 12, 44, 24));
        control->setOn(isOn);
        control->setAccessibleName(boundedDisplayText(name) + QStringLiteral(" power"));
        // The power object is read at click time: the header follows the hub in place.
        control->setProperty(kPowerProperty, power);
        // Guarded pointers, because the builder may be destroyed while the switch and its target
        // still exist.
        QPointer<CorvaneToggleSwitch> weakControl(control);
        QPointer<MenuBuilder> weakBuilder(&builder);
        // The target lives as long as the switch it serves.
        auto* target = new ButtonTarget(
            [weakBuilder, weakControl] {
                if (weakBuilder && weakControl) {
                    runMediaPower(*weakBuilder, weakControl->property(kPowerProperty).toJsonObject(), weakControl);
                }
            },
            control);
        control->setTarget(target);
    }
    return view;
}

bool updateMediaHeaderView(QWidget* view, const QJsonObject& device)
{
    if (view == nullptr) {
        return false;
    }
    const QJsonValue powerValue = device.value(u"power");
    auto* control = view->findChild<CorvaneToggleSwitch*>(QStringLiteral("mediaPower"));
    // An update cannot add or remove the switch. When a power object has appeared or gone, false
    // tells the caller that this row no longer matches, and nothing has been changed yet.
    if ((control != nullptr) != powerValue.isObject()) {
        return false;
    }
    const QString name = headerName(device);
    setRowLabelText(view->findChild<QLabel*>(QStringLiteral("mediaHeaderTitle")), name);
    setRowLabelText(view->findChild<QLabel*>(QStringLiteral("mediaHeaderStatus")), mediaDeviceStatusText(device));
    if (control != nullptr) {
        const QJsonObject power = powerValue.toObject();
        // Stored even while a request runs, because the release reads it afterwards.
        control->setProperty(kPowerProperty, power);
        control->setAccessibleName(boundedDisplayText(name) + QStringLiteral(" power"));
        // A disabled switch is waiting for its request; moving it now could undo the user's choice
        // on screen with a state from before the request.
        if (control->isEnabled()) {
            control->setOn(optionalBool(power.value(u"isOn")).value_or(false));
        }
    }
    return true;
}

}  // namespace corvane::menubar
