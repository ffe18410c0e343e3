#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One attached device the wizard can update: how it is reached (USB HID or a
// serial port), the identity strings it or its driver reported, and its USB
// identifiers. Also the rules that name a model from its serial number.
class KvDeviceInfo
{
public:
    enum InterfaceType : quint32 { HID = 0, Serial = 1 };

    // USB identities of the maker's HID devices.
    static constexpr quint16 kBootloaderVid = 0x0483; // bootloader
    static constexpr quint16 kBootloaderPid = 0xA1DA;
    static constexpr quint16 kApplicationVid = 0x0483; // application firmware
    static constexpr quint16 kApplicationPid = 0xA1DE;

    KvDeviceInfo() = default;
    KvDeviceInfo(InterfaceType type, const QString& name, const QString& serial, quint16 vid,
                 quint16 pid);
    KvDeviceInfo(InterfaceType type, const QString& name, const QString& portName);

    QString systemName() const { return m_name; }
    QString serial() const { return m_serial; }
    InterfaceType type() const { return m_type; }
    quint16 vid() const { return m_vid; }
    quint16 pid() const { return m_pid; }
    QString portName() const { return m_portName; }
    // The USB port a HID device is plugged into (see SystemDevices); empty
    // where the system does not tell.
    QString usbPortPath() const { return m_usbPortPath; }
    void setUsbPortPath(const QString& path) { m_usbPortPath = path; }

    static QList<KvDeviceInfo> availableDevices(InterfaceType type);
    static QString deviceName(const KvDeviceInfo& dev);
    static QString externalSerial(const KvDeviceInfo& dev);
    // The USB serial number of the device behind a listed serial port; empty
    // when the port is not listed or its device reports none.
    static QString usbSerialOfPort(const QString& portName);

private:
    static QList<KvDeviceInfo> availableHID(quint16 vid, quint16 pid);
    static QList<KvDeviceInfo> availableSerial();

    QString m_name;
    QString m_serial;
    QString m_portName;
    QString m_usbPortPath;
    InterfaceType m_type = HID;
    quint16 m_vid = 0;
    quint16 m_pid = 0;
};

Q_DECLARE_METATYPE(KvDeviceInfo)
