#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "updatertestdata.h"

#include "updater/nx260firmwareupdater.h"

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

QByteArray sampleRecord()
{
    InfoRecord record;
    record.magic = 0x32363030;
    record.major = 2;
    record.minor = 41;
    record.sn = 230777;
    record.rev = 3;
    record.date = "Jan  2 2023";
    record.time = "08:00:00";
    return record.bytes();
}

} // namespace

class TestNx260Updater : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Nx260Device> m_device;

    KvDeviceInfo record() const
    {
        return KvDeviceInfo(KvDeviceInfo::Serial, "NX-260 ORBIT", m_device->portName());
    }

    bool runUpdate(NX260FirmwareUpdater& updater, const QByteArray& payload)
    {
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        return updater.update(record(), &image, 0);
    }

    bool portIsFree() const
    {
        QSerialPort port(m_device->portName());
        return port.open(QIODevice::ReadWrite);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Fermlink");
        NX260FirmwareUpdater::setAnswerAttempts(20); // one second instead of fifty
    }
    void init() { m_device = std::make_unique<Nx260Device>(sampleRecord()); }
    void cleanup() { m_device.reset(); }

    void bootCommandThenInformationRequest()
    {
        NX260FirmwareUpdater updater;
        KvDeviceInfo device = record();
        QVERIFY(updater.setInBootMode(device));
        QVERIFY(m_device->inBootloader());
        QCOMPARE(m_device->received(), QByteArray("BOOTLOADER\n1"));
        QCOMPARE(device.portName(), m_device->portName());
        QCOMPARE(device.systemName(), QString("NX-260 ORBIT"));
    }

    void applicationThatIgnoresTheBootCommand()
    {
        Nx260Device::Faults faults;
        faults.silentApplication = true;
        m_device->setFaults(faults);
        NX260FirmwareUpdater updater;
        KvDeviceInfo device = record();
        QVERIFY(!updater.setInBootMode(device));
        QVERIFY(updater.lastError().isEmpty());
    }

    void portThatCannotBeOpened()
    {
        NX260FirmwareUpdater updater;
        KvDeviceInfo device(KvDeviceInfo::Serial, "NX-260 ORBIT", "/dev/nonexistent-port");
        const QString text =
            "Can not open serial port.\nYou should close application which uses this port.";
        QVERIFY(!updater.setInBootMode(device));
        QCOMPARE(updater.lastError(), text);
        updater.setError(QString());
        QCOMPARE(updater.firmwareInfo(device).magic, 0u);
        QCOMPARE(updater.lastError(), text);
    }

    void informationRecord_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("whole record") << -1;
        QTest::newRow("40 bytes") << 40;
        QTest::newRow("no answer") << 0;
    }
    void informationRecord()
    {
        QFETCH(int, length);
        Nx260Device::Faults faults;
        faults.infoLength = length;
        faults.silentInfo = length == 0;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        const Info info = updater.firmwareInfo(record());
        QByteArray expected = length < 0 ? sampleRecord() : sampleRecord().left(length);
        expected.append(QByteArray(68 - expected.size(), '\0'));
        QCOMPARE(info.toBytes(), expected);
        QCOMPARE(m_device->received(), QByteArray("1"));
    }

    void secondInformationRequestFindsThePortBusy()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        QCOMPARE(updater.firmwareInfo(record()).sn, 230777u);
        QCOMPARE(updater.firmwareInfo(record()).magic, 0u);
        QCOMPARE(updater.lastError(),
                 QString("Can not open serial port.\nYou should close application which uses "
                         "this port."));
    }

    void thousandBytesGoOutAsTwoBlocks()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        // The port left open by firmwareInfo is reopened by update.
        QCOMPARE(updater.firmwareInfo(record()).major, 2u);
        m_device->clearReceived();
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const QByteArray payload = pattern(1000);
        QVERIFY(runUpdate(updater, payload));
        QVERIFY(updater.lastError().isEmpty());
        QCOMPARE(progressValues(progress), (QList<int>{0, 51, 100, 100}));
        QCOMPARE(m_device->received(), QByteArray("3") + payload);
        QCOMPARE(m_device->blocks(), (QList<QByteArray>{payload.left(512), payload.mid(512)}));
        QVERIFY(portIsFree());
    }

    void returnCodes_data()
    {
        QTest::addColumn<int>("atAnswer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("erase failed") << 0 << 1
                                      << "Can not erase flash memory.\nYou should reconnect your "
                                         "analyzer,\nrestart Fermlink and update firmware.";
        QTest::newRow("flash write failed")
            << 1 << 2
            << "Can not write data to flash memory.\nYou should reconnect your analyzer,\nrestart "
               "Fermlink and update firmware.";
        QTest::newRow("wrong length")
            << 2 << 3 << "Firmware file has wrong length.\nTry to choose another file.";
        QTest::newRow("bad CRC") << 2 << 4
                                 << "Firmware has incorrect CRC.\nTry to choose another file.";
        QTest::newRow("flash CRC")
            << 2 << 5 << "Serial flash has incorrect CRC.\nTry to choose another file.";
        QTest::newRow("device timeout") << 1 << 6
                                        << "Timeout in the device.\nYou should reconnect your "
                                           "analyzer,\nrestart Fermlink and update firmware.";
        QTest::newRow("wrong format")
            << 1 << 7 << "Firmware file has wrong format.\nTry to choose another file.";
        QTest::newRow("code 9") << 1 << 9 << "";
        QTest::newRow("code 0x80") << 1 << 0x80 << "";
    }
    void returnCodes()
    {
        QFETCH(int, atAnswer);
        QFETCH(int, code);
        QFETCH(QString, error);
        Nx260Device::Faults faults;
        faults.fault = Nx260Device::Fault::Code;
        faults.atAnswer = atAnswer;
        faults.code = quint8(code);
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        QVERIFY(!runUpdate(updater, pattern(1000)));
        QCOMPARE(updater.lastError(), error);
        QCOMPARE(m_device->blocks().size(), atAnswer);
        QVERIFY(portIsFree());
    }

    void silentOrUnpluggedDevice_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("atAnswer");
        QTest::newRow("no answer to the write command") << int(Nx260Device::Fault::Silent) << 0;
        QTest::newRow("no answer to a block") << int(Nx260Device::Fault::Silent) << 1;
        QTest::newRow("unplugged mid-transfer") << int(Nx260Device::Fault::Unplug) << 1;
    }
    void silentOrUnpluggedDevice()
    {
        QFETCH(int, fault);
        QFETCH(int, atAnswer);
        Nx260Device::Faults faults;
        faults.fault = Nx260Device::Fault(fault);
        faults.atAnswer = atAnswer;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        QVERIFY(!runUpdate(updater, pattern(2000)));
        QVERIFY(!updater.lastError().isEmpty());
        if (Nx260Device::Fault(fault) == Nx260Device::Fault::Silent)
            QCOMPARE(updater.lastError(),
                     QString("Timeout.\nYou should restart Fermlink and update firmware."));
    }

    void lateAnswersStillSucceed()
    {
        Nx260Device::Faults faults;
        faults.answerDelayMs = 300;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        QVERIFY(runUpdate(updater, pattern(1100)));
        QCOMPARE(m_device->payload(), pattern(1100));
    }

    void emptyImageFailsBeforeThePortOpens()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater;
        QVERIFY(!runUpdate(updater, QByteArray()));
        QCOMPARE(updater.lastError(), QString("Firmware size = 0."));
        QTest::qWait(50);
        QVERIFY(m_device->received().isEmpty());
    }

    void stopDuringAnswerWaitIsNoSuccess()
    {
        Nx260Device::Faults faults;
        faults.fault = Nx260Device::Fault::Silent;
        faults.atAnswer = 1;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater::setAnswerAttempts(NX260FirmwareUpdater::kAnswerAttempts);
        NX260FirmwareUpdater updater;
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        QTimer::singleShot(300, &updater, &NX260FirmwareUpdater::stop);
        const bool ok = runUpdate(updater, pattern(2000));
        NX260FirmwareUpdater::setAnswerAttempts(20);
        QVERIFY(!ok);
        QCOMPARE(updater.lastError(), QString("Update was stopped manually."));
        QCOMPARE(progressValues(progress), QList<int>{0});
        QCOMPARE(m_device->blocks().size(), 1);
        QVERIFY(portIsFree());
    }
};

QTEST_MAIN(TestNx260Updater)
#include "tst_nx260updater.moc"
