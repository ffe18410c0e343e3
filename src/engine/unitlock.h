#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QString>

#include <memory>

class QLockFile;

// One unit, one writer: while a Fermlink process (the wizard, `update`, the
// station) works on a unit, no other one resets or writes it. The lock is a
// file per unit in the user's runtime folder; it is the system's, not this
// process's: it goes with the process that holds it, also when that process
// is killed (a lock whose process is gone counts as free).
class UnitLock
{
public:
    UnitLock();
    ~UnitLock();
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;

    // Takes the lock of `device`'s unit, letting go of the one held before.
    // Returns false when another process holds it; holderPid() names it.
    // A HID unit is known by its serial number and, where the system names
    // it, its USB port. A unit that cannot be told apart from others (a HID
    // unit with neither) and a folder that cannot be written are not locked.
    bool acquire(const KvDeviceInfo& device);
    void release();
    bool holds(const KvDeviceInfo& device) const;

    // The process that holds the unit, after a failed acquire(): its id (0
    // when the lock file does not tell) and program name (may be empty).
    qint64 holderPid() const { return m_holderPid; }
    QString holderName() const { return m_holderName; }

    // The file name part that names the unit; empty when it has none.
    static QString unitName(const KvDeviceInfo& device);
    // Where the lock files live.
    static QString folder();

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_unit;
    qint64 m_holderPid = 0;
    QString m_holderName;
};
