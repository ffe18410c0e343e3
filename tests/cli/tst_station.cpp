// fermlink-cli station, run as a child process against simulated units that
// come and go while it runs. The tests plug and unplug HID units through the
// simulated bus's control files (see sim/demo/demomodels.cpp) and read the
// station's output as it is written.

#include "clifixture.h"
#include "core/firmwareimage.h"
#include "fwserviceprocess.h"
#include "nx40device.h"
#include "testimages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

enum Status { Success = 0, DeviceFailure = 5, NotReturned = 7, Stopped = 130 };

const char kUnitA[] = "155012345";
const char kUnitB[] = "155012346";
const char kUnitC[] = "155012347";

QString nameOf(const QString& serial)
{
    return QStringLiteral("NX-65 ORBIT ") + serial;
}

// A station run that a test reads while it goes on.
class StationRun
{
public:
    StationRun(CliFixture& cli, const QStringList& arguments)
        : m_process(cli.start(QStringList{"station"} + arguments))
    {
    }

    // Reads until `text` has been written `count` times in all.
    bool waitFor(const QString& text, int count = 1)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_out.count(text) < count) {
            if (clock.elapsed() > CliFixture::kRunTimeoutMs ||
                m_process->state() == QProcess::NotRunning)
                return m_out.count(text) >= count;
            m_process->waitForReadyRead(100);
            m_out += QString::fromUtf8(m_process->readAllStandardOutput());
        }
        return true;
    }

    // Reads what comes within `ms`.
    void readFor(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            m_process->waitForReadyRead(50);
            m_out += QString::fromUtf8(m_process->readAllStandardOutput());
        }
    }

    void signal(int number) { ::kill(pid_t(m_process->processId()), number); }
    qint64 pid() const { return m_process->processId(); }

    CliFixture::Run stop(int number = SIGINT)
    {
        signal(number);
        return finish();
    }

    CliFixture::Run finish()
    {
        CliFixture::Run run = CliFixture::wait(*m_process);
        run.out.prepend(m_out);
        return run;
    }

    QString out() const { return m_out; }
    QString describe() const { return QStringLiteral("--- stdout so far\n") + m_out; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_out;
};

QString runDescription(const CliFixture::Run& run)
{
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3")
        .arg(run.status)
        .arg(run.out, run.err);
}

// The line of the summary for a unit.
QString summaryLine(const QString& out, const QString& unit)
{
    const int at = out.indexOf(QStringLiteral("Station summary:"));
    if (at < 0)
        return QString();
    for (const QString& line : out.mid(at).split(QLatin1Char('\n'))) {
        if (line.startsWith(unit))
            return line;
    }
    return QString();
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void updatesUnitsAsTheyCome_data();
    void updatesUnitsAsTheyCome();
    void failedUnitIsTakenAgainOnlyWhenPluggedInAgain();
    void unitUnpluggedMidWrite();
    void unitThatDoesNotComeBackIsNotPassed();
    void currentUnitIsRememberedAndImagesAreReused();
    void bundleServesUnitsWithoutTheService();
    void twoPxKadesAtOnce();
    void pxKadeBackUnderAnotherPortName();
    void tunexIsAskedInItsApplication();
    void unitsToldApartByTheirPort_data();
    void unitsToldApartByTheirPort();
    void watchedSerialPort();
    void stopLetsTheRunningWriteFinish_data();
    void stopLetsTheRunningWriteFinish();
    void secondStopStopsTheWrite();
    void secondProcessIsToldWhoHoldsTheUnit();
    void lockGoesWithAKilledProcess();
    void usage_data();
    void usage();

private:
    void plug(const QString& serial) const { touch(QStringLiteral("plug-") + serial); }
    void unplug(const QString& serial) const { touch(QStringLiteral("unplug-") + serial); }
    void touch(const QString& name) const
    {
        QFile file(m_cli->path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString writeImage(quint32 magic, int payloadBytes, quint32 seed = 1)
    {
        m_payload = TestImages::randomPayload(payloadBytes, seed);
        return m_cli->writeFile("image.bin", TestImages::makeImage(magic, m_payload));
    }
    // Writes that ended with a start request.
    int writtenCount() const
    {
        return int(m_cli->devicesLog().count(QStringLiteral("start request: image written, ")));
    }
    // Whole images written, each in one pass.
    int imagesWritten() const
    {
        return int(m_cli->devicesLog().count(QStringLiteral("start request: image written, ") +
                                             CliFixture::imageWritten(m_payload)));
    }
    // A unit whose write takes seconds: paced at one report per USB frame.
    static QJsonObject slowUnit(const QString& serial)
    {
        QJsonObject unit = CliFixture::analyzer(serial, ModelMagic::NX65BLE, 1, 7);
        unit.insert("paced", true);
        return unit;
    }

    std::unique_ptr<CliFixture> m_cli;
    QByteArray m_payload;
};

void TestStation::init()
{
    m_cli = std::make_unique<CliFixture>();
}

void TestStation::cleanup()
{
    m_cli.reset();
}

void TestStation::updatesUnitsAsTheyCome_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("timestamped lines") << false;
    QTest::newRow("--json") << true;
}

// Three units one after another, the last already in its bootloader: each is
// written once, and the units stay attached without being touched again.
void TestStation::updatesUnitsAsTheyCome()
{
    QFETCH(bool, json);
    m_cli->addHid(CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 7));
    QJsonObject second = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    second.insert("plugAfterMs", 1500);
    m_cli->addHid(second);
    QJsonObject third = CliFixture::analyzer(kUnitC, ModelMagic::NX65BLE, 1, 6);
    third.insert("plugAfterMs", 3000);
    third.insert("inBootloader", true);
    m_cli->addHid(third);
    const QString file = writeImage(ModelMagic::NX65BLE, 3000);
    QStringList arguments{"--file", file};
    if (json)
        arguments << "--json";

    StationRun station(*m_cli, arguments);
    const QString result = json ? QStringLiteral("\"event\":\"result\"") : QStringLiteral(": updated");
    QVERIFY2(station.waitFor(result, 3), qPrintable(station.describe()));
    // Still attached, still passed by: nothing more is written.
    station.readFor(2500);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(writtenCount(), 3);
    QCOMPARE(imagesWritten(), 3);
    QCOMPARE(int(m_cli->devicesLog().count("reset request")), 2);

    if (json) {
        QHash<QString, int> events;
        QJsonObject summary;
        for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QVERIFY2(!object.isEmpty(), qPrintable(line));
            ++events[object.value("event").toString()];
            if (object.value("event") == QLatin1String("summary"))
                summary = object;
            if (object.value("event") == QLatin1String("result")) {
                QCOMPARE(object.value("status").toInt(), 0);
                QCOMPARE(object.value("to").toString(), QString("image.bin"));
            }
        }
        QCOMPARE(events.value("unit_attached"), 3);
        QCOMPARE(events.value("result"), 3);
        QVERIFY(events.value("stage") > 0);
        QVERIFY(events.value("progress") > 0);
        QCOMPARE(summary.value("passed").toInt(), 3);
        QCOMPARE(summary.value("status").toInt(), 0);
    } else {
        QVERIFY2(run.out.contains(QRegularExpression(
                     "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} NX-65 ORBIT 155012346: "
                     "attached \\(HID, application\\)")),
                 qPrintable(run.out));
        QVERIFY(run.out.contains(nameOf(kUnitC) + ": attached (HID, bootloader)"));
        for (const char* serial : {kUnitA, kUnitB, kUnitC}) {
            const QString line = summaryLine(run.out, nameOf(serial));
            QVERIFY2(line.contains("updated"), qPrintable(run.out));
        }
        QVERIFY(summaryLine(run.out, nameOf(kUnitA)).contains("1.7"));
        QVERIFY(summaryLine(run.out, nameOf(kUnitC)).contains("1.6"));
        QVERIFY(run.out.contains("3 passed, 0 current, 0 skipped, 0 failed;"));
        QVERIFY(run.out.contains(QRegularExpression("; \\d+ units per hour")));
    }
}

// A unit whose write fails is left alone while it stays; plugged in again it
// is a new unit and is updated. The run's status is the failure's.
void TestStation::failedUnitIsTakenAgainOnlyWhenPluggedInAgain()
{
    QJsonObject unit = CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 7);
    unit.insert("faults", QJsonObject{{"failWriteAtReport", 12}});
    m_cli->addHid(unit);
    const QString file = writeImage(ModelMagic::NX65BLE, 3000);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": failed"), qPrintable(station.describe()));
    station.readFor(2500);
    QCOMPARE(int(m_cli->devicesLog().count("receiving an image")), 1);

    unplug(kUnitA);
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": detached"), qPrintable(station.describe()));
    plug(kUnitA);
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": updated"), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == DeviceFailure, qPrintable(runDescription(run)));
    QCOMPARE(writtenCount(), 1);
    QVERIFY(run.out.contains("1 passed, 0 current, 0 skipped, 1 failed;"));
    // The failure's line says where the unit was left.
    QVERIFY2(run.out.contains("still in its bootloader; its old firmware is gone or incomplete. "
                              "Unplug it and plug it in again to have it updated again."),
             qPrintable(run.out));
}

// A unit written and started that never shows up running its application is
// not a pass: its line says so and what to do, without claiming the unit runs
// its new firmware, and the run ends with the not-returned status.
void TestStation::unitThatDoesNotComeBackIsNotPassed()
{
    QJsonObject silent = CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 7);
    silent.insert("faults", QJsonObject{{"hangsAfterStart", true}});
    m_cli->addHid(silent);
    QJsonObject next = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    next.insert("plugAfterMs", 1000);
    m_cli->addHid(next);
    const QString file = writeImage(ModelMagic::NX65BLE, 3000);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": written, but the unit did not come back"),
             qPrintable(station.describe()));
    QVERIFY2(station.waitFor(nameOf(kUnitB) + ": updated"), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == NotReturned, qPrintable(runDescription(run)));
    QVERIFY(run.out.contains("1 passed, 0 current, 0 skipped, 1 failed;"));
    QVERIFY2(!run.out.contains("runs its new firmware"), qPrintable(run.out));
}

// A unit pulled out in the middle of its write fails and is gone; the
// station goes on with the next one.
void TestStation::unitUnpluggedMidWrite()
{
    QJsonObject pulled = CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 7);
    pulled.insert("faults", QJsonObject{{"unplugAtReport", 20}});
    m_cli->addHid(pulled);
    QJsonObject next = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    next.insert("plugAfterMs", 1000);
    m_cli->addHid(next);
    const QString file = writeImage(ModelMagic::NX65BLE, 3000);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": detached"), qPrintable(station.describe()));
    QVERIFY2(station.waitFor(nameOf(kUnitB) + ": updated"), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == DeviceFailure, qPrintable(runDescription(run)));
    QVERIFY2(summaryLine(run.out, nameOf(kUnitA)).contains("failed"), qPrintable(run.out));
    QVERIFY(summaryLine(run.out, nameOf(kUnitB)).contains("updated"));
    QCOMPARE(writtenCount(), 1);
}

// With --latest: a unit that runs the offered version is written nothing and
// is not reset again when it is plugged in again; units offered the same
// image share one download.
void TestStation::currentUnitIsRememberedAndImagesAreReused()
{
    m_cli->addHid(CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 9));
    QJsonObject older = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    older.insert("plugAfterMs", 500);
    m_cli->addHid(older);
    QJsonObject oldest = CliFixture::analyzer(kUnitC, ModelMagic::NX65BLE, 1, 5);
    oldest.insert("plugAfterMs", 1000);
    m_cli->addHid(oldest);
    QDir().mkpath(m_cli->path("images"));
    const QString imageFile = m_cli->path("images/nx65orbit-1.9.bin");
    QVERIFY(FwServiceProcess::makeImage(imageFile, ModelMagic::NX65BLE, 5000));
    QFile image(imageFile);
    QVERIFY(image.open(QIODevice::ReadOnly));
    m_payload = image.readAll().mid(FirmwareImage::kInfoSize);
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));

    StationRun station(*m_cli, {"--latest", "--server", service.baseUrl().toString()});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": current (1.9)"), qPrintable(station.describe()));
    QVERIFY2(station.waitFor(": updated", 2), qPrintable(station.describe()));
    QVERIFY(station.out().contains("unplug it and plug it in"));
    unplug(kUnitA);
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": detached"), qPrintable(station.describe()));
    plug(kUnitA);
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": current (1.9, as found before)"),
             qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(imagesWritten(), 2);
    // Reset once for its version, not again when it came back.
    const QString log = m_cli->devicesLog();
    QCOMPARE(int(log.count("reset request")), 3);
    QVERIFY(run.out.contains("2 passed, 2 current, 0 skipped, 0 failed;"));

    // The service reports each request as it comes; the tool has ended.
    const auto count = [&service](bool downloads) {
        int found = 0;
        for (const QJsonObject& request : service.requests()) {
            const bool download = request.value("path").toString().startsWith("/files/");
            found += download == downloads ? 1 : 0;
        }
        return found;
    };
    QTRY_COMPARE(count(false), 3);
    QTRY_COMPARE(count(true), 1);
    QTest::qWait(500);
    QCOMPARE(count(true), 1);
    // Each unit asked with its own version.
    QStringList versions;
    for (const QJsonObject& request : service.requests()) {
        const QJsonObject query = request.value("query").toObject();
        if (!query.isEmpty())
            versions << query.value("fw").toArray().first().toString();
    }
    versions.sort();
    QCOMPARE(versions, QStringList({"1.5", "1.7", "1.9"}));
}

// The bundle's version is known before anything is written: a unit running
// it is left as it is, the others get the bundle's image.
void TestStation::bundleServesUnitsWithoutTheService()
{
    m_cli->addHid(CliFixture::analyzer(kUnitA, ModelMagic::NX65BLE, 1, 9));
    QJsonObject older = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    older.insert("plugAfterMs", 500);
    m_cli->addHid(older);
    m_payload = TestImages::randomPayload(2500, 31);
    const QString bundle = m_cli->writeBundle(
        "bundle", "nx65orbit", "1.9", TestImages::makeImage(ModelMagic::NX65BLE, m_payload));
    QVERIFY(!bundle.isEmpty());

    StationRun station(*m_cli, {"--bundle", bundle});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": current (1.9)"), qPrintable(station.describe()));
    QVERIFY2(station.waitFor(": updated"), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(imagesWritten(), 1);
    QCOMPARE(writtenCount(), 1);
    QVERIFY2(
        summaryLine(run.out, nameOf(kUnitB)).contains(QRegularExpression("1\\.7 +1\\.9 +updated")),
        qPrintable(run.out));
    QVERIFY(run.out.contains("1 passed, 1 current, 0 skipped, 0 failed;"));
}

// Two PX-Kades attached at once: each reaches its own bootloader, one after
// the other, and both are written.
void TestStation::twoPxKadesAtOnce()
{
    for (const char* serial : {"205154321", "205154322"}) {
        QJsonObject kade = CliFixture::analyzer(serial, ModelMagic::HIDKADE, 1, 2);
        kade.insert("model", "pxkade");
        m_cli->addHid(kade);
    }
    const QString file = writeImage(ModelMagic::HIDKADE, 2000);
    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(": updated", 2), qPrintable(station.describe()));
    station.readFor(1500);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(writtenCount(), 2);
    QVERIFY2(run.out.contains("2 passed, 0 current, 0 skipped, 0 failed;"), qPrintable(run.out));
    // Each unit once: a bootloader of a unit at work is never a new unit.
    QCOMPARE(int(run.out.count(": attached")), 2);
}

// A PX-Kade's application comes back from its restart on another serial
// port name (its old one still held, as a pseudo-terminal always does): the
// same unit by its USB serial number, passed and never written again.
void TestStation::pxKadeBackUnderAnotherPortName()
{
    QJsonObject kade = CliFixture::analyzer("205154321", ModelMagic::HIDKADE, 1, 2);
    kade.insert("model", "pxkade");
    m_cli->addHid(kade);
    const QString file = writeImage(ModelMagic::HIDKADE, 2000);
    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(": updated"), qPrintable(station.describe()));
    // Long enough for the device monitor to list the port it came back on.
    station.readFor(3000);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(writtenCount() == 1, qPrintable(run.out + m_cli->devicesLog()));
    QCOMPARE(int(run.out.count(": attached")), 1);
    QVERIFY2(run.out.contains("1 passed, 0 current, 0 skipped, 0 failed;"), qPrintable(run.out));
}

// A TUNEX tells its version from its application: a current one is left
// running, never reset; an older one is reset and updated.
void TestStation::tunexIsAskedInItsApplication()
{
    const QString current = QStringLiteral("500112345");
    const QString older = QStringLiteral("500112346");
    for (const auto& [serial, version] : {std::pair{current, 8}, std::pair{older, 5}}) {
        QJsonObject tunex = CliFixture::analyzer(serial, ModelMagic::TUNEX, 1, 0);
        tunex.insert("model", "tunex");
        tunex.insert("name", QStringLiteral("tunex ") + serial);
        tunex.insert("version", version);
        m_cli->addHid(tunex);
    }
    QDir().mkpath(m_cli->path("images"));
    const QString imageFile = m_cli->path("images/tunex-1.8.bin");
    QVERIFY(FwServiceProcess::makeImage(imageFile, ModelMagic::TUNEX, 5000));
    QFile image(imageFile);
    QVERIFY(image.open(QIODevice::ReadOnly));
    m_payload = image.readAll().mid(FirmwareImage::kInfoSize);
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));

    StationRun station(*m_cli, {"--latest", "--server", service.baseUrl().toString()});
    QVERIFY2(station.waitFor(QStringLiteral("TUNEX %1: current (1.08); nothing written, it runs on")
                                 .arg(current)),
             qPrintable(station.describe()));
    QVERIFY2(station.waitFor(QStringLiteral("TUNEX %1: updated").arg(older)),
             qPrintable(station.describe()));
    station.readFor(1000);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(run.out.contains("1 passed, 1 current, 0 skipped, 0 failed;"), qPrintable(run.out));
    const QString log = m_cli->devicesLog();
    QCOMPARE(int(log.count(QStringLiteral("tunex %1: reset request").arg(current))), 0);
    QCOMPARE(int(log.count(QStringLiteral("tunex %1: reset request").arg(older))), 1);
    QCOMPARE(imagesWritten(), 1);
    QVERIFY(summaryLine(run.out, QStringLiteral("TUNEX ") + older).contains("1.05"));
}

void TestStation::unitsToldApartByTheirPort_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("blank serial numbers") << QString();
    QTest::newRow("the same serial number") << QString(kUnitA);
}

// Fresh units whose serial numbers are blank or all the same are told apart
// by the USB port they sit in: both are taken at once and written side by
// side, each in its own bootloader.
void TestStation::unitsToldApartByTheirPort()
{
    QFETCH(QString, serial);
    const QStringList ports{"1-1.2", "1-1.3"};
    for (const QString& port : ports) {
        QJsonObject unit = slowUnit(serial);
        unit.insert("name", QStringLiteral("unit at ") + port);
        unit.insert("portPath", port);
        m_cli->addHid(unit);
    }
    const QString file = writeImage(ModelMagic::NX65BLE, 96 * 1024);
    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(": updated", 2), qPrintable(station.describe()));
    station.readFor(1500);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(imagesWritten(), 2);
    QVERIFY2(run.out.contains("2 passed, 0 current, 0 skipped, 0 failed;"), qPrintable(run.out));
    QCOMPARE(int(run.out.count(": attached")), 2);
    // Each unit's lines say which unit they are about.
    QSet<QString> updatedNames;
    for (const QString& line : run.out.split('\n')) {
        // The timed lines: "<time> <unit>: updated ..."
        const qsizetype end = line.indexOf(": updated");
        if (end > 0 && line.front().isDigit())
            updatedNames.insert(line.left(end).section(' ', 1));
    }
    QVERIFY2(updatedNames.size() == 2, qPrintable(run.out));
    const QString log = m_cli->devicesLog();
    for (const QString& port : ports) {
        QVERIFY2(run.out.contains(QStringLiteral("attached (HID %1, application)").arg(port)),
                 qPrintable(run.out));
        QCOMPARE(int(log.count(QStringLiteral("unit at %1: reset request").arg(port))), 1);
    }
    // Side by side: both bootloaders were receiving before either was done.
    qsizetype lastReceiving = -1;
    qsizetype firstStart = log.size();
    for (const QString& port : ports) {
        const QString bootloader = QStringLiteral("unit at %1 bootloader: ").arg(port);
        lastReceiving = qMax(lastReceiving, log.indexOf(bootloader + "receiving an image"));
        firstStart = qMin(firstStart, log.indexOf(bootloader + "start request"));
    }
    QVERIFY2(lastReceiving >= 0 && lastReceiving < firstStart, qPrintable(log));
}

// A serial port named with --port is probed when something is there, and the
// analyzer found is updated once while it stays.
void TestStation::watchedSerialPort()
{
    SimBoot::Nx40Device vorn(SimSerial::Nx40Bootloader::Info::sample(ModelMagic::NX40VORN),
                             SimSerial::kVornAppBaud, "NX-40 VORN");
    if (!vorn.start())
        QSKIP("cannot open a pseudo-terminal here");
    const QString file = writeImage(ModelMagic::NX40VORN, 3000);
    StationRun station(*m_cli, {"--file", file, "--port", vorn.portName()});
    const QString unit = QStringLiteral("NX-40 VORN on ") + vorn.portName();
    QVERIFY2(station.waitFor(unit + ": attached (" + vorn.portName() + ", application)"),
             qPrintable(station.describe()));
    QVERIFY2(station.waitFor(unit + ": updated"), qPrintable(station.describe()));
    station.readFor(2500);
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(vorn.payload(), m_payload);
    QCOMPARE(vorn.startFrames(), 1);
    QCOMPARE(int(run.out.count(": attached")), 1);
}

void TestStation::stopLetsTheRunningWriteFinish_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A stop takes no new unit and lets the write that runs finish.
void TestStation::stopLetsTheRunningWriteFinish()
{
    QFETCH(int, signalNumber);
    m_cli->addHid(slowUnit(kUnitA));
    QJsonObject late = CliFixture::analyzer(kUnitB, ModelMagic::NX65BLE, 1, 7);
    late.insert("plugAfterMs", 4000);
    m_cli->addHid(late);
    const QString file = writeImage(ModelMagic::NX65BLE, 96 * 1024);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": writing ["), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop(signalNumber);
    QVERIFY2(run.finished && run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(run.err.contains("stopping: the running updates finish first"), qPrintable(run.err));
    QCOMPARE(writtenCount(), 1);
    QVERIFY(summaryLine(run.out, nameOf(kUnitA)).contains("updated"));
    QVERIFY(!run.out.contains(nameOf(kUnitB)));
}

// A second Ctrl-C stops the write, as `update` is stopped.
void TestStation::secondStopStopsTheWrite()
{
    m_cli->addHid(slowUnit(kUnitA));
    const QString file = writeImage(ModelMagic::NX65BLE, 192 * 1024);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": writing ["), qPrintable(station.describe()));
    station.signal(SIGINT);
    station.readFor(300);
    const CliFixture::Run run = station.stop(SIGINT);
    QVERIFY2(run.finished && run.status == Stopped, qPrintable(runDescription(run)));
    QCOMPARE(writtenCount(), 0);
    const QString line = summaryLine(run.out, nameOf(kUnitA));
    QVERIFY2(line.contains("stopped"), qPrintable(run.out));
    QVERIFY2(run.out.contains("run the update again to complete it"), qPrintable(run.out));
    QVERIFY(!run.out.contains("Unplug it and plug it in again"));
}

// One unit, one writer: `update` asking for the unit the station writes is
// told which process holds it (by its program file name), and the station's
// write is undisturbed.
void TestStation::secondProcessIsToldWhoHoldsTheUnit()
{
    m_cli->addHid(slowUnit(kUnitA));
    const QString file = writeImage(ModelMagic::NX65BLE, 96 * 1024);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": writing ["), qPrintable(station.describe()));
    const CliFixture::Run second = m_cli->run({"update", kUnitA, "--file", file, "--yes"});
    QVERIFY2(second.status == DeviceFailure, qPrintable(runDescription(second)));
    QVERIFY2(second.err.contains(QStringLiteral("Another Fermlink program is updating this unit "
                                                "(process %1, fermlink-cli")
                                     .arg(station.pid())),
             qPrintable(second.err));
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": updated"), qPrintable(station.describe()));
    const CliFixture::Run run = station.stop();
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(writtenCount(), 1);
    QCOMPARE(int(m_cli->devicesLog().count("reset request")), 1);
}

// A station killed in the middle of a write holds nothing: the next process
// takes the unit and completes the image.
void TestStation::lockGoesWithAKilledProcess()
{
    m_cli->addHid(slowUnit(kUnitA));
    const QString file = writeImage(ModelMagic::NX65BLE, 96 * 1024);

    StationRun station(*m_cli, {"--file", file});
    QVERIFY2(station.waitFor(nameOf(kUnitA) + ": writing ["), qPrintable(station.describe()));
    const CliFixture::Run killed = station.stop(SIGKILL);
    QCOMPARE(killed.status, -1);
    QCOMPARE(writtenCount(), 0);
    // Its lock file is still there, naming a process that is gone.
    QCOMPARE(QDir(m_cli->path("runtime/fermlink-units")).entryList({"*.lock"}, QDir::Files).size(),
             1);

    const CliFixture::Run next = m_cli->run({"update", kUnitA, "--file", file, "--yes"});
    QVERIFY2(next.status == Success, qPrintable(runDescription(next)));
    QCOMPARE(writtenCount(), 1);
}

void TestStation::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no image") << QStringList{"station"}
                              << "--file FILE, --latest or --bundle DIR is needed";
    QTest::newRow("both images") << QStringList{"station", "--file", "a.bin", "--latest"}
                                 << "--file FILE, --latest or --bundle DIR is needed";
    QTest::newRow("no jobs") << QStringList{"station", "--latest", "--jobs", "0"}
                             << "--jobs takes a number from 1";
    QTest::newRow("a device") << QStringList{"station", "--latest", "155012345"}
                              << "unexpected argument";
    QTest::newRow("--yes") << QStringList{"station", "--latest", "--yes"} << "does not take --yes";
}

void TestStation::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
