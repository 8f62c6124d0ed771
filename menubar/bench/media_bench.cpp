// The media-device app grid: a grid of 200 apps built and laid out within one
// frame (16 ms); scrolling it keeps every frame under 16 ms; and 50 icon
// downloads from the loopback hub stand-in never stall the GUI thread for
// more than 16 ms while they are decoded. The maxima count the GUI thread's
// own CPU time (max_frame_ms, max_stall_ms); the wall-clock maxima next to
// them also hold whatever else the machine was doing.
//
// The Apps submenu of a device as the menu shows it: with 10,000 apps and
// with 1,000 (icons on the stand-in), and with twelve large inline icons
// (5600 x 5600 pictures) and with a tenth of that load (a tenth of the
// pixels): opening it costs the GUI thread under 100 ms (gui_ms), no stall
// while its icons come in is longer (max_stall_ms), and the larger load
// stays within 3x of the smaller one.
//
// In-place refreshes under an open Apps grid of 1,000 apps draw no grid again
// and cost less than a full build.
#include "app/menu_row_sources.h"
#include "bench_support.h"
#include "hub/corvane_client.h"
#include "hub/image_cache.h"
#include "hub_stub.h"
#include "media/media_app_grid_view.h"
#include "media/media_device_menus.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "stand_in_client_config.h"
#include "widgets/stay_open_menu.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>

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
        const MediaAppList list = MediaAppList::of(apps);
        QList<int> every(list.size());
        std::iota(every.begin(), every.end(), 0);
        // A 1 ms tick on the GUI thread measures how long it is kept busy.
        QEventLoop loop;
        bench::EventLoopStallMeter meter(1ms, [&] {
            if (media->mediaAppIconTasks.empty()) {
                loop.quit();
            }
        });
        media->loadMissingMediaAppIcons(list, every, QStringLiteral("bench-device"));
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

// Resident memory of the process, in MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// A menu builder against the stand-in, as the application has it.
struct MediaScene {
    MediaScene()
    {
        stub.start();
        client = std::make_unique<CorvaneClient>(testing::standInClientConfig(stub, dir.path()));
        builder = std::make_unique<MenuBuilder>(*client, &menu, [] {}, [] {}, [] {}, [] {});
        registerMenuRowSources(*builder);
        media = MediaDeviceMenus::of(*builder);
    }

    hubstub::HubStub stub;
    QTemporaryDir dir;
    std::unique_ptr<CorvaneClient> client;
    StayOpenMenu menu;
    std::unique_ptr<MenuBuilder> builder;
    MediaDeviceMenus* media = nullptr;
};

// Opens the Apps submenu of a device whose list is APPS (already loaded), as
// the user does: built, then drawn once; then lets its icons come in until
// every tile near the view shows one, or WINDOW has passed. Adds the figures
// to the counters (maxima).
void openAppsSubmenu(MediaScene& scene, const JsonObjectList& apps, std::chrono::milliseconds window,
                     benchmark::State& state)
{
    static int round = 0;
    const QString deviceId = QStringLiteral("media.bench_tv%1").arg(++round);
    const QJsonObject device{{"id", deviceId}, {"name", "Bench TV"}, {"kind", "media"}, {"driverKey", "apple_tv"}};
    MediaDeviceMenus& media = *scene.media;
    media.mediaAppCache[deviceId] = MediaAppList::of(apps);
    media.mediaAppsModeDeviceIds.insert(deviceId);
    StayOpenMenu submenu;
    const double memory = residentMiB();

    QElapsedTimer wall;
    wall.start();
    const double cpu = threadCpuMs();
    media.buildMediaDeviceSubmenu(device, &submenu);
    QPointer<MediaAppGridView> grid = media.gridOf(deviceId);
    if (grid) {
        QImage frame(grid->size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        grid->render(&frame);
    }
    const double opening = threadCpuMs() - cpu;
    double work = static_cast<double>(media.mediaAppIconTasks.size());

    QEventLoop loop;
    bench::EventLoopStallMeter meter(1ms, [&] {
        work = std::max(work, static_cast<double>(media.mediaAppIconTasks.size()));
        const bool shown = grid && std::all_of(grid->tiles().begin(), grid->tiles().end(), [](MediaAppTileView* tile) {
                               return !tile->model().image.isNull();
                           });
        if (shown || wall.elapsed() > window.count()) {
            loop.quit();
        }
    });
    meter.start();
    loop.exec();
    meter.stop();

    auto raise = [&state](const char* name, double value) {
        state.counters[name] = std::max(static_cast<double>(state.counters[name]), value);
    };
    raise("gui_ms", opening);
    raise("max_stall_ms", std::max(opening, meter.longestCpuMs()));
    raise("max_stall_wall_ms", meter.longestWallMs());
    raise("tiles", grid ? static_cast<double>(grid->tiles().size()) : 0);
    raise("icon_work_max", work);
    raise("rss_growth_mib", residentMiB() - memory);
    media.cancelMediaAppIconTasks({});
    media.mediaAppsModeDeviceIds.remove(deviceId);
    media.mediaAppCache.erase(deviceId);
}

// Opens a small Apps submenu once, so that what the first drawing of any
// menu costs (fonts, symbols) is not counted against the figures.
void warmUp(MediaScene& scene)
{
    static bool warm = false;
    if (warm) {
        return;
    }
    warm = true;
    JsonObjectList apps;
    for (int i = 0; i < 12; ++i) {
        apps.push_back(QJsonObject{{"id", QStringLiteral("warm%1").arg(i)}, {"name", "Warm"}});
    }
    const QJsonObject device{{"id", "media.warm"}, {"name", "Warm TV"}, {"kind", "media"}, {"driverKey", "apple_tv"}};
    scene.media->mediaAppCache[QStringLiteral("media.warm")] = MediaAppList::of(apps);
    scene.media->mediaAppsModeDeviceIds.insert(QStringLiteral("media.warm"));
    StayOpenMenu submenu;
    scene.media->buildMediaDeviceSubmenu(device, &submenu);
    if (QPointer<MediaAppGridView> grid = scene.media->gridOf(QStringLiteral("media.warm"))) {
        QImage frame(grid->size(), QImage::Format_ARGB32_Premultiplied);
        grid->render(&frame);
    }
    bench::settle();
}

void BM_AppsSubmenuManyApps(benchmark::State& state)
{
    MediaScene scene;
    warmUp(scene);
    const int count = static_cast<int>(state.range(0));
    static int round = 0;
    for (auto _ : state) {
        JsonObjectList apps;
        ++round;
        for (int i = 0; i < count; ++i) {
            const QString url = QString::fromStdString(scene.stub.origin())
                                + QStringLiteral("/media-icons/many%1-%2.png").arg(round).arg(i);
            apps.push_back(QJsonObject{{"id", QStringLiteral("com.example.app%1").arg(i)},
                                       {"name", QStringLiteral("App number %1").arg(i)},
                                       {"iconUrl", url}});
        }
        openAppsSubmenu(scene, apps, 3s, state);
        bench::settle();
    }
}
BENCHMARK(BM_AppsSubmenuManyApps)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A square PNG of SIDE pixels: a flat colour with a few shapes, compressed
// (5600 pixels give about the 134 KB the hub sends).
QString inlineIcon(int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 170));
    QPainter painter(&picture);
    painter.setBrush(QColor(240, 200, 60));
    painter.drawEllipse(QRect(side / 4, side / 4, side / 2, side / 2));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

void BM_AppsSubmenuInlineIcons(benchmark::State& state)
{
    MediaScene scene;
    warmUp(scene);
    const QString icon = inlineIcon(static_cast<int>(state.range(0)));
    state.counters["data_url_kib"] = static_cast<double>(icon.size()) / 1024.0;
    static int round = 0;
    for (auto _ : state) {
        JsonObjectList apps;
        ++round;
        for (int i = 0; i < 12; ++i) {
            apps.push_back(QJsonObject{{"id", QStringLiteral("com.example.r%1.inline%2").arg(round).arg(i)},
                                       {"name", QStringLiteral("Inline %1").arg(i)},
                                       {"iconUrl", icon}});
        }
        openAppsSubmenu(scene, apps, 120s, state);
        bench::settle();
    }
}
// 5600 x 5600, and a tenth of its pixels (1771 x 1771).
BENCHMARK(BM_AppsSubmenuInlineIcons)->Arg(1771)->Arg(5600)->Unit(benchmark::kMillisecond)->Iterations(3);

// The hub's new state, structure unchanged, under an Apple TV's open Apps
// submenu of 1,000 apps: its status changes on every refresh. The header
// follows in place and the grid stays (grids_drawn counts the grids drawn
// again); the full rebuild of the same menu is the reference.
void BM_InPlaceRefreshUnderAnAppsGrid(benchmark::State& state)
{
    MediaScene scene;
    warmUp(scene);
    const QString deviceId = QStringLiteral("media.refresh_tv");
    JsonObjectList apps;
    for (int i = 0; i < 1'000; ++i) {
        apps.push_back(QJsonObject{{"id", QStringLiteral("com.example.app%1").arg(i)},
                                   {"name", QStringLiteral("App number %1").arg(i)}});
    }
    scene.media->mediaAppCache[deviceId] = MediaAppList::of(apps);
    scene.media->mediaAppsModeDeviceIds.insert(deviceId);
    auto home = [&](int round) {
        const QJsonObject tv{{"id", deviceId},
                             {"name", "Refresh TV"},
                             {"kind", "media"},
                             {"driverKey", "apple_tv"},
                             {"power", QJsonObject{{"isOn", true}, {"toggleItemId", "tv.power"}}},
                             {"state", QJsonObject{{"title", QStringLiteral("Episode %1").arg(round)},
                                                   {"playback", round % 2 == 0 ? "playing" : "paused"}}}};
        const QJsonObject den{{"id", "den"}, {"name", "Den"}, {"devices", QJsonArray{tv}}};
        return QJsonObject{{"rooms", QJsonArray{den}}};
    };
    // The device's submenu in MENU, drawn as when it is first shown.
    auto drawSubmenu = [](StayOpenMenu& menu) {
        for (QAction* action : menu.actions()) {
            StayOpenMenu* submenu = submenuOf(action);
            if (submenu != nullptr && action->text() == u"Refresh TV") {
                emit submenu->aboutToShow();
                return true;
            }
        }
        return false;
    };
    scene.builder->build(&scene.menu, home(0));
    if (!drawSubmenu(scene.menu)) {
        state.SkipWithError("no submenu for the device");
        return;
    }
    QPointer<MediaAppGridView> grid = scene.media->gridOf(deviceId);
    int round = 0;
    int gridsDrawn = 0;
    for (auto _ : state) {
        scene.builder->updateSwitches(StateDocument(home(++round)));
        if (scene.media->gridOf(deviceId) != grid.data()) {
            ++gridsDrawn;
            grid = scene.media->gridOf(deviceId);
        }
    }
    state.counters["grids_drawn"] = gridsDrawn;
    QElapsedTimer full;
    full.start();
    constexpr int kFullBuilds = 20;
    for (int i = 0; i < kFullBuilds; ++i) {
        StayOpenMenu fresh;
        scene.builder->build(&fresh, home(++round));
        drawSubmenu(fresh);
    }
    state.counters["full_build_ms"] = static_cast<double>(full.nsecsElapsed()) / 1e6 / kFullBuilds;
    scene.media->cancelMediaAppIconTasks({});
    bench::settle();
}
BENCHMARK(BM_InPlaceRefreshUnderAnAppsGrid)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace corvane::menubar

int main(int argc, char** argv)
{
    return corvane::menubar::bench::runWidgetBenchmarks(
        argc, argv,
        "BM_AppGridBuildAndLayout under 16 ms (200 apps); BM_AppGridScrollFrame max_frame_ms under 16; "
        "BM_IconDownloads max_stall_ms under 16 (50 icons of 600 x 400 from the loopback stand-in); "
        "BM_AppsSubmenuManyApps and BM_AppsSubmenuInlineIcons gui_ms and max_stall_ms under 100, "
        "the larger argument within 3x of the smaller; BM_InPlaceRefreshUnderAnAppsGrid draws no grid again "
        "(grids_drawn 0) and costs less than a full build (full_build_ms).",
        {{"BM_AppGridBuildAndLayout/", 16},
         {"BM_AppGridScrollFrame/", 16, "ms", "max_frame_ms"},
         {"BM_IconDownloads/", 16, "ms", "max_stall_ms"},
         {"BM_AppsSubmenuManyApps/", 100, "ms", "gui_ms"},
         {"BM_AppsSubmenuManyApps/", 100, "ms", "max_stall_ms"},
         {.benchmark = "BM_AppsSubmenuManyApps/10000/", .limit = 3, .unit = "x", .counter = "gui_ms",
          .reference = "BM_AppsSubmenuManyApps/1000/"},
         {.benchmark = "BM_AppsSubmenuManyApps/10000/", .limit = 3, .unit = "x", .counter = "max_stall_ms",
          .reference = "BM_AppsSubmenuManyApps/1000/"},
         {"BM_AppsSubmenuInlineIcons/", 100, "ms", "gui_ms"},
         {"BM_AppsSubmenuInlineIcons/", 100, "ms", "max_stall_ms"},
         {.benchmark = "BM_AppsSubmenuInlineIcons/5600/", .limit = 3, .unit = "x", .counter = "gui_ms",
          .reference = "BM_AppsSubmenuInlineIcons/1771/"},
         {.benchmark = "BM_AppsSubmenuInlineIcons/5600/", .limit = 3, .unit = "x", .counter = "max_stall_ms",
          .reference = "BM_AppsSubmenuInlineIcons/1771/"},
         {.benchmark = "BM_InPlaceRefreshUnderAnAppsGrid/", .limit = 0, .unit = "", .counter = "grids_drawn",
          .bound = corvane::menubar::bench::Bound::atMost},
         {.benchmark = "BM_InPlaceRefreshUnderAnAppsGrid/", .limit = 1, .unit = "x",
          .referenceCounter = "full_build_ms"}});
}
