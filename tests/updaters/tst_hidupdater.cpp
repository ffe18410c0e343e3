#include "hidbootloader.h"
#include "simhid.h"
#include "updatertestdata.h"

#include "updater/devicesettings.h"
#include "updater/hidfirmwareupdater.h"

#include <QBuffer>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace SimBoot;
using Info = FirmwareUpdater::FirmwareInfo;

using UpdaterTestData::pattern;
using UpdaterTestData::progressValues;

namespace {

const QString kSerial = QStringLiteral("650012345");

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

KvDeviceInfo bootRecord(const QString& serial = kSerial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Bootloader", serial, kMakerVid, kBootloaderPid);
}

KvDeviceInfo appRecord(const QString& serial = kSerial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Analyzer", serial, kMakerVid, kApplicationPid);
}

// The output report the updater hands to hid_write for a data report.
QByteArray dataReport(quint8 command, const QByteArray& payload)
{
    QByteArray report(65, '\0');
    report[1] = char(command);
    report[2] = char(payload.size());
    report.replace(3, payload.size(), payload);
    return report;
}

QByteArray commandReport(quint8 command)
{
    QByteArray report(65, '\0');
    report[1] = char(command);
    return report;
}

} // namespace

class TestHidUpdater : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<HidBootloader> plugBootloader(const QString& serial = kSerial)
    {
        auto device = std::make_shared<HidBootloader>(serial, sampleRecord());
        SimHid::Bus::instance().plug(device);
        return device;
    }

private slots:
    void init()
    {
        SimHid::Bus::instance().reset();
        // Waits of a minute and ten seconds in the field; a second here.
        HidFirmwareUpdater::setAnswerWait(20, 50);
        HidFirmwareUpdater::setBootSearch(20, 50);
    }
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
        QCOMPARE(info.toBytes(), bytes);
        // Byte order is the record's, not the host's.
        const Info one = Info::fromBytes(QByteArray::fromHex("01020304"));
        QCOMPARE(one.magic, 0x04030201u);
    }

    void shortRecordLeavesTheRestZero()
    {
        const Info info = Info::fromBytes(sampleRecord().bytes().left(8));
        QCOMPARE(info.magic, 0x4E583635u);
        QCOMPARE(info.devtype, 2u);
        QCOMPARE(info.major, 0u);
        QCOMPARE(Info::empty().toBytes(), QByteArray(68, '\0'));
    }

    void setErrorIsReadBack()
    {
        HidFirmwareUpdater updater;
        QVERIFY(updater.lastError().isEmpty());
        updater.setError("The firmware does not match the type of device");
        QCOMPARE(updater.lastError(), QString("The firmware does not match the type of device"));
    }

    void bootloaderIdentityIsLeftAlone()
    {
        auto boot = plugBootloader();
        KvDeviceInfo device = bootRecord();
        HidFirmwareUpdater updater;
        QVERIFY(updater.setInBootMode(device));
        QCOMPARE(boot->openCount(), 0);
        QCOMPARE(device.pid(), kBootloaderPid);
    }

    void resetReportReenumeratesAsBootloader()
    {
        auto boot = std::make_shared<HidBootloader>(kSerial, sampleRecord());
        auto app = std::make_shared<HidApplication>(kSerial, boot, 300);
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord();
        HidFirmwareUpdater updater;
        QVERIFY(updater.setInBootMode(device));
        QCOMPARE(app->resetCount(), 1);
        QByteArray reset(65, '\0');
        reset.replace(0, 6, QByteArray("\x01RESET"));
        QCOMPARE(app->writtenReports(), QList<QByteArray>{reset});
        QCOMPARE(device.vid(), kMakerVid);
        QCOMPARE(device.pid(), kBootloaderPid);
        QCOMPARE(device.serial(), kSerial);
        QCOMPARE(device.type(), KvDeviceInfo::HID);
    }

    void tunexGetsGuardedResetAndReportsVersion()
    {
        auto boot = std::make_shared<HidBootloader>("500100077", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100077", boot, 100);
        const quint8 guard = DeviceSettings::kDefaultTunexResetGuard;
        app->setTunex(123, guard);
        SimHid::Bus::instance().plug(app);

        KvDeviceInfo device = appRecord("500100077");
        HidFirmwareUpdater updater;
        QVERIFY(updater.setInBootMode(device));
        QCOMPARE(HidFirmwareUpdater::m_tunexFwVersion, quint8(123));
        const QList<QByteArray> written = app->writtenReports();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0), commandReport(HidFirmwareUpdater::BL_CMD_GET_ID));
        QByteArray reset(65, '\0');
        reset[1] = 0x09;
        reset[2] = char(guard);
        reset[3] = char(quint8(~guard));
        QCOMPARE(written.at(1), reset);
        QCOMPARE(device.pid(), kBootloaderPid);
    }

    void tunexGuardComesFromTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        {
            QSettings settings("sets.ini", QSettings::IniFormat);
            settings.setValue("devices/tunexResetGuard", "0x33");
        }
        auto boot = std::make_shared<HidBootloader>("500100078", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100078", boot, 100);
        app->setTunex(5, 0x33);
        SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord("500100078");
        HidFirmwareUpdater updater;
        const bool ok = updater.setInBootMode(device);
        QDir::setCurrent(previous);
        QVERIFY(ok);
        QCOMPARE(app->rejectedResets(), 0);
        QCOMPARE(HidFirmwareUpdater::m_tunexFwVersion, quint8(5));
    }

    void tunexWithOtherGuardStaysInApplication()
    {
        auto boot = std::make_shared<HidBootloader>("500100079", sampleRecord());
        auto app = std::make_shared<HidApplication>("500100079", boot, 100);
        app->setTunex(9, quint8(DeviceSettings::kDefaultTunexResetGuard + 1));
        SimHid::Bus::instance().plug(app);
        KvDeviceInfo device = appRecord("500100079");
        HidFirmwareUpdater updater;
        QVERIFY(!updater.setInBootMode(device));
        QCOMPARE(app->rejectedResets(), 1);
        QCOMPARE(device.pid(), kApplicationPid);
    }

    void bootModeFailures_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("error");
        QTest::newRow("device absent") << false << "Can't open HID device.";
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
        HidFirmwareUpdater updater;
        QVERIFY(!updater.setInBootMode(device));
        QCOMPARE(updater.lastError(), error);
        QCOMPARE(device.pid(), kApplicationPid);
    }

    void firmwareInfoCopiesAnswerBytes6To63()
    {
        auto boot = plugBootloader();
        HidFirmwareUpdater updater;
        const Info info = updater.firmwareInfo(bootRecord());
        // 64 bytes handed over; the library pads them to the report length.
        QCOMPARE(boot->writtenReports(), QList<QByteArray>{commandReport(1)});
        QByteArray expected = sampleRecord().bytes().left(58);
        expected.append(QByteArray(10, '\0'));
        QCOMPARE(info.toBytes(), expected);
        QCOMPARE(info.magic, 0x4E583635u);
        QCOMPARE(info.sn, 12345u);
    }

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
        HidFirmwareUpdater updater;
        QCOMPARE(updater.firmwareInfo(bootRecord()).toBytes(), QByteArray(68, '\0'));
    }

    void hundredBytesGoOutAsThreeReports()
    {
        auto boot = plugBootloader();
        const QByteArray payload = pattern(100);
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);

        QVERIFY(updater.update(bootRecord(), &image, 0));
        QVERIFY(updater.lastError().isEmpty());
        QCOMPARE(progressValues(progress), (QList<int>{0, 48, 96, 100}));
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
        HidFirmwareUpdater updater;

        // 50 bytes asked for: two whole reports go out, 46 bytes beyond.
        QVERIFY(updater.update(bootRecord(), &image, 50));
        QCOMPARE(image.pos(), 96);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QVERIFY(updater.proceed(bootRecord(), &image, 96, 200));
        QVERIFY(updater.lastError().isEmpty());
        QCOMPARE(progressValues(progress), (QList<int>{0, 46, 92, 100}));
        QCOMPARE(boot->passes(), (QList<QByteArray>{payload.left(96), payload.mid(96)}));
        QCOMPARE(boot->startCount(), 2);
        QCOMPARE(boot->writtenReports().last(), commandReport(6));
    }

    void updateFailures_data()
    {
        QTest::addColumn<int>("silentOn");
        QTest::addColumn<int>("refuseOn");
        QTest::addColumn<int>("refuseAnswer");
        QTest::addColumn<int>("failWriteAt");
        QTest::addColumn<int>("unplugAt");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("checks");
        const QString refused = "Bootloader has returned BL_CMD_ERROR.";
        const QString silent = "Bootloader has not answered.";
        QTest::newRow("write refused") << 0 << 3 << 8 << -1 << -1 << refused << 0;
        QTest::newRow("odd answer code") << 0 << 3 << 0x55 << -1 << -1 << refused << 0;
        QTest::newRow("check refused") << 0 << 5 << 8 << -1 << -1 << refused << 1;
        QTest::newRow("write unanswered") << 3 << 0 << 8 << -1 << -1 << silent << 0;
        QTest::newRow("check unanswered") << 5 << 0 << 8 << -1 << -1 << silent << 1;
        QTest::newRow("data report fails")
            << 0 << 0 << 8 << 1 << -1 << "The device does not respond." << 0;
        QTest::newRow("check report fails")
            << 0 << 0 << 8 << 3 << -1 << "The device does not respond." << 0;
        QTest::newRow("unplugged mid-transfer") << 0 << 0 << 8 << -1 << 1 << "*" << 0;
    }
    void updateFailures()
    {
        QFETCH(int, silentOn);
        QFETCH(int, refuseOn);
        QFETCH(int, refuseAnswer);
        QFETCH(int, failWriteAt);
        QFETCH(int, unplugAt);
        QFETCH(QString, error);
        QFETCH(int, checks);
        auto boot = plugBootloader();
        HidFaults faults;
        faults.silentOn = quint8(silentOn);
        faults.refuseOn = quint8(refuseOn);
        faults.refuseAnswer = quint8(refuseAnswer);
        faults.failWriteAtReport = failWriteAt;
        faults.unplugAtReport = unplugAt;
        boot->setFaults(faults);
        QBuffer image;
        image.setData(pattern(144));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);

        QVERIFY(!updater.update(bootRecord(), &image, 0));
        if (error == "*")
            QVERIFY(!updater.lastError().isEmpty());
        else
            QCOMPARE(updater.lastError(), error);
        QCOMPARE(boot->checkCount(), checks);
        QCOMPARE(progress.last().at(0).toInt(), 100);
        // A failed write never lets the image start.
        QCOMPARE(boot->startCount(), 0);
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
        HidFirmwareUpdater updater;
        QVERIFY(updater.update(bootRecord(), &image, 0));
        QCOMPARE(boot->payload(), pattern(100));
    }

    void refusalsBeforeOpening_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QString>("error");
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
        HidFirmwareUpdater updater;
        updater.setError("earlier text");
        QVERIFY(!updater.update(bootRecord(), &image, 0));
        QCOMPARE(updater.lastError(), error);
        QCOMPARE(boot->openCount(), 0);
    }

    void proceedOnUnreachableDeviceFails()
    {
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QVERIFY(!updater.proceed(bootRecord(), &image, 0, 100));
        QCOMPARE(updater.lastError(), QString("Can't open HID device."));
    }

    void proceedStopsAtFailedDataReport()
    {
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(300));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QVERIFY(updater.update(bootRecord(), &image, 96));
        HidFaults faults;
        faults.failWriteAtReport = 5; // 2 data + check + start, then the second report of proceed
        boot->setFaults(faults);
        QVERIFY(!updater.proceed(bootRecord(), &image, 96, 300));
        QCOMPARE(updater.lastError(), QString("The device does not respond."));
        QCOMPARE(boot->startCount(), 1);
        QCOMPARE(boot->passes().last(), pattern(300).mid(96, 48));
    }

    void stopWhileReportsGoOut()
    {
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(480));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        connect(&updater, &FirmwareUpdater::progress, &updater, [&updater](int percent) {
            if (percent == 20)
                updater.stop();
        });
        QVERIFY(!updater.update(bootRecord(), &image, 0));
        QCOMPARE(updater.lastError(), QString("Update was stopped manually."));
        QCOMPARE(progressValues(progress), (QList<int>{0, 10, 20}));
        QCOMPARE(boot->dataReportCount(), 3);
        QCOMPARE(boot->checkCount(), 0);
    }

    void stopWhileAnswerIsAwaited()
    {
        auto boot = plugBootloader();
        HidFaults faults;
        faults.silentOn = HidFirmwareUpdater::BL_CMD_WRITE;
        boot->setFaults(faults);
        HidFirmwareUpdater::setAnswerWait(1000, 60); // the field's full minute
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QTimer::singleShot(200, &updater, &HidFirmwareUpdater::stop);
        QVERIFY(!updater.update(bootRecord(), &image, 0));
        QCOMPARE(updater.lastError(), QString("Update was stopped manually."));
        QCOMPARE(progressValues(progress), (QList<int>{0, 100}));
        QCOMPARE(boot->dataReportCount(), 1);
        HidFirmwareUpdater::restoreDefaultWaits();
    }

    void earlierStopRequestIsForgotten()
    {
        auto boot = plugBootloader();
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        HidFirmwareUpdater updater;
        updater.stop();
        QVERIFY(updater.update(bootRecord(), &image, 0));
        QCOMPARE(boot->payload(), pattern(100));
    }
};

QTEST_MAIN(TestHidUpdater)
#include "tst_hidupdater.moc"
