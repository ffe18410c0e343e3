#pragma once

#include <QMap>
#include <QString>

// What each thread of this process has cost so far, from the kernel's
// scheduler statistics: time on a CPU, time spent runnable but waiting for
// one (descheduled by other work on the machine), and how often it got on.
// The difference of two snapshots tells work from waiting in a window.
class ThreadTimes
{
public:
    struct Thread
    {
        QString name;
        double cpuMs = 0;
        double queuedMs = 0;
        qint64 slices = 0;
    };

    static ThreadTimes now();
    // `later` minus this snapshot, thread by thread; threads that ended in
    // between are missing from `later` and so from the difference.
    ThreadTimes to(const ThreadTimes& later) const;
    // One indented line per thread that ran, busiest first, then the total.
    void print(const char* indent) const;
    double totalCpuMs() const;

private:
    QMap<int, Thread> m_threads; // by thread id
};
