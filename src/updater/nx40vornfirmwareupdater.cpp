#include "nx40vornfirmwareupdater.h"

#include "protocol/hidbootprotocol.h"
#include "serialportlost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QIODevice>
#include <QtEndian>

namespace {

// The information answer: up to 20 waits of 50 ms.
constexpr int kInfoPolls = 20;
constexpr int kInfoPollMs = 50;
// The answer to the start frame: an acknowledgement, a refusal, or nothing
// from a bootloader that starts the firmware straight away.
constexpr int kStartReplyWaitMs = 1000;

void applyLineSettings(QSerialPort& port)
{
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace

NX40VORNFirmwareUpdater::NX40VORNFirmwareUpdater(const UpdaterTimings& timings)
    : FirmwareUpdater(timings)
{
}

NX40VORNFirmwareUpdater::~NX40VORNFirmwareUpdater()
{
    closeDevice();
}

UpdaterResult NX40VORNFirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    closeDevice();
    m_port.setPortName(device.portName());
    if (const qint32 rate = Nx40Protocol::baudRateFor(device.systemName()))
        m_port.setBaudRate(rate);
    applyLineSettings(m_port);
    if (m_port.open(QIODevice::ReadWrite))
        return UpdaterResult::success();
    qInfo() << m_port.errorString();
    return openFailure(m_port, QString());
}

void NX40VORNFirmwareUpdater::closeDevice()
{
    if (m_port.isOpen())
        m_port.close();
}

UpdaterResult NX40VORNFirmwareUpdater::openBootloaderPort(const QString& portName, int settleMs)
{
    closeDevice();
    m_port.setPortName(portName);
    m_port.setBaudRate(Nx40Protocol::kBootloaderBaudRate);
    applyLineSettings(m_port);
    UpdaterResult result;
    if (!m_port.open(QIODevice::ReadWrite)) {
        const UpdaterResult failure = openFailure(m_port, QString());
        if (failure.isAccessRefused())
            result = failure;
    }
    m_port.clearError();
    m_port.waitForReadyRead(settleMs);
    return result;
}

// Hands what the port has to the frame reader, waiting up to `waitMs` when it
// has nothing yet. Bytes the port took in with an earlier read are not "new"
// to waitForReadyRead, hence the look at what is buffered first.
bool NX40VORNFirmwareUpdater::receive(int waitMs)
{
    if (m_port.bytesAvailable() == 0)
        m_port.waitForReadyRead(waitMs);
    const QByteArray bytes = m_port.readAll();
    m_reader.append(bytes);
    return !bytes.isEmpty();
}

// Whatever arrived before a request cannot answer it: a late echo of the
// previous exchange would otherwise count for this one.
void NX40VORNFirmwareUpdater::send(const QByteArray& frameBytes)
{
    m_port.readAll();
    m_reader.clear();
    m_port.write(frameBytes);
}

NX40VORNFirmwareUpdater::Answer NX40VORNFirmwareUpdater::waitAnswer()
{
    for (int attempt = 1; attempt <= timings().nx40.ackAttempts; ++attempt) {
        receive(kAckPollMs);
        Nx40Frame frame;
        while (m_reader.takeFrame(&frame)) {
            if (frame.code == HidBootProtocol::BL_CMD_OK)
                return Answer::Acknowledged;
            if (frame.code == HidBootProtocol::BL_CMD_ERROR)
                return Answer::Refused;
            // A frame of any other kind answers nothing that was asked.
        }
        if (serialPortLost(m_port))
            return Answer::PortLost;
        if (stopRequested())
            return Answer::Stopped;
    }
    return Answer::Silent;
}

// Waits for the acknowledgement of the frame just sent; anything else ends
// the update with its reason.
UpdaterResult NX40VORNFirmwareUpdater::acknowledged()
{
    const Answer answer = waitAnswer();
    if (stopRequested())
        return fail(UpdaterResult::stopped());
    switch (answer) {
    case Answer::Acknowledged:
        return UpdaterResult::success();
    case Answer::Refused:
        return fail(tr("The device refused the firmware data."));
    case Answer::Stopped:
    case Answer::Silent:
    case Answer::PortLost:
        break;
    }
    return fail(tr("The device did not acknowledge the firmware data."));
}

bool NX40VORNFirmwareUpdater::awaitInformation(Nx40Frame* frame)
{
    for (int poll = 0; poll < kInfoPolls; ++poll) {
        receive(kInfoPollMs);
        if (Nx40Protocol::takeInformationFrame(m_reader, frame, Nx40FrameReader::Input::MayContinue))
            return true;
        if (serialPortLost(m_port))
            return false;
    }
    // The wait is over, so what arrived is all there is: a stray start byte
    // announcing a longer frame no longer hides the answer behind it.
    return Nx40Protocol::takeInformationFrame(m_reader, frame, Nx40FrameReader::Input::Ended);
}

FirmwareUpdater::BootEntry NX40VORNFirmwareUpdater::setInBootMode(const KvDeviceInfo& device)
{
    BootEntry entry{openDevice(device), device, 0};
    if (!entry.result.ok()) {
        qInfo() << "Cant open device!";
        return entry;
    }
    m_port.write(Nx40Protocol::kBootCommand);
    m_port.waitForReadyRead(timings().nx40.bootHandOverMs);
    closeDevice();

    entry.result = openBootloaderPort(device.portName(), timings().nx40.bootloaderSettleMs);
    m_port.readAll();
    m_reader.clear();
    if (m_port.write(Nx40Protocol::frame(HidBootProtocol::BL_CMD_GET_ID)) <= 0) {
        if (entry.result.ok())
            entry.result = UpdaterResult::deviceFailure();
        return entry;
    }

    Nx40Frame answer;
    if (awaitInformation(&answer))
        return entry;
    if (m_reader.droppedBytes() > 0)
        qInfo() << ".at(0) != 175";
    if (m_reader.corruptFrames() > 0)
        qInfo() << "Error CRC!";
    if (!m_reader.pending().isEmpty())
        qInfo() << "Get corupted data!";
    qInfo() << "xz!";
    entry.result = UpdaterResult::deviceFailure();
    return entry;
}

FirmwareUpdater::InformationRead NX40VORNFirmwareUpdater::readInformation(const KvDeviceInfo& device)
{
    InformationRead read{UpdaterResult::success(), std::nullopt, device};
    read.result = openBootloaderPort(device.portName(), timings().nx40.openSettleMs);
    if (read.result.ok() && !m_port.isOpen())
        read.result = UpdaterResult::deviceFailure();
    send(Nx40Protocol::frame(HidBootProtocol::BL_CMD_GET_ID));
    Nx40Frame answer;
    if (awaitInformation(&answer))
        read.record = Nx40Protocol::informationFrom(answer);
    return read;
}

UpdaterResult NX40VORNFirmwareUpdater::fail(const UpdaterResult& failure)
{
    // Also frees a port whose device went away, which would otherwise keep
    // reporting errors until it is closed.
    closeDevice();
    return failure;
}

UpdaterResult NX40VORNFirmwareUpdater::fail(const QString& reason)
{
    return fail(UpdaterResult::deviceFailure(reason));
}

// Only the acknowledgement of the start frame, or silence from a bootloader
// that starts the firmware at once, is a success; a refusal, a broken or
// foreign frame and bare noise are not.
UpdaterResult NX40VORNFirmwareUpdater::confirmStart()
{
    const QDeadlineTimer deadline(kStartReplyWaitMs);
    bool heardAnything = false;
    bool framed = false;
    Nx40Frame answer;
    while (!framed && !deadline.hasExpired() && !serialPortLost(m_port)) {
        heardAnything |= receive(int(deadline.remainingTime()));
        framed = m_reader.takeFrame(&answer);
    }
    if (framed && answer.code == HidBootProtocol::BL_CMD_ERROR)
        return fail(tr("The device refused to start the new firmware."));
    const bool acknowledged = framed && answer.code == HidBootProtocol::BL_CMD_OK;
    const bool silent = !framed && !heardAnything && !serialPortLost(m_port);
    if (!acknowledged && !silent)
        return fail(tr("The device did not confirm the start of the new firmware."));
    closeDevice();
    return UpdaterResult::success();
}

UpdaterResult NX40VORNFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image,
                                              quint32 /*size*/)
{
    forgetStopRequest();
    const UpdaterResult opened = openBootloaderPort(device.portName(), 0);
    // Without the port no acknowledgement can come; say so at once.
    if (!opened.ok())
        return opened;
    if (!m_port.isOpen())
        return fail(tr("Can not open serial port %1.").arg(device.portName()));
    m_port.waitForReadyRead(timings().nx40.openSettleMs);

    const qint64 total = image->bytesAvailable();
    beginPass(total);
    qint64 offset = 0;
    while (offset < total) {
        if (offset != 0) {
            const UpdaterResult acknowledgement = acknowledged();
            if (!acknowledgement.ok())
                return acknowledgement;
        }
        // Every byte up to `offset` is acknowledged.
        reportPassProgress(offset);
        const QByteArray data = image->read(Nx40Protocol::kPayloadPerFrame);
        if (data.isEmpty())
            break; // the image ended early; the acknowledgement wait below decides
        send(Nx40Protocol::frame(
            offset == 0 ? HidBootProtocol::BL_CMD_WRITE : HidBootProtocol::BL_CMD_DATA, data));
        offset += data.size();
    }
    const UpdaterResult acknowledgement = acknowledged();
    if (!acknowledgement.ok())
        return acknowledgement;
    if (offset > 0)
        reportPassProgress(offset);
    send(Nx40Protocol::frame(HidBootProtocol::BL_CMD_START));
    return confirmStart();
}
