// The settings window with a large home (1,000 devices in 50 rooms): the
// Devices page built and shown should take under 50 ms; one check-box click
// until its request is handed to the network under 5 ms (the real client,
// against the hub stand-in on 127.0.0.1; the reload that follows each save is
// not counted).
#include "bench_support.h"
#include "hub/corvane_client.h"
#include "hub_stub.h"
#include "settings/tavrel_settings_view_controller.h"
#include "stand_in_client_config.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace corvane::menubar {
namespace {

constexpr int kRooms = 50;
constexpr int kDevicesPerRoom = 20;

nlohmann::json deviceChoices()
{
    static const char* kinds[] = {"light", "switch", "climate", "cover", "lock", "sensor"};
    nlohmann::json devices = nlohmann::json::array();
    // Rooms arrive mixed, as a hub lists its devices; the page sorts them.
    for (int d = 0; d < kDevicesPerRoom; ++d) {
        for (int r = kRooms - 1; r >= 0; --r) {
            char id[32];
            char name[32];
            char room[32];
            std::snprintf(id, sizeof id, "r%d-d%d", r, d);
            std::snprintf(name, sizeof name, "Device %d", d);
            std::snprintf(room, sizeof room, "Room %d", r + 1);
            devices.push_back({{"id", id},
                               {"name", name},
                               {"room", room},
                               {"kind", kinds[d % 6]},
                               {"available", d % 7 != 0},
                               {"selected", d % 3 == 0}});
        }
    }
    return devices;
}

QList<TavrelSettingsDevice> settingsDevices()
{
    QList<QJsonObject> entries;
    for (const auto& device : deviceChoices()) {
        entries.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(device.dump())).object());
    }
    return tavrelSettingsDevices(entries);
}

// What the event loop does next: every posted event (layouts, polish,
// updates), then the old page's deferred deletion.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_DevicesPageBuiltAndShown(benchmark::State& state)
{
    const QList<TavrelSettingsDevice> devices = settingsDevices();
    TavrelSettingsView view(tavrelSettingsSections(), {}, {}, {}, {}, {});
    view.show();
    view.setPrograms({});
    view.selectPage(TavrelSettingsPage::devices);
    for (auto _ : state) {
        view.setDevices(devices);
        settle();
        view.repaint();
        benchmark::DoNotOptimize(view.controls().size());
    }
    state.counters["boxes"] = static_cast<double>(view.controls().size());
}
BENCHMARK(BM_DevicesPageBuiltAndShown)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CheckBoxClickToRequestSent(benchmark::State& state)
{
    hubstub::HubStub stub;
    stub.setDeviceChoices(deviceChoices());
    stub.start();
    QTemporaryDir dir;
    CorvaneClient client(testing::standInClientConfig(stub, dir.path()));
    TavrelSettingsViewController controller(client, {}, {});
    TavrelSettingsView* view = controller.view();
    view->resize(TavrelSettingsView::preferredSize);
    view->show();
    view->selectPage(TavrelSettingsPage::devices);
    auto idle = [&] {
        QElapsedTimer waited;
        waited.start();
        while ((controller.isLoading() || controller.isSaving()) && waited.elapsed() < 30'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        settle();
        return !controller.isLoading() && !controller.isSaving();
    };
    controller.refresh();
    if (!idle()) {
        state.SkipWithError("the choices did not load");
        return;
    }
    for (auto _ : state) {
        QCheckBox* box = view->control(QStringLiteral("device:r0-d1"));
        if (box == nullptr || !box->isEnabled()) {
            state.SkipWithError("no usable box");
            break;
        }
        box->click();  // the request is handed to the network before this returns
        state.PauseTiming();
        if (!controller.isSaving() || !idle()) {
            state.SkipWithError("the save did not start or finish");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["saves"] = static_cast<double>(stub.requestsTo("POST", "device-choices").size());
}
BENCHMARK(BM_CheckBoxClickToRequestSent)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("CorvaneBench"));
    QApplication::setApplicationName(QStringLiteral("CorvaneMenuBarBench"));
    bench::runBenchmarks(argc, argv,
                         "BM_DevicesPageBuiltAndShown under 50 ms, BM_CheckBoxClickToRequestSent under 5 ms ("
                             + std::to_string(kRooms) + " rooms x " + std::to_string(kDevicesPerRoom) + " devices).");
    return 0;
}
