// Writes a 256 KiB image through each updater into its simulated bootloader,
// with the link paced as the real one is (HID: one 64-byte report per 1 ms
// USB frame; serial: 115200 baud, 8N1), and prints the payload rate and its
// ratio to what the link can carry with that protocol's framing.
//
// The clock runs from the first progress signal (the first block on its way)
// to the return of update(): the quiet waits some protocols make before the
// transfer are not transfer time.
//
// The engine path: the same write through the update engine, driven as the
// wizard drives it (device prepared, then update(); the session's progress
// feeding a visible bar on the GUI thread while the device I/O runs on the
// session's thread), timed from the first progress signal to the start
// command (the rigs' bootloaders do not come back; that wait is not taken).
//
// The wizard path: each device updated through the real wizard on screen,
// from its first page (the NX-40 VORN through the manual-mode dialog) over the
// firmware source page (local image) to the progress page, which shows every
// progress signal (bar, figures line); timed from the engine's first progress
// signal of the write to the start command.
//
// Under each engine and wizard row: what every thread of the process cost in
// that window (CPU time, and time runnable but waiting for a CPU), and for the
// HID links how long the paced link sat idle waiting for the host. Under each
// HID row, bare and through the wizard: the whole process's CPU time in the
// write window per data report the device took in it (48 payload bytes each),
// the simulated device's own work included alike in both.
//
// The wizard shows on Qt's offscreen platform unless another is chosen;
// scripts/bench-xcb.sh runs this on a throw-away X server (xcb), as users
// see it. With the bare and the wizard HID rows both measured, the end of the
// output sets the wizard against the bare writer (medians over the runs):
// its payload rate should be within 1 % of the bare writer's, its CPU per
// report at most 10 us above it.

#include "pacedrigs.h"
#include "sessiondrive.h"

#include "threadtimes.h"
#include "updater/firmwareupdater.h"
#include "wizardrun.h"

#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using PacedRigs::kImageSize;

// 115200 baud with a start and a stop bit per byte.
constexpr double kSerialBytesPerSecond = 115200.0 / 10.0;
// One 64-byte report per full-speed frame, 48 payload bytes in each.
constexpr double kHidPayloadPerSecond = 48.0 * 1000.0;
// Stop and wait: each 512-byte block costs one return-code byte on the line.
constexpr double kNx260Limit = kSerialBytesPerSecond * 512 / 513;
// Stop and wait: a 68-byte frame per 64 payload bytes, then a 4-byte acknowledgement.
constexpr double kNx40Limit = kSerialBytesPerSecond * 64 / 72;

// The wizard against the bare writer on the same paced HID link.
constexpr double kRateGoalFraction = 0.01;  // payload rate at most 1 % lower
constexpr double kCpuGoalUsPerReport = 10.0; // process CPU per report at most this much higher
const char kBareHidRow[] = "HidFirmwareUpdater";
const char kWizardHidRow[] = "  real wizard, HID analyzer";

struct Result
{
    bool ok = false;
    bool intact = false;
    double seconds = 0;
    QByteArray idleLink; // HID: the frames the link waited for the host
    // The whole process's CPU time over the same window, and the data
    // reports the device took in it (HID only).
    ThreadTimes::ProcessCpu cpu;
    int reports = 0;
};

Result timeUpdate(PacedRig& rig, const QByteArray& payload)
{
    FirmwareUpdater& updater = rig.updater();
    QBuffer image;
    image.setData(payload);
    image.open(QIODevice::ReadOnly);
    QElapsedTimer clock;
    ThreadTimes::ProcessCpu cpuAtStart;
    int reportsAtStart = 0;
    QObject::connect(&updater, &FirmwareUpdater::progress, &updater, [&](qint64, qint64) {
        if (!clock.isValid()) {
            clock.start();
            cpuAtStart = ThreadTimes::processCpu();
            reportsAtStart = rig.dataReports();
            rig.clearIdleLink();
        }
    });
    Result result;
    result.ok = updater.update(rig.device(), &image, 0).ok();
    if (clock.isValid()) {
        result.seconds = clock.nsecsElapsed() / 1e9;
        result.cpu = ThreadTimes::processCpu() - cpuAtStart;
        result.reports = rig.dataReports() - reportsAtStart;
    }
    return result;
}

// Every figure printed, by row name, for the summary of repeated runs.
struct RowFigures
{
    std::vector<double> ratios;
    std::vector<double> cpuUsPerReport;     // HID rows only
    std::vector<double> hostCpuUsPerReport; // the same without the link's frame waits
};
std::map<std::string, RowFigures>& figuresByRow()
{
    static std::map<std::string, RowFigures> figures;
    return figures;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* name, const Result& result, double limit, const char* framing)
{
    const double rate = result.seconds > 0 ? kImageSize / result.seconds : 0;
    RowFigures& figures = figuresByRow()[name];
    figures.ratios.push_back(rate / limit);
    std::printf("%-24s %-3s %-6s %8.0f B/s  limit %8.0f B/s  ratio %.3f  (%s)\n", name,
                result.ok ? "ok" : "ERR", result.intact ? "intact" : "DIFFER", rate, limit,
                rate / limit, framing);
    if (!result.idleLink.isEmpty())
        std::printf("    %s\n", result.idleLink.constData());
    if (result.reports > 0) {
        const double usPerReport = result.cpu.totalMs() * 1e3 / result.reports;
        const double hostUsPerReport = result.cpu.hostMs() * 1e3 / result.reports;
        figures.cpuUsPerReport.push_back(usPerReport);
        figures.hostCpuUsPerReport.push_back(hostUsPerReport);
        std::printf("    process cpu %.1f ms (user %.1f, system %.1f) for %d data reports: "
                    "%.1f us per report; %.1f us without the simulated link's frame waits "
                    "(%.1f ms)\n",
                    result.cpu.totalMs(), result.cpu.userMs, result.cpu.systemMs, result.reports,
                    usPerReport, hostUsPerReport, result.cpu.linkWaitMs);
    }
    std::fflush(stdout);
}

Result timeRig(PacedRig& rig, const QByteArray& payload)
{
    Result result = timeUpdate(rig, payload);
    result.intact = rig.received() == payload;
    result.idleLink = rig.idleLinkText();
    return result;
}

void benchHid(const QByteArray& payload)
{
    const auto rig = PacedRigs::hid();
    report(rig->name(), timeRig(*rig, payload), kHidPayloadPerSecond,
           "48 payload bytes per 1 ms report");
}

// What the host side costs per report, without any link limit.
void benchHidHostAlone(const QByteArray& payload)
{
    const Result result = timeRig(*PacedRigs::hid(false), payload);
    std::printf("%-24s %-3s %-6s %8.0f B/s  (unpaced: %.1f us of host work per report)\n",
                "  host alone", result.ok ? "ok" : "ERR", result.intact ? "intact" : "DIFFER",
                kImageSize / result.seconds, result.seconds * 1e6 / (kImageSize / 48.0));
}

void benchPxKade(const QByteArray& payload)
{
    const auto rig = PacedRigs::pxKade();
    report(rig->name(), timeRig(*rig, payload), kHidPayloadPerSecond,
           "48 payload bytes per 1 ms report");
}

void benchNx260(const QByteArray& payload)
{
    const auto rig = PacedRigs::nx260();
    report(rig->name(), timeRig(*rig, payload), kNx260Limit, "512-byte blocks + 1 return code");
}

void benchNx40(const QByteArray& payload)
{
    const auto rig = PacedRigs::nx40Vorn();
    const Result result = timeRig(*rig, payload);
    report(rig->name(), result, kNx40Limit, "64 bytes in a 68-byte frame + 4-byte ack");
    report("  frames alone", result, kSerialBytesPerSecond * 64 / 68,
           "ack time not counted as framing");
}

// Link limit of each rig, by the protocol's framing, for the engine rows.
double linkLimit(const PacedRig& rig)
{
    const QString name = QString::fromLatin1(rig.name());
    if (name.startsWith(QLatin1String("NX260")))
        return kNx260Limit;
    if (name.startsWith(QLatin1String("NX40VORN")))
        return kNx40Limit;
    return kHidPayloadPerSecond;
}

void benchThroughEngine(std::unique_ptr<PacedRig> rig, const QByteArray& payload)
{
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.show();
    QElapsedTimer clock;
    clock.start();
    bool firstProgress = true;
    int reportsAtFirstProgress = 0;
    const SessionRun run = driveSession(rig->device(), PacedRigs::makeImageFile(*rig, payload),
                                        clock, [&](qint64 done, qint64 total) {
                                            if (firstProgress) {
                                                rig->clearIdleLink();
                                                reportsAtFirstProgress = rig->dataReports();
                                            }
                                            firstProgress = false;
                                            bar.setValue(total > 0 ? int(done * 100 / total) : 0);
                                        });
    Result result;
    result.ok = run.ok;
    result.intact = rig->received() == payload;
    result.idleLink = rig->idleLinkText();
    result.seconds = run.firstProgress >= 0 ? (run.finished - run.firstProgress) / 1e3 : 0;
    result.cpu = run.processCpu;
    result.reports = run.firstProgress >= 0 ? rig->dataReports() - reportsAtFirstProgress : 0;
    const std::string label = std::string("  engine path, ") + rig->name();
    report(label.c_str(), result, linkLimit(*rig), "through the engine, as the wizard drives it");
    if (run.lastProgress >= 0)
        std::printf("    whole payload reported %.1f ms before the start command; %d progress signals\n",
                    run.finished - run.lastProgress, run.progressSignals);
    run.threads.print("    ");
    if (!run.ok)
        std::printf("    error: %s\n", qPrintable(run.error));
}

void benchThroughWizard(WizardDevice device, double limit, const QByteArray& payload)
{
    QElapsedTimer clock;
    clock.start();
    const WizardRun run = runWizardUpdate(device, payload, clock);
    Result result;
    result.ok = run.ok;
    result.intact = run.intact;
    result.idleLink = run.idleLink;
    result.seconds =
        run.firstProgress >= 0 && run.finished >= 0 ? (run.finished - run.firstProgress) / 1e3 : 0;
    result.cpu = run.processCpu;
    result.reports = run.dataReports;
    const std::string label = std::string("  real wizard, ") + wizardDeviceName(device);
    report(label.c_str(), result, limit, "first page to progress page, every signal shown");
    if (!run.ok) {
        std::printf("    error: %s\n", qPrintable(run.error));
        return;
    }
    run.threads.print("    ");
    std::printf("    %s\n", run.guiEvents.constData());
}

// With repeated runs: each row's median ratio and its range. The machine's
// own pauses (see bench_eventgap's reference threads) move single runs by a
// percent either way.
void printMedians(int runs)
{
    std::printf("\nRatio to the link limit over %d runs (median, lowest, highest)\n", runs);
    for (auto& [name, figures] : figuresByRow()) {
        std::vector<double>& ratios = figures.ratios;
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-36s median %.3f  lowest %.3f  highest %.3f", name.c_str(), median(ratios),
                    ratios.front(), ratios.back());
        std::vector<double>& cpu = figures.cpuUsPerReport;
        if (!cpu.empty()) {
            std::sort(cpu.begin(), cpu.end());
            std::printf("  | cpu per report median %.1f us  lowest %.1f  highest %.1f",
                        median(cpu), cpu.front(), cpu.back());
        }
        std::printf("\n");
    }
}

// The HID write through the real wizard against the bare writer on the same
// simulated bus: medians of the runs, with the goals beside them.
void printWizardAgainstBare(int runs)
{
    const auto bare = figuresByRow().find(kBareHidRow);
    const auto wizard = figuresByRow().find(kWizardHidRow);
    if (bare == figuresByRow().end() || wizard == figuresByRow().end() ||
        bare->second.cpuUsPerReport.empty() || wizard->second.cpuUsPerReport.empty())
        return;
    const double bareRatio = median(bare->second.ratios);
    const double wizardRatio = median(wizard->second.ratios);
    const double bareCpu = median(bare->second.cpuUsPerReport);
    const double wizardCpu = median(wizard->second.cpuUsPerReport);
    const double bareHostCpu = median(bare->second.hostCpuUsPerReport);
    const double wizardHostCpu = median(wizard->second.hostCpuUsPerReport);
    const double rateShortfall = bareRatio > 0 ? 1.0 - wizardRatio / bareRatio : 1.0;
    const double cpuAbove = wizardCpu - bareCpu;
    const double hostCpuAbove = wizardHostCpu - bareHostCpu;
    const QByteArray platform = QGuiApplication::platformName().toUtf8();
    std::printf("\nHID write, real wizard against the bare writer, %s platform, median of %d "
                "run%s in turn\n",
                platform.constData(), runs, runs == 1 ? "" : "s");
    std::printf("  payload rate / link limit   wizard %.3f  bare %.3f  wizard %+.2f %%   "
                "goal: at most %.0f %% below the bare writer: %s\n",
                wizardRatio, bareRatio, -rateShortfall * 100, kRateGoalFraction * 100,
                rateShortfall <= kRateGoalFraction ? "met" : "MISSED");
    std::printf("  process cpu per report      wizard %.1f us  bare %.1f us  wizard %+.1f us   "
                "goal: at most %.0f us above the bare writer: %s\n",
                wizardCpu, bareCpu, cpuAbove, kCpuGoalUsPerReport,
                cpuAbove <= kCpuGoalUsPerReport ? "met" : "MISSED");
    // Both writers wait for the same frames on the same bus; left out of
    // both, the spread of that wait no longer hides the wizard's own cost.
    std::printf("  the same, link waits left out  wizard %.1f us  bare %.1f us  wizard %+.1f us   "
                "goal: at most %.0f us above the bare writer: %s\n",
                wizardHostCpu, bareHostCpu, hostCpuAbove, kCpuGoalUsPerReport,
                hostCpuAbove <= kCpuGoalUsPerReport ? "met" : "MISSED");
    if (platform != "xcb")
        std::printf("  (the goals are set on xcb, as users run the wizard: "
                    "scripts/bench-xcb.sh)\n");
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenUnlessChosen(argc, argv);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    std::printf("Qt platform: %s\n", qPrintable(QGuiApplication::platformName()));
    // A first argument ("bare", "engine" or "wizard", or several joined by
    // commas: "bare,wizard") measures only those paths ("all": every path);
    // device names after it ("hid", "pxkade", "nx260", "nx40") pick the
    // devices, and a number runs every path that many times, in turn, then
    // prints each row's median.
    const QList<QByteArray> paths = argc > 1 && qstrcmp(argv[1], "all") != 0
                                        ? QByteArray(argv[1]).split(',')
                                        : QList<QByteArray>();
    const auto measured = [&paths](const char* path) {
        return paths.isEmpty() || paths.contains(path);
    };
    const WizardChoice choice = argc > 2 ? wizardChoice(argc - 2, argv + 2) : WizardChoice{};
    const auto picked = [&choice](WizardDevice device) {
        return choice.devices.empty() ||
               std::find(choice.devices.begin(), choice.devices.end(), device) !=
                   choice.devices.end();
    };
    for (int run = 0; run < choice.runs; ++run) {
        if (measured("bare")) {
            std::printf("Writing %d bytes through each updater, link paced\n", kImageSize);
            if (picked(WizardDevice::HidAnalyzer)) {
                benchHid(payload);
                benchHidHostAlone(payload);
            }
            if (picked(WizardDevice::PxKade))
                benchPxKade(payload);
            if (picked(WizardDevice::Nx260))
                benchNx260(payload);
            if (picked(WizardDevice::Nx40Vorn))
                benchNx40(payload);
        }
        if (measured("engine")) {
            std::printf("The same through the update engine, as the wizard drives it\n");
            if (picked(WizardDevice::HidAnalyzer))
                benchThroughEngine(PacedRigs::hid(), payload);
            if (picked(WizardDevice::PxKade))
                benchThroughEngine(PacedRigs::pxKade(), payload);
            if (picked(WizardDevice::Nx260))
                benchThroughEngine(PacedRigs::nx260(), payload);
            if (picked(WizardDevice::Nx40Vorn))
                benchThroughEngine(PacedRigs::nx40Vorn(), payload);
        }
        if (measured("wizard")) {
            std::printf("The same through the real wizard on screen\n");
            const std::pair<WizardDevice, double> limits[] = {
                {WizardDevice::HidAnalyzer, kHidPayloadPerSecond},
                {WizardDevice::PxKade, kHidPayloadPerSecond},
                {WizardDevice::Nx260, kNx260Limit},
                {WizardDevice::Nx40Vorn, kNx40Limit}};
            for (const auto& [device, limit] : limits) {
                if (picked(device))
                    benchThroughWizard(device, limit, payload);
            }
        }
    }
    if (choice.runs > 1)
        printMedians(choice.runs);
    printWizardAgainstBare(choice.runs);
    return 0;
}
