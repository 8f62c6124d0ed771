// What a very large home costs the menu-bar application: 2,000 rooms of 50
// devices, an 11.5 MB state document served by the hub stand-in. The whole
// application runs (AppDelegate, client, refresh cycle, menu) and reports
//   - peak memory (resident set) after the first load and after two openings,
//   - parse-to-menu: the first refresh, from the request to the built menu,
//     less the time the bytes take to arrive,
//   - in-place refresh: opening the menu on the same state (fetch, parse,
//     signature, switches and rows updated in place).
// Targets: peak RSS under 150 MB, parse-to-menu under 400 ms, in-place
// refresh under 50 ms; each is printed with its figure and "met" or "MISSED".
//
// Then the same for a reply dense in devices: 64 MiB of empty device objects
// in one room, which is read whole (no targets; the figures to watch). For
// each home, the reference is QJsonDocument's own peak on the same body,
// measured in a process of its own.
//
// The stand-in runs in a child process, so its copy of the document does not
// count in the figures; each home is measured in a process of its own, so
// the peaks are each home's own.
#include "app/app_delegate.h"
#include "bench_support.h"
#include "hub/runtime_diagnostics.h"
#include "hub_stub.h"
#include "large_state_reply.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The homes measured: the reply the stand-in serves and the targets.
struct Home {
    const char* title;
    std::string (*reply)();
    // Targets; zero: none.
    double parseToMenuMs;
    double inPlaceMs;
    double peakRssMb;
};

std::string largeHome()
{
    return corvane::menubar::bench::largeStateReply();
}

std::string denseHome()
{
    return corvane::menubar::bench::denseEmptyDevicesReply();
}

// Runs the stand-in in a child process; returns its port, or 0.
std::uint16_t startStandIn(pid_t& child, const std::string& token, const Home& home, std::size_t& replyBytes)
{
    int ports[2];
    if (::pipe(ports) != 0) {
        return 0;
    }
    child = ::fork();
    if (child == 0) {
        ::close(ports[0]);
        corvane::hubstub::HubStub stub(corvane::hubstub::HubStubOptions{.token = token});
        corvane::hubstub::ScriptedReply reply;
        reply.body = home.reply();
        const std::uint64_t size = reply.body.size();
        stub.script("GET", "state", std::move(reply));
        stub.start();
        const std::uint16_t port = stub.port();
        [[maybe_unused]] auto a = ::write(ports[1], &port, sizeof port);
        [[maybe_unused]] auto b = ::write(ports[1], &size, sizeof size);
        ::pause();  // until the parent ends us
        ::_exit(0);
    }
    ::close(ports[1]);
    std::uint16_t port = 0;
    std::uint64_t size = 0;
    const bool ok = ::read(ports[0], &port, sizeof port) == sizeof port && ::read(ports[0], &size, sizeof size) == sizeof size;
    ::close(ports[0]);
    replyBytes = size;
    return ok ? port : 0;
}

double peakRssMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs BODY in a child process and returns that process's peak RSS in MB.
double peakRssMbOfChild(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 120s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// How long the bytes alone take to arrive (no parsing).
double transferMs(const QString& url, const QByteArray& token)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("X-Mac-Control-Token", token);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = network.get(request);
    spinUntil([&] { return reply->isFinished(); });
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    reply->deleteLater();
    return ms;
}

// A figure and its target; a target of zero: no target, the figure only.
void report(const char* what, double value, const char* unit, double target)
{
    if (target <= 0) {
        std::printf("%-44s %9.1f %s\n", what, value, unit);
        return;
    }
    std::printf("%-44s %9.1f %s\n", what, value, unit);
    corvane::menubar::bench::printVerdict(what, value, target, unit);
}

// Measures one home; runs in a process of its own.
int measure(int argc, char** argv, const Home& home)
{
    using namespace corvane::menubar;
    const double qtPeak = peakRssMbOfChild([&] {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(home.reply()));
        (void)document;
    });
    const std::string token = "bench-token";
    pid_t child = -1;
    std::size_t replyBytes = 0;
    const std::uint16_t port = startStandIn(child, token, home, replyBytes);
    if (port == 0) {
        std::fprintf(stderr, "cannot start the hub stand-in\n");
        return 1;
    }

    bench::preferOffscreenPlatform();
    qputenv("CORVANE_RUNTIME_DIAGNOSTICS", "1");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    std::ofstream(tokenFile.toStdString()) << token;
    const QString base = QStringLiteral("http://127.0.0.1:%1/app/os/mac-control").arg(port);
    qputenv("CORVANE_MAC_CONTROL_BASE_URL", base.toUtf8());
    qputenv("CORVANE_MAC_CONTROL_TOKEN_FILE", tokenFile.toUtf8());
    qunsetenv("CORVANE_PARENT_PID");

    std::printf("%s, state reply %.1f MB\n", home.title, static_cast<double>(replyBytes) / 1e6);
    const double idleRss = peakRssMb();
    const double transfer = transferMs(base + QStringLiteral("/state"), QByteArray::fromStdString(token));

    auto& diagnostics = RuntimeDiagnostics::menuBar();
    auto completed = [&] { return diagnostics.counter(QStringLiteral("refresh_completed")).value_or(0); };
    int status = 0;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        if (!spinUntil([&] { return completed() >= 1; })) {
            std::fprintf(stderr, "the first refresh did not complete\n");
            status = 1;
        } else {
            const double first = static_cast<double>(diagnostics.gaugeValue(QStringLiteral("last_refresh_duration_ms")).value_or(0));
            const double firstRss = peakRssMb();
            // Two openings of the menu on the same state, as a person would.
            double inPlace = 0;
            for (int opening = 0; opening < 2; ++opening) {
                const auto before = completed();
                emit delegate.menu()->aboutToShow();
                spinUntil([&] { return completed() > before; });
                inPlace = std::max(inPlace, static_cast<double>(diagnostics.gaugeValue(
                                                QStringLiteral("last_refresh_duration_ms")).value_or(0)));
                emit delegate.menu()->aboutToHide();
                spinUntil([] { return false; }, 50ms);
            }
            std::printf("%-44s %9.1f MB\n", "resident before the first fetch", idleRss);
            std::printf("%-44s %9.1f ms\n", "transfer of the reply alone", transfer);
            std::printf("%-44s %9.1f ms\n", "first refresh (request to menu)", first);
            report("parse-to-menu (first refresh less transfer)", first - transfer, "ms", home.parseToMenuMs);
            report("in-place refresh, same state (slower of 2)", inPlace, "ms", home.inPlaceMs);
            std::printf("%-44s %9.1f MB\n", "QJsonDocument alone on the body, peak RSS", qtPeak);
            report("peak RSS after the first load", firstRss, "MB", home.peakRssMb);
            report("peak RSS after two openings", peakRssMb(), "MB", home.peakRssMb);
            if (home.inPlaceMs > 0) {
                bench::printVerdictSummary();
            }
        }
        delegate.applicationWillTerminate();
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    const std::string large = "Large home: " + std::to_string(bench::kLargeStateRooms) + " rooms x "
                              + std::to_string(bench::kLargeStateDevicesPerRoom) + " devices";
    const Home homes[] = {
        {large.c_str(), largeHome, 400, 50, 150},
        {"Dense home: one room of 64 MiB of empty devices", denseHome, 0, 0, 0},
    };
    int status = 0;
    for (const Home& home : homes) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int result = measure(argc, argv, home);
            std::fflush(stdout);
            ::_exit(result);
        }
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
            status = 1;
        }
        std::printf("\n");
    }
    return status;
}
