// What the rows of a very large status menu cost on their own: 2,000 room
// rows drawn into the menu that showed the loading menu, most of them
// replaced by a rebuild, all of them taken out when the hub goes away (with
// the menu closed and open), drawn again into the open offline menu, and the
// menu destroyed at quit. The model is made up front, so the figures are
// the menu's widgets alone (the state and its model are measured elsewhere).
// Targets: each step under 100 ms, and under 25 MB of heap for the drawn menu.
#include "bench_support.h"
#include "menu_fixture.h"
#include "menu/menu_model.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace corvane::menubar {
namespace {

constexpr int kRooms = 2000;

// The full menu of KROOMS rooms (their devices not drawn yet) between the
// pinned row and the footer; rooms from FIRSTNEW on get keys of their own.
MenuRows hugeMenu(int firstNew = kRooms)
{
    MenuRows rows;
    rows.push_back(actionRow(QStringLiteral("pinned:pin-1"), QStringLiteral("All Off"), QStringLiteral("sparkles"),
                             MenuCommand::named(QStringLiteral("runItem"))));
    rows.push_back(separatorRow(QStringLiteral("sep:pinned")));
    rows.push_back(sectionTitleRow(QStringLiteral("rooms"), QStringLiteral("Rooms")));
    for (int r = 0; r < kRooms; ++r) {
        const QString id = r < firstNew ? QStringLiteral("room-%1").arg(r) : QStringLiteral("new-room-%1").arg(r);
        rows.push_back(submenuRow(QStringLiteral("room:") + id, QStringLiteral("Room %1").arg(r),
                                  QStringLiteral("house"), {}, {}));
    }
    rows.push_back(separatorRow(QStringLiteral("sep:footer")));
    // The footer as the loading menu has it, so its rows are kept.
    const MenuRows loading = loadingMenuModel();
    for (const MenuRow& row : loading) {
        if (row.key.startsWith(u"footer:")) {
            rows.push_back(row);
        }
    }
    return rows;
}

double heapMb()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A menu showing the loading menu, or the huge one.
std::unique_ptr<bench::MenuFixture> fixtureShowing(const MenuRows* rows)
{
    auto fixture = std::make_unique<bench::MenuFixture>();
    fixture->builder.buildLoading(&fixture->menu);
    if (rows != nullptr) {
        fixture->builder.applyRows(&fixture->menu, *rows);
    }
    bench::settle();
    return fixture;
}

// Times ACT on each fixture PREPARE makes, until the event loop has done
// what ACT left to it; the fixture is closed and destroyed untimed.
template <typename Prepare, typename Act>
void measureStep(benchmark::State& state, Prepare prepare, Act act)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<bench::MenuFixture> fixture = prepare();
        state.ResumeTiming();
        act(*fixture);
        bench::settle();
        state.PauseTiming();
        fixture->menu.hide();
        fixture.reset();
        bench::settle();
        state.ResumeTiming();
    }
}

void BM_HugeMenuFirstDraw(benchmark::State& state)
{
    const MenuRows rows = hugeMenu();
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = fixtureShowing(nullptr);
        const double before = heapMb();
        state.ResumeTiming();
        fixture->builder.applyRows(&fixture->menu, rows);
        bench::settle();  // the new rows are polished from the event loop
        state.PauseTiming();
        heap = heapMb() - before;
        fixture.reset();
        bench::settle();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["heap_MB"] = heap;
}
BENCHMARK(BM_HugeMenuFirstDraw)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeMenuMostRoomsChange(benchmark::State& state)
{
    const MenuRows rows = hugeMenu();
    const MenuRows changed = hugeMenu(kRooms / 10);
    // (The old rows go from the event loop, within the step.)
    measureStep(state, [&] { return fixtureShowing(&rows); },
                [&](bench::MenuFixture& fixture) { fixture.builder.applyRows(&fixture.menu, changed); });
}
BENCHMARK(BM_HugeMenuMostRoomsChange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeMenuGoesOffline(benchmark::State& state)
{
    const MenuRows rows = hugeMenu();
    measureStep(state, [&] { return fixtureShowing(&rows); }, [](bench::MenuFixture& fixture) {
        fixture.builder.buildOffline(&fixture.menu, QStringLiteral("Mac control request failed"));
    });
}
BENCHMARK(BM_HugeMenuGoesOffline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeOpenMenuGoesOffline(benchmark::State& state)
{
    // The refresh of opening the menu fails: the rows leave the open menu.
    const MenuRows rows = hugeMenu();
    measureStep(
        state,
        [&] {
            auto fixture = fixtureShowing(&rows);
            fixture->menu.popup(QPoint(0, 0));
            bench::settle();
            return fixture;
        },
        [](bench::MenuFixture& fixture) {
            fixture.builder.buildOffline(&fixture.menu, QStringLiteral("Mac control request failed"));
        });
}
BENCHMARK(BM_HugeOpenMenuGoesOffline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeMenuDrawnWhileOpen(benchmark::State& state)
{
    // The hub answers again while the offline menu is open.
    const MenuRows rows = hugeMenu();
    measureStep(
        state,
        [] {
            auto fixture = fixtureShowing(nullptr);
            fixture->builder.buildOffline(&fixture->menu, QStringLiteral("Mac control request failed"));
            fixture->menu.popup(QPoint(0, 0));
            bench::settle();
            return fixture;
        },
        [&](bench::MenuFixture& fixture) { fixture.builder.applyRows(&fixture.menu, rows); });
}
BENCHMARK(BM_HugeMenuDrawnWhileOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeMenuDestroyed(benchmark::State& state)
{
    const MenuRows rows = hugeMenu();
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = fixtureShowing(&rows);
        state.ResumeTiming();
        fixture.reset();
        bench::settle();
    }
}
BENCHMARK(BM_HugeMenuDestroyed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    return corvane::menubar::bench::runWidgetBenchmarks(
        argc, argv,
        "Each step under 100 ms, the drawn menu under 25 MB of heap (2,000 room rows).",
        {{"BM_HugeMenuFirstDraw/", 100}, {"BM_HugeMenuFirstDraw/", 25, "MB", "heap_MB"},
         {"BM_HugeMenuMostRoomsChange/", 100}, {"BM_HugeMenuGoesOffline/", 100}, {"BM_HugeOpenMenuGoesOffline/", 100},
         {"BM_HugeMenuDrawnWhileOpen/", 100}, {"BM_HugeMenuDestroyed/", 100}});
}
