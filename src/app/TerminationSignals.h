#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop session logging out, Ctrl+C in a terminal) into an
// orderly end of the program. The signal handler only marks the program as closing, which ends
// any blocking wait at once, and wakes the window thread, which then emits received().
// One per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};
