// Built twice: once running from a directory without the FTDI driver library
// (while a usable one is on the library path), once beside a library that
// lacks FT_GetComPortNumber. Either way the driver is never asked for its
// devices. Without the library the system's port list names the analyzers on
// FTDI converters; a library that loads but lacks an entry point lists none.
// The program looks for the driver once per run, so every case runs in a
// process of its own.

#include "devinfo/kvdeviceinfo.h"
#include "ownprocess.h"
#include "simftdi.h"
#include "simports.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

class TestFtdiUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void driverNeverAsked();
#if !FTDI_LIBRARY_PRESENT
    void missingLibraryLookedForOnce();
#endif
};

void TestFtdiUnavailable::driverNeverAsked()
{
    RUN_CASE_IN_OWN_PROCESS();
    SimFtdi::Converter analyzer;
    analyzer.description = "Korvelant NX-1700";
    analyzer.comPort = 4;
    SimFtdi::setConverters({analyzer});
    // The system describes a second analyzer by its converter's USB identity.
    SimPorts::setPorts({SimPorts::entry("COM4", "USB Serial Port", "FT4"),
                        SimPorts::entry("COM7", "Korvelant NX-45", "FT7", 0x0403, 0x6001)});

#if FTDI_LIBRARY_PRESENT
    // Loaded fine, so the loader has nothing to report.
    QTest::ignoreMessage(QtInfoMsg, "\"Unknown error\"");
#else
    // The loader's complaint names the program's own directory: the library
    // on the library path is not used.
    const QString dir = QRegularExpression::escape(QCoreApplication::applicationDirPath());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(dir + "/.*ftd2xx"));
#endif
    const QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
#if FTDI_LIBRARY_PRESENT
    QVERIFY(devices.isEmpty());
#else
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().systemName(), QStringLiteral("NX-45"));
    QCOMPARE(devices.first().portName(), QStringLiteral("COM7"));
    QCOMPARE(devices.first().type(), KvDeviceInfo::Serial);
#endif
    QCOMPARE(SimFtdi::createListCalls(), 0);
    QVERIFY(SimFtdi::openedIndices().isEmpty());
}

#if !FTDI_LIBRARY_PRESENT
namespace {
int g_loaderComplaints = 0;

void countLoaderComplaints(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("ftd2xx")))
        ++g_loaderComplaints;
}
} // namespace

void TestFtdiUnavailable::missingLibraryLookedForOnce()
{
    RUN_CASE_IN_OWN_PROCESS();
    // The first look of the run, which logs the loader's complaint.
    SimPorts::setPorts({SimPorts::entry("COM5", "USB Serial Port", "FT5")});
    KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);

    g_loaderComplaints = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countLoaderComplaints);
    // Each new port list would send a present driver a new query.
    SimPorts::setPorts({SimPorts::entry("COM6", "USB Serial Port", "FT6")});
    KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
    SimPorts::setPorts({SimPorts::entry("COM7", "USB Serial Port", "FT7")});
    KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
    qInstallMessageHandler(previous);
    QCOMPARE(g_loaderComplaints, 0);
}
#endif

QTEST_GUILESS_MAIN(TestFtdiUnavailable)
#include "tst_ftdiunavailable.moc"
