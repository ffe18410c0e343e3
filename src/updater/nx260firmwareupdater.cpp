#include "nx260firmwareupdater.h"

#include "serialportlost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIODevice>

namespace {

using Nx260Protocol::kBootCommand;
using Nx260Protocol::kInfoRequest;
using Nx260Protocol::kWriteCommand;

// The first byte of the information record may come late; the rest follows
// within a few short waits.
constexpr int kInfoFirstByteTimeoutMs = 500;
constexpr int kInfoRestPollMs = 50;
constexpr int kInfoRestPolls = 11;
// After the boot command: let the application's last words arrive.
constexpr int kBootSettleMs = 100;

} // namespace

NX260FirmwareUpdater::NX260FirmwareUpdater(const UpdaterTimings& timings, QObject* parent)
    : FirmwareUpdater(timings, parent)
{
}

NX260FirmwareUpdater::~NX260FirmwareUpdater()
{
    closeDevice();
}

bool NX260FirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    m_port.setPortName(device.portName());
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (opened)
        m_port.clearError();
    m_port.setBaudRate(kBaudRate, QSerialPort::AllDirections);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    return opened;
}

void NX260FirmwareUpdater::closeDevice()
{
    m_port.close();
}

void NX260FirmwareUpdater::dropStaleInput()
{
    // Bytes that came before a request are no part of its answer: the tail
    // of an earlier answer (noise after it, a return code that came late)
    // left on the line while the port was closed would otherwise be read as
    // the start of the record or as the next return code.
    m_port.clear(QSerialPort::Input);
    m_port.readAll();
}

bool NX260FirmwareUpdater::writeAll(const QByteArray& bytes)
{
    return m_port.write(bytes) > 0;
}

NX260FirmwareUpdater::Wait NX260FirmwareUpdater::waitAnswer()
{
    for (int attempt = 1; attempt <= timings().nx260.answerAttempts; ++attempt) {
        // A code that came with the previous one is already buffered and
        // would not count as new to waitForReadyRead.
        if (m_port.bytesAvailable() > 0 || m_port.waitForReadyRead(kAnswerPollMs))
            return Wait::Answer;
        if (serialPortLost(m_port))
            return Wait::PortLost;
        if (stopRequested())
            return Wait::Stopped;
    }
    return Wait::TimedOut;
}

QString NX260FirmwareUpdater::textError(ReturnCode code)
{
    const QString app = QCoreApplication::applicationName();
    switch (code) {
    case EraseError:
        return tr("Can not erase flash memory.\nYou should reconnect your analyzer,\n"
                  "restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case WriteFwError:
        return tr("Can not write data to flash memory.\nYou should reconnect your analyzer,\n"
                  "restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case AppSizeError:
        return tr("Firmware file has wrong length.\nTry to choose another file.");
    case CrcMCUError:
        return tr("Firmware has incorrect CRC.\nTry to choose another file.");
    case CrcFlashError:
        return tr("Serial flash has incorrect CRC.\nTry to choose another file.");
    case TimeoutMCUError:
        return tr("Timeout in the device.\nYou should reconnect your analyzer,\n"
                  "restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case FirmwareTypeError:
        return tr("Firmware file has wrong format.\nTry to choose another file.");
    case TimeoutError:
        return tr("Timeout.\nYou should restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case OpenPortError:
        return tr("Can not open serial port.\nYou should close application which uses this port.");
    case WritePortError:
        return tr("Can not write data to serial port.\nYou should restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case ReadPortError:
        return tr("Can not read data from serial port.\nYou should restart %1 and update firmware.")
            .arg(app, 0, QLatin1Char(' '));
    case Complete:
    case OpenFwError:
        break;
    }
    qInfo() << "Unknown";
    return QString();
}

UpdaterResult NX260FirmwareUpdater::fail(ReturnCode code)
{
    return UpdaterResult::deviceFailure(textError(code));
}

UpdaterResult NX260FirmwareUpdater::failToOpen()
{
    return openFailure(m_port, textError(OpenPortError));
}

UpdaterResult NX260FirmwareUpdater::failAndClose(const UpdaterResult& failure)
{
    closeDevice();
    return failure;
}

UpdaterResult NX260FirmwareUpdater::failAndClose(ReturnCode code)
{
    return failAndClose(fail(code));
}

QByteArray NX260FirmwareUpdater::readInfoAnswer(UpdaterResult* failure)
{
    if (!m_port.waitForReadyRead(kInfoFirstByteTimeoutMs)) {
        if (serialPortLost(m_port))
            *failure = fail(ReadPortError);
        return QByteArray();
    }
    for (int poll = 0; poll < kInfoRestPolls && m_port.bytesAvailable() < FirmwareInfo::kSize;
         ++poll)
        m_port.waitForReadyRead(kInfoRestPollMs);
    return m_port.readAll();
}

FirmwareUpdater::InformationRead NX260FirmwareUpdater::readInformation(const KvDeviceInfo& device)
{
    InformationRead read{UpdaterResult::success(), std::nullopt, device};
    if (!openDevice(device)) {
        read.result = failToOpen();
        return read;
    }
    // A record cut short still carries what arrived; silence carries nothing.
    const QByteArray answer = requestInformation(&read.result);
    if (!answer.isEmpty())
        read.record = FirmwareInfo::fromBytes(answer);
    return read;
}

FirmwareUpdater::BootEntry NX260FirmwareUpdater::setInBootMode(const KvDeviceInfo& device)
{
    BootEntry entry{UpdaterResult::success(), device, 0};
    if (!openDevice(device)) {
        entry.result = failToOpen();
        return entry;
    }
    if (!writeAll(kBootCommand)) {
        entry.result = failAndClose(WritePortError);
        return entry;
    }
    m_port.waitForBytesWritten(-1);
    // The request drops them with whatever else came before it.
    m_port.waitForReadyRead(kBootSettleMs);
    QByteArray answer = requestInformation(&entry.result);
    // Something other than the record: most often the return codes of an
    // earlier write that stopped half-way (a run cut off, a cable pulled),
    // which took the boot command and the request as image bytes and has now
    // ended; the bootloader takes commands again. The request is made once
    // more: one byte, fewer than the new run a user would otherwise start.
    if (!answer.isEmpty() && answer.size() != FirmwareInfo::kSize && entry.result.ok()) {
        qInfo().noquote() << QStringLiteral("The bootloader answered %1 bytes instead of its "
                                            "information record; asking once more")
                                 .arg(answer.size());
        answer = requestInformation(&entry.result);
    }
    // The bootloader answers on the same port with its whole information
    // record; fewer or more bytes are not that answer.
    if (answer.size() != FirmwareInfo::kSize && entry.result.ok())
        entry.result = UpdaterResult::deviceFailure();
    return entry;
}

QByteArray NX260FirmwareUpdater::requestInformation(UpdaterResult* failure)
{
    dropStaleInput();
    if (!writeAll(kInfoRequest)) {
        *failure = fail(WritePortError);
        return QByteArray();
    }
    return readInfoAnswer(failure);
}

UpdaterResult NX260FirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image,
                                           quint32 /*size*/)
{
    const qint32 total = static_cast<qint32>(image->bytesAvailable());
    forgetStopRequest();
    // Nothing to write is an error of the caller's, found before the device
    // is touched.
    if (total <= 0)
        return UpdaterResult::deviceFailure(tr("Firmware size = 0."));
    if (!openDevice(device)) {
        // Still open from readInformation or setInBootMode on this instance.
        closeDevice();
        if (!openDevice(device))
            return failToOpen();
    }
    dropStaleInput();
    if (!writeAll(kWriteCommand))
        return failAndClose(WritePortError);
    beginPass(total);

    // One return code after the write command and one after every block; the
    // last one is read when `offset` has reached `total`.
    qint64 offset = 0;
    while (offset <= total) {
        const Wait wait = waitAnswer();
        if (wait == Wait::TimedOut)
            return failAndClose(TimeoutError);
        if (wait == Wait::PortLost)
            return failAndClose(ReadPortError);
        if (stopRequested()) {
            // Half an image is in the device: that is no success.
            return failAndClose(UpdaterResult::stopped());
        }
        char code = 0;
        if (m_port.read(&code, 1) <= 0)
            return failAndClose(ReadPortError);
        if (code != Complete)
            return failAndClose(static_cast<ReturnCode>(static_cast<signed char>(code)));
        // Each step is answered with exactly one byte. A second one would be
        // taken for the next block's code, and the last block's real code
        // would never be read.
        if (m_port.bytesAvailable() > 0)
            return failAndClose(UpdaterResult::deviceFailure(
                tr("Unexpected answer from the device.\nYou should restart %1 "
                   "and update firmware.")
                    .arg(QCoreApplication::applicationName(), 0, QLatin1Char(' '))));
        // Every byte up to `offset` is acknowledged.
        reportPassProgress(offset);

        const QByteArray block = image->read(kBlockSize);
        if (block.isEmpty())
            break;
        if (!writeAll(block)) {
            qInfo() << "Err in this place" << offset << total << block.size()
                    << m_port.errorString();
            return failAndClose(WritePortError);
        }
        offset += block.size();
    }
    closeDevice();
    return UpdaterResult::success();
}
