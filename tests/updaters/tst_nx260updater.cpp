/*
 * Runs NX260FirmwareUpdater against a scripted serial device and checks both ends of the
 * conversation: the result and text the updater returns, and the bytes, requests and blocks the
 * device took in. A test usually loads a set of faults into the device, puts it in its bootloader,
 * builds an updater with short waits and then calls setInBootMode, readInformation or update.
 * Faults have to be set before the updater call they are meant to disturb. Transfers go in blocks
 * of 512 bytes, and the tests number the device's answers from 0, the answer to the write command,
 * so answer n belongs to block n.
 */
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
using UpdaterTestData::quickWaits;
using UpdaterTestData::enterBootMode;
using UpdaterTestData::progressTotals;
using UpdaterTestData::progressValues;

namespace {

// The device is built from these bytes and informationRecord compares against them again, so both
// sides share one source. Tests that look at single fields repeat the values 230777 and 2, and
// have to change along with them.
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

// These texts are compared whole, line breaks included, and contain the application name that
// initTestCase sets.
const QString kTimeout = "Timeout.\nYou should restart Fermlink and update firmware.";
const QString kCannotRead =
    "Can not read data from serial port.\nYou should restart Fermlink and update firmware.";
const QString kUnexpectedAnswer =
    "Unexpected answer from the device.\nYou should restart Fermlink and update firmware.";

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. init and cleanup run around every row, so no row sees faults or received bytes left
// by another.
class TestNx260Updater : public QObject
{
    Q_OBJECT

private:
    // Made by init and destroyed by cleanup; the helpers below dereference it without a check, so
    // they may be called only between those two.
    std::unique_ptr<Nx260Device> m_device;

    // Built on each call because the port name belongs to the current device, which is replaced
    // for every row.
    KvDeviceInfo record() const
    {
        return KvDeviceInfo(KvDeviceInfo::Serial, "NX-260 ORBIT", m_device->portName());
    }

    // The buffer lives on this stack frame, which works because update blocks until it has a
    // result. An empty payload still opens as a valid zero-length image, so a refusal comes from
    // the updater and not from the buffer.
    UpdaterResult runUpdate(NX260FirmwareUpdater& updater, const QByteArray& payload)
    {
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        return updater.update(record(), &image, 0);
    }

    // QSerialPort opens a port for exclusive use, so a successful open shows that the updater has
    // let go of it. Callers ask while their updater is still alive, which means update itself
    // closed the port, not the destructor. The probe closes again when it goes out of scope.
    bool portIsFree() const
    {
        QSerialPort port(m_device->portName());
        return port.open(QIODevice::ReadWrite);
    }

private slots:
    // Must come before any error text is compared: the expected strings name Fermlink.
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Fermlink");
    }
    void init() { m_device = std::make_unique<Nx260Device>(sampleRecord()); }
    void cleanup() { m_device.reset(); }

    // The device starts in its application here, so the whole entry sequence is seen: the boot
    // command with its newline, then the one-byte request "1" with nothing between them. The
    // caller's device record must come out with the same port and name.
    void bootCommandThenInformationRequest()
    {
        NX260FirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record();
        QVERIFY(enterBootMode(updater, device).result.ok());
        QVERIFY(m_device->inBootloader());
        QCOMPARE(m_device->received(), QByteArray("BOOTLOADER\n1"));
        QCOMPARE(device.portName(), m_device->portName());
        QCOMPARE(device.systemName(), QString("NX-260 ORBIT"));
    }

    // A device that never reacts to the command gives a device failure with an empty text, unlike
    // a port that cannot be opened, which has a message of its own.
    void applicationThatIgnoresTheBootCommand()
    {
        Nx260Device::Faults faults;
        faults.silentApplication = true;
        m_device->setFaults(faults);
        NX260FirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record();
        const UpdaterResult result = updater.setInBootMode(device).result;
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QVERIFY(result.text().isEmpty());
    }

    // The bootloader runs when it answers with its information record; a
    // shorter or longer answer is something else talking.
    void bootCheckWantsTheInformationRecord_data()
    {
        QTest::addColumn<int>("length");       // bytes of the record sent (-1: all 68)
        QTest::addColumn<QByteArray>("extra"); // sent after them
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<bool>("inBootloader");
        // Counts the requests the device recognised. A wrong answer leads to 2, while silence or a
        // lost port stays at 1, as there are no bytes that could be the tail of something older.
        QTest::addColumn<int>("requests");
        // An answer that is not the record is asked for once more (it may be
        // the end of an earlier write), never a third time.
        QTest::newRow("the record") << -1 << QByteArray() << false << false << true << 1;
        QTest::newRow("one byte") << 1 << QByteArray() << false << false << false << 2;
        QTest::newRow("40 bytes") << 40 << QByteArray() << false << false << false << 2;
        QTest::newRow("67 bytes") << 67 << QByteArray() << false << false << false << 2;
        // 68 bytes of valid record plus 4 more: a correct beginning is not enough, the length has
        // to match exactly.
        QTest::newRow("over-long") << -1 << QByteArray("\r\nOK") << false << false << false << 2;
        // Length 0 with extra bytes sends just the four extras, so this is a wrong answer and not
        // a silent device, hence two requests.
        QTest::newRow("garbage") << 0 << QByteArray("\xff\x13\r\n") << false << false << false
                                 << 2;
        QTest::newRow("no answer") << 0 << QByteArray() << true << false << false << 1;
        QTest::newRow("unplugged") << 0 << QByteArray() << false << true << false << 1;
    }
    void bootCheckWantsTheInformationRecord()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, extra);
        QFETCH(bool, silent);
        QFETCH(bool, unplug);
        QFETCH(bool, inBootloader);
        QFETCH(int, requests);
        Nx260Device::Faults faults;
        faults.infoLength = length;
        faults.infoExtra = extra;
        faults.silentInfo = silent;
        faults.unplugOnInfo = unplug;
        m_device->setFaults(faults);
        NX260FirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record();
        // No enterBootloader call before this, so the boot command is part of each row and the
        // faults act on the information request that follows it.
        QCOMPARE(updater.setInBootMode(device).result.ok(), inBootloader);
        QCOMPARE(m_device->infoRequests(), requests);
    }

    // A write that stopped half-way leaves the bootloader taking bytes as
    // image data: the next run's boot command and information request end
    // that write, and its return code comes back instead of the record. The
    // next run must still reach the bootloader and write the whole image.
    void writeCutOffHalfWayIsRecoveredByTheNextRun_data()
    {
        // Counted like the other answers: 1 is the code for the first block, 3 the code for the
        // third. The 4000 bytes make eight blocks, so both rows stop well inside the image.
        QTest::addColumn<int>("lostAnswer"); // the return code that never came (-1: none)
        QTest::addColumn<int>("lateMs");     // every return code this late
        QTest::newRow("the first block's code lost") << 1 << 0;
        QTest::newRow("a later block's code lost") << 3 << 0;
        // The old write's code comes while the next run asks for the record.
        QTest::newRow("the write command's code beyond the wait") << -1 << 1500;
    }
    void writeCutOffHalfWayIsRecoveredByTheNextRun()
    {
        QFETCH(int, lostAnswer);
        QFETCH(int, lateMs);
        Nx260Device::Faults faults;
        // With -1 the fault stays at its default and the delay alone disturbs the run.
        if (lostAnswer >= 0) {
            faults.fault = Nx260Device::Fault::Silent;
            faults.atAnswer = lostAnswer;
        }
        faults.answerDelayMs = lateMs;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        {
            // The inner scope destroys the first updater before the second one starts, so the new
            // run inherits nothing from it but the state of the device.
            NX260FirmwareUpdater cutOff(quickWaits());
            QCOMPARE(runUpdate(cutOff, pattern(4000)).text(), kTimeout);
        }
        // Ends the faults but not the interrupted write: the device still expects image data, as
        // the request count below shows. Without this line the second run would fail for the first
        // run's reason.
        m_device->setFaults(Nx260Device::Faults());

        NX260FirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record();
        const FirmwareUpdater::BootEntry entry = updater.setInBootMode(device);
        QVERIFY2(entry.result.ok(), qPrintable(entry.result.text()));
        // The first request went into the old write as image data.
        QCOMPARE(m_device->infoRequests(), 1);
        // 1100 bytes go out as 512, 512 and 76. The image is shorter than the interrupted one, so
        // bytes left over from the old write would show up in the comparison.
        QVERIFY(runUpdate(updater, pattern(1100)).ok());
        QCOMPARE(m_device->image(), pattern(1100));
        QVERIFY(m_device->imageComplete());
    }

    void portThatCannotBeOpened()
    {
        NX260FirmwareUpdater updater(quickWaits());
        KvDeviceInfo device(KvDeviceInfo::Serial, "NX-260 ORBIT", "/dev/nonexistent-port");
        const QString text =
            "Can not open serial port.\nYou should close application which uses this port.";
        const UpdaterResult boot = updater.setInBootMode(device).result;
        QCOMPARE(boot.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(boot.text(), text);
        // Reading the record from a port that will not open gives both an empty record, with magic
        // 0, and the reason in the result.
        const FirmwareUpdater::InformationRead read = updater.readInformation(device);
        QCOMPARE(read.recordOrEmpty().magic, 0u);
        QCOMPARE(read.result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(read.result.text(), text);
    }

    void informationRecord_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("unplug");
        // On the line before the request: bytes that came after an earlier
        // answer, while the port was closed. They are no part of this one.
        QTest::addColumn<QByteArray>("stale");
        QTest::newRow("whole record") << -1 << QByteArray() << false << QByteArray();
        QTest::newRow("40 bytes") << 40 << QByteArray() << false << QByteArray();
        QTest::newRow("no answer") << 0 << QByteArray() << false << QByteArray();
        QTest::newRow("over-long") << -1 << QByteArray("\r\nOK") << false << QByteArray();
        QTest::newRow("unplugged") << 0 << QByteArray() << true << QByteArray();
        QTest::newRow("bytes left from before") << -1 << QByteArray() << false
                                                << QByteArray("junk");
    }
    void informationRecord()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, extra);
        QFETCH(bool, unplug);
        QFETCH(QByteArray, stale);
        // Sent before any updater exists, with a pause so that the bytes are already on the line
        // when the port is opened.
        if (!stale.isEmpty()) {
            m_device->send(stale);
            QTest::qWait(50);
        }
        Nx260Device::Faults faults;
        faults.infoLength = length;
        faults.infoExtra = extra;
        // Length 0 alone means a silent device; in the unplugged row this stays false so that the
        // loss of the port is what ends the read.
        faults.silentInfo = length == 0 && !unplug;
        faults.unplugOnInfo = unplug;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        const FirmwareUpdater::InformationRead read = updater.readInformation(record());
        const Info info = read.recordOrEmpty();
        // A lost port is a failure of the read; silence only a missing record.
        QCOMPARE(read.result.ok(), !unplug);
        if (unplug)
            QCOMPARE(read.result.text(), kCannotRead);
        // A short answer is kept and filled up with zeros: 40 bytes sent means those 40 followed
        // by 28 zeros, and no answer means 68 zeros. The over-long row expects the plain record,
        // so the extra bytes are dropped here, whereas the boot check refuses such an answer.
        QByteArray expected = length < 0 ? sampleRecord() : sampleRecord().left(length);
        expected.append(QByteArray(68 - expected.size(), '\0'));
        QCOMPARE(info.toBytes(), expected);
        // One request whatever the answer was: unlike the boot check, this read does not ask
        // again.
        QCOMPARE(m_device->received(), QByteArray("1"));
    }

    // A successful readInformation keeps its port open, so a second read from the same updater is
    // shut out by the first. It has to fail with the busy-port text and an empty record, not
    // repeat the earlier one.
    void secondInformationRequestFindsThePortBusy()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        QCOMPARE(updater.readInformation(record()).recordOrEmpty().sn, 230777u);
        const FirmwareUpdater::InformationRead second = updater.readInformation(record());
        QCOMPARE(second.recordOrEmpty().magic, 0u);
        QCOMPARE(second.result.text(),
                 QString("Can not open serial port.\nYou should close application which uses "
                         "this port."));
    }

    void thousandBytesGoOutAsTwoBlocks()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        // The port left open by readInformation is reopened by update.
        QCOMPARE(updater.readInformation(record()).recordOrEmpty().major, 2u);
        // Drops the "1" of the information request, so that the comparison below starts at the
        // write command "3".
        m_device->clearReceived();
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const QByteArray payload = pattern(1000);
        const UpdaterResult result = runUpdate(updater, payload);
        QVERIFY(result.ok());
        QVERIFY(result.text().isEmpty());
        // Acknowledged: the write command, then each block.
        QCOMPARE(progressValues(progress), (QList<qint64>{0, 512, 1000}));
        QCOMPARE(progressTotals(progress), QList<qint64>{1000});
        QCOMPARE(m_device->received(), QByteArray("3") + payload);
        // 1000 bytes split into 512 and 488; the last block goes out at its real length, without
        // padding.
        QCOMPARE(m_device->blocks(), (QList<QByteArray>{payload.left(512), payload.mid(512)}));
        QVERIFY(portIsFree());
    }

    void returnCodes_data()
    {
        // The image has 1000 bytes, so answer 0 is for the write command, 1 for the first block
        // and 2 for the last.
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
        QTest::newRow("host's timeout code")
            << 1 << 8 << "Timeout.\nYou should restart Fermlink and update firmware.";
        // A code without a message still counts as a device failure; just the text is empty.
        QTest::newRow("code 9") << 1 << 9 << "";
        QTest::newRow("host's port code 10")
            << 2 << 10
            << "Can not open serial port.\nYou should close application which uses this port.";
        QTest::newRow("host's port code 11")
            << 2 << 11
            << "Can not write data to serial port.\nYou should restart Fermlink and update "
               "firmware.";
        QTest::newRow("host's port code 12")
            << 1 << 12
            << "Can not read data from serial port.\nYou should restart Fermlink and update "
               "firmware.";
        QTest::newRow("code 13") << 1 << 13 << "";
        // The top bit is set, so this value would turn negative in a signed char; it must still be
        // taken as a failure.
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
        NX260FirmwareUpdater updater(quickWaits());
        const UpdaterResult result = runUpdate(updater, pattern(1000));
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), error);
        // The transfer stops at the bad answer: a code at answer 0 means no block was sent, at
        // answer 1 exactly one. Sending on after an error would raise the count.
        QCOMPARE(m_device->blocks().size(), atAnswer);
        QVERIFY(portIsFree());
    }

    void silentOrUnpluggedDevice_data()
    {
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("atAnswer");
        QTest::addColumn<quint8>("byte"); // Fault::OverLong: the second byte
        QTest::addColumn<QString>("error");
        using F = Nx260Device::Fault;
        // 2000 bytes: four blocks, answers 0 (write command) to 4 (last block).
        QTest::newRow("no answer to the write command")
            << int(F::Silent) << 0 << quint8(0) << kTimeout;
        QTest::newRow("no answer to a block") << int(F::Silent) << 1 << quint8(0) << kTimeout;
        QTest::newRow("unplugged before the first answer")
            << int(F::Unplug) << 0 << quint8(0) << kCannotRead;
        QTest::newRow("unplugged mid-transfer") << int(F::Unplug) << 1 << quint8(0) << kCannotRead;
        QTest::newRow("two bytes for the write command")
            << int(F::OverLong) << 0 << quint8(0) << kUnexpectedAnswer;
        // The second byte is 4, itself a return code with the CRC message. The expected text shows
        // that an answer of two bytes is rejected for its length and its second byte is not read
        // as a code.
        QTest::newRow("two bytes for a block")
            << int(F::OverLong) << 2 << quint8(4) << kUnexpectedAnswer;
        // By now the whole image has been sent, yet the run must not count as a success when the
        // final answer is malformed.
        QTest::newRow("two bytes for the last block")
            << int(F::OverLong) << 4 << quint8(0) << kUnexpectedAnswer;
    }
    void silentOrUnpluggedDevice()
    {
        QFETCH(int, fault);
        QFETCH(int, atAnswer);
        QFETCH(quint8, byte);
        QFETCH(QString, error);
        Nx260Device::Faults faults;
        faults.fault = Nx260Device::Fault(fault);
        faults.atAnswer = atAnswer;
        faults.code = byte;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        const UpdaterResult result = runUpdate(updater, pattern(2000));
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QVERIFY(!result.text().isEmpty());
        QCOMPARE(result.text(), error);
        // Each row ends with as many blocks as the number of the failing answer, so nothing is
        // sent after the failure and nothing is sent twice.
        QCOMPARE(m_device->blocks().size(), atAnswer);
    }

    // A code that came after an earlier run had closed the port (a late
    // answer, noise) is still on the line when the next write begins: it is
    // no answer to that write's command. Read as one, a 4 would blame the image.
    void staleByteBeforeTheWriteIsNoReturnCode()
    {
        m_device->enterBootloader();
        m_device->send(QByteArray(1, char(NX260FirmwareUpdater::CrcMCUError)));
        // Gives the byte time to reach the line before update opens the port; otherwise it could
        // arrive during the write and test something else.
        QTest::qWait(50);
        NX260FirmwareUpdater updater(quickWaits());
        const UpdaterResult result = runUpdate(updater, pattern(1100));
        QVERIFY2(result.ok(), qPrintable(result.text()));
        QCOMPARE(m_device->payload(), pattern(1100));
    }

    void lateAnswersStillSucceed()
    {
        Nx260Device::Faults faults;
        // Applies to all four answers, the write command's and those of the three blocks in 1100
        // bytes. 300 ms is late but still inside the quick waits.
        faults.answerDelayMs = 300;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        QVERIFY(runUpdate(updater, pattern(1100)).ok());
        QCOMPARE(m_device->payload(), pattern(1100));
    }

    void emptyImageFailsBeforeThePortOpens()
    {
        m_device->enterBootloader();
        NX260FirmwareUpdater updater(quickWaits());
        const UpdaterResult result = runUpdate(updater, QByteArray());
        QVERIFY(!result.ok());
        QCOMPARE(result.text(), QString("Firmware size = 0."));
        // Leaves time for a byte to arrive if one had been written, so that the empty buffer
        // really means the line was not used.
        QTest::qWait(50);
        QVERIFY(m_device->received().isEmpty());
    }

    void stopDuringAnswerWaitIsNoSuccess()
    {
        Nx260Device::Faults faults;
        faults.fault = Nx260Device::Fault::Silent;
        // The write command is answered and the code for the first block never comes, which holds
        // update in its wait until the stop.
        faults.atAnswer = 1;
        m_device->setFaults(faults);
        m_device->enterBootloader();
        NX260FirmwareUpdater updater; // the field's fifty seconds
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // Cancel pressed on another thread while the answer is awaited.
        std::thread canceller([&updater] {
            // Long enough for the write command's answer and the first block to pass, so the stop
            // falls into the wait for that block's code.
            QThread::msleep(300);
            updater.stop();
        });
        const UpdaterResult result = runUpdate(updater, pattern(2000));
        // Joined before the first comparison: a failing QCOMPARE returns from the function at
        // once, and destroying a thread that is still joinable ends the whole program.
        canceller.join();
        QCOMPARE(result.kind(), UpdaterResult::Kind::Stopped);
        QCOMPARE(result.text(), QString("Update was stopped manually."));
        // The single 0 comes from the answered write command; block 1 went out but was not
        // acknowledged, so it does not count as progress.
        QCOMPARE(progressValues(progress), QList<qint64>{0});
        QCOMPARE(m_device->blocks().size(), 1);
        QVERIFY(portIsFree());
    }
};

// Supplies main and runs the class. The moc output is included below because a Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_MAIN(TestNx260Updater)
#include "tst_nx260updater.moc"
