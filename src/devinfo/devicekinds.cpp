#include "devicekinds.h"

#include "protocol/nx40protocol.h"

namespace DeviceKinds {

const char kPxKadeName[] = "PX-Kade";
const char kPxKadeSerialMark[] = "2051";

namespace {

using BP = BootProtocol;

const Entry kHidAnalyzer{Kind::HidAnalyzer, KvDeviceInfo::HID, BP::Hid, BP::Hid, false};
// Its HID bootloader reports itself like an analyzer's; only its write
// differs (whole reports, the image's own size).
const Entry kPxKadeBootloader{Kind::PxKade, KvDeviceInfo::HID, BP::Hid, BP::PXKade, true};
const Entry kPxKadeApplication{Kind::PxKade, KvDeviceInfo::Serial, BP::PXKade, BP::PXKade, false};
const Entry kNx40Member{Kind::Nx40Family, KvDeviceInfo::Serial, BP::NX40VORN, BP::NX40VORN, false};
const Entry kFtdiAnalyzer{Kind::FtdiAnalyzer, KvDeviceInfo::Serial, BP::NX260, BP::NX260, false};

bool namesPxKade(const KvDeviceInfo& device)
{
    return device.systemName().contains(QLatin1String(kPxKadeName));
}

} // namespace

bool isBootloader(const KvDeviceInfo& device)
{
    if (device.type() == KvDeviceInfo::HID)
        return device.vid() == KvDeviceInfo::kBootloaderVid &&
               device.pid() == KvDeviceInfo::kBootloaderPid;
    return device.systemName().contains(QLatin1String("BOOT"));
}

const Entry& entryOf(const KvDeviceInfo& device)
{
    if (device.type() == KvDeviceInfo::HID)
        return namesPxKade(device) ? kPxKadeBootloader : kHidAnalyzer;
    if (Nx40Protocol::isFamilyMember(device.systemName()))
        return kNx40Member;
    if (namesPxKade(device))
        return kPxKadeApplication;
    return kFtdiAnalyzer;
}

} // namespace DeviceKinds
