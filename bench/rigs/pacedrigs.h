#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QByteArray>

#include <memory>

class FirmwareUpdater;

// One updater together with the simulated bootloader it writes into, the
// link paced like the real one (HID: one 64-byte report per 1 ms USB frame;
// serial: 115200 baud 8N1). The device leaves the bus with the rig.
class PacedRig
{
public:
    virtual ~PacedRig() = default;
    virtual const char* name() const = 0;
    virtual FirmwareUpdater& updater() = 0;
    virtual KvDeviceInfo device() const = 0;
    // Every payload byte the device has accepted, in order.
    virtual QByteArray received() const = 0;
    // The model magic of images that fit the device (its bootloader reports
    // the matching device magic), for a whole update through the engine.
    virtual quint32 imageMagic() const = 0;
    // HID: forgets, then describes, the frames the paced link sat idle
    // waiting for the host. Serial links tell nothing.
    virtual void clearIdleLink() {}
    virtual QByteArray idleLinkText() const { return QByteArray(); }
    // HID: the data reports the device has taken so far (each carries up to
    // 48 payload bytes). Serial links count none.
    virtual int dataReports() const { return 0; }
};

namespace SimBoot {
class HidBootloader;
}

namespace PacedRigs {

constexpr int kImageSize = 256 * 1024;

// A payload of kImageSize bytes whose neighbouring bytes differ.
QByteArray makeImage();
// A whole image file for `rig`: information block (magic, length, CRC-32,
// one pass) and `payload`.
QByteArray makeImageFile(const PacedRig& rig, const QByteArray& payload);

// One line on the frames `boot` sat idle since its last clearIdleLink().
QByteArray idleLinkText(const SimBoot::HidBootloader& boot);

std::unique_ptr<PacedRig> hid(bool paced = true);
std::unique_ptr<PacedRig> pxKade();
std::unique_ptr<PacedRig> nx260();
std::unique_ptr<PacedRig> nx40Vorn();

} // namespace PacedRigs
