#include "nx40device.h"
#include "updatertestdata.h"

#include "updater/nx40vornfirmwareupdater.h"

#include <QBuffer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace SimBoot;
using Info = FirmwareUpdater::FirmwareInfo;

using UpdaterTestData::pattern;
using UpdaterTestData::progressValues;

namespace {

SimSerial::Nx40Bootloader::Info sampleInfo()
{
    SimSerial::Nx40Bootloader::Info info;
    info.magic = 0x56524E34;
    info.major = 1;
    info.minor = 9;
    info.serialNumber = 400123;
    info.revision = 2;
    return info;
}

const QString kNoAck = "The device did not acknowledge the firmware data.";

} // namespace

class TestNx40Updater : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Nx40Device> m_device;

    KvDeviceInfo record(const QString& name = "NX-40 VORN") const
    {
        return KvDeviceInfo(KvDeviceInfo::Serial, name, m_device->portName());
    }

    bool runUpdate(NX40VORNFirmwareUpdater& updater, const QByteArray& payload)
    {
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        return updater.update(record(), &image, 0);
    }

    void makeBootloader()
    {
        m_device = std::make_unique<Nx40Device>(sampleInfo(), SimSerial::kVornAppBaud);
        m_device->enterBootloader();
    }

    bool portIsFree() const
    {
        QSerialPort port(m_device->portName());
        return port.open(QIODevice::ReadWrite);
    }

private slots:
    void initTestCase()
    {
        // A second of acknowledgement wait instead of ten, and short quiet
        // waits around mode changes: the simulated devices change at once.
        NX40VORNFirmwareUpdater::setAckAttempts(10);
        NX40VORNFirmwareUpdater::setSettleWaits(300, 50, 100);
    }
    void cleanup() { m_device.reset(); }

    void framesAndChecksum()
    {
        NX40VORNFirmwareUpdater updater;
        QByteArray digits("123456789");
        QCOMPARE(updater.crc8(&digits), quint8(0xF4));
        QCOMPARE(digits, QByteArray("123456789"));
        QCOMPARE(NX40VORNFirmwareUpdater::frame(1), QByteArray::fromHex("af020107"));
        QCOMPARE(NX40VORNFirmwareUpdater::frame(6), QByteArray::fromHex("af020612"));
    }

    void acknowledgementRecognition_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ack");
        QTest::newRow("shortest") << QByteArray::fromHex("af020715") << true;
        QTest::newRow("wrong CRC") << QByteArray::fromHex("af020716") << false;
        QTest::newRow("three bytes") << QByteArray::fromHex("af0207") << false;
        QTest::newRow("no start byte") << QByteArray::fromHex("ae020715") << false;
        QTest::newRow("error code") << QByteArray::fromHex("af020815") << false;
        QTest::newRow("length beyond bytes") << QByteArray::fromHex("af090715") << false;
        QByteArray withPayload = NX40VORNFirmwareUpdater::frame(7, "ok");
        QTest::newRow("with payload") << withPayload << true;
    }
    void acknowledgementRecognition()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ack);
        QCOMPARE(NX40VORNFirmwareUpdater::isAcknowledgement(bytes), ack);
    }

    void bootCommandAtTheModelsRate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("inBootloader");
        QTest::newRow("NX-40 VORN") << "NX-40 VORN" << 38400 << false;
        QTest::newRow("NX-40.VORN") << "NX-40.VORN" << 38400 << false;
        QTest::newRow("DeckHand_Plexo") << "DeckHand_Plexo" << 9600 << false;
        QTest::newRow("DeckHand_Turnlink") << "DeckHand_Turnlink" << 9600 << false;
        QTest::newRow("already in bootloader") << "NX-40 VORN BOOT" << 115200 << true;
    }
    void bootCommandAtTheModelsRate()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(bool, inBootloader);
        m_device = std::make_unique<Nx40Device>(sampleInfo(), rate);
        if (inBootloader)
            m_device->enterBootloader();
        NX40VORNFirmwareUpdater updater;
        KvDeviceInfo device = record(name);
        QVERIFY(updater.setInBootMode(device));
        QCOMPARE(device.systemName(), name);
        QCOMPARE(m_device->bootCommands(), inBootloader ? 0 : 1);
        QCOMPARE(m_device->bytesAtWrongRate(), 0);
        QCOMPARE(m_device->infoRequests(), 1);
        const QByteArray expected =
            QByteArray("\n\rBOOTLOADER\n") + QByteArray::fromHex("af020107");
        QCOMPARE(m_device->received(), expected);
    }

    void bootCommandAtAnotherRateIsNotHeard()
    {
        m_device = std::make_unique<Nx40Device>(sampleInfo(), SimSerial::kDeckHandAppBaud);
        NX40VORNFirmwareUpdater updater;
        KvDeviceInfo device = record("NX-40 VORN"); // sent at 38400
        QVERIFY(!updater.setInBootMode(device));
        QCOMPARE(m_device->bootCommands(), 0);
        QVERIFY(m_device->bytesAtWrongRate() > 0);
    }

    void informationAnswerShapes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("crcWrong");
        QTest::addColumn<int>("splitAt");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("whole") << 64 << false << 0 << false << true;
        QTest::newRow("split") << 64 << false << 20 << false << true;
        QTest::newRow("longer, CRC over all") << 70 << false << 0 << false << true;
        QTest::newRow("bad CRC") << 64 << true << 0 << false << false;
        QTest::newRow("short") << 40 << false << 0 << false << false;
        QTest::newRow("silent") << 64 << false << 0 << true << false;
    }
    void informationAnswerShapes()
    {
        QFETCH(int, length);
        QFETCH(bool, crcWrong);
        QFETCH(int, splitAt);
        QFETCH(bool, silent);
        QFETCH(bool, accepted);
        makeBootloader();
        m_device->setInfoLength(length);
        m_device->setInfoCrcWrong(crcWrong);
        m_device->setInfoSplit(splitAt, 30);
        m_device->setSilent(silent);
        NX40VORNFirmwareUpdater updater;
        KvDeviceInfo device = record("NX-40 VORN BOOT");
        QCOMPARE(updater.setInBootMode(device), accepted);

        const Info info = updater.firmwareInfo(device);
        QCOMPARE(info.magic, accepted ? 0x56524E34u : 0u);
        QCOMPARE(info.major, accepted ? 1u : 0u);
        QCOMPARE(info.minor, accepted ? 9u : 0u);
        QCOMPARE(info.sn, accepted ? 400123u : 0u);
        QCOMPARE(info.rev, accepted ? 2u : 0u);
        QCOMPARE(info.devtype, 0u);
        QCOMPARE(info.build, 0u);
    }

    void hundredBytesGoOutAsTwoFrames()
    {
        makeBootloader();
        NX40VORNFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const QByteArray payload = pattern(100);
        QVERIFY(runUpdate(updater, payload));
        QVERIFY(updater.lastError().isEmpty());
        QCOMPARE(progressValues(progress), (QList<int>{0, 64, 100}));
        const QByteArray expected = NX40VORNFirmwareUpdater::frame(3, payload.left(64)) +
                                    NX40VORNFirmwareUpdater::frame(4, payload.mid(64)) +
                                    QByteArray::fromHex("af020612");
        QCOMPARE(m_device->received().toHex(), expected.toHex());
        QCOMPARE(expected.left(3), QByteArray::fromHex("af4203"));
        QCOMPARE(expected.mid(68, 3), QByteArray::fromHex("af2604"));
        QCOMPARE(m_device->dataCommands(), (QList<quint8>{3, 4}));
        QCOMPARE(m_device->payload(), payload);
        QCOMPARE(m_device->startFrames(), 1);
        QVERIFY(portIsFree());
    }

    void acknowledgementFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("atFrame");
        QTest::addColumn<bool>("succeeds");
        using F = Nx40Device::Fault;
        QTest::newRow("no acknowledgement") << int(F::Silent) << 1 << false;
        QTest::newRow("bad CRC") << int(F::BadCrc) << 0 << false;
        QTest::newRow("short frame") << int(F::Short) << 1 << false;
        QTest::newRow("error code") << int(F::Refuse) << 2 << false;
        QTest::newRow("last frame unanswered") << int(F::Silent) << 3 << false;
        QTest::newRow("split frame") << int(F::Split) << 1 << true;
        QTest::newRow("unplugged mid-transfer") << int(F::Unplug) << 1 << false;
    }
    void acknowledgementFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, atFrame);
        QFETCH(bool, succeeds);
        makeBootloader();
        Nx40Device::Faults faults;
        faults.fault = Nx40Device::Fault(fault);
        faults.atFrame = atFrame;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QCOMPARE(runUpdate(updater, pattern(256)), succeeds);
        QCOMPARE(progress.last().at(0).toInt(), 100);
        if (succeeds) {
            QCOMPARE(m_device->payload(), pattern(256));
            return;
        }
        QCOMPARE(updater.lastError(), kNoAck);
        QCOMPARE(m_device->dataFrames().size(), atFrame + 1);
        QCOMPARE(m_device->startFrames(), 0);
    }

    void lateAcknowledgementsStillSucceed()
    {
        makeBootloader();
        Nx40Device::Faults faults;
        faults.ackDelayMs = 300;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater;
        QVERIFY(runUpdate(updater, pattern(130)));
        QCOMPARE(m_device->payload(), pattern(130));
    }

    void refusedStartIsAFailureWithReason()
    {
        makeBootloader();
        Nx40Device::Faults faults;
        faults.refuseStart = true;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QVERIFY(!runUpdate(updater, pattern(100)));
        QCOMPARE(updater.lastError(), QString("The device refused to start the new firmware."));
        QCOMPARE(progressValues(progress), (QList<int>{0, 64}));
        QVERIFY(portIsFree());
    }

    void portThatCannotBeOpenedFailsAtOnce()
    {
        NX40VORNFirmwareUpdater::setAckAttempts(NX40VORNFirmwareUpdater::kAckAttempts);
        NX40VORNFirmwareUpdater updater;
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const bool ok = updater.update(
            KvDeviceInfo(KvDeviceInfo::Serial, "NX-40 VORN", "/dev/nonexistent-port"), &image, 0);
        NX40VORNFirmwareUpdater::setAckAttempts(10);
        QVERIFY(!ok);
        QCOMPARE(updater.lastError(), QString("Can not open serial port /dev/nonexistent-port."));
        // Nothing was read from the image, so no frame went out and no
        // acknowledgement was waited for.
        QVERIFY(progress.isEmpty());
        QCOMPARE(image.pos(), 0);
    }

    void stopIsNoSuccess()
    {
        makeBootloader();
        Nx40Device::Faults faults;
        faults.fault = Nx40Device::Fault::Silent;
        faults.atFrame = 1;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater::setAckAttempts(NX40VORNFirmwareUpdater::kAckAttempts);
        NX40VORNFirmwareUpdater updater;
        // Cancel pressed while the second frame goes out; its acknowledgement never comes.
        connect(&updater, &FirmwareUpdater::progress, &updater, [&updater](int percent) {
            if (percent > 0)
                updater.stop();
        });
        const bool ok = runUpdate(updater, pattern(300));
        NX40VORNFirmwareUpdater::setAckAttempts(10);
        QVERIFY(!ok);
        QCOMPARE(updater.lastError(), QString("Update was stopped manually."));
        QCOMPARE(m_device->dataFrames().size(), 2); // no frame after the stop
        QCOMPARE(m_device->startFrames(), 0);
        QVERIFY(portIsFree());
    }

    void emptyImageWaitsInVainForAnAcknowledgement()
    {
        makeBootloader();
        NX40VORNFirmwareUpdater updater;
        QVERIFY(!runUpdate(updater, QByteArray()));
        QCOMPARE(updater.lastError(), kNoAck);
        QVERIFY(m_device->dataFrames().isEmpty());
    }
};

QTEST_MAIN(TestNx40Updater)
#include "tst_nx40updater.moc"
