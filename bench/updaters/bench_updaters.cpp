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
// session's thread), timed from the first progress signal to finished().
//
// The wizard path: each device updated through the real wizard on screen,
// from its first page (the NX-40 VORN through the manual-mode dialog) over the
// firmware source page (local image) to the progress page, which shows every
// progress signal (bar, figures line); timed from the engine's first progress
// signal of the write to its finished().
//
// Under each engine and wizard row: what every thread of the process cost in
// that window (CPU time, and time runnable but waiting for a CPU), and for the
// HID links how long the paced link sat idle waiting for the host.

#include "pacedrigs.h"
#include "sessiondrive.h"

#include "threadtimes.h"
#include "updater/firmwareupdater.h"
#include "wizardrun.h"

#include <QApplication>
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

struct Result
{
    bool ok = false;
    bool intact = false;
    double seconds = 0;
    QByteArray idleLink; // HID: the frames the link waited for the host
};

Result timeUpdate(PacedRig& rig, const QByteArray& payload)
{
    FirmwareUpdater& updater = rig.updater();
    QBuffer image;
    image.setData(payload);
    image.open(QIODevice::ReadOnly);
    QElapsedTimer clock;
    QObject::connect(&updater, &FirmwareUpdater::progress, &updater, [&clock, &rig](int) {
        if (!clock.isValid()) {
            clock.start();
            rig.clearIdleLink();
        }
    });
    Result result;
    result.ok = updater.update(rig.device(), &image, 0);
    result.seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    return result;
}

// Every ratio printed, by row name, for the summary of repeated runs.
std::map<std::string, std::vector<double>>& ratiosByRow()
{
    static std::map<std::string, std::vector<double>> ratios;
    return ratios;
}

void report(const char* name, const Result& result, double limit, const char* framing)
{
    const double rate = result.seconds > 0 ? kImageSize / result.seconds : 0;
    ratiosByRow()[name].push_back(rate / limit);
    std::printf("%-24s %-3s %-6s %8.0f B/s  limit %8.0f B/s  ratio %.3f  (%s)\n", name,
                result.ok ? "ok" : "ERR", result.intact ? "intact" : "DIFFER", rate, limit,
                rate / limit, framing);
    if (!result.idleLink.isEmpty())
        std::printf("    %s\n", result.idleLink.constData());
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
    const SessionRun run = driveSession(rig->device(), PacedRigs::makeImageFile(*rig, payload),
                                        clock, [&](qint64 done, qint64 total) {
                                            if (firstProgress)
                                                rig->clearIdleLink();
                                            firstProgress = false;
                                            bar.setValue(total > 0 ? int(done * 100 / total) : 0);
                                        });
    Result result;
    result.ok = run.ok;
    result.intact = rig->received() == payload;
    result.idleLink = rig->idleLinkText();
    result.seconds = run.firstProgress >= 0 ? (run.finished - run.firstProgress) / 1e3 : 0;
    const std::string label = std::string("  engine path, ") + rig->name();
    report(label.c_str(), result, linkLimit(*rig), "through the engine, as the wizard drives it");
    if (run.lastProgress >= 0)
        std::printf("    whole payload reported %.1f ms before finished(); %d progress signals\n",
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
    const std::string label = std::string("  real wizard, ") + wizardDeviceName(device);
    report(label.c_str(), result, limit, "first page to progress page, every signal shown");
    if (!run.ok)
        std::printf("    error: %s\n", qPrintable(run.error));
    else
        run.threads.print("    ");
}

// With repeated runs: each row's median ratio and its range. The machine's
// own pauses (see bench_eventgap's reference threads) move single runs by a
// percent either way.
void printMedians(int runs)
{
    std::printf("\nRatio to the link limit over %d runs (median, lowest, highest)\n", runs);
    for (auto& [name, ratios] : ratiosByRow()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%-36s median %.3f  lowest %.3f  highest %.3f\n", name.c_str(), median,
                    ratios.front(), ratios.back());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    // A first argument ("bare", "engine" or "wizard") measures only that
    // path ("all": every path); device names after it ("hid", "pxkade", "nx260", "nx40") pick the
    // devices, and a number runs every path that many times, in turn, then
    // prints each row's median.
    const QByteArray path = argc > 1 && qstrcmp(argv[1], "all") != 0 ? QByteArray(argv[1]) : QByteArray();
    const WizardChoice choice = argc > 2 ? wizardChoice(argc - 2, argv + 2) : WizardChoice{};
    const auto picked = [&choice](WizardDevice device) {
        return choice.devices.empty() ||
               std::find(choice.devices.begin(), choice.devices.end(), device) !=
                   choice.devices.end();
    };
    for (int run = 0; run < choice.runs; ++run) {
        if (path.isEmpty() || path == "bare") {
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
        if (path.isEmpty() || path == "engine") {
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
        if (path.isEmpty() || path == "wizard") {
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
    return 0;
}
