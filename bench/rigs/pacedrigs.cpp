/*
 * Pairs four firmware updaters with simulated bootloaders behind the PacedRig interface, so a
 * caller can run any pair without knowing its link type. Two templates carry the shared work: one
 * plugs a HID bootloader into the simulated bus, the other puts a serial device into its
 * bootloader. The factories at the end choose the updater type, names and magics. The same
 * interface gives back the payload the device took, for comparison with what was sent.
 */
#include "pacedrigs.h"

#include "core/firmwareimage.h"

#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "simhid.h"
#include "testimages.h"

#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

using namespace SimBoot;

namespace {

// The bus and the rig share ownership of the bootloader, so the rig can still read payload and
// counters through its own pointer. One magic serves both the device's information record and the
// images made for it.
template <typename Updater> class HidRig : public PacedRig
{
public:
    HidRig(const char* name, const char* product, const char* serial, quint32 magic, bool paced)
        : m_name(name), m_product(product), m_serial(serial), m_magic(magic),
          m_boot(std::make_shared<HidBootloader>(serial, record(magic)))
    {
        // Pacing is set before the device is plugged in, so it is in force from the moment the bus
        // knows the device.
        m_boot->setPaced(paced);
        SimHid::Bus::instance().plug(m_boot);
    }
    // Runs while the members still exist. The call goes to the bus singleton and names no device.
    ~HidRig() override { SimHid::Bus::instance().reset(); }

    const char* name() const override { return m_name; }
    FirmwareUpdater& updater() override { return m_updater; }
    KvDeviceInfo device() const override
    {
        return KvDeviceInfo(KvDeviceInfo::HID, m_product, m_serial, kMakerVid, kBootloaderPid);
    }
    QByteArray received() const override { return m_boot->payload(); }
    quint32 imageMagic() const override { return m_magic; }
    void clearIdleLink() override { m_boot->clearIdleLink(); }
    QByteArray idleLinkText() const override { return PacedRigs::idleLinkText(*m_boot); }
    int dataReports() const override { return m_boot->dataReportCount(); }

private:
    // Static because the constructor calls it while m_boot is still being initialised; it depends
    // on its argument alone.
    static InfoRecord record(quint32 magic)
    {
        InfoRecord info;
        info.magic = magic;
        return info;
    }

    // Not copied: the string must outlive the rig, which the literals passed by the factories do.
    const char* m_name;
    QString m_product;
    QString m_serial;
    quint32 m_magic;
    std::shared_ptr<HidBootloader> m_boot;
    // Declared after the bootloader, so the updater is destroyed first and its device is still
    // there meanwhile.
    Updater m_updater;
};

// A serial device already in its bootloader, on its pseudo-terminal.
template <typename Updater, typename Device> class SerialRig : public PacedRig
{
public:
    SerialRig(const char* name, const char* systemName, quint32 imageMagic,
              std::unique_ptr<Device> device)
        : m_name(name), m_systemName(systemName), m_imageMagic(imageMagic),
          m_device(std::move(device))
    {
        // Goes through the member, since the constructor's own pointer is empty after the move.
        m_device->enterBootloader();
        m_device->setPaced(true);
    }

    const char* name() const override { return m_name; }
    FirmwareUpdater& updater() override { return m_updater; }
    KvDeviceInfo device() const override
    {
        return KvDeviceInfo(KvDeviceInfo::Serial, m_systemName, m_device->portName());
    }
    QByteArray received() const override { return m_device->payload(); }
    quint32 imageMagic() const override { return m_imageMagic; }

private:
    const char* m_name;
    QString m_systemName;
    quint32 m_imageMagic;
    std::unique_ptr<Device> m_device;
    // Last member, so it is destroyed before the device whose port it was given.
    Updater m_updater;
};

} // namespace

QByteArray PacedRigs::idleLinkText(const HidBootloader& boot)
{
    // One copy supplies all three figures, so they belong to the same reading.
    const HidBootloader::IdleLink idle = boot.idleLink();
    return QStringLiteral("link idle waiting for the host: %1 ms in %2 gaps, longest %3 ms")
        .arg(idle.totalMs, 0, 'f', 1)
        .arg(idle.gaps)
        .arg(idle.longestMs, 0, 'f', 2)
        .toUtf8();
}

QByteArray PacedRigs::makeImage()
{
    QByteArray image(kImageSize, '\0');
    // Byte 1 is 31 and byte 9 is 279 & 0xFF = 23. The multiplication alone would repeat every 256
    // bytes; the shift adds one per 512-byte block, so byte 512 is 1 where byte 0 is 0. The whole
    // pattern starts over after 128 KiB.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + (i >> 9)) & 0xFF);
    return image;
}

QByteArray PacedRigs::makeImageFile(const PacedRig& rig, const QByteArray& payload)
{
    return TestImages::makeImage(rig.imageMagic(), payload);
}

std::unique_ptr<PacedRig> PacedRigs::hid(bool paced)
{
    return std::make_unique<HidRig<HidFirmwareUpdater>>("HidFirmwareUpdater", "Bootloader",
                                                        "650012345", ModelMagic::NX65BLE, paced);
}

std::unique_ptr<PacedRig> PacedRigs::pxKade()
{
    return std::make_unique<HidRig<PXKadeFirmwareUpdater>>("PXKadeFirmwareUpdater", "PX-Kade",
                                                           "205100042", ModelMagic::HIDKADE, true);
}

std::unique_ptr<PacedRig> PacedRigs::nx260()
{
    // The bootloader reports the internal magic while images carry the other one, which is why
    // SerialRig takes the image magic as a separate argument.
    InfoRecord record;
    record.magic = ModelMagic::INTERNALNX260Z;
    return std::make_unique<SerialRig<NX260FirmwareUpdater, Nx260Device>>(
        "NX260FirmwareUpdater", "NX-260", ModelMagic::NX260Z,
        std::make_unique<Nx260Device>(record.bytes()));
}

std::unique_ptr<PacedRig> PacedRigs::nx40Vorn()
{
    SimSerial::Nx40Bootloader::Info info;
    info.magic = ModelMagic::NX40VORN;
    return std::make_unique<SerialRig<NX40VORNFirmwareUpdater, Nx40Device>>(
        "NX40VORNFirmwareUpdater", "NX-40 VORN BOOT", ModelMagic::NX40VORN,
        std::make_unique<Nx40Device>(info, SimSerial::kVornAppBaud));
}
