#pragma once

#include <QtGlobal>

// Values the devices' own firmware expects and which may differ between
// firmware generations. They are read from the "devices" group of "sets.ini"
// (current directory), so a site can adjust them without a new build; the
// defaults are the values the current firmware expects.
namespace DeviceSettings {

// TUNEX: the byte after the reset command 0x09 (its complement follows it).
constexpr quint8 kDefaultTunexResetGuard = 0x5A;
// PX-Kade: the third byte of the serial boot-mode command 0x00 0x17 <guard>.
constexpr quint8 kDefaultPxKadeBootGuard = 0xC3;

quint8 tunexResetGuard();
quint8 pxKadeBootGuard();
// How long a unit may take to come back running its new firmware after its
// last start ("restartWaitSeconds", fractions allowed); `fallback` (ms) when
// unset or not a positive number.
int restartWaitMs(int fallback);

} // namespace DeviceSettings
