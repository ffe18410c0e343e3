/*
 * Stores history records in SQLite or PostgreSQL through Qt SQL, sharing the row statements
 * between both. A factory registers a named connection, opens it and brings the schema up to date
 * before the store is handed out; later calls look the connection up by name. Rows are written by
 * upsert() inside inTransaction(), with SQL built from the record's field names. In SQLite a
 * second table queues row ids with a revision count, which ties save(), pendingForShared() and
 * markSent() together. Functions set *error on failure but do not clear it on success, so a caller
 * that tests the text must start with an empty one.
 */
#include "historystore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QUuid>
#include <QVariant>

namespace {

const QStringList& columns()
{
    return HistoryRecord::fieldNames();
}

// A record's values as the databases take them: texts never NULL (a filter
// need not tell '' from NULL), flags as integers, came_back NULL when unknown.
QList<QVariant> valuesOf(const HistoryRecord& record)
{
    QList<QVariant> values = record.fieldValues();
    for (QVariant& value : values) {
        // A null QString would be bound as NULL, so it is swapped for an empty text that is not
        // null.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            value = QString(QLatin1String(""));
        else if (value.typeId() == QMetaType::Bool)
            value = int(value.toBool());
        else if (!value.isValid())
            value = QVariant(QMetaType::fromType<int>());
    }
    return values;
}

// Reads by column name, not by position: "SELECT *" returns the table's own column order, and
// pendingForShared() adds a further column to the row.
HistoryRecord recordFrom(const QSqlQuery& query)
{
    const auto at = [&query](const char* column) { return query.value(QLatin1String(column)); };
    HistoryRecord record;
    record.id = at("id").toString();
    record.finished = at("finished").toInt() != 0;
    record.startedUtc = HistoryRecord::timeFromText(at("started_utc").toString());
    record.endedUtc = HistoryRecord::timeFromText(at("ended_utc").toString());
    record.station = at("station").toString();
    record.programVersion = at("program_version").toString();
    record.operatorName = at("operator").toString();
    record.model = at("model").toString();
    record.usbSerial = at("usb_serial").toString();
    record.serial = at("serial").toString();
    record.port = at("port").toString();
    record.kind = at("kind").toString();
    record.revision = at("revision").toString();
    record.versionBefore = at("version_before").toString();
    record.imageSource = at("image_source").toString();
    record.imageSize = at("image_size").toLongLong();
    record.imageMagic = at("image_magic").toString();
    record.imageCrc = at("image_crc").toString();
    record.imageVersion = at("image_version").toString();
    record.deviceState = at("device_state").toString();
    record.failure = at("failure").toString();
    record.message = at("message").toString();
    record.stage = at("stage").toString();
    record.bytesWritten = at("bytes_written").toLongLong();
    record.durationMs = at("duration_ms").toLongLong();
    const QVariant cameBack = at("came_back");
    // NULL must leave the optional empty; toInt() alone would turn "unknown" into 0 and so into
    // "did not come back".
    if (!cameBack.isNull())
        record.cameBack = cameBack.toInt() != 0;
    return record;
}

// Each schema version's step from the one before; a new database takes them
// all in order, so that a fresh and an upgraded one are alike.
QStringList upgradeStep(int toVersion)
{
    switch (toVersion) {
    // Databases already at version 1 never run this step again, so a new column needs a step of
    // its own, as well as its entries in the record's field lists.
    case 1:
        return {QStringLiteral(
                    "CREATE TABLE history (id TEXT PRIMARY KEY, finished INTEGER NOT NULL, "
                    "started_utc TEXT NOT NULL, ended_utc TEXT, station TEXT, program_version TEXT, "
                    "operator TEXT, model TEXT, usb_serial TEXT, serial TEXT, port TEXT, kind TEXT, "
                    "revision TEXT, version_before TEXT, image_source TEXT, image_size BIGINT, "
                    "image_magic TEXT, image_crc TEXT, image_version TEXT, device_state TEXT, "
                    "failure TEXT, message TEXT, stage TEXT, bytes_written BIGINT, "
                    "duration_ms BIGINT)"),
                QStringLiteral("CREATE INDEX history_serial ON history (serial)"),
                QStringLiteral("CREATE INDEX history_started ON history (started_utc)")};
    // Rows stored under version 1 get NULL in the new column, which recordFrom() reads as unknown.
    case 2:
        // Whether the unit came back after its restart.
        return {QStringLiteral("ALTER TABLE history ADD COLUMN came_back INTEGER")};
    default:
        break;
    }
    // An empty list counts as a step with nothing to do, and the new version number is still
    // stored. Raising kSchemaVersion therefore needs a matching case above.
    return {};
}

} // namespace

HistoryStore::HistoryStore(Engine engine, const QString& connectionName, const QString& where)
    : m_engine(engine), m_connectionName(connectionName), m_where(where)
{
}

HistoryStore::~HistoryStore()
{
    {
        // The inner block ends this handle's life before removeDatabase(), since Qt expects no
        // QSqlDatabase object to be using a connection when it is removed. The false argument
        // keeps the lookup from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<HistoryStore> HistoryStore::openLocal(const QString& path, QString* error)
{
    // Qt keeps connections in one list per process, and adding a name twice replaces the first
    // connection. The UUID lets several stores for the same file exist side by side.
    const QString name = QStringLiteral("history-local-") + QUuid::createUuid().toString();
    std::unique_ptr<HistoryStore> store(
        new HistoryStore(Engine::SQLite, name, QDir::toNativeSeparators(path)));
    // Declared after the store on purpose: on an early return the locals are destroyed in reverse
    // order, so this handle is gone before the store's destructor removes the connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // SQLite creates a missing file but not the folder it belongs in.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = store->failedText(tr("cannot open"), tr("its folder cannot be made"));
        return nullptr;
    }
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLocalBusyTimeoutMs));
    if (!store->open(error))
        return nullptr;
    return store;
}

std::unique_ptr<HistoryStore> HistoryStore::openShared(const HistoryPlace::SharedDatabase& shared,
                                                       QString* error)
{
    const QString name = QStringLiteral("history-shared-") + QUuid::createUuid().toString();
    std::unique_ptr<HistoryStore> store(
        new HistoryStore(Engine::PostgreSQL, name, shared.displayText));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(shared.host);
    db.setPort(shared.port);
    db.setDatabaseName(shared.database);
    db.setUserName(shared.user);
    // Empty: the client library looks in PGPASSWORD and ~/.pgpass itself.
    db.setPassword(shared.password);
    // The two options use different units: connect_timeout takes seconds, tcp_user_timeout
    // milliseconds. Both must be set before the connection is opened.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;tcp_user_timeout=%2")
                             .arg(kConnectTimeoutSeconds)
                             .arg(kStatementTimeoutMs));
    if (!store->open(error))
        return nullptr;
    return store;
}

QString HistoryStore::failedText(const QString& what, const QString& reason) const
{
    // One arg() call with three texts fills all places in a single pass, so a "%1" inside a path
    // or a driver's message is not taken for a placeholder. simplified() folds a message of
    // several lines into one.
    return tr("history database %1: %2: %3").arg(m_where, what, reason.simplified());
}

bool HistoryStore::open(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isValid()) {
        *error = failedText(tr("cannot open"), tr("the Qt SQL driver is missing"));
        return false;
    }
    if (!db.open()) {
        *error = failedText(tr("cannot open"), db.lastError().text());
        return false;
    }
    // The server's notices ("already exists, skipping") would reach the
    // console through the client library.
    if (m_engine == Engine::PostgreSQL &&
        (!execute(QStringLiteral("SET client_min_messages TO warning"), error) ||
         !execute(QStringLiteral("SET statement_timeout TO %1").arg(kStatementTimeoutMs), error)))
        return false;
    return setUpSchema(error);
}

// Runs a statement without bound values. On failure its first three words name it in the message:
// "CREATE TABLE IF NOT EXISTS ..." is reported as "CREATE TABLE IF".
bool HistoryStore::execute(const QString& statement, QString* error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (query.exec(statement))
        return true;
    *error = failedText(statement.section(QLatin1Char(' '), 0, 2), query.lastError().text());
    return false;
}

bool HistoryStore::setWriteAheadLog(QString* error)
{
    // Switching the mode takes the file's exclusive lock from a shared one.
    // SQLite answers "busy" at once, without its busy wait, to one of two
    // connections doing that together (the jobs of one run, or two programs,
    // opening a new file): that one tries again for as long as it would wait
    // for any other lock.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return true;
        const QString code = query.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String(kSqliteBusy) || code == QLatin1String(kSqliteLocked);
        // The time is checked after an attempt, so at least one is made. With pauses of 20 ms, at
        // most about 500 attempts fit into the 10000 ms. Other errors end the loop at once, as
        // waiting would not cure them.
        if (!busy || waited.elapsed() >= kLocalBusyTimeoutMs) {
            *error = failedText(QStringLiteral("PRAGMA journal_mode=WAL"), query.lastError().text());
            return false;
        }
        QThread::msleep(kBusyRetryMs);
    }
}

// Creates or upgrades the tables in one transaction, from reading the version to storing the new
// one. A failure on the way leaves the old schema with its old version, and the next open starts
// from there again.
bool HistoryStore::setUpSchema(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (m_engine == Engine::SQLite) {
        // Readers go on while one process writes; set before any transaction.
        if (!setWriteAheadLog(error))
            return false;
        // The write lock at once: two processes creating the file wait for
        // each other instead of one failing on its upgrade.
        if (!execute(QStringLiteral("BEGIN IMMEDIATE"), error))
            return false;
    } else {
        if (!db.transaction()) {
            *error = failedText(tr("cannot begin"), db.lastError().text());
            return false;
        }
        // Stations that start together set up the schema one after another.
        if (!execute(QStringLiteral("SELECT pg_advisory_xact_lock(7306240)"), error)) {
            db.rollback();
            return false;
        }
    }
    // Ends the transaction the way it was begun: by a plain statement for SQLite, where BEGIN
    // IMMEDIATE bypassed db.transaction(), and through the driver for PostgreSQL. It returns false
    // so that callers can return its result directly.
    const auto rollback = [this, &db] {
        if (m_engine == Engine::SQLite)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        else
            db.rollback();
        return false;
    };

    if (!execute(QStringLiteral("CREATE TABLE IF NOT EXISTS history_schema (version INTEGER NOT NULL)"),
                 error))
        return rollback();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT version FROM history_schema"))) {
        *error = failedText(tr("cannot read the schema version"), query.lastError().text());
        return rollback();
    }
    // A missing row counts as version 0. A new database thus runs steps 1 and 2 and inserts its
    // version, one at version 1 runs step 2 and updates the row, and one at version 2 does
    // neither.
    const bool hasVersion = query.next();
    const int version = hasVersion ? query.value(0).toInt() : 0;
    // Ends the read, so that no open result is left on the connection while the schema changes and
    // the transaction closes.
    query.finish();
    // Must come before the upgrade and the version update, or a newer schema would be stamped with
    // a lower number. The rollback also undoes the CREATE TABLE above.
    if (version > kSchemaVersion) {
        *error = failedText(tr("refused"),
                            tr("its schema version %1 is newer than this program's %2; nothing is "
                               "written there (a newer program made it)")
                                .arg(version)
                                .arg(kSchemaVersion));
        return rollback();
    }
    if (version < kSchemaVersion && !upgradeFrom(version, error))
        return rollback();
    const QString setVersion =
        hasVersion ? QStringLiteral("UPDATE history_schema SET version = %1").arg(kSchemaVersion)
                   : QStringLiteral("INSERT INTO history_schema (version) VALUES (%1)")
                         .arg(kSchemaVersion);
    if (version != kSchemaVersion && !execute(setVersion, error))
        return rollback();
    // The queue of rows for a shared database is the station's own business.
    if (m_engine == Engine::SQLite &&
        !execute(QStringLiteral("CREATE TABLE IF NOT EXISTS history_outbox "
                                "(id TEXT PRIMARY KEY, revision INTEGER NOT NULL)"),
                 error))
        return rollback();
    const bool committed = m_engine == Engine::SQLite ? execute(QStringLiteral("COMMIT"), error)
                                                      : db.commit();
    // execute() has already set *error for SQLite; the driver's commit needs its error read here,
    // before the rollback can replace it.
    if (!committed) {
        if (m_engine == Engine::PostgreSQL)
            *error = failedText(tr("cannot commit"), db.lastError().text());
        return rollback();
    }
    return true;
}

// Runs the steps after the given version in order: from 0 these are 1 and 2, from 1 only 2. Both
// the surrounding transaction and the stored version number are setUpSchema()'s part.
bool HistoryStore::upgradeFrom(int version, QString* error)
{
    for (int step = version + 1; step <= kSchemaVersion; ++step) {
        for (const QString& statement : upgradeStep(step)) {
            if (!execute(statement, error))
                return false;
        }
    }
    return true;
}

bool HistoryStore::upsert(const HistoryRecord& record, QString* error)
{
    QStringList placeholders;
    QStringList updates;
    // The column "station" gives the placeholder ":station" and the update "station =
    // excluded.station", where excluded is the row offered for insertion. The id is the conflict
    // key and stays as it is.
    for (const QString& column : columns()) {
        placeholders.append(QLatin1Char(':') + column);
        if (column != QLatin1String("id"))
            updates.append(column + QStringLiteral(" = excluded.") + column);
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // A row only moves on: the form "not finished" never replaces the
    // finished one, whichever of two processes sending the queue is late.
    query.prepare(QStringLiteral("INSERT INTO history (%1) VALUES (%2) ON CONFLICT (id) DO UPDATE "
                                 "SET %3 WHERE history.finished <= excluded.finished")
                      .arg(columns().join(QStringLiteral(", ")),
                           placeholders.join(QStringLiteral(", ")),
                           updates.join(QStringLiteral(", "))));
    const QList<QVariant> values = valuesOf(record);
    // Pairs by index: placeholders follow fieldNames() and values follow fieldValues(), so both
    // lists need the same length and order.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(placeholders.at(i), values.at(i));
    // A row held back by the WHERE clause is no error. With 1 stored and 0 offered, 1 <= 0 is
    // false, nothing changes and the call still succeeds. Equal flags do replace the row, so a
    // finished one can be written again.
    if (query.exec())
        return true;
    *error = failedText(tr("cannot write the row"), query.lastError().text());
    return false;
}

// The work must use this store's connection, or its statements fall outside the transaction, and
// it must not call another method that begins one.
bool HistoryStore::inTransaction(QString* error, const std::function<bool()>& work)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction()) {
        *error = failedText(tr("cannot begin"), db.lastError().text());
        return false;
    }
    if (!work()) {
        db.rollback();
        return false;
    }
    if (db.commit())
        return true;
    *error = failedText(tr("cannot commit"), db.lastError().text());
    // Leaves no half-ended transaction on the connection, which would get in the way of the next
    // one.
    db.rollback();
    return false;
}

// The row and its queue entry are committed together, so a stop in between cannot leave a row that
// is stored but never sent.
bool HistoryStore::save(const HistoryRecord& record, bool forShared, QString* error)
{
    return inTransaction(error, [&] {
        if (!upsert(record, error))
            return false;
        // Only the SQLite schema has the queue table, so a shared store ignores the flag.
        if (!forShared || m_engine != Engine::SQLite)
            return true;
        // Each save makes a new revision: the row is marked sent only in
        // the form the shared database got.
        QSqlQuery queue(QSqlDatabase::database(m_connectionName, false));
        // The first save queues the id at revision 1; a second save before it is sent raises that
        // to 2.
        queue.prepare(QStringLiteral(
            "INSERT INTO history_outbox (id, revision) VALUES (:id, 1) "
            "ON CONFLICT (id) DO UPDATE SET revision = history_outbox.revision + 1"));
        queue.bindValue(QStringLiteral(":id"), record.id);
        if (queue.exec())
            return true;
        *error = failedText(tr("cannot queue the row"), queue.lastError().text());
        return false;
    });
}

// One failing row undoes the whole batch, so the caller can treat the list as written or not
// written. The queue is not touched.
bool HistoryStore::saveAll(const QList<HistoryRecord>& records, QString* error)
{
    return inTransaction(error, [&] {
        for (const HistoryRecord& record : records) {
            if (!upsert(record, error))
                return false;
        }
        return true;
    });
}

// An empty list means either nothing queued or a failed read; only *error tells them apart.
QList<HistoryStore::Pending> HistoryStore::pendingForShared(QString* error) const
{
    QList<Pending> pending;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // The history table has a revision column of its own, a text about the unit, so the queue's
    // count needs another name to be read back.
    if (!query.exec(QStringLiteral("SELECT history.*, history_outbox.revision AS outbox_revision "
                                   "FROM history JOIN history_outbox USING (id) "
                                   "ORDER BY history.started_utc"))) {
        *error = failedText(tr("cannot read the rows to send"), query.lastError().text());
        return pending;
    }
    while (query.next())
        pending.append({recordFrom(query), query.value(QStringLiteral("outbox_revision")).toLongLong()});
    return pending;
}

bool HistoryStore::markSent(const QList<Pending>& sent, QString* error)
{
    return inTransaction(error, [&] {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.prepare(
            QStringLiteral("DELETE FROM history_outbox WHERE id = :id AND revision = :revision"));
        // If a row was read at revision 1 and saved again since, the queue holds 2. The DELETE
        // then matches nothing, which is not an error, and the newer form stays queued.
        for (const Pending& row : sent) {
            query.bindValue(QStringLiteral(":id"), row.record.id);
            query.bindValue(QStringLiteral(":revision"), row.revision);
            if (!query.exec()) {
                *error = failedText(tr("cannot mark a row sent"), query.lastError().text());
                return false;
            }
        }
        return true;
    });
}

// Only fixed SQL fragments are joined into the statement; the filter's values are bound by name.
// Conditions are combined with AND, and an empty filter selects the whole table.
QList<HistoryRecord> HistoryStore::list(const Filter& filter, QString* error) const
{
    QStringList conditions;
    QList<QPair<QString, QVariant>> bound;
    if (!filter.serial.isEmpty()) {
        conditions.append(QStringLiteral("(serial = :serial OR usb_serial = :usb)"));
        bound.append({QStringLiteral(":serial"), filter.serial});
        bound.append({QStringLiteral(":usb"), filter.serial});
    }
    // Texts are compared here, which follows time order because timeText() writes both sides in
    // UTC and in one format. The limit itself is included.
    if (filter.since.isValid()) {
        conditions.append(QStringLiteral("started_utc >= :since"));
        bound.append({QStringLiteral(":since"), HistoryRecord::timeText(filter.since)});
    }
    if (!filter.station.isEmpty()) {
        conditions.append(QStringLiteral("station = :station"));
        bound.append({QStringLiteral(":station"), filter.station});
    }
    // The same rule as HistoryRecord::failed(), and the two must change together. In SQL a NULL
    // failure would not count as different from 'None', which is one reason valuesOf() stores no
    // NULL texts.
    if (filter.failedOnly)
        conditions.append(QStringLiteral("(finished = 0 OR failure <> 'None')"));
    QString statement = QStringLiteral("SELECT * FROM history");
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // The id settles the order of rows with the same start time, so repeated calls list them
    // alike.
    statement += QStringLiteral(" ORDER BY started_utc DESC, id");

    QList<HistoryRecord> records;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Lets Qt drop rows already read instead of caching them; it has to be set before the query
    // runs.
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const auto& [name, value] : bound)
        query.bindValue(name, value);
    if (!query.exec()) {
        *error = failedText(tr("cannot read"), query.lastError().text());
        return records;
    }
    while (query.next())
        records.append(recordFrom(query));
    return records;
}
