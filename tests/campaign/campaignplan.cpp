#include "campaignplan.h"

#include <QSet>
#include <QStringList>

namespace Campaign {

namespace {

// SplitMix64: a small generator whose sequence is the same on every platform
// and standard library, so a seed replays the same runs everywhere.
class Draw
{
public:
    Draw(quint64 seed, int index) : m_state(seed * 0x9E3779B97F4A7C15ULL + quint64(index) + 1) {}

    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    int below(int bound) { return bound <= 1 ? 0 : int(next() % quint64(bound)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 m_state;
};

bool isHid(Kind kind)
{
    return kind == Kind::HidOnePass || kind == Kind::HidTwoPass || kind == Kind::Tunex ||
           kind == Kind::PxKade;
}

// Faults that set the same knob of the simulated unit cannot be drawn
// together: the second would silently replace the first.
int knobOf(Kind kind, Fault fault)
{
    enum Knob { AnswerCode, Silence, Delay, Reset, Report, Frame, Start, Alone };
    switch (fault) {
    case Fault::LateInside:
    case Fault::LateOutside:
        return Delay;
    case Fault::NoReset:
    case Fault::SlowResetInside:
    case Fault::SlowResetOutside:
        return Reset;
    case Fault::RefusedImage:
    case Fault::NoRestart:
        return Alone + int(fault);
    default:
        break;
    }
    if (isHid(kind)) {
        switch (fault) {
        case Fault::CheckRefused:
        case Fault::ErrorAfterK:
        case Fault::Garbled:
            return AnswerCode;
        case Fault::CheckSilent:
        case Fault::StopAfterK:
            return Silence;
        case Fault::WriteFails:
        case Fault::Unplug:
            return Report;
        default:
            return Alone + int(fault);
        }
    }
    if (kind == Kind::Nx260) {
        // One return code goes wrong; the information record has knobs of its own.
        if (fault == Fault::ShortAnswers || fault == Fault::Noise)
            return Alone + int(Fault::ShortAnswers);
        return Frame;
    }
    // NX-40 family: one data frame's answer goes wrong, or the start's.
    if (fault == Fault::CheckRefused || fault == Fault::CheckSilent)
        return Start;
    return Frame;
}

// Reports, frames or return codes an image of this size takes: where a
// fault at K may strike (a little beyond, so that some runs see it miss).
int strikePoints(Kind kind, int payloadBytes)
{
    switch (kind) {
    case Kind::Nx260:
        return payloadBytes / 512 + 2;
    case Kind::Nx40Vorn:
    case Kind::DeckHand:
        return payloadBytes / 64 + 2;
    default:
        return payloadBytes / 60 + 4;
    }
}

// Forms a fault can take, by kind (see campaignrun.cpp for each).
int variantsOf(Kind kind, Fault fault)
{
    const bool serial = !isHid(kind);
    switch (fault) {
    case Fault::Garbled:
        return serial ? 3 : 2;
    case Fault::Noise:
        return serial ? 4 : 1;
    case Fault::ShortAnswers:
        return 2;
    case Fault::Unplug:
        return kind == Kind::Nx260 ? 2 : 1;
    default:
        return 1;
    }
}

} // namespace

bool RunPlan::has(Fault fault) const
{
    for (const DrawnFault& drawn : faults) {
        if (drawn.fault == fault)
            return true;
    }
    return false;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::HidOnePass:
        return QStringLiteral("HID analyzer one-pass");
    case Kind::HidTwoPass:
        return QStringLiteral("HID analyzer two-pass");
    case Kind::Tunex:
        return QStringLiteral("TUNEX");
    case Kind::PxKade:
        return QStringLiteral("PX-Kade");
    case Kind::Nx260:
        return QStringLiteral("NX-260 ORBIT (FTDI)");
    case Kind::Nx40Vorn:
        return QStringLiteral("NX-40 VORN");
    case Kind::DeckHand:
        return QStringLiteral("DeckHand Turnlink");
    }
    return QString();
}

QString faultName(Fault fault)
{
    switch (fault) {
    case Fault::CheckRefused:
        return QStringLiteral("check refused");
    case Fault::CheckSilent:
        return QStringLiteral("check unanswered");
    case Fault::StopAfterK:
        return QStringLiteral("answers stop");
    case Fault::ErrorAfterK:
        return QStringLiteral("answers turn to errors");
    case Fault::ShortAnswers:
        return QStringLiteral("short answers");
    case Fault::Garbled:
        return QStringLiteral("garbled answers");
    case Fault::Noise:
        return QStringLiteral("line noise");
    case Fault::LateInside:
        return QStringLiteral("late answers (50 ms)");
    case Fault::LateOutside:
        return QStringLiteral("late answers (beyond the wait)");
    case Fault::WriteFails:
        return QStringLiteral("write fails");
    case Fault::NoReset:
        return QStringLiteral("no reset");
    case Fault::SlowResetInside:
        return QStringLiteral("slow reset (within the search)");
    case Fault::SlowResetOutside:
        return QStringLiteral("slow reset (beyond the search)");
    case Fault::Unplug:
        return QStringLiteral("unplugged");
    case Fault::NoRestart:
        return QStringLiteral("no restart after the start");
    case Fault::RefusedImage:
        return QStringLiteral("refused image");
    }
    return QString();
}

QString describe(const DrawnFault& fault)
{
    QString text = faultName(fault.fault);
    switch (fault.fault) {
    case Fault::StopAfterK:
    case Fault::ErrorAfterK:
    case Fault::WriteFails:
    case Fault::Unplug:
    case Fault::Garbled:
    case Fault::Noise:
    case Fault::ShortAnswers:
        text += QStringLiteral(" at %1").arg(fault.k);
        break;
    default:
        break;
    }
    if (fault.variant != 0)
        text += QStringLiteral(" (form %1)").arg(fault.variant);
    return text;
}

QString describe(const RunPlan& plan)
{
    QStringList faults;
    for (const DrawnFault& fault : plan.faults)
        faults << describe(fault);
    QStringList parts{kindName(plan.kind)};
    parts << (plan.inBootloader ? QStringLiteral("in bootloader")
                                : QStringLiteral("in application"));
    if (plan.paced)
        parts << QStringLiteral("paced");
    if (plan.realWaits)
        parts << QStringLiteral("real waits");
    parts << QStringLiteral("%1 bytes").arg(plan.payloadBytes);
    parts << QStringLiteral("faults: [%1]").arg(faults.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

QList<Fault> faultsOf(Kind kind)
{
    QList<Fault> faults{Fault::CheckRefused, Fault::CheckSilent,  Fault::StopAfterK,
                        Fault::ErrorAfterK,  Fault::ShortAnswers, Fault::Garbled,
                        Fault::LateInside,   Fault::LateOutside,  Fault::NoReset,
                        Fault::Unplug,       Fault::RefusedImage};
    if (isHid(kind)) {
        faults << Fault::WriteFails << Fault::SlowResetInside << Fault::SlowResetOutside
               << Fault::NoRestart;
    } else {
        faults << Fault::Noise;
        // The converter's analyzer shows no return: its new firmware's start
        // is not seen, so it has nothing to fail to do.
        if (kind != Kind::Nx260)
            faults << Fault::NoRestart;
    }
    return faults;
}

bool canStartInBootloader(Kind kind)
{
    return kind == Kind::HidOnePass || kind == Kind::HidTwoPass || kind == Kind::Nx260 ||
           kind == Kind::Nx40Vorn;
}

bool isTolerated(Fault fault)
{
    return fault == Fault::LateInside || fault == Fault::SlowResetInside;
}

RunPlan draw(quint64 seed, int index)
{
    Draw draw(seed, index);
    RunPlan plan;
    plan.seed = seed;
    plan.index = index;
    plan.kind = Kind(draw.below(kKindCount));
    // Not the DeckHand: at 9600 baud a byte at a time, its 19-byte name is
    // still arriving when the identification stops waiting at 10 bytes (as
    // it is meant to); its USB converter hands the name over in one packet.
    plan.paced = draw.chance(30) && plan.kind != Kind::DeckHand;
    plan.inBootloader = canStartInBootloader(plan.kind) && draw.chance(20);
    // Not a multiple of a block: the converter's analyzer ends an image on a
    // short block.
    plan.payloadBytes = 1500 + draw.below(3000) * 2 + 1;
    plan.payloadSeed = quint32(draw.next());

    const QList<Fault> possible = faultsOf(plan.kind);
    const int count = draw.below(3); // zero, one or two faults
    QSet<int> knobs;
    for (int attempt = 0; plan.faults.size() < count && attempt < 20; ++attempt) {
        const Fault fault = possible.at(draw.below(int(possible.size())));
        const int knob = knobOf(plan.kind, fault);
        if (knobs.contains(knob))
            continue;
        knobs.insert(knob);
        DrawnFault drawn;
        drawn.fault = fault;
        drawn.k = draw.below(strikePoints(plan.kind, plan.payloadBytes));
        drawn.variant = draw.below(variantsOf(plan.kind, fault));
        plan.faults << drawn;
    }
    return plan;
}

QList<int> realWaitRuns(quint64 seed, int runs)
{
    QSet<int> seen;
    QList<int> chosen;
    for (int index = 0; index < runs && seen.size() < kFaultCount; ++index) {
        const RunPlan plan = draw(seed, index);
        bool first = false;
        for (const DrawnFault& fault : plan.faults) {
            if (!seen.contains(int(fault.fault))) {
                seen.insert(int(fault.fault));
                first = true;
            }
        }
        if (first)
            chosen << index;
    }
    return chosen;
}

} // namespace Campaign
