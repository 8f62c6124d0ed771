// The real application on its own Xvfb with a tray host, against the hub
// stand-in, as the end-to-end tests run it: started with a private home,
// waited for until it has asked the stand-in for its state and its tray icon
// has docked, and asked to quit at the end.
#pragma once

#include "frame_desktop.h"
#include "frame_menubar_session.h"
#include "hub_stub.h"

#include <chrono>
#include <optional>
#include <string>

namespace corvane::menubar::testing {

class RunningMenuBar {
public:
    // Starts the desktop and the application, whose home FOLDER is prepared
    // and whose stand-in STUB is started already; waits (TIMEOUT each) until
    // it asked for FIRSTROUTE and its tray icon docked. Reports fatal
    // failures: call it under ASSERT_NO_FATAL_FAILURE.
    void start(const TempFolder& folder, const hubstub::HubStub& stub, const std::string& firstRoute,
               std::chrono::milliseconds timeout);

    DesktopSession& desktop() { return *desktop_; }
    const WindowGeometry& icon() const { return *icon_; }
    // Clicks the middle of the tray icon.
    void clickIcon();
    // What the application wrote.
    std::string log() const;
    // Waits for the application to end by itself (its "Quit" row): its exit
    // status, or none on time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Asks the application to quit: it ends cleanly within TIMEOUT.
    void expectCleanQuit(std::chrono::milliseconds timeout);

private:
    std::string logFile_;
    std::optional<DesktopSession> desktop_;
    std::optional<ChildProcess> app_;
    std::optional<WindowGeometry> icon_;
};

}  // namespace corvane::menubar::testing
