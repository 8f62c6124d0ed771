// How long the status menu takes for a large home (50 rooms of 20 devices):
// a full rebuild (model, rows, signature) should stay within one frame
// (16 ms); an update in place (signature, switches, playback) under 2 ms.
#include "app/menu_row_sources.h"
#include "app/refresh_cycle.h"
#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "menu/menu_model.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QJsonArray>

#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

QJsonObject largeHome(int rooms, int devicesPerRoom, int brightness)
{
    static const char* kinds[] = {"light", "switch", "climate", "sensor", "cover"};
    QJsonArray roomList;
    for (int r = 0; r < rooms; ++r) {
        QJsonArray devices;
        for (int d = 0; d < devicesPerRoom; ++d) {
            const QString id = QStringLiteral("r%1-d%2").arg(r).arg(d);
            const QString kind = QString::fromLatin1(kinds[d % 5]);
            QJsonObject device{{"id", id}, {"name", QStringLiteral("Device %1").arg(d)}, {"kind", kind}};
            if (kind == u"light") {
                device["brightness"] = QJsonObject{{"value", brightness}, {"command", "set_brightness"}};
                device["power"] = QJsonObject{{"isOn", true}, {"toggleItemId", id + "-toggle"}};
            } else if (kind == u"switch") {
                device["power"] = QJsonObject{{"isOn", (d + brightness) % 2 == 0}, {"toggleItemId", id + "-toggle"}};
            } else if (kind == u"climate") {
                device["climate"] = QJsonObject{{"currentTemperature", 20.5}, {"targetTemperature", 21},
                                                {"mode", "heat"}, {"modes", QJsonArray{"heat", "cool", "off"}}};
            } else if (kind == u"sensor") {
                device["sensor"] = QJsonObject{{"temperature", 19.5 + d}, {"humidity", 40}};
            } else {
                device["items"] = QJsonArray{QJsonObject{{"id", id + "-open"}}};
            }
            devices.append(device);
        }
        roomList.append(QJsonObject{{"id", QStringLiteral("room-%1").arg(r)},
                                    {"name", QStringLiteral("Room %1").arg(r)},
                                    {"devices", devices},
                                    {"sensors", QJsonObject{{"temperatures", QJsonArray{20, 21.5}},
                                                            {"humidities", QJsonArray{41}}}}});
    }
    QJsonArray scenes;
    for (int s = 0; s < 20; ++s) {
        scenes.append(QJsonObject{{"id", QStringLiteral("scene-%1").arg(s)}, {"label", QStringLiteral("Scene %1").arg(s)},
                                  {"scene", QJsonObject{{"active", s % 2 == 0}}}});
    }
    QJsonObject player{{"id", "p1"}, {"label", "Kitchen"}, {"title", "Song"}, {"artist", "Artist"},
                       {"playback", "playing"}, {"positionMs", brightness * 1000}};
    return QJsonObject{{"rooms", roomList},
                       {"scenes", scenes},
                       {"pinned", QJsonArray{QJsonObject{{"id", "pin-1"}, {"label", "All Off"}}}},
                       {"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", player},
                                                   {"players", QJsonArray{player}}}}};
}

struct Fixture {
    CorvaneClient client{CorvaneClientConfig{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("/nonexistent"),
                                             std::nullopt}};
    StayOpenMenu menu;
    MenuBuilder builder{client, &menu, [] {}, [] {}, [] {}, [] {}};
    Fixture() { registerMenuRowSources(builder); }
};

void settle()
{
    // What the event loop does between two refreshes: pending events, then deletions.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_FullRebuild(benchmark::State& state)
{
    Fixture fixture;
    const QJsonObject home = largeHome(50, 20, 10);
    for (auto _ : state) {
        benchmark::DoNotOptimize(structureSignature(home));
        fixture.builder.build(&fixture.menu, home);
        settle();  // the previous rows go too
    }
    state.counters["rows"] = static_cast<double>(fixture.menu.actions().size());
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FullRebuildAllSubmenusOpened(benchmark::State& state)
{
    // The worst case: every room's submenu has been opened and drawn.
    Fixture fixture;
    const QJsonObject home = largeHome(50, 20, 10);
    for (auto _ : state) {
        fixture.builder.build(&fixture.menu, home);
        for (QAction* action : fixture.menu.actions()) {
            if (QMenu* submenu = action->menu()) {
                emit submenu->aboutToShow();
            }
        }
        settle();
    }
}
BENCHMARK(BM_FullRebuildAllSubmenusOpened)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_InPlaceUpdate(benchmark::State& state)
{
    Fixture fixture;
    fixture.builder.build(&fixture.menu, largeHome(50, 20, 10));
    const QJsonObject next = largeHome(50, 20, 11);  // same structure, new values
    const QString built = structureSignature(largeHome(50, 20, 10));
    for (auto _ : state) {
        const QString signature = structureSignature(next);
        if (signature != built) {
            state.SkipWithError("structure changed");
            break;
        }
        benchmark::DoNotOptimize(fixture.builder.updatePlayback(next));
        fixture.builder.updateSwitches(next);
    }
}
BENCHMARK(BM_InPlaceUpdate)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MenuModel(benchmark::State& state)
{
    const QJsonObject home = largeHome(50, 20, 10);
    const MenuModelContext context;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fullMenuModel(home, context));
    }
}
BENCHMARK(BM_MenuModel)->Unit(benchmark::kMillisecond);

void BM_TopLevelMediaScan(benchmark::State& state)
{
    const QJsonObject home = largeHome(50, 20, 10);
    for (auto _ : state) {
        benchmark::DoNotOptimize(topLevelMediaDevices(home));
    }
}
BENCHMARK(BM_TopLevelMediaScan)->Unit(benchmark::kMillisecond);

void BM_SwitchUpdates(benchmark::State& state)
{
    Fixture fixture;
    fixture.builder.build(&fixture.menu, largeHome(50, 20, 10));
    const QJsonObject next = largeHome(50, 20, 11);
    for (auto _ : state) {
        fixture.builder.updateSwitches(next);
    }
}
BENCHMARK(BM_SwitchUpdates)->Unit(benchmark::kMillisecond);

void BM_StructureSignature(benchmark::State& state)
{
    const QJsonObject home = largeHome(50, 20, 10);
    for (auto _ : state) {
        benchmark::DoNotOptimize(structureSignature(home));
    }
}
BENCHMARK(BM_StructureSignature)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("Targets: BM_FullRebuild within 16 ms, BM_InPlaceUpdate under 2 ms (50 rooms x 20 devices).\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
