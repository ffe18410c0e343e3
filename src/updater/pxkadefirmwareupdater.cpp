#include "pxkadefirmwareupdater.h"

#include "devicesettings.h"
#include "devinfo/devicekinds.h"
#include "devinfo/serialportlist.h"
#include "hidbootloaderchoice.h"

#include <QDebug>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QSerialPort>
#include <QThread>

namespace {

constexpr int kBootCommandWrittenMs = 1000;
// Listing the devices opens a PX-Kade's port for a moment to see its modem
// lines (from the device monitor's thread, while another unit may be sent its
// boot command): a port that will not open is tried again for this long.
constexpr int kPortOpenAttempts = 10;
constexpr int kPortOpenRetryMs = 50;

// What was known when a boot-mode command went out of a serial port: the
// PX-Kade bootloaders already on the HID bus (they belong to other units) and
// the USB serial number of the port, if the system reports one. The engine
// sends the command and looks for the bootloader with different instances,
// and a port is one unit whichever session drives it: so the record belongs
// to the port, and sessions on other threads reach it through one lock.
struct BootCommand
{
    QList<KvDeviceInfo> bootloadersBefore;
    QString portSerial;
};

class BootCommands
{
public:
    static BootCommands& ofThisProcess()
    {
        static BootCommands commands;
        return commands;
    }
    void remember(const QString& portName, const BootCommand& command)
    {
        QMutexLocker locker(&m_lock);
        m_byPort.insert(portName, command);
    }
    BootCommand forPort(const QString& portName) const
    {
        QMutexLocker locker(&m_lock);
        return m_byPort.value(portName);
    }

private:
    mutable QMutex m_lock;
    QHash<QString, BootCommand> m_byPort;
};

QList<KvDeviceInfo> withIdentity(const QList<KvDeviceInfo>& devices, const KvDeviceInfo& named)
{
    QList<KvDeviceInfo> matching;
    for (const KvDeviceInfo& device : devices) {
        if (device.vid() == named.vid() && device.pid() == named.pid())
            matching.append(device);
    }
    return matching;
}

} // namespace

PXKadeFirmwareUpdater::PXKadeFirmwareUpdater(const UpdaterTimings& timings, QObject* parent)
    : FirmwareUpdater(timings, parent), m_comPort(new QSerialPort), m_link(this, false)
{
}

PXKadeFirmwareUpdater::~PXKadeFirmwareUpdater()
{
    if (m_comPort->isOpen())
        m_comPort->close();
    delete m_comPort;
}

void PXKadeFirmwareUpdater::setDevice(KvDeviceInfo device)
{
    m_device = std::move(device);
}

bool PXKadeFirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    return m_link.openDevice(device);
}

void PXKadeFirmwareUpdater::closeDevice()
{
    m_link.closeDevice();
}

QList<KvDeviceInfo> PXKadeFirmwareUpdater::listedBootloaders(const QList<KvDeviceInfo>& devices)
{
    QList<KvDeviceInfo> bootloaders;
    for (const KvDeviceInfo& listed : devices) {
        if (listed.serial().contains(QLatin1String(DeviceKinds::kPxKadeSerialMark)))
            bootloaders.append(listed);
    }
    return bootloaders;
}

FirmwareUpdater::BootEntry PXKadeFirmwareUpdater::setInBootMode(const KvDeviceInfo& device)
{
    BootEntry entry{UpdaterResult::success(), device, 0};
    if (device.type() != KvDeviceInfo::Serial) {
        entry.result = UpdaterResult::deviceFailure();
        return entry;
    }
    if (m_comPort->isOpen())
        m_comPort->close();
    m_comPort->setPortName(device.portName());
    m_comPort->setBaudRate(kApplicationBaudRate, QSerialPort::AllDirections);
    m_comPort->setFlowControl(QSerialPort::NoFlowControl);
    m_comPort->setDataBits(QSerialPort::Data8);
    m_comPort->setParity(QSerialPort::NoParity);
    m_comPort->setStopBits(QSerialPort::OneStop);
    if (!openApplicationPort()) {
        entry.result = openFailure(*m_comPort, QString()); // names the fix, else no text
        return entry;
    }

    BootCommands::ofThisProcess().remember(
        device.portName(), {listedBootloaders(KvDeviceInfo::availableDevices(KvDeviceInfo::HID)),
                            KvDeviceInfo::usbSerialOfPort(device.portName())});
    QByteArray command;
    command.append('\0');
    command.append(static_cast<char>(kBootModeCommand));
    command.append(static_cast<char>(DeviceSettings::pxKadeBootGuard()));
    m_comPort->write(command);
    m_comPort->waitForBytesWritten(kBootCommandWrittenMs);
    m_comPort->close();
    // Only says the command went out; readInformation finds the bootloader.
    return entry;
}

bool PXKadeFirmwareUpdater::openApplicationPort()
{
    for (int attempt = 1; attempt <= kPortOpenAttempts; ++attempt) {
        if (m_comPort->open(QIODevice::ReadWrite))
            return true;
        if (attempt == kPortOpenAttempts || stopRequested())
            break;
        qInfo().noquote() << "Serial port" << m_comPort->portName()
                          << "cannot be opened yet:" << m_comPort->errorString();
        QThread::msleep(kPortOpenRetryMs);
    }
    return false;
}

HidBootloaderChoice PXKadeFirmwareUpdater::findBootloader(const KvDeviceInfo& device,
                                                          bool* busEmpty)
{
    // A HID record names its bootloader; a serial record stands for the unit
    // that was sent the boot-mode command, whose bootloader is the one that
    // appeared since. Another PX-Kade already waiting in its bootloader is
    // never taken for it.
    const bool named = device.type() == KvDeviceInfo::HID;
    const BootCommand command =
        named ? BootCommand() : BootCommands::ofThisProcess().forPort(device.portName());
    QList<KvDeviceInfo> devices;
    HidBootloaderChoice choice;
    for (int poll = 0; poll < kBootSearchEnumerations && !choice.adopted(); ++poll) {
        if (poll > 0)
            QThread::msleep(kBootSearchIntervalMs);
        devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
        if (named) {
            choice = HidBootloaderChoice::named(withIdentity(devices, device), device.serial());
        } else {
            choice = HidBootloaderChoice::byAppearance(
                command.bootloadersBefore, listedBootloaders(devices), command.portSerial);
        }
    }
    *busEmpty = devices.isEmpty();
    return choice;
}

FirmwareUpdater::InformationRead PXKadeFirmwareUpdater::readInformation(const KvDeviceInfo& device)
{
    qInfo() << "virtual FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const "
               "KvDeviceInfo&)";
    InformationRead read{UpdaterResult::success(), std::nullopt, KvDeviceInfo()};
    bool busEmpty = false;
    const HidBootloaderChoice choice = findBootloader(device, &busEmpty);
    if (!choice.adopted()) {
        if (busEmpty)
            qInfo() << "HID_list is empty";
        if (!choice.failureText().isEmpty())
            qInfo() << choice.failureText();
        read.result = UpdaterResult::deviceFailure(choice.failureText());
        return read;
    }
    read.device = choice.device();
    if (!openDevice(read.device)) {
        qInfo() << "can not open device";
        const UpdaterResult failure = m_link.openFailure();
        read.result = failure.isAccessRefused() ? failure : UpdaterResult::deviceFailure();
        return read;
    }
    read.record = m_link.requestInformation(HidBootProtocol::kReportBufferSize);
    closeDevice();
    if (!read.record && stopRequested())
        read.result = UpdaterResult::stopped();
    return read;
}

UpdaterResult PXKadeFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image,
                                            quint32 /*size*/)
{
    qInfo()
        << "virtual bool PXKadeFirmwareUpdater::update(const KvDeviceInfo&, QIODevice*, quint32)";
    // A stop request made while no write ran is forgotten here.
    forgetStopRequest();
    // The whole rest of the image goes out, whatever `size` says.
    const qint32 total = static_cast<qint32>(image->bytesAvailable());
    beginPass(total);
    return m_link.runUpdate(device, image, total, nullptr, [this](qint64 passBytesSent) {
        reportPassProgress(passBytesSent);
    });
}

void PXKadeFirmwareUpdater::on_interfaceTimerRefresh()
{
    if (!openDevice(m_device)) {
        qInfo() << "can not open device";
        return;
    }
    m_link.sendCommand(HidBootProtocol::BL_CMD_GET_ID);
    closeDevice();
}
