/*
 * Checks device records built from a name, serial number, port and USB ids: the display name and
 * short serial derived from them, the bootloader protocols chosen for them, and their passage
 * through QVariant. It also checks the CRC-8 routine against a known value and a slow independent
 * computation. The table-driven tests come in pairs, where a _data slot fills columns and rows and
 * the slot of the same name fetches one row per run. Column names and types must therefore match
 * between the two. The tests share no state, and each one builds its own records.
 */
#include "devinfo/devicekinds.h"
#include "devinfo/kvdeviceinfo.h"
#include "protocol/crc8.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Straightforward bit-by-bit CRC-8 (polynomial 0x07, init 0), independent of
// the table the program uses.
quint8 crc8BitByBit(const QByteArray& data)
{
    // This start value is also the result for empty data, because the loop then never runs.
    quint8 crc = 0;
    for (char c : data) {
        crc ^= static_cast<quint8>(c);
        // Each step shifts out the top bit and folds in the polynomial if that bit was set. The
        // shift is done in int, so the cast is what drops the ninth bit. For the single byte 0x01,
        // seven shifts give 0x80, and the eighth gives 0x100 ^ 0x07, cut to 0x07.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<quint8>((crc << 1) ^ 0x07)
                               : static_cast<quint8>(crc << 1);
    }
    return crc;
}

// Fixes everything except the serial, so a differing result between rows can only come from the
// serial. The name "Analyzer" appears in no expected display name, which shows that the name of a
// HID record isn't taken from its system name.
KvDeviceInfo hid(const QString& serial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Analyzer", serial, 0x0483, 0xA1DE);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data isn't run as a test itself, but supplies the rows for its namesake, so the
// two must be renamed together.
class TestKvDeviceInfo : public QObject
{
    Q_OBJECT
private slots:
    void deviceKindsChooseTheProtocols_data();
    void deviceKindsChooseTheProtocols();
    void constructors();
    void deviceName_data();
    void deviceName();
    void serialRecordKeepsItsName();
    void externalSerial_data();
    void externalSerial();
    void crc8CheckValue();
    void crc8AgreesWithBitwiseComputation();
    void travelsInVariantsAndSignals();
};

// Covers the three ways to build a record. The HID form leaves the port name empty, the serial
// port form leaves the serial empty and the ids zero, and a default record counts as HID.
void TestKvDeviceInfo::constructors()
{
    const KvDeviceInfo empty;
    QCOMPARE(empty.type(), KvDeviceInfo::HID);
    QVERIFY(empty.systemName().isEmpty() && empty.serial().isEmpty() && empty.portName().isEmpty());
    QCOMPARE(empty.vid(), quint16(0));

    const KvDeviceInfo usb(KvDeviceInfo::HID, "NX-650", "155012345", 0x0483, 0xA1DA);
    QCOMPARE(usb.systemName(), QString("NX-650"));
    QCOMPARE(usb.serial(), QString("155012345"));
    QCOMPARE(usb.vid(), quint16(0x0483));
    QCOMPARE(usb.pid(), quint16(0xA1DA));
    QVERIFY(usb.portName().isEmpty());

    const KvDeviceInfo port(KvDeviceInfo::Serial, "NX-40 VORN", "/dev/ttyUSB0");
    QCOMPARE(port.type(), KvDeviceInfo::Serial);
    QCOMPARE(port.portName(), QString("/dev/ttyUSB0"));
    QVERIFY(port.serial().isEmpty());
    QCOMPARE(port.pid(), quint16(0));

    // Assigns over an existing default record, so this exercises assignment and not copy
    // construction.
    KvDeviceInfo copy;
    copy = usb;
    QCOMPARE(copy.serial(), usb.serial());
    QCOMPARE(copy.pid(), usb.pid());
}

// The expected names pin down the lookup order: a length check, then the four-character prefixes,
// then the family given by the first character with characters two to four as the key.
void TestKvDeviceInfo::deviceName_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name");

    // The fallback for short serials is "Unknown " followed by the serial itself, so an empty
    // serial leaves a trailing space that the comparison requires.
    QTest::newRow("empty") << ""
                           << "Unknown ";
    QTest::newRow("8 chars, too short for tables") << "15501234"
                                                   << "Unknown 15501234";
    // Nine characters is the shortest length that reaches the tables. Here the family is 1 and the
    // key is 550.
    QTest::newRow("9 chars, tables apply") << "155012345"
                                           << "NX-65 ORBIT";
    QTest::newRow("analyzer 551") << "155112345678"
                                  << "NX-65 ORBIT";
    QTest::newRow("analyzer 350") << "135000001"
                                  << "NX-45 ORBIT";
    QTest::newRow("analyzer 232") << "123200001"
                                  << "NX-260 ORBIT";
    QTest::newRow("analyzer 650") << "165000001"
                                  << "NX-680 ORBIT";
    QTest::newRow("analyzer 015") << "101500001"
                                  << "NX-1700 ORBIT";
    QTest::newRow("analyzer 002") << "100200001"
                                  << "NX-2400 ORBIT";
    // An unknown key in family 1 still yields the family's bare "NX-", unlike families 4 and 6,
    // which yield "Unknown".
    QTest::newRow("analyzer unknown key") << "199900001"
                                          << "NX-";
    QTest::newRow("brandle via analyzers") << "199800001"
                                           << "NX-Brandle 3900";
    // Key 998 is known to families 1 and 2, but here the name comes out without the "PX-" that
    // other family 2 serials get.
    QTest::newRow("brandle via interfaces") << "299800001"
                                            << "Brandle 3900";
    QTest::newRow("interface kade") << "205112345"
                                    << "PX-Kade";
    QTest::newRow("interface tavo") << "208012345"
                                    << "PX-Tavo";
    QTest::newRow("interface unknown key") << "211112345"
                                           << "PX-";
    // The first four characters, 1016, match a prefix entry, so the result lacks the "NX-" that
    // family 1 would have added.
    QTest::newRow("prefix beats family 1") << "101600001"
                                           << "Ostrand CTA";
    QTest::newRow("prefix pairo") << "180000001"
                                  << "Pairo";
    QTest::newRow("prefix pairo u") << "180100001"
                                    << "PAIRO U";
    QTest::newRow("prefix orbit 3300") << "400300001"
                                       << "NX-3300 ORBIT";
    QTest::newRow("prefix orbit se") << "411500001"
                                     << "NX-1700 ORBIT SE";
    QTest::newRow("prefix wand 520") << "450000001"
                                     << "Wand 520";
    QTest::newRow("prefix wand ultra") << "499900001"
                                       << "Wand Ultra";
    QTest::newRow("prefix deckhand") << "500200001"
                                     << "Deckhand Supply";
    QTest::newRow("prefix deckhand 640") << "500300001"
                                         << "Deckhand Supply 640";
    QTest::newRow("prefix beats family 6") << "646700001"
                                           << "QV1c07";
    QTest::newRow("prefix qv first") << "640500001"
                                     << "QVc16e";
    QTest::newRow("prefix qv last") << "649800001"
                                    << "QVe380";
    // From nine characters on, a failed lookup gives plain "Unknown", with neither the trailing
    // space nor the serial of the short form.
    QTest::newRow("family 6 without prefix") << "640000001"
                                             << "Unknown";
    QTest::newRow("family 4 wand 260") << "423000001"
                                       << "Wand 260";
    QTest::newRow("family 4 wand plus") << "460000001"
                                        << "Wand Plus";
    QTest::newRow("family 4 vorn ii") << "400100001"
                                      << "Vorn II";
    QTest::newRow("family 4 glance") << "400500001"
                                     << "Glance";
    QTest::newRow("family 4 glance e-ink") << "400400001"
                                           << "Glance E-Ink";
    // Family 4 also accepts analyzer keys: 550 gives the same name here as in 155012345.
    QTest::newRow("family 4 analyzer key") << "455000001"
                                           << "NX-65 ORBIT";
    QTest::newRow("family 4 unknown key") << "477700001"
                                          << "Unknown";
    QTest::newRow("tunex") << "500112345"
                           << "TUNEX";
    QTest::newRow("family 5 other") << "500900001"
                                    << "Unknown";
    QTest::newRow("family 3") << "355000001"
                              << "Unknown";
    QTest::newRow("family 0") << "055000001"
                              << "Unknown";
    QTest::newRow("letters") << "AB5512345"
                             << "Unknown";
    // Only the first character picks the family, so the key X55 is simply not found and the bare
    // "NX-" remains.
    QTest::newRow("letter after family digit") << "1X5512345"
                                               << "NX-";
}

void TestKvDeviceInfo::deviceName()
{
    QFETCH(QString, serial);
    QFETCH(QString, name);
    QCOMPARE(KvDeviceInfo::deviceName(hid(serial)), name);
}

void TestKvDeviceInfo::serialRecordKeepsItsName()
{
    // A serial port record has an empty serial, which would give "Unknown " under the length rule.
    // Its system name must be returned unchanged instead.
    const KvDeviceInfo port(KvDeviceInfo::Serial, "DeckHand_Turnlink", "ttyUSB3");
    QCOMPARE(KvDeviceInfo::deviceName(port), QString("DeckHand_Turnlink"));
}

void TestKvDeviceInfo::externalSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "Unknown ";
    QTest::newRow("8 chars") << "12345678"
                             << "Unknown 12345678";
    // Both long rows follow one rule, characters five to nine. In a nine-character serial these
    // happen to be the last five, while 155098765432 gives 98765 and drops the trailing 432.
    QTest::newRow("9 chars: last five") << "155012345"
                                        << "12345";
    QTest::newRow("12 chars: fifth to ninth") << "155098765432"
                                              << "98765";
}

void TestKvDeviceInfo::externalSerial()
{
    QFETCH(QString, serial);
    QFETCH(QString, shown);
    QCOMPARE(KvDeviceInfo::externalSerial(hid(serial)), shown);
    // The interface type plays no part.
    KvDeviceInfo serialForm(KvDeviceInfo::Serial, "x", "port");
    // The three-argument constructor stores "port" as the port name, so the serial is empty and
    // the short-serial fallback applies.
    QCOMPARE(KvDeviceInfo::externalSerial(serialForm), QString("Unknown "));
}

void TestKvDeviceInfo::crc8CheckValue()
{
    QByteArray digits("123456789");
    // 0xF4 is the standard check value of this CRC for the ASCII digits 1 to 9.
    QCOMPARE(Crc8::compute(digits), quint8(0xF4));
    // The computation must leave the caller's buffer unchanged.
    QCOMPARE(digits, QByteArray("123456789"));
    QByteArray none;
    QCOMPARE(Crc8::compute(none), quint8(0));
    // The bootloader information request ends with the CRC of its type byte.
    QByteArray type(1, '\x01');
    QCOMPARE(Crc8::compute(type), quint8(0x07));
}

void TestKvDeviceInfo::crc8AgreesWithBitwiseComputation()
{
    // The fixed seed repeats the same buffers on every run, so a failure can be reproduced.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, as the upper bound is exclusive. The bytes start out
        // indeterminate, so the loop below must fill all of them before either CRC reads the
        // buffer.
        QByteArray data(random.bounded(0, 300), Qt::Uninitialized);
        for (char& c : data)
            c = static_cast<char>(random.bounded(256));
        QCOMPARE(Crc8::compute(data), crc8BitByBit(data));
    }
}

void TestKvDeviceInfo::travelsInVariantsAndSignals()
{
    // Lookup by name works only for a type registered under exactly this spelling.
    QCOMPARE(QMetaType::fromName("KvDeviceInfo"), QMetaType::fromType<KvDeviceInfo>());
    const QVariant held = QVariant::fromValue(hid("205112345"));
    QCOMPARE(held.value<KvDeviceInfo>().serial(), QString("205112345"));
}

void TestKvDeviceInfo::deviceKindsChooseTheProtocols_data()
{
    using BP = DeviceKinds::BootProtocol;
    QTest::addColumn<KvDeviceInfo>("device");
    QTest::addColumn<BP>("enter");
    QTest::addColumn<BP>("write");
    QTest::addColumn<bool>("keepAlive");
    // Varies only the name, so the serial port rows show that the name alone separates these
    // kinds.
    const auto serial = [](const char* name) {
        return KvDeviceInfo(KvDeviceInfo::Serial, name, "/dev/ttyUSB0");
    };
    QTest::newRow("HID analyzer") << hid("155012345") << BP::Hid << BP::Hid << false;
    QTest::newRow("HID bootloader")
        << KvDeviceInfo(KvDeviceInfo::HID, "Bootloader", "155012345", 0x0483, 0xA1DA) << BP::Hid
        << BP::Hid << false;
    // Has the same USB ids as the row above, so the ids can't tell the two apart. It is the one
    // row where entering and writing use different protocols, and the only one that needs
    // keep-alive.
    QTest::newRow("PX-Kade bootloader")
        << KvDeviceInfo(KvDeviceInfo::HID, "PX-Kade Bootloader", "205100042", 0x0483, 0xA1DA)
        << BP::Hid << BP::PXKade << true;
    QTest::newRow("PX-Kade application") << serial("PX-Kade") << BP::PXKade << BP::PXKade << false;
    QTest::newRow("NX-40 VORN") << serial("NX-40 VORN") << BP::NX40VORN << BP::NX40VORN << false;
    QTest::newRow("NX-40.VORN") << serial("NX-40.VORN") << BP::NX40VORN << BP::NX40VORN << false;
    QTest::newRow("NX-40 VORN bootloader")
        << serial("NX-40 VORN BOOT") << BP::NX40VORN << BP::NX40VORN << false;
    QTest::newRow("DeckHand Plexo") << serial("DeckHand_Plexo") << BP::NX40VORN << BP::NX40VORN
                                    << false;
    QTest::newRow("DeckHand Turnlink")
        << serial("DeckHand_Turnlink") << BP::NX40VORN << BP::NX40VORN << false;
    QTest::newRow("analyzer on an FTDI converter")
        << serial("NX-260 ORBIT") << BP::NX260 << BP::NX260 << false;
}

// One table decides how each kind is driven: a device whose name is not one
// of the small serial family's or the PX-Kade's is an FTDI analyzer.
void TestKvDeviceInfo::deviceKindsChooseTheProtocols()
{
    QFETCH(KvDeviceInfo, device);
    QFETCH(DeviceKinds::BootProtocol, enter);
    QFETCH(DeviceKinds::BootProtocol, write);
    QFETCH(bool, keepAlive);
    const DeviceKinds::Entry& entry = DeviceKinds::entryOf(device);
    QCOMPARE(entry.enterProtocol, enter);
    QCOMPARE(entry.writeProtocol, write);
    QCOMPARE(entry.keepAlive, keepAlive);
    // The shortcut query must agree with the table entry for the same device.
    QCOMPARE(DeviceKinds::needsKeepAlive(device), keepAlive);
}

// Generates a main function with a QCoreApplication, so no display is needed. The moc file
// included after it is required because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestKvDeviceInfo)
#include "tst_kvdeviceinfo.moc"
