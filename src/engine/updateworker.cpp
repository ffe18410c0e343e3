#include "updateworker.h"

#include "core/firmwareimage.h"
#include "devinfo/serialportprobe.h"
#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

#include <QBuffer>
#include <QFile>
#include <QSerialPort>

namespace {

std::unique_ptr<FirmwareUpdater> makeUpdater(UpdaterKind kind, const UpdaterTimings& timings)
{
    switch (kind) {
    case UpdaterKind::Hid:
        return std::make_unique<HidFirmwareUpdater>(timings);
    case UpdaterKind::NX260:
        return std::make_unique<NX260FirmwareUpdater>(timings);
    case UpdaterKind::NX40VORN:
        return std::make_unique<NX40VORNFirmwareUpdater>(timings);
    case UpdaterKind::PXKade:
        break;
    }
    return std::make_unique<PXKadeFirmwareUpdater>(timings);
}

} // namespace

UpdateWorker::UpdateWorker(const std::atomic<bool>* cancel, int progressIntervalMs)
    : m_cancel(cancel), m_progressIntervalMs(progressIntervalMs)
{
}

UpdateWorker::~UpdateWorker() = default;

FirmwareUpdater& UpdateWorker::updater(UpdaterKind kind)
{
    if (!m_updater || m_kind != kind) {
        m_updater = makeUpdater(kind, m_timings);
        // The session's cancel reaches the updater between its reports,
        // without this thread's event loop having to turn.
        m_updater->setCancelToken(m_cancel);
        m_kind = kind;
        connect(m_updater.get(), &FirmwareUpdater::progress, this, &UpdateWorker::onUpdaterProgress,
                Qt::DirectConnection);
        connect(m_updater.get(), &FirmwareUpdater::secondPassStarted, this,
                &UpdateWorker::secondPassStarted, Qt::DirectConnection);
    }
    return *m_updater;
}

void UpdateWorker::release()
{
    m_updater.reset();
}

void UpdateWorker::setTimings(const UpdaterTimings& timings)
{
    m_timings = timings;
}

void UpdateWorker::enterBootMode(const KvDeviceInfo& device, UpdaterKind kind)
{
    // A fresh updater for this one step, as the device may answer the next one
    // under another identity.
    release();
    const FirmwareUpdater::BootEntry entry = updater(kind).setInBootMode(device);
    release();
    emit bootFinished(entry.result, entry.device, entry.applicationVersionByte);
}

void UpdateWorker::readVersionInApplication(const KvDeviceInfo& device, UpdaterKind kind)
{
    release();
    const std::optional<quint8> version = updater(kind).versionInApplication(device);
    release();
    emit versionInApplicationRead(version.has_value(), version.value_or(0));
}

void UpdateWorker::readInformation(const KvDeviceInfo& device, UpdaterKind kind)
{
    release();
    const FirmwareUpdater::InformationRead read = updater(kind).readInformation(device);
    release();
    emit informationRead(read.result, read.device, read.recordOrEmpty(), read.record.has_value());
}

void UpdateWorker::readBeforeWrite(const KvDeviceInfo& device, UpdaterKind kind)
{
    const FirmwareUpdater::InformationRead read = updater(kind).readInformation(device);
    // A refused device will not be written; the updater has nothing to keep.
    if (read.result.isAccessRefused())
        release();
    emit readBeforeWriteFinished(read.result, read.recordOrEmpty(), read.record.has_value());
}

void UpdateWorker::keepAlive(const KvDeviceInfo& device)
{
    PXKadeFirmwareUpdater pxkade(m_timings);
    pxkade.setDevice(device);
    pxkade.on_interfaceTimerRefresh();
}

void UpdateWorker::askApplication(const KvDeviceInfo& application, DeviceKinds::ReturnSign sign,
                                  int waitMs)
{
    if (sign == DeviceKinds::ReturnSign::IdentityAnswer) {
        QSerialPort port;
        const SerialPortProbe::Result found =
            SerialPortProbe::identifyApplication(port, application.portName());
        const bool answered = found.outcome == SerialPortProbe::Outcome::Found;
        emit applicationAnswered(answered, answered ? found.device.systemName() : QString(), 0);
        return;
    }
    // The version query waits no longer than the unit has left to come back.
    UpdaterTimings timings = m_timings;
    timings.hid.answerAttempts = qMax(1, waitMs / qMax(1, timings.hid.answerReadTimeoutMs));
    HidFirmwareUpdater asker(timings);
    asker.setCancelToken(m_cancel);
    const std::optional<quint8> version = asker.applicationVersion(application);
    emit applicationAnswered(version.has_value(), QString(), version.value_or(0));
}

void UpdateWorker::readImageFile(quint64 step, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit imageFileRead(step, false, QByteArray());
        return;
    }
    // A disk image or a video picked by mistake may be larger than memory;
    // it cannot pass the check, so it is not read. (A pipe has no size.)
    if (!file.isSequential() && file.size() > FirmwareImage::kLargestImageBytes) {
        emit imageFileTooLong(step);
        return;
    }
    emit imageFileRead(step, true, file.readAll());
}

void UpdateWorker::computePayloadCrc(quint64 step, const QByteArray& image)
{
    emit payloadCrcComputed(step, FirmwareImage::payloadCrc(image));
}

void UpdateWorker::onUpdaterProgress(qint64 done, qint64 total)
{
    m_done = done;
    m_total = total;
    // The whole payload written is worth showing at once.
    reportProgress(done >= total);
}

void UpdateWorker::reportProgress(bool force)
{
    if (m_done < 0 || m_done == m_lastReported)
        return;
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < m_progressIntervalMs)
        return;
    m_sinceReport.restart();
    m_lastReported = m_done;
    emit progress(m_done, m_total);
}

UpdaterResult UpdateWorker::writePasses(const KvDeviceInfo& device, const QByteArray& image)
{
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(image);
    if (!header)
        return UpdaterResult::deviceFailure();
    // Only the low byte of boot_size counts, as the maker's bootloaders read
    // it; only the HID bootloaders write an image in two passes.
    const quint8 bootSize = static_cast<quint8>(header->bootSize & 0xFF);

    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(FirmwareImage::kInfoSize);
    m_done = -1;
    m_lastReported = -1;
    m_sinceReport.invalidate();

    FirmwareUpdater& writer = updater(m_kind);
    const UpdaterResult result = writer.writeImage(device, &buffer, {header->onePass, bootSize});
    // The last figures say where the write ended, also when it failed.
    reportProgress(true);
    return result;
}

void UpdateWorker::write(const KvDeviceInfo& device, UpdaterKind kind, QByteArray image)
{
    if (m_cancel->load()) {
        image = QByteArray();
        release();
        emit writeFinished(UpdaterResult::stopped(), false);
        return;
    }
    updater(kind);
    const UpdaterResult result = writePasses(device, image);
    image = QByteArray();
    release();
    emit writeFinished(result, true);
}
