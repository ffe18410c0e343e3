#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// What one run of a fault campaign does: which kind of unit, how it starts,
// and which faults it shows. A run is drawn from the campaign's seed and its
// index alone, so any run can be replayed without the ones before it.
namespace Campaign {

enum class Kind {
    HidOnePass, // a HID analyzer, one-pass images
    HidTwoPass, // a HID analyzer, two-pass images
    Tunex,
    PxKade,
    Nx260,    // behind an FTDI converter, named by its port
    Nx40Vorn, // named by its pseudo-terminal
    DeckHand, // a DeckHand Turnlink, named by its pseudo-terminal
};
inline constexpr int kKindCount = 7;

enum class Fault {
    CheckRefused,     // the unit's image check fails (or its start is refused)
    CheckSilent,      // the check (or the last return code) goes unanswered
    StopAfterK,       // answers stop from report / frame / return code K on
    ErrorAfterK,      // answers turn into errors from K on
    ShortAnswers,     // answers cut short
    Garbled,          // answers that are not what the protocol sends
    Noise,            // line noise around an answer
    LateInside,       // every answer 50 ms late: inside every wait of the protocols
    LateOutside,      // answers later than the protocol waits
    WriteFails,       // writing report K fails
    NoReset,          // the application ignores the way into the bootloader
    SlowResetInside,  // the bootloader appears late, within the search for it
    SlowResetOutside, // the bootloader appears after the search for it has ended
    Unplug,           // the unit leaves at report / frame / return code K
    NoRestart,        // the new firmware never comes up after its start
    RefusedImage,     // not a unit's fault: the image is broken or for another model
};
inline constexpr int kFaultCount = 16;

struct DrawnFault
{
    Fault fault = Fault::LateInside;
    int k = 0;       // the report, frame or return code where it strikes
    int variant = 0; // which form of the fault (e.g. which garbling)
};

struct RunPlan
{
    quint64 seed = 0;
    int index = 0;
    Kind kind = Kind::HidOnePass;
    QList<DrawnFault> faults;  // zero, one or two, never two of one knob
    bool paced = false;        // the link moves at its real pace
    bool inBootloader = false; // met in its bootloader (an earlier update did not finish)
    int payloadBytes = 0;
    quint32 payloadSeed = 0;
    // The protocols' own waits instead of the campaign's short ones.
    bool realWaits = false;

    bool has(Fault fault) const;
};

QString kindName(Kind kind);
QString faultName(Fault fault);
// "unplug at 12", "late answers (outside the waits)".
QString describe(const DrawnFault& fault);
// One line: the kind, the start, the faults.
QString describe(const RunPlan& plan);

// The faults a kind of unit can show in the simulation.
QList<Fault> faultsOf(Kind kind);
bool canStartInBootloader(Kind kind);
// Faults the protocols must ride out: a run with only these succeeds.
bool isTolerated(Fault fault);

// Run `index` of the campaign of `seed`, with the campaign's short waits.
RunPlan draw(quint64 seed, int index);
// Of the runs 0..runs-1, the first to show each fault kind: the runs that keep
// the protocols' real waits, so that the real bounds are exercised too.
QList<int> realWaitRuns(quint64 seed, int runs);

} // namespace Campaign
