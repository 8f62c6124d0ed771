/*
 * Gives tests a controlled process around the code they exercise: environment variables and
 * folders that are put back or removed by destructors, captured Qt messages, and an event loop
 * turned by hand. IsolatedHome combines a temporary folder with scoped variables, so paths derived
 * from HOME and the XDG variables land inside it. The environment and the Qt message handler
 * belong to the whole process, so these helpers affect every thread.
 */
#include "hub_test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace corvane::menubar::testing {

ScopedEnv::~ScopedEnv()
{
    // Undone from last to first, so a variable set twice gets its oldest value back: starting at
    // 1, then set to 2 and 3, it returns to 2 and then to 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            qputenv(it->first.c_str(), *it->second);
        } else {
            qunsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::set(const char* name, const std::optional<QByteArray>& value)
{
    std::optional<QByteArray> old;
    // A variable that is set but empty has to be told apart from an unset one, which qgetenv()
    // alone cannot do.
    if (qEnvironmentVariableIsSet(name)) {
        old = qgetenv(name);
    }
    saved_.emplace_back(name, old);
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

TempDir::TempDir()
{
    // mkdtemp() replaces the six X characters in this buffer, so the pattern holds the real path
    // afterwards.
    QByteArray pattern = QDir::tempPath().toUtf8() + "/corvane-hub-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = QString::fromUtf8(pattern);
}

TempDir::~TempDir()
{
    QDir(path_).removeRecursively();
}

QString TempDir::write(const QString& relative, const QByteArray& contents) const
{
    const QString full = file(relative);
    // Missing parent folders are made first, since opening a file for writing does not create
    // them.
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile out(full);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write test file");
    }
    out.write(contents);
    return full;
}

IsolatedHome::IsolatedHome()
{
    env_.set("HOME", dir_.path().toUtf8());
    env_.set("XDG_DATA_HOME", dataHome().toUtf8());
    env_.set("XDG_CONFIG_HOME", configHome().toUtf8());
    env_.set("XDG_CACHE_HOME", dir_.file(QStringLiteral("xdg-cache")).toUtf8());
    env_.set("XDG_STATE_HOME", dir_.file(QStringLiteral("xdg-state")).toUtf8());
    env_.unset("CORVANE_MAC_CONTROL_BASE_URL");
    env_.unset("CORVANE_MAC_CONTROL_TOKEN_FILE");
    env_.unset("CORVANE_MAC_CONTROL_APP_GROUP");
    env_.unset("CORVANE_RUNTIME_DIAGNOSTICS");
    // Requests go straight to 127.0.0.1 whatever the machine's proxy settings.
    env_.unset("http_proxy");
    env_.unset("HTTP_PROXY");
    env_.unset("https_proxy");
    env_.unset("all_proxy");
}

QString IsolatedHome::writeHomeToken(const QByteArray& contents) const
{
    return dir_.write(QStringLiteral(".corvane/mac-control/token"), contents);
}

QString IsolatedHome::writeGroupToken(const QString& group, const QByteArray& contents) const
{
    return dir_.write(QStringLiteral("xdg-data/") + group + QStringLiteral("/mac-control-token"), contents);
}

namespace {

// Guards the message list, as Qt calls the handler on whichever thread logs.
std::mutex messageMutex;
std::vector<QString>* collected = nullptr;
QtMessageHandler previousHandler = nullptr;

void collectMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(messageMutex);
        if (collected) {
            collected->push_back(message);
        }
    }
    // Passed on after the lock is released: a handler that logs something itself would otherwise
    // block on this mutex.
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

}  // namespace

QtMessageLog::QtMessageLog()
{
    std::lock_guard lock(messageMutex);
    // The list and previous handler are single globals, so a second log would overwrite them; it
    // is refused before anything is changed.
    if (collected) {
        throw std::logic_error("one QtMessageLog at a time");
    }
    collected = new std::vector<QString>;
    previousHandler = qInstallMessageHandler(collectMessage);
}

QtMessageLog::~QtMessageLog()
{
    // The old handler goes back first, so new messages bypass the list. A call already under way
    // then finds either the live list or null under the lock, never a freed one.
    qInstallMessageHandler(previousHandler);
    std::lock_guard lock(messageMutex);
    delete collected;
    collected = nullptr;
}

std::vector<QString> QtMessageLog::messages() const
{
    std::lock_guard lock(messageMutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    return *collected;
}

std::vector<QString> QtMessageLog::containing(const QString& text) const
{
    std::vector<QString> found;
    for (const QString& message : messages()) {
        if (message.contains(text)) {
            found.push_back(message);
        }
    }
    return found;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            // Asks once more, so a condition met just as the time ran out still counts.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() can leave objects passed to deleteLater() alive, so their deletion is
        // flushed explicitly; conditions that wait for an object to go depend on it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!done()) {
            QThread::msleep(1);
        }
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

std::uint64_t bytesReadByProcess()
{
    // Reading the counter is a read too: what the earlier calls read is left out.
    static std::atomic<std::uint64_t> ownReads{0};
    // Taken before this call's own read, which the kernel has not yet counted in the text it
    // returns. If a first call reads 100 bytes and reports 5000, a second with no other reads
    // between sees 5100 and again reports 5000.
    const std::uint64_t before = ownReads.load();
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        // Zero also stands for a counter that cannot be read, so compare two results rather than
        // trust one.
        return 0;
    }
    const QByteArray text = io.readAll();
    ownReads += static_cast<std::uint64_t>(text.size());
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toULongLong() - before;
        }
    }
    return 0;
}

BusyEventLoop::BusyEventLoop(std::chrono::milliseconds turn)
{
    auto* timer = new QTimer;
    timer_.reset(timer);
    // An interval of 0 fires on every pass of the loop, and each firing blocks the thread for the
    // whole turn, so other events wait at least that long in between.
    QObject::connect(timer, &QTimer::timeout, [turn] { QThread::msleep(static_cast<unsigned long>(turn.count())); });
    timer->start(0);
}

BusyEventLoop::~BusyEventLoop() = default;

QJsonObject toQtObject(const nlohmann::json& value)
{
    // Goes through JSON text, the form both libraries share. A value that is not an object comes
    // back as an empty one.
    return QJsonDocument::fromJson(QByteArray::fromStdString(value.dump())).object();
}

}  // namespace corvane::menubar::testing
