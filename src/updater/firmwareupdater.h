#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "devinfo/kvdeviceinfo.h"
#include "protocol/firmwareinfo.h"
#include "updatertimings.h"

#include <atomic>
#include <optional>

class QIODevice;
class QSerialPort;

// Common face of the bootloader drivers. The engine only ever switches a
// device into its bootloader, reads its information record, writes an image
// and asks a running write to stop; every protocol implements these four. An
// instance works for one unit: what it learns of that unit stays with it.
class FirmwareUpdater : public QObject
{
    Q_OBJECT

public:
    using FirmwareInfo = ::FirmwareInfo;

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
    // How every protocol words a write ended by a stop request.
    static QString stoppedText();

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
    // bootloader: every pass the protocol has for this layout.
    bool writeImage(const KvDeviceInfo& device, QIODevice* image, const PassLayout& layout);

    // Writes the payload read forward from `image` into a device already in its
    // bootloader. `size` bounds the first pass where a protocol honours it
    // (0 means everything left).
    virtual bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) = 0;
    // The record the bootloader answered with; nothing when it could not be
    // reached or gave no usable answer (no answer at all, or too short).
    virtual std::optional<FirmwareInfo> readInformation(const KvDeviceInfo& device) = 0;
    // Never fails loudly: an unreachable device yields FirmwareInfo::empty().
    FirmwareInfo firmwareInfo(const KvDeviceInfo& device);
    // Makes the device start its bootloader; some updaters rewrite `device`.
    virtual bool setInBootMode(KvDeviceInfo& device) = 0;
    // What the application told before it left for its bootloader in the
    // last setInBootMode() of this instance: the TUNEX gives its version
    // byte (0: none given, or no reset was needed).
    quint8 applicationVersionByte() const { return m_applicationVersionByte; }

    QString lastError() const;
    void setError(QString error);
    // True when the device was there but the system refused this user access
    // to it; lastError() then names the fix.
    bool accessRefused() const { return m_accessRefused; }
    // After a HID device failed to open with the system error `systemError`
    // (`libraryText`: the library's own words): true when the system refused
    // this user, with the error text naming the fix and the reason logged.
    bool hidRefused(int systemError, const QString& libraryText);

signals:
    void progress(int percent);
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
    virtual bool writeSecondPass(const KvDeviceInfo& device, QIODevice* image, qint64 start,
                                 qint64 end);

    // After `port` failed to open: true when the system refused access, with
    // the error text naming the fix and the system's reason logged.
    bool portRefused(const QSerialPort& port);

    QString m_error;
    bool m_accessRefused = false;
    quint8 m_applicationVersionByte = 0;

private:
    const UpdaterTimings m_timings;
    std::atomic<bool> m_stopRequested{false};
    const std::atomic<bool>* m_cancelToken = nullptr;
};
