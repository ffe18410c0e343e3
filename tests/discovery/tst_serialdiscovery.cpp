/*
 * Checks which serial ports KvDeviceInfo::availableDevices(Serial) lists, using a simulated FTDI
 * driver, a simulated port list and, for PX-Kade, a simulated device behind a real port name. A
 * record can come from a converter whose description names maker and model and whose COM port is
 * listed, or from a port whose USB identity and serial number fit and which then shows a line
 * signal. Where ports carry no COM numbers, the description is taken from the port list instead of
 * the driver. Tests set up the simulation, list the devices, and then compare both the records and
 * the number of driver calls, because the calls tell a cached answer from a fresh one.
 */
#include "devinfo/kvdeviceinfo.h"
#include "simftdi.h"
#include "simports.h"
#include "simserial.h"

#include <QSerialPort>
#include <QTest>

#include <memory>

// FtdiInfo keeps its caches for the whole process, and the cases below are
// written in the order they run: each starts from a port list that differs
// from the one before, unless it checks the caches on purpose.

namespace {

constexpr quint16 kMakerVid = 0x0483;
constexpr quint16 kPxKadePid = 0xA1DF;
constexpr quint16 kFtdiVid = 0x0403;

QStringList describe(const QList<KvDeviceInfo>& devices)
{
    QStringList lines;
    for (const KvDeviceInfo& dev : devices) {
        // Expected values throughout are written as "name|port", for example "NX-1700|COM100".
        QString line = dev.systemName() + QLatin1Char('|') + dev.portName();
        // Serial records carry no USB identity; make any deviation visible.
        if (dev.type() != KvDeviceInfo::Serial || !dev.serial().isEmpty() || dev.vid() != 0 ||
            dev.pid() != 0)
            line += QStringLiteral("|not a plain serial record");
        lines << line;
    }
    return lines;
}

// One call is one discovery pass. It adds at most one to createListCalls(), and the tests use that
// to see whether the driver was asked.
QStringList serialDevices()
{
    return describe(KvDeviceInfo::availableDevices(KvDeviceInfo::Serial));
}

// The serial number is built from the COM number, 5 giving "FT5", and need not equal the one in
// the port list: cacheRules() lists "FTA1" and still gets a match, so converter and port are
// paired by COM number. A comPort of -1 stands for a number that cannot be read.
SimFtdi::Converter converter(const QByteArray& description, int comPort, bool openable = true)
{
    SimFtdi::Converter c;
    c.description = description;
    c.serialNumber = "FT" + QByteArray::number(comPort);
    c.comPort = comPort;
    c.openable = openable;
    return c;
}

QString com(int n)
{
    return QStringLiteral("COM%1").arg(n);
}

} // namespace

class TestSerialDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void noPortsQueriesTheDriverEveryTime();
    void descriptionMatching_data();
    void descriptionMatching();
    void failedQueriesKeepTheCaches_data();
    void failedQueriesKeepTheCaches();
    void cacheRules();
    void pxKadeCandidates_data();
    void pxKadeCandidates();
    void ftdiPortsComeFirst();
    void portListReadOnlyWhenNodesChange();
    void portListWithoutComNumbers_data();
    void portListWithoutComNumbers();

private:
    // Qt Test uses one object for all cases, so the number keeps rising across rows. In a full run
    // the eleven rows of descriptionMatching() take 100 to 110, the three of
    // failedQueriesKeepTheCaches() 111 to 113, and cacheRules() 114.
    int m_nextCom = 100; // a fresh COM number for every case
};

// Clears the simulated driver and port list, including their call counts, but not the caches
// inside FtdiInfo. A case that reused an earlier port list could therefore be answered from an
// earlier result.
void TestSerialDiscovery::init()
{
    SimFtdi::clear();
    SimPorts::clear();
}

void TestSerialDiscovery::noPortsQueriesTheDriverEveryTime()
{
    QCOMPARE(serialDevices(), QStringList{});
    QCOMPARE(serialDevices(), QStringList{});
    // The port list did not change between the two calls, yet both asked the driver: an empty
    // result is not reused.
    QCOMPARE(SimFtdi::createListCalls(), 2);
    QCOMPARE(SimFtdi::getListCalls(), 0); // no converter attached

    // A converter whose port is not in the (empty) list is opened but left out.
    SimFtdi::setConverters({converter("Korvelant NX-1700", 5)});
    // The description qualifies, so the converter is opened to learn its COM number; COM5 is not a
    // listed port, so the record is dropped. One open has to be matched by one close.
    QCOMPARE(serialDevices(), QStringList{});
    QCOMPARE(SimFtdi::openedIndices(), QList<int>{0});
    QCOMPARE(SimFtdi::closeCalls(), 1);
    QCOMPARE(SimFtdi::openHandles(), 0);
}

// The name and the opening are expected separately, because a converter may be opened and still
// not be listed. Opening is limited to descriptions that contain both the maker and "NX", in
// exactly this case.
void TestSerialDiscovery::descriptionMatching_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<bool>("comPortReadable");
    QTest::addColumn<bool>("portListed");
    QTest::addColumn<QString>("expectedName"); // empty: not listed
    QTest::addColumn<bool>("expectOpened");

    QTest::newRow("maker and model")
        << QByteArray("Korvelant NX-1700") << true << true << true << "NX-1700" << true;
    // What is removed is the maker followed by a blank, wherever it occurs, so "Korvelant NX-65
    // Korvelant ORBIT" becomes "NX-65 ORBIT".
    QTest::newRow("every occurrence of the maker removed")
        << QByteArray("Korvelant NX-65 Korvelant ORBIT") << true << true << true << "NX-65 ORBIT"
        << true;
    // Maker and model are both present, so the converter qualifies, but without a blank after the
    // maker nothing is removed from the name.
    QTest::newRow("maker without blank stays")
        << QByteArray("KorvelantNX-260") << true << true << true << "KorvelantNX-260" << true;
    QTest::newRow("maker last, no blank after it")
        << QByteArray("NX-40 by Korvelant") << true << true << true << "NX-40 by Korvelant" << true;
    // 10 characters for the maker and its blank, 3 for "NX-" and 50 for the filler make 63, the
    // most that the driver's 64-byte description field holds beside its terminator.
    QTest::newRow("full 63-byte description")
        << QByteArray("Korvelant NX-" + QByteArray(50, 'X')) << true << true << true
        << QString("NX-" + QString(50, 'X')) << true;
    QTest::newRow("only NX: never opened")
        << QByteArray("NX-1700 USB UART") << true << true << true << QString() << false;
    QTest::newRow("only the maker: never opened")
        << QByteArray("Korvelant Cable Tester") << true << true << true << QString() << false;
    QTest::newRow("case differs: never opened")
        << QByteArray("korvelant nx-1700") << true << true << true << QString() << false;
    // The COM number is known only once the converter is open, so the missing port cannot prevent
    // the opening.
    QTest::newRow("port not in the list")
        << QByteArray("Korvelant NX-1700") << true << true << false << QString() << true;
    QTest::newRow("port number unreadable")
        << QByteArray("Korvelant NX-1700") << true << false << true << QString() << true;
    // The description qualifies, but a converter that refuses to open leaves no opened index, no
    // COM number query and no record.
    QTest::newRow("converter cannot be opened")
        << QByteArray("Korvelant NX-1700") << false << true << true << QString() << false;
}

void TestSerialDiscovery::descriptionMatching()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, openable);
    QFETCH(bool, comPortReadable);
    QFETCH(bool, portListed);
    QFETCH(QString, expectedName);
    QFETCH(bool, expectOpened);

    const int n = m_nextCom++;
    // The unlisted variant shifts the number by 1000: with n = 108 the list holds COM1108 while
    // the converter reports COM108. Using n in the name and serial number also makes each row's
    // port list new, which forces a driver query.
    SimPorts::setPorts(
        {SimPorts::entry("ttyS0"), SimPorts::entry(portListed ? com(n) : com(n + 1000),
                                                   "USB Serial Port", "FT" + QString::number(n))});
    SimFtdi::setConverters({converter(description, comPortReadable ? n : -1, openable)});
    // Must be registered before the listing runs. The whole text is compared, including the
    // signature of FtdiInfo::info(), and the test fails if the warning does not appear.
    if (!comPortReadable)
        QTest::ignoreMessage(
            QtWarningMsg, "static QList<FtdiInfo::Info> FtdiInfo::info() Err FT_GetComPortNumber");

    const QStringList expected =
        expectedName.isEmpty() ? QStringList{} : QStringList{expectedName + '|' + com(n)};
    QCOMPARE(serialDevices(), expected);
    // Exactly one query: the new port list rules out a cached answer, and one pass does not ask
    // twice.
    QCOMPARE(SimFtdi::createListCalls(), 1);
    QCOMPARE(SimFtdi::openedIndices(), expectOpened ? QList<int>{0} : QList<int>{});
    QCOMPARE(SimFtdi::openHandles(), 0);
    if (!openable)
        QCOMPARE(SimFtdi::comPortQueries(), 0);
}

void TestSerialDiscovery::failedQueriesKeepTheCaches_data()
{
    // The value picks the stage at which the query ends. 1 is not a driver error: the count
    // succeeds and is zero.
    QTest::addColumn<int>("failure");
    QTest::newRow("device count fails") << 0;
    QTest::newRow("no converter attached") << 1;
    QTest::newRow("device list fails") << 2;
}

void TestSerialDiscovery::failedQueriesKeepTheCaches()
{
    QFETCH(int, failure);
    const int n = m_nextCom++;
    const QList<SerialPortEntry> ports{SimPorts::entry(com(n), "USB Serial Port", "FTX")};
    SimPorts::setPorts(ports);
    SimFtdi::setConverters({converter("Korvelant NX-1700", n)});
    const QStringList found{"NX-1700|" + com(n)};
    // This pass fills the caches that the rest of the test relies on.
    QCOMPARE(serialDevices(), found);

    // Another port appears and the query fails: nothing is listed.
    SimPorts::addPort(SimPorts::entry("ttyUSB9"));
    if (failure == 0)
        SimFtdi::setCreateListStatus(SimFtdi::kIoError);
    else if (failure == 1)
        SimFtdi::setConverters({});
    else
        SimFtdi::setGetListStatus(SimFtdi::kIoError);
    QCOMPARE(serialDevices(), QStringList{});
    // One query filled the caches, the second is the failed one.
    QCOMPARE(SimFtdi::createListCalls(), 2);

    // The caches still hold the first result: the old port list brings it
    // back without asking the driver.
    SimFtdi::clear();
    SimPorts::setPorts(ports);
    // No converter is attached after the clear, so this record can come only from the caches.
    QCOMPARE(serialDevices(), found);
    QCOMPARE(SimFtdi::createListCalls(), 0);
}

// The steps build on each other: every count is a running total since init(), and each expected
// result depends on what the previous steps left in the caches. Inserting or moving a step changes
// the numbers after it.
void TestSerialDiscovery::cacheRules()
{
    const int n = m_nextCom++;
    const QList<SerialPortEntry> ports{SimPorts::entry("ttyS0"),
                                       SimPorts::entry(com(n), "USB Serial Port", "FTA1")};
    const QStringList found{"NX-1700|" + com(n)};
    SimPorts::setPorts(ports);
    SimFtdi::setConverters({converter("Korvelant NX-1700", n)});
    QCOMPARE(serialDevices(), found);
    QCOMPARE(SimFtdi::createListCalls(), 1);

    // Unchanged port list: no driver query, even though the converter would
    // no longer match.
    SimFtdi::setConverters({converter("Generic UART", n)});
    QCOMPARE(serialDevices(), found);
    QCOMPARE(serialDevices(), found);
    QCOMPARE(SimFtdi::createListCalls(), 1);
    // Still the single opening from the first pass; the changed converter was not touched.
    QCOMPARE(SimFtdi::openedIndices(), QList<int>{0});

    // Unplugged: the port list changes, the query finds nothing.
    SimPorts::setPorts({SimPorts::entry("ttyS0")});
    SimFtdi::setConverters({});
    QCOMPARE(serialDevices(), QStringList{});
    QCOMPARE(SimFtdi::createListCalls(), 2);

    // Plugged back with the same name and serial number: the cached entry,
    // without a query.
    SimPorts::setPorts(ports);
    SimFtdi::setConverters({converter("Korvelant NX-1700", n)});
    // The listing just before was empty, so the entry has outlived a pass in which its port was
    // absent.
    QCOMPARE(serialDevices(), found);
    QCOMPARE(SimFtdi::createListCalls(), 2);

    // Same port name, another serial number: a new query.
    SimPorts::setPorts({SimPorts::entry("ttyS0"), SimPorts::entry(com(n), "USB", "FTB2")});
    // The converter is still attached and matches, so the fresh query gives the same record as
    // before; only the count shows that the driver was asked.
    QCOMPARE(serialDevices(), found);
    QCOMPARE(SimFtdi::createListCalls(), 3);

    // An empty last result is never reused, even for an unchanged list.
    SimFtdi::setConverters({converter("Generic UART", n)});
    SimPorts::setPorts({SimPorts::entry(com(n), "USB", "FTC3")});
    QCOMPARE(serialDevices(), QStringList{});
    QCOMPARE(serialDevices(), QStringList{});
    // Three queries so far, plus one for each of the two empty passes.
    QCOMPARE(SimFtdi::createListCalls(), 5);
}

// A candidate needs the right vendor and product id and a serial number of exactly 9 characters
// containing "2051". Only then is the port opened, and the line signal decides whether it is
// listed. Each row after the first two breaks one of these conditions.
void TestSerialDiscovery::pxKadeCandidates_data()
{
    QTest::addColumn<quint16>("vid");
    QTest::addColumn<quint16>("pid");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("port"); // "pty", "busy" (held by another port), "missing"
    QTest::addColumn<bool>("lineSignal");
    QTest::addColumn<bool>("expectListed");
    QTest::addColumn<bool>("expectOpened");

    QTest::newRow("candidate with line signal") << kMakerVid << kPxKadePid << "205100123"
                                                << "pty" << true << true << true;
    // Nine characters with "2051" starting at the fifth, so the digits need not lead the serial
    // number.
    QTest::newRow("2051 anywhere in the serial") << kMakerVid << kPxKadePid << "000020519"
                                                 << "pty" << true << true << true;
    // The one row that is opened but not listed: identity and serial number fit, and the port is
    // rejected only after its line signal has been read.
    QTest::newRow("no line signal") << kMakerVid << kPxKadePid << "205100123"
                                    << "pty" << false << false << true;
    // Contains "2051" but is one character too long; the next row is one too short. Together they
    // fix the length at exactly 9.
    QTest::newRow("10-character serial: not opened") << kMakerVid << kPxKadePid << "2051001234"
                                                     << "pty" << true << false << false;
    QTest::newRow("8-character serial: not opened") << kMakerVid << kPxKadePid << "20510012"
                                                    << "pty" << true << false << false;
    QTest::newRow("serial without 2051: not opened") << kMakerVid << kPxKadePid << "123456789"
                                                     << "pty" << true << false << false;
    QTest::newRow("other product id") << kMakerVid << quint16(0xA1DE) << "205100123"
                                      << "pty" << true << false << false;
    QTest::newRow("other vendor id") << quint16(0x0403) << kPxKadePid << "205100123"
                                     << "pty" << true << false << false;
    // Identity and line signal would both do, but the port cannot be opened while another
    // QSerialPort has it, so the signal is not queried.
    QTest::newRow("port held elsewhere") << kMakerVid << kPxKadePid << "205100123"
                                         << "busy" << true << false << false;
    QTest::newRow("port missing") << kMakerVid << kPxKadePid << "205100123"
                                  << "missing" << true << false << false;
}

void TestSerialDiscovery::pxKadeCandidates()
{
    QFETCH(quint16, vid);
    QFETCH(quint16, pid);
    QFETCH(QString, serial);
    QFETCH(QString, port);
    QFETCH(bool, lineSignal);
    QFETCH(bool, expectListed);
    QFETCH(bool, expectOpened);

    // Gives the probe a port that can really be opened. It has to stay alive until the end of the
    // test, since its name is used again for the final check.
    SimSerial::Device device(9600);
    QVERIFY(device.start());
    const QString name =
        port == "missing" ? QStringLiteral("/dev/pts/fermlink-missing") : device.portName();
    // Creating the object does not open the port. It is declared outside the condition so that, in
    // the "busy" row, the port remains held during the listing.
    QSerialPort holder(name);
    if (port == "busy")
        QVERIFY(holder.open(QIODevice::ReadWrite));

    SimPorts::setPorts({SimPorts::entry(name, "USB CDC", serial, vid, pid)});
    SimPorts::setLineSignals(name, lineSignal);

    QCOMPARE(serialDevices(), expectListed ? QStringList{"PX-Kade|" + name} : QStringList{});
    // A line signal query serves as the sign that the port was opened, because the probe reads the
    // signal only from a port it has open.
    QCOMPARE(!SimPorts::lineSignalQueries().isEmpty(), expectOpened);

    // Whatever the outcome, the probe has let go of the port again.
    if (port == "pty") {
        // QSerialPort opens a port exclusively, so this succeeds only if the probe has closed it.
        // The "busy" row is left out because the holder still has the port.
        QSerialPort after(name);
        QVERIFY(after.open(QIODevice::ReadWrite));
    }
}

void TestSerialDiscovery::ftdiPortsComeFirst()
{
    SimSerial::Device device(9600);
    QVERIFY(device.start());
    const int n = m_nextCom++;
    // The PX-Kade port stands first in the list and the converters below are given in the reverse
    // order of their ports, so the expected order cannot come from the port list: converters come
    // in driver order, PX-Kade after them.
    SimPorts::setPorts(
        {SimPorts::entry(device.portName(), "USB CDC", "205100777", kMakerVid, kPxKadePid),
         SimPorts::entry(com(n), "USB Serial Port", "FTD4"),
         SimPorts::entry(com(n + 1), "USB Serial Port", "FTD5")});
    SimPorts::setLineSignals(device.portName(), true);
    SimFtdi::setConverters({converter("Korvelant NX-65", n + 1), converter("Korvelant NX-45", n)});
    QCOMPARE(serialDevices(), (QStringList{"NX-65|" + com(n + 1), "NX-45|" + com(n),
                                           "PX-Kade|" + device.portName()}));
}

void TestSerialDiscovery::portListReadOnlyWhenNodesChange()
{
    const int n = m_nextCom++;
    SimPorts::setPorts({SimPorts::entry(com(n), "USB Serial Port", "FTD6")});
    // The second converter is attached from the start, but its port COM n+1 is not listed yet, so
    // it stays out of the first results.
    SimFtdi::setConverters({converter("Korvelant NX-65", n), converter("Korvelant NX-45", n + 1)});
    QCOMPARE(serialDevices(), QStringList{"NX-65|" + com(n)});
    // Taken as a baseline after the first pass, so that the later checks count only the additional
    // reads.
    const int reads = SimPorts::availablePortsCalls();
    QVERIFY(reads <= 1);
    QCOMPARE(serialDevices(), QStringList{"NX-65|" + com(n)});
    QCOMPARE(serialDevices(), QStringList{"NX-65|" + com(n)});
    QCOMPARE(SimPorts::availablePortsCalls(), reads);

    // A new node: the list is read again and the new port is seen at once.
    SimPorts::addPort(SimPorts::entry(com(n + 1), "USB Serial Port", "FTD7"));
    QCOMPARE(serialDevices(), (QStringList{"NX-65|" + com(n), "NX-45|" + com(n + 1)}));
    QCOMPARE(SimPorts::availablePortsCalls(), reads + 1);
    // A removed node also causes a new read. The remaining converter is still reported, and the
    // one whose port has gone is dropped although the driver still knows it.
    SimPorts::removePort(com(n));
    QCOMPARE(serialDevices(), QStringList{"NX-45|" + com(n + 1)});
    QCOMPARE(SimPorts::availablePortsCalls(), reads + 2);
}

void TestSerialDiscovery::portListWithoutComNumbers_data()
{
    QTest::addColumn<QList<SerialPortEntry>>("ports");
    QTest::addColumn<QStringList>("expected");

    // All these entries carry the FTDI vendor id and the same serial number, so within a row only
    // the name and description differ.
    const auto ftdi = [](const QString& name, const QString& description) {
        return SimPorts::entry(name, description, "FT9ZX1", kFtdiVid, 0x6001);
    };
    QTest::newRow("analyzer on a converter")
        << QList<SerialPortEntry>{SimPorts::entry("ttyS0"), ftdi("ttyUSB0", "Korvelant NX-1700")}
        << QStringList{"NX-1700|ttyUSB0"};
    // ttyUSB1 is listed before ttyUSB0 and stays there: the result is not sorted by name.
    QTest::newRow("several, in the system's order")
        << QList<SerialPortEntry>{ftdi("ttyUSB1", "Korvelant NX-65 ORBIT"),
                                  ftdi("ttyUSB0", "Korvelant NX-45")}
        << QStringList{"NX-65 ORBIT|ttyUSB1", "NX-45|ttyUSB0"};
    QTest::newRow("maker removed as the driver path does")
        << QList<SerialPortEntry>{ftdi("ttyUSB0", "Korvelant NX-65 Korvelant ORBIT"),
                                  ftdi("ttyUSB1", "KorvelantNX-260")}
        << QStringList{"NX-65 ORBIT|ttyUSB0", "KorvelantNX-260|ttyUSB1"};
    QTest::newRow("only NX") << QList<SerialPortEntry>{ftdi("ttyUSB0", "NX-1700 USB UART")}
                             << QStringList{};
    QTest::newRow("only the maker")
        << QList<SerialPortEntry>{ftdi("ttyUSB0", "Korvelant Cable Tester")} << QStringList{};
    QTest::newRow("case differs") << QList<SerialPortEntry>{ftdi("ttyUSB0", "korvelant nx-1700")}
                                  << QStringList{};
    // The description alone is not enough without the FTDI vendor id. The serial number would suit
    // a PX-Kade, but the product id 0x5740 rules that out too.
    QTest::newRow("other vendor with the same description")
        << QList<SerialPortEntry>{SimPorts::entry("ttyACM0", "Korvelant NX-1700", "205100123",
                                                  kMakerVid, 0x5740)}
        << QStringList{};
    QTest::newRow("no USB identity")
        << QList<SerialPortEntry>{SimPorts::entry("ttyS4", "Korvelant NX-1700")} << QStringList{};
    // macOS offers one converter under two names, cu.* for calling out and tty.* for calling in.
    // Both entries share the rest of the name, so the device is reported once, under the cu.*
    // name.
    QTest::newRow("call-in twin of a macOS port left out")
        << QList<SerialPortEntry>{ftdi("cu.usbserial-FT9ZX1", "Korvelant NX-45"),
                                  ftdi("tty.usbserial-FT9ZX1", "Korvelant NX-45")}
        << QStringList{"NX-45|cu.usbserial-FT9ZX1"};
    // A tty.* name is left out only when its cu.* twin is listed; otherwise the device would
    // disappear from the result.
    QTest::newRow("call-in port without a twin kept")
        << QList<SerialPortEntry>{ftdi("tty.usbserial-FT9ZX1", "Korvelant NX-45")}
        << QStringList{"NX-45|tty.usbserial-FT9ZX1"};
}

// Linux and macOS: the ports have no COM numbers, so the driver library,
// although present and knowing a matching converter, is never asked.
void TestSerialDiscovery::portListWithoutComNumbers()
{
    QFETCH(QList<SerialPortEntry>, ports);
    QFETCH(QStringList, expected);

    // Switches the simulation to ports without COM numbers. It has to come before the first
    // listing, which chooses between driver and port list by it.
    SimPorts::setNamesPortsByComNumber(false);
    SimPorts::setPorts(ports);
    SimFtdi::setConverters({converter("Korvelant NX-9000", m_nextCom++)});
    QCOMPARE(serialDevices(), expected);
    // The second pass over an unchanged list must give the same records, again without the driver.
    QCOMPARE(serialDevices(), expected);
    QCOMPARE(SimFtdi::createListCalls(), 0);
    QCOMPARE(SimFtdi::openedIndices(), QList<int>{});
}

// QSerialPort needs no GUI, so a plain core application is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(TestSerialDiscovery)
#include "tst_serialdiscovery.moc"
