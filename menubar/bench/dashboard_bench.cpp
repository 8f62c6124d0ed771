// How long the dashboard panel takes for a large home (50 rooms of 20
// devices): a render of the whole panel from a fetched state, and one
// keystroke in the search field up to the repainted panel. Both should stay
// within one frame (16 ms). The reference is the model alone (the rows the
// render turns into widgets), measured in the same run.
#include "bench_support.h"
#include "dashboard/dashboard_view_controller.h"
#include "large_home.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

// Answers every fetch with the large home at once; sends nothing anywhere.
class LargeHomeClient final : public DashboardClient {
public:
    QJsonObject home = largeHome(50, 20, 10);

    QUrl baseURL() const override { return QUrl(QStringLiteral("http://127.0.0.1:9/")); }
    HubRequest fetchState(QObject*, HubCompletion<StateDocument> done) override
    {
        done(StateDocument(home));
        return {};
    }
    HubRequest runItem(const QString&, std::optional<bool>, QObject*, HubCompletion<void>) override { return {}; }
    HubRequest runCommand(const QString&, const QString&, const QJsonObject&, QObject*, HubCompletion<void>) override
    {
        return {};
    }
    HubRequest runMusicCommand(const QString&, const QJsonObject&, const QJsonObject&, QObject*,
                               HubCompletion<void>) override
    {
        return {};
    }
    HubRequest runMusicTransfer(const QJsonObject&, const QJsonObject&, QObject*, HubCompletion<void>) override
    {
        return {};
    }
    std::unique_ptr<DashboardStateStream> openStateStream(std::function<void()>) override { return {}; }
};

using bench::settle;

struct Panel {
    LargeHomeClient client;
    DashboardViewController view{client, HubClock::system(), [] {}, [] {}, [] {}};

    Panel()
    {
        view.show();
        view.refreshState();
        settle();
    }
};

void BM_DashboardRender(benchmark::State& state)
{
    Panel panel;
    for (auto _ : state) {
        panel.view.refreshState();  // fetch answered at once, then render()
        state.PauseTiming();
        settle();  // the previous content goes
        state.ResumeTiming();
    }
    state.counters["rows"] = panel.view.rowList() ? panel.view.rowList()->rowCount() : 0;
}
BENCHMARK(BM_DashboardRender)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DashboardKeystrokeToRepaint(benchmark::State& state)
{
    Panel panel;
    panel.view.activateWindow();
    QApplication::setActiveWindow(&panel.view);
    panel.view.searchField()->setFocus();
    settle();
    int typed = 0;
    for (auto _ : state) {
        // "1", "12", ... "1234", then back: every key filters the rooms anew.
        const bool erase = typed == 4;
        QKeyEvent key(QEvent::KeyPress, erase ? Qt::Key_Backspace : 0, Qt::NoModifier,
                      erase ? QString() : QString::number(typed + 1));
        QApplication::sendEvent(panel.view.searchField(), &key);
        panel.view.repaint();
        typed = erase ? 3 : typed + 1;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DashboardKeystrokeToRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_DashboardModelReference(benchmark::State& state)
{
    const QJsonObject home = largeHome(50, 20, 10);
    const DashboardMarks marks;
    const QString query;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dashboardDeviceRows(DashboardContext{home, query, marks}));
    }
}
BENCHMARK(BM_DashboardModelReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    return corvane::menubar::bench::runWidgetBenchmarks(
        argc, argv,
        "BM_DashboardRender and BM_DashboardKeystrokeToRepaint within 16 ms (50 rooms x 20 devices); "
        "BM_DashboardModelReference is the model alone.",
        {{"BM_DashboardRender/", 16}, {"BM_DashboardKeystrokeToRepaint/", 16}});
}
