#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

// The one client of the maker's firmware service: the version query, whose XML
// answer names the latest version, a download link and a text for the user,
// and the download of the image at that link. One request at a time; a
// request made while another runs is refused, not queued. A failed request is
// told by a non-empty error() after the completion signal.
class Downloader : public QObject
{
    Q_OBJECT
public:
    enum State : quint32 { Started = 0, InProgress = 1, Finished = 2, Error = 3 };
    Q_ENUM(State)

    // An image download that has begun to receive data is aborted when no
    // further data comes within this time.
    static constexpr int kStallTimeoutMs = 30000;

    explicit Downloader(QObject* parent = nullptr);
    ~Downloader() override;

    // InProgress when a request is running (nothing is sent); else sends the
    // version query and returns Started.
    State startDownloadInfo(QUrl url);
    // InProgress when a request is running (nothing is sent). A link that is
    // not an http or https address is not followed: the download completes
    // at once with an error and Error is returned. Else starts the download
    // of downloadLink() and returns InProgress.
    State startDownloadFw();

    // Ends a running image download; its completion signal follows with the
    // cancellation error. Nothing happens when no download runs.
    void abortDownloadFw();

    State state() const { return m_state; }
    bool hasDownloadLink() const { return !m_link.isEmpty(); }
    QString downloadLink() const { return m_link; }
    QString version() const { return m_ver; }
    QString info() const { return m_info; }
    QString error() const { return m_lastError; }
    QByteArray file() const { return m_arr; }

    // The stall limit used from now on; kStallTimeoutMs unless changed.
    // Tests shorten it so that a stalled download does not take 30 s.
    static void setStallTimeoutMs(int ms);
    static int stallTimeoutMs();

public slots:
    // Clears the error, the info text, the link and the image; the version
    // and the state stay.
    void reset();

signals:
    void downloadFileComplete();
    void downloadInfoComplete();
    void progress(qint64 bytesReceived, qint64 bytesTotal);

private slots:
    void fileDownloaded(QNetworkReply* reply);
    void timeout();
    void progressTmr(qint64 bytesReceived, qint64 bytesTotal);

private:
    void parse(QByteArray* data);
    bool isHTML(const QByteArray& data);
    void refuseLink();

    State m_state = Finished;
    QNetworkAccessManager m_mng;
    QByteArray m_arr;
    QNetworkReply* m_reply = nullptr; // the running image download only
    QString m_link;
    QString m_info;
    QString m_ver;
    QString m_lastError;
    bool m_isInfo = false;
    QTimer m_timer;

    static int s_stallTimeoutMs;
};
