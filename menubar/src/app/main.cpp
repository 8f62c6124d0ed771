// CorvaneMenuBar: the Corvane OS status menu.
#include "app/app_delegate.h"
#include "app/termination_signals.h"
#include "music/media_stream_player.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Qt Multimedia reads its backend choice once; the FFmpeg backend plays the
    // hub's stream without further plug-ins.
    corvane::menubar::preferFfmpegMediaBackend();
    QApplication app(argc, argv);
    // First of all, so that SIGTERM and SIGINT during start-up also end the
    // application the clean way. They take the road of "Quit" without
    // signalling the parent.
    corvane::menubar::TerminationSignals terminationSignals;

    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationName(QStringLiteral("CorvaneMenuBar"));
    QApplication::setQuitOnLastWindowClosed(false);

    corvane::menubar::AppDelegate delegate;
    QObject::connect(&terminationSignals, &corvane::menubar::TerminationSignals::terminationRequested, &delegate,
                     [&delegate](int) { delegate.terminate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });

    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    delegate.applicationWillTerminate();
    return status;
}
