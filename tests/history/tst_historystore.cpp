#include "core/historystore.h"

#include <QMutex>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <vector>

namespace {

HistoryRecord sampleRecord(const QString& serial, const QString& station, const QString& started,
                           const QString& failure, bool finished = true)
{
    HistoryRecord record;
    record.id = HistoryRecord::newId();
    record.finished = finished;
    record.startedUtc = HistoryRecord::timeFromText(started);
    record.endedUtc = record.startedUtc.addSecs(12);
    record.station = station;
    record.programVersion = QStringLiteral("9.8.7");
    record.operatorName = QStringLiteral("ana");
    record.model = QStringLiteral("NX-65 ORBIT");
    record.usbSerial = QStringLiteral("1550") + serial;
    record.serial = serial;
    record.port = QStringLiteral("/dev/hidraw0");
    record.kind = QStringLiteral("HID");
    record.revision = QStringLiteral("3");
    record.versionBefore = QStringLiteral("1.7");
    record.imageSource = QStringLiteral("/images/a,\"b\".bin");
    record.imageSize = 5512;
    record.imageMagic = QStringLiteral("0x000000a5");
    record.imageCrc = QStringLiteral("0x1234abcd");
    record.imageVersion = QStringLiteral("1.9");
    record.deviceState = QStringLiteral("Updated");
    record.failure = failure;
    record.message = QStringLiteral("Line one\nline two");
    record.stage = QStringLiteral("Writing");
    record.bytesWritten = 5000;
    record.durationMs = 12000;
    return record;
}

// A database as a program with schema 1 left it: no came_back column.
bool makeSchemaOne(const QString& path, int version, const HistoryRecord& row)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "schema-one");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        ok = ok && query.exec("CREATE TABLE history_schema (version INTEGER NOT NULL)");
        ok = ok && query.exec(QString("INSERT INTO history_schema VALUES (%1)").arg(version));
        ok = ok && query.exec(
                       "CREATE TABLE history (id TEXT PRIMARY KEY, finished INTEGER NOT NULL, "
                       "started_utc TEXT NOT NULL, ended_utc TEXT, station TEXT, "
                       "program_version TEXT, operator TEXT, model TEXT, usb_serial TEXT, "
                       "serial TEXT, port TEXT, kind TEXT, revision TEXT, version_before TEXT, "
                       "image_source TEXT, image_size BIGINT, image_magic TEXT, image_crc TEXT, "
                       "image_version TEXT, device_state TEXT, failure TEXT, message TEXT, "
                       "stage TEXT, bytes_written BIGINT, duration_ms BIGINT)");
        query.prepare("INSERT INTO history (id, finished, started_utc, serial, failure) "
                      "VALUES (?, 1, ?, ?, ?)");
        query.addBindValue(row.id);
        query.addBindValue(HistoryRecord::timeText(row.startedUtc));
        query.addBindValue(row.serial);
        query.addBindValue(row.failure);
        ok = ok && query.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase("schema-one");
    return ok;
}

int rowCount(const QString& path)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query("SELECT COUNT(*) FROM history", db);
            if (query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("count");
    return count;
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT
private slots:
    void rowStartedThenCompletedIsOneRow();
    void lateStartRowDoesNotUndoTheEnd();
    void localFileIsInWriteAheadLogMode();
    void writersOpeningANewFileAtOnce();
    void filters_data();
    void filters();
    void queueForSharedKeepsRowsSavedAgain();
    void olderSchemaIsUpgradedInPlace();
    void newerSchemaIsRefused();
    void sharedUrl_data();
    void sharedUrl();

private:
    QTemporaryDir m_dir;
};

void TestHistoryStore::rowStartedThenCompletedIsOneRow()
{
    const QString path = m_dir.filePath("started/history.sqlite");
    QString error;
    const std::unique_ptr<HistoryStore> store = HistoryStore::openLocal(path, &error);
    QVERIFY2(store, qPrintable(error));
    HistoryRecord record = sampleRecord("12345", "bench-1", "2026-03-04T05:06:07.890Z", "None", false);
    QVERIFY2(store->save(record, false, &error), qPrintable(error));
    record.finished = true;
    record.cameBack = true;
    QVERIFY2(store->save(record, false, &error), qPrintable(error));

    const QList<HistoryRecord> rows = store->list({}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 1);
    // Every field comes back as it went in.
    QCOMPARE(rows.first().fieldValues(), record.fieldValues());
}

// Two processes send one station's queue: the row's first form may arrive
// after its last.
void TestHistoryStore::lateStartRowDoesNotUndoTheEnd()
{
    QString error;
    const std::unique_ptr<HistoryStore> store =
        HistoryStore::openLocal(m_dir.filePath("late.sqlite"), &error);
    QVERIFY2(store, qPrintable(error));
    HistoryRecord started = sampleRecord("1", "bench-1", "2026-01-01T10:00:00.000Z", "None", false);
    started.bytesWritten = 0;
    HistoryRecord ended = started;
    ended.finished = true;
    ended.bytesWritten = 5000;
    QVERIFY(store->saveAll({ended}, &error));
    QVERIFY(store->saveAll({started}, &error));
    const QList<HistoryRecord> rows = store->list({}, &error);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().fieldValues(), ended.fieldValues());
}

// Several writers (the jobs of `update --all`, the wizard and a tool) open
// a history file that does not exist yet at the same moment: each opens it
// and saves its row, none is told the file is locked.
void TestHistoryStore::writersOpeningANewFileAtOnce()
{
    constexpr int kWriters = 6;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        const QString path = m_dir.filePath(QStringLiteral("at-once-%1/history.sqlite").arg(round));
        QSemaphore ready;
        QSemaphore go;
        QStringList errors;
        QMutex errorsLock;
        std::vector<std::unique_ptr<QThread>> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back(QThread::create([&, w] {
                ready.release();
                go.acquire();
                QString error;
                std::unique_ptr<HistoryStore> store = HistoryStore::openLocal(path, &error);
                if (store) {
                    const HistoryRecord record =
                        sampleRecord(QString::number(10000 + w), "bench-1",
                                     "2026-03-04T05:06:07.890Z", "None", true);
                    if (store->save(record, false, &error))
                        error.clear();
                }
                if (!error.isEmpty()) {
                    QMutexLocker lock(&errorsLock);
                    errors.append(error);
                }
            }));
            writers.back()->start();
        }
        ready.acquire(kWriters);
        go.release(kWriters);
        for (auto& writer : writers)
            QVERIFY(writer->wait(30000));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rowCount(path), kWriters);
    }
}

void TestHistoryStore::localFileIsInWriteAheadLogMode()
{
    const QString path = m_dir.filePath("wal.sqlite");
    QString error;
    QVERIFY2(HistoryStore::openLocal(path, &error), qPrintable(error));
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "wal");
    db.setDatabaseName(path);
    QVERIFY(db.open());
    {
        QSqlQuery query("PRAGMA journal_mode", db);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QString("wal"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("wal");
}

void TestHistoryStore::filters_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("failedOnly");
    // The rows' serials, newest first.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("everything, newest first") << "" << "" << "" << false
                                              << QStringList{"3", "2", "1", "1"};
    QTest::newRow("short serial") << "1" << "" << "" << false << QStringList{"1", "1"};
    QTest::newRow("USB serial") << "15502" << "" << "" << false << QStringList{"2"};
    QTest::newRow("since") << "" << "2026-02-01T00:00:00.000Z" << "" << false
                           << QStringList{"3", "2"};
    QTest::newRow("station") << "" << "" << "bench-2" << false << QStringList{"3"};
    // A failure, and a row that never finished.
    QTest::newRow("failed") << "" << "" << "" << true << QStringList{"2", "1"};
    QTest::newRow("no match") << "9" << "" << "" << false << QStringList{};
}

void TestHistoryStore::filters()
{
    QFETCH(QString, serial);
    QFETCH(QString, since);
    QFETCH(QString, station);
    QFETCH(bool, failedOnly);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QString error;
    const std::unique_ptr<HistoryStore> store =
        HistoryStore::openLocal(dir.filePath("history.sqlite"), &error);
    QVERIFY2(store, qPrintable(error));
    const QList<HistoryRecord> rows = {
        sampleRecord("1", "bench-1", "2026-01-01T10:00:00.000Z", "None"),
        sampleRecord("1", "bench-1", "2026-01-02T10:00:00.000Z", "None", false),
        sampleRecord("2", "bench-1", "2026-02-01T10:00:00.000Z", "WriteFailed"),
        sampleRecord("3", "bench-2", "2026-03-01T10:00:00.000Z", "None"),
    };
    QVERIFY2(store->saveAll(rows, &error), qPrintable(error));

    HistoryStore::Filter filter;
    filter.serial = serial;
    filter.since = HistoryRecord::timeFromText(since);
    filter.station = station;
    filter.failedOnly = failedOnly;
    QStringList serials;
    for (const HistoryRecord& row : store->list(filter, &error))
        serials.append(row.serial);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(serials, expected);
}

void TestHistoryStore::queueForSharedKeepsRowsSavedAgain()
{
    QString error;
    const std::unique_ptr<HistoryStore> store =
        HistoryStore::openLocal(m_dir.filePath("queue.sqlite"), &error);
    QVERIFY2(store, qPrintable(error));
    HistoryRecord kept = sampleRecord("1", "bench-1", "2026-01-01T10:00:00.000Z", "None");
    const HistoryRecord other = sampleRecord("2", "bench-1", "2026-01-02T10:00:00.000Z", "None");
    QVERIFY(store->save(kept, true, &error));
    QVERIFY(store->save(other, true, &error));
    QVERIFY(store->save(sampleRecord("3", "bench-1", "2026-01-03T10:00:00.000Z", "None"), false,
                        &error));

    const QList<HistoryStore::Pending> pending = store->pendingForShared(&error);
    QCOMPARE(pending.size(), 2);
    // Completed while the first form was on its way: the new form is owed.
    kept.message = QStringLiteral("completed");
    QVERIFY(store->save(kept, true, &error));
    QVERIFY2(store->markSent(pending, &error), qPrintable(error));

    const QList<HistoryStore::Pending> left = store->pendingForShared(&error);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().record.id, kept.id);
    QCOMPARE(left.first().record.message, QString("completed"));
}

void TestHistoryStore::olderSchemaIsUpgradedInPlace()
{
    const QString path = m_dir.filePath("old.sqlite");
    const HistoryRecord old = sampleRecord("7", "bench-1", "2025-01-01T10:00:00.000Z", "None");
    QVERIFY(makeSchemaOne(path, 1, old));
    QString error;
    const std::unique_ptr<HistoryStore> store = HistoryStore::openLocal(path, &error);
    QVERIFY2(store, qPrintable(error));
    HistoryRecord fresh = sampleRecord("8", "bench-1", "2026-01-01T10:00:00.000Z", "None");
    fresh.cameBack = false;
    QVERIFY2(store->save(fresh, false, &error), qPrintable(error));

    const QList<HistoryRecord> rows = store->list({}, &error);
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.at(0).cameBack.has_value() && !*rows.at(0).cameBack);
    QCOMPARE(rows.at(1).id, old.id);
    QVERIFY(!rows.at(1).cameBack.has_value());
}

void TestHistoryStore::newerSchemaIsRefused()
{
    const QString path = m_dir.filePath("newer.sqlite");
    QVERIFY(makeSchemaOne(path, HistoryStore::kSchemaVersion + 1,
                          sampleRecord("7", "bench-1", "2025-01-01T10:00:00.000Z", "None")));
    QString error;
    QVERIFY(!HistoryStore::openLocal(path, &error));
    QVERIFY2(error.contains(path) && error.contains("newer than this program"), qPrintable(error));
    QCOMPARE(rowCount(path), 1);
}

void TestHistoryStore::sharedUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown");

    QTest::newRow("host and database") << "postgresql://line@db.example/fermlink" << true
                                       << "db.example" << 5432 << "" << "postgresql://line@db.example/fermlink";
    QTest::newRow("password never shown")
        << "postgresql://line:s%40cret@db.example:6543/fermlink" << true << "db.example" << 6543
        << "s@cret" << "postgresql://line@db.example:6543/fermlink";
    QTest::newRow("socket folder") << "postgresql://line@localhost:5999/fermlink?host=/run/pg"
                                   << true << "/run/pg" << 5999 << ""
                                   << "postgresql://line@localhost:5999/fermlink?host=/run/pg";
    QTest::newRow("no user") << "postgresql://db.example/fermlink" << false << "" << 0 << "" << "";
    QTest::newRow("no database") << "postgresql://line@db.example/" << false << "" << 0 << "" << "";
    QTest::newRow("other scheme") << "mysql://line@db.example/fermlink" << false << "" << 0 << ""
                                  << "";
}

void TestHistoryStore::sharedUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QString error;
    const std::optional<HistoryPlace::SharedDatabase> shared = HistoryPlace::parseSharedUrl(url, &error);
    QCOMPARE(shared.has_value(), valid);
    if (!valid) {
        QVERIFY(error.contains("postgresql://user@host[:port]/database"));
        return;
    }
    QTEST(shared->host, "host");
    QTEST(shared->port, "port");
    QTEST(shared->password, "password");
    QTEST(shared->displayText, "shown");
    QCOMPARE(shared->database, QString("fermlink"));
    QCOMPARE(shared->user, QString("line"));
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
