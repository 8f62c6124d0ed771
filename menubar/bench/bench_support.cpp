#include "bench_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <time.h>

namespace corvane::menubar::bench {

void preferOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

namespace {

// The console report, each benchmark followed by the verdicts of its targets.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    explicit VerdictReporter(const std::vector<Target>& targets) : targets_(targets) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean") {
                continue;
            }
            const std::string name = run.benchmark_name();
            for (const Target& target : targets_) {
                if (name.rfind(target.benchmark, 0) != 0) {
                    continue;
                }
                double value = run.GetAdjustedRealTime();
                if (!target.counter.empty()) {
                    const auto counter = run.counters.find(target.counter);
                    if (counter == run.counters.end()) {
                        continue;
                    }
                    value = counter->second.value;
                }
                const char* what = target.counter.empty() ? "time" : target.counter.c_str();
                std::printf("  %s %s: %.3g %s, target < %g %s: %s\n", target.benchmark.c_str(), what, value,
                            target.unit.c_str(), target.limit, target.unit.c_str(),
                            value < target.limit ? "met" : "MISSED");
            }
        }
        std::fflush(stdout);
    }

private:
    std::vector<Target> targets_;
};

}  // namespace

void runBenchmarks(int& argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts)
{
    benchmark::Initialize(&argc, argv);
    std::printf("Targets: %s\n", targets.c_str());
    VerdictReporter reporter(verdicts);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

int runWidgetBenchmarks(int argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    runBenchmarks(argc, argv, targets, verdicts);
    return 0;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

EventLoopStallMeter::EventLoopStallMeter(std::chrono::milliseconds interval, std::function<void()> onTick)
    : intervalMs_(static_cast<double>(interval.count()))
    , onTick_(std::move(onTick))
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void EventLoopStallMeter::start()
{
    sinceTick_.start();
    cpuAtTick_ = threadCpuMs();
    timer_.start();
}

void EventLoopStallMeter::stop()
{
    timer_.stop();
}

void EventLoopStallMeter::tick()
{
    const double cpu = threadCpuMs();
    longestCpuMs_ = std::max(longestCpuMs_, cpu - cpuAtTick_);
    longestWallMs_ = std::max(longestWallMs_, sinceTick_.nsecsElapsed() / 1e6 - intervalMs_);
    sinceTick_.start();
    cpuAtTick_ = cpu;
    if (onTick_) {
        onTick_();
    }
}

}  // namespace corvane::menubar::bench
