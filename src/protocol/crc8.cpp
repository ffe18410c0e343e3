/*
 * Computes the checksum one byte at a time through a 256-entry table built at compile time.
 */
#include "crc8.h"

#include <array>

namespace {

constexpr quint8 kPolynomial = 0x07;

constexpr std::array<quint8, 256> makeTable()
{
    std::array<quint8, 256> table{};
    for (int value = 0; value < 256; ++value) {
        quint8 reg = static_cast<quint8>(value);
        // For value 1, seven plain shifts reach 0x80 and the eighth leaves 0x07.
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? static_cast<quint8>((reg << 1) ^ kPolynomial)
                               : static_cast<quint8>(reg << 1);
        table[value] = reg;
    }
    return table;
}

constexpr std::array<quint8, 256> kTable = makeTable();

} // namespace

quint8 Crc8::compute(const char* data, qsizetype length)
{
    quint8 reg = 0;
    // The cast keeps bytes from 0x80 up from becoming negative indexes; a length of 0 gives 0.
    for (qsizetype i = 0; i < length; ++i)
        reg = kTable[reg ^ static_cast<quint8>(data[i])];
    return reg;
}
