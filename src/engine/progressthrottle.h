#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Passes progress reports on at a display's pace: at most one per interval,
// the end of a transfer (done == total) at once. A report held back is
// passed when its interval ends, so that a transfer that stalls still shows
// the bytes it has got.
class ProgressThrottle : public QObject
{
    Q_OBJECT
public:
    explicit ProgressThrottle(int intervalMs, QObject* parent = nullptr);

    // A new transfer: its first report passes at once; a held one is dropped.
    void restart();
    // Passes a report held back now, if there is one.
    void flush();
    void report(qint64 done, qint64 total);

signals:
    void passed(qint64 done, qint64 total);

private:
    void pass(qint64 done, qint64 total);

    const int m_intervalMs;
    QElapsedTimer m_sinceLast;
    QTimer m_flush;
    qint64 m_heldDone = 0;
    qint64 m_heldTotal = 0;
};
