#include "unitlock.h"

#include <QDir>
#include <QLockFile>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcUnitLock, "engine.unitlock", QtInfoMsg)

UnitLock::UnitLock() = default;

UnitLock::~UnitLock() = default;

QString UnitLock::unitName(const KvDeviceInfo& device)
{
    QString name;
    if (device.type() == KvDeviceInfo::Serial)
        name = QStringLiteral("port-") + device.portName();
    else if (!device.usbPortPath().isEmpty())
        // Serial numbers may be blank or repeat (fresh units): the socket
        // tells the unit apart, and every process sees the same one.
        name = QStringLiteral("usb-%1-at-%2").arg(device.serial(), device.usbPortPath());
    else if (!device.serial().isEmpty())
        name = QStringLiteral("usb-") + device.serial();
    // Serial numbers and port names come from devices and the system: only
    // what is safe in a file name is kept.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return name.replace(unsafe, QStringLiteral("_"));
}

QString UnitLock::folder()
{
    // The runtime folder is the user's own and emptied at every boot; without
    // one the temporary folder serves, as every process of the user shares it.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(base).exists())
        base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("fermlink-units"));
}

bool UnitLock::holds(const KvDeviceInfo& device) const
{
    return m_lock && m_unit == unitName(device);
}

bool UnitLock::acquire(const KvDeviceInfo& device)
{
    m_holderPid = 0;
    m_holderName.clear();
    const QString unit = unitName(device);
    if (holds(device))
        return true;
    release();
    if (unit.isEmpty())
        return true;
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        qCWarning(lcUnitLock).noquote() << "Cannot create" << dir << "- units are not locked";
        return true;
    }
    auto lock = std::make_unique<QLockFile>(QDir(dir).filePath(unit + QStringLiteral(".lock")));
    // Only a holder that is gone makes a lock stale, however old it is: an
    // update may run for many minutes.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        m_unit = unit;
        return true;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        qCWarning(lcUnitLock).noquote() << "Cannot lock" << unit << "- the unit is not locked";
        return true;
    }
    QString host;
    if (!lock->getLockInfo(&m_holderPid, &host, &m_holderName))
        m_holderPid = 0;
    qCInfo(lcUnitLock).noquote() << "Unit" << unit << "is held by process" << m_holderPid
                                 << m_holderName;
    return false;
}

void UnitLock::release()
{
    m_lock.reset();
    m_unit.clear();
}
