// TavrelSettingsViewController: loads the program and device choices from the
// hub into the settings view, saves every change the user makes there, and
// writes the section switches to the user defaults.
//
// Loads are numbered: each refresh cancels the running load and raises the
// revision, and a reply of an older load is dropped before it touches the
// view. One save runs at a time; a change made meanwhile is not taken (the
// view puts its box back), and a refresh asked for meanwhile is dropped. A
// failed save reloads the hub's real choices and then says so in red.
#pragma once

#include "hub/hub_request.h"
#include "settings/tavrel_settings_client.h"
#include "settings/tavrel_settings_view.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::menubar {

// Writes a section switch to the user defaults as a boolean.
void setTavrelSection(const QString& key, bool enabled);

// The five switches of the General page, each read from the user defaults.
QList<TavrelSettingsSection> tavrelSettingsSections();

class TavrelSettingsViewController : public QObject {
    Q_OBJECT
public:
    // ONSAVED runs after a save the hub accepted; ONTOGGLESCHANGED after a
    // section switch was written to the user defaults.
    TavrelSettingsViewController(CorvaneClient& client, std::function<void()> onSaved,
                                 std::function<void()> onTogglesChanged, QObject* parent = nullptr);
    TavrelSettingsViewController(std::unique_ptr<TavrelSettingsClient> client, std::function<void()> onSaved,
                                 std::function<void()> onTogglesChanged, QObject* parent = nullptr);
    ~TavrelSettingsViewController() override;

    // The content view, made on first use. Its owner is whoever shows it
    // (the window); a view never shown goes with the controller.
    TavrelSettingsView* view();
    TavrelSettingsView* settingsView() const { return settingsView_; }

    // Reloads both lists. RECOVERYSTATUS, when given, is shown in red once the
    // programs have loaded again. Dropped while a save runs.
    void refresh(const std::optional<QString>& recoveryStatus = std::nullopt);

    const QSet<QString>& selectedProgramIds() const { return selectedProgramIds_; }
    qint64 loadRevision() const { return loadRevision_; }
    bool isLoading() const { return loadRunning_; }
    bool isSaving() const { return isSaving_; }

    // Fixed texts of the status line.
    static const QString kSavingText;
    static const QString kSavedText;
    static const QString kSaveFailedText;

private:
    void fetchDevices(qint64 revision);
    bool setProgram(const QString& id, bool selected);
    bool setDevice(const QString& id, bool selected);
    void beginSave();
    void endSave();

    std::unique_ptr<TavrelSettingsClient> client_;
    std::function<void()> onSaved_;
    std::function<void()> onTogglesChanged_;
    QSet<QString> selectedProgramIds_;
    QPointer<TavrelSettingsView> settingsView_;
    HubRequest loadTask_;
    HubRequest saveTask_;
    qint64 loadRevision_ = 0;
    bool loadRunning_ = false;
    bool isSaving_ = false;
};

}  // namespace corvane::menubar
