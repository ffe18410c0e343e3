/*
 * Picks the bootloader protocol from a device's connection type first and its system name second,
 * separately for preparing and writing.
 */
#include "updaterselection.h"

#include "protocol/nx40protocol.h"

namespace {
const QString kPXKadeName = QStringLiteral("PX-Kade");
} // namespace

bool UpdaterSelection::isFramedSerialDevice(const KvDeviceInfo& device)
{
    return Nx40Protocol::isFamilyMember(device.systemName());
}

UpdaterKind UpdaterSelection::forSourcePage(const KvDeviceInfo& device)
{
    // Tested before any name, so a HID device named PX-Kade still gets Hid here.
    if (device.type() == KvDeviceInfo::HID)
        return UpdaterKind::Hid;
    if (isFramedSerialDevice(device))
        return UpdaterKind::NX40VORN;
    if (device.systemName().contains(kPXKadeName))
        return UpdaterKind::PXKade;
    return UpdaterKind::NX260;
}

UpdaterKind UpdaterSelection::forProgressPage(const KvDeviceInfo& device)
{
    if (device.type() == KvDeviceInfo::Serial)
        return isFramedSerialDevice(device) ? UpdaterKind::NX40VORN : UpdaterKind::NX260;
    // Every non-serial type lands here, and only the name separates PXKade from Hid.
    return device.systemName().contains(kPXKadeName) ? UpdaterKind::PXKade : UpdaterKind::Hid;
}
