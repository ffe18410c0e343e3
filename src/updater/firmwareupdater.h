#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "devinfo/kvdeviceinfo.h"
#include "protocol/firmwareinfo.h"
#include "updaterresult.h"
#include "updatertimings.h"

#include <atomic>
#include <optional>

class QIODevice;
class QSerialPort;

// Common face of the bootloader drivers. The engine only ever switches a
// device into its bootloader, reads its information record, writes an image
// and asks a running write to stop; every protocol implements these four.
// Each step hands back what it learned with its result; an instance keeps
// nothing of a unit for the caller to read afterwards.
class FirmwareUpdater : public QObject
{
    Q_OBJECT

public:
    using FirmwareInfo = ::FirmwareInfo;

    // What setInBootMode() learned.
    struct BootEntry
    {
        UpdaterResult result;
        // The unit as reached: its bootloader's record after a reset, else
        // the record as given (also when the step failed).
        KvDeviceInfo device;
        // What the application told before it left for its bootloader: the
        // TUNEX gives its version byte (0: none given, or no reset was needed).
        quint8 applicationVersionByte = 0;
    };

    // What readInformation() learned.
    struct InformationRead
    {
        // A failure when the device could not be asked (the text may be
        // empty), refused this user, or a stop came first. A bootloader that
        // was asked and gave no usable answer is no failure of the read, only
        // a missing record.
        UpdaterResult result;
        // The record the bootloader answered with; nothing when it gave no
        // usable answer (no answer at all, or too short).
        std::optional<FirmwareInfo> record;
        // The unit as reached (see PXKadeFirmwareUpdater::readInformation).
        KvDeviceInfo device;

        FirmwareInfo recordOrEmpty() const { return record.value_or(FirmwareInfo::empty()); }
    };

    // `timings`: how long this instance waits for devices.
    explicit FirmwareUpdater(const UpdaterTimings& timings, QObject* parent = nullptr);
    ~FirmwareUpdater() override;

    const UpdaterTimings& timings() const { return m_timings; }
    // A stop request of the caller's own (the engine's cancel), looked at
    // between reports and frames together with stop(). It must outlive the
    // updater; unlike stop(), a write does not forget it when it starts.
    void setCancelToken(const std::atomic<bool>* token) { m_cancelToken = token; }
    // True once stop() or the cancel token asked for a stop.
    bool stopRequested() const;
    // A write starts afresh: a stop() made while none ran is dropped.
    void forgetStopRequest() { m_stopRequested = false; }

    // How an image's payload is written: in one pass, or (the maker's HID
    // bootloaders, for images that say so) a first pass of `firstPassBytes`
    // that the bootloader checks, then the rest.
    struct PassLayout
    {
        bool onePass = true;
        quint32 firstPassBytes = 0;
    };
    // The whole write of the payload read forward from `image` (positioned
    // at the payload, a random-access device) into a device already in its
    // bootloader: every pass the protocol has for this layout. progress()
    // counts the bytes of all passes against the whole payload.
    UpdaterResult writeImage(const KvDeviceInfo& device, QIODevice* image,
                             const PassLayout& layout);

    // Writes the payload read forward from `image` into a device already in its
    // bootloader. `size` bounds the first pass where a protocol honours it
    // (0 means everything left).
    virtual UpdaterResult update(const KvDeviceInfo& device, QIODevice* image, quint32 size) = 0;
    virtual InformationRead readInformation(const KvDeviceInfo& device) = 0;
    // Makes the device start its bootloader.
    virtual BootEntry setInBootMode(const KvDeviceInfo& device) = 0;
    // The version byte a unit tells while it runs its application, without
    // leaving it; nothing where the application tells none (most units show
    // their version only from their bootloader).
    virtual std::optional<quint8> versionInApplication(const KvDeviceInfo& device)
    {
        Q_UNUSED(device)
        return std::nullopt;
    }

signals:
    // Bytes of the payload the device has taken (sent, or acknowledged where
    // the protocol answers every block), of `total`: the whole write within
    // writeImage(), else the pass alone. Once per report, frame or block.
    void progress(qint64 done, qint64 total);
    // Between the passes of a two-pass write, before the pause.
    void secondPassStarted();

public slots:
    // Only raises a flag; the running operation looks at it between steps.
    // Thread-safe: it may come from any thread while the updater works.
    void stop() { m_stopRequested = true; }

protected:
    // The rest of a two-pass image, from `start` to `end` (positions in
    // `image`), after the first pass went well; protocols that write
    // everything in their first pass have none (the default).
    virtual UpdaterResult writeSecondPass(const KvDeviceInfo& device, QIODevice* image,
                                          qint64 start, qint64 end);

    // A pass of `passBytes` begins; within writeImage() its bytes add to
    // those of the passes before.
    void beginPass(qint64 passBytes);
    // `passDone` bytes of the running pass are done: emits progress().
    void reportPassProgress(qint64 passDone);

    // After `port` failed to open: the fix when the system refused access
    // (the system's reason logged), else a device failure saying `otherwise`.
    static UpdaterResult openFailure(const QSerialPort& port, const QString& otherwise);

private:
    const UpdaterTimings m_timings;
    std::atomic<bool> m_stopRequested{false};
    const std::atomic<bool>* m_cancelToken = nullptr;

    // The count behind progress().
    struct WriteCount
    {
        qint64 done = 0;
        qint64 total = 0;
        qint64 passStart = 0;
        bool wholeWrite = false; // inside writeImage()
    } m_written;
};
