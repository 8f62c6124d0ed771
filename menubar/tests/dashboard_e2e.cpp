// The dashboard panel as a person uses it: the test harness shows it as a
// 420 x 640 window under Xvfb with a window manager, against the hub
// stand-in serving the sample home. Clicks, drags and typing go through
// xdotool at the places the harness reports; the stand-in must receive
// exactly the bodies the controls send. Screenshots of every tab are kept in
// <build>/test-artifacts.
#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;
using testing::TempFolder;
using testing::waitUntil;
using testing::Env;
using Json = nlohmann::json;

constexpr auto kWait = 60s;

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

Place placeOf(const Json& rect)
{
    return {rect.at(0).get<int>(), rect.at(1).get<int>(), rect.at(2).get<int>(), rect.at(3).get<int>()};
}

std::string harnessBinary()
{
    const char* bin = std::getenv("CORVANE_DASHBOARD_HARNESS_BIN");
    return bin != nullptr ? bin : "corvane_dashboard_harness";
}

class DashboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        Json home = hubstub::sampleHomeState();
        // The ceiling light switches through one toggle item, as real lights often do.
        for (Json& room : home["rooms"]) {
            for (Json& device : room["devices"]) {
                if (device.value("id", "") == "light.living_ceiling") {
                    device["power"]["toggleItemId"] = "light.living_ceiling.toggle";
                }
            }
        }
        stub.setState(home);
        stub.start();
        testing::prepareMenuBarHome(folder, stub.token());
        ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
        ASSERT_TRUE(desktop.startWindowManager()) << "openbox did not start";
    }

    void startPanel(const std::string& baseUrl)
    {
        // The harness shows the panel alone: no parent to watch, no dashboard row.
        Env env = testing::menuBarEnvironment(folder, baseUrl, desktop.display());
        env.erase("CORVANE_PARENT_PID");
        env.erase("CORVANE_DASHBOARD_URL");
        panel = std::make_unique<ChildProcess>(
            std::vector<std::string>{harnessBinary(), "--report", folder.file("report.json")}, env,
            folder.file("panel.log"));
    }

    Json report() const
    {
        std::ifstream in(folder.file("report.json"));
        Json parsed = Json::parse(in, nullptr, false);
        return parsed.is_discarded() ? Json::object() : parsed;
    }

    // The first widget on screen whose name or text is KEY (and, when given, of CLASS).
    std::optional<Json> widget(const std::string& key, const std::string& className = {}) const
    {
        const Json now = report();
        for (const Json& entry : now.value("widgets", Json::array())) {
            if ((entry.value("name", "") == key || entry.value("text", "") == key)
                && (className.empty() || entry.value("class", "") == className)) {
                return entry;
            }
        }
        return std::nullopt;
    }

    Place waitFor(const std::string& key, const std::string& className = {})
    {
        std::optional<Json> found;
        waitUntil(kWait, [&] {
            found = widget(key, className);
            return found.has_value();
        });
        EXPECT_TRUE(found) << "not on screen: " << key << "\n" << testing::readTextFile(folder.file("panel.log"));
        return found ? placeOf(found->at("rect")) : Place{};
    }

    bool xdo(std::vector<std::string> args)
    {
        return testing::xdotool(desktop, std::move(args));
    }

    void click(const Place& place)
    {
        desktop.click(place.centreX(), place.centreY());
    }

    // Waits for the panel to settle, then keeps a screenshot of the screen.
    void screenshot(const std::string& name)
    {
        std::this_thread::sleep_for(700ms);
        const std::string path = testing::artifactsFolder() + "/" + name;
        ASSERT_TRUE(desktop.screenshot(path));
        EXPECT_TRUE(std::filesystem::exists(path));
    }

    // Whether a GET "state" came after the first POST to ROUTE.
    bool refreshedAfter(const std::string& route) const
    {
        bool posted = false;
        for (const auto& request : stub.requests()) {
            if (request.method == "POST" && request.route == route) {
                posted = true;
            } else if (posted && request.method == "GET" && request.route == "state") {
                return true;
            }
        }
        return false;
    }

    TempFolder folder;
    hubstub::HubStub stub;
    DesktopSession desktop;
    std::unique_ptr<ChildProcess> panel;
};

TEST_F(DashboardEndToEnd, DevicesTabSwitchesSlidesAndSearches)
{
    startPanel(stub.baseUrl());
    waitFor("Living Room");
    // The tab counts every device of every room of the home.
    const Json home = hubstub::sampleHomeState();
    std::size_t devices = 0;
    for (const Json& room : home["rooms"]) {
        devices += room["devices"].size();
    }
    EXPECT_TRUE(widget("Devices " + std::to_string(devices)));
    EXPECT_TRUE(widget("Favorites"));
    EXPECT_TRUE(widget("Ceiling Light"));
    screenshot("dashboard_e2e_devices.png");

    // The ceiling light is on: switching it sends its toggle item with the wanted state.
    click(waitFor("Ceiling Light power"));
    ASSERT_TRUE(stub.waitForRequests("POST", "items/light.living_ceiling.toggle/run", 1, kWait));
    EXPECT_EQ(stub.postedBodies("items/light.living_ceiling.toggle/run").front(),
              (Json{{"source", "native-menubar"}, {"confirm", true}, {"desiredState", false}}));
    ASSERT_TRUE(waitUntil(kWait, [&] { return refreshedAfter("items/light.living_ceiling.toggle/run"); }));

    // Dragging the brightness slider sends one command, on release.
    const std::string route = "devices/light.living_ceiling/commands/set_brightness/run";
    std::this_thread::sleep_for(500ms);
    const auto slider = widget("Ceiling Light Brightness", "corvane::menubar::StayOpenSlider");
    ASSERT_TRUE(slider) << report().dump();
    const Place handle = placeOf(slider->at("handle"));
    const Place track = placeOf(slider->at("rect"));
    xdo({"mousemove", std::to_string(handle.centreX()), std::to_string(handle.centreY())});
    xdo({"mousedown", "1"});
    for (int x = handle.centreX(); x >= track.x + track.width / 4; x -= 12) {
        xdo({"mousemove", std::to_string(x), std::to_string(handle.centreY())});
        std::this_thread::sleep_for(40ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(stub.postedBodies(route).empty()) << "sent before the release";
    xdo({"mouseup", "1"});
    ASSERT_TRUE(stub.waitForRequests("POST", route, 1, kWait));
    std::this_thread::sleep_for(1s);
    const auto levels = stub.postedBodies(route);
    ASSERT_EQ(levels.size(), 1u);
    const Json level = levels.front().value("brightness", Json());
    ASSERT_TRUE(level.is_number()) << levels.front().dump();
    EXPECT_EQ(level.get<double>(), std::round(level.get<double>()));
    EXPECT_LT(level.get<double>(), 72);
    EXPECT_EQ(levels.front(), (Json{{"source", "native-menubar"},
                                    {"payload", {{"brightness", level}, {"level", level}, {"value", level}}},
                                    {"brightness", level},
                                    {"level", level},
                                    {"value", level}}));

    // Typing in the search field filters at every key and keeps the field's focus.
    click(waitFor("Search devices", "QLineEdit"));
    xdo({"type", "--delay", "200", "kit"});
    ASSERT_TRUE(waitUntil(kWait, [&] {
        const Json focus = report().value("focus", Json::object());
        return focus.value("class", "") == "QLineEdit" && focus.value("text", "") == "kit";
    })) << report().value("focus", Json()).dump();
    EXPECT_EQ(report()["focus"].value("cursor", -1), 3);
    waitUntil(kWait, [&] { return !widget("Living Room"); });
    EXPECT_TRUE(widget("Kitchen"));
    EXPECT_TRUE(widget("Kitchen Sensor"));
    EXPECT_FALSE(widget("Living Room"));
    EXPECT_FALSE(widget("Bedroom"));
    EXPECT_TRUE(widget("Favorites"));  // favourites are not filtered
    screenshot("dashboard_e2e_devices_search.png");
}

TEST_F(DashboardEndToEnd, AutomationsRunAndMusicMoves)
{
    startPanel(stub.baseUrl());
    click(waitFor("Automations 5"));
    const Place run = waitFor("Run Away scene");
    screenshot("dashboard_e2e_automations.png");
    click(run);
    ASSERT_TRUE(stub.waitForRequests("POST", "items/scene.away/run", 1, kWait));
    EXPECT_EQ(stub.postedBodies("items/scene.away/run").front(),
              (Json{{"source", "native-menubar"}, {"confirm", true}}));
    EXPECT_TRUE(waitUntil(kWait, [&] { return refreshedAfter("items/scene.away/run"); }));

    click(waitFor("Music " + std::to_string(hubstub::sampleHomeState()["musicPlayer"]["players"].size())));
    const Place next = waitFor("Next Living Room Speakers");
    screenshot("dashboard_e2e_music.png");
    click(next);
    ASSERT_TRUE(stub.waitForRequests("POST", "music/command", 1, kWait));
    const Json command = stub.postedBodies("music/command").front();
    EXPECT_EQ(command.value("action", ""), "next");
    EXPECT_EQ(command.value("source", ""), "native-menubar");
    EXPECT_EQ(command.value("targetId", ""), "speaker.living");
    EXPECT_EQ(command.value("payload", Json()), Json::object());

    // An output row: the transfer goes from the playing output to it.
    click(waitFor("Output, Kitchen AirPlay"));
    ASSERT_TRUE(stub.waitForRequests("POST", "music/transfer", 1, kWait));
    const Json transfer = stub.postedBodies("music/transfer").front();
    EXPECT_EQ(transfer.value("requestSource", ""), "native-menubar");
    EXPECT_EQ(transfer.value("sourcePlayerId", ""), "player.living");
    EXPECT_EQ(transfer.value("targetPlayerId", ""), "player.kitchen");
    EXPECT_EQ(transfer.value("target", Json()).value("label", ""), "Kitchen AirPlay");
    screenshot("dashboard_e2e_music_transfer.png");
}

TEST_F(DashboardEndToEnd, AHubThatIsDownIsReported)
{
    const std::string url = stub.baseUrl();
    stub.stop();
    startPanel(url);
    waitFor("Corvane OS is not reachable");
    EXPECT_TRUE(widget("Open Corvane OS"));
    EXPECT_FALSE(widget("Search devices", "QLineEdit"));
    screenshot("dashboard_e2e_unreachable.png");
}

}  // namespace
}  // namespace corvane::menubar
