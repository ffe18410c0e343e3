#include "devicemonitor.h"

#include "core/outsidetext.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDeviceMonitor, "devices")

namespace {

bool sameDevice(const KvDeviceInfo& a, const KvDeviceInfo& b)
{
    return a.type() == b.type() && a.systemName() == b.systemName() && a.serial() == b.serial() &&
           a.vid() == b.vid() && a.pid() == b.pid() && a.portName() == b.portName();
}

bool sameLists(const QList<KvDeviceInfo>& a, const QList<KvDeviceInfo>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), sameDevice);
}

// Names, serial numbers and port names are what the devices and the system
// report: logged as plain text.
QString describe(const QList<KvDeviceInfo>& devices)
{
    QString text = QStringLiteral("Devices:\n");
    for (const KvDeviceInfo& dev : devices)
        text += QStringLiteral("name:%1 s/n:%2 type:%3 vid:%4 pid:%5 port:%6")
                    .arg(OutsideText::singleLine(dev.systemName()),
                         OutsideText::singleLine(dev.serial()))
                    .arg(static_cast<quint32>(dev.type()))
                    .arg(dev.vid())
                    .arg(dev.pid())
                    .arg(OutsideText::singleLine(dev.portName()));
    return text;
}

} // namespace

DeviceMonitor::DeviceMonitor(QObject* parent)
    : DeviceMonitor(SystemDevices::createChangeSource(), &DeviceMonitor::attachedDevices, parent)
{
}

DeviceMonitor::DeviceMonitor(std::unique_ptr<DeviceChangeSource> source, Enumerator enumerate,
                             QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_enumerate(std::move(enumerate))
{
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { refresh(false); });
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { refresh(false); });
    if (m_source)
        connect(m_source.get(), &DeviceChangeSource::devicesAddedOrRemoved, this,
                &DeviceMonitor::onSystemChange);
}

DeviceMonitor::~DeviceMonitor()
{
    stop();
}

QList<KvDeviceInfo> DeviceMonitor::attachedDevices()
{
    // Two statements: the operands of + may be evaluated in either order, and
    // the HID search comes first, as on the wizard's first page.
    QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
    devices += KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
    return devices;
}

void DeviceMonitor::start()
{
    if (m_active)
        return;
    m_active = true;
    // What changed while nobody watched is unknown: read it all once.
    if (!m_source || !m_source->start()) {
        qCInfo(lcDeviceMonitor) << "No device notifications: polling every" << m_pollPeriodMs
                                << "ms";
        m_pollTimer.start(m_pollPeriodMs);
    }
    refresh(true);
}

void DeviceMonitor::stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_pollTimer.stop();
    m_settleTimer.stop();
    if (m_source)
        m_source->stop();
}

void DeviceMonitor::onSystemChange()
{
    // The first event of a burst schedules the enumeration; the rest of the
    // burst is covered by it.
    if (m_active && !m_settleTimer.isActive())
        m_settleTimer.start();
}

void DeviceMonitor::refresh(bool report)
{
    ++m_enumerations;
    QList<KvDeviceInfo> devices = m_enumerate();
    if (!report && sameLists(devices, m_devices))
        return;
    m_devices = std::move(devices);
    qCInfo(lcDeviceMonitor).noquote() << describe(m_devices);
    emit devicesChanged(m_devices);
}
