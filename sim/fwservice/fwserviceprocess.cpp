/*
 * Runs two Python scripts: the firmware service as a child that lives on, and the image maker as a
 * one-shot process. start() has to succeed first: it waits for the line announcing the service's
 * address and keeps that as the base URL. From then on the same output stream carries REQUEST
 * lines, which requests() gathers into a list that grows over the object's life. The destructor
 * ends a child that is still running.
 */
#include "fwserviceprocess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>

namespace {

// Starting Python and, for HTTPS, making a CA takes well under a second;
// the limit only guards against a service that never comes up.
constexpr int kStartLimitMs = 30000;
constexpr char kListeningPrefix[] = "fwservice listening on ";
constexpr char kRequestPrefix[] = "REQUEST ";

} // namespace

FwServiceProcess::FwServiceProcess(const Options& options) : m_options(options)
{
    // Error output stays apart from standard output, so that it cannot break up the lines parsed
    // here and can be quoted when starting fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
}

FwServiceProcess::~FwServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // kill() does not wait for the end, so the wait makes sure the child is gone before the
        // QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished(kStartLimitMs);
    }
}

std::unique_ptr<FwServiceProcess> FwServiceProcess::started(const Options& options)
{
    auto service = std::make_unique<FwServiceProcess>(options);
    if (service->start())
        return service;
    qWarning() << service->errorString();
    return nullptr;
}

bool FwServiceProcess::start()
{
    QStringList arguments{QStringLiteral(FERMLINK_FWSERVICE_SCRIPT), "--port", "0"};
    // Empty options are left off the command line, so the script falls back on its own handling of
    // a missing option.
    const auto addOption = [&arguments](const char* option, const QString& value) {
        if (!value.isEmpty())
            arguments << QString::fromLatin1(option) << value;
    };
    addOption("--dir", m_options.imageDir);
    addOption("--query", m_options.queryMode);
    addOption("--image", m_options.imageMode);
    addOption("--link", m_options.link);
    addOption("--info", m_options.info);
    addOption("--reply", m_options.replyFile);
    addOption("--tls-dir", m_options.tlsDir);
    arguments << m_options.extraArguments;

    m_process.start(QStringLiteral(FERMLINK_PYTHON3), arguments);
    if (!m_process.waitForStarted(kStartLimitMs)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartLimitMs);
    while (!m_process.canReadLine()) {
        // One deadline spans all rounds, since output without a newline ends the wait but not the
        // loop. A service that exits early makes the wait fail without using up the limit.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("The firmware service did not start: ") +
                      QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String(kListeningPrefix))) {
        m_error = QStringLiteral("Unexpected first line of the firmware service: ") + line;
        return false;
    }
    m_baseUrl = QUrl(line.mid(int(qstrlen(kListeningPrefix))));
    return m_baseUrl.isValid() && m_baseUrl.port() > 0;
}

QString FwServiceProcess::caCertificatePath() const
{
    return QDir(m_options.tlsDir).filePath(QStringLiteral("ca.pem"));
}

QList<QJsonObject> FwServiceProcess::requests()
{
    readOutput();
    return m_requests;
}

void FwServiceProcess::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // Output can arrive cut in mid-line: only complete lines are taken, and the rest stays in
    // m_pending until a later call brings its newline. Lines without the request prefix are
    // dropped.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (line.startsWith(kRequestPrefix))
            m_requests << QJsonDocument::fromJson(line.mid(qstrlen(kRequestPrefix))).object();
    }
}

bool FwServiceProcess::makeImage(const QString& path, quint32 magic, int payloadSize,
                                 const QString& name)
{
    // The magic is passed in hexadecimal: 42 becomes 0x2a.
    QStringList arguments{QStringLiteral(FERMLINK_MAKEIMAGE_SCRIPT), "--magic",
                          QString::number(magic, 16).prepend("0x"), "--size",
                          QString::number(payloadSize)};
    if (!name.isEmpty())
        arguments << "--name" << name;
    arguments << path;
    QProcess process;
    process.start(QStringLiteral(FERMLINK_PYTHON3), arguments);
    // False when the script could not be started, ran past the limit, crashed or returned a
    // nonzero code.
    return process.waitForFinished(kStartLimitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
