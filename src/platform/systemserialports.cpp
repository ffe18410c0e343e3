/*
 * Copies Qt's enumeration of the serial ports into plain entries, and answers one question about
 * the platform and one about a port's line signals.
 */
#include "devinfo/serialportlist.h"

#include <QSerialPort>
#include <QSerialPortInfo>

QList<SerialPortEntry> SerialPortList::availablePorts()
{
    QList<SerialPortEntry> entries;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        SerialPortEntry entry;
        entry.portName = port.portName();
        entry.description = port.description();
        entry.serialNumber = port.serialNumber();
        // An id of 0 stands for a port that reports none.
        entry.vendorId = port.hasVendorIdentifier() ? port.vendorIdentifier() : 0;
        entry.productId = port.hasProductIdentifier() ? port.productIdentifier() : 0;
        entries.append(entry);
    }
    return entries;
}

bool SerialPortList::namesPortsByComNumber()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

bool SerialPortList::hasLineSignals(QSerialPort& port)
{
    // On a port that is not open Qt also returns NoSignal, so the answer is false there too.
    return port.pinoutSignals() != QSerialPort::NoSignal;
}
