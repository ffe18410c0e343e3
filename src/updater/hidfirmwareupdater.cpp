#include "hidfirmwareupdater.h"

#include "devicesettings.h"
#include "hidbootloaderchoice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIODevice>
#include <QThread>

#include <hidapi.h>

Q_LOGGING_CATEGORY(HIDFIRMWAREUPDATER, "hid.updater")

namespace {

int g_answerAttempts = HidFirmwareUpdater::kAnswerAttempts;
int g_answerReadTimeoutMs = HidFirmwareUpdater::kAnswerReadTimeoutMs;
int g_bootSearchAttempts = HidFirmwareUpdater::kBootSearchAttempts;
int g_bootSearchIntervalMs = HidFirmwareUpdater::kBootSearchIntervalMs;

// Application firmware leaves for its bootloader on this report (report number 1).
constexpr quint8 kResetReportId = 1;
const char kResetCommand[] = "RESET";
// The TUNEX has its own reset: command 0x09, then a guard byte and its complement.
constexpr quint8 kTunexResetCommand = 0x09;
// The information request is 64 bytes long; the library pads it to the report length.
constexpr int kInfoRequestLength = 64;
// Where the TUNEX application puts its version byte.
constexpr int kTunexVersionOffset = 2;

bool isTunex(const KvDeviceInfo& device)
{
    return device.serial().left(4) == QLatin1String("5001");
}

} // namespace

quint8 HidFirmwareUpdater::m_tunexFwVersion = 0;

void HidFirmwareUpdater::setAnswerWait(int attempts, int readTimeoutMs)
{
    g_answerAttempts = attempts;
    g_answerReadTimeoutMs = readTimeoutMs;
}

void HidFirmwareUpdater::setBootSearch(int attempts, int intervalMs)
{
    g_bootSearchAttempts = attempts;
    g_bootSearchIntervalMs = intervalMs;
}

void HidFirmwareUpdater::restoreDefaultWaits()
{
    setAnswerWait(kAnswerAttempts, kAnswerReadTimeoutMs);
    setBootSearch(kBootSearchAttempts, kBootSearchIntervalMs);
}

int HidFirmwareUpdater::answerAttempts()
{
    return g_answerAttempts;
}

int HidFirmwareUpdater::answerReadTimeoutMs()
{
    return g_answerReadTimeoutMs;
}

HidFirmwareUpdater::HidFirmwareUpdater(QObject* parent)
    : FirmwareUpdater(parent), m_link(this, &m_needStop, true)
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

QString HidFirmwareUpdater::hidError()
{
    return m_link.hidError();
}

bool HidFirmwareUpdater::waitAnswer()
{
    return m_link.waitAnswer();
}

void HidFirmwareUpdater::stop()
{
    m_needStop = true;
}

FirmwareUpdater::FirmwareInfo HidFirmwareUpdater::firmwareInfo(const KvDeviceInfo& device)
{
    if (!openDevice(device))
        return FirmwareInfo::empty();
    const FirmwareInfo info = m_link.requestInformation(kInfoRequestLength, kInfoReadTimeoutMs);
    closeDevice();
    return info;
}

quint8 HidFirmwareUpdater::tunexFwVersion()
{
    const int written = m_link.sendCommand(BL_CMD_GET_ID);
    setError(hidError());
    if (written <= 0)
        return 0;
    unsigned char answer[HidReportLink::kReportBufferSize];
    for (int attempt = 0; attempt < g_answerAttempts; ++attempt) {
        QCoreApplication::processEvents();
        const int read =
            hid_read_timeout(m_link.handle(), answer, sizeof answer, g_answerReadTimeoutMs);
        if (read > kTunexVersionOffset)
            return answer[kTunexVersionOffset];
        // An answer too short to hold the version byte tells no version.
        if (read > 0)
            return 0;
    }
    return 0;
}

void HidFirmwareUpdater::sendResetReport(const KvDeviceInfo& device)
{
    if (isTunex(device)) {
        m_tunexFwVersion = tunexFwVersion();
        const quint8 guard = DeviceSettings::tunexResetGuard();
        QByteArray command;
        command.append(static_cast<char>(kTunexResetCommand));
        command.append(static_cast<char>(guard));
        command.append(static_cast<char>(~guard));
        command.append('\0');
        m_link.sendReport(0, command);
        setError(hidError());
        return;
    }
    if (m_link.sendReport(kResetReportId, QByteArray(kResetCommand)) <= 0)
        setError(hidError());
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

bool HidFirmwareUpdater::searchBootloader(KvDeviceInfo& device, const QList<KvDeviceInfo>& before)
{
    HidBootloaderChoice choice;
    for (int attempt = 0; attempt < g_bootSearchAttempts; ++attempt) {
        QThread::msleep(static_cast<unsigned long>(g_bootSearchIntervalMs));
        choice = HidBootloaderChoice::bySerial(before, listedBootloaders(), device.serial());
        if (choice.adopted()) {
            device = choice.device();
            return true;
        }
    }
    // Nothing at all appearing keeps what the reset step said; a bootloader
    // that cannot be tied to this unit is named.
    if (!choice.failureText().isEmpty())
        setError(choice.failureText());
    return false;
}

bool HidFirmwareUpdater::setInBootMode(KvDeviceInfo& device)
{
    if (device.vid() == KvDeviceInfo::kBootloaderVid &&
        device.pid() == KvDeviceInfo::kBootloaderPid)
        return true;
    if (!openDevice(device)) {
        setError(m_link.openFailureText());
        return false;
    }
    // Bootloaders already waiting belong to other units; only what appears
    // after the reset can be this unit's.
    const QList<KvDeviceInfo> before = listedBootloaders();
    // A failed reset is not final: the device may have gone to its bootloader
    // all the same, and the search below alone decides.
    sendResetReport(device);
    // The application leaves the bus now; its handle is of no further use.
    closeDevice();
    const bool found = searchBootloader(device, before);
    qInfo().nospace() << "HidFirmwareUpdater::setInBootMode finish " << found;
    return found;
}

bool HidFirmwareUpdater::update(const KvDeviceInfo& device, QIODevice* image, quint32 size)
{
    const qint32 total =
        size != 0 ? static_cast<qint32>(size) : static_cast<qint32>(image->bytesAvailable());
    return m_link.runUpdate(
        device, image, total,
        "virtual bool HidFirmwareUpdater::update(const KvDeviceInfo&, QIODevice*, quint32)");
}

bool HidFirmwareUpdater::proceed(const KvDeviceInfo& device, QIODevice* image, quint32 start,
                                 quint32 end)
{
    m_error.clear();
    // Where the first pass stopped reading: at `start`, or up to one report
    // beyond it. Anywhere else the two passes would not join up.
    const qint64 position = image->pos();
    if (image->isSequential() || position < qint64(start) || position > qint64(end)) {
        m_error = tr("The second part of the firmware image does not follow the first.");
        return false;
    }
    const qint32 total = static_cast<qint32>(qint64(end) - position);
    // An unreachable device is a failure of this pass like any other; calling
    // it a success would leave half an image in the device unnoticed.
    if (!openDevice(device)) {
        closeDevice();
        m_error = m_link.openFailureText();
        return false;
    }
    m_needStop = false;

    bool stopped = false;
    bool ok = m_link.writePass(
        image, total, HidReportLink::PassKind::Second,
        "bool HidFirmwareUpdater::proceed(const KvDeviceInfo&, QIODevice*, quint32, quint32)",
        &stopped);
    if (stopped)
        return false;
    emit progress(100);

    if (ok) {
        m_link.sendCommand(BL_CMD_START);
        ok = waitAnswer();
    }
    closeDevice();
    return ok;
}
