#pragma once

#include "devinfo/devicekinds.h"
#include "devinfo/kvdeviceinfo.h"
#include "updater/firmwareupdater.h"
#include "updater/updaterselection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>


// The device side of an update session. Lives on the session's worker thread:
// every updater, and with it every serial port and HID handle, is created,
// used and destroyed there. The session calls the slots through queued
// invocations and hears back through the signals, one answer per call.
class UpdateWorker : public QObject
{
    Q_OBJECT
public:
    // `cancel` is the session's stop request, read between reports.
    UpdateWorker(const std::atomic<bool>* cancel, int progressIntervalMs);
    ~UpdateWorker() override;

    // From any thread: progress is reported at most this often from now on.
    void setProgressInterval(int ms) { m_progressIntervalMs = ms; }

public slots:
    // The waits of every updater made from now on.
    void setTimings(const UpdaterTimings& timings);
    void enterBootMode(const KvDeviceInfo& device, UpdaterKind kind);
    // Asks a unit running its application for its version, leaving it there.
    void readVersionInApplication(const KvDeviceInfo& device, UpdaterKind kind);
    // The device's report of itself, once it is in its bootloader.
    void readInformation(const KvDeviceInfo& device, UpdaterKind kind);
    // The device asked once more by the updater that will write, which stays
    // for the write that follows.
    void readBeforeWrite(const KvDeviceInfo& device, UpdaterKind kind);
    // Lets go of `image` before it reports the end.
    void write(const KvDeviceInfo& device, UpdaterKind kind, QByteArray image);
    void keepAlive(const KvDeviceInfo& device);
    // Asks a unit that came back whether its application runs: a TUNEX for
    // its version (listed as `application`), an NX-40 family member on its
    // port for its identity. Waits at most about `waitMs` for the answer.
    void askApplication(const KvDeviceInfo& application, DeviceKinds::ReturnSign sign,
                        int waitMs);
    // The image's own work, kept off the session's thread: a file on a slow
    // disk or share, and the checksum of a large image, would otherwise
    // stall the views. `step` is handed back to tell answers apart.
    void readImageFile(quint64 step, const QString& path);
    void computePayloadCrc(quint64 step, const QByteArray& image);
    void release();

signals:
    // `device`: the unit as reached. `applicationVersion`: what the
    // application told of its version before it left (a TUNEX's version
    // byte; 0 for none).
    void bootFinished(const UpdaterResult& result, const KvDeviceInfo& device,
                      quint8 applicationVersion);
    // `told`: the application answered with `version`.
    void versionInApplicationRead(bool told, quint8 version);
    // The answer to readInformation(): `device` is the unit as reached;
    // `answered`: the bootloader answered with a whole record (else `info`
    // is empty and says nothing of the device).
    void informationRead(const UpdaterResult& result, const KvDeviceInfo& device,
                         const FirmwareUpdater::FirmwareInfo& info, bool answered);
    // The answer to readBeforeWrite(), `answered` as above.
    void readBeforeWriteFinished(const UpdaterResult& result,
                                 const FirmwareUpdater::FirmwareInfo& info, bool answered);
    void secondPassStarted();
    // `opened`: the file could be opened; `image` is all it held.
    void imageFileRead(quint64 step, bool opened, const QByteArray& image);
    // Instead of imageFileRead: the file is longer than any image can be, and
    // was not read.
    void imageFileTooLong(quint64 step);
    void payloadCrcComputed(quint64 step, quint32 crc);
    void progress(qint64 done, qint64 total);
    // `wrote`: the updater was started, so the device may hold part of the image.
    void writeFinished(const UpdaterResult& result, bool wrote);
    // The answer to askApplication(): `identity` is the name an application
    // gave on its port, `versionByte` a TUNEX's version.
    void applicationAnswered(bool answered, const QString& identity, quint8 versionByte);

private:
    FirmwareUpdater& updater(UpdaterKind kind);
    FirmwareUpdater::InformationRead readWith(FirmwareUpdater& reader,
                                              const KvDeviceInfo& device);
    void onUpdaterProgress(qint64 done, qint64 total);
    // Passes the updater's last figures on, unless they went out already or
    // (without `force`) the last ones went out too recently.
    void reportProgress(bool force);
    UpdaterResult writePasses(const KvDeviceInfo& device, const QByteArray& image);

    const std::atomic<bool>* m_cancel;
    std::atomic<int> m_progressIntervalMs;
    std::unique_ptr<FirmwareUpdater> m_updater;
    UpdaterKind m_kind = UpdaterKind::Hid;
    UpdaterTimings m_timings;

    // Progress of the running write as the updater counts it, one figure per
    // report or block, passed on at a display's pace.
    qint64 m_done = -1;
    qint64 m_total = 0;
    qint64 m_lastReported = -1;
    QElapsedTimer m_sinceReport;
};
