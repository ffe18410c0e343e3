#include "updateworker.h"

#include "core/firmwareimage.h"
#include "updater/hidfirmwareupdater.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>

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
    KvDeviceInfo reached = device;
    // A fresh updater for this one step, as the device may answer the next one
    // under another identity.
    release();
    FirmwareUpdater& boot = updater(kind);
    const bool ok = boot.setInBootMode(reached);
    const QString error = boot.lastError();
    const bool refused = !ok && boot.accessRefused();
    const quint8 applicationVersion = boot.applicationVersionByte();
    release();
    if (refused)
        emit accessRefused(error);
    else
        emit bootFinished(ok, reached, error, applicationVersion);
}

void UpdateWorker::readInfo(const KvDeviceInfo& device, UpdaterKind kind, bool keep)
{
    if (!keep)
        release();
    FirmwareUpdater& reader = updater(kind);
    const std::optional<FirmwareUpdater::FirmwareInfo> info = reader.readInformation(device);
    KvDeviceInfo reached = device;
    // The PX-Kade updater finds the bootloader among the HID devices while it
    // reads; from then on that record is the device.
    if (kind == UpdaterKind::PXKade)
        reached = static_cast<PXKadeFirmwareUpdater&>(reader).device();
    // A bootloader this user may not open reads as an empty record; the
    // reason is worth more than an unknown device.
    const bool refused = reader.accessRefused();
    const QString error = reader.lastError();
    if (!keep || refused)
        release();
    if (refused)
        emit accessRefused(error);
    else
        emit infoRead(reached, info.value_or(FirmwareUpdater::FirmwareInfo::empty()),
                      info.has_value());
}

void UpdateWorker::keepAlive(const KvDeviceInfo& device)
{
    PXKadeFirmwareUpdater pxkade(m_timings);
    pxkade.setDevice(device);
    pxkade.on_interfaceTimerRefresh();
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

void UpdateWorker::onUpdaterProgress(int percent)
{
    reportProgress(percent >= 100);
}

void UpdateWorker::reportProgress(bool force)
{
    if (!m_image)
        return;
    const qint64 done = qBound<qint64>(0, m_image->pos() - m_payloadStart, m_payloadTotal);
    if (done == m_lastReported)
        return;
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < m_progressIntervalMs)
        return;
    m_sinceReport.restart();
    m_lastReported = done;
    emit progress(done, m_payloadTotal);
}

bool UpdateWorker::writePasses(const KvDeviceInfo& device, const QByteArray& image)
{
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(image);
    if (!header)
        return false;
    // Only the low byte of boot_size counts, as the maker's bootloaders read
    // it; only the HID bootloaders write an image in two passes.
    const quint8 bootSize = static_cast<quint8>(header->bootSize & 0xFF);

    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(FirmwareImage::kInfoSize);
    m_image = &buffer;
    m_payloadStart = FirmwareImage::kInfoSize;
    m_payloadTotal = image.size() - FirmwareImage::kInfoSize;
    m_lastReported = -1;
    m_sinceReport.invalidate();

    FirmwareUpdater& writer = updater(m_kind);
    const bool ok = writer.writeImage(device, &buffer, {header->onePass, bootSize});
    // The last figures say where the write ended, also when it failed.
    reportProgress(true);
    m_image = nullptr;
    return ok;
}

void UpdateWorker::write(const KvDeviceInfo& device, UpdaterKind kind, QByteArray image)
{
    if (m_cancel->load()) {
        image = QByteArray();
        release();
        emit writeFinished(false, false, QString());
        return;
    }
    updater(kind);
    const bool ok = writePasses(device, image);
    image = QByteArray();
    const QString error = m_updater->lastError();
    release();
    emit writeFinished(ok, true, error);
}
