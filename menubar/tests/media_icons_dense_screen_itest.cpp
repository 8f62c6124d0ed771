// The Apps grid of a media device on a dense screen (three device pixels to
// a point), against the hub stand-in, offscreen. Icons are kept at the size a
// tile shows them in device pixels, so here the shared icon cache holds fewer
// icons than the tiles near the view show. Scrolling one row down and back,
// again and again, must not download again an icon that a tile shows all the
// while; the icons of the rows that come near the view still arrive, and an
// app entering the view with the icon of a shown tile gets it without a
// download.
#include "frame_desktop.h"
#include "hub/image_cache.h"
#include "hub_stub.h"
#include "hub_test_env.h"
#include "media/media_app_grid_view.h"
#include "media/media_device_menus.h"
#include "media_submenu_support.h"
#include "rows_harness.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::findInMenu;

// The whole test program runs at scale 3: set before the application starts.
const bool kDenseScreen = qputenv("QT_SCALE_FACTOR", "3");

constexpr int kApps = 300;
// An app shown throughout and one that comes near the view on the step down
// share one icon.
constexpr int kSharedShown = 60;
constexpr int kSharedEntering = 84;
// The view stands at these rows in turn.
constexpr int kUpperRow = 20;
constexpr int kLowerRow = 21;

std::string iconName(int index)
{
    if (index == kSharedShown || index == kSharedEntering) {
        return "shared.png";
    }
    return "dense" + std::to_string(index) + ".png";
}

TEST(MediaIconsDenseScreen, IconsShownOnTilesAreNotDownloadedAgainWhileTheListScrolls)
{
    ASSERT_TRUE(kDenseScreen);
    ASSERT_EQ(qApp->devicePixelRatio(), 3.0) << "QT_SCALE_FACTOR=3 did not take";
    testing::RowsHarness harness;
    ASSERT_TRUE(harness.ok());
    const std::string origin = harness.stub.origin();
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < kApps; ++i) {
        apps.push_back({{"id", "app." + std::to_string(i)},
                        {"name", "App " + std::to_string(i)},
                        {"iconUrl", origin + hubstub::kMediaIconsPath + iconName(i)}});
    }
    harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, apps);
    harness.builder->build(harness.menu.get(), testing::toQtObject(hubstub::sampleHomeState()));
    harness.settle(10ms);
    StayOpenMenu* submenu = harness.submenu(*harness.menu, QStringLiteral("Living Room TV"));
    testing::pickMode(harness, submenu, true);
    MediaDeviceMenus& media = *MediaDeviceMenus::of(*harness.builder);

    auto downloads = [&] {
        std::map<std::string, int> counts;
        for (const auto& request : harness.stub.requests()) {
            if (request.path.rfind(hubstub::kMediaIconsPath, 0) == 0) {
                ++counts[request.path.substr(std::string(hubstub::kMediaIconsPath).size())];
            }
        }
        return counts;
    };
    MediaAppGridView* grid = nullptr;
    // Every tile near the view shows its icon, and no icon work is left.
    auto settled = [&] {
        return testing::waitUntil(20s, [&] {
            harness.settle(20ms);
            grid = findInMenu<MediaAppGridView>(submenu);
            if (grid == nullptr || grid->tiles().isEmpty() || !media.mediaAppIconTasks.empty()) {
                return false;
            }
            return std::all_of(grid->tiles().begin(), grid->tiles().end(),
                               [](const MediaAppTileView* tile) { return !tile->model().image.isNull(); });
        });
    };
    ASSERT_TRUE(settled()) << "the first icons did not arrive";
    submenu->popup(QPoint(0, 0));
    harness.settle(50ms);
    QScrollBar* bar = grid->scrollView()->verticalScrollBar();
    const double pitch = grid->currentLayout().tileSize.height() + MediaAppTileLayout::gap;
    auto scrollToRow = [&](int row) { bar->setValue(static_cast<int>(std::lround(row * pitch))); };
    scrollToRow(kUpperRow);
    ASSERT_TRUE(settled()) << "the icons of the middle of the list did not arrive";
    ASSERT_LT(sharedMediaAppIconCache().count(), grid->tiles().size())
        << "at this scale the cache holds fewer icons than the tiles near the view show";
    ASSERT_TRUE(grid->tiles().contains(QStringLiteral("app.%1").arg(kSharedShown)));
    ASSERT_FALSE(grid->tiles().contains(QStringLiteral("app.%1").arg(kSharedEntering)));

    // One row down and back, six times.
    std::vector<std::string> again;
    int entered = 0;
    for (int step = 0; step < 6; ++step) {
        std::map<QString, QPointer<MediaAppTileView>> shown;
        std::map<std::string, QString> shownIcon;  // icon name -> app id of a tile showing it
        for (MediaAppTileView* tile : grid->tiles()) {
            shown[tile->model().id] = tile;
            shownIcon[QUrl(tile->model().iconKey).fileName().toStdString()] = tile->model().id;
        }
        const auto before = downloads();
        scrollToRow(step % 2 == 0 ? kLowerRow : kUpperRow);
        ASSERT_TRUE(settled()) << "step " << step << ": the icons of the rows that came near the view did not arrive";
        for (const auto& [name, count] : downloads()) {
            const auto previous = before.find(name);
            if (previous != before.end() && previous->second == count) {
                continue;
            }
            const auto shower = shownIcon.find(name);
            // A download is fine for an icon no tile showed, or whose every
            // showing tile left the view meanwhile.
            if (shower != shownIcon.end() && shown[shower->second] &&
                grid->tiles().value(shower->second) == shown[shower->second]) {
                again.push_back("step " + std::to_string(step) + ": " + name);
            }
        }
        for (MediaAppTileView* tile : grid->tiles()) {
            entered += shown.count(tile->model().id) == 0 ? 1 : 0;
        }
        if (step % 2 == 0) {
            const MediaAppTileView* sharer = grid->tiles().value(QStringLiteral("app.%1").arg(kSharedEntering));
            ASSERT_NE(sharer, nullptr) << "step " << step;
            EXPECT_FALSE(sharer->model().image.isNull()) << "step " << step << ": the shared icon reached the tile";
        }
    }
    EXPECT_TRUE(again.empty()) << again.size() << " icons downloaded again while a tile showed them, e.g. "
                               << (again.empty() ? std::string() : again.front());
    EXPECT_GT(entered, 0) << "the steps brought new tiles near the view";
    EXPECT_EQ(downloads()["shared.png"], 1) << "an icon a tile shows is handed to a tile entering the view";
}

}  // namespace
}  // namespace corvane::menubar
