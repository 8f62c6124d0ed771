// RuntimeDiagnostics: switch, limits, event ring and the stored snapshot.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QSettings>

#include <cmath>
#include <thread>

#include "hub/runtime_diagnostics.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using testing::IsolatedHome;

// The half is exact in a double of this size, so the tests can compare times with plain equality.
double fixedTime()
{
    return 1700000000123.5;
}

TEST(RuntimeDiagnosticsTest, EnvironmentSwitch)
{
    struct Case {
        const char* value;
        bool enabled;
    };
    // White space around the word and its case don't matter, so "  ON \n" counts as on. Space
    // inside does: "o n" is off, and so is a number other than 1, such as "2".
    const Case cases[] = {{"1", true},      {"true", true},  {"  ON \n", true}, {"Yes", true},
                          {"2", false},     {"enabled", false}, {"", false},    {"o n", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(RuntimeDiagnostics::isEnabledValue(QString::fromUtf8(c.value)), c.enabled) << c.value;
    }
    IsolatedHome home;
    home.env().set("CORVANE_RUNTIME_DIAGNOSTICS", QByteArray(" On "));
    EXPECT_TRUE(RuntimeDiagnostics::enabledByEnvironment());
    home.env().unset("CORVANE_RUNTIME_DIAGNOSTICS");
    EXPECT_FALSE(RuntimeDiagnostics::enabledByEnvironment());
}

TEST(RuntimeDiagnosticsTest, CountersGaugesAndEvents)
{
    // The injected clock replaces the wall clock, which makes the event times predictable.
    RuntimeDiagnostics diagnostics(true, fixedTime);
    diagnostics.count(QStringLiteral("a"), 1);
    diagnostics.count(QStringLiteral("a"), 4);
    diagnostics.gauge(QStringLiteral("g"), 7);
    // A gauge keeps the last value where a counter adds up: 7 then 0 leaves 0, while 1 and 4 give
    // 5. A gauge set to 0 still has a value, unlike a name that was not recorded.
    diagnostics.gauge(QStringLiteral("g"), 0);
    diagnostics.event(QStringLiteral("e"));
    diagnostics.event(QStringLiteral("e"));
    EXPECT_EQ(diagnostics.counter(QStringLiteral("a")), 5);
    EXPECT_EQ(diagnostics.gaugeValue(QStringLiteral("g")), 0);
    EXPECT_EQ(diagnostics.counter(QStringLiteral("e")), 2);  // events count in the counter table
    ASSERT_EQ(diagnostics.recentEvents().size(), 2);
    EXPECT_EQ(diagnostics.recentEvents().at(0).at, fixedTime());
}

TEST(RuntimeDiagnosticsTest, TimesKeepTheirFraction)
{
    RuntimeDiagnostics diagnostics(true);  // the real wall clock
    // This clock cuts to whole milliseconds, so its reading can't lie above an event time taken
    // later with a fraction.
    const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < 20; ++i) {
        diagnostics.event(QStringLiteral("e"));
    }
    const QJsonObject snapshot = diagnostics.snapshot();
    // The added 1 makes up for the same cut: an event at 10.7 is within bounds although this clock
    // may still read 10.
    const double after = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) + 1;
    std::vector<double> times;
    for (const RuntimeDiagnostics::EventRecord& record : diagnostics.recentEvents()) {
        times.push_back(record.at);
    }
    // The snapshot's own time joins the twenty event times, since it has to keep its fraction too.
    times.push_back(snapshot.value(QStringLiteral("sampledAt")).toDouble());
    bool someFraction = false;
    for (const double at : times) {
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
        someFraction = someFraction || at != std::floor(at);
    }
    // Twenty-one whole numbers in a row from a clock finer than a millisecond
    // would mean the fraction is cut off.
    EXPECT_TRUE(someFraction);
}

TEST(RuntimeDiagnosticsTest, NameTablesAreBounded)
{
    RuntimeDiagnostics diagnostics(true, fixedTime);
    // Fills the counter table exactly, with c0 upwards at 1 each, so that the next new name is one
    // too many.
    for (int i = 0; i < RuntimeDiagnostics::kMaxCounters; ++i) {
        diagnostics.count(QStringLiteral("c%1").arg(i), 1);
    }
    diagnostics.count(QStringLiteral("new-counter"), 1);
    // An event needs a place in the counter table for its name. Without one it doesn't enter the
    // ring either, so the ring and the counters can't disagree about which names exist.
    diagnostics.event(QStringLiteral("new-event"));
    EXPECT_EQ(diagnostics.counter(QStringLiteral("new-counter")), std::nullopt);
    EXPECT_EQ(diagnostics.counter(QStringLiteral("new-event")), std::nullopt);
    EXPECT_TRUE(diagnostics.recentEvents().isEmpty());  // dropped entirely
    // Known names keep working; gauges have their own table.
    diagnostics.count(QStringLiteral("c0"), 2);
    // c1 stands at 1 from the filling loop, and this event brings it to 2. A full table refuses
    // new names, not further counts on names it has.
    diagnostics.event(QStringLiteral("c1"));
    EXPECT_EQ(diagnostics.counter(QStringLiteral("c0")), 3);
    EXPECT_EQ(diagnostics.counter(QStringLiteral("c1")), 2);
    // Offers five names more than the limit. The first ones to arrive stay and the later ones are
    // refused; nothing is pushed out to make room.
    for (int i = 0; i < RuntimeDiagnostics::kMaxCounters + 5; ++i) {
        diagnostics.gauge(QStringLiteral("g%1").arg(i), i);
    }
    EXPECT_EQ(diagnostics.gaugeNameCount(), RuntimeDiagnostics::kMaxCounters);
    EXPECT_EQ(diagnostics.counterNameCount(), RuntimeDiagnostics::kMaxCounters);
    // Names start at g0, so g48 is the forty-ninth offered. Its absence means that the table holds
    // at most 48, and raising the limit would need another name here.
    EXPECT_EQ(diagnostics.gaugeValue(QStringLiteral("g48")), std::nullopt);
}

TEST(RuntimeDiagnosticsTest, KeepsTheNewest64Events)
{
    RuntimeDiagnostics diagnostics(true, fixedTime);
    diagnostics.event(QStringLiteral("first"));
    // Together with "first" this makes one event more than the ring holds, so exactly the oldest
    // one has to leave.
    for (int i = 0; i < RuntimeDiagnostics::kMaxRecentEvents; ++i) {
        diagnostics.event(QStringLiteral("later"));
    }
    const auto events = diagnostics.recentEvents();
    ASSERT_EQ(events.size(), RuntimeDiagnostics::kMaxRecentEvents);
    EXPECT_EQ(events.front().name, QStringLiteral("later"));
    EXPECT_EQ(diagnostics.counter(QStringLiteral("first")), 1);  // the count stays
}

TEST(RuntimeDiagnosticsTest, SwitchedOffRecordsAndWritesNothing)
{
    IsolatedHome home;
    QSettings settings(home.dir().file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    // A value stored beforehand shows whether a switched-off persist() overwrites or removes the
    // key, which an empty file would not reveal.
    settings.setValue(RuntimeDiagnostics::kSettingsKey, QStringLiteral("earlier"));
    RuntimeDiagnostics diagnostics(false, fixedTime);
    diagnostics.count(QStringLiteral("a"), 1);
    diagnostics.gauge(QStringLiteral("g"), 1);
    diagnostics.event(QStringLiteral("e"));
    diagnostics.persist(settings);
    EXPECT_EQ(diagnostics.counterNameCount(), 0);
    EXPECT_EQ(diagnostics.gaugeNameCount(), 0);
    EXPECT_EQ(settings.value(RuntimeDiagnostics::kSettingsKey).toString(), QStringLiteral("earlier"));
}

TEST(RuntimeDiagnosticsTest, PersistWritesTheSnapshot)
{
    IsolatedHome home;
    const QString path = home.dir().file(QStringLiteral("defaults.ini"));
    {
        // QSettings writes its pending changes when it is destroyed, so closing this block puts
        // the snapshot in the file before it is opened again below.
        QSettings settings(path, QSettings::IniFormat);
        RuntimeDiagnostics diagnostics(true, fixedTime);
        diagnostics.count(QStringLiteral("refresh_failed"), 2);
        diagnostics.gauge(QStringLiteral("menu_visible"), 1);
        diagnostics.event(QStringLiteral("refresh_completed"));
        diagnostics.persist(settings);
    }
    QSettings reread(path, QSettings::IniFormat);
    const QVariantMap stored = reread.value(RuntimeDiagnostics::kSettingsKey).toMap();
    EXPECT_EQ(stored.value(QStringLiteral("sampledAt")).toDouble(), fixedTime());
    EXPECT_EQ(stored.value(QStringLiteral("counters")).toMap().value(QStringLiteral("refresh_failed")).toLongLong(), 2);
    EXPECT_EQ(stored.value(QStringLiteral("gauges")).toMap().value(QStringLiteral("menu_visible")).toLongLong(), 1);
    const QVariantList events = stored.value(QStringLiteral("recentEvents")).toList();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("refresh_completed"));
    EXPECT_EQ(events.at(0).toMap().value(QStringLiteral("at")).toDouble(), fixedTime());
}

TEST(RuntimeDiagnosticsTest, DefaultPersistGoesToThePrivateConfigHome)
{
    // Has to come before persist() and the plain QSettings, which both find their file by default.
    // Otherwise the test would write into the real settings of whoever runs it.
    IsolatedHome home;
    RuntimeDiagnostics diagnostics(true, fixedTime);
    diagnostics.count(QStringLiteral("x"), 1);
    diagnostics.persist();
    QSettings settings;
    EXPECT_TRUE(settings.fileName().startsWith(home.home())) << settings.fileName().toStdString();
    EXPECT_EQ(settings.value(RuntimeDiagnostics::kSettingsKey).toMap().value(QStringLiteral("counters")).toMap().value(
                  QStringLiteral("x")).toLongLong(),
              1);
}

TEST(RuntimeDiagnosticsTest, CallsFromManyThreads)
{
    RuntimeDiagnostics diagnostics(true, fixedTime);
    std::vector<std::thread> threads;
    // Four threads adding 500 each must give exactly 2000; a lost update would leave less.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&diagnostics, t] {
            for (int i = 0; i < 500; ++i) {
                diagnostics.count(QStringLiteral("shared"), 1);
                diagnostics.gauge(QStringLiteral("g%1").arg(t), i);
                // Sixty event names and "shared" are more than the counter table takes, so the
                // threads also race at its limit. Each thread counts "shared" before its first
                // event, which means that name gets its place before the events can fill the
                // table.
                diagnostics.event(QStringLiteral("e%1").arg(i % 60));
            }
        });
    }
    for (auto& thread : threads) {
        // All threads have to finish before the totals are read, and before the diagnostics object
        // they refer to goes away.
        thread.join();
    }
    EXPECT_EQ(diagnostics.counter(QStringLiteral("shared")), 2000);
    EXPECT_LE(diagnostics.counterNameCount(), RuntimeDiagnostics::kMaxCounters);
    EXPECT_EQ(diagnostics.recentEvents().size(), RuntimeDiagnostics::kMaxRecentEvents);
}

}  // namespace
}  // namespace corvane::menubar
