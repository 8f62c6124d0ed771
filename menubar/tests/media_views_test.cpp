// The app grid's views offscreen: one tile per distinct id, the grid's
// height (0 when empty, the document's up to 320, then scrolling), icons
// accepted only under the tile's own key, clicks that launch by id, the
// pressed and hovered look, and the Remote / Apps switch's report.
#include "media/media_app_grid_view.h"
#include "media/media_app_mode_control.h"
#include "rows_harness.h"

#include <QScrollArea>
#include <QScrollBar>

#include <functional>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

// Ids, names and icon keys share a number but differ in text, so a test notices when one is used
// in place of another. The image is left empty, to be filled in by the grid.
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

// The document's height is rounded up to whole pixels: 76.875 becomes 77 and 250.625 becomes 251.
// Ten apps need four rows, 337.5, and so reach the limit of 320. Tiles are made for the view and
// one view height below, 640 pixels at 86.875 a row, which touches 8 rows or 24 tiles whether
// there are 200 apps or 10,000.
TEST(MediaViews, GridHeightFollowsTheDocumentUpTo320)
{
    struct Case {
        int count;
        int height;
        bool scrolls;
        int tiles;  // those near the view: the rows shown and a view's height below
    };
    for (const Case& c : std::vector<Case>{{0, 0, false, 0}, {1, 77, false, 1}, {6, 164, false, 6},
                                           {9, 251, false, 9}, {10, 320, true, 10}, {200, 320, true, 24},
                                           {10'000, 320, true, 24}}) {
        MediaAppGridView grid(326, models(c.count), [](const QString&) {});
        EXPECT_EQ(grid.height(), c.height) << c.count;
        EXPECT_EQ(grid.sizeHint().height(), c.height) << c.count;
        EXPECT_EQ(grid.tiles().size(), c.tiles) << c.count;
        // The ids cover the whole list, including apps that have no tile at the moment.
        EXPECT_EQ(grid.appIds().size(), c.count);
        EXPECT_EQ(grid.scrollView()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.scrolls) << c.count;
        if (c.scrolls) {
            EXPECT_GT(grid.document()->height(), grid.height());
            // The grid is shown before the scroll range is read, so that the scroll area has been
            // laid out.
            grid.show();
            EXPECT_GT(grid.scrollView()->verticalScrollBar()->maximum(), 0) << c.count;
        }
    }
}

// A repeated id is dropped with all it carries: the first entry's name, place and icon key stay.
// An icon is taken when both the id and the key match the tile, which keeps a late or misdirected
// picture off it.
TEST(MediaViews, DuplicateIdsKeepTheFirstTileAndIconsNeedTheirKey)
{
    auto list = models(3);
    list.push_back({QStringLiteral("app1"), QStringLiteral("Second copy"), QStringLiteral("other"), {},
                    QStringLiteral("tv")});
    // Declared before the grid, whose launch callback holds a reference to it, so it is still
    // alive when the grid is destroyed.
    QStringList launched;
    MediaAppGridView grid(326, list, [&](const QString& id) { launched << id; });
    EXPECT_EQ(grid.appIds(), (QStringList{QStringLiteral("app0"), QStringLiteral("app1"), QStringLiteral("app2")}));
    MediaAppTileView* tile = grid.tiles().value(QStringLiteral("app1"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->model().name, QStringLiteral("App 1"));
    EXPECT_EQ(tile->geometry(), QRect(117, 0, 91, 77));
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("Launch App 1"));

    const QImage icon = solid({40, 40}, Qt::red);
    // "other" is the key of the discarded second "app1", so this also shows that the copy's key
    // was not adopted.
    grid.updateImage(icon, QStringLiteral("app1"), QStringLiteral("other"));  // another app's key
    grid.updateImage(icon, QStringLiteral("nobody"), QStringLiteral("key1"));  // no such tile
    EXPECT_TRUE(tile->model().image.isNull());
    grid.updateImage(icon, QStringLiteral("app1"), QStringLiteral("key1"));
    EXPECT_EQ(tile->model().image, icon);

    testing::mouseClickCentre(grid.tiles().value(QStringLiteral("app2")));
    EXPECT_EQ(launched, (QStringList{QStringLiteral("app2")}));
}

// Scrolls through 10,000 apps and checks that tiles are made and dropped with the view, and that
// new ones ask the provider for their icon.
TEST(MediaViews, TilesFollowTheViewAndTakeTheirIconsFromTheProvider)
{
    MediaAppGridView grid(326, models(10'000), [](const QString&) {});
    grid.show();
    int nearChanges = 0;
    grid.setOnNearAppsChanged([&] { ++nearChanges; });
    QStringList asked;
    const QImage icon = solid({40, 40}, Qt::blue);
    grid.setIconProvider([&](const MediaAppTileModel& model) {
        asked << model.id;
        return model.id == u"app1" || model.id == u"app9990" ? icon : QImage();
    });
    // The tiles already there take their icons at once.
    ASSERT_NE(grid.tiles().value(QStringLiteral("app1")), nullptr);
    EXPECT_EQ(grid.tiles().value(QStringLiteral("app1"))->model().image, icon);
    // One request for each of the 24 tiles present at the top; apps without a tile are not asked
    // about.
    EXPECT_EQ(asked.size(), 24);

    struct Step {
        const char* name;
        std::function<int(QScrollBar*)> value;
        const char* shown;    // an app whose tile must exist
        const char* dropped;  // one whose tile must not
    };
    // The order matters, because each step looks for the loss of a tile that an earlier position
    // had: "app9999" exists after "bottom" and must be gone at "middle". There the bar stands near
    // 144,656, and "app5000" in row 1666 starts at 144,733.75, inside the view.
    for (const Step& step : std::vector<Step>{
             {"bottom", [](QScrollBar* bar) { return bar->maximum(); }, "app9999", "app1"},
             {"middle", [](QScrollBar* bar) { return bar->maximum() / 2; }, "app5000", "app9999"},
             {"top", [](QScrollBar*) { return 0; }, "app0", "app5000"},
         }) {
        SCOPED_TRACE(step.name);
        QScrollBar* bar = grid.scrollView()->verticalScrollBar();
        const int changes = nearChanges;
        bar->setValue(step.value(bar));
        EXPECT_GT(nearChanges, changes);
        EXPECT_NE(grid.tiles().value(QString::fromUtf8(step.shown)), nullptr);
        EXPECT_EQ(grid.tiles().value(QString::fromUtf8(step.dropped)), nullptr);
        // The band is three view heights, 960 pixels. Rows 76.875 high and 86.875 apart can touch
        // it at most 12 at a time, hence 36 tiles.
        EXPECT_LE(grid.tiles().size(), 36) << "only the rows near the view have tiles";
        EXPECT_TRUE(grid.nearAppIds().contains(QString::fromUtf8(step.shown)));
        for (MediaAppTileView* tile : grid.tiles()) {
            // Tile geometry is in document coordinates; subtracting the scroll position gives the
            // place relative to the view's top, which the band from -320 to 640 is measured from.
            const QRect inView = tile->geometry().translated(0, -bar->value());
            EXPECT_TRUE(inView.intersects(QRect(0, -grid.height(), 326, 3 * grid.height())));
        }
    }
    EXPECT_TRUE(asked.contains(QStringLiteral("app9990")));
    // The launch order follows the grid, also for tiles made later.
    MediaAppTileView* first = grid.tiles().value(QStringLiteral("app0"));
    ASSERT_NE(first, nullptr);
    // Both tiles were dropped at the bottom and made again on the way back, so the order has to be
    // restored for them.
    EXPECT_EQ(first->nextInFocusChain(), grid.tiles().value(QStringLiteral("app1")));
}

TEST(MediaViews, TileLooks)
{
    // A wide icon covers the icon area; pressing darkens it and outlines it
    // with the accent; a disabled tile draws the icon at half strength.
    MediaAppTileModel model{QStringLiteral("a"), QStringLiteral("Wide"), QStringLiteral("k"),
                            solid({400, 100}, QColor(0, 200, 0)), QStringLiteral("app.fill")};
    MediaAppTileView tile(model, MediaAppTileLayout(326), [](const QString&) {});
    // Every call renders the tile afresh, so a change of state shows without waiting for a paint
    // event.
    auto pixel = [&](QPoint at) { return tile.grab().toImage().pixelColor(at); };
    const QPoint middle(45, 28);
    // The 400 by 100 icon is scaled by 0.56875 to fill the height and becomes 227.5 wide, well
    // over the tile's 91, so this edge shows the icon's own colour.
    const QPoint corner(3, 28);  // left edge of the icon area: covered, not letter-boxed
    EXPECT_EQ(pixel(middle), QColor(0, 200, 0));
    EXPECT_EQ(pixel(corner), QColor(0, 200, 0));
    tile.setDown(true);
    EXPECT_NE(pixel(middle), QColor(0, 200, 0));
    // Released first, so that the last check sees the disabled look without the darkening of a
    // press.
    tile.setDown(false);
    tile.setEnabled(false);
    // The icon has no red at all, so red here can come only from what shows through it.
    EXPECT_GT(pixel(middle).red(), 60) << "half the icon, half the light fill behind it";
}

// The callback gets true for Apps and false for Remote, in the order of the clicks. With no
// segment selected, or with the control disabled, the two earlier reports must remain the last.
TEST(MediaViews, ModeControlReportsTheChosenSegment)
{
    std::vector<bool> reports;
    MediaAppModeControl control(false, [&](bool apps) { reports.push_back(apps); });
    // A size is set before segmentRect is used, so that the clicks have real segments to land in.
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
