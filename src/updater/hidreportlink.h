#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

#include "devinfo/kvdeviceinfo.h"
#include "firmwareupdater.h"
#include "protocol/hidbootprotocol.h"

Q_DECLARE_LOGGING_CATEGORY(HIDFIRMWAREUPDATER)

class QIODevice;
struct hid_device_;
typedef struct hid_device_ hid_device;

// The report protocol of the maker's HID bootloader, shared by the HID and the
// PX-Kade updaters: opening a device by USB identity and serial number, the
// 65-byte output reports, the one-byte answer rule and the data pass. Each
// exchange hands back its result; the bytes a pass has sent go to the
// caller's callback. The owner's waits and stop request rule the link's waits.
class HidReportLink
{
public:
    // How a write pass reads the image and waits for answers.
    enum class PassKind {
        // The first pass: whole 48-byte reads (the last report may carry bytes
        // beyond `total` when the image holds more), only the first answered.
        First,
        // The second pass of a two-pass image: exactly `total` bytes, every
        // report answered; an image that ends early fails the pass.
        Second,
    };

    // Told after each report of a pass: the pass's bytes sent so far.
    using SentBytes = std::function<void(qint64 passBytesSent)>;

    // With `logFailures` the link writes the HID updater's warning and debug lines.
    HidReportLink(const FirmwareUpdater* owner, bool logFailures);
    ~HidReportLink();
    HidReportLink(const HidReportLink&) = delete;
    HidReportLink& operator=(const HidReportLink&) = delete;

    // Opens the first enumerated device of `device`'s USB identity whose serial
    // number equals the record's. Leaves the handle as it was when none matches.
    // A device the system refuses to this user logs the system's reason, and
    // openFailure() then names the fix.
    bool openDevice(const KvDeviceInfo& device);
    void closeDevice();
    bool isOpen() const { return m_handleDev != nullptr; }
    hid_device* handle() const { return m_handleDev; }
    // The library's last error text for the open handle, or empty.
    QString hidError() const;
    // Why the last openDevice() failed, for the user: the fix when the system
    // refused access, else "Can't open HID device.".
    UpdaterResult openFailure() const;

    // Sends report number `reportId` followed by `body`, zero-padded to
    // `length` bytes in all. Returns hid_write's result.
    int sendReport(quint8 reportId, const QByteArray& body,
                   int length = HidBootProtocol::kReportBufferSize);
    int sendCommand(quint8 command, int length = HidBootProtocol::kReportBufferSize);
    int sendData(quint8 command, const QByteArray& payload);

    // Waits for one answer report; success when its first byte is BL_CMD_OK.
    UpdaterResult waitAnswer();

    // Sends the information request as a report of `reportLength` bytes and
    // reads one answer into a buffer of the same size: a first read of the
    // owner's infoReadTimeoutMs, then more until infoAnswerWaitMs in all.
    // The request is sent once: a second one would leave a second answer
    // behind for the next exchange to take. No answer, or one too short to
    // hold the whole record, gives nothing.
    std::optional<FirmwareUpdater::FirmwareInfo> requestInformation(int reportLength);
    static std::optional<FirmwareUpdater::FirmwareInfo> recordFromAnswer(const QByteArray& answer);

    // One write pass: reads 48-byte pieces from `image` until `total` bytes
    // have gone out, the first as BL_CMD_WRITE, the rest as BL_CMD_DATA,
    // telling `sent` after each report, before its answer wait. `signature`
    // heads the debug line of a failed write. A stop request ends the pass
    // with the handle closed: nothing more may be sent.
    UpdaterResult writePass(QIODevice* image, qint32 total, PassKind kind, const char* signature,
                            const SentBytes& sent);

    // A whole single-pass write as both updaters do it: open, data pass,
    // checked by BL_CMD_CHECK, started by BL_CMD_START (not answered), closed.
    UpdaterResult runUpdate(const KvDeviceInfo& device, QIODevice* image, qint32 total,
                            const char* signature, const SentBytes& sent);

private:
    // After an open failed with the system error `systemError`: true when the
    // system refused this user, with the reason logged.
    static bool refusedOpen(int systemError);
    // The library's error text for `handle` (null: the last failed open).
    static QString libraryError(hid_device* handle);

    const FirmwareUpdater* m_owner;
    bool m_logFailures;
    hid_device* m_handleDev = nullptr;
    bool m_openRefused = false;
};
