// Test isolation for the hub layer: a private temporary home with its own XDG
// folders, environment variables set for one test and restored afterwards,
// waiting on the event loop, and the stand-in's JSON as Qt's.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::menubar::testing {

// Sets (or, with nullopt, unsets) environment variables; restores the old
// values when destroyed.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const char* name, const std::optional<QByteArray>& value);
    void unset(const char* name) { set(name, std::nullopt); }

private:
    std::vector<std::pair<std::string, std::optional<QByteArray>>> saved_;
};

// A directory made with mkdtemp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const QString& path() const { return path_; }
    QString file(const QString& relative) const { return path_ + QLatin1Char('/') + relative; }
    // Writes `contents` to `relative`, creating folders on the way; returns the full path.
    QString write(const QString& relative, const QByteArray& contents) const;

private:
    QString path_;
};

// A private HOME with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_STATE_HOME inside it, and the mac-control variables unset, for the
// lifetime of the object.
class IsolatedHome {
public:
    IsolatedHome();

    const TempDir& dir() const { return dir_; }
    QString home() const { return dir_.path(); }
    QString dataHome() const { return dir_.file(QStringLiteral("xdg-data")); }
    QString configHome() const { return dir_.file(QStringLiteral("xdg-config")); }
    ScopedEnv& env() { return env_; }

    // Token files in the three places the client looks.
    QString writeHomeToken(const QByteArray& contents) const;
    QString writeGroupToken(const QString& group, const QByteArray& contents) const;

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Collects the Qt messages (qWarning and friends) printed while it exists,
// for tests that must fail when Qt complains. Main thread only; they still
// reach the previous handler.
class QtMessageLog {
public:
    QtMessageLog();
    ~QtMessageLog();
    QtMessageLog(const QtMessageLog&) = delete;
    QtMessageLog& operator=(const QtMessageLog&) = delete;

    std::vector<QString> messages() const;
    // The messages that contain `text`.
    std::vector<QString> containing(const QString& text) const;
};

// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
// Runs the event loop for a while (to let queued work settle).
void pumpFor(std::chrono::milliseconds duration);

// The bytes this process has read through read-like system calls so far
// (rchar of /proc/self/io): what a network transfer really took off its
// sockets, whatever the layers above made of it.
std::uint64_t bytesReadByProcess();

// Keeps the GUI thread busy with other work while it exists: every turn of
// the event loop spends TURN in a handler, as a thread drawing a large menu
// would. A fast peer then gets far ahead of whatever this thread reads.
class BusyEventLoop {
public:
    explicit BusyEventLoop(std::chrono::milliseconds turn);
    ~BusyEventLoop();
    BusyEventLoop(const BusyEventLoop&) = delete;
    BusyEventLoop& operator=(const BusyEventLoop&) = delete;

private:
    std::unique_ptr<QObject> timer_;
};

// A JSON object of the stand-in's kind as a Qt one.
QJsonObject toQtObject(const nlohmann::json& value);

}  // namespace corvane::menubar::testing
