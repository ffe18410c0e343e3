// The simulated system has no device notifications (the monitor polls), and
// its device nodes are the simulated ports.

#include "devinfo/systemdevices.h"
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
