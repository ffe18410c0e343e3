#pragma once

#include "devinfo/kvdeviceinfo.h"
#include "devinfo/systemdevices.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// Keeps the list of the maker's attached devices current while it is
// started: it enumerates when the system reports a device added or removed
// (a burst of such events gives one enumeration), or, where the system has no
// notifications, polls once a second. It signals only when the list changed.
class DeviceMonitor : public QObject
{
    Q_OBJECT
public:
    using Enumerator = std::function<QList<KvDeviceInfo>()>;

    static constexpr int kPollPeriodMs = 1000;
    // The events of one plug-in (USB device, interface, hidraw, tty) arrive
    // within a few milliseconds of each other.
    static constexpr int kSettleMs = 50;

    // The system's notifications where there are any, else a poll; the
    // pages' enumeration (HID, then serial).
    explicit DeviceMonitor(QObject* parent = nullptr);
    // `source` may be null: then the monitor polls.
    DeviceMonitor(std::unique_ptr<DeviceChangeSource> source, Enumerator enumerate,
                  QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Enumerates at once and reports the list (devicesChanged, also when it is
    // the same as before), then follows the changes; nothing when started.
    void start();
    void stop();
    bool isActive() const { return m_active; }
    // Started and polling, because no notifications could be opened.
    bool isPolling() const { return m_pollTimer.isActive(); }

    // The result of the last enumeration.
    QList<KvDeviceInfo> devices() const { return m_devices; }
    int enumerationCount() const { return m_enumerations; }

    // The poll's period from the next start() on; kPollPeriodMs unless whoever
    // made the monitor set another.
    void setPollPeriod(int ms) { m_pollPeriodMs = ms; }

    // HID devices (bootloaders first), then serial ones: what the pages list.
    static QList<KvDeviceInfo> attachedDevices();

signals:
    void devicesChanged(const QList<KvDeviceInfo>& devices);

private:
    void onSystemChange();
    // Signals the list when it changed, or always with `report`.
    void refresh(bool report);

    std::unique_ptr<DeviceChangeSource> m_source;
    Enumerator m_enumerate;
    QTimer m_pollTimer;
    QTimer m_settleTimer;
    QList<KvDeviceInfo> m_devices;
    int m_pollPeriodMs = kPollPeriodMs;
    bool m_active = false;
    int m_enumerations = 0;
};
