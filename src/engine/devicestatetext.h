#pragma once

#include "devinfo/kvdeviceinfo.h"
#include "engine/updatesession.h"

#include <QString>

// What the user is told about a device after an operation: where the unit is
// now and what to do next. The wizard and the command-line tool both take
// their words from here, so one state reads the same in both (and in their
// translations); only the action differs, as a button in one and a command
// in the other.
namespace DeviceStateText {

// Which program speaks.
enum class Face { Wizard, Tool };

// Where the device is, one sentence. Empty only for a state the table does
// not know (a new state without its row).
QString where(UpdateSession::DeviceState state);

// What to do next in `face`; empty when nothing is to be done. The wizard's
// advice depends on how the device is attached: a serial bootloader answers
// only on its port, a HID one is listed again by itself.
QString action(UpdateSession::DeviceState state, Face face,
               KvDeviceInfo::InterfaceType connection = KvDeviceInfo::HID);

// where() and action() as one line; empty when there is nothing to do in
// `face` (the device runs its new firmware, or the tool left it untouched
// and its error line says it all).
QString nextStep(UpdateSession::DeviceState state, Face face,
                 KvDeviceInfo::InterfaceType connection = KvDeviceInfo::HID);

} // namespace DeviceStateText
