#pragma once

#include "devinfo/devicekinds.h"

// Which bootloader protocol drives a device (see DeviceKinds): the one that
// enters the bootloader and reads the device, and the one that writes. They
// differ for the PX-Kade, reached as a serial port while running its
// application and as a HID device in its bootloader.
using UpdaterKind = DeviceKinds::BootProtocol;

namespace UpdaterSelection {

// True for the serial devices that speak the framed NX-40 VORN protocol.
inline bool isFramedSerialDevice(const KvDeviceInfo& device)
{
    return DeviceKinds::kindOf(device) == DeviceKinds::Kind::Nx40Family;
}

// Boot-mode switch, device information and the version query.
inline UpdaterKind forSourcePage(const KvDeviceInfo& device)
{
    return DeviceKinds::entryOf(device).enterProtocol;
}

// The write itself.
inline UpdaterKind forProgressPage(const KvDeviceInfo& device)
{
    return DeviceKinds::entryOf(device).writeProtocol;
}

} // namespace UpdaterSelection
