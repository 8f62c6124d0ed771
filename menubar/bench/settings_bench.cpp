// The settings window with a large home (1,000 devices in 50 rooms): the
// Devices page built and shown should take under 50 ms; one check-box click
// until its request is handed to the network under 5 ms (the real client,
// against the hub stand-in on 127.0.0.1; the reload that follows each save is
// not counted).
//
// The Scenes page with many programs (1,000 and 10,000): opened (both lists
// loaded and the page drawn), shown from lists already read (the view's own
// share), and one check box toggled until its save is answered and drawn. The
// GUI thread's own time (the CPU column) should stay under 100 ms, and the
// 10,000 figure within 3x of the 1,000 one, measured in the same run. Ten
// programs named with 1 MB each cost what reading 10 MB of names costs (no
// name is laid out whole): under 100 ms from the read lists.
//
// The Devices page with every device in a room of its own (500 and 5,000
// rooms): opened, and one save (with the reload that follows it), each under
// 100 ms of GUI-thread time, the 5,000 figure within 3x of the 500 one.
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
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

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

nlohmann::json programChoices(int count, std::size_t nameLength = 0)
{
    nlohmann::json programs = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        std::string name = nameLength > 0 ? std::string(nameLength, 'n') : "Scene " + number;
        programs.push_back({{"id", "scene-" + number},
                            {"name", std::move(name)},
                            {"programBuilderType", i % 10 == 9 ? "av_flow" : "scene"},
                            {"enabled", i % 13 != 0},
                            {"selected", i % 4 == 0}});
    }
    return programs;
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

// The settings window's controller with the real client, against the stand-in.
struct SettingsWindow {
    SettingsWindow(nlohmann::json programs, nlohmann::json devices, TavrelSettingsPage page)
    {
        stub.setProgramChoices(std::move(programs));
        stub.setDeviceChoices(std::move(devices));
        stub.start();
        client = std::make_unique<CorvaneClient>(testing::standInClientConfig(stub, dir.path()));
        controller = std::make_unique<TavrelSettingsViewController>(*client, [] {}, [] {});
        view = controller->view();
        view->resize(TavrelSettingsView::preferredSize);
        view->show();
        view->selectPage(page);
    }

    // Turns the event loop until no load or save runs, then draws. The thread
    // sleeps while it waits for the stand-in, so its CPU time is its own work.
    bool idle()
    {
        QElapsedTimer waited;
        waited.start();
        QTimer wake;
        wake.start(20);
        while ((controller->isLoading() || controller->isSaving()) && waited.elapsed() < 600'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        settle();
        view->repaint();
        return !controller->isLoading() && !controller->isSaving();
    }

    hubstub::HubStub stub;
    QTemporaryDir dir;
    std::unique_ptr<CorvaneClient> client;
    std::unique_ptr<TavrelSettingsViewController> controller;
    TavrelSettingsView* view = nullptr;
};

struct ScenesWindow : SettingsWindow {
    explicit ScenesWindow(nlohmann::json programs)
        : SettingsWindow(std::move(programs), nlohmann::json::array(), TavrelSettingsPage::scenes)
    {
    }
};

// Each round opens WINDOW's page again: both lists loaded and the page drawn.
void openedEachRound(benchmark::State& state, SettingsWindow& window)
{
    for (auto _ : state) {
        window.controller->refresh();
        if (!window.idle()) {
            state.SkipWithError("the choices did not load");
            break;
        }
    }
}

// Each round clicks the check box CONTROL of WINDOW's loaded page until its
// save (and the reload that follows it) is drawn; counts the saves posted to
// SAVEPATH.
void toggledEachRound(benchmark::State& state, SettingsWindow& window, const QString& control,
                      const std::string& savePath)
{
    window.controller->refresh();
    if (!window.idle()) {
        state.SkipWithError("the choices did not load");
        return;
    }
    for (auto _ : state) {
        QCheckBox* box = window.view->control(control);
        if (box == nullptr || !box->isEnabled()) {
            state.SkipWithError("no usable box");
            break;
        }
        box->click();
        if (!window.controller->isSaving() || !window.idle()) {
            state.SkipWithError("the save did not start or finish");
            break;
        }
    }
    state.counters["saves"] = static_cast<double>(window.stub.requestsTo("POST", savePath).size());
}

void BM_ScenesPageOpened(benchmark::State& state)
{
    ScenesWindow window(programChoices(static_cast<int>(state.range(0))));
    openedEachRound(state, window);
    state.counters["boxes"] = static_cast<double>(window.view->controls().size());
}
BENCHMARK(BM_ScenesPageOpened)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same page from lists already read: what the view itself costs. (The
// client reads the entries into programs on its worker threads, as
// BM_ScenesPageOpened measures with the rest of the way; the view is handed
// the programs.)
void scenesPageShown(benchmark::State& state, const nlohmann::json& programs)
{
    QList<QJsonObject> entries;
    for (const auto& program : programs) {
        entries.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(program.dump())).object());
    }
    const QList<TavrelSettingsProgram> read = tavrelSettingsPrograms(entries);
    TavrelSettingsView view(tavrelSettingsSections(), {}, {}, {}, {}, {});
    view.resize(TavrelSettingsView::preferredSize);
    view.show();
    view.selectPage(TavrelSettingsPage::scenes);
    for (auto _ : state) {
        view.setLoading();
        view.setPrograms(read);
        view.setDevices({});
        settle();
        view.repaint();
    }
    state.counters["boxes"] = static_cast<double>(view.controls().size());
}

void BM_ScenesPageShown(benchmark::State& state)
{
    scenesPageShown(state, programChoices(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ScenesPageShown)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ten programs named with 1 MB each, from lists already read.
void BM_ScenesPageShownWithHugeNames(benchmark::State& state)
{
    scenesPageShown(state, programChoices(10, 1 << 20));
}
BENCHMARK(BM_ScenesPageShownWithHugeNames)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScenesPageToggle(benchmark::State& state)
{
    ScenesWindow window(programChoices(static_cast<int>(state.range(0))));
    toggledEachRound(state, window, QStringLiteral("scene-1"), "program-choices");
}
BENCHMARK(BM_ScenesPageToggle)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScenesPageOpenedWithHugeNames(benchmark::State& state)
{
    ScenesWindow window(programChoices(10, 1 << 20));
    openedEachRound(state, window);
}
BENCHMARK(BM_ScenesPageOpenedWithHugeNames)->Unit(benchmark::kMillisecond)->Iterations(3);

// COUNT devices, each in a room of its own ("Room 1" ... in natural order
// 1, 2, ..., 10), listed by the hub in no particular order.
nlohmann::json devicesInOwnRooms(int count)
{
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const int n = (i * 7919) % count;  // a permutation: count is no multiple of 7919
        const std::string number = std::to_string(n + 1);
        devices.push_back({{"id", "device-" + number},
                           {"name", "Device " + number},
                           {"room", "Room " + number},
                           {"kind", n % 2 == 0 ? "light" : "switch"},
                           {"available", true},
                           {"selected", n % 3 == 0}});
    }
    return devices;
}

// The Devices page with every device in its own room: opened (both lists
// loaded and the page drawn), and one check box toggled until its save and
// the reload that follows it are drawn. GUI-thread time under 100 ms each;
// /5000 within 3x of /500.
void BM_DevicesInOwnRoomsOpened(benchmark::State& state)
{
    SettingsWindow window(nlohmann::json::array(), devicesInOwnRooms(static_cast<int>(state.range(0))),
                          TavrelSettingsPage::devices);
    openedEachRound(state, window);
    state.counters["boxes"] = static_cast<double>(window.view->controls().size());
    state.counters["rows"] = static_cast<double>(window.view->rowsMade());
}
BENCHMARK(BM_DevicesInOwnRoomsOpened)->Arg(500)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DevicesInOwnRoomsSave(benchmark::State& state)
{
    SettingsWindow window(nlohmann::json::array(), devicesInOwnRooms(static_cast<int>(state.range(0))),
                          TavrelSettingsPage::devices);
    toggledEachRound(state, window, QStringLiteral("device:device-2"), "device-choices");
}
BENCHMARK(BM_DevicesInOwnRoomsSave)->Arg(500)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The GUI thread's own time (the CPU column) under 100 ms.
bench::Target cpuUnder100(const std::string& benchmark)
{
    return {.benchmark = benchmark, .limit = 100, .cpu = true};
}

// The GUI thread's own time for the larger load within 3x of the smaller one's.
bench::Target cpuWithin3x(const std::string& larger, const std::string& smaller)
{
    return {.benchmark = larger, .limit = 3, .unit = "x", .cpu = true, .reference = smaller};
}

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
                             + std::to_string(kRooms) + " rooms x " + std::to_string(kDevicesPerRoom)
                             + " devices); BM_ScenesPage* under 100 ms CPU (GUI thread), /10000 within 3x of"
                               " /1000 (BM_ScenesPageOpened* include reading the reply); BM_DevicesInOwnRooms* under 100 ms CPU,"
                               " /5000 within 3x of /500.",
                         {{"BM_DevicesPageBuiltAndShown/", 50},
                          {"BM_CheckBoxClickToRequestSent/", 5},
                          cpuUnder100("BM_ScenesPageOpened/"),
                          cpuWithin3x("BM_ScenesPageOpened/10000/", "BM_ScenesPageOpened/1000/"),
                          cpuUnder100("BM_ScenesPageShown/"),
                          cpuWithin3x("BM_ScenesPageShown/10000/", "BM_ScenesPageShown/1000/"),
                          cpuUnder100("BM_ScenesPageShownWithHugeNames/"),
                          cpuUnder100("BM_ScenesPageToggle/"),
                          cpuWithin3x("BM_ScenesPageToggle/10000/", "BM_ScenesPageToggle/1000/"),
                          cpuUnder100("BM_ScenesPageOpenedWithHugeNames/"),
                          cpuUnder100("BM_DevicesInOwnRoomsOpened/"),
                          cpuWithin3x("BM_DevicesInOwnRoomsOpened/5000/", "BM_DevicesInOwnRoomsOpened/500/"),
                          cpuUnder100("BM_DevicesInOwnRoomsSave/"),
                          cpuWithin3x("BM_DevicesInOwnRoomsSave/5000/", "BM_DevicesInOwnRoomsSave/500/")});
    bench::printVerdictSummary();
    return 0;
}
