// What a very large home costs the menu-bar application: 2,000 rooms of 50
// devices, an 11.5 MB state document served by the hub stand-in. The whole
// application runs (AppDelegate, client, refresh cycle, menu) and reports
//   - peak memory (resident set) after the first load and after two openings,
//   - parse-to-menu: the first refresh, from the request to the built menu,
//     less the time the bytes take to arrive,
//   - in-place refresh: opening the menu on the same state (fetch, parse,
//     signature, switches and rows updated in place).
// Targets: peak RSS under 150 MB, parse-to-menu under 400 ms, in-place
// refresh under 150 ms.
//
// The stand-in runs in a child process, so its copy of the document does not
// count in the figures.
#include "app/app_delegate.h"
#include "bench_support.h"
#include "hub/runtime_diagnostics.h"
#include "hub_stub.h"
#include "large_state_reply.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the stand-in in a child process; returns its port, or 0.
std::uint16_t startStandIn(pid_t& child, const std::string& token, std::size_t& replyBytes)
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
        reply.body = corvane::menubar::bench::largeStateReply();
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

void report(const char* what, double value, const char* unit, double target)
{
    std::printf("%-44s %9.1f %-3s (target < %.0f %s)%s\n", what, value, unit, target, unit,
                value < target ? "" : "  OVER TARGET");
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    const std::string token = "bench-token";
    pid_t child = -1;
    std::size_t replyBytes = 0;
    const std::uint16_t port = startStandIn(child, token, replyBytes);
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

    std::printf("Large home: %d rooms x %d devices, state reply %.1f MB\n", bench::kLargeStateRooms, bench::kLargeStateDevicesPerRoom,
                static_cast<double>(replyBytes) / 1e6);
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
            report("parse-to-menu (first refresh less transfer)", first - transfer, "ms", 400);
            report("in-place refresh, same state (slower of 2)", inPlace, "ms", 150);
            report("peak RSS after the first load", firstRss, "MB", 150);
            report("peak RSS after two openings", peakRssMb(), "MB", 150);
        }
        delegate.applicationWillTerminate();
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return status;
}
