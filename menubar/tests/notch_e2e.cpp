// The real CorvaneMenuBar's now-playing panel under Xvfb with a window
// manager (openbox) and a tray host, against the hub stand-in: with the
// "Notch Player" switch on and music playing, a window "Notch Player" of
// 280 x 38 appears at the top centre without taking the focus; hovering
// expands it to 360 x 232 around the same centre, still without the focus;
// "next" posts the command and then fetches the state; a click gives it the
// focus and Escape folds it; a window raised over it leaves it on top;
// switching the setting off, or the hub reporting no music, hides it at the
// next refresh. Screenshots go to <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using nlohmann::json;

constexpr auto kWait = 90s;

json playingHome(bool available = true)
{
    const json player = {{"id", "kitchen"},        {"label", "Kitchen"},   {"title", "Blue in Green"},
                         {"artist", "Miles Davis"}, {"playback", "playing"}, {"positionMs", 60000},
                         {"durationMs", 337000},   {"volume", 40},         {"serviceKey", "demo"},
                         {"targetType", "player"}, {"targetId", "kitchen"}};
    return {{"rooms", json::array()},
            {"musicPlayer", {{"available", available}, {"activePlayer", player}, {"players", {player}}}}};
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    int centreX() const { return x + width / 2; }
};

class NotchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        stub.setState(playingHome());
        stub.start();
        testing::prepareMenuBarHome(home, stub.token());
        std::filesystem::create_directories(home.file("config/Corvane"));
        setNotchSwitch(true);
        ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not start";
        ASSERT_TRUE(desktop.startWindowManager()) << "openbox did not start";
    }

    void setNotchSwitch(bool on)
    {
        // The user defaults of the application, as the settings window writes them.
        const std::string path = home.file("config/Corvane/CorvaneMenuBar.conf");
        const std::string staging = path + ".new";
        std::ofstream(staging) << "[General]\nCorvaneMenuBarNotchEnabled=" << (on ? "true" : "false") << "\n";
        std::filesystem::rename(staging, path);
    }

    std::optional<std::string> x(const std::vector<std::string>& argv)
    {
        return testing::runCommand(argv, desktop.display());
    }

    // The panel as xwininfo reports it; none while there is no such window.
    std::optional<Geometry> panel()
    {
        const auto info = x({"xwininfo", "-name", "Notch Player"});
        if (!info) {
            return std::nullopt;
        }
        Geometry g;
        auto field = [&](const char* name) {
            const std::regex pattern(std::string(name) + R"(:\s+(-?\d+))");
            std::smatch match;
            return std::regex_search(*info, match, pattern) ? std::stoi(match[1]) : -1;
        };
        g.x = field("Absolute upper-left X");
        g.y = field("Absolute upper-left Y");
        g.width = field("Width");
        g.height = field("Height");
        g.viewable = info->find("IsViewable") != std::string::npos;
        return g;
    }

    bool panelShows(int width, int height, std::chrono::milliseconds timeout = kWait)
    {
        return waitUntil(timeout, [&] {
            const auto g = panel();
            return g && g->viewable && g->width == width && g->height == height;
        });
    }

    bool panelHidden()
    {
        return waitUntil(kWait, [&] {
            const auto g = panel();
            return !g || !g->viewable;
        });
    }

    // The first line of a command's output ("" when it failed).
    std::string firstLine(const std::vector<std::string>& argv)
    {
        const auto out = x(argv);
        return out ? out->substr(0, out->find('\n')) : std::string();
    }
    std::string focus() { return firstLine({"xdotool", "getwindowfocus"}); }
    std::string panelId() { return firstLine({"xdotool", "search", "--name", "^Notch Player$"}); }
    std::string otherWindowId() { return firstLine({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"}); }

    QImage screenshot(const std::string& name)
    {
        const std::string shot = home.file(name);
        if (!desktop.screenshot(shot)) {
            return {};
        }
        std::error_code ignored;
        std::filesystem::copy_file(shot, testing::artifactsFolder() + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        return QImage(QString::fromStdString(shot));
    }

    // The first request to METHOD ROUTE recorded after the one at index FROM.
    std::optional<std::size_t> requestAfter(std::size_t from, const std::string& method, const std::string& route)
    {
        const auto requests = stub.requests();
        for (std::size_t i = from + 1; i < requests.size(); ++i) {
            if (requests[i].method == method && requests[i].route == route) {
                return i;
            }
        }
        return std::nullopt;
    }

    TempFolder home;
    hubstub::HubStub stub;
    DesktopSession desktop;
};

TEST_F(NotchEndToEnd, PanelAppearsExpandsCommandsFoldsStaysOnTopAndHides)
{
    // A light window that has the focus, lying under the top of the screen.
    ChildProcess otherWindow({"xmessage", "-geometry", "1280x500+0+0", "-bg", "white", "-fg", "black", "the focused window"},
                       {{"DISPLAY", desktop.display()}});
    std::string focused;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        const std::string id = otherWindowId();
        if (id.empty()) {
            return false;
        }
        x({"xdotool", "windowactivate", id});
        focused = focus();
        return focused == id;
    })) << "the other window did not take the focus";

    ChildProcess app({testing::menuBarBinary()}, testing::menuBarEnvironment(home, stub.baseUrl(), desktop.display()),
                     home.file("app.log"));

    // 1. The pill: 280 x 38, top centre, 6 points below the available area's top.
    ASSERT_TRUE(panelShows(280, 38)) << testing::readTextFile(home.file("app.log"));
    const Geometry pill = *panel();
    EXPECT_EQ(pill.x, (1280 - 280) / 2);
    int workTop = 0;
    if (const auto area = x({"xprop", "-root", "_NET_WORKAREA"})) {
        std::smatch match;
        if (std::regex_search(*area, match, std::regex(R"(=\s*-?\d+,\s*(-?\d+))"))) {
            workTop = std::stoi(match[1]);
        }
    }
    EXPECT_EQ(pill.y, workTop + 6);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(focus(), focused) << "appearing took the focus";
    const std::string states = x({"xprop", "-name", "Notch Player", "_NET_WM_STATE", "_NET_WM_DESKTOP"}).value_or("");
    EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
    EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
    EXPECT_NE(states.find("4294967295"), std::string::npos) << "on every desktop: " << states;
    const QImage pillShot = screenshot("notch_e2e_compact.png");
    ASSERT_FALSE(pillShot.isNull());
    // Rounded corners over the light window (its title bar at the top): the
    // window below shows in the corners, no dark square ones.
    EXPECT_GT(qGray(pillShot.pixel(pill.x, pill.y)), 120) << "a dark corner";
    EXPECT_LT(qGray(pillShot.pixel(pill.x + 40, pill.y + pill.height / 2)), 80) << "the pill is dark";

    // 2. Hovering expands it around the same centre, still without the focus.
    desktop.hover(pill.centreX(), pill.y + pill.height / 2);
    std::this_thread::sleep_for(100ms);
    desktop.hover(pill.centreX() + 1, pill.y + pill.height / 2);
    ASSERT_TRUE(panelShows(360, 232, 10s)) << "hovering did not expand the panel";
    std::this_thread::sleep_for(500ms);
    const Geometry card = *panel();
    EXPECT_EQ(card.y, pill.y);
    EXPECT_NEAR(card.centreX(), pill.centreX(), 1);
    EXPECT_EQ(focus(), focused) << "hovering took the focus";
    const QImage cardShot = screenshot("notch_e2e_expanded.png");
    ASSERT_FALSE(cardShot.isNull());
    for (const auto& [cx, cy] : {std::pair{card.x, card.y}, std::pair{card.x + card.width - 1, card.y},
                                 std::pair{card.x, card.y + card.height - 1},
                                 std::pair{card.x + card.width - 1, card.y + card.height - 1}}) {
        EXPECT_GT(qGray(cardShot.pixel(cx, cy)), 120) << "a dark corner at " << cx << "," << cy;
    }
    EXPECT_LT(qGray(cardShot.pixel(card.x + 20, card.y + card.height - 20)), 80) << "the card is dark";

    // 3. "next": the command goes out, then the panel fetches the state itself.
    stub.setState([] {
        json next = playingHome();
        next["musicPlayer"]["activePlayer"]["title"] = "Flamenco Sketches";
        return next;
    }());
    const std::size_t before = stub.requests().size();
    desktop.click(card.x + 360 / 2 + 42 + 17, card.y + 232 - 48 - 17);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/command", 1, kWait));
    const auto commands = stub.requestsTo("POST", "music/command");
    EXPECT_EQ(commands.back().json()["action"], "next");
    EXPECT_EQ(commands.back().json()["targetId"], "kitchen");
    std::optional<std::size_t> post;
    ASSERT_TRUE(waitUntil(kWait, [&] {
        post = requestAfter(before == 0 ? 0 : before - 1, "POST", "music/command");
        return post && requestAfter(*post, "GET", "state");
    })) << "no state fetch after the command";

    // 4. A click gives the card the focus; Escape folds it.
    desktop.hover(200, 700);
    ASSERT_TRUE(panelShows(280, 38, 10s)) << "leaving the card did not fold it";
    desktop.click(pill.centreX(), pill.y + pill.height / 2);
    ASSERT_TRUE(panelShows(360, 232, 10s));
    const std::string panelWindow = panelId();
    ASSERT_TRUE(waitUntil(10s, [&] { return focus() == panelWindow; })) << "the click did not give the focus";
    desktop.hover(200, 700);
    std::this_thread::sleep_for(1800ms);
    EXPECT_TRUE(panelShows(360, 232, 1s)) << "a card opened by a click stays while it has the focus";
    x({"xdotool", "key", "Escape"});
    EXPECT_TRUE(panelShows(280, 38, 10s)) << "Escape did not fold the card";

    // 5. Another window raised over it leaves the panel on top.
    const std::string raised = otherWindowId();
    ASSERT_FALSE(raised.empty());
    x({"xdotool", "windowactivate", raised});
    x({"xdotool", "windowraise", raised});
    std::this_thread::sleep_for(800ms);
    const QImage raisedShot = screenshot("notch_e2e_on_top.png");
    ASSERT_FALSE(raisedShot.isNull());
    EXPECT_LT(qGray(raisedShot.pixel(pill.x + 40, pill.y + pill.height / 2)), 80) << "the panel went under";

    // 6. The switch off hides it at the next refresh; back on, it returns;
    //    the hub reporting music unavailable hides it again.
    setNotchSwitch(false);
    stub.pushStateChanged();
    EXPECT_TRUE(panelHidden()) << "switching the setting off did not hide the panel";
    setNotchSwitch(true);
    stub.pushStateChanged();
    ASSERT_TRUE(panelShows(280, 38));
    stub.setState(playingHome(false));
    stub.pushStateChanged();
    EXPECT_TRUE(panelHidden()) << "music unavailable did not hide the panel";

    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait(kWait).has_value());
}

}  // namespace
}  // namespace corvane::menubar
