#pragma once

#include "devinfo/kvdeviceinfo.h"
#include "updater/firmwareupdater.h"
#include "updater/updaterselection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>

class QIODevice;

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

public slots:
    // The waits of every updater made from now on.
    void setTimings(const UpdaterTimings& timings);
    void enterBootMode(const KvDeviceInfo& device, UpdaterKind kind);
    // With `keep` the updater stays for the write that follows.
    void readInfo(const KvDeviceInfo& device, UpdaterKind kind, bool keep);
    // Lets go of `image` before it reports the end.
    void write(const KvDeviceInfo& device, UpdaterKind kind, QByteArray image);
    void keepAlive(const KvDeviceInfo& device);
    // The image's own work, kept off the session's thread: a file on a slow
    // disk or share, and the checksum of a large image, would otherwise
    // stall the views. `step` is handed back to tell answers apart.
    void readImageFile(quint64 step, const QString& path);
    void computePayloadCrc(quint64 step, const QByteArray& image);
    void release();

signals:
    // `applicationVersion`: what the application told of its version before
    // it left (a TUNEX's version byte; 0 for none).
    void bootFinished(bool ok, const KvDeviceInfo& device, const QString& error,
                      quint8 applicationVersion);
    // Instead of bootFinished or infoRead: the system refused this user access
    // to the device; `text` names the fix.
    void accessRefused(const QString& text);
    // `answered`: the bootloader answered with a whole record (else `info`
    // is empty and says nothing of the device).
    void infoRead(const KvDeviceInfo& device, const FirmwareUpdater::FirmwareInfo& info,
                  bool answered);
    void secondPassStarted();
    // `opened`: the file could be opened; `image` is all it held.
    void imageFileRead(quint64 step, bool opened, const QByteArray& image);
    // Instead of imageFileRead: the file is longer than any image can be, and
    // was not read.
    void imageFileTooLong(quint64 step);
    void payloadCrcComputed(quint64 step, quint32 crc);
    void progress(qint64 done, qint64 total);
    // `wrote`: the updater was started, so the device may hold part of the image.
    void writeFinished(bool ok, bool wrote, const QString& error);

private:
    FirmwareUpdater& updater(UpdaterKind kind);
    void onUpdaterProgress(int percent);
    void reportProgress(bool force);
    bool writePasses(const KvDeviceInfo& device, const QByteArray& image);

    const std::atomic<bool>* m_cancel;
    const int m_progressIntervalMs;
    std::unique_ptr<FirmwareUpdater> m_updater;
    UpdaterKind m_kind = UpdaterKind::Hid;
    UpdaterTimings m_timings;

    // Progress of the running write, derived from how far the updater has
    // read the image: reports come per block, the views want bytes.
    QIODevice* m_image = nullptr;
    qint64 m_payloadStart = 0;
    qint64 m_payloadTotal = 0;
    qint64 m_lastReported = -1;
    QElapsedTimer m_sinceReport;
};
