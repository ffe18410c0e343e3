/*
 * Plugs simulated USB devices into the process-wide SimHid::Bus and checks what
 * KvDeviceInfo::availableDevices(HID) reports for them. The listing and the direct hid_* calls at
 * the end work against the same bus, so a test can change a device and then look at the result
 * from the host's side. The bus also counts enumerations, library set-ups and open handles, which
 * lets tests check how a result was obtained as well as the result itself. These counts and the
 * plugged devices are shared state, so each case has to start from a reset bus.
 */
#include "devinfo/kvdeviceinfo.h"
#include "simhid.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <hidapi.h>

using SimHid::Bus;
using SimHid::Device;
using SimHid::Identity;

namespace {

// Application and bootloader share the vendor id and differ in the product id, which is how the
// tests tell the two modes of a device apart.
constexpr quint16 kMaker = 0x0483;
constexpr quint16 kApp = 0xA1DE;
constexpr quint16 kBoot = 0xA1DA;

Identity makeIdentity(quint16 vid, quint16 pid, const QString& product, const QString& serial,
                      const QString& manufacturer = QString())
{
    Identity identity;
    identity.vendorId = vid;
    identity.productId = pid;
    identity.product = product;
    identity.serialNumber = serial;
    identity.manufacturer = manufacturer;
    return identity;
}

// The bus shares ownership of the device, so a caller may drop the returned pointer, as listing()
// does. Keep it when the test must later unplug the device, change its identity or read its
// reports.
std::shared_ptr<Device> plug(quint16 vid, quint16 pid, const QString& product,
                             const QString& serial, const QString& manufacturer = QString())
{
    auto device = std::make_shared<Device>(makeIdentity(vid, pid, product, serial, manufacturer));
    Bus::instance().plug(device);
    return device;
}

// "name serial vid:pid" per record, for readable comparisons.
QStringList describe(const QList<KvDeviceInfo>& devices)
{
    // Ids are zero-padded to four lower-case hex digits, so 0x0483 reads "0483" and 0xA1DE reads
    // "a1de"; expected strings must be written the same way.
    QStringList lines;
    for (const KvDeviceInfo& dev : devices)
        lines << QStringLiteral("%1|%2|%3:%4|%5")
                     .arg(dev.systemName(), dev.serial())
                     .arg(dev.vid(), 4, 16, QLatin1Char('0'))
                     .arg(dev.pid(), 4, 16, QLatin1Char('0'))
                     .arg(dev.type() == KvDeviceInfo::HID ? "HID" : "Serial");
    return lines;
}

} // namespace

class TestHidDiscovery : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so the exact counts below
    // start from zero.
    void init() { Bus::instance().reset(); }

    void listing_data();
    void listing();
    void libraryInitialisedOncePerRun();
    void missingStringsGiveEmptyTexts();
    void otherInterfaceTypeGivesNothing();
    void reenumerationUnderAnotherIdentity();
    void delayedReplugWhileBlockedInSleep();
    void readTimeoutAndDetachedHandle();
};

void TestHidDiscovery::listing_data()
{
    QTest::addColumn<QStringList>("plugged"); // vid:pid|product|serial, in plug order
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing attached") << QStringList{} << QStringList{};
    QTest::newRow("one application") << QStringList{"0483:a1de|Analyzer|155012345"}
                                     << QStringList{"Analyzer|155012345|0483:a1de|HID"};
    // The order follows the identities, not the plugging: both bootloaders come first, then both
    // applications, and within each pair the plug order A, C or B, D is kept.
    QTest::newRow("bootloader listed before application though plugged later")
        << QStringList{"0483:a1de|App A|155000001", "0483:a1da|Boot B|155000002",
                       "0483:a1de|App C|123000003", "0483:a1da|Boot D|400100004"}
        << QStringList{"Boot B|155000002|0483:a1da|HID", "Boot D|400100004|0483:a1da|HID",
                       "App A|155000001|0483:a1de|HID", "App C|123000003|0483:a1de|HID"};
    // Near misses: the right vendor with another product id, and the right product id under
    // another vendor. Both halves must match.
    QTest::newRow("other identities are not listed")
        << QStringList{"0483:a1df|PX-Kade CDC|205100001", "1234:a1de|Foreign|999999999",
                       "0483:5740|Other|111111111", "0483:a1da|Boot|155000002"}
        << QStringList{"Boot|155000002|0483:a1da|HID"};
}

void TestHidDiscovery::listing()
{
    QFETCH(QStringList, plugged);
    QFETCH(QStringList, expected);
    // A row needs all three fields, since at() asserts on a missing one. The ids are parsed as
    // base 16 without a 0x prefix.
    for (const QString& line : plugged) {
        const QStringList parts = line.split('|');
        const QStringList ids = parts.at(0).split(':');
        plug(ids.at(0).toUShort(nullptr, 16), ids.at(1).toUShort(nullptr, 16), parts.at(1),
             parts.at(2));
    }
    QCOMPARE(describe(KvDeviceInfo::availableDevices(KvDeviceInfo::HID)), expected);
}

void TestHidDiscovery::libraryInitialisedOncePerRun()
{
    plug(kMaker, kApp, "Analyzer", "155012345");
    KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
    KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
    // Two identities per call. hidapi is set up by the first enumeration of
    // the run (an earlier case may have made it) and never released.
    QCOMPARE(Bus::instance().enumerateCount(), 4);
    QVERIFY(Bus::instance().initCount() <= 1);
    QCOMPARE(Bus::instance().exitCount(), 0);
    // Listing must not leave a device open.
    QCOMPARE(Bus::instance().openHandleCount(), 0);
}

void TestHidDiscovery::missingStringsGiveEmptyTexts()
{
    // Only the manufacturer is set, so the checks also show that it does not stand in for a
    // missing product name.
    plug(kMaker, kBoot, QString(), QString(), "Korvelant");
    const QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
    QCOMPARE(devices.size(), 1);
    QVERIFY(devices.at(0).systemName().isEmpty());
    QVERIFY(devices.at(0).serial().isEmpty());
    QVERIFY(devices.at(0).portName().isEmpty());
    // The fallback text ends in a blank, and the comparison includes it.
    QCOMPARE(KvDeviceInfo::deviceName(devices.at(0)), QString("Unknown "));
}

void TestHidDiscovery::otherInterfaceTypeGivesNothing()
{
    plug(kMaker, kApp, "Analyzer", "155012345");
    QVERIFY(KvDeviceInfo::availableDevices(KvDeviceInfo::InterfaceType(7)).isEmpty());
    // The zero count shows that the bus was not even asked, as opposed to devices being found and
    // then filtered out.
    QCOMPARE(Bus::instance().enumerateCount(), 0);
}

void TestHidDiscovery::reenumerationUnderAnotherIdentity()
{
    auto device = plug(kMaker, kApp, "Analyzer", "155012345");
    QCOMPARE(KvDeviceInfo::availableDevices(KvDeviceInfo::HID).at(0).pid(), kApp);

    // Working on a copy of the identity keeps the serial number, so the expected line differs from
    // the application's in name and product id alone.
    Identity boot = device->identity();
    boot.productId = kBoot;
    boot.product = "Bootloader";
    device->setIdentity(boot);
    QCOMPARE(describe(KvDeviceInfo::availableDevices(KvDeviceInfo::HID)),
             QStringList{"Bootloader|155012345|0483:a1da|HID"});

    Bus::instance().unplug(device);
    QVERIFY(KvDeviceInfo::availableDevices(KvDeviceInfo::HID).isEmpty());
}

// An updater sleeps between enumerations without serving events; a device
// that returns after a delay must show up all the same.
void TestHidDiscovery::delayedReplugWhileBlockedInSleep()
{
    auto app = plug(kMaker, kApp, "Analyzer", "155012345");
    auto boot = std::make_shared<Device>(makeIdentity(kMaker, kBoot, "Bootloader", "155012345"));
    // The application leaves after a delay of 20 and the bootloader arrives after 60. In between
    // nothing is attached, so the loop has to cope with an empty list before it reads the first
    // record.
    Bus::instance().unplug(app, 20);
    Bus::instance().plug(boot, 60);

    bool appeared = false;
    QElapsedTimer clock;
    clock.start();
    // The time limit makes a device that never shows up fail the test instead of hanging it.
    while (!appeared && clock.elapsed() < 10000) {
        QThread::msleep(20);
        const QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID);
        appeared = !devices.isEmpty() && devices.at(0).pid() == kBoot;
        if (appeared)
            QCOMPARE(devices.size(), 1); // the application has left by then
    }
    QVERIFY(appeared);

    // A far-off plug has not happened yet.
    Bus::instance().plug(std::make_shared<Device>(makeIdentity(kMaker, kApp, "Late", "155099999")),
                         600000);
    QCOMPARE(KvDeviceInfo::availableDevices(KvDeviceInfo::HID).size(), 1);
}

void TestHidDiscovery::readTimeoutAndDetachedHandle()
{
    auto device = plug(kMaker, kBoot, "Bootloader", "155012345");
    hid_device* handle = hid_open(kMaker, kBoot, L"155012345");
    QVERIFY(handle);

    unsigned char buffer[65] = {};
    // A timeout with the device still attached gives 0; the -1 further down is kept for a lost
    // device.
    QCOMPARE(hid_read_timeout(handle, buffer, sizeof(buffer), 20), 0);

    device->queueInput(QByteArray("\x07\x01\x02", 3));
    QCOMPARE(hid_read_timeout(handle, buffer, sizeof(buffer), 1000), 3);
    QCOMPARE(buffer[0], 7);

    // In hidapi the first byte of a written report is the report number, 0 where reports are not
    // numbered, so the payload value 5 sits at index 1. The write returns the 5 bytes passed in,
    // although the device receives 65.
    const unsigned char report[5] = {0, 5, 0, 0, 0};
    QCOMPARE(hid_write(handle, report, sizeof(report)), 5);
    QCOMPARE(device->writtenReports().size(), 1);
    QCOMPARE(device->writtenReports().at(0).size(), 65); // padded to the report length
    QCOMPARE(device->writtenReports().at(0).at(1), char(5));
    QVERIFY(hid_error(handle) == nullptr);

    Bus::instance().unplug(device);
    QCOMPARE(hid_write(handle, report, sizeof(report)), -1);
    QVERIFY(hid_error(handle) != nullptr);
    QCOMPARE(hid_read_timeout(handle, buffer, sizeof(buffer), 20), -1);

    // Plugged again, the old handle stays dead, a new one works.
    Bus::instance().plug(device);
    QCOMPARE(hid_write(handle, report, sizeof(report)), -1);
    // A null serial number lets hidapi take the first device with this vendor and product id.
    hid_device* again = hid_open(kMaker, kBoot, nullptr);
    QVERIFY(again);
    QCOMPARE(hid_write(again, report, sizeof(report)), 5);
    hid_close(again);
    // A dead handle still counts as open until it is closed, so both closes are needed to reach
    // zero.
    hid_close(handle);
    QCOMPARE(Bus::instance().openHandleCount(), 0);
}

// Runs without a GUI application object, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHidDiscovery)
#include "tst_hiddiscovery.moc"
