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
