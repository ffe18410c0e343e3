#include "pacedrigs.h"

#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "simhid.h"

#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

using namespace SimBoot;

namespace {

template <typename Updater> class HidRig : public PacedRig
{
public:
    HidRig(const char* name, const char* product, const char* serial, bool paced)
        : m_name(name), m_product(product), m_serial(serial),
          m_boot(std::make_shared<HidBootloader>(serial, InfoRecord{}))
    {
        m_boot->setPaced(paced);
        SimHid::Bus::instance().plug(m_boot);
    }
    ~HidRig() override { SimHid::Bus::instance().reset(); }

    const char* name() const override { return m_name; }
    FirmwareUpdater& updater() override { return m_updater; }
    KvDeviceInfo device() const override
    {
        return KvDeviceInfo(KvDeviceInfo::HID, m_product, m_serial, kMakerVid, kBootloaderPid);
    }
    QByteArray received() const override { return m_boot->payload(); }

private:
    const char* m_name;
    QString m_product;
    QString m_serial;
    std::shared_ptr<HidBootloader> m_boot;
    Updater m_updater;
};

// A serial device already in its bootloader, on its pseudo-terminal.
template <typename Updater, typename Device> class SerialRig : public PacedRig
{
public:
    SerialRig(const char* name, const char* systemName, std::unique_ptr<Device> device)
        : m_name(name), m_systemName(systemName), m_device(std::move(device))
    {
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

private:
    const char* m_name;
    QString m_systemName;
    std::unique_ptr<Device> m_device;
    Updater m_updater;
};

} // namespace

QByteArray PacedRigs::makeImage()
{
    QByteArray image(kImageSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + (i >> 9)) & 0xFF);
    return image;
}

std::unique_ptr<PacedRig> PacedRigs::hid(bool paced)
{
    return std::make_unique<HidRig<HidFirmwareUpdater>>("HidFirmwareUpdater", "Bootloader",
                                                        "650012345", paced);
}

std::unique_ptr<PacedRig> PacedRigs::pxKade()
{
    return std::make_unique<HidRig<PXKadeFirmwareUpdater>>("PXKadeFirmwareUpdater", "PX-Kade",
                                                           "205100042", true);
}

std::unique_ptr<PacedRig> PacedRigs::nx260()
{
    return std::make_unique<SerialRig<NX260FirmwareUpdater, Nx260Device>>(
        "NX260FirmwareUpdater", "NX-260", std::make_unique<Nx260Device>(InfoRecord{}.bytes()));
}

std::unique_ptr<PacedRig> PacedRigs::nx40Vorn()
{
    return std::make_unique<SerialRig<NX40VORNFirmwareUpdater, Nx40Device>>(
        "NX40VORNFirmwareUpdater", "NX-40 VORN BOOT",
        std::make_unique<Nx40Device>(SimSerial::Nx40Bootloader::Info{}, SimSerial::kVornAppBaud));
}
