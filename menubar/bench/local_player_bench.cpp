// The local player heard through a private PulseAudio null sink, playing the
// hub stand-in's tone stream on the loopback:
//   - start: from a state that says "playing" to the first audible block at
//     the sink, for a new stream and for a loaded paused one (target: median
//     under 300 ms), against pacat starting the same tone from a file;
//     Times are read off the recording, in its blocks of 10 ms.
//   - idle: the process's CPU with a paused player loaded, over the ten
//     seconds after its first (target: under 0.5% of a core, on average and
//     in each second), against the same process with no player.
// The stand-in runs in a child process so that its sending is not counted.
// Each target is printed with its figure and "met" or "MISSED"; a start
// never heard misses.
#include "bench_support.h"
#include "hub_stub.h"
#include "music/local_audio_player.h"
#include "music/media_stream_player.h"
#include "null_sink_session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::NullSinkSession;

constexpr int kRuns = 15;
constexpr int kLoud = 2000;  // the tone peaks at 16,384

// Serves the tone from a child process; the parent gets the base URL.
class StandInProcess {
public:
    StandInProcess()
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            hubstub::HubStub stub;
            stub.start();
            const std::string url = stub.baseUrl() + "\n";
            (void)!::write(fds[1], url.data(), url.size());
            ::close(fds[1]);
            ::pause();  // until killed
            ::_exit(0);
        }
        ::close(fds[1]);
        char buffer[256];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        if (got > 1) {
            baseUrl_ = std::string(buffer, static_cast<std::size_t>(got) - 1);
        }
    }
    ~StandInProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& baseUrl() const { return baseUrl_; }

private:
    pid_t pid_ = -1;
    std::string baseUrl_;
};

QJsonObject localOutput(const char* playback)
{
    const QJsonObject active{{"targetId", "corvane_local_player"},
                             {"targetType", "built_in_player"},
                             {"streamUrl", hubstub::kToneStreamRoute},
                             {"playback", playback},
                             {"volume", 100}};
    return QJsonObject{{"musicPlayer", QJsonObject{{"available", true}, {"activePlayer", active}}}};
}

void runEventLoop(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the sink plays something loud from FROM on; the
// time to it, or none after five seconds.
std::optional<double> msUntilHeard(const NullSinkSession& sound, std::size_t from)
{
    QEventLoop loop;
    std::optional<std::size_t> heard;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((heard = sound.firstFrameAbove(from, kLoud))) {
            loop.quit();
        }
    });
    poll.start(2);
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    loop.exec();
    if (!heard) {
        return std::nullopt;
    }
    return static_cast<double>(*heard - from) * 1000.0 / NullSinkSession::kSampleRate;
}

bool waitForSilence(const NullSinkSession& sound)
{
    for (int i = 0; i < 50; ++i) {
        runEventLoop(100ms);
        if (testing::rmsLevel(sound.lastSamples(200ms)) < 30) {
            return true;
        }
    }
    return false;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

// The figures of KRUNS starts and the verdict of their median.
void report(const char* what, const std::vector<double>& values, double reference)
{
    if (values.empty()) {
        std::printf("%-44s  not heard\n", what);
    } else {
        std::printf("%-44s  median %6.1f ms  min %6.1f  max %6.1f  (%zu of %d runs heard)  %.2fx pacat\n", what,
                    median(values), *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()), values.size(), kRuns, median(values) / reference);
    }
    // A run not heard within five seconds counts as longer than any heard.
    std::vector<double> all = values;
    all.resize(std::max<std::size_t>(all.size(), kRuns), INFINITY);
    bench::printVerdict(std::string(what) + ", median", median(all), 300, "ms");
}

// The tone as raw samples, for pacat.
std::string writeRawTone(const std::string& path)
{
    std::ofstream(path, std::ios::binary) << testing::rawToneSamples(1);
    return path;
}

std::vector<double> pacatStarts(const NullSinkSession& sound, const std::string& tone)
{
    std::vector<double> starts;
    for (int run = 0; run < kRuns; ++run) {
        waitForSilence(sound);
        const std::size_t from = sound.recordedFrames();
        testing::ChildProcess pacat({"pacat", "-s", sound.serverAddress(), "--raw", "--format=s16le",
                                     "--rate=48000", "--channels=1", tone});
        if (const auto ms = msUntilHeard(sound, from)) {
            starts.push_back(*ms);
        }
        pacat.wait(5s);
    }
    return starts;
}

// CPU time of the whole process over DURATION of an idle event loop, as a
// share of one core in percent.
double idleCpuPercent(std::chrono::seconds duration)
{
    auto cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    };
    const double before = cpu();
    const auto started = std::chrono::steady_clock::now();
    runEventLoop(duration);
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    return 100.0 * (cpu() - before) / wall;
}

int run(int argc, char** argv)
{
    NullSinkSession sound;
    if (!sound.ok()) {
        std::fprintf(stderr, "no sound server:\n%s\n", sound.log().c_str());
        return 1;
    }
    StandInProcess standIn;
    if (standIn.baseUrl().empty()) {
        std::fprintf(stderr, "the hub stand-in did not start\n");
        return 1;
    }
    ::setenv("PULSE_SERVER", sound.serverAddress().c_str(), 1);
    preferFfmpegMediaBackend();
    QCoreApplication app(argc, argv);
    const QUrl base(QString::fromStdString(standIn.baseUrl() + "/"));
    const QJsonObject none;

    testing::TempFolder folder;
    const std::vector<double> reference = pacatStarts(sound, writeRawTone(folder.file("tone.raw")));
    const double pacatMedian = median(reference);
    std::printf("%-44s  median %6.1f ms\n", "pacat, from start to heard (reference)", pacatMedian);

    std::vector<double> newStream;
    std::vector<double> resumed;
    {
        LocalAudioPlayer player(&MediaStreamPlayer::create);
        // Once for loading the media plug-in and the codecs.
        player.sync(localOutput("playing"), base);
        msUntilHeard(sound, sound.recordedFrames());
        for (int run = 0; run < kRuns; ++run) {
            player.sync(none, base);
            waitForSilence(sound);
            std::size_t from = sound.recordedFrames();
            player.sync(localOutput("playing"), base);
            if (const auto ms = msUntilHeard(sound, from)) {
                newStream.push_back(*ms);
            }
            player.sync(localOutput("paused"), base);
            waitForSilence(sound);
            runEventLoop(500ms);
            from = sound.recordedFrames();
            player.sync(localOutput("playing"), base);
            if (const auto ms = msUntilHeard(sound, from)) {
                resumed.push_back(*ms);
            }
        }
        report("\"playing\" to heard, new stream", newStream, pacatMedian);
        report("\"playing\" to heard, paused stream resumed", resumed, pacatMedian);

        player.sync(none, base);
        waitForSilence(sound);
        runEventLoop(2s);
        const double without = idleCpuPercent(10s);
        // Opened paused: its first second opens the stream and fills the
        // player's buffers; from then on it should cost next to nothing.
        player.sync(localOutput("paused"), base);
        const double opening = idleCpuPercent(1s);
        std::vector<double> seconds;
        for (int second = 0; second < 10; ++second) {
            seconds.push_back(idleCpuPercent(1s));
        }
        const double paused = std::accumulate(seconds.begin(), seconds.end(), 0.0) / seconds.size();
        const double worst = *std::max_element(seconds.begin(), seconds.end());
        std::printf("%-44s  %.3f%% of a core\n", "idle CPU, no player (reference)", without);
        std::printf("%-44s  %.3f%% of a core\n", "CPU, paused player's first second (opening)", opening);
        std::printf("%-44s  %.3f%% of a core  (+%.3f)  worst second %.3f%%\n", "idle CPU, paused player loaded",
                    paused, paused - without, worst);
        bench::printVerdict("idle CPU, paused player loaded, average", paused, 0.5, "%");
        bench::printVerdict("idle CPU, paused player loaded, worst second", worst, 0.5, "%");
    }
    bench::printVerdictSummary();
    return 0;
}

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    return corvane::menubar::run(argc, argv);
}
