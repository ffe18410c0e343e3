#include "devicekinds.h"

#include "protocol/nx40protocol.h"

namespace DeviceKinds {

const char kPxKadeName[] = "PX-Kade";
const char kPxKadeSerialMark[] = "2051";

namespace {

using BP = BootProtocol;

using RS = ReturnSign;

const Entry kHidAnalyzer{Kind::HidAnalyzer, KvDeviceInfo::HID, BP::Hid, BP::Hid, false,
                         RS::ListedApplication};
// Its HID bootloader reports itself like an analyzer's; only its write
// differs (whole reports, the image's own size). Its application is a serial
// port again, listed under the unit's USB serial number.
const Entry kPxKadeBootloader{Kind::PxKade, KvDeviceInfo::HID, BP::Hid, BP::PXKade, true,
                              RS::ListedApplication};
const Entry kPxKadeApplication{Kind::PxKade, KvDeviceInfo::Serial, BP::PXKade, BP::PXKade, false,
                               RS::ListedApplication};
const Entry kNx40Member{Kind::Nx40Family, KvDeviceInfo::Serial, BP::NX40VORN, BP::NX40VORN, false,
                        RS::IdentityAnswer};
// The converter stays on the bus whatever runs behind it, and the
// application answers no question of ours: nothing tells that it came back.
const Entry kFtdiAnalyzer{Kind::FtdiAnalyzer, KvDeviceInfo::Serial, BP::NX260, BP::NX260, false,
                          RS::None};

bool namesPxKade(const KvDeviceInfo& device)
{
    return device.systemName().contains(QLatin1String(kPxKadeName));
}

} // namespace

bool isTunex(const KvDeviceInfo& device)
{
    return device.type() == KvDeviceInfo::HID && device.serial().left(4) == QLatin1String("5001");
}

ReturnSign returnSign(const KvDeviceInfo& device)
{
    if (isTunex(device))
        return ReturnSign::VersionAnswer;
    return entryOf(device).returnSign;
}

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
