#include "pxkadefirmwareupdater.h"

#include "devicesettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIODevice>
#include <QSerialPort>
#include <QThread>

#include <hidapi.h>

namespace {

constexpr int kBootCommandWrittenMs = 1000;
constexpr int kInfoAnswerOffset = 6;
constexpr int kInfoAnswerEnd = 64;
const char kBootloaderSerialMark[] = "2051";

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
    if (!m_comPort->open(QIODevice::ReadWrite))
        return false;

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

FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const KvDeviceInfo& /*device*/)
{
    qInfo() << "virtual FirmwareUpdater::FirmwareInfo PXKadeFirmwareUpdater::firmwareInfo(const "
               "KvDeviceInfo&)";
    QList<KvDeviceInfo> devices;
    for (int poll = 0; poll < kBootSearchEnumerations && devices.isEmpty(); ++poll) {
        if (poll > 0)
            QThread::msleep(kBootSearchIntervalMs);
        devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
        QCoreApplication::processEvents();
    }
    FirmwareInfo info = FirmwareInfo::empty();
    if (devices.isEmpty()) {
        qInfo() << "HID_list is empty";
        return info;
    }
    for (const KvDeviceInfo& listed : devices) {
        if (listed.serial().contains(QLatin1String(kBootloaderSerialMark)))
            m_device = listed;
    }
    // The record is read from the first listed device, as the bootloader is
    // expected to be the only HID device of the maker present.
    if (!openDevice(devices.first())) {
        qInfo() << "can not open device";
        return info;
    }
    if (m_link.sendCommand(BL_CMD_GET_ID) <= 0) {
        closeDevice();
        return info;
    }
    unsigned char answer[HidReportLink::kReportBufferSize];
    if (hid_read_timeout(m_link.handle(), answer, sizeof answer, kInfoReadTimeoutMs) > 0) {
        const QByteArray bytes(reinterpret_cast<const char*>(answer), sizeof answer);
        info = FirmwareInfo::fromBytes(
            bytes.mid(kInfoAnswerOffset, kInfoAnswerEnd - kInfoAnswerOffset));
    }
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
