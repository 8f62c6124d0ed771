/*
 * Builds a top-level window around the view of a TavrelSettingsViewController and hands show and
 * refresh requests on. The client and both callbacks are moved into the view controller, so this
 * class holds just that controller and the window. The view controller is built first, because the
 * constructor body needs its view for the window's layout. showWindow does not itself call
 * refresh, so a caller that wants the choices reloaded calls both.
 */
#include "settings/tavrel_settings_window_controller.h"

#include <QVBoxLayout>

namespace corvane::menubar {

TavrelSettingsWindowController::TavrelSettingsWindowController(CorvaneClient& client, std::function<void()> onSaved,
                                                               std::function<void()> onTogglesChanged, QObject* parent)
    : TavrelSettingsWindowController(std::make_unique<CorvaneTavrelSettingsClient>(client), std::move(onSaved),
                                     std::move(onTogglesChanged), parent)
{
}

TavrelSettingsWindowController::TavrelSettingsWindowController(std::unique_ptr<TavrelSettingsClient> client,
                                                               std::function<void()> onSaved,
                                                               std::function<void()> onTogglesChanged, QObject* parent)
    : QObject(parent)
    , settingsViewController_(std::make_unique<TavrelSettingsViewController>(std::move(client), std::move(onSaved),
                                                                             std::move(onTogglesChanged)))
    , window_(std::make_unique<QWidget>(nullptr, Qt::Window))
{
    window_->setWindowTitle(QStringLiteral("Tavrel Settings"));
    window_->setObjectName(QStringLiteral("tavrel-settings-window"));
    // Closing hides the window; it stays for the next opening.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the view to the layout makes it a child of the window, so resetting the window in the
    // destructor also deletes the view.
    layout->addWidget(settingsViewController_->view());
    window_->setMinimumSize(TavrelSettingsView::minimumSize);
    window_->resize(TavrelSettingsView::preferredSize);
}

TavrelSettingsWindowController::~TavrelSettingsWindowController()
{
    // The window (and the view in it) goes before the controller that feeds it.
    window_.reset();
}

void TavrelSettingsWindowController::showWindow()
{
    // show alone leaves an already open window where it is in the stack; raise brings it forward
    // and activateWindow asks for keyboard focus.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TavrelSettingsWindowController::refresh()
{
    settingsViewController_->refresh();
}

}  // namespace corvane::menubar
