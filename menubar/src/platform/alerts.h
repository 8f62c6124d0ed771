// Alerts: the one place where the menu shows a modal message.
//
// Everything that shows an alert calls `showAlert`. The presenter behind it is
// a QMessageBox by default; tests install a `RecordingAlertPresenter` so that
// no modal loop runs and the alerts can be checked.
#pragma once

#include "hub/hub_error.h"

#include <QList>
#include <QString>

#include <memory>

namespace corvane::menubar {

struct Alert {
    enum class Style { Warning, Informational, Critical };

    QString title;   // the message text ("Command is not supported")
    QString detail;  // the informative text below it; may be empty
    Style style = Style::Warning;

    friend bool operator==(const Alert&, const Alert&) = default;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert; returns when the user dismissed it (or at once).
    virtual void present(const Alert& alert) = 0;
};

// Shows a QMessageBox with an "OK" button and waits for it.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert) override;
};

// Keeps every alert instead of showing it.
class RecordingAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert) override { alerts.append(alert); }
    QList<Alert> alerts;
};

// The presenter in use (never null: the message-box presenter by default).
AlertPresenter& alertPresenter();

// Replaces the presenter; null restores the default. Returns the previous one
// that was installed through this function (null for the default).
std::unique_ptr<AlertPresenter> setAlertPresenter(std::unique_ptr<AlertPresenter> presenter);

// Installs a recorder for the lifetime of the object and restores the previous
// presenter afterwards. For tests.
class ScopedAlertRecorder {
public:
    ScopedAlertRecorder();
    ~ScopedAlertRecorder();
    ScopedAlertRecorder(const ScopedAlertRecorder&) = delete;
    ScopedAlertRecorder& operator=(const ScopedAlertRecorder&) = delete;

    const QList<Alert>& alerts() const { return recorder_->alerts; }
    void clear() { recorder_->alerts.clear(); }

private:
    RecordingAlertPresenter* recorder_;
    std::unique_ptr<AlertPresenter> previous_;
};

// Shows an alert through the current presenter.
void showAlert(const QString& title, const QString& detail,
               Alert::Style style = Alert::Style::Warning);

// The longest detail text a command failure alert shows; a longer text from
// the hub is cut there and ends with an ellipsis.
inline constexpr int kMaxAlertDetailLength = 400;

// `text` cut to at most kMaxAlertDetailLength characters (the last one then
// an ellipsis), never in the middle of a surrogate pair.
QString elidedAlertDetail(const QString& text);

// The command failure alert of the menu and the panels: a warning whose title
// and detail come from commandFailurePresentation(), shown from the event
// loop (the caller goes on at once, and a modal alert never runs inside the
// handler of the control that failed).
void showCommandFailureAlert(const HubError& error);

} // namespace corvane::menubar
