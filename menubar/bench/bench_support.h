// What the menu-bar benchmarks share: the application they run in and the
// event-loop helpers they measure with.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane::menubar::bench {

// Selects the offscreen platform unless QT_QPA_PLATFORM names one.
void preferOffscreenPlatform();

// How a figure must stand to its target's limit.
enum class Bound {
    under,    // figure < limit
    atMost,   // figure <= limit
    atLeast,  // figure >= limit
};

// One target a benchmark states: the benchmark whose name starts with
// BENCHMARK stays under LIMIT, read as its real time per iteration (in the
// benchmark's own time unit, named by UNIT), as its CPU time (CPU), or, when
// COUNTER is given, as that counter. Each is printed with the figure and
// "met" or "MISSED".
//
// STATISTIC names the aggregate of repetitions to read ("median"); left
// empty, every run is read (and the mean of repetitions). With REFERENCE or
// REFERENCE_COUNTER the figure is a ratio: over the same figure of the
// benchmark whose name starts with REFERENCE, or over the counter
// REFERENCE_COUNTER (of that benchmark, else of the same run), and LIMIT
// bounds the ratio. LABEL, when given, names the figure in the verdict.
struct Target {
    std::string benchmark;
    double limit = 0;
    std::string unit = "ms";
    std::string counter = {};
    Bound bound = Bound::under;
    bool cpu = false;
    std::string statistic = {};
    std::string reference = {};
    std::string referenceCounter = {};
    std::string label = {};
};

// Prints the verdict of one figure (as the benchmarks' verdicts read:
// "  WHAT: FIGURE UNIT, target < LIMIT UNIT: met") and counts it for
// printVerdictSummary(). A figure that could not be measured (NaN) is MISSED.
// Returns whether the target was met.
bool printVerdict(const std::string& what, double figure, double limit, const std::string& unit,
                  Bound bound = Bound::under);

// Prints how many verdicts were met and missed, and the targets of the
// benchmark runs that gave no figure for them.
void printVerdictSummary();

// Prints TARGETS (what each benchmark should stay under), then runs the
// benchmarks the command line selects, each followed by the verdict of each
// of VERDICTS it reads. Call it with the application built.
void runBenchmarks(int& argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts = {});

// The whole main() of a benchmark of widgets: the offscreen platform (unless
// QT_QPA_PLATFORM names one), the application, then runBenchmarks() and
// printVerdictSummary().
int runWidgetBenchmarks(int argc, char** argv, const std::string& targets, const std::vector<Target>& verdicts = {});

// What the event loop does between two refreshes: pending events, then deletions.
void settle();

// CPU time of the calling thread, in milliseconds: what the GUI thread
// itself spent, without the time the (shared, busy) machine gave to others.
double threadCpuMs();

// How long the GUI thread goes without turning its event loop: a timer ticks
// every INTERVAL (zero: at every turn); the longest gap between two ticks,
// less the interval, is the longest the thread was kept busy. The first gap
// runs from start(). ON_TICK runs after each tick is counted.
class EventLoopStallMeter {
public:
    explicit EventLoopStallMeter(std::chrono::milliseconds interval, std::function<void()> onTick = {});
    EventLoopStallMeter(const EventLoopStallMeter&) = delete;
    EventLoopStallMeter& operator=(const EventLoopStallMeter&) = delete;

    void start();
    void stop();
    // The longest gaps since construction, by the wall clock and by the thread's own CPU time.
    double longestWallMs() const { return longestWallMs_; }
    double longestCpuMs() const { return longestCpuMs_; }

private:
    void tick();

    QTimer timer_;
    QElapsedTimer sinceTick_;
    double cpuAtTick_ = 0;
    double intervalMs_ = 0;
    double longestWallMs_ = 0;
    double longestCpuMs_ = 0;
    std::function<void()> onTick_;
};

}  // namespace corvane::menubar::bench
