#pragma once

#include <QByteArray>
#include <QList>
#include <QSignalSpy>

#include "updater/firmwareupdater.h"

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

// The bytes done an updater's progress signal carried, in order.
inline QList<qint64> progressValues(const QSignalSpy& spy)
{
    QList<qint64> values;
    for (const QList<QVariant>& args : spy)
        values << args.at(0).toLongLong();
    return values;
}

// The totals the progress signal carried, each once, in order.
inline QList<qint64> progressTotals(const QSignalSpy& spy)
{
    QList<qint64> totals;
    for (const QList<QVariant>& args : spy) {
        if (totals.isEmpty() || totals.last() != args.at(1).toLongLong())
            totals << args.at(1).toLongLong();
    }
    return totals;
}

// setInBootMode() as the engine uses it: from then on the unit as reached
// is the device.
inline FirmwareUpdater::BootEntry enterBootMode(FirmwareUpdater& updater, KvDeviceInfo& device)
{
    const FirmwareUpdater::BootEntry entry = updater.setInBootMode(device);
    device = entry.device;
    return entry;
}

// The simulated devices answer at once and change mode at once: a second of
// answer wait instead of a minute (HID) or fifty seconds (NX-260), a second
// of acknowledgement wait instead of ten (NX-40), short quiet waits around
// mode changes.
inline UpdaterTimings quickWaits()
{
    UpdaterTimings timings;
    timings.hid.answerAttempts = 20;
    timings.hid.answerReadTimeoutMs = 50;
    timings.hid.bootSearchAttempts = 20;
    timings.hid.bootSearchIntervalMs = 50;
    timings.nx260.answerAttempts = 20;
    timings.nx40.ackAttempts = 10;
    timings.nx40.bootHandOverMs = 300;
    timings.nx40.bootloaderSettleMs = 50;
    timings.nx40.openSettleMs = 100;
    return timings;
}

} // namespace UpdaterTestData
