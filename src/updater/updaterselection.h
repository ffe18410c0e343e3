#pragma once

#include "devinfo/kvdeviceinfo.h"

// Which bootloader protocol drives a device. The firmware source page and the
// progress page choose differently for the PX-Kade: it is reached as a serial
// port while running its application and as a HID device in its bootloader.
enum class UpdaterKind { Hid, NX260, NX40VORN, PXKade };

namespace UpdaterSelection {

// True for the serial devices that speak the framed NX-40 VORN protocol.
bool isFramedSerialDevice(const KvDeviceInfo& device);

// Choice of the firmware source page: boot-mode switch, device information and
// the version query.
UpdaterKind forSourcePage(const KvDeviceInfo& device);

// Choice of the progress page: the write itself.
UpdaterKind forProgressPage(const KvDeviceInfo& device);

} // namespace UpdaterSelection
