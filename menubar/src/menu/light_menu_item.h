// The light row: CorvaneLightMenuItem, one menu item with the light's icon
// and name, an on/off switch, a brightness slider and up to two round buttons
// that open an inline colour or colour-temperature picker below the row. The
// row grows from 34 to 90 points while a picker is open, without the menu
// closing. It never talks to the hub itself: every change goes through the
// callbacks the menu builder supplies (device actions).
#pragma once

#include "hub/light_payloads.h"
#include "menu/device_actions.h"
#include "menu/menu_model.h"

#include <QColor>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <QWidgetAction>

#include <functional>
#include <optional>

class QLabel;

namespace corvane::menubar {

class ButtonTarget;
class CorvaneToggleSwitch;
class InlineColorButtonView;
class MenuBuilder;
class StayOpenMenu;
class StayOpenSlider;
class SymbolImageView;

// True when the colour or the colour-temperature object has a non-empty "command".
bool hasLightColorControls(const std::optional<QJsonObject>& color,
                           const std::optional<QJsonObject>& colorTemperature);

// The light's model row: the light row (renderer "light") when it has a power
// or brightness object or colour controls, else a plain submenu with the name.
MenuRow lightRow(const QJsonObject& device, const QString& key, const MenuModelContext& context);

class CorvaneLightMenuItem : public QWidgetAction {
    Q_OBJECT
public:
    // Makes a target for HANDLER that the row's owner keeps alive.
    using RetainTarget = std::function<ButtonTarget*(std::function<void()> handler)>;
    // ON ENDED runs once the request has ended, whatever its outcome (a
    // failed power request has put the switch back by then), as the device
    // actions end theirs.
    using RunPower = std::function<void(const QJsonObject& device, const QJsonObject& power, bool desired,
                                        CorvaneToggleSwitch* control, EndHandler onEnded)>;
    using RunCommand = std::function<void(const QJsonObject& device, const QString& command,
                                          const QJsonObject& payload, EndHandler onEnded)>;
    using ColorPayload = std::function<QJsonObject(const QColor&)>;

    static constexpr double collapsedHeight = 34;
    static constexpr double expandedHeight = 90;

    CorvaneLightMenuItem(const QJsonObject& device, std::optional<QJsonObject> brightness,
                         std::optional<QJsonObject> color, std::optional<QJsonObject> colorTemperature,
                         std::optional<QJsonObject> power, double menuWidth, StayOpenMenu* menu,
                         RetainTarget retainTarget, RunPower runPower, RunCommand runCommand,
                         ColorPayload colorPayload);
    ~CorvaneLightMenuItem() override;

    // Follows a newer copy of the device in place; false when the new copy
    // needs other controls (the caller rebuilds the row). Controls the user
    // is working, or whose request is in flight, keep the user's values
    // until then; the copy decides what they show afterwards.
    bool update(const QJsonObject& device);

    // Lays the row out: visibility, height, positions and the open picker.
    void relayout();

    QWidget* containerView() const { return containerView_; }
    CorvaneToggleSwitch* toggleSwitch() const { return toggleSwitch_; }
    StayOpenSlider* brightnessSlider() const { return brightnessSlider_; }
    InlineColorButtonView* colorButton() const { return colorButton_; }
    InlineColorButtonView* tempButton() const { return tempButton_; }
    QWidget* pickerView() const { return pickerView_; }
    QLabel* nameLabel() const { return nameLabel_; }
    const std::optional<QString>& expandedMode() const { return expandedMode_; }
    double nextButtonX() const { return nextButtonX_; }

private:
    void configureControls();
    void powerAction();
    void brightnessAction();
    void toggleExpanded(const QString& mode);
    void colorPickerChanged(double hue, double saturation, bool isFinal);
    void temperaturePickerChanged(double value);
    QString deviceId() const;
    QString colorCommand() const;
    QString temperatureCommand() const;
    void updateEnabledStates();
    // Whether the user's values show: the slider under the hand or a request in flight.
    bool isHeld() const;
    // The end handler of a request the row sends.
    EndHandler requestEnd();
    // Shows the hub's values of the newest copy (switch, slider, open picker)
    // unless the row is held.
    void showHubValues();

    QJsonObject device_;
    std::optional<QJsonObject> brightness_;
    std::optional<QJsonObject> color_;
    std::optional<QJsonObject> colorTemperature_;
    std::optional<QJsonObject> power_;
    double menuWidth_;
    QPointer<StayOpenMenu> owningMenu_;
    RetainTarget retainTarget_;
    RunPower runPower_;
    RunCommand runCommand_;
    ColorPayload colorPayload_;
    QString name_;

    QWidget* containerView_ = nullptr;
    SymbolImageView* iconView_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    CorvaneToggleSwitch* toggleSwitch_ = nullptr;
    StayOpenSlider* brightnessSlider_ = nullptr;
    InlineColorButtonView* colorButton_ = nullptr;
    InlineColorButtonView* tempButton_ = nullptr;
    QPointer<QWidget> pickerView_;
    QList<QWidget*> powerDependentControls_;
    std::optional<QString> expandedMode_;
    double nextButtonX_ = 0;
    double confirmedBrightness_ = 0;
    ControlHold hold_;
};

void registerLightRow(MenuBuilder& builder);

}  // namespace corvane::menubar
