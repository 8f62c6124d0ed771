// The now-playing panel's costs: update(from:) with an unchanged track
// (target: median under 0.3 ms), the progress tick while something plays
// (target: under 0.2 % of one core, at two ticks a second), both also with a
// title, artist and label a megabyte long (the same targets), and the expand and
// collapse animations (target: no frame's work over 16 ms), measured on the
// X display it is given (scripts/bench runs it on Xvfb with openbox), else
// offscreen.
#include "bench_support.h"
#include "hub/corvane_client.h"
#include "notch/notch_player_controller.h"
#include "notch/notch_player_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::menubar {
namespace {

// A clock the benchmark moves by hand, so a progress tick runs when asked.
class SteppedClock final : public HubClock {
public:
    HubTimePoint now() const override { return now_; }
    ScheduledCall schedule(HubDuration delay, QObject* context, std::function<void()> call) override
    {
        auto state = std::make_shared<ScheduledCall::State>();
        calls_.push_back({now_ + delay, state, QPointer<QObject>(context), std::move(call)});
        return ScheduledCall(state);
    }
    // Runs every call due by NOW + BY (not those they schedule for later).
    void advance(HubDuration by)
    {
        now_ += by;
        std::vector<Call> due;
        for (auto it = calls_.begin(); it != calls_.end();) {
            if (!it->state->pending || !it->context) {
                it = calls_.erase(it);
            } else if (it->due <= now_) {
                due.push_back(std::move(*it));
                it = calls_.erase(it);
            } else {
                ++it;
            }
        }
        for (Call& call : due) {
            if (call.state->pending && call.context) {
                call.state->pending = false;
                call.call();
            }
        }
    }

private:
    struct Call {
        HubTimePoint due;
        std::shared_ptr<ScheduledCall::State> state;
        QPointer<QObject> context;
        std::function<void()> call;
    };
    HubTimePoint now_{};
    std::vector<Call> calls_;
};

// TAIL characters more in the title, the artist and the label.
QJsonObject playingState(double positionMs, qsizetype tail = 0)
{
    const QString more(tail, QLatin1Char('w'));
    QJsonObject player{{"id", "kitchen"},       {"label", "Kitchen" + more}, {"title", "Blue in Green" + more},
                       {"artist", "Miles Davis" + more}, {"playback", "playing"}, {"positionMs", positionMs},
                       {"durationMs", 337000},   {"lastUpdatedAt", 1.7e12}, {"volume", 40}};
    QJsonArray players;
    for (int i = 0; i < 8; ++i) {
        QJsonObject other = player;
        other["id"] = QStringLiteral("p%1").arg(i);
        other["playback"] = QStringLiteral("paused");
        players.append(other);
    }
    players.append(player);
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", player}, {"players", players}}}};
}

struct Fixture {
    Fixture()
    {
        controller.setWallClock([] { return 1.7e12 + 60'000; });
    }
    CorvaneClient client{CorvaneClientConfig{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("/nonexistent"),
                                             std::nullopt}};
    SteppedClock clock;
    NotchPlayerController controller{client, nullptr, &clock};
};

void settle()
{
    QCoreApplication::processEvents();
}

void BM_NotchUpdateUnchangedTrack(benchmark::State& state)
{
    Fixture fixture;
    const QJsonObject home = playingState(60000, state.range(0));
    fixture.controller.update(home);
    settle();
    for (auto _ : state) {
        fixture.controller.update(home);
    }
}
BENCHMARK(BM_NotchUpdateUnchangedTrack)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_NotchProgressTick(benchmark::State& state)
{
    // One tick: re-render from the stored player, then paint what changed.
    Fixture fixture;
    fixture.controller.update(playingState(60000, state.range(0)));
    settle();
    QElapsedTimer busy;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        busy.start();
        fixture.clock.advance(std::chrono::milliseconds(500));
        settle();
        nanoseconds += busy.nsecsElapsed();
    }
    // Two ticks a second: the share of one core, in percent.
    const double secondsPerTick = nanoseconds / 1e9 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["core_percent"] = secondsPerTick * 2.0 * 100.0;
}
BENCHMARK(BM_NotchProgressTick)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Times the work of every frame the panel's window draws.
class FrameTimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (watched != nullptr && receiver == watched && event->type() == QEvent::UpdateRequest) {
            QElapsedTimer timer;
            timer.start();
            const bool result = QApplication::notify(receiver, event);
            frameMs.push_back(timer.nsecsElapsed() / 1e6);
            frameStarts.push_back(sinceStart.nsecsElapsed() / 1e6);
            return result;
        }
        return QApplication::notify(receiver, event);
    }
    QObject* watched = nullptr;
    std::vector<double> frameMs;
    std::vector<double> frameStarts;
    QElapsedTimer sinceStart;
};

void runFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void reportAnimations()
{
    auto* app = static_cast<FrameTimingApplication*>(QCoreApplication::instance());
    Fixture fixture;
    fixture.controller.update(playingState(60000));
    runFor(500);
    app->watched = fixture.controller.window();
    app->sinceStart.start();
    double worst = 0;
    double worstGap = 0;
    std::size_t frames = 0;
    for (int round = 0; round < 10; ++round) {
        for (const auto next : {NotchPlayerController::State::expanded, NotchPlayerController::State::compact}) {
            app->frameMs.clear();
            app->frameStarts.clear();
            fixture.controller.setState(next);
            runFor(400);  // the 0.22 s frame animation and the 0.12 s fade, then rest
            frames += app->frameMs.size();
            for (double ms : app->frameMs) {
                worst = std::max(worst, ms);
            }
            for (std::size_t i = 1; i < app->frameStarts.size(); ++i) {
                // Gaps while the animation runs (the first 0.25 s).
                if (app->frameStarts[i] - app->frameStarts.front() < 250) {
                    worstGap = std::max(worstGap, app->frameStarts[i] - app->frameStarts[i - 1]);
                }
            }
        }
    }
    app->watched = nullptr;
    std::printf("Expand/collapse on %s: %zu frames in 20 animations; longest frame's work %.2f ms (target: under "
                "16 ms); longest gap between frames while animating %.2f ms\n",
                qPrintable(QGuiApplication::platformName()), frames, worst, worstGap);
    bench::printVerdict("expand/collapse, longest frame's work", frames == 0 ? NAN : worst, 16, "ms");
}

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    // On an X display when there is one (scripts/bench provides Xvfb with
    // openbox), else offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    FrameTimingApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings().setValue(QStringLiteral("CorvaneMenuBarNotchEnabled"), true);
    bench::runBenchmarks(argc, argv,
                         "BM_NotchUpdateUnchangedTrack median under 0.3 ms; BM_NotchProgressTick under 0.2 % of a "
                         "core (core_percent); animation frames under 16 ms.",
                         {{.benchmark = "BM_NotchUpdateUnchangedTrack/", .limit = 300, .unit = "us",
                           .statistic = "median"},
                          {.benchmark = "BM_NotchProgressTick/", .limit = 0.2, .unit = "%", .counter = "core_percent"}});
    reportAnimations();
    bench::printVerdictSummary();
    return 0;
}
