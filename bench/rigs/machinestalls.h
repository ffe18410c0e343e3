#pragma once

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

// How late this machine wakes threads that do nothing but sleep. One such
// thread per CPU, pinned to it, sleeps 1 ms at a time and notes every wake-up
// that came more than kLateMs late, not counting any time it then waited for
// a CPU (which the program's own threads could cause). When the event loop
// pauses at the same moment, that part of the pause was the machine's (a
// virtual CPU held by its host, a long interrupt): a program cannot delay the
// timer of a sleeping thread.
class MachineStalls
{
public:
    static constexpr double kLateMs = 2.0;
    static constexpr int kSleepUs = 1000;

    struct Stall
    {
        int cpu = -1;
        double fromMs = 0; // when the reference thread was due, on the caller's clock
        double toMs = 0;   // when it was woken
        double length() const { return toMs - fromMs; }
    };

    // Times are given on `clock` (a started QElapsedTimer, monotonic).
    explicit MachineStalls(const QElapsedTimer& clock);
    ~MachineStalls();
    MachineStalls(const MachineStalls&) = delete;
    MachineStalls& operator=(const MachineStalls&) = delete;

    void start();
    void stop();

    // Valid after stop().
    const std::vector<Stall>& stalls() const { return m_stalls; }
    // How much of [from, to] the longest stall that overlaps it covers, ms.
    double overlap(double from, double to) const;
    // The longest stall inside [from, to] on any CPU, ms (0 if none).
    double longestWithin(double from, double to) const;

private:
    void watch(int cpu, std::vector<Stall>* found);

    const QElapsedTimer& m_clock;
    qint64 m_clockOffsetNs = 0; // monotonic time at the caller's clock zero
    std::atomic<bool> m_running{false};
    std::vector<std::thread> m_threads;
    std::vector<std::vector<Stall>> m_perCpu;
    std::vector<Stall> m_stalls;
};
