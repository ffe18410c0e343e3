#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

// A throw-away HTTP proxy (tinyproxy) on a free port of 127.0.0.1 for one
// test, in the foreground, with a configuration and a log of its own in a
// temporary folder; optionally asking for a user name and password (Basic).
// Under root it drops its privileges to "nobody", who then owns the folder.
//
// Host names the proxy should know that no resolver does (a service on this
// computer reached by a name that is not a loopback literal) are given in
// Options::hosts: the proxy then runs in a mount namespace of its own whose
// /etc/hosts names them (as root: unshare --mount and a bind mount).
// The destructor stops it.
class ProxyServer
{
public:
    static constexpr char kProgram[] = "/usr/bin/tinyproxy";
    // Start-up of a small C program, on a loaded machine.
    static constexpr int kStartLimitMs = 15000;

    struct Options
    {
        QString user; // with password: Basic authentication is asked for
        QString password;
        QList<int> connectPorts;       // CONNECT (TLS through the proxy) is allowed to these
        QHash<QString, QString> hosts; // name -> address, seen by the proxy alone
    };

    explicit ProxyServer(const Options& options = Options())
        : m_options(options), m_dir(QDir::tempPath() + "/fermlink-proxy-XXXXXX")
    {
    }
    ~ProxyServer() { stop(); }
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // A root-free test machine cannot make the mount namespace the hosts need.
    static bool canNameHosts()
    {
        return geteuid() == 0 && !QStandardPaths::findExecutable("unshare").isEmpty();
    }

    // Starts the proxy and waits until it accepts connections; false with
    // errorString() on failure.
    bool start()
    {
        if (!QFile::exists(kProgram))
            return fail("tinyproxy is not installed (Debian: tinyproxy)");
        if (!m_dir.isValid())
            return fail("no temporary folder");
        m_port = freePort();
        if (m_port <= 0)
            return fail("no free port on 127.0.0.1");
        if (!writeFile("tinyproxy.conf", config()))
            return fail("cannot write the configuration");
        if (!writeFile("tinyproxy.log", QByteArray()))
            return fail("cannot make the log");
        if (geteuid() == 0 &&
            QProcess::execute("/bin/chown", {"-R", "nobody:nogroup", m_dir.path()}) != 0)
            return fail("cannot hand the folder to nobody");

        const QString run =
            QString("exec %1 -d -c %2").arg(kProgram, m_dir.filePath("tinyproxy.conf"));
        if (m_options.hosts.isEmpty()) {
            m_process.start("/bin/sh", {"-c", run});
        } else {
            if (!canNameHosts())
                return fail("host names for the proxy need root and unshare");
            QByteArray hosts = "127.0.0.1 localhost\n";
            for (auto it = m_options.hosts.cbegin(); it != m_options.hosts.cend(); ++it)
                hosts += it.value().toUtf8() + ' ' + it.key().toUtf8() + '\n';
            if (!writeFile("hosts", hosts))
                return fail("cannot write the hosts file");
            m_process.start(
                "unshare",
                {"--mount", "/bin/sh", "-c",
                 QString("mount --bind %1 /etc/hosts && %2").arg(m_dir.filePath("hosts"), run)});
        }
        if (!m_process.waitForStarted())
            return fail("cannot start: " + m_process.errorString());
        const QDeadlineTimer deadline(kStartLimitMs);
        while (!deadline.hasExpired()) {
            if (m_process.state() != QProcess::Running)
                return fail("it stopped: " + QString::fromUtf8(m_process.readAllStandardError()) +
                            log());
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", quint16(m_port));
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        return fail("it did not listen in time: " + log());
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>", with user and password when given.
    QString url(const QString& user = QString(), const QString& password = QString()) const
    {
        const QString credentials =
            user.isEmpty() ? QString() : QString("%1:%2@").arg(user, password);
        return "http://" + credentials + "127.0.0.1:" + QString::number(m_port);
    }
    QString errorString() const { return m_error; }

    // The proxy's log as far as written.
    QString log() const
    {
        QFile file(m_dir.filePath("tinyproxy.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The request lines the proxy received ("GET http://...", "CONNECT host:port").
    QStringList requests() const
    {
        QStringList lines;
        const QStringList all = log().split('\n');
        for (const QString& line : all) {
            const int at = line.indexOf("): ");
            if (line.contains("Request (file descriptor") && at >= 0)
                lines << line.mid(at + 3).trimmed();
        }
        return lines;
    }

private:
    bool fail(const QString& reason)
    {
        m_error = reason;
        return false;
    }

    bool writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    static int freePort()
    {
        QTcpServer server;
        return server.listen(QHostAddress::LocalHost) ? server.serverPort() : -1;
    }

    QByteArray config() const
    {
        QStringList lines{"Port " + QString::number(m_port),
                          "Listen 127.0.0.1",
                          "Allow 127.0.0.1",
                          "Timeout 30",
                          "MaxClients 20",
                          "LogFile \"" + m_dir.filePath("tinyproxy.log") + "\"",
                          "LogLevel Info",
                          "DisableViaHeader Yes"};
        if (geteuid() == 0)
            lines << "User nobody"
                  << "Group nogroup";
        for (int port : m_options.connectPorts)
            lines << "ConnectPort " + QString::number(port);
        if (!m_options.user.isEmpty())
            lines << QString("BasicAuth %1 %2").arg(m_options.user, m_options.password);
        return lines.join('\n').toUtf8() + '\n';
    }

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
    int m_port = 0;
};
