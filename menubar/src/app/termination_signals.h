// SIGTERM and SIGINT end the application the same way "Quit" does: through
// the event loop, so that the shutdown sequence runs in full on the main thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvane::menubar {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; only one instance may exist at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace corvane::menubar
