#pragma once

#include "firmwareupdater.h"
#include "hidbootloaderchoice.h"
#include "hidreportlink.h"

class QSerialPort;

// Drives the PX-Kade transceiver interface: its application is a serial port
// that takes a three-byte boot-mode command; its bootloader is a HID device
// (serial number containing "2051") spoken to with the HID report protocol.
// While the bootloader waits for the user, a keep-alive stops it giving up.
class PXKadeFirmwareUpdater : public FirmwareUpdater
{
    Q_OBJECT

public:
    static constexpr qint32 kApplicationBaudRate = 9600;
    static constexpr quint8 kBootModeCommand = 0x17;
    // The bootloader appears on the HID bus some time after the command:
    // this many enumerations with a pause between them, so that the search
    // lasts long enough for a device to re-enumerate however fast the
    // enumeration itself is.
    static constexpr int kBootSearchEnumerations = 101;
    static constexpr int kBootSearchIntervalMs = 50;

    explicit PXKadeFirmwareUpdater(const UpdaterTimings& timings = UpdaterTimings(),
                                   QObject* parent = nullptr);
    ~PXKadeFirmwareUpdater() override;

    UpdaterResult update(const KvDeviceInfo& device, QIODevice* image, quint32 size) override;
    // With the HID record of a bootloader, reads that very device. With the
    // serial record of a unit sent the boot-mode command, finds the bootloader
    // that appeared on the HID bus since (any instance may have sent it) and
    // reads it. Either way the bootloader found is the unit as reached (an
    // empty record when none is); one that cannot be told apart from others
    // gives no record and a failure that says so.
    InformationRead readInformation(const KvDeviceInfo& device) override;
    // Besides sending the command, notes which PX-Kade bootloaders were on
    // the bus before, so readInformation can tell the new one. The unit as
    // reached is the serial record as given: the bootloader is found later.
    BootEntry setInBootMode(const KvDeviceInfo& device) override;

    // The bootloader the keep-alive goes to.
    void setDevice(KvDeviceInfo device);

public slots:
    // The keep-alive: an information request to the device set, its answer unread.
    void on_interfaceTimerRefresh();

private:
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    static QList<KvDeviceInfo> listedBootloaders(const QList<KvDeviceInfo>& devices);
    // Opens the serial port of the unit's application, waiting out a moment in
    // which something else holds it.
    bool openApplicationPort();
    // The PX-Kade bootloader `device` stands for (see readInformation).
    HidBootloaderChoice findBootloader(const KvDeviceInfo& device, bool* busEmpty);

    QSerialPort* m_comPort;
    KvDeviceInfo m_device;
    HidReportLink m_link;
};
