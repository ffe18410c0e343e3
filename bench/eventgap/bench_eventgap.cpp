// How long the window goes without its event loop while an updater writes.
//
// Each updater runs on the GUI thread and lets the event loop run from inside
// its own waits (processEvents), so the window stays responsive only as long
// as those calls come often enough. A 1 ms precise timer timestamps every time
// the event loop gets to run; the longest interval between two of its
// firings, while a 256 KiB image is written into the simulated bootloader
// with its link paced like the real one, is the longest time the window could
// not repaint or take a click.
//
// Two ways are measured. First each bare updater as the wizard once drove it:
// update() on the GUI thread, its progress signal feeding a visible progress
// bar. The data transfer runs from the first progress signal to the first
// progress signal of 100 % (or the return of update(), if that comes first);
// the whole call also includes the protocol's waits before and after the
// transfer. Then the same write through the update engine, driven as the
// wizard drives it now: the device is prepared, update() is called, the
// session's progress feeds a visible bar and status text, and the device I/O
// runs on the session's worker thread. Its goal is one frame of a 60 Hz
// display.
//
// Through the real wizard, every long gap is also taken apart: the GUI
// thread's CPU time in it, the time it spent in event handlers (the
// program's own work, including any wait inside one: a progress bar's
// repaint waits for the raster engine's helper threads that fill it), its
// time waiting for a CPU, and how long the machine held an idle reference
// thread at the same moment (MachineStalls). On a virtual machine a timer can
// fire tens of milliseconds late and a virtual CPU can stop while a thread is
// counted as running on it; those pauses are printed beside the raw figure,
// never taken out of it.
//
// The windows show on Qt's offscreen platform unless another is chosen;
// scripts/bench-xcb.sh runs this on a throw-away X server (xcb).

#include "machinestalls.h"
#include "pacedrigs.h"
#include "sessiondrive.h"
#include "wizardrun.h"

#include "engine/updatesession.h"

#include "updater/firmwareupdater.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kProbePeriodMs = 1;
constexpr double kGoalMs = 50.0;
// One frame at 60 Hz: the goal once no device wait runs on the GUI thread.
constexpr double kEngineGoalMs = 16.0;
// Time the window is given to show and paint before it is measured.
constexpr int kSettleMs = 300;

// Time the GUI thread has spent inside event handlers (outermost only), ms:
// the program's own work, as against the event loop's waiting and the
// kernel's. Kept by TimingApplication.
double g_handlingMs = 0;

// Timestamps, in ms on one monotonic clock, of every firing of a 1 ms timer.
class EventLoopProbe : public QObject
{
public:
    explicit EventLoopProbe(const QElapsedTimer& clock) : m_clock(clock)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbePeriodMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_firings.push_back(m_clock.nsecsElapsed() / 1e6);
            m_cpu.push_back(threadCpuMs());
            m_queued.push_back(queuedMs());
            m_handling.push_back(g_handlingMs);
        });
    }
    ~EventLoopProbe() override
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    void start()
    {
        m_firings.clear();
        m_firings.reserve(200000);
        m_cpu.clear();
        m_cpu.reserve(200000);
        m_queued.clear();
        m_queued.reserve(200000);
        m_handling.clear();
        m_handling.reserve(200000);
        if (m_schedstat < 0)
            m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY);
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    const std::vector<double>& firings() const { return m_firings; }
    // The GUI thread's CPU time at each firing, ms.
    const std::vector<double>& cpu() const { return m_cpu; }
    // The GUI thread's time runnable but waiting for a CPU, at each firing, ms.
    const std::vector<double>& queued() const { return m_queued; }
    // Time in event handlers so far, at each firing, ms.
    const std::vector<double>& handling() const { return m_handling; }

    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }

private:
    // From the scheduler's statistics of this thread: "<on cpu> <waiting> <runs>".
    double queuedMs() const
    {
        char text[96] = {};
        if (m_schedstat < 0 || ::pread(m_schedstat, text, sizeof text - 1, 0) <= 0)
            return 0;
        unsigned long long onCpu = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(text, "%llu %llu", &onCpu, &waiting) != 2)
            return 0;
        return waiting / 1e6;
    }

    const QElapsedTimer& m_clock;
    QTimer m_timer;
    int m_schedstat = -1;
    std::vector<double> m_firings;
    std::vector<double> m_cpu;
    std::vector<double> m_queued;
    std::vector<double> m_handling;
};

// How much of the longest gap between two firings inside [from, to] the GUI
// thread spent on a CPU: work done there, against time it was descheduled or
// asleep. Negative when the gap touches an edge of the window.
double cpuInLongestGap(const EventLoopProbe& probe, double from, double to)
{
    const std::vector<double>& firings = probe.firings();
    double longest = 0;
    double cpu = -1;
    for (size_t i = 1; i < firings.size(); ++i) {
        if (firings[i - 1] < from || firings[i] > to)
            continue;
        if (firings[i] - firings[i - 1] > longest) {
            longest = firings[i] - firings[i - 1];
            cpu = probe.cpu()[i] - probe.cpu()[i - 1];
        }
    }
    return cpu;
}

// The most time the GUI thread spent in event handlers between two firings
// inside [from, to]: the longest the program's own work kept the loop away.
double mostHandlingInOneGap(const EventLoopProbe& probe, double from, double to)
{
    const std::vector<double>& firings = probe.firings();
    double most = 0;
    for (size_t i = 1; i < firings.size(); ++i) {
        if (firings[i - 1] >= from && firings[i] <= to)
            most = std::max(most, probe.handling()[i] - probe.handling()[i - 1]);
    }
    return most;
}

struct Gaps
{
    double longest = 0;
    double longestEndsAt = 0; // ms on the clock
    double p99 = 0;
    size_t count = 0;
};

// Intervals without an event loop run inside [from, to]: between the window's
// edges and the firings within it.
Gaps gapsWithin(const std::vector<double>& firings, double from, double to)
{
    std::vector<double> points{from};
    for (double at : firings) {
        if (at > from && at < to)
            points.push_back(at);
    }
    points.push_back(to);
    Gaps gaps;
    std::vector<double> lengths;
    for (size_t i = 1; i < points.size(); ++i) {
        const double length = points[i] - points[i - 1];
        lengths.push_back(length);
        if (length > gaps.longest) {
            gaps.longest = length;
            gaps.longestEndsAt = points[i];
        }
    }
    std::sort(lengths.begin(), lengths.end());
    gaps.count = lengths.size();
    gaps.p99 = lengths[std::min(lengths.size() - 1, size_t(double(lengths.size()) * 0.99))];
    return gaps;
}

// The longest interval without an event loop run inside [from, to] once the
// part of it that the machine also took from an idle reference thread is
// taken away: what the program itself kept the window waiting.
double longestOwnGap(const std::vector<double>& firings, double from, double to,
                     const MachineStalls& machine)
{
    double previous = from;
    double longest = 0;
    const auto take = [&](double at) {
        longest = std::max(longest, at - previous - machine.overlap(previous, at));
        previous = at;
    };
    for (double at : firings) {
        if (at > from && at < to)
            take(at);
    }
    take(to);
    return longest;
}

// When a write through the engine happened, ms on the probe's clock.
struct WriteWindow
{
    double started = 0;        // update() called
    double firstProgress = -1; // first progress signal of the write
    double lastProgress = -1;  // the whole payload reported (-1: never)
    double finished = 0;       // the start command (or finished() of a failed update)
};

// One row for a write through the engine: the transfer's gaps, and the whole
// update's against one frame of a 60 Hz display; `tail` ends the line.
// Returns the whole update's gaps.
Gaps printWriteRow(const char* name, bool ok, bool intact, const std::vector<double>& firings,
                   const WriteWindow& window, const QString& tail)
{
    const double transferEnd = window.lastProgress >= 0 ? window.lastProgress : window.finished;
    const Gaps transfer = gapsWithin(firings, window.firstProgress, transferEnd);
    const Gaps whole = gapsWithin(firings, window.started, window.finished);
    std::printf("%-24s %-3s %-6s transfer %6.2f s  longest gap %7.2f ms  p99 %6.2f ms  "
                "goal < %.0f ms: %-6s | whole update %6.2f s, longest gap %7.2f ms ending %.0f ms "
                "after update()%s\n",
                name, ok ? "ok" : "ERR", intact ? "intact" : "DIFFER",
                (transferEnd - window.firstProgress) / 1e3, transfer.longest, transfer.p99,
                kEngineGoalMs, whole.longest < kEngineGoalMs ? "met" : "MISSED",
                (window.finished - window.started) / 1e3, whole.longest,
                whole.longestEndsAt - window.started, qPrintable(tail));
    return whole;
}

struct Run
{
    bool ok = false;
    bool intact = false;
    double callStart = 0;
    double callEnd = 0;
    double transferStart = -1;
    double transferEnd = -1;
    std::vector<double> firings;
};

Run runUpdate(FirmwareUpdater& updater, const KvDeviceInfo& device, const QByteArray& payload)
{
    QElapsedTimer clock;
    clock.start();
    EventLoopProbe probe(clock);
    // What the progress page shows while the updater works.
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.show();

    QBuffer image;
    image.setData(payload);
    image.open(QIODevice::ReadOnly);
    Run run;
    QObject::connect(&updater, &FirmwareUpdater::progress, &bar, [&](qint64 done, qint64 total) {
        bar.setValue(int(done * 100 / total));
        const double now = clock.nsecsElapsed() / 1e6;
        if (run.transferStart < 0)
            run.transferStart = now;
        if (done >= total && run.transferEnd < 0)
            run.transferEnd = now;
    });
    probe.start();
    run.callStart = clock.nsecsElapsed() / 1e6;
    run.ok = updater.update(device, &image, 0).ok();
    run.callEnd = clock.nsecsElapsed() / 1e6;
    probe.stop();
    if (run.transferEnd < 0)
        run.transferEnd = run.callEnd;
    run.firings = probe.firings();
    return run;
}

void report(const char* name, const Run& run)
{
    if (run.transferStart < 0) {
        std::printf("%-24s %-3s no progress reported: no transfer to measure\n", name,
                    run.ok ? "ok" : "ERR");
        return;
    }
    const Gaps transfer = gapsWithin(run.firings, run.transferStart, run.transferEnd);
    const Gaps whole = gapsWithin(run.firings, run.callStart, run.callEnd);
    std::printf("%-24s %-3s %-6s transfer %6.2f s  longest gap %7.2f ms  p99 %6.2f ms  "
                "goal < %.0f ms: %-6s | whole update() %6.2f s, longest gap %7.2f ms "
                "ending %.0f ms after the call began\n",
                name, run.ok ? "ok" : "ERR", run.intact ? "intact" : "DIFFER",
                (run.transferEnd - run.transferStart) / 1e3, transfer.longest, transfer.p99,
                kGoalMs, transfer.longest < kGoalMs ? "met" : "MISSED",
                (run.callEnd - run.callStart) / 1e3, whole.longest,
                whole.longestEndsAt - run.callStart);
    std::fflush(stdout);
}

void bench(PacedRig& rig, const QByteArray& payload)
{
    Run run = runUpdate(rig.updater(), rig.device(), payload);
    run.intact = rig.received() == payload;
    report(rig.name(), run);
}

// The same write through the engine, the window as the progress page shows it.
void benchThroughEngine(PacedRig& rig, const QByteArray& payload)
{
    QElapsedTimer clock;
    clock.start();
    EventLoopProbe probe(clock);
    QWidget window;
    QLabel status(QStringLiteral("Wait..."), &window);
    QProgressBar bar(&window);
    bar.setRange(0, 100);
    bar.move(0, 30);
    window.show();
    // The window as the wizard has it by the time it writes: shown, painted,
    // its fonts loaded.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSettleMs);

    probe.start();
    const SessionRun run =
        driveSession(rig.device(), PacedRigs::makeImageFile(rig, payload), clock,
                     [&](qint64 done, qint64 total) {
                         status.setText(QStringLiteral("%1 of %2 bytes").arg(done).arg(total));
                         bar.setValue(total > 0 ? int(done * 100 / total) : 0);
                     });
    probe.stop();
    const bool intact = rig.received() == payload;
    if (run.firstProgress < 0) {
        std::printf("%-24s %-3s no progress reported (%s)\n", rig.name(), run.ok ? "ok" : "ERR",
                    qPrintable(run.error));
        return;
    }
    printWriteRow(rig.name(), run.ok, intact, probe.firings(),
                  {run.updateCalled, run.firstProgress, run.lastProgress, run.finished},
                  QStringLiteral("; %1 progress signals").arg(run.progressSignals));
    std::fflush(stdout);
}

void printLongGaps(const EventLoopProbe& probe, double from, double to,
                   const MachineStalls* machine = nullptr);

// What the GUI thread does with the image itself: a large image (16 MiB, the
// most the firmware service may send) read from a file and written through
// the engine into an unpaced HID bootloader, so that the device costs little
// time and the image's own handling shows. The window runs from update() to
// the first progress signal of the write: reading, checking, the device asked
// again.
void benchLargeImage()
{
    constexpr int kLargeImage = 16 * 1024 * 1024;
    const auto rig = PacedRigs::hid(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    QByteArray payload(kLargeImage, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7 + (i >> 11)) & 0xFF);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(PacedRigs::makeImageFile(*rig, payload)) != kLargeImage + 512) {
            std::printf("large image: cannot write %s\n", qPrintable(path));
            return;
        }
    }
    QElapsedTimer clock;
    clock.start();
    EventLoopProbe probe(clock);
    UpdateSession session;
    QEventLoop loop;
    double updateCalled = -1;
    double firstProgress = -1;
    bool ok = false;
    QObject::connect(&session, &UpdateSession::progress, &loop, [&] {
        if (firstProgress < 0 && session.stage() == UpdateSession::Stage::Writing)
            firstProgress = clock.nsecsElapsed() / 1e6;
    });
    QObject::connect(&session, &UpdateSession::finished, &loop,
                     [&](const UpdateSession::Result& result) {
                         if (result.operation == UpdateSession::Operation::Prepare && result.ok()) {
                             session.setImageFile(path);
                             probe.start();
                             updateCalled = clock.nsecsElapsed() / 1e6;
                             session.update();
                             return;
                         }
                         ok = result.ok();
                         loop.quit();
                     });
    session.setDevice(rig->device());
    session.prepare();
    loop.exec();
    probe.stop();
    if (updateCalled < 0 || firstProgress < 0) {
        std::printf("large image: no write measured\n");
        return;
    }
    const Gaps before = gapsWithin(probe.firings(), updateCalled, firstProgress);
    std::printf("16 MiB image from a file    %-3s %-6s update() to the first write progress "
                "%7.1f ms, longest gap %6.2f ms, GUI thread on a CPU for %.2f ms of it\n",
                ok ? "ok" : "ERR", rig->received() == payload ? "intact" : "DIFFER",
                firstProgress - updateCalled, before.longest,
                cpuInLongestGap(probe, updateCalled, firstProgress));
    printLongGaps(probe, updateCalled, firstProgress);
    std::fflush(stdout);
}

// The longest gaps inside [from, to], when each ended (ms after `from`) and
// how much of it the GUI thread spent on a CPU, inside event handlers (the
// program's own work; CPU time outside them is the event loop's and the
// kernel's), and runnable but waiting for a CPU; the rest it was asleep (no
// event due, or blocked). With a machine watch: how much of the gap an idle
// reference thread was also held up.
void printLongGaps(const EventLoopProbe& probe, double from, double to,
                   const MachineStalls* machine)
{
    constexpr size_t kShown = 5;
    const std::vector<double>& firings = probe.firings();
    std::vector<size_t> ends;
    for (size_t i = 1; i < firings.size(); ++i) {
        if (firings[i - 1] >= from && firings[i] <= to)
            ends.push_back(i);
    }
    const auto length = [&](size_t i) { return firings[i] - firings[i - 1]; };
    std::sort(ends.begin(), ends.end(), [&](size_t a, size_t b) { return length(a) > length(b); });
    ends.resize(std::min(ends.size(), kShown));
    std::printf("    longest gaps:");
    for (size_t i : ends) {
        std::printf("  %.1f ms at +%.0f ms (cpu %.1f, handlers %.1f, queued %.1f", length(i),
                    firings[i] - from, probe.cpu()[i] - probe.cpu()[i - 1],
                    probe.handling()[i] - probe.handling()[i - 1],
                    probe.queued()[i] - probe.queued()[i - 1]);
        if (machine)
            std::printf(", machine %.1f", machine->overlap(firings[i - 1], firings[i]));
        std::printf(")");
    }
    std::printf("\n");
}

// The whole update through the real wizard on screen: the progress page shows
// every progress signal (bar, figures line) and the session's stages.
void benchThroughWizard(WizardDevice device, const QByteArray& payload)
{
    QElapsedTimer clock;
    clock.start();
    EventLoopProbe probe(clock);
    MachineStalls machine(clock);
    const WizardRun run = runWizardUpdate(device, payload, clock, [&] {
        probe.start();
        machine.start();
    });
    probe.stop();
    machine.stop();
    const char* name = wizardDeviceName(device);
    if (run.firstProgress < 0 || run.finished < 0 || run.updateStarted < 0) {
        std::printf("%-24s %-3s no write measured (%s)\n", name, run.ok ? "ok" : "ERR",
                    qPrintable(run.error));
        return;
    }
    const Gaps whole = printWriteRow(
        name, run.ok, run.intact, probe.firings(),
        {run.updateStarted, run.firstProgress, run.lastProgress, run.finished},
        QStringLiteral(", GUI thread on a CPU for %1 ms of it; %2 progress signals")
            .arg(cpuInLongestGap(probe, run.updateStarted, run.finished), 0, 'f', 2)
            .arg(run.progressSignals));
    const double machineHeld =
        machine.overlap(whole.longestEndsAt - whole.longest, whole.longestEndsAt);
    const double ownLongest =
        longestOwnGap(probe.firings(), run.updateStarted, run.finished, machine);
    std::printf("    the machine held an idle reference thread up to %.1f ms (%zu wake-ups over "
                "%.0f ms late), %.1f ms of the longest gap; longest gap less the machine's "
                "stalls %.2f ms (%s); most time in event handlers within one gap %.2f ms\n",
                machine.longestWithin(run.updateStarted, run.finished), machine.stalls().size(),
                MachineStalls::kLateMs, machineHeld, ownLongest,
                ownLongest < kEngineGoalMs ? "within the goal" : "over the goal",
                mostHandlingInOneGap(probe, run.updateStarted, run.finished));
    printLongGaps(probe, run.updateStarted, run.finished, &machine);
    std::printf("    %s\n", run.guiEvents.constData());
    if (!run.ok)
        std::printf("    error: %s\n", qPrintable(run.error));
    std::fflush(stdout);
}

} // namespace

// Names every event the GUI thread handled for longer than kSlowEventMs
// (outermost handler only: receiver class, object name, event type, time), so
// that a long gap made by work shows where the work was.
class TimingApplication : public QApplication
{
public:
    static constexpr double kSlowEventMs = 4.0;

    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Taken before the handler runs: it may delete the receiver.
        const int type = int(event->type());
        const QByteArray className = receiver->metaObject()->className();
        const QByteArray objectName = receiver->objectName().toUtf8();
        QElapsedTimer handling;
        handling.start();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = handling.nsecsElapsed() / 1e6;
        g_handlingMs += ms;
        if (ms > kSlowEventMs)
            std::printf("      slow event %.1f ms: %s '%s' type %d\n", ms, className.constData(),
                        objectName.constData(), type);
        return result;
    }

private:
    int m_depth = 0;
};

int main(int argc, char** argv)
{
    useOffscreenUnlessChosen(argc, argv);
    TimingApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    std::printf("Longest time without the event loop while %d bytes are written, link paced "
                "(1 ms probe timer; Qt platform %s)\n",
                PacedRigs::kImageSize, qPrintable(QGuiApplication::platformName()));
    // An argument ("bare", "engine", "large" or "wizard") measures only that
    // path ("engine" includes "large"); after "wizard", a number repeats each
    // device's run, and device names ("hid", "pxkade", "nx260", "nx40") pick
    // the devices.
    const QByteArray path = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (path.isEmpty() || path == "bare") {
        bench(*PacedRigs::hid(), payload);
        bench(*PacedRigs::pxKade(), payload);
        bench(*PacedRigs::nx260(), payload);
        bench(*PacedRigs::nx40Vorn(), payload);
    }
    if (path.isEmpty() || path == "engine") {
        std::printf("\nThe same through the update engine, driven as the wizard drives it (device "
                    "I/O on the session's thread; the goal counts the whole update)\n");
        benchThroughEngine(*PacedRigs::hid(), payload);
        benchThroughEngine(*PacedRigs::pxKade(), payload);
        benchThroughEngine(*PacedRigs::nx260(), payload);
        benchThroughEngine(*PacedRigs::nx40Vorn(), payload);
    }
    if (path.isEmpty() || path == "engine" || path == "large") {
        std::printf("\nA large image through the engine (GUI thread's own work with it)\n");
        benchLargeImage();
    }
    if (path.isEmpty() || path == "wizard") {
        std::printf("\nThe whole update through the real wizard on screen (the goal counts the "
                    "whole update, from the progress page starting it to its outcome)\n");
        const WizardChoice choice = wizardChoice(argc - 2, argv + 2);
        for (int run = 0; run < choice.runs; ++run) {
            for (WizardDevice device : choice.devices)
                benchThroughWizard(device, payload);
        }
    }
    return 0;
}
