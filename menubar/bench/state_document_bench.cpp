// What reading a very large home costs once its reply is in (2,000 rooms x 50
// devices, 11.6 MB): the document read lazily (rooms' devices left as reply
// text) against the same reply read whole, for what every refresh asks of
// it: the structure signature, the top level of the menu (with the media
// devices found among all devices) and the walk over the switches.
// CPU time is the figure to read: it holds on a busy machine. It states no
// target: the two readings are shown side by side.
#include "app/refresh_cycle.h"
#include "bench_support.h"
#include "hub/state_document.h"
#include "large_state_reply.h"
#include "menu/menu_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

const QByteArray& largeBody()
{
    static const QByteArray body = QByteArray::fromStdString(bench::largeStateReply());
    return body;
}

QJsonObject payloadOf(const QJsonObject& top)
{
    const QJsonValue data = top.value(u"data");
    return data.isObject() ? data.toObject() : top;
}

StateDocument readLazily()
{
    std::optional<LazyStateReply> lazy = readStateReplyLazily(largeBody());
    if (!lazy) {
        return {};
    }
    return StateDocument::fromScannedReply(payloadOf(lazy->top.object()), largeBody(), std::move(lazy->scan));
}

const StateDocument& document(bool lazily)
{
    static const StateDocument lazy = readLazily();
    static const StateDocument whole(payloadOf(QJsonDocument::fromJson(largeBody()).object()));
    return lazily ? lazy : whole;
}

void BM_ReadReply(benchmark::State& state)
{
    const bool lazily = state.range(0) != 0;
    for (auto _ : state) {
        if (lazily) {
            benchmark::DoNotOptimize(readLazily());
        } else {
            benchmark::DoNotOptimize(StateDocument(payloadOf(QJsonDocument::fromJson(largeBody()).object())));
        }
    }
    state.SetLabel(lazily ? "lazily" : "whole");
}
BENCHMARK(BM_ReadReply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StructureSignature(benchmark::State& state)
{
    const StateDocument& home = document(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(structureSignature(home));
    }
    state.SetLabel(state.range(0) != 0 ? "lazily" : "whole");
}
BENCHMARK(BM_StructureSignature)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The model of a refresh: the top level, no room opened.
void BM_TopLevelModel(benchmark::State& state)
{
    const StateDocument& home = document(state.range(0) != 0);
    MenuModelContext context;
    context.includeRoomRows = [](const QString&) { return false; };
    for (auto _ : state) {
        benchmark::DoNotOptimize(fullMenuModel(home, context));
    }
    state.SetLabel(state.range(0) != 0 ? "lazily" : "whole");
}
BENCHMARK(BM_TopLevelModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same on a document just read: the media devices are looked for once.
void BM_TopLevelModelOfANewDocument(benchmark::State& state)
{
    MenuModelContext context;
    context.includeRoomRows = [](const QString&) { return false; };
    for (auto _ : state) {
        state.PauseTiming();
        const StateDocument home = readLazily();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fullMenuModel(home, context));
    }
    state.SetLabel("lazily");
}
BENCHMARK(BM_TopLevelModelOfANewDocument)->Unit(benchmark::kMillisecond);

// Finding the switches among all devices (the in-place update of switches).
void BM_SwitchWalk(benchmark::State& state)
{
    const StateDocument& home = document(state.range(0) != 0);
    using Member = StateDocument::DeviceMember;
    for (auto _ : state) {
        int switches = 0;
        for (qsizetype room = 0; room < home.rooms().size(); ++room) {
            for (qsizetype index = 0; index < home.deviceCount(room); ++index) {
                if (home.deviceTextIs(room, index, Member::Kind, QLatin1StringView("switch"))) {
                    benchmark::DoNotOptimize(home.deviceText(room, index, Member::Id));
                    ++switches;
                }
            }
        }
        benchmark::DoNotOptimize(switches);
    }
    state.SetLabel(state.range(0) != 0 ? "lazily" : "whole");
}
BENCHMARK(BM_SwitchWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Opening one room: its devices read and its rows made.
void BM_OpenOneRoom(benchmark::State& state)
{
    const StateDocument& home = document(state.range(0) != 0);
    const MenuModelContext context;
    for (auto _ : state) {
        benchmark::DoNotOptimize(roomRowsModel(home, QStringLiteral("room:room-1000"), context));
    }
    state.SetLabel(state.range(0) != 0 ? "lazily" : "whole");
}
BENCHMARK(BM_OpenOneRoom)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    QCoreApplication app(argc, argv);
    bench::runBenchmarks(argc, argv,
                         "none stated; each figure is read lazily (/1) and whole (/0), side by side (CPU time).");
    bench::printVerdictSummary();
    return 0;
}
