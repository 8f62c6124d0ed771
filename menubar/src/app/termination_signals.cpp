/*
 * Carries SIGTERM and SIGINT from the signal handler to the Qt event loop over a socket pair,
 * which is global because a handler receives no object. The constructor installs the handlers
 * last, when pair and notifier are ready; the destructor puts the former handlers back before it
 * closes the sockets.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::menubar {

namespace {

// The handler only writes the signal number into a socket; everything else
// happens when the event loop reads it (write() is async-signal-safe).
int g_pipe[2] = {-1, -1};
struct sigaction g_previousTerm {};
struct sigaction g_previousInt {};

void onSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code might be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking on both ends: a full buffer cannot hang the handler, and drain() can read until
    // nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGINT, &action, &g_previousInt);
}

TerminationSignals::~TerminationSignals()
{
    if (g_pipe[0] < 0) {
        return;
    }
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

// Signals waiting together are reported once, by the last: bytes 2 and 15 emit only 15.
void TerminationSignals::drain()
{
    unsigned char buffer[16];
    int last = 0;
    for (;;) {
        const ssize_t got = ::read(g_pipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        last = buffer[got - 1];
    }
    if (last != 0) {
        emit terminationRequested(last);
    }
}

}  // namespace corvane::menubar
