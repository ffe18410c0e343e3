#pragma once

// The maker's HID devices as the updaters meet them: the analyzer's
// application (0x0483:0xA1DE) that reboots into its bootloader on a reset
// report, the TUNEX application with its own guarded reset and version answer,
// and the bootloader (0x0483:0xA1DA) with its 64-byte information answer and
// the write, data, check and start reports. Written from the report protocol
// alone; every payload byte the bootloader accepts is kept for comparison.

#include "simhid.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace SimBoot {

// Codes of the report protocol (first byte after the report number; first
// byte of an answer).
enum HidCommand : quint8 {
    CmdGetId = 1,
    CmdErase = 2,
    CmdWrite = 3,
    CmdData = 4,
    CmdCheck = 5,
    CmdStart = 6,
    AnswerOk = 7,
    AnswerError = 8,
};

constexpr quint16 kMakerVid = 0x0483;
constexpr quint16 kApplicationPid = 0xA1DE;
constexpr quint16 kBootloaderPid = 0xA1DA;

// A 68-byte information record, little-endian, as a device stores it.
struct InfoRecord
{
    quint32 magic = 0;
    quint32 devtype = 0;
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;
    quint32 sn = 0;
    quint32 rev = 0;
    QByteArray date; // up to 20 bytes
    QByteArray time; // up to 20 bytes
    QByteArray bytes() const;
};

// Ways the bootloader can misbehave, all off by default.
struct HidFaults
{
    quint8 silentOn = 0;               // this command gets no answer at all
    quint8 refuseOn = 0;               // this command is answered with AnswerError
    quint8 refuseAnswer = AnswerError; // the code used for a refusal
    int answerDelayMs = 0;             // every answer becomes readable this late
    int failWriteAtReport = -1;        // hid_write of the n-th output report (0-based) fails
    int unplugAtReport = -1;           // the device leaves the bus on the n-th output report
    bool silentInfo = false;           // the information request gets no answer
    int answerLength = 64;             // every answer is cut to this many bytes (short reports)
    quint8 readErrorOn = 0;            // after this command every read fails
    int silentFromReport = -1;         // from the n-th output report (0-based) on, no answers
    int refuseFromReport = -1;         // from the n-th output report on, every answer a refusal
    // The new firmware never comes up: the start that ends an image takes the
    // bootloader off the bus, and nothing comes back.
    bool hangsAfterStart = false;
};

class HidBootloader : public SimHid::Device
{
public:
    HidBootloader(const QString& serial, const InfoRecord& record,
                  const QString& product = QStringLiteral("Bootloader"));

    void setFaults(const HidFaults& faults);
    // How its application comes back once an image is written and started:
    // when the host closes its handle after the start that ends the image,
    // the bootloader leaves the bus and calls this (under the bus lock). Without one, as for a unit only ever
    // met in its bootloader, the bootloader stays. HidApplication and
    // PxKadeDevice set it when they leave for this bootloader.
    void setRestart(std::function<void()> startApplication);
    // The images this unit takes are written in two passes: the start that
    // closes the checked first pass starts no application (the default
    // takes it for the end of a one-pass image).
    void setTwoPassImages(bool twoPasses);
    // One output report per USB frame (1 ms), as a full-speed interrupt
    // endpoint takes them: hid_write blocks until the device's next frame.
    void setPaced(bool paced);

    // Payload bytes of every write pass, in the order received. A pass starts
    // with a write report.
    QList<QByteArray> passes() const;
    QByteArray payload() const; // all passes joined
    // The image the unit holds: the passes since the last first pass began
    // (one pass, or a first pass and its second one), joined.
    QByteArray image() const;
    // Times a written image was started: the start that ends an image, also
    // when the new firmware then never comes up.
    int imagesStarted() const;
    int checkCount() const;
    int startCount() const;
    int getIdCount() const; // information requests (the PX-Kade keep-alive is one)
    int dataReportCount() const;

    // While paced: the frames the link sat idle because the host came late
    // with its next report (a pause before the first report included).
    struct IdleLink
    {
        int gaps = 0;
        double totalMs = 0;
        double longestMs = 0;
    };
    IdleLink idleLink() const;
    void clearIdleLink();

protected:
    bool onOutputReport(const QByteArray& report) override;
    // One output report per USB frame when paced.
    SimHid::Clock::time_point reserveOutputSlot() override;
    void onOpened() override;
    void onClosed() override;
    void onAttached() override;

private:
    void answer(quint8 code);
    void send(const QByteArray& report);
    // The written image starts: the bootloader leaves the bus.
    void startApplication();

    std::function<void()> m_restart;
    bool m_twoPassImages = false;
    bool m_imageStarted = false; // leaves for its application when the host closes it
    QByteArray m_record;
    HidFaults m_faults;
    bool m_paced = false;
    SimHid::Clock::time_point m_nextFrame{};
    IdleLink m_idle;
    QList<QByteArray> m_passes;
    bool m_checkedOk = false; // the last check passed
    // A start that closes a checked first pass arms the second pass; the next
    // write report begins it. Any later write report begins a first pass
    // again, so an interrupted second pass does not outlive a new update.
    bool m_secondPassArmed = false;
    bool m_secondPass = false; // the pass running is a second pass: every report answered
    int m_reports = 0;
    int m_imageFirstPass = 0; // index in m_passes of the pass that began the image held
    int m_imagesStarted = 0;
    int m_checks = 0;
    int m_starts = 0;
    int m_getIds = 0;
    int m_dataReports = 0;
};

// Application firmware of a HID analyzer. It reboots into `bootloader` on the
// reset report: it leaves the bus at once and the bootloader appears
// `rebootDelayMs` later.
class HidApplication : public SimHid::Device
{
public:
    HidApplication(const QString& serial, std::shared_ptr<HidBootloader> bootloader,
                   int rebootDelayMs, const QString& product = QStringLiteral("Analyzer"));

    // Makes this a TUNEX: it answers the information request with `version`
    // at answer byte 2 and reboots only on 0x09 <guard> <~guard>.
    void setTunex(quint8 version, quint8 expectedGuard);
    void setSilent(bool silent); // ignores everything (a hung application)
    // The TUNEX's version answer is cut to this many bytes (64 by default).
    void setAnswerLength(int bytes);
    // Devices that appear together with the bootloader, at the same moment:
    // other units that happened to start their bootloader too.
    void setCompanions(const QList<SimHid::DevicePtr>& companions);
    // The TUNEX version byte its new firmware reports once an update has
    // started it (unchanged by default).
    void setVersionAfterUpdate(quint8 version);
    // The unit is met in its bootloader (left there by an update that did not
    // finish): the application is off the bus, and the bootloader starts it
    // again once an image is written.
    void waitInBootloader();

    int resetCount() const;
    int restartCount() const; // times it came back after an update
    std::shared_ptr<HidBootloader> bootloader() const;
    int rejectedResets() const; // TUNEX resets with a wrong guard

protected:
    bool onOutputReport(const QByteArray& report) override;

private:
    void reboot();
    // Lets the bootloader start this application again after a write.
    void armRestart();
    void comeBack();

    std::shared_ptr<HidBootloader> m_bootloader;
    std::optional<quint8> m_versionAfterUpdate;
    int m_restarts = 0;
    QList<SimHid::DevicePtr> m_companions;
    int m_rebootDelayMs;
    std::optional<quint8> m_tunexVersion;
    quint8 m_tunexGuard = 0;
    bool m_silent = false;
    int m_answerLength = 64;
    int m_resets = 0;
    int m_rejected = 0;
};

} // namespace SimBoot
