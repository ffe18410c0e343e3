/*
 * Simulates a unit that switches between an application and a bootloader on a shared bus. The
 * application's reset path hands the bootloader a restart callback, leaves the bus and plugs the
 * bootloader in after a delay. The bootloader then collects write passes from output reports; the
 * start that ends an image sets a flag, and the host closing its handle makes the bootloader leave
 * and run the callback, which plugs the application back. Injected faults are applied on the way
 * in, by report index or command, and on the way out, where answers are cut, delayed, refused or
 * dropped. The setters take the bus lock, the hooks do not take it themselves.
 */
#include "hidbootloader.h"

#include <QtEndian>

#include <algorithm>

#include <thread>

namespace SimBoot {

namespace {

constexpr int kRecordSize = 68;
constexpr int kTextSize = 20;
constexpr int kAnswerSize = 64;
// Only 64 - 6 = 58 of the record's 68 bytes fit, so an answer loses the last 10 bytes of the time
// text.
constexpr int kRecordInAnswer = 6; // the record fills answer bytes 6..63
constexpr auto kUsbFrame = std::chrono::milliseconds(1);

using Guard = std::lock_guard<std::recursive_mutex>;

// A byte past the end reads as 0, so a report too short to hold a command matches no case of the
// switch. The index must not be negative.
quint8 byteAt(const QByteArray& bytes, int index)
{
    return index < bytes.size() ? static_cast<quint8>(bytes.at(index)) : 0;
}

} // namespace

// Seven 4-byte numbers fill bytes 0..27, the date 28..47 and the time 48..67. Each replace swaps
// equal lengths, so the size stays 68 and a short text keeps its zero padding: an 11-character
// date fills 28..38 and leaves 39..47 zero.
QByteArray InfoRecord::bytes() const
{
    QByteArray out(kRecordSize, '\0');
    const quint32 numbers[] = {magic, devtype, major, minor, build, sn, rev};
    for (int i = 0; i < 7; ++i)
        qToLittleEndian<quint32>(numbers[i], out.data() + 4 * i);
    out.replace(28, qMin<int>(date.size(), kTextSize), date.left(kTextSize));
    out.replace(48, qMin<int>(time.size(), kTextSize), time.left(kTextSize));
    return out;
}

// --- bootloader ---------------------------------------------------------------

HidBootloader::HidBootloader(const QString& serial, const InfoRecord& record,
                             const QString& product)
    : SimHid::Device(SimHid::Identity{kMakerVid, kBootloaderPid, product, serial,
                                      QStringLiteral("Korvelant"), 0x0100, 0}),
      m_record(record.bytes())
{
}

// The report counter is not reset here: fault indexes count from the object's construction, so an
// index already passed does not fire.
void HidBootloader::setFaults(const HidFaults& faults)
{
    Guard guard(bus().lock());
    m_faults = faults;
}

void HidBootloader::setRestart(std::function<void()> startApplication)
{
    Guard guard(bus().lock());
    m_restart = std::move(startApplication);
}

void HidBootloader::setTwoPassImages(bool twoPasses)
{
    Guard guard(bus().lock());
    m_twoPassImages = twoPasses;
}

void HidBootloader::startApplication()
{
    if (!m_restart && !m_faults.hangsAfterStart)
        return;
    // The bootloader goes first, so the callback plugs the application in after it has left. With
    // hangsAfterStart it leaves and the callback is skipped.
    bus().unplug(shared_from_this());
    if (m_restart && !m_faults.hangsAfterStart)
        m_restart();
}

void HidBootloader::setPaced(bool paced)
{
    Guard guard(bus().lock());
    m_paced = paced;
}

QList<QByteArray> HidBootloader::passes() const
{
    Guard guard(bus().lock());
    return m_passes;
}

QByteArray HidBootloader::payload() const
{
    Guard guard(bus().lock());
    QByteArray all;
    for (const QByteArray& pass : m_passes)
        all += pass;
    return all;
}

// With passes A and B written as a pair, the index is 0 and the image is A+B; a later first pass C
// moves the index to 2, and the image is C alone while payload() still joins all three.
QByteArray HidBootloader::image() const
{
    Guard guard(bus().lock());
    QByteArray held;
    for (int i = m_imageFirstPass; i < m_passes.size(); ++i)
        held += m_passes.at(i);
    return held;
}

int HidBootloader::imagesStarted() const
{
    Guard guard(bus().lock());
    return m_imagesStarted;
}

int HidBootloader::checkCount() const
{
    Guard guard(bus().lock());
    return m_checks;
}

int HidBootloader::startCount() const
{
    Guard guard(bus().lock());
    return m_starts;
}

int HidBootloader::getIdCount() const
{
    Guard guard(bus().lock());
    return m_getIds;
}

int HidBootloader::dataReportCount() const
{
    Guard guard(bus().lock());
    return m_dataReports;
}

void HidBootloader::onClosed()
{
    if (!m_imageStarted)
        return;
    // Lowered before leaving, so another close without a new start does nothing.
    m_imageStarted = false;
    startApplication();
}

void HidBootloader::onOpened()
{
    // A fresh handle sees no answers meant for an earlier one.
    clearInput();
}

// Passes, counters, faults and the restart callback survive a replug; only the progress flags are
// cleared.
void HidBootloader::onAttached()
{
    // A pass in progress lives in the bootloader's memory only: powered up
    // again, it waits for a new first pass whatever it was doing before.
    m_checkedOk = false;
    m_secondPassArmed = false;
    m_secondPass = false;
    m_imageStarted = false;
}

HidBootloader::IdleLink HidBootloader::idleLink() const
{
    Guard guard(bus().lock());
    return m_idle;
}

// The next free frame is kept, so a pause already running counts in full, with its part before
// this call, in the next gap.
void HidBootloader::clearIdleLink()
{
    Guard guard(bus().lock());
    m_idle = IdleLink();
}

// Hands out the next free 1 ms frame. If the first report comes at 10 ms it gets slot 10; one at
// 10.2 ms gets 11; one at 15 ms finds the link free since 12, records a gap of 3 ms and gets 15.
SimHid::Clock::time_point HidBootloader::reserveOutputSlot()
{
    if (!m_paced)
        return {};
    const auto now = SimHid::Clock::now();
    if (m_nextFrame < now) {
        // A default time point means no frame was handed out yet, so there is no earlier frame to
        // measure a pause from.
        if (m_nextFrame != SimHid::Clock::time_point()) {
            const double idleMs =
                std::chrono::duration<double, std::milli>(now - m_nextFrame).count();
            ++m_idle.gaps;
            m_idle.totalMs += idleMs;
            m_idle.longestMs = std::max(m_idle.longestMs, idleMs);
        }
        m_nextFrame = now;
    }
    const auto slot = m_nextFrame;
    m_nextFrame += kUsbFrame;
    return slot;
}

void HidBootloader::answer(quint8 code)
{
    QByteArray report(kAnswerSize, '\0');
    report[0] = static_cast<char>(code);
    send(report);
}

// Both the information answer and the one-code answers pass through here, so the length and delay
// faults apply to both.
void HidBootloader::send(const QByteArray& report)
{
    queueInput(report.left(m_faults.answerLength), m_faults.answerDelayMs);
}

bool HidBootloader::onOutputReport(const QByteArray& report)
{
    // Counted before any fault is applied: with failWriteAtReport = 2 the third report fails, and
    // a retry is number 3 and gets past that fault.
    const int index = m_reports++;
    if (index == m_faults.failWriteAtReport) {
        failWrite(QStringLiteral("The device does not respond."));
        return false;
    }
    // The write itself still succeeds for the host, but the report's command is not carried out.
    if (index == m_faults.unplugAtReport) {
        bus().unplug(shared_from_this());
        return true;
    }
    // Byte 0 is the report number; the bootloader's reports carry none.
    const quint8 command = byteAt(report, 1);
    if (m_faults.readErrorOn != 0 && command == m_faults.readErrorOn)
        setReadFailure(QStringLiteral("The device stopped answering (read error)."));
    const bool silentNow = m_faults.silentFromReport >= 0 && index >= m_faults.silentFromReport;
    const bool refusingNow = m_faults.refuseFromReport >= 0 && index >= m_faults.refuseFromReport;
    // Silence wins over refusal when both apply to a command.
    auto reply = [this, command, silentNow, refusingNow](quint8 code) {
        if (m_faults.silentOn == command || silentNow)
            return;
        answer(m_faults.refuseOn == command || refusingNow ? m_faults.refuseAnswer : code);
    };

    switch (command) {
    case CmdGetId: {
        ++m_getIds;
        // This answer bypasses reply(), so its silence comes from silentInfo or the report index,
        // not from silentOn.
        if (m_faults.silentInfo || silentNow)
            break;
        QByteArray out(kAnswerSize, '\0');
        out[0] = static_cast<char>(AnswerOk);
        out.replace(kRecordInAnswer, kAnswerSize - kRecordInAnswer,
                    m_record.left(kAnswerSize - kRecordInAnswer));
        send(out);
        break;
    }
    case CmdWrite:
    case CmdData: {
        ++m_dataReports;
        if (command == CmdWrite) {
            // The armed flag is used up by this write, so a further write report begins a first
            // pass again.
            m_secondPass = m_secondPassArmed;
            m_secondPassArmed = false;
            if (!m_secondPass)
                m_imageFirstPass = int(m_passes.size());
        }
        // The claimed length is capped by what arrived after the three leading bytes: in a 65-byte
        // report a length byte of 61 keeps 61 bytes, one of 255 keeps 62.
        const int length = qMin<int>(byteAt(report, 2), report.size() - 3);
        // Data arriving before any write report opens a pass too, since last() needs a non-empty
        // list.
        if (command == CmdWrite || m_passes.isEmpty())
            m_passes.append(QByteArray());
        m_passes.last().append(report.mid(3, length));
        // The first report of a pass is answered after the flash is erased;
        // in the second pass of a two-pass image every report is answered.
        if (command == CmdWrite || m_secondPass)
            reply(AnswerOk);
        break;
    }
    case CmdCheck:
        ++m_checks;
        // Repeats the silence and refusal conditions of reply(), so the flag is set only if the
        // host is answered with AnswerOk. Keep the two in step.
        m_checkedOk = m_faults.refuseOn != CmdCheck && m_faults.silentOn != CmdCheck &&
                      !refusingNow && !silentNow;
        reply(AnswerOk);
        break;
    case CmdStart:
        ++m_starts;
        // The start that closes a checked first pass is not answered (the host
        // does not listen) and arms the second pass; the one closing the
        // second pass, also an empty one, is answered.
        // A unit with an application to start leaves for it at the end of
        // the image, once the host has let go of it (an answer is read first).
        if (m_secondPass || m_secondPassArmed) {
            // Cleared before the faults are looked at: a refused start still ends the second pass,
            // and repeating it starts nothing until another check passes.
            m_secondPass = false;
            m_secondPassArmed = false;
            reply(AnswerOk);
            m_checkedOk = false;
            // A unit that refuses the start, or has stopped answering, starts nothing.
            if (m_faults.refuseOn == CmdStart || m_faults.silentOn == CmdStart || refusingNow ||
                silentNow)
                break;
            m_imageStarted = true;
            ++m_imagesStarted;
        } else if (m_checkedOk) {
            m_checkedOk = false;
            // A unit that can leave the bus ends its image here unless it takes two passes.
            // Otherwise write, check, start arms the second pass, and the next write, start
            // completes the image.
            if ((m_restart || m_faults.hangsAfterStart) && !m_twoPassImages) {
                m_imageStarted = true;
                ++m_imagesStarted;
            } else
                m_secondPassArmed = true;
        }
        break;
    // Other commands, CmdErase among them, are accepted without an answer but still advance the
    // report counter.
    default:
        break;
    }
    return true;
}

// --- application ----------------------------------------------------------------

HidApplication::HidApplication(const QString& serial, std::shared_ptr<HidBootloader> bootloader,
                               int rebootDelayMs, const QString& product)
    : SimHid::Device(SimHid::Identity{kMakerVid, kApplicationPid, product, serial,
                                      QStringLiteral("Korvelant"), 0x0100, 0}),
      m_bootloader(std::move(bootloader)), m_rebootDelayMs(rebootDelayMs)
{
}

// Setting the version is what switches the unit to the TUNEX protocol; 0 is a version like any
// other, as the field is an optional.
void HidApplication::setTunex(quint8 version, quint8 expectedGuard)
{
    Guard guard(bus().lock());
    m_tunexVersion = version;
    m_tunexGuard = expectedGuard;
}

void HidApplication::setSilent(bool silent)
{
    Guard guard(bus().lock());
    m_silent = silent;
}

void HidApplication::setAnswerLength(int bytes)
{
    Guard guard(bus().lock());
    m_answerLength = bytes;
}

void HidApplication::setCompanions(const QList<SimHid::DevicePtr>& companions)
{
    Guard guard(bus().lock());
    m_companions = companions;
}

void HidApplication::setVersionAfterUpdate(quint8 version)
{
    Guard guard(bus().lock());
    m_versionAfterUpdate = version;
}

std::shared_ptr<HidBootloader> HidApplication::bootloader() const
{
    return m_bootloader;
}

int HidApplication::restartCount() const
{
    Guard guard(bus().lock());
    return m_restarts;
}

void HidApplication::comeBack()
{
    ++m_restarts;
    // Both values must be set: a new version alone would otherwise turn a plain analyzer into a
    // TUNEX.
    if (m_tunexVersion && m_versionAfterUpdate)
        m_tunexVersion = m_versionAfterUpdate;
    bus().plug(shared_from_this(), m_rebootDelayMs);
}

int HidApplication::resetCount() const
{
    Guard guard(bus().lock());
    return m_resets;
}

int HidApplication::rejectedResets() const
{
    Guard guard(bus().lock());
    return m_rejected;
}

void HidApplication::armRestart()
{
    // The application owns its bootloader, so a strong pointer in the callback would keep both
    // alive for good. If the application is gone, the callback does nothing.
    const std::weak_ptr<SimHid::Device> self = shared_from_this();
    m_bootloader->setRestart([self] {
        if (const auto device = self.lock())
            static_cast<HidApplication&>(*device).comeBack();
    });
}

// Only arms the callback: neither device is plugged or unplugged here.
void HidApplication::waitInBootloader()
{
    armRestart();
}

void HidApplication::reboot()
{
    ++m_resets;
    // Its bootloader starts it again once an image is written.
    armRestart();
    bus().unplug(shared_from_this());
    // The bootloader enumerates in the socket the application left.
    m_bootloader->setPortPath(portPath());
    if (m_companions.isEmpty()) {
        bus().plug(m_bootloader, m_rebootDelayMs);
        return;
    }
    // One action plugs them all: an enumeration sees all of them or none.
    QList<SimHid::DevicePtr> arriving = m_companions;
    // Works on a copy, so the companions are still there for the next reboot.
    arriving.prepend(m_bootloader);
    SimHid::Bus* onBus = &bus();
    // The action holds the devices and the bus pointer but not this object, so the application may
    // be destroyed during the delay.
    bus().schedule(m_rebootDelayMs, [onBus, arriving] {
        for (const SimHid::DevicePtr& device : arriving)
            onBus->plug(device);
    });
}

bool HidApplication::onOutputReport(const QByteArray& report)
{
    // The host's write succeeds, yet no reset is counted and no answer queued.
    if (m_silent)
        return true;
    const quint8 reportId = byteAt(report, 0);
    if (!m_tunexVersion) {
        if (reportId == 1 && report.mid(1, 5) == "RESET")
            reboot();
        return true;
    }
    const quint8 command = byteAt(report, 1);
    if (reportId == 0 && command == CmdGetId) {
        QByteArray out(kAnswerSize, '\0');
        out[2] = static_cast<char>(*m_tunexVersion);
        // The version sits at byte 2, so a cut to 2 bytes or fewer drops it.
        queueInput(out.left(m_answerLength));
    } else if (reportId == 0 && command == 0x09) {
        // For a guard of 0x5A the next byte must be 0xA5. The cast is needed because ~ works on
        // int and would give a negative number no byte equals. A report cut after the command is
        // rejected, as its missing bytes read as 0 and 0.
        if (byteAt(report, 2) == m_tunexGuard && byteAt(report, 3) == quint8(~m_tunexGuard))
            reboot();
        else
            ++m_rejected;
    }
    return true;
}

} // namespace SimBoot
