/*
 * Builds a small settings page, a title over a status line, and the top-level window that holds
 * it. The window controller makes the page as a child of its window and passes both callbacks on
 * to it, then shows and raises that same window on each request. The page runs a callback only
 * when one was given, so an empty function is a valid argument.
 */
#include "settings/tavrel_settings.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane::menubar {

TavrelSettingsViewController::TavrelSettingsViewController(CorvaneClient& client, std::function<void()> onSaved,
                                                           std::function<void()> onTogglesChanged, QWidget* parent)
    : QWidget(parent)
    , client_(client)
    , onSaved_(std::move(onSaved))
    , onTogglesChanged_(std::move(onTogglesChanged))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("Tavrel Settings"), this);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    status_ = new QLabel(this);
    layout->addWidget(status_);
    layout->addStretch(1);
}

void TavrelSettingsViewController::refresh(const std::optional<QString>& recoveryStatus)
{
    ++refreshes_;
    if (recoveryStatus) {
        status_->setStyleSheet(QStringLiteral("color: red"));
        status_->setText(*recoveryStatus);
    } else {
        // An empty style sheet takes the red back off, so a refresh without a status leaves no
        // trace of an earlier one.
        status_->setStyleSheet({});
        status_->clear();
    }
}

void TavrelSettingsViewController::sectionTogglesChanged()
{
    if (onTogglesChanged_) {
        onTogglesChanged_();
    }
}

void TavrelSettingsViewController::choicesSaved()
{
    if (onSaved_) {
        onSaved_();
    }
}

TavrelSettingsWindowController::TavrelSettingsWindowController(CorvaneClient& client, std::function<void()> onSaved,
                                                               std::function<void()> onTogglesChanged, QObject* parent)
    : QObject(parent)
{
    // The window has no parent widget, so no widget tree frees it; the destructor below does.
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Tavrel Settings"));
    // Closing only hides the window; the next "Settings..." shows it again.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    settingsViewController_ = new TavrelSettingsViewController(client, std::move(onSaved),
                                                               std::move(onTogglesChanged), window_);
    layout->addWidget(settingsViewController_);
    window_->setMinimumSize(TavrelSettingsView::minimumSize);
    window_->resize(TavrelSettingsView::preferredSize);
}

TavrelSettingsWindowController::~TavrelSettingsWindowController()
{
    // Deleting the window takes the page and the layout with it. If the window is already gone,
    // the QPointer is null and the delete does nothing.
    delete window_.data();
}

void TavrelSettingsWindowController::showWindow()
{
    if (!window_) {
        return;
    }
    // show() alone would leave an already open window behind others, so it is also raised and made
    // active.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace corvane::menubar
