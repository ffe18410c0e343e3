/*
 * Converts a device's information record between its 68 wire bytes and a struct, in both
 * directions. Seven little-endian numbers come first, then two fixed-size texts. Decoding and
 * encoding share the same offsets, so toBytes() reproduces a full record that fromBytes() read.
 */
#include "firmwareinfo.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int kNumberFieldCount = 7;
constexpr int kNumberFieldSize = 4;
// The numbers take 28 bytes, so the date starts at 28 and the time at 48; the record then ends at
// 68, which must equal kSize.
constexpr int kDateOffset = kNumberFieldCount * kNumberFieldSize;
constexpr int kTimeOffset = kDateOffset + FirmwareInfo::kTextSize;

quint32 numberAt(const QByteArray& record, int index)
{
    return qFromLittleEndian<quint32>(record.constData() + index * kNumberFieldSize);
}

void putNumber(QByteArray& record, int index, quint32 value)
{
    qToLittleEndian<quint32>(value, record.data() + index * kNumberFieldSize);
}

} // namespace

FirmwareInfo FirmwareInfo::empty()
{
    return fromBytes(QByteArray());
}

FirmwareInfo FirmwareInfo::fromBytes(const QByteArray& bytes)
{
    // Pad (or cut) to the full record first, so a short answer fills only the
    // bytes it has and the rest reads as 0.
    QByteArray record = bytes.left(kSize);
    record.append(QByteArray(kSize - record.size(), '\0'));

    FirmwareInfo info;
    info.magic = numberAt(record, 0);
    info.devtype = numberAt(record, 1);
    info.major = numberAt(record, 2);
    info.minor = numberAt(record, 3);
    info.build = numberAt(record, 4);
    info.sn = numberAt(record, 5);
    info.rev = numberAt(record, 6);
    // All 20 bytes are copied as they came, so a text that fills its field has no terminating
    // null.
    std::memcpy(info.date, record.constData() + kDateOffset, kTextSize);
    std::memcpy(info.time, record.constData() + kTimeOffset, kTextSize);
    return info;
}

QByteArray FirmwareInfo::toBytes() const
{
    QByteArray record(kSize, '\0');
    // The order here must match the indexes in fromBytes().
    const quint32 numbers[kNumberFieldCount] = {magic, devtype, major, minor, build, sn, rev};
    for (int index = 0; index < kNumberFieldCount; ++index)
        putNumber(record, index, numbers[index]);
    std::memcpy(record.data() + kDateOffset, date, kTextSize);
    std::memcpy(record.data() + kTimeOffset, time, kTextSize);
    return record;
}
