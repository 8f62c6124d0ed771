// The real CorvaneMenuBar under Xvfb with a tray host, against the hub
// stand-in's music player: open the Music submenu, press next, release the
// seek and volume sliders, shuffle Listen Later, play a playlist and pick the
// other output, which the hub refuses. The stand-in must receive exactly the
// bodies these rows send, the cover (behind a redirect) must show and its
// requests carry no token, and the refused transfer shows the alert with the
// old output live again.
// Screenshots are kept in <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::WindowGeometry;
using Json = nlohmann::json;

constexpr auto kWait = 90s;
constexpr int kRowWidth = testing::kMenuRowWidth;
// Heights of the Music submenu's rows, top to bottom, separators aside:
// now playing, transport, timeline, options, Listen Later, Playlists,
// volume, queue summary, Outputs.
constexpr int kNowPlaying = 84, kTransport = 46, kTimeline = 40, kOptions = 40, kListenLater = 46, kPlaylists = 30,
              kVolume = 42, kQueue = 26, kOutputs = 30;

constexpr const char* kMovedCover = "/covers/moved.bmp";
constexpr const char* kCover = "/media/artwork/blue-in-green.bmp";

Json musicHome()
{
    // The sample home's music alone, paused so that its position stays put.
    Json music = hubstub::sampleHomeState()["musicPlayer"];
    music["activePlayer"]["playback"] = "paused";
    music["players"][0]["playback"] = "paused";
    // The cover has moved, as pictures on image hosts do: a redirect leads to it.
    music["activePlayer"]["artworkUrl"] = kMovedCover;
    music["players"][0]["artworkUrl"] = kMovedCover;
    return {{"musicPlayer", music}};
}

class MusicEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(musicHome());
        stub.script("GET", "music/playlists", hubstub::ScriptedReply::envelope({{"playlists", hubstub::samplePlaylists()}}));
        hubstub::ScriptedReply moved = hubstub::ScriptedReply::text("", 302);
        moved.headers = {{"Location", kCover}};
        stub.script("GET", kMovedCover, moved);
        stub.script("POST", "music/transfer",
                    hubstub::ScriptedReply::json({{"status", false}, {"message", "Output busy"}}, 500));
        stub.start();
        testing::prepareMenuBarHome(folder, stub.token());
    }

    // Hovers and clicks (X, Y) until a menu window other than those in OPEN shows.
    std::optional<WindowGeometry> openSubmenu(DesktopSession& desktop, int x, int y, std::vector<long> open)
    {
        std::optional<WindowGeometry> found;
        waitUntil(kWait, [&] {
            desktop.hover(x, y);
            desktop.click(x, y);
            found = testing::waitForMenuWindow(
                desktop, [&](const WindowGeometry& w) { return std::find(open.begin(), open.end(), w.id) == open.end(); },
                3s);
            return found.has_value();
        });
        if (found) {
            std::this_thread::sleep_for(400ms);
            found = testing::waitForMenuWindow(
                desktop, [&](const WindowGeometry& w) { return w.id == found->id; }, 5s);
        }
        return found;
    }

    // Moves onto (X, Y) first, as a person would: a submenu of another row
    // that is still open closes, then the click reaches the row.
    static void press(DesktopSession& desktop, int x, int y)
    {
        desktop.hover(x, y);
        std::this_thread::sleep_for(800ms);
        desktop.click(x, y);
    }

    TempFolder folder;
    hubstub::HubStub stub;
};

TEST_F(MusicEndToEnd, MusicSubmenuSendsWhatItShows)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
    ChildProcess app({testing::menuBarBinary()}, testing::menuBarEnvironment(folder, stub.baseUrl(), desktop.display()),
                     folder.file("app.log"));
    ASSERT_TRUE(stub.waitForRequests("GET", "state", 1, kWait)) << testing::readTextFile(folder.file("app.log"));
    const auto icon = testing::waitForTrayIcon(desktop, kWait);
    ASSERT_TRUE(icon) << "no tray icon";

    // The root menu: the Music item is its first row.
    const std::optional<WindowGeometry> root = testing::openTrayMenu(
        desktop, *icon, [](const WindowGeometry& w) { return w.height >= 120; }, kWait, 5s);
    ASSERT_TRUE(root) << "the menu did not open\n" << testing::readTextFile(folder.file("app.log"));
    const std::optional<WindowGeometry> music = openSubmenu(desktop, root->x + 80, root->y + 18, {root->id});
    ASSERT_TRUE(music) << "the Music submenu did not open";
    const int sideMargin = (music->width - kRowWidth) / 2;
    const int left = music->x + sideMargin;

    // The margin and the first separator together: what the rows leave of the height.
    const int rowsHeight = kNowPlaying + kTransport + kTimeline + kOptions + kListenLater + kPlaylists + kVolume
                           + kQueue + kOutputs;
    const int marginAndSeparator = (music->height - rowsHeight) / 2;
    ASSERT_GE(marginAndSeparator, 0) << music->height;
    const int transportTop = music->y + marginAndSeparator + kNowPlaying;
    const int timelineTop = transportTop + kTransport;
    const int listenLaterTop = timelineTop + kTimeline + kOptions;
    const int playlistsTop = listenLaterTop + kListenLater;
    const int volumeTop = playlistsTop + kPlaylists;
    const std::string submenuShot = testing::artifactsFolder() + "/music_e2e_submenu.png";
    ASSERT_TRUE(desktop.screenshot(submenuShot));
    {
        // The cover behind the redirect shows: the middle of the artwork
        // (56 points at 16, 14 in the now-playing row) has the cover's colour.
        const std::optional<hubstub::ScriptedReply> cover = hubstub::sampleArtwork(kCover);
        ASSERT_TRUE(cover.has_value());
        const QImage original = QImage::fromData(QByteArray::fromStdString(cover->body));
        const QImage shot(QString::fromStdString(submenuShot));
        ASSERT_FALSE(original.isNull());
        ASSERT_FALSE(shot.isNull());
        const QColor expected = original.pixelColor(original.width() / 2, original.height() / 2);
        const QColor shown = shot.pixelColor(left + 16 + 28, music->y + marginAndSeparator + 14 + 28);
        EXPECT_LE(std::abs(shown.red() - expected.red()) + std::abs(shown.green() - expected.green())
                      + std::abs(shown.blue() - expected.blue()),
                  60)
            << "shown " << shown.name().toStdString() << ", the cover's middle is " << expected.name().toStdString();
    }

    // Next (216..264 across, 10..38 down in its row).
    press(desktop, left + 240, transportTop + 24);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/command", 1, kWait));
    EXPECT_EQ(stub.postedBodies("music/command")[0],
              (Json{{"source", "native-menubar"}, {"action", "next"}, {"serviceKey", "LOCAL_LIBRARY"},
                    {"targetType", "speaker"}, {"targetId", "speaker.living"}, {"payload", Json::object()}}));

    // Seek: a click in the middle of the slider (66..260 across) releases there.
    press(desktop, left + 163, timelineTop + 19);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/command", 2, kWait));
    const Json seek = stub.postedBodies("music/command")[1];
    EXPECT_EQ(seek["action"], "seek");
    const double position = seek.value("positionMs", -1.0);
    EXPECT_EQ(position, std::round(position));
    EXPECT_GT(position, 337000 * 0.35);
    EXPECT_LT(position, 337000 * 0.65);
    EXPECT_EQ(seek["payload"], (Json{{"positionMs", seek["positionMs"]}}));

    // Volume: a click at three quarters of the slider (112..270 across).
    press(desktop, left + 230, volumeTop + 21);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/command", 3, kWait));
    const Json volume = stub.postedBodies("music/command")[2];
    EXPECT_EQ(volume["action"], "set_volume");
    EXPECT_EQ(volume["targetId"], "speaker.living");
    EXPECT_GT(volume.value("volume", 0.0), 60);
    EXPECT_LT(volume.value("volume", 0.0), 90);
    EXPECT_EQ(volume["payload"], (Json{{"volume", volume["volume"]}}));

    // Listen Later (the Shuffle pill's row).
    press(desktop, left + 150, listenLaterTop + 23);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/listen-later/shuffle", 1, kWait));
    const Json shuffle = stub.postedBodies("music/listen-later/shuffle")[0];
    EXPECT_EQ(shuffle["source"], "native-menubar");
    EXPECT_EQ(shuffle["targetPlayerId"], "player.living");
    EXPECT_EQ(shuffle["target"]["id"], "player.living");

    // A playlist: the first row (40 points with its track count).
    const std::optional<WindowGeometry> playlists
        = openSubmenu(desktop, left + 150, playlistsTop + 15, {root->id, music->id});
    ASSERT_TRUE(playlists) << "the Playlists submenu did not open";
    const int playlistsMargin = (playlists->height - (40 + 40 + 40)) / 2;  // three rows with subtitles
    press(desktop, playlists->x + sideMargin + 150, playlists->y + playlistsMargin + 20);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/playlists/play", 1, kWait));
    const Json play = stub.postedBodies("music/playlists/play")[0];
    EXPECT_EQ(play["source"], "native-menubar");
    EXPECT_EQ(play["playlist"], hubstub::samplePlaylists()[0]);
    EXPECT_EQ(play["target"]["id"], "player.living");

    // The other output: the hub refuses the transfer.
    const std::optional<WindowGeometry> outputs = openSubmenu(
        desktop, left + 150, music->y + music->height - sideMargin - 15, {root->id, music->id, playlists->id});
    ASSERT_TRUE(outputs) << "the Outputs submenu did not open";
    desktop.screenshot(testing::artifactsFolder() + "/music_e2e_outputs.png");
    // The tray puts the menu at the screen's right edge and the player opens
    // to its left; the player's own submenus open further left, where they
    // fit, leaving the menu's rows in sight.
    ASSERT_LE(music->x + music->width, root->x + 8) << "the player did not open left of the menu";
    for (const auto& [name, nested] : {std::pair{"Playlists", *playlists}, std::pair{"Outputs", *outputs}}) {
        EXPECT_LE(nested.x + nested.width, music->x + 8)
            << name << " opened at x " << nested.x << ".." << nested.x + nested.width << ", right of the player at x "
            << music->x << ".." << music->x + music->width << " (the menu at x " << root->x << ")";
        EXPECT_GE(nested.x, 0) << name;
    }
    const int outputsMargin = (outputs->height - 3 * 34) / 2;
    press(desktop, outputs->x + sideMargin + 150, outputs->y + outputsMargin + 34 + 17);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/transfer", 1, kWait));
    const Json transfer = stub.postedBodies("music/transfer")[0];
    EXPECT_EQ(transfer["requestSource"], "native-menubar");
    EXPECT_EQ(transfer["sourcePlayerId"], "player.living");
    EXPECT_EQ(transfer["targetPlayerId"], "player.kitchen");
    EXPECT_EQ(transfer["target"], musicHome()["musicPlayer"]["players"][1]);
    EXPECT_EQ(transfer["source"]["id"], "player.living");
    // The alert: a window of ours that is no menu.
    ASSERT_TRUE(waitUntil(kWait, [&] {
        for (const auto& window : desktop.visibleWindows("CorvaneMenuBar")) {
            if (window.width > 64 && window.width < kRowWidth && window.height > 60) {
                return true;
            }
        }
        return false;
    })) << "no alert for the refused transfer";
    std::this_thread::sleep_for(500ms);
    desktop.screenshot(testing::artifactsFolder() + "/music_e2e_transfer_refused.png");

    // The cover went out without the token, on both legs of its redirect.
    std::size_t covers = 0;
    std::size_t moved = 0;
    for (const auto& request : stub.requests()) {
        const bool isMoved = request.path == kMovedCover;
        if (request.path.rfind("/media/artwork/", 0) == 0 || isMoved) {
            covers += request.path == kCover ? 1 : 0;
            moved += isMoved ? 1 : 0;
            EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value()) << request.path;
        }
    }
    EXPECT_GE(moved, 1u);
    EXPECT_GE(covers, 1u);

    app.signal(SIGTERM);
    const auto status = app.wait(kWait);
    ASSERT_TRUE(status.has_value());
}

}  // namespace
}  // namespace corvane::menubar
