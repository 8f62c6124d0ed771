// The music section's costs, side by side:
// - updatePlayback on a full Music submenu (timeline, volume, queue, three
//   outputs): median under 0.5 ms, also with a title, artist and label a
//   megabyte long;
// - a full rebuild of the 50-room home with the music section: under 16 ms
//   and within 1.2x of the same home without it;
// - a 3000 x 3000 JPEG cover loading while the event loop runs: the longest
//   stall of the GUI thread stays under 16 ms (decoding it on the GUI thread,
//   measured as the reference, would stall it for the whole decode).
#include "bench_support.h"
#include "menu_fixture.h"
#include "hub/corvane_client.h"
#include "hub/image_cache.h"
#include "hub/image_download.h"
#include "hub_stub.h"
#include "menu/menu_builder.h"
#include "music/music_section.h"
#include "widgets/stay_open_menu.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace corvane::menubar {
namespace {

// TAIL characters more in the active player's title, artist and label.
QJsonObject richMusicPlayer(int position, qsizetype tail = 0)
{
    const QString more(tail, QLatin1Char('w'));
    QJsonArray queue;
    for (int i = 0; i < 5; ++i) {
        queue.append(QJsonObject{{"id", QStringLiteral("t%1").arg(i)}, {"title", QStringLiteral("Track %1").arg(i)}});
    }
    QJsonObject active{{"id", "p1"},         {"label", "Living Room" + more}, {"title", "Song" + more},
                       {"artist", "Artist" + more}, {"album", "Album"}, {"qualityLabel", "FLAC"},
                       {"playback", "paused"}, {"positionMs", position * 1000}, {"durationMs", 300000},
                       {"volume", 40},       {"targetId", "s1"},       {"targetType", "speaker"},
                       {"queue", QJsonObject{{"items", queue}}}};
    QJsonArray players{active,
                       QJsonObject{{"id", "p2"}, {"label", "Kitchen"}, {"targetType", "airplay"}, {"targetId", "a"}},
                       QJsonObject{{"id", "p3"}, {"label", "This Mac"}, {"targetType", "built_in_player"}}};
    return QJsonObject{{"available", true}, {"activePlayer", active}, {"players", players},
                       {"listenLater", QJsonObject{{"trackCount", 12}}}};
}

QJsonObject largeHome(bool withMusic)
{
    QJsonArray rooms;
    for (int r = 0; r < 50; ++r) {
        QJsonArray devices;
        for (int d = 0; d < 20; ++d) {
            const QString id = QStringLiteral("r%1-d%2").arg(r).arg(d);
            devices.append(QJsonObject{{"id", id}, {"name", QStringLiteral("Device %1").arg(d)}, {"kind", "switch"},
                                       {"power", QJsonObject{{"isOn", d % 2 == 0}, {"toggleItemId", id + "-t"}}}});
        }
        rooms.append(QJsonObject{{"id", QStringLiteral("room-%1").arg(r)}, {"name", QStringLiteral("Room %1").arg(r)},
                                 {"devices", devices}});
    }
    QJsonObject home{{"rooms", rooms}};
    if (withMusic) {
        home["musicPlayer"] = richMusicPlayer(10);
    }
    return home;
}

// The playlists fetch and covers go nowhere.
using Fixture = bench::MenuFixture;

using bench::settle;

void BM_MusicUpdatePlayback(benchmark::State& state)
{
    Fixture fixture;
    const qsizetype tail = state.range(0);
    QJsonObject home{{"musicPlayer", richMusicPlayer(10, tail)}};
    fixture.builder.build(&fixture.menu, home);
    settle();
    int second = 11;
    for (auto _ : state) {
        // The next state is made outside the measure: with megabyte texts,
        // making it costs many times what the update does. Letting go of
        // the previous state is the update's own (it holds it).
        state.PauseTiming();
        home["musicPlayer"] = richMusicPlayer(second++ % 290, tail);
        const StateDocument document(home);
        state.ResumeTiming();
        if (!fixture.builder.updatePlayback(document)) {
            state.SkipWithError("nothing updated in place");
            break;
        }
    }
    state.counters["callbacks"] = static_cast<double>(fixture.builder.playbackUpdateHandlers.size());
}
BENCHMARK(BM_MusicUpdatePlayback)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void fullRebuild(benchmark::State& state, bool withMusic)
{
    Fixture fixture;
    const QJsonObject home = largeHome(withMusic);
    for (auto _ : state) {
        fixture.builder.build(&fixture.menu, home);
        settle();
    }
}

void BM_FullRebuildWithMusic(benchmark::State& state)
{
    fullRebuild(state, true);
}
void BM_FullRebuildWithoutMusic(benchmark::State& state)
{
    fullRebuild(state, false);
}
BENCHMARK(BM_FullRebuildWithoutMusic)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullRebuildWithMusic)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

double medianRebuildMs(bool withMusic, int runs)
{
    Fixture fixture;
    const QJsonObject home = largeHome(withMusic);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fixture.builder.build(&fixture.menu, home);
        settle();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string jpeg(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            line[x] = qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes.toStdString();
}

// The longest gap between two turns of the event loop while a 3000 x 3000
// JPEG is downloaded and shrunk to 128 pixels, in milliseconds.
double longestStallWhileLoadingMs(hubstub::HubStub& stub, QNetworkAccessManager* network)
{
    bench::EventLoopStallMeter meter(std::chrono::milliseconds(0));
    bool done = false;
    QObject context;
    downloadImage(network, QUrl(QString::fromStdString(stub.origin() + "/bench/cover.jpg")), kMusicArtworkPixels,
                  &context, [&](HubResult<QImage> result) {
                      done = true;
                      if (!result.ok() || result.value().width() != 128) {
                          std::fprintf(stderr, "cover did not load\n");
                      }
                  });
    meter.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    meter.stop();
    return meter.longestWallMs();
}

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    using namespace corvane::menubar;
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    bench::runBenchmarks(argc, argv,
                         "BM_MusicUpdatePlayback median under 0.5 ms; BM_FullRebuildWithMusic under 16 ms and "
                         "within 1.2x of BM_FullRebuildWithoutMusic; cover loading stalls the GUI thread under 16 ms.",
                         {{.benchmark = "BM_MusicUpdatePlayback/", .limit = 500, .unit = "us", .statistic = "median"},
                          {.benchmark = "BM_FullRebuildWithMusic/", .limit = 16, .statistic = "median"}});

    const double without = medianRebuildMs(false, 41);
    const double with = medianRebuildMs(true, 41);
    std::printf("full rebuild, 50 rooms: %.2f ms with music, %.2f ms without: ratio %.2f (target 1.2)\n", with,
                without, with / without);
    bench::printVerdict("full rebuild with music / without (median of 41)", with / without, 1.2, "x", bench::Bound::atMost);

    corvane::hubstub::HubStub stub;
    const std::string cover = jpeg(3000);
    stub.script("GET", "/bench/cover.jpg", corvane::hubstub::ScriptedReply::text(cover, 200, "image/jpeg"));
    stub.start();
    QNetworkAccessManager network;
    std::vector<double> stalls;
    for (int i = 0; i < 5; ++i) {
        stalls.push_back(longestStallWhileLoadingMs(stub, &network));
    }
    std::sort(stalls.begin(), stalls.end());
    QElapsedTimer reference;
    reference.start();
    const QImage onGuiThread = downsampledImage(QByteArray::fromStdString(cover), kMusicArtworkPixels);
    const double referenceMs = static_cast<double>(reference.nsecsElapsed()) / 1e6;
    std::printf("3000x3000 JPEG cover: longest GUI-thread stall %.2f ms (worst of 5; target 16); decoding it on the "
                "GUI thread instead: %.2f ms (%dx%d)\n",
                stalls.back(), referenceMs, onGuiThread.width(), onGuiThread.height());
    bench::printVerdict("cover loading, longest GUI-thread stall (worst of 5)", stalls.back(), 16, "ms");
    bench::printVerdictSummary();
    return 0;
}
