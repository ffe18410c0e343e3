/*
 * Computes a reflected CRC-32 one byte at a time from a table built at compile time.
 */
#include "crc32.h"

#include <array>

namespace {

constexpr quint32 kReflectedPolynomial = 0xEDB88320;

constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 value = 0; value < 256; ++value) {
        // Value 0x80 shifts down to 1 in seven steps; the eighth gives 0xEDB88320, its entry.
        quint32 reg = value;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ kReflectedPolynomial : reg >> 1;
        table[value] = reg;
    }
    return table;
}

constexpr std::array<quint32, 256> CRC32Table = makeTable();

} // namespace

quint32 CRC32::crc(quint32 crc32, QByteArrayView data)
{
    quint32 reg = crc32;
    for (char byte : data)
        reg = (reg >> 8) ^ CRC32Table[(reg ^ static_cast<quint8>(byte)) & 0xFFu];
    // To continue over more data, pass the inverted result as crc32.
    return ~reg;
}
