/*
 * Uses one menu control against a stub hub, samples what it shows while requests and state fetches
 * overlap, and checks the result. The live menu keeps one ordered record of request ends, applied
 * states, alerts and frames, with fetches numbered in the order they start. The checks cut windows
 * of frames out of that record, so the order in which events are pushed matters. A case ends by
 * comparing the control, and the command its next use sends, with a menu built fresh from the
 * hub's final state.
 */
#include "control_hold_table.h"

#include "widgets/stay_open_slider.h"
#include "widgets/toggle_switch.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::menubar::testing {

using namespace std::chrono_literals;
using hubstub::ScriptedReply;

namespace {

// Fetches start at least this far apart (the application's gate, shortened).
constexpr qint64 kFetchGapMs = 250;

}  // namespace

// The argument is pasted straight after the lamp's closing brace, so it must be empty or begin
// with a comma to keep the JSON valid.
std::string denWithLamp(const std::string& otherDevices)
{
    return R"({
  "rooms": [{"id": "den", "name": "Den", "devices": [
      {"id": "l1", "name": "Lamp", "kind": "light", "power": {"isOn": true},
       "commands": {"primary": [{"key": "turn_on"}, {"key": "turn_off"}]},
       "brightness": {"value": 60, "command": "set_brightness"},
       "colorTemperature": {"value": 300, "min": 153, "max": 500, "command": "set_ct"},
       "color": {"hue": 30, "saturation": 50, "command": "set_color"}}
)" + otherDevices + "]}]}";
}

LiveMenu::LiveMenu(std::chrono::milliseconds applyDelay, const char* state,
                   std::optional<std::chrono::milliseconds> requestTimeout)
    : h(requestTimeout), applyDelay_(applyDelay)
{
    h.stub.setState(nlohmann::json::parse(state));
    h.stub.applyCommands(applyDelay);
    h.build(state);
    h.onRefresh = [this] {
        // Stamped before refresh() is asked for a new fetch: a state numbered above this stamp was
        // fetched after the request ended, while one at or below it may be stale.
        events.push_back({HoldEvent::Kind::RequestEnd, {}, fetchesStarted_});
        refresh();
    };
    clock_.start();
    // An interval of 0 fires whenever the event loop has nothing else pending, so short-lived
    // values are sampled too.
    frames_.setInterval(0);
    QObject::connect(&frames_, &QTimer::timeout, [this] { noteFrame(); });
    frames_.start();
}

LiveMenu::~LiveMenu()
{
    // The timer and the hook both call into this object, so they are silenced before its members
    // are destroyed.
    frames_.stop();
    h.onRefresh = nullptr;
}

void LiveMenu::refresh()
{
    // Calls made while a fetch is waiting or under way merge into a single follow-up, which
    // startFetch() asks for when its reply is in.
    if (fetching_ || scheduled_) {
        again_ = true;
        return;
    }
    scheduled_ = true;
    // With the last start at 1000 ms and the clock at 1100, the wait is 1000 + 250 - 1100 = 150
    // ms; from 1250 on it is 0.
    const qint64 wait = std::max<qint64>(0, lastStart_ + kFetchGapMs - clock_.elapsed());
    QTimer::singleShot(int(wait), &context_, [this] {
        scheduled_ = false;
        startFetch();
    });
}

// Skips the gap between fetches. While a fetch is under way it does nothing, and it does not ask
// for a follow-up either.
void LiveMenu::fetchNow()
{
    if (!fetching_) {
        startFetch();
    }
}

void LiveMenu::startFetch()
{
    fetching_ = true;
    lastStart_ = clock_.elapsed();
    const int number = ++fetchesStarted_;
    h.client->fetchState(&context_, [this, number](HubResult<StateDocument> result) {
        fetching_ = false;
        if (result.ok()) {
            // As the application's refresh: playback first, then the rest.
            h.builder->updatePlayback(result.value());
            h.builder->updateSwitches(result.value());
            // Pushed after the widgets are updated but before the frame is noted, so the frame
            // showing the new state falls behind this event and outside the window that it closes.
            events.push_back({HoldEvent::Kind::StateApplied, {}, number});
            noteFrame();
        }
        // Runs after a failed fetch as well, so a merged request is not lost. The flag is cleared
        // first because refresh() may set it again.
        if (std::exchange(again_, false)) {
            refresh();
        }
    });
}

void LiveMenu::watch(std::function<QString()> shows)
{
    // The record starts over here, and alerts raised earlier count as seen, so only what follows
    // is judged.
    shows_ = std::move(shows);
    events.clear();
    alertsSeen_ = h.alerts->alerts().size();
    noteFrame();
}

void LiveMenu::noteFrame()
{
    if (!shows_) return;
    // The alert goes in ahead of the frame noted in the same pass, which makes that frame the
    // first one after the alert. Several new alerts in one pass give one event.
    if (const std::size_t alerts = h.alerts->alerts().size(); alerts > alertsSeen_) {
        alertsSeen_ = alerts;
        events.push_back({HoldEvent::Kind::Alert, {}, 0});
    }
    const QString shown = shows_();
    // An unchanged value is recorded again when another kind of event came last, so a window
    // opened by that event still has a frame to check.
    if (lastShown_ != shown || events.empty() || events.back().kind != HoldEvent::Kind::Frame) {
        events.push_back({HoldEvent::Kind::Frame, shown, 0});
        lastShown_ = shown;
    }
}

bool LiveMenu::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        h.settle(5ms);
    }
    return true;
}

void LiveMenu::settleAll(std::chrono::milliseconds longestRequest)
{
    h.settle(longestRequest + applyDelay_ + 300ms);
    // A fetch already started may carry a state from before the command took effect. If 3 have
    // started by now, only the state of number 4 or later ends the wait.
    const int after = fetchesStarted_;
    refresh();
    waitFor([&] {
        for (const HoldEvent& e : events) {
            if (e.kind == HoldEvent::Kind::StateApplied && e.fetch > after) return true;
        }
        return false;
    });
}

// Frames from the given index up to the first state fetched after the last request ended. With a
// last stamp of 2, applying state 2 is passed over and state 3 closes the window. If no request
// has ended, the frames run to the end of the record.
std::vector<QString> LiveMenu::heldFrames(std::size_t from) const
{
    int lastEnd = -1;
    for (const HoldEvent& e : events) {
        if (e.kind == HoldEvent::Kind::RequestEnd) lastEnd = e.fetch;
    }
    std::vector<QString> shown;
    for (std::size_t i = from; i < events.size(); ++i) {
        const HoldEvent& e = events[i];
        if (e.kind == HoldEvent::Kind::StateApplied && lastEnd >= 0 && e.fetch > lastEnd) break;
        if (e.kind == HoldEvent::Kind::Frame) shown.push_back(e.shown);
    }
    return shown;
}

// Starts at the first alert and stops at the next applied state, whichever fetch brought it.
// Without an alert the result is empty.
std::vector<QString> LiveMenu::framesAfterAlert() const
{
    std::vector<QString> shown;
    bool alerted = false;
    for (const HoldEvent& e : events) {
        if (e.kind == HoldEvent::Kind::Alert) alerted = true;
        if (!alerted) continue;
        if (e.kind == HoldEvent::Kind::StateApplied) break;
        if (e.kind == HoldEvent::Kind::Frame) shown.push_back(e.shown);
    }
    return shown;
}

QString onOff(const CorvaneToggleSwitch* toggle)
{
    return toggle == nullptr ? QStringLiteral("gone") : toggle->isOn() ? QStringLiteral("on") : QStringLiteral("off");
}

QString sliderValue(const StayOpenSlider* slider)
{
    if (slider == nullptr) return QStringLiteral("gone");
    // In hundredths of the range, as the drags give it.
    const double span = slider->maxValue() - slider->minValue();
    // A range of no width gives 0 instead of a division by zero. A value of 300 between 153 and
    // 500 gives 14700 / 347, about 42.4, and is shown as 42.
    const double share = span > 0 ? (slider->doubleValue() - slider->minValue()) * 100 / span : 0;
    return QString::number(std::lround(share));
}

std::string framesText(const std::vector<QString>& frames)
{
    return QStringList(frames.begin(), frames.end()).join(u' ').toStdString();
}

void drag(RowsHarness& h, StayOpenSlider* slider, double from, double to, int steps, bool release)
{
    // Leaves 4 pixels free at each end: in a slider 208 wide, a share of 50 lies at 4 + 200 * 50 /
    // 100 = 104.
    auto x = [slider](double share) { return 4 + (slider->width() - 8) * share / 100.0; };
    const double y = slider->height() / 2.0;
    mousePress(slider, QPointF(x(from), y));
    // Going from 20 to 80 in 3 steps moves to 40, 60 and 80, so the last move already reaches the
    // target before any release.
    for (int i = 1; i <= steps; ++i) {
        h.settle(15ms);
        mouseMove(slider, QPointF(x(from + (to - from) * i / steps), y));
    }
    h.settle(15ms);
    if (release) mouseRelease(slider, QPointF(x(to), y));
}

const std::vector<std::pair<Ending, const char*>>& allEndings()
{
    static const std::vector<std::pair<Ending, const char*>> endings{
        {Ending::Success, "success"},   {Ending::LateSuccess, "late success"},
        {Ending::Unsupported, "unsupported"}, {Ending::Failure, "failure"},
        {Ending::Dropped, "dropped connection"}, {Ending::TimeOut, "time-out"}};
    return endings;
}

QWidget* findControl(RowsHarness& h, const ControlCase& c)
{
    QMenu* menu = h.menu.get();
    for (const QString& title : c.path) {
        // A missing submenu makes the rest of the walk null, and the caller gets null.
        menu = menu != nullptr ? h.submenu(*menu, title) : nullptr;
    }
    if (menu == nullptr) return nullptr;
    if (c.row != nullptr) {
        QWidget* view = h.rowView(*menu, QString::fromUtf8(c.row));
        // A case that names a row but no object means the row's view itself.
        if (view == nullptr || c.object == nullptr || *c.object == 0) return view;
        return view->findChild<QWidget*>(QString::fromLatin1(c.object));
    }
    return menu->findChild<QWidget*>(QString::fromLatin1(c.object));
}

namespace {

ScriptedReply replyFor(Ending ending)
{
    ScriptedReply reply = ScriptedReply::envelope(nullptr, true, "ok");
    switch (ending) {
    // Both get the same reply; they differ in the apply delay that runControlCase gives the stub.
    case Ending::Success:
    case Ending::LateSuccess:
        break;
    case Ending::Unsupported:
        reply = ScriptedReply::envelope(nullptr, false, "Unknown command: x");
        break;
    case Ending::Failure:
        reply = ScriptedReply::envelope(nullptr, false, "boom");
        reply.status = 500;
        break;
    case Ending::Dropped:
        reply.dropConnection = true;
        break;
    case Ending::TimeOut:
        // Far beyond the client's time-out: the hub has applied it, but the
        // menu never hears.
        reply.delay = 3000ms;
        // Returning here keeps the long delay, which the assignment below the switch would
        // overwrite.
        return reply;
    }
    reply.delay = 150ms;
    return reply;
}

// The route and body of the command sent by one more use of C's control.
nlohmann::json nextUse(RowsHarness& h, const ControlCase& c)
{
    auto posts = [&h] {
        std::vector<hubstub::RecordedRequest> sent;
        for (const auto& request : h.stub.requests()) {
            if (request.method == "POST") sent.push_back(request);
        }
        return sent;
    };
    const std::size_t before = posts().size();
    QWidget* control = findControl(h, c);
    // Problems come back as a plain JSON string, which cannot equal an object with a route and a
    // body.
    if (control == nullptr) return "no control";
    c.act(h, control);
    QElapsedTimer timer;
    timer.start();
    while (posts().size() <= before) {
        if (timer.elapsed() > 10000) return "nothing sent";
        h.settle(std::chrono::milliseconds(10));
    }
    // The count taken before the use is also the index of the first command sent after it.
    const hubstub::RecordedRequest sent = posts()[before];
    return {{"route", sent.route}, {"body", sent.json()}};
}

}  // namespace

void runControlCase(const ControlCase& c, Ending ending, int uses)
{
    const std::chrono::milliseconds applyDelay = ending == Ending::LateSuccess ? 400ms : 0ms;
    const bool timeOut = ending == Ending::TimeOut;
    LiveMenu live(applyDelay, c.state, timeOut ? std::optional(1000ms) : std::nullopt);
    live.h.stub.script("POST", c.route, replyFor(ending));
    const bool hubApplies = ending == Ending::Success || ending == Ending::LateSuccess || timeOut;
    // The pointer turns null by itself when a redraw deletes the widget, which is the cue to look
    // the control up again.
    QPointer<QWidget> control = findControl(live.h, c);
    ASSERT_NE(control, nullptr);
    if (c.prepare) c.prepare(live.h, control);
    const QString before = c.shows(control);
    live.watch([&] {
        // A row drawn anew has a control of its own.
        if (!control) control = findControl(live.h, c);
        return control ? c.shows(control) : QStringLiteral("gone");
    });
    // Something else changes at the hub meanwhile: the devices of the states
    // fetched during the requests differ from those the menu was built from.
    nlohmann::json changed = live.h.stub.state();
    for (auto& room : changed["rooms"]) {
        for (auto& device : room["devices"]) device["lastSeen"] = "now";
    }
    live.h.stub.setState(changed);
    for (int use = 0; use < uses; ++use) {
        // Shorter than the 150 ms reply, so the next use comes while the previous request is still
        // unanswered.
        if (use > 0) live.h.settle(120ms);
        ASSERT_TRUE(control);
        c.act(live.h, control);
        // The periodic refresh falls during the request: its state is stale.
        if (use == 0) {
            live.fetchNow();
        }
    }
    // (A click's command runs from the event loop.)
    live.h.settle(30ms);
    // Frames before this index may still show the value from before the last use, so the held
    // window starts here.
    const std::size_t lastUse = live.events.size();
    const QString given = control ? c.shows(control) : QStringLiteral("gone");
    // Only for a single use: two clicks on a switch bring it back to where it began.
    if (uses == 1) {
        ASSERT_NE(given.toStdString(), before.toStdString());
    }
    ASSERT_TRUE(live.h.waitForRequests("POST", c.route, 1));
    live.settleAll(timeOut ? 3000ms : 150ms);

    const bool failed = ending == Ending::Failure || ending == Ending::Dropped || timeOut
                        || (ending == Ending::Unsupported && c.unsupportedFails);
    if (failed) {
        EXPECT_FALSE(live.h.alerts->alerts().empty());
        // (A hub that applied the command before the time-out shows its value.)
        if (uses == 1 && !hubApplies) {
            const std::vector<QString> frames = live.framesAfterAlert();
            for (const QString& shown : frames) {
                EXPECT_EQ(shown.toStdString(), before.toStdString()) << "a failure puts it back at once; frames from the alert on: "
                                         << framesText(frames);
            }
        }
    } else {
        const std::vector<QString> held = live.heldFrames(lastUse);
        for (const QString& shown : held) {
            EXPECT_EQ(shown.toStdString(), given.toStdString()) << "frames after the last use until the hub's state: " << framesText(held);
        }
    }

    // From the hub's state on, the control is as a fresh build of it makes it.
    RowsHarness fresh;
    const std::string hubState = live.h.stub.state().dump();
    fresh.stub.setState(live.h.stub.state());
    fresh.build(hubState.c_str());
    QWidget* freshControl = findControl(fresh, c);
    ASSERT_NE(freshControl, nullptr);
    // Both controls need the same preparation for their values to be comparable.
    if (c.prepare) c.prepare(fresh, freshControl);
    if (!control) control = findControl(live.h, c);
    ASSERT_TRUE(control);
    EXPECT_EQ(c.shows(control).toStdString(), c.shows(freshControl).toStdString()) << "the hub's state: " << hubState;
    // Otherwise the scripted ending could answer the next use too. That use shows whether the
    // control also holds the right state inside: a switch drawn on but taken for off would send a
    // different command.
    live.h.stub.clearScripts();
    EXPECT_EQ(nextUse(live.h, c), nextUse(fresh, c)) << "the next use; the hub's state: " << hubState;
}

}  // namespace corvane::menubar::testing
