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

void runBenchmarks(int& argc, char** argv, const std::string& targets)
{
    benchmark::Initialize(&argc, argv);
    std::printf("Targets: %s\n", targets.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

int runWidgetBenchmarks(int argc, char** argv, const std::string& targets)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    runBenchmarks(argc, argv, targets);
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
