// Memory an update costs per image byte. A whole update through the engine
// (bootloader, device information, image file read, check, write) runs once
// for a 64 KiB and once for a 1 MiB image, each in a fresh process, and the
// process's peak resident memory is read at the end. The difference between
// the two peaks against the difference of the image sizes is the number of
// copies of the image the program holds at once. The simulated NX-260
// bootloader answers from a process of its own (it keeps every byte it
// receives, which must not count as the program's). Also printed: resident
// memory after the update against before it, which shows whether the image
// is let go of once written.

#include "core/firmwareimage.h"
#include "devinfo/kvdeviceinfo.h"
#include "engine/updatesession.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "testimages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kSmallPayload = 64 * kKiB;
constexpr qint64 kLargePayload = 1024 * kKiB;
constexpr int kRuns = 3;
constexpr int kChildWaitMs = 600000;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), -1 if unreadable.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The simulated device's process: an NX-260 waiting in its bootloader on a
// pseudo-terminal, whose path goes up `portOut`; it lives until `hold` closes.
[[noreturn]] void runDevice(int portOut, int hold)
{
    {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::INTERNALNX260Z;
        SimBoot::Nx260Device device(record.bytes());
        device.enterBootloader();
        const QByteArray line = device.portName().toLocal8Bit() + '\n';
        if (write(portOut, line.constData(), size_t(line.size())) != line.size())
            _exit(1);
        close(portOut);
        char byte = 0;
        while (read(hold, &byte, 1) > 0) {
        }
    }
    _exit(0);
}

// Starts the peak over from the present resident size (Linux 4.0 and later).
bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

QString readLine(int fd)
{
    QByteArray line;
    char byte = 0;
    while (read(fd, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return QString::fromLocal8Bit(line);
}

// One update of the image file at `path`; prints in KiB the process's peak,
// its resident size before the update, after it, and the peak during it.
int measure(int argc, char** argv, const QString& path)
{
    int portPipe[2];
    int holdPipe[2];
    if (pipe(portPipe) != 0 || pipe(holdPipe) != 0)
        return 2;
    // Before any thread exists in this process.
    const pid_t device = fork();
    if (device == 0) {
        close(portPipe[0]);
        close(holdPipe[1]);
        runDevice(portPipe[1], holdPipe[0]);
    }
    close(portPipe[1]);
    close(holdPipe[0]);
    const QString port = readLine(portPipe[0]);
    close(portPipe[0]);

    int status = 1;
    {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        UpdateSession session;
        QEventLoop loop;
        UpdateSession::Result result;
        QObject::connect(&session, &UpdateSession::finished, &loop,
                         [&](const UpdateSession::Result& r) {
                             result = r;
                             loop.quit();
                         });
        session.setDevice(KvDeviceInfo(KvDeviceInfo::Serial, QStringLiteral("NX-260"), port));
        session.setImageFile(path);
        const qint64 peak = statusKiB("VmHWM");
        const qint64 before = statusKiB("VmRSS");
        const bool peakReset = resetPeak();
        session.update();
        loop.exec();
        const qint64 updatePeak = peakReset ? statusKiB("VmHWM") : -1;
        const qint64 after = statusKiB("VmRSS");
        if (result.ok()) {
            std::printf("%lld %lld %lld %lld\n", qMax(peak, updatePeak), before, after, updatePeak);
            status = 0;
        } else {
            std::fprintf(stderr, "update failed: %s\n", qPrintable(result.errorText));
        }
    }
    close(holdPipe[1]);
    waitpid(device, nullptr, 0);
    return status;
}

struct Figures
{
    qint64 peak = 0;     // the whole process
    qint64 growth = 0;   // peak during the update minus the size before it; -1 unknown
    qint64 retained = 0; // after minus before the update
};

bool runOnce(const QString& path, Figures* figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write"), path});
    if (!child.waitForFinished(kChildWaitMs) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> numbers = child.readAllStandardOutput().trimmed().split(' ');
    if (numbers.size() != 4)
        return false;
    figures->peak = numbers.at(0).toLongLong();
    const qint64 before = numbers.at(1).toLongLong();
    figures->retained = numbers.at(2).toLongLong() - before;
    const qint64 updatePeak = numbers.at(3).toLongLong();
    figures->growth = updatePeak < 0 ? -1 : updatePeak - before;
    return true;
}

int compare(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.bin"));
    const QString large = dir.filePath(QStringLiteral("large.bin"));
    if (!TestImages::writeFile(
            small, TestImages::makeImage(ModelMagic::NX260Z,
                                         TestImages::randomPayload(int(kSmallPayload), 1))) ||
        !TestImages::writeFile(
            large, TestImages::makeImage(ModelMagic::NX260Z,
                                         TestImages::randomPayload(int(kLargePayload), 2)))) {
        out << "cannot write the images\n";
        return 1;
    }

    out << "Whole update through the engine, NX-260 bootloader in its own process;\n"
        << "peak and retained resident memory of the program (KiB), " << kRuns << " runs each:\n";
    out << "image    peak  growth during the update  retained after it\n";
    qint64 bestSmall = -1;
    qint64 bestLarge = -1;
    qint64 growthSmall = -1;
    qint64 growthLarge = -1;
    for (int run = 0; run < kRuns; ++run) {
        Figures a;
        Figures b;
        if (!runOnce(small, &a) || !runOnce(large, &b)) {
            out << "an update failed\n";
            return 1;
        }
        out << QStringLiteral("64 KiB  %1  %2  %3\n")
                   .arg(a.peak, 6)
                   .arg(a.growth, 6)
                   .arg(a.retained, 6);
        out << QStringLiteral("1 MiB   %1  %2  %3\n")
                   .arg(b.peak, 6)
                   .arg(b.growth, 6)
                   .arg(b.retained, 6);
        out.flush();
        // The lowest peak of each size: the one least disturbed by the
        // allocator's chance layout.
        bestSmall = bestSmall < 0 ? a.peak : qMin(bestSmall, a.peak);
        bestLarge = bestLarge < 0 ? b.peak : qMin(bestLarge, b.peak);
        growthSmall = growthSmall < 0 ? a.growth : qMin(growthSmall, a.growth);
        growthLarge = growthLarge < 0 ? b.growth : qMin(growthLarge, b.growth);
    }
    const qint64 sizeDifference = (kLargePayload - kSmallPayload) / kKiB;
    out << QStringLiteral("peak difference %1 KiB for %2 KiB more image: %3 x (goal <= 1.1)\n")
               .arg(bestLarge - bestSmall)
               .arg(sizeDifference)
               .arg(double(bestLarge - bestSmall) / double(sizeDifference), 0, 'f', 2);
    if (growthSmall >= 0 && growthLarge >= 0)
        out << QStringLiteral("growth during the update: %1 KiB more for %2 KiB more image: %3 x\n")
                   .arg(growthLarge - growthSmall)
                   .arg(sizeDifference)
                   .arg(double(growthLarge - growthSmall) / double(sizeDifference), 0, 'f', 2);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write") == 0)
        return measure(argc, argv, QString::fromLocal8Bit(argv[2]));
    return compare(argc, argv);
}
