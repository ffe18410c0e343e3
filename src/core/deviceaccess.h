#pragma once

#include <QCoreApplication>
#include <QString>

class QSerialPort;

// A device that is there but that the system will not let this user open,
// told apart from other failures to open, and the texts that name the fix:
// the udev rules shipped with the program, or the "dialout" group that owns
// serial ports. Only Linux has these fixes; elsewhere nothing counts as
// refused and the callers keep their own texts.
class DeviceAccess
{
    Q_DECLARE_TR_FUNCTIONS(DeviceAccess)

public:
    // `systemError` (an errno value after a failed open) says this user lacks
    // the rights.
    static bool isPermissionError(int systemError);
    // After `port` failed to open: its device node refuses this user. A port
    // held by another program is reported by Qt with the same error code and
    // does not count.
    static bool isPortRefused(const QSerialPort& port);
    // The device node behind a port name ("ttyUSB0" or "/dev/ttyUSB0").
    static QString portDeviceNode(const QString& portName);
    // After `port` failed to open: when its device node refuses this user,
    // logs the system's reason and returns the text naming the fix; else
    // returns an empty text.
    static QString portRefusalText(const QSerialPort& port);

    static QString hidRefusedText();
    static QString serialRefusedText(const QString& portName);
};
