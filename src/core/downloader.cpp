#include "downloader.h"

#include <QDomDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcDownloader, "downloader", QtDebugMsg)

int Downloader::s_stallTimeoutMs = Downloader::kStallTimeoutMs;

Downloader::Downloader(QObject* parent) : QObject(parent)
{
    connect(&m_mng, &QNetworkAccessManager::finished, this, &Downloader::fileDownloaded);
    connect(&m_timer, &QTimer::timeout, this, &Downloader::timeout);
    m_timer.setSingleShot(true);
}

Downloader::~Downloader() = default;

void Downloader::setStallTimeoutMs(int ms)
{
    s_stallTimeoutMs = ms;
}

int Downloader::stallTimeoutMs()
{
    return s_stallTimeoutMs;
}

Downloader::State Downloader::startDownloadInfo(QUrl url)
{
    if (m_state == InProgress)
        return InProgress;
    // Stale connections or credentials must not carry over to a new request.
    m_mng.clearAccessCache();
    m_mng.get(QNetworkRequest(url));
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
    // The link comes from the service's answer: only a web address is
    // followed, never a local file or another protocol.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        refuseLink();
        return Error;
    }
    m_mng.clearAccessCache();
    m_reply = m_mng.get(QNetworkRequest(url));
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::progress);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::progressTmr);
    // Qt reports download progress at most every 100 ms, so a body that stops
    // within its first 100 ms would never arm the stall timer: arriving data
    // arms it as well.
    connect(m_reply, &QNetworkReply::readyRead, this, [this] { m_timer.start(s_stallTimeoutMs); });
    m_state = InProgress;
    return InProgress;
}

void Downloader::abortDownloadFw()
{
    if (m_reply)
        m_reply->abort();
}

void Downloader::refuseLink()
{
    qCWarning(lcDownloader).noquote() << "Not following the download link" << m_link;
    m_lastError = tr("The download link is not an http or https address.");
    // Callers start the download and wait for its completion signal, so the
    // refusal completes the same way, from the event loop.
    QMetaObject::invokeMethod(this, &Downloader::downloadFileComplete, Qt::QueuedConnection);
}

void Downloader::reset()
{
    m_lastError.clear();
    m_info.clear();
    m_link.clear();
    m_arr.clear();
}

void Downloader::fileDownloaded(QNetworkReply* reply)
{
    m_state = Finished;
    m_timer.stop();
    if (reply == m_reply)
        m_reply = nullptr;
    const QByteArray body = reply->readAll();

    if (reply->error() != QNetworkReply::NoError) {
        qInfo().noquote() << reply->errorString();
        m_lastError = reply->errorString();
        m_info.clear();
        m_link.clear();
    } else if (!m_isInfo && isHTML(body)) {
        m_lastError = tr("Server does not have firmware file.");
    } else {
        m_lastError.clear();
        if (m_isInfo) {
            QByteArray data = body;
            parse(&data);
        } else {
            m_arr = body;
        }
    }

    reply->deleteLater();
    if (m_isInfo)
        emit downloadInfoComplete();
    else
        emit downloadFileComplete();
}

void Downloader::timeout()
{
    if (!m_reply)
        return;
    // Aborting completes the reply through fileDownloaded with the
    // cancellation error, once.
    m_reply->abort();
    reset();
}

void Downloader::progressTmr(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesReceived)
    Q_UNUSED(bytesTotal)
    m_timer.start(s_stallTimeoutMs);
}

void Downloader::parse(QByteArray* data)
{
    QDomDocument document;
    if (!document.setContent(*data)) {
        qCWarning(lcDownloader) << "Wrong XML content";
        return;
    }
    m_link.clear();
    m_info.clear();
    m_ver.clear();
    // Only the root's direct children count; the root's own name does not.
    const QDomElement root = document.documentElement();
    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("INFO"))
            m_info = element.text();
        else if (tag == QLatin1String("VERSION"))
            m_ver = element.text();
        else if (tag == QLatin1String("LINK"))
            m_link = element.text();
    }
}

bool Downloader::isHTML(const QByteArray& data)
{
    return QString::fromUtf8(data).contains(QLatin1String("<html>"));
}
