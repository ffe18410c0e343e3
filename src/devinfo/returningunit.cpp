/*
 * Records what identifies a chosen unit and later picks its application out of a new device list.
 * of() takes the record; findApplication filters a list by kind and then compares USB port and
 * serial number, while isOwnIdentity judges a name the unit gives. Call of() while the unit's port
 * is still listed, because a serial number looked up by port is read at that moment.
 */
#include "returningunit.h"

ReturningUnit ReturningUnit::of(const KvDeviceInfo& chosen)
{
    ReturningUnit unit;
    unit.m_sign = DeviceKinds::returnSign(chosen);
    unit.m_kind = DeviceKinds::kindOf(chosen);
    unit.m_portName = chosen.portName();
    if (chosen.type() == KvDeviceInfo::HID) {
        unit.m_serial = chosen.serial();
        unit.m_usbPortPath = chosen.usbPortPath();
    }
    else if (unit.m_kind == DeviceKinds::Kind::PxKade)
        unit.m_serial = KvDeviceInfo::usbSerialOfPort(chosen.portName());
    // A bootloader's name says nothing about the application's, so it is not kept; isOwnIdentity
    // then accepts any name that is not empty.
    if (unit.m_kind == DeviceKinds::Kind::Nx40Family && !DeviceKinds::isBootloader(chosen))
        unit.m_applicationName = chosen.systemName();
    return unit;
}

bool ReturningUnit::isApplicationOfKind(const KvDeviceInfo& device) const
{
    if (DeviceKinds::kindOf(device) != m_kind || DeviceKinds::isBootloader(device))
        return false;
    // A HID unit's application has the maker's application identity; the
    // PX-Kade's is its serial port, which has none in the list.
    return device.type() == KvDeviceInfo::Serial ||
           (device.vid() == KvDeviceInfo::kApplicationVid &&
            device.pid() == KvDeviceInfo::kApplicationPid);
}

QString ReturningUnit::serialOf(const KvDeviceInfo& listed) const
{
    return listed.type() == KvDeviceInfo::HID ? listed.serial()
                                              : KvDeviceInfo::usbSerialOfPort(listed.portName());
}

std::optional<KvDeviceInfo> ReturningUnit::findApplication(const QList<KvDeviceInfo>& devices) const
{
    QList<KvDeviceInfo> applications;
    for (const KvDeviceInfo& device : devices) {
        if (isApplicationOfKind(device))
            applications.append(device);
    }
    // Nothing recorded can tell two units of one kind apart, so a lone candidate is taken and two
    // or more give no result.
    if (m_serial.isEmpty() && m_usbPortPath.isEmpty())
        return applications.size() == 1 ? std::optional<KvDeviceInfo>(applications.first())
                                        : std::nullopt;
    for (const KvDeviceInfo& application : std::as_const(applications)) {
        // Each recorded value must match: the same serial number on another USB port is passed
        // over, and without a serial number the port alone decides.
        if (!m_usbPortPath.isEmpty() && application.usbPortPath() != m_usbPortPath)
            continue;
        if (m_serial.isEmpty() || serialOf(application) == m_serial)
            return application;
    }
    return std::nullopt;
}

bool ReturningUnit::isOwnIdentity(const QString& identity) const
{
    // Every string contains the empty one, so an empty answer would otherwise match any recorded
    // name.
    if (identity.isEmpty())
        return false;
    // Either name may be the longer one, so containment is tested both ways.
    return m_applicationName.isEmpty() || m_applicationName.contains(identity) ||
           identity.contains(m_applicationName);
}
