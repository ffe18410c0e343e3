/*
 * Exercises firmware image checking and the rules that match an image to a device, using images
 * built in memory. Each test with a matching _data function takes its rows from there and compares
 * one call's result with the expected value. The helpers produce a sound image first, and the rows
 * then damage one or more parts of it, so the expected verdict also pins the order of the checks:
 * size, magic, length, CRC. The magic table drives both the image check and the two magic sets, so
 * a new model needs a row there.
 */
#include "core/firmwareimage.h"
#include "testimages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

namespace {

// The maker's magic table as published: value, accepted in an image,
// recognised in a device.
struct MagicRow
{
    // Labels the test rows; no check reads it.
    const char* name;
    quint32 value;
    bool image;
    bool device;
};

// The flags differ in two rows: NX260Z is valid in an image but not in a device, and
// INTERNALNX260Z the other way round. imageFitsDevice_data pairs exactly these two.
const MagicRow kMagicTable[] = {
    {"NX260Z", 0xFE02A185, true, false},
    {"NX260Z2", 0x5C622302, true, true},
    {"HIDKADE", 0x87651388, true, true},
    {"HID45z", 0x5C623501, true, true},
    {"NX65BLE", 0x5C720A02, true, true},
    {"NX65R2", 0x20231121, true, true},
    {"HID", 0x5C620202, true, true},
    {"INTERNALNX260Z", 0x87654321, false, true},
    {"WAND260", 0x3AC12D95, true, true},
    {"WANDPLUS", 0x3AC12D96, true, true},
    {"WANDULTRA", 0x4E9FE6AA, true, true},
    {"WAND520", 0x436B3F46, true, true},
    {"OSTRAND", 0x4F5701AA, true, true},
    {"NX40VORN", 0x5C623002, true, true},
    {"NX2400Z", 0x1A2B3C4D, true, true},
    {"NX3300Z", 0x22EE55BC, true, true},
    {"NX680Z", 0xE4AB9365, true, true},
    {"NX1700Z", 0x2CF17408, true, true},
    {"NX1700ZSE", 0x2CF17409, true, true},
    {"VORNII", 0x20214001, true, true},
    {"GLANCE", 0x20214003, true, true},
    {"GLANCEEINK", 0x20214004, true, true},
    {"TUNEX", 0xA9BACBDC, true, true},
    {"BRANDLE", 0x9F3E17AB, true, true},
    {"SUPPLY_520", 0x20230710, true, true},
    {"SUPPLY_640", 0x20240104, true, true},
    {"QV1c07", 0x85AD5561, true, true},
    {"QV3d18", 0x44A097EE, true, true},
    {"QV5e29", 0x5E02C039, true, true},
    {"QV7a3b", 0xEADB4E84, true, true},
    {"QV9b4c", 0x271BD903, true, true},
    {"QVb05d", 0xE14CA097, true, true},
    {"QVc16e", 0x738FF582, true, true},
    {"QVd27f", 0xF2E5EC29, true, true},
    {"QVe380", 0x5133676F, true, true},
    {"QVf491", 0x55C0FFB6, true, true},
    {"QV05a2", 0x5FA9411B, true, true},
    {"QV16b3", 0xDE451773, true, true},
    {"QV27c4", 0x65EB5C15, true, true},
    {"QV38d5", 0xE2CF3B30, true, true},
    {"QV49e6", 0x932431A5, true, true},
    {"QV5af7", 0x3147662F, true, true},
    {"QV6b08", 0x2D7560CD, true, true},
    {"QV7c19", 0x8887FE83, true, true},
    {"QV8d2a", 0x0B420043, true, true},
    {"QV9e3b", 0xC66FC52C, true, true},
    {"QVaf4c", 0x996DACB8, true, true},
    {"DECKHAND_TURNLINK", 0x7483B2D0, true, true},
    {"DECKHAND_PLEXO", 0x7592A8FC, true, true},
    {"PAIRO", 0x987654AB, true, true},
    {"PAIRO_U", 0x96B54A87, true, true},
};

// An accepted image magic, so rows built on it get past the format check and reach the length and
// CRC checks.
constexpr quint32 kNx65Ble = 0x5C720A02;

// Writes four bytes, low byte first on any host: 0x5C720A02 is stored as 02 0A 72 5C. Nothing
// checks the offset, so offset + 4 must not exceed the array's size; 508 is the last place that
// fits in a 512-byte block.
void putLe32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// Zlib's CRC-32 started from 0. Empty data gives 0, which is why an image without payload carries
// 0 in both its length and CRC fields.
quint32 zlibCrc(const QByteArray& data)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// A sound image: information block with magic, length and CRC, then payload.
QByteArray makeImage(quint32 magic, int payloadSize, const QByteArray& name = QByteArray())
{
    // Left uninitialised because the loop below writes each byte.
    QByteArray payload(payloadSize, Qt::Uninitialized);
    // A fixed pattern, so a given size always has the same CRC. The bytes start 11, 48, 85, and
    // since 37 is odd the pattern repeats only after 256 bytes.
    for (int i = 0; i < payloadSize; ++i)
        payload[i] = char((i * 37 + 11) & 0xFF);
    // Zero-filled, so fields not set here, such as the flag at 507 and the boot size at 508, read
    // as 0.
    QByteArray image(512, '\0');
    putLe32(image, 0, magic);
    putLe32(image, 4, quint32(payloadSize));
    putLe32(image, 8, zlibCrc(payload));
    // Replaces as many bytes as it inserts, which keeps the block at 512 bytes and the payload at
    // offset 512. An empty name changes nothing.
    image.replace(12, name.size(), name);
    return image + payload;
}

// The name as it lies in the block: exactly 64 bytes, cut or padded with NUL. "NX-65-ORBIT\n" has
// 12 bytes and gets 52 of padding; a text of 64 bytes or more leaves no NUL at all.
QByteArray nameField(const QByteArray& text)
{
    QByteArray field = text.left(64);
    field.append(QByteArray(64 - field.size(), '\0'));
    return field;
}

} // namespace

using FirmwareImage::CheckResult;
// Lets CheckResult be a column type for addColumn and QFETCH. The macro has to stand at global
// scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(FirmwareImage::CheckResult)

class TestFirmwareImage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data before the test of the same name and runs that test
    // once per row; the suffix must match the test's name.
    void check_data();
    void check();
    void fileThatCannotBeOpened();
    void hugeFileIsJudgedByItsHeader_data();
    void hugeFileIsJudgedByItsHeader();
    void messages_data();
    void messages();
    void header();
    void magicSets_data();
    void magicSets();
    void nameMatches_data();
    void nameMatches();
    void imageFitsDevice_data();
    void imageFitsDevice();
};

void TestFirmwareImage::check_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<CheckResult>("expected");

    // Length and CRC are right in these images, so the magic alone decides between Ok and
    // WrongFormat.
    for (const MagicRow& row : kMagicTable) {
        QTest::addRow("magic %s", row.name)
            << makeImage(row.value, 300)
            << (row.image ? CheckResult::Ok : CheckResult::WrongFormat);
    }
    QTest::newRow("unknown magic") << makeImage(0x12345678, 300) << CheckResult::WrongFormat;
    QTest::newRow("magic 0") << makeImage(0, 300) << CheckResult::WrongFormat;

    // The smallest image that passes is the bare 512-byte block; one byte less is already too
    // short.
    QTest::newRow("512 bytes, len 0, crc 0") << makeImage(kNx65Ble, 0) << CheckResult::Ok;
    QTest::newRow("511 bytes") << makeImage(kNx65Ble, 0).left(511) << CheckResult::TooShort;
    QTest::newRow("no bytes") << QByteArray() << CheckResult::TooShort;
    // These bytes hold no known magic either, so TooShort here shows that the size is judged
    // before the format.
    QTest::newRow("short, bad magic") << QByteArray(100, '\x55') << CheckResult::TooShort;

    // The header promises 1000 payload bytes and 1001 follow. The length has to match exactly:
    // extra bytes are refused just as missing ones are.
    QByteArray appended = makeImage(kNx65Ble, 1000);
    appended.append('\x42');
    QTest::newRow("one byte appended") << appended << CheckResult::WrongLength;

    QByteArray cut = makeImage(kNx65Ble, 1000);
    cut.chop(1);
    QTest::newRow("one byte missing") << cut << CheckResult::WrongLength;

    QByteArray flipped = makeImage(kNx65Ble, 1000);
    // Payload byte 500 with its lowest bit inverted. The size still agrees with the header, so the
    // CRC is what catches it.
    flipped[512 + 500] = char(flipped.at(512 + 500) ^ 0x01);
    QTest::newRow("one payload byte changed") << flipped << CheckResult::WrongCrc;

    // Both fields disagree with the payload, and the expected verdict fixes which one is reported.
    QByteArray lengthAndCrc = makeImage(kNx65Ble, 1000);
    putLe32(lengthAndCrc, 4, 999);
    putLe32(lengthAndCrc, 8, 0xDEADBEEF);
    QTest::newRow("length and crc wrong: length first") << lengthAndCrc << CheckResult::WrongLength;

    QByteArray crcField = makeImage(kNx65Ble, 1000);
    putLe32(crcField, 8, 0);
    QTest::newRow("crc field wrong") << crcField << CheckResult::WrongCrc;

    // The CRC covers the payload only: the rest of the block is not checked.
    QByteArray block = makeImage(kNx65Ble, 1000, "NX-65-ORBIT\n");
    // Offset 100 lies behind the name field (12 to 75), 507 is the one-pass flag and 508 to 511
    // the boot size. Changing them must leave the verdict at Ok.
    block[100] = 'x';
    block[507] = 1;
    putLe32(block, 508, 0xFFFFFFFF);
    QTest::newRow("information block not covered") << block << CheckResult::Ok;
}

// The check gives the same verdict on bytes and on a file with those bytes.
void TestFirmwareImage::check()
{
    QFETCH(QByteArray, image);
    QFETCH(CheckResult, expected);

    QCOMPARE(FirmwareImage::checkBytes(image), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("image.bin");
    QVERIFY(TestImages::writeFile(path, image));
    // Filled beforehand so that a refused file is seen to clear the caller's array rather than
    // leave it untouched.
    QByteArray contents("stale");
    QCOMPARE(FirmwareImage::checkFile(path, &contents), expected);
    // The image comes back only when it passed; a refused file may not have
    // been read whole.
    QCOMPARE(contents, expected == CheckResult::Ok ? image : QByteArray());
    // The contents pointer may be left out; the verdict must not depend on it.
    QCOMPARE(FirmwareImage::checkFile(path), expected);
}

void TestFirmwareImage::hugeFileIsJudgedByItsHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<CheckResult>("expected");
    const QByteArray image = makeImage(kNx65Ble, 1000);
    // Magic and size are both wrong in this file, and WrongFormat is expected, as the magic is
    // judged first.
    QByteArray notAnImage = image.left(512);
    putLe32(notAnImage, 0, 0x12345678);
    QTest::newRow("not an image") << notAnImage << CheckResult::WrongFormat;
    QTest::newRow("image header, size disagrees") << image.left(512) << CheckResult::WrongLength;
}

// A file picked by mistake (a disk image, a video) can be far larger than
// memory: the header and the file's size decide before any payload is read.
void TestFirmwareImage::hugeFileIsJudgedByItsHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(CheckResult, expected);
    // With a 512-byte block and 1000 in the length field, the right file size would be 1512 bytes,
    // so 1 TiB cannot agree with the header.
    constexpr qint64 kHugeBytes = qint64(1) << 40; // sparse: takes no disk space

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("huge.bin");
    QVERIFY(TestImages::writeFile(path, header));
    if (!QFile::resize(path, kHugeBytes))
        QSKIP("this file system has no room for a sparse file of 1 TiB");

    // Preset for the same reason as in check(): a refusal must empty it.
    QByteArray contents("stale");
    QCOMPARE(FirmwareImage::checkFile(path, &contents), expected);
    QVERIFY(contents.isEmpty());
}

void TestFirmwareImage::fileThatCannotBeOpened()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is new and nothing was written to it, so opening this path fails.
    QCOMPARE(FirmwareImage::checkFile(dir.filePath("missing.bin")), CheckResult::CannotOpen);
}

void TestFirmwareImage::messages_data()
{
    QTest::addColumn<CheckResult>("result");
    QTest::addColumn<QString>("message");
    // A null and an empty QString compare equal, so the message for Ok may be either.
    QTest::newRow("ok") << CheckResult::Ok << QString();
    // The texts are compared whole. Two of them, for CannotOpen and WrongFormat, have no full stop
    // at the end, while the other three have one.
    QTest::newRow("open") << CheckResult::CannotOpen << "Firmware file can not open";
    QTest::newRow("short") << CheckResult::TooShort << "Firmware file is too short.";
    QTest::newRow("format") << CheckResult::WrongFormat << "Firmware file has wrong format";
    QTest::newRow("length") << CheckResult::WrongLength << "Firmware file has wrong length.";
    QTest::newRow("crc") << CheckResult::WrongCrc << "Firmware file has wrong CRC.";
}

void TestFirmwareImage::messages()
{
    QFETCH(CheckResult, result);
    QFETCH(QString, message);
    QCOMPARE(QString::fromLatin1(FirmwareImage::checkMessage(result)), message);
}

void TestFirmwareImage::header()
{
    QByteArray image = makeImage(ModelMagic::HID, 10, "NX-65-ORBIT\n");
    image[507] = 0;
    // Four different bytes, stored as 03 02 01 00, so reading them in the wrong order gives
    // another number.
    putLe32(image, 508, 0x00010203);
    const auto header = FirmwareImage::readHeader(image);
    QVERIFY(header.has_value());
    QCOMPARE(header->magic, ModelMagic::HID);
    QCOMPARE(header->length, quint32(10));
    QCOMPARE(header->crc, zlibCrc(image.mid(512)));
    // The header keeps the raw field of 64 bytes, with line feed and NUL padding; nothing is
    // trimmed at this stage.
    QCOMPARE(header->name, nameField("NX-65-ORBIT\n"));
    QCOMPARE(header->onePass, false);
    QCOMPARE(header->bootSize, quint32(0x00010203));

    // A value other than 1, so the flag has to be read as zero or not zero.
    image[507] = 2;
    QCOMPARE(FirmwareImage::readHeader(image)->onePass, true);

    // Without a whole 512-byte block there is no header, and callers get an empty optional, which
    // they must test before using it.
    QVERIFY(!FirmwareImage::readHeader(image.left(511)).has_value());
    QVERIFY(!FirmwareImage::readHeader(QByteArray()).has_value());
}

void TestFirmwareImage::magicSets_data()
{
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("device");
    for (const MagicRow& row : kMagicTable)
        QTest::addRow("%s", row.name) << row.value << row.image << row.device;
    QTest::newRow("0, a silent device") << quint32(0) << false << false;
    QTest::newRow("all ones") << quint32(0xFFFFFFFF) << false << false;
    // One above WANDPLUS (0x3AC12D96), which itself follows WAND260. Membership goes by exact
    // value, not by range.
    QTest::newRow("next to WANDPLUS") << quint32(0x3AC12D97) << false << false;
}

void TestFirmwareImage::magicSets()
{
    QFETCH(quint32, magic);
    QFETCH(bool, image);
    QFETCH(bool, device);
    QCOMPARE(ModelMagic::isImageMagic(magic), image);
    QCOMPARE(ModelMagic::isDeviceMagic(magic), device);
}

void TestFirmwareImage::nameMatches_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("matches");

    // The first line without "-ORBIT" is "NX-65", and the device name may go on after it.
    QTest::newRow("suffix joined by hyphen, line feed")
        << nameField("NX-65-ORBIT\n") << "NX-65 ORBIT" << true;
    // With no line feed to end the first line, the 53 NUL bytes belong to the text, and no device
    // name holds them.
    QTest::newRow("NUL padding without line feed stays in the text")
        << nameField("NX-65-ORBIT") << "NX-65 ORBIT" << false;
    QTest::newRow("only the first line counts")
        << nameField("NX-65\nsomething else") << "NX-65 ORBIT" << true;
    // A name that says nothing names no model: such an image fits no device.
    QTest::newRow("leading line feed fits no name") << nameField("\nNX-65") << "Wand 260" << false;
    QTest::newRow("first line only -ORBIT fits no name")
        << nameField("-ORBIT\n") << "NX-65 ORBIT" << false;
    QTest::newRow("case-sensitive") << nameField("nx-65\n") << "NX-65 ORBIT" << false;
    QTest::newRow("other model") << nameField("NX-650\n") << "NX-65 ORBIT" << false;
    QTest::newRow("every -ORBIT removed")
        << nameField("NX-65-ORBIT-ORBIT\n") << "NX-65 ORBIT" << true;
    // "ä" takes two bytes in the field but is one character in the device name, so the field must
    // be decoded as UTF-8 before comparing.
    QTest::newRow("UTF-8 text") << nameField("Wänd\n") << "Wänd 260" << true;
    QByteArray full(64, 'A');
    // A full field has neither line feed nor NUL, so reading must stop at 64 bytes by itself.
    QTest::newRow("64 bytes without line feed") << full << QString(64, 'A') + "B" << true;
}

void TestFirmwareImage::nameMatches()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, deviceName);
    QFETCH(bool, matches);
    QCOMPARE(ModelMagic::nameMatches(field, deviceName), matches);
}

void TestFirmwareImage::imageFitsDevice_data()
{
    QTest::addColumn<quint32>("imageMagic");
    QTest::addColumn<quint32>("deviceMagic");
    QTest::addColumn<bool>("viaHidBootloader");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("fits");

    // 64 NUL bytes, which match no device name used here. Where a row with this name still fits,
    // the magics alone have decided.
    const QByteArray noName = nameField("");
    // This model reports another magic than its images carry, so equality is not the rule for it:
    // the next row, with equal magics, must not fit.
    QTest::newRow("NX-260 image, NX-260 device")
        << ModelMagic::NX260Z << ModelMagic::INTERNALNX260Z << false << noName << "NX-260" << true;
    QTest::newRow("NX-260 image, device reporting the image magic")
        << ModelMagic::NX260Z << ModelMagic::NX260Z << false << noName << "NX-260" << false;
    QTest::newRow("NX-260 image, other device")
        << ModelMagic::NX260Z << ModelMagic::NX40VORN << false << noName << "NX-260" << false;
    QTest::newRow("same magic") << kNx65Ble << kNx65Ble << true << noName << "NX-65" << true;
    // For a specific magic, equality is enough with either updater; the HID bootloader flag plays
    // no part.
    QTest::newRow("same magic, serial updater")
        << ModelMagic::NX40VORN << ModelMagic::NX40VORN << false << noName << "NX-40 VORN" << true;
    QTest::newRow("other magic") << kNx65Ble << ModelMagic::NX65R2 << true << noName << "NX-65"
                                 << false;
    // A device magic of 0 fits no specific image, even through the HID bootloader.
    QTest::newRow("silent device") << kNx65Ble << quint32(0) << true << noName << "NX-65" << false;
    // An image with the generic HID magic names no model, so here the name decides and the
    // device's magic may even be 0.
    QTest::newRow("generic HID, name fits, HID bootloader")
        << ModelMagic::HID << quint32(0) << true << nameField("NX-65-ORBIT\n") << "NX-65 ORBIT"
        << true;
    // Equal magics do not help a generic image: its name has to match as well.
    QTest::newRow("generic HID, padded name, HID bootloader")
        << ModelMagic::HID << ModelMagic::HID << true << nameField("NX-65-ORBIT") << "NX-65 ORBIT"
        << false;
    QTest::newRow("generic HID, empty first line, HID bootloader")
        << ModelMagic::HID << kNx65Ble << true << nameField("\n") << "Wand 260" << false;
    QTest::newRow("generic HID, other updater, even reporting the HID magic")
        << ModelMagic::HID << ModelMagic::HID << false << nameField("\n") << "PX-Kade" << false;
    // The name matches, yet the image is refused, because generic images go through the HID
    // bootloader alone.
    QTest::newRow("generic HID, other updater, name fits")
        << ModelMagic::HID << ModelMagic::HIDKADE << false << nameField("PX-Kade\n") << "PX-Kade"
        << false;
}

void TestFirmwareImage::imageFitsDevice()
{
    QFETCH(quint32, imageMagic);
    QFETCH(quint32, deviceMagic);
    QFETCH(bool, viaHidBootloader);
    QFETCH(QByteArray, name);
    QFETCH(QString, deviceName);
    QFETCH(bool, fits);
    QCOMPARE(
        ModelMagic::imageFitsDevice(imageMagic, deviceMagic, viaHidBootloader, name, deviceName),
        fits);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
