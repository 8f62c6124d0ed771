// Choosing an output among many, with the Music and Outputs submenus open:
// the chosen row turns "Live" and the row that was live loses it, in place,
// the other rows left as they are. GUI-thread CPU time of one choice among
// 5,000 outputs: under 100 ms, and within 3x of the same choice among 500
// (measured in the same run).
#include "app/menu_row_sources.h"
#include "bench_support.h"
#include "hub_stub.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "music/music_section.h"
#include "platform/alerts.h"
#include "stand_in_client_config.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QWidgetAction>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::menubar {
namespace {

// Outputs with nothing playing: the route source is the active output.
QJsonObject homeWithOutputs(int players)
{
    QJsonArray list;
    for (int i = 0; i < players; ++i) {
        list.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)},
                                {"label", QStringLiteral("Output %1").arg(i)},
                                {"targetType", "speaker"},
                                {"targetId", QStringLiteral("s%1").arg(i)}});
    }
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", list[0]}, {"players", list}}}};
}

// The status menu of a home with PLAYERS outputs, open at Music > Outputs,
// its client talking to a hub stand-in that agrees to every transfer.
class OpenOutputs {
public:
    explicit OpenOutputs(int players)
    {
        stub_.script("POST", "music/transfer", hubstub::ScriptedReply::envelope(nullptr));
        stub_.script("GET", "music/playlists", hubstub::ScriptedReply::envelope({{"playlists", nlohmann::json::array()}}));
        stub_.start();
        client_ = std::make_unique<CorvaneClient>(testing::standInClientConfig(stub_, folder_.path()));
        builder_ = std::make_unique<MenuBuilder>(*client_, &menu_, [] {}, [] {}, [] {}, [] {});
        registerMenuRowSources(*builder_);
        builder_->build(&menu_, homeWithOutputs(players));
        bench::settle();
        menu_.popup(QPoint(0, 0));
        QMenu* music = builder_->findChild<MusicSection*>()->submenu();
        music->popup(QPoint(330, 0));
        for (QAction* action : music->actions()) {
            if (action->text() == u"Outputs") {
                outputs_ = submenuOf(action);
            }
        }
        emit outputs_->aboutToShow();
        outputs_->popup(QPoint(660, 0));
        bench::settle();
    }
    ~OpenOutputs()
    {
        menu_.hide();
        bench::settle();
    }

    // Clicks the output row at INDEX and turns the event loop until the
    // menu shows it "Live"; the GUI thread's CPU time for it, in ms.
    double choose(int index)
    {
        const double start = bench::threadCpuMs();
        auto* row = qobject_cast<QWidgetAction*>(outputs_->actions().value(index));
        auto* view = row != nullptr ? qobject_cast<ActionView*>(row->defaultWidget()) : nullptr;
        if (view == nullptr || !view->onAction) {
            return -1;
        }
        view->onAction();
        const QString id = QStringLiteral("p%1").arg(index);
        while (!isLive(index) || builder_->localActiveMusicPlayerId != id) {
            QCoreApplication::processEvents();
        }
        return bench::threadCpuMs() - start;
    }

private:
    bool isLive(int index) const
    {
        auto* row = qobject_cast<QWidgetAction*>(outputs_->actions().value(index));
        return row != nullptr && row->defaultWidget()->property("live").toBool();
    }

    ScopedAlertRecorder alerts_;
    hubstub::HubStub stub_;
    QTemporaryDir folder_;
    std::unique_ptr<CorvaneClient> client_;
    StayOpenMenu menu_;
    std::unique_ptr<MenuBuilder> builder_;
    QMenu* outputs_ = nullptr;
};

void BM_ChooseOutput(benchmark::State& state)
{
    const int players = static_cast<int>(state.range(0));
    OpenOutputs open(players);
    int index = 1;
    for (auto _ : state) {
        const double ms = open.choose(index);
        if (ms < 0) {
            state.SkipWithError("no output row");
            break;
        }
        state.SetIterationTime(ms / 1e3);
        index = index % (players - 1) + 1;
    }
    state.counters["outputs"] = players;
}
BENCHMARK(BM_ChooseOutput)->Arg(500)->Arg(5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double medianChooseMs(int players, int runs)
{
    OpenOutputs open(players);
    std::vector<double> times;
    for (int i = 1; i <= runs; ++i) {
        times.push_back(open.choose(i));
    }
    if (std::any_of(times.begin(), times.end(), [](double ms) { return ms < 0; })) {
        return -1;  // a choice found no row
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace
}  // namespace corvane::menubar

// "--once": one choice per size in the side-by-side figures (for a slow build).
int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--once") {
            runs = 1;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    bench::runBenchmarks(argc, argv,
                         "BM_ChooseOutput/5000 under 100 ms of GUI-thread time and within 3x of BM_ChooseOutput/500.",
                         {{"BM_ChooseOutput/5000/", 100},
                          {.benchmark = "BM_ChooseOutput/5000/", .limit = 3, .unit = "x",
                           .reference = "BM_ChooseOutput/500/"}});
    const double small = medianChooseMs(500, runs);
    std::printf("choosing an output among 500, GUI-thread CPU time: %.1f ms\n", small);
    std::fflush(stdout);
    const double large = medianChooseMs(5000, runs);
    std::printf("choosing an output among 5000, GUI-thread CPU time: %.1f ms; against 500: ratio %.2f "
                "(targets: under 100 ms, ratio under 3)\n",
                large, large / small);
    // A choice that found no row measures nothing (-1).
    const bool measured = small > 0 && large > 0;
    bench::printVerdict("choosing among 5000, GUI-thread CPU time (median)", measured ? large : NAN, 100, "ms");
    bench::printVerdict("choosing among 5000 / among 500 (median)", measured ? large / small : NAN, 3, "x");
    bench::printVerdictSummary();
    return 0;
}
