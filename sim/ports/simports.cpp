/*
 * Holds the serial ports that the simulated system reports and answers the program's
 * SerialPortList calls from them. Tests change one shared State through SimPorts; unless
 * setPorts() or clear() came first, the config file's entries are loaded before the list is read
 * or edited. The same state records how often the program asked for the list and whose line
 * signals it queried. Its mutex is not recursive, so functions that lock it must not call one
 * another.
 */
#include "simports.h"

#include "simconfig.h"

#include <QMutex>
#include <QSerialPort>
#include <QSet>
#include <QStringList>

namespace {

struct State
{
    QMutex mutex;
    bool configLoaded = false;
    QList<SerialPortEntry> ports;
    // Holds names as normalised() returns them, so every insert, removal and lookup has to go
    // through it.
    QSet<QString> raisedLines;
    int availableCalls = 0;
    QStringList queries;
    bool comNumberNames = true;
};

State& state()
{
    static State s;
    return s;
}

QString normalised(const QString& portName)
{
    // "/dev/ttyUSB0" becomes "ttyUSB0", while "COM7" comes back unchanged.
    return portName.startsWith(QLatin1String("/dev/")) ? portName.mid(5) : portName;
}

// A program run as a child process (the command-line tool in its tests) gets
// its ports from the simulation's file:
//   "ports": [{"name": "COM7", "description": ..., "serial": ..., "vid": "0x0403",
//              "pid": "0x6001", "lineSignals": false}]
// Read once, before the first use; setPorts() and clear() replace it.
void loadConfigOnce(State& s)
{
    // The caller must hold the mutex. The flag goes up before the section is read, so an empty
    // section is not looked up again.
    if (s.configLoaded)
        return;
    s.configLoaded = true;
    const QJsonArray list = SimConfig::section("ports");
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        SerialPortEntry port;
        port.portName = object.value("name").toString();
        port.description = object.value("description").toString();
        port.serialNumber = object.value("serial").toString();
        port.vendorId = SimConfig::number(object.value("vid"));
        port.productId = SimConfig::number(object.value("pid"));
        s.ports.append(port);
        if (object.value("lineSignals").toBool())
            s.raisedLines.insert(normalised(port.portName));
    }
}

} // namespace

namespace SimPorts {

void setPorts(const QList<SerialPortEntry>& ports)
{
    QMutexLocker locker(&state().mutex);
    // Marks the file as read, so that a later call does not append its ports to this list. Lines
    // raised earlier stay raised.
    state().configLoaded = true;
    state().ports = ports;
}

void addPort(const SerialPortEntry& port)
{
    QMutexLocker locker(&state().mutex);
    loadConfigOnce(state());
    state().ports.append(port);
}

bool removePort(const QString& portName)
{
    QMutexLocker locker(&state().mutex);
    loadConfigOnce(state());
    // Names are compared as stored, without normalised(): "/dev/ttyS1" does not remove an entry
    // named "ttyS1".
    return state().ports.removeIf(
               [&](const SerialPortEntry& port) { return port.portName == portName; }) > 0;
}

void clear()
{
    QMutexLocker locker(&state().mutex);
    state().configLoaded = true;
    state().ports.clear();
    state().raisedLines.clear();
    state().availableCalls = 0;
    state().queries.clear();
    state().comNumberNames = true;
}

void setNamesPortsByComNumber(bool comNumbers)
{
    QMutexLocker locker(&state().mutex);
    state().comNumberNames = comNumbers;
}

QList<SerialPortEntry> ports()
{
    QMutexLocker locker(&state().mutex);
    loadConfigOnce(state());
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
    // The file has to be loaded first: a load after this point would insert its raised lines again
    // and undo a lowering made here.
    loadConfigOnce(state());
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
    loadConfigOnce(state());
    // Only the program's own calls count; a test reading SimPorts::ports() leaves the number
    // alone.
    ++state().availableCalls;
    return state().ports;
}

bool SerialPortList::namesPortsByComNumber()
{
    QMutexLocker locker(&state().mutex);
    return state().comNumberNames;
}

bool SerialPortList::hasLineSignals(QSerialPort& port)
{
    QMutexLocker locker(&state().mutex);
    loadConfigOnce(state());
    const QString name = normalised(port.portName());
    // Recorded before the answer is worked out, so a query on a closed port is listed too,
    // although its answer is false.
    state().queries.append(name);
    return port.isOpen() && state().raisedLines.contains(name);
}
