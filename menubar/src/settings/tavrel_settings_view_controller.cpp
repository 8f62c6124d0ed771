/*
 * Connects the settings view to the client that loads and saves its choices, and writes the
 * General page's switches to the user defaults itself. A refresh runs as a chain: the programs are
 * fetched first, then the devices, and both steps carry the revision of their load so that an
 * outdated answer is dropped. Program and device clicks share one saving flag, so one save runs at
 * a time, and both clicks and refreshes are turned away until it ends. A failed save leads back
 * into a refresh, which replaces what the user sees with what the hub reports.
 */
#include "settings/tavrel_settings_view_controller.h"

#include "menu/menu_model.h"

#include <QSettings>

#include <algorithm>

namespace corvane::menubar {

const QString TavrelSettingsViewController::kSavingText = QStringLiteral("Saving\u2026");
const QString TavrelSettingsViewController::kSavedText = QStringLiteral("Saved");
const QString TavrelSettingsViewController::kSaveFailedText = QStringLiteral("Couldn't save. Try again.");

// The sync() writes the value out before this returns, so the toggle callback that runs next can
// already read it from storage.
void setTavrelSection(const QString& key, bool enabled)
{
    QSettings defaults;
    defaults.setValue(key, enabled);
    defaults.sync();
}

// Reads the stored switches anew on each call; the view gets the result once, when it is built.
// Rows keep the order of the table, and the fourth column is the fallback handed to
// tavrelSectionEnabled for that key.
QList<TavrelSettingsSection> tavrelSettingsSections()
{
    struct Row {
        const char* key;
        const char* title;
        const char* symbol;
        bool fallback;
        bool playerSetting;
    };
    static const Row kRows[] = {
        {tavrelSectionAppleTVKey, "Apple TV", "appletv", true, false},
        {tavrelSectionScenesKey, "Scenes", "sparkles", true, false},
        {tavrelSectionAVFlowsKey, "AV Flows", "rectangle.3.group", true, false},
        {tavrelSectionMusicPlayerKey, "Music Player", "music.note", true, false},
        {tavrelNotchEnabledKey, "Notch Player", "macbook", false, true},
    };
    QList<TavrelSettingsSection> sections;
    for (const Row& row : kRows) {
        const QString key = QString::fromLatin1(row.key);
        sections.push_back({key, QString::fromLatin1(row.title), QString::fromLatin1(row.symbol),
                            tavrelSectionEnabled(key, row.fallback), row.playerSetting});
    }
    return sections;
}

TavrelSettingsViewController::TavrelSettingsViewController(CorvaneClient& client, std::function<void()> onSaved,
                                                           std::function<void()> onTogglesChanged, QObject* parent)
    : TavrelSettingsViewController(std::make_unique<CorvaneTavrelSettingsClient>(client), std::move(onSaved),
                                   std::move(onTogglesChanged), parent)
{
}

TavrelSettingsViewController::TavrelSettingsViewController(std::unique_ptr<TavrelSettingsClient> client,
                                                           std::function<void()> onSaved,
                                                           std::function<void()> onTogglesChanged, QObject* parent)
    : QObject(parent)
    , client_(std::move(client))
    , onSaved_(std::move(onSaved))
    , onTogglesChanged_(std::move(onTogglesChanged))
{
}

TavrelSettingsViewController::~TavrelSettingsViewController()
{
    // A view with a parent belongs to that parent under Qt's ownership rules, so only a parentless
    // one is deleted here. The pointer is already null if the view was destroyed earlier.
    if (settingsView_ && settingsView_->parent() == nullptr) {
        delete settingsView_.data();
    }
}

// Creates the view on first use and again if the previous one has been destroyed, so callers
// should not keep the pointer for long.
TavrelSettingsView* TavrelSettingsViewController::view()
{
    if (settingsView_) {
        return settingsView_;
    }
    // A view with a parent can outlive this controller, so its callbacks check a guarded pointer
    // instead of capturing this. Once the controller is gone, program and device clicks return
    // false and the box goes back.
    QPointer<TavrelSettingsViewController> weak(this);
    // A switch is written even when the controller is gone; the rest needs it.
    const auto onTogglesChanged = onTogglesChanged_;
    settingsView_ = new TavrelSettingsView(
        tavrelSettingsSections(),
        [onTogglesChanged](const QString& key, bool enabled) {
            setTavrelSection(key, enabled);
            if (onTogglesChanged) {
                onTogglesChanged();
            }
        },
        [weak](const QString& id, bool selected) { return weak && weak->setProgram(id, selected); },
        [weak] {
            if (weak) {
                weak->refresh();
            }
        },
        [weak] {
            if (weak && weak->settingsView_) {
                if (QWidget* window = weak->settingsView_->window()) {
                    window->close();
                }
            }
        },
        [weak](const QString& id, bool selected) { return weak && weak->setDevice(id, selected); });
    return settingsView_;
}

// Does nothing while a save is running. The recovery status is shown as a failure after the
// programs have been handed over, and only if they loaded.
void TavrelSettingsViewController::refresh(const std::optional<QString>& recoveryStatus)
{
    if (isSaving_) {
        return;
    }
    TavrelSettingsView* shown = view();
    loadTask_.cancel();
    // Ties each answer to its load: if load 4 is still running and this one becomes 5, a late
    // callback holding 4 no longer matches and returns without touching the view or the selection.
    const qint64 revision = ++loadRevision_;
    loadRunning_ = true;
    shown->setLoading();
    loadTask_ = client_->fetchProgramChoices(this, [this, revision, recoveryStatus](
                                                       HubResult<QList<TavrelSettingsProgram>> result) {
        // A newer load took over (and cancelled this one): nothing of it is used.
        // A failure of the current load, a cancellation included, is a failure:
        // only a newer load or the controller's end stops a load silently.
        if (revision != loadRevision_) {
            return;
        }
        if (!result) {
            if (settingsView_) {
                settingsView_->setLoadFailed();
            }
        } else {
            QList<TavrelSettingsProgram> programs = std::move(result).value();
            // The hub's list replaces the local selection, while a failed load leaves it as it
            // was. Empty ids are skipped because setProgram refuses them too, and entries sharing
            // an id count as selected if one of them is.
            selectedProgramIds_.clear();
            for (const TavrelSettingsProgram& program : programs) {
                if (program.selected && !program.id.isEmpty()) {
                    selectedProgramIds_.insert(program.id);
                }
            }
            if (settingsView_) {
                settingsView_->setPrograms(std::move(programs));
                if (recoveryStatus) {
                    settingsView_->setStatus(*recoveryStatus, true);
                }
            }
        }
        // Runs after a failed program load as well, so the Devices page can still fill.
        fetchDevices(revision);
    });
}

void TavrelSettingsViewController::fetchDevices(qint64 revision)
{
    // Takes over loadTask_ from the program request, so a newer refresh cancels whichever step is
    // running.
    loadTask_ = client_->fetchDeviceChoices(this, [this, revision](HubResult<QList<TavrelSettingsDevice>> result) {
        if (revision != loadRevision_) {
            return;
        }
        if (settingsView_) {
            if (!result) {
                settingsView_->setDeviceLoadFailed();
            } else {
                settingsView_->setDevices(std::move(result).value());
            }
        }
        // The load counts as finished only here, after success or failure. An outdated answer has
        // returned above and so cannot clear the newer load's state.
        loadTask_ = {};
        loadRunning_ = false;
    });
}

// Must run before the request is sent: the flag is what makes a second click return false.
void TavrelSettingsViewController::beginSave()
{
    isSaving_ = true;
    if (settingsView_) {
        settingsView_->setSaving(true);
        settingsView_->setStatus(kSavingText, false);
    }
}

void TavrelSettingsViewController::endSave()
{
    // Cleared before anything else runs, so the refresh that follows is not dropped.
    isSaving_ = false;
    saveTask_ = {};
    if (settingsView_) {
        settingsView_->setSaving(false);
    }
}

// Returning true means the save was started, not that it succeeded. The local selection changes at
// once, and if the save fails, the refresh rebuilds it when the programs load.
bool TavrelSettingsViewController::setProgram(const QString& id, bool selected)
{
    if (id.isEmpty() || isSaving_) {
        return false;
    }
    if (selected) {
        selectedProgramIds_.insert(id);
    } else {
        selectedProgramIds_.remove(id);
    }
    beginSave();
    // The whole selection every time, in ascending order.
    QStringList ids(selectedProgramIds_.begin(), selectedProgramIds_.end());
    // Plain string comparison, so "10" comes before "2".
    std::sort(ids.begin(), ids.end());
    saveTask_ = client_->saveProgramChoices(ids, this, [this](HubResult<void> result) {
        endSave();
        if (!result) {
            refresh(kSaveFailedText);
            return;
        }
        if (settingsView_) {
            settingsView_->setStatus(kSavedText, false);
        }
        if (onSaved_) {
            onSaved_();
        }
    });
    return true;
}

// Sends just this device's new state, unlike setProgram, and keeps no local selection. After a
// successful save both lists are loaded again, so the page shows the hub's state.
bool TavrelSettingsViewController::setDevice(const QString& id, bool selected)
{
    if (id.isEmpty() || isSaving_) {
        return false;
    }
    beginSave();
    saveTask_ = client_->saveDeviceChoice(id, selected, this, [this](HubResult<void> result) {
        endSave();
        if (!result) {
            refresh(kSaveFailedText);
            return;
        }
        if (onSaved_) {
            onSaved_();
        }
        refresh();
    });
    return true;
}

}  // namespace corvane::menubar
