// The settings window: which menu sections, devices, scenes and AV flows the
// menu shows. For now the window opens with its sizes and shows nothing more.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace corvane::menubar {

class CorvaneClient;

namespace TavrelSettingsView {
inline const QSize preferredSize{760, 560};
inline const QSize minimumSize{640, 460};
}  // namespace TavrelSettingsView

class TavrelSettingsViewController : public QWidget {
    Q_OBJECT
public:
    TavrelSettingsViewController(CorvaneClient& client, std::function<void()> onSaved,
                                 std::function<void()> onTogglesChanged, QWidget* parent = nullptr);

    // Reloads the choices; RECOVERYSTATUS is shown in red when given.
    void refresh(const std::optional<QString>& recoveryStatus = std::nullopt);

    int refreshCount() const { return refreshes_; }

    // Called once a section switch has been written to the user defaults,
    // and after a choice was saved on the hub.
    void sectionTogglesChanged();
    void choicesSaved();

private:
    CorvaneClient& client_;
    std::function<void()> onSaved_;
    std::function<void()> onTogglesChanged_;
    QLabel* status_ = nullptr;
    int refreshes_ = 0;
};

class TavrelSettingsWindowController : public QObject {
    Q_OBJECT
public:
    // Builds the window around a new view controller.
    TavrelSettingsWindowController(CorvaneClient& client, std::function<void()> onSaved,
                                   std::function<void()> onTogglesChanged, QObject* parent = nullptr);
    ~TavrelSettingsWindowController() override;

    TavrelSettingsViewController* settingsViewController() const { return settingsViewController_; }
    QWidget* window() const { return window_; }

    // Shows the window, raised and active.
    void showWindow();

private:
    QPointer<QWidget> window_;
    TavrelSettingsViewController* settingsViewController_ = nullptr;
};

}  // namespace corvane::menubar
