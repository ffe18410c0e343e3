#pragma once

#include <QByteArray>
#include <QList>
#include <QSignalSpy>

// Helpers shared by the updater tests.
namespace UpdaterTestData {

// A payload whose bytes differ from their neighbours, so that a byte lost,
// doubled or moved on the wire shows in a comparison.
inline QByteArray pattern(int size, int step = 7, int offset = 0)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * step + offset) & 0xFF);
    return bytes;
}

// The percentages an updater's progress signal carried, in order.
inline QList<int> progressValues(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        values << args.at(0).toInt();
    return values;
}

} // namespace UpdaterTestData
