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
// The wizard path: a HID analyzer updated through the real wizard on screen,
// from its first page over the firmware source page (local image) to the
// progress page, which shows every progress signal (bar, figures line); timed
// from the engine's first progress signal of the write to its finished().

#include "pacedrigs.h"
#include "sessiondrive.h"

#include "basepage.h"
#include "engine/updatesession.h"
#include "testimages.h"
#include "updater/firmwareupdater.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using PacedRigs::kImageSize;

// 115200 baud with a start and a stop bit per byte.
constexpr double kSerialBytesPerSecond = 115200.0 / 10.0;
// One 64-byte report per full-speed frame, 48 payload bytes in each.
constexpr double kHidPayloadPerSecond = 48.0 * 1000.0;

struct Result
{
    bool ok = false;
    bool intact = false;
    double seconds = 0;
};

Result timeUpdate(FirmwareUpdater& updater, const KvDeviceInfo& device, const QByteArray& payload)
{
    QBuffer image;
    image.setData(payload);
    image.open(QIODevice::ReadOnly);
    QElapsedTimer clock;
    QObject::connect(&updater, &FirmwareUpdater::progress, &updater, [&clock](int) {
        if (!clock.isValid())
            clock.start();
    });
    Result result;
    result.ok = updater.update(device, &image, 0);
    result.seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    return result;
}

void report(const char* name, const Result& result, double limit, const char* framing)
{
    const double rate = result.seconds > 0 ? kImageSize / result.seconds : 0;
    std::printf("%-24s %-3s %-6s %8.0f B/s  limit %8.0f B/s  ratio %.3f  (%s)\n", name,
                result.ok ? "ok" : "ERR", result.intact ? "intact" : "DIFFER", rate, limit,
                rate / limit, framing);
    std::fflush(stdout);
}

Result timeRig(PacedRig& rig, const QByteArray& payload)
{
    Result result = timeUpdate(rig.updater(), rig.device(), payload);
    result.intact = rig.received() == payload;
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
    // Stop and wait: each 512-byte block costs one return-code byte on the line.
    report(rig->name(), timeRig(*rig, payload), kSerialBytesPerSecond * 512 / 513,
           "512-byte blocks + 1 return code");
}

void benchNx40(const QByteArray& payload)
{
    const auto rig = PacedRigs::nx40Vorn();
    const Result result = timeRig(*rig, payload);
    // Stop and wait: a 68-byte frame per 64 payload bytes, then a 4-byte acknowledgement.
    report(rig->name(), result, kSerialBytesPerSecond * 64 / 72,
           "64 bytes in a 68-byte frame + 4-byte ack");
    report("  frames alone", result, kSerialBytesPerSecond * 64 / 68,
           "ack time not counted as framing");
}

// Link limit of each rig, by the protocol's framing, for the engine rows.
double linkLimit(const PacedRig& rig)
{
    const QString name = QString::fromLatin1(rig.name());
    if (name.startsWith(QLatin1String("NX260")))
        return kSerialBytesPerSecond * 512 / 513;
    if (name.startsWith(QLatin1String("NX40VORN")))
        return kSerialBytesPerSecond * 64 / 72;
    return kHidPayloadPerSecond;
}

void benchThroughEngine(std::unique_ptr<PacedRig> rig, const QByteArray& payload)
{
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.show();
    QElapsedTimer clock;
    clock.start();
    const SessionRun run = driveSession(rig->device(), PacedRigs::makeImageFile(*rig, payload),
                                        clock, [&bar](qint64 done, qint64 total) {
                                            bar.setValue(total > 0 ? int(done * 100 / total) : 0);
                                        });
    Result result;
    result.ok = run.ok;
    result.intact = rig->received() == payload;
    result.seconds = run.firstProgress >= 0 ? (run.finished - run.firstProgress) / 1e3 : 0;
    const std::string label = std::string("  engine path, ") + rig->name();
    report(label.c_str(), result, linkLimit(*rig), "through the engine, as the wizard drives it");
    if (run.lastProgress >= 0)
        std::printf("    whole payload reported %.1f ms before finished(); %d progress signals\n",
                    run.finished - run.lastProgress, run.progressSignals);
    if (!run.ok)
        std::printf("    error: %s\n", qPrintable(run.error));
}

void benchThroughWizard(const QByteArray& payload)
{
    WizardFixture fixture;
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    analyzer.bootloader->setPaced(true);
    const QString path = QDir(fixture.workDir()).filePath(QStringLiteral("image.bin"));
    if (!TestImages::writeFile(path, TestImages::makeImage(ModelMagic::NX65BLE, payload)))
        return;
    fixture.setSetting(QStringLiteral("local"), true);
    fixture.setSetting(QStringLiteral("lastbin"), path);

    Wizard wizard(nullptr);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard) || !WizardFixture::waitForFirstDeviceList(wizard))
        return;
    WizardFixture::click(wizard, QWizard::NextButton); // the firmware source page
    UpdateSession* session = BasePage::session();
    if (!session || !session->isPrepared()) {
        std::printf("  real wizard: the device was not prepared\n");
        return;
    }
    QElapsedTimer clock;
    QEventLoop loop;
    Result result;
    const auto connection = QObject::connect(session, &UpdateSession::progress, &loop, [&] {
        const UpdateSession::Stage stage = session->stage();
        if (!clock.isValid() &&
            (stage == UpdateSession::Stage::Writing || stage == UpdateSession::Stage::SecondPass))
            clock.start();
    });
    QObject::connect(session, &UpdateSession::finished, &loop,
                     [&](const UpdateSession::Result& outcome) {
                         result.ok = outcome.ok();
                         result.seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
                         loop.quit();
                     });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    WizardFixture::click(wizard, QWizard::NextButton); // the progress page writes
    loop.exec();
    QObject::disconnect(connection);
    result.intact = analyzer.bootloader->payload() == payload;
    report("  real wizard, HID", result, kHidPayloadPerSecond,
           "first page to progress page, every signal shown");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    std::printf("Writing %d bytes through each updater, link paced\n", kImageSize);
    benchHid(payload);
    benchHidHostAlone(payload);
    benchPxKade(payload);
    benchNx260(payload);
    benchNx40(payload);
    std::printf("The same through the update engine, as the wizard drives it\n");
    benchThroughEngine(PacedRigs::hid(), payload);
    benchThroughEngine(PacedRigs::pxKade(), payload);
    benchThroughEngine(PacedRigs::nx260(), payload);
    benchThroughEngine(PacedRigs::nx40Vorn(), payload);
    std::printf("A HID analyzer updated through the real wizard\n");
    benchThroughWizard(payload);
    return 0;
}
