#include "hidfirmwareupdater.h"

#include "devicesettings.h"
#include "devinfo/devicekinds.h"
#include "hidbootloaderchoice.h"
#include "protocol/hidbootprotocol.h"

#include <QDebug>
#include <QIODevice>
#include <QThread>

#include <hidapi.h>

namespace {

// Application firmware leaves for its bootloader on this report (report number 1).
constexpr quint8 kResetReportId = 1;
const char kResetCommand[] = "RESET";
// The TUNEX has its own reset: command 0x09, then a guard byte and its complement.
constexpr quint8 kTunexResetCommand = 0x09;
// Where the TUNEX application puts its version byte.
constexpr int kTunexVersionOffset = 2;

bool isTunex(const KvDeviceInfo& device)
{
    return DeviceKinds::isTunex(device);
}

} // namespace

HidFirmwareUpdater::HidFirmwareUpdater(const UpdaterTimings& timings, QObject* parent)
    : FirmwareUpdater(timings, parent), m_link(this, true)
{
}

HidFirmwareUpdater::~HidFirmwareUpdater() = default;

bool HidFirmwareUpdater::openDevice(const KvDeviceInfo& device)
{
    return m_link.openDevice(device);
}

void HidFirmwareUpdater::closeDevice()
{
    m_link.closeDevice();
}

HidReportLink::SentBytes HidFirmwareUpdater::passProgress()
{
    return [this](qint64 passBytesSent) { reportPassProgress(passBytesSent); };
}

FirmwareUpdater::InformationRead HidFirmwareUpdater::readInformation(const KvDeviceInfo& device)
{
    InformationRead read{UpdaterResult::success(), std::nullopt, device};
    if (!openDevice(device)) {
        // Only a refusal is worth a word: for the user an unreachable
        // bootloader is one that did not answer.
        const UpdaterResult failure = m_link.openFailure();
        read.result = failure.isAccessRefused() ? failure : UpdaterResult::deviceFailure();
        return read;
    }
    read.record = m_link.requestInformation(HidBootProtocol::kInfoRequestLength);
    closeDevice();
    if (!read.record && stopRequested())
        read.result = UpdaterResult::stopped();
    return read;
}

quint8 HidFirmwareUpdater::tunexFwVersion()
{
    return askTunexVersion().value_or(0);
}

std::optional<quint8> HidFirmwareUpdater::askTunexVersion()
{
    const int written = m_link.sendCommand(HidBootProtocol::BL_CMD_GET_ID);
    if (written <= 0)
        return std::nullopt;
    unsigned char answer[HidBootProtocol::kReportBufferSize];
    const HidWaits& waits = timings().hid;
    for (int attempt = 0; attempt < waits.answerAttempts && !stopRequested(); ++attempt) {
        const int read =
            hid_read_timeout(m_link.handle(), answer, sizeof answer, waits.answerReadTimeoutMs);
        if (read > kTunexVersionOffset)
            return answer[kTunexVersionOffset];
        // An answer too short to hold the version byte tells no version.
        if (read > 0)
            return 0;
    }
    return std::nullopt;
}

std::optional<quint8> HidFirmwareUpdater::applicationVersion(const KvDeviceInfo& application)
{
    if (!isTunex(application) || !openDevice(application))
        return std::nullopt;
    const std::optional<quint8> version = askTunexVersion();
    closeDevice();
    return version;
}

std::optional<quint8> HidFirmwareUpdater::versionInApplication(const KvDeviceInfo& device)
{
    if (DeviceKinds::isBootloader(device))
        return std::nullopt;
    const std::optional<quint8> version = applicationVersion(device);
    // 0 is no version: an answer too short to tell one.
    if (!version || *version == 0)
        return std::nullopt;
    return version;
}

QString HidFirmwareUpdater::sendResetReport(const KvDeviceInfo& device, quint8* versionByte)
{
    if (DeviceKinds::isTunex(device)) {
        *versionByte = tunexFwVersion();
        const quint8 guard = DeviceSettings::tunexResetGuard();
        QByteArray command;
        command.append(static_cast<char>(kTunexResetCommand));
        command.append(static_cast<char>(guard));
        command.append(static_cast<char>(~guard));
        command.append('\0');
        m_link.sendReport(0, command);
        return m_link.hidError();
    }
    if (m_link.sendReport(kResetReportId, QByteArray(kResetCommand)) <= 0)
        return m_link.hidError();
    return QString();
}

QList<KvDeviceInfo> HidFirmwareUpdater::listedBootloaders()
{
    QList<KvDeviceInfo> bootloaders;
    const QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
    for (const KvDeviceInfo& listed : devices) {
        qInfo() << KvDeviceInfo::deviceName(listed) << listed.pid() << listed.vid();
        if (listed.vid() == KvDeviceInfo::kBootloaderVid &&
            listed.pid() == KvDeviceInfo::kBootloaderPid)
            bootloaders.append(listed);
    }
    return bootloaders;
}

HidBootloaderChoice HidFirmwareUpdater::searchBootloader(const KvDeviceInfo& unit,
                                                         const QList<KvDeviceInfo>& before)
{
    HidBootloaderChoice choice;
    const HidWaits& waits = timings().hid;
    for (int attempt = 0; attempt < waits.bootSearchAttempts && !choice.adopted(); ++attempt) {
        QThread::msleep(static_cast<unsigned long>(waits.bootSearchIntervalMs));
        const QList<KvDeviceInfo> listed = listedBootloaders();
        // A unit whose USB port is known finds its bootloader in that port.
        choice = unit.usbPortPath().isEmpty()
                     ? HidBootloaderChoice::bySerial(before, listed, unit.serial())
                     : HidBootloaderChoice::byPort(listed, unit.usbPortPath());
    }
    return choice;
}

FirmwareUpdater::BootEntry HidFirmwareUpdater::setInBootMode(const KvDeviceInfo& device)
{
    BootEntry entry{UpdaterResult::success(), device, 0};
    if (device.vid() == KvDeviceInfo::kBootloaderVid &&
        device.pid() == KvDeviceInfo::kBootloaderPid)
        return entry;
    if (!openDevice(device)) {
        entry.result = m_link.openFailure();
        return entry;
    }
    // Bootloaders already waiting belong to other units; only what appears
    // after the reset can be this unit's.
    const QList<KvDeviceInfo> before = listedBootloaders();
    // A failed reset is not final: the device may have gone to its bootloader
    // all the same, and the search below alone decides.
    const QString resetText = sendResetReport(device, &entry.applicationVersionByte);
    // The application leaves the bus now; its handle is of no further use.
    closeDevice();
    const HidBootloaderChoice choice = searchBootloader(device, before);
    const bool found = choice.adopted();
    if (found) {
        entry.device = choice.device();
    } else {
        // Nothing at all appearing keeps what the reset step said; a
        // bootloader that cannot be tied to this unit is named.
        entry.result = UpdaterResult::deviceFailure(
            choice.failureText().isEmpty() ? resetText : choice.failureText());
    }
    qInfo().nospace() << "HidFirmwareUpdater::setInBootMode finish " << found;
    return entry;
}

UpdaterResult HidFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image,
                                         quint32 size)
{
    // A stop request made while no write ran is forgotten here.
    forgetStopRequest();
    const qint32 total =
        size != 0 ? static_cast<qint32>(size) : static_cast<qint32>(image->bytesAvailable());
    beginPass(total);
    return m_link.runUpdate(
        device, image, total,
        "virtual bool HidFirmwareUpdater::update(const KvDeviceInfo&, QIODevice*, quint32)",
        passProgress());
}

UpdaterResult HidFirmwareUpdater::writeSecondPass(const KvDeviceInfo& device, QIODevice* image,
                                                  qint64 start, qint64 end)
{
    // A stop that came during the first pass ends the write here: nothing of
    // the second part has gone out yet.
    if (stopRequested())
        return UpdaterResult::stopped();
    emit secondPassStarted();
    QThread::msleep(kSecondPassPauseMs);
    return proceed(device, image, static_cast<quint32>(start), static_cast<quint32>(end));
}

UpdaterResult HidFirmwareUpdater::proceed(const KvDeviceInfo& device, QIODevice* image,
                                          quint32 start, quint32 end)
{
    // Where the first pass stopped reading: at `start`, or up to one report
    // beyond it. Anywhere else the two passes would not join up.
    const qint64 position = image->pos();
    if (image->isSequential() || position < qint64(start) || position > qint64(end)) {
        return UpdaterResult::deviceFailure(
            tr("The second part of the firmware image does not follow the first."));
    }
    const qint32 total = static_cast<qint32>(qint64(end) - position);
    // An unreachable device is a failure of this pass like any other; calling
    // it a success would leave half an image in the device unnoticed.
    if (!openDevice(device)) {
        closeDevice();
        return m_link.openFailure();
    }
    forgetStopRequest();
    beginPass(total);

    UpdaterResult result = m_link.writePass(
        image, total, HidReportLink::PassKind::Second,
        "bool HidFirmwareUpdater::proceed(const KvDeviceInfo&, QIODevice*, quint32, quint32)",
        passProgress());
    if (result.ok()) {
        m_link.sendCommand(HidBootProtocol::BL_CMD_START);
        result = m_link.waitAnswer();
    }
    closeDevice();
    return result;
}
