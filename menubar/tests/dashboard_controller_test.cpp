// The dashboard panel's controller against a recording fake client and a
// hand-moved clock: only the newest fetch renders, pending and failed item
// rows, device commands with strict ids, the stream's held-back refreshes,
// renders waiting for a held slider, the search field keeping its focus, and
// nothing touched once the panel is gone.
#include "dashboard/dashboard_view_controller.h"
#include "frame_menu_text.h"
#include "hub_manual_clock.h"
#include "music/local_audio_player.h"
#include "platform/alerts.h"
#include "rows_harness.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_slider.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::json;

// Records every call; completions wait until the test answers them, and (like
// the real client) are dropped once their context object is gone.
class RecordingClient : public DashboardClient {
public:
    // One recorded request. A fetch fills the fetched slot and the other requests fill done, so a
    // call with both slots empty has been answered. The context is a QPointer, which turns null by
    // itself when the object that asked is destroyed.
    struct Call {
        std::string what;  // "fetch", "run id", "command id/cmd", "music action", "transfer a>b"
        QJsonObject payload;
        QPointer<QObject> context;
        HubCompletion<StateDocument> fetched;
        HubCompletion<void> done;
    };

    // Lives as long as the panel keeps the stream open. Its destructor writes to the owning client
    // and drops the stored callback, so the client has to outlive it, and a second stream opened
    // before the first is closed would lose its callback when the first goes.
    class Stream : public DashboardStateStream {
    public:
        explicit Stream(RecordingClient& owner) : owner_(owner) { ++owner_.openStreams; }
        ~Stream() override { --owner_.openStreams; owner_.onInvalidate = nullptr; }

    private:
        RecordingClient& owner_;
    };

    QUrl baseURL() const override { return QUrl(QStringLiteral("http://127.0.0.1:9/api/")); }
    HubRequest fetchState(QObject* context, HubCompletion<StateDocument> done) override
    {
        // Nothing is answered here. The completion is parked in the list and the request handed
        // back is a default one, so a test decides through answer() when, and in which order,
        // replies arrive.
        calls.push_back({"fetch", {}, context, std::move(done), {}});
        return {};
    }
    HubRequest runItem(const QString& id, std::optional<bool> desired, QObject* context,
                       HubCompletion<void> done) override
    {
        // The wanted state becomes part of the description: false for lamp.toggle gives "run
        // lamp.toggle off", while a run without a wanted state, such as a scene, gives just "run
        // scene.evening".
        std::string what = "run " + id.toStdString();
        if (desired) {
            what += *desired ? " on" : " off";
        }
        calls.push_back({what, {}, context, {}, std::move(done)});
        return {};
    }
    HubRequest runCommand(const QString& deviceId, const QString& command, const QJsonObject& payload,
                          QObject* context, HubCompletion<void> done) override
    {
        calls.push_back({"command " + deviceId.toStdString() + "/" + command.toStdString(), payload, context, {},
                         std::move(done)});
        return {};
    }
    // The unnamed object argument is not recorded, so tests can check the action and its payload
    // but not where the command was aimed.
    HubRequest runMusicCommand(const QString& action, const QJsonObject&, const QJsonObject& payload,
                               QObject* context, HubCompletion<void> done) override
    {
        calls.push_back({"music " + action.toStdString(), payload, context, {}, std::move(done)});
        return {};
    }
    HubRequest runMusicTransfer(const QJsonObject& source, const QJsonObject& target, QObject* context,
                                HubCompletion<void> done) override
    {
        calls.push_back({"transfer " + string(source.value(u"id")).toStdString() + ">"
                             + string(target.value(u"id")).toStdString(),
                         {}, context, {}, std::move(done)});
        return {};
    }
    std::unique_ptr<DashboardStateStream> openStateStream(std::function<void()> callback) override
    {
        // Stored on the client rather than in the stream, so a test can play the hub by calling
        // onInvalidate directly. It is null before a stream is opened and again after one is
        // closed.
        onInvalidate = std::move(callback);
        return std::make_unique<Stream>(*this);
    }

    std::vector<std::string> whats() const
    {
        std::vector<std::string> list;
        for (const Call& call : calls) {
            list.push_back(call.what);
        }
        return list;
    }
    // Answers the oldest call still open whose description starts with WHAT
    // (the newest one with NEWEST).
    void answer(const std::string& what, std::optional<HubError> error = std::nullopt,
                const StateDocument& state = {}, bool newest = false)
    {
        // Pointers into the calls vector stay valid only until something is appended to it. A
        // completion may start a new request and so append, which is why the loop returns straight
        // after running one.
        std::vector<Call*> order;
        for (Call& call : calls) {
            order.push_back(&call);
        }
        if (newest) {
            std::reverse(order.begin(), order.end());
        }
        for (Call* open : order) {
            Call& call = *open;
            // The text is a prefix, so "transfer" finds a transfer between any two players. Calls
            // whose slots are both empty were answered earlier and are passed over.
            if (call.what.rfind(what, 0) != 0 || (!call.fetched && !call.done)) {
                continue;
            }
            // Both slots are emptied before a completion runs. That marks the call as answered,
            // and the local copies stay usable if the completion appends to the vector and moves
            // its elements.
            auto fetched = std::exchange(call.fetched, {});
            auto done = std::exchange(call.done, {});
            if (!call.context) {
                return;  // its owner is gone: never called
            }
            if (fetched) {
                // An error takes precedence: when one is given, the state argument is ignored.
                fetched(error ? HubResult<StateDocument>(*error) : HubResult<StateDocument>(state));
            } else {
                done(error ? HubResult<void>(*error) : HubResult<void>());
            }
            return;
        }
        ADD_FAILURE() << "no open call " << what;
    }
    int count(const std::string& what) const
    {
        // Counts by prefix and includes calls already answered, so "command" covers the commands
        // of all devices and the result does not shrink during a test.
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const Call& c) { return c.what.rfind(what, 0) == 0; }));
    }

    // Calls are appended and not removed, so the last element is the latest request and the order
    // is the order of sending.
    std::vector<Call> calls;
    std::function<void()> onInvalidate;
    int openStreams = 0;
};

// The lamp has a proper id and a toggle item. The ghost's device id is null and its item ids are
// an object and an array, so none of them is a usable string. The single scene is what makes the
// tab read "Automations 1".
const char* kHome = R"({
  "rooms": [{"name": "Den", "devices": [
    {"id": "light.lamp", "name": "Lamp", "kind": "light", "power": {"isOn": true, "toggleItemId": "lamp.toggle"},
     "brightness": {"value": 10, "command": "set_brightness"}},
    {"id": null, "name": "Ghost", "kind": "light", "power": {"isOn": false, "onItemId": {}, "offItemId": []},
     "brightness": {"value": 5, "command": "set_brightness"}}]}],
  "programScenes": [{"id": "scene.evening", "label": "Evening", "builderType": "scene"}]
})";

HubError hubSaid(const char* text)
{
    return HubError::menuBar(MenuBarErrorCode::HubRefused, QString::fromUtf8(text));
}

class DashboardController : public ::testing::Test {
protected:
    void SetUp() override { panel = std::make_unique<DashboardViewController>(client, clock, [] {}, [] {}, [] {}); }

    // Lets deletions and queued calls run.
    static void settle()
    {
        // processEvents() does not by itself carry out deleteLater(), so the deferred deletions
        // are sent explicitly. The last pass runs whatever those deletions queued. Without this,
        // widgets replaced by a render could still be found by the lookups below.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Adds one fetch to the count on each use. The reply goes to the oldest open fetch, so one
    // left open earlier would take it in place of the fetch started here.
    void loadHome(const char* state = kHome)
    {
        panel->refreshState();
        client.answer("fetch", std::nullopt, json(state));
        settle();
    }

    // Visibility is judged relative to the panel, so this works in tests that do not show the
    // window. Returns null when nothing matches. A render can replace the widgets, so look a
    // control up again after each step instead of keeping the pointer.
    template <typename T>
    T* find(const QString& accessibleName)
    {
        for (T* widget : panel->findChildren<T*>()) {
            if (widget->accessibleName() == accessibleName && widget->isVisibleTo(panel.get())) {
                return widget;
            }
        }
        return nullptr;
    }
    std::vector<QString> visibleTexts()
    {
        std::vector<QString> texts;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->isVisibleTo(panel.get())) {
                // Compares the fullText property and not the label's own text. A label without
                // that property yields an empty string.
                texts.push_back(label->property("fullText").toString());
            }
        }
        return texts;
    }
    bool shows(const QString& text)
    {
        const auto texts = visibleTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Members are destroyed in reverse order, so the panel, declared last, goes first. Its stream
    // writes to the client on closing, which therefore must still exist.
    RecordingClient client;
    testing::ManualClock clock;
    ScopedAlertRecorder alerts;
    std::unique_ptr<DashboardViewController> panel;
};

TEST_F(DashboardController, OnlyTheNewestFetchRenders)
{
    EXPECT_TRUE(shows("Loading Corvane OS..."));
    // Each rendered state goes to the local player first. A stream address it
    // will not open (not http) is only remembered, so nothing plays here.
    auto home = [](const char* room, const char* stream) {
        // QJsonObject values come out as copies, so the edited player has to be put back into the
        // music object, and that into the state, or the stream address would be lost.
        QJsonObject state = json(R"({"musicPlayer": {"available": true, "activePlayer":
            {"id": "local", "targetId": "corvane_local_player", "targetType": "built_in_player",
             "playback": "playing"}}})");
        QJsonObject music = state.value(u"musicPlayer").toObject();
        QJsonObject active = music.value(u"activePlayer").toObject();
        active.insert(u"streamUrl", QString::fromLatin1(stream));
        music.insert(u"activePlayer", active);
        state.insert(u"musicPlayer", music);
        state.insert(u"rooms", QJsonArray{QJsonObject{{"name", QString::fromLatin1(room)}, {"devices", QJsonArray{}}}});
        return state;
    };
    // Both fetches are open before either is answered, which lets the second be answered first.
    panel->refreshState();
    panel->refreshState();
    ASSERT_EQ(client.count("fetch"), 2);

    client.answer("fetch", std::nullopt, home("Second", "file:///second.wav"), true);
    settle();
    EXPECT_TRUE(shows("Second"));
    EXPECT_EQ(LocalAudioPlayer::shared().currentStreamUrl(), QStringLiteral("file:///second.wav"));
    // The first fetch answers late and changes nothing.
    client.answer("fetch", std::nullopt, home("First", "file:///first.wav"));
    settle();
    EXPECT_TRUE(shows("Second"));
    EXPECT_FALSE(shows("First"));
    // The late reply is dropped before it reaches the player as well as before it reaches the
    // rows: the address is still that of the second state.
    EXPECT_EQ(LocalAudioPlayer::shared().currentStreamUrl(), QStringLiteral("file:///second.wav"));
    EXPECT_FALSE(LocalAudioPlayer::shared().hasPlayer());
    // The player is shared by the whole process, so it is stopped here to keep this test's stream
    // from reaching later ones.
    LocalAudioPlayer::shared().stop();

    // A failed newest fetch shows the message and keeps the state; a cancelled one changes nothing.
    panel->refreshState();
    client.answer("fetch", HubError::cancelled());
    settle();
    EXPECT_TRUE(shows("Second"));
    panel->refreshState();
    client.answer("fetch", HubError(kUrlErrorDomain, 1, QStringLiteral("Connection refused")));
    settle();
    EXPECT_TRUE(shows("Corvane OS is not reachable"));
    EXPECT_TRUE(shows("Connection refused"));
    // While the message is up there is no row list at all, yet the last good state is still held,
    // as the room name read from it shows.
    EXPECT_EQ(panel->rowList(), nullptr);
    EXPECT_EQ(string(array(panel->state().value(u"rooms")).value(0).value(u"name")), "Second");
    EXPECT_TRUE(alerts.alerts().isEmpty());
}

TEST_F(DashboardController, ItemRunsArePendingThenFailedUntilRunAgain)
{
    loadHome();
    find<QAbstractButton>("Automations 1")->click();
    settle();
    QAbstractButton* run = find<QAbstractButton>("Run Evening scene");
    ASSERT_NE(run, nullptr);
    // The click makes the row pending and renders it again, so the button is looked up afresh
    // below and not through this pointer.
    run->click();
    settle();
    EXPECT_EQ(client.count("run scene.evening"), 1);
    EXPECT_TRUE(shows("Running..."));
    ASSERT_NE(find<QAbstractButton>("Run Evening scene"), nullptr);
    EXPECT_FALSE(find<QAbstractButton>("Run Evening scene")->isEnabled());

    client.answer("run scene.evening", hubSaid("Scene engine busy"));
    settle();
    EXPECT_TRUE(shows("Failed"));
    EXPECT_TRUE(find<QAbstractButton>("Run Evening scene")->isEnabled());
    EXPECT_EQ(client.count("fetch"), 1);  // no refresh after a failure
    settle();
    ASSERT_EQ(alerts.alerts().size(), 1);
    EXPECT_EQ(alerts.alerts()[0].title, "Command failed");
    EXPECT_EQ(alerts.alerts()[0].detail, "Scene engine busy");

    // The failed mark lasts across a refresh, and goes with the next run's success.
    loadHome();
    // This reload is the second fetch, and the successful run below causes the third. The failed
    // run added none, which gives the count of 3.
    EXPECT_TRUE(shows("Failed"));
    find<QAbstractButton>("Run Evening scene")->click();
    settle();
    // The mark is off the row as soon as the new run starts, before the hub has answered it.
    EXPECT_FALSE(shows("Failed"));
    client.answer("run scene.evening");
    settle();
    EXPECT_EQ(client.count("fetch"), 3);
    EXPECT_TRUE(panel->marks().failedControlMessages.empty());
    EXPECT_TRUE(panel->marks().pendingControlIds.isEmpty());
}

TEST_F(DashboardController, AlertsCutLongHubTextsToAReadableLength)
{
    loadHome();
    find<QAbstractButton>("Automations 1")->click();
    settle();
    find<QAbstractButton>("Run Evening scene")->click();
    settle();
    const QString endless = QString(5000, QLatin1Char('x'));
    client.answer("run scene.evening", hubSaid(endless.toUtf8().constData()));
    settle();
    ASSERT_EQ(alerts.alerts().size(), 1);
    const QString detail = alerts.alerts()[0].detail;
    // The ellipsis counts towards the limit: 5000 characters are cut so that the text and the
    // closing mark together are exactly kMaxAlertDetailLength long.
    EXPECT_EQ(detail.size(), kMaxAlertDetailLength);
    EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
    EXPECT_TRUE(detail.startsWith(QStringLiteral("xxxx")));
    // The row keeps the whole text as its failure mark.
    EXPECT_EQ(panel->marks().failedControlMessages.at("scene.evening"), endless);
}

TEST_F(DashboardController, SwitchesWithoutIdsSendNothingAndSnapBack)
{
    loadHome();
    auto* lamp = find<CorvaneToggleSwitch>("Lamp power");
    auto* ghost = find<CorvaneToggleSwitch>("Ghost power");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(ghost, nullptr);
    // The ghost is off, so the click asks for on. With no string id to send, the switch must be
    // back at off straight away, without waiting for an answer.
    testing::mouseClickCentre(ghost);
    EXPECT_FALSE(ghost->isOn());
    testing::mouseClickCentre(lamp);
    settle();
    // The complete list of calls is compared, which also proves that the ghost sent nothing. The
    // lamp was on, so its click asks for off.
    EXPECT_EQ(client.whats(), (std::vector<std::string>{"fetch", "run lamp.toggle off"}));
    // The lamp's run has not been answered, so its switch stays disabled as pending.
    EXPECT_FALSE(find<CorvaneToggleSwitch>("Lamp power")->isEnabled());
}

TEST_F(DashboardController, SlidersSendOnReleaseAndHoldBackRendersAndTheStream)
{
    // Showing the panel is what opens the stream, and hiding it at the end closes it. Without this
    // call onInvalidate would be null when the test uses it.
    panel->show();
    ASSERT_EQ(client.openStreams, 1);
    loadHome();
    auto* slider = find<StayOpenSlider>("Lamp Brightness");
    ASSERT_NE(slider, nullptr);
    const int renders = panel->renderCount();

    // A new state while the hand holds the slider waits for the release.
    testing::mousePress(slider, QPointF(slider->width() * 0.1, slider->height() / 2.0));
    panel->refreshState();
    client.answer("fetch", std::nullopt, json(kHome));
    settle();
    // The reply has arrived, but rendering now would replace the slider under the pointer, so the
    // count must not move.
    EXPECT_EQ(panel->renderCount(), renders);
    testing::mouseMove(slider, QPointF(slider->width() * 0.55, slider->height() / 2.0));
    EXPECT_EQ(client.count("command"), 0);
    testing::mouseRelease(slider, QPointF(slider->width() * 0.55, slider->height() / 2.0));
    settle();
    // Exactly one render follows the release: the state held back and the slider's own change
    // share it.
    EXPECT_EQ(panel->renderCount(), renders + 1);
    ASSERT_EQ(client.count("command light.lamp/set_brightness"), 1);
    const QJsonObject payload = client.calls.back().payload;
    const double sent = payload.value(u"brightness").toDouble();
    // The same whole number goes out under three keys. It must be above the starting value of 10,
    // since the handle was dragged to just past the middle.
    EXPECT_EQ(payload, (QJsonObject{{"brightness", sent}, {"level", sent}, {"value", sent}}));
    EXPECT_EQ(sent, std::round(sent));
    EXPECT_GT(sent, 10);

    // The stream's invalidations wait until 0.8 s after the change, each with its own refresh.
    const int fetches = client.count("fetch");
    // The steps add up to the edge of the wait: 300 + 499 = 799 ms still sends nothing, and 1 ms
    // more makes 800 and releases the three refreshes together. The next invalidation is past the
    // wait and fetches at once.
    clock.advance(300ms);
    client.onInvalidate();
    client.onInvalidate();
    client.onInvalidate();
    EXPECT_EQ(client.count("fetch"), fetches);
    clock.advance(499ms);
    EXPECT_EQ(client.count("fetch"), fetches);
    clock.advance(1ms);
    EXPECT_EQ(client.count("fetch"), fetches + 3);
    client.onInvalidate();
    EXPECT_EQ(client.count("fetch"), fetches + 4);

    // A device command's success refreshes at once; its failure alerts.
    client.answer("command light.lamp/set_brightness", hubSaid("Bulb not reachable"));
    settle();
    ASSERT_EQ(alerts.alerts().size(), 1);
    EXPECT_EQ(alerts.alerts()[0].title, "Corvane OS is not reachable");

    panel->hide();
    EXPECT_EQ(client.openStreams, 0);
}

TEST_F(DashboardController, DeviceCommandsNeedAnId)
{
    loadHome();
    auto* ghost = find<StayOpenSlider>("Ghost Brightness");
    ASSERT_EQ(ghost, nullptr);  // off: no brightness row
    // Now the ghost is on, so its brightness row exists, but its id is an object and not a string,
    // so there is still no device to address.
    loadHome(R"({"rooms": [{"name": "Den", "devices": [
        {"id": {"x": 1}, "name": "Ghost", "kind": "light", "power": {"isOn": true},
         "brightness": {"value": 5, "command": "set_brightness"}}]}]})");
    ghost = find<StayOpenSlider>("Ghost Brightness");
    ASSERT_NE(ghost, nullptr);
    // The drag ends near the right edge, far from 5. Since no command goes out, a new render is
    // what puts the handle back, and the slider is looked up again to read it.
    const int renders = panel->renderCount();
    testing::mousePress(ghost, QPointF(2, ghost->height() / 2.0));
    testing::mouseRelease(ghost, QPointF(ghost->width() - 2, ghost->height() / 2.0));
    settle();
    EXPECT_EQ(client.count("command"), 0);
    EXPECT_GT(panel->renderCount(), renders);  // the slider goes back to the hub's value
    EXPECT_DOUBLE_EQ(find<StayOpenSlider>("Ghost Brightness")->doubleValue(), 5);
}

TEST_F(DashboardController, TypingKeepsTheSearchFieldsFocusAndFilters)
{
    panel->show();
    panel->activateWindow();
    // A widget has keyboard focus only in the active window, so the focus checks below would fail
    // if typing began before the window was active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    loadHome(R"({"rooms": [{"name": "Den", "devices": [{"id": "a", "name": "Lamp"}]},
                           {"name": "Kitchen", "devices": [{"id": "b", "name": "Kettle"}]}]})");
    QLineEdit* field = panel->searchField();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    for (const char* key : {"k", "e", "t"}) {
        // The field is fetched anew for each key because the previous keystroke replaced it.
        // Checking focus before sending shows that the replacement took it over.
        QLineEdit* current = panel->searchField();
        ASSERT_TRUE(current->hasFocus());
        // The key code is 0 and the character travels as the event's text, which is what a line
        // edit inserts.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
        QApplication::sendEvent(current, &press);
        settle();
    }
    EXPECT_NE(panel->searchField(), field);  // every keystroke renders a new field
    EXPECT_TRUE(panel->searchField()->hasFocus());
    EXPECT_EQ(panel->searchField()->text(), "ket");
    EXPECT_EQ(panel->searchField()->cursorPosition(), 3);
    EXPECT_EQ(panel->searchQuery(), "ket");
    // The query matches the device: "ket" is in "Kettle" but not in "Kitchen". The room is shown
    // for the sake of its device, while Den has only "Lamp" and disappears.
    EXPECT_TRUE(shows("Kitchen"));
    EXPECT_FALSE(shows("Den"));

    // The tab changes, the query stays.
    find<QAbstractButton>("Automations 0")->click();
    settle();
    EXPECT_EQ(panel->selectedTab(), "programs");
    EXPECT_EQ(panel->searchField()->text(), "ket");
    EXPECT_EQ(panel->searchField()->placeholderText(), "Search flows and scenes");
    EXPECT_TRUE(shows("No flows or scenes"));
}

// Three players, hence the tab "Music 3". The first is the active one, and the last has a null id
// to stand for an output that cannot be remembered as a choice.
const char* kMusicHome = R"({"musicPlayer": {"available": true,
  "activePlayer": {"id": "p1", "label": "Den", "title": "Song", "playback": "paused", "volume": 30,
                   "targetType": "speaker", "targetId": "den"},
  "players": [{"id": "p1", "label": "Den", "playback": "paused", "targetType": "speaker", "targetId": "den"},
              {"id": "p2", "label": "Kitchen", "playback": "paused", "targetType": "airplay", "targetId": "k"},
              {"id": null, "label": "Group", "targetType": "group", "targetId": "g"}]}})";

QJsonObject activePlayer(const StateDocument& state)
{
    return object(object(state.value(u"musicPlayer")).value(u"activePlayer"));
}

TEST_F(DashboardController, MusicCommandsProjectAtOnceAndRefreshLater)
{
    panel->show();
    loadHome(kMusicHome);
    find<QAbstractButton>("Music 3")->click();
    settle();
    EXPECT_TRUE(shows("Now Playing"));
    EXPECT_TRUE(shows("Outputs"));

    // Resume: the panel shows it playing before the hub answers, then waits 0.35 s.
    find<QAbstractButton>("Resume Den")->click();
    settle();
    // The music resume call is still unanswered here, so the panel has changed its own copy of the
    // state, and the button has already turned from Resume into Pause.
    EXPECT_EQ(string(activePlayer(panel->state()).value(u"playback")), "playing");
    ASSERT_NE(find<QAbstractButton>("Pause Den"), nullptr);
    EXPECT_EQ(client.count("music resume"), 1);
    const int fetches = client.count("fetch");
    client.answer("music resume");
    client.onInvalidate();  // held back as well
    clock.advance(349ms);
    EXPECT_EQ(client.count("fetch"), fetches);
    clock.advance(1ms);
    // Two fetches come due together at 349 + 1 = 350 ms: the one that follows the command and the
    // one for the invalidation held back meanwhile. They are not merged.
    EXPECT_EQ(client.count("fetch"), fetches + 2);

    // The volume slider sends once on release and shows its value at once.
    auto* volume = find<StayOpenSlider>("Volume");
    ASSERT_NE(volume, nullptr);
    testing::mousePress(volume, QPointF(volume->width() * 0.3, volume->height() / 2.0));
    testing::mouseMove(volume, QPointF(volume->width() * 0.8, volume->height() / 2.0));
    EXPECT_EQ(client.count("music set_volume"), 0);
    testing::mouseRelease(volume, QPointF(volume->width() * 0.8, volume->height() / 2.0));
    settle();
    ASSERT_EQ(client.count("music set_volume"), 1);
    const double sent = client.calls.back().payload.value(u"volume").toDouble();
    EXPECT_EQ(sent, std::round(sent));
    EXPECT_GT(sent, 30);
    // The volume call has no answer yet, so the value in the state is the panel's own projection
    // of what it sent.
    EXPECT_EQ(activePlayer(panel->state()).value(u"volume").toDouble(), sent);

    // A failed command alerts and refreshes at once.
    const int before = client.count("fetch");
    find<QAbstractButton>("Next Den")->click();
    settle();
    client.answer("music next", hubSaid("Speaker asleep"));
    settle();
    EXPECT_EQ(client.count("fetch"), before + 1);
    ASSERT_EQ(alerts.alerts().size(), 1);
    EXPECT_EQ(alerts.alerts()[0].detail, "Speaker asleep");
}

TEST_F(DashboardController, OutputsMoveTheMusicAndKeepOnlyRealChoices)
{
    loadHome(kMusicHome);
    find<QAbstractButton>("Music 3")->click();
    settle();
    // Finds an output row by a piece of its tooltip and searches again on each use, because
    // choosing an output renders the rows anew.
    auto output = [this](const char* label) -> ActionView* {
        for (ActionView* row : panel->findChildren<ActionView*>()) {
            if (row->isVisibleTo(panel.get()) && row->toolTip().contains(QLatin1String(label))) {
                return row;
            }
        }
        return nullptr;
    };
    ASSERT_NE(output("Kitchen"), nullptr);
    EXPECT_TRUE(output("Den")->property("active").toBool());

    // Another output: shown as active at once, then the transfer.
    testing::mouseClickCentre(output("Kitchen"));
    settle();
    // The choice is kept locally while the transfer is open. This is what marks Kitchen active
    // although the hub's state still names Den.
    EXPECT_EQ(panel->localActiveMusicPlayerId(), "p2");
    EXPECT_TRUE(output("Kitchen")->property("active").toBool());
    EXPECT_EQ(client.count("transfer"), 1);
    // The description has the form "transfer source>target", so its last three characters name the
    // target player.
    EXPECT_EQ(client.calls.back().what.substr(client.calls.back().what.size() - 3), ">p2");
    client.answer("transfer", hubSaid("AirPlay pairing required"));
    settle();
    // A failed transfer drops the local choice, and the active mark falls back to the player in
    // the hub's state.
    EXPECT_FALSE(panel->localActiveMusicPlayerId());
    EXPECT_TRUE(output("Den")->property("active").toBool());
    ASSERT_EQ(alerts.alerts().size(), 1);
    EXPECT_EQ(alerts.alerts()[0].title, "AirPlay needs pairing");
    const int fetches = client.count("fetch");
    // One fetch from the initial load and one caused by the failed transfer.
    EXPECT_EQ(fetches, 2);

    // An output without an id: the transfer goes, but no empty choice is kept.
    testing::mouseClickCentre(output("Group"));
    settle();
    client.answer("transfer");
    settle();
    EXPECT_FALSE(panel->localActiveMusicPlayerId());
    EXPECT_EQ(client.count("fetch"), fetches + 1);

    // The active output only refreshes.
    testing::mouseClickCentre(output("Den"));
    settle();
    // Still the two earlier transfers: clicking the output that already plays adds a fetch and no
    // third transfer.
    EXPECT_EQ(client.count("transfer"), 2);
    EXPECT_EQ(client.count("fetch"), fetches + 2);
}

TEST_F(DashboardController, TheDocumentIsTallEnoughAndRowsAreMadeAsTheyScrollIn)
{
    auto document = [this] {
        QScrollArea* scroll = nullptr;
        for (QScrollArea* candidate : panel->findChildren<QScrollArea*>()) {
            if (candidate->isVisibleTo(panel.get())) {
                scroll = candidate;
            }
        }
        return scroll;
    };
    panel->resize(420, 300);
    loadHome(R"({"rooms": []})");
    // With no rooms and a panel only 300 high, the document still has its minimum height of 640.
    EXPECT_EQ(document()->widget()->height(), 640);

    QJsonArray devices;
    for (int i = 0; i < 60; ++i) {
        devices.append(QJsonObject{{"id", QString::number(i)}, {"name", QStringLiteral("Plug %1").arg(i)}});
    }
    const QByteArray home =
        QJsonDocument(QJsonObject{{"rooms", QJsonArray{QJsonObject{{"name", "Hall"}, {"devices", devices}}}}}).toJson();
    panel->resize(420, 640);
    loadHome(home.constData());
    DashboardRowList* rows = panel->rowList();
    ASSERT_NE(rows, nullptr);
    // One row for the room's header and 60 for its devices.
    ASSERT_EQ(rows->rowCount(), 61);
    // At least 46 pixels for each of the 60 device rows, 2760 in all. The height covers the whole
    // list although most row widgets do not exist yet.
    EXPECT_GT(document()->widget()->height(), 60 * 46);
    EXPECT_NE(rows->rowView(0), nullptr);
    EXPECT_EQ(rows->rowView(60), nullptr);
    // Jumps to the end in one step. Row 60 is created as it comes into view, while row 30 was
    // never in view and so stays null.
    document()->verticalScrollBar()->setValue(document()->verticalScrollBar()->maximum());
    ASSERT_NE(rows->rowView(60), nullptr);
    // The header takes index 0, so row 60 holds the device with index 59.
    EXPECT_EQ(rows->rowView(60)->accessibleName(), "Plug 59");
    EXPECT_EQ(rows->rowView(30), nullptr);  // passed over, never shown
}

TEST_F(DashboardController, NothingIsTouchedOnceThePanelIsGone)
{
    panel->show();
    loadHome();
    find<QAbstractButton>("Automations 1")->click();
    settle();
    find<QAbstractButton>("Run Evening scene")->click();
    settle();
    client.onInvalidate();  // not held back: a fetch is open
    // Leaves work of several kinds open at once: a scene run, fetches and the stream. Each could
    // otherwise call back into the panel after it is destroyed.
    panel->refreshState();
    panel.reset();
    EXPECT_EQ(client.openStreams, 0);
    EXPECT_EQ(client.onInvalidate, nullptr);
    // The context pointer is null by now, so the client discards these replies without calling
    // anything. The checks pass only if the panel gave a context object that dies with it.
    client.answer("run scene.evening", hubSaid("late"));
    client.answer("fetch", std::nullopt, json(kHome));
    // Well past the 0.35 s and 0.8 s waits, so a timer that outlived the panel would fire here.
    clock.advance(5s);
    settle();
    EXPECT_TRUE(alerts.alerts().isEmpty());
}

}  // namespace
}  // namespace corvane::menubar
