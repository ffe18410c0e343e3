#pragma once

#include "devinfo/kvdeviceinfo.h"

// Every kind of device this program updates, in one table: how a unit is
// reached while it runs its application and in its bootloader, which
// bootloader protocol enters, reads and writes it, and whether its
// bootloader must be kept awake while it waits for the user.
namespace DeviceKinds {

enum class Kind {
    HidAnalyzer,  // the analyzers and the TUNEX on the maker's HID ids
    PxKade,       // serial application, HID bootloader
    Nx40Family,   // NX-40 VORN and DeckHand: framed serial bootloader
    FtdiAnalyzer, // the analyzers behind an FTDI converter: byte protocol
};

// The bootloader protocols, one per updater.
enum class BootProtocol { Hid, NX260, NX40VORN, PXKade };

// How a unit shows, after its last start, that it runs its application again.
enum class ReturnSign {
    None,              // it cannot show it (see returnSign())
    ListedApplication, // listed with its application's USB identity and its serial
    VersionAnswer,     // listed so, and answering its version query there
    IdentityAnswer,    // its application names itself on the unit's port
};

struct Entry
{
    Kind kind;
    KvDeviceInfo::InterfaceType transport; // how the record at hand reaches the unit
    // Enters the bootloader and reads the information record.
    BootProtocol enterProtocol;
    // Writes the image (the PX-Kade is its HID bootloader by then).
    BootProtocol writeProtocol;
    // The bootloader gives up when left alone: a view that waits for the
    // user sends a keep-alive every few seconds.
    bool keepAlive;
    ReturnSign returnSign;
};

// The PX-Kade as the device list names it (its serial application and its
// HID bootloader's product string both carry it), and the mark in the USB
// serial numbers of both.
extern const char kPxKadeName[];
extern const char kPxKadeSerialMark[];

const Entry& entryOf(const KvDeviceInfo& device);
// True for a device record that is a bootloader already.
bool isBootloader(const KvDeviceInfo& device);
inline Kind kindOf(const KvDeviceInfo& device)
{
    return entryOf(device).kind;
}
inline bool needsKeepAlive(const KvDeviceInfo& device)
{
    return entryOf(device).keepAlive;
}
// The TUNEX, by the model number its serial number begins with: its
// application has a reset and a version query of its own.
bool isTunex(const KvDeviceInfo& device);
// What a unit of this record's kind shows once its new firmware runs.
ReturnSign returnSign(const KvDeviceInfo& device);

} // namespace DeviceKinds
