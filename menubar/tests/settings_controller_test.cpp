// The settings view controller against a recording client whose replies the
// test hands back one by one: the order of the loads, stale loads dropped,
// the bodies of the saves, failures with their reload, the saving state and
// the section switches.
#include "platform/display_text.h"
#include "settings/tavrel_settings_view_controller.h"
#include "settings/tavrel_settings_window_controller.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <variant>

namespace corvane::menubar {
namespace {

// Every call is recorded with its completion; the test answers them.
class RecordingClient : public TavrelSettingsClient {
public:
    // One unanswered request. The variant holds whichever of the three completion types the
    // request came with, so a single queue keeps the loads and both kinds of save in the order
    // they were made.
    struct Call {
        QString what;  // "programs", "devices", "save programs a,b", "save device lamp 1"
        // A QPointer turns null when the object it watches is destroyed, which is how finish() can
        // tell that nobody is left to take the reply.
        QPointer<QObject> context;
        std::variant<HubCompletion<QList<TavrelSettingsProgram>>, HubCompletion<QList<TavrelSettingsDevice>>,
                     HubCompletion<void>>
            done;
    };

    HubRequest fetchProgramChoices(QObject* context, HubCompletion<QList<TavrelSettingsProgram>> done) override
    {
        return record(QStringLiteral("programs"), context, std::move(done));
    }
    HubRequest fetchDeviceChoices(QObject* context, HubCompletion<QList<TavrelSettingsDevice>> done) override
    {
        return record(QStringLiteral("devices"), context, std::move(done));
    }
    HubRequest saveProgramChoices(const QStringList& programIds, QObject* context, HubCompletion<void> done) override
    {
        // The ids are joined in the order they were handed over, with no sorting here, so "save
        // programs a,b,c" in a test proves that the controller did the sorting.
        return record(QStringLiteral("save programs ") + programIds.join(u','), context, std::move(done));
    }
    HubRequest saveDeviceChoice(const QString& deviceId, bool selected, QObject* context,
                                HubCompletion<void> done) override
    {
        // The flag is written as a digit: switching "lamp" off is recorded as "save device lamp
        // 0", switching "fan" on as "save device fan 1".
        return record(QStringLiteral("save device %1 %2").arg(deviceId).arg(selected), context, std::move(done));
    }

    // The calls not answered yet, oldest first.
    QStringList pending() const
    {
        // Built anew from the queue on each call, so a list taken before an answer does not follow
        // later changes.
        QStringList names;
        for (const Call& call : calls_) {
            names << call.what;
        }
        return names;
    }
    // Unlike pending(), this keeps the requests that were already answered, so a test can check
    // the whole sequence of a load or a save.
    QStringList log;

    // Answers the oldest call named WHAT with a list (LISTJSON) or success.
    void answer(const QString& what, const char* listJson = "[]") { finish(what, listJson, std::nullopt); }
    void fail(const QString& what, HubError error = HubError::menuBar(MenuBarErrorCode::RequestFailed))
    {
        finish(what, nullptr, error);
    }

private:
    // The type of DONE selects the variant's alternative when the call is stored, which lets the
    // four overrides share this one function.
    template <typename Done>
    HubRequest record(QString what, QObject* context, Done done)
    {
        // Logged first, because the next statement moves WHAT away.
        log << what;
        calls_.push_back({std::move(what), context, std::move(done)});
        return {};
    }

    // Takes the oldest call whose name matches exactly. With two "programs" calls waiting, the
    // first answer therefore belongs to the first load, which is how a test delivers a stale
    // reply.
    void finish(const QString& what, const char* listJson, std::optional<HubError> error)
    {
        for (auto it = calls_.begin(); it != calls_.end(); ++it) {
            if (it->what != what) {
                continue;
            }
            // The call leaves the queue before its completion runs. The completion may send the
            // next request at once, as the programs reply does with "devices", and that push_back
            // would invalidate the iterator and any reference into the queue.
            Call call = std::move(*it);
            calls_.erase(it);
            // The receiver is gone: the call counts as answered and its completion is not run. The
            // test does not fail over this.
            if (!call.context) {
                return;
            }
            // The lists are read from their JSON as the real client reads them.
            JsonObjectList entries;
            // fail() passes null, so ENTRIES stays empty and the error is delivered instead.
            if (listJson != nullptr) {
                // Text that does not parse gives an empty array, so a typing error in a test's
                // JSON shows up as an empty list and not as a parse error.
                for (const auto& value : QJsonDocument::fromJson(listJson).array()) {
                    entries.push_back(value.toObject());
                }
            }
            // The stored alternative tells which reader the JSON goes through. What is left after
            // the two lists is a save, which has no payload and gets either the error or an empty
            // success.
            if (auto* programs = std::get_if<HubCompletion<QList<TavrelSettingsProgram>>>(&call.done)) {
                error ? (*programs)(*error) : (*programs)(tavrelSettingsPrograms(entries));
            } else if (auto* devices = std::get_if<HubCompletion<QList<TavrelSettingsDevice>>>(&call.done)) {
                error ? (*devices)(*error) : (*devices)(tavrelSettingsDevices(entries));
            } else if (error) {
                std::get<HubCompletion<void>>(call.done)(*error);
            } else {
                std::get<HubCompletion<void>>(call.done)(HubResult<void>());
            }
            return;
        }
        // Reached when no waiting call has that name, for instance when a save carried other ids
        // than expected. The test is marked failed but runs on, and the message lists what was
        // waiting.
        ADD_FAILURE() << "no pending call " << what.toStdString() << "; pending: "
                      << pending().join(u" | ").toStdString();
    }

    // New calls go to the back and the search starts at the front, which gives the oldest-first
    // order that pending() and finish() rely on.
    std::deque<Call> calls_;
};

// The values are uneven on purpose of the checks below: "yes" counts as selected and 0 does not,
// the "av_flow" entry lands on the AV flows page, and "b" stands before "a", so the hub's order
// differs from the sorted order of a save.
const char* kPrograms = R"([
  {"id": "b", "name": "Beta", "selected": true},
  {"id": "a", "name": "Alpha", "selected": "yes"},
  {"id": "c", "name": "Gamma", "selected": 0},
  {"id": "f", "name": "Flow", "builderType": "av_flow", "selected": false}
])";
// One device is on and one is off, so the same list serves for a click in either direction.
const char* kDevices = R"([
  {"id": "lamp", "name": "Lamp", "room": "Den", "kind": "light", "available": true, "selected": true},
  {"id": "fan", "name": "Fan", "room": "Den", "kind": "switch", "available": true, "selected": false}
])";

// Builds a controller on a RecordingClient with settings of its own for each test. The controller
// owns the client and, being declared after the folder, is destroyed before the folder is removed.
class SettingsController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Done before the controller is built, so the settings it opens lie in the temporary
        // folder and not in those of the user running the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
        auto owned = std::make_unique<RecordingClient>();
        // The plain pointer is taken before ownership moves into the controller. It is usable for
        // as long as the controller keeps the client.
        client = owned.get();
        // The two callbacks add a word to "events", so a test can check both that they ran and in
        // which order.
        controller = std::make_unique<TavrelSettingsViewController>(
            std::move(owned), [this] { events << QStringLiteral("saved"); },
            [this] { events << QStringLiteral("toggles"); });
        view = controller->view();
        // Synthetic clicks and focus changes need a widget that is on screen.
        view->show();
    }

    // A full load answered with the given lists.
    void load(const char* programs = kPrograms, const char* devices = kDevices)
    {
        // The replies have to be given in this order: the "devices" request does not exist until
        // the programs were answered, and answering it earlier would fail with "no pending call".
        controller->refresh();
        client->answer(QStringLiteral("programs"), programs);
        client->answer(QStringLiteral("devices"), devices);
    }

    QStringList boxes() const
    {
        // Reads the widgets and not the values behind them, in the order of the view's controls. A
        // checked box that is greyed out during a save reads "b=1 (disabled)".
        QStringList states;
        for (const auto& control : view->controls()) {
            states << QStringLiteral("%1=%2%3")
                          .arg(control.identifier)
                          .arg(control.box->isChecked() ? 1 : 0)
                          .arg(control.box->isEnabled() ? "" : " (disabled)");
        }
        return states;
    }

    void click(const QString& identifier)
    {
        QCheckBox* box = view->control(identifier);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // without the click.
        ASSERT_NE(box, nullptr) << identifier.toStdString();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
    }

    QTemporaryDir dir;
    RecordingClient* client = nullptr;
    std::unique_ptr<TavrelSettingsViewController> controller;
    TavrelSettingsView* view = nullptr;
    QStringList events;
};

TEST_F(SettingsController, LoadsProgramsThenDevicesAndDropsStaleLoads)
{
    controller->refresh();
    // Just one request is waiting, so the two lists are fetched one after the other and not side
    // by side.
    EXPECT_EQ(client->pending(), QStringList{"programs"}) << "the devices come after the programs";
    EXPECT_TRUE(controller->isLoading());
    EXPECT_EQ(view->statusText(), QStringLiteral("Loading\u2026"));
    EXPECT_FALSE(view->refreshButton()->isEnabled());

    // Opened again before the first load answered: only the second load reaches the view.
    controller->refresh();
    // Each refresh raises the revision, so the reply to load 1 arrives when the current load is 2
    // and can be recognised as stale.
    EXPECT_EQ(controller->loadRevision(), 2);
    // This answers the first load. Its id "old" would turn up in the selection if the reply were
    // taken.
    client->answer(QStringLiteral("programs"), R"([{"id": "old", "selected": true}])");
    EXPECT_TRUE(view->isLoading()) << "a stale reply is dropped";
    EXPECT_EQ(client->pending(), QStringList{"programs"}) << "and its load goes no further";
    client->answer(QStringLiteral("programs"), kPrograms);
    // "b" is true and "a" is "yes"; "c" with 0 and "f" with false stay out.
    EXPECT_EQ(controller->selectedProgramIds(), (QSet<QString>{"a", "b"}));
    EXPECT_EQ(view->programs().size(), 4);
    EXPECT_EQ(view->programs()[3].page, TavrelSettingsPage::avFlows);
    // The status text changes as soon as the programs are in, while the Refresh button waits for
    // both lists.
    EXPECT_EQ(view->statusText(), QStringLiteral("Saved automatically"));
    EXPECT_FALSE(view->refreshButton()->isEnabled()) << "the devices are still loading";
    client->answer(QStringLiteral("devices"), kDevices);
    EXPECT_EQ(view->devices().size(), 2);
    EXPECT_FALSE(controller->isLoading());
    EXPECT_TRUE(view->refreshButton()->isEnabled());
    // "devices" appears once for two loads, which shows that the stale load ended at its programs
    // reply.
    EXPECT_EQ(client->log, (QStringList{"programs", "programs", "devices"}));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SettingsController, FailedLoadsShowTheirTextsAndNeverStayLoading)
{
    // An empty optional means that this request succeeds in the case.
    struct Case {
        std::optional<HubError> programs;
        std::optional<HubError> devices;
        const char* status;
    };
    // When both lists fail the devices text is left standing, since that reply comes last. In the
    // first case the programs text has to survive the devices arriving well.
    const Case cases[] = {
        {HubError::menuBar(MenuBarErrorCode::RequestFailed), std::nullopt, "Can't load shortcuts. Refresh to retry."},
        {std::nullopt, HubError::menuBar(MenuBarErrorCode::HubRefused, QStringLiteral("no")),
         "Can't load devices. Refresh to retry."},
        {HubError::timedOut(), HubError::timedOut(), "Can't load devices. Refresh to retry."},
        // A cancellation this window did not cause is a failure like any other.
        {HubError::cancelled(), HubError::cancelled(), "Can't load devices. Refresh to retry."},
    };
    // The cases share one controller, so each also checks that the marks of the one before are
    // cleared: the second expects loadFailed() to be false right after the first had set it.
    for (const Case& c : cases) {
        controller->refresh();
        c.programs ? client->fail(QStringLiteral("programs"), *c.programs)
                   : client->answer(QStringLiteral("programs"), kPrograms);
        // The devices are asked for even after the programs failed; without that request this
        // answer would find no pending call and fail the test.
        c.devices ? client->fail(QStringLiteral("devices"), *c.devices)
                  : client->answer(QStringLiteral("devices"), kDevices);
        EXPECT_EQ(view->statusText(), QString::fromUtf8(c.status));
        EXPECT_TRUE(view->statusFailed());
        EXPECT_TRUE(view->refreshButton()->isEnabled());
        EXPECT_FALSE(controller->isLoading());
        EXPECT_EQ(view->loadFailed(), c.programs.has_value());
        EXPECT_EQ(view->devicesLoadFailed(), c.devices.has_value());
    }
}

TEST_F(SettingsController, ProgramSavesSendTheWholeSortedSelection)
{
    load();
    view->selectPage(TavrelSettingsPage::scenes);
    // "f" is missing because it belongs to the AV flows page, and the rows keep the hub's order, b
    // before a.
    EXPECT_EQ(boxes(), (QStringList{"b=1", "a=1", "c=0"}));

    click(QStringLiteral("c"));
    EXPECT_EQ(client->pending(), QStringList{"save programs a,b,c"});
    EXPECT_TRUE(controller->isSaving());
    EXPECT_EQ(view->statusText(), QStringLiteral("Saving\u2026"));
    // The clicked box shows its new value before the hub has answered, and the other boxes of the
    // page are locked with it.
    EXPECT_EQ(boxes(), (QStringList{"b=1 (disabled)", "a=1 (disabled)", "c=1 (disabled)"}));
    EXPECT_FALSE(view->refreshButton()->isEnabled());

    // Refresh while saving is dropped.
    controller->refresh();
    EXPECT_EQ(client->pending(), QStringList{"save programs a,b,c"});

    client->answer(QStringLiteral("save programs a,b,c"));
    EXPECT_FALSE(controller->isSaving());
    EXPECT_EQ(view->statusText(), QStringLiteral("Saved"));
    EXPECT_EQ(events, QStringList{"saved"});
    EXPECT_TRUE(client->pending().isEmpty()) << "a program save does not reload";
    EXPECT_EQ(boxes(), (QStringList{"b=1", "a=1", "c=1"}));

    click(QStringLiteral("b"));
    // The second save starts from the result of the first: {a, b, c} without b gives "a,c". Had
    // the first save not been kept, "c" would be missing here.
    EXPECT_EQ(client->pending(), QStringList{"save programs a,c"});
    client->answer(QStringLiteral("save programs a,c"));
    EXPECT_EQ(client->log.filter(QStringLiteral("save")), (QStringList{"save programs a,b,c", "save programs a,c"}));
}

TEST_F(SettingsController, FailedSavesReloadTheHubsChoicesAndSaySo)
{
    struct Case {
        TavrelSettingsPage page;
        const char* identifier;
        const char* save;
        HubError error;
    };
    // The expected requests follow from the loaded choices, where a, b and lamp are on: switching
    // c on sends "a,b,c", switching a off sends "b", lamp goes to 0 and fan to 1.
    const Case cases[] = {
        {TavrelSettingsPage::scenes, "c", "save programs a,b,c", HubError::menuBar(MenuBarErrorCode::RequestFailed)},
        // A reply of {"status": false} is a failure too.
        {TavrelSettingsPage::scenes, "a", "save programs b",
         HubError::menuBar(MenuBarErrorCode::HubRefused, QStringLiteral("Read-only"))},
        {TavrelSettingsPage::devices, "device:lamp", "save device lamp 0",
         HubError::menuBar(MenuBarErrorCode::HubRefused, QStringLiteral("Read-only"))},
        {TavrelSettingsPage::devices, "device:fan", "save device fan 1", HubError::timedOut()},
    };
    for (const Case& c : cases) {
        load();
        view->selectPage(c.page);
        // Taken before the click, as the state that the boxes must have again after the reload.
        const QStringList before = boxes();
        click(QString::fromLatin1(c.identifier));
        ASSERT_EQ(client->pending(), QStringList{c.save});
        client->fail(QString::fromLatin1(c.save), c.error);
        EXPECT_EQ(client->pending(), QStringList{"programs"}) << "the hub's choices are read again";
        client->answer(QStringLiteral("programs"), kPrograms);
        // The failure text has to outlast the reload it caused. A plain load would have put "Saved
        // automatically" here and the user would not learn of the failure.
        EXPECT_EQ(view->statusText(), QStringLiteral("Couldn't save. Try again."));
        EXPECT_TRUE(view->statusFailed());
        client->answer(QStringLiteral("devices"), kDevices);
        EXPECT_EQ(view->statusText(), QStringLiteral("Couldn't save. Try again."));
        EXPECT_EQ(boxes(), before) << c.save << ": the boxes show the hub's values again";
        // The "saved" callback belongs to successful saves; neither the failure nor the reload
        // after it may run it.
        EXPECT_TRUE(events.isEmpty());
        EXPECT_EQ(controller->selectedProgramIds(), (QSet<QString>{"a", "b"}));
    }
    // A later device failure replaces the save text.
    controller->refresh(TavrelSettingsViewController::kSaveFailedText);
    client->answer(QStringLiteral("programs"), kPrograms);
    client->fail(QStringLiteral("devices"));
    EXPECT_EQ(view->statusText(), QStringLiteral("Can't load devices. Refresh to retry."));
}

TEST_F(SettingsController, DeviceSavesSendOneDeviceAndReload)
{
    load();
    view->selectPage(TavrelSettingsPage::devices);
    EXPECT_EQ(boxes(), (QStringList{"device:lamp=1", "device:fan=0"}));
    click(QStringLiteral("device:lamp"));
    // The request names the one device that was clicked, unlike a program save, which sends the
    // full selection.
    EXPECT_EQ(client->pending(), QStringList{"save device lamp 0"});
    EXPECT_EQ(boxes(), (QStringList{"device:lamp=0 (disabled)", "device:fan=0 (disabled)"}));
    // A second click while the save runs is not taken: nothing is sent, the box stays.
    view->setSaving(false);  // as if the box had been usable
    // The view's lock has just been lifted by hand, so the click does reach the box. What refuses
    // it is the controller, which still has the lamp's save running.
    click(QStringLiteral("device:fan"));
    // Puts the view's lock back, so the rest of the test sees the state a running save really has.
    view->setSaving(true);
    EXPECT_EQ(client->pending(), QStringList{"save device lamp 0"});
    EXPECT_FALSE(view->control(QStringLiteral("device:fan"))->isChecked());
    EXPECT_FALSE(view->devices()[1].selected);

    client->answer(QStringLiteral("save device lamp 0"));
    EXPECT_EQ(events, QStringList{"saved"});
    // A successful device save is followed by a full load, programs first, whereas a program save
    // sends nothing more.
    EXPECT_EQ(client->pending(), QStringList{"programs"});
    EXPECT_EQ(view->statusText(), QStringLiteral("Loading\u2026"));
    client->answer(QStringLiteral("programs"), kPrograms);
    // The reply carries the lamp's new value and leaves "selected" out for the fan, which reads as
    // not selected.
    client->answer(QStringLiteral("devices"),
                   R"([{"id": "lamp", "room": "Den", "available": true, "selected": false},
                       {"id": "fan", "room": "Den", "available": true}])");
    EXPECT_EQ(view->statusText(), QStringLiteral("Saved automatically"));
    EXPECT_EQ(boxes(), (QStringList{"device:lamp=0", "device:fan=0"}));
}

TEST_F(SettingsController, RowsWithoutIdsSendNothing)
{
    // An id that is null or an object is read as an empty text, while the second program has a
    // proper id and shows that the good rows of a list are still used.
    load(R"([{"id": null, "name": "Nameless", "selected": true}, {"id": "s", "selected": true}])",
         R"([{"id": {"x": 1}, "name": "Odd", "available": true}])");
    // The row without an id is drawn as checked but is not part of the selection, so no later save
    // can send an empty id.
    EXPECT_EQ(controller->selectedProgramIds(), QSet<QString>{"s"});
    // Drawn usable like any other row; a click sends nothing and the box goes back.
    view->selectPage(TavrelSettingsPage::scenes);
    // "=1" is the row with the empty identifier. On the devices page the same case reads
    // "device:", because device identifiers carry that prefix.
    EXPECT_EQ(boxes(), (QStringList{"=1", "s=1"}));
    click(QString());
    EXPECT_EQ(boxes(), (QStringList{"=1", "s=1"})) << "the box is put back";
    view->selectPage(TavrelSettingsPage::devices);
    EXPECT_EQ(boxes(), QStringList{"device:=0"});
    click(QStringLiteral("device:"));
    EXPECT_TRUE(client->pending().isEmpty());
    EXPECT_FALSE(view->isSaving());
    EXPECT_EQ(boxes(), QStringList{"device:=0"}) << "the box is put back";
    view->selectPage(TavrelSettingsPage::scenes);
    EXPECT_EQ(boxes(), (QStringList{"=1", "s=1"}));
    EXPECT_TRUE(view->programs().front().selected);
    EXPECT_TRUE(events.isEmpty());
}

// A program list of COUNT scenes "p0", "p1", ..., every third selected; the
// name of the first is NAMELENGTH letters long when given.
QByteArray manyPrograms(int count, int nameLength = 0)
{
    // With the condition i % 3 == 0, p0, p3 and p6 are on while p1 and p2 are off, so the tests
    // below can switch p1 or p2 on.
    QJsonArray programs;
    for (int i = 0; i < count; ++i) {
        const QString name = i == 0 && nameLength > 0 ? QString(nameLength, u'n') : QStringLiteral("Scene %1").arg(i);
        programs.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"name", name}, {"selected", i % 3 == 0}});
    }
    return QJsonDocument(programs).toJson(QJsonDocument::Compact);
}

TEST_F(SettingsController, ManyProgramsMakeOnlyTheRowsNearTheViewAndSavesRebuildNone)
{
    // Hides the JSON text of the same name for this test; here it is the number of programs.
    constexpr int kPrograms = 10'000;
    view->resize(TavrelSettingsView::preferredSize);
    view->selectPage(TavrelSettingsPage::scenes);
    // Kept in a variable because load() gets a bare pointer into these bytes, which must stay
    // alive until the programs are answered.
    const QByteArray programs = manyPrograms(kPrograms);
    load(programs.constData(), kDevices);
    // Delivers the events still queued by the load, such as layout requests, so the row count is
    // settled before it is remembered.
    QCoreApplication::sendPostedEvents();
    const int madeByLoad = view->rowsMade();
    EXPECT_LT(madeByLoad, 100) << "rows are made for the part of the page near the view";
    EXPECT_LT(view->controls().size(), 100u);
    EXPECT_EQ(view->programs().size(), kPrograms);

    // A toggle and its save touch the rows that are there and make none.
    click(QStringLiteral("p1"));
    // The ids are sorted as text and not by number: the list starts p0, p1, p1002, since p1002 is
    // the first selected id that follows p1 in text order. p1 is in it because of the click,
    // although 1 % 3 is not 0.
    EXPECT_EQ(client->pending(), QStringList{"save programs " + [] {
                  QStringList ids;
                  for (int i = 0; i < kPrograms; ++i) {
                      if (i % 3 == 0 || i == 1) {
                          ids << QStringLiteral("p%1").arg(i);
                      }
                  }
                  std::sort(ids.begin(), ids.end());
                  return ids.join(u',');
              }()});
    EXPECT_FALSE(view->control(QStringLiteral("p0"))->isEnabled()) << "saving";
    // The name of the pending call is read back, as it contains thousands of ids.
    client->answer(client->pending().front());
    EXPECT_TRUE(view->control(QStringLiteral("p0"))->isEnabled());
    EXPECT_TRUE(view->control(QStringLiteral("p1"))->isChecked());
    EXPECT_EQ(view->statusText(), QStringLiteral("Saved"));
    EXPECT_EQ(view->rowsMade(), madeByLoad) << "no row is made again by a save";

    // The end of the list is reached by scrolling, from a box that has the
    // focus; the page stays where it was scrolled to, and the rows there follow the values.
    view->activateWindow();
    // A widget gets the keyboard focus only in an active window, so the test stops here if the
    // window manager does not activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    view->control(QStringLiteral("p1"))->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), view->control(QStringLiteral("p1")));
    QScrollBar* bar = view->contentScrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QString last = QStringLiteral("p%1").arg(kPrograms - 1);
    ASSERT_NE(view->control(last), nullptr);
    EXPECT_TRUE(view->control(last)->isVisibleTo(view->pageView()));
    // The last row is p9999, and 9999 % 3 is 0, so it has to come up checked although its box did
    // not exist when the list was loaded.
    EXPECT_EQ(view->control(last)->isChecked(), (kPrograms - 1) % 3 == 0);
    // The jump to the end may make about as many rows as the load did, and none for the thousands
    // in between.
    EXPECT_LT(view->rowsMade(), 2 * madeByLoad + 1);
    EXPECT_LT(view->controls().size(), 100u) << "rows far from the view are let go";

    // A toggle down there keeps the page where it is while the save runs and after it.
    const int scrolled = bar->value();
    click(last);
    ASSERT_EQ(client->pending().size(), 1);
    EXPECT_EQ(bar->value(), scrolled);
    client->answer(client->pending().front());
    EXPECT_EQ(bar->value(), scrolled);
    // The condition is turned round, because the click switched p9999 off.
    EXPECT_EQ(view->control(last)->isChecked(), (kPrograms - 1) % 3 != 0);

    // A device load while the Scenes page is shown leaves its rows alone.
    const int before = view->rowsMade();
    // Handed straight to the view, so the effect of new devices is seen without the programs being
    // loaded again.
    view->setDevices({});
    EXPECT_EQ(view->rowsMade(), before);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(SettingsController, HugeNamesAreLaidOutAsAShortPrefix)
{
    // 1 << 20 is 1,048,576 letters, far more than a row could show.
    constexpr int kLength = 1 << 20;
    const QString huge(kLength, u'n');
    view->selectPage(TavrelSettingsPage::scenes);
    const QByteArray programs = manyPrograms(3, kLength);
    const QByteArray devices = QJsonDocument(QJsonArray{QJsonObject{{"id", "lamp"}, {"name", huge}, {"room", huge},
                                                                    {"available", true}}})
                                   .toJson(QJsonDocument::Compact);
    load(programs.constData(), devices.constData());
    ASSERT_EQ(view->programs().front().name.size(), kLength) << "the value keeps the whole name";
    // Allows one character more than the limit and checks the start, so an empty label would not
    // pass as a short one.
    auto shortPrefix = [](const QString& text) {
        return text.size() <= kDisplayTextLimit + 1 && text.startsWith(u"nnnn");
    };
    auto titles = view->pageView()->findChildren<QLabel*>(QStringLiteral("settings-row-title"));
    ASSERT_EQ(titles.size(), 3);
    EXPECT_TRUE(shortPrefix(titles.front()->text()));
    EXPECT_TRUE(shortPrefix(titles.front()->toolTip()));
    EXPECT_TRUE(shortPrefix(view->control(QStringLiteral("p0"))->toolTip()));
    // A name within the limit is shown unchanged.
    EXPECT_EQ(titles.at(1)->text(), QStringLiteral("Scene 1"));

    // A device and its room named as hugely.
    view->selectPage(TavrelSettingsPage::devices);
    ASSERT_EQ(view->devices().front().room.size(), kLength);
    // Looked up again because the labels belong to the page shown. A count of one also proves that
    // the three scene rows are gone.
    titles = view->pageView()->findChildren<QLabel*>(QStringLiteral("settings-row-title"));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_TRUE(shortPrefix(titles.front()->text()));
    const auto groups = view->pageView()->findChildren<QWidget*>(QStringLiteral("settings-group"));
    ASSERT_EQ(groups.size(), 1);
    // Direct children leave out the labels inside the device's row, so what is checked here is the
    // text the group itself shows.
    for (const QLabel* label : groups.front()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(shortPrefix(label->text()));
    }
}

// Space on a box starts a save; when the save (and the reload a device save
// or a failure brings) is over, the focus is on that row's box again, also
// when the row was let go and made again meanwhile.
TEST_F(SettingsController, KeyboardTogglesKeepTheFocusOnTheirRow)
{
    struct Case {
        const char* name;
        TavrelSettingsPage page;
        const char* identifier;
        // Null for the scene cases, whose request would list hundreds of ids; there the test just
        // checks that a single request was sent.
        const char* save;
        bool fails;
        bool scrollAway;  // the row is let go while the save runs, and made again
    };
    const Case cases[] = {
        {"scene saved", TavrelSettingsPage::scenes, "p1", nullptr, false, false},
        {"scene saved, row let go meanwhile", TavrelSettingsPage::scenes, "p1", nullptr, false, true},
        {"scene save failed", TavrelSettingsPage::scenes, "p2", nullptr, true, false},
        {"device saved and reloaded", TavrelSettingsPage::devices, "device:fan", "save device fan 1", false, false},
        {"device save failed", TavrelSettingsPage::devices, "device:lamp", "save device lamp 0", true, false},
    };
    // Long enough that the first rows are far from the view when the page is scrolled to its end,
    // which the case with the row let go depends on.
    const QByteArray programs = manyPrograms(1'000);
    view->resize(TavrelSettingsView::preferredSize);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading again in each round undoes the switch made in the round before.
        load(programs.constData(), kDevices);
        view->selectPage(c.page);
        const QString identifier = QString::fromLatin1(c.identifier);
        QCheckBox* box = view->control(identifier);
        ASSERT_NE(box, nullptr);
        // Remembered now, because the box itself may be gone by the time the result is compared.
        const bool wasChecked = box->isChecked();
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Space);
        ASSERT_EQ(client->pending().size(), 1) << "Space starts a save";
        if (c.save != nullptr) {
            EXPECT_EQ(client->pending().front(), QString::fromLatin1(c.save));
        }
        if (c.scrollAway) {
            QScrollBar* bar = view->contentScrollView()->verticalScrollBar();
            // The save is still unanswered here, so the row goes away and comes back while its box
            // is locked and cannot hold the focus in the usual way.
            bar->setValue(bar->maximum());
            EXPECT_EQ(view->control(identifier), nullptr) << "the row is let go";
            bar->setValue(0);
            ASSERT_NE(view->control(identifier), nullptr);
            EXPECT_NE(view->control(identifier), box) << "and made again";
        }
        const QString save = client->pending().front();
        c.fails ? client->fail(save) : client->answer(save);
        // A scene that was saved leaves nothing waiting, and the reload is answered just for the
        // other cases.
        if (!client->pending().isEmpty()) {
            // The reload after a device save or a failure.
            client->answer(QStringLiteral("programs"), programs.constData());
            client->answer(QStringLiteral("devices"), kDevices);
        }
        EXPECT_TRUE(client->pending().isEmpty());
        // Looked up by identifier, since the row may have a new box by now and the earlier pointer
        // must not be used.
        QCheckBox* now = view->control(identifier);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), now)
            << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        // Left out for devices: the reload always brings kDevices, in which the fan is off, even
        // after a save that switched it on.
        if (c.page == TavrelSettingsPage::scenes) {
            EXPECT_EQ(now->isChecked(), c.fails ? wasChecked : !wasChecked);
        }
        events.clear();
    }
}

TEST_F(SettingsController, SectionSwitchesAreWrittenAsBooleans)
{
    const QList<TavrelSettingsSection> sections = view->sections();
    QStringList keys;
    QList<bool> enabled;
    for (const auto& s : sections) {
        keys << s.key;
        enabled << s.enabled;
    }
    // The order matters as well as the names, and the notch entry comes last, which the check of
    // sections.back() below uses.
    EXPECT_EQ(keys, (QStringList{"CorvaneMenuBarSectionAppleTV", "CorvaneMenuBarSectionScenes",
                                 "CorvaneMenuBarSectionAVFlows", "CorvaneMenuBarSectionMusicPlayer",
                                 "CorvaneMenuBarNotchEnabled"}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, true, false})) << "defaults when nothing is stored";
    EXPECT_TRUE(sections.back().playerSetting);

    load();
    view->selectPage(TavrelSettingsPage::general);
    // One switch is tried in each direction: the notch starts off and goes on, Scenes starts on
    // and goes off.
    QTest::mouseClick(view->sectionSwitch(QStringLiteral("CorvaneMenuBarNotchEnabled")), Qt::LeftButton);
    QTest::mouseClick(view->sectionSwitch(QStringLiteral("CorvaneMenuBarSectionScenes")), Qt::LeftButton);
    EXPECT_EQ(events, (QStringList{"toggles", "toggles"}));
    EXPECT_TRUE(client->pending().isEmpty()) << "no hub request, no reload";
    // A separate QSettings object sees the stored values at once, because objects for the same
    // location within one process share their changes.
    QSettings defaults;
    EXPECT_EQ(defaults.value(QStringLiteral("CorvaneMenuBarNotchEnabled")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(defaults.value(QStringLiteral("CorvaneMenuBarNotchEnabled")).toBool());
    EXPECT_FALSE(defaults.value(QStringLiteral("CorvaneMenuBarSectionScenes")).toBool());
}

// Done, Escape and Control+W each close the window as its close button does
// (it is hidden and kept), from wherever the focus is; showing it again
// brings back the same window.
TEST(SettingsWindow, KeepsItsSizesAndClosesOnDoneEscapeAndControlW)
{
    // This test does not use the fixture, so it needs its own folder to keep the window away from
    // the user's settings.
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    auto owned = std::make_unique<RecordingClient>();
    RecordingClient* client = owned.get();
    TavrelSettingsWindowController window(std::move(owned), {}, {});
    window.showWindow();
    window.refresh();
    // One request after both calls means that showWindow() alone loads nothing. Two refreshes
    // would have left two "programs" waiting.
    EXPECT_EQ(client->pending(), QStringList{"programs"});
    // Kept to compare with window() later: the same address after closing shows that the window
    // was hidden and not rebuilt.
    QWidget* shown = window.window();
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Tavrel Settings"));
    EXPECT_EQ(shown->size(), TavrelSettingsView::preferredSize);
    EXPECT_EQ(shown->minimumSize(), TavrelSettingsView::minimumSize);
    EXPECT_TRUE(shown->isVisible());
    TavrelSettingsView* view = window.settingsViewController()->view();
    view->doneButton()->click();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(window.window(), shown) << "closing keeps the window";
    // The window is hidden at this point, and the reply to the load started before closing must
    // still reach the view.
    client->answer(QStringLiteral("programs"), kPrograms);
    EXPECT_EQ(view->programs().size(), 4) << "the load goes on while closed";

    struct Case {
        const char* keys;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // The focus widgets differ on purpose of the check: the sidebar list and the two buttons
    // handle keys themselves, so the closing keys must work in spite of that.
    const Case cases[] = {
        {"Escape in the sidebar", view->navigationView(), Qt::Key_Escape, Qt::NoModifier},
        {"Control+W in the sidebar", view->navigationView(), Qt::Key_W, Qt::ControlModifier},
        {"Escape on Refresh", view->refreshButton(), Qt::Key_Escape, Qt::NoModifier},
        {"Control+W on Done", view->doneButton(), Qt::Key_W, Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each round starts from the window the previous one closed, so showing it again is tested
        // along the way.
        window.showWindow();
        // Without an active window the setFocus() below would have no effect on where the keys go.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        c.focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_FALSE(shown->isVisible());
        EXPECT_EQ(window.window(), shown) << "closing keeps the window";
    }
    window.showWindow();
    EXPECT_TRUE(shown->isVisible()) << "shown again after the keys closed it";
}

}  // namespace
}  // namespace corvane::menubar
