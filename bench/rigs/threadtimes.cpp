/*
 * Reads per-thread scheduler figures from /proc and whole-process CPU time from getrusage. A
 * caller takes a snapshot at each end of a window, subtracts them with to(), and prints or totals
 * the result. Snapshots are plain values keyed by thread id and share no state.
 */
#include "threadtimes.h"

#include "simhid.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as empty, which now() relies on when a thread ends during the
// scan.
QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

ThreadTimes ThreadTimes::now()
{
    ThreadTimes snapshot;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = tasks + QLatin1Char('/') + tid;
        // "<ns on a CPU> <ns runnable and waiting> <times scheduled>"
        const QList<QByteArray> fields =
            readProcFile(dir + QStringLiteral("/schedstat")).split(' ');
        // A thread that ended after the directory was listed gives an empty text, which splits
        // into a single field, and is skipped here.
        if (fields.size() < 3)
            continue;
        Thread thread;
        thread.name = QString::fromUtf8(readProcFile(dir + QStringLiteral("/comm")));
        thread.cpuMs = fields.at(0).toDouble() / 1e6;
        thread.queuedMs = fields.at(1).toDouble() / 1e6;
        thread.slices = fields.at(2).toLongLong();
        snapshot.m_threads.insert(tid.toInt(), thread);
    }
    return snapshot;
}

ThreadTimes ThreadTimes::to(const ThreadTimes& later) const
{
    ThreadTimes difference;
    for (auto it = later.m_threads.cbegin(); it != later.m_threads.cend(); ++it) {
        Thread thread = it.value();
        const auto before = m_threads.constFind(it.key());
        // A thread with 5 ms before and 12 ms later counts 7 ms. One that is new in the later
        // snapshot has nothing to subtract and keeps its full figures.
        if (before != m_threads.cend()) {
            thread.cpuMs -= before->cpuMs;
            thread.queuedMs -= before->queuedMs;
            thread.slices -= before->slices;
        }
        difference.m_threads.insert(it.key(), thread);
    }
    return difference;
}

ThreadTimes::ProcessCpu ThreadTimes::processCpu()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return {};
    // 2 s and 500000 us become 2000 + 500 = 2500 ms.
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime),
            SimHid::Bus::instance().frameWaitCpuNs() / 1e6};
}

double ThreadTimes::totalCpuMs() const
{
    double total = 0;
    for (const Thread& thread : m_threads)
        total += thread.cpuMs;
    return total;
}

void ThreadTimes::print(const char* indent) const
{
    // Copied out of the map because that is ordered by thread id, and the listing is by CPU time.
    // Threads without a run are dropped from the lines, but the total below still adds up the
    // whole map.
    std::vector<std::pair<int, Thread>> busy;
    for (auto it = m_threads.cbegin(); it != m_threads.cend(); ++it) {
        if (it->slices > 0)
            busy.emplace_back(it.key(), it.value());
    }
    std::sort(busy.begin(), busy.end(),
              [](const auto& a, const auto& b) { return a.second.cpuMs > b.second.cpuMs; });
    for (const auto& [tid, thread] : busy)
        std::printf("%s%-16s tid %-7d cpu %8.1f ms  waiting for a cpu %7.1f ms  %7lld runs\n",
                    indent, qPrintable(thread.name), tid, thread.cpuMs, thread.queuedMs,
                    static_cast<long long>(thread.slices));
    std::printf("%scpu of all threads %.1f ms\n", indent, totalCpuMs());
}
