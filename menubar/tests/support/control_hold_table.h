// The menu as the application runs it, for the tests of controls the user
// moved: states are fetched one at a time at the refreshes the menu asks for,
// and every pass of the event loop notes what the watched control shows. A
// table of controls is run by every ending of their requests against a hub
// that applies each command before it answers or a while after.
#pragma once

#include "rows_harness.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace corvane::menubar {
class StayOpenSlider;
class CorvaneToggleSwitch;
}  // namespace corvane::menubar

namespace corvane::menubar::testing {

// What happened, in order: frames (what the watched control showed at a
// pass of the event loop), ends of requests (the refresh each asks for),
// alerts, and fetched states applied to the menu.
struct HoldEvent {
    enum class Kind { Frame, RequestEnd, Alert, StateApplied } kind;
    QString shown;  // Frame
    int fetch = 0;  // StateApplied: its fetch's number; RequestEnd: fetches started by then
};

class LiveMenu {
public:
    // APPLYDELAY: when the hub applies a command it answers with success
    // (0: before its answer). REQUESTTIMEOUT: the client's.
    LiveMenu(std::chrono::milliseconds applyDelay, const char* state,
             std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt);
    ~LiveMenu();

    // A refresh as the menu asks for one: fetches through the gate (one fetch
    // at a time, starts a while apart, one more afterwards for a refresh
    // asked for meanwhile).
    void refresh();
    // Starts a fetch now unless one runs (the periodic refresh falling
    // during a request).
    void fetchNow();
    // Watches what SHOWS tells from now on.
    void watch(std::function<QString()> shows);
    // Runs the event loop until CONDITION holds (bounded), noting frames.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until the hub has answered and applied every command, then for
    // a state fetched after that.
    void settleAll(std::chrono::milliseconds longestRequest = std::chrono::milliseconds(150));
    // What the frames showed from the first event after FROM (an index in
    // events) up to the first state fetched after the last request ended.
    std::vector<QString> heldFrames(std::size_t from = 0) const;
    // What the frames showed from the first alert up to the next state applied.
    std::vector<QString> framesAfterAlert() const;

    RowsHarness h;
    std::vector<HoldEvent> events;

private:
    void startFetch();
    void noteFrame();

    std::chrono::milliseconds applyDelay_;
    QObject context_;
    QElapsedTimer clock_;
    QTimer frames_;
    qint64 lastStart_ = 0;
    bool scheduled_ = false;
    bool fetching_ = false;
    bool again_ = false;
    int fetchesStarted_ = 0;
    std::size_t alertsSeen_ = 0;
    std::function<QString()> shows_;
    QString lastShown_;
};

// The state of a home whose one room "Den" holds the light "Lamp" (id "l1",
// with power, brightness, colour temperature and colour), then the devices
// of OTHERDEVICES (JSON objects, each after a comma).
std::string denWithLamp(const std::string& otherDevices = {});

// The controls' views.
QString onOff(const CorvaneToggleSwitch* toggle);
QString sliderValue(const StayOpenSlider* slider);
std::string framesText(const std::vector<QString>& frames);

// A drag on a slider from FROM to TO (in hundredths of its width) in STEPS
// steps, a little time between steps, and its release unless RELEASE is false
// (the alert of a failure takes the pointer first).
void drag(RowsHarness& h, StayOpenSlider* slider, double from, double to, int steps, bool release = true);

// How a request ends.
enum class Ending { Success, LateSuccess, Unsupported, Failure, Dropped, TimeOut };
const std::vector<std::pair<Ending, const char*>>& allEndings();

// One control of the table.
struct ControlCase {
    const char* name;
    const char* state;  // the hub's state
    QStringList path;   // submenus from the top
    // The control: found by object name, or the view of the row titled ROW
    // (then OBJECT, when given, names a child of it).
    const char* object;
    const char* row = nullptr;
    // One use of the control (a click, a drag).
    std::function<void(RowsHarness&, QWidget*)> act;
    std::function<QString(QWidget*)> shows;
    std::string route;
    bool unsupportedFails = false;  // the row shows an unsupported command as a failure
    // What the user does before the control can be used (e.g. opening a
    // picker), in the menu and in the fresh build compared with it.
    std::function<void(RowsHarness&, QWidget*)> prepare;
};

// The control of C in H's menu, or null.
QWidget* findControl(RowsHarness& h, const ControlCase& c);

// Runs C's control USES times in quick succession, its requests ending by
// ENDING; checks that no frame shows anything but the value of the last use
// until the first state fetched after the last request ended (a failure puts
// it back at once instead), that from then on it shows what a fresh build of
// the hub's state shows, and that its next use sends what the fresh build's
// sends.
void runControlCase(const ControlCase& c, Ending ending, int uses);

}  // namespace corvane::menubar::testing
