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

QString usbSerialOfPort(const QString& portName)
{
    const QList<SerialPortEntry> ports = SerialPortList::availablePorts();
    for (const SerialPortEntry& port : ports) {
        if (port.portName == portName)
            return port.serialNumber;
    }
    return QString();
}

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

KvDeviceInfo PXKadeFirmwareUpdater::device()
{
    return m_device;
}

void PXKadeFirmwareUpdater::setDevice(KvDeviceInfo device)
{
    m_device = std::move(device);
}

bool PXKadeFirmwareUpdater::waitAnswer()
{
    return m_link.waitAnswer();
}

bool PXKadeFirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    return m_link.openDevice(device);
}

void PXKadeFirmwareUpdater::closeDevice()
{
    m_link.closeDevice();
}

QString PXKadeFirmwareUpdater::hidError()
{
    return m_link.hidError();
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

bool PXKadeFirmwareUpdater::setInBootMode(KvDeviceInfo& device)
{
    if (device.type() != KvDeviceInfo::Serial)
        return false;
    if (m_comPort->isOpen())
        m_comPort->close();
    m_comPort->setPortName(device.portName());
    m_comPort->setBaudRate(kApplicationBaudRate, QSerialPort::AllDirections);
    m_comPort->setFlowControl(QSerialPort::NoFlowControl);
    m_comPort->setDataBits(QSerialPort::Data8);
    m_comPort->setParity(QSerialPort::NoParity);
    m_comPort->setStopBits(QSerialPort::OneStop);
    if (!m_comPort->open(QIODevice::ReadWrite)) {
        portRefused(*m_comPort); // names the fix, else no error text
        return false;
    }

    BootCommands::ofThisProcess().remember(
        device.portName(), {listedBootloaders(KvDeviceInfo::availableDevices(KvDeviceInfo::HID)),
                            usbSerialOfPort(device.portName())});
    QByteArray command;
    command.append('\0');
    command.append(static_cast<char>(kBootModeCommand));
    command.append(static_cast<char>(DeviceSettings::pxKadeBootGuard()));
    m_comPort->write(command);
    m_comPort->waitForBytesWritten(kBootCommandWrittenMs);
    m_comPort->close();
    // Only says the command went out; firmwareInfo finds the bootloader.
    return true;
}

std::optional<FirmwareUpdater::FirmwareInfo>
PXKadeFirmwareUpdater::readInformation(const KvDeviceInfo& device)
{
    qInfo() << "virtual FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const "
               "KvDeviceInfo&)";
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
    if (!choice.adopted()) {
        if (devices.isEmpty())
            qInfo() << "HID_list is empty";
        if (!choice.failureText().isEmpty()) {
            qInfo() << choice.failureText();
            setError(choice.failureText());
        }
        return std::nullopt;
    }
    m_device = choice.device();
    if (!openDevice(m_device)) {
        qInfo() << "can not open device";
        return std::nullopt;
    }
    const std::optional<FirmwareInfo> info =
        m_link.requestInformation(HidBootProtocol::kReportBufferSize);
    closeDevice();
    return info;
}

bool PXKadeFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image, quint32 /*size*/)
{
    qInfo()
        << "virtual bool PXKadeFirmwareUpdater::update(const KvDeviceInfo&, QIODevice*, quint32)";
    // The whole rest of the image goes out, whatever `size` says.
    return m_link.runUpdate(device, image, static_cast<qint32>(image->bytesAvailable()), nullptr);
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
