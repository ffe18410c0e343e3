/*
 * Tells on Linux whether a failed open was a matter of the user's rights, and supplies the text to
 * show. For a serial port, portRefusalText() relies on isPortRefused(), which probes the device
 * node itself, and builds the message only on a refusal. A caller that holds an errno value can
 * test it with isPermissionError() directly.
 */
#include "deviceaccess.h"

#include <QDebug>
#include <QFile>
#include <QSerialPort>

#include <cerrno>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

bool DeviceAccess::isPermissionError(int systemError)
{
#ifdef Q_OS_LINUX
    return systemError == EACCES || systemError == EPERM;
#else
    Q_UNUSED(systemError);
    return false;
#endif
}

bool DeviceAccess::isPortRefused(const QSerialPort& port)
{
#ifdef Q_OS_LINUX
    // The port must still hold the error of its failed open: after clearError() this returns
    // false.
    if (port.error() != QSerialPort::PermissionError)
        return false;
    // Qt also says PermissionError when another program holds the port's
    // lock file; only a device node this user may not open is about rights.
    const QByteArray node = QFile::encodeName(portDeviceNode(port.portName()));
    // The order matters: errno is meaningful only once access() has failed. A node that has
    // vanished gives ENOENT and does not count as refused.
    return ::access(node.constData(), R_OK | W_OK) != 0 && isPermissionError(errno);
#else
    Q_UNUSED(port);
    return false;
#endif
}

QString DeviceAccess::portDeviceNode(const QString& portName)
{
    return portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
}

QString DeviceAccess::portRefusalText(const QSerialPort& port)
{
    if (!isPortRefused(port))
        return QString();
    qInfo().noquote() << "Serial port" << portDeviceNode(port.portName())
                      << "refused:" << port.errorString();
    return serialRefusedText(port.portName());
}

QString DeviceAccess::hidRefusedText()
{
    return tr("The device is connected, but the system does not allow this user to open it "
              "(permission denied).\n"
              "Install the udev rules file 60-fermlink.rules (the package installs it), then "
              "unplug the device and plug it in again.");
}

QString DeviceAccess::serialRefusedText(const QString& portName)
{
    // The path is filled in after translation, so a translation can move %1.
    return tr("Serial port %1 is there, but the system does not allow this user to open it "
              "(permission denied).\n"
              "Add the user to the \"dialout\" group (sudo usermod -aG dialout $USER) and log "
              "in again, or install the udev rules file 60-fermlink.rules.")
        .arg(portDeviceNode(portName));
}
