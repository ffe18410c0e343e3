#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The attached devices as the first page of the wizard finds them, and the
// ways a command names one of them: its serial number, its index in the
// list, or the serial port it sits on.
namespace DeviceCatalog {

struct Entry
{
    int index = 0; // 1-based, the order of the list
    KvDeviceInfo device;

    QString kind() const;   // "HID" or "serial"
    QString model() const;  // the model name the wizard shows
    QString serial() const; // the USB serial number, empty for serial devices
    QString port() const;   // the serial port, empty for HID devices
    QString mode() const;   // "application" or "bootloader"
    QJsonObject toJson() const;
};

// HID devices (bootloaders first), then serial devices: the wizard's order.
QList<Entry> attached();

// The device a DEVICE argument names, or the reason there is none.
struct Resolution
{
    std::optional<KvDeviceInfo> device;
    QString error;
};

// `selector` is a serial number (the USB serial number or the shorter one the
// wizard shows) or an index of attached(); a serial number wins over an
// index of the same digits.
Resolution resolve(const QString& selector);

// A serial device on `portPath`: a listed device on that port, else whatever
// the manual-mode probe finds there.
Resolution resolvePort(const QString& portPath);

// How messages name a device: model and serial number, or model and port.
QString describe(const KvDeviceInfo& device);

} // namespace DeviceCatalog
