#pragma once

#include <QObject>

// Turns Ctrl-C into a signal of the event loop, so the stop is handled
// between two events, never inside a device call: on POSIX systems the SIGINT
// handler only writes a byte into a pipe that a socket notifier watches; on
// Windows the console's control handler queues a call to the watcher. After
// the first Ctrl-C the default action is back: a second one ends the process
// at once.
class InterruptWatcher : public QObject
{
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    bool interrupted() const { return m_interrupted; }
    // For a command that runs until it is told to stop (the station): every
    // Ctrl-C is reported, not only the first, and SIGTERM and SIGHUP (a
    // service manager stopping it, a remote shell dropped) count as Ctrl-C.
    // Call before the event loop runs.
    void reportEveryStop();
    int stopRequests() const { return m_requests; }

signals:
    // The first stop request; with reportEveryStop() also every later one.
    void interrupt();

private slots:
    void onInterruptRequested();

private:
    bool m_interrupted = false;
    bool m_everyStop = false;
    int m_requests = 0;
};
