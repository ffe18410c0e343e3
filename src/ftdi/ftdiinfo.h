#pragma once

#include "devinfo/serialportlist.h"

#include <QList>
#include <QObject>
#include <QString>

// Serial ports of FTDI converters whose description names one of the maker's
// analyzers. On Windows they are read through the FTDI D2XX driver library
// when it sits beside the program; the driver query opens every matching
// converter, so its result is kept for the run and reused while the system's
// port list stays the same. Any thread may ask: the driver is queried by one
// at a time. Without that library, and on systems whose ports have no COM
// numbers, the system's port list is read instead: its USB vendor id and
// description identify the converter.
class FtdiInfo : public QObject
{
    Q_OBJECT

public:
    struct Info
    {
        QString portName; // as the port list names it
        QString portInfo; // the converter's description
    };

    explicit FtdiInfo(QObject* parent = nullptr);

    static QList<Info> info();
    // The same against a port list the caller has just read, so that one
    // device poll reads the system's list (a slow call) only once.
    static QList<Info> info(const QList<SerialPortEntry>& ports);
};
