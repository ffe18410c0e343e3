#pragma once

#include "updater/updatertimings.h"

namespace TestWaits {

// The simulated units come back from a reboot within a fraction of a second
// and answer at once: an engine need not wait the ten seconds, the minute and
// the fifteen seconds a person's unit may take.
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
    // A simulated unit is back running its application a tenth of a second
    // after its start; one that is not within a few seconds never will be.
    timings.restart.comeBackMs = 4000;
    timings.restart.lookIntervalMs = 50;
    return timings;
}

} // namespace TestWaits
