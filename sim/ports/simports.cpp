#include "simports.h"

#include <QMutex>
#include <QSerialPort>
#include <QSet>
#include <QStringList>

namespace {

struct State
{
    QMutex mutex;
    QList<SerialPortEntry> ports;
    QSet<QString> raisedLines;
    int availableCalls = 0;
    QStringList queries;
};

State& state()
{
    static State s;
    return s;
}

QString normalised(const QString& portName)
{
    return portName.startsWith(QLatin1String("/dev/")) ? portName.mid(5) : portName;
}

} // namespace

namespace SimPorts {

void setPorts(const QList<SerialPortEntry>& ports)
{
    QMutexLocker locker(&state().mutex);
    state().ports = ports;
}

void addPort(const SerialPortEntry& port)
{
    QMutexLocker locker(&state().mutex);
    state().ports.append(port);
}

bool removePort(const QString& portName)
{
    QMutexLocker locker(&state().mutex);
    return state().ports.removeIf(
               [&](const SerialPortEntry& port) { return port.portName == portName; }) > 0;
}

void clear()
{
    QMutexLocker locker(&state().mutex);
    state().ports.clear();
    state().raisedLines.clear();
    state().availableCalls = 0;
    state().queries.clear();
}

QList<SerialPortEntry> ports()
{
    QMutexLocker locker(&state().mutex);
    return state().ports;
}

SerialPortEntry entry(const QString& portName, const QString& description,
                      const QString& serialNumber, quint16 vendorId, quint16 productId)
{
    SerialPortEntry port;
    port.portName = portName;
    port.description = description;
    port.serialNumber = serialNumber;
    port.vendorId = vendorId;
    port.productId = productId;
    return port;
}

void setLineSignals(const QString& portName, bool raised)
{
    QMutexLocker locker(&state().mutex);
    if (raised)
        state().raisedLines.insert(normalised(portName));
    else
        state().raisedLines.remove(normalised(portName));
}

int availablePortsCalls()
{
    QMutexLocker locker(&state().mutex);
    return state().availableCalls;
}

QStringList lineSignalQueries()
{
    QMutexLocker locker(&state().mutex);
    return state().queries;
}

} // namespace SimPorts

QList<SerialPortEntry> SerialPortList::availablePorts()
{
    QMutexLocker locker(&state().mutex);
    ++state().availableCalls;
    return state().ports;
}

bool SerialPortList::hasLineSignals(QSerialPort& port)
{
    QMutexLocker locker(&state().mutex);
    const QString name = normalised(port.portName());
    state().queries.append(name);
    return port.isOpen() && state().raisedLines.contains(name);
}
