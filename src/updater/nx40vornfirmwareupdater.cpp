#include "nx40vornfirmwareupdater.h"

#include "core/crc8.h"
#include "hidfirmwareupdater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIODevice>
#include <QtEndian>

namespace {

int g_ackAttempts = NX40VORNFirmwareUpdater::kAckAttempts;
int g_bootHandOverMs = NX40VORNFirmwareUpdater::kBootHandOverMs;
int g_bootloaderSettleMs = NX40VORNFirmwareUpdater::kBootloaderSettleMs;
int g_openSettleMs = NX40VORNFirmwareUpdater::kOpenSettleMs;

const char kBootCommand[] = "\n\rBOOTLOADER\n";

// The information answer: 20 waits of 50 ms, then up to five attempts to find
// its start byte, each waiting 100 ms for more bytes.
constexpr int kInfoPolls = 20;
constexpr int kInfoPollMs = 50;
constexpr int kInfoChecks = 5;
constexpr int kInfoShiftWaitMs = 100;
// The bootloader answers the start frame with at most a short acknowledgement;
// a longer reply is a refusal.
constexpr int kStartReplyWaitMs = 1000;
constexpr int kStartRefusalSize = 5;
constexpr int kEventsEveryAttempts = 10;
// Frame layout: start byte, length, code, payload, CRC.
constexpr int kFramingSize = 4;
constexpr int kShortestAnswer = 4;
constexpr int kInfoCrcIndex = 63;
// Information answer fields: their FirmwareInfo offset plus 7.
constexpr int kInfoFieldShift = 7;

// CRC-8 over `bytes` without the start byte, the length and the CRC itself.
quint8 crcWithout(const QByteArray& bytes, int crcIndex)
{
    QByteArray covered;
    for (int index = 0; index < bytes.size(); ++index) {
        if (index != 0 && index != 1 && index != crcIndex)
            covered.append(bytes.at(index));
    }
    return Crc8::compute(covered);
}

qint32 baudRateFor(const QString& systemName)
{
    if (systemName.contains(QLatin1String("NX-40 VORN BOOT")) ||
        systemName.contains(QLatin1String("NX-40.VORN BOOT")))
        return NX40VORNFirmwareUpdater::kBootloaderBaudRate;
    if (systemName.contains(QLatin1String("NX-40 VORN")) ||
        systemName.contains(QLatin1String("NX-40.VORN")))
        return NX40VORNFirmwareUpdater::kVornApplicationBaudRate;
    if (systemName.contains(QLatin1String("DeckHand_Plexo")) ||
        systemName.contains(QLatin1String("DeckHand_Turnlink")))
        return NX40VORNFirmwareUpdater::kDeckHandApplicationBaudRate;
    return 0; // the port keeps its rate
}

void applyLineSettings(QSerialPort& port)
{
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace

void NX40VORNFirmwareUpdater::setAckAttempts(int attempts)
{
    g_ackAttempts = attempts;
}

void NX40VORNFirmwareUpdater::setSettleWaits(int handOverMs, int bootloaderSettleMs,
                                             int openSettleMs)
{
    g_bootHandOverMs = handOverMs;
    g_bootloaderSettleMs = bootloaderSettleMs;
    g_openSettleMs = openSettleMs;
}

NX40VORNFirmwareUpdater::NX40VORNFirmwareUpdater() : FirmwareUpdater(nullptr) {}

NX40VORNFirmwareUpdater::~NX40VORNFirmwareUpdater()
{
    closeDevice();
}

void NX40VORNFirmwareUpdater::stop()
{
    m_stop = true;
}

unsigned char NX40VORNFirmwareUpdater::crc8(QByteArray* buf)
{
    return Crc8::compute(*buf);
}

QByteArray NX40VORNFirmwareUpdater::frame(quint8 command, const QByteArray& payload)
{
    QByteArray guarded;
    guarded.append(static_cast<char>(command));
    guarded.append(payload);
    QByteArray bytes;
    bytes.append(static_cast<char>(kFrameStart));
    bytes.append(static_cast<char>(guarded.size() + 1));
    bytes.append(guarded);
    bytes.append(static_cast<char>(Crc8::compute(guarded)));
    return bytes;
}

bool NX40VORNFirmwareUpdater::isAcknowledgement(const QByteArray& bytes)
{
    if (bytes.size() < kShortestAnswer || static_cast<quint8>(bytes.at(0)) != kFrameStart ||
        bytes.at(2) != HidFirmwareUpdater::BL_CMD_OK)
        return false;
    const int crcIndex = static_cast<signed char>(bytes.at(1)) + 1;
    if (crcIndex < 0 || crcIndex >= bytes.size())
        return false;
    return static_cast<quint8>(bytes.at(crcIndex)) == crcWithout(bytes, crcIndex);
}

bool NX40VORNFirmwareUpdater::isInformationAnswer(const QByteArray& bytes)
{
    return bytes.size() >= kInfoAnswerSize && static_cast<quint8>(bytes.at(0)) == kFrameStart &&
           bytes.at(2) == HidFirmwareUpdater::BL_CMD_DATA &&
           static_cast<quint8>(bytes.at(kInfoCrcIndex)) == crcWithout(bytes, kInfoCrcIndex);
}

bool NX40VORNFirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    closeDevice();
    m_port.setPortName(device.portName());
    if (const qint32 rate = baudRateFor(device.systemName()))
        m_port.setBaudRate(rate);
    applyLineSettings(m_port);
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (!opened)
        qInfo() << m_port.errorString();
    return opened;
}

void NX40VORNFirmwareUpdater::closeDevice()
{
    if (m_port.isOpen())
        m_port.close();
}

void NX40VORNFirmwareUpdater::openBootloaderPort(const QString& portName, int settleMs)
{
    closeDevice();
    m_port.setPortName(portName);
    m_port.setBaudRate(kBootloaderBaudRate);
    applyLineSettings(m_port);
    m_port.open(QIODevice::ReadWrite);
    m_port.waitForReadyRead(settleMs);
}

bool NX40VORNFirmwareUpdater::waitAnswer()
{
    for (int attempt = 1; attempt <= g_ackAttempts; ++attempt) {
        // A frame that arrives in pieces stays buffered until it is complete
        // enough to be judged.
        if (m_port.waitForReadyRead(kAckPollMs) && m_port.bytesAvailable() > 3) {
            if (isAcknowledgement(m_port.readAll()))
                return true;
        }
        if (attempt % kEventsEveryAttempts == 0)
            QCoreApplication::processEvents();
        if (m_stop)
            return true; // the caller tells a stop from an acknowledgement by m_stop
    }
    return false;
}

QByteArray NX40VORNFirmwareUpdater::readInformationAnswer()
{
    for (int poll = 0; poll < kInfoPolls; ++poll) {
        m_port.waitForReadyRead(kInfoPollMs);
        if (m_port.bytesAvailable() >= kInfoAnswerSize)
            break;
        QCoreApplication::processEvents();
    }
    return m_port.readAll();
}

bool NX40VORNFirmwareUpdater::setInBootMode(KvDeviceInfo& device)
{
    if (!openDevice(device)) {
        qInfo() << "Cant open device!";
        return false;
    }
    m_port.write(kBootCommand);
    m_port.waitForReadyRead(g_bootHandOverMs);
    closeDevice();

    openBootloaderPort(device.portName(), g_bootloaderSettleMs);
    m_port.readAll();
    if (m_port.write(frame(HidFirmwareUpdater::BL_CMD_GET_ID)) <= 0)
        return false;

    QByteArray answer = readInformationAnswer();
    for (int check = 0; check < kInfoChecks; ++check) {
        if (answer.size() < kInfoAnswerSize) {
            qInfo() << "Get corupted data!";
        } else if (static_cast<quint8>(answer.at(0)) != kFrameStart) {
            // Line noise in front of the frame: shift it out a byte at a time.
            qInfo() << ".at(0) != 175";
            answer.remove(0, 1);
            m_port.waitForReadyRead(kInfoShiftWaitMs);
            answer.append(m_port.readAll());
        } else if (isInformationAnswer(answer)) {
            return true;
        } else {
            qInfo() << "Error CRC!";
        }
    }
    qInfo() << "xz!";
    return false;
}

FirmwareUpdater::FirmwareInfo NX40VORNFirmwareUpdater::firmwareInfo(const KvDeviceInfo& device)
{
    FirmwareInfo info = FirmwareInfo::empty();
    openBootloaderPort(device.portName(), g_openSettleMs);
    m_port.readAll();
    m_port.write(frame(HidFirmwareUpdater::BL_CMD_GET_ID));
    const QByteArray answer = readInformationAnswer();
    if (!isInformationAnswer(answer))
        return info;
    auto field = [&answer](int recordOffset) {
        return qFromLittleEndian<quint32>(answer.constData() + recordOffset + kInfoFieldShift);
    };
    info.magic = field(0);
    info.major = field(8);
    info.minor = field(12);
    info.sn = field(20);
    info.rev = field(24);
    return info;
}

bool NX40VORNFirmwareUpdater::fail(const QString& reason)
{
    m_error = reason;
    // Also frees a port whose device went away, which would otherwise keep
    // reporting errors until it is closed.
    closeDevice();
    return false;
}

bool NX40VORNFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image, quint32 /*size*/)
{
    m_stop = false;
    m_error.clear();
    openBootloaderPort(device.portName(), 0);
    // Without the port no acknowledgement can come; say so at once.
    if (!m_port.isOpen())
        return fail(tr("Can not open serial port %1.").arg(device.portName()));
    m_port.waitForReadyRead(g_openSettleMs);

    const qint64 total = image->bytesAvailable();
    qint64 offset = 0;
    while (offset < total) {
        if (offset != 0) {
            if (!waitAnswer()) {
                emit progress(100);
                return fail(tr("The device did not acknowledge the firmware data."));
            }
            if (m_stop)
                return fail(tr("Update was stopped manually."));
        }
        emit progress(static_cast<int>(offset * 100 / total));
        const QByteArray data = image->read(kPayloadPerFrame);
        if (data.isEmpty())
            break; // the image ended early; the acknowledgement wait below decides
        m_port.write(
            frame(offset == 0 ? HidFirmwareUpdater::BL_CMD_WRITE : HidFirmwareUpdater::BL_CMD_DATA,
                  data));
        QCoreApplication::processEvents();
        offset += data.size();
    }
    if (!waitAnswer()) {
        emit progress(100);
        return fail(tr("The device did not acknowledge the firmware data."));
    }
    if (m_stop)
        return fail(tr("Update was stopped manually."));

    m_port.write(frame(HidFirmwareUpdater::BL_CMD_START));
    m_port.waitForReadyRead(kStartReplyWaitMs);
    if (m_port.readAll().size() >= kStartRefusalSize)
        return fail(tr("The device refused to start the new firmware."));
    emit progress(100);
    closeDevice();
    return true;
}
