/*
 * Lists the attached devices and turns what a user typed, a serial number, list index or port
 * path, into one of them. Both lookups take a fresh list from attached() and return at the first
 * match, so an index counts only for the devices present at that moment. A port that matches no
 * listed device is opened and probed as a last resort. Failures come back as translated text in
 * the Resolution, and nothing is printed here.
 */
#include "devicecatalog.h"

#include "core/deviceaccess.h"
#include "devinfo/devicekinds.h"
#include "devinfo/devicemonitor.h"
#include "devinfo/serialportprobe.h"
#include "engine/updatesession.h"

#include <QCoreApplication>
#include <QSerialPort>

namespace {

// Its length, 5, is repeated as a literal in samePort(); change both together.
const char* const kDevicePrefix = "/dev/";

bool samePort(const QString& a, const QString& b)
{
    // Strips the prefix from either side, so "/dev/ttyUSB0" equals "ttyUSB0"; the comparison stays
    // case-sensitive.
    const auto bare = [](const QString& name) {
        return name.startsWith(QLatin1String(kDevicePrefix)) ? name.mid(5) : name;
    };
    return bare(a) == bare(b);
}

// Leaves the error empty; notFound() does the reverse, so a result carries either a device or a
// reason.
DeviceCatalog::Resolution found(const KvDeviceInfo& device)
{
    DeviceCatalog::Resolution resolution;
    resolution.device = device;
    return resolution;
}

DeviceCatalog::Resolution notFound(const QString& error)
{
    DeviceCatalog::Resolution resolution;
    resolution.error = error;
    return resolution;
}

} // namespace

QString DeviceCatalog::Entry::kind() const
{
    return device.type() == KvDeviceInfo::HID ? QStringLiteral("HID") : QStringLiteral("serial");
}

QString DeviceCatalog::Entry::model() const
{
    return KvDeviceInfo::deviceName(device);
}

QString DeviceCatalog::Entry::serial() const
{
    return device.serial();
}

QString DeviceCatalog::Entry::port() const
{
    return device.portName();
}

QString DeviceCatalog::Entry::mode() const
{
    return DeviceKinds::isBootloader(device) ? QStringLiteral("bootloader")
                                             : QStringLiteral("application");
}

QJsonObject DeviceCatalog::Entry::toJson() const
{
    return QJsonObject{{"index", index},     {"kind", kind()}, {"model", model()},
                       {"serial", serial()}, {"port", port()}, {"mode", mode()}};
}

QList<DeviceCatalog::Entry> DeviceCatalog::attached()
{
    const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    QList<Entry> entries;
    // The size is read before the append, so the first entry gets index 1.
    for (const KvDeviceInfo& device : devices)
        entries.append(Entry{int(entries.size()) + 1, device});
    return entries;
}

DeviceCatalog::Resolution DeviceCatalog::resolve(const QString& selector)
{
    const QList<Entry> entries = attached();
    for (const Entry& entry : entries) {
        const KvDeviceInfo& device = entry.device;
        // Serial devices are skipped here, so a selector reaches them only by index.
        if (device.type() == KvDeviceInfo::HID &&
            (device.serial() == selector || KvDeviceInfo::externalSerial(device) == selector))
            return found(device);
    }
    bool isNumber = false;
    const int index = selector.toInt(&isNumber);
    // With three entries, "2" picks entries.at(1), while "0" and "4" fall through to the errors
    // below.
    if (isNumber && index >= 1 && index <= entries.size())
        return found(entries.at(index - 1).device);
    if (entries.isEmpty())
        return notFound(QCoreApplication::translate("DeviceCatalog", "no device is attached"));
    return notFound(
        QCoreApplication::translate("DeviceCatalog",
                                    "no attached device has the serial number or list index %1")
            .arg(selector));
}

DeviceCatalog::Resolution DeviceCatalog::resolvePort(const QString& portPath)
{
    const QList<Entry> entries = attached();
    for (const Entry& entry : entries) {
        if (entry.device.type() == KvDeviceInfo::Serial &&
            samePort(entry.device.portName(), portPath))
            return found(entry.device);
    }

    QSerialPort port;
    const SerialPortProbe::Result probe = SerialPortProbe::probe(port, portPath);
    // Both texts must be taken before close(), which replaces the port's error state.
    const QString reason = port.errorString();
    // Empty unless the port failed to open for lack of rights.
    const QString refusal = DeviceAccess::portRefusalText(port);
    port.close();
    switch (probe.outcome) {
    case SerialPortProbe::Outcome::Found:
        return found(probe.device);
    case SerialPortProbe::Outcome::CannotOpenForIdentification:
    case SerialPortProbe::Outcome::CannotOpenForBootloader:
        // A lack of rights gets its own explanation, and simplified() folds its line breaks into
        // blanks to keep the error on one line.
        if (!refusal.isEmpty())
            return notFound(refusal.simplified());
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
        // replaced.
        return notFound(
            QCoreApplication::translate("DeviceCatalog", "%1: the port cannot be opened: %2")
                .arg(portPath, reason));
    case SerialPortProbe::Outcome::NoAnswer:
    case SerialPortProbe::Outcome::Stopped: // not without events to serve
        break;
    }
    return notFound(
        QCoreApplication::translate("DeviceCatalog", "%1: no known device answers on this port")
            .arg(portPath));
}

QString DeviceCatalog::describe(const KvDeviceInfo& device)
{
    const QString model = KvDeviceInfo::deviceName(device);
    if (device.type() == KvDeviceInfo::HID)
        return QStringLiteral("%1 %2").arg(model, device.serial());
    return QStringLiteral("%1 on %2").arg(model, device.portName());
}
