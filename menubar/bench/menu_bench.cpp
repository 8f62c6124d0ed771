// How long the status menu takes for a large home (50 rooms of 20 devices):
// a full rebuild (model, rows, signature) should stay within one frame
// (16 ms); an update in place (signature, switches, playback) under 1 ms,
// and under the full rebuild in the same run.
#include "app/refresh_cycle.h"
#include "bench_support.h"
#include "large_home.h"
#include "menu_fixture.h"
#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "menu/menu_model.h"
#include "menu/row_views.h"
#include "widgets/stay_open_menu.h"


#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

using Fixture = bench::MenuFixture;

using bench::settle;

// Each refresh reads a new state document, which the signature, the build
// and the updates in place share (as the refresh cycle does).
void BM_FullRebuild(benchmark::State& state)
{
    Fixture fixture;
    const QJsonObject home = largeHome(50, 20, 10);
    for (auto _ : state) {
        const StateDocument document(home);
        benchmark::DoNotOptimize(structureSignature(document));
        fixture.builder.build(&fixture.menu, document);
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
            if (QMenu* submenu = submenuOf(action)) {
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
        const StateDocument document(next);
        const QString signature = structureSignature(document);
        if (signature != built) {
            state.SkipWithError("structure changed");
            break;
        }
        benchmark::DoNotOptimize(fixture.builder.updatePlayback(document));
        fixture.builder.updateSwitches(document);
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
    return corvane::menubar::bench::runWidgetBenchmarks(
        argc, argv,
        "BM_FullRebuild within 16 ms, BM_InPlaceUpdate under 1 ms and under BM_FullRebuild "
        "(50 rooms x 20 devices).",
        {{"BM_FullRebuild/", 16},
         {"BM_InPlaceUpdate/", 1},
         // The two figures of this run: an update in place costs less than rebuilding.
         {.benchmark = "BM_InPlaceUpdate/", .limit = 1, .unit = "x", .reference = "BM_FullRebuild/",
          .label = "BM_InPlaceUpdate time / BM_FullRebuild time"}});
}
