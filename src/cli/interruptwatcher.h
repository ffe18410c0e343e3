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

signals:
    void interrupt();

private slots:
    void onInterruptRequested();

private:
    bool m_interrupted = false;
};
