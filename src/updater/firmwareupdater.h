#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "devinfo/kvdeviceinfo.h"

class QIODevice;
class QSerialPort;

// Common face of the bootloader drivers. The wizard pages only ever read a
// device's information record, switch it into its bootloader, write an image
// and ask a running write to stop; every protocol implements these four.
class FirmwareUpdater : public QObject
{
    Q_OBJECT

public:
    // What a device reports about itself: 68 bytes, every number unsigned
    // 32-bit little-endian, no padding. Devices send it as raw bytes, so it is
    // decoded field by field rather than overlaid on memory.
    struct FirmwareInfo
    {
        static constexpr int kSize = 68;
        static constexpr int kTextSize = 20;

        quint32 magic;
        quint32 devtype;
        quint32 major;
        quint32 minor;
        quint32 build;
        quint32 sn;
        quint32 rev;
        char date[kTextSize];
        char time[kTextSize];

        // The record of 68 null bytes: what an updater returns for a device it
        // could not read.
        static FirmwareInfo empty();
        // Decodes up to the first 68 bytes of `bytes`; whatever is missing stays 0.
        static FirmwareInfo fromBytes(const QByteArray& bytes);
        QByteArray toBytes() const;
    };

    explicit FirmwareUpdater(QObject* parent = nullptr);
    ~FirmwareUpdater() override;

    // Writes the payload read forward from `image` into a device already in its
    // bootloader. `size` bounds the first pass where a protocol honours it
    // (0 means everything left).
    virtual bool update(const KvDeviceInfo& device, QIODevice* image, quint32 size) = 0;
    // Never fails loudly: an unreachable device yields FirmwareInfo::empty().
    virtual FirmwareInfo firmwareInfo(const KvDeviceInfo& device) = 0;
    // Makes the device start its bootloader; some updaters rewrite `device`.
    virtual bool setInBootMode(KvDeviceInfo& device) = 0;

    QString lastError() const;
    void setError(QString error);
    // True when the device was there but the system refused this user access
    // to it; lastError() then names the fix.
    bool accessRefused() const { return m_accessRefused; }
    // After a HID device failed to open with the system error `systemError`
    // (`libraryText`: the library's own words): true when the system refused
    // this user, with the error text naming the fix and the reason logged.
    bool hidRefused(int systemError, const QString& libraryText);

signals:
    void progress(int percent);

public slots:
    // Only raises a flag; the running operation looks at it between steps.
    virtual void stop() = 0;

protected:
    // After `port` failed to open: true when the system refused access, with
    // the error text naming the fix and the system's reason logged.
    bool portRefused(const QSerialPort& port);

    QString m_error;
    bool m_accessRefused = false;
};
