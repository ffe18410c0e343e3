// CPU time of the first page's device following, and how soon it lists a
// device that appears.
//
// 1. The real wizard on its first page, nothing attached, left alone for a
//    while. Every event the application delivers goes through notify(); a
//    timer event during whose delivery the page's device monitor enumerated
//    is one tick of its poll (or the enumeration after a device event), and
//    the thread CPU time spent delivering it is its cost (enumeration, log
//    lines, the completeness update of the wizard's buttons). The process CPU
//    time over the whole idle period is printed as a share of one core, and
//    the number of enumerations per minute.
// 2. Time from a device appearing to the page's monitor having enumerated it.
//    Simulated devices (no notifications, the one-second poll): a HID
//    analyzer is plugged at a random moment and the time until the page's
//    list holds it is taken. System platform (libudev's monitor): the kernel
//    is asked to announce a tty again ("add" written to its uevent file in
//    sysfs, needs root), which reaches the page through the real monitor
//    code; the time until the enumeration it causes has ended is taken.
// 3. The enumeration one poll runs, timed directly (DeviceMonitor::
//    attachedDevices(): HID, then serial), with a HID analyzer, an NX-260 on
//    an FTDI converter, a PX-Kade CDC port, all three, and nothing.
//
// Log lines are formatted with the program's pattern and written to
// /dev/null, so their cost counts but a terminal's speed does not.
//
// bench_intropoll runs against the simulated devices: its HID bus and port
// list answer from memory, so its figures are the program's own share.
// bench_intropoll_system is the same benchmark linked with the system's
// platform layer (hidapi, serial-port list, /dev fingerprint, libudev), as the
// program links it, without an FTDI driver beside it, and measures only the
// "nothing attached" cases: there the platform's share is included.

#ifndef FERMLINK_BENCH_SYSTEM_PLATFORM
#include "hidbootloader.h"
#include "pxkadedevice.h"
#include "simftdi.h"
#include "simhid.h"
#include "simports.h"
#endif
#include "wizard.h"

#include "devinfo/devicemonitor.h"
#include "devinfo/kvdeviceinfo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kDefaultIdleSeconds = 15;
constexpr int kEnumerationRuns = 200;
constexpr int kWarmUpRuns = 3;
constexpr double kGoalMsPerPoll = 1.0;
constexpr double kGoalIdleCorePercent = 0.1;
#ifdef FERMLINK_BENCH_SYSTEM_PLATFORM
const char kPlatformName[] = "system's hidapi and serial-port list, no FTDI driver";
#else
const char kPlatformName[] = "simulated devices";
#endif
// The program's own message pattern (main.cpp).
const char kMessagePattern[] = "%{category}: %{file}:%{line} - %{message}";

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int g_nullFd = -1;

void discardFormattedMessage(QtMsgType type, const QMessageLogContext& context,
                             const QString& message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    if (::write(g_nullFd, line.constData(), size_t(line.size())) < 0)
        return;
}

struct Stats
{
    double mean = 0;
    double median = 0;
    double max = 0;
};

Stats statsOf(std::vector<double> values)
{
    Stats stats;
    if (values.empty())
        return stats;
    std::sort(values.begin(), values.end());
    for (double value : values)
        stats.mean += value;
    stats.mean /= double(values.size());
    stats.median = values[values.size() / 2];
    stats.max = values.back();
    return stats;
}

// Times the delivery of every timer event that was a tick of the first page's
// device poll: with the simulated devices, one during which the program read
// the serial-port list (only the poll does so on the first page); with the
// system's, one of a timer running at the poll's period.
class PollTimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || m_depth > 0 || !m_monitor)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const int enumerationsBefore = m_monitor->enumerationCount();
        const double cpuBefore = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool handled = QApplication::notify(receiver, event);
        const double cpu = threadCpuMs() - cpuBefore;
        if (m_monitor->enumerationCount() != enumerationsBefore) {
            m_pollCpuMs.push_back(cpu);
            m_pollWallMs.push_back(wall.nsecsElapsed() / 1e6);
        }
        --m_depth;
        return handled;
    }

    // The first page's device monitor: a timer event during whose delivery it
    // enumerated is one tick of its poll (or the enumeration after an event).
    void watch(const DeviceMonitor* monitor) { m_monitor = monitor; }

    const std::vector<double>& pollCpuMs() const { return m_pollCpuMs; }
    const std::vector<double>& pollWallMs() const { return m_pollWallMs; }

private:
    const DeviceMonitor* m_monitor = nullptr;
    int m_depth = 0;
    std::vector<double> m_pollCpuMs;
    std::vector<double> m_pollWallMs;
};

void benchHotplug(const DeviceMonitor& monitor);

void benchIdleWizard(PollTimingApplication& app, int seconds)
{
    Wizard wizard(nullptr);
    const DeviceMonitor* monitor = wizard.page(0)->findChild<DeviceMonitor*>();
    wizard.show();
    // The page reads the lists once after its first paint; then it follows
    // the system's events, or polls where there are none.
    if (!QTest::qWaitFor([&] { return monitor->isActive(); })) {
        std::printf("idle wizard: the device monitor never started\n");
        return;
    }
    const int enumerationsStart = monitor->enumerationCount();
    app.watch(monitor);
    const double cpuStart = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    // A loop of its own: the application's quit() would close the wizard's
    // window, which stops the page's monitor before the hot-plug part.
    QEventLoop idle;
    QTimer::singleShot(seconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double processCpu = processCpuMs() - cpuStart;
    const double elapsedMs = double(wall.elapsed());
    const int enumerations = monitor->enumerationCount() - enumerationsStart;

    const Stats cpu = statsOf(app.pollCpuMs());
    const Stats wallStats = statsOf(app.pollWallMs());
    std::printf("Real wizard, first page, nothing attached, %d s on the offscreen platform, %s\n",
                seconds, kPlatformName);
    std::printf("  device notifications     %s\n",
                monitor->isPolling() ? "none: the page polls" : "yes: the page does not poll");
    std::printf("  enumerations             %d in %.1f s = %.1f per minute\n", enumerations,
                elapsedMs / 1e3, enumerations * 60e3 / elapsedMs);
    std::printf("  poll ticks seen          %zu\n", app.pollCpuMs().size());
    std::printf("  CPU per poll             mean %.3f ms  median %.3f ms  max %.3f ms  "
                "(goal < %.1f ms: %s)\n",
                cpu.mean, cpu.median, cpu.max, kGoalMsPerPoll,
                app.pollCpuMs().empty()     ? "no poll"
                : cpu.mean < kGoalMsPerPoll ? "met"
                                            : "MISSED");
    std::printf("  wall time per poll       mean %.3f ms  max %.3f ms\n", wallStats.mean,
                wallStats.max);
    const double idlePercent = 100.0 * processCpu / elapsedMs;
    std::printf("  process CPU while idle   %.1f ms in %.1f s = %.3f %% of one core "
                "(goal < %.1f %%: %s)\n",
                processCpu, elapsedMs / 1e3, idlePercent, kGoalIdleCorePercent,
                idlePercent < kGoalIdleCorePercent ? "met" : "MISSED");
    std::fflush(stdout);

    app.watch(nullptr);
    benchHotplug(*monitor);
}

#ifdef FERMLINK_BENCH_SYSTEM_PLATFORM
constexpr int kHotplugRuns = 20;
const char kHotplugName[] = "kernel event through libudev's monitor";
constexpr double kHotplugGoalMs = 200;

// Asks the kernel to announce the first tty again; false where not allowed.
bool makeDeviceAppear()
{
    const QStringList ttys = QDir("/sys/class/tty").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QFile uevent("/sys/class/tty/" + ttys.value(0) + "/uevent");
    return !ttys.isEmpty() && uevent.open(QIODevice::WriteOnly) && uevent.write("add") == 3;
}

bool hasAppeared(const DeviceMonitor& monitor, int enumerationsBefore)
{
    return monitor.enumerationCount() > enumerationsBefore;
}

void makeDeviceGo() {}
#else
constexpr int kHotplugRuns = 8;
const char kHotplugName[] = "simulated HID analyzer, one-second poll";
constexpr double kHotplugGoalMs = 1000;

bool makeDeviceAppear()
{
    SimBoot::InfoRecord record;
    auto bootloader = std::make_shared<SimBoot::HidBootloader>("155012345", record);
    SimHid::Bus::instance().plug(
        std::make_shared<SimBoot::HidApplication>("155012345", bootloader, 100));
    return true;
}

bool hasAppeared(const DeviceMonitor& monitor, int)
{
    return !monitor.devices().isEmpty();
}

void makeDeviceGo()
{
    SimHid::Bus::instance().reset();
}
#endif

void benchHotplug(const DeviceMonitor& monitor)
{
    std::vector<double> latencies;
    QRandomGenerator random(15);
    for (int run = 0; run < kHotplugRuns; ++run) {
        // A random phase against the poll's period.
        QTest::qWait(300 + int(random.bounded(1000)));
        const int before = monitor.enumerationCount();
        QElapsedTimer clock;
        clock.start();
        if (!makeDeviceAppear()) {
            std::printf("\nDevice appearing: cannot be caused here (%s)\n", kHotplugName);
            return;
        }
        if (QTest::qWaitFor([&] { return hasAppeared(monitor, before); }, 5000))
            latencies.push_back(clock.nsecsElapsed() / 1e6);
        makeDeviceGo();
        QTest::qWait(50);
    }
    const Stats stats = statsOf(latencies);
    std::printf("\nDevice appearing to listed on the first page, %s, %zu of %d runs\n",
                kHotplugName, latencies.size(), kHotplugRuns);
    std::printf("  latency                  mean %.1f ms  median %.1f ms  max %.1f ms  "
                "(goal < %.0f ms: %s)\n",
                stats.mean, stats.median, stats.max, kHotplugGoalMs,
                !latencies.empty() && stats.max < kHotplugGoalMs ? "met" : "MISSED");
    std::fflush(stdout);
}

// What one tick of the poll enumerates, called directly.
int enumerateAsThePollDoes()
{
    return int(DeviceMonitor::attachedDevices().size());
}

// `attach` plugs the devices and returns what must stay alive while they are.
using Attach = std::function<std::shared_ptr<void>()>;

std::shared_ptr<void> attachNothing()
{
    return nullptr;
}

void detachAll()
{
#ifndef FERMLINK_BENCH_SYSTEM_PLATFORM
    SimHid::Bus::instance().reset();
    SimPorts::clear();
    SimFtdi::clear();
#endif
}

void benchEnumeration(const char* name, const Attach& attach)
{
    detachAll();
    const std::shared_ptr<void> devices = attach();
    int found = 0;
    const double firstStart = threadCpuMs();
    found = enumerateAsThePollDoes();
    const double firstCpu = threadCpuMs() - firstStart;
    for (int i = 1; i < kWarmUpRuns; ++i)
        enumerateAsThePollDoes();

    std::vector<double> cpu;
    cpu.reserve(kEnumerationRuns);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kEnumerationRuns; ++i) {
        const double start = threadCpuMs();
        found = enumerateAsThePollDoes();
        cpu.push_back(threadCpuMs() - start);
    }
    const double wallPerRun = wall.nsecsElapsed() / 1e6 / kEnumerationRuns;
    const Stats stats = statsOf(cpu);
    std::printf("  %-26s found %d  CPU mean %.3f ms  median %.3f ms  max %.3f ms  "
                "wall %.3f ms  (first call %.3f ms)\n",
                name, found, stats.mean, stats.median, stats.max, wallPerRun, firstCpu);
    std::fflush(stdout);
}

#ifndef FERMLINK_BENCH_SYSTEM_PLATFORM
// An analyzer on an FTDI converter: the driver names it, the port list has it.
std::shared_ptr<void> attachFtdiNx260()
{
    SimFtdi::setConverters({{"Korvelant NX-260", "FT0001", 7, true}});
    SimPorts::addPort(
        SimPorts::entry(QStringLiteral("COM7"), "Korvelant NX-260", "FT0001", 0x0403, 0x6001));
    return nullptr;
}

std::shared_ptr<void> attachHidAnalyzer()
{
    SimBoot::InfoRecord record;
    auto bootloader = std::make_shared<SimBoot::HidBootloader>("155012345", record);
    SimHid::Bus::instance().plug(
        std::make_shared<SimBoot::HidApplication>("155012345", bootloader, 100));
    return nullptr;
}

// The CDC port is a pseudo-terminal; the poll opens it to look at its lines.
std::shared_ptr<void> attachPxKade()
{
    return std::make_shared<SimBoot::PxKadeDevice>("205100042", nullptr, 0, 0);
}

std::shared_ptr<void> attachAllThree()
{
    attachHidAnalyzer();
    attachFtdiNx260();
    return attachPxKade();
}
#endif

void benchEnumerations()
{
    std::printf("\nEnumeration of one poll, called directly (a page with a device attached is "
                "complete and stops polling),\n"
                "KvDeviceInfo::availableDevices(HID) + availableDevices(Serial), %d runs each\n",
                kEnumerationRuns);
    benchEnumeration("nothing attached", attachNothing);
#ifndef FERMLINK_BENCH_SYSTEM_PLATFORM
    benchEnumeration("HID analyzer", attachHidAnalyzer);
    benchEnumeration("NX-260 on FTDI converter", attachFtdiNx260);
    benchEnumeration("PX-Kade CDC port", attachPxKade);
    benchEnumeration("all three", attachAllThree);
    detachAll();
#endif
}

} // namespace

int main(int argc, char** argv)
{
    PollTimingApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : kDefaultIdleSeconds;

    g_nullFd = ::open("/dev/null", O_WRONLY);
    qSetMessagePattern(QString::fromLatin1(kMessagePattern));
    qInstallMessageHandler(discardFormattedMessage);

    // The program keeps "sets.ini" in its working directory.
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());

    benchIdleWizard(app, seconds);
    benchEnumerations();
    ::close(g_nullFd);
    return 0;
}
