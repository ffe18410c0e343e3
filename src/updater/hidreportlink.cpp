/*
 * Carries firmware to a HID bootloader over hidapi as fixed-size reports and turns its one-byte
 * answers into UpdaterResult values. A device is opened first, and the handle that gives is shared
 * by the sends, the reads and the error text until closeDevice() clears it. runUpdate() strings
 * the steps together: data pass, check, start, close. A caller with a second part opens the device
 * itself and calls writePass() with PassKind::Second. Read timeouts and stop requests come from
 * the owner, which is asked anew during the waits.
 */
#include "hidreportlink.h"

#include "core/deviceaccess.h"
#include "devinfo/systemdevices.h"
#include "firmwareupdater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>

#include <hidapi.h>

#include <cerrno>

Q_LOGGING_CATEGORY(HIDFIRMWAREUPDATER, "hid.updater")

using namespace HidBootProtocol;

namespace {

// The context must equal the one in the QT_TRANSLATE_NOOP marks below, or the lookup misses and
// the English text is shown. Translating at the call, not in the constants, follows the language
// installed at that moment.
QString translated(const char* text)
{
    return QCoreApplication::translate("HidFirmwareUpdater", text);
}

const char kRefusedText[] =
    QT_TRANSLATE_NOOP("HidFirmwareUpdater", "Bootloader has returned BL_CMD_ERROR.");
const char kEmptyImageText[] = QT_TRANSLATE_NOOP("HidFirmwareUpdater", "Firmware size = 0.");
const char kOpenFailedText[] = QT_TRANSLATE_NOOP("HidFirmwareUpdater", "Can't open HID device.");
const char kNoAnswerText[] =
    QT_TRANSLATE_NOOP("HidFirmwareUpdater", "Bootloader has not answered.");
const char kImageEndedText[] = QT_TRANSLATE_NOOP(
    "HidFirmwareUpdater", "The firmware image ended before all of it was written.");

} // namespace

// The owner is only stored here, since HidFirmwareUpdater passes itself while it is still being
// constructed. It is not owned and must outlive the link.
HidReportLink::HidReportLink(const FirmwareUpdater* owner, bool logFailures)
    : m_owner(owner), m_logFailures(logFailures)
{
}

HidReportLink::~HidReportLink()
{
    closeDevice();
}

bool HidReportLink::openDevice(const KvDeviceInfo& device)
{
    // Cleared on each attempt, so that openFailure() speaks of the latest open and not of an
    // earlier refusal.
    m_openRefused = false;
    hid_device_info* list = hid_enumerate(device.vid(), device.pid());
    bool matched = false;
    for (hid_device_info* entry = list; entry; entry = entry->next) {
        const QString serial =
            entry->serial_number ? QString::fromWCharArray(entry->serial_number) : QString();
        // Units with the same serial number (or none) are told apart by the
        // socket they sit in, where the system names it.
        const bool samePort = device.usbPortPath().isEmpty() ||
                              SystemDevices::usbPortPath(QByteArray(entry->path)) ==
                                  device.usbPortPath();
        if (serial == device.serial() && samePort) {
            // The path belongs to the enumeration list, so the open has to come before
            // hid_free_enumeration().
            m_handleDev = hid_open_path(entry->path);
            // errno is the system's reason only right after the failed call.
            const int openError = m_handleDev ? 0 : errno;
            if (!m_handleDev)
                m_openRefused = refusedOpen(openError);
            // The search ends at the first match even when its open failed; no other unit is tried
            // in its place.
            matched = true;
            break;
        }
    }
    hid_free_enumeration(list);
    // Without a match the handle may still be one from an earlier open, so the handle alone would
    // not prove that this device was opened.
    return matched && m_handleDev;
}

void HidReportLink::closeDevice()
{
    if (m_handleDev) {
        hid_close(m_handleDev);
        m_handleDev = nullptr;
    }
}

QString HidReportLink::hidError() const
{
    return libraryError(m_handleDev);
}

// The text stays the library's property: it is copied and must not be freed here.
QString HidReportLink::libraryError(hid_device* handle)
{
    const wchar_t* text = hid_error(handle);
    return text ? QString::fromWCharArray(text) : QString();
}

bool HidReportLink::refusedOpen(int systemError)
{
    if (!DeviceAccess::isPermissionError(systemError))
        return false;
    qInfo().noquote() << "HID device refused:" << qt_error_string(systemError) << "-"
                      << libraryError(nullptr);
    return true;
}

UpdaterResult HidReportLink::openFailure() const
{
    if (m_openRefused)
        return UpdaterResult::accessRefused(DeviceAccess::hidRefusedText());
    return UpdaterResult::deviceFailure(translated(kOpenFailedText));
}

int HidReportLink::sendReport(quint8 reportId, const QByteArray& body, int length)
{
    // The report keeps `length` bytes whatever the body's size: replace() swaps as many bytes as
    // it puts in, and a longer body is cut. hidapi expects the report number in byte 0, with 0 for
    // devices that don't number their reports.
    QByteArray report(length, '\0');
    report[0] = static_cast<char>(reportId);
    report.replace(1, qMin<int>(body.size(), length - 1), body.left(length - 1));
    return hid_write(m_handleDev, reinterpret_cast<const unsigned char*>(report.constData()),
                     static_cast<size_t>(report.size()));
}

int HidReportLink::sendCommand(quint8 command, int length)
{
    return sendReport(0, QByteArray(1, static_cast<char>(command)), length);
}

// Behind the report number come the command, the payload size and the payload. A 48-byte piece
// thus fills 51 of the 65 bytes, and the size byte tells data from padding. More than 62 bytes of
// payload would be cut by sendReport().
int HidReportLink::sendData(quint8 command, const QByteArray& payload)
{
    QByteArray body;
    body.append(static_cast<char>(command));
    body.append(static_cast<char>(payload.size()));
    body.append(payload);
    return sendReport(0, body);
}

UpdaterResult HidReportLink::waitAnswer()
{
    unsigned char answer[kReportBufferSize];
    const HidWaits& waits = m_owner->timings().hid;
    for (int attempt = 0; attempt < waits.answerAttempts; ++attempt) {
        const int result =
            hid_read_timeout(m_handleDev, answer, sizeof answer, waits.answerReadTimeoutMs);
        // Zero means this read timed out. A stop is looked at only here, so an answer that has
        // already arrived still counts.
        if (result == 0) {
            if (m_owner->stopRequested())
                return UpdaterResult::stopped();
            continue;
        }
        if (result > 0) {
            if (answer[0] == BL_CMD_OK)
                return UpdaterResult::success();
            return UpdaterResult::deviceFailure(translated(kRefusedText));
        }
        if (m_logFailures)
            qCWarning(HIDFIRMWAREUPDATER) << "Some read error";
        return UpdaterResult::deviceFailure(hidError());
    }
    // A silent bootloader must not end as a failure without a reason.
    return UpdaterResult::deviceFailure(translated(kNoAnswerText));
}

std::optional<FirmwareUpdater::FirmwareInfo> HidReportLink::recordFromAnswer(
    const QByteArray& answer)
{
    // Bytes the device did not send must never pass for part of its record.
    if (answer.size() < kInfoAnswerLength)
        return std::nullopt;
    // Only the record's own bytes are handed on; whatever precedes the offset or pads the report
    // after it is left out.
    return FirmwareUpdater::FirmwareInfo::fromBytes(
        answer.mid(kInfoAnswerOffset, kInfoAnswerLength - kInfoAnswerOffset));
}

std::optional<FirmwareUpdater::FirmwareInfo> HidReportLink::requestInformation(int reportLength)
{
    if (sendCommand(BL_CMD_GET_ID, reportLength) <= 0)
        return std::nullopt;
    const HidWaits& waits = m_owner->timings().hid;
    QByteArray answer(reportLength, '\0');
    QElapsedTimer waited;
    waited.start();
    int timeoutMs = waits.infoReadTimeoutMs;
    int read = 0;
    while (timeoutMs > 0) {
        read = hid_read_timeout(m_handleDev, reinterpret_cast<unsigned char*>(answer.data()),
                                static_cast<size_t>(answer.size()), timeoutMs);
        if (read != 0 || m_owner->stopRequested())
            break;
        // The last read is shortened to the time left. With a read timeout of 1000 ms and 2500 ms
        // in all, silent reads last about 1000, 1000 and 500 ms, and then the loop ends.
        timeoutMs = qMin<qint64>(waits.infoReadTimeoutMs, waits.infoAnswerWaitMs - waited.elapsed());
    }
    // A timeout or a read error leaves an empty answer here, which recordFromAnswer() turns into
    // nothing.
    answer.truncate(qMax(read, 0));
    return recordFromAnswer(answer);
}

UpdaterResult HidReportLink::writePass(QIODevice* image, qint32 total, PassKind kind,
                                       const char* signature, const SentBytes& sent)
{
    const bool exactLength = kind == PassKind::Second;
    const bool answerEveryReport = kind == PassKind::Second;
    bool first = true;
    // With a total of 100 the offsets are 0, 48 and 96. The second pass reads 4 bytes for the last
    // report; the first asks for 48 again, so up to 144 bytes may leave the image and be reported
    // to `sent`. HidFirmwareUpdater::proceed() therefore resumes at the image's position.
    for (qint64 offset = 0; offset < total; offset += kPayloadPerReport) {
        const qint64 wanted =
            exactLength ? qMin<qint64>(kPayloadPerReport, total - offset) : kPayloadPerReport;
        const QByteArray piece = image->read(wanted);
        if (exactLength && piece.size() < wanted) {
            // A second pass that stops short would leave the end of the
            // firmware unwritten behind a started image.
            return UpdaterResult::deviceFailure(translated(kImageEndedText));
        }
        // Reached only in the first pass, where an image that runs out simply ends the sending; in
        // runUpdate() the bootloader's check then decides.
        if (piece.isEmpty())
            break;
        const int written = sendData(first ? BL_CMD_WRITE : BL_CMD_DATA, piece);
        if (written <= 0) {
            if (m_logFailures)
                qCDebug(HIDFIRMWAREUPDATER) << signature << "hret=" << written;
            return UpdaterResult::deviceFailure(hidError());
        }
        sent(offset + piece.size());
        if (m_owner->stopRequested()) {
            // Callers close again after the pass, which does nothing once the handle is null.
            closeDevice();
            return UpdaterResult::stopped();
        }
        if (first || answerEveryReport) {
            // Cleared only after the send, because the same flag has just chosen BL_CMD_WRITE over
            // BL_CMD_DATA.
            first = false;
            const UpdaterResult answer = waitAnswer();
            if (!answer.ok())
                return answer;
        }
    }
    return UpdaterResult::success();
}

UpdaterResult HidReportLink::runUpdate(const KvDeviceInfo& device, QIODevice* image,
                                       qint32 total, const char* signature, const SentBytes& sent)
{
    // Tested before the device is opened, so an empty image sends nothing at all.
    if (total == 0)
        return UpdaterResult::deviceFailure(translated(kEmptyImageText));
    if (!openDevice(device))
        return openFailure();

    UpdaterResult result = writePass(image, total, PassKind::First, signature, sent);
    if (result.ok()) {
        if (sendCommand(BL_CMD_CHECK) <= 0) {
            result = UpdaterResult::deviceFailure(hidError());
            if (m_logFailures)
                qCWarning(HIDFIRMWAREUPDATER) << "Wrong res";
        } else {
            result = waitAnswer();
        }
    }
    // Reached with success only when both the pass and the check were accepted, so a refused,
    // unanswered or stopped write never starts the image.
    if (result.ok())
        sendCommand(BL_CMD_START); // starts the image; never answered
    closeDevice();
    return result;
}
