/*
 * Decides which device in a list of bootloaders is the unit to update, and says why when none can
 * be chosen. The factory functions compare the current list with what is known of the unit: its
 * USB port, its serial number or an earlier list. The result carries an outcome, a device and the
 * serial looked for, from which failureText() builds the message. Where serial numbers decide, two
 * devices with the same number are refused rather than one of them picked.
 */
#include "hidbootloaderchoice.h"

#include <QCoreApplication>

namespace {

// Must equal the context given to QT_TRANSLATE_NOOP below, since translations are looked up by
// context and source text.
const char kContext[] = "HidFirmwareUpdater";

const char kOtherUnitText[] = QT_TRANSLATE_NOOP(
    "HidFirmwareUpdater", "The device that started its bootloader reports the serial number %1, "
                          "not %2. Disconnect the other devices and try again.");
const char kSeveralText[] = QT_TRANSLATE_NOOP(
    "HidFirmwareUpdater", "Several devices started their bootloader at the same time, so the "
                          "device to update cannot be told apart. Disconnect the other devices "
                          "and try again.");
const char kSharedSerialText[] = QT_TRANSLATE_NOOP(
    "HidFirmwareUpdater", "More than one device in bootloader mode reports the serial number %1. "
                          "Disconnect the other devices and try again.");
const char kSharedNoSerialText[] =
    QT_TRANSLATE_NOOP("HidFirmwareUpdater", "More than one device in bootloader mode reports no "
                                            "serial number. Disconnect the other devices and "
                                            "try again.");

int countSerial(const QList<KvDeviceInfo>& devices, const QString& serial)
{
    int count = 0;
    for (const KvDeviceInfo& device : devices) {
        if (device.serial() == serial)
            ++count;
    }
    return count;
}

// The devices of `now` that `before` does not account for. Devices are told
// apart by serial number only, so two listed with the same number count twice.
QList<KvDeviceInfo> appeared(const QList<KvDeviceInfo>& before, const QList<KvDeviceInfo>& now)
{
    QStringList unclaimed;
    for (const KvDeviceInfo& device : before)
        unclaimed.append(device.serial());
    QList<KvDeviceInfo> fresh;
    for (const KvDeviceInfo& device : now) {
        // A match uses up one earlier entry: with A before and A, A now, the second A is fresh.
        const qsizetype at = unclaimed.indexOf(device.serial());
        if (at >= 0)
            unclaimed.removeAt(at);
        else
            fresh.append(device);
    }
    return fresh;
}

QList<KvDeviceInfo> withSerial(const QList<KvDeviceInfo>& devices, const QString& serial)
{
    QList<KvDeviceInfo> matching;
    for (const KvDeviceInfo& device : devices) {
        if (device.serial() == serial)
            matching.append(device);
    }
    return matching;
}

} // namespace

HidBootloaderChoice::HidBootloaderChoice(Outcome outcome, const KvDeviceInfo& device,
                                         const QString& unitSerial)
    : m_outcome(outcome), m_device(device), m_unitSerial(unitSerial)
{
}

HidBootloaderChoice HidBootloaderChoice::byPort(const QList<KvDeviceInfo>& now,
                                                const QString& portPath)
{
    // The port path alone decides here; the serial is taken from the device found, not checked.
    for (const KvDeviceInfo& device : now) {
        if (device.usbPortPath() == portPath)
            return {Outcome::Adopted, device, device.serial()};
    }
    return {};
}

HidBootloaderChoice HidBootloaderChoice::bySerial(const QList<KvDeviceInfo>& before,
                                                  const QList<KvDeviceInfo>& now,
                                                  const QString& unitSerial)
{
    if (!unitSerial.isEmpty()) {
        // One that waited already before the reset is another device with
        // the same number: neither it nor the unit's own could be opened
        // for sure.
        const QList<KvDeviceInfo> waiting = withSerial(before, unitSerial);
        if (!waiting.isEmpty())
            return {Outcome::SerialShared, waiting.first(), unitSerial};
        const QList<KvDeviceInfo> matching = withSerial(now, unitSerial);
        if (matching.size() == 1)
            return {Outcome::Adopted, matching.first(), unitSerial};
        if (matching.size() > 1)
            return {Outcome::SerialShared, matching.first(), unitSerial};
    }
    // Reached when the unit's serial is unknown or no device in `now` carries it, so only a
    // newcomer can be the unit.
    const QList<KvDeviceInfo> fresh = appeared(before, now);
    if (fresh.isEmpty())
        return {Outcome::NoneAppeared, KvDeviceInfo(), unitSerial};
    if (fresh.size() > 1)
        return {Outcome::SeveralAppeared, KvDeviceInfo(), unitSerial};
    const KvDeviceInfo& candidate = fresh.first();
    // The unit's number was not found above, so a newcomer with a number is a different device.
    // One without a number may still be the unit and goes on.
    if (!unitSerial.isEmpty() && !candidate.serial().isEmpty())
        return {Outcome::OtherUnit, candidate, unitSerial};
    // A device that waited before can share the newcomer's number, even an empty one: with one
    // blank serial before and two now, a single blank is fresh but the count is 2.
    if (countSerial(now, candidate.serial()) > 1)
        return {Outcome::SerialShared, candidate, unitSerial};
    return {Outcome::Adopted, candidate, unitSerial};
}

HidBootloaderChoice HidBootloaderChoice::byAppearance(const QList<KvDeviceInfo>& before,
                                                      const QList<KvDeviceInfo>& now,
                                                      const QString& preferredSerial)
{
    QList<KvDeviceInfo> fresh = appeared(before, now);
    if (fresh.isEmpty())
        return {Outcome::NoneAppeared, KvDeviceInfo(), preferredSerial};
    // The preferred serial only breaks a tie; a single newcomer is not held to it. If no newcomer
    // has it, the list becomes empty and the check below reports SeveralAppeared.
    if (fresh.size() > 1 && !preferredSerial.isEmpty())
        fresh = withSerial(fresh, preferredSerial);
    if (fresh.size() != 1)
        return {Outcome::SeveralAppeared, KvDeviceInfo(), preferredSerial};
    const KvDeviceInfo& candidate = fresh.first();
    // Counted over `now`, not `fresh`, to include devices that were there before.
    if (countSerial(now, candidate.serial()) > 1)
        return {Outcome::SerialShared, candidate, preferredSerial};
    return {Outcome::Adopted, candidate, preferredSerial};
}

HidBootloaderChoice HidBootloaderChoice::named(const QList<KvDeviceInfo>& now,
                                               const QString& serial)
{
    // No earlier list is used: the serial must occur exactly once in `now`. An empty serial
    // matches devices that report none.
    const QList<KvDeviceInfo> matching = withSerial(now, serial);
    if (matching.isEmpty())
        return {Outcome::NoneAppeared, KvDeviceInfo(), serial};
    if (matching.size() > 1)
        return {Outcome::SerialShared, matching.first(), serial};
    return {Outcome::Adopted, matching.first(), serial};
}

QString HidBootloaderChoice::failureText() const
{
    switch (m_outcome) {
    case Outcome::Adopted:
    case Outcome::NoneAppeared:
        // NoneAppeared gives no text either, so an empty string does not mean that a device was
        // adopted.
        return QString();
    case Outcome::OtherUnit:
        // Both serials go into one arg() call, so a "%2" inside the first is not replaced by the
        // second.
        return QCoreApplication::translate(kContext, kOtherUnitText)
            .arg(m_device.serial(), m_unitSerial);
    case Outcome::SeveralAppeared:
        return QCoreApplication::translate(kContext, kSeveralText);
    case Outcome::SerialShared:
        if (m_device.serial().isEmpty())
            return QCoreApplication::translate(kContext, kSharedNoSerialText);
        return QCoreApplication::translate(kContext, kSharedSerialText).arg(m_device.serial());
    }
    return QString();
}
