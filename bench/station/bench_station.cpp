// The station's two figures.
//
// 1. Response: the time from the device event of a unit plugged in to the
//    first command the unit receives (the reset into its bootloader), median
//    of several plug-ins. The shipped fermlink-cli runs with the simulated
//    HID bus preloaded in place of hidapi and waits on the system's device
//    events; a unit is plugged in through the bus's control file and the
//    kernel is asked to announce a device ("add" written to a tty's uevent
//    file, root only), as a plug-in would. The clock runs from that write to
//    the unit's log line of the reset request.
//
// 2. Throughput: 4 and 8 units whose links are paced like the real ones (one
//    64-byte report per 1 ms USB frame) updated at once by the station, the
//    payload of all of them over the time from the first unit's first write
//    progress to the last unit's last, as a multiple of one link's limit.

#include "clifixture.h"
#include "core/firmwareimage.h"
#include "testimages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

constexpr double kHidLimit = 48.0 * 1000.0; // 48 payload bytes per 1 ms report
constexpr int kPlugIns = 7;
// A unit that has just been updated is not taken for unplugged while it may
// still be restarting (Station::kRestartGraceMs): the bench waits that long
// before it pulls the unit out.
constexpr int kRestartGraceMs = 10000 + 500;
constexpr int kThroughputImageSize = 1024 * 1024;
const char kUnit[] = "155012345";
const char kUevent[] = "/sys/class/tty/ttyS0/uevent";

// Reads a process's standard output as lines arrive.
class Output
{
public:
    explicit Output(QProcess& process) : m_process(process) {}

    // Waits until a line contains `text`; the time it arrived, or -1.
    bool waitFor(const QString& text, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_text.contains(text)) {
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(20);
            m_text += QString::fromUtf8(m_process.readAllStandardOutput());
        }
        return true;
    }
    void clear() { m_text.clear(); }

private:
    QProcess& m_process;
    QString m_text;
};

void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

bool announceDevice()
{
    QFile uevent(QString::fromLatin1(kUevent));
    return uevent.open(QIODevice::WriteOnly) && uevent.write("add\n") == 4;
}

// The time of the last log line of the unit's reset request, today.
QDateTime lastResetRequest(const CliFixture& cli)
{
    static const QRegularExpression line(
        QStringLiteral("(\\d\\d:\\d\\d:\\d\\d\\.\\d{3})  [^\\n]*: reset request"));
    QDateTime last;
    auto it = line.globalMatch(cli.devicesLog());
    while (it.hasNext()) {
        const QTime time = QTime::fromString(it.next().captured(1), QStringLiteral("HH:mm:ss.zzz"));
        last = QDateTime(QDate::currentDate(), time);
    }
    return last;
}

void benchResponse()
{
    std::printf("Response: device event -> first bootloader command (shipped tool, system "
                "device events)\n");
    if (!QFile::exists(QString::fromLatin1(kUevent)) || ::geteuid() != 0) {
        std::printf("  skipped: needs root and %s to announce a device\n", kUevent);
        return;
    }
    CliFixture cli;
    QJsonObject unit = CliFixture::analyzer(kUnit, ModelMagic::NX65BLE, 1, 7);
    unit.insert("name", QString::fromLatin1(kUnit));
    cli.addHid(unit);
    const QString file = cli.writeFile(
        "image.bin",
        TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2048, 1)));
    cli.setEnvironment("LD_PRELOAD", QStringLiteral(FERMLINK_SIMHID_LIBRARY) + QLatin1Char(' ') +
                                         QStringLiteral(FERMLINK_DEMOMODELS_LIBRARY));
    cli.setEnvironment("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
    std::unique_ptr<QProcess> station =
        cli.start({"station", "--file", file, "--json"}, QStringLiteral(FERMLINK_SHIPPED_CLI));
    Output out(*station);
    // The unit attached at the start is updated first.
    if (!out.waitFor(QStringLiteral("\"event\":\"result\""))) {
        std::printf("  the station did not update the first unit\n");
        return;
    }
    QList<double> latencies;
    for (int i = 0; i < kPlugIns; ++i) {
        out.clear();
        QThread::msleep(kRestartGraceMs);
        touch(cli.path(QStringLiteral("unplug-") + kUnit));
        QThread::msleep(150); // the bus takes the control file in at its next call
        announceDevice();
        if (!out.waitFor(QStringLiteral("\"event\":\"unit_detached\""))) {
            std::printf("  no device event reached the station (unplug %d)\n", i + 1);
            break;
        }
        const QDateTime before = lastResetRequest(cli);
        touch(cli.path(QStringLiteral("plug-") + kUnit));
        QThread::msleep(150); // the bus takes the control file in at its next call
        const QDateTime event = QDateTime::currentDateTime();
        announceDevice();
        if (!out.waitFor(QStringLiteral("\"event\":\"result\""))) {
            std::printf("  the station did not update the unit plugged in again\n");
            break;
        }
        const QDateTime reset = lastResetRequest(cli);
        if (!reset.isValid() || reset == before)
            break;
        latencies.append(double(event.msecsTo(reset)) / 1000.0);
    }
    station->kill();
    station->waitForFinished();
    if (latencies.isEmpty())
        return;
    std::sort(latencies.begin(), latencies.end());
    std::printf("  %lld plug-ins: median %.3f s, min %.3f s, max %.3f s (goal <= 0.300 s)\n",
                qint64(latencies.size()), latencies.at(latencies.size() / 2), latencies.first(),
                latencies.last());
}

struct Timing
{
    qint64 firstMs = -1;
    qint64 firstDone = 0;
    qint64 lastMs = -1;
};

void benchThroughput(int units)
{
    CliFixture cli;
    for (int unit = 0; unit < units; ++unit) {
        QJsonObject analyzer =
            CliFixture::analyzer(QStringLiteral("1550100%1").arg(unit + 10), ModelMagic::NX65BLE,
                                 1, 7);
        analyzer.insert("paced", true);
        cli.addHid(analyzer);
    }
    const QByteArray payload = TestImages::randomPayload(kThroughputImageSize, 4);
    const QString file =
        cli.writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE, payload));
    std::unique_ptr<QProcess> station = cli.start(
        {"station", "--jobs", QString::number(units), "--file", file, "--json"});
    QHash<QString, Timing> timings;
    int results = 0;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    while (results < units && clock.elapsed() < 10 * 60 * 1000 &&
           station->state() != QProcess::NotRunning) {
        station->waitForReadyRead(20);
        pending += station->readAllStandardOutput();
        int end = 0;
        while ((end = int(pending.indexOf('\n'))) >= 0) {
            const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString kind = event.value("event").toString();
            if (kind == QLatin1String("result")) {
                ++results;
                continue;
            }
            if (kind != QLatin1String("progress") ||
                event.value("total").toInteger() != payload.size())
                continue;
            Timing& timing = timings[event.value("unit").toString()];
            const qint64 done = event.value("done").toInteger();
            if (timing.firstMs < 0) {
                timing.firstMs = clock.elapsed();
                timing.firstDone = done;
            }
            if (done == payload.size())
                timing.lastMs = clock.elapsed();
        }
    }
    ::kill(pid_t(station->processId()), SIGINT);
    const CliFixture::Run run = CliFixture::wait(*station);

    qint64 first = -1;
    qint64 last = -1;
    qint64 bytes = 0;
    for (const Timing& timing : std::as_const(timings)) {
        if (timing.firstMs < 0 || timing.lastMs < 0)
            continue;
        first = first < 0 ? timing.firstMs : qMin(first, timing.firstMs);
        last = qMax(last, timing.lastMs);
        bytes += payload.size() - timing.firstDone;
    }
    const int written = int(cli.devicesLog().count(
        QStringLiteral("start request: image written, %1 in all")
            .arg(CliFixture::imageWritten(payload))));
    const double rate = last > first ? double(bytes) * 1000.0 / double(last - first) : 0;
    std::printf("  %d units, --jobs %d: %.0f B/s in all, %.2f x one link's limit (%.0f B/s)%s\n",
                units, units, rate, rate / kHidLimit, kHidLimit,
                written == units && run.status == 0 ? "" : "  (NOT every unit holds its image)");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    benchResponse();
    std::printf("\nThroughput: paced HID units updated at once (%d KiB image each; goals 3.6 x "
                "and 7.2 x)\n",
                kThroughputImageSize / 1024);
    benchThroughput(4);
    benchThroughput(8);
    return 0;
}
