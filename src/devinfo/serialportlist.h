#pragma once

#include <QList>
#include <QString>

class QSerialPort;

// What the program needs to know about one serial port of the system.
struct SerialPortEntry
{
    QString portName; // the name QSerialPort opens it by
    QString description;
    QString serialNumber; // USB serial number string, empty if none
    quint16 vendorId = 0; // USB identity, 0 when the port has none
    quint16 productId = 0;
};

// The program's only view of the system's serial ports. The platform layer
// linked into the program implements it with QSerialPortInfo; the ports list
// is kept behind this seam so another implementation can be linked instead.
namespace SerialPortList {
QList<SerialPortEntry> availablePorts();
// True where the system names serial ports by COM number (Windows), the only
// names the FTDI driver library can tell for a converter.
bool namesPortsByComNumber();
// True when at least one modem-status or control line of the open port is set.
bool hasLineSignals(QSerialPort& port);
} // namespace SerialPortList
