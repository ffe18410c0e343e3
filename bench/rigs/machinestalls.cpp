/*
 * Measures wake-up lateness with one pinned sleeper thread per allowed CPU. start() fixes the
 * offset between raw monotonic time and the caller's clock, then launches the threads, each
 * appending to a list of its own, so no lock is needed. stop() joins them and merges the lists
 * into one, sorted by start time, which the two query methods scan. Queries therefore belong after
 * stop().
 */
#include "machinestalls.h"

#include <algorithm>
#include <ctime>

#include <cstdio>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// This thread's time runnable but waiting for a CPU so far, from the
// scheduler's statistics ("<on cpu ns> <waiting ns> <runs>").
qint64 queuedNs(int schedstat)
{
    // Zero-filled and read one byte short, so sscanf finds a terminator. Reading at offset 0 lets
    // one descriptor serve repeated samples.
    char text[96] = {};
    unsigned long long onCpu = 0;
    unsigned long long waiting = 0;
    if (schedstat < 0 || ::pread(schedstat, text, sizeof text - 1, 0) <= 0 ||
        std::sscanf(text, "%llu %llu", &onCpu, &waiting) != 2)
        return 0;
    return qint64(waiting);
}

std::vector<int> allowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
    return cpus;
}

} // namespace

MachineStalls::MachineStalls(const QElapsedTimer& clock) : m_clock(clock) {}

MachineStalls::~MachineStalls()
{
    stop();
}

void MachineStalls::start()
{
    stop();
    m_stalls.clear();
    // QElapsedTimer reads the same monotonic clock on Linux.
    m_clockOffsetNs = monotonicNs() - m_clock.nsecsElapsed();
    const std::vector<int> cpus = allowedCpus();
    // Sized in full before a thread starts: each thread holds a pointer to its element, which a
    // later resize would invalidate.
    m_perCpu.assign(cpus.size(), {});
    // Set before the launch, or a new thread could find false and leave its loop at once.
    m_running = true;
    for (size_t i = 0; i < cpus.size(); ++i)
        m_threads.emplace_back(&MachineStalls::watch, this, cpus[i], &m_perCpu[i]);
}

void MachineStalls::stop()
{
    // The exchange lets one call do the work; a repeated stop(), such as the destructor's, returns
    // here.
    if (!m_running.exchange(false))
        return;
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    for (const std::vector<Stall>& found : m_perCpu)
        m_stalls.insert(m_stalls.end(), found.begin(), found.end());
    std::sort(m_stalls.begin(), m_stalls.end(),
              [](const Stall& a, const Stall& b) { return a.fromMs < b.fromMs; });
}

void MachineStalls::watch(int cpu, std::vector<Stall>* found)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    // Opened inside the thread, since the path resolves to whichever thread opens it.
    const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY);
    const timespec sleep{0, kSleepUs * 1000L};
    const auto toClockMs = [this](qint64 ns) { return (ns - m_clockOffsetNs) / 1e6; };
    while (m_running.load(std::memory_order_relaxed)) {
        const qint64 queuedBefore = queuedNs(schedstat);
        const qint64 before = monotonicNs();
        clock_nanosleep(CLOCK_MONOTONIC, 0, &sleep, nullptr);
        const qint64 after = monotonicNs();
        // Waiting for a CPU once woken is other threads' work, this program's
        // among them; only a wake-up that itself came late is the machine's.
        const qint64 woken = after - (queuedNs(schedstat) - queuedBefore);
        // Example: before 10.0 ms makes due 11.0. If after is 14.5 and queueing grew by 0.5, woken
        // is 14.0, 3 ms late, and a stall from 11.0 to 14.0 is noted.
        const qint64 due = before + kSleepUs * 1000LL;
        if ((woken - due) / 1e6 > kLateMs)
            found->push_back({cpu, toClockMs(due), toClockMs(woken)});
    }
    if (schedstat >= 0)
        ::close(schedstat);
}

double MachineStalls::overlap(double from, double to) const
{
    // A stall from 10 to 14 covers 2 ms of [12, 20]. Disjoint spans give a negative length, which
    // the starting 0 outweighs.
    double longest = 0;
    for (const Stall& stall : m_stalls)
        longest = std::max(longest, std::min(to, stall.toMs) - std::max(from, stall.fromMs));
    return longest;
}

double MachineStalls::longestWithin(double from, double to) const
{
    // A stall that crosses either end of the window is left out whole, not clipped as in
    // overlap().
    double longest = 0;
    for (const Stall& stall : m_stalls) {
        if (stall.fromMs >= from && stall.toMs <= to)
            longest = std::max(longest, stall.length());
    }
    return longest;
}
