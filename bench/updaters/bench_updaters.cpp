// Writes a 256 KiB image through each updater into its simulated bootloader,
// with the link paced as the real one is (HID: one 64-byte report per 1 ms
// USB frame; serial: 115200 baud, 8N1), and prints the payload rate and its
// ratio to what the link can carry with that protocol's framing.
//
// The clock runs from the first progress signal (the first block on its way)
// to the return of update(): the quiet waits some protocols make before the
// transfer are not transfer time.

#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "simhid.h"

#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QVariant>

#include <cstdio>
#include <memory>

using namespace SimBoot;

namespace {

constexpr int kImageSize = 256 * 1024;
// 115200 baud with a start and a stop bit per byte.
constexpr double kSerialBytesPerSecond = 115200.0 / 10.0;
// One 64-byte report per full-speed frame, 48 payload bytes in each.
constexpr double kHidPayloadPerSecond = 48.0 * 1000.0;

QByteArray makeImage()
{
    QByteArray image(kImageSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + (i >> 9)) & 0xFF);
    return image;
}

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

void benchHid(const QByteArray& payload, bool paced = true)
{
    auto boot = std::make_shared<HidBootloader>("650012345", InfoRecord{});
    boot->setPaced(paced);
    SimHid::Bus::instance().plug(boot);
    HidFirmwareUpdater updater;
    const KvDeviceInfo device(KvDeviceInfo::HID, "Bootloader", "650012345", kMakerVid,
                              kBootloaderPid);
    Result result = timeUpdate(updater, device, payload);
    result.intact = boot->payload() == payload;
    if (paced) {
        report("HidFirmwareUpdater", result, kHidPayloadPerSecond,
               "48 payload bytes per 1 ms report");
    } else {
        // What the host side costs per report, without any link limit.
        std::printf("%-24s %-3s %-6s %8.0f B/s  (unpaced: %.1f us of host work per report)\n",
                    "  host alone", result.ok ? "ok" : "ERR", result.intact ? "intact" : "DIFFER",
                    kImageSize / result.seconds, result.seconds * 1e6 / (kImageSize / 48.0));
    }
    SimHid::Bus::instance().reset();
}

void benchPxKade(const QByteArray& payload)
{
    auto boot = std::make_shared<HidBootloader>("205100042", InfoRecord{});
    boot->setPaced(true);
    SimHid::Bus::instance().plug(boot);
    PXKadeFirmwareUpdater updater(nullptr);
    const KvDeviceInfo device(KvDeviceInfo::HID, "PX-Kade", "205100042", kMakerVid, kBootloaderPid);
    Result result = timeUpdate(updater, device, payload);
    result.intact = boot->payload() == payload;
    report("PXKadeFirmwareUpdater", result, kHidPayloadPerSecond,
           "48 payload bytes per 1 ms report");
    SimHid::Bus::instance().reset();
}

void benchNx260(const QByteArray& payload)
{
    Nx260Device device(InfoRecord{}.bytes());
    device.enterBootloader();
    device.setPaced(true);
    NX260FirmwareUpdater updater;
    Result result = timeUpdate(
        updater, KvDeviceInfo(KvDeviceInfo::Serial, "NX-260", device.portName()), payload);
    result.intact = device.payload() == payload;
    if (!result.intact) {
        const QByteArray got = device.payload();
        int at = 0;
        while (at < got.size() && at < payload.size() && got[at] == payload[at])
            ++at;
        QList<int> sizes;
        for (const QByteArray& block : device.blocks())
            if (block.size() != 512)
                sizes << block.size();
        std::printf("NX260 payload differs at %d of %d (got %d); odd blocks: %s\n", at,
                    int(payload.size()), int(got.size()),
                    qPrintable(QVariant::fromValue(sizes).toStringList().join(',')));
    }
    // Stop and wait: each 512-byte block costs one return-code byte on the line.
    report("NX260FirmwareUpdater", result, kSerialBytesPerSecond * 512 / 513,
           "512-byte blocks + 1 return code");
}

void benchNx40(const QByteArray& payload)
{
    Nx40Device device(SimSerial::Nx40Bootloader::Info{}, SimSerial::kVornAppBaud);
    device.enterBootloader();
    device.setPaced(true);
    NX40VORNFirmwareUpdater updater;
    Result result = timeUpdate(
        updater, KvDeviceInfo(KvDeviceInfo::Serial, "NX-40 VORN BOOT", device.portName()), payload);
    result.intact = device.payload() == payload;
    // Stop and wait: a 68-byte frame per 64 payload bytes, then a 4-byte acknowledgement.
    report("NX40VORNFirmwareUpdater", result, kSerialBytesPerSecond * 64 / 72,
           "64 bytes in a 68-byte frame + 4-byte ack");
    report("  frames alone", result, kSerialBytesPerSecond * 64 / 68,
           "ack time not counted as framing");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.info=false\nhid.updater.debug=false");
    const QByteArray payload = makeImage();
    std::printf("Writing %d bytes through each updater, link paced\n", kImageSize);
    benchHid(payload);
    benchHid(payload, false);
    benchPxKade(payload);
    benchNx260(payload);
    benchNx40(payload);
    return 0;
}
