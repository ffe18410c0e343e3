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

    // CPU time of the whole process so far (every thread, ended ones
    // included), ms: what a window costs in all, where a snapshot of the
    // threads would miss those that came and went inside it.
    struct ProcessCpu
    {
        double userMs = 0;
        double systemMs = 0;
        // Of those, what the writing threads spent waiting in the simulated
        // HID bus for a paced device's next frame: the link's cost, not the
        // host's, and the noisiest part of a paced write's CPU (it spins on
        // sched_yield for the last 200 us of every frame).
        double linkWaitMs = 0;
        double totalMs() const { return userMs + systemMs; }
        double hostMs() const { return totalMs() - linkWaitMs; }
        ProcessCpu operator-(const ProcessCpu& earlier) const
        {
            return {userMs - earlier.userMs, systemMs - earlier.systemMs,
                    linkWaitMs - earlier.linkWaitMs};
        }
    };
    static ProcessCpu processCpu();

private:
    QMap<int, Thread> m_threads; // by thread id
};
