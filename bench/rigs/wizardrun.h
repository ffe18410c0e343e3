#pragma once

#include "threadtimes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <vector>

// One whole update through the real wizard on screen: its first page finds
// the device (the NX-40 VORN through the manual-mode dialog), the firmware
// source page prepares it with a local image chosen, and the progress page
// writes the image and shows every progress signal (bar, figures line). The
// simulated device's link is paced like the real one. Times are ms on
// `clock`.
enum class WizardDevice { HidAnalyzer, PxKade, Nx260, Nx40Vorn };

struct WizardRun
{
    bool ok = false;
    bool intact = false;       // the device holds exactly the payload
    QString error;             // why the run did not get to its end
    double updateStarted = -1; // the progress page started the engine's update
    double firstProgress = -1; // first progress signal of the write
    double lastProgress = -1;  // the progress signal that reported the whole payload
    double finished = -1;      // the write's end: the unit told to start (else finished())
    int progressSignals = 0;   // during the write
    // What the threads cost from the first progress signal to the write's end.
    ThreadTimes threads;
    // What the whole process cost in the same window, and (HID kinds) how
    // many data reports the device took in it.
    ThreadTimes::ProcessCpu processCpu;
    int dataReports = 0;
    // The events the GUI thread handled in the same window, by kind, and the
    // widgets painted: what the views do per progress signal.
    QByteArray guiEvents;
    // HID kinds: the frames the link sat idle waiting for the host, from the
    // first progress signal on.
    QByteArray idleLink;
};

const char* wizardDeviceName(WizardDevice device);

// The wizard benchmarks show the wizard on Qt's offscreen platform unless a
// platform is chosen (QT_QPA_PLATFORM, or -platform among the arguments):
// scripts/bench-xcb.sh runs them on a throw-away X server with the xcb
// platform, as users run the program. Call before the QApplication is made.
void useOffscreenUnlessChosen(int argc, char** argv);

// Which devices a benchmark updates through the wizard, and how many times
// each, from its remaining arguments: device names ("hid", "pxkade",
// "nx260", "nx40"; all four when none is given) and a repeat count (1).
struct WizardChoice
{
    std::vector<WizardDevice> devices;
    int runs = 1;
};
WizardChoice wizardChoice(int argc, char** argv);

// `beforeWrite` runs on the firmware source page, just before Next is
// clicked onto the progress page.
WizardRun runWizardUpdate(WizardDevice device, const QByteArray& payload,
                          const QElapsedTimer& clock,
                          const std::function<void()>& beforeWrite = {});
