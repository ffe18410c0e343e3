/*
 * Runs PXKadeFirmwareUpdater against a simulated HID bus and simulated serial ports, from the boot
 * command to a finished update. A simulated application takes the command on its port, the port
 * goes away, and the bootloader handed to it turns up on the bus, where the updater has to find
 * it, read its record and write an image. Results are checked from both sides: what the updater
 * returns, and what the simulated devices counted and received. The bus and the port list are
 * shared by the whole process, so they are emptied before a test starts, and a test plugs in its
 * own devices.
 */
#include "hidbootloader.h"
#include "pxkadedevice.h"
#include "simhid.h"
#include "simports.h"
#include "updatertestdata.h"

#include "protocol/hidbootprotocol.h"
#include "updater/devicesettings.h"
#include "updater/pxkadefirmwareupdater.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QSerialPort>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace SimBoot;
using Info = FirmwareUpdater::FirmwareInfo;

using UpdaterTestData::pattern;
using UpdaterTestData::quickWaits;
using UpdaterTestData::enterBootMode;
using UpdaterTestData::progressTotals;
using UpdaterTestData::progressValues;

namespace {

// Differs from the sn 2051042 put into the records, so a comparison shows whether a value came
// from the USB side or from the record.
const QString kUsbSerial = QStringLiteral("205100042");

// Version and revision are the same in every record built here; tests tell records apart by magic
// and sn.
InfoRecord record(quint32 magic, quint32 sn)
{
    InfoRecord info;
    info.magic = magic;
    info.major = 4;
    info.minor = 2;
    info.sn = sn;
    info.rev = 1;
    return info;
}

KvDeviceInfo hidRecord(const QString& serial = kUsbSerial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "PX-Kade", serial, kMakerVid, kBootloaderPid);
}

// The request as it goes over the wire, 65 bytes: byte 0 is the zero report number, the command
// follows in byte 1, and the remaining 63 bytes stay zero.
QByteArray getIdReport()
{
    QByteArray report(65, '\0');
    report[1] = char(HidBootProtocol::BL_CMD_GET_ID);
    return report;
}

bool listed(const QString& portName)
{
    for (const SerialPortEntry& entry : SimPorts::ports()) {
        if (entry.portName == portName)
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs the private slots as test cases, and a slot ending in _data supplies the rows for
// the slot of the same name. The plug helper stands outside the slots section so that it is not
// run as a test.
class TestPxKadeUpdater : public QObject
{
    Q_OBJECT

private:
    // The bus and the caller share the returned object, so a test can read its counters after the
    // updater has used it. Two bootloaders made here differ only in USB serial and magic; the
    // product name and the record's sn are the same.
    std::shared_ptr<HidBootloader> plugBootloader(const QString& serial = kUsbSerial,
                                                  quint32 magic = 0x50584B44)
    {
        auto boot =
            std::make_shared<HidBootloader>(serial, record(magic, 2051042), "PX-Kade Bootloader");
        SimHid::Bus::instance().plug(boot);
        return boot;
    }

private slots:
    // Runs before every test and every data row. Without it a bootloader left from one row would
    // be found by the next, and absolute counts such as the 202 enumerations below would not hold.
    void init()
    {
        SimHid::Bus::instance().reset();
        SimPorts::clear();
    }
    // The test's local updaters are destroyed by now, so a handle still open here was leaked by
    // the code under test.
    void cleanup() { QCOMPARE(SimHid::Bus::instance().openHandleCount(), 0); }

    void hidRecordIsNotPutIntoBootMode()
    {
        PXKadeFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = hidRecord();
        const UpdaterResult result = updater.setInBootMode(device).result;
        // The kind alone carries this failure; the text stays empty.
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QVERIFY(result.text().isEmpty());
    }

    void serialPortThatCannotBeOpened()
    {
        PXKadeFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device(KvDeviceInfo::Serial, "PX-Kade", "/dev/nonexistent-port");
        QVERIFY(!updater.setInBootMode(device).result.ok());
    }

    void bootModeCommandBringsUpTheHidBootloader()
    {
        // Not plugged here: the application gets the bootloader and brings it onto the bus after
        // accepting the boot command.
        auto boot = std::make_shared<HidBootloader>(kUsbSerial, record(0x50584B44, 2051042));
        PxKadeDevice app(kUsbSerial, boot, DeviceSettings::kDefaultPxKadeBootGuard, 100);
        QVERIFY(listed(app.portName()));

        PXKadeFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device(KvDeviceInfo::Serial, "PX-Kade", app.portName());
        QVERIFY(enterBootMode(updater, device).result.ok());
        QCOMPARE(device.type(), KvDeviceInfo::Serial); // unchanged
        // Heard at 9600 (the device hears nothing at any other rate), exactly these bytes.
        QTRY_COMPARE(app.bootCommands(), 1);
        // Three bytes in all: 00, 17 and the guard. The comparison covers everything received, so
        // an extra byte before or after the command fails too.
        QCOMPARE(app.received(),
                 QByteArray::fromHex("0017") + char(DeviceSettings::kDefaultPxKadeBootGuard));
        QCOMPARE(app.bytesAtWrongRate(), 0);
        QVERIFY(!listed(app.portName()));
        // The bus acts on its timed plug at the next API use.
        QTRY_VERIFY((SimHid::Bus::instance().runDueActions(), boot->isAttached()));

        // The record passed in still names the serial port. The one that comes back in read.device
        // is the HID bootloader, and later steps need that one to reach the unit.
        const FirmwareUpdater::InformationRead read = updater.readInformation(device);
        const Info info = read.recordOrEmpty();
        QCOMPARE(info.magic, 0x50584B44u);
        QCOMPARE(info.sn, 2051042u);
        QCOMPARE(read.device.serial(), kUsbSerial);
        QCOMPARE(read.device.type(), KvDeviceInfo::HID);
        QCOMPARE(read.device.pid(), kBootloaderPid);
    }

    // Listing the devices opens a PX-Kade's port for a moment to see its
    // modem lines; a boot command that comes just then waits for the port.
    void portHeldForAMomentIsWaitedFor()
    {
        auto boot = std::make_shared<HidBootloader>(kUsbSerial, record(0x50584B44, 2051042));
        PxKadeDevice app(kUsbSerial, boot, DeviceSettings::kDefaultPxKadeBootGuard, 100);
        std::atomic<int> held{0}; // 1: held, -1: could not be opened
        // The port name is copied into the lambda, while held is shared by reference and therefore
        // atomic. Returning from the lambda destroys probe, which closes the port after about 150
        // ms.
        std::unique_ptr<QThread> holder(QThread::create([&held, port = app.portName()] {
            QSerialPort probe(port);
            if (!probe.open(QIODevice::ReadWrite)) {
                held = -1;
                return;
            }
            held = 1;
            QThread::msleep(150);
        }));
        holder->start();
        // Waits for either outcome, opened or failed. Sending the command before the thread holds
        // the port would let the test pass without any waiting for it.
        QTRY_VERIFY(held != 0);
        QCOMPARE(held.load(), 1);
        PXKadeFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device(KvDeviceInfo::Serial, "PX-Kade", app.portName());
        const UpdaterResult result = updater.setInBootMode(device).result;
        // Joined before the result is checked: a failing QVERIFY2 returns from the function, and
        // the thread must have ended before holder and held are destroyed.
        holder->wait();
        QVERIFY2(result.ok(), qPrintable(result.text()));
        QTRY_COMPARE(app.bootCommands(), 1);
    }

    void wrongGuardLeavesTheApplicationRunning()
    {
        auto boot = std::make_shared<HidBootloader>(kUsbSerial, record(1, 2));
        // Flipping all eight bits gives a guard that differs from the default whatever the default
        // is. The updater sends the default, so the device has to reject it.
        PxKadeDevice app(kUsbSerial, boot, quint8(DeviceSettings::kDefaultPxKadeBootGuard ^ 0xFF),
                         0);
        PXKadeFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device(KvDeviceInfo::Serial, "PX-Kade", app.portName());
        QVERIFY(updater.setInBootMode(device).result.ok()); // only says the command went out
        QTRY_COMPARE(app.rejectedCommands(), 1);
        QVERIFY(listed(app.portName()));
        // Gives a wrongly scheduled plug time to fall due, then makes the bus carry it out.
        // Without both steps the bootloader could look absent only because nothing had used the
        // bus yet.
        QTest::qWait(50);
        SimHid::Bus::instance().runDueActions();
        QVERIFY(!boot->isAttached());
    }

    // Without a boot-mode command sent in this run, the one PX-Kade bootloader
    // listed is taken, and its own record is read: never another device's.
    void recordComesFromThePxKadeBootloader()
    {
        // Plugged first, so an updater that simply took the first entry would fail. Until a record
        // is requested only the serials differ, and the count of 0 below shows that this one was
        // passed over without being asked.
        auto other = plugBootloader("650011111", 0x11111111);
        auto kade = plugBootloader(kUsbSerial, 0x50584B44);
        PXKadeFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read =
            updater.readInformation(KvDeviceInfo(KvDeviceInfo::Serial, "PX-Kade", "/dev/unused"));
        QCOMPARE(read.recordOrEmpty().magic, 0x50584B44u);
        QCOMPARE(other->getIdCount(), 0);
        QCOMPARE(kade->getIdCount(), 1);
        QCOMPARE(read.device.serial(), kUsbSerial);
    }

    // The rows cover two ways to know the unit: it is the one bootloader that was not there before
    // the command, or it carries the port's serial 205100042. With 205100099 waiting, a newcomer
    // 205100077 is still adopted as the sole arrival. With 205100077 and 205100055 arriving
    // together, neither matches the port, so the updater must refuse.
    void bootloaderOfTheUnitSentTheCommand_data()
    {
        QTest::addColumn<QStringList>("waiting");   // PX-Kade bootloaders there before
        QTest::addColumn<QString>("bootSerial");    // what the unit's bootloader reports
        QTest::addColumn<QStringList>("appearing"); // others appearing at the same moment
        QTest::addColumn<bool>("adopted");
        QTest::newRow("another PX-Kade waits in its bootloader")
            << QStringList{"205100099"} << kUsbSerial << QStringList() << true;
        QTest::newRow("two others wait, one with a listed-first place")
            << QStringList{"205100099", "205100098"} << kUsbSerial << QStringList() << true;
        QTest::newRow("bootloader reports another serial than the port")
            << QStringList{"205100099"} << "205100077" << QStringList() << true;
        QTest::newRow("another appears too; the port's serial tells")
            << QStringList() << kUsbSerial << QStringList{"205100055"} << true;
        QTest::newRow("another appears too; nothing tells them apart")
            << QStringList() << "205100077" << QStringList{"205100055"} << false;
    }
    void bootloaderOfTheUnitSentTheCommand()
    {
        QFETCH(QStringList, waiting);
        QFETCH(QString, bootSerial);
        QFETCH(QStringList, appearing);
        QFETCH(bool, adopted);
        // Collects the waiting and the appearing bootloaders alike, so one loop can check that
        // none of them was asked for its record.
        QList<std::shared_ptr<HidBootloader>> others;
        for (const QString& serial : waiting)
            others.append(plugBootloader(serial, 0x0BADBAD0));
        // The same objects as in others, held as the type setCompanions() takes. They have to be
        // handed over before the command is sent, since they appear along with the unit's own
        // bootloader.
        QList<SimHid::DevicePtr> companions;
        for (const QString& serial : appearing) {
            auto companion = std::make_shared<HidBootloader>(serial, record(0x0BADBAD0, 1));
            others.append(companion);
            companions.append(companion);
        }
        auto boot = std::make_shared<HidBootloader>(bootSerial, record(0x50584B44, 2051042));
        PxKadeDevice app(kUsbSerial, boot, DeviceSettings::kDefaultPxKadeBootGuard, 100);
        app.setCompanions(companions);

        // As the firmware source page does it: one instance sends the command,
        // another looks for the bootloader.
        KvDeviceInfo device(KvDeviceInfo::Serial, "PX-Kade", app.portName());
        // The temporary updater is gone after this statement and the device it returned is
        // dropped, so the next updater starts from the same serial-port record.
        QVERIFY(PXKadeFirmwareUpdater(quickWaits()).setInBootMode(device).result.ok());
        QTRY_COMPARE(app.bootCommands(), 1);
        PXKadeFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read = updater.readInformation(device);
        const Info info = read.recordOrEmpty();
        for (const auto& other : others)
            QCOMPARE(other->getIdCount(), 0);
        if (!adopted) {
            // After a failed read recordOrEmpty() gives a record whose 68 bytes are all zero, so
            // callers must look at the result to learn why.
            QCOMPARE(info.toBytes(), QByteArray(68, '\0'));
            QCOMPARE(read.device.serial(), QString());
            QCOMPARE(read.result.kind(), UpdaterResult::Kind::DeviceFailure);
            QCOMPARE(read.result.text(),
                     QString("Several devices started their bootloader at the same time, so the "
                             "device to update cannot be told apart. Disconnect the other "
                             "devices and try again."));
            return;
        }
        QCOMPARE(info.magic, 0x50584B44u);
        QCOMPARE(boot->getIdCount(), 1);
        QCOMPARE(read.device.serial(), bootSerial);
        // The progress page reads the record again through the adopted record.
        PXKadeFirmwareUpdater progressPage(quickWaits());
        QCOMPARE(progressPage.readInformation(read.device).recordOrEmpty().magic, 0x50584B44u);
        // The count lives in the simulated device and adds up across updaters: one read by the
        // searching updater, one by this page's.
        QCOMPARE(boot->getIdCount(), 2);
        for (const auto& other : others)
            QCOMPARE(other->getIdCount(), 0);
    }

    // A HID record already names its bootloader by serial, so the second one plugged is read
    // although another comes before it.
    void namedBootloaderIsTheOneRead()
    {
        auto first = plugBootloader("205100011", 0x11111111);
        auto second = plugBootloader("205100022", 0x22222222);
        PXKadeFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read = updater.readInformation(hidRecord("205100022"));
        QCOMPARE(read.recordOrEmpty().magic, 0x22222222u);
        QCOMPARE(first->getIdCount(), 0);
        QCOMPARE(read.device.serial(), QString("205100022"));
    }

    void shortInformationAnswerGivesEmptyRecord()
    {
        auto boot = plugBootloader();
        HidFaults faults;
        // Far short of the 68 bytes of a record. The fragment must be dropped whole rather than
        // fill the first fields, and the request is not sent again.
        faults.answerLength = 8;
        boot->setFaults(faults);
        PXKadeFirmwareUpdater updater(quickWaits());
        QCOMPARE(updater.readInformation(hidRecord()).recordOrEmpty().toBytes(), QByteArray(68, '\0'));
        QCOMPARE(boot->getIdCount(), 1);
        QCOMPARE(boot->writtenLengths(), QList<int>{65});
    }

    void noHidDeviceGivesEmptyRecord()
    {
        PXKadeFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read = updater.readInformation(KvDeviceInfo());
        QCOMPARE(read.recordOrEmpty().toBytes(), QByteArray(68, '\0'));
        QVERIFY(!read.result.ok());
        // 101 enumerations, each of the bootloader and the application identity.
        QCOMPARE(SimHid::Bus::instance().enumerateCount(), 202);
        QCOMPARE(read.device.serial(), QString());
    }

    void keepAliveSendsInformationRequest()
    {
        auto boot = plugBootloader();
        PXKadeFirmwareUpdater updater(quickWaits());
        // The timer slot takes no argument and works on the device stored here, so this has to
        // come first. The test calls the slot directly instead of waiting for a timer.
        updater.setDevice(hidRecord());
        updater.on_interfaceTimerRefresh();
        updater.on_interfaceTimerRefresh();
        QCOMPARE(boot->getIdCount(), 2);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        QCOMPARE(boot->writtenReports(), (QList<QByteArray>{getIdReport(), getIdReport()}));
    }

    // In the second row a bootloader is present but has another serial; in the third the right one
    // is there but refuses to open. Neither may receive a keep-alive.
    void keepAliveToAbsentDeviceSendsNothing_data()
    {
        QTest::addColumn<QString>("present"); // serial of the bootloader on the bus, or none
        QTest::addColumn<int>("openError");   // errno of a refused open
        QTest::newRow("nothing on the bus") << QString() << 0;
        QTest::newRow("another PX-Kade's bootloader") << QString("205100099") << 0;
        QTest::newRow("open refused: permission denied") << kUsbSerial << EACCES;
    }
    void keepAliveToAbsentDeviceSendsNothing()
    {
        QFETCH(QString, present);
        QFETCH(int, openError);
        std::shared_ptr<HidBootloader> boot;
        if (!present.isEmpty()) {
            boot = plugBootloader(present);
            boot->setOpenError(openError);
        }
        PXKadeFirmwareUpdater updater(quickWaits());
        updater.setDevice(hidRecord());
        // Must be set before the call. It also serves as a check: Qt Test fails the test if this
        // exact message does not arrive.
        QTest::ignoreMessage(QtInfoMsg, "can not open device");
        updater.on_interfaceTimerRefresh();
        // Counted over the whole bus, so a report sent to a wrong device would show here as well.
        QCOMPARE(SimHid::Bus::instance().writeCount(), 0);
        if (boot) {
            QCOMPARE(boot->openCount(), 0);
            QVERIFY(boot->writtenReports().isEmpty());
        }
    }

    // refuseOn is the command the simulated bootloader answers with an error. It is 0 in the first
    // two rows, where the failure comes from the missing device or the empty image instead.
    void failedUpdates_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("refuseOn");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QString>("error");
        QTest::newRow("device absent") << false << 0 << 100 << "Can't open HID device.";
        QTest::newRow("empty image") << true << 0 << 0 << "Firmware size = 0.";
        QTest::newRow("write refused")
            << true << 3 << 100 << "Bootloader has returned BL_CMD_ERROR.";
        QTest::newRow("check refused")
            << true << 5 << 100 << "Bootloader has returned BL_CMD_ERROR.";
    }
    void failedUpdates()
    {
        QFETCH(bool, present);
        QFETCH(int, refuseOn);
        QFETCH(int, imageSize);
        QFETCH(QString, error);
        // Created in every row, even when it is not plugged, so that startCount() can be read at
        // the end.
        auto boot = std::make_shared<HidBootloader>(kUsbSerial, record(1, 2));
        HidFaults faults;
        faults.refuseOn = quint8(refuseOn);
        boot->setFaults(faults);
        if (present)
            SimHid::Bus::instance().plug(boot);
        QBuffer image;
        // The data has to be set before open(), because QBuffer does not accept new data while it
        // is open.
        image.setData(pattern(imageSize));
        image.open(QIODevice::ReadOnly);
        PXKadeFirmwareUpdater updater(quickWaits());
        const UpdaterResult result = updater.update(hidRecord(), &image, 0);
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), error);
        // Whichever step failed, the bootloader must not have been told to start the application.
        QCOMPARE(boot->startCount(), 0);
    }

    void updateSendsTheWholeImageWhateverTheSize()
    {
        auto boot = plugBootloader();
        // Neighbouring bytes differ by 7, and so do whole blocks: byte 0 is 0 while byte 48 is 336
        // & 0xFF = 80. A block sent twice or out of order therefore shows in the payload
        // comparison.
        const QByteArray payload = pattern(100);
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        PXKadeFirmwareUpdater updater(quickWaits());
        // Connected before update(), which emits the progress signals while it runs.
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // The size passed, 50, is deliberately smaller than the 100-byte image: the updater has to
        // go by the image itself.
        const UpdaterResult result = updater.update(hidRecord(), &image, 50);
        QVERIFY(result.ok());
        QVERIFY(result.text().isEmpty());
        // The image goes out in blocks of 48 bytes: 48, then 96, then the last 4 bytes make 100.
        // The total reported is 100 throughout, not the 50 passed in.
        QCOMPARE(progressValues(progress), (QList<qint64>{48, 96, 100}));
        QCOMPARE(progressTotals(progress), QList<qint64>{100});
        QCOMPARE(boot->payload(), payload);
        QCOMPARE(boot->checkCount(), 1);
        QCOMPARE(boot->startCount(), 1);
    }
};

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPxKadeUpdater)
#include "tst_pxkadeupdater.moc"
