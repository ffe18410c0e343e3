#pragma once

#include <QByteArrayView>

// Reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320) that guards the
// payload of a firmware image. The caller supplies the register preset; with
// kPreset the result is the standard CRC-32 ("123456789" gives 0xCBF43926).
class CRC32
{
public:
    static constexpr quint32 kPreset = 0xFFFFFFFF;

    CRC32() {}
    ~CRC32() {}

    // Runs the register, preset to crc32, over every byte of data and returns
    // the inverted register. Over no bytes that is the inverted preset. The
    // bytes are read where they lie: a part of an image is checked without
    // copying it.
    static quint32 crc(quint32 crc32, QByteArrayView data);
};
