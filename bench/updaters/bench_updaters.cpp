// Writes a 256 KiB image through each updater into its simulated bootloader,
// with the link paced as the real one is (HID: one 64-byte report per 1 ms
// USB frame; serial: 115200 baud, 8N1), and prints the payload rate and its
// ratio to what the link can carry with that protocol's framing.
//
// The clock runs from the first progress signal (the first block on its way)
// to the return of update(): the quiet waits some protocols make before the
// transfer are not transfer time.

#include "pacedrigs.h"

#include "updater/firmwareupdater.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QVariant>

#include <cstdio>
#include <memory>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = PacedRigs::makeImage();
    std::printf("Writing %d bytes through each updater, link paced\n", kImageSize);
    benchHid(payload);
    benchHidHostAlone(payload);
    benchPxKade(payload);
    benchNx260(payload);
    benchNx40(payload);
    return 0;
}
