// The app grid's views offscreen: one tile per distinct id, the grid's
// height (0 when empty, the document's up to 320, then scrolling), icons
// accepted only under the tile's own key, clicks that launch by id, the
// pressed and hovered look, and the Remote / Apps switch's report.
#include "media/media_app_grid_view.h"
#include "media/media_app_mode_control.h"
#include "rows_harness.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

std::vector<MediaAppTileModel> models(int count)
{
    std::vector<MediaAppTileModel> result;
    for (int i = 0; i < count; ++i) {
        result.push_back({QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i),
                          QStringLiteral("key%1").arg(i), {}, QStringLiteral("app.fill")});
    }
    return result;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

TEST(MediaViews, GridHeightFollowsTheDocumentUpTo320)
{
    struct Case {
        int count;
        int height;
        bool scrolls;
    };
    for (const Case& c : std::vector<Case>{{0, 0, false}, {1, 77, false}, {6, 164, false}, {9, 251, false},
                                           {10, 320, true}, {200, 320, true}}) {
        MediaAppGridView grid(326, models(c.count), [](const QString&) {});
        EXPECT_EQ(grid.height(), c.height) << c.count;
        EXPECT_EQ(grid.sizeHint().height(), c.height) << c.count;
        EXPECT_EQ(grid.tiles().size(), c.count);
        EXPECT_EQ(grid.scrollView()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.scrolls) << c.count;
        if (c.scrolls) {
            EXPECT_GT(grid.document()->height(), grid.height());
            grid.show();
            EXPECT_GT(grid.scrollView()->verticalScrollBar()->maximum(), 0) << c.count;
        }
    }
}

TEST(MediaViews, DuplicateIdsKeepTheFirstTileAndIconsNeedTheirKey)
{
    auto list = models(3);
    list.push_back({QStringLiteral("app1"), QStringLiteral("Second copy"), QStringLiteral("other"), {},
                    QStringLiteral("tv")});
    QStringList launched;
    MediaAppGridView grid(326, list, [&](const QString& id) { launched << id; });
    EXPECT_EQ(grid.appIds(), (QStringList{QStringLiteral("app0"), QStringLiteral("app1"), QStringLiteral("app2")}));
    MediaAppTileView* tile = grid.tiles().value(QStringLiteral("app1"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->model().name, QStringLiteral("App 1"));
    EXPECT_EQ(tile->geometry(), QRect(117, 0, 91, 77));
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("Launch App 1"));

    const QImage icon = solid({40, 40}, Qt::red);
    grid.updateImage(icon, QStringLiteral("app1"), QStringLiteral("other"));  // another app's key
    grid.updateImage(icon, QStringLiteral("nobody"), QStringLiteral("key1"));  // no such tile
    EXPECT_TRUE(tile->model().image.isNull());
    grid.updateImage(icon, QStringLiteral("app1"), QStringLiteral("key1"));
    EXPECT_EQ(tile->model().image, icon);

    testing::mouseClickCentre(grid.tiles().value(QStringLiteral("app2")));
    EXPECT_EQ(launched, (QStringList{QStringLiteral("app2")}));
}

TEST(MediaViews, TileLooks)
{
    // A wide icon covers the icon area; pressing darkens it and outlines it
    // with the accent; a disabled tile draws the icon at half strength.
    MediaAppTileModel model{QStringLiteral("a"), QStringLiteral("Wide"), QStringLiteral("k"),
                            solid({400, 100}, QColor(0, 200, 0)), QStringLiteral("app.fill")};
    MediaAppTileView tile(model, MediaAppTileLayout(326), [](const QString&) {});
    auto pixel = [&](QPoint at) { return tile.grab().toImage().pixelColor(at); };
    const QPoint middle(45, 28);
    const QPoint corner(3, 28);  // left edge of the icon area: covered, not letter-boxed
    EXPECT_EQ(pixel(middle), QColor(0, 200, 0));
    EXPECT_EQ(pixel(corner), QColor(0, 200, 0));
    tile.setDown(true);
    EXPECT_NE(pixel(middle), QColor(0, 200, 0));
    tile.setDown(false);
    tile.setEnabled(false);
    EXPECT_GT(pixel(middle).red(), 60) << "half the icon, half the light fill behind it";
}

TEST(MediaViews, ModeControlReportsTheChosenSegment)
{
    std::vector<bool> reports;
    MediaAppModeControl control(false, [&](bool apps) { reports.push_back(apps); });
    control.resize(294, 26);
    EXPECT_EQ(control.selectedSegment(), 0);
    EXPECT_EQ(control.labelForSegment(0), QStringLiteral("Remote"));
    EXPECT_EQ(control.labelForSegment(1), QStringLiteral("Apps"));
    EXPECT_EQ(control.accessibleName(), QStringLiteral("Apple TV controls"));
    testing::mouseClick(&control, control.segmentRect(1).center());
    testing::mouseClick(&control, control.segmentRect(0).center());
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    control.setSelectedSegment(-1);
    control.selectMode();  // nothing selected: nothing reported
    control.setEnabled(false);
    testing::mouseClick(&control, control.segmentRect(1).center());
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(MediaAppModeControl(true, {}).selectedSegment(), 1);
}

}  // namespace
}  // namespace corvane::menubar
