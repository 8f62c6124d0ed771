// Media-device submenus against the hub stand-in, offscreen: the Remote mode
// (pad, fallbacks between slots, inert slots, the More grid), the switch to
// Apps and back, the app grid with its icons and launching, app lists that
// arrive late, fail or come back empty, the power switch, and the lazily
// filled Apps menu. Screenshots of both modes are kept in test-artifacts.
#include "app/menu_row_sources.h"
#include "frame_desktop.h"
#include "hub/image_cache.h"
#include "frame_menu_text.h"
#include "hub_stub.h"
#include "hub_test_env.h"
#include "media/apple_tv_apps_menu_delegate.h"
#include "media/media_app_grid_view.h"
#include "media/media_app_icons.h"
#include "media/media_app_mode_control.h"
#include "media/media_device_menus.h"
#include "media_submenu_support.h"
#include "rows_harness.h"
#include "widgets/action_view.h"
#include "widgets/toggle_switch.h"

#include <algorithm>
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;
using testing::describeMenu;
using testing::findInMenu;
using testing::RowsHarness;
using testing::toQtObject;
using Lines = std::vector<std::string>;

// The stub's scriptOnce and requestsTo take the route in this form, without a leading slash. The
// device id is one path segment in it and must be the id that the app lists are set for, or a
// scripted reply would never be used.
const std::string kAppsRoute = "devices/media.living_tv/apps";

// Sizes the widget to its contents first, since grab() draws it at whatever size it has, shown or
// not. The ASSERT returns from this function only, so a null widget is recorded as a failure while
// the calling test goes on.
void saveShot(QWidget* view, const char* name)
{
    ASSERT_NE(view, nullptr);
    view->adjustSize();
    EXPECT_TRUE(view->grab().save(QString::fromStdString(testing::artifactsFolder() + "/" + name)));
}

class MediaSubmenu : public ::testing::Test {
protected:
    // The app list is set before the first build so that it is there whenever a submenu asks for
    // it. A failed ASSERT here keeps gtest from running the test body, which would otherwise work
    // on a broken harness.
    void SetUp() override
    {
        ASSERT_TRUE(harness.ok());
        harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, hubstub::sampleMediaApps(harness.stub.origin()));
        build(hubstub::sampleHomeState());
    }

    // Builds into the same menu every time, so a test can call it again with a changed state and
    // see which submenus survive and which are replaced.
    void build(const nlohmann::json& state)
    {
        harness.builder->build(harness.menu.get(), toQtObject(state));
        harness.settle(10ms);
    }

    // Finds a device's submenu by its title at the top level and draws its rows without putting it
    // on screen. Tests that scroll or need a visible menu call popup() themselves.
    StayOpenMenu* open(const char* title = "Living Room TV")
    {
        return harness.submenu(*harness.menu, QString::fromUtf8(title));
    }

    // Gives direct access to the modes, cached lists, errors and icon tasks of the harness's
    // builder. Tests read them to know when work is over, and a few also write them to set up a
    // state.
    MediaDeviceMenus& media() { return *MediaDeviceMenus::of(*harness.builder); }

    void pickMode(StayOpenMenu* submenu, bool apps) { testing::pickMode(harness, submenu, apps); }

    // Lets the harness run for 20 ms before each check, so that replies and redraws can happen
    // between two checks. DONE is called many times and must look widgets up anew, because a
    // redraw may replace them. Callers assert the result, as it is false when the 20 seconds run
    // out.
    bool waitFor(const std::function<bool()>& done)
    {
        return testing::waitUntil(20s, [&] {
            harness.settle(20ms);
            return done();
        });
    }

    RowsHarness harness;
};

// Follows clicks from the pad and the More grid to the requests the hub receives. The sample
// device leaves three of the fourteen slots without a command.
TEST_F(MediaSubmenu, RemoteModeSendsTheSlotsAndTheMoreCommands)
{
    StayOpenMenu* submenu = open();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Remote", "---", "More"}));
    auto* pad = findInMenu<QWidget>(submenu, QStringLiteral("mediaRemotePad"));
    ASSERT_NE(pad, nullptr);
    const QList<ActionView*> buttons = pad->findChildren<ActionView*>();
    ASSERT_EQ(buttons.size(), 14);
    QStringList inert;
    for (ActionView* button : buttons) {
        if (!button->property("available").toBool()) {
            inert << button->toolTip();
        }
    }
    // The inert slots share one tooltip, so this checks how many there are rather than which: 14
    // buttons less 3 leaves 11 live ones. The header test further down relies on the same count
    // when it expects 10 after one slot is taken away.
    EXPECT_EQ(inert, (QStringList{QStringLiteral("Command unavailable"), QStringLiteral("Command unavailable"),
                                  QStringLiteral("Command unavailable")}));
    saveShot(submenu, "media_remote_mode.png");

    // "Back" sends "menu" (the device has no "back"); an inert slot sends nothing.
    for (const char* slot : {"back", "mute", "next", "select"}) {
        // "mute" and "next" are among the inert slots, so the four clicks may lead to two requests
        // only. They are clicked between the live ones so that a request they sent would be on its
        // way before the wait below ends.
        testing::mouseClickCentre(pad->findChild<ActionView*>(QStringLiteral("remote:") + slot));
    }
    ASSERT_TRUE(harness.waitForRequests("POST", "devices/media.living_tv/commands/select/run", 1));
    // The arrival of "select" says nothing about the other clicks. The extra time lets the "menu"
    // request arrive, and also any request an inert slot might wrongly have sent, before the list
    // is compared.
    harness.settle(100ms);
    Lines sent;
    for (const auto& request : harness.commandRequests()) {
        sent.push_back(request.route);
    }
    std::sort(sent.begin(), sent.end());  // sent side by side; they may arrive in any order
    EXPECT_EQ(sent, (Lines{"devices/media.living_tv/commands/menu/run", "devices/media.living_tv/commands/select/run"}));

    // The More grid: one button per normalised key; an item id runs the item.
    auto* more = findInMenu<QWidget>(submenu, QStringLiteral("mediaMoreGrid"));
    ASSERT_NE(more, nullptr);
    QStringList titles;
    for (QPushButton* button : more->findChildren<QPushButton*>()) {
        titles << button->text();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Screensaver"), QStringLiteral("Top Menu"), QStringLiteral("Sleep")}));
    EXPECT_EQ(more->height(), 99);
    // Clicks all three in turn. "Sleep" goes to the items route because its entry names an item,
    // while "Screensaver" and "Top Menu" go to the device's commands route under their normalised
    // keys, such as "top_menu".
    for (QPushButton* button : more->findChildren<QPushButton*>()) {
        button->click();
    }
    EXPECT_TRUE(harness.waitForRequests("POST", "items/media.living_tv.sleep/run", 1));
    EXPECT_TRUE(harness.waitForRequests("POST", "devices/media.living_tv/commands/top_menu/run", 1));
    EXPECT_TRUE(harness.waitForRequests("POST", "devices/media.living_tv/commands/screensaver/run", 1));
}

// Goes once through the whole life of the app grid: loading row, list, icons, launch, back to
// Remote and to Apps again. The request counts along the way show what is fetched once and what is
// fetched again.
TEST_F(MediaSubmenu, AppsModeShowsTheGridAndLaunchesWithoutARefresh)
{
    ScriptedReply slow = ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(harness.stub.origin())}});
    // Without the delay the list could arrive before the "Loading Apps..." row is looked at. The
    // scripted reply serves one request; later ones get the list set in SetUp.
    slow.delay = 300ms;
    harness.stub.scriptOnce("GET", kAppsRoute, slow);
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Loading Apps... (disabled)"}));
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Apps", "---", "Refresh Apps"}));
    auto* grid = findInMenu<MediaAppGridView>(submenu);
    // Seven apps at three tiles a row make rows of 3, 3 and 1, which is where the three rows in
    // the height below come from.
    ASSERT_EQ(grid->appIds().size(), 7);
    EXPECT_EQ(grid->height(), 251);  // three rows of tiles: 250.625 points
    struct Tile {
        const char* id;
        bool image;
        const char* symbol;
    };
    // The inline icon is decoded on a worker thread and arrives shortly.
    ASSERT_TRUE(waitFor([&] { return !grid->tiles().value(QStringLiteral("com.example.inline"))->model().image.isNull(); }));
    // The symbol is part of the model whether or not there is an image: the inline app has its
    // picture and still carries "app.fill". The other three show no image here, so their symbol is
    // what the tile falls back on.
    for (const Tile& t : std::vector<Tile>{{"com.apple.TVMusic", false, "music.note"},
                                          {"com.example.inline", true, "app.fill"},
                                          {"com.example.gallery", false, "photo.fill"},
                                          {"com.example.local", false, "app.fill"}}) {
        const MediaAppTileView* tile = grid->tiles().value(QString::fromUtf8(t.id));
        ASSERT_NE(tile, nullptr) << t.id;
        EXPECT_EQ(!tile->model().image.isNull(), t.image) << t.id;
        EXPECT_EQ(tile->model().fallbackSymbol.toStdString(), t.symbol) << t.id;
    }
    // 64 x 40 is smaller than the tile's icon area of 91 x 56.875, so this also shows that a small
    // picture is not enlarged to cover the area.
    EXPECT_EQ(grid->tiles().value(QStringLiteral("com.example.inline"))->model().image.size(), QSize(64, 40));

    // Downloaded icons reach the grid on screen: one download for the two
    // apps that share an address; the 404 leaves the name's symbol.
    auto iconRequests = [&](const char* name) {
        // The list is taken once so that begin and end belong to the same container. The path must
        // match in full, so "streambox.png" counts that icon alone.
        const auto requests = harness.stub.requests();
        return std::count_if(requests.begin(), requests.end(), [&](const hubstub::RecordedRequest& request) {
            return request.path == std::string(hubstub::kMediaIconsPath) + name;
        });
    };
    // The tile looked at is the second app that uses the shared address, so its image proves that
    // one download served both. Waiting for the task map to empty matters as well: otherwise the
    // counts below could be read while a further request is still to come.
    ASSERT_TRUE(waitFor([&] {
        return !grid->tiles().value(QStringLiteral("com.example.streambox.kids"))->model().image.isNull()
               && iconRequests("missing.png") == 1 && media().mediaAppIconTasks.empty();
    }));
    // Kept at the size a tile shows it: 600 x 400 covers the 91 x 56.875
    // icon area at 91 x 61.
    EXPECT_EQ(grid->tiles().value(QStringLiteral("com.example.streambox"))->model().image.size(), QSize(91, 61));
    EXPECT_TRUE(grid->tiles().value(QStringLiteral("com.example.gallery"))->model().image.isNull());
    EXPECT_EQ(iconRequests("streambox.png"), 1);
    EXPECT_EQ(iconRequests("music.png"), 0);
    saveShot(submenu, "media_apps_mode.png");

    // Taken just before the click, because only the difference matters. The 200 ms wait after the
    // launch gives an unwanted refresh time to show up in the counter.
    const int refreshes = harness.refreshes;
    testing::mouseClickCentre(grid->tiles().value(QStringLiteral("com.example.streambox")));
    const std::string launch = "devices/media.living_tv/apps/com.example.streambox/launch";
    ASSERT_TRUE(harness.waitForRequests("POST", launch, 1));
    const nlohmann::json body = harness.stub.requestsTo("POST", launch).front().json();
    EXPECT_EQ(body, (nlohmann::json{{"source", "native-menubar"}, {"appId", "com.example.streambox"}}));
    harness.settle(200ms);
    EXPECT_EQ(harness.refreshes, refreshes) << "a launch asks for no refresh";
    EXPECT_TRUE(harness.alerts->alerts().isEmpty());

    // The file: and scheme-less icons are never asked for; no icon request
    // carries the token.
    for (const auto& request : harness.stub.requests()) {
        EXPECT_EQ(request.path.find("local.png"), std::string::npos);
        EXPECT_EQ(request.path.find("relative.png"), std::string::npos);
        if (request.path.rfind(hubstub::kMediaIconsPath, 0) == 0) {
            EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value()) << request.path;
        }
    }

    // Back to Remote: the pad again; the list stays cached for the next
    // switch, whose grid takes the cached icons and tries the 404 once more.
    pickMode(submenu, false);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Remote", "---", "More"}));
    pickMode(submenu, true);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Apps", "---", "Refresh Apps"}));
    // Still one list request after the second switch to Apps: the grid was drawn from the cached
    // list, which is also why no loading row appeared in between.
    EXPECT_EQ(harness.stub.requestsTo("GET", kAppsRoute).size(), 1u);
    grid = findInMenu<MediaAppGridView>(submenu);
    ASSERT_NE(grid, nullptr);
    // Checked without waiting, so the image must have been set while the grid was being built,
    // from the icon cache and not from a new download.
    EXPECT_FALSE(grid->tiles().value(QStringLiteral("com.example.streambox"))->model().image.isNull());
    ASSERT_TRUE(waitFor([&] { return iconRequests("missing.png") == 2; }));
    EXPECT_EQ(iconRequests("streambox.png"), 1);
}

// Leaves Apps mode while one icon is still being downloaded, and checks that the task goes at once
// and that its late reply leaves no trace in the cache.
TEST_F(MediaSubmenu, RemoteModeCancelsIconDownloads)
{
    ScriptedReply slowIcon = ScriptedReply::text(hubstub::samplePng(40, 40, 0x880000), 200, "image/png");
    slowIcon.delay = 500ms;
    harness.stub.scriptOnce("GET", std::string(hubstub::kMediaIconsPath) + "streambox.png", slowIcon);
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    // The sample's other icon work ends quickly, so the map shrinks to the one slow download. Two
    // apps use that address, yet there is a single task, because tasks are keyed by the icon's
    // address.
    ASSERT_TRUE(waitFor([&] { return media().mediaAppIconTasks.size() == 1; }));
    const QString key = QString::fromStdString(harness.stub.origin()) + QStringLiteral("/media-icons/streambox.png");
    ASSERT_EQ(media().mediaAppIconTasks.count(key), 1u);
    pickMode(submenu, false);
    EXPECT_TRUE(media().mediaAppIconTasks.empty());
    // Longer than the 500 ms delay of the reply, so that a download which had not really been
    // cancelled would have finished and stored its icon by now.
    harness.settle(800ms);
    EXPECT_FALSE(sharedMediaAppIconCache().contains(key)) << "a cancelled download ends silently";
}

// APPS apps whose icons are the data URLs or addresses ICON gives.
nlohmann::json manyApps(int count, const std::function<std::string(int)>& icon)
{
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        // Ids run from "app.0" to one below COUNT, so they are unique and a test can look a tile
        // up by its position in the list. ICON is called once for each app with the same index.
        apps.push_back({{"id", "app." + std::to_string(i)}, {"name", "App " + std::to_string(i)}, {"iconUrl", icon(i)}});
    }
    return apps;
}

TEST_F(MediaSubmenu, InlineIconsAreDecodedAwayFromTheGuiThreadAndKeptAsShown)
{
    QImage picture(1600, 1600, QImage::Format_RGB32);
    picture.fill(QColor(0x6a, 0x1b, 0x9a));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into PNG, which is then turned into base64 for the data URL. Both
    // the opening and the encoding have to succeed, or the apps would carry an empty picture and
    // the waits below would only time out.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    const std::string url = "data:image/png;base64," + png.toBase64().toStdString();
    // Twelve apps, each its own copy of a large picture.
    harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, manyApps(12, [&](int) { return url; }));
    // The counter is not reset between tests, so it is compared with its value from before the
    // grid was drawn and not with zero.
    const int guiDecodes = MediaAppIcons::inlineDecodesOnGuiThread();
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    ASSERT_TRUE(waitFor([&] {
        auto* grid = findInMenu<MediaAppGridView>(submenu);
        // all_of is also true for a grid with no tiles; the check for twelve tiles after the wait
        // rules that case out.
        return grid != nullptr && std::all_of(grid->tiles().begin(), grid->tiles().end(), [](MediaAppTileView* tile) {
                   return !tile->model().image.isNull();
               });
    }));
    EXPECT_EQ(MediaAppIcons::inlineDecodesOnGuiThread(), guiDecodes) << "no decoding on the GUI thread";
    auto* grid = findInMenu<MediaAppGridView>(submenu);
    ASSERT_EQ(grid->tiles().size(), 12);
    for (MediaAppTileView* tile : grid->tiles()) {
        // The picture must cover the 91 x 56.875 icon area and keep its shape. A square of 1600 x
        // 1600 therefore shrinks until its width is 91, which makes it 91 high too, and the tile
        // crops the rest.
        EXPECT_EQ(tile->model().image.size(), QSize(91, 91)) << "kept at the size the tile shows";
    }

    // Built again (Remote and back), the grid takes every icon from the
    // cache at once: nothing is decoded again.
    pickMode(submenu, false);
    pickMode(submenu, true);
    grid = findInMenu<MediaAppGridView>(submenu);
    ASSERT_NE(grid, nullptr);
    // Looked at directly after the switch, with no wait. An empty task map together with images on
    // all tiles means that the cache answered while the grid was being built.
    EXPECT_TRUE(media().mediaAppIconTasks.empty());
    for (MediaAppTileView* tile : grid->tiles()) {
        EXPECT_FALSE(tile->model().image.isNull()) << tile->model().id.toStdString();
    }
}

// Checks that the cost of a huge list depends on the view and not on the list's length. Tiles,
// queued icon work and running downloads are each held to a bound, first at the top of the list
// and then at its end.
TEST_F(MediaSubmenu, TenThousandAppsCostTheTilesNearTheViewAndSixDownloadsAtATime)
{
    const std::string origin = harness.stub.origin();
    harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, manyApps(10'000, [&](int i) {
        return origin + hubstub::kMediaIconsPath + "bulk" + std::to_string(i) + ".png";
    }));
    // The first icons answer late, so that the downloads in flight can be counted.
    for (int i = 0; i < 60; ++i) {
        ScriptedReply late = ScriptedReply::text(hubstub::samplePng(40, 40, 0x880000), 200, "image/png");
        // Sixty late icons are more than the 36 tiles allowed near the view, so whichever of them
        // is asked for first stays unanswered for three seconds. The downloads then pile up to
        // their limit and can be counted.
        late.delay = 3s;
        harness.stub.scriptOnce("GET", std::string(hubstub::kMediaIconsPath) + "bulk" + std::to_string(i) + ".png", late);
    }
    auto iconRequests = [&] {
        const auto requests = harness.stub.requests();
        return std::count_if(requests.begin(), requests.end(), [](const hubstub::RecordedRequest& request) {
            return request.path.rfind(hubstub::kMediaIconsPath, 0) == 0;
        });
    };
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr && iconRequests() > 0; }));
    auto* grid = findInMenu<MediaAppGridView>(submenu);
    EXPECT_EQ(grid->appIds().size(), 10'000);
    EXPECT_LE(grid->tiles().size(), 36) << "tiles for the rows near the view only";
    // Well under the three-second delay, so no download has ended and made room for the next. The
    // number of requests so far is therefore the number in flight.
    harness.settle(500ms);
    EXPECT_EQ(iconRequests(), MediaDeviceMenus::kMaxIconJobs) << "downloads in flight at once";
    EXPECT_EQ(media().runningIconJobs(), MediaDeviceMenus::kMaxIconJobs);
    // The task map holds running and waiting work together, so it is bounded by the tiles near the
    // view, while runningIconJobs counts only the started part.
    EXPECT_LE(media().mediaAppIconTasks.size(), 36u) << "work queued for the apps near the view only";

    // Scrolled to the end: the queued work of the first rows goes unstarted,
    // the last rows' icons come in.
    submenu->popup(QPoint(0, 0));
    harness.settle(50ms);
    QScrollBar* bar = grid->scrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    // Checked straight after the scroll: the tiles of the rows left behind must go when new ones
    // come, or the grid would grow with every scroll.
    EXPECT_LE(grid->tiles().size(), 36);
    ASSERT_TRUE(waitFor([&] {
        // value() gives null while the last app has no tile, so the wait covers both the making of
        // the tile and the arrival of its icon.
        const MediaAppTileView* last = grid->tiles().value(QStringLiteral("app.9999"));
        return last != nullptr && !last->model().image.isNull();
    }));
    // The six downloads already started at the top, plus at most one for each of the 36 tiles at
    // the end, make 42. Had the queued work of the first rows been started after all, the count
    // would go beyond that.
    EXPECT_LE(iconRequests(), 6 + 36);
    pickMode(submenu, false);
    EXPECT_EQ(media().runningIconJobs(), 0);
}

// Replaces the submenu while its list is still loading. The load belongs to the device and not to
// the submenu that asked, so the reply has to find the new one.
TEST_F(MediaSubmenu, ALateListGoesToTheCurrentSubmenu)
{
    ScriptedReply slow = ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(harness.stub.origin())}});
    slow.delay = 600ms;
    harness.stub.scriptOnce("GET", kAppsRoute, slow);
    // Held through a QPointer because the build without the device may delete the submenu; the
    // pointer then turns null instead of dangling.
    QPointer<StayOpenMenu> old = open();
    pickMode(old, true);
    ASSERT_TRUE(harness.waitForRequests("GET", kAppsRoute, 1));

    // The device goes and comes back while the list is on its way, so its
    // submenu is a new one; that one shows "Loading Apps..." without asking
    // again, then the list.
    nlohmann::json without = hubstub::sampleHomeState();
    for (auto& room : without["rooms"]) {
        auto& devices = room["devices"];
        // Takes the device out of each room's list, so that no row is left to keep its submenu
        // alive. An entry without an id is read as an empty text and stays.
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [](const nlohmann::json& device) {
                                         return device.value("id", "") == hubstub::kSampleAppleTvId;
                                     }),
                      devices.end());
    }
    build(without);
    build(hubstub::sampleHomeState());
    StayOpenMenu* fresh = open();
    // If the old submenu has been deleted, old.data() is null and this checks that a new one
    // exists; if it still lives, it checks that the new one is another object.
    ASSERT_NE(fresh, old.data());
    EXPECT_EQ(describeMenu(*fresh), (Lines{"Living Room TV", "Remote / Apps", "Loading Apps... (disabled)"}));
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(fresh) != nullptr; }));
    EXPECT_EQ(harness.stub.requestsTo("GET", kAppsRoute).size(), 1u);
    // Either the old submenu is gone, or it is still there and was not given the grid. Both are
    // fine, since the list must go to the current submenu alone.
    EXPECT_TRUE(!old || findInMenu<MediaAppGridView>(old) == nullptr);
}

// The home with one more room: a full build that leaves the Apple TV alone.
nlohmann::json homeWithRooms(int extraRooms)
{
    nlohmann::json home = hubstub::sampleHomeState();
    for (int i = 0; i < extraRooms; ++i) {
        // Ids and names carry the index, so the rooms stay distinct however many are added. They
        // hold no devices, which keeps the media rows as they were.
        home["rooms"].push_back({{"id", "extra" + std::to_string(i)}, {"name", "Extra " + std::to_string(i)},
                                 {"devices", nlohmann::json::array()}});
    }
    return home;
}

// Runs a full build before each action on one and the same submenu, to show that its rows still
// act on live data after the build. The three ways to load a list, by switch, refresh and retry,
// are each tried once.
TEST_F(MediaSubmenu, AnOpenSubmenuKeepsWorkingAcrossBuildsThatLeaveItAlone)
{
    ScriptedReply slow = ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(harness.stub.origin())}});
    slow.delay = 400ms;
    harness.stub.scriptOnce("GET", kAppsRoute, slow);
    StayOpenMenu* submenu = open();
    ASSERT_NE(submenu, nullptr);
    int rooms = 0;
    auto addRoom = [&] {
        // The counter goes up before each build, so every build gets a state unlike the last one.
        // The ASSERT in the next line leaves only this lambda, not the test.
        build(homeWithRooms(++rooms));
        ASSERT_EQ(open(), submenu) << "the device's submenu survives the build";
    };

    // The switch, after a build: Apps, loading, one request.
    addRoom();
    pickMode(submenu, true);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Loading Apps... (disabled)"}));
    ASSERT_TRUE(harness.waitForRequests("GET", kAppsRoute, 1));

    // A list that arrives after another build still reaches the submenu.
    addRoom();
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Apps", "---", "Refresh Apps"}));

    // "Refresh Apps" and "Retry Apps" after a build.
    addRoom();
    harness.stub.scriptOnce("GET", kAppsRoute, ScriptedReply::text("down", 500));
    // The row is looked up after the build and not kept from before, since its widget may have
    // been replaced. The failing reply has to be scripted before this click, which sends the
    // request.
    testing::mouseClickCentre(harness.rowView(*submenu, QStringLiteral("Refresh Apps")));
    ASSERT_TRUE(waitFor([&] { return harness.rowView(*submenu, QStringLiteral("Retry Apps")) != nullptr; }));
    EXPECT_EQ(harness.stub.requestsTo("GET", kAppsRoute).size(), 2u);
    addRoom();
    testing::mouseClickCentre(harness.rowView(*submenu, QStringLiteral("Retry Apps")));
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    // Three in all: the first load, the refresh that failed and the retry that brought the list
    // back. The builds in between added none.
    EXPECT_EQ(harness.stub.requestsTo("GET", kAppsRoute).size(), 3u);

    // And back to Remote.
    addRoom();
    pickMode(submenu, false);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Remote", "---", "More"}));
}

// Leaving Apps mode ends icon downloads but not the load of the list. The reply goes into the
// cache under the device's id, the Remote rows stay as they are, and the next switch shows the
// grid with no loading row.
TEST_F(MediaSubmenu, AListThatArrivesInRemoteModeWaitsForTheSwitch)
{
    ScriptedReply slow = ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(harness.stub.origin())}});
    slow.delay = 400ms;
    harness.stub.scriptOnce("GET", kAppsRoute, slow);
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    pickMode(submenu, false);
    ASSERT_TRUE(waitFor([&] { return media().mediaAppCache.count(QStringLiteral("media.living_tv")) == 1; }));
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Remote", "---", "More"}));
    pickMode(submenu, true);
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Apps", "---", "Refresh Apps"}));
}

// Takes one submenu through a failed load, an empty list and a full one. Each reply is scripted
// for a single request, so the last click, with nothing scripted, gets the list from SetUp.
TEST_F(MediaSubmenu, FailedEmptyAndRefreshedLists)
{
    harness.stub.scriptOnce("GET", kAppsRoute, ScriptedReply::text("down", 500));
    StayOpenMenu* submenu = open();
    pickMode(submenu, true);
    // The row count tells the states apart: the loading submenu has three rows, while an error, an
    // empty list and a grid each have five, the last two being a separator and a reload row.
    ASSERT_TRUE(waitFor([&] { return describeMenu(*submenu).size() == 5; }));
    EXPECT_EQ(describeMenu(*submenu), (Lines{"Living Room TV", "Remote / Apps", "Mac control request failed (disabled)",
                                             "---", "Retry Apps"}));

    harness.stub.scriptOnce("GET", kAppsRoute, ScriptedReply::envelope({{"apps", nlohmann::json::array()}}));
    testing::mouseClickCentre(harness.rowView(*submenu, QStringLiteral("Retry Apps")));
    ASSERT_TRUE(waitFor([&] { return describeMenu(*submenu).size() == 5 && describeMenu(*submenu)[2] != "Loading Apps... (disabled)"; }));
    EXPECT_EQ(describeMenu(*submenu),
              (Lines{"Living Room TV", "Remote / Apps", "No apps available (disabled)", "---", "Refresh Apps"}));

    testing::mouseClickCentre(harness.rowView(*submenu, QStringLiteral("Refresh Apps")));
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    // One request for the switch, one for the retry and one for the refresh: neither an error nor
    // an empty list makes the submenu ask again by itself.
    EXPECT_EQ(harness.stub.requestsTo("GET", kAppsRoute).size(), 3u);
    EXPECT_TRUE(harness.alerts->alerts().isEmpty()) << "list failures show in the submenu, not in an alert";
}

// The switch moves at once, before the hub has answered. A failure has to take that back, and a
// success has to hold it until a newer state arrives; the two halves of the test cover these in
// turn.
TEST_F(MediaSubmenu, PowerSwitchGoesWithItsRequest)
{
    StayOpenMenu* submenu = open();
    auto* power = findInMenu<CorvaneToggleSwitch>(submenu, QStringLiteral("mediaPower"));
    ASSERT_NE(power, nullptr);
    ASSERT_TRUE(power->isOn());
    EXPECT_EQ(power->accessibleName(), QStringLiteral("Living Room TV power"));

    // A failure puts the switch back and shows the alert; it is usable again.
    ScriptedReply failure = ScriptedReply::text("boom", 500);
    // The delay keeps the request running past the 20 ms wait below, so that the moved and
    // disabled switch can be seen before the failure puts it back.
    failure.delay = 300ms;
    harness.stub.scriptOnce("POST", "items/media.living_tv.off/run", failure);
    testing::mouseClickCentre(power);
    harness.settle(20ms);
    EXPECT_FALSE(power->isOn());
    EXPECT_FALSE(power->isEnabled()) << "disabled while the request runs";
    ASSERT_TRUE(waitFor([&] { return power->isEnabled(); }));
    EXPECT_TRUE(power->isOn());
    ASSERT_TRUE(waitFor([&] { return harness.alerts->alerts().size() == 1; }));

    // Success asks for a refresh; the switch keeps the user's position until
    // a state fetched after the request comes, then is usable and shows it.
    const int refreshes = harness.refreshes;
    testing::mouseClickCentre(power);
    // The count of 2 includes the failed request from the first half, which went to the same
    // route.
    ASSERT_TRUE(harness.waitForRequests("POST", "items/media.living_tv.off/run", 2));
    const auto body = harness.stub.requestsTo("POST", "items/media.living_tv.off/run").back().json();
    // The fallback is true, the opposite of what is expected, so a body that lacks the key fails
    // here as well as one with the wrong value.
    EXPECT_EQ(body.value("desiredState", true), false);
    ASSERT_TRUE(waitFor([&] { return harness.refreshes == refreshes + 1; }));
    harness.settle(50ms);
    EXPECT_FALSE(power->isOn());
    // The test plays the part of the refresh itself by handing over the builder's current state.
    // That state still says the device is on, so the switch becomes usable and goes back to on,
    // although the request to turn it off succeeded.
    harness.builder->updateSwitches(*harness.builder->currentState());
    EXPECT_TRUE(power->isEnabled());
    EXPECT_TRUE(power->isOn()) << "the hub's state";
}

// Looks at devices that lack a piece the submenu would use: a receiver without an app list, and an
// Apple TV with neither an id nor items for its power.
TEST_F(MediaSubmenu, DevicesWithoutAppsIdsOrPowerItems)
{
    nlohmann::json home = hubstub::sampleHomeState();
    nlohmann::json& devices = home["rooms"][1]["devices"];
    // The id is null and the power object has a state but no item ids. The device can therefore
    // show its power, but there is nothing to send when the switch is flipped.
    devices.push_back({{"id", nullptr}, {"name", "Nameless Box"}, {"kind", "media"}, {"driverKey", "apple_tv"},
                       {"power", {{"isOn", false}}}});
    build(home);
    // The receiver is no Apple TV: no switch, even with its id in Apps mode.
    media().mediaAppsModeDeviceIds.insert(QStringLiteral("media.bedroom_receiver"));
    StayOpenMenu* receiver = open("Bedroom Receiver");
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(describeMenu(*receiver), (Lines{"Bedroom Receiver", "Remote"}));
    auto* pad = findInMenu<QWidget>(receiver, QStringLiteral("mediaRemotePad"));
    int available = 0;
    for (ActionView* button : pad->findChildren<ActionView*>()) {
        available += button->property("available").toBool() ? 1 : 0;
    }
    EXPECT_EQ(available, 3);

    // An Apple TV without an id: the switch is there but disabled; its
    StayOpenMenu* nameless = open("Nameless Box");
    ASSERT_NE(nameless, nullptr);
    auto* mode = findInMenu<MediaAppModeControl>(nameless, QStringLiteral("mediaMode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_FALSE(mode->isEnabled());
    // power object without item ids sends nothing: the switch stays
    // enabled and snaps back when flipped.
    auto* power = findInMenu<CorvaneToggleSwitch>(nameless, QStringLiteral("mediaPower"));
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(power->isEnabled());
    testing::mouseClickCentre(power);
    // Time for a request to reach the hub, if the click had sent one. The switch must by then be
    // back at off, where the device's state puts it.
    harness.settle(100ms);
    EXPECT_FALSE(power->isOn());
    EXPECT_TRUE(power->isEnabled());
    EXPECT_TRUE(harness.commandRequests().empty());
}

// Uses ids that contain a slash and a space. Sent as they are, the slash would split the route
// into more segments and the hub would look for another device or app.
TEST_F(MediaSubmenu, IdsTravelAsOnePathSegment)
{
    nlohmann::json home = hubstub::sampleHomeState();
    nlohmann::json tv = hubstub::sampleAppleTv();
    tv["id"] = "den/tv 2";
    tv["name"] = "Den TV";
    home["rooms"][1]["devices"].push_back(tv);
    // The stub is told the id as it appears in the route: in "den/tv 2" the slash becomes %2F and
    // the space %20, which gives "den%2Ftv%202".
    harness.stub.setDeviceApps("den%2Ftv%202", nlohmann::json::array({{{"id", "app/one"}, {"name", "One"}},
                                                                    {{"id", nullptr}, {"name", "No Id"}}}));
    build(home);
    StayOpenMenu* submenu = open("Den TV");
    pickMode(submenu, true);
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    auto* grid = findInMenu<MediaAppGridView>(submenu);
    // The tile of the app without an id is clicked first. A launch it sent would then be on its
    // way before the valid one and would show in the count at the end.
    testing::mouseClickCentre(grid->tiles().value(QString()));
    testing::mouseClickCentre(grid->tiles().value(QStringLiteral("app/one")));
    ASSERT_TRUE(harness.waitForRequests("POST", "devices/den%2Ftv%202/apps/app%2Fone/launch", 1));
    harness.settle(100ms);
    EXPECT_EQ(harness.commandRequests().size(), 1u) << "an app without an id launches nothing";
}

// One device shown several times: at the top and in two rooms. Each copy
// is a submenu of its own, and each follows the device's mode, list and
// state as a fresh build of the same state would show them.

// A media submenu as a person reads it: the header's name, status and power
// switch, the mode picked, the pad's live buttons, the More grid's buttons,
// the app grid's apps, and the plain rows.
Lines mediaText(const QMenu* menu)
{
    // A missing submenu gives a line of its own instead of a crash, so it can be compared with the
    // fresh build's text like any other. Two missing submenus count as equal.
    if (menu == nullptr) {
        return {"(no submenu)"};
    }
    Lines lines;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.push_back("---");
            continue;
        }
        auto* item = qobject_cast<QWidgetAction*>(action);
        QWidget* view = item != nullptr ? item->defaultWidget() : nullptr;
        // The widget of a row may itself carry the name or may only contain the named one, so both
        // are tried. Rows without a widget give null for every name and so keep the action's own
        // text.
        auto named = [view](const char* name) -> QWidget* {
            if (view == nullptr) {
                return nullptr;
            }
            return view->objectName() == QLatin1String(name) ? view : view->findChild<QWidget*>(QLatin1String(name));
        };
        std::string line = action->text().toStdString();
        // The header is known by its status label, and the branches that follow each look for one
        // named part. A row matching none of them is a plain one. The power switch is optional, so
        // a device without it gets neither "[on]" nor "[off]".
        if (auto* status = qobject_cast<QLabel*>(named("mediaHeaderStatus"))) {
            auto* title = qobject_cast<QLabel*>(named("mediaHeaderTitle"));
            auto* power = qobject_cast<CorvaneToggleSwitch*>(named("mediaPower"));
            line = "header " + (title != nullptr ? title->text().toStdString() : std::string("?")) + " | "
                   + status->text().toStdString();
            if (power != nullptr) {
                line += power->isOn() ? " [on]" : " [off]";
                line += power->isEnabled() ? "" : " (switch disabled)";
            }
        } else if (auto* mode = qobject_cast<MediaAppModeControl*>(named("mediaMode"))) {
            line = std::string("mode ") + (mode->selectedSegment() == 1 ? "Apps" : "Remote")
                   + (mode->isEnabled() ? "" : " (switch disabled)");
        } else if (QWidget* pad = named("mediaRemotePad")) {
            int live = 0;
            for (ActionView* button : pad->findChildren<ActionView*>()) {
                // Counts by the "available" property, since a slot without a command is still a
                // button on the pad. A change in the number of live slots then shows in the text.
                live += button->property("available").toBool() ? 1 : 0;
            }
            line = "pad, " + std::to_string(live) + " live";
        } else if (QWidget* more = named("mediaMoreGrid")) {
            line = "more:";
            for (QPushButton* button : more->findChildren<QPushButton*>()) {
                line += " " + button->text().toStdString();
            }
        } else if (auto* grid = qobject_cast<MediaAppGridView*>(named("mediaAppsGrid"))) {
            line = "apps: " + grid->appIds().join(QLatin1Char(' ')).toStdString();
        }
        // This suffix comes from the action, while "(switch disabled)" above comes from the widget
        // within the row; the two can differ.
        lines.push_back(line + (action->isEnabled() ? "" : " (disabled)"));
    }
    return lines;
}

// The sample home with the Apple TV in the bedroom as well: one device in
// three places (the top level, the living room and the bedroom).
nlohmann::json homeWithTheTvTwice(const std::function<void(nlohmann::json& tv)>& change = {})
{
    nlohmann::json home = hubstub::sampleHomeState();
    // The second copy is added before the loop, so that CHANGE reaches both entries. Otherwise the
    // two rooms would give different data for the same id.
    home["rooms"][2]["devices"].push_back(hubstub::sampleAppleTv());
    for (auto& room : home["rooms"]) {
        for (auto& device : room["devices"]) {
            // CHANGE is empty by default, and calling an empty std::function throws, so it is
            // tested first. It runs once for each place where the device is listed.
            if (change && device.value("id", "") == hubstub::kSampleAppleTvId) {
                change(device);
            }
        }
    }
    return home;
}

enum class Copy { Top, LivingRoom, Bedroom };
// Has to name every value of Copy. The build step goes through this list to drop copies that are
// gone, and one left out here would stay in the set of shown copies.
constexpr Copy kAllCopies[] = {Copy::Top, Copy::LivingRoom, Copy::Bedroom};

const char* copyName(Copy copy)
{
    switch (copy) {
    case Copy::Top:
        return "top";
    case Copy::LivingRoom:
        return "living room";
    case Copy::Bedroom:
        return "bedroom";
    }
    // Reached only with a value outside the enum; the cases above each return.
    return "?";
}

// COPY's submenu in MENU, drawn as when it is first shown (null when the
// device is not there).
StayOpenMenu* openCopy(RowsHarness& harness, QMenu& menu, Copy copy)
{
    if (copy == Copy::Top) {
        return harness.submenu(menu, QStringLiteral("Living Room TV"));
    }
    // A room's copy is two levels down: the room's submenu has to be drawn before the device's row
    // in it can be found. If either is missing, the result is null.
    StayOpenMenu* room =
        harness.submenu(menu, copy == Copy::LivingRoom ? QStringLiteral("Living Room") : QStringLiteral("Bedroom"));
    return room != nullptr ? harness.submenu(*room, QStringLiteral("Living Room TV")) : nullptr;
}

// One thing that happens to the menu while the copies are open.
struct CopyStep {
    enum class Kind {
        Open,     // the copy's submenu is shown
        Apps,     // "Apps" picked in the copy
        Remote,   // "Remote" picked in the copy
        Refresh,  // "Refresh Apps" clicked in the copy
        Retry,    // "Retry Apps" clicked in the copy
        InPlace,  // the hub's new state, structure unchanged: updated in place
        Build,    // the hub's new state, built anew
        Lists,    // the app lists on their way arrive
    };
    Kind kind;
    // Means nothing for InPlace, Build and Lists, which concern the whole menu; their helpers
    // below just pass Copy::Top.
    Copy copy = Copy::Top;
    nlohmann::json state = nullptr;     // InPlace, Build
    // Scripted just before the step runs. When it is not set, the stub answers with the list from
    // SetUp.
    std::optional<ScriptedReply> list;  // the reply to the next list load
};

// The name is shown with any failure inside the sequence, and the steps run in order on the same
// menu, each starting from what the one before left.
struct CopySequence {
    const char* name;
    std::vector<CopyStep> steps;
};

CopyStep openStep(Copy copy) { return {CopyStep::Kind::Open, copy, nullptr, std::nullopt}; }
CopyStep appsStep(Copy copy, std::optional<ScriptedReply> list = std::nullopt)
{
    return {CopyStep::Kind::Apps, copy, nullptr, std::move(list)};
}
CopyStep remoteStep(Copy copy) { return {CopyStep::Kind::Remote, copy, nullptr, std::nullopt}; }
CopyStep refreshStep(Copy copy, std::optional<ScriptedReply> list = std::nullopt)
{
    return {CopyStep::Kind::Refresh, copy, nullptr, std::move(list)};
}
CopyStep retryStep(Copy copy) { return {CopyStep::Kind::Retry, copy, nullptr, std::nullopt}; }
CopyStep inPlaceStep(nlohmann::json state)
{
    return {CopyStep::Kind::InPlace, Copy::Top, std::move(state), std::nullopt};
}
CopyStep buildStep(nlohmann::json state) { return {CopyStep::Kind::Build, Copy::Top, std::move(state), std::nullopt}; }
CopyStep listsStep() { return {CopyStep::Kind::Lists, Copy::Top, nullptr, std::nullopt}; }

ScriptedReply slowList(const std::string& origin)
{
    ScriptedReply reply = ScriptedReply::envelope({{"apps", hubstub::sampleMediaApps(origin)}});
    // Each step ends with a wait of 30 ms before the copies are compared. At 300 ms the list is
    // still on its way then, so the comparison also covers the "Loading Apps..." rows.
    reply.delay = 300ms;
    return reply;
}

// The sequences: mode switches, list loads, refreshes and retries on either
// copy, and hub states that change the device under open copies.
std::vector<CopySequence> copySequences(const std::string& origin)
{
    const nlohmann::json paused = homeWithTheTvTwice([](nlohmann::json& tv) {
        tv["state"] = {{"title", "Film"}, {"playback", "paused"}};
    });
    const nlohmann::json off = homeWithTheTvTwice([](nlohmann::json& tv) { tv["power"]["isOn"] = false; });
    // Changes the pad and the More grid together: the "home" slot goes, and the extra commands
    // shrink to one. Going from this state to the paused one gives both back in a single update.
    const nlohmann::json fewerSlots = homeWithTheTvTwice([](nlohmann::json& tv) {
        tv["mediaRemote"]["slots"].erase("home");
        tv["mediaRemote"]["advanced"] = nlohmann::json::array({{{"key", "sleep"}, {"label", "Sleep"}}});
    });
    const nlohmann::json noExtras = homeWithTheTvTwice([](nlohmann::json& tv) { tv["mediaRemote"].erase("advanced"); });
    // The capabilities and the driver key change together, so nothing in the device's data still
    // marks it as an Apple TV. The sequence that uses this state later restores both with an
    // unchanged home.
    const nlohmann::json noApps = homeWithTheTvTwice([](nlohmann::json& tv) {
        tv.erase("capabilities");
        tv["driverKey"] = "generic_tv";
    });
    // The plain sample home, in which the bedroom's copy is missing but the top and the living
    // room's copies remain. That is why the last sequence can still pick Remote in the living room
    // after this build.
    nlohmann::json onlyTop = hubstub::sampleHomeState();
    const ScriptedReply failure = ScriptedReply::text("down", 500);
    using C = Copy;
    // In the failed-list sequence, for example, the scripted failure is used up by the switch on
    // the top copy. The retry in the bedroom then gets the normal list, and all three copies have
    // to go from the error rows to the grid.
    return {
        {"apps on the top copy reaches the rooms' copies",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::Top, slowList(origin)),
          listsStep()}},
        {"apps on a room's copy, then remote on the top copy",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::LivingRoom), listsStep(),
          remoteStep(C::Top)}},
        {"refresh apps in one room, the list reaches every copy",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::Bedroom), listsStep(),
          refreshStep(C::LivingRoom, slowList(origin)), listsStep()}},
        {"a failed list, retried from another copy",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::Top, failure), listsStep(),
          retryStep(C::Bedroom), listsStep()}},
        {"copies drawn after the switch and after the list",
         {openStep(C::LivingRoom), appsStep(C::LivingRoom), openStep(C::Top), listsStep(), openStep(C::Bedroom)}},
        {"the hub changes the device under copies in both modes",
         {openStep(C::Top), openStep(C::Bedroom), inPlaceStep(paused), appsStep(C::Bedroom), listsStep(),
          inPlaceStep(off), openStep(C::LivingRoom), remoteStep(C::LivingRoom), inPlaceStep(fewerSlots),
          inPlaceStep(paused)}},
        {"the hub takes the extra commands and the apps away and gives them back, structure unchanged",
         {openStep(C::Top), openStep(C::Bedroom), inPlaceStep(noExtras), appsStep(C::Top), listsStep(),
          inPlaceStep(noApps), openStep(C::LivingRoom), inPlaceStep(homeWithTheTvTwice()), remoteStep(C::Bedroom),
          inPlaceStep(noExtras)}},
        {"switches on either copy between full builds",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::Bedroom),
          buildStep(paused), listsStep(), remoteStep(C::Top), buildStep(homeWithTheTvTwice()), appsStep(C::LivingRoom),
          listsStep()}},
        {"a room's copy goes while the list is on its way",
         {openStep(C::Top), openStep(C::LivingRoom), openStep(C::Bedroom), appsStep(C::Bedroom, slowList(origin)),
          buildStep(onlyTop), listsStep(), remoteStep(C::LivingRoom), appsStep(C::Top)}},
    };
}

// Keeps the same device open in up to three places and remembers the last hub state, so that each
// open copy can be compared with one from a new builder given the same data.
class MediaCopies : public MediaSubmenu {
protected:
    // Stands in place of the base class's SetUp and does not call it, so that the first build
    // already contains all three copies.
    void SetUp() override
    {
        ASSERT_TRUE(harness.ok());
        harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, hubstub::sampleMediaApps(harness.stub.origin()));
        state = homeWithTheTvTwice();
        build(state);
    }

    // What a fresh build of the last state shows in COPY, with the builder's
    // modes, lists and errors as they stand.
    Lines freshText(Copy copy)
    {
        // Declared before the builder, so it is destroyed after it and the builder never outlives
        // the menu it fills.
        StayOpenMenu menu;
        MenuBuilder fresh(*harness.client, &menu, [] {}, [] {}, [] {}, [] {});
        registerMenuRowSources(fresh);
        MediaDeviceMenus& freshMedia = *MediaDeviceMenus::of(fresh);
        // The four collections are copied before the build, because the rows are drawn from them.
        // The loading ids matter too: a device already marked as loading shows "Loading Apps..."
        // without asking again, so this builder does not use up a reply scripted for the real one.
        freshMedia.mediaAppsModeDeviceIds = media().mediaAppsModeDeviceIds;
        freshMedia.mediaAppCache = media().mediaAppCache;
        freshMedia.mediaAppErrors = media().mediaAppErrors;
        freshMedia.mediaAppLoadingDeviceIds = media().mediaAppLoadingDeviceIds;
        fresh.build(&menu, toQtObject(state));
        Lines text = mediaText(openCopy(harness, menu, copy));
        // The text is read by now, so the icon work that drawing the grid began is ended before
        // the local builder and menu go away.
        freshMedia.cancelMediaAppIconTasks({});
        return text;
    }

    void run(const CopyStep& step)
    {
        using Kind = CopyStep::Kind;
        // Has to come before the action, since the click or switch further down sends the request
        // that this reply is meant for.
        if (step.list) {
            harness.stub.scriptOnce("GET", kAppsRoute, *step.list);
        }
        // Looks with count() first, because operator[] would add an empty entry for a copy that
        // was never opened, and the test compares every entry in the map. The pointer is also null
        // if a build has deleted the submenu.
        StayOpenMenu* copy = shown.count(step.copy) != 0 ? shown[step.copy].data() : nullptr;
        switch (step.kind) {
        case Kind::Open:
            shown[step.copy] = openCopy(harness, *harness.menu, step.copy);
            ASSERT_NE(shown[step.copy], nullptr) << copyName(step.copy);
            // The top copy is on screen (an open menu takes its rows in
            // place); the rooms' copies are drawn and closed.
            if (step.copy == Copy::Top) {
                shown[step.copy]->popup(QPoint(0, 0));
                ASSERT_TRUE(shown[step.copy]->isVisible());
            }
            break;
        case Kind::Apps:
        case Kind::Remote:
            ASSERT_NE(copy, nullptr) << copyName(step.copy);
            pickMode(copy, step.kind == Kind::Apps);
            break;
        case Kind::Refresh:
        case Kind::Retry: {
            ASSERT_NE(copy, nullptr) << copyName(step.copy);
            // The row exists only in the matching state: "Retry Apps" after a failure, "Refresh
            // Apps" after a list. A sequence that clicks at the wrong moment stops at the check
            // below.
            QWidget* row = harness.rowView(
                *copy, step.kind == Kind::Refresh ? QStringLiteral("Refresh Apps") : QStringLiteral("Retry Apps"));
            ASSERT_NE(row, nullptr) << copyName(step.copy);
            testing::mouseClickCentre(row);
            break;
        }
        case Kind::InPlace:
            state = step.state;
            // Unlike a build, this keeps the rows in place and passes the new data to them, so the
            // open copies have to redraw the parts that changed by themselves.
            harness.builder->updateSwitches(toQtObject(state));
            break;
        case Kind::Build:
            state = step.state;
            build(state);
            // A copy whose row is gone is no longer shown.
            for (Copy each : kAllCopies) {
                // Goes through the fixed list of copies and not through the map, since entries are
                // erased on the way. Opening a copy again gives the same submenu if it survived
                // the build; another pointer means that the kept one is out of date.
                if (shown.count(each) != 0 && openCopy(harness, *harness.menu, each) != shown[each].data()) {
                    shown.erase(each);
                }
            }
            break;
        case Kind::Lists:
            // A failed load also ends the loading state, so this step serves both outcomes. With
            // nothing on its way it passes at the first check.
            ASSERT_TRUE(waitFor([&] { return media().mediaAppLoadingDeviceIds.isEmpty(); }));
            break;
        }
        // Gives the change time to reach the copies the step did not touch, which are compared as
        // well.
        harness.settle(30ms);
    }

    // The state last given to the menu. The steps that change it set it before the comparison,
    // because freshText builds from it.
    nlohmann::json state;
    std::map<Copy, QPointer<StayOpenMenu>> shown;
};

// After every step, each copy opened so far must read the same as in a menu built from scratch. A
// copy that misses a change made through another one fails at the step where it falls behind.
TEST_F(MediaCopies, EveryCopyShowsWhatAFreshBuildShows)
{
    for (const CopySequence& sequence : copySequences(harness.stub.origin())) {
        SCOPED_TRACE(sequence.name);
        // Each sequence starts from Remote, nothing cached, on a fresh build.
        media().mediaAppsModeDeviceIds.clear();
        media().mediaAppCache.clear();
        media().mediaAppErrors.clear();
        state = homeWithTheTvTwice();
        // Building a home without rooms first drops the submenus of the previous sequence. The
        // next build then has to make new ones, so no sequence starts with rows drawn earlier.
        build(nlohmann::json{{"rooms", nlohmann::json::array()}});
        build(state);
        shown.clear();
        for (std::size_t at = 0; at < sequence.steps.size(); ++at) {
            run(sequence.steps[at]);
            // An ASSERT inside run() only leaves run(), so the test has to check for it here;
            // going on would compare copies that are in no known state.
            if (HasFatalFailure()) {
                return;
            }
            for (const auto& [copy, menu] : shown) {
                EXPECT_EQ(mediaText(menu), freshText(copy))
                    << "after step " << at + 1 << ", in the " << copyName(copy) << " copy";
            }
        }
        for (const auto& [copy, menu] : shown) {
            // The top copy was put on screen by its Open step and is hidden before the next
            // sequence builds again. The pointer is null if the submenu was deleted meanwhile.
            if (menu) {
                menu->hide();
            }
        }
    }
}

// The sample home with the Apple TV changed by CHANGE.
nlohmann::json homeWithTv(const std::function<void(nlohmann::json& tv)>& change)
{
    nlohmann::json home = hubstub::sampleHomeState();
    for (auto& room : home["rooms"]) {
        for (auto& device : room["devices"]) {
            if (device.value("id", "") == hubstub::kSampleAppleTvId) {
                // Called for each entry with this id and without a check for an empty function, so
                // CHANGE must be given. The home is a new sample each time, so earlier changes are
                // not in it.
                change(device);
            }
        }
    }
    return home;
}

// An update in place should touch only what it changes. The test compares widget pointers, the
// scroll position and the icon task before and after each update to tell a kept part from one
// drawn again.
TEST_F(MediaSubmenu, TheHeaderFollowsInPlaceWhileThePadAndGridStayUntilWhatTheyShowChanges)
{
    const std::string origin = harness.stub.origin();
    harness.stub.setDeviceApps(hubstub::kSampleAppleTvId, manyApps(40, [&](int i) {
        return origin + hubstub::kMediaIconsPath + "many" + std::to_string(i) + ".png";
    }));
    ScriptedReply late = ScriptedReply::text(hubstub::samplePng(40, 40, 0x880000), 200, "image/png");
    // Keeps the first icon's download open during the power-off check, so that there is icon work
    // which an unneeded redraw of the grid would cancel.
    late.delay = 4s;
    harness.stub.scriptOnce("GET", std::string(hubstub::kMediaIconsPath) + "many0.png", late);
    auto inPlace = [&](const std::function<void(nlohmann::json& tv)>& change) {
        // Each change is applied to a plain sample home, so changes do not add up: after the
        // device was powered off, the next update with a new title has it on again.
        harness.builder->updateSwitches(toQtObject(homeWithTv(change)));
        harness.settle(30ms);
    };
    StayOpenMenu* submenu = open();
    ASSERT_NE(submenu, nullptr);
    submenu->popup(QPoint(0, 0));
    harness.settle(50ms);
    auto header = [&] { return mediaText(submenu).front(); };

    // A new status: the header follows, the pad stays.
    QPointer<QWidget> pad = findInMenu<QWidget>(submenu, QStringLiteral("mediaRemotePad"));
    ASSERT_NE(pad, nullptr);
    inPlace([](nlohmann::json& tv) { tv["state"] = {{"title", "Film"}, {"playback", "paused"}}; });
    EXPECT_EQ(header(), "header Living Room TV | Film \u2022 Paused [on]");
    EXPECT_EQ(findInMenu<QWidget>(submenu, QStringLiteral("mediaRemotePad")), pad.data()) << "the pad was drawn again";
    // Slots that change: the pad alone is drawn again.
    inPlace([](nlohmann::json& tv) { tv["mediaRemote"]["slots"].erase("home"); });
    // If the old pad has been deleted, pad.data() is null and this only asks that a pad exists; if
    // it is still there, the new one must be another widget.
    EXPECT_NE(findInMenu<QWidget>(submenu, QStringLiteral("mediaRemotePad")), pad.data());
    // Row 2 comes after the header and the mode row. The sample has 11 live slots, and without
    // "home" there are 10.
    EXPECT_EQ(mediaText(submenu).at(2), "pad, 10 live");

    // Apps: the grid scrolled down with an icon on its way. The hub turns
    // the device off: the header and its switch follow, the grid keeps its
    // place and its icon work.
    pickMode(submenu, true);
    ASSERT_TRUE(waitFor([&] { return findInMenu<MediaAppGridView>(submenu) != nullptr; }));
    QPointer<MediaAppGridView> grid = findInMenu<MediaAppGridView>(submenu);
    const QString slowKey = QString::fromStdString(origin) + QStringLiteral("/media-icons/many0.png");
    ASSERT_TRUE(waitFor([&] { return media().mediaAppIconTasks.count(slowKey) == 1; }));
    // The generation tells one piece of work from a later one with the same key. Had the icon been
    // cancelled and asked for again, the key would still be in the map once, but with another
    // generation.
    const quint64 slowWork = media().mediaAppIconTasks.at(slowKey).generation;
    QScrollBar* bar = grid->scrollView()->verticalScrollBar();
    // With a shorter range the bar would cut the value 20 down, and the later check of the
    // position would fail for a reason that has nothing to do with the update.
    ASSERT_GT(bar->maximum(), 20);
    bar->setValue(20);
    inPlace([](nlohmann::json& tv) { tv["power"]["isOn"] = false; });
    EXPECT_EQ(header(), "header Living Room TV | Powered off [off]");
    EXPECT_EQ(findInMenu<MediaAppGridView>(submenu), grid.data()) << "the grid was drawn again";
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->scrollView()->verticalScrollBar()->value(), 20);
    ASSERT_EQ(media().mediaAppIconTasks.count(slowKey), 1u) << "the icon on its way was cancelled";
    EXPECT_EQ(media().mediaAppIconTasks.at(slowKey).generation, slowWork) << "the icon was asked for again";

    // After the switch (rows drawn anew) the header keeps following the hub.
    pickMode(submenu, false);
    inPlace([](nlohmann::json& tv) { tv["state"] = {{"title", "News"}, {"playback", "playing"}}; });
    EXPECT_EQ(header(), "header Living Room TV | News \u2022 Playing [on]");
    pickMode(submenu, true);
    // The same check with the grid in place of the pad: the switch to Apps drew the rows anew, and
    // the header has to be reached by updates there too.
    inPlace([](nlohmann::json& tv) { tv["power"]["isOn"] = false; });
    EXPECT_EQ(header(), "header Living Room TV | Powered off [off]");
    submenu->hide();
}

// The delegate fills a plain QMenu when it is about to be shown. The signal is emitted by hand, so
// the menu is never on screen, and the number of requests shows which showings led to a load.
TEST(MediaAppsMenuDelegate, LoadsOnceShowsSixteenAndReloads)
{
    RowsHarness harness;
    ASSERT_TRUE(harness.ok());
    nlohmann::json apps = nlohmann::json::array();
    // One app more than the 16 that get a button, so that exactly one is left for the "+1 more
    // apps" row.
    for (int i = 0; i < 17; ++i) {
        apps.push_back({{"id", "app." + std::to_string(i)}, {"name", i == 0 ? "A Name Of Thirteen" : "App"}});
    }
    harness.stub.setDeviceApps("tv", apps);
    ScriptedReply slow = ScriptedReply::envelope({{"apps", apps}});
    slow.delay = 300ms;
    harness.stub.scriptOnce("GET", "devices/tv/apps", slow);
    QMenu menu;
    AppleTvAppsMenuDelegate delegate(*harness.client, testing::json(R"({"id": "tv"})"), [](const HubError&) {});
    delegate.attach(&menu);
    emit menu.aboutToShow();
    emit menu.aboutToShow();  // while loading: no second request
    EXPECT_EQ(describeMenu(menu), (Lines{"Loading Apps... (disabled)"}));
    ASSERT_TRUE(testing::waitUntil(20s, [&] {
        harness.settle(20ms);
        return delegate.isLoaded();
    }));
    EXPECT_EQ(describeMenu(menu), (Lines{"Apps", "---", "+1 more apps (disabled)", "---", "Refresh Apps"}));
    auto* grid = findInMenu<QWidget>(&menu, QStringLiteral("appleTvAppsGrid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->findChildren<QPushButton*>().size(), 16);
    // Sixteen buttons in four rows of 58 give 232, the three gaps of 7 between them give 21, and
    // with the further 34 the height is 287.
    EXPECT_EQ(grid->height(), 58 * 4 + 34 + 7 * 3);
    // The long name is cut to its first 11 characters, "A Name Of T", and three dots follow, 14
    // characters in all.
    EXPECT_EQ(grid->findChildren<QPushButton*>().front()->text(), QStringLiteral("A Name Of T..."));
    // A showing after a successful load uses the list already there, so the count below stays at
    // one.
    emit menu.aboutToShow();
    harness.settle(100ms);
    EXPECT_EQ(harness.stub.requestsTo("GET", "devices/tv/apps").size(), 1u);

    // "Refresh Apps" reloads; a failure shows the error and "Retry"; an empty list only its line.
    harness.stub.scriptOnce("GET", "devices/tv/apps", ScriptedReply::text("down", 500));
    // Triggers the last action, which is "Refresh Apps" at this point. The reply has to be
    // scripted before it, as the click sends the request.
    menu.actions().back()->trigger();
    ASSERT_TRUE(testing::waitUntil(20s, [&] {
        harness.settle(20ms);
        return describeMenu(menu).size() == 3;
    }));
    EXPECT_EQ(describeMenu(menu), (Lines{"Mac control request failed (disabled)", "---", "Retry"}));
    harness.stub.scriptOnce("GET", "devices/tv/apps", ScriptedReply::envelope({{"apps", nlohmann::json::array()}}));
    // After a failure, showing the menu is enough to load again, without a click on "Retry". An
    // empty list then counts as loaded and has no reload row.
    emit menu.aboutToShow();
    ASSERT_TRUE(testing::waitUntil(20s, [&] {
        harness.settle(20ms);
        return delegate.isLoaded();
    }));
    EXPECT_EQ(describeMenu(menu), (Lines{"No apps available (disabled)"}));
}

// The pixels of IMAGE close to COLOUR, as one bounding box.
QRect boxOf(const QImage& image, QColor colour)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel may be off by up to 39, which takes in slight blending at the edges but
            // leaves out pixels that are mostly background or text.
            if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40
                && std::abs(pixel.blue() - colour.blue()) < 40) {
                // Grows the box by one pixel. Starting from an empty box, pixels at (3, 4) and
                // (10, 6) give x from 3 to 10 and y from 4 to 6, a box of 8 x 3. With no match the
                // box stays empty, which the caller checks.
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Checks the placement twice: by the rectangles the button reports for icon and title, and for the
// red icon also by the pixels it really draws.
TEST(MediaAppsMenuDelegate, ButtonsShowTheIconAboveTheTitle)
{
    RowsHarness harness;
    ASSERT_TRUE(harness.ok());
    const std::string png = hubstub::samplePng(40, 40, 0xff0000);
    const QByteArray base64 = QByteArray::fromStdString(png).toBase64();
    nlohmann::json apps = nlohmann::json::array();
    apps.push_back({{"id", "app.red"}, {"name", "Red"}, {"iconUrl", "data:image/png;base64," + base64.toStdString()}});
    apps.push_back({{"id", "app.plain"}, {"name", "Plain"}});
    harness.stub.setDeviceApps("tv", apps);
    QMenu menu;
    AppleTvAppsMenuDelegate delegate(*harness.client, testing::json(R"({"id": "tv"})"), [](const HubError&) {});
    delegate.attach(&menu);
    emit menu.aboutToShow();
    ASSERT_TRUE(testing::waitUntil(20s, [&] {
        harness.settle(20ms);
        return delegate.isLoaded();
    }));
    auto* grid = findInMenu<QWidget>(&menu, QStringLiteral("appleTvAppsGrid"));
    ASSERT_NE(grid, nullptr);
    const QList<QPushButton*> buttons = grid->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(grid->grab().save(QString::fromStdString(testing::artifactsFolder() + "/media_apps_delegate.png")));
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_EQ(button->size(), QSize(74, 58));
        // The icon sits centred above the title: its 20 x 20 points in the
        // upper part of the button, the title's text below it.
        const QRect title = button->property("titleRect").toRect();
        const QRect iconRect = button->property("iconRect").toRect();
        EXPECT_EQ(iconRect.size(), QSize(20, 20));
        // QRect's bottom() is the last row inside the rectangle, top plus height less one, so the
        // two may follow each other closely but not overlap by more than that row.
        EXPECT_LE(iconRect.bottom(), title.top());
        // The centre is a whole number, so one point of play is needed: an icon 20 wide that
        // starts at 27 in a button 74 wide covers 27 to 46, and its centre is given as 36 where
        // half the width is 37.
        EXPECT_NEAR(iconRect.center().x(), button->width() / 2, 1);
        EXPECT_NEAR(title.center().x(), button->width() / 2, 1);
        // Only this app has a picture, and its single colour can be told apart from the text and
        // the background of the button.
        if (button->text() == u"Red") {
            const QRect icon = boxOf(button->grab().toImage(), QColor(255, 0, 0));
            ASSERT_FALSE(icon.isEmpty());
            // One pixel of play on each side allows for the edges of the scaled picture. Pixels of
            // the grabbed image are compared with points of the layout, which works as long as one
            // point is one pixel.
            EXPECT_TRUE(iconRect.adjusted(-1, -1, 1, 1).contains(icon)) << "drawn where it is placed";
            // For a button 58 high the limit is 29 + 4 = 33, so the icon may reach a little below
            // the middle but must leave the lower part to the title.
            EXPECT_LT(icon.bottom(), button->height() / 2 + 4);
            EXPECT_NEAR(icon.center().x(), button->width() / 2, 2);
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
