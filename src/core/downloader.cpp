#include "downloader.h"

#include "outsidetext.h"
#include "serviceanswer.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcDownloader, "downloader", QtDebugMsg)

namespace {

// An HTML error page names itself within its first lines; an image can hold
// any bytes further on.
constexpr qsizetype kHtmlProbeBytes = 1024;
// Error texts quote the whole request URL; they are cut only when absurd.
constexpr int kMaxErrorChars = 1000;

bool isHttps(const QUrl& url)
{
    return url.scheme() == QLatin1String("https");
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3);
}

} // namespace

Downloader::Downloader(QObject* parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &Downloader::timeout);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
}

Downloader::~Downloader()
{
    dropRunningRequest();
}

void Downloader::setLimits(const Limits& limits)
{
    m_limits = limits;
    // The overall limit divides by the rate.
    m_limits.minimumRateBytesPerSecond = qMax(1, limits.minimumRateBytesPerSecond);
}

void Downloader::setProxy(const ProxySettings::Choice& choice)
{
    m_proxyChoice = choice;
    if (m_mng)
        applyProxy();
}

QNetworkAccessManager& Downloader::manager()
{
    if (!m_mng) {
        m_mng = std::make_unique<QNetworkAccessManager>();
        connect(m_mng.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &Downloader::answerProxyChallenge);
        applyProxy();
    }
    return *m_mng;
}

void Downloader::applyProxy()
{
    if (!m_proxyChoice)
        m_proxyChoice = ProxySettings::configured();
    switch (m_proxyChoice->kind) {
    case ProxySettings::Choice::Kind::System:
        m_mng->setProxyFactory(new ProxySettings::SystemProxyFactory);
        break;
    case ProxySettings::Choice::Kind::Direct:
        m_mng->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case ProxySettings::Choice::Kind::Given:
        m_mng->setProxy(m_proxyChoice->proxy);
        break;
    }
}

QNetworkProxy Downloader::proxyFor(const QUrl& url)
{
    manager();
    switch (m_proxyChoice->kind) {
    case ProxySettings::Choice::Kind::System:
        return ProxySettings::systemProxyFor(url);
    case ProxySettings::Choice::Kind::Direct:
        break;
    case ProxySettings::Choice::Kind::Given:
        return m_proxyChoice->proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

void Downloader::answerProxyChallenge(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    const auto send = [&](const QString& user, const QString& password, ProxyCredentials from) {
        authenticator->setUser(user);
        authenticator->setPassword(password);
        m_proxyCredentialsSent = from;
    };
    if (m_proxyCredentialsSent == ProxyCredentials::None && !proxy.user().isEmpty()) {
        send(proxy.user(), proxy.password(), ProxyCredentials::FromAddress);
        return;
    }
    if (m_proxyCredentialsSent != ProxyCredentials::Given && !m_proxyUser.isEmpty()) {
        send(m_proxyUser, m_proxyPassword, ProxyCredentials::Given);
        return;
    }
    // What was sent was refused: it is not offered again.
    if (m_proxyCredentialsSent == ProxyCredentials::Given) {
        m_proxyUser.clear();
        m_proxyPassword.clear();
    }
    if (m_proxyAsked)
        return;
    m_proxyAsked = true;
    QString user;
    QString password;
    emit proxyCredentialsNeeded(ProxySettings::describe(proxy), &user, &password);
    if (user.isEmpty())
        return;
    m_proxyUser = user;
    m_proxyPassword = password;
    send(user, password, ProxyCredentials::Given);
}

Downloader::State Downloader::startDownloadInfo(QUrl url)
{
    if (m_state == InProgress) {
        if (!m_isInfo)
            return InProgress;
        // The page asks again (it was entered again): the older answer would
        // describe a state the user has left.
        dropRunningRequest();
    }
    sendRequest(url);
    qCDebug(lcDownloader).noquote() << "start download" << url.toString();
    m_state = InProgress;
    m_isInfo = true;
    return Started;
}

Downloader::State Downloader::startDownloadFw()
{
    if (m_state == InProgress)
        return InProgress;
    m_isInfo = false;
    const QUrl url(m_link, QUrl::TolerantMode);
    const QString refusal = linkRefusal(url);
    if (!refusal.isEmpty()) {
        refuseLink(refusal);
        return Error;
    }
    sendRequest(url);
    qCDebug(lcDownloader).noquote() << "start download" << OutsideText::singleLine(m_link);
    m_state = InProgress;
    return InProgress;
}

void Downloader::abortDownloadFw()
{
    if (!m_reply || m_isInfo)
        return;
    // Completes at once through fileDownloaded, with this reason.
    m_failure = tr("The download was cancelled.");
    m_timer.stop();
    m_reply->abort();
}

QString Downloader::linkRefusal(const QUrl& url) const
{
    // The link comes from the service's answer: only a web address is
    // followed, never a local file or another protocol.
    const bool web = url.scheme() == QLatin1String("http") || isHttps(url);
    if (!web || url.host().isEmpty())
        return tr("The download link is not an http or https address.");
    // The image has only a checksum anyone can recompute: it must come as
    // well protected as the answer that named it.
    if (m_linkNeedsHttps && !isHttps(url))
        return tr("The service answered over https, but its download link is not https: the "
                  "image is not fetched unprotected.");
    return QString();
}

void Downloader::refuseLink(const QString& reason)
{
    qCWarning(lcDownloader).noquote()
        << "Not following the download link" << OutsideText::singleLine(m_link);
    m_lastError = reason;
    // Callers start the download and wait for its completion signal, so the
    // refusal completes the same way, from the event loop.
    QMetaObject::invokeMethod(this, &Downloader::downloadFileComplete, Qt::QueuedConnection);
}

QNetworkReply* Downloader::sendRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Stale connections or credentials must not carry over to a new request.
    manager().clearAccessCache();
    m_requestProxy = proxyFor(url);
    m_proxyCredentialsSent = ProxyCredentials::None;
    m_proxyAsked = false;
    if (m_requestProxy.type() != QNetworkProxy::NoProxy)
        qCDebug(lcDownloader).noquote()
            << "through the proxy" << ProxySettings::describe(m_requestProxy);
    QNetworkReply* reply = m_mng->get(request);
    m_reply = reply;
    m_requestLimits = m_limits;
    m_body.clear();
    m_received = 0;
    m_announced = -1;
    m_lastArrivalMs = 0;
    m_failure.clear();
    m_tlsErrors.clear();
    m_sinceStart.start();

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { headersArrived(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { dataArrived(reply); });
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            m_tlsErrors << error.errorString();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { fileDownloaded(reply); });
    armTimer();
    return reply;
}

qint64 Downloader::sizeLimit() const
{
    return m_isInfo ? kMaxInfoBytes : m_requestLimits.maxImageBytes;
}

void Downloader::headersArrived(QNetworkReply* reply)
{
    if (reply != m_reply || !m_failure.isEmpty())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // Qt follows the redirect; its body is not the answer
    m_lastArrivalMs = m_sinceStart.elapsed();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid()) {
        const qint64 length = announced.toLongLong();
        if (length > sizeLimit()) {
            failWhileRunning(reply, tr("The server announced %1 bytes, more than the %2 bytes "
                                       "allowed.")
                                        .arg(length)
                                        .arg(sizeLimit()));
            return;
        }
        // The body then grows in place, without copies.
        m_body.reserve(length);
        m_announced = length;
    }
    armTimer();
}

void Downloader::dataArrived(QNetworkReply* reply)
{
    if (reply != m_reply || !reply->isOpen())
        return;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return;
    if (!m_failure.isEmpty()) {
        reply->skip(available);
        return;
    }
    if (m_body.size() + available > sizeLimit()) {
        reply->skip(available);
        failWhileRunning(
            reply, tr("The server's answer is larger than the %1 bytes allowed.").arg(sizeLimit()));
        return;
    }
    m_body += reply->read(available);
    m_received = m_body.size();
    m_lastArrivalMs = m_sinceStart.elapsed();
    armTimer();
    // Every piece is reported: the network layer reports at most every
    // 100 ms and never catches up, so a download that stalls would show
    // bytes it got long ago.
    if (!m_isInfo)
        emit progress(m_received, m_announced);
}

void Downloader::armTimer()
{
    // The stall limit runs from the start as well: headers and every piece
    // of data re-arm it.
    qint64 dueMs = m_lastArrivalMs + m_requestLimits.stallTimeoutMs;
    if (m_received == 0)
        dueMs = qMin<qint64>(dueMs, m_requestLimits.firstBytesTimeoutMs);
    else
        dueMs = qMin(dueMs, m_requestLimits.firstBytesTimeoutMs +
                                m_received * 1000 / m_requestLimits.minimumRateBytesPerSecond);
    const qint64 remainingMs = qMax<qint64>(0, dueMs - m_sinceStart.elapsed());
    m_timer.start(int(qMin<qint64>(remainingMs, std::numeric_limits<int>::max())));
}

void Downloader::timeout()
{
    if (!m_reply || !m_failure.isEmpty())
        return;
    const qint64 now = m_sinceStart.elapsed();
    QString reason;
    if (m_received == 0 && now >= m_requestLimits.firstBytesTimeoutMs)
        reason = tr("The server did not answer within %1 s (time limit for the connection and "
                    "the first bytes).")
                     .arg(seconds(m_requestLimits.firstBytesTimeoutMs));
    else if (now >= m_lastArrivalMs + m_requestLimits.stallTimeoutMs)
        reason = tr("The transfer stalled: no data for %1 s (stall limit).")
                     .arg(seconds(m_requestLimits.stallTimeoutMs));
    else if (m_received > 0 &&
             now >= m_requestLimits.firstBytesTimeoutMs +
                        m_received * 1000 / m_requestLimits.minimumRateBytesPerSecond)
        reason = tr("The transfer was too slow: less than %1 bytes per second on average "
                    "(overall time limit).")
                     .arg(m_requestLimits.minimumRateBytesPerSecond);
    if (reason.isEmpty()) {
        armTimer(); // woke a little early
        return;
    }
    failWhileRunning(m_reply, reason);
}

void Downloader::failWhileRunning(QNetworkReply* reply, const QString& reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason;
    m_timer.stop();
    // Aborting completes the reply through fileDownloaded, once. Not from
    // inside the reply's own signals: the completion may open a dialog.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void Downloader::dropRunningRequest()
{
    m_timer.stop();
    m_body.clear();
    m_state = Finished;
    if (!m_reply)
        return;
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void Downloader::abort()
{
    dropRunningRequest();
}

void Downloader::reset()
{
    m_lastError.clear();
    m_info.clear();
    m_link.clear();
    m_arr.clear();
}

QString Downloader::failureReason(QNetworkReply* reply) const
{
    if (!m_failure.isEmpty())
        return m_failure;
    if (const QString proxy = proxyFailure(reply); !proxy.isEmpty())
        return proxy;
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::InsecureRedirectError:
        return tr("The server redirected from https to http; the redirect was not followed.");
    case QNetworkReply::TooManyRedirectsError:
        return tr("The server redirected more than %1 times.").arg(kMaxRedirects);
    case QNetworkReply::SslHandshakeFailedError:
        if (!m_tlsErrors.isEmpty())
            return tr("TLS error: %1")
                .arg(
                    OutsideText::singleLine(m_tlsErrors.join(QLatin1String("; ")), kMaxErrorChars));
        break;
    default:
        break;
    }
    // The text may quote the server (its reason phrase).
    return OutsideText::singleLine(reply->errorString(), kMaxErrorChars);
}

bool Downloader::proxyCredentialsSent() const
{
    return m_requestProxy.type() != QNetworkProxy::NoProxy &&
           (m_proxyCredentialsSent != ProxyCredentials::None || !m_requestProxy.user().isEmpty());
}

bool Downloader::proxyRefusedCredentials(QNetworkReply* reply) const
{
    if (!proxyCredentialsSent())
        return false;
    // Some proxies answer credentials they refuse with the service's "401
    // Unauthorized" instead of their own 407. The firmware service never asks
    // for credentials, so through a proxy that was sent some, either is the
    // proxy's refusal.
    return reply->error() == QNetworkReply::ProxyAuthenticationRequiredError ||
           reply->error() == QNetworkReply::AuthenticationRequiredError;
}

QString Downloader::proxyFailure(QNetworkReply* reply) const
{
    if (m_requestProxy.type() == QNetworkProxy::NoProxy)
        return QString();
    const QString proxy = ProxySettings::describe(m_requestProxy);
    if (proxyRefusedCredentials(reply))
        return tr("The proxy %1 refused the user name and password.").arg(proxy);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return tr("The proxy %1 asks for a user name and password, and none was given.").arg(proxy);
    switch (error) {
    // A plain http request through a proxy connects to nothing but the proxy.
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return tr("The proxy %1 refused the connection (is it running?).").arg(proxy);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return tr("The proxy %1 was not found (unknown host name).").arg(proxy);
    case QNetworkReply::UnknownNetworkError:
        // What Qt reports for a tunnel (https) the proxy would not open,
        // whether it refused the connection or the credentials.
        if (proxyCredentialsSent())
            return tr("The proxy %1 failed (did it refuse the user name and password?): %2")
                .arg(proxy, OutsideText::singleLine(reply->errorString(), kMaxErrorChars));
        Q_FALLTHROUGH();
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return tr("The proxy %1 failed: %2")
            .arg(proxy, OutsideText::singleLine(reply->errorString(), kMaxErrorChars));
    default:
        return QString();
    }
}

void Downloader::fileDownloaded(QNetworkReply* reply)
{
    if (reply != m_reply) {
        reply->deleteLater();
        return;
    }
    dataArrived(reply); // whatever came with the end
    m_reply = nullptr;
    m_state = Finished;
    m_timer.stop();
    QByteArray body = std::exchange(m_body, QByteArray());

    const QString failure = failureReason(reply);
    // Credentials the proxy refused (or may have: a tunnel it would not
    // open) are not offered again; the user is asked anew.
    if (m_proxyCredentialsSent == ProxyCredentials::Given &&
        (proxyRefusedCredentials(reply) || reply->error() == QNetworkReply::UnknownNetworkError)) {
        m_proxyUser.clear();
        m_proxyPassword.clear();
    }
    if (!failure.isEmpty()) {
        qCDebug(lcDownloader) << "request failed:" << reply->error();
        qInfo().noquote() << failure;
        m_lastError = failure;
        m_info.clear();
        m_link.clear();
    } else if (!m_isInfo && isHTML(body)) {
        m_lastError = tr("Server does not have firmware file.");
    } else {
        m_lastError.clear();
        // The total of an answer without a length is known at its end.
        if (!m_isInfo && m_announced < 0)
            emit progress(m_received, m_received);
        if (!m_isInfo)
            m_arr = std::move(body);
        else if (parse(body))
            m_linkNeedsHttps = isHttps(reply->request().url()) || isHttps(reply->url());
    }

    reply->deleteLater();
    if (m_isInfo)
        emit downloadInfoComplete();
    else
        emit downloadFileComplete();
}

bool Downloader::parse(const QByteArray& data)
{
    QString refusal;
    const std::optional<ServiceAnswer> answer = parseServiceAnswer(data, &refusal);
    if (!answer) {
        qCWarning(lcDownloader) << "Wrong XML content";
        qCDebug(lcDownloader).noquote() << "XML refused:" << OutsideText::singleLine(refusal);
        return false;
    }
    m_link = answer->link;
    m_info = answer->info;
    m_ver = answer->version;
    return true;
}

bool Downloader::isHTML(const QByteArray& data)
{
    return data.left(kHtmlProbeBytes).contains("<html>");
}
