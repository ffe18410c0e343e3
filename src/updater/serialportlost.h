#pragma once

#include <QSerialPort>

// True once the port can no longer deliver anything: a real unplug reports a
// resource error, a closed pseudo-terminal or a failing driver a read error.
// Either way no answer can come any more, so a wait for one may end at once.
inline bool serialPortLost(const QSerialPort& port)
{
    const QSerialPort::SerialPortError error = port.error();
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
}
