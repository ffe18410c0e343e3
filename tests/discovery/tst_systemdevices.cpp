// The system's side of the device monitor as the program links it: the
// kernel's device events through libudev, and the fingerprint of /dev. The
// kernel sends an event on request (a write to a device's "uevent" file in
// sysfs, as root); where that is not allowed, or no monitor can be opened,
// the cases are skipped.

#include "devinfo/systemdevices.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Asks the kernel to announce the device again with this action.
bool announce(const QString& sysfsDevice, const QByteArray& action)
{
    QFile uevent(sysfsDevice + QStringLiteral("/uevent"));
    return uevent.open(QIODevice::WriteOnly) && uevent.write(action) == action.size();
}

QString firstDeviceOf(const QString& sysfsClass)
{
    const QStringList names = QDir(sysfsClass).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return names.isEmpty() ? QString() : sysfsClass + QLatin1Char('/') + names.first();
}

constexpr int kQuietMs = 300;
constexpr int kQuietAttempts = 3;

} // namespace

class TestSystemDevices : public QObject
{
    Q_OBJECT
private slots:
    void addedAndRemovedDevicesAreReported_data();
    void addedAndRemovedDevicesAreReported();
    void fingerprintFollowsTheDeviceNodes();
};

void TestSystemDevices::addedAndRemovedDevicesAreReported_data()
{
    QTest::addColumn<QString>("sysfsClass");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("reported");
    QTest::newRow("tty added") << "/sys/class/tty" << QByteArray("add") << true;
    QTest::newRow("tty changed") << "/sys/class/tty" << QByteArray("change") << false;
    // A subsystem that holds none of the devices looked for.
    QTest::newRow("memory device added") << "/sys/class/mem" << QByteArray("add") << false;
}

void TestSystemDevices::addedAndRemovedDevicesAreReported()
{
    QFETCH(QString, sysfsClass);
    QFETCH(QByteArray, action);
    QFETCH(bool, reported);

    const std::unique_ptr<DeviceChangeSource> source = SystemDevices::createChangeSource();
    QVERIFY(source);
    if (!source->start())
        QSKIP("no device events can be watched here");
    QSignalSpy changes(source.get(), &DeviceChangeSource::devicesAddedOrRemoved);
    const QString device = firstDeviceOf(sysfsClass);
    if (device.isEmpty() || !announce(device, action))
        QSKIP("the kernel cannot be asked for a device event here");

    if (reported) {
        QTRY_VERIFY(changes.size() >= 1);
    } else {
        // Another program on this machine may ask for a tty event at the
        // same moment; a filter that lets the event through fails every try.
        bool quiet = false;
        for (int attempt = 0; attempt < kQuietAttempts && !quiet; ++attempt) {
            changes.clear();
            QVERIFY(attempt == 0 || announce(device, action));
            QTest::qWait(kQuietMs);
            quiet = changes.isEmpty();
        }
        QVERIFY(quiet);
    }

    // Stopped, it reports nothing.
    source->stop();
    changes.clear();
    QVERIFY(announce(device, action));
    QTest::qWait(kQuietMs);
    QCOMPARE(changes.size(), 0);
}

void TestSystemDevices::fingerprintFollowsTheDeviceNodes()
{
    const QByteArray before = SystemDevices::nodesFingerprint();
    QVERIFY(!before.isEmpty());
    QCOMPARE(SystemDevices::nodesFingerprint(), before);

    QFile node(QStringLiteral("/dev/fermlink-test-%1").arg(QCoreApplication::applicationPid()));
    if (!node.open(QIODevice::WriteOnly))
        QSKIP("no entry can be made in /dev here");
    const QByteArray with = SystemDevices::nodesFingerprint();
    node.remove();
    QVERIFY(with != before);
    QCOMPARE(SystemDevices::nodesFingerprint(), before);
}

QTEST_GUILESS_MAIN(TestSystemDevices)
#include "tst_systemdevices.moc"
