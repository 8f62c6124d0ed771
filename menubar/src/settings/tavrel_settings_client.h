// The four hub operations the settings window uses, behind an interface so
// that the window's controller can be driven by a recording client in tests.
// CorvaneTavrelSettingsClient passes them to the application's one CorvaneClient.
#pragma once

#include "hub/corvane_client.h"
#include "settings/tavrel_settings_view.h"

namespace corvane::menubar {

class TavrelSettingsClient {
public:
    virtual ~TavrelSettingsClient() = default;

    // GET "program-choices" and "device-choices": the "programs" and "devices"
    // lists, each entry read into its value.
    virtual HubRequest fetchProgramChoices(QObject* context, HubCompletion<QList<TavrelSettingsProgram>> done) = 0;
    virtual HubRequest fetchDeviceChoices(QObject* context, HubCompletion<QList<TavrelSettingsDevice>> done) = 0;
    // POST "program-choices" {"programIds"} and "device-choices" {"deviceId","selected"}.
    virtual HubRequest saveProgramChoices(const QStringList& programIds, QObject* context,
                                          HubCompletion<void> done) = 0;
    virtual HubRequest saveDeviceChoice(const QString& deviceId, bool selected, QObject* context,
                                        HubCompletion<void> done) = 0;
};

class CorvaneTavrelSettingsClient : public TavrelSettingsClient {
public:
    explicit CorvaneTavrelSettingsClient(CorvaneClient& client) : client_(client) {}

    // The entries are read on the thread pool together with the reply.
    HubRequest fetchProgramChoices(QObject* context, HubCompletion<QList<TavrelSettingsProgram>> done) override
    {
        return client_.fetchProgramChoices<QList<TavrelSettingsProgram>>(context, tavrelSettingsPrograms,
                                                                         std::move(done));
    }
    HubRequest fetchDeviceChoices(QObject* context, HubCompletion<QList<TavrelSettingsDevice>> done) override
    {
        return client_.fetchDeviceChoices<QList<TavrelSettingsDevice>>(context, tavrelSettingsDevices,
                                                                       std::move(done));
    }
    HubRequest saveProgramChoices(const QStringList& programIds, QObject* context, HubCompletion<void> done) override
    {
        return client_.saveProgramChoices(programIds, context, std::move(done));
    }
    HubRequest saveDeviceChoice(const QString& deviceId, bool selected, QObject* context,
                                HubCompletion<void> done) override
    {
        return client_.saveDeviceChoice(deviceId, selected, context, std::move(done));
    }

private:
    CorvaneClient& client_;
};

}  // namespace corvane::menubar
