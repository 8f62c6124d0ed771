// The fixture of the end-to-end tests of the status menu: the stand-in and
// the real application under Xvfb with a tray host and a window manager,
// the menu's windows, the keys and screenshots.
#pragma once

#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "frame_running_menubar.h"
#include "hub_stub.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::menubar::testing {

// Generous: the sanitizer build starts slowly on a loaded machine.
inline constexpr std::chrono::seconds kMenuEndToEndWait{90};

class MenuEndToEnd : public ::testing::Test {
protected:
    // NAME begins the names of the screenshots.
    explicit MenuEndToEnd(std::string name) : name_(std::move(name)) {}

    // Starts the stand-in with STATE, and the application with a window
    // manager beside it. Reports fatal failures.
    void start(const nlohmann::json& state)
    {
        ASSERT_FALSE(folder.path().empty());
        stub.setState(state);
        stub.start();
        prepareMenuBarHome(folder, stub.token());
        ASSERT_NO_FATAL_FAILURE(app.start(folder, stub, "state", kMenuEndToEndWait));
        ASSERT_TRUE(app.desktop().startWindowManager()) << "no window manager";
    }

    // The status menu's window (the large one of ours), if shown.
    std::optional<WindowGeometry> menuWindow()
    {
        std::optional<WindowGeometry> found;
        for (const auto& window : app.desktop().visibleWindows("CorvaneMenuBar")) {
            if (window.width >= 300 && window.height >= 150 && (!found || window.x > found->x)) {
                found = window;
            }
        }
        return found;
    }

    // Clicks the tray icon until the menu shows, at least MINHEIGHT tall.
    std::optional<WindowGeometry> openMenu(int minHeight)
    {
        return openTrayMenu(
            app.desktop(), app.icon(), [&](const WindowGeometry& w) { return w.height >= minHeight; },
            kMenuEndToEndWait, std::chrono::seconds(30));
    }

    // Presses the keys NAMES one after another.
    void keys(std::vector<std::string> names)
    {
        for (const std::string& name : names) {
            xdotool(app.desktop(), {"key", "--delay", "80", name});
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    // A screenshot kept as <artifacts>/<name>_NAME.png.
    QImage shot(const std::string& name)
    {
        const std::string path = artifactsFolder() + "/" + name_ + "_" + name + ".png";
        return app.desktop().screenshot(path) ? QImage(QString::fromStdString(path)) : QImage();
    }

    TempFolder folder;
    hubstub::HubStub stub;
    RunningMenuBar app;

private:
    std::string name_;
};

}  // namespace corvane::menubar::testing
