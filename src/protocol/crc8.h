#pragma once

#include <QByteArray>

// CRC-8 of the serial bootloader frames: polynomial 0x07, initial value 0,
// no reflection, no final XOR. "123456789" gives 0xF4.
// This is the one implementation; the device record, the manual serial-port
// dialog and the framed serial updater all offer it under their own names.
namespace Crc8 {
quint8 compute(const char* data, qsizetype length);
inline quint8 compute(const QByteArray& data)
{
    return compute(data.constData(), data.size());
}
} // namespace Crc8
