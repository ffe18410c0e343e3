/*
 * Drives UpdateSession from start to result against simulated devices and a local firmware
 * service, and checks both what the session reports and what the device received. A typical test
 * plugs a simulated unit, gives the session its record and an image source, starts one operation
 * and turns the event loop until finished() arrives. Recorder gathers the session's signals, so it
 * has to exist before the operation starts; the simulated bootloader keeps the payload, reports
 * and start commands as the independent witness. The simulated bus, the simulated ports and the
 * settings file in the current directory are shared by the whole process, so init() puts them back
 * to a known state before each test and data row.
 */
#include "core/bundlemanifest.h"
#include "core/downloader.h"
#include "devinfo/devicekinds.h"
#include "devinfo/devicemonitor.h"
#include "engine/updatesession.h"
#include "fwserviceprocess.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "pxkadedevice.h"
#include "quickwaits.h"
#include "simhid.h"
#include "simports.h"
#include "testimages.h"
#include "updater/devicesettings.h"
#include "updater/hidfirmwareupdater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <thread>

#include <sys/stat.h>

using TestImages::makeImage;
using TestImages::randomPayload;

namespace {

// An upper limit, not a delay: the waits end as soon as the signal or value is there, so a
// generous figure costs time only when something fails.
constexpr int kOutcomeWaitMs = 60000;
// Given to the simulated applications as the time their reboot takes, so a reset has a short
// stretch in which the unit is neither here nor there.
constexpr int kRebootDelayMs = 100;
// Nothing listens here: a version query fails at once.
const char kClosedService[] = "http://127.0.0.1:9/";

// A HID bootloader that notes the threads its reports arrive on: the
// session must talk to devices from its own worker thread only.
class ThreadNotingBootloader : public SimBoot::HidBootloader
{
public:
    using SimBoot::HidBootloader::HidBootloader;
    // Hands out a copy made under the lock, so the caller can go through it while a worker thread
    // adds to the original.
    QSet<QThread*> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }

protected:
    // Notes the thread first and then leaves the report to the ordinary bootloader, whose answer
    // is returned unchanged.
    bool onOutputReport(const QByteArray& report) override
    {
        {
            // The inner block ends the lock before the base class runs, so the mutex is not held
            // while a report is handled, however long that takes.
            QMutexLocker locker(&m_mutex);
            m_threads.insert(QThread::currentThread());
        }
        return SimBoot::HidBootloader::onOutputReport(report);
    }

private:
    // Mutable because threads() is const and still has to lock it.
    mutable QMutex m_mutex;
    // The pointers serve only for comparison and must not be followed: a session's worker thread
    // may be gone by the time a test looks.
    QSet<QThread*> m_threads;
};

// The two faces of one simulated unit and the record a session is given for it. The test keeps its
// own references to both, so it can set faults beforehand and read the counters after the session
// has finished.
struct HidAnalyzer
{
    std::shared_ptr<SimBoot::HidApplication> application;
    std::shared_ptr<ThreadNotingBootloader> bootloader;
    KvDeviceInfo record; // as the device list shows the application
};

// Builds a unit whose application hands over to its bootloader after a reset, and plugs it in as
// the application. Magic, major and minor go into the record the bootloader reports: 1 and 7 show
// up as version "1.7".
HidAnalyzer plugHidAnalyzer(const QString& serial, quint32 magic, quint32 major = 1,
                            quint32 minor = 0)
{
    SimBoot::InfoRecord record;
    record.magic = magic;
    record.major = major;
    record.minor = minor;
    // Differs on purpose from the USB serial number: preparedThenUpdated() expects "12345" from
    // the serial "155012345", so a text taken from this field would be noticed.
    record.sn = 4242;
    record.rev = 3;
    HidAnalyzer analyzer;
    analyzer.bootloader = std::make_shared<ThreadNotingBootloader>(serial, record);
    analyzer.application =
        std::make_shared<SimBoot::HidApplication>(serial, analyzer.bootloader, kRebootDelayMs);
    // Only the application is put on the bus. The bootloader is passed to it and shows up when the
    // unit is reset.
    SimHid::Bus::instance().plug(analyzer.application);
    const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    // The first entry is this unit only while the bus holds nothing else; tests with two units
    // look theirs up with attachedRecord(). If the list is empty the record stays
    // default-constructed.
    if (!devices.isEmpty())
        analyzer.record = devices.first();
    return analyzer;
}

// Everything a session reported, in order.
struct Recorder
{
    // The spies connect here, so signals sent before a Recorder exists are lost to it. The session
    // is held by reference and must outlive the calls that use it.
    explicit Recorder(UpdateSession& session)
        : stages(&session, &UpdateSession::stageChanged),
          progress(&session, &UpdateSession::progress),
          finished(&session, &UpdateSession::finished), ready(&session, &UpdateSession::deviceReady)
    {
    }
    // The second half covers a finished() that was already recorded before the call. For the same
    // reason a true result says nothing about a second operation on the same recorder; tests that
    // run several wait for the number of finished() signals instead.
    bool waitFinished() { return finished.wait(kOutcomeWaitMs) || !finished.isEmpty(); }
    // Gives the latest result. Call it only after a finished() has been seen, as last() needs a
    // non-empty list.
    UpdateSession::Result result() const
    {
        return finished.last().at(0).value<UpdateSession::Result>();
    }
    // Unpacks the stages in the order they were announced, repeats included, so a test can compare
    // the whole course of an operation and not just its end.
    QList<UpdateSession::Stage> stageList() const
    {
        QList<UpdateSession::Stage> list;
        for (const QList<QVariant>& args : stages)
            list << args.at(0).value<UpdateSession::Stage>();
        return list;
    }
    // Public because tests also count, clear and wait on single spies. Clearing one leaves the
    // others alone, which preparedThenUpdated() uses to see the stages of its second operation
    // only.
    QSignalSpy stages;
    QSignalSpy progress;
    QSignalSpy finished;
    QSignalSpy ready;
};

// HidOnePass and HidTwoPass are the same model with a different way of sending the image; the
// other values are separate models.
enum class Kind { HidOnePass, HidTwoPass, Tunex, NX260, NX40Vorn, DeckHand, PXKade };

// A session whose updaters wait as long as the simulated devices need: they
// come back from a reboot within a fraction of a second.
class QuickSession : public UpdateSession
{
public:
    // The waits are set in the constructor, so they are in force before a test can start an
    // operation. Without a Downloader the session can still query:
    // finishedReachesEveryReceiverUnchanged() relies on that.
    explicit QuickSession(Downloader* downloader = nullptr) : UpdateSession(downloader)
    {
        setUpdaterTimings(TestWaits::quickSessionWaits());
    }
};

// The device list's record of the unit with this USB serial.
KvDeviceInfo attachedRecord(const QString& serial)
{
    // Asks the list anew on each call, since a unit's record changes between application and
    // bootloader while its serial number stays. The match has to be exact.
    const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    for (const KvDeviceInfo& device : devices) {
        if (device.serial() == serial)
            return device;
    }
    // A unit that is not attached gives an empty record, not a test failure; the operation started
    // with it is what would fail.
    return KvDeviceInfo();
}

} // namespace

// Lets a Kind travel in a QVariant as a test data column. It has to stand at global scope, after
// the enum and outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestUpdateSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeUpdateInOneCall_data();
    void wholeUpdateInOneCall();
    void preparedThenUpdated();
    void slowImageFileLeavesTheEventLoopRunning();
    void latestImageFromService();
    void imageFromABundle_data();
    void imageFromABundle();
    void refusedImageWritesNothing_data();
    void refusedImageWritesNothing();
    void bootModeFailure();
    void accessRefused_data();
    void accessRefused();
    void networkFailures_data();
    void networkFailures();
    void cancelMidWriteLeavesBootloaderThatASecondRunCompletes();
    void cancelBeforeWriteWritesNothing();
    void cancelWhileTheDeviceIsAskedIsAStop();
    void progressComesAtADisplaysPace_data();
    void progressComesAtADisplaysPace();
    void oneOperationAtATime();
    void finishedReachesEveryReceiverUnchanged();
    void pxKadeKeptAwakeDuringTheVersionQuery();
    void unreadableAnswerRevivesNoEarlierLink();
    void imageReleasedOnceTheUpdateHasEnded_data();
    void imageReleasedOnceTheUpdateHasEnded();
    void tunexVersionBelongsToItsUnit();
    void unitHasOneWriterAtATime();
    void tunexUnitsPreparedAtOnceKeepTheirVersions();
    void bootloaderThatDoesNotReportItself_data();
    void bootloaderThatDoesNotReportItself();
    void keepAliveLeavesAWrittenUnitAlone();
    void unitComesBackOrNot_data();
    void unitComesBackOrNot();
    void nx260CannotShowItsReturn();

private:
    // Holds the settings file and the image files for the whole run, so a file written by one test
    // is still there for the next unless it is removed.
    QTemporaryDir m_dir;
    QString m_previousDir;
    // The QSettings object is a temporary: it writes the file when it is destroyed at the end of
    // the statement, so the value is on disk before a session or client made afterwards reads it.
    void setSetting(const QString& key, const QVariant& value)
    {
        QSettings(QDir(m_dir.path()).filePath("sets.ini"), QSettings::IniFormat)
            .setValue(key, value);
    }
};

// The current directory becomes the temporary one, which is where the program finds the "sets.ini"
// written by setSetting(): networkFailures() names its service by that file alone.
void TestUpdateSession::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
}

// Runs before each data row as well as each test, so a row can't inherit units or settings from
// the row before it.
void TestUpdateSession::init()
{
    SimHid::Bus::instance().reset();
    SimPorts::clear();
    // Removing the file comes before the new entry is written; the other way round the "server"
    // entry would go with it, and a query could then be sent to whatever the default is.
    QFile::remove(QDir(m_dir.path()).filePath("sets.ini"));
    setSetting("server", QString::fromLatin1(kClosedService));
}

// Runs even when a check has ended the test early. The bus keeps its own references to plugged
// units, so they would otherwise live on after the test's variables are gone.
void TestUpdateSession::cleanup()
{
    SimHid::Bus::instance().reset();
    SimPorts::clear();
}

// One row for each value of Kind. A new kind needs a row here and a case in the switch of the
// test, or its device and image stay empty.
void TestUpdateSession::wholeUpdateInOneCall_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("HID analyzer, one pass") << Kind::HidOnePass;
    QTest::newRow("HID analyzer, two passes") << Kind::HidTwoPass;
    QTest::newRow("TUNEX") << Kind::Tunex;
    QTest::newRow("NX-260 ORBIT") << Kind::NX260;
    QTest::newRow("NX-40 VORN") << Kind::NX40Vorn;
    QTest::newRow("DeckHand Turnlink") << Kind::DeckHand;
    QTest::newRow("PX-Kade") << Kind::PXKade;
}

// The command-line tool's way: one call does everything, from the device's
// application to the new firmware started.
void TestUpdateSession::wholeUpdateInOneCall()
{
    QFETCH(Kind, kind);
    const QByteArray payload = randomPayload(3000, 1);
    // These are declared ahead of the switch because the units have to outlive it: the session
    // talks to them later, and `received` refers to them by reference.
    HidAnalyzer analyzer;
    std::unique_ptr<SimBoot::Nx260Device> nx260;
    std::unique_ptr<SimBoot::Nx40Device> nx40;
    std::unique_ptr<SimBoot::PxKadeDevice> kade;
    std::shared_ptr<ThreadNotingBootloader> kadeBootloader;
    KvDeviceInfo device;
    QByteArray image;
    std::function<QByteArray()> received;

    switch (kind) {
    case Kind::HidOnePass:
    case Kind::HidTwoPass:
    case Kind::Tunex: {
        // Apart from the model number, the TUNEX differs in being told a version and a reset
        // guard; the guard is the default from DeviceSettings, the same one the updater starts
        // from.
        const quint32 magic = kind == Kind::Tunex ? ModelMagic::TUNEX : ModelMagic::NX65BLE;
        analyzer = plugHidAnalyzer(kind == Kind::Tunex ? "500112345" : "155012345", magic);
        if (kind == Kind::Tunex)
            analyzer.application->setTunex(5, DeviceSettings::kDefaultTunexResetGuard);
        device = analyzer.record;
        // The bootloader and the image have to agree on the way of sending, so both are derived
        // from the same kind: the flag of makeImage() is false exactly when the bootloader expects
        // two passes.
        analyzer.bootloader->setTwoPassImages(kind == Kind::HidTwoPass);
        image = makeImage(magic, payload, kind != Kind::HidTwoPass, 96);
        // Only a recipe at this point. It is called after the update, when the bootloader has
        // something to show.
        received = [&] { return analyzer.bootloader->payload(); };
        break;
    }
    case Kind::NX260: {
        SimBoot::InfoRecord record;
        // The unit reports one model number and the image below carries another, NX260Z. The pair
        // belongs together and has to pass the session's check for a matching model.
        record.magic = ModelMagic::INTERNALNX260Z;
        nx260 = std::make_unique<SimBoot::Nx260Device>(record.bytes());
        QVERIFY(nx260->start());
        // This record is put together by hand from a name and a port, as the serial units in this
        // test other than the PX-Kade are not looked up in the device list.
        device = KvDeviceInfo(KvDeviceInfo::Serial, "Korvelant NX-260 ORBIT", nx260->portName());
        image = makeImage(ModelMagic::NX260Z, payload);
        received = [&] { return nx260->payload(); };
        break;
    }
    case Kind::NX40Vorn:
    case Kind::DeckHand: {
        // The two models share one simulated device and differ in the model number, the baud rate
        // of the application and the name it answers with; all three have to be switched together.
        const bool vorn = kind == Kind::NX40Vorn;
        SimSerial::Nx40Bootloader::Info info;
        info.magic = vorn ? ModelMagic::NX40VORN : ModelMagic::DECKHAND_TURNLINK;
        const QByteArray identity = vorn ? "NX-40 VORN" : "DeckHand_Turnlink";
        nx40 = std::make_unique<SimBoot::Nx40Device>(
            info, vorn ? SimSerial::kVornAppBaud : SimSerial::kDeckHandAppBaud, identity);
        QVERIFY(nx40->start());
        device =
            KvDeviceInfo(KvDeviceInfo::Serial, QString::fromLatin1(identity), nx40->portName());
        // Uses the number the unit reports, so image and unit can't drift apart when the model is
        // chosen above.
        image = makeImage(info.magic, payload);
        received = [&] { return nx40->payload(); };
        break;
    }
    case Kind::PXKade: {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::HIDKADE;
        // The PX-Kade changes its connection on the way: the application is reached over serial,
        // the bootloader over HID. The bootloader is therefore kept separately, and its payload is
        // the one compared.
        kadeBootloader =
            std::make_shared<ThreadNotingBootloader>("205154321", record, "PX-Kade Bootloader");
        kade = std::make_unique<SimBoot::PxKadeDevice>(
            "205154321", kadeBootloader, DeviceSettings::kDefaultPxKadeBootGuard, kRebootDelayMs);
        QVERIFY(kade->start());
        const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
        // Makes sure first() below is this unit and not a second entry for the same device.
        QCOMPARE(devices.size(), 1);
        device = devices.first();
        image = makeImage(ModelMagic::HIDKADE, payload);
        received = [&] { return kadeBootloader->payload(); };
        break;
    }
    }

    // Declared after the simulated units, so it is destroyed before them and its worker has ended
    // by the time they go.
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(device);
    session.setImageData(image);
    // True only means that the operation has begun. Whether it worked is told later by finished().
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.finished.size(), 1);
    const UpdateSession::Result result = recorder.result();
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    QCOMPARE(result.outcome(), UpdateSession::Outcome::Success);
    QCOMPARE(result.deviceState, UpdateSession::DeviceState::Updated);
    // Compares with the bare payload: the header that makeImage() puts in front of it must not
    // reach the device as data.
    QCOMPARE(received(), payload);

    // The exact order matters, not just the presence: the unit is in its bootloader and has
    // reported itself before the image is judged, and the image is judged before the first write.
    QList<UpdateSession::Stage> expected{
        UpdateSession::Stage::EnteringBootloader, UpdateSession::Stage::ReadingDeviceInfo,
        UpdateSession::Stage::CheckingImage, UpdateSession::Stage::Writing};
    if (kind == Kind::HidTwoPass)
        expected << UpdateSession::Stage::SecondPass;
    // Every kind but the analyzer behind its converter shows that it came
    // back running its application.
    const bool watched = kind != Kind::NX260;
    if (watched)
        expected << UpdateSession::Stage::ConfirmingRestart;
    expected << UpdateSession::Stage::Finished;
    QCOMPARE(recorder.stageList(), expected);
    QCOMPARE(result.restart, watched ? UpdateSession::Restart::CameBack
                                     : UpdateSession::Restart::NotWatched);
    // The unit reports itself once per update, with two passes as well.
    QCOMPARE(recorder.ready.size(), 1);

    // Bytes of the payload, never going back, ending at the whole payload.
    QVERIFY(!recorder.progress.isEmpty());
    // The first argument is the number of bytes done, the second the total. For this payload the
    // total is 3000 in each signal, the header not counted, and with two passes the figure still
    // must not start again from zero.
    qint64 previous = 0;
    for (const QList<QVariant>& args : recorder.progress) {
        QCOMPARE(args.at(1).toLongLong(), qint64(payload.size()));
        // Equal figures are allowed, smaller ones are not.
        QVERIFY(args.at(0).toLongLong() >= previous);
        previous = args.at(0).toLongLong();
    }
    QCOMPARE(previous, qint64(payload.size()));

    // Not a single report came from the caller's thread.
    for (const auto& bootloader : {analyzer.bootloader, kadeBootloader}) {
        // At most one of the two pointers is set. For the serial kinds both are null and the check
        // is skipped, as those units don't note threads.
        if (bootloader) {
            // Without this check a unit that noted no thread would pass the next one for nothing.
            QVERIFY(!bootloader->threads().isEmpty());
            QVERIFY(!bootloader->threads().contains(QThread::currentThread()));
        }
    }
}

// The wizard's way: the bootloader and the device information first, the
// image later.
void TestUpdateSession::preparedThenUpdated()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    // Stops after the unit has reported itself; no image has been given yet, and none is needed.
    QVERIFY(session.prepare());
    QVERIFY(recorder.waitFinished());
    QVERIFY(recorder.result().ok());
    QCOMPARE(recorder.result().operation, UpdateSession::Operation::Prepare);
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Bootloader);
    QCOMPARE(recorder.ready.size(), 1);
    // The report travels as the signal's argument, so a view can fill its page from it without
    // asking the session.
    const auto report = recorder.ready.first().at(0).value<UpdateSession::DeviceReport>();
    QVERIFY(report.recognised);
    QCOMPARE(report.modelName, QString("NX-65 ORBIT"));
    // The first four characters of "155012345" are left out of what is shown, which gives "12345".
    QCOMPARE(report.serialText, QString("12345"));
    QCOMPARE(report.revisionText, QString("3"));
    QCOMPARE(report.versionText, QString("1.7"));
    QCOMPARE(report.device.pid(), KvDeviceInfo::kBootloaderPid);
    // The session follows the unit from application to bootloader by itself. That is why update()
    // can be called below without another setDevice().
    QCOMPARE(session.device().pid(), KvDeviceInfo::kBootloaderPid);
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);

    const QByteArray payload = randomPayload(2000, 2);
    const QString path = QDir(m_dir.path()).filePath("image.bin");
    QVERIFY(TestImages::writeFile(path, makeImage(ModelMagic::NX65BLE, payload)));
    session.setImageFile(path);
    // Only the stages are cleared, so that the first one in the list belongs to the update. The
    // finished() signals keep counting, hence the wait for two of them.
    recorder.stages.clear();
    QVERIFY(session.update());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished.size(), 2, kOutcomeWaitMs);
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    // Already in its bootloader: no second reset.
    QCOMPARE(recorder.stageList().first(), UpdateSession::Stage::LoadingImage);
    // The one reset was made by prepare(); a second would mean the update had sent the unit round
    // again.
    QCOMPARE(analyzer.application->resetCount(), 1);
    QCOMPARE(analyzer.bootloader->payload(), payload);
}

// An image file on a slow disk or network share: here a named pipe, whose
// reader waits until something writes into it. The session reads it without
// holding its caller's thread, so the views keep painting meanwhile.
void TestUpdateSession::slowImageFileLeavesTheEventLoopRunning()
{
    // How long the image is held back while the caller's event loop stands still.
    constexpr int kHoldBackMs = 10000;
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    const QByteArray payload = randomPayload(3000, 9);
    const QByteArray image = makeImage(ModelMagic::NX65BLE, payload);
    const QString path = QDir(m_dir.path()).filePath("slow.bin");
    // Opening a named pipe for reading blocks until someone opens it for writing, which makes the
    // delay exact without a slow disk.
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageFile(path);
    // Set by the caller's event loop once the session has begun reading.
    std::atomic<bool> turnedWhileReading{false};
    // The stage signal queues a timer of 0 ms, which can fire only if control returns to the
    // caller's event loop. Were the file read on the caller's thread, that loop would stand still
    // and the flag would stay false.
    connect(&session, &UpdateSession::stageChanged, this, [&](UpdateSession::Stage stage) {
        if (stage == UpdateSession::Stage::LoadingImage)
            QTimer::singleShot(0, this, [&] { turnedWhileReading = true; });
    });
    // The image comes as soon as the event loop has turned, or after a long
    // while without it.
    std::atomic<bool> imageCameAfterTheTurn{false};
    // Plays the slow storage. The flags it shares with the caller's thread are atomic because both
    // sides use them without a lock.
    std::thread writer([&] {
        QElapsedTimer held;
        held.start();
        // Looks every 10 ms and gives up after 10 s, so a session that does block its caller still
        // gets its image and the test ends with a failed check instead of hanging.
        while (!turnedWhileReading && held.elapsed() < kHoldBackMs)
            QThread::msleep(10);
        // Noted before the pipe is opened: once data flows the reader is released, the event loop
        // turns in any case, and the flag would prove nothing.
        imageCameAfterTheTurn = turnedWhileReading.load();
        QFile pipe(path);
        if (pipe.open(QIODevice::WriteOnly))
            pipe.write(image);
    });
    // The results are kept and checked only after join(). A failing check returns from the
    // function at once, and destroying a std::thread that has not been joined ends the whole
    // program.
    const bool started = session.update();
    const bool finished = recorder.waitFinished();
    writer.join();

    QVERIFY(started);
    QVERIFY(finished);
    // The actual proof: the event loop turned while the image was still being held back.
    QVERIFY(imageCameAfterTheTurn);
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    QCOMPARE(analyzer.bootloader->payload(), payload);
}

void TestUpdateSession::latestImageFromService()
{
    QTemporaryDir images;
    const QByteArray payload = randomPayload(20000, 3);
    // The service takes what it offers from this directory; the file's name carries the model and
    // the "1.9" that the session is expected to announce below.
    QVERIFY(TestImages::writeFile(images.filePath("nx65orbit-1.9.bin"),
                                  makeImage(ModelMagic::NX65BLE, payload)));
    FwServiceProcess::Options options;
    options.imageDir = images.path();
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));

    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    // Declared before the session, which keeps a pointer to it, so that it outlives the session.
    Downloader downloader;
    QuickSession session(&downloader);
    Recorder recorder(session);
    QSignalSpy latest(&session, &UpdateSession::latestVersionKnown);
    // Takes the place of the closed address that init() wrote to the settings.
    session.setServer(service.baseUrl());
    session.setDevice(analyzer.record);
    session.setImageFromService();
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    QCOMPARE(analyzer.bootloader->payload(), payload);
    // One query, one announcement: the version as text, and whether it is newer than the unit's
    // own. Here 1.9 against 1.7 gives true.
    QCOMPARE(latest.size(), 1);
    QCOMPARE(latest.first().at(0).toString(), QString("1.9"));
    QVERIFY(latest.first().at(1).toBool());
    QVERIFY(recorder.stageList().contains(UpdateSession::Stage::QueryingService));
    QVERIFY(recorder.stageList().contains(UpdateSession::Stage::Downloading));
    // The first request is the version query, which comes before the download. Each parameter
    // arrives as a list of values, hence first(): the whole serial number, not the shortened one
    // that is shown, and the version the unit reported.
    const QJsonObject query = service.requests().first().value("query").toObject();
    QCOMPARE(query.value("sn").toArray().first().toString(), QString("155012345"));
    QCOMPARE(query.value("fw").toArray().first().toString(), QString("1.7"));
    // Written: neither the session nor the client keeps the download.
    QVERIFY(session.image().isEmpty());
    QVERIFY(downloader.file().isEmpty());
}

void TestUpdateSession::imageFromABundle_data()
{
    QTest::addColumn<QString>("model");   // the bundle's one model
    QTest::addColumn<QString>("version"); // its version; the device runs 1.7
    QTest::addColumn<bool>("tampered");   // a payload byte changed after the fetch
    QTest::addColumn<UpdateSession::Failure>("failure");
    QTest::addColumn<bool>("newer"); // what latestVersionKnown() says, when it comes
    QTest::newRow("newer image") << "nx65orbit"
                                 << "1.9" << false << UpdateSession::Failure::None << true;
    // The session writes what it is asked to; leaving a current unit alone
    // is its caller's choice.
    QTest::newRow("same version") << "nx65orbit"
                                  << "1.7" << false << UpdateSession::Failure::None << false;
    QTest::newRow("no image for the model")
        << "nx40vorn"
        << "2.6" << false << UpdateSession::Failure::NotInBundle << false;
    // The version comes from the manifest and is announced before the file is read, so "newer" is
    // true even though the file is refused afterwards.
    QTest::newRow("file changed") << "nx65orbit"
                                  << "1.9" << true << UpdateSession::Failure::BundleRefused << true;
}

// A bundle is an image source whose version is known before the image is
// read, like the service's; its file must be the one its manifest names.
void TestUpdateSession::imageFromABundle()
{
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(bool, tampered);
    QFETCH(UpdateSession::Failure, failure);
    QFETCH(bool, newer);
    QTemporaryDir bundle;
    const QByteArray payload = randomPayload(4000, 31);
    // The image has to be built for the model the bundle claims, so the "no image" row fails for
    // want of a matching entry and not because of a wrong image.
    const quint32 magic = model == "nx65orbit" ? ModelMagic::NX65BLE : ModelMagic::NX40VORN;
    const QByteArray image = makeImage(magic, payload);
    // The manifest entry is computed from the intact image. This is what makes the change below
    // detectable, as the entry isn't renewed.
    const BundleManifest::Image entry{
        BundleManifest::describe(model, version, image, "http://127.0.0.1/x.bin",
                                 QDateTime::currentDateTimeUtc(), "test"),
        image};
    QList<BundleManifest::Change> changes;
    QString error;
    QVERIFY(BundleManifest::store(bundle.path(), {entry}, &changes, &error));
    // Has to come after store(), which writes the intact file. Flipping one bit of byte 2000
    // leaves the length as it was, so the digest is what gives the change away.
    if (tampered) {
        QByteArray changed = image;
        changed[2000] = char(changed.at(2000) ^ 0x10);
        QVERIFY(TestImages::writeFile(bundle.filePath(entry.entry.fileName), changed));
    }

    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    QuickSession session;
    Recorder recorder(session);
    QSignalSpy latest(&session, &UpdateSession::latestVersionKnown);
    session.setDevice(analyzer.record);
    session.setImageFromBundle(bundle.path());
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.result().failure, failure);
    const bool written = failure == UpdateSession::Failure::None;
    // A refused bundle must leave the unit without a single payload byte, which the empty array
    // stands for.
    QCOMPARE(analyzer.bootloader->payload(), written ? payload : QByteArray());
    if (!written) {
        QCOMPARE(recorder.result().outcome(), UpdateSession::Outcome::ImageRefused);
        // Compares only the beginning, so details that follow, such as digests, may change without
        // breaking the test.
        QVERIFY2(recorder.result().errorText.startsWith(
                     failure == UpdateSession::Failure::NotInBundle
                         ? "The bundle holds no image for NX-65 ORBIT."
                         : "The bundle is refused: nx65orbit-1.9.bin does not match its SHA-256"),
                 qPrintable(recorder.result().errorText));
        QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
    }
    // Without an entry for the model there is no version to announce, and the checks on version
    // and origin below have nothing to look at.
    if (failure == UpdateSession::Failure::NotInBundle) {
        QCOMPARE(latest.size(), 0);
        return;
    }
    QCOMPARE(latest.size(), 1);
    QCOMPARE(latest.first().at(0).toString(), version);
    QCOMPARE(latest.first().at(1).toBool(), newer);
    // Version and origin stay readable after the operation has ended, also when the file was
    // refused. The origin is the path of the file inside the bundle.
    QCOMPARE(session.imageVersion(), version);
    QCOMPARE(session.imageOrigin(), bundle.filePath(entry.entry.fileName));
    QVERIFY(!recorder.stageList().contains(UpdateSession::Stage::QueryingService));
}

// "fault" is a key the test body turns into a damaged file. "text" is compared in full, as it is
// what the user gets to read.
void TestUpdateSession::refusedImageWritesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<UpdateSession::Failure>("failure");
    QTest::addColumn<QString>("text");
    QTest::newRow("another model") << "model" << UpdateSession::Failure::ImageMismatch
                                   << "The firmware does not match the type of device";
    QTest::newRow("wrong CRC") << "crc" << UpdateSession::Failure::ImageCheck
                               << "Firmware file has wrong CRC.";
    QTest::newRow("shorter than its header")
        << "short" << UpdateSession::Failure::ImageCheck << "Firmware file is too short.";
    QTest::newRow("missing file") << "missing" << UpdateSession::Failure::CannotOpenImage
                                  << "Can not open firmware file.";
    QTest::newRow("empty file") << "empty" << UpdateSession::Failure::EmptyImage
                                << "Can not read firmware file.";
    QTest::newRow("generic HID image for another model")
        << "name" << UpdateSession::Failure::ImageMismatch
        << "The firmware does not match the type of device";
    // Longer than any length field can say (a disk image picked by mistake):
    // refused without being read into memory.
    QTest::newRow("larger than any image") << "huge" << UpdateSession::Failure::ImageCheck
                                           << "Firmware file has wrong length.";
}

void TestUpdateSession::refusedImageWritesNothing()
{
    QFETCH(QString, fault);
    QFETCH(UpdateSession::Failure, failure);
    QFETCH(QString, text);
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // Starts from an image that would be accepted and then spoils one thing, so a refusal can be
    // put down to that one fault.
    QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(1000, 4));
    // The CRC case flips the lowest bit of byte 700 and leaves the length alone. The short case
    // keeps 511 bytes and the empty case none. The "name" case has a generic HID model number, so
    // only the name inside can tell that it is meant for another model.
    if (fault == "model")
        image = makeImage(ModelMagic::HID45z, randomPayload(1000, 4));
    else if (fault == "crc")
        image[700] = char(image.at(700) ^ 0x01);
    else if (fault == "short" || fault == "empty")
        image = image.left(fault == "short" ? 511 : 0);
    else if (fault == "name")
        image = makeImage(ModelMagic::HID, randomPayload(1000, 4), true, 0, "NX-45-ORBIT\n");
    const QString path = QDir(m_dir.path()).filePath("image.bin");
    // The directory is shared by the whole run and other rows use the same file name. Without this
    // the "missing" row would find a leftover image.
    QFile::remove(path);
    if (fault != "missing")
        QVERIFY(TestImages::writeFile(path, image));
    // Stretches the valid file to 1 TiB (2 to the power of 40 bytes). The row is skipped where the
    // file system can't do that, since the refusal could not be tested there.
    if (fault == "huge" && !QFile::resize(path, qint64(1) << 40)) // sparse: no disk space
        QSKIP("this file system has no room for a sparse file of 1 TiB");

    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageFile(path);
    // Even a missing file does not make update() return false; the refusal comes through
    // finished() like other outcomes.
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    const UpdateSession::Result result = recorder.result();
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.outcome(), UpdateSession::Outcome::ImageRefused);
    QCOMPARE(result.errorText, text);
    // The unit is reset before the image is checked, so after a refusal it waits in its bootloader
    // with its old firmware untouched.
    QCOMPARE(result.deviceState, UpdateSession::DeviceState::Bootloader);
    QVERIFY(!recorder.stageList().contains(UpdateSession::Stage::Writing));
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
    // No start command either: the session doesn't pretend that an update was completed.
    QCOMPARE(analyzer.bootloader->startCount(), 0);
}

void TestUpdateSession::bootModeFailure()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // The application stops answering, so the request to enter the bootloader has no effect and
    // the wait for the bootloader runs out.
    analyzer.application->setSilent(true);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(makeImage(ModelMagic::NX65BLE, randomPayload(100, 5)));
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.result().failure, UpdateSession::Failure::BootModeFailed);
    QCOMPARE(recorder.result().outcome(), UpdateSession::Outcome::DeviceFailure);
    QCOMPARE(recorder.result().errorText, QString("Can not set device in boot mode."));
    // Without an answer the session can't tell where the unit is and says so, rather than assume
    // that it still runs its application.
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Unknown);
    QCOMPARE(recorder.ready.size(), 0);
}

// The state tells how far the unit got. Refused at the application, it was not reset; refused at
// the bootloader, the reset had already happened.
void TestUpdateSession::accessRefused_data()
{
    QTest::addColumn<bool>("bootloaderRefuses");
    QTest::addColumn<UpdateSession::DeviceState>("deviceState");
    QTest::newRow("application") << false << UpdateSession::DeviceState::Application;
    QTest::newRow("bootloader") << true << UpdateSession::DeviceState::Bootloader;
}

// A device the system will not let this user open: the updater's text, which
// names the fix, is the whole reason, and the device is not written.
void TestUpdateSession::accessRefused()
{
    QFETCH(bool, bootloaderRefuses);
    QFETCH(UpdateSession::DeviceState, deviceState);
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // The error is set on just one of the two faces. With the bootloader refusing, the application
    // still opens normally and carries out the reset.
    if (bootloaderRefuses)
        analyzer.bootloader->setOpenError(EACCES);
    else
        analyzer.application->setOpenError(EACCES);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(makeImage(ModelMagic::NX65BLE, randomPayload(100, 5)));
    // Has to be announced before the operation. It keeps the expected line out of the log and also
    // fails the test if that line does not appear.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^HID device refused: "));
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    const UpdateSession::Result result = recorder.result();
    QCOMPARE(result.failure, UpdateSession::Failure::AccessRefused);
    QCOMPARE(result.outcome(), UpdateSession::Outcome::DeviceFailure);
    // Only the opening words and the name of the rules file are fixed here, so the rest of the
    // text can be reworded.
    QVERIFY2(
        result.errorText.startsWith("The device is connected, but the system does not allow") &&
            result.errorText.contains("60-fermlink.rules"),
        qPrintable(result.errorText));
    QCOMPARE(result.deviceState, deviceState);
    QCOMPARE(recorder.ready.size(), 0);
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

// In the first two rows the query itself already ends the operation, so their image mode plays no
// part. "xml" is the ordinary answer to a query and lets the last two rows get as far as the
// download.
void TestUpdateSession::networkFailures_data()
{
    QTest::addColumn<QString>("queryMode");
    QTest::addColumn<QString>("imageMode");
    QTest::addColumn<UpdateSession::Failure>("failure");
    QTest::newRow("query answered with an HTTP error") << "http-error"
                                                       << "ok" << UpdateSession::Failure::Network;
    QTest::newRow("no image for this device") << "no-link"
                                              << "ok" << UpdateSession::Failure::NoLatestImage;
    QTest::newRow("download answered with an HTTP error")
        << "xml"
        << "http-error" << UpdateSession::Failure::Network;
    QTest::newRow("download answered with a web page") << "xml"
                                                       << "html" << UpdateSession::Failure::Network;
}

void TestUpdateSession::networkFailures()
{
    QFETCH(QString, queryMode);
    QFETCH(QString, imageMode);
    QFETCH(UpdateSession::Failure, failure);
    QTemporaryDir images;
    QVERIFY(TestImages::writeFile(images.filePath("nx65orbit-1.9.bin"),
                                  makeImage(ModelMagic::NX65BLE, randomPayload(3000, 6))));
    FwServiceProcess::Options options;
    options.imageDir = images.path();
    options.queryMode = queryMode;
    options.imageMode = imageMode;
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    // Names the service through the settings file instead of setServer(), so this test also covers
    // that way. It is written before the client and the session are made.
    setSetting("server", service.baseUrl().toString());

    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    Downloader downloader;
    QuickSession session(&downloader);
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageFromService();
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.result().failure, failure);
    // Different failures, one outcome: a service without an image for this unit counts as a
    // network failure as well, not as a refused image.
    QCOMPARE(recorder.result().outcome(), UpdateSession::Outcome::NetworkFailure);
    QVERIFY(!recorder.result().errorText.isEmpty());
    // The service is asked after the unit has reported itself, so the unit is already in its
    // bootloader when the network lets it down.
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Bootloader);
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdateSession::cancelMidWriteLeavesBootloaderThatASecondRunCompletes()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // Slows the simulated bootloader down, so that the 100000 bytes are still on their way when
    // the stop arrives.
    analyzer.bootloader->setPaced(true);
    const QByteArray payload = randomPayload(100000, 7);
    const QByteArray image = makeImage(ModelMagic::NX65BLE, payload);
    {
        // The block ends the first session completely before the second run begins, as a fresh
        // start of the program would.
        QuickSession session;
        Recorder recorder(session);
        session.setDevice(analyzer.record);
        session.setImageData(image);
        QVERIFY(session.update());
        // Waits until at least one byte is reported as written. A stop before that would leave the
        // old firmware whole, and the state would be Bootloader instead of BootloaderIncomplete.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.progress.isEmpty() &&
                                     recorder.progress.last().at(0).toLongLong() > 0,
                                 kOutcomeWaitMs);
        session.cancel();
        QVERIFY(recorder.waitFinished());
        QCOMPARE(recorder.finished.size(), 1);
        QCOMPARE(recorder.result().failure, UpdateSession::Failure::Stopped);
        QCOMPARE(recorder.result().outcome(), UpdateSession::Outcome::Stopped);
        QCOMPARE(recorder.result().errorText, QString("Update was stopped manually."));
        QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::BootloaderIncomplete);
        QVERIFY(analyzer.bootloader->payload().size() < payload.size());
        // A half-written unit must not be told to start its firmware.
        QCOMPARE(analyzer.bootloader->startCount(), 0);
    }

    // A second run finds the unit waiting in its bootloader and completes it.
    analyzer.bootloader->setPaced(false);
    const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    QCOMPARE(devices.size(), 1);
    // The unit has stayed in its bootloader, so the device list now shows it as one. The second
    // run uses this record, because analyzer.record still describes the application.
    QVERIFY(DeviceKinds::isBootloader(devices.first()));
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(devices.first());
    session.setImageData(image);
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    // The bootloader remembers the broken-off pass too, so only the last one is compared with the
    // whole payload.
    QCOMPARE(analyzer.bootloader->passes().last(), payload);
    QCOMPARE(analyzer.bootloader->startCount(), 1);
    // The count covers both runs: the second found the unit already in its bootloader and had no
    // reason to reset it.
    QCOMPARE(analyzer.application->resetCount(), 1);
}

void TestUpdateSession::cancelBeforeWriteWritesNothing()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(makeImage(ModelMagic::NX65BLE, randomPayload(1000, 8)));
    QVERIFY(session.update());
    // Stopped while the device is still on its way into the bootloader.
    QTRY_VERIFY(session.stage() == UpdateSession::Stage::EnteringBootloader);
    session.cancel();
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.finished.size(), 1);
    QCOMPARE(recorder.result().failure, UpdateSession::Failure::Stopped);
    // The stop was asked for during the reset, yet the state reported is the bootloader: the
    // session follows the unit until it has arrived, so the user is told where it really is.
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Bootloader);
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

// A stop while the bootloader is waited for is the user's stop, not a unit
// that failed to report itself.
void TestUpdateSession::cancelWhileTheDeviceIsAskedIsAStop()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    SimBoot::HidFaults faults;
    // With the information request left unanswered, the session stays in ReadingDeviceInfo long
    // enough to be stopped there. Left alone, the same fault ends as NoDeviceAnswer, as
    // bootloaderThatDoesNotReportItself() shows.
    faults.silentInfo = true;
    analyzer.bootloader->setFaults(faults);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    QVERIFY(session.prepare());
    QTRY_VERIFY(session.stage() == UpdateSession::Stage::ReadingDeviceInfo);
    session.cancel();
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.finished.size(), 1);
    QCOMPARE(recorder.result().failure, UpdateSession::Failure::Stopped);
    QCOMPARE(recorder.result().errorText, QString("Update was stopped manually."));
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Bootloader);
    QCOMPARE(recorder.ready.size(), 0);
}

// 0 leaves the session's own interval in place, so the first row also guards the default against
// being dropped or set too short to hold reports back.
void TestUpdateSession::progressComesAtADisplaysPace_data()
{
    QTest::addColumn<int>("intervalMs"); // 0: the default
    QTest::newRow("default pace") << 0;
    // A view that shows a few figures a second asks for no more.
    QTest::newRow("a view's slower pace") << 250;
}

void TestUpdateSession::progressComesAtADisplaysPace()
{
    QFETCH(int, intervalMs);
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // Without pacing the write could be over within one interval, and the upper limit below would
    // be met without any throttling.
    analyzer.bootloader->setPaced(true);
    // About a thousand reports, each of which the updater reports.
    const QByteArray payload = randomPayload(48000, 9);
    QuickSession session;
    if (intervalMs > 0)
        session.setProgressInterval(intervalMs);
    const int interval = intervalMs > 0 ? intervalMs : UpdateSession::kProgressIntervalMs;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(makeImage(ModelMagic::NX65BLE, payload));
    // Started before update(), so the measured time covers the whole write and the limit errs on
    // the generous side.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(recorder.result().ok());
    QCOMPARE(analyzer.bootloader->payload(), payload);
    // At most one report per interval, plus the final one: however slow or
    // fast the machine, never one per device report.
    const qint64 bound = elapsedMs / interval + 2;
    // The 2 extra signals are the first report, which need not wait for an interval to end, and
    // the final one. With 1000 ms and an interval of 250 ms the limit is 4 + 2 = 6.
    QVERIFY2(
        recorder.progress.size() <= bound,
        qPrintable(
            QString("%1 progress signals in %2 ms").arg(recorder.progress.size()).arg(elapsedMs)));
    // 48000 / 48 = 1000, about one per device report. This catches a missing throttle even on a
    // machine so slow that the limit above is large.
    QVERIFY(recorder.progress.size() < payload.size() / 48);
    // The whole payload is reported whatever the pace.
    QVERIFY(!recorder.progress.isEmpty());
    QCOMPARE(recorder.progress.last().at(0).toLongLong(),
             recorder.progress.last().at(1).toLongLong());
}

void TestUpdateSession::oneOperationAtATime()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    QVERIFY(session.prepare());
    QVERIFY(session.isRunning());
    // A second start is refused at once by its return value and sends no finished() of its own,
    // which the count at the end confirms.
    QVERIFY(!session.update());
    QVERIFY(!session.prepare());
    QVERIFY(recorder.waitFinished());
    // Leaves a wrongly queued second operation time to show itself; without the pause the count
    // could be read too early.
    QTest::qWait(200);
    QCOMPARE(recorder.finished.size(), 1);
    QCOMPARE(recorder.result().operation, UpdateSession::Operation::Prepare);
}

// A view may start the next operation from finished(); receivers after it
// still hear of the operation that ended, as it ended.
void TestUpdateSession::finishedReachesEveryReceiverUnchanged()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    QuickSession session;
    session.setDevice(analyzer.record);
    bool queryStarted = false;
    // Connected before the Recorder on purpose. Qt calls receivers in the order they were
    // connected, so the next operation begins inside this one while the Recorder has yet to hear
    // of the first.
    connect(&session, &UpdateSession::finished, this, [&](const UpdateSession::Result& result) {
        if (result.operation == UpdateSession::Operation::Prepare)
            queryStarted = session.queryLatest();
    });
    Recorder recorder(session);
    QVERIFY(session.prepare());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished.size(), 2, kOutcomeWaitMs);
    QVERIFY(queryStarted);
    // If the session passed on its live result by reference, starting the query would have changed
    // it before the Recorder's copy was made.
    const auto prepared = recorder.finished.at(0).at(0).value<UpdateSession::Result>();
    QCOMPARE(prepared.operation, UpdateSession::Operation::Prepare);
    QVERIFY2(prepared.ok(), qPrintable(prepared.errorText));
    QCOMPARE(prepared.deviceState, UpdateSession::DeviceState::Bootloader);
    const auto queried = recorder.finished.at(1).at(0).value<UpdateSession::Result>();
    QCOMPARE(queried.operation, UpdateSession::Operation::QueryLatest);
    // The server in the settings is the closed one from init(), so the query fails at once; here
    // it matters only that it is told apart from the prepare.
    QCOMPARE(queried.failure, UpdateSession::Failure::Network);
}

// The version query leaves the device alone and may take long: a PX-Kade
// bootloader is kept awake meanwhile.
void TestUpdateSession::pxKadeKeptAwakeDuringTheVersionQuery()
{
    FwServiceProcess::Options options;
    // The service takes the request and gives no answer, so the query stays open for as long as
    // the test needs it.
    options.queryMode = "silent";
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::HIDKADE;
    auto bootloader =
        std::make_shared<SimBoot::HidBootloader>("205154321", record, "PX-Kade Bootloader");
    SimBoot::PxKadeDevice kade("205154321", bootloader, DeviceSettings::kDefaultPxKadeBootGuard,
                               kRebootDelayMs);
    QVERIFY(kade.start());
    const QList<KvDeviceInfo> devices = DeviceMonitor::attachedDevices();
    QCOMPARE(devices.size(), 1);
    // The application, reached over serial, needs none.
    QVERIFY(!UpdateSession::needsKeepAlive(devices.first()));

    QuickSession session;
    Recorder recorder(session);
    session.setServer(service.baseUrl());
    session.setDevice(devices.first());
    QVERIFY(session.queryLatest());
    QTRY_COMPARE_WITH_TIMEOUT(session.stage(), UpdateSession::Stage::QueryingService,
                              kOutcomeWaitMs);
    // By now the session has brought the unit into its bootloader, and session.device() is the HID
    // record that does need the keep-alive.
    QVERIFY(UpdateSession::needsKeepAlive(session.device()));
    // The session has already sent requests of this kind, so the test counts from here and expects
    // exactly one more.
    const int requests = bootloader->getIdCount();
    session.keepAlive(session.device());
    QTRY_COMPARE(bootloader->getIdCount(), requests + 1);
    // The keep-alive runs beside the query: it neither changes the stage nor ends the operation.
    QCOMPARE(session.stage(), UpdateSession::Stage::QueryingService);
    QVERIFY(recorder.finished.isEmpty());
}

// An answer that cannot be read names no image, whatever an earlier query
// of the same client named.
void TestUpdateSession::unreadableAnswerRevivesNoEarlierLink()
{
    QTemporaryDir images;
    QVERIFY(TestImages::writeFile(images.filePath("nx65orbit-1.9.bin"),
                                  makeImage(ModelMagic::NX65BLE, randomPayload(3000, 8))));
    FwServiceProcess::Options options;
    options.imageDir = images.path();
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    // Both services offer the same images. The second differs only in its answer to the query, so
    // the outcome can't be put down to a missing image.
    options.queryMode = "bad-xml";
    FwServiceProcess unreadable(options);
    QVERIFY2(unreadable.start(), qPrintable(unreadable.errorString()));

    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    Downloader downloader;
    QuickSession session(&downloader);
    Recorder recorder(session);
    QSignalSpy latest(&session, &UpdateSession::latestVersionKnown);
    session.setDevice(analyzer.record);
    session.setServer(service.baseUrl());
    QVERIFY(session.queryLatest());
    QVERIFY(recorder.waitFinished());
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    // The first query leaves a usable link in the shared client. This is the state the second
    // query must not fall back on.
    QCOMPARE(latest.size(), 1);

    session.setServer(unreadable.baseUrl());
    QVERIFY(session.queryLatest());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished.size(), 2, kOutcomeWaitMs);
    QCOMPARE(recorder.result().failure, UpdateSession::Failure::NoLatestImage);
    // Still the one announcement from the first query, as an unreadable answer tells of no
    // version.
    QCOMPARE(latest.size(), 1);
    QVERIFY(!downloader.hasDownloadLink());
    // One request shows both that the second service was asked and that no image was fetched after
    // it.
    QCOMPARE(unreadable.requests().size(), 1);
}

// The four endings leave the operation at different points: after the last byte, in the middle of
// the write by the user or by the device, and before the first byte.
void TestUpdateSession::imageReleasedOnceTheUpdateHasEnded_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<UpdateSession::Failure>("failure");
    QTest::newRow("written") << "written" << UpdateSession::Failure::None;
    QTest::newRow("stopped mid-write") << "stopped" << UpdateSession::Failure::Stopped;
    QTest::newRow("write failed") << "failed" << UpdateSession::Failure::WriteFailed;
    QTest::newRow("refused before the write") << "refused" << UpdateSession::Failure::ImageMismatch;
}

// A program holds one copy of an image while it writes it, and none after.
void TestUpdateSession::imageReleasedOnceTheUpdateHasEnded()
{
    QFETCH(QString, ending);
    QFETCH(UpdateSession::Failure, failure);
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // This variable is the test's only hold on the bytes. QByteArray shares its data, so
    // isDetached() at the end is true just when each other holder has let go. A further copy in
    // the test would spoil the check.
    QByteArray image = makeImage(ending == "refused" ? ModelMagic::HID45z : ModelMagic::NX65BLE,
                                 randomPayload(100000, 10));
    if (ending == "stopped")
        analyzer.bootloader->setPaced(true);
    if (ending == "failed") {
        SimBoot::HidFaults faults;
        // At about 48 bytes a report, the 100000 bytes take some 2000 reports, so the 200th falls
        // well inside the write.
        faults.failWriteAtReport = 200;
        analyzer.bootloader->setFaults(faults);
    }
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(image);
    QVERIFY(!image.isDetached()); // the session shares the bytes, as it should
    QVERIFY(session.update());
    if (ending == "stopped") {
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.progress.isEmpty() &&
                                     recorder.progress.last().at(0).toLongLong() > 0,
                                 kOutcomeWaitMs);
        session.cancel();
    }
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.result().failure, failure);
    QVERIFY(session.image().isEmpty());
    // Nobody else (the worker, a queued call) still holds the bytes.
    QVERIFY(image.isDetached());
}

// What a TUNEX's application tells of its version before its reset is that
// unit's alone: another unit, reset by another session or found waiting in
// its bootloader, never shows it.
void TestUpdateSession::tunexVersionBelongsToItsUnit()
{
    // The bootloader's record says 9.9 while the application tells 5, shown as "1.05". A version
    // taken from the wrong source would therefore show up.
    const auto reset = plugHidAnalyzer("500112345", ModelMagic::TUNEX, 9, 9);
    reset.application->setTunex(5, DeviceSettings::kDefaultTunexResetGuard);
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::TUNEX;
    record.major = 9;
    record.minor = 9;
    // The second unit is plugged in as a bare bootloader, without an application that could have
    // told its version.
    SimHid::Bus::instance().plug(std::make_shared<SimBoot::HidBootloader>("500112346", record));

    QuickSession first;
    Recorder firstRecorder(first);
    first.setDevice(attachedRecord("500112345"));
    QVERIFY(first.prepare());
    QVERIFY(firstRecorder.waitFinished());
    QVERIFY2(firstRecorder.result().ok(), qPrintable(firstRecorder.result().errorText));
    QCOMPARE(first.deviceReport().versionText, QString("1.05"));

    QuickSession second;
    Recorder secondRecorder(second);
    second.setDevice(attachedRecord("500112346"));
    QVERIFY(second.prepare());
    QVERIFY(secondRecorder.waitFinished());
    QVERIFY2(secondRecorder.result().ok(), qPrintable(secondRecorder.result().errorText));
    // No application has spoken for this unit, and its bootloader's 9.9 is not used in its place,
    // so the version is shown as unknown.
    QCOMPARE(second.deviceReport().versionText, QString("--"));
    // One unit, one session: the second one lets go of it first.
    second.releaseUnit();

    // The same session, given another unit, forgets the first one's version.
    first.setDevice(attachedRecord("500112346"));
    QVERIFY(first.prepare());
    // Waits on the spy itself: waitFinished() would also be true because of the first operation's
    // result.
    QVERIFY(firstRecorder.finished.wait(kOutcomeWaitMs));
    QCOMPARE(first.deviceReport().versionText, QString("--"));
}

// One unit, one writer: while a session holds a unit waiting in its
// bootloader, another is refused it, without touching the unit; an update
// that ended, or releaseUnit(), lets go of it.
void TestUpdateSession::unitHasOneWriterAtATime()
{
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    QuickSession holder;
    Recorder holderRecorder(holder);
    holder.setDevice(analyzer.record);
    QVERIFY(holder.prepare());
    QVERIFY(holderRecorder.waitFinished());
    QVERIFY(holderRecorder.result().ok());

    QuickSession other;
    Recorder otherRecorder(other);
    // The record still describes the application although the unit is in its bootloader by now.
    // The refusal comes all the same, so it depends on the unit and not on the form it is in.
    other.setDevice(analyzer.record);
    QVERIFY(other.prepare());
    QVERIFY(otherRecorder.waitFinished());
    QCOMPARE(otherRecorder.result().failure, UpdateSession::Failure::UnitBusy);
    QCOMPARE(otherRecorder.result().outcome(), UpdateSession::Outcome::DeviceFailure);
    // The text names the process that holds the unit. Here both sessions live in the same process,
    // so it is this test's own number.
    QVERIFY2(otherRecorder.result().errorText.contains(
                 QStringLiteral("(process %1").arg(QCoreApplication::applicationPid())),
             qPrintable(otherRecorder.result().errorText));
    // Finished is the only stage: the refused session did not begin a reset or a request.
    QCOMPARE(otherRecorder.stageList(), QList<UpdateSession::Stage>{UpdateSession::Stage::Finished});

    // The holder writes the unit and lets go: the other one may have it now.
    const QString path = QDir(m_dir.path()).filePath("image.bin");
    QVERIFY(TestImages::writeFile(path, makeImage(ModelMagic::NX65BLE, randomPayload(500, 5))));
    holder.setImageFile(path);
    QVERIFY(holder.update());
    QTRY_COMPARE_WITH_TIMEOUT(holderRecorder.finished.size(), 2, kOutcomeWaitMs);
    QVERIFY2(holderRecorder.result().ok(), qPrintable(holderRecorder.result().errorText));
    // The old record will do no longer, since the unit has restarted; the list is asked for the
    // current one.
    other.setDevice(attachedRecord("155012345")); // back in its application
    QVERIFY(other.prepare());
    QTRY_COMPARE_WITH_TIMEOUT(otherRecorder.finished.size(), 2, kOutcomeWaitMs);
    QVERIFY2(otherRecorder.result().ok(), qPrintable(otherRecorder.result().errorText));

    // Held again after a prepare; let go without a write. The other one has
    // put the unit into its bootloader.
    holder.setDevice(attachedRecord("155012345"));
    QVERIFY(holder.prepare());
    QTRY_COMPARE_WITH_TIMEOUT(holderRecorder.finished.size(), 3, kOutcomeWaitMs);
    // The roles are swapped: this time the other session holds the unit and the former holder is
    // refused.
    QCOMPARE(holderRecorder.result().failure, UpdateSession::Failure::UnitBusy);
    // Nothing was written since the other session's prepare(), so no ended update has freed the
    // unit; this call alone does.
    other.releaseUnit();
    QVERIFY(holder.prepare());
    QTRY_COMPARE_WITH_TIMEOUT(holderRecorder.finished.size(), 4, kOutcomeWaitMs);
    QVERIFY2(holderRecorder.result().ok(), qPrintable(holderRecorder.result().errorText));
}

// Two units reset and read at the same time on two worker threads, as
// fermlink-cli update --all --jobs 2 does (run under ThreadSanitizer too).
void TestUpdateSession::tunexUnitsPreparedAtOnceKeepTheirVersions()
{
    const auto one = plugHidAnalyzer("500112345", ModelMagic::TUNEX, 9, 9);
    one.application->setTunex(5, DeviceSettings::kDefaultTunexResetGuard);
    // 5 is shown as "1.05" and 123 as "2.23", so a version that slipped from one session to the
    // other would be seen in either direction.
    const auto two = plugHidAnalyzer("500112399", ModelMagic::TUNEX, 9, 9);
    two.application->setTunex(123, DeviceSettings::kDefaultTunexResetGuard);

    QuickSession first;
    QuickSession second;
    Recorder firstRecorder(first);
    Recorder secondRecorder(second);
    first.setDevice(attachedRecord("500112345"));
    second.setDevice(attachedRecord("500112399"));
    // Both are started before either is waited for; otherwise they would run one after the other
    // and could not disturb each other.
    QVERIFY(first.prepare());
    QVERIFY(second.prepare());
    QVERIFY(firstRecorder.waitFinished());
    QVERIFY(secondRecorder.waitFinished());
    QVERIFY2(firstRecorder.result().ok(), qPrintable(firstRecorder.result().errorText));
    QVERIFY2(secondRecorder.result().ok(), qPrintable(secondRecorder.result().errorText));
    QCOMPARE(first.deviceReport().versionText, QString("1.05"));
    QCOMPARE(second.deviceReport().versionText, QString("2.23"));
}

// An answer length of 64 leaves the answer usable, as the late row shows by succeeding with it; 8
// cuts it too short to be read.
void TestUpdateSession::bootloaderThatDoesNotReportItself_data()
{
    QTest::addColumn<bool>("silent");       // the information request is never answered
    QTest::addColumn<int>("answerDelayMs"); // every answer comes this late
    QTest::addColumn<int>("answerLength");  // every answer is cut to this many bytes
    QTest::addColumn<bool>("written");
    QTest::newRow("no answer") << true << 0 << 64 << false;
    QTest::newRow("a broken answer") << false << 0 << 8 << false;
    QTest::newRow("an answer a second late") << false << 1000 << 64 << true;
}

// A unit that does not report itself is a device failure, never a wrong
// image: the user is told to try again or re-plug it, not to look for
// another image. A late answer within the wait is no failure at all.
void TestUpdateSession::bootloaderThatDoesNotReportItself()
{
    QFETCH(bool, silent);
    QFETCH(int, answerDelayMs);
    QFETCH(int, answerLength);
    QFETCH(bool, written);
    const auto analyzer = plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    SimBoot::HidFaults faults;
    faults.silentInfo = silent;
    faults.answerDelayMs = answerDelayMs;
    faults.answerLength = answerLength;
    analyzer.bootloader->setFaults(faults);
    const QByteArray payload = randomPayload(1000, 6);

    QuickSession session;
    Recorder recorder(session);
    session.setDevice(analyzer.record);
    session.setImageData(makeImage(ModelMagic::NX65BLE, payload));
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    const UpdateSession::Result result = recorder.result();
    // The late answer must lead to a complete update. The checks below are for the two rows in
    // which the unit stays unknown.
    if (written) {
        QVERIFY2(result.ok(), qPrintable(result.errorText));
        QCOMPARE(analyzer.bootloader->payload(), payload);
        return;
    }
    // An unidentified unit can't be compared with the image, so the failure has to name the device
    // and not a mismatch, even though the image given here is the right one.
    QCOMPARE(result.failure, UpdateSession::Failure::NoDeviceAnswer);
    QCOMPARE(result.outcome(), UpdateSession::Outcome::DeviceFailure);
    QCOMPARE(result.errorText,
             QString("The device did not answer from its bootloader. Try again; if it still does "
                     "not answer, unplug it and plug it in again."));
    QCOMPARE(result.deviceState, UpdateSession::DeviceState::Bootloader);
    QCOMPARE(recorder.ready.size(), 0);
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
    QCOMPARE(analyzer.bootloader->startCount(), 0);
}

// The PX-Kade's keep-alive stays silent for a unit a write has begun on,
// and only for that unit.
void TestUpdateSession::keepAliveLeavesAWrittenUnitAlone()
{
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::HIDKADE;
    auto written =
        std::make_shared<SimBoot::HidBootloader>("205100042", record, "PX-Kade Bootloader");
    auto waiting =
        std::make_shared<SimBoot::HidBootloader>("205100099", record, "PX-Kade Bootloader");
    // Both units are plugged in as bootloaders from the start, so neither has to be reset and the
    // counters hold only what the session itself does.
    SimHid::Bus::instance().plug(written);
    SimHid::Bus::instance().plug(waiting);
    const KvDeviceInfo writtenRecord = attachedRecord("205100042");
    const KvDeviceInfo waitingRecord = attachedRecord("205100099");

    QuickSession session;
    Recorder recorder(session);
    session.setDevice(writtenRecord);
    session.setImageData(makeImage(ModelMagic::HIDKADE, randomPayload(100, 2)));
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    // Met only in its bootloader, the unit has no application here to come
    // back as: written and started is what counts.
    QCOMPARE(recorder.result().deviceState, UpdateSession::DeviceState::Updated);
    QCOMPARE(recorder.result().failure, UpdateSession::Failure::NotReturned);
    // The update talks to the unit too, so its counts are noted first and later compared for no
    // change at all.
    const int reportsOfTheUpdate = written->writtenReports().size();
    const int opensOfTheUpdate = written->openCount();
    const int requestsOfTheUpdate = written->getIdCount();

    // Keep-alives are sent in order on the session's worker: once the second
    // has arrived, the first has been dealt with.
    session.keepAlive(writtenRecord);
    // The second unit acts as a marker in the queue. Waiting a fixed time instead could not tell a
    // keep-alive that was withheld from one still to come.
    session.keepAlive(waitingRecord);
    QTRY_COMPARE_WITH_TIMEOUT(waiting->getIdCount(), 1, kOutcomeWaitMs);
    QCOMPARE(written->getIdCount(), requestsOfTheUpdate);
    // Opening the unit without sending anything would already be a disturbance, so opens are
    // compared as well as requests and reports.
    QCOMPARE(written->openCount(), opensOfTheUpdate);
    QCOMPARE(written->writtenReports().size(), reportsOfTheUpdate);
}

// The NX-260 is left out because it can't show its return; it has a test of its own. The six kinds
// give twelve rows, one of each pair with firmware that does not start.
void TestUpdateSession::unitComesBackOrNot_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("hangs"); // the new firmware never runs
    const QList<QPair<const char*, Kind>> kinds{{"HID analyzer", Kind::HidOnePass},
                                                {"HID analyzer, two passes", Kind::HidTwoPass},
                                                {"TUNEX", Kind::Tunex},
                                                {"NX-40 VORN", Kind::NX40Vorn},
                                                {"DeckHand Turnlink", Kind::DeckHand},
                                                {"PX-Kade", Kind::PXKade}};
    for (const auto& [name, kind] : kinds) {
        QTest::addRow("%s, comes back", name) << kind << false;
        QTest::addRow("%s, stays silent", name) << kind << true;
    }
}

// After its last start the unit is watched for until it runs its
// application again: a distinct outcome when it does not within the wait.
void TestUpdateSession::unitComesBackOrNot()
{
    QFETCH(Kind, kind);
    QFETCH(bool, hangs);
    const QByteArray payload = randomPayload(2000, 31);
    HidAnalyzer analyzer;
    std::unique_ptr<SimBoot::Nx40Device> nx40;
    std::unique_ptr<SimBoot::PxKadeDevice> kade;
    std::shared_ptr<ThreadNotingBootloader> kadeBootloader;
    KvDeviceInfo device;
    QByteArray image;
    std::function<QByteArray()> received;
    // Counts how often the application came back, taken from the simulated unit, so the session's
    // claim can be held against it.
    std::function<int()> restarts;
    SimBoot::HidFaults hidFaults;
    hidFaults.hangsAfterStart = hangs;

    switch (kind) {
    case Kind::HidOnePass:
    case Kind::HidTwoPass:
    case Kind::Tunex: {
        const bool tunex = kind == Kind::Tunex;
        const quint32 magic = tunex ? ModelMagic::TUNEX : ModelMagic::NX65BLE;
        analyzer = plugHidAnalyzer(tunex ? "500112345" : "155012345", magic);
        if (tunex) {
            analyzer.application->setTunex(5, DeviceSettings::kDefaultTunexResetGuard);
            // The old version was 5, the new one is 7. The "1.07" expected below can therefore
            // only have been read after the restart.
            analyzer.application->setVersionAfterUpdate(7);
        }
        analyzer.bootloader->setTwoPassImages(kind == Kind::HidTwoPass);
        // Set before the update starts, since the fault takes effect at the start command that
        // ends the write.
        analyzer.bootloader->setFaults(hidFaults);
        device = analyzer.record;
        image = makeImage(magic, payload, kind != Kind::HidTwoPass, 96);
        received = [&] { return analyzer.bootloader->payload(); };
        restarts = [&] { return analyzer.application->restartCount(); };
        break;
    }
    case Kind::NX40Vorn:
    case Kind::DeckHand: {
        const bool vorn = kind == Kind::NX40Vorn;
        SimSerial::Nx40Bootloader::Info info;
        info.magic = vorn ? ModelMagic::NX40VORN : ModelMagic::DECKHAND_TURNLINK;
        const QByteArray identity = vorn ? "NX-40 VORN" : "DeckHand_Turnlink";
        nx40 = std::make_unique<SimBoot::Nx40Device>(
            info, vorn ? SimSerial::kVornAppBaud : SimSerial::kDeckHandAppBaud, identity);
        SimBoot::Nx40Device::Faults faults;
        // The serial units have their own set of faults, so the flag is copied over here instead
        // of using hidFaults.
        faults.hangsAfterStart = hangs;
        nx40->setFaults(faults);
        QVERIFY(nx40->start());
        device =
            KvDeviceInfo(KvDeviceInfo::Serial, QString::fromLatin1(identity), nx40->portName());
        image = makeImage(info.magic, payload);
        received = [&] { return nx40->payload(); };
        restarts = [&] { return nx40->restartCount(); };
        break;
    }
    case Kind::PXKade: {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::HIDKADE;
        kadeBootloader =
            std::make_shared<ThreadNotingBootloader>("205154321", record, "PX-Kade Bootloader");
        kadeBootloader->setFaults(hidFaults);
        kade = std::make_unique<SimBoot::PxKadeDevice>(
            "205154321", kadeBootloader, DeviceSettings::kDefaultPxKadeBootGuard, kRebootDelayMs);
        QVERIFY(kade->start());
        // value(0) gives an empty record if the list is empty, where first() would not be allowed.
        device = DeviceMonitor::attachedDevices().value(0);
        image = makeImage(ModelMagic::HIDKADE, payload);
        received = [&] { return kadeBootloader->payload(); };
        restarts = [&] { return kade->restartCount(); };
        break;
    }
    // Reached only if a kind without a visible return is added to the rows; the failure then says
    // so, rather than leave `received` and `restarts` unset.
    default:
        QFAIL("not a kind that shows its return");
    }

    QuickSession session;
    Recorder recorder(session);
    session.setDevice(device);
    session.setImageData(image);
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    const UpdateSession::Result result = recorder.result();
    // Written and started either way.
    QCOMPARE(received(), payload);
    // The unit counts as updated even when it stays silent, because payload and start command did
    // arrive. What is missing is told by the failure and by `restart`.
    QCOMPARE(result.deviceState, UpdateSession::DeviceState::Updated);
    QVERIFY(recorder.stageList().contains(UpdateSession::Stage::ConfirmingRestart));
    if (hangs) {
        QCOMPARE(result.failure, UpdateSession::Failure::NotReturned);
        QCOMPARE(result.outcome(), UpdateSession::Outcome::NotReturned);
        QCOMPARE(result.restart, UpdateSession::Restart::NotSeen);
        QCOMPARE(restarts(), 0);
        QCOMPARE(result.errorText,
                 QString("written, but the unit did not come back within 4 s: unplug it and "
                         "plug it in; if it stays silent, run the update again"));
        // Both ways of asking give the same words, so the views can't tell the user two different
        // things.
        QCOMPARE(UpdateSession::restartText(result), result.errorText);
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.errorText));
    QCOMPARE(result.restart, UpdateSession::Restart::CameBack);
    QCOMPARE(restarts(), 1);
    // Only the TUNEX tells its version while it runs its application.
    const QString version = kind == Kind::Tunex ? QString("1.07") : QString();
    QCOMPARE(result.runningVersion, version);
    QCOMPARE(UpdateSession::restartText(result),
             version.isEmpty()
                 ? QString("updated; the unit restarted with its new firmware")
                 : QString("updated; the unit restarted with its new firmware, version 1.07"));
}

// The analyzer behind an FTDI converter cannot show that it came back: its
// update ends with the write, without a wait.
void TestUpdateSession::nx260CannotShowItsReturn()
{
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::INTERNALNX260Z;
    SimBoot::Nx260Device nx260(record.bytes());
    QVERIFY(nx260.start());
    QuickSession session;
    Recorder recorder(session);
    session.setDevice(KvDeviceInfo(KvDeviceInfo::Serial, "Korvelant NX-260 ORBIT", nx260.portName()));
    session.setImageData(makeImage(ModelMagic::NX260Z, randomPayload(1000, 32)));
    QVERIFY(session.update());
    QVERIFY(recorder.waitFinished());
    QVERIFY2(recorder.result().ok(), qPrintable(recorder.result().errorText));
    // NotWatched is not NotSeen: nobody looked, so the missing return is no failure and the result
    // is still ok().
    QCOMPARE(recorder.result().restart, UpdateSession::Restart::NotWatched);
    QVERIFY(!recorder.stageList().contains(UpdateSession::Stage::ConfirmingRestart));
    // An empty text lets the caller leave the line out instead of claiming a restart that was not
    // observed.
    QVERIFY(UpdateSession::restartText(recorder.result()).isEmpty());
}

// No window is needed, but an application object is: the spies' waits and the signals coming from
// the worker thread depend on its event loop.
QTEST_GUILESS_MAIN(TestUpdateSession)
#include "tst_updatesession.moc"
