#pragma once

#include <QByteArray>
#include <QtGlobal>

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
