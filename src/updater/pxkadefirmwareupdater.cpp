#include "pxkadefirmwareupdater.h"

#include "devicesettings.h"
#include "devinfo/serialportlist.h"
#include "hidbootloaderchoice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QSerialPort>
#include <QThread>

namespace {

constexpr int kBootCommandWrittenMs = 1000;
const char kBootloaderSerialMark[] = "2051";

// What was known when a boot-mode command went out of a serial port: the
// PX-Kade bootloaders already on the HID bus (they belong to other units) and
// the USB serial number of the port, if the system reports one. The wizard
// sends the command and looks for the bootloader with different instances,
// so this outlives the instance; sessions on other threads share it.
struct BootCommand
{
    QList<KvDeviceInfo> bootloadersBefore;
    QString portSerial;
};

QMutex g_bootCommandsLock;
QHash<QString, BootCommand> g_bootCommands; // by port name

void rememberBootCommand(const QString& portName, const BootCommand& command)
{
    QMutexLocker locker(&g_bootCommandsLock);
    g_bootCommands.insert(portName, command);
}

BootCommand bootCommandFor(const QString& portName)
{
    QMutexLocker locker(&g_bootCommandsLock);
    return g_bootCommands.value(portName);
}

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

bool PXKadeFirmwareUpdater::m_isUpdating = false;

PXKadeFirmwareUpdater::PXKadeFirmwareUpdater(QObject* parent)
    : FirmwareUpdater(parent), m_comPort(new QSerialPort), m_link(this, &m_needStop, false)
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

void PXKadeFirmwareUpdater::stop()
{
    m_needStop = true;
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
        if (listed.serial().contains(QLatin1String(kBootloaderSerialMark)))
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

    rememberBootCommand(device.portName(),
                        {listedBootloaders(KvDeviceInfo::availableDevices(KvDeviceInfo::HID)),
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

FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const KvDeviceInfo& device)
{
    qInfo() << "virtual FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const "
               "KvDeviceInfo&)";
    // A HID record names its bootloader; a serial record stands for the unit
    // that was sent the boot-mode command, whose bootloader is the one that
    // appeared since. Another PX-Kade already waiting in its bootloader is
    // never taken for it.
    const bool named = device.type() == KvDeviceInfo::HID;
    const BootCommand command = named ? BootCommand() : bootCommandFor(device.portName());
    QList<KvDeviceInfo> devices;
    HidBootloaderChoice choice;
    for (int poll = 0; poll < kBootSearchEnumerations && !choice.adopted(); ++poll) {
        if (poll > 0)
            QThread::msleep(kBootSearchIntervalMs);
        devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
        QCoreApplication::processEvents();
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
        return FirmwareInfo::empty();
    }
    m_device = choice.device();
    if (!openDevice(m_device)) {
        qInfo() << "can not open device";
        return FirmwareInfo::empty();
    }
    const FirmwareInfo info =
        m_link.requestInformation(HidReportLink::kReportBufferSize, kInfoReadTimeoutMs);
    closeDevice();
    return info;
}

bool PXKadeFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image, quint32 /*size*/)
{
    qInfo()
        << "virtual bool PXKadeFirmwareUpdater::update(const KvDeviceInfo&, QIODevice*, quint32)";
    m_isUpdating = true;
    // The whole rest of the image goes out, whatever `size` says.
    return m_link.runUpdate(device, image, static_cast<qint32>(image->bytesAvailable()), nullptr);
}

void PXKadeFirmwareUpdater::on_interfaceTimerRefresh()
{
    if (m_isUpdating)
        return;
    if (!openDevice(m_device)) {
        qInfo() << "can not open device";
        return;
    }
    m_link.sendCommand(BL_CMD_GET_ID);
    closeDevice();
}
