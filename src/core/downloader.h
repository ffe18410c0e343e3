#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

#include "proxysettings.h"
#include "serviceanswer.h"

class QAuthenticator;
class QNetworkReply;

// The one client of the maker's firmware service: the version query, whose XML
// answer names the latest version, a download link and a text for the user,
// and the download of the image at that link. One request at a time: a new
// version query replaces a pending one; anything else asked while a request
// runs is refused, not queued. A failed request is told by a non-empty
// error() after the completion signal.
//
// Every request ends in bounded time and memory, whatever the server does:
// - the server must send the first bytes of its answer within
//   firstBytesTimeoutMs of the request (connection, TLS handshake, headers
//   and first body bytes; Qt's own resend of a GET falls within it);
// - while data flows, no gap may be longer than stallTimeoutMs;
// - from then on the answer must arrive at minimumRateBytesPerSecond on
//   average: each byte received buys 1/minimumRateBytesPerSecond s beyond the
//   first-bytes limit, so a drip of single bytes ends as well;
// - the version query's answer may be at most kMaxInfoBytes long, an image
//   at most maxImageBytes; both checked against the announced length before
//   the body is read and against what arrives while it is read.
// The limits named here are this client's limits(), the constants below
// unless whoever made the client set others.
// error() names the limit that ended a request.
//
// The link policy: the image is fetched only from an http or https link, and
// only over https when the version query was made over https; redirects are
// followed at most kMaxRedirects times and never from https to http. Any host
// may be named: over https the host proves who it is, and the service that
// names it is the one the program trusts.
//
// The proxy: the system's unless setProxy() names another; without a call the
// "proxy" key of sets.ini is read when the first request is made. A proxy
// that asks for credentials gets those of its address first, then those
// given through proxyCredentialsNeeded() earlier in this client's life, and
// only then is proxyCredentialsNeeded() emitted (once per request). The
// credentials appear in no log line and no error text.
//
// version(), info() and downloadLink() are the service's text as it was sent;
// show or log them only through OutsideText.
class Downloader : public QObject
{
    Q_OBJECT
public:
    enum State : quint32 { Started = 0, InProgress = 1, Finished = 2, Error = 3 };
    Q_ENUM(State)

    // A slow TLS handshake over a poor mobile link takes a few seconds, and a
    // service answers within one or two; 20 s leaves room for both without
    // letting the user stare at "Please wait" for minutes.
    static constexpr int kFirstBytesTimeoutMs = 20000;
    // The longest silence while an answer is arriving.
    static constexpr int kStallTimeoutMs = 30000;
    // 2 KiB/s (16 kbit/s) is slower than any link that still carries web
    // pages; an image of a few hundred KiB then takes minutes at worst,
    // while a server that sends one byte every few seconds fails soon after
    // the first-bytes limit.
    static constexpr int kMinimumRateBytesPerSecond = 2048;
    // The answer to the version query is a few hundred bytes.
    static constexpr qint64 kMaxInfoBytes = 64 * 1024;
    // The largest image: the 512-byte information block and a payload of
    // 16 MiB. The devices hold a few hundred KiB of firmware, and the serial
    // updaters count progress as bytes * 100 in 32 bits, which would
    // overflow above about 20 MiB.
    static constexpr qint64 kMaxImageBytes = 512 + 16 * 1024 * 1024;
    // A service may move the image once or twice; more is a loop.
    static constexpr int kMaxRedirects = 3;
    // The deepest answer document read (see parseServiceAnswer).
    static constexpr int kMaxXmlDepth = kMaxServiceAnswerDepth;

    // The limits of one client's requests (see above).
    struct Limits
    {
        int firstBytesTimeoutMs = kFirstBytesTimeoutMs;
        int stallTimeoutMs = kStallTimeoutMs;
        int minimumRateBytesPerSecond = kMinimumRateBytesPerSecond;
        qint64 maxImageBytes = kMaxImageBytes;
    };

    explicit Downloader(QObject* parent = nullptr);
    ~Downloader() override;

    // Sends the version query and returns Started. A version query still
    // pending is dropped without a completion signal. While an image download
    // runs, nothing is sent and InProgress is returned.
    State startDownloadInfo(QUrl url);
    // InProgress when a request is running (nothing is sent). A link that the
    // link policy refuses, or no link at all, is not followed: the download
    // completes from the event loop with an error and Error is returned.
    // Else starts the download of downloadLink() and returns InProgress.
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
    // The downloaded image handed over: the client keeps no copy of it.
    QByteArray takeFile() { return std::exchange(m_arr, QByteArray()); }

    // The limits of the requests this client starts from now on. A minimum
    // rate below one byte per second counts as one.
    void setLimits(const Limits& limits);
    Limits limits() const { return m_limits; }

    // How the requests from now on reach the service.
    void setProxy(const ProxySettings::Choice& choice);
    // The proxy a request to url goes through (NoProxy: direct).
    QNetworkProxy proxyFor(const QUrl& url);

public slots:
    // Clears the error, the info text, the link and the image; the version
    // and the state stay.
    void reset();
    // Ends the running request at once, without a completion signal, for a
    // caller that no longer waits for it. The state becomes Finished.
    void abort();

signals:
    void downloadFileComplete();
    void downloadInfoComplete();
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    // The proxy (as ProxySettings::describe() names it) wants a user name and
    // password that this client does not have, or refused those it sent. A
    // receiver that can ask someone fills *user and *password before it
    // returns; left empty, the request fails. Connect it directly: the
    // request waits for the answer.
    void proxyCredentialsNeeded(const QString& proxy, QString* user, QString* password);

private slots:
    void fileDownloaded(QNetworkReply* reply);
    void timeout();

private:
    QNetworkAccessManager& manager();
    void applyProxy();
    void answerProxyChallenge(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    bool proxyCredentialsSent() const;
    bool proxyRefusedCredentials(QNetworkReply* reply) const;
    QString proxyFailure(QNetworkReply* reply) const;
    QNetworkReply* sendRequest(const QUrl& url);
    void headersArrived(QNetworkReply* reply);
    void dataArrived(QNetworkReply* reply);
    void failWhileRunning(QNetworkReply* reply, const QString& reason);
    void armTimer();
    qint64 sizeLimit() const;
    QString failureReason(QNetworkReply* reply) const;
    void dropRunningRequest();
    bool parse(const QByteArray& data);
    bool isHTML(const QByteArray& data);
    void refuseLink(const QString& reason);
    QString linkRefusal(const QUrl& url) const;

    State m_state = Finished;
    // Made for the first request: a network access manager looks for its
    // plug-ins when it is made, a cost the program's start-up does without.
    std::unique_ptr<QNetworkAccessManager> m_mng;
    QByteArray m_arr;
    QNetworkReply* m_reply = nullptr; // the running request, of either kind
    QString m_link;
    QString m_info;
    QString m_ver;
    QString m_lastError;
    bool m_isInfo = false;
    Limits m_limits;
    QTimer m_timer; // fires at the earliest limit of the running request

    // The running request's account.
    Limits m_requestLimits; // as they were when it started
    QByteArray m_body;
    QElapsedTimer m_sinceStart;
    qint64 m_lastArrivalMs = 0;
    qint64 m_received = 0;
    qint64 m_announced = -1; // Content-Length of the answer; -1 when not given
    QString m_failure;       // why this program ended the request
    QStringList m_tlsErrors; // what the TLS layer found wrong
    // Set when the answer that named the link came over https.
    bool m_linkNeedsHttps = false;

    // Empty until the first request reads the setting, unless set.
    std::optional<ProxySettings::Choice> m_proxyChoice;
    // Credentials given through proxyCredentialsNeeded(), for the requests
    // to come; forgotten when the proxy refuses them.
    QString m_proxyUser;
    QString m_proxyPassword;
    // The running request's account of the proxy.
    enum class ProxyCredentials { None, FromAddress, Given };
    QNetworkProxy m_requestProxy;
    ProxyCredentials m_proxyCredentialsSent = ProxyCredentials::None;
    bool m_proxyAsked = false;
};
