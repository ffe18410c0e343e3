#include "firmwareupdater.h"

#include "core/deviceaccess.h"

#include <QDebug>
#include <QSerialPort>

FirmwareUpdater::FirmwareUpdater(const UpdaterTimings& timings, QObject* parent)
    : QObject(parent), m_timings(timings)
{
}

FirmwareUpdater::~FirmwareUpdater() = default;

bool FirmwareUpdater::stopRequested() const
{
    return m_stopRequested.load() || (m_cancelToken && m_cancelToken->load());
}

QString FirmwareUpdater::stoppedText()
{
    return tr("Update was stopped manually.");
}

bool FirmwareUpdater::writeImage(const KvDeviceInfo& device, QIODevice* image,
                                 const PassLayout& layout)
{
    const qint64 payloadStart = image->pos();
    const bool ok = update(device, image, layout.onePass ? 0 : layout.firstPassBytes);
    qInfo() << "state = pfwu->update" << ok;
    if (!ok || layout.onePass)
        return ok;
    return writeSecondPass(device, image, payloadStart + layout.firstPassBytes, image->size());
}

bool FirmwareUpdater::writeSecondPass(const KvDeviceInfo&, QIODevice*, qint64, qint64)
{
    return true;
}

FirmwareUpdater::FirmwareInfo FirmwareUpdater::firmwareInfo(const KvDeviceInfo& device)
{
    return readInformation(device).value_or(FirmwareInfo::empty());
}

QString FirmwareUpdater::lastError() const
{
    return m_error;
}

void FirmwareUpdater::setError(QString error)
{
    m_error = std::move(error);
}

bool FirmwareUpdater::portRefused(const QSerialPort& port)
{
    const QString refusal = DeviceAccess::portRefusalText(port);
    m_accessRefused = !refusal.isEmpty();
    if (m_accessRefused)
        m_error = refusal;
    return m_accessRefused;
}

bool FirmwareUpdater::hidRefused(int systemError, const QString& libraryText)
{
    m_accessRefused = DeviceAccess::isPermissionError(systemError);
    if (m_accessRefused) {
        qInfo().noquote() << "HID device refused:" << qt_error_string(systemError) << "-"
                          << libraryText;
        m_error = DeviceAccess::hidRefusedText();
    }
    return m_accessRefused;
}
