#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// Runs the local firmware service (fwservice.py) as a child process on a free
// port of 127.0.0.1 for as long as the object lives, and collects the
// requests it reports.
class FwServiceProcess
{
public:
    struct Options
    {
        QString imageDir;           // --dir
        // --query: xml, http-error, html, bad-xml, no-link, or a misbehaviour:
        // silent, headers-only, drip, huge-announced, huge-actual, redirect,
        // redirect-loop (see fwservice.py)
        QString queryMode;
        QString imageMode;          // --image: ok, http-error, html, stall, or a misbehaviour
        QString link;               // --link
        QString info;               // --info
        QString replyFile;          // --reply: answer queries with this file
        QString tlsDir;             // --tls-dir: HTTPS, CA made there
        // Anything else: --version, --drip-ms, --announced-length,
        // --huge-bytes, --redirect-to, --error-status
        QStringList extraArguments;
    };

    explicit FwServiceProcess(const Options& options);
    ~FwServiceProcess();
    FwServiceProcess(const FwServiceProcess&) = delete;
    FwServiceProcess& operator=(const FwServiceProcess&) = delete;

    // Starts the service and waits until it listens. On failure returns
    // false and leaves the reason in errorString().
    bool start();
    QString errorString() const { return m_error; }
    // A started service, or none (the reason logged as a warning): for a
    // test that only checks it got one.
    static std::unique_ptr<FwServiceProcess> started(const Options& options);

    // "http://127.0.0.1:<port>/" (https with a TLS folder).
    QUrl baseUrl() const { return m_baseUrl; }
    // The throw-away CA's certificate of an HTTPS service.
    QString caCertificatePath() const;

    // The requests reported so far: {"path": ..., "query": {key: [values]}}.
    // Reads what the service has written; use inside QTRY_* to wait for more.
    QList<QJsonObject> requests();

    // Writes a firmware image file with makeimage.py. Returns false on failure.
    static bool makeImage(const QString& path, quint32 magic, int payloadSize,
                          const QString& name = QString());

private:
    void readOutput();

    Options m_options;
    QProcess m_process;
    QUrl m_baseUrl;
    QString m_error;
    QByteArray m_pending;
    QList<QJsonObject> m_requests;
};
