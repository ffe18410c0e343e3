// The simulated system has no device notifications (the monitor polls), and
// its device nodes are the simulated ports. HID devices sit in the ports the
// simulated bus gives them.

#include "devinfo/systemdevices.h"
#include "simhid.h"
#include "simports.h"

std::unique_ptr<DeviceChangeSource> SystemDevices::createChangeSource()
{
    return nullptr;
}

QByteArray SystemDevices::nodesFingerprint()
{
    QByteArray fingerprint("sim");
    const QList<SerialPortEntry> ports = SimPorts::ports();
    for (const SerialPortEntry& port : ports) {
        fingerprint += '\n' + port.portName.toUtf8() + '|' + port.description.toUtf8() + '|' +
                       port.serialNumber.toUtf8() + '|' + QByteArray::number(port.vendorId) + '|' +
                       QByteArray::number(port.productId);
    }
    return fingerprint;
}

QString SystemDevices::usbPortPath(const QByteArray& hidPath)
{
    const SimHid::DevicePtr device = SimHid::Bus::instance().findByPath(hidPath);
    return device ? device->portPath() : QString();
}
