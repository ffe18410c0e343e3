#pragma once

#include "updater/updatertimings.h"

namespace TestWaits {

// The simulated units come back from a reboot within a fraction of a second
// and answer at once: an engine need not wait the ten seconds and the minute
// a person's unit may take.
inline UpdaterTimings quickSessionWaits()
{
    UpdaterTimings timings;
    timings.hid.bootSearchAttempts = 40;
    timings.hid.bootSearchIntervalMs = 50;
    timings.hid.answerAttempts = 100;
    timings.hid.answerReadTimeoutMs = 20;
    timings.nx40.bootHandOverMs = 200;
    timings.nx40.bootloaderSettleMs = 100;
    timings.nx40.openSettleMs = 100;
    return timings;
}

} // namespace TestWaits
