#pragma once

#include <QList>
#include <QString>

#include "devinfo/kvdeviceinfo.h"

// Which bootloader on the bus belongs to the unit that was just told to start
// it. Another unit of the same model may already wait in its own bootloader,
// and writing to that one would flash the wrong unit while the update reports
// success. A bootloader is therefore adopted only when it can be tied to the
// unit, and only when its serial number is unique among the bootloaders
// listed: the updaters open a device again later by serial number, and that
// open must reach the same one.
class HidBootloaderChoice
{
public:
    enum class Outcome {
        Adopted,
        NoneAppeared,    // nothing with the unit's serial number, nothing new
        OtherUnit,       // the one that appeared reports another serial number
        SeveralAppeared, // more than one appeared; which is the unit's is unknown
        SerialShared,    // the one to adopt shares its serial number with another
    };

    // The choice while nothing has been listed yet.
    HidBootloaderChoice() = default;

    // For a unit that was sent a reset: the bootloader reporting the unit's
    // serial number, unless one with that number waited already in `before`;
    // one reporting no serial number only when it is the only bootloader that
    // appeared since `before` was listed. A unit without a serial number of
    // its own takes the only bootloader that appeared.
    static HidBootloaderChoice bySerial(const QList<KvDeviceInfo>& before,
                                        const QList<KvDeviceInfo>& now, const QString& unitSerial);
    // For a unit whose serial number its bootloader need not repeat: the only
    // bootloader that appeared since `before` was listed; among several that
    // appeared at once, the one reporting `preferredSerial`.
    static HidBootloaderChoice byAppearance(const QList<KvDeviceInfo>& before,
                                            const QList<KvDeviceInfo>& now,
                                            const QString& preferredSerial);

    // For a unit whose USB port is known: the bootloader listed in that port.
    // A socket holds one device, so it is the unit's whatever serial number
    // it reports, also among units whose numbers are blank or repeat.
    static HidBootloaderChoice byPort(const QList<KvDeviceInfo>& now, const QString& portPath);

    // For a bootloader known by its record: the one listed device reporting
    // `serial`.
    static HidBootloaderChoice named(const QList<KvDeviceInfo>& now, const QString& serial);

    Outcome outcome() const { return m_outcome; }
    bool adopted() const { return m_outcome == Outcome::Adopted; }
    KvDeviceInfo device() const { return m_device; }
    // Why no bootloader was adopted, for the user. Empty when one was, and
    // when none appeared at all (the caller knows best what that means).
    QString failureText() const;

private:
    HidBootloaderChoice(Outcome outcome, const KvDeviceInfo& device, const QString& unitSerial);

    Outcome m_outcome = Outcome::NoneAppeared;
    KvDeviceInfo m_device; // the adopted one, or the one that could not be
    QString m_unitSerial;
};
