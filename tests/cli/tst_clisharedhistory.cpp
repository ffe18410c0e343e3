/*
 * Checks that update attempts recorded on a station also reach a shared PostgreSQL database, and
 * that trouble with that database never fails the update. Each case starts its own server and a
 * fixture with two analyzers, runs the tool, then compares the station's SQLite history with the
 * rows on the server. When the server is down, refuses the password, is locked or has a newer
 * schema, the row must remain on the station. After an outage or a lock, a later history command
 * must deliver it.
 */
#include "clifixture.h"
#include "core/firmwareimage.h"
#include "core/historystore.h"
#include "pgserver.h"
#include "testimages.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

QString runDescription(const CliFixture::Run& run)
{
    // Output and errors are filled in by one arg() call, so percent signs printed by the tool are
    // not taken for places to fill.
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3").arg(run.status).arg(run.out, run.err);
}

} // namespace

// The history of a line of stations in one PostgreSQL database, a real
// server started for each case.
class TestCliSharedHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rowsArriveOnTheServer_data();
    void rowsArriveOnTheServer();
    void serverAwayThenBack();
    void wrongPassword();
    void lockedTableOnTheServer();
    void newerSchemaOnTheServer();

private:
    QList<HistoryRecord> localRows() const;
    QList<HistoryRecord> serverRows() const;
    CliFixture::Run update(const QStringList& extra = {});

    // Declared before the fixture and so destroyed after it, the same order that cleanup()
    // follows.
    std::unique_ptr<PgServer> m_server;
    std::unique_ptr<CliFixture> m_cli;
};

void TestCliSharedHistory::init()
{
    m_server = std::make_unique<PgServer>();
    // A failed check in init() keeps Qt Test from running the case, so the tests can rely on a
    // running server.
    QVERIFY2(m_server->setUp(), qPrintable(m_server->errorString()));
    m_cli = std::make_unique<CliFixture>();
    m_cli->setSetting("station", "line-2");
    // Two analyzers let --all produce two rows, and let a case make a second attempt on a unit
    // that has not been updated yet.
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    m_cli->addHid(CliFixture::analyzer("155054321", ModelMagic::NX65BLE, 1, 6));
}

void TestCliSharedHistory::cleanup()
{
    m_cli.reset();
    m_server.reset();
}

// Opens the same SQLite file the tool wrote, so call it between runs. A store that cannot be
// opened gives an empty list, which the callers notice as a wrong row count.
QList<HistoryRecord> TestCliSharedHistory::localRows() const
{
    QString error;
    const std::unique_ptr<HistoryStore> store =
        HistoryStore::openLocal(m_cli->path("data/Korvelant/history.sqlite"), &error);
    return store ? store->list({}, &error) : QList<HistoryRecord>{};
}

// Connects with the right password whatever the tool was given, and needs the server to be
// running. A failed connection is logged and gives an empty list, so look for the warning when a
// count is unexpectedly 0.
QList<HistoryRecord> TestCliSharedHistory::serverRows() const
{
    QString error;
    HistoryPlace::SharedDatabase shared =
        *HistoryPlace::parseSharedUrl(m_server->url(m_server->password()), &error);
    const std::unique_ptr<HistoryStore> store = HistoryStore::openShared(shared, &error);
    if (!store)
        qWarning() << error;
    return store ? store->list({}, &error) : QList<HistoryRecord>{};
}

// Updates from a local image file, so no firmware service is needed. The extra arguments pick the
// units, by serial number or with --all, and may add options such as --history.
CliFixture::Run TestCliSharedHistory::update(const QStringList& extra)
{
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 3)));
    return m_cli->run(QStringList{"update", "--file", file, "--yes"} + extra);
}

void TestCliSharedHistory::rowsArriveOnTheServer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("extra");
    // The number of rows expected in each store: one for each unit updated.
    QTest::addColumn<int>("units");
    // The password from the environment or in the URL, the address in
    // sets.ini or on the command line.
    QTest::newRow("update, sets.ini, PGPASSWORD") << "setting" << QStringList{"155012345"} << 1;
    QTest::newRow("--all, --history with password") << "option" << QStringList{"--all"} << 2;
}

void TestCliSharedHistory::rowsArriveOnTheServer()
{
    QFETCH(QString, how);
    QFETCH(QStringList, extra);
    QFETCH(int, units);
    if (how == "setting") {
        // This URL holds no password, so the connection depends on PGPASSWORD alone; the other
        // branch puts the password in the URL and leaves the environment unset.
        m_cli->setSetting("history", m_server->url());
        m_cli->setEnvironment("PGPASSWORD", m_server->password());
    } else {
        extra += QStringList{"--history", m_server->url(m_server->password())};
    }
    const CliFixture::Run run = update(extra);
    // A row that could not be sent is reported on stderr while the status stays 0, so the status
    // alone would not show that it arrived.
    QVERIFY2(run.status == 0 && run.err.isEmpty(), qPrintable(runDescription(run)));
    QVERIFY(!(run.out + run.err).contains(m_server->password()));

    // On the server once the command has ended, exactly as on the station.
    const QList<HistoryRecord> local = localRows();
    const QList<HistoryRecord> remote = serverRows();
    // Both sizes are checked before the loop because at() must not be given an index past the end.
    // Rows are then compared by position, so both stores have to list them in the same order.
    QCOMPARE(local.size(), units);
    QCOMPARE(remote.size(), units);
    for (int i = 0; i < units; ++i) {
        QCOMPARE(remote.at(i).fieldValues(), local.at(i).fieldValues());
        QVERIFY(remote.at(i).finished);
        QCOMPARE(remote.at(i).station, QString("line-2"));
        QCOMPARE(remote.at(i).failure, QString("None"));
    }
    // Nothing left to send.
    QString error;
    const auto store = HistoryStore::openLocal(m_cli->path("data/Korvelant/history.sqlite"), &error);
    // Rows may be on the server and still be marked as owed, which would send them again; this
    // asks the station's own store.
    QVERIFY(store && store->pendingForShared(&error).isEmpty());
}

void TestCliSharedHistory::serverAwayThenBack()
{
    m_cli->setSetting("history", m_server->url());
    m_cli->setEnvironment("PGPASSWORD", m_server->password());
    // The server is stopped before the tool first connects, so the row can exist only on the
    // station until start() below.
    QVERIFY2(m_server->stop(), qPrintable(m_server->errorString()));

    const CliFixture::Run away = update({"155012345"});
    QVERIFY2(away.status == 0, qPrintable(runDescription(away)));
    QVERIFY2(away.err.contains("kept on this station and sent later"), qPrintable(away.err));
    QCOMPARE(localRows().size(), 1);

    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // The history command sends what is owed before it lists the server's rows.
    const CliFixture::Run listed = m_cli->run({"history", "--json"});
    QVERIFY2(listed.status == 0 && listed.err.isEmpty(), qPrintable(runDescription(listed)));
    QCOMPARE(listed.out.count('\n'), 1);
    // Read after the history command and before any other update, so that command alone can have
    // delivered the row.
    QCOMPARE(serverRows().size(), 1);

    // The next attempt sends its own row; the first is not sent again.
    const CliFixture::Run next = update({"155054321"});
    QVERIFY2(next.status == 0 && next.err.isEmpty(), qPrintable(runDescription(next)));
    const QList<HistoryRecord> remote = serverRows();
    QCOMPARE(remote.size(), 2);
    // Two rows with two different ids: the first attempt was not stored a second time beside the
    // new one.
    QCOMPARE(m_server->column("SELECT COUNT(DISTINCT id) FROM history"), QStringList{"2"});
    const QList<HistoryRecord> local = localRows();
    for (int i = 0; i < 2; ++i)
        QCOMPARE(remote.at(i).fieldValues(), local.at(i).fieldValues());
}

void TestCliSharedHistory::wrongPassword()
{
    // Built from the real password, so it is certain to differ from it.
    const QString wrong = "not-" + m_server->password();
    m_cli->setSetting("history", m_server->url(wrong));
    const CliFixture::Run run = update({"155012345"});
    // The update itself goes on; the row stays on the station.
    QVERIFY2(run.status == 0, qPrintable(runDescription(run)));
    // This is PostgreSQL's own wording, so the server's reason has to come through to the user.
    QVERIFY2(run.err.contains("password authentication failed"), qPrintable(run.err));
    QVERIFY(!run.err.contains(wrong));
    QVERIFY(!run.out.contains(wrong));
    QCOMPARE(localRows().size(), 1);
    // The refused login must leave no table behind. Values come back as strings, hence "0" and not
    // a number.
    QCOMPARE(m_server->column("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'history'"),
             QStringList{"0"});
    // The tool's log file holds no password either.
    for (const QString& log : m_cli->runLogs())
        QVERIFY(!log.contains(wrong));
}

void TestCliSharedHistory::lockedTableOnTheServer()
{
    m_cli->setSetting("history", m_server->url(m_server->password()));
    // This first update creates the history table; LOCK TABLE below would fail without it.
    const CliFixture::Run first = update({"155012345"});
    QVERIFY2(first.status == 0 && first.err.isEmpty(), qPrintable(runDescription(first)));

    // Another session (a long report, a migration) holds the table: a
    // station's row waits a bounded time, then stays on the station.
    const QString holder = "history-lock-holder";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", holder);
        db.setHostName(m_server->socketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(PgServer::kDatabase);
        db.setUserName(PgServer::kRole);
        db.setPassword(m_server->password());
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        // PostgreSQL holds a table lock until its transaction ends, so the lock needs an open
        // transaction to outlast its own statement.
        QVERIFY(db.transaction());
        QSqlQuery lock(db);
        // ACCESS EXCLUSIVE conflicts with every other lock mode, so even a plain SELECT from
        // another session has to wait.
        QVERIFY2(lock.exec("LOCK TABLE history IN ACCESS EXCLUSIVE MODE"),
                 qPrintable(lock.lastError().text()));

        const CliFixture::Run held = update({"155054321"});
        QVERIFY2(held.finished, "the tool waited for the locked table without bound");
        QVERIFY2(held.status == 0, qPrintable(runDescription(held)));
        QVERIFY2(held.err.contains("kept on this station and sent later"), qPrintable(held.err));
        // Gives the table free again; until then serverRows() below would wait on the lock as
        // well.
        db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(holder);
    QCOMPARE(localRows().size(), 2);
    // Still one row: the held attempt did not slip in after the lock was released. The history
    // command that follows has to bring it to two.
    QCOMPARE(serverRows().size(), 1);
    // Sent once the table is free again.
    const CliFixture::Run listed = m_cli->run({"history", "--json"});
    QVERIFY2(listed.status == 0, qPrintable(runDescription(listed)));
    QCOMPARE(serverRows().size(), 2);
}

void TestCliSharedHistory::newerSchemaOnTheServer()
{
    // Planted before the tool first connects, so the tool finds a database that already claims
    // version 99.
    QVERIFY2(m_server->execute({"CREATE TABLE history_schema (version INTEGER NOT NULL)",
                                "INSERT INTO history_schema VALUES (99)"}),
             qPrintable(m_server->errorString()));
    m_cli->setSetting("history", m_server->url(m_server->password()));
    const CliFixture::Run run = update({"155012345"});
    QVERIFY2(run.status == 0, qPrintable(runDescription(run)));
    QVERIFY2(run.err.contains("schema version 99 is newer than this program's"), qPrintable(run.err));
    QCOMPARE(localRows().size(), 1);
    // The tool must turn away before creating anything: a history table here would mean it had
    // changed a database with a newer layout.
    QCOMPARE(m_server->column("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'history'"),
             QStringList{"0"});
}

QTEST_GUILESS_MAIN(TestCliSharedHistory)
#include "tst_clisharedhistory.moc"
