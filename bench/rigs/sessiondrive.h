#pragma once

#include "devinfo/kvdeviceinfo.h"
#include "threadtimes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>

// One whole update through the engine, driven as the wizard drives it: the
// device is prepared (bootloader, information), then the image is written
// with update(); every progress signal reaches `onProgress` on the calling
// thread, where the wizard's progress page would show it. Times are ms on
// `clock`.
struct SessionRun
{
    bool ok = false;
    QString error;
    double updateCalled = 0;   // update() was called
    double firstProgress = -1; // the first progress signal of the write
    double lastProgress = -1;  // the progress signal that reported the whole payload
    double finished = 0;       // the unit told to start, or finished() of a failed update
    int progressSignals = 0;
    // What the threads cost from the first progress signal to `finished`.
    ThreadTimes threads;
    // What the whole process cost in the same window.
    ThreadTimes::ProcessCpu processCpu;
};

SessionRun driveSession(const KvDeviceInfo& device, const QByteArray& imageFile,
                        const QElapsedTimer& clock,
                        const std::function<void(qint64 done, qint64 total)>& onProgress);
