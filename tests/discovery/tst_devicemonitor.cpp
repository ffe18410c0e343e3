// The device monitor between the system's device events and the pages: an
// event source stands in for the system's notifications, and the enumeration
// is a list the test sets and counts.

#include "devinfo/devicemonitor.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

class TestChangeSource : public DeviceChangeSource
{
public:
    explicit TestChangeSource(bool opens) : m_opens(opens) {}

    bool start() override
    {
        m_watching = m_opens;
        return m_opens;
    }
    void stop() override { m_watching = false; }

    // What the system reports: one device event per call.
    void report(int events)
    {
        for (int i = 0; i < events; ++i)
            emit devicesAddedOrRemoved();
    }
    bool watching() const { return m_watching; }

private:
    const bool m_opens;
    bool m_watching = false;
};

KvDeviceInfo hidDevice(const QString& serial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, QStringLiteral("Analyzer"), serial,
                        KvDeviceInfo::kApplicationVid, KvDeviceInfo::kApplicationPid);
}

// Long enough for several settle periods and several short polls to pass.
constexpr int kQuietMs = 8 * DeviceMonitor::kSettleMs;
constexpr int kShortPollMs = 40;

} // namespace

class TestDeviceMonitor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startEnumeratesOnce();
    void eventsGiveOneEnumeration_data();
    void eventsGiveOneEnumeration();
    void unchangedListIsNotSignalled();
    void withNotificationsNothingPolls();
    void withoutNotificationsThePollRuns_data();
    void withoutNotificationsThePollRuns();
    void stoppedMonitorIgnoresEvents();
    void listLoggedAsPlainText();

private:
    // `opens`: whether the event source can watch; no source at all when
    // `withSource` is false.
    void makeMonitor(bool withSource, bool opens = true);

    QList<KvDeviceInfo> m_attached;
    int m_enumerations = 0;
    TestChangeSource* m_source = nullptr; // owned by the monitor
    std::unique_ptr<DeviceMonitor> m_monitor;
};

void TestDeviceMonitor::init()
{
    m_attached.clear();
    m_enumerations = 0;
}

void TestDeviceMonitor::cleanup()
{
    m_monitor.reset();
    m_source = nullptr;
}

void TestDeviceMonitor::makeMonitor(bool withSource, bool opens)
{
    std::unique_ptr<TestChangeSource> source;
    if (withSource)
        source = std::make_unique<TestChangeSource>(opens);
    m_source = source.get();
    m_monitor = std::make_unique<DeviceMonitor>(std::move(source), [this] {
        ++m_enumerations;
        return m_attached;
    });
    m_monitor->setPollPeriod(kShortPollMs);
}

void TestDeviceMonitor::startEnumeratesOnce()
{
    makeMonitor(true);
    m_attached = {hidDevice("155012345")};
    QSignalSpy changed(m_monitor.get(), &DeviceMonitor::devicesChanged);
    m_monitor->start();
    QCOMPARE(m_enumerations, 1);
    QCOMPARE(m_monitor->devices().size(), 1);
    QCOMPARE(changed.size(), 1);
    QVERIFY(m_source->watching());

    // Starting again while running reads nothing.
    m_monitor->start();
    QCOMPARE(m_enumerations, 1);
}

void TestDeviceMonitor::eventsGiveOneEnumeration_data()
{
    QTest::addColumn<bool>("added");
    QTest::addColumn<int>("events");
    QTest::newRow("added, one event") << true << 1;
    QTest::newRow("removed, one event") << false << 1;
    // A USB device, its interface, its hidraw node and its tty arrive together.
    QTest::newRow("added, burst") << true << 12;
    QTest::newRow("removed, burst") << false << 12;
}

void TestDeviceMonitor::eventsGiveOneEnumeration()
{
    QFETCH(bool, added);
    QFETCH(int, events);
    makeMonitor(true);
    if (!added)
        m_attached = {hidDevice("155012345"), hidDevice("155067890")};
    m_monitor->start();
    QCOMPARE(m_enumerations, 1);
    QSignalSpy changed(m_monitor.get(), &DeviceMonitor::devicesChanged);

    if (added)
        m_attached.append(hidDevice("155012345"));
    else
        m_attached.removeLast();
    m_source->report(events);

    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().value<QList<KvDeviceInfo>>().size(), 1);
    QCOMPARE(m_monitor->devices().size(), 1);
    QTest::qWait(kQuietMs);
    QCOMPARE(m_enumerations, 2);
    QCOMPARE(changed.size(), 1);
}

void TestDeviceMonitor::unchangedListIsNotSignalled()
{
    makeMonitor(true);
    m_attached = {hidDevice("155012345")};
    m_monitor->start();
    QSignalSpy changed(m_monitor.get(), &DeviceMonitor::devicesChanged);
    m_source->report(1);
    QTRY_COMPARE(m_enumerations, 2);
    QTest::qWait(kQuietMs);
    QCOMPARE(changed.size(), 0);

    // A device replaced by another under the same count is a change.
    m_attached = {hidDevice("155099999")};
    m_source->report(1);
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(m_monitor->devices().first().serial(), QStringLiteral("155099999"));
}

void TestDeviceMonitor::withNotificationsNothingPolls()
{
    makeMonitor(true);
    QSignalSpy changed(m_monitor.get(), &DeviceMonitor::devicesChanged);
    m_monitor->start();
    // The first list is reported, empty as it is.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m_monitor->isPolling());
    QTest::qWait(kQuietMs);
    QCOMPARE(m_enumerations, 1);
}

void TestDeviceMonitor::withoutNotificationsThePollRuns_data()
{
    QTest::addColumn<bool>("withSource");
    QTest::newRow("no notifications on this system") << false;
    QTest::newRow("notifications cannot be opened") << true;
}

void TestDeviceMonitor::withoutNotificationsThePollRuns()
{
    QFETCH(bool, withSource);
    makeMonitor(withSource, false);
    QSignalSpy changed(m_monitor.get(), &DeviceMonitor::devicesChanged);
    m_monitor->start();
    QVERIFY(m_monitor->isPolling());
    QTRY_VERIFY(m_enumerations >= 3);
    QCOMPARE(changed.size(), 1); // the first list; nothing attached since

    m_attached = {hidDevice("155012345")};
    QTRY_COMPARE(changed.size(), 2);
    m_attached.clear();
    QTRY_COMPARE(changed.size(), 3);
    QVERIFY(m_monitor->devices().isEmpty());
}

void TestDeviceMonitor::stoppedMonitorIgnoresEvents()
{
    for (bool withSource : {true, false}) {
        makeMonitor(withSource);
        m_enumerations = 0;
        m_monitor->start();
        m_monitor->stop();
        QVERIFY(!m_monitor->isActive());
        QVERIFY(!m_monitor->isPolling());
        if (m_source) {
            QVERIFY(!m_source->watching());
            m_source->report(3);
        }
        QTest::qWait(kQuietMs);
        QCOMPARE(m_enumerations, 1);
    }
}

// Names and serial numbers are what the devices say: the log shows every
// character that could hide, reorder or break up its lines.
void TestDeviceMonitor::listLoggedAsPlainText()
{
    makeMonitor(true);
    m_attached = {KvDeviceInfo(KvDeviceInfo::HID, QStringLiteral("Analyzer\x1b[2J\u202e"),
                               QStringLiteral("1550\n12345"), 0x0483, 0x5750)};
    QTest::ignoreMessage(QtInfoMsg, "Devices:\nname:Analyzer<U+001B>[2J<U+202E> "
                                    "s/n:1550<U+000A>12345 type:0 vid:1155 pid:22352 port:");
    m_monitor->start();
}

QTEST_GUILESS_MAIN(TestDeviceMonitor)
#include "tst_devicemonitor.moc"
