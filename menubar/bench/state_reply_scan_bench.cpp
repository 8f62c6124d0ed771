// The scan of a very large state reply (2,000 rooms x 50 devices, 11.6 MB):
// how fast it reads the body and how much it keeps. Its reference, measured in
// the same run, is QJsonDocument parsing the whole body; the stripped body it
// leaves is parsed too, as the caller then does.
// Targets: the scan well under 40 ms on one core; what it keeps about 40-50
// bytes a device, besides the stripped body (at most 50). A reply of 64 MiB
// of empty devices is declined, early: in less time than parsing it whole.
#include "bench_support.h"
#include "hub/state_reply_scan.h"
#include "large_state_reply.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

const QByteArray& largeBody()
{
    static const QByteArray body = QByteArray::fromStdString(bench::largeStateReply());
    return body;
}

// Heap bytes a scan keeps: its device lists, its room list and the stripped body.
std::size_t keptBytes(const ScannedStateReply& scan, std::size_t& devices)
{
    std::size_t bytes = scan.rooms.capacity() * sizeof(ScannedRoom) + static_cast<std::size_t>(scan.stripped.capacity());
    devices = 0;
    for (const ScannedRoom& room : scan.rooms) {
        bytes += room.devices.capacity() * sizeof(ScannedDevice);
        devices += room.devices.size();
    }
    return bytes;
}

void BM_ScanLargeStateReply(benchmark::State& state)
{
    const QByteArray& body = largeBody();
    std::optional<ScannedStateReply> scan;
    for (auto _ : state) {
        scan = scanStateReply(body);
        benchmark::DoNotOptimize(scan);
        if (!scan) {
            state.SkipWithError("the scan declined the large home");
            return;
        }
    }
    std::size_t devices = 0;
    const std::size_t kept = keptBytes(*scan, devices);
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
    state.counters["bytes_per_device"] =
        static_cast<double>(kept - static_cast<std::size_t>(scan->stripped.capacity())) / static_cast<double>(devices);
    state.counters["stripped_kB"] = static_cast<double>(scan->stripped.size()) / 1e3;
}
BENCHMARK(BM_ScanLargeStateReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseStrippedReply(benchmark::State& state)
{
    const std::optional<ScannedStateReply> scan = scanStateReply(largeBody());
    if (!scan) {
        state.SkipWithError("the scan declined the large home");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(scan->stripped));
    }
}
BENCHMARK(BM_ParseStrippedReply)->Unit(benchmark::kMillisecond);

void BM_ParseWholeReplyReference(benchmark::State& state)
{
    const QByteArray& body = largeBody();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseWholeReplyReference)->Unit(benchmark::kMillisecond);

// 64 MiB of empty device objects: the scan declines it early (its outlines
// would outgrow QJsonDocument's reading), so it costs little time and memory
// before the whole parse. Run alone (--benchmark_filter=Dense) to see the peak
// resident set of each.
const QByteArray& denseBody()
{
    static const QByteArray body = QByteArray::fromStdString(bench::denseEmptyDevicesReply());
    return body;
}

void BM_ScanDenseReply(benchmark::State& state)
{
    const QByteArray& body = denseBody();
    bool declined = false;
    for (auto _ : state) {
        const std::optional<ScannedStateReply> scan = scanStateReply(body);
        declined = !scan;
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["declined"] = declined ? 1 : 0;
}
BENCHMARK(BM_ScanDenseReply)->Unit(benchmark::kMillisecond);

void BM_ParseDenseReplyReference(benchmark::State& state)
{
    const QByteArray& body = denseBody();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(body));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseDenseReplyReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    QCoreApplication app(argc, argv);
    bench::runBenchmarks(argc, argv,
                         "BM_ScanLargeStateReply well under 40 ms (11.6 MB, 100,000 devices), about 40-50 "
                         "bytes_per_device; BM_ParseWholeReplyReference is QJsonDocument on the whole body. "
                         "BM_ScanDenseReply declines 64 MiB of empty devices early (declined = 1, in less time "
                         "than BM_ParseDenseReplyReference).",
                         {{"BM_ScanLargeStateReply/", 40},
                          {.benchmark = "BM_ScanLargeStateReply/", .limit = 50, .unit = "bytes",
                           .counter = "bytes_per_device", .bound = bench::Bound::atMost},
                          {.benchmark = "BM_ScanDenseReply", .limit = 1, .unit = "", .counter = "declined",
                           .bound = bench::Bound::atLeast},
                          {.benchmark = "BM_ScanDenseReply", .limit = 1, .unit = "x",
                           .reference = "BM_ParseDenseReplyReference"}});
    bench::printVerdictSummary();
    return 0;
}
