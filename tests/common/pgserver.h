#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

#include <unistd.h>

// A throw-away PostgreSQL server for one test: a cluster made with initdb in
// a temporary folder, listening on a Unix socket in that folder only (no TCP
// port), with passwords required, a role and a database for the test. The
// server refuses to run as root, so under root (CI) it runs as "nobody",
// which owns the folder. stop() and start() take it away and bring it back
// with its data; the destructor stops it and removes everything.
class PgServer
{
public:
    static constexpr char kBinDir[] = "/usr/lib/postgresql/15/bin";
    static constexpr int kPort = 5432;
    static constexpr char kRole[] = "station";
    static constexpr char kDatabase[] = "fermlink_history";

    PgServer() : m_dir(QDir::tempPath() + "/fermlink-pg-XXXXXX"), m_password(QUuid::createUuid().toString(QUuid::Id128)) {}
    ~PgServer()
    {
        if (m_started)
            stop();
    }

    // initdb, start, role and database; false with errorString() on failure.
    bool setUp()
    {
        if (!m_dir.isValid())
            return fail("no temporary folder");
        if (!QFile::exists(QString(kBinDir) + "/initdb"))
            return fail("PostgreSQL's server programs are not installed (Debian: postgresql)");
        QFile pwfile(m_dir.filePath("superuser.pw"));
        if (!pwfile.open(QIODevice::WriteOnly) || pwfile.write(m_password.toUtf8() + "\n") < 0)
            return fail("cannot write the password file");
        pwfile.close();
        if (geteuid() == 0 && !run("/bin/chown", {"-R", "nobody:nogroup", m_dir.path()}, false))
            return false;
        if (!run(QString(kBinDir) + "/initdb",
                 {"-D", dataDir(), "-U", "postgres", "--pwfile", pwfile.fileName(), "-A",
                  "scram-sha-256", "--locale=C", "-E", "UTF8", "--no-sync"}))
            return false;
        QFile::remove(pwfile.fileName());
        if (!start())
            return false;
        return admin({QString("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(kRole, m_password),
                      QString("CREATE DATABASE %1 OWNER %2").arg(kDatabase, kRole)});
    }

    bool start()
    {
        m_started = run(QString(kBinDir) + "/pg_ctl",
                        {"-D", dataDir(), "-l", m_dir.filePath("server.log"), "-w", "-o",
                         QString("-k %1 -c listen_addresses='' -p %2 -c fsync=off")
                             .arg(m_dir.path())
                             .arg(kPort),
                         "start"});
        return m_started;
    }

    bool stop()
    {
        m_started = false;
        return run(QString(kBinDir) + "/pg_ctl", {"-D", dataDir(), "-m", "fast", "-w", "stop"});
    }

    QString socketDir() const { return m_dir.path(); }
    QString password() const { return m_password; }
    // The database's address as a station names it; the password only when asked for.
    QString url(const QString& password = QString()) const
    {
        const QString user = password.isEmpty() ? QString(kRole) : QString("%1:%2").arg(kRole, password);
        return QString("postgresql://%1@localhost:%2/%3?host=%4")
            .arg(user)
            .arg(kPort)
            .arg(kDatabase, m_dir.path());
    }

    // Runs statements as the test's role in its database (a connection of
    // its own, closed again); false with errorString() when one fails.
    bool execute(const QStringList& statements, const QString& user = kRole,
                 const QString& database = kDatabase)
    {
        return withConnection(user, database, [&](QSqlDatabase& db) {
            QSqlQuery query(db);
            for (const QString& statement : statements) {
                if (!query.exec(statement)) {
                    m_error = statement + ": " + query.lastError().text();
                    return false;
                }
            }
            return true;
        });
    }

    // The values of one column of a query's rows.
    QStringList column(const QString& select)
    {
        QStringList values;
        withConnection(kRole, kDatabase, [&](QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!query.exec(select)) {
                m_error = query.lastError().text();
                return false;
            }
            while (query.next())
                values.append(query.value(0).toString());
            return true;
        });
        return values;
    }

    QString errorString() const { return m_error; }

private:
    QString dataDir() const { return m_dir.filePath("data"); }

    // Opens a connection of its own for `work` and removes it again; false
    // with errorString() when the connection or the work fails.
    bool withConnection(const QString& user, const QString& database,
                        const std::function<bool(QSqlDatabase&)>& work)
    {
        bool ok = false;
        const QString name = "pgserver-" + QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
            db.setHostName(m_dir.path());
            db.setPort(kPort);
            db.setDatabaseName(database);
            db.setUserName(user);
            db.setPassword(m_password);
            if (db.open())
                ok = work(db);
            else
                m_error = db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    bool admin(const QStringList& statements) { return execute(statements, "postgres", "postgres"); }

    bool fail(const QString& error)
    {
        m_error = error;
        return false;
    }

    // The server's programs run as nobody under root.
    bool run(const QString& program, const QStringList& arguments, bool asServerUser = true)
    {
        QProcess process;
        if (asServerUser && geteuid() == 0) {
            process.setProgram("/usr/bin/setpriv");
            process.setArguments(QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                             program} +
                                 arguments);
        } else {
            process.setProgram(program);
            process.setArguments(arguments);
        }
        process.setWorkingDirectory(m_dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            QFile log(m_dir.filePath("server.log"));
            log.open(QIODevice::ReadOnly);
            return fail(program + " failed: " + QString::fromLocal8Bit(process.readAll()) +
                        QString::fromLocal8Bit(log.readAll()));
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_password;
    QString m_error;
    bool m_started = false;
};
