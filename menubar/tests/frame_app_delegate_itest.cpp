// AppDelegate inside the test process against the hub stand-in: start-up
// order, the menu's opening and closing, the settings window, the section
// switches, the offline menu and shutdown.
#include "app/app_delegate.h"
#include "frame_menu_text.h"
#include "hub_stub.h"
#include "menu/menu_builder.h"
#include "notch/notch_player_controller.h"
#include "settings/tavrel_settings_window_controller.h"
#include "widgets/toggle_switch.h"
#include "widgets/stay_open_menu.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::describeMenu;

// Diagnostics are switched on once, when first used: before anything runs.
const bool kDiagnosticsOn = [] {
    // The initialiser runs while the globals are set up, ahead of any fixture, so every delegate
    // made by these tests sees the variable.
    qputenv("CORVANE_RUNTIME_DIAGNOSTICS", "1");
    return true;
}();

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s)
{
    // Runs the event loop in short passes until the condition holds. The condition is tested
    // first, so one that is already true returns without handling an event, and a timeout returns
    // false for the caller to assert on.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        // The 20 is an upper limit in milliseconds, not a wait: with nothing pending the call
        // returns at once and the loop polls again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // As the application's event loop does: replies let go of are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    // Keeps handling events for the whole time instead of sleeping, so a late timer or reply gets
    // its chance to run. Tests use it to show that something does not happen.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class FrameAppDelegate : public ::testing::Test {
protected:
    // The order matters: settings folder, hub, address and token file are all in place before the
    // delegate is constructed on the last line. The delegate is not launched here, so a test can
    // look at the loading menu or put in its own configuration first.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // On systems that keep user settings in files, this moves them to the temporary folder, so
        // switches flipped in one test are not read by the next.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        stub.setState(hubstub::sampleHomeState());
        stub.start();
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before anything can read the token.
        std::ofstream(tokenFile.toStdString()) << stub.token();
        qputenv("CORVANE_MAC_CONTROL_BASE_URL", QByteArray::fromStdString(stub.baseUrl()));
        qputenv("CORVANE_MAC_CONTROL_TOKEN_FILE", tokenFile.toUtf8());
        // These may be inherited from the surrounding shell. A parent id left in place would start
        // the parent watch, which the first test expects to be absent.
        qunsetenv("CORVANE_PARENT_PID");
        qunsetenv("CORVANE_MENUBAR_OPEN_MENU_ON_START");
        delegate = std::make_unique<AppDelegate>();
    }
    void TearDown() override
    {
        // The delegate goes first, while the hub still answers. The short spin then lets its
        // deferred deletions and closing connections finish before the hub stops.
        delegate.reset();
        spinFor(50ms);
        stub.stop();
    }

    bool fullMenuShown()
    {
        const auto lines = describeMenu(*delegate->menu());
        // The last two entries tell the menus apart: the offline menu has "Retry" where the full
        // one has "Refresh".
        return !lines.empty() && lines.back() == "Quit" && lines[lines.size() - 2] == "Refresh";
    }

    // Members are destroyed from last to first, so even without the explicit reset the delegate
    // goes before the hub, and the hub before the folder.
    QTemporaryDir dir;
    hubstub::HubStub stub;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(FrameAppDelegate, StartsLoadingThenShowsTheHome)
{
    delegate->applicationDidFinishLaunching();
    // Before the first answer: the loading menu.
    EXPECT_EQ(describeMenu(*delegate->menu()).front(), "Loading Corvane OS... (disabled)");
    EXPECT_EQ(delegate->statusItemIcon().symbolName, QStringLiteral("house.fill"));
    ASSERT_NE(delegate->fallbackRefreshTimer(), nullptr);
    EXPECT_EQ(delegate->fallbackRefreshTimer()->interval(), 60'000);
    EXPECT_EQ(delegate->parentTimer(), nullptr) << "no parent id, no watch";
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    ASSERT_TRUE(spinUntil([&] { return !stub.requestsTo("GET", "state/stream").empty(); }));
    // The signature is set once a menu has been built from the home. The tests use it to see that
    // a rebuild was asked for or is done.
    EXPECT_TRUE(delegate->refreshCycle().lastStructureSignature().has_value());

    // Opening the menu forces a refresh; closing it does not.
    const std::size_t before = stub.requestsTo("GET", "state").size();
    // Sends the signal without popping the menu up, so the handlers run but no menu has to appear
    // or take the input.
    emit delegate->menu()->aboutToShow();
    EXPECT_TRUE(delegate->menuIsOpen());
    ASSERT_TRUE(spinUntil([&] { return stub.requestsTo("GET", "state").size() > before; }));
    emit delegate->menu()->aboutToHide();
    EXPECT_FALSE(delegate->menuIsOpen());
    // Closing the menu saves the diagnostics.
    {
        QSettings defaults;
        const QVariantMap saved = defaults.value(QStringLiteral("CorvaneRuntimeDiagnostics.MenuBar")).toMap();
        ASSERT_TRUE(kDiagnosticsOn);
        EXPECT_EQ(saved.value(QStringLiteral("gauges")).toMap().value(QStringLiteral("menu_visible")).toInt(), 0);
        // A missing gauge would read as 0 as well, so this key is what shows that a record was
        // really saved.
        EXPECT_TRUE(saved.contains(QStringLiteral("recentEvents")));
    }

    // A stream event asks for a refresh too (spaced 20 s with the menu closed).
    delegate->appearanceDidChange();
    // The signature is dropped within the call itself, which forces the next refresh to rebuild
    // even if the home is unchanged.
    EXPECT_FALSE(delegate->refreshCycle().lastStructureSignature().has_value());
    ASSERT_TRUE(spinUntil([&] { return delegate->refreshCycle().lastStructureSignature().has_value(); }));
}

TEST_F(FrameAppDelegate, SettingsWindowIsCreatedOnceAndReloadedEachTime)
{
    delegate->applicationDidFinishLaunching();
    delegate->openSettings();
    TavrelSettingsWindowController* first = delegate->settingsWindowController();
    ASSERT_NE(first, nullptr);
    delegate->openSettings();
    EXPECT_EQ(delegate->settingsWindowController(), first);
    // Each opening loads the choices again.
    EXPECT_EQ(first->settingsViewController()->loadRevision(), 2);
    // The second opening comes before any event is handled, so it overtakes the first load. After
    // the loading ends, the extra 200 ms give a leftover request time to reach the hub, and the
    // count must still be one.
    ASSERT_TRUE(spinUntil([&] { return !first->settingsViewController()->isLoading(); }));
    spinFor(200ms);
    EXPECT_EQ(stub.requestsTo("GET", "device-choices").size(), 1u) << "the first load goes no further";
    // The pointer is kept across close() and used again afterwards, so the window must survive
    // being closed.
    QWidget* window = first->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrel Settings"));
    EXPECT_EQ(window->size(), QSize(760, 560));
    EXPECT_EQ(window->minimumSize(), QSize(640, 460));
    window->close();
    delegate->openSettings();
    EXPECT_TRUE(window->isVisible()) << "closing only hides the window";
}

TEST_F(FrameAppDelegate, SectionSwitchForgetsTheSignatureAndHidesTheNotchAtOnce)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    {
        // The scope ends the settings object, and its destructor writes the value, before the
        // settings window reads it. The notch switch therefore starts as on and the later press
        // turns it off.
        QSettings defaults;
        defaults.setValue(QStringLiteral("CorvaneMenuBarNotchEnabled"), true);
    }
    delegate->openSettings();
    // Set by hand, so the test has a visible notch without needing music to play.
    delegate->notchPlayer()->setState(NotchPlayerController::State::compact);
    // The person switches Scenes off, then the notch player.
    TavrelSettingsView* view = delegate->settingsWindowController()->settingsViewController()->settingsView();
    ASSERT_NE(view, nullptr);
    view->selectPage(TavrelSettingsPage::general);
    view->sectionSwitch(QStringLiteral("CorvaneMenuBarSectionScenes"))->accessibilityPerformPress();
    EXPECT_EQ(delegate->notchPlayer()->state(), NotchPlayerController::State::compact) << "the notch switch is still on";
    // Fetched again rather than reused, so the test does not depend on the view surviving the
    // first press.
    view = delegate->settingsWindowController()->settingsViewController()->settingsView();
    view->sectionSwitch(QStringLiteral("CorvaneMenuBarNotchEnabled"))->accessibilityPerformPress();
    {
        QSettings defaults;
        EXPECT_EQ(defaults.value(QStringLiteral("CorvaneMenuBarSectionScenes")), QVariant(false));
        EXPECT_EQ(defaults.value(QStringLiteral("CorvaneMenuBarNotchEnabled")), QVariant(false));
    }
    // No events are handled between the press and this check, so the hiding has to happen inside
    // the switch's own handler and not with the next refresh.
    EXPECT_EQ(delegate->notchPlayer()->state(), NotchPlayerController::State::hidden);
    EXPECT_FALSE(delegate->refreshCycle().lastStructureSignature().has_value());
    // The next refresh rebuilds without the scenes.
    emit delegate->menu()->aboutToShow();
    // Both conditions are needed: the signature shows that the rebuild has taken place, and the
    // missing entry that it left the scenes out.
    ASSERT_TRUE(spinUntil([&] {
        const auto lines = describeMenu(*delegate->menu());
        return delegate->refreshCycle().lastStructureSignature().has_value()
               && std::find(lines.begin(), lines.end(), "Scenes >") == lines.end();
    }));
}

TEST_F(FrameAppDelegate, UnreachableHubShowsTheOfflineMenuAndRetryRecovers)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    // The scripted failure stays in force until the scripts are cleared, so the state fetch that
    // follows the menu's opening gets the error.
    stub.script("GET", "state", hubstub::ScriptedReply::text("down", 500));
    emit delegate->menu()->aboutToShow();
    ASSERT_TRUE(spinUntil([&] { return describeMenu(*delegate->menu()).front() == "Corvane OS is not reachable (disabled)"; }));
    const auto offline = describeMenu(*delegate->menu());
    ASSERT_EQ(offline.size(), 7u) << ::testing::PrintToString(offline);
    EXPECT_EQ(offline[5], "Retry") << ::testing::PrintToString(offline);
    stub.clearScripts();
    spinFor(1100ms);  // the open menu spaces refreshes 1 s apart
    // Sends the refresh command through the builder instead of clicking the entry. The script was
    // cleared before it, so this fetch gets the normal home again.
    delegate->builder()->dispatch(MenuCommand::builtIn(MenuCommand::Type::Refresh));
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
}

TEST_F(FrameAppDelegate, AStalledHubTimesOutToTheOfflineMenuAndRetryRecovers)
{
    // A hub that drips its state one byte every 100 ms is never idle.
    hubstub::ScriptedReply drip = hubstub::ScriptedReply::envelope(hubstub::sampleHomeState());
    // Each byte restarts an idle timer, so a limit on silence would not end this reply. It takes a
    // limit on the whole request: at one byte per 100 ms, 1500 ms let through about 15 bytes.
    drip.dripInterval = 100ms;
    stub.script("GET", "state", drip);
    // Starts from the environment to keep the stub's address and token, and shortens just the
    // request limit so the test need not wait for the usual one.
    CorvaneClientConfig config = CorvaneClientConfig::fromEnvironment();
    config.requestLimit = 1500ms;
    // Replaces the delegate from SetUp, which was not launched. The new one is constructed before
    // the old one is destroyed, so for a moment both exist.
    delegate = std::make_unique<AppDelegate>(config);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return describeMenu(*delegate->menu()).front() == "Corvane OS is not reachable (disabled)"; }, 30s));
    const auto offline = describeMenu(*delegate->menu());
    ASSERT_GE(offline.size(), 2u);
    EXPECT_EQ(offline[1], "The request timed out. (disabled)");
    // A refresh still marked as running would hold up the next one, so the timeout has to clear it
    // as well as show the menu.
    EXPECT_FALSE(delegate->refreshCycle().hasRunningRefresh());

    // The road is free again: the next refresh fetches anew and the home shows.
    stub.clearScripts();
    emit delegate->menu()->aboutToShow();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }, 30s));
}

TEST_F(FrameAppDelegate, NothingRefreshesAfterShutdown)
{
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return fullMenuShown(); }));
    // Waits for the stream to be open, so that the count of zero at the end means it was closed
    // and not that it had yet to start.
    ASSERT_TRUE(spinUntil([&] { return stub.openStreams() == 1; }));
    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->isTerminating());
    EXPECT_EQ(delegate->fallbackRefreshTimer(), nullptr);
    EXPECT_EQ(delegate->notchPlayer(), nullptr);
    // Counted after the shutdown, then tried against four triggers: a forced refresh, the menu
    // opening, an appearance change and an event pushed by the hub.
    const std::size_t fetches = stub.requestsTo("GET", "state").size();
    delegate->refresh(true);
    emit delegate->menu()->aboutToShow();
    delegate->appearanceDidChange();
    stub.pushStateChanged();
    // Longer than the 1 s spacing used with an open menu, so a refresh that was merely put off
    // would show up in the count.
    spinFor(1500ms);
    EXPECT_EQ(stub.requestsTo("GET", "state").size(), fetches);
    EXPECT_TRUE(spinUntil([&] { return stub.openStreams() == 0; }, 30s));
    delegate->applicationWillTerminate();  // a second call does nothing
}

}  // namespace
}  // namespace corvane::menubar
