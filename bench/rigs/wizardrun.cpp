/*
 * Drives the real wizard through a whole firmware update on a simulated device and measures the
 * write. A Unit plugs in the device, settings point the wizard at an image file, and
 * reachSourcePage() clicks through to the page before the write. From there signal handlers on the
 * wizard's session open a window at the first progress signal and close it when the start command
 * is sent or the update finishes. In between, an event filter counts what the GUI thread handles.
 * At the end the payload the device took is compared with the one given.
 */
#include "wizardrun.h"

#include "pacedrigs.h"

#include "basepage.h"
#include "core/firmwareimage.h"
#include "engine/updatesession.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "pxkadedevice.h"
#include "serialboxdialog.h"
#include "simftdi.h"
#include "simports.h"
#include "testimages.h"
#include "updater/devicesettings.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// Longest wait for anything the wizard does before the write.
constexpr int kStepWaitMs = 30000;
// Longest wait for the whole write (a 256 KiB image takes 23-26 s on the
// serial links).
constexpr int kWriteWaitMs = 120000;
// Devices of other units come back from a reboot this soon.
constexpr int kRebootDelayMs = 100;

const char kHidSerial[] = "155012345";
const char kPxKadeSerial[] = "205154321";

// A free number for a "COM<n>" name of this process's own.
int comPortNumber()
{
    // Gives 200 to 899: process id 12345 leaves 445 and so COM645.
    return 200 + int(QCoreApplication::applicationPid() % 700);
}

// The simulated device of one run, plugged in for as long as it lives.
class Unit
{
public:
    // Virtual because runWizardUpdate() deletes the unit through this base, which is also what
    // unplugs the derived class's devices.
    virtual ~Unit() = default;
    virtual quint32 imageMagic() const = 0;
    virtual QByteArray payload() const = 0;
    virtual bool needsManualMode() const { return false; }
    virtual QString portName() const { return QString(); }
    // Null for the serial units, so callers must test it before reading idle time or report
    // counts.
    virtual SimBoot::HidBootloader* hidBootloader() { return nullptr; }
};

class HidAnalyzerUnit : public Unit
{
public:
    HidAnalyzerUnit() : m_analyzer(WizardFixture::plugHidAnalyzer(kHidSerial, ModelMagic::NX65BLE))
    {
        m_analyzer.bootloader->setPaced(true);
    }
    quint32 imageMagic() const override { return ModelMagic::NX65BLE; }
    QByteArray payload() const override { return m_analyzer.bootloader->payload(); }
    SimBoot::HidBootloader* hidBootloader() override { return m_analyzer.bootloader.get(); }

private:
    WizardFixture::HidAnalyzer m_analyzer;
};

// Found on its serial port, updated through its HID bootloader.
class PxKadeUnit : public Unit
{
public:
    PxKadeUnit()
    {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::HIDKADE;
        record.major = 1;
        // Made first because the serial-side device takes a share in it. The unit keeps its own
        // share to read the payload after the update.
        m_bootloader =
            std::make_shared<SimBoot::HidBootloader>(kPxKadeSerial, record, "PX-Kade Bootloader");
        m_bootloader->setPaced(true);
        m_kade = std::make_unique<SimBoot::PxKadeDevice>(
            kPxKadeSerial, m_bootloader, DeviceSettings::kDefaultPxKadeBootGuard, kRebootDelayMs);
        m_started = m_kade->start();
    }
    bool started() const { return m_started; }
    quint32 imageMagic() const override { return ModelMagic::HIDKADE; }
    QByteArray payload() const override { return m_bootloader->payload(); }
    SimBoot::HidBootloader* hidBootloader() override { return m_bootloader.get(); }

private:
    std::shared_ptr<SimBoot::HidBootloader> m_bootloader;
    // Declared after the bootloader and so destroyed before it.
    std::unique_ptr<SimBoot::PxKadeDevice> m_kade;
    bool m_started = false;
};

// In its bootloader behind an FTDI converter, as the first page lists it.
class Nx260Unit : public Unit
{
public:
    Nx260Unit()
    {
        SimBoot::InfoRecord record;
        // This magic is the device's own; imageMagic() returns a different one for the files, so
        // the two must not be merged.
        record.magic = ModelMagic::INTERNALNX260Z;
        record.major = 3;
        record.sn = 260001;
        m_device = std::make_unique<SimBoot::Nx260Device>(record.bytes());
        m_device->setPaced(true);
        // Each early return leaves m_started false, which plugUnit() turns into an error.
        if (!m_device->start())
            return;
        // The same number goes into the device link, the converter entry and the port entry, and
        // the latter two also share a serial. They describe one port and have to be changed
        // together.
        const int com = comPortNumber();
        const QString comName = QStringLiteral("COM%1").arg(com);
        if (!m_device->addLink(QStringLiteral("/dev/") + comName))
            return;
        SimFtdi::setConverters({{"Korvelant NX-260 ORBIT", "FT0260", com, true}});
        SimPorts::addPort(SimPorts::entry(comName, "USB Serial Port", "FT0260", 0x0403, 0x6001));
        m_started = true;
    }
    bool started() const { return m_started; }
    quint32 imageMagic() const override { return ModelMagic::NX260Z; }
    QByteArray payload() const override { return m_device->payload(); }

private:
    std::unique_ptr<SimBoot::Nx260Device> m_device;
    bool m_started = false;
};

// Running its application, reachable by its port in manual mode only.
class Nx40VornUnit : public Unit
{
public:
    Nx40VornUnit()
    {
        SimSerial::Nx40Bootloader::Info info;
        info.magic = ModelMagic::NX40VORN;
        info.major = 2;
        info.serialNumber = 40001;
        // The name given here is the text chooseByPort() waits for in the dialog, so the two must
        // stay equal.
        m_device = std::make_unique<SimBoot::Nx40Device>(info, SimSerial::kVornAppBaud,
                                                         QByteArray("NX-40 VORN"));
        m_device->setPaced(true);
        m_started = m_device->start();
    }
    bool started() const { return m_started; }
    quint32 imageMagic() const override { return ModelMagic::NX40VORN; }
    QByteArray payload() const override { return m_device->payload(); }
    bool needsManualMode() const override { return true; }
    QString portName() const override { return m_device->portName(); }

private:
    std::unique_ptr<SimBoot::Nx40Device> m_device;
    bool m_started = false;
};

// Returns null and fills the error when a unit reports that it did not start. The HID analyzer has
// no such report and is returned directly.
std::unique_ptr<Unit> plugUnit(WizardDevice device, QString* error)
{
    switch (device) {
    case WizardDevice::HidAnalyzer:
        return std::make_unique<HidAnalyzerUnit>();
    case WizardDevice::PxKade: {
        auto unit = std::make_unique<PxKadeUnit>();
        if (unit->started())
            return unit;
        // Leaving the case destroys the half-started unit before the error is set.
        break;
    }
    case WizardDevice::Nx260: {
        auto unit = std::make_unique<Nx260Unit>();
        if (unit->started())
            return unit;
        break;
    }
    case WizardDevice::Nx40Vorn: {
        auto unit = std::make_unique<Nx40VornUnit>();
        if (unit->started())
            return unit;
        break;
    }
    }
    *error = QStringLiteral("the simulated device could not be started");
    return nullptr;
}

// Counts the events the GUI thread's objects receive while installed on the
// application: queued calls (progress signals among them), timers, layout and
// update requests, and paint events by the class of the widget painted.
class EventTally : public QObject
{
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            // A class seen for the first time is inserted with a count of 0 and then raised to 1.
            ++m_paintsByClass[receiver->metaObject()->className()];
            ++m_paints;
            break;
        case QEvent::MetaCall:
            ++m_queuedCalls;
            break;
        case QEvent::Timer:
            ++m_timersByClass[timerName(receiver)];
            ++m_timers;
            break;
        case QEvent::LayoutRequest:
            ++m_layoutRequests;
            break;
        case QEvent::UpdateRequest:
            ++m_updateRequests;
            break;
        default:
            ++m_others;
            break;
        }
        // False passes the event on to its receiver. True would swallow it and stop the wizard's
        // painting, timers and queued signals.
        return false;
    }

    QByteArray text() const
    {
        // The markers are filled in ascending order, so the arg() calls must keep the order of the
        // numbers.
        return QStringLiteral("GUI thread events: %1 queued calls, %2 timers (%3), %4 layout "
                              "requests, %5 update requests, %6 others; %7 paint events (%8)")
            .arg(m_queuedCalls)
            .arg(m_timers)
            .arg(QString::fromLatin1(countsText(m_timersByClass)))
            .arg(m_layoutRequests)
            .arg(m_updateRequests)
            .arg(m_others)
            .arg(m_paints)
            .arg(QString::fromLatin1(countsText(m_paintsByClass)))
            .toUtf8();
    }

private:
    // A timer is named by what owns it, a repeating QTimer also by its
    // period (a single-shot one is restarted with whatever is left).
    static QByteArray timerName(const QObject* receiver)
    {
        // A repeating 50 ms QTimer whose parent is a QLabel becomes "QTimer every 50 ms of
        // QLabel". An object that runs a timer without a QTimer appears under its own class,
        // followed by its parent's.
        QByteArray name = receiver->metaObject()->className();
        if (const auto* timer = qobject_cast<const QTimer*>(receiver)) {
            name = timer->isSingleShot()
                       ? QByteArray("single-shot QTimer")
                       : "QTimer every " + QByteArray::number(timer->interval()) + " ms";
        }
        if (receiver->parent())
            name += QByteArray(" of ") + receiver->parent()->metaObject()->className();
        return name;
    }

    static QByteArray countsText(const QMap<QByteArray, int>& counts)
    {
        // Names come out sorted, as the map keeps its keys in order: counts of 3 and 5 read
        // "QLabel 3, QWidget 5". An empty map gives an empty text.
        QByteArray text;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            text += (text.isEmpty() ? "" : ", ") + it.key() + ' ' + QByteArray::number(it.value());
        return text;
    }

    QMap<QByteArray, int> m_timersByClass;
    QMap<QByteArray, int> m_paintsByClass;
    int m_paints = 0;
    int m_queuedCalls = 0;
    int m_timers = 0;
    int m_layoutRequests = 0;
    int m_updateRequests = 0;
    int m_others = 0;
};

bool waitFor(const std::function<bool()>& condition)
{
    // Keeps handling events while it waits, so the wizard goes on working. False means the time
    // ran out with the condition still unmet.
    return QTest::qWaitFor(condition, kStepWaitMs);
}

// The manual-mode dialog probes the port typed in; its button takes the device.
bool chooseByPort(Wizard& wizard, const QString& port)
{
    WizardFixture::click(wizard, QWizard::HelpButton);
    if (!waitFor([] { return WizardFixture::openSerialDialogs().size() == 1; }))
        return false;
    SerialBoxDialog* dialog = WizardFixture::openSerialDialogs().first();
    // These are looked up by object name, so renaming a widget in the dialog makes the lookup
    // return null and the step fail below.
    auto* portBox = dialog->findChild<QComboBox*>("m_serialBox");
    auto* info = dialog->findChild<QLabel*>("m_portInfo");
    auto* take = dialog->findChild<QPushButton*>("pushButton");
    if (!portBox || !portBox->lineEdit() || !info || !take)
        return false;
    portBox->lineEdit()->setText(port);
    QTest::keyClick(portBox->lineEdit(), Qt::Key_Return);
    // The button is pressed after the probe has named the device, since before that the dialog has
    // no identified device to take.
    if (!waitFor([info] { return info->text() == QLatin1String("NX-40 VORN"); }))
        return false;
    QTest::mouseClick(take, Qt::LeftButton);
    return true;
}

// From the first page to the firmware source page with the device prepared.
bool reachSourcePage(Wizard& wizard, Unit& unit, QString* error)
{
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard) || !WizardFixture::waitForFirstDeviceList(wizard)) {
        *error = QStringLiteral("the first page did not list the devices");
        return false;
    }
    // The dialog step runs for manual-mode units alone; for others the first test ends the
    // condition.
    if (unit.needsManualMode() && !chooseByPort(wizard, unit.portName())) {
        *error = QStringLiteral("the manual-mode dialog did not take the port");
        return false;
    }
    if (!waitFor([&wizard] { return WizardFixture::nextEnabled(wizard); })) {
        *error = QStringLiteral("the first page found no device");
        return false;
    }
    WizardFixture::click(wizard, QWizard::NextButton);
    UpdateSession* session = wizard.session();
    // Checked straight after the click without a wait, so the page change and the preparation must
    // be complete when click() returns.
    if (wizard.currentId() != BasePage::Firmware || !session->isPrepared()) {
        *error = QStringLiteral("the device was not prepared");
        return false;
    }
    // No path is typed here: the image comes from the settings that runWizardUpdate() stored
    // before building the wizard.
    if (!waitFor([&wizard] { return WizardFixture::nextEnabled(wizard); })) {
        *error = QStringLiteral("the firmware source page did not accept the image");
        return false;
    }
    // The page's version query is over: what the engine does from here on
    // is the update.
    if (!waitFor([session] { return !session->isRunning(); })) {
        *error = QStringLiteral("the version query did not end");
        return false;
    }
    return true;
}

} // namespace

const char* wizardDeviceName(WizardDevice device)
{
    switch (device) {
    case WizardDevice::HidAnalyzer:
        return "HID analyzer";
    case WizardDevice::PxKade:
        return "PX-Kade";
    case WizardDevice::Nx260:
        return "NX-260 ORBIT";
    case WizardDevice::Nx40Vorn:
        // Leads to the return at the end, so that a value outside the enumeration also yields a
        // string.
        break;
    }
    return "NX-40 VORN";
}

// Must be called before the QApplication is built, because Qt picks its platform plugin there. A
// -platform argument or a non-empty environment variable wins over the default.
void useOffscreenUnlessChosen(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Sorts arguments into device names and a run count, in any order: "hid 5 nx40" gives two devices
// and 5 runs. The last positive number counts, a device named twice is listed twice, and other
// words are ignored. A program path in the first place is normally ignored too, as atoi makes it
// 0.
WizardChoice wizardChoice(int argc, char** argv)
{
    const std::map<std::string, WizardDevice> names = {{"hid", WizardDevice::HidAnalyzer},
                                                       {"pxkade", WizardDevice::PxKade},
                                                       {"nx260", WizardDevice::Nx260},
                                                       {"nx40", WizardDevice::Nx40Vorn}};
    WizardChoice choice;
    for (int i = 0; i < argc; ++i) {
        const auto named = names.find(argv[i]);
        if (named != names.end())
            choice.devices.push_back(named->second);
        else if (std::atoi(argv[i]) > 0)
            choice.runs = std::atoi(argv[i]);
    }
    if (choice.devices.empty())
        choice.devices = {WizardDevice::HidAnalyzer, WizardDevice::PxKade, WizardDevice::Nx260,
                          WizardDevice::Nx40Vorn};
    return choice;
}

WizardRun runWizardUpdate(WizardDevice device, const QByteArray& payload,
                          const QElapsedTimer& clock, const std::function<void()>& beforeWrite)
{
    const auto now = [&clock] { return clock.nsecsElapsed() / 1e6; };
    WizardRun run;
    // Declared before the unit and the wizard. Locals are destroyed in reverse order, so the
    // wizard goes first, then the device, then the fixture with its work directory, on the early
    // returns as well.
    WizardFixture fixture;
    const std::unique_ptr<Unit> unit = plugUnit(device, &run.error);
    if (!unit)
        return run;
    const QString path = QDir(fixture.workDir()).filePath(QStringLiteral("image.bin"));
    // The file carries the unit's own image magic, so the same payload can be used for each kind
    // of device.
    if (!TestImages::writeFile(path, TestImages::makeImage(unit->imageMagic(), payload))) {
        run.error = QStringLiteral("cannot write the image file");
        return run;
    }
    // Stored before the wizard exists, so that its firmware source page can find the image without
    // input.
    fixture.setSetting(QStringLiteral("local"), true);
    fixture.setSetting(QStringLiteral("lastbin"), path);

    Wizard wizard(nullptr);
    // The simulated units come back from a reboot at once; the engine need
    // not wait as long as a person's device may take.
    WizardFixture::useQuickWaits(wizard);
    if (!reachSourcePage(wizard, *unit, &run.error))
        return run;

    UpdateSession* session = wizard.session();
    QEventLoop loop;
    ThreadTimes atFirstProgress;
    ThreadTimes::ProcessCpu cpuAtFirstProgress;
    EventTally tally;
    int reportsAtFirstProgress = 0;
    SimBoot::HidBootloader* const boot = unit->hidBootloader();
    // The session can report progress in other stages too; this test keeps such signals out of the
    // counts and from opening the window.
    const auto writing = [session] {
        const UpdateSession::Stage stage = session->stage();
        return stage == UpdateSession::Stage::Writing || stage == UpdateSession::Stage::SecondPass;
    };
    // The window ends with the write (the start command sent), as the bare
    // writer's does: the wait for the unit's return that follows is no part
    // of the transfer.
    bool windowEnded = false;
    const auto endWindow = [&] {
        // Both the restart stage and the finished signal call this. The first call fixes the
        // figures and the second must not overwrite them.
        if (windowEnded)
            return;
        windowEnded = true;
        // Time is read before the rest, so the cost of the text and the snapshots does not
        // lengthen the window.
        run.finished = now();
        fixture.setWatchingForDialogs(true);
        qApp->removeEventFilter(&tally);
        run.guiEvents = tally.text();
        run.threads = atFirstProgress.to(ThreadTimes::now());
        // Without a first progress signal there are no starting values to subtract, so these
        // fields keep their defaults.
        if (run.firstProgress >= 0) {
            run.processCpu = ThreadTimes::processCpu() - cpuAtFirstProgress;
            if (boot)
                run.dataReports = boot->dataReportCount() - reportsAtFirstProgress;
        }
    };
    QObject::connect(session, &UpdateSession::stageChanged, &loop, [&](UpdateSession::Stage stage) {
        // Keeps the first stage other than Idle; later stage changes leave the time alone.
        if (run.updateStarted < 0 && stage != UpdateSession::Stage::Idle)
            run.updateStarted = now();
        if (stage == UpdateSession::Stage::ConfirmingRestart && run.firstProgress >= 0)
            endWindow();
    });
    QObject::connect(session, &UpdateSession::progress, &loop, [&](qint64 done, qint64 total) {
        if (!writing())
            return;
        // Read before the snapshots, whose file reads would otherwise push back the first progress
        // time.
        const double at = now();
        if (run.firstProgress < 0) {
            run.firstProgress = at;
            atFirstProgress = ThreadTimes::now();
            cpuAtFirstProgress = ThreadTimes::processCpu();
            // No dialog comes while the write runs; the fixture's look for
            // one is no cost of the wizard's.
            fixture.setWatchingForDialogs(false);
            qApp->installEventFilter(&tally);
            if (boot) {
                // The idle figures are cleared, but the report count runs on, so its value is kept
                // as a base: 3 now and 5465 at the end give 5462 reports.
                boot->clearIdleLink();
                reportsAtFirstProgress = boot->dataReportCount();
            }
        }
        // The first signal that reports the whole payload sets this; a later one with the same
        // figures does not move it.
        if (done == total && run.lastProgress < 0)
            run.lastProgress = at;
        ++run.progressSignals;
    });
    QObject::connect(session, &UpdateSession::finished, &loop,
                     [&](const UpdateSession::Result& result) {
                         // The session also ends operations other than the update, and those must
                         // not stop the loop.
                         if (result.operation != UpdateSession::Operation::Update)
                             return;
                         endWindow();
                         // Success is taken from the final result, after the wait for the unit's
                         // return. The window may have closed long before.
                         run.ok = result.ok();
                         if (!run.ok)
                             run.error = result.errorText;
                         loop.quit();
                     });
    // The limit counts from here, just before the click. With the loop as context, a timer still
    // pending when this function returns is dropped instead of calling into dead locals. The
    // handler does not close the window, so its figures stay unset unless the restart stage has
    // already closed it.
    QTimer::singleShot(kWriteWaitMs, &loop, [&] {
        run.error = QStringLiteral("the write did not end in time");
        loop.quit();
    });
    // The callback is optional; an empty std::function would throw if called.
    if (beforeWrite)
        beforeWrite();
    WizardFixture::click(wizard, QWizard::NextButton); // the progress page writes
    loop.exec();
    qApp->removeEventFilter(&tally); // the write did not end
    if (boot)
        run.idleLink = PacedRigs::idleLinkText(*boot);
    // Compared whatever the result was, so a run that reports success with wrong bytes still shows
    // up. It is read while the unit is alive.
    run.intact = unit->payload() == payload;
    // The engine has let go of the device; the wizard closes before it goes.
    wizard.close();
    return run;
}
