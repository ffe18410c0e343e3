/*
 * Drives the NX-40 VORN firmware updater against a simulated bootloader on a serial port, and
 * checks the frame and checksum code beneath it. The protocol tests feed bytes straight into the
 * frame functions. The updater tests create a device in m_device, let an updater talk to its port,
 * then compare three things: the result returned, the progress signalled and the bytes the device
 * recorded. Faults have to be set on the device before the update starts. The device is destroyed
 * after each run, so no test or data row inherits state from another.
 */
#include "nx40device.h"
#include "updatertestdata.h"

#include "protocol/crc8.h"
#include "protocol/hidbootprotocol.h"
#include "protocol/nx40protocol.h"
#include "updater/nx40vornfirmwareupdater.h"

#include <QBuffer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace SimBoot;
using Info = FirmwareUpdater::FirmwareInfo;

using UpdaterTestData::enterBootMode;
using UpdaterTestData::pattern;
using UpdaterTestData::progressTotals;
using UpdaterTestData::progressValues;
using UpdaterTestData::quickWaits;

namespace {

// The acknowledgement wait of the field (ten seconds), the other waits short.
UpdaterTimings ackWaitOfTheField()
{
    // Only the number of acknowledgement attempts is replaced, and it is taken from the updater's
    // own constant, so the tests using it follow any change made there.
    UpdaterTimings timings = UpdaterTestData::quickWaits();
    timings.nx40.ackAttempts = NX40VORNFirmwareUpdater::kAckAttempts;
    return timings;
}

// What the simulated bootloader reports about itself. The tests repeat these values as literals,
// such as 400123 and 0x56524E34, so both places must change together. The values are all non-zero,
// which lets a test tell a decoded answer from the zeros of an empty record.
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

// These texts are compared with the result word for word, so rewording a message in the updater
// fails the tests. They also keep apart an answer that never came in usable form and a valid
// answer that says no.
const QString kNoAck = "The device did not acknowledge the firmware data.";
const QString kRefusedData = "The device refused the firmware data.";
const QString kRefusedStart = "The device refused to start the new firmware.";
const QString kStartUnconfirmed = "The device did not confirm the start of the new firmware.";

// A frame as the reader hands it out: code, then payload.
QByteArray codeAndPayload(const Nx40Frame& frame)
{
    return QByteArray(1, char(frame.code)) + frame.payload;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name without the suffix then runs once for each row, fetching the columns by
// name.
class TestNx40Updater : public QObject
{
    Q_OBJECT

private:
    // Null until a test creates it, and null again after cleanup(). Tests that work on plain bytes
    // leave it null, so record() and portIsFree(), which dereference it, must not be called there.
    std::unique_ptr<Nx40Device> m_device;

    // Describes the simulated device under a chosen name. The name matters because the updater
    // picks the rate of the boot command by it, as bootCommandAtTheModelsRate() shows.
    KvDeviceInfo record(const QString& name = "NX-40 VORN") const
    {
        return KvDeviceInfo(KvDeviceInfo::Serial, name, m_device->portName());
    }

    // Runs a whole update with the payload as the image and returns when it is over. The buffer
    // can therefore be local, but it has to be filled and opened for reading before the call.
    UpdaterResult runUpdate(NX40VORNFirmwareUpdater& updater, const QByteArray& payload)
    {
        QBuffer image;
        image.setData(payload);
        image.open(QIODevice::ReadOnly);
        return updater.update(record(), &image, 0);
    }

    // Gives the test a device that is already in its bootloader, so that an update can begin with
    // data frames and no boot command is needed first.
    void makeBootloader()
    {
        m_device = std::make_unique<Nx40Device>(sampleInfo(), SimSerial::kVornAppBaud);
        m_device->enterBootloader();
    }

    // Shows that the updater closed its port. QSerialPort opens with exclusive access, so this
    // open fails while another one holds the port. The local port closes again on return, so the
    // check leaves nothing open.
    bool portIsFree() const
    {
        QSerialPort port(m_device->portName());
        return port.open(QIODevice::ReadWrite);
    }

private slots:
    // Qt Test calls this after every test function and every data row, including failed ones, so a
    // simulated port never outlives its run.
    void cleanup() { m_device.reset(); }

    void framesAndChecksum()
    {
        // The nine digits are the customary check input for CRC algorithms, and 0xF4 is the result
        // for polynomial 0x07 with initial value 0.
        const QByteArray digits("123456789");
        QCOMPARE(Crc8::compute(digits), quint8(0xF4));
        // A frame is the start byte 0xAF, a length, the code, the payload and a CRC. The length
        // counts code, payload and CRC, so it is 2 without a payload. The CRC covers code and
        // payload only: for the single byte 1 it is 0x07, for 6 it is 0x12.
        QCOMPARE(Nx40Protocol::frame(1), QByteArray::fromHex("af020107"));
        QCOMPARE(Nx40Protocol::frame(6), QByteArray::fromHex("af020612"));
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
        // Length 9 announces 9 + 2 = 11 bytes in all, but only four are there.
        QTest::newRow("length beyond bytes") << QByteArray::fromHex("af090715") << false;
        QByteArray withPayload = Nx40Protocol::frame(7, "ok");
        QTest::newRow("with payload") << withPayload << true;
    }
    void acknowledgementRecognition()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ack);
        QCOMPARE(Nx40Protocol::isAcknowledgement(bytes), ack);
    }

    void frameReader_data()
    {
        QTest::addColumn<QByteArrayList>("pieces"); // as they arrive
        QTest::addColumn<QByteArrayList>("frames"); // code and payload of each frame taken
        QTest::addColumn<QByteArray>("afterFirst"); // left right after the first frame
        QTest::addColumn<QByteArray>("pending");    // left when no frame is complete
        const QByteArray ack = QByteArray::fromHex("af020715");
        const QByteArray refusal = Nx40Frame::encode(8);
        const QByteArray noise = Nx40Device::noise();
        // The largest payload is 64 bytes, which makes the length byte 66 and the whole frame 68
        // bytes.
        const QByteArray longest = Nx40Frame::encode(4, pattern(64));
        const QByteArray okCode("\x07");
        const QByteArray none;
        QTest::newRow("acknowledgement")
            << QByteArrayList{ack} << QByteArrayList{okCode} << none << none;
        QTest::newRow("noise before")
            << QByteArrayList{noise + ack} << QByteArrayList{okCode} << none << none;
        // Left for the next read, which then drops them as noise before a frame.
        QTest::newRow("noise after")
            << QByteArrayList{ack + noise} << QByteArrayList{okCode} << noise << none;
        QTest::newRow("start of the next frame after")
            << QByteArrayList{ack + refusal.left(2)} << QByteArrayList{okCode} << refusal.left(2)
            << refusal.left(2);
        // After the first frame the second must still be pending untouched. Only the next call may
        // take it.
        QTest::newRow("two frames in one piece")
            << QByteArrayList{ack + refusal} << QByteArrayList{okCode, "\x08"} << refusal << none;
        QTest::newRow("one frame in three pieces")
            << QByteArrayList{ack.left(1), ack.mid(1, 2), ack.mid(3)} << QByteArrayList{okCode}
            << none << none;
        QTest::newRow("incomplete frame kept")
            << QByteArrayList{noise + ack.left(3)} << QByteArrayList{} << none << ack.left(3);
        // The damaged frame is dropped without being reported, and the search goes on behind it,
        // so one bad frame does not cost the good one that follows.
        QTest::newRow("bad CRC, then a good frame")
            << QByteArrayList{QByteArray::fromHex("af020716") + ack} << QByteArrayList{okCode}
            << none << none;
        // The stray 0xAF is followed by the real start byte, which would be its length: 175, far
        // above the 66 of the longest frame. The reader has to give up only the stray byte and try
        // again from the next.
        QTest::newRow("start byte in the noise")
            << QByteArrayList{QByteArray::fromHex("00af") + ack} << QByteArrayList{okCode} << none
            << none;
        // A length of 1 has no room for both code and CRC, so these bytes cannot begin a frame.
        QTest::newRow("length too small") << QByteArrayList{QByteArray::fromHex("af0107") + ack}
                                          << QByteArrayList{okCode} << none << none;
        // Eleven bytes are announced and four have come. The reader cannot know whether the rest
        // is still on its way, so it keeps all four instead of dropping them.
        QTest::newRow("length beyond the bytes")
            << QByteArrayList{QByteArray::fromHex("af090715")} << QByteArrayList{} << none
            << QByteArray::fromHex("af090715");
        QTest::newRow("longest frame")
            << QByteArrayList{longest} << QByteArrayList{QByteArray("\x04") + pattern(64)} << none
            << none;
        // A payload of 65 gives length 67, one more than the longest frame. The reader must reject
        // it even though the frame is complete, and keep nothing of it.
        QTest::newRow("length no frame has") << QByteArrayList{Nx40Frame::encode(4, pattern(65))}
                                             << QByteArrayList{} << none << none;
        QTest::newRow("noise only")
            << QByteArrayList{noise, noise} << QByteArrayList{} << none << none;
        QTest::newRow("nothing") << QByteArrayList{} << QByteArrayList{} << none << none;
    }
    void frameReader()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, frames);
        QFETCH(QByteArray, afterFirst);
        QFETCH(QByteArray, pending);
        Nx40FrameReader reader;
        QByteArrayList taken;
        for (const QByteArray& piece : pieces) {
            reader.append(piece);
            Nx40Frame frame;
            // One piece can complete several frames, so frames are taken until none is left. The
            // last call, which finds none, matters too: it drops noise at the front, which is why
            // the expected pending bytes differ from those right after the first frame.
            while (reader.takeFrame(&frame)) {
                taken << codeAndPayload(frame);
                // The remainder is compared only once a first frame was taken. In rows that expect
                // no frame the afterFirst column has no effect.
                if (taken.size() == 1)
                    QCOMPARE(reader.pending().toHex(), afterFirst.toHex());
            }
        }
        QCOMPARE(taken, frames);
        QCOMPARE(reader.pending().toHex(), pending.toHex());
    }

    // A whole reply read at once, as the manual port dialog reads it.
    void informationFrameInAReply_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("found");
        const QByteArray none;
        const QByteArray noise = Nx40Device::noise();
        const QByteArray ack = Nx40Device::acknowledgement();
        const QByteArray strayStart = QByteArray::fromHex("af41");
        QTest::newRow("the answer") << 64 << none << none << true;
        QTest::newRow("noise around") << 64 << noise << noise << true;
        // The acknowledgement in front is a valid frame of another kind, so the search must pass
        // over it and not stop at the first good frame.
        QTest::newRow("after another frame") << 64 << ack << none << true;
        // Only an answer of exactly 64 bytes counts as device information; one byte less is
        // refused, as are the 70 bytes of the next row.
        QTest::newRow("63 bytes") << 63 << none << none << false;
        QTest::newRow("70 bytes, CRC over the extra bytes") << 70 << none << none << false;
        QTest::newRow("noise only") << 0 << noise << noise << false;
        // Announces a frame longer than the reply: nothing more will come, so
        // it is noise and the answer behind it counts.
        QTest::newRow("stray start byte before") << 64 << strayStart << none << true;
    }
    void informationFrameInAReply()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, found);
        // The model is used directly, without a serial port, because only the bytes of its answer
        // are needed.
        SimSerial::Nx40Bootloader model(sampleInfo());
        model.setInfoLength(length);
        Nx40Frame frame;
        const QByteArray reply = before + model.infoAnswer() + after;
        // The frame argument is optional, and both forms have to agree. When nothing is found the
        // frame stays as constructed, and the information read from it is then all zeros.
        QCOMPARE(Nx40Protocol::findInformationFrame(reply, &frame), found);
        QCOMPARE(Nx40Protocol::findInformationFrame(reply), found);
        const Info info = Nx40Protocol::informationFrom(frame);
        QCOMPARE(info.sn, found ? 400123u : 0u);
        QCOMPARE(info.magic, found ? 0x56524E34u : 0u);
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
        // A device already in its bootloader listens at 115200, so the updater has to choose that
        // rate from the BOOT name.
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
        NX40VORNFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record(name);
        QVERIFY(enterBootMode(updater, device).result.ok());
        QCOMPARE(device.systemName(), name);
        // The bootloader receives the same command text as the application but does not count it
        // as a boot command. Hence 0 here, although the expected bytes below are the same for
        // every row.
        QCOMPARE(m_device->bootCommands(), inBootloader ? 0 : 1);
        QCOMPARE(m_device->bytesAtWrongRate(), 0);
        // Entering boot mode includes exactly one information request, the frame af020107 behind
        // the command text. That answer is what proves the bootloader is running.
        QCOMPARE(m_device->infoRequests(), 1);
        const QByteArray expected =
            QByteArray("\n\rBOOTLOADER\n") + QByteArray::fromHex("af020107");
        QCOMPARE(m_device->received(), expected);
    }

    void bootCommandAtAnotherRateIsNotHeard()
    {
        // The device listens at the DeckHand rate while the name makes the updater send at the
        // VORN rate. The bytes do arrive, but as bytes at the wrong rate, so no command is
        // recognised and boot mode is not reached.
        m_device = std::make_unique<Nx40Device>(sampleInfo(), SimSerial::kDeckHandAppBaud);
        NX40VORNFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record("NX-40 VORN"); // sent at 38400
        QVERIFY(!updater.setInBootMode(device).result.ok());
        QCOMPARE(m_device->bootCommands(), 0);
        QVERIFY(m_device->bytesAtWrongRate() > 0);
    }

    void informationAnswerShapes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("crcWrong");
        QTest::addColumn<int>("splitAt");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QByteArray>("noiseBefore");
        QTest::addColumn<QByteArray>("noiseAfter");
        QTest::addColumn<int>("lengthByte"); // -1: the right one
        QTest::addColumn<bool>("accepted");
        const QByteArray none;
        const QByteArray noise = Nx40Device::noise();
        QTest::newRow("whole") << 64 << false << 0 << false << none << none << -1 << true;
        QTest::newRow("split") << 64 << false << 20 << false << none << none << -1 << true;
        // The length byte says 68 and the CRC sits at byte 63: no frame.
        QTest::newRow("longer, CRC over all")
            << 70 << false << 0 << false << none << none << -1 << false;
        QTest::newRow("bad CRC") << 64 << true << 0 << false << none << none << -1 << false;
        QTest::newRow("short") << 40 << false << 0 << false << none << none << -1 << false;
        QTest::newRow("silent") << 64 << false << 0 << true << none << none << -1 << false;
        QTest::newRow("noise before") << 64 << false << 0 << false << noise << none << -1 << true;
        QTest::newRow("long noise before")
            << 64 << false << 0 << false << noise + noise << none << -1 << true;
        QTest::newRow("noise after") << 64 << false << 0 << false << none << noise << -1 << true;
        QTest::newRow("one byte after")
            << 64 << false << 0 << false << none << QByteArray(1, '\0') << -1 << true;
        QTest::newRow("noise around, split")
            << 64 << false << 20 << false << noise << noise << -1 << true;
        QTest::newRow("garbage only") << 0 << false << 0 << false << noise << noise << -1 << false;
        // 0x20 announces 34 bytes, so the byte taken for the CRC lies in the middle of the answer
        // and does not match.
        QTest::newRow("wrong length byte")
            << 64 << false << 0 << false << none << none << 0x20 << false;
        // 0x3F is 63 and announces 65 bytes, one more than the 64 that are sent, so the frame
        // never completes.
        QTest::newRow("length byte of a longer frame")
            << 64 << false << 0 << false << none << none << 0x3F << false;
        // A start byte in the noise whose length byte announces more than
        // ever comes: once the wait is over it is noise.
        QTest::newRow("stray start byte before")
            << 64 << false << 0 << false << QByteArray::fromHex("af41") << none << -1 << true;
    }
    void informationAnswerShapes()
    {
        QFETCH(int, length);
        QFETCH(bool, crcWrong);
        QFETCH(int, splitAt);
        QFETCH(bool, silent);
        QFETCH(QByteArray, noiseBefore);
        QFETCH(QByteArray, noiseAfter);
        QFETCH(int, lengthByte);
        QFETCH(bool, accepted);
        // The shape of the answer has to be set before the updater asks for it, since the request
        // goes out while boot mode is being entered.
        makeBootloader();
        m_device->setInfoLength(length);
        m_device->setInfoCrcWrong(crcWrong);
        m_device->setInfoSplit(splitAt, 30);
        m_device->setSilent(silent);
        m_device->setInfoNoise(noiseBefore, noiseAfter);
        m_device->setInfoLengthByte(lengthByte);
        NX40VORNFirmwareUpdater updater(quickWaits());
        KvDeviceInfo device = record("NX-40 VORN BOOT");
        QCOMPARE(enterBootMode(updater, device).result.ok(), accepted);

        // An answer that was refused must not leave half-read values behind: recordOrEmpty() then
        // gives a record of zeros. The model sets no devtype or build, so these are zero in the
        // accepted rows as well.
        const Info info = updater.readInformation(device).recordOrEmpty();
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
        NX40VORNFirmwareUpdater updater(quickWaits());
        // A spy records only what is emitted after it was created, so it has to exist before the
        // update runs, or the first value, 0, would be lost.
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const QByteArray payload = pattern(100);
        const UpdaterResult result = runUpdate(updater, payload);
        QVERIFY(result.ok());
        QVERIFY(result.text().isEmpty());
        // Acknowledged bytes, before each frame and after the last.
        QCOMPARE(progressValues(progress), (QList<qint64>{0, 64, 100}));
        QCOMPARE(progressTotals(progress), QList<qint64>{100});
        // The 100 bytes are cut into 64 and 36. The last data frame has code 4 where the one
        // before it has code 3, and the start frame with code 6 follows. The lengths are 64 + 2 =
        // 0x42 and 36 + 2 = 0x26, and the second frame begins at byte 68.
        const QByteArray expected = Nx40Protocol::frame(3, payload.left(64)) +
                                    Nx40Protocol::frame(4, payload.mid(64)) +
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
        QTest::addColumn<QString>("error"); // empty: the update succeeds
        using F = Nx40Device::Fault;
        // Frames are counted from 0, and the 256 bytes of the test make four of them, so 3 is the
        // last one.
        QTest::newRow("no acknowledgement") << int(F::Silent) << 1 << kNoAck;
        QTest::newRow("bad CRC") << int(F::BadCrc) << 0 << kNoAck;
        QTest::newRow("short frame") << int(F::Short) << 1 << kNoAck;
        QTest::newRow("length beyond the frame") << int(F::OverLong) << 1 << kNoAck;
        QTest::newRow("garbage") << int(F::Garbage) << 2 << kNoAck;
        // A well-formed frame with an error code is a refusal and has its own text. Silence and
        // damaged frames both count as no acknowledgement.
        QTest::newRow("error code") << int(F::Refuse) << 2 << kRefusedData;
        QTest::newRow("first frame refused") << int(F::Refuse) << 0 << kRefusedData;
        QTest::newRow("last frame refused") << int(F::Refuse) << 3 << kRefusedData;
        QTest::newRow("last frame unanswered") << int(F::Silent) << 3 << kNoAck;
        QTest::newRow("split frame") << int(F::Split) << 1 << QString();
        // A damaged answer does not end the wait: a good acknowledgement that arrives after it
        // still counts.
        QTest::newRow("bad CRC, then a good one") << int(F::BadCrcThenGood) << 1 << QString();
        QTest::newRow("noise before") << int(F::NoiseBefore) << 1 << QString();
        QTest::newRow("noise after") << int(F::NoiseAfter) << 1 << QString();
        QTest::newRow("noise after the last") << int(F::NoiseAfter) << 3 << QString();
        QTest::newRow("unplugged mid-transfer") << int(F::Unplug) << 1 << kNoAck;
    }
    void acknowledgementFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, atFrame);
        QFETCH(QString, error);
        const bool succeeds = error.isEmpty();
        makeBootloader();
        Nx40Device::Faults faults;
        faults.fault = Nx40Device::Fault(fault);
        faults.atFrame = atFrame;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater(quickWaits());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const UpdaterResult result = runUpdate(updater, pattern(256));
        QCOMPARE(result.ok(), succeeds);
        // The figures end with the bytes acknowledged: every frame before
        // the one that failed.
        QCOMPARE(progressValues(progress).last(), succeeds ? 256 : qint64(atFrame) * 64);
        if (succeeds) {
            QCOMPARE(m_device->payload(), pattern(256));
            QVERIFY(result.text().isEmpty());
            QCOMPARE(m_device->startFrames(), 1);
            return;
        }
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), error);
        // A frame that fails is not sent again, and nothing follows it. With garbage at frame 2,
        // three data frames went out, the progress ended at 128 and no start frame was sent.
        QCOMPARE(m_device->dataFrames().size(), atFrame + 1);
        QCOMPARE(m_device->startFrames(), 0);
    }

    void startFrameAnswers_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("error"); // empty: the update succeeds
        using F = Nx40Device::Fault;
        QTest::newRow("acknowledgement") << int(F::None) << QString();
        // Silence after the start frame counts as success, unlike silence after a data frame.
        QTest::newRow("no answer at all") << int(F::Silent) << QString();
        QTest::newRow("split acknowledgement") << int(F::Split) << QString();
        QTest::newRow("noise before") << int(F::NoiseBefore) << QString();
        QTest::newRow("noise after") << int(F::NoiseAfter) << QString();
        QTest::newRow("bad CRC, then a good one") << int(F::BadCrcThenGood) << QString();
        QTest::newRow("error code") << int(F::Refuse) << kRefusedStart;
        // Once bytes do arrive but hold no valid frame, the start is neither confirmed nor
        // refused, so the update fails with a text of its own.
        QTest::newRow("bad CRC") << int(F::BadCrc) << kStartUnconfirmed;
        QTest::newRow("short frame") << int(F::Short) << kStartUnconfirmed;
        QTest::newRow("length beyond the frame") << int(F::OverLong) << kStartUnconfirmed;
        QTest::newRow("garbage") << int(F::Garbage) << kStartUnconfirmed;
        QTest::newRow("unplugged") << int(F::Unplug) << kStartUnconfirmed;
    }
    void startFrameAnswers()
    {
        QFETCH(int, fault);
        QFETCH(QString, error);
        makeBootloader();
        Nx40Device::Faults faults;
        faults.startFault = Nx40Device::Fault(fault);
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater(quickWaits());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const UpdaterResult result = runUpdate(updater, pattern(100));
        QCOMPARE(result.ok(), error.isEmpty());
        QCOMPARE(result.text(), error);
        QCOMPARE(m_device->payload(), pattern(100));
        QCOMPARE(m_device->startFrames(), 1);
        // Every byte was acknowledged before the start frame went out; only
        // the result tells whether the firmware started.
        QCOMPARE(progressValues(progress), (QList<qint64>{0, 64, 100}));
        // An unplugged device has taken its port away, so trying to open it again would say
        // nothing about the updater.
        if (Nx40Device::Fault(fault) != Nx40Device::Fault::Unplug)
            QVERIFY(portIsFree());
    }

    void lateAcknowledgementsStillSucceed()
    {
        makeBootloader();
        Nx40Device::Faults faults;
        // The 130 bytes go out as 64, 64 and 2, and the acknowledgements are delayed by 300 ms.
        // The acknowledgement wait in quickWaits() has to stay longer than that, or this test
        // fails.
        faults.ackDelayMs = 300;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater(quickWaits());
        QVERIFY(runUpdate(updater, pattern(130)).ok());
        QCOMPARE(m_device->payload(), pattern(130));
    }

    void refusedStartIsAFailureWithReason()
    {
        makeBootloader();
        Nx40Device::Faults faults;
        faults.refuseStart = true;
        m_device->setFaults(faults);
        NX40VORNFirmwareUpdater updater(quickWaits());
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        const UpdaterResult result = runUpdate(updater, pattern(100));
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), QString("The device refused to start the new firmware."));
        QCOMPARE(progressValues(progress), (QList<qint64>{0, 64, 100}));
        QVERIFY(portIsFree());
    }

    void portThatCannotBeOpenedFailsAtOnce()
    {
        // With the long acknowledgement wait an updater that went on despite the closed port would
        // hold the test up noticeably.
        NX40VORNFirmwareUpdater updater(ackWaitOfTheField());
        QBuffer image;
        image.setData(pattern(100));
        image.open(QIODevice::ReadOnly);
        QSignalSpy progress(&updater, &FirmwareUpdater::progress);
        // No device exists in this test, so the record is built by hand; record() and runUpdate()
        // would dereference a null m_device.
        const UpdaterResult result = updater.update(
            KvDeviceInfo(KvDeviceInfo::Serial, "NX-40 VORN", "/dev/nonexistent-port"), &image, 0);
        QCOMPARE(result.kind(), UpdaterResult::Kind::DeviceFailure);
        QCOMPARE(result.text(), QString("Can not open serial port /dev/nonexistent-port."));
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
        // The long wait makes sure that the stop is what ends the update. With a short one, the
        // missing acknowledgement could be reported first.
        NX40VORNFirmwareUpdater updater(ackWaitOfTheField());
        // Cancel pressed while the second frame goes out; its acknowledgement never comes.
        connect(&updater, &FirmwareUpdater::progress, &updater, [&updater](qint64 done, qint64) {
            if (done > 0)
                updater.stop();
        });
        const UpdaterResult result = runUpdate(updater, pattern(300));
        QCOMPARE(result.kind(), UpdaterResult::Kind::Stopped);
        QCOMPARE(result.text(), QString("Update was stopped manually."));
        QCOMPARE(m_device->dataFrames().size(), 2); // no frame after the stop
        QCOMPARE(m_device->startFrames(), 0);
        QVERIFY(portIsFree());
    }

    void emptyImageWaitsInVainForAnAcknowledgement()
    {
        makeBootloader();
        NX40VORNFirmwareUpdater updater(quickWaits());
        // With no bytes to send no data frame goes out, so no acknowledgement can arrive. The
        // update ends as a failure with the same text as an unanswered frame, not as a success
        // with nothing to do.
        const UpdaterResult result = runUpdate(updater, QByteArray());
        QVERIFY(!result.ok());
        QCOMPARE(result.text(), kNoAck);
        QVERIFY(m_device->dataFrames().isEmpty());
    }
};

QTEST_MAIN(TestNx40Updater)
#include "tst_nx40updater.moc"
