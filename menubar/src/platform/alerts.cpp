/*
 * Sends every alert through one replaceable presenter, with a modal message box standing in while
 * none is installed. showAlert() looks the presenter up at the moment of the call, so a swap takes
 * effect from the next alert on. A command failure takes a longer path: its detail is shortened,
 * then the alert is queued on the event loop. The installed presenter is owned by one static slot,
 * and swapping hands the old one to the caller.
 */
#include "platform/alerts.h"

#include "hub/state_values.h"
#include "platform/display_text.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

namespace corvane::menubar {

namespace {

std::unique_ptr<AlertPresenter>& installedPresenter()
{
    static std::unique_ptr<AlertPresenter> presenter;
    return presenter;
}

QMessageBox::Icon iconFor(Alert::Style style)
{
    switch (style) {
    case Alert::Style::Informational:
        return QMessageBox::Information;
    case Alert::Style::Critical:
        return QMessageBox::Critical;
    case Alert::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

void MessageBoxAlertPresenter::present(const Alert& alert)
{
    QMessageBox box;
    box.setIcon(iconFor(alert.style));
    // Texts from the hub are shown as they are, never interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(boundedDisplayText(alert.title));
    box.setInformativeText(boundedDisplayText(alert.detail));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

AlertPresenter& alertPresenter()
{
    static MessageBoxAlertPresenter fallback;
    // The reference is good only until the next setAlertPresenter(), which gives ownership of the
    // installed object away.
    if (auto& installed = installedPresenter()) {
        return *installed;
    }
    return fallback;
}

std::unique_ptr<AlertPresenter> setAlertPresenter(std::unique_ptr<AlertPresenter> presenter)
{
    auto previous = std::move(installedPresenter());
    installedPresenter() = std::move(presenter);
    return previous;
}

ScopedAlertRecorder::ScopedAlertRecorder()
{
    auto recorder = std::make_unique<RecordingAlertPresenter>();
    // The plain pointer is taken before the move, since the slot owns the recorder from then on.
    recorder_ = recorder.get();
    previous_ = setAlertPresenter(std::move(recorder));
}

ScopedAlertRecorder::~ScopedAlertRecorder()
{
    // The returned recorder is dropped and so destroyed here. Nested recorders must end in reverse
    // order, or an outer one would be put back too late.
    setAlertPresenter(std::move(previous_));
}

void showAlert(const QString& title, const QString& detail, Alert::Style style)
{
    alertPresenter().present(Alert{title, detail, style});
}

QString elidedAlertDetail(const QString& text)
{
    if (text.size() <= kMaxAlertDetailLength) {
        return text;
    }
    // One place is kept for the ellipsis: 401 characters become 399 plus the ellipsis, or 398 plus
    // it when the 399th is a high surrogate that would lose its partner.
    qsizetype cut = kMaxAlertDetailLength - 1;
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return text.left(cut) + QChar(0x2026);
}

void showCommandFailureAlert(const HubError& error)
{
    const CommandFailurePresentation presentation = commandFailurePresentation(error);
    const QString detail = elidedAlertDetail(presentation.detail);
    // The lambda owns copies of both texts because `error` may be gone when it runs. The presenter
    // is chosen only then, so a recorder must still be installed at that point to catch the alert.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [title = presentation.title, detail] { showAlert(title, detail); });
}

} // namespace corvane::menubar
