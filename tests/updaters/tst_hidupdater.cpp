/*
 * Drives the HID firmware updater against simulated devices on an in-process bus and compares the
 * reports, results and progress figures with literal expectations. A typical test plugs a
 * simulated application or bootloader, calls the updater with the identity record of that device,
 * then reads back from the shared device object what reached it. The tests follow the order of a
 * real update: decode the information record, reset the application into its bootloader, read the
 * record, write the image in one or two passes, and meet failures or a stop on the way. The bus is
 * a singleton shared by all tests, so it is reset before each of them and checked for leftover
 * open handles afterwards.
 */
#include "hidbootloader.h"
#include "simhid.h"
#include "updatertestdata.h"

#include "protocol/hidbootprotocol.h"
#include "updater/devicesettings.h"
#include "updater/hidfirmwareupdater.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <thread>

using namespace SimBoot;
using Info = FirmwareUpdater::FirmwareInfo;

using UpdaterTestData::enterBootMode;
using UpdaterTestData::pattern;
using UpdaterTestData::progressTotals;
using UpdaterTestData::progressValues;
using UpdaterTestData::quickWaits;

namespace {

// The expected error texts of bootModeAdoptsTheResetUnitsBootloader spell these digits out, so a
// change here has to be made there too. The number must also not begin with 5001, the prefix by
// which versionInApplication decides that a unit is a TUNEX.
const QString kSerial = QStringLiteral("650012345");

// Several tests compare decoded fields with these values as literals. The numeric values are small
// but for the magic, whose four bytes all differ, so a swapped byte order would show in any of
// them.
InfoRecord sampleRecord()
{
    InfoRecord record;
    record.magic = 0x4E583635;
    record.devtype = 2;
    record.major = 3;
    record.minor = 17;
    record.build = 512;
    record.sn = 12345;
    record.rev = 4;
    record.date = "Mar 14 2024";
    record.time = "10:20:30";
    return record;
}

// Identity of a unit that already runs its bootloader. Tests pass it straight to
// readInformation(), update() or proceed() to leave out the reset step.
KvDeviceInfo bootRecord(const QString& serial = kSerial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Bootloader", serial, kMakerVid, kBootloaderPid);
}

// Differs from bootRecord() in product name and product id only. The tests tell by the product id
// whether the updater has moved a record on from the application to the bootloader.
KvDeviceInfo appRecord(const QString& serial = kSerial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Analyzer", serial, kMakerVid, kApplicationPid);
}

// The output report the updater hands to hid_write for a data report.
QByteArray dataReport(quint8 command, const QByteArray& payload)
{
    // Byte 0 stays 0, byte 1 is the command, byte 2 the number of payload bytes, and the payload
    // starts at byte 3. A 48-byte payload fills bytes 3 to 50, a 4-byte one bytes 3 to 6, with
    // zeros up to the end. replace() overwrites as many bytes as it inserts, so the report keeps
    // its 65 bytes as long as the payload has at most 62.
    QByteArray report(65, '\0');
    report[1] = char(command);
    report[2] = char(payload.size());
    report.replace(3, payload.size(), payload);
    return report;
}

QByteArray commandReport(quint8 command)
{
    // Same layout as a data report with a length byte of 0, so everything behind the command is
    // expected to be zero.
    QByteArray report(65, '\0');
    report[1] = char(command);
    return report;
}

// What the first pass of a two-pass write sends: `bootSize` rounded up to
// whole reports, everything when it is 0.
int firstPassLength(int payloadLength, int bootSize)
{
    if (bootSize == 0)
        return payloadLength;
    // Adding 47 before the integer division rounds up: 50 gives 97 / 48 = 2 reports or 96 bytes,
    // 96 gives 143 / 48 = 2 and stays 96, 255 gives 302 / 48 = 6 or 288 bytes. The qMin() below
    // covers an image shorter than that: 50 bytes with a boot size of 96 yield 50.
    const int reports = (bootSize + 47) / 48;
    return qMin(payloadLength, reports * 48);
}

// Keeps the order of the serials and plugs nothing. The caller relies on the order when it splits
// the joined list by position into devices that wait and devices that appear later.
QList<SimHid::DevicePtr> bootloadersWithSerials(const QStringList& serials)
{
    QList<SimHid::DevicePtr> devices;
    for (const QString& serial : serials)
        devices.append(std::make_shared<HidBootloader>(serial, sampleRecord()));
    return devices;
}

} // namespace

// Qt Test finds the tests by their place among the private slots and pairs a test with its rows by
// name: a function x() runs once for each row that x_data() adds. QVERIFY and QCOMPARE return from
// the function they fail in, so anything that must be undone has to be undone before them.
class TestHidUpdater : public QObject
{
    Q_OBJECT

private:
    // The device on the bus and the one returned are the same object, so a test can set faults
    // after plugging it and read afterwards what it received. Tests that need the device absent,
    // or hidden behind an application, create it themselves instead.
    std::shared_ptr<HidBootloader> plugBootloader(const QString& serial = kSerial)
    {
        auto device = std::make_shared<HidBootloader>(serial, sampleRecord());
        SimHid::Bus::instance().plug(device);
        return device;
    }

private slots:
    void init()
    {
        // Runs before each test and each data row. Without it, a bootloader left plugged by one
        // row could be found by the next and change which device is adopted.
        SimHid::Bus::instance().reset();
    }
    // Runs after each test or row, a failed one included. Every way out of the updater is thereby
    // held to closing its handle: success, device failure, refused open and stop alike.
    void cleanup() { QCOMPARE(SimHid::Bus::instance().openHandleCount(), 0); }

    void recordDecodesLittleEndianFields()
    {
        QByteArray bytes = sampleRecord().bytes();
        const Info info = Info::fromBytes(bytes);
        QCOMPARE(info.magic, 0x4E583635u);
        QCOMPARE(info.devtype, 2u);
        QCOMPARE(info.major, 3u);
        QCOMPARE(info.minor, 17u);
        QCOMPARE(info.build, 512u);
        QCOMPARE(info.sn, 12345u);
        QCOMPARE(info.rev, 4u);
        QCOMPARE(QByteArray(info.date), QByteArray("Mar 14 2024"));
        QCOMPARE(QByteArray(info.time), QByteArray("10:20:30"));
        // Encoding the decoded record must give back the same bytes, which also covers bytes that
        // none of the field comparisons above look at.
        QCOMPARE(info.toBytes(), bytes);
        // Byte order is the record's, not the host's.
        const Info one = Info::fromBytes(QByteArray::fromHex("01020304"));
        QCOMPARE(one.magic, 0x04030201u);
    }

    void shortRecordLeavesTheRestZero()
    {
        // Eight bytes hold just the first two 32-bit fields, so magic and devtype are decoded and
        // major, which would start at byte 8, must read 0 rather than whatever lies beyond the
        // input.
        const Info info = Info::fromBytes(sampleRecord().bytes().left(8));
        QCOMPARE(info.magic, 0x4E583635u);
        QCOMPARE(info.devtype, 2u);
        QCOMPARE(info.major, 0u);
        QCOMPARE(Info::empty().toBytes(), QByteArray(68, '\0'));
    }

    // A record that already names the bootloader's product id counts as being in boot mode. The
    // updater must succeed without opening the device, which the open count of 0 shows.
    void bootloaderIdentityIsLeftAlone()
    {
        auto boot = plugBootloader();
        KvDeviceInfo device = bootRecord();
        HidFirmwareUpdater updater(quickWaits());
        QVERIFY(enterBootMode(updater, device).result.ok());
        QCOMPARE(boot->openCount(), 0);
        QCOMPARE(device.pid(), kBootloaderPid);
    }

    // On success the record passed in is changed in place: it starts with the application's
    // product id and ends with the bootloader's, while maker, serial number and type stay. Later
    // steps can then address the bootloader with the same record.
    void resetReportReenumeratesAsBootloader()
    {
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        auto app = std::make_shared<HidApplication>(kSerial, boot, 300);
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord();
        HidFirmwareUpdater updater(quickWaits());
        QVERIFY(enterBootMode(updater, device).result.ok());
        QCOMPARE(app->resetCount(), 1);
        QByteArray reset(65, '\0');
        // The reset report carries 0x01 in byte 0 and the five letters in bytes 1 to 5, followed
        // by 59 zeros. The hexadecimal escape ends before the R because R is no hexadecimal digit;
        // a letter from A to F in that place would be taken into it.
        reset.replace(0, 6, QByteArray("\x01RESET"));
        QCOMPARE(app->writtenReports(), QList<QByteArray>{reset});
        QCOMPARE(device.vid(), kMakerVid);
        QCOMPARE(device.pid(), kBootloaderPid);
        QCOMPARE(device.serial(), kSerial);
        QCOMPARE(device.type(), KvDeviceInfo::HID);
    }

    // A TUNEX gets two reports instead of one. The version is asked for first, since the
    // application that knows it is gone once the reset has been accepted; the reset follows with a
    // guard byte that the unit checks.
    void tunexGetsGuardedResetAndReportsVersion()
    {
        auto boot = std::make_shared<HidBootloader>("500100077", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100077", boot, 100);
        const quint8 guard = DeviceSettings::kDefaultTunexResetGuard;
        app->setTunex(123, guard);
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord("500100077");
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        QVERIFY(entry.result.ok());
        QCOMPARE(entry.applicationVersionByte, quint8(123));
        const QList<QByteArray> written = app->writtenReports();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0), commandReport(HidBootProtocol::BL_CMD_GET_ID));
        QByteArray reset(65, '\0');
        reset[1] = 0x09;
        reset[2] = char(guard);
        // The guard is sent a second time with all its bits inverted, for example 0x33 followed by
        // 0xCC. The inner cast is needed because ~ widens the byte to int.
        reset[3] = char(quint8(~guard));
        QCOMPARE(written.at(1), reset);
        QCOMPARE(device.pid(), kBootloaderPid);
    }

    void tunexGuardComesFromTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // The settings file is looked up by a relative name, so the test moves into a temporary
        // directory to supply its own sets.ini without touching one that belongs to the
        // surroundings.
        QVERIFY(QDir::setCurrent(dir.path()));
        {
            // QSettings writes its values out at the latest when it is destroyed. The inner block
            // ends its life before the updater runs, so the guard is in the file by the time it is
            // read.
            QSettings settings("sets.ini", QSettings::IniFormat);
            settings.setValue("devices/tunexResetGuard", "0x33");
        }
        auto boot = std::make_shared<HidBootloader>("500100078", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100078", boot, 100);
        app->setTunex(5, 0x33);
        SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord("500100078");
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        // Restored before the first check on the outcome: a failing QVERIFY returns at once and
        // would leave the following tests in a directory that is about to be deleted.
        QDir::setCurrent(previous);
        QVERIFY(entry.result.ok());
        QCOMPARE(app->rejectedResets(), 0);
        QCOMPARE(entry.applicationVersionByte, quint8(5));
    }

    void tunexWithOtherGuardStaysInApplication()
    {
        auto boot = std::make_shared<HidBootloader>("500100079", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100079", boot, 100);
        // One more than the default differs from it even where the byte wraps from 255 to 0. The
        // unit therefore rejects the reset, stays in its application, and the record must keep the
        // application's identity.
        app->setTunex(9, quint8(DeviceSettings::kDefaultTunexResetGuard + 1));
        SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord("500100079");
        HidFirmwareUpdater updater(quickWaits());
        QVERIFY(!enterBootMode(updater, device).result.ok());
        QCOMPARE(app->rejectedResets(), 1);
        QCOMPARE(device.pid(), kApplicationPid);
    }

    void bootModeFailures_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("error");
        QTest::newRow("device absent") << false << "Can't open HID device.";
        // An application that takes the reset but never comes back as a bootloader is reported as
        // a device failure with an empty text, so callers have to go by the kind of the result and
        // not by whether there is a message.
        QTest::newRow("application never reboots") << true << "";
    }
    void bootModeFailures()
    {
        QFETCH(bool, present);
        QFETCH(QString, error);
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        auto app = std::make_shared<HidApplication>(kSerial, boot, 0);
        app->setSilent(true);
        if (present)
            SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord();
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        QCOMPARE(entry.result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(entry.result.text(), error);
        QCOMPARE(device.pid(), kApplicationPid);
    }

    // A device that is there but refuses the open as the system does: a refusal
    // of this user's rights names the fix and logs the system's reason; any
    // other error keeps the plain text.
    void refusedOpen_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("plainError");
        const QString cantOpen = "Can't open HID device.";
        // Four operations times three system errors make twelve rows. EACCES and EPERM count as a
        // refusal of rights and EIO does not. The empty text in the refusal rows is not compared;
        // the test looks for fragments of the message there.
        for (const QString operation : {"boot mode", "information", "write", "second pass"}) {
            const QByteArray name = operation.toLatin1();
            QTest::addRow("%s, EACCES", name.data()) << operation << EACCES << true << "";
            QTest::addRow("%s, EPERM", name.data()) << operation << EPERM << true << "";
            // The information request fails quietly: an empty record, no text.
            QTest::addRow("%s, EIO", name.data())
                << operation << EIO << false << (operation == "information" ? "" : cantOpen);
        }
    }
    void refusedOpen()
    {
        QFETCH(QString, operation);
        QFETCH(int, systemError);
        QFETCH(bool, refused);
        QFETCH(QString, plainError);
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        auto app = std::make_shared<HidApplication>(kSerial, boot, 0);
        // Entering boot mode is the one operation here that opens the application; the other three
        // talk to the bootloader. The explicit conversion gives both branches of the conditional
        // one type, as the two shared pointers have different ones.
        SimHid::DevicePtr refusing = operation == "boot mode" ? SimHid::DevicePtr(app) : boot;
        refusing->setOpenError(systemError);
        SimHid::Bus::instance().plug(refusing);
        // ignoreMessage() does more than silence the log: Qt Test fails the row if the announced
        // message does not come, so this also checks that the system's reason is logged. The
        // reason is escaped because it is free text inside a regular expression.
        if (refused)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^HID device refused: " +
                                                               QRegularExpression::escape(
                                                                   qt_error_string(systemError))));

        HidFirmwareUpdater updater(quickWaits());
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        KvDeviceInfo device = operation == "boot mode" ? appRecord() : bootRecord();
        UpdaterResult result;
        if (operation == "boot mode") {
            result = updater.setInBootMode(device).result;
        } else if (operation == "information") {
            const FirmwareUpdater::InformationRead read = updater.readInformation(device);
            // A refused open still leaves the caller a usable record, 68 zero bytes, while the
            // result kept for the checks below carries the failure.
            QCOMPARE(read.recordOrEmpty().toBytes(), QByteArray(68, '\0'));
            result = read.result;
        } else if (operation == "write") {
            result = updater.update(device, &image, 0);
        } else {
            result = updater.proceed(device, &image, 0, 100);
        }

        QVERIFY(!result.ok());
        QCOMPARE(result.isAccessRefused(), refused);
        if (refused) {
            QVERIFY2(result.text().contains("60-fermlink.rules") &&
                         result.text().contains("permission denied"),
                     qPrintable(result.text()));
        } else {
            QCOMPARE(result.text(), plainError);
        }
        // With the open refused, no report may have reached the device in any of the four
        // operations.
        QVERIFY(refusing->writtenReports().isEmpty());
    }

    void firmwareInfoCopiesAnswerBytes6To63()
    {
        auto boot = plugBootloader();
        HidFirmwareUpdater updater(quickWaits());
        const Info info = updater.readInformation(bootRecord()).recordOrEmpty();
        // 64 bytes handed over; the library pads them to the report length.
        QCOMPARE(boot->writtenReports(), QList<QByteArray>{commandReport(1)});
        QCOMPARE(boot->writtenLengths(), QList<int>{64});
        // The answer is 64 bytes long and the record starts at its byte 6, which leaves room for
        // 64 - 6 = 58 of the record's 68 bytes. The last 10 cannot be transferred and must be zero
        // in the decoded record.
        QByteArray expected = sampleRecord().bytes().left(58);
        expected.append(QByteArray(10, '\0'));
        QCOMPARE(info.toBytes(), expected);
        QCOMPARE(info.magic, 0x4E583635u);
        QCOMPARE(info.sn, 12345u);
    }

    // A device that stays silent and one that is not there look the same through recordOrEmpty():
    // 68 zero bytes. Callers that need to tell them apart have to look at the result and the
    // optional record.
    void firmwareInfoOfUnreachableDeviceIsEmpty_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("silent") << true;
        QTest::newRow("absent") << false;
    }
    void firmwareInfoOfUnreachableDeviceIsEmpty()
    {
        QFETCH(bool, present);
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        HidFaults faults;
        faults.silentInfo = true;
        boot->setFaults(faults);
        if (present)
            SimHid::Bus::instance().plug(boot);
        HidFirmwareUpdater updater(quickWaits());
        QCOMPARE(updater.readInformation(bootRecord()).recordOrEmpty().toBytes(), QByteArray(68, '\0'));
    }

    // A bootloader busy with something else answers late: it is waited for,
    // within a bound, and asked only once, so no second answer is left
    // behind for the next exchange.
    void slowInformationAnswerIsWaitedFor_data()
    {
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("at once") << 0 << true;
        // With the waits of quickWaits(), the bound on the wait must lie between the 1000 ms of
        // this row and the 3000 ms of the next one. Changing those waits can turn either row
        // around.
        QTest::newRow("after a second") << 1000 << true;
        QTest::newRow("after the wait has ended") << 3000 << false;
    }
    void slowInformationAnswerIsWaitedFor()
    {
        QFETCH(int, answerDelayMs);
        QFETCH(bool, answered);
        auto boot = plugBootloader();
        HidFaults faults;
        faults.answerDelayMs = answerDelayMs;
        boot->setFaults(faults);
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read = updater.readInformation(bootRecord());
        // Silence is no failure of the read, only a missing record.
        QVERIFY(read.result.ok());
        // The optional distinguishes no answer from an answer of zeros, which recordOrEmpty()
        // would merge into the same 68 bytes.
        const std::optional<FirmwareUpdater::FirmwareInfo> info = read.record;
        QCOMPARE(info.has_value(), answered);
        if (answered)
            QCOMPARE(info->toBytes(), sampleRecord().bytes());
        // Holds for the unanswered row as well: the updater gives up after its one request instead
        // of repeating it.
        QCOMPARE(boot->getIdCount(), 1);
    }

    void tunexAlreadyInItsBootloaderTellsNoVersion()
    {
        auto resetBoot = std::make_shared<HidBootloader>("500100083", sampleRecord());
        auto resetApp = std::make_shared<HidApplication>("500100083", resetBoot, 0);
        resetApp->setTunex(123, DeviceSettings::kDefaultTunexResetGuard);
        SimHid::Bus::instance().plug(resetApp);
        KvDeviceInfo resetDevice = appRecord("500100083");
        // Two separate updater objects are used on purpose: a version kept anywhere outside the
        // object would surface in the second one as 123 instead of 0.
        HidFirmwareUpdater first(quickWaits());
        const FirmwareUpdater::BootEntry firstEntry = enterBootMode(first, resetDevice);
        QVERIFY(firstEntry.result.ok());
        QCOMPARE(firstEntry.applicationVersionByte, quint8(123));

        // Another TUNEX that waits in its bootloader already gets no reset,
        // and so tells no version: the first unit's is not its own.
        SimHid::Bus::instance().plug(
            std::make_shared<HidBootloader>("500100084", sampleRecord()));
        KvDeviceInfo waiting = bootRecord("500100084");
        HidFirmwareUpdater second(quickWaits());
        const FirmwareUpdater::BootEntry secondEntry = enterBootMode(second, waiting);
        QVERIFY(secondEntry.result.ok());
        QCOMPARE(secondEntry.applicationVersionByte, quint8(0));
    }

    void shortInformationAnswerGivesEmptyRecord_data()
    {
        QTest::addColumn<int>("answerLength");
        QTest::newRow("8 bytes") << 8;
        // An answer must have all 64 bytes to be decoded. With 63, most of the record would be
        // there, yet the result has to be empty rather than a record with a cut-off end, and the
        // request is not repeated.
        QTest::newRow("one byte short of the record") << 63;
    }
    void shortInformationAnswerGivesEmptyRecord()
    {
        QFETCH(int, answerLength);
        auto boot = plugBootloader();
        HidFaults faults;
        faults.answerLength = answerLength;
        boot->setFaults(faults);
        HidFirmwareUpdater updater(quickWaits());
        QCOMPARE(updater.readInformation(bootRecord()).recordOrEmpty().toBytes(), QByteArray(68, '\0'));
        QCOMPARE(boot->getIdCount(), 1);
    }

    void tunexVersionOnlyFromBytesRead_data()
    {
        QTest::addColumn<int>("answerLength");
        QTest::addColumn<int>("version");
        QTest::newRow("whole answer") << 64 << 123;
        // The version is byte 2 of the answer. Three bytes are just enough to contain it, while
        // two are not, and then 0 must be reported and not a value left over from an earlier read.
        QTest::newRow("just the version byte") << 3 << 123;
        QTest::newRow("too short for the version") << 2 << 0;
    }
    void tunexVersionOnlyFromBytesRead()
    {
        QFETCH(int, answerLength);
        QFETCH(int, version);
        // A first TUNEX leaves its version in the buffers of the read path.
        {
            auto boot = std::make_shared<HidBootloader>("500100081", sampleRecord());
            auto app = std::make_shared<HidApplication>("500100081", boot, 0);
            app->setTunex(123, DeviceSettings::kDefaultTunexResetGuard);
            SimHid::Bus::instance().plug(app);
            KvDeviceInfo device = appRecord("500100081");
            HidFirmwareUpdater updater(quickWaits());
            QVERIFY(enterBootMode(updater, device).result.ok());
        }
        auto boot = std::make_shared<HidBootloader>("500100082", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100082", boot, 0);
        app->setTunex(123, DeviceSettings::kDefaultTunexResetGuard);
        app->setAnswerLength(answerLength);
        SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord("500100082");
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        // A missing version does not hold up the reset: the row with the two-byte answer enters
        // boot mode as well and merely reports 0.
        QVERIFY(entry.result.ok());
        QCOMPARE(entry.applicationVersionByte, quint8(version));
        // The version request goes out as a full 65-byte report.
        QCOMPARE(app->writtenLengths().first(), 65);
    }

    void bootModeAdoptsTheResetUnitsBootloader_data()
    {
        QTest::addColumn<QStringList>("waiting");   // bootloaders there before the reset
        QTest::addColumn<QString>("bootSerial");    // what the unit's bootloader reports
        QTest::addColumn<QStringList>("appearing"); // other bootloaders appearing with it
        QTest::addColumn<QString>("error");         // empty: the unit's bootloader is adopted
        // Both texts are compared in full, including the serial numbers of the rows that expect
        // them, so the digits here and in the rows have to change together.
        const QString otherUnit =
            "The device that started its bootloader reports the serial number 650088888, not "
            "650012345. Disconnect the other devices and try again.";
        const QString several =
            "Several devices started their bootloader at the same time, so the device to update "
            "cannot be told apart. Disconnect the other devices and try again.";
        // The serial number decides first: a bootloader reporting the unit's own number is
        // adopted, whatever else waits or appears, as long as no second one reports the same. The
        // rows below add what happens when that match is missing or not unique.
        QTest::newRow("another unit waits in its bootloader")
            << QStringList{"650099999"} << kSerial << QStringList() << "";
        QTest::newRow("a unit without serial waits")
            << QStringList{""} << kSerial << QStringList() << "";
        QTest::newRow("another unit appears at the same time")
            << QStringList() << kSerial << QStringList{"650077777"} << "";
        QTest::newRow("bootloader without serial, alone")
            << QStringList() << "" << QStringList() << "";
        // A blank serial number cannot match, so what counts is which bootloader is new. 650099999
        // was there before the reset and drops out, which leaves the blank one as the only
        // newcomer. Had another one appeared with it, as two rows further on, there would be no
        // telling them apart.
        QTest::newRow("bootloader without serial, another unit waits")
            << QStringList{"650099999"} << "" << QStringList() << "";
        // Here a blank bootloader waits beforehand and a blank one appears. Without a port path
        // nothing separates the two, so the updater refuses both instead of picking one.
        QTest::newRow("bootloader without serial, another without serial waits")
            << QStringList{""} << "" << QStringList()
            << "More than one device in bootloader mode reports no serial number. Disconnect "
               "the other devices and try again.";
        QTest::newRow("bootloader without serial, another unit appears too")
            << QStringList() << "" << QStringList{"650077777"} << several;
        // A single newcomer is not enough if it reports a number of its own: 650088888 is not the
        // unit that was reset, so it is refused although it is the only candidate.
        QTest::newRow("only another unit's bootloader appears")
            << QStringList() << "650088888" << QStringList() << otherUnit;
        QTest::newRow("a bootloader with the same serial already waits")
            << QStringList{kSerial} << kSerial << QStringList()
            << "More than one device in bootloader mode reports the serial number 650012345. "
               "Disconnect the other devices and try again.";
    }
    void bootModeAdoptsTheResetUnitsBootloader()
    {
        QFETCH(QStringList, waiting);
        QFETCH(QString, bootSerial);
        QFETCH(QStringList, appearing);
        QFETCH(QString, error);
        // One list holds the waiting devices first and the appearing ones after them. The part up
        // to waiting.size() is plugged before the reset, and the rest is handed to the application
        // as companions that turn up with its bootloader.
        const QList<SimHid::DevicePtr> others =
            bootloadersWithSerials(waiting) + bootloadersWithSerials(appearing);
        for (const SimHid::DevicePtr& device : others.mid(0, waiting.size()))
            SimHid::Bus::instance().plug(device);
        auto boot = std::make_shared<HidBootloader>(bootSerial, sampleRecord());
        auto app = std::make_shared<HidApplication>(kSerial, boot, 100);
        app->setCompanions(others.mid(waiting.size()));
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord();
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        const bool adopted = entry.result.ok();
        // The reset has gone out in the refusal rows too, since the ambiguity shows only
        // afterwards. The caller's record nevertheless keeps the application's product id and
        // serial number, so no later step can address a bootloader that was not clearly
        // identified.
        QCOMPARE(app->resetCount(), 1);
        if (!error.isEmpty()) {
            QVERIFY(!adopted);
            QCOMPARE(entry.result.text(), error);
            QCOMPARE(device.pid(), kApplicationPid);
            QCOMPARE(device.serial(), kSerial);
            return;
        }
        QVERIFY(adopted);
        QCOMPARE(device.pid(), kBootloaderPid);
        QCOMPARE(device.serial(), bootSerial);
        // The image goes to the unit that was reset, and nowhere else.
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        QVERIFY(updater.update(device, &image, 0).ok());
        QCOMPARE(boot->payload(), pattern(100));
        // The other bootloaders must not even have been opened: the choice has to be made from
        // what enumeration tells, before any device is touched.
        for (const SimHid::DevicePtr& other : others) {
            QCOMPARE(other->openCount(), 0);
            QVERIFY(other->writtenReports().isEmpty());
        }
    }

    // Where the system names the USB port, the bootloader in the unit's port
    // is the unit's, also where serial numbers repeat or are blank: it is
    // adopted and written, and the others are left alone.
    void bootModeFindsTheBootloaderInTheUnitsPort_data()
    {
        QTest::addColumn<QString>("serial");     // the unit's and its bootloader's
        QTest::addColumn<bool>("otherWaits");    // else it appears with the unit's
        // Repeated or blank serial numbers are what bootModeAdoptsTheResetUnitsBootloader sees
        // refused when no port is known. Here the same situations must succeed, because the port
        // path takes precedence over the serial number.
        QTest::newRow("same serial, the other waits") << QString(kSerial) << true;
        QTest::newRow("same serial, both appear at once") << QString(kSerial) << false;
        QTest::newRow("no serial, the other waits") << QString() << true;
        QTest::newRow("no serial, both appear at once") << QString() << false;
    }
    void bootModeFindsTheBootloaderInTheUnitsPort()
    {
        QFETCH(QString, serial);
        QFETCH(bool, otherWaits);
        auto other = std::make_shared<HidBootloader>(serial, sampleRecord());
        other->setPortPath("1-4");
        if (otherWaits)
            SimHid::Bus::instance().plug(other);
        auto boot = std::make_shared<HidBootloader>(serial, sampleRecord());
        auto app = std::make_shared<HidApplication>(serial, boot, 100);
        app->setPortPath("1-3");
        if (!otherWaits)
            app->setCompanions({other});
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord(serial);
        // The record must carry the port before the reset, as it is the only thing that separates
        // the unit at 1-3 from the one at 1-4; both report the same serial number.
        device.setUsbPortPath("1-3");
        HidFirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::BootEntry entry = enterBootMode(updater, device);
        QVERIFY2(entry.result.ok(), qPrintable(entry.result.text()));
        QCOMPARE(entry.device.usbPortPath(), QString("1-3"));
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        // The write uses the device returned by the boot entry, whose record includes the port
        // path. A record made by bootRecord() would name a serial number that fits both
        // bootloaders.
        QVERIFY(updater.update(entry.device, &image, 0).ok());
        QCOMPARE(boot->payload(), pattern(100));
        QCOMPARE(other->openCount(), 0);
        QVERIFY(other->writtenReports().isEmpty());
    }

    // A TUNEX tells its version from its application and stays there; other
    // units tell none there and are not written to.
    void versionInApplication_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("told");
        QTest::newRow("TUNEX") << "500100081" << 123 << true;
        // A version byte of 0 stands for no version, so the optional must come back empty although
        // the unit has answered.
        QTest::newRow("TUNEX without a version") << "500100081" << 0 << false;
        QTest::newRow("analyzer") << QString(kSerial) << 0 << false;
    }
    void versionInApplication()
    {
        QFETCH(QString, serial);
        QFETCH(int, version);
        QFETCH(bool, told);
        auto boot = std::make_shared<HidBootloader>(serial, sampleRecord());
        auto app = std::make_shared<HidApplication>(serial, boot, 0);
        // The prefix of the serial number selects which rows get TUNEX behaviour in the
        // simulation, so a new TUNEX row needs a number that starts with 5001.
        if (serial.startsWith("5001"))
            app->setTunex(quint8(version), DeviceSettings::kDefaultTunexResetGuard);
        SimHid::Bus::instance().plug(app);
        HidFirmwareUpdater updater(quickWaits());
        const std::optional<quint8> answer = updater.versionInApplication(appRecord(serial));
        QCOMPARE(answer.has_value(), told);
        if (told)
            QCOMPARE(int(*answer), version);
        // Asking for the version must leave the application running, unlike boot entry, which asks
        // for it and then resets the unit.
        QCOMPARE(app->resetCount(), 0);
        QVERIFY(app->isAttached());
        if (!serial.startsWith("5001"))
            QVERIFY(app->writtenReports().isEmpty());
    }

    void hundredBytesGoOutAsThreeReports()
    {
        auto boot = plugBootloader();
        const QByteArray payload = pattern(100);
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);

        const UpdaterResult result = updater.update(bootRecord(), &image, 0);
        QVERIFY(result.ok());
        QVERIFY(result.text().isEmpty());
        // The figures add up the payload bytes after each report, 48, then 96, then 100, and leave
        // out the check and start reports, which carry no payload.
        QCOMPARE(progressValues(progress), (QList<qint64>{48, 96, 100}));
        QCOMPARE(progressTotals(progress), QList<qint64>{100});
        // The first data report of a pass goes out with command 3 and the following ones with 4.
        // The last holds the remaining 4 bytes with a length byte of 4. Command 5 then has the
        // bootloader check the data and command 6 starts the image.
        const QList<QByteArray> expected = {
            dataReport(3, payload.mid(0, 48)), dataReport(4, payload.mid(48, 48)),
            dataReport(4, payload.mid(96, 4)), commandReport(5), commandReport(6)};
        QCOMPARE(boot->writtenReports(), expected);
        QCOMPARE(boot->payload(), payload);
    }

    void twoPassWriteContinuesWhereFirstPassStopped()
    {
        auto boot = plugBootloader();
        const QByteArray payload = pattern(200, 7, 3);
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());

        // 50 bytes asked for: two whole reports go out, 46 bytes beyond.
        QVERIFY(updater.update(bootRecord(), &image, 50).ok());
        // The second pass reads on from the position at which the first one left the image, so
        // nothing may move it between the two calls.
        QCOMPARE(image.pos(), 96);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const UpdaterResult result = updater.proceed(bootRecord(), &image, 96, 200);
        QVERIFY(result.ok());
        QVERIFY(result.text().isEmpty());
        // The pass alone, called on its own: 104 bytes.
        QCOMPARE(progressValues(progress), (QList<qint64>{48, 96, 104}));
        QCOMPARE(progressTotals(progress), QList<qint64>{104});
        // Each pass is recorded separately, 96 and 104 bytes, and each ends with a start command,
        // hence the count of 2 below.
        QCOMPARE(boot->passes(), (QList<QByteArray>{payload.left(96), payload.mid(96)}));
        QCOMPARE(boot->startCount(), 2);
        QCOMPARE(boot->writtenReports().last(), commandReport(6));
    }

    // Both passes over an image as the progress page holds it (information
    // block, then the payload), bounded by the positions taken from its layout.
    void twoPassesDeliverThePayloadOnce_data()
    {
        QTest::addColumn<int>("payloadLength");
        QTest::addColumn<int>("bootSize");
        QTest::addColumn<int>("after");     // bytes in the buffer after the payload
        QTest::addColumn<QString>("error"); // empty: both passes succeed
        // Expected when the second part would begin behind the point the first pass reached,
        // because the bytes in between would be missing on the device.
        const QString apart = "The second part of the firmware image does not follow the first.";
        // More bytes after the payload's end, where the buffer holds them;
        // the first pass takes everything left when `bootSize` is 0, and may
        // end one report past `bootSize`, so those rows have none.
        QTest::newRow("1060/96: second part a multiple of 48 plus 4") << 1060 << 96 << 100 << "";
        QTest::newRow("1060/96, nothing after the payload") << 1060 << 96 << 0 << "";
        QTest::newRow("1000/100") << 1000 << 100 << 100 << "";
        // The residues in these names fit the payload length less the boot size less 4, modulo 48:
        // 1105 - 96 - 4 = 1005 = 20 * 48 + 45. The second part itself has 1009 bytes, 21 whole
        // reports and a last one with a single byte; the next two rows end with 2 and 3 bytes.
        QTest::newRow("1105/96: residue 45") << 1105 << 96 << 100 << "";
        QTest::newRow("1106/96: residue 46") << 1106 << 96 << 100 << "";
        QTest::newRow("1107/96: residue 47") << 1107 << 96 << 100 << "";
        QTest::newRow("1012/48: residue 0 after one report") << 1012 << 48 << 100 << "";
        QTest::newRow("1000/0: all in the first pass") << 1000 << 0 << 0 << "";
        // A boot size between two report limits: the first pass goes on to 288 bytes, while the
        // second is told to begin at 255. It must continue at 288, as starting at 255 would
        // deliver 33 bytes twice.
        QTest::newRow("1000/255") << 1000 << 255 << 100 << "";
        QTest::newRow("payload of exactly the first part") << 96 << 96 << 100 << "";
        // The first pass runs out after 50 bytes and leaves the image at 512 + 50 = 562, while the
        // second part is said to begin at 512 + 96 = 608. That gap makes the second pass fail
        // before it sends anything.
        QTest::newRow("payload shorter than the first part") << 50 << 96 << 0 << apart;
    }
    void twoPassesDeliverThePayloadOnce()
    {
        QFETCH(int, payloadLength);
        QFETCH(int, bootSize);
        QFETCH(int, after);
        QFETCH(QString, error);
        constexpr int kInfoSize = 512;
        auto boot = plugBootloader();
        const QByteArray payload = pattern(payloadLength, 13, 5);
        QBuffer image;
        // The fill in front of and behind the payload would show up in the received bytes if a
        // pass started too early or read past the end it was given.
        image.setData(QByteArray(kInfoSize, 'I') + payload + QByteArray(after, char(0xEE)));
        image.open(QIODevice::ReadOnly);
        // update() starts at the current position of the image, not at its beginning, so the
        // information block has to be skipped here.
        QVERIFY(image.seek(kInfoSize));
        HidFirmwareUpdater updater(quickWaits());

        QVERIFY(updater.update(bootRecord(), &image, quint32(bootSize)).ok());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // Both bounds are positions in the whole buffer and include the 512 bytes of the
        // information block. For 1060/96 they are 608 and 1572, which makes 964 bytes for this
        // pass.
        const UpdaterResult result = updater.proceed(
            bootRecord(), &image, quint32(kInfoSize + bootSize), quint32(kInfoSize + payloadLength));
        const bool ok = result.ok();
        QCOMPARE(result.text(), error);
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(boot->payload(), payload);
        QCOMPARE(boot->passes().first(), payload.left(firstPassLength(payloadLength, bootSize)));
        if (ok) {
            // Called on its own, the pass counts its own bytes: all of them,
            // and none when the first pass left nothing.
            const qint64 secondPart = payloadLength - firstPassLength(payloadLength, bootSize);
            if (secondPart == 0) {
                QVERIFY(progress.isEmpty());
            } else {
                QCOMPARE(progressValues(progress).last(), secondPart);
                QCOMPARE(progressTotals(progress), QList<qint64>{secondPart});
            }
            // The start command of the second pass goes out even when no data was left for it.
            // After a refusal only the first pass has started, which gives 1.
            QCOMPARE(boot->startCount(), 2);
        } else {
            QCOMPARE(boot->startCount(), 1);
        }
    }

    // writeImage() counts both passes of a two-pass image as one write, and
    // a stop during the first pass ends it before the second begins.
    void writeImageCountsBothPassesAsOneWrite_data()
    {
        QTest::addColumn<qint64>("stopAt"); // bytes done when cancel is pressed; 0: never
        QTest::addColumn<QList<qint64>>("figures");
        QTest::addColumn<int>("secondPasses");
        // The boot size of 50 is rounded up to 96, so 48 and 96 belong to the first pass and 144,
        // 192 and 200 to the second. A stop at 48 thus falls into the first pass and one at 144
        // comes after the first report of the second.
        QTest::newRow("whole write") << qint64(0) << QList<qint64>{48, 96, 144, 192, 200} << 1;
        QTest::newRow("stopped in the first pass") << qint64(48) << QList<qint64>{48} << 0;
        QTest::newRow("stopped in the second pass")
            << qint64(144) << QList<qint64>{48, 96, 144} << 1;
    }
    void writeImageCountsBothPassesAsOneWrite()
    {
        QFETCH(qint64, stopAt);
        QFETCH(QList<qint64>, figures);
        QFETCH(int, secondPasses);
        constexpr int kInfoSize = 512;
        auto boot = plugBootloader();
        const QByteArray payload = pattern(200, 11, 2);
        QBuffer image;
        image.setData(QByteArray(kInfoSize, 'I') + payload);
        image.open(QIODevice::ReadOnly);
        QVERIFY(image.seek(kInfoSize));
        HidFirmwareUpdater updater(quickWaits());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QSignalSpy secondPass(&updater, &FirmwareUpdater::secondPassStarted);
        // The slot runs inside the emission, since updater and test share one thread, so the stop
        // request is in place before the next report is due. A stopAt of 0 never matches because
        // the smallest figure is 48.
        connect(&updater, &FirmwareUpdater::progress, &updater,
                [&updater, stopAt](qint64 done, qint64) {
                    if (done == stopAt)
                        updater.stop();
                });

        // The message has to appear in every row or Qt Test fails it; the pattern accepts either
        // outcome because stopped writes share this line with complete ones.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^state = pfwu->update (true|false)$"));
        const UpdaterResult result = updater.writeImage(bootRecord(), &image, {false, 50});
        QCOMPARE(progressValues(progress), figures);
        QCOMPARE(progressTotals(progress), QList<qint64>{200});
        QCOMPARE(secondPass.size(), secondPasses);
        if (stopAt == 0) {
            QVERIFY(result.ok());
            QCOMPARE(boot->payload(), payload);
            QCOMPARE(boot->startCount(), 2);
            return;
        }
        QCOMPARE(result.kind(), UpdaterResult::Kind::Stopped);
        QCOMPARE(result.text(), QString("Update was stopped manually."));
        QVERIFY(boot->payload().size() < payload.size());
    }

    void proceedFailsWhenTheImageEndsEarly()
    {
        auto boot = plugBootloader();
        const QByteArray payload = pattern(300);
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        QVERIFY(updater.update(bootRecord(), &image, 96).ok());
        // The caller counts on 20 bytes the image does not hold.
        const UpdaterResult result = updater.proceed(bootRecord(), &image, 96, 320);
        QVERIFY(!result.ok());
        QCOMPARE(result.text(), QString("The firmware image ended before all of it was written."));
        QCOMPARE(boot->payload(), payload.left(288)); // whole reports only, then the failure
        QCOMPARE(boot->startCount(), 1);
    }

    void updateFailures_data()
    {
        QTest::addColumn<bool>("secondPass"); // the faults meet proceed after a sound first pass
        QTest::addColumn<int>("silentOn");
        QTest::addColumn<int>("refuseOn");
        QTest::addColumn<int>("refuseAnswer");
        QTest::addColumn<int>("failWriteAt");
        QTest::addColumn<int>("unplugAt");
        QTest::addColumn<int>("readErrorOn");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("sent"); // bytes of the failing pass that went out
        const QString refused = "Bootloader has returned BL_CMD_ERROR.";
        const QString silent = "Bootloader has not answered.";
        const QString readError = "The device stopped answering (read error).";
        // In the columns that name a command, 0 means no such fault; in those that name a report,
        // -1 does. The answer code matters only where refuseOn is set. The first command already
        // meets the refusal here, so the figures stop at 48 of 144 bytes and neither check nor
        // start follows.
        QTest::newRow("write refused")
            << false << 0 << 3 << 8 << -1 << -1 << 0 << refused << 0 << 0 << 48;
        // Any answer code the updater does not expect is treated like the error code 8 and gives
        // the same text.
        QTest::newRow("odd answer code")
            << false << 0 << 3 << 0x55 << -1 << -1 << 0 << refused << 0 << 0 << 48;
        QTest::newRow("check refused")
            << false << 0 << 5 << 8 << -1 << -1 << 0 << refused << 1 << 0 << 144;
        QTest::newRow("write unanswered")
            << false << 3 << 0 << 8 << -1 << -1 << 0 << silent << 0 << 0 << 48;
        QTest::newRow("check unanswered")
            << false << 5 << 0 << 8 << -1 << -1 << 0 << silent << 1 << 0 << 144;
        QTest::newRow("data report fails")
            << false << 0 << 0 << 8 << 1 << -1 << 0 << "The device does not respond." << 0 << 0 << 48;
        // Reports are counted from 0. The three data reports are 0 to 2, so 3 is the check: all
        // 144 bytes have gone out, but the device never received a check, and the count stays 0.
        QTest::newRow("check report fails")
            << false << 0 << 0 << 8 << 3 << -1 << 0 << "The device does not respond." << 0 << 0 << 144;
        // The report the device leaves on was taken; the next one fails.
        QTest::newRow("unplugged mid-transfer")
            << false << 0 << 0 << 8 << -1 << 1 << 0 << "*" << 0 << 0 << 96;
        QTest::newRow("read error awaiting the write's answer")
            << false << 0 << 0 << 8 << -1 << -1 << 3 << readError << 0 << 0 << 48;
        QTest::newRow("read error awaiting the check's answer")
            << false << 0 << 0 << 8 << -1 << -1 << 5 << readError << 1 << 0 << 144;
        // The one check and the one start come from the sound first pass, which sent 48 bytes. The
        // second pass opens with command 3 again, so a fault on 3 hits its first report and one on
        // 4 its second.
        QTest::newRow("second pass: write refused")
            << true << 0 << 3 << 8 << -1 << -1 << 0 << refused << 1 << 1 << 48;
        QTest::newRow("second pass: data refused with an odd code")
            << true << 0 << 4 << 0x55 << -1 << -1 << 0 << refused << 1 << 1 << 96;
        QTest::newRow("second pass: data unanswered")
            << true << 4 << 0 << 8 << -1 << -1 << 0 << silent << 1 << 1 << 96;
        // The check count remains 1 although all 96 bytes are out: the second pass goes from its
        // last data report straight to the start command, without a check of its own.
        QTest::newRow("second pass: start refused")
            << true << 0 << 6 << 8 << -1 << -1 << 0 << refused << 1 << 2 << 96;
        QTest::newRow("second pass: start unanswered")
            << true << 6 << 0 << 8 << -1 << -1 << 0 << silent << 1 << 2 << 96;
        QTest::newRow("second pass: read error")
            << true << 0 << 0 << 8 << -1 << -1 << 4 << readError << 1 << 1 << 96;
    }
    void updateFailures()
    {
        QFETCH(bool, secondPass);
        QFETCH(int, silentOn);
        QFETCH(int, refuseOn);
        QFETCH(int, refuseAnswer);
        QFETCH(int, failWriteAt);
        QFETCH(int, unplugAt);
        QFETCH(int, readErrorOn);
        QFETCH(QString, error);
        QFETCH(int, checks);
        QFETCH(int, starts);
        QFETCH(int, sent);
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(144));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        if (secondPass)
            QVERIFY(updater.update(bootRecord(), &image, 48).ok());
        // Set only after the first pass, as faults keyed to a command would otherwise already
        // strike there.
        HidFaults faults;
        faults.silentOn = quint8(silentOn);
        faults.refuseOn = quint8(refuseOn);
        faults.refuseAnswer = quint8(refuseAnswer);
        faults.failWriteAtReport = failWriteAt;
        faults.unplugAtReport = unplugAt;
        faults.readErrorOn = quint8(readErrorOn);
        boot->setFaults(faults);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        if (readErrorOn != 0)
            QTest::ignoreMessage(QtWarningMsg, "Some read error");

        const UpdaterResult result = secondPass ? updater.proceed(bootRecord(), &image, 48, 144)
                                                : updater.update(bootRecord(), &image, 0);
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        if (error == "*")
            QVERIFY(!result.text().isEmpty());
        else
            QCOMPARE(result.text(), error);
        QCOMPARE(boot->checkCount(), checks);
        // The figures end where the failure left the pass.
        QCOMPARE(progressValues(progress).last(), qint64(sent));
        // A failed pass never lets the image start; a refused start is no start.
        QCOMPARE(boot->startCount(), starts);
    }

    void lateAnswersStillSucceed()
    {
        auto boot = plugBootloader();
        HidFaults faults;
        faults.answerDelayMs = 300; // several reads of the answer wait
        boot->setFaults(faults);
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        // Each answer comes 300 ms late, longer than a single read waits but within the limit for
        // the whole answer, so a read that returns nothing must not be taken for silence.
        QVERIFY(updater.update(bootRecord(), &image, 0).ok());
        QCOMPARE(boot->payload(), pattern(100));
    }

    void refusalsBeforeOpening_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QString>("error");
        // The device is present in this row, and still the open count must be 0: the size of the
        // image is checked before the device is touched.
        QTest::newRow("empty image") << true << 0 << "Firmware size = 0.";
        QTest::newRow("device absent") << false << 10 << "Can't open HID device.";
    }
    void refusalsBeforeOpening()
    {
        QFETCH(bool, present);
        QFETCH(int, imageSize);
        QFETCH(QString, error);
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        if (present)
            SimHid::Bus::instance().plug(boot);
        QBuffer image;
        image.setData(pattern(imageSize));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        const UpdaterResult result = updater.update(bootRecord(), &image, 0);
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), error);
        QCOMPARE(boot->openCount(), 0);
    }

    void proceedOnUnreachableDeviceFails()
    {
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        const UpdaterResult result = updater.proceed(bootRecord(), &image, 0, 100);
        QVERIFY(!result.ok());
        QCOMPARE(result.text(), QString("Can't open HID device."));
    }

    void proceedStopsAtFailedDataReport()
    {
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(300));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        QVERIFY(updater.update(bootRecord(), &image, 96).ok());
        HidFaults faults;
        // The count runs from 0 over everything the device has received, first pass included.
        // Reports 0 to 3 belong to update(), 4 is the first of proceed() and 5 the second, so
        // exactly one block of 48 bytes arrives in the second pass.
        faults.failWriteAtReport = 5; // 2 data + check + start, then the second report of proceed
        boot->setFaults(faults);
        const UpdaterResult result = updater.proceed(bootRecord(), &image, 96, 300);
        QVERIFY(!result.ok());
        QCOMPARE(result.text(), QString("The device does not respond."));
        QCOMPARE(boot->startCount(), 1);
        QCOMPARE(boot->passes().last(), pattern(300).mid(96, 48));
    }

    void stopWhileReportsGoOut_data()
    {
        QTest::addColumn<bool>("secondPass"); // stopped in proceed after a sound first pass
        QTest::newRow("first pass") << false;
        QTest::newRow("second pass") << true;
    }
    void stopWhileReportsGoOut()
    {
        QFETCH(bool, secondPass);
        auto boot = plugBootloader();
        const int before = secondPass ? 48 : 0; // sent by the first pass
        QBuffer image;
        image.setData(pattern(before + 480));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        if (secondPass)
            QVERIFY(updater.update(bootRecord(), &image, quint32(before)).ok());
        // Created after the first pass, so its figures cover just the pass that is stopped and are
        // the same in both rows.
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // Cancel pressed once three reports (a fifth of the pass) went out.
        connect(&updater, &FirmwareUpdater::progress, &updater, [&updater](qint64 done, qint64) {
            if (done == 144)
                updater.stop();
        });
        const UpdaterResult result =
            secondPass
                ? updater.proceed(bootRecord(), &image, quint32(before), quint32(before + 480))
                : updater.update(bootRecord(), &image, 0);
        QCOMPARE(result.kind(), UpdaterResult::Kind::Stopped);
        QCOMPARE(result.text(), QString("Update was stopped manually."));
        QCOMPARE(progressValues(progress), (QList<qint64>{48, 96, 144}));
        // No data report follows the one that triggered the stop, and neither does a check or a
        // start. What is counted beyond the three reports comes from the first pass.
        QCOMPARE(boot->dataReportCount(), (secondPass ? 1 : 0) + 3);
        QCOMPARE(boot->checkCount(), secondPass ? 1 : 0);
        QCOMPARE(boot->startCount(), secondPass ? 1 : 0);
    }

    void stopWhileAnswerIsAwaited_data()
    {
        QTest::addColumn<bool>("secondPass"); // stopped in proceed after a sound first pass
        QTest::newRow("first pass") << false;
        QTest::newRow("second pass") << true;
    }
    void stopWhileAnswerIsAwaited()
    {
        QFETCH(bool, secondPass);
        auto boot = plugBootloader();
        const int before = secondPass ? 48 : 0; // sent by the first pass
        QBuffer image;
        image.setData(pattern(before + 100));
        image.open(QIODevice::ReadOnly);
        UpdaterTimings fieldAnswerWait = quickWaits();
        // With this long a wait the test can pass only if the stop interrupts it. An updater that
        // noticed the request after the wait alone would hold the test up for the whole time.
        fieldAnswerWait.hid = HidWaits(); // the field's full minute
        HidFirmwareUpdater updater(fieldAnswerWait);
        if (secondPass)
            QVERIFY(updater.update(bootRecord(), &image, quint32(before)).ok());
        HidFaults faults;
        // This command opens each pass, so the wait begins right after the first data report. The
        // fault is set once the sound first pass is over.
        faults.silentOn = HidBootProtocol::BL_CMD_WRITE;
        boot->setFaults(faults);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // Cancel pressed on another thread while the answer is awaited.
        std::thread canceller([&updater] {
            // Gives the updater time to send its first report and begin waiting. stop() is called
            // from a thread other than the one inside update() or proceed(), which it has to
            // support.
            QThread::msleep(200);
            updater.stop();
        });
        const UpdaterResult result =
            secondPass
                ? updater.proceed(bootRecord(), &image, quint32(before), quint32(before + 100))
                : updater.update(bootRecord(), &image, 0);
        // Must come before the comparisons: a failing QCOMPARE returns, and destroying a
        // std::thread that is still joinable ends the whole test program.
        canceller.join();
        QCOMPARE(result.kind(), UpdaterResult::Kind::Stopped);
        QCOMPARE(result.text(), QString("Update was stopped manually."));
        // Only the first report went out: its answer never came.
        QCOMPARE(progressValues(progress), QList<qint64>{48});
        QCOMPARE(boot->dataReportCount(), (secondPass ? 1 : 0) + 1);
        QCOMPARE(boot->startCount(), secondPass ? 1 : 0);
    }

    void earlierStopRequestIsForgotten()
    {
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater(quickWaits());
        // A stop request applies to the write in progress only. update() has to clear it when it
        // begins, or a cancel pressed too late would end the next write at once.
        updater.stop();
        QVERIFY(updater.update(bootRecord(), &image, 0).ok());
        QCOMPARE(boot->payload(), pattern(100));
    }
};

// Supplies main() with an application object and runs the private slots. The moc output is
// included below because a class with Q_OBJECT that is defined in a source file needs its
// meta-object code in the same translation unit.
QTEST_MAIN(TestHidUpdater)
#include "tst_hidupdater.moc"
