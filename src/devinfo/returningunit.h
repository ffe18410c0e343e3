#pragma once

#include "devinfo/devicekinds.h"
#include "devinfo/kvdeviceinfo.h"

#include <QList>
#include <QString>

#include <optional>

// A unit that was written and told to start its new firmware, as it is
// looked for while it comes back: who it is, and how it shows that its
// application runs again (see DeviceKinds::ReturnSign). Taken from the unit
// as it was chosen, before it left for its bootloader: afterwards its
// application's port and serial number may no longer be listed.
class ReturningUnit
{
public:
    ReturningUnit() = default;
    // `chosen`: the unit as the device list showed it (its application, or
    // its bootloader when it was met there).
    static ReturningUnit of(const KvDeviceInfo& chosen);

    DeviceKinds::ReturnSign sign() const { return m_sign; }
    // The serial number its application is listed under (HID units, the
    // PX-Kade's port); empty where it has none of its own.
    QString serial() const { return m_serial; }
    // The port its application answers on (the NX-40 family).
    QString portName() const { return m_portName; }

    // The unit's application in a device list, for the units that show
    // themselves there: with the application's USB identity and the unit's
    // serial number. A unit without a serial number takes the only
    // application of its kind listed, as nothing tells several apart.
    std::optional<KvDeviceInfo> findApplication(const QList<KvDeviceInfo>& devices) const;
    // For the NX-40 family: true when `identity` (what an application named
    // itself on the port) is this unit's model; any member counts for a unit
    // that was only ever met in its bootloader.
    bool isOwnIdentity(const QString& identity) const;

private:
    bool isApplicationOfKind(const KvDeviceInfo& device) const;
    QString serialOf(const KvDeviceInfo& listed) const;

    DeviceKinds::ReturnSign m_sign = DeviceKinds::ReturnSign::None;
    DeviceKinds::Kind m_kind = DeviceKinds::Kind::HidAnalyzer;
    QString m_serial;
    // The USB port the unit sits in, where known: it tells apart units whose
    // serial numbers are blank or repeat.
    QString m_usbPortPath;
    QString m_portName;
    QString m_applicationName; // the NX-40 family member, when known
};
