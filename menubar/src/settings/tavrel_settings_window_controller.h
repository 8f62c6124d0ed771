// TavrelSettingsWindowController: the "Tavrel Settings" window around the
// settings view controller. The window lives as long as the controller;
// closing it only hides it, so the next opening shows the same state.
#pragma once

#include "settings/tavrel_settings_view_controller.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane::menubar {

class TavrelSettingsWindowController : public QObject {
    Q_OBJECT
public:
    TavrelSettingsWindowController(CorvaneClient& client, std::function<void()> onSaved,
                                   std::function<void()> onTogglesChanged, QObject* parent = nullptr);
    TavrelSettingsWindowController(std::unique_ptr<TavrelSettingsClient> client, std::function<void()> onSaved,
                                   std::function<void()> onTogglesChanged, QObject* parent = nullptr);
    ~TavrelSettingsWindowController() override;

    TavrelSettingsViewController* settingsViewController() const { return settingsViewController_.get(); }
    QWidget* window() const { return window_.get(); }

    // Shows the window, in front and active.
    void showWindow();
    // Reloads the choices.
    void refresh();

private:
    std::unique_ptr<TavrelSettingsViewController> settingsViewController_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace corvane::menubar
