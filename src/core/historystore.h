#pragma once

#include "historyplace.h"
#include "historyrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// One connection to a database of the update history: the station's own
// SQLite file or a shared PostgreSQL database, the same table in both.
//
// The schema carries its version: an older one is upgraded in place when the
// store opens, a newer one (a later program's) is refused and nothing is
// written there. The station's own file is in write-ahead-log mode and waits
// for a lock held by another process (the wizard, other tool processes)
// instead of failing at once.
//
// A store belongs to the thread that opened it (Qt SQL's rule), and every
// call returns false or nothing with *error set, never throws.
class HistoryStore
{
    Q_DECLARE_TR_FUNCTIONS(HistoryStore)

public:
    static constexpr int kSchemaVersion = 2;
    // How long a write waits for another process's lock on the local file.
    static constexpr int kLocalBusyTimeoutMs = 10000;
    // How long the shared database may take to answer a connection.
    static constexpr int kConnectTimeoutSeconds = 3;
    // How long one statement may wait there (a table another session holds,
    // a busy server) and how long the link may stay silent: a station's row
    // then stays queued on the station, and no program waits for the server
    // without bound when it ends.
    static constexpr int kStatementTimeoutMs = 5000;

    struct Filter
    {
        QString serial; // the short or the USB serial; empty: every unit
        QDateTime since;
        QString station;
        bool failedOnly = false;
    };

    // A row written locally that the shared database has not received in
    // this form yet.
    struct Pending
    {
        HistoryRecord record;
        qint64 revision = 0;
    };

    static std::unique_ptr<HistoryStore> openLocal(const QString& path, QString* error);
    static std::unique_ptr<HistoryStore> openShared(const HistoryPlace::SharedDatabase& shared,
                                                    QString* error);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Where the rows go, for messages: the file, or the URL without password.
    QString where() const { return m_where; }

    // Adds the row or replaces the one with its id, in one transaction. In
    // the local store, forShared also queues it for the shared database.
    bool save(const HistoryRecord& record, bool forShared, QString* error);
    // Adds or replaces several rows in one transaction.
    bool saveAll(const QList<HistoryRecord>& records, QString* error);

    // Local store: the rows queued for the shared database, and their
    // removal from the queue once sent (a row saved again meanwhile stays).
    QList<Pending> pendingForShared(QString* error) const;
    bool markSent(const QList<Pending>& sent, QString* error);

    // Rows that pass the filter, newest first.
    QList<HistoryRecord> list(const Filter& filter, QString* error) const;

private:
    // Runs `work` in one transaction: committed when it returns true, rolled
    // back (with *error set by `work` or by the commit) otherwise.
    bool inTransaction(QString* error, const std::function<bool()>& work);
    bool setWriteAheadLog(QString* error);

    // SQLite's result codes for a file another connection holds.
    static constexpr char kSqliteBusy[] = "5";
    static constexpr char kSqliteLocked[] = "6";
    static constexpr int kBusyRetryMs = 20;
    enum class Engine { SQLite, PostgreSQL };
    HistoryStore(Engine engine, const QString& connectionName, const QString& where);
    bool open(QString* error);
    bool setUpSchema(QString* error);
    bool upgradeFrom(int version, QString* error);
    bool execute(const QString& statement, QString* error) const;
    bool upsert(const HistoryRecord& record, QString* error);
    QString failedText(const QString& what, const QString& reason) const;

    const Engine m_engine;
    const QString m_connectionName;
    const QString m_where;
};
