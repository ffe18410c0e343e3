// Runs fermlink-cli (its build with the simulated platform) against devices
// whose links are paced like the real ones (HID: one 64-byte report per 1 ms
// USB frame; serial: 115200 baud 8N1) and prints the payload rate of its
// writes as a ratio of what the link can carry with the protocol's framing:
// per device kind, then for "update --all --jobs 4" over four HID units as a
// multiple of one link's limit.
//
// The tool reports its progress as JSON lines (--json); the clock runs from
// the first progress line of a write to the one that says the whole payload
// is written, both taken as they arrive here. The waits before a write
// (bootloader, information, image check) are not write time.

#include "clifixture.h"
#include "core/firmwareimage.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "testimages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <memory>

namespace {

constexpr double kSerialBytesPerSecond = 115200.0 / 10.0;
constexpr double kHidLimit = 48.0 * 1000.0;                           // 48 bytes per 1 ms report
constexpr double kNx260Limit = kSerialBytesPerSecond * 512.0 / 513.0; // block + return code
constexpr double kNx40Limit = kSerialBytesPerSecond * 64.0 / 68.0;    // 64 bytes in a 68-byte frame
constexpr int kHidImageSize = 256 * 1024;
constexpr int kSerialImageSize = 64 * 1024;
constexpr int kParallelUnits = 4;

struct Timing
{
    qint64 firstMs = -1; // first write progress of the unit
    qint64 firstDone = 0;
    qint64 lastMs = -1; // the whole payload written
};

// Runs the tool and times each unit's write from its JSON progress lines.
QHash<QString, Timing> runAndTime(CliFixture& cli, const QStringList& arguments, qint64 payload,
                                  int* status)
{
    QHash<QString, Timing> timings;
    std::unique_ptr<QProcess> process = cli.start(arguments + QStringList{"--json"});
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    const auto readLines = [&] {
        pending += process->readAllStandardOutput();
        int end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (event.value("event").toString() != "progress" ||
                event.value("total").toInteger() != payload)
                continue;
            Timing& timing = timings[event.value("unit").toString()];
            const qint64 done = event.value("done").toInteger();
            if (timing.firstMs < 0) {
                timing.firstMs = clock.elapsed();
                timing.firstDone = done;
            }
            if (done == payload)
                timing.lastMs = clock.elapsed();
        }
    };
    QEventLoop loop;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &loop, readLines);
    QObject::connect(process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    readLines();
    *status = process->exitCode();
    return timings;
}

double rateOf(const Timing& timing, qint64 payload)
{
    if (timing.firstMs < 0 || timing.lastMs <= timing.firstMs)
        return 0;
    return double(payload - timing.firstDone) * 1000.0 / double(timing.lastMs - timing.firstMs);
}

void printRow(const char* kind, double rate, double limit, bool intact)
{
    std::printf("%-22s %10.0f B/s  %10.0f B/s  %6.3f  %s\n", kind, rate, limit, rate / limit,
                intact ? "" : "(image NOT intact)");
}

QJsonObject pacedAnalyzer(const QString& serial)
{
    QJsonObject analyzer = CliFixture::analyzer(serial, ModelMagic::NX65BLE, 1, 7);
    analyzer.insert("paced", true);
    analyzer.insert("name", serial);
    return analyzer;
}

void benchHid(bool pxKade)
{
    CliFixture cli;
    QJsonObject device = pacedAnalyzer(pxKade ? "205154321" : "155012345");
    const quint32 magic = pxKade ? ModelMagic::HIDKADE : ModelMagic::NX65BLE;
    if (pxKade) {
        device.insert("model", "pxkade");
        device.insert("magic", QStringLiteral("0x%1").arg(magic, 0, 16));
    }
    cli.addHid(device);
    const QByteArray payload = TestImages::randomPayload(kHidImageSize, 1);
    const QString file = cli.writeFile("image.bin", TestImages::makeImage(magic, payload));
    int status = -1;
    const auto timings =
        runAndTime(cli, {"update", "1", "--file", file, "--yes"}, payload.size(), &status);
    const bool intact = status == 0 && cli.devicesLog().contains("image written, " +
                                                                 CliFixture::imageWritten(payload));
    printRow(pxKade ? "PX-Kade (HID)" : "HID analyzer",
             timings.isEmpty() ? 0 : rateOf(timings.begin().value(), payload.size()), kHidLimit,
             intact);
}

void benchNx260()
{
    CliFixture cli;
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::INTERNALNX260Z;
    record.major = 3;
    record.minor = 1;
    SimBoot::Nx260Device device(record.bytes());
    device.setPaced(true);
    const int com = 200 + int(QCoreApplication::applicationPid() % 700);
    const QString comName = QStringLiteral("COM%1").arg(com);
    if (!device.start() || !device.addLink(QStringLiteral("/dev/") + comName)) {
        std::printf("%-22s cannot give a pseudo-terminal a COM name here\n", "NX-260 ORBIT");
        return;
    }
    cli.addFtdi("Korvelant NX-260 ORBIT", com);
    cli.addPort(comName, "FT0260", 0x0403, 0x6001);
    const QByteArray payload = TestImages::randomPayload(kSerialImageSize, 2);
    const QString file =
        cli.writeFile("image.bin", TestImages::makeImage(ModelMagic::NX260Z, payload));
    int status = -1;
    const auto timings = runAndTime(cli, {"update", "--port", comName, "--file", file, "--yes"},
                                    payload.size(), &status);
    printRow("NX-260 ORBIT (serial)",
             timings.isEmpty() ? 0 : rateOf(timings.begin().value(), payload.size()), kNx260Limit,
             status == 0 && device.payload() == payload);
}

void benchNx40()
{
    CliFixture cli;
    SimSerial::Nx40Bootloader::Info info;
    info.magic = ModelMagic::NX40VORN;
    info.major = 2;
    info.minor = 4;
    SimBoot::Nx40Device device(info, SimSerial::kVornAppBaud, "NX-40 VORN");
    device.setPaced(true);
    if (!device.start())
        return;
    const QByteArray payload = TestImages::randomPayload(kSerialImageSize, 3);
    const QString file =
        cli.writeFile("image.bin", TestImages::makeImage(ModelMagic::NX40VORN, payload));
    int status = -1;
    const auto timings =
        runAndTime(cli, {"update", "--port", device.portName(), "--file", file, "--yes"},
                   payload.size(), &status);
    printRow("NX-40 VORN (serial)",
             timings.isEmpty() ? 0 : rateOf(timings.begin().value(), payload.size()), kNx40Limit,
             status == 0 && device.payload() == payload);
}

void benchParallelHid()
{
    CliFixture cli;
    for (int unit = 0; unit < kParallelUnits; ++unit)
        cli.addHid(pacedAnalyzer(QStringLiteral("15501000%1").arg(unit + 1)));
    const QByteArray payload = TestImages::randomPayload(kHidImageSize, 4);
    const QString file =
        cli.writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE, payload));
    int status = -1;
    const auto timings = runAndTime(
        cli,
        {"update", "--all", "--jobs", QString::number(kParallelUnits), "--file", file, "--yes"},
        payload.size(), &status);
    qint64 first = -1;
    qint64 last = -1;
    qint64 bytes = 0;
    for (const Timing& timing : timings) {
        if (timing.firstMs < 0 || timing.lastMs < 0)
            continue;
        first = first < 0 ? timing.firstMs : qMin(first, timing.firstMs);
        last = qMax(last, timing.lastMs);
        bytes += payload.size() - timing.firstDone;
    }
    // Every unit must hold its image: a unit written twice or not at all
    // would make the figure meaningless.
    const QString log = cli.devicesLog();
    bool intact = status == 0 && timings.size() == kParallelUnits;
    for (int unit = 0; unit < kParallelUnits; ++unit)
        intact = intact &&
                 log.count(QStringLiteral(
                               "15501000%1 bootloader: start request: image written, %2 in all")
                               .arg(unit + 1)
                               .arg(CliFixture::imageWritten(payload))) == 1;
    const double rate = last > first ? double(bytes) * 1000.0 / double(last - first) : 0;
    std::printf("\n--all --jobs %d over %d paced HID units: %.0f B/s in all, %.2f x one link's "
                "limit (%.0f B/s) %s\n",
                kParallelUnits, kParallelUnits, rate, rate / kHidLimit, kHidLimit,
                intact ? "" : "(NOT every unit holds its image once)");
    // Each unit's own window: the aggregate is only as good as their overlap.
    for (auto it = timings.cbegin(); it != timings.cend(); ++it) {
        if (it->firstMs < 0 || it->lastMs < 0)
            continue;
        std::printf("  %-28s writes from %6lld to %6lld ms: %.0f B/s\n", qPrintable(it.key()),
                    it->firstMs - first, it->lastMs - first, rateOf(*it, payload.size()));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("fermlink-cli write throughput, paced links (%d KiB HID, %d KiB serial images)\n\n",
                kHidImageSize / 1024, kSerialImageSize / 1024);
    std::printf("%-22s %14s  %14s  %6s\n", "Device", "Payload rate", "Link limit", "Ratio");
    benchHid(false);
    benchHid(true);
    benchNx260();
    benchNx40();
    benchParallelHid();
    return 0;
}
