/*
 * Runs Google Benchmark with a console reporter that judges results against targets, and
 * separately measures how long an event loop stalls. Each finished run goes through the reporter,
 * which picks the targets that read it, works out a figure or ratio and hands it to
 * printVerdict(). That prints the line and counts it in a process-wide tally, to which
 * runBenchmarks() adds the targets left unjudged. The summary reads the tally, so it comes after
 * the runs. The stall meter shares none of this and needs an event loop that turns.
 */
#include "bench_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <time.h>
#include <unistd.h>

namespace corvane::menubar::bench {

void preferOffscreenPlatform()
{
    // QApplication picks its platform plugin when it is constructed, so this must run before that.
    // A variable that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

namespace {

// What the verdicts printed so far came to.
struct Tally {
    int met = 0;
    int missed = 0;
    std::vector<std::string> withoutFigure;
};

Tally& tally()
{
    static Tally counts;
    return counts;
}

const char* relation(Bound bound)
{
    switch (bound) {
    case Bound::under:
        return "<";
    case Bound::atMost:
        return "<=";
    case Bound::atLeast:
        return ">=";
    }
    return "<";
}

// A figure equal to the limit separates the bounds: 16 against 16 fails under but passes atMost
// and atLeast. A NaN compares false in each case.
bool holds(double figure, double limit, Bound bound)
{
    switch (bound) {
    case Bound::under:
        return figure < limit;
    case Bound::atMost:
        return figure <= limit;
    case Bound::atLeast:
        return figure >= limit;
    }
    return false;
}

// Three significant digits, without an exponent for the figures a benchmark shows.
std::string formatted(double value)
{
    char text[64];
    if (std::isnan(value)) {
        return "none";
    }
    // From 100 up, %.3g could switch to an exponent (1234 would read 1.23e+03), so whole units are
    // printed. Below that, 12.345 reads 12.3. Rounding is for display only: 15.999 prints as 16
    // and still holds under a limit of 16.
    std::snprintf(text, sizeof text, std::fabs(value) >= 100 ? "%.0f" : "%.3g", value);
    return text;
}

std::string withUnit(double value, const std::string& unit)
{
    std::string text = formatted(value);
    if (unit == "%" || unit == "x") {
        return text + unit;
    }
    return unit.empty() ? text : text + " " + unit;
}

bool startsWith(const std::string& name, const std::string& prefix)
{
    return name.rfind(prefix, 0) == 0;
}

using Run = benchmark::BenchmarkReporter::Run;

// The run's name without the settings of how it ran (its minimum time,
// iterations, repetitions): the function, its arguments and the aggregate.
std::string shortName(const Run& run)
{
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) {
        name += "/" + run.run_name.args;
    }
    if (run.run_type == Run::RT_Aggregate) {
        name += " " + run.aggregate_name;
    }
    return name;
}

// What TARGET reads of a run: its counter, its CPU time or its real time.
std::string figureName(const Target& target)
{
    return target.counter.empty() ? (target.cpu ? "CPU time" : "time") : target.counter;
}

double counterOf(const Run& run, const std::string& name)
{
    const auto counter = run.counters.find(name);
    // A missing counter gives NaN, which passes through any division and ends as a MISSED verdict.
    return counter == run.counters.end() ? NAN : counter->second.value;
}

double figureOf(const Run& run, const Target& target)
{
    if (run.error_occurred) {
        return NAN;
    }
    if (!target.counter.empty()) {
        return counterOf(run, target.counter);
    }
    return target.cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
}

// Whether TARGET reads RUN: the aggregate it names, else each run and the
// mean of repetitions. A run that failed is always read (and misses).
bool reads(const Target& target, const Run& run)
{
    if (run.error_occurred) {
        return true;
    }
    if (!target.statistic.empty()) {
        return run.run_type == Run::RT_Aggregate && run.aggregate_name == target.statistic;
    }
    // Without this test the median and stddev of repetitions would be judged too, and a stddev
    // held to a time limit says nothing.
    return run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
}

// The console report, each benchmark followed by the verdicts of its targets.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    // In colour on a terminal only, so that a log stays plain text.
    explicit VerdictReporter(const std::vector<Target>& targets)
        : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_Defaults : OO_Tabular)
        , targets_(targets)
        , states_(targets.size())
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // One run can feed several targets. The progress of targets_[i] is kept in states_[i],
            // so the two vectors must keep the same length and order.
            for (std::size_t i = 0; i < targets_.size(); ++i) {
                const Target& target = targets_[i];
                if (!reads(target, run)) {
                    continue;
                }
                if (!target.reference.empty()) {
                    readRatio(target, states_[i], run, name);
                } else if (startsWith(name, target.benchmark)) {
                    readFigure(target, states_[i], run);
                }
            }
        }
        std::fflush(stdout);
    }

    // The targets no run gave a figure for.
    std::vector<std::string> withoutFigure() const
    {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            // A NaN figure still counts as judged, so a failed run shows as MISSED and not here. A
            // ratio target lands here when only one of its two benchmarks ran.
            if (!states_[i].judged) {
                const Target& target = targets_[i];
                std::string name = target.benchmark + " " + figureName(target);
                if (!target.reference.empty()) {
                    name += " / " + target.reference;
                }
                if (!target.referenceCounter.empty()) {
                    name += " / " + target.referenceCounter;
                }
                names.push_back(target.label.empty() ? name : target.label);
            }
        }
        return names;
    }

private:
    // Progress of one target. The halves of a ratio arrive in separate runs and wait here; the
    // have flags are needed because NaN can also be the outcome of a failed run.
    struct State {
        bool judged = false;
        std::string name;
        double figure = NAN;
        bool haveFigure = false;
        std::string referenceName;
        double reference = NAN;
        bool haveReference = false;
    };

    static std::string failure(const Run& run)
    {
        return run.error_occurred ? " (failed: " + run.error_message + ")" : std::string();
    }

    // A figure of the run itself, or its ratio to a counter of the same run.
    void readFigure(const Target& target, State& state, const Run& run)
    {
        state.judged = true;
        double figure = figureOf(run, target);
        std::string what = target.label.empty() ? shortName(run) + " " + figureName(target) : target.label;
        if (!target.referenceCounter.empty()) {
            figure /= counterOf(run, target.referenceCounter);
            if (target.label.empty()) {
                what += " / " + target.referenceCounter;
            }
        }
        printVerdict(what + failure(run), figure, target.limit, target.unit, target.bound);
    }

    // The ratio of a figure to that of the reference benchmark: judged once both ran.
    void readRatio(const Target& target, State& state, const Run& run, const std::string& name)
    {
        // A ratio target gets one verdict and later matching runs are ignored. Until then a newer
        // run replaces the stored half: figures of 4 and 6 followed by a reference of 3 give 6 / 3
        // = 2.
        if (state.judged) {
            return;
        }
        // The benchmark prefix is tried first, so a reference prefix that itself begins with it
        // would be taken as the figure and the ratio never judged.
        if (startsWith(name, target.benchmark)) {
            state.figure = figureOf(run, target);
            state.haveFigure = true;
            state.name = shortName(run) + failure(run);
        } else if (startsWith(name, target.reference)) {
            state.reference = target.referenceCounter.empty() ? figureOf(run, target)
                                                              : (run.error_occurred ? NAN : counterOf(run, target.referenceCounter));
            state.haveReference = true;
            state.referenceName = shortName(run) + failure(run);
        }
        if (!state.haveFigure || !state.haveReference) {
            return;
        }
        state.judged = true;
        const std::string what = target.label.empty()
                                     ? state.name + " " + figureName(target) + " / " + state.referenceName + " "
                                           + (target.referenceCounter.empty() ? figureName(target) : target.referenceCounter)
                                     : target.label;
        printVerdict(what, state.figure / state.reference, target.limit, target.unit, target.bound);
    }

    std::vector<Target> targets_;
    std::vector<State> states_;
};

}  // namespace

bool printVerdict(const std::string& what, double figure, double limit, const std::string& unit, Bound bound)
{
    const bool met = !std::isnan(figure) && holds(figure, limit, bound);
    std::printf("  %s: %s, target %s %s: %s\n", what.c_str(), withUnit(figure, unit).c_str(), relation(bound),
                withUnit(limit, unit).c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
    ++(met ? tally().met : tally().missed);
    return met;
}

void printVerdictSummary()
{
    const Tally& counts = tally();
    std::printf("Verdicts: %d met, %d missed", counts.met, counts.missed);
    if (!counts.withoutFigure.empty()) {
        std::printf("; no figure (not run) for");
        for (std::size_t i = 0; i < counts.withoutFigure.size(); ++i) {
            std::printf("%s %s", i == 0 ? "" : ",", counts.withoutFigure[i].c_str());
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

void runBenchmarks(int& argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts)
{
    // Takes the library's own flags out of argv and lowers argc to match, which is why argc is a
    // reference.
    benchmark::Initialize(&argc, argv);
    std::printf("Targets: %s\n", targets.c_str());
    VerdictReporter reporter(verdicts);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The reporter ends with this function, so the names move to the tally for the later summary.
    for (std::string& name : reporter.withoutFigure()) {
        tally().withoutFigure.push_back(std::move(name));
    }
}

int runWidgetBenchmarks(int argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts)
{
    preferOffscreenPlatform();
    // Removes Qt's own options before the benchmark library parses the rest. QApplication keeps a
    // reference to argc, which here outlives app.
    QApplication app(argc, argv);
    runBenchmarks(argc, argv, targets, verdicts);
    printVerdictSummary();
    return 0;
}

void settle()
{
    QCoreApplication::processEvents();
    // Outside a running loop, processEvents() leaves objects given to deleteLater() alone, so
    // their deletion is sent explicitly. Coming second, it also takes those the first call
    // scheduled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For 2 s and 500,000,000 ns this gives 2000 + 500 = 2500 ms.
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

EventLoopStallMeter::EventLoopStallMeter(std::chrono::milliseconds interval, std::function<void()> onTick)
    : intervalMs_(static_cast<double>(interval.count()))
    , onTick_(std::move(onTick))
{
    // A coarse timer may fire some percent off its interval, and that drift would be read as a
    // stall.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void EventLoopStallMeter::start()
{
    // Fresh baselines keep the time between stop() and start() out of the next gap; the maxima
    // found earlier stay.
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
    // With a 10 ms interval, ticks 26 ms apart give a 16 ms stall. The CPU gap has no interval
    // subtracted, since a waiting thread uses almost no CPU time. A tick that comes early gives a
    // negative value and leaves the maximum as it was.
    longestWallMs_ = std::max(longestWallMs_, sinceTick_.nsecsElapsed() / 1e6 - intervalMs_);
    sinceTick_.start();
    cpuAtTick_ = cpu;
    // Runs after both baselines are reset, so the callback's own work counts toward the next gap.
    if (onTick_) {
        onTick_();
    }
}

}  // namespace corvane::menubar::bench
