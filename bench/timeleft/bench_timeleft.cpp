// The time left that the progress page and the command-line tool show, at
// the moment half of the payload is written, against the time the rest of
// the write really took. Each device's link is paced as the real one is
// (HID: one report per 1 ms USB frame; serial: 115200 baud 8N1), and the write
// runs through the update engine as the wizard drives it; the estimator gets
// exactly the progress signals a view gets.
//
// The figure to watch is the error: (estimate - actual) / actual. The goal is
// within 20 %.

#include "core/rateestimator.h"
#include "pacedrigs.h"
#include "sessiondrive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The serial links take ten times longer per byte: a smaller image keeps
// their run near the HID one's.
constexpr int kSerialImageSize = 48 * 1024;

struct HalfWay
{
    double atMs = -1;
    std::optional<double> estimateSeconds;
    QString shown;
};

bool benchRig(std::unique_ptr<PacedRig> rig, const QByteArray& payload)
{
    RateEstimator estimator;
    HalfWay half;
    QElapsedTimer clock;
    clock.start();
    const SessionRun run = driveSession(rig->device(), PacedRigs::makeImageFile(*rig, payload),
                                        clock, [&](qint64 done, qint64 total) {
                                            estimator.add(done, total);
                                            if (half.atMs < 0 && total > 0 && done * 2 >= total) {
                                                half.atMs = clock.nsecsElapsed() / 1e6;
                                                half.estimateSeconds = estimator.secondsLeft();
                                                half.shown = estimator.text();
                                            }
                                        });
    if (!run.ok || half.atMs < 0 || run.lastProgress < 0) {
        std::printf("%-24s ERR %s\n", rig->name(), qPrintable(run.error));
        return false;
    }
    // What remained of the transfer, and of the whole update as the user waits for it.
    const double actualSeconds = (run.lastProgress - half.atMs) / 1e3;
    const double untilDoneSeconds = (run.finished - half.atMs) / 1e3;
    if (!half.estimateSeconds) {
        std::printf("%-24s %7d B  no estimate at half-way (\"%s\")\n", rig->name(),
                    int(payload.size()), qPrintable(half.shown));
        return false;
    }
    const double error = (*half.estimateSeconds - actualSeconds) / actualSeconds;
    std::printf("%-24s %7d B  estimate %6.2f s  actual %6.2f s  (until finished %6.2f s)  "
                "error %+6.1f %%  %s\n",
                rig->name(), int(payload.size()), *half.estimateSeconds, actualSeconds,
                untilDoneSeconds, error * 100.0,
                std::fabs(error) <= 0.2 ? "within 20 %" : "OUTSIDE");
    std::printf("                         shown at half-way: \"%s\"\n", qPrintable(half.shown));
    std::fflush(stdout);
    return std::fabs(error) <= 0.2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    const QByteArray serialPayload = payload.left(kSerialImageSize);
    std::printf("Time left at half-way against the time that remained, link paced\n");
    bool allWithin = true;
    allWithin &= benchRig(PacedRigs::hid(), payload);
    allWithin &= benchRig(PacedRigs::pxKade(), payload);
    allWithin &= benchRig(PacedRigs::nx260(), serialPayload);
    allWithin &= benchRig(PacedRigs::nx40Vorn(), serialPayload);
    std::printf("%s\n", allWithin ? "all within 20 %" : "NOT all within 20 %");
    return 0;
}
