/*
 * Runs the command line program as a child process against simulated devices and checks what its
 * update and station commands leave in the history database. The test functions set up units
 * through the CliFixture in m_cli, run a command, then read the rows back through HistoryStore or
 * through the program's own history command. Because the checks go to the database file, they see
 * what another process would find there, even after the writer was killed. A fixture has to exist
 * before any helper is called, which init() sees to.
 */
#include "clifixture.h"
#include "core/crc32.h"
#include "core/firmwareimage.h"
#include "core/historystore.h"
#include "hidbootloader.h"
#include "nx40device.h"
#include "testimages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

// Exit statuses compared with what the child process returned, so renumbering them in the program
// fails here. Two further values, 2 and 8, are written as plain numbers where they are expected.
enum Status { Success = 0, NoSuchDevice = 3, ImageRefused = 4, DeviceFailure = 5 };

// The failure text for QVERIFY2, so that a wrong status comes with both output streams.
QString runDescription(const CliFixture::Run& run)
{
    // Both streams go into one arg() call, which substitutes them in a single pass: a "%3" inside
    // the program's stdout stays as text.
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3").arg(run.status).arg(run.out, run.err);
}

// Matches the form in which the history keeps magics and checksums: lower case, padded to eight
// digits, so 0x1f becomes "0x0000001f".
QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// A CSV line's cells, quotes and doubled quotes undone (RFC 4180); a cell
// may span lines, so the whole output is read at once.
QList<QStringList> parseCsv(const QString& text)
{
    // One pass with a single flag of state: inside quotes, commas and newlines are cell text;
    // outside, they end a cell or a row.
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Has to be tested before the closing quote. In "a""b" the first inner quote sees a
            // second one behind it, adds one quote and skips the other, giving a"b. The bound
            // keeps a quote at the very end from reading past the text.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.append(cell);
            cell.clear();
        } else if (c == '\n') {
            // The last cell of a row has no comma after it, so the newline adds the cell as well
            // as the row.
            row.append(cell);
            rows.append(row);
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    // A row is only added at its newline, so output that stops without one loses its last row here
    // and fails the caller's count.
    return rows;
}

// The text a field is expected to have in CSV. QVariant would turn a bool into "true" or "false",
// while the export has 1 or 0; an invalid value becomes an empty cell.
QString cellText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "1" : "0";
    return value.toString();
}

} // namespace

// QTest calls init() and cleanup() around each test function and around each row of its _data()
// function, so no history carries over from one case to the next. The tests share only m_cli and
// the helpers below, and can run alone or in any order.
class TestCliHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void updateRecordsTheAttempt_data();
    void updateRecordsTheAttempt();
    void allRecordsEveryUnit();
    void stationRecordsEveryUnit();
    void historyInEveryFormat();
    void historyFilters_data();
    void historyFilters();
    void twoProcessesRecordAtOnce();
    void killedWriteLeavesARowNotFinished();
    void recordingFailureIsOnlyAWarning();

private:
    // Where the child process keeps its database inside the fixture's directory. The tests open
    // this path directly and, in one case, fill it before the program runs.
    QString historyPath() const { return m_cli->path("data/Korvelant/history.sqlite"); }
    QList<HistoryRecord> rows(const HistoryStore::Filter& filter = {}) const;
    // A real update of an NX-65 ORBIT with the given serial.
    CliFixture::Run updateAnalyzer(const QString& serial, quint32 imageMagic, const QByteArray& payload,
                                   const QStringList& extra = {"--yes"}, const QByteArray& input = {});

    // Owns the fixture for one test; set in init() and destroyed in cleanup(), so it is null
    // outside a test.
    std::unique_ptr<CliFixture> m_cli;
};

void TestCliHistory::init()
{
    m_cli = std::make_unique<CliFixture>();
    // The user name and the station are fixed so that rows can be compared with known values: they
    // come back as operatorName and station.
    m_cli->setEnvironment("USER", "operator-7");
    m_cli->setSetting("station", "bench-3");
}

void TestCliHistory::cleanup()
{
    // Runs after a failed check too, since QVERIFY and QCOMPARE merely return from the test
    // function.
    m_cli.reset();
}

// Opens the database anew on each call, so it shows what is in the file at that moment, including
// rows of a process still running. Rows come newest first. If the store can't be opened the reason
// is logged and the list is empty, which callers notice by their size check.
QList<HistoryRecord> TestCliHistory::rows(const HistoryStore::Filter& filter) const
{
    QString error;
    const std::unique_ptr<HistoryStore> store = HistoryStore::openLocal(historyPath(), &error);
    if (!store) {
        qWarning() << error;
        return {};
    }
    return store->list(filter, &error);
}

CliFixture::Run TestCliHistory::updateAnalyzer(const QString& serial, quint32 imageMagic,
                                               const QByteArray& payload, const QStringList& extra,
                                               const QByteArray& input)
{
    // The name is built from the serial, so a test can predict it: serial 155012345 gives
    // image-155012345.bin, which the recorded imageSource and the plain listing are checked for.
    const QString file = m_cli->writeFile("image-" + serial + ".bin",
                                          TestImages::makeImage(imageMagic, payload));
    // The default extra is --yes, which answers the question in advance; a caller that leaves it
    // out passes the answer as input instead.
    return m_cli->run(QStringList{"update", serial, "--file", file} + extra, input);
}

// Each row pairs a way for the update to end with what the history must then say. The enum values
// are cast because the status column is declared int and QTest requires the exact type.
void TestCliHistory::updateRecordsTheAttempt_data()
{
    QTest::addColumn<quint32>("imageMagic");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("deviceFault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("deviceState");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("wrote");

    QTest::newRow("written") << quint32(ModelMagic::NX65BLE) << QStringList{"--yes"} << QByteArray()
                             << false << int(Success) << "None" << "Updated" << "ConfirmingRestart" << true;
    // Refused before anything was written: recorded all the same.
    QTest::newRow("image refused") << quint32(ModelMagic::TUNEX) << QStringList{"--yes"}
                                   << QByteArray() << false << int(ImageRefused) << "ImageMismatch"
                                   << "Bootloader" << "CheckingImage" << false;
    // Without --yes the program would ask, and a "y" is waiting on its input. The outcome equals
    // the row above, so the answer can't override a mismatched image.
    QTest::newRow("refused before the question")
        << quint32(ModelMagic::TUNEX) << QStringList{} << QByteArray("y\n") << false
        << int(ImageRefused) << "ImageMismatch" << "Bootloader" << "CheckingImage" << false;
    QTest::newRow("asked, then written") << quint32(ModelMagic::NX65BLE) << QStringList{}
                                         << QByteArray("y\n") << false << int(Success) << "None"
                                         << "Updated" << "ConfirmingRestart" << true;
    // The simulated device takes the data but refuses the check command after it. So wrote is true
    // although the update fails, and the unit is left as BootloaderIncomplete.
    QTest::newRow("device refuses the check")
        << quint32(ModelMagic::NX65BLE) << QStringList{"--yes"} << QByteArray() << true
        << int(DeviceFailure) << "WriteFailed" << "BootloaderIncomplete" << "Writing" << true;
}

void TestCliHistory::updateRecordsTheAttempt()
{
    QFETCH(quint32, imageMagic);
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, input);
    QFETCH(bool, deviceFault);
    QFETCH(int, status);
    QFETCH(bool, wrote);

    // The unit reports version 1.7 and is an NX65BLE in all cases; only the image's magic varies,
    // so a TUNEX image is the mismatch.
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    if (deviceFault)
        analyzer.insert("faults", QJsonObject{{"refuseOn", SimBoot::CmdCheck}});
    m_cli->addHid(analyzer);
    const QByteArray payload = TestImages::randomPayload(3000, 21);
    // The lower bound for startedUtc, set one millisecond early so that a start time read back
    // slightly smaller still passes.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const CliFixture::Run run = updateAnalyzer("155012345", imageMagic, payload, extra, input);
    QVERIFY2(run.status == status, qPrintable(runDescription(run)));
    // The warning for a failed recording says "the update was not recorded"; finding that word
    // here would mean that the history could not be written.
    QVERIFY2(!run.err.contains("recorded"), qPrintable(run.err));

    const QList<HistoryRecord> recorded = rows();
    // One attempt gives exactly one row, whether it was refused, failed or succeeded.
    QCOMPARE(recorded.size(), 1);
    const HistoryRecord& row = recorded.first();
    QVERIFY(row.finished);
    QVERIFY(row.startedUtc >= before && row.startedUtc <= row.endedUtc);
    QVERIFY(row.endedUtc <= QDateTime::currentDateTimeUtc());
    QCOMPARE(row.station, QString("bench-3"));
    QCOMPARE(row.operatorName, QString("operator-7"));
    QCOMPARE(row.programVersion, QString(FERMLINK_VERSION));
    QCOMPARE(row.model, QString("NX-65 ORBIT"));
    // The two serials differ: usbSerial keeps the full 155012345, while serial holds the short
    // 12345 that the history command also accepts.
    QCOMPARE(row.usbSerial, QString("155012345"));
    QCOMPARE(row.serial, QString("12345"));
    QCOMPARE(row.kind, QString("HID"));
    QCOMPARE(row.versionBefore, QString("1.7"));
    QCOMPARE(row.imageSource, m_cli->path("image-155012345.bin"));
    // The size covers the whole file, info block included, whereas the checksum below and
    // bytesWritten cover the payload alone: 3000 bytes here.
    QCOMPARE(row.imageSize, qint64(FirmwareImage::kInfoSize + payload.size()));
    QCOMPARE(row.imageMagic, hex32(imageMagic));
    QCOMPARE(row.imageCrc, hex32(CRC32::crc(CRC32::kPreset, payload)));
    // QTEST compares with the named column of the current data row, which is why these three
    // columns are not fetched above.
    QTEST(row.failure, "failure");
    QTEST(row.deviceState, "deviceState");
    QTEST(row.stage, "stage");
    // All or nothing in these cases: 3000 once the data went out, even if the check was then
    // refused, and 0 when the image was turned down first.
    QCOMPARE(row.bytesWritten, wrote ? qint64(payload.size()) : qint64(0));
    QVERIFY(row.durationMs > 0);
    QVERIFY(!row.message.isEmpty());
    // The unit's return is watched for only after a whole write.
    if (status == Success && wrote)
        QCOMPARE(row.cameBack, std::optional<bool>(true));
    else
        QVERIFY(!row.cameBack.has_value());
}

void TestCliHistory::allRecordsEveryUnit()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    // A different version from the first unit's, so that a row holding the other unit's version
    // would show.
    m_cli->addHid(CliFixture::analyzer("155054321", ModelMagic::NX65BLE, 1, 6));
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 4)));
    const CliFixture::Run run =
        m_cli->run({"update", "--all", "--file", file, "--yes", "--jobs", "2"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));

    // With two jobs the units may finish in either order, so rows are compared by serial and not
    // by position.
    QMap<QString, QString> versions;
    for (const HistoryRecord& row : rows()) {
        QVERIFY(row.finished);
        QCOMPARE(row.failure, QString("None"));
        versions.insert(row.serial, row.versionBefore);
    }
    const QMap<QString, QString> expected{{"12345", "1.7"}, {"54321", "1.6"}};
    QCOMPARE(versions, expected);
}

void TestCliHistory::stationRecordsEveryUnit()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    QJsonObject later = CliFixture::analyzer("155054321", ModelMagic::NX65BLE, 1, 6);
    // This unit appears a second after the first, so the station has to pick up a device that was
    // not there when it started.
    later.insert("plugAfterMs", 1000);
    m_cli->addHid(later);
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 9)));
    std::unique_ptr<QProcess> station = m_cli->start({"station", "--file", file});
    QString out;
    QElapsedTimer clock;
    clock.start();
    // The station command goes on until it is interrupted, so its output is watched for two
    // finished units. The timeout and the state check end the loop if a unit never finishes or the
    // process exits early.
    while (out.count(": updated") < 2 && clock.elapsed() < CliFixture::kRunTimeoutMs &&
           station->state() == QProcess::Running) {
        station->waitForReadyRead(100);
        // Output is collected and counted as a whole, so a ": updated" split between two reads is
        // still found.
        out += QString::fromUtf8(station->readAllStandardOutput());
    }
    ::kill(pid_t(station->processId()), SIGINT);
    // An interrupt is the normal way to stop a station and must give status 0. The text read in
    // the loop is added to the failure message because the process no longer holds it.
    const CliFixture::Run run = CliFixture::wait(*station);
    QVERIFY2(run.status == Success, qPrintable(out + runDescription(run)));

    QMap<QString, QString> versions;
    for (const HistoryRecord& row : rows()) {
        QVERIFY(row.finished);
        QCOMPARE(row.failure, QString("None"));
        QCOMPARE(row.deviceState, QString("Updated"));
        QCOMPARE(row.imageSource, file);
        versions.insert(row.usbSerial, row.versionBefore);
    }
    const QMap<QString, QString> expected{{"155012345", "1.7"}, {"155054321", "1.6"}};
    QCOMPARE(versions, expected);
}

void TestCliHistory::historyInEveryFormat()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    const QByteArray payload = TestImages::randomPayload(2000, 5);
    QCOMPARE(updateAnalyzer("155012345", ModelMagic::NX65BLE, payload).status, int(Success));
    // The second attempt uses an image for another model, giving one success and one refusal; the
    // refusal, being newer, is recorded.at(0).
    QCOMPARE(updateAnalyzer("155012345", ModelMagic::TUNEX, payload).status, int(ImageRefused));
    const QList<HistoryRecord> recorded = rows();
    QCOMPARE(recorded.size(), 2);

    const CliFixture::Run json = m_cli->run({"history", "--json"});
    QVERIFY2(json.status == Success, qPrintable(runDescription(json)));
    // The JSON output is one object per line, not an array, so each line is parsed by itself and
    // matched with the row at the same index.
    const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), recorded.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines.at(i).toUtf8()).object();
        const QVariantList values = recorded.at(i).fieldValues();
        QCOMPARE(object.keys().size(), HistoryRecord::fieldNames().size());
        for (int field = 0; field < values.size(); ++field) {
            const QString name = HistoryRecord::fieldNames().at(field);
            // A field without a value must be present as JSON null. A missing key would give
            // Undefined, for which isNull() is false, so leaving it out fails too.
            if (values.at(field).isValid())
                QCOMPARE(object.value(name).toVariant(), values.at(field));
            else
                QVERIFY2(object.value(name).isNull(), qPrintable(name));
        }
    }

    const CliFixture::Run csv = m_cli->run({"history", "--csv"});
    QVERIFY2(csv.status == Success, qPrintable(runDescription(csv)));
    const QList<QStringList> table = parseCsv(csv.out);
    // One more than the records, for the header row of field names; record i is therefore table
    // row i + 1.
    QCOMPARE(table.size(), recorded.size() + 1);
    QCOMPARE(table.first(), HistoryRecord::fieldNames());
    for (int i = 0; i < recorded.size(); ++i) {
        QStringList expected;
        for (const QVariant& value : recorded.at(i).fieldValues())
            expected.append(cellText(value));
        QCOMPARE(table.at(i + 1), expected);
    }

    const CliFixture::Run plain = m_cli->run({"history"});
    QVERIFY2(plain.status == Success, qPrintable(runDescription(plain)));
    const QStringList shown = plain.out.split('\n', Qt::SkipEmptyParts);
    // One line ahead of the two attempts, so the attempts are at 1 and 2.
    QCOMPARE(shown.size(), 3);
    // Newest first: the refusal, then the update.
    QVERIFY2(shown.at(1).contains("bench-3") && shown.at(1).contains("NX-65 ORBIT 12345") &&
                 shown.at(1).contains("ImageMismatch"),
             qPrintable(plain.out));
    QVERIFY2(shown.at(2).contains(recorded.at(1).startedUtc.toString("yyyy-MM-dd HH:mm:ss")) &&
                 shown.at(2).contains("updated") && shown.at(2).contains("image-155012345.bin"),
             qPrintable(plain.out));
}

// The history filtered here always holds two attempts on one unit, a success and then a refusal.
// Expected failures are listed newest first, so "ImageMismatch" comes before "None".
void TestCliHistory::historyFilters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("failures");

    QTest::newRow("a unit's attempts") << QStringList{"12345"} << int(Success)
                                       << QStringList{"ImageMismatch", "None"};
    QTest::newRow("by its USB serial") << QStringList{"155012345"} << int(Success)
                                       << QStringList{"ImageMismatch", "None"};
    // Asking for a unit without any history is an error with its own status, while a filter that
    // merely matches nothing succeeds with empty output, as in the rows for bench-4 and tomorrow.
    QTest::newRow("a unit never updated") << QStringList{"99999"} << int(NoSuchDevice)
                                          << QStringList{};
    QTest::newRow("failed ones") << QStringList{"--failed"} << int(Success)
                                 << QStringList{"ImageMismatch"};
    QTest::newRow("this station") << QStringList{"--station", "bench-3"} << int(Success)
                                  << QStringList{"ImageMismatch", "None"};
    QTest::newRow("another station") << QStringList{"--station", "bench-4"} << int(Success)
                                     << QStringList{};
    QTest::newRow("since today") << QStringList{"--since", QDate::currentDate().toString(Qt::ISODate)}
                                 << int(Success) << QStringList{"ImageMismatch", "None"};
    QTest::newRow("since tomorrow")
        << QStringList{"--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)}
        << int(Success) << QStringList{};
    // The test itself already passes --json, so adding --csv asks for two formats at once; that
    // and an unreadable date end with status 2.
    QTest::newRow("both formats") << QStringList{"--csv"} << 2 << QStringList{};
    QTest::newRow("not a date") << QStringList{"--since", "yesterday"} << 2 << QStringList{};
}

void TestCliHistory::historyFilters()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, failures);
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    const QByteArray payload = TestImages::randomPayload(2000, 6);
    QCOMPARE(updateAnalyzer("155012345", ModelMagic::NX65BLE, payload).status, int(Success));
    QCOMPARE(updateAnalyzer("155012345", ModelMagic::TUNEX, payload).status, int(ImageRefused));

    const CliFixture::Run run = m_cli->run(QStringList{"history", "--json"} + arguments);
    QVERIFY2(run.status == status, qPrintable(runDescription(run)));
    QStringList shown;
    // A line that isn't a JSON object would add an empty string to the list, so stray text on
    // stdout fails the comparison, also in the cases that expect no output.
    for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts))
        shown.append(QJsonDocument::fromJson(line.toUtf8()).object().value("failure").toString());
    QCOMPARE(shown, failures);
    if (status == NoSuchDevice)
        QVERIFY2(run.err.contains("no update of 99999 is recorded"), qPrintable(run.err));
}

void TestCliHistory::twoProcessesRecordAtOnce()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    m_cli->addHid(CliFixture::analyzer("155054321", ModelMagic::NX65BLE, 1, 7));
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 7)));
    // Each process writes its unit; both record into the one file.
    std::unique_ptr<QProcess> first = m_cli->start({"update", "155012345", "--file", file, "--yes"});
    // Started without waiting for the first, so that both processes can have the database open
    // together.
    std::unique_ptr<QProcess> second = m_cli->start({"update", "155054321", "--file", file, "--yes"});
    const CliFixture::Run one = CliFixture::wait(*first);
    const CliFixture::Run two = CliFixture::wait(*second);
    QVERIFY2(one.status == Success, qPrintable(runDescription(one)));
    QVERIFY2(two.status == Success, qPrintable(runDescription(two)));
    // A process that could not record would still exit with 0 and only warn, so the status alone
    // does not prove that both rows were written.
    QVERIFY2(one.err.isEmpty() && two.err.isEmpty(), qPrintable(one.err + two.err));

    const QList<HistoryRecord> recorded = rows();
    QCOMPARE(recorded.size(), 2);
    QVERIFY(recorded.at(0).id != recorded.at(1).id);
    QStringList serials{recorded.at(0).serial, recorded.at(1).serial};
    // Which process records first is a matter of timing, so the serials are sorted before
    // comparing.
    serials.sort();
    QCOMPARE(serials, QStringList({"12345", "54321"}));
    for (const HistoryRecord& row : recorded)
        QVERIFY(row.finished && row.failure == "None");
}

void TestCliHistory::killedWriteLeavesARowNotFinished()
{
    // The device is simulated inside the test process and reached through its port name, so it
    // outlives the killed program and can be asked afterwards what it received.
    SimBoot::Nx40Device device(SimSerial::Nx40Bootloader::Info::sample(ModelMagic::NX40VORN),
                               SimSerial::kVornAppBaud, "NX-40 VORN");
    // At the line's own pace the write takes seconds.
    device.setPaced(true);
    QVERIFY(device.start());
    const QString file = m_cli->writeFile(
        "image.bin",
        TestImages::makeImage(ModelMagic::NX40VORN, TestImages::randomPayload(48 * 1024, 10)));
    std::unique_ptr<QProcess> process =
        m_cli->start({"update", "--port", device.portName(), "--file", file, "--yes"});
    // The row is there, not finished, while the write goes on.
    QTRY_VERIFY_WITH_TIMEOUT(rows().size() == 1, CliFixture::kRunTimeoutMs);
    QVERIFY(!device.dataFrames().isEmpty() || device.startFrames() == 0);
    ::kill(pid_t(process->processId()), SIGKILL);
    // Waits until the process is really gone, so the checks below see its final state. SIGKILL
    // can't be caught, which leaves the program no chance to complete its row.
    process->waitForFinished();
    // No start request may have reached the device, which shows that the kill came before the
    // update was through.
    QCOMPARE(device.startFrames(), 0);

    const QList<HistoryRecord> recorded = rows();
    QCOMPARE(recorded.size(), 1);
    QVERIFY(!recorded.first().finished);
    // The stage was stored while the write was under way, so the row still tells how far the
    // update got.
    QCOMPARE(recorded.first().stage, QString("Writing"));
    QCOMPARE(recorded.first().model, QString("NX-40 VORN"));
    QCOMPARE(recorded.first().port, device.portName());
    QVERIFY(recorded.first().endedUtc.isNull());
    // An unfinished row counts as failed for the filter. With one JSON object per line, a single
    // newline means a single row.
    const CliFixture::Run failed = m_cli->run({"history", "--failed", "--json"});
    QCOMPARE(failed.out.count('\n'), 1);
}

void TestCliHistory::recordingFailureIsOnlyAWarning()
{
    // A later program's history: this one must not write there.
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    {
        // The block makes db and query go out of scope before removeDatabase(), which Qt requires:
        // a connection still referenced would be reported as in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(historyPath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("CREATE TABLE history_schema (version INTEGER NOT NULL)"));
        // Version 99 is higher than the program knows; the warning expected below quotes it.
        QVERIFY(query.exec("INSERT INTO history_schema VALUES (99)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");

    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    const QByteArray payload = TestImages::randomPayload(2000, 8);
    const CliFixture::Run run = updateAnalyzer("155012345", ModelMagic::NX65BLE, payload);
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    // The device's own log confirms that the image arrived, so the success status isn't judged by
    // the program's word alone.
    QVERIFY(m_cli->devicesLog().contains("start request: image written, " +
                                         CliFixture::imageWritten(payload)));
    QVERIFY2(run.err.contains("the update was not recorded") &&
                 run.err.contains("schema version 99 is newer than this program's"),
             qPrintable(runDescription(run)));
    const CliFixture::Run history = m_cli->run({"history"});
    // For the history command the same database is a failure and not a warning, since there is
    // nothing it could show: status 8 instead of 0.
    QCOMPARE(history.status, 8);
    QVERIFY2(history.err.contains("refused"), qPrintable(runDescription(history)));
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_clihistory.moc"
