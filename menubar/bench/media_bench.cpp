// The media-device app grid: a grid of 200 apps built and laid out within one
// frame (16 ms); scrolling it keeps every frame under 16 ms; and 50 icon
// downloads from the loopback hub stand-in never stall the GUI thread for
// more than 16 ms while they are decoded. The maxima count the GUI thread's
// own CPU time (max_frame_ms, max_stall_ms); the wall-clock maxima next to
// them also hold whatever else the machine was doing.
#include "app/menu_row_sources.h"
#include "bench_support.h"
#include "hub/corvane_client.h"
#include "hub/image_cache.h"
#include "hub_stub.h"
#include "media/media_app_grid_view.h"
#include "media/media_device_menus.h"
#include "menu/menu_builder.h"
#include "stand_in_client_config.h"
#include "widgets/stay_open_menu.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;

using bench::threadCpuMs;

std::vector<MediaAppTileModel> tileModels(int count)
{
    static const char* symbols[] = {"app.fill", "tv", "music.note", "photo.fill", "film"};
    QImage icon(256, 160, QImage::Format_RGBA8888_Premultiplied);
    icon.fill(QColor(40, 110, 200));
    std::vector<MediaAppTileModel> models;
    for (int i = 0; i < count; ++i) {
        MediaAppTileModel model;
        model.id = QStringLiteral("com.example.app%1").arg(i);
        model.name = QStringLiteral("App number %1").arg(i);
        model.iconKey = model.id;
        if (i % 4 == 0) {
            model.image = icon;
        }
        model.fallbackSymbol = QString::fromLatin1(symbols[i % 5]);
        models.push_back(std::move(model));
    }
    return models;
}

void BM_AppGridBuildAndLayout(benchmark::State& state)
{
    const auto models = tileModels(200);
    for (auto _ : state) {
        MediaAppGridView grid(MenuBuilder::width, models, [](const QString&) {});
        benchmark::DoNotOptimize(grid.height());
    }
}
BENCHMARK(BM_AppGridBuildAndLayout)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AppGridScrollFrame(benchmark::State& state)
{
    MediaAppGridView grid(MenuBuilder::width, tileModels(200), [](const QString&) {});
    grid.show();
    QScrollBar* bar = grid.scrollView()->verticalScrollBar();
    QImage frame(grid.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    double longest = 0;
    double longestWall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCpuMs();
        // Ten points further down (back to the top at the end), then one frame drawn.
        step = (step + 10) % (bar->maximum() + 1);
        bar->setValue(step);
        QCoreApplication::processEvents();
        frame.fill(Qt::transparent);
        grid.render(&frame);
        longest = std::max(longest, threadCpuMs() - cpu);
        longestWall = std::max(longestWall, timer.nsecsElapsed() / 1e6);
    }
    state.counters["max_frame_ms"] = longest;
    state.counters["max_frame_wall_ms"] = longestWall;
}
BENCHMARK(BM_AppGridScrollFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_IconDownloads(benchmark::State& state)
{
    hubstub::HubStub stub;
    stub.start();
    QTemporaryDir dir;
    CorvaneClient client(testing::standInClientConfig(stub, dir.path()));
    StayOpenMenu menu;
    MenuBuilder builder(client, &menu, [] {}, [] {}, [] {}, [] {});
    registerMenuRowSources(builder);
    MediaDeviceMenus* media = MediaDeviceMenus::of(builder);
    int round = 0;
    double longest = 0;
    double longestWall = 0;
    for (auto _ : state) {
        JsonObjectList apps;
        for (int i = 0; i < 50; ++i) {
            const QString url = QString::fromStdString(stub.origin())
                                + QStringLiteral("/media-icons/r%1-icon%2.png").arg(round).arg(i);
            apps.push_back(QJsonObject{{"id", QStringLiteral("app%1").arg(i)}, {"name", "App"}, {"iconUrl", url}});
        }
        ++round;
        // A 1 ms tick on the GUI thread measures how long it is kept busy.
        QEventLoop loop;
        bench::EventLoopStallMeter meter(1ms, [&] {
            if (media->mediaAppIconTasks.empty()) {
                loop.quit();
            }
        });
        media->loadMissingMediaAppIcons(apps);
        meter.start();
        loop.exec();
        longest = std::max(longest, meter.longestCpuMs());
        longestWall = std::max(longestWall, meter.longestWallMs());
    }
    state.counters["max_stall_ms"] = longest;
    state.counters["max_stall_wall_ms"] = longestWall;
    state.counters["icons_cached"] = static_cast<double>(sharedMediaAppIconCache().count());
}
BENCHMARK(BM_IconDownloads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    return corvane::menubar::bench::runWidgetBenchmarks(
        argc, argv,
        "BM_AppGridBuildAndLayout under 16 ms (200 apps); BM_AppGridScrollFrame max_frame_ms under 16; "
        "BM_IconDownloads max_stall_ms under 16 (50 icons of 600 x 400 from the loopback stand-in).");
}
