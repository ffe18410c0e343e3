#pragma once

#include "campaignplan.h"
#include "updater/updatertimings.h"

#include <QStringList>

// One run of a fault campaign against a simulated unit in this process: the
// unit is built with the run's faults, found and updated the way the
// command-line tool does it (its device resolution and its job, whose status
// is the tool's exit status), then judged from what the unit holds. After a
// failed run the same unit, its faults gone, is updated again.
namespace Campaign {

// The campaign's short waits, in place of the protocols' long ones (the
// simulated units answer at once and reboot within a fraction of a second).
UpdaterTimings shortWaits();
UpdaterTimings waitsOf(const RunPlan& plan);
// One line saying which waits the campaign shortens, and to what.
QString shortWaitsText();

// The longest a run may take: the protocol's waits it can meet, the write at
// the link's pace and the unit's return, plus a margin.
int boundMs(const RunPlan& plan);

// What one update did, as the tool would report it and as the unit shows it.
struct Attempt
{
    int status = -1;             // the tool's exit status
    QString error;               // the tool's error text
    qint64 elapsedMs = 0;        // from finding the unit to the end of the update
    bool ended = true;           // false: still running at the bound's end
    bool holds = false;          // the unit holds exactly the image
    bool started = false;        // and started it
    bool cameBack = false;       // and came back running it
    bool watched = true;         // false: the kind cannot show its start and return
    bool throughTheTool = false; // the tool ran as a child process
    QString text() const;
};

struct Verdict
{
    Attempt run;
    bool recovered = false; // a recovery run was made
    Attempt recovery;
    QStringList violations;
};

// The properties every run must keep, checked against what the unit holds:
// exit 0 exactly when the unit holds the image, started it and came back;
// exit 7 only for a unit that holds and started it but is not back; no run
// beyond its bound; a fault of the unit or the link never a refused image
// (4), a refused image never anything else unless a fault struck before the
// image was checked; faults within the protocol's tolerances no failure.
// Empty when all hold.
QStringList judge(const RunPlan& plan, const Attempt& run, int boundMs);

// Runs the plan (and its recovery run). Needs a QCoreApplication and a
// working directory of its own (the tool's settings are read there).
Verdict execute(const RunPlan& plan);

} // namespace Campaign
