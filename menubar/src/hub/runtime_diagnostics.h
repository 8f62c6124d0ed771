// RuntimeDiagnostics: opt-in, in-memory counters, gauges and recent events.
//
// Switched on when CORVANE_RUNTIME_DIAGNOSTICS, trimmed and lower-cased, is
// "1", "true", "yes" or "on" (read once, when the shared instance is made).
// Switched off, every call returns at once. Memory stays bounded: 48 counter
// names (shared with events), 48 gauge names and the newest 64 events; new
// names beyond a full table are dropped. persist() writes a snapshot to the
// user defaults (QSettings) under "CorvaneRuntimeDiagnostics.MenuBar".
//
// Safe to use from any thread.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class QSettings;

namespace corvane::menubar {

class RuntimeDiagnostics {
public:
    static constexpr int kMaxCounters = 48;
    static constexpr int kMaxRecentEvents = 64;
    static inline const QString kSettingsKey = QStringLiteral("CorvaneRuntimeDiagnostics.MenuBar");

    struct EventRecord {
        QString name;
        double at = 0;  // milliseconds since 1970, with fraction
    };

    // Milliseconds since 1970 for event times and the snapshot.
    using WallClock = std::function<double()>;

    // The shared instance of the menu-bar application.
    static RuntimeDiagnostics& menuBar();

    // Whether CORVANE_RUNTIME_DIAGNOSTICS switches recording on.
    static bool enabledByEnvironment();
    static bool isEnabledValue(const QString& value);

    explicit RuntimeDiagnostics(bool enabled, WallClock wallClock = {});

    bool enabled() const { return enabled_; }

    void count(const QString& name, std::int64_t by = 1);
    void gauge(const QString& name, std::int64_t value);
    void event(const QString& name);

    // Writes the snapshot to the application's default QSettings.
    void persist();
    // Writes the snapshot to the given settings (tests, other stores).
    void persist(QSettings& settings);

    // Reading back (tests and diagnostics views).
    std::optional<std::int64_t> counter(const QString& name) const;
    std::optional<std::int64_t> gaugeValue(const QString& name) const;
    QList<EventRecord> recentEvents() const;
    int counterNameCount() const;
    int gaugeNameCount() const;
    // {"sampledAt", "counters", "gauges", "recentEvents"} as persisted.
    QJsonObject snapshot() const;

private:
    QJsonObject snapshotLocked(double sampledAt) const;

    const bool enabled_;
    WallClock wallClock_;
    mutable std::mutex lock_;
    QMap<QString, std::int64_t> counters_;
    QMap<QString, std::int64_t> gauges_;
    QList<EventRecord> recentEvents_;
};

}  // namespace corvane::menubar
