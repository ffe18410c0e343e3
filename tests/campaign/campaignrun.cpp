#include "campaignrun.h"

#include <algorithm>

#include "cli/devicecatalog.h"
#include "cli/devicejob.h"
#include "cli/exitstatus.h"
#include "core/firmwareimage.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "pxkadedevice.h"
#include "simftdi.h"
#include "simhid.h"
#include "simports.h"
#include "testimages.h"
#include "updater/devicesettings.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <memory>

namespace Campaign {

namespace {

constexpr int kNormalRebootDelayMs = 100;
// An answer this late is inside every wait of every protocol.
constexpr int kLateInsideMs = 50;
// An answer later than a wait of `waitMs`. A wait made of many short polls
// lasts longer than their sum on a loaded machine, so well beyond it: an
// answer that still arrives inside the wait is (rightly) taken, and a unit
// answering every block that late makes a long but sound update.
int beyondWaitMs(int waitMs)
{
    return waitMs + waitMs / 4 + 300;
}
// Slack for a shared, sanitized machine on top of what the protocol allows.
constexpr int kBoundMarginMs = 5000;
// The serial probe of a port the tool is named: about 1.5 s, twice at most.
constexpr int kProbeMs = 3000;
// Nothing listens here: the tool's service is never reached.
const char kClosedService[] = "http://127.0.0.1:9/";

bool isHid(Kind kind)
{
    return kind == Kind::HidOnePass || kind == Kind::HidTwoPass || kind == Kind::Tunex ||
           kind == Kind::PxKade;
}

int hidAnswerWaitMs(const UpdaterTimings& waits)
{
    return waits.hid.answerAttempts * waits.hid.answerReadTimeoutMs;
}

int hidBootSearchMs(const UpdaterTimings& waits)
{
    return waits.hid.bootSearchAttempts * waits.hid.bootSearchIntervalMs;
}

int nx260AnswerWaitMs(const UpdaterTimings& waits)
{
    return waits.nx260.answerAttempts * NX260FirmwareUpdater::kAnswerPollMs;
}

int nx40AckWaitMs(const UpdaterTimings& waits)
{
    return waits.nx40.ackAttempts * NX40VORNFirmwareUpdater::kAckPollMs;
}

const DrawnFault* find(const RunPlan& plan, Fault fault)
{
    for (const DrawnFault& drawn : plan.faults) {
        if (drawn.fault == fault)
            return &drawn;
    }
    return nullptr;
}

// How late the bootloader of a HID unit appears after its reset.
int rebootDelayMs(const RunPlan& plan, const UpdaterTimings& waits)
{
    if (plan.has(Fault::SlowResetInside))
        return hidBootSearchMs(waits) / 2;
    if (plan.has(Fault::SlowResetOutside))
        return hidBootSearchMs(waits) + 600;
    return kNormalRebootDelayMs;
}

// The image of the run: sound, or (a refused image) with a broken CRC or
// meant for another model.
QByteArray imageOf(const RunPlan& plan, quint32 magic, const QByteArray& payload)
{
    const bool twoPass = plan.kind == Kind::HidTwoPass;
    QByteArray image = TestImages::makeImage(magic, payload, !twoPass, twoPass ? 96 : 0);
    if (const DrawnFault* refused = find(plan, Fault::RefusedImage)) {
        if (refused->k % 2 == 0) {
            image[image.size() / 2] = char(image.at(image.size() / 2) ^ 0x5A);
        } else {
            const quint32 other =
                magic == ModelMagic::NX40VORN ? ModelMagic::TUNEX : ModelMagic::NX40VORN;
            image = TestImages::makeImage(other, payload, !twoPass, twoPass ? 96 : 0);
        }
    }
    return image;
}

// Lets the simulated HID bus act on what is due (a delayed plug) while
// nothing else calls it.
void settleHidBus(int ms)
{
    QThread::msleep(ulong(ms));
    SimHid::Bus::instance().runDueActions();
}

// --- the units -----------------------------------------------------------------

// A simulated unit of one kind: built with the run's faults, found as the
// tool finds it, read back after an update, and revived for the recovery run.
class Unit
{
public:
    virtual ~Unit() = default;
    virtual quint32 magic() const = 0;
    virtual DeviceCatalog::Resolution resolve() = 0;
    // What it holds now, against the counts taken before the update.
    virtual Attempt observe(const QByteArray& payload) const = 0;
    virtual void noteBefore() = 0;
    // How `fermlink-cli update` names the unit, and the simulated platform
    // its process needs to find it; empty for a unit that lives inside the
    // tool's process (the HID units), which the tool cannot be handed.
    virtual QStringList toolDevice() const { return {}; }
    virtual QJsonObject toolPlatform() const { return {}; }
    // The faults gone; a unit that left the bus or the line is back, as after
    // being plugged in again (met in its bootloader where its firmware does not run).
    virtual void revive() = 0;
};

class HidUnit : public Unit
{
public:
    HidUnit(const RunPlan& plan, const UpdaterTimings& waits) : m_plan(plan)
    {
        m_magic = plan.kind == Kind::Tunex    ? ModelMagic::TUNEX
                  : plan.kind == Kind::PxKade ? ModelMagic::HIDKADE
                                              : ModelMagic::NX65BLE;
        const QString serial = plan.kind == Kind::Tunex    ? QStringLiteral("500112345")
                               : plan.kind == Kind::PxKade ? QStringLiteral("205154321")
                                                           : QStringLiteral("155012345");
        SimBoot::InfoRecord record;
        record.magic = m_magic;
        record.major = 1;
        record.minor = 7;
        record.sn = 12345;
        record.rev = 3;
        m_bootloader = std::make_shared<SimBoot::HidBootloader>(
            serial, record,
            plan.kind == Kind::PxKade ? QStringLiteral("PX-Kade Bootloader")
                                      : QStringLiteral("Bootloader"));
        m_bootloader->setTwoPassImages(plan.kind == Kind::HidTwoPass);
        m_bootloader->setPaced(plan.paced);
        m_bootloader->setFaults(faultsOf(plan, waits));
        m_rebootDelayMs = rebootDelayMs(plan, waits);

        if (plan.kind == Kind::PxKade) {
            if (plan.has(Fault::NoReset))
                setPxKadeGuard(quint8(~DeviceSettings::kDefaultPxKadeBootGuard));
            m_kade = std::make_unique<SimBoot::PxKadeDevice>(
                serial, m_bootloader, DeviceSettings::kDefaultPxKadeBootGuard, m_rebootDelayMs);
            m_kade->setPaced(plan.paced);
            m_kade->start();
            return;
        }
        m_application =
            std::make_shared<SimBoot::HidApplication>(serial, m_bootloader, m_rebootDelayMs);
        if (plan.kind == Kind::Tunex)
            m_application->setTunex(123, DeviceSettings::kDefaultTunexResetGuard);
        m_application->setSilent(plan.has(Fault::NoReset));
        if (plan.inBootloader) {
            m_application->waitInBootloader();
            SimHid::Bus::instance().plug(m_bootloader);
        } else {
            SimHid::Bus::instance().plug(m_application);
        }
    }

    ~HidUnit() override
    {
        SimHid::Bus::instance().reset();
        SimPorts::clear();
    }

    quint32 magic() const override { return m_magic; }

    DeviceCatalog::Resolution resolve() override
    {
        // The only unit attached: the tool's "1".
        return DeviceCatalog::resolve(QStringLiteral("1"));
    }

    void noteBefore() override
    {
        m_startsBefore = m_bootloader->imagesStarted();
        m_restartsBefore = restarts();
    }

    Attempt observe(const QByteArray& payload) const override
    {
        Attempt seen;
        seen.holds = m_bootloader->image() == payload;
        seen.started = m_bootloader->imagesStarted() > m_startsBefore;
        seen.cameBack = restarts() > m_restartsBefore;
        return seen;
    }

    void revive() override
    {
        m_bootloader->setFaults(SimBoot::HidFaults());
        if (m_application)
            m_application->setSilent(false);
        setPxKadeGuard(DeviceSettings::kDefaultPxKadeBootGuard);
        if (!SimHid::Bus::instance().devices().isEmpty() || !SimPorts::ports().isEmpty())
            return;
        // A bootloader on its way (a slow reset) arrives first.
        settleHidBus(m_rebootDelayMs + 200);
        if (!SimHid::Bus::instance().devices().isEmpty())
            return;
        // Plugged in again, it runs its bootloader: the image there is not
        // complete, or it does not run.
        SimHid::Bus::instance().plug(m_bootloader);
    }

private:
    static SimBoot::HidFaults faultsOf(const RunPlan& plan, const UpdaterTimings& waits)
    {
        SimBoot::HidFaults faults;
        for (const DrawnFault& drawn : plan.faults) {
            switch (drawn.fault) {
            case Fault::CheckRefused:
                faults.refuseOn = SimBoot::CmdCheck;
                break;
            case Fault::CheckSilent:
                faults.silentOn = SimBoot::CmdCheck;
                break;
            case Fault::StopAfterK:
                faults.silentFromReport = drawn.k;
                break;
            case Fault::ErrorAfterK:
                faults.refuseFromReport = drawn.k;
                break;
            case Fault::ShortAnswers:
                // Below the answer code, or through the information record.
                faults.answerLength = drawn.variant == 0 ? 1 + drawn.k % 8 : 40;
                break;
            case Fault::Garbled:
                faults.refuseFromReport = drawn.k;
                faults.refuseAnswer = drawn.variant == 0 ? 0x00 : 0x5A;
                break;
            case Fault::LateInside:
                faults.answerDelayMs = kLateInsideMs;
                break;
            case Fault::LateOutside:
                faults.answerDelayMs =
                    beyondWaitMs(qMax(hidAnswerWaitMs(waits), waits.hid.infoAnswerWaitMs));
                break;
            case Fault::WriteFails:
                faults.failWriteAtReport = drawn.k;
                break;
            case Fault::Unplug:
                faults.unplugAtReport = drawn.k;
                break;
            case Fault::NoRestart:
                faults.hangsAfterStart = true;
                break;
            default:
                break;
            }
        }
        return faults;
    }

    // The PX-Kade's boot command carries a guard byte from the tool's device
    // settings; a unit that expects another ignores the command.
    static void setPxKadeGuard(quint8 guard)
    {
        QSettings settings(QStringLiteral("sets.ini"), QSettings::IniFormat);
        if (guard == DeviceSettings::kDefaultPxKadeBootGuard)
            settings.remove(QStringLiteral("devices/pxKadeBootGuard"));
        else
            settings.setValue(QStringLiteral("devices/pxKadeBootGuard"), int(guard));
    }

    int restarts() const { return m_kade ? m_kade->restartCount() : m_application->restartCount(); }

    RunPlan m_plan;
    quint32 m_magic = 0;
    int m_rebootDelayMs = kNormalRebootDelayMs;
    std::shared_ptr<SimBoot::HidBootloader> m_bootloader;
    std::shared_ptr<SimBoot::HidApplication> m_application;
    std::unique_ptr<SimBoot::PxKadeDevice> m_kade;
    int m_startsBefore = 0;
    int m_restartsBefore = 0;
};

class Nx260Unit : public Unit
{
public:
    Nx260Unit(const RunPlan& plan, const UpdaterTimings& waits)
    {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::INTERNALNX260Z;
        record.major = 3;
        record.minor = 1;
        record.sn = 260077;
        record.rev = 2;
        m_device = std::make_unique<SimBoot::Nx260Device>(record.bytes());
        m_device->setFaults(faultsOf(plan, waits));
        m_device->setPaced(plan.paced);
        if (plan.inBootloader)
            m_device->enterBootloader();
        m_device->start();
        // A "COM<n>" name of its own beside other campaign runs.
        for (m_com = 200 + int(QCoreApplication::applicationPid() % 700); QFile::exists(linkPath());
             ++m_com) {
        }
        m_device->addLink(linkPath());
        const QString name = QStringLiteral("COM%1").arg(m_com);
        SimFtdi::setConverters({{"Korvelant NX-260 ORBIT", "FT0260", m_com, true}});
        SimPorts::addPort(
            SimPorts::entry(name, QString(), QStringLiteral("FT0260"), 0x0403, 0x6001));
    }

    ~Nx260Unit() override
    {
        m_device.reset();
        QFile::remove(linkPath());
        SimFtdi::clear();
        SimPorts::clear();
    }

    quint32 magic() const override { return ModelMagic::NX260Z; }

    QStringList toolDevice() const override
    {
        return {QStringLiteral("--port"), QStringLiteral("COM%1").arg(m_com)};
    }

    QJsonObject toolPlatform() const override
    {
        const QJsonObject port{{"name", QStringLiteral("COM%1").arg(m_com)},
                               {"serial", "FT0260"},
                               {"vid", "0x0403"},
                               {"pid", "0x6001"}};
        const QJsonObject converter{{"description", "Korvelant NX-260 ORBIT"}, {"comPort", m_com}};
        return {{"ports", QJsonArray{port}}, {"ftdi", QJsonArray{converter}}};
    }

    DeviceCatalog::Resolution resolve() override
    {
        return DeviceCatalog::resolvePort(QStringLiteral("COM%1").arg(m_com));
    }

    void noteBefore() override {}

    Attempt observe(const QByteArray& payload) const override
    {
        Attempt seen;
        seen.watched = false;
        seen.holds = m_device->image() == payload && m_device->imageComplete();
        return seen;
    }

    void revive() override
    {
        m_device->setFaults(SimBoot::Nx260Device::Faults());
        if (m_device->isPlugged())
            return;
        m_device->replug();
        QFile::remove(linkPath());
        m_device->addLink(linkPath());
    }

private:
    QString linkPath() const { return QStringLiteral("/dev/COM%1").arg(m_com); }

    static SimBoot::Nx260Device::Faults faultsOf(const RunPlan& plan, const UpdaterTimings& waits)
    {
        using Nx = SimBoot::Nx260Device;
        Nx::Faults faults;
        // The return code of the short last block: the unit's verdict on the image.
        const int lastAnswer = plan.payloadBytes / Nx::kBlockSize + 1;
        static const QByteArray kNoise[] = {"\r\n", QByteArray(1, '\0'), "\xff\xfe\xfd", "junk"};
        for (const DrawnFault& drawn : plan.faults) {
            switch (drawn.fault) {
            case Fault::CheckRefused:
                faults.fault = Nx::Fault::Code;
                faults.atAnswer = lastAnswer;
                faults.code = 1;
                break;
            case Fault::CheckSilent:
                faults.fault = Nx::Fault::Silent;
                faults.atAnswer = lastAnswer;
                break;
            case Fault::StopAfterK:
                faults.fault = Nx::Fault::Silent;
                faults.atAnswer = drawn.k;
                break;
            case Fault::ErrorAfterK:
                faults.fault = Nx::Fault::Code;
                faults.atAnswer = drawn.k;
                faults.code = quint8(1 + drawn.k % 5);
                break;
            case Fault::Garbled:
                if (drawn.variant == 1) {
                    faults.infoExtra = QByteArray("\xff\x00", 2);
                } else {
                    faults.fault = Nx::Fault::OverLong;
                    faults.atAnswer = drawn.k;
                    faults.code = drawn.variant == 0 ? 0x33 : 0x00;
                }
                break;
            case Fault::ShortAnswers:
                faults.infoLength = drawn.variant == 0 ? 40 : 67;
                break;
            case Fault::Noise:
                faults.infoExtra = kNoise[drawn.variant % 4];
                break;
            case Fault::LateInside:
                faults.answerDelayMs = kLateInsideMs;
                break;
            case Fault::LateOutside:
                faults.answerDelayMs = beyondWaitMs(nx260AnswerWaitMs(waits));
                break;
            case Fault::NoReset:
                faults.silentApplication = true;
                break;
            case Fault::Unplug:
                if (drawn.variant == 1) {
                    faults.unplugOnInfo = true;
                } else {
                    faults.fault = Nx::Fault::Unplug;
                    faults.atAnswer = drawn.k;
                }
                break;
            default:
                break;
            }
        }
        return faults;
    }

    std::unique_ptr<SimBoot::Nx260Device> m_device;
    int m_com = 0;
};

class Nx40Unit : public Unit
{
public:
    Nx40Unit(const RunPlan& plan, const UpdaterTimings& waits)
    {
        const bool deckHand = plan.kind == Kind::DeckHand;
        m_magic = deckHand ? ModelMagic::DECKHAND_TURNLINK : ModelMagic::NX40VORN;
        m_device = std::make_unique<SimBoot::Nx40Device>(
            SimSerial::Nx40Bootloader::Info::sample(m_magic),
            deckHand ? SimSerial::kDeckHandAppBaud : SimSerial::kVornAppBaud,
            deckHand ? QByteArray("DeckHand_Turnlink") : QByteArray("NX-40 VORN"));
        applyFaults(plan, waits);
        m_device->setPaced(plan.paced);
        if (plan.inBootloader)
            m_device->enterBootloader();
        m_device->start();
    }

    ~Nx40Unit() override { SimPorts::clear(); }

    quint32 magic() const override { return m_magic; }

    DeviceCatalog::Resolution resolve() override
    {
        return DeviceCatalog::resolvePort(m_device->portName());
    }

    QStringList toolDevice() const override
    {
        return {QStringLiteral("--port"), m_device->portName()};
    }

    void noteBefore() override
    {
        m_startsBefore = m_device->imagesStarted();
        m_restartsBefore = m_device->restartCount();
    }

    Attempt observe(const QByteArray& payload) const override
    {
        Attempt seen;
        seen.holds = m_device->payload() == payload;
        seen.started = m_device->imagesStarted() > m_startsBefore;
        // An application that ignores every command has not come back in
        // any way a host can tell: running, but as mute as a hung one.
        seen.cameBack = m_device->restartCount() > m_restartsBefore && !m_muteApplication;
        return seen;
    }

    void revive() override
    {
        const bool hung = m_device->imagesStarted() > m_device->restartCount();
        m_device->setFaults(SimBoot::Nx40Device::Faults());
        m_muteApplication = false;
        m_device->setInfoLength(SimSerial::Nx40Bootloader::kInfoFrameLength);
        m_device->setInfoCrcWrong(false);
        if (!m_device->isPlugged())
            m_device->replug();
        // New firmware that never came up: the unit is brought up in its bootloader.
        if (hung && !m_device->inBootloader())
            m_device->enterBootloader();
    }

private:
    void applyFaults(const RunPlan& plan, const UpdaterTimings& waits)
    {
        using Nx = SimBoot::Nx40Device;
        Nx::Faults faults;
        static const Nx::Fault kGarbled[] = {Nx::Fault::BadCrc, Nx::Fault::Garbage,
                                             Nx::Fault::OverLong};
        static const Nx::Fault kNoise[] = {Nx::Fault::NoiseBefore, Nx::Fault::NoiseAfter,
                                           Nx::Fault::BadCrcThenGood, Nx::Fault::Split};
        for (const DrawnFault& drawn : plan.faults) {
            switch (drawn.fault) {
            case Fault::CheckRefused:
                faults.refuseStart = true;
                break;
            case Fault::CheckSilent:
                faults.startFault = Nx::Fault::Silent;
                break;
            case Fault::StopAfterK:
                faults.fault = Nx::Fault::Silent;
                faults.atFrame = drawn.k;
                break;
            case Fault::ErrorAfterK:
                faults.fault = Nx::Fault::Refuse;
                faults.atFrame = drawn.k;
                break;
            case Fault::ShortAnswers:
                if (drawn.variant == 1) {
                    m_device->setInfoLength(63);
                } else {
                    faults.fault = Nx::Fault::Short;
                    faults.atFrame = drawn.k;
                }
                break;
            case Fault::Garbled:
                faults.fault = kGarbled[drawn.variant % 3];
                faults.atFrame = drawn.k;
                break;
            case Fault::Noise:
                faults.fault = kNoise[drawn.variant % 4];
                faults.atFrame = drawn.k;
                break;
            case Fault::LateInside:
                faults.ackDelayMs = kLateInsideMs;
                break;
            case Fault::LateOutside:
                faults.ackDelayMs = beyondWaitMs(nx40AckWaitMs(waits));
                break;
            case Fault::NoReset:
                faults.silentApplication = true;
                m_muteApplication = true;
                break;
            case Fault::Unplug:
                faults.fault = Nx::Fault::Unplug;
                faults.atFrame = drawn.k;
                break;
            case Fault::NoRestart:
                faults.hangsAfterStart = true;
                break;
            default:
                break;
            }
        }
        m_device->setFaults(faults);
    }

    quint32 m_magic = 0;
    bool m_muteApplication = false; // its application ignores every command
    std::unique_ptr<SimBoot::Nx40Device> m_device;
    int m_startsBefore = 0;
    int m_restartsBefore = 0;
};

std::unique_ptr<Unit> makeUnit(const RunPlan& plan, const UpdaterTimings& waits)
{
    switch (plan.kind) {
    case Kind::Nx260:
        return std::make_unique<Nx260Unit>(plan, waits);
    case Kind::Nx40Vorn:
    case Kind::DeckHand:
        return std::make_unique<Nx40Unit>(plan, waits);
    default:
        break;
    }
    return std::make_unique<HidUnit>(plan, waits);
}

// --- one update ------------------------------------------------------------------

void observeInto(Attempt& attempt, const Unit& unit, const QByteArray& payload)
{
    const Attempt seen = unit.observe(payload);
    attempt.holds = seen.holds;
    attempt.started = seen.started;
    attempt.cameBack = seen.cameBack;
    attempt.watched = seen.watched;
}

// `fermlink-cli update DEVICE --file F --yes` itself, as a child process with
// the protocols' real waits (the tool has no way to shorten them).
Attempt updateThroughTheTool(Unit& unit, const QString& imageFile, const QByteArray& payload,
                             int boundMs)
{
    Attempt attempt;
    unit.noteBefore();
    const QString platformFile = QDir::current().filePath(QStringLiteral("platform.json"));
    QFile platform(platformFile);
    if (platform.open(QIODevice::WriteOnly))
        platform.write(QJsonDocument(unit.toolPlatform()).toJson());
    platform.close();
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERMLINK_SIM_CONFIG"), platformFile);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    tool.setProcessEnvironment(environment);
    tool.setProgram(QString::fromLatin1(FERMLINK_CLI_SIM_PATH));
    tool.setArguments(QStringList{QStringLiteral("update")} + unit.toolDevice() +
                      QStringList{QStringLiteral("--file"), imageFile, QStringLiteral("--yes")});
    QElapsedTimer clock;
    clock.start();
    tool.start();
    attempt.ended = tool.waitForFinished(boundMs);
    attempt.elapsedMs = clock.elapsed();
    if (!attempt.ended) {
        tool.kill();
        tool.waitForFinished();
        return attempt;
    }
    attempt.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    attempt.error = QString::fromUtf8(tool.readAllStandardError()).simplified();
    attempt.throughTheTool = true;
    observeInto(attempt, unit, payload);
    return attempt;
}

// Finds the unit and updates it as `fermlink-cli update DEVICE --file F --yes`
// does, waiting at most `boundMs`: through the tool itself where the real
// waits are kept and the tool can reach the unit, else in this process with
// the tool's own device resolution and job.
Attempt update(Unit& unit, const QString& imageFile, const QByteArray& payload,
               const UpdaterTimings& waits, int boundMs, bool realWaits)
{
    if (realWaits && !unit.toolDevice().isEmpty())
        return updateThroughTheTool(unit, imageFile, payload, boundMs);
    Attempt attempt;
    unit.noteBefore();
    QElapsedTimer clock;
    clock.start();
    const DeviceCatalog::Resolution resolution = unit.resolve();
    if (!resolution.device) {
        attempt.status = ExitStatus::NoSuchDevice;
        attempt.error = resolution.error;
    } else {
        DeviceJob::Image image;
        image.file = imageFile;
        DeviceJob job(*resolution.device, image);
        job.session().setUpdaterTimings(waits);
        QEventLoop loop;
        QObject::connect(&job, &DeviceJob::ended, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax(0, boundMs - int(clock.elapsed())), &loop, &QEventLoop::quit);
        if (job.start(UpdateSession::Operation::Update))
            loop.exec();
        attempt.ended = job.hasEnded();
        if (!attempt.ended) {
            // A hang: the session cannot be taken down cleanly while it
            // waits on the unit; the caller reports and leaves.
            attempt.elapsedMs = clock.elapsed();
            return attempt;
        }
        attempt.status = DeviceJob::statusOf(job.result());
        attempt.error = job.result().errorText.simplified();
    }
    attempt.elapsedMs = clock.elapsed();
    observeInto(attempt, unit, payload);
    return attempt;
}

// The unit shows the image in place: held, started and back (where the kind
// can show its start and return at all).
bool updated(const Attempt& attempt)
{
    return attempt.holds && (!attempt.watched || (attempt.started && attempt.cameBack));
}

bool strikesBeforeCheck(const RunPlan& plan, const DrawnFault& drawn)
{
    switch (drawn.fault) {
    case Fault::NoReset:
    case Fault::SlowResetOutside:
        return true;
    case Fault::LateOutside:
        // The serial units are late with the write's return codes and
        // acknowledgements only; a HID bootloader with its information too.
        return isHid(plan.kind);
    case Fault::ShortAnswers:
        // The NX-40's first form cuts a data frame's acknowledgement.
        return (plan.kind != Kind::Nx40Vorn && plan.kind != Kind::DeckHand) || drawn.variant == 1;
    case Fault::Noise:
        // Around the NX-260's information record; around an NX-40's acknowledgement.
        return plan.kind == Kind::Nx260;
    case Fault::Garbled:
        return isHid(plan.kind) ? drawn.k <= 1 : plan.kind == Kind::Nx260 && drawn.variant == 1;
    case Fault::Unplug:
        return isHid(plan.kind) ? drawn.k <= 1 : plan.kind == Kind::Nx260 && drawn.variant == 1;
    case Fault::StopAfterK:
    case Fault::ErrorAfterK:
    case Fault::WriteFails:
        // The bootloader's first reports are its information requests.
        return isHid(plan.kind) && drawn.k <= 1;
    default:
        return false;
    }
}

// A unit whose start cannot be watched shows a write went through only by
// its answers; where a fault took them away or made them unreadable (the
// last return code garbled, lost, cut or late), a failure is the only
// honest report. A success over a unit without the image stays a violation.
bool answersSpoiled(const RunPlan& plan, const Attempt& run)
{
    if (run.watched)
        return false;
    return std::any_of(plan.faults.cbegin(), plan.faults.cend(), [](const DrawnFault& drawn) {
        switch (drawn.fault) {
        case Fault::CheckSilent:
        case Fault::StopAfterK:
        case Fault::ErrorAfterK:
        case Fault::ShortAnswers:
        case Fault::Garbled:
        case Fault::Noise:
        case Fault::LateOutside:
        case Fault::Unplug:
            return true;
        default:
            return false;
        }
    });
}

} // namespace

QStringList judge(const RunPlan& plan, const Attempt& run, int bound)
{
    QStringList violations;
    const auto violation = [&violations](const QString& text) { violations << text; };
    if (!run.ended) {
        violation(QStringLiteral("hang: no end within the bound of %1 ms").arg(bound));
        return violations;
    }
    if (run.elapsedMs > bound)
        violation(
            QStringLiteral("took %1 ms, beyond the bound of %2 ms").arg(run.elapsedMs).arg(bound));
    const bool inPlace = updated(run);
    if (run.status == ExitStatus::Success && !inPlace)
        violation(QStringLiteral("false success: exit 0 but the unit %1").arg(run.text()));
    if (run.status != ExitStatus::Success && inPlace && !answersSpoiled(plan, run))
        violation(QStringLiteral("updated unit reported as a failure (exit %1)").arg(run.status));
    if (run.status == ExitStatus::NotReturned && !(run.holds && run.started && !run.cameBack))
        violation(QStringLiteral("exit 7 but the unit %1").arg(run.text()));

    const bool refusedImage = plan.has(Fault::RefusedImage);
    bool tolerable = true;
    bool earlyFault = false;
    for (const DrawnFault& drawn : plan.faults) {
        tolerable = tolerable && isTolerated(drawn.fault);
        earlyFault =
            earlyFault || (drawn.fault != Fault::RefusedImage && strikesBeforeCheck(plan, drawn));
    }
    if (run.status == ExitStatus::ImageRefused && !refusedImage)
        violation(QStringLiteral("a fault of the unit or the link reported as a refused image"));
    if (refusedImage && !earlyFault && run.status != ExitStatus::ImageRefused)
        violation(QStringLiteral("a refused image reported as exit %1").arg(run.status));
    if (tolerable && run.status != ExitStatus::Success)
        violation(QStringLiteral("faults within the protocol's tolerances failed the run (exit %1)")
                      .arg(run.status));
    return violations;
}

QString Attempt::text() const
{
    if (!ended)
        return QStringLiteral("still running after %1 ms").arg(elapsedMs);
    QString text = QStringLiteral("%1exit %2 in %3 ms; unit: %4")
                       .arg(throughTheTool ? QStringLiteral("fermlink-cli: ") : QString())
                       .arg(status)
                       .arg(elapsedMs)
                       .arg(holds ? QStringLiteral("holds the image")
                                  : QStringLiteral("does not hold the image"));
    if (watched) {
        text += started ? QStringLiteral(", started it") : QStringLiteral(", did not start it");
        text += cameBack ? QStringLiteral(", came back") : QStringLiteral(", not back");
    }
    if (!error.isEmpty())
        text += QStringLiteral("; tool: ") + error;
    return text;
}

UpdaterTimings shortWaits()
{
    UpdaterTimings waits;
    waits.hid.bootSearchAttempts = 20;
    waits.hid.bootSearchIntervalMs = 50;
    waits.hid.answerAttempts = 25;
    waits.hid.answerReadTimeoutMs = 20;
    waits.hid.infoAnswerWaitMs = 500;
    waits.nx260.answerAttempts = 20;
    waits.nx40.ackAttempts = 10;
    waits.nx40.bootHandOverMs = 200;
    waits.nx40.bootloaderSettleMs = 100;
    waits.nx40.openSettleMs = 100;
    waits.restart.comeBackMs = 3000;
    waits.restart.lookIntervalMs = 50;
    return waits;
}

UpdaterTimings waitsOf(const RunPlan& plan)
{
    return plan.realWaits ? UpdaterTimings() : shortWaits();
}

QString shortWaitsText()
{
    const UpdaterTimings real;
    const UpdaterTimings quick = shortWaits();
    const auto pair = [](int from, int to) {
        return QStringLiteral("%1 -> %2 ms").arg(from).arg(to);
    };
    return QStringLiteral(
               "short waits: HID answer %1, HID bootloader search %2, HID information %3, "
               "NX-260 return code %4, NX-40 acknowledgement %5, NX-40 mode changes %6/%7/%8, "
               "unit's return %9")
        .arg(pair(hidAnswerWaitMs(real), hidAnswerWaitMs(quick)),
             pair(hidBootSearchMs(real), hidBootSearchMs(quick)),
             pair(real.hid.infoAnswerWaitMs, quick.hid.infoAnswerWaitMs),
             pair(nx260AnswerWaitMs(real), nx260AnswerWaitMs(quick)),
             pair(nx40AckWaitMs(real), nx40AckWaitMs(quick)),
             pair(real.nx40.bootHandOverMs, quick.nx40.bootHandOverMs),
             pair(real.nx40.bootloaderSettleMs, quick.nx40.bootloaderSettleMs),
             pair(real.nx40.openSettleMs, quick.nx40.openSettleMs),
             pair(real.restart.comeBackMs, quick.restart.comeBackMs));
}

int boundMs(const RunPlan& plan)
{
    const UpdaterTimings waits = waitsOf(plan);
    const int late = plan.has(Fault::LateInside) ? kLateInsideMs : 0;
    // Every report, frame or block answered late, at worst.
    const int answers = plan.payloadBytes / 30 + 8;
    int bound = kBoundMarginMs + late * answers;
    switch (plan.kind) {
    case Kind::Nx260:
        // Paced at 115200 baud: about 11.5 bytes a millisecond.
        return bound + kProbeMs + 3 * nx260AnswerWaitMs(waits) + plan.payloadBytes / 10 + 500;
    case Kind::Nx40Vorn:
    case Kind::DeckHand:
        return bound + kProbeMs + waits.nx40.bootHandOverMs + waits.nx40.bootloaderSettleMs +
               2 * waits.nx40.openSettleMs + 2 * nx40AckWaitMs(waits) + plan.payloadBytes / 10 +
               waits.restart.comeBackMs;
    default:
        break;
    }
    // HID: the search for the bootloader, its information answer, an answer
    // wait or two, one report per millisecond, the return; the PX-Kade's
    // serial boot command and the TUNEX's version query besides.
    return bound + hidBootSearchMs(waits) + waits.hid.infoAnswerWaitMs +
           2 * hidAnswerWaitMs(waits) + plan.payloadBytes / 50 + waits.restart.comeBackMs +
           (plan.kind == Kind::PxKade || plan.kind == Kind::Tunex ? kProbeMs : 0);
}

Verdict execute(const RunPlan& plan)
{
    QSettings(QStringLiteral("sets.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("server"), QString::fromLatin1(kClosedService));
    const UpdaterTimings waits = waitsOf(plan);
    const int bound = boundMs(plan);
    std::unique_ptr<Unit> unit = makeUnit(plan, waits);
    const QByteArray payload = TestImages::randomPayload(plan.payloadBytes, plan.payloadSeed);
    const QString imageFile = QDir::current().filePath(QStringLiteral("image.bin"));
    TestImages::writeFile(imageFile, imageOf(plan, unit->magic(), payload));

    Verdict verdict;
    verdict.run = update(*unit, imageFile, payload, waits, bound, plan.realWaits);
    verdict.violations = judge(plan, verdict.run, bound);
    if (!verdict.run.ended || verdict.run.status == ExitStatus::Success)
        return verdict;

    // The same unit, its faults gone, with the sound image.
    RunPlan clean = plan;
    clean.faults.clear();
    const int recoveryBound = boundMs(clean);
    unit->revive();
    TestImages::writeFile(imageFile, imageOf(clean, unit->magic(), payload));
    verdict.recovered = true;
    verdict.recovery =
        update(*unit, imageFile, payload, waitsOf(clean), recoveryBound, clean.realWaits);
    const QStringList recoveryViolations = judge(clean, verdict.recovery, recoveryBound);
    for (const QString& violation : recoveryViolations)
        verdict.violations << QStringLiteral("recovery run: ") + violation;
    return verdict;
}

} // namespace Campaign
