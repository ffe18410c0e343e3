#pragma once

// The serial-port list seen by the program in tests (SerialPortList in place
// of the system's). Tests describe ports with any name and USB identity; the
// names may point at pseudo-terminals of simulated serial devices, so the
// program can open them. Line signals, which a pseudo-terminal cannot show,
// are answered from here too. Thread-safe.

#include "devinfo/serialportlist.h"

#include <QList>
#include <QString>

namespace SimPorts {

void setPorts(const QList<SerialPortEntry>& ports);
void addPort(const SerialPortEntry& port);
// Removes every entry with this name; false when there was none.
bool removePort(const QString& portName);
// No ports, no raised lines, counters back to 0, COM-number names.
void clear();
QList<SerialPortEntry> ports();

SerialPortEntry entry(const QString& portName, const QString& description = QString(),
                      const QString& serialNumber = QString(), quint16 vendorId = 0,
                      quint16 productId = 0);

// Whether an open port of this name shows a raised modem line. Names are
// matched with or without a leading "/dev/".
void setLineSignals(const QString& portName, bool raised);

// Whether the simulated system names its ports by COM number, as Windows
// does (the default), or otherwise, as Linux and macOS do.
void setNamesPortsByComNumber(bool comNumbers);

int availablePortsCalls();
// Port names whose line signals the program asked for, oldest first.
QStringList lineSignalQueries();

} // namespace SimPorts
