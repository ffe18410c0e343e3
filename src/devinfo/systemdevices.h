#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// Tells when a device may have been added to or removed from the system, so
// that the device lists are read again only then.
class DeviceChangeSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts watching; false when the system's notifications cannot be opened.
    virtual bool start() = 0;
    virtual void stop() = 0;

signals:
    // One or more devices came or went; a burst of the system's events may
    // give several of these.
    void devicesAddedOrRemoved();
};

// The system's side of device discovery beyond the port list. The platform
// layer linked into the program implements it; the tests link a simulated one.
namespace SystemDevices {
// The system's device notifications, or null where it offers none (then the
// lists are polled).
std::unique_ptr<DeviceChangeSource> createChangeSource();
// A fingerprint of the system's device nodes, cheap to take, that changes
// whenever a serial port comes or goes. Empty where the system has no such
// cheap view: the port list is then read every time.
QByteArray nodesFingerprint();
// The USB port a HID device (by its hidapi path) is plugged into, as the
// system names the socket ("1-2.3": bus 1, port 2, hub port 3). It stays the
// same when a unit is plugged into the same socket again and when it resets
// into its bootloader there, so it tells apart units whose serial numbers
// are blank or repeat. Empty where the system does not tell.
QString usbPortPath(const QByteArray& hidPath);
} // namespace SystemDevices
