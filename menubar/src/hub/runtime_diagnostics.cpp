/*
 * Records named counters, gauges and time-stamped events in bounded tables and turns them into a
 * JSON snapshot that can be stored in QSettings. The recording calls check enabled_ first, then
 * change the tables under lock_; the readers take the same lock and hand out copies. snapshot()
 * and persist() both build their result with snapshotLocked(). The wall clock is called before the
 * lock is taken.
 */
#include "hub/runtime_diagnostics.h"

#include <QJsonArray>
#include <QSettings>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

namespace corvane::menubar {

namespace {
// Milliseconds since 1970 with their fraction (the system clock's own resolution).
double currentMillisecondsSince1970()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(sinceEpoch).count();
}

QVariantMap toVariantMap(const QJsonObject& object)
{
    return object.toVariantMap();
}
}  // namespace

// The environment is read when the instance is made, so changing the variable later has no effect
// on it.
RuntimeDiagnostics& RuntimeDiagnostics::menuBar()
{
    // Made once, thread-safely, on first use.
    static RuntimeDiagnostics instance(enabledByEnvironment());
    return instance;
}

bool RuntimeDiagnostics::isEnabledValue(const QString& value)
{
    const QString normalised = value.trimmed().toLower();
    return normalised == QLatin1String("1") || normalised == QLatin1String("true")
           || normalised == QLatin1String("yes") || normalised == QLatin1String("on");
}

bool RuntimeDiagnostics::enabledByEnvironment()
{
    if (!qEnvironmentVariableIsSet("CORVANE_RUNTIME_DIAGNOSTICS")) {
        return false;
    }
    return isEnabledValue(qEnvironmentVariable("CORVANE_RUNTIME_DIAGNOSTICS"));
}

// An empty WallClock is replaced by the system clock, so wallClock_ can be called without a check.
RuntimeDiagnostics::RuntimeDiagnostics(bool enabled, WallClock wallClock)
    : enabled_(enabled), wallClock_(wallClock ? std::move(wallClock) : WallClock(currentMillisecondsSince1970))
{
}

void RuntimeDiagnostics::count(const QString& name, std::int64_t by)
{
    if (!enabled_) {
        return;
    }
    std::lock_guard guard(lock_);
    auto it = counters_.find(name);
    if (it == counters_.end()) {
        // A full table refuses new names only; names already in it go on counting.
        if (counters_.size() >= kMaxCounters) {
            return;
        }
        it = counters_.insert(name, 0);
    }
    // Wrap instead of overflowing (signed overflow would be undefined).
    it.value() = static_cast<std::int64_t>(static_cast<std::uint64_t>(it.value()) + static_cast<std::uint64_t>(by));
}

void RuntimeDiagnostics::gauge(const QString& name, std::int64_t value)
{
    if (!enabled_) {
        return;
    }
    std::lock_guard guard(lock_);
    // An existing gauge is overwritten even when the table is full.
    if (!gauges_.contains(name) && gauges_.size() >= kMaxCounters) {
        return;
    }
    gauges_.insert(name, value);
}

// Counts the name in the same table as count() and also adds it to the recent events. A new name
// that finds the counter table full is left out of both.
void RuntimeDiagnostics::event(const QString& name)
{
    if (!enabled_) {
        return;
    }
    // Read outside the lock: a supplied clock may itself call into this object, and std::mutex is
    // not recursive.
    const double at = wallClock_();
    std::lock_guard guard(lock_);
    auto it = counters_.find(name);
    if (it == counters_.end()) {
        if (counters_.size() >= kMaxCounters) {
            return;
        }
        it = counters_.insert(name, 0);
    }
    it.value() = static_cast<std::int64_t>(static_cast<std::uint64_t>(it.value()) + 1U);
    recentEvents_.append(EventRecord{name, at});
    // Drops the oldest first: the 65th event pushes out the first.
    while (recentEvents_.size() > kMaxRecentEvents) {
        recentEvents_.removeFirst();
    }
}

// The caller must hold lock_; taking it here would deadlock snapshot() and persist().
QJsonObject RuntimeDiagnostics::snapshotLocked(double sampledAt) const
{
    QJsonObject counters;
    for (auto it = counters_.cbegin(); it != counters_.cend(); ++it) {
        // The cast picks one QJsonValue constructor; where std::int64_t is long, the conversion
        // would be ambiguous without it.
        counters.insert(it.key(), static_cast<qint64>(it.value()));
    }
    QJsonObject gauges;
    for (auto it = gauges_.cbegin(); it != gauges_.cend(); ++it) {
        gauges.insert(it.key(), static_cast<qint64>(it.value()));
    }
    QJsonArray events;
    for (const EventRecord& record : recentEvents_) {
        events.append(QJsonObject{{QStringLiteral("name"), record.name}, {QStringLiteral("at"), record.at}});
    }
    return QJsonObject{
        {QStringLiteral("sampledAt"), sampledAt},
        {QStringLiteral("counters"), counters},
        {QStringLiteral("gauges"), gauges},
        {QStringLiteral("recentEvents"), events},
    };
}

// Works on a switched-off instance too, whose tables are empty.
QJsonObject RuntimeDiagnostics::snapshot() const
{
    const double now = wallClock_();
    std::lock_guard guard(lock_);
    return snapshotLocked(now);
}

void RuntimeDiagnostics::persist()
{
    if (!enabled_) {
        return;
    }
    QSettings settings;
    persist(settings);
}

void RuntimeDiagnostics::persist(QSettings& settings)
{
    if (!enabled_) {
        return;
    }
    QJsonObject snapshotObject;
    {
        const double now = wallClock_();
        std::lock_guard guard(lock_);
        snapshotObject = snapshotLocked(now);
    }
    // Written after the lock is released.
    settings.setValue(kSettingsKey, toVariantMap(snapshotObject));
    // Writes now instead of leaving it to QSettings' own later moment.
    settings.sync();
}

// None means the name was never counted or was dropped, which differs from a counter that stands
// at 0.
std::optional<std::int64_t> RuntimeDiagnostics::counter(const QString& name) const
{
    std::lock_guard guard(lock_);
    const auto it = counters_.constFind(name);
    if (it == counters_.cend()) {
        return std::nullopt;
    }
    return it.value();
}

std::optional<std::int64_t> RuntimeDiagnostics::gaugeValue(const QString& name) const
{
    std::lock_guard guard(lock_);
    const auto it = gauges_.constFind(name);
    if (it == gauges_.cend()) {
        return std::nullopt;
    }
    return it.value();
}

QList<RuntimeDiagnostics::EventRecord> RuntimeDiagnostics::recentEvents() const
{
    std::lock_guard guard(lock_);
    return recentEvents_;
}

int RuntimeDiagnostics::counterNameCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(counters_.size());
}

int RuntimeDiagnostics::gaugeNameCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(gauges_.size());
}

}  // namespace corvane::menubar
