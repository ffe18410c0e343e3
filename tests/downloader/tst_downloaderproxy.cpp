/*
 * Drives a Downloader against a local firmware service with a proxy process in between, and judges
 * the outcome from the downloader's error text, the service's request list and the proxy's own
 * log. Each case starts its service first, then a proxy set up for that service's port, and hands
 * the proxy to the downloader as a parsed choice or through the environment. Most cases then run
 * query and image download together through queryAndDownload and compare the text it returns.
 * Images live in a directory made anew for every case, while CAs trusted along the way stay in
 * force until the last case has run.
 */
#include "core/downloader.h"
#include "fwserviceprocess.h"
#include "proxyserver.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint32 kNx65Ble = 0x5C720A02;
// The downloaded file is expected to be 512 bytes longer than this: 512 + 8192 = 8704.
constexpr int kImagePayloadBytes = 8192;
// Applies to each wait on its own, so a query and a download together may take up to 40 seconds.
constexpr int kReplyLimitMs = 20000;
constexpr char kUser[] = "station";
constexpr char kPassword[] = "pr0xy-s3cret";
// The service's name where a loopback literal would not do: only the proxy
// knows it (see ProxyServer::Options::hosts), and the service's certificate
// names it.
constexpr char kServiceName[] = "firmware.test";

// A parse error goes to the test log instead of failing the case here: QVERIFY returns without a
// value, so it cannot be used in a function that returns one.
ProxySettings::Choice given(const QString& url)
{
    ProxySettings::Choice choice;
    QString error;
    if (!ProxySettings::parse(url, &choice, &error))
        qWarning() << error;
    return choice;
}

} // namespace

// The version query and the image download through a real HTTP proxy
// (tinyproxy) in front of the local firmware service, over HTTP and over
// HTTPS (CONNECT). The default TLS configuration is process-wide: the case
// with an untrusted certificate runs first, the CA is trusted after it.
class TestDownloaderProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Qt Test runs the slots in the order they are declared, so this one has to stay above every
    // case that calls trustCa.
    void tlsThroughTheProxyIsVerified();
    void queryAndImageThroughTheProxy_data();
    void queryAndImageThroughTheProxy();
    void proxyFailures_data();
    void proxyFailures();
    void credentialsAreAskedOnce();
    void refusedCredentialsAreNotKept_data();
    void refusedCredentialsAreNotKept();
    void environmentProxy_data();
    void environmentProxy();
    void loopbackBypassesTheEnvironmentProxy();

private:
    std::unique_ptr<FwServiceProcess> startService(bool https);
    std::unique_ptr<ProxyServer> startProxy(const FwServiceProcess& service, bool auth,
                                            const QHash<QString, QString>& hosts = {});
    static bool trustCa(const FwServiceProcess& service);
    static QUrl queryUrl(const QUrl& base);
    // Query, then the image it names; the first error, empty when both passed.
    static QString queryAndDownload(Downloader& downloader, const QUrl& base);

    // The default as it was before any case ran; cleanupTestCase puts it back, which drops the CAs
    // that trustCa added.
    QSslConfiguration m_originalDefault;
    // Replaced before every case and every data row. It holds the image and, for https, the
    // service's TLS files, so it must outlive the service that uses them.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDownloaderProxy::initTestCase()
{
    m_originalDefault = QSslConfiguration::defaultConfiguration();
}

void TestDownloaderProxy::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The file name turns up again in the expected proxy log ("/files/nx65orbit-2.1.bin"), so the
    // two have to change together.
    QVERIFY(FwServiceProcess::makeImage(m_dir->filePath("nx65orbit-2.1.bin"), kNx65Ble,
                                        kImagePayloadBytes));
}

void TestDownloaderProxy::cleanup()
{
    // loopbackBypassesTheEnvironmentProxy leaves http_proxy set and relies on this loop. The
    // upper-case names are not covered; environmentProxy removes its variable itself.
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
        qunsetenv(name);
    // The service and proxy are locals of the test function, so they are already gone when their
    // directory is deleted.
    m_dir.reset();
}

void TestDownloaderProxy::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(m_originalDefault);
}

// Giving a TLS directory is what makes the service speak https; without one it stays on plain
// http.
std::unique_ptr<FwServiceProcess> TestDownloaderProxy::startService(bool https)
{
    FwServiceProcess::Options options;
    options.imageDir = m_dir->path();
    if (https)
        options.tlsDir = m_dir->filePath("tls");
    return FwServiceProcess::started(options);
}

// Needs a running service, because the port opened for CONNECT is read from its address. Returns
// null after logging the reason when the proxy does not start, so callers check the pointer before
// using it.
std::unique_ptr<ProxyServer> TestDownloaderProxy::startProxy(const FwServiceProcess& service,
                                                             bool auth,
                                                             const QHash<QString, QString>& hosts)
{
    ProxyServer::Options options;
    if (auth) {
        options.user = kUser;
        options.password = kPassword;
    }
    options.connectPorts = {service.baseUrl().port()};
    options.hosts = hosts;
    auto proxy = std::make_unique<ProxyServer>(options);
    if (!proxy->start()) {
        qWarning() << proxy->errorString();
        return nullptr;
    }
    return proxy;
}

bool TestDownloaderProxy::trustCa(const FwServiceProcess& service)
{
    // Starts from the current default, so the CAs trusted so far are kept and the new one is added
    // to them. If the certificate file yields nothing, the default is left as it was.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    if (!trusting.addCaCertificates(service.caCertificatePath()))
        return false;
    QSslConfiguration::setDefaultConfiguration(trusting);
    return true;
}

QUrl TestDownloaderProxy::queryUrl(const QUrl& base)
{
    return QUrl(base.toString() + "getfirmware?app=fermlink&model=nx65orbit");
}

QString TestDownloaderProxy::queryAndDownload(Downloader& downloader, const QUrl& base)
{
    // The spy exists before the request starts. Its wait() counts only signals that arrive while
    // it runs, so this relies on the completion being delivered from the event loop and not from
    // within the start call.
    QSignalSpy infoDone(&downloader, &Downloader::downloadInfoComplete);
    if (downloader.startDownloadInfo(queryUrl(base)) != Downloader::Started ||
        !infoDone.wait(kReplyLimitMs))
        return "the query did not complete";
    // A failed query ends here and no download is tried. A downloader may be used again after a
    // failure, as in refusedCredentialsAreNotKept, so error() has to describe the latest request.
    if (!downloader.error().isEmpty())
        return downloader.error();
    QSignalSpy fileDone(&downloader, &Downloader::downloadFileComplete);
    if (downloader.startDownloadFw() != Downloader::InProgress || !fileDone.wait(kReplyLimitMs))
        return "the download did not complete";
    return downloader.error();
}

// The one https case that does not call trustCa, so the service's certificate comes from a CA
// unknown to this process.
void TestDownloaderProxy::tlsThroughTheProxyIsVerified()
{
    const auto service = startService(true);
    QVERIFY(service);
    const auto proxy = startProxy(*service, false);
    QVERIFY(proxy);

    Downloader downloader;
    downloader.setProxy(given(proxy->url()));
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    QCOMPARE(downloader.startDownloadInfo(queryUrl(service->baseUrl())), Downloader::Started);
    QVERIFY(done.wait(kReplyLimitMs));
    // The same refusal as without a proxy: the tunnel changes nothing about
    // whom the certificate must come from.
    QVERIFY2(downloader.error().startsWith("TLS error: ") &&
                 downloader.error().contains("certificate", Qt::CaseInsensitive),
             qPrintable(downloader.error()));
    // The handshake failed inside the tunnel, so no HTTP request reached the service. The CONNECT
    // line below shows that the attempt did go through the proxy.
    QCOMPARE(service->requests().size(), 0);
    const QString tunnel = QString("CONNECT 127.0.0.1:%1").arg(service->baseUrl().port());
    QVERIFY2(proxy->requests().join('\n').contains(tunnel), qPrintable(proxy->log()));
}

void TestDownloaderProxy::queryAndImageThroughTheProxy_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("auth");

    QTest::newRow("http, open proxy") << false << false;
    QTest::newRow("http, credentials in the address") << false << true;
    QTest::newRow("https, open proxy") << true << false;
    QTest::newRow("https, credentials in the address") << true << true;
}

void TestDownloaderProxy::queryAndImageThroughTheProxy()
{
    QFETCH(bool, https);
    QFETCH(bool, auth);

    const auto service = startService(https);
    QVERIFY(service);
    if (https)
        QVERIFY(trustCa(*service));
    const auto proxy = startProxy(*service, auth);
    QVERIFY(proxy);

    Downloader downloader;
    // With auth set, the proxy demands credentials and the address already carries them, so the
    // signal watched below must stay silent.
    downloader.setProxy(given(auth ? proxy->url(kUser, kPassword) : proxy->url()));
    QSignalSpy asked(&downloader, &Downloader::proxyCredentialsNeeded);
    QCOMPARE(queryAndDownload(downloader, service->baseUrl()), QString());
    QCOMPARE(downloader.file().size(), 512 + kImagePayloadBytes);
    QCOMPARE(asked.size(), 0);
    QCOMPARE(service->requests().size(), 2);

    // Both went through the proxy: its own log has them.
    const QString requests = proxy->requests().join('\n');
    const QString service_ = QString("127.0.0.1:%1").arg(service->baseUrl().port());
    // Inside a tunnel the proxy sees only host and port, so https can only be checked by counting
    // CONNECT lines, with one tunnel expected for the query and another for the image. Over http
    // the full addresses are logged and both paths can be looked for.
    if (https) {
        QVERIFY2(requests.count("CONNECT " + service_) >= 2, qPrintable(proxy->log()));
    } else {
        QVERIFY2(requests.contains("GET http://" + service_ + "/getfirmware?"),
                 qPrintable(proxy->log()));
        QVERIFY2(requests.contains("GET http://" + service_ + "/files/nx65orbit-2.1.bin"),
                 qPrintable(proxy->log()));
    }
}

void TestDownloaderProxy::proxyFailures_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("password"); // in the address; empty: no credentials
    QTest::addColumn<QString>("reason");

    QTest::newRow("http, wrong password") << false << true << true << "wrong-pw"
                                          << "refused the user name and password";
    QTest::newRow("http, no credentials")
        << false << true << true << ""
        << "asks for a user name and password, and none was given";
    QTest::newRow("http, proxy down") << false << false << false << ""
                                      << "refused the connection";
    // A tunnel the proxy will not open is all Qt tells of these two.
    QTest::newRow("https, wrong password") << true << true << true << "wrong-pw"
                                           << "(did it refuse the user name and password?)";
    QTest::newRow("https, no credentials")
        << true << true << true << ""
        << "asks for a user name and password, and none was given";
    QTest::newRow("https, proxy down") << true << false << false << ""
                                       << "failed: Proxy connection refused";
}

void TestDownloaderProxy::proxyFailures()
{
    QFETCH(bool, https);
    QFETCH(bool, running);
    QFETCH(bool, auth);
    QFETCH(QString, password);
    QFETCH(QString, reason);

    const auto service = startService(https);
    QVERIFY(service);
    if (https)
        QVERIFY(trustCa(*service));
    // Started even for the "proxy down" rows and stopped afterwards, so that the address names a
    // real port on which nothing listens any more.
    auto proxy = startProxy(*service, auth);
    QVERIFY(proxy);
    if (!running)
        proxy->stop();

    // Nothing is connected to proxyCredentialsNeeded, so in the "no credentials" rows the question
    // goes unanswered.
    Downloader downloader;
    downloader.setProxy(given(password.isEmpty() ? proxy->url() : proxy->url(kUser, password)));
    // Each row already fails at the version query, so this is the query's error and the image is
    // not requested.
    const QString error = queryAndDownload(downloader, service->baseUrl());
    // The proxy is named, its credentials are not.
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.contains(QString("http://127.0.0.1:%1").arg(proxy->port())), qPrintable(error));
    // Every string contains the empty string, so without this condition the rows that have no
    // password would fail.
    if (!password.isEmpty())
        QVERIFY2(!error.contains(password), qPrintable(error));
    QCOMPARE(service->requests().size(), 0);
}

void TestDownloaderProxy::credentialsAreAskedOnce()
{
    const auto service = startService(false);
    QVERIFY(service);
    const auto proxy = startProxy(*service, true);
    QVERIFY(proxy);

    Downloader downloader;
    downloader.setProxy(given(proxy->url()));
    QStringList askedFor;
    // The slot runs directly while the signal is being emitted, so the answer is in place behind
    // the pointers when the emit returns.
    connect(&downloader, &Downloader::proxyCredentialsNeeded,
            [&askedFor](const QString& proxyName, QString* user, QString* password) {
                askedFor << proxyName;
                *user = kUser;
                *password = kPassword;
            });
    QCOMPARE(queryAndDownload(downloader, service->baseUrl()), QString());
    // The query asked; the download and a second query reuse the answer.
    QCOMPARE(queryAndDownload(downloader, service->baseUrl()), QString());
    // One entry for four requests, and it names the proxy by its address without credentials.
    QCOMPARE(askedFor, QStringList{proxy->url()});
    // Two rounds of query and image make 4; a request the proxy turned away for lack of
    // credentials does not reach the service and is not counted.
    QCOMPARE(service->requests().size(), 4);
}

void TestDownloaderProxy::refusedCredentialsAreNotKept_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("reason");

    // The %1 is filled in by the test, as the proxy's address is known only once it has been
    // started.
    QTest::newRow("http") << false << "The proxy %1 refused the user name and password.";
    QTest::newRow("https") << true
                           << "The proxy %1 failed (did it refuse the user name and password?)";
}

void TestDownloaderProxy::refusedCredentialsAreNotKept()
{
    QFETCH(bool, https);
    QFETCH(QString, reason);

    const auto service = startService(https);
    QVERIFY(service);
    if (https)
        QVERIFY(trustCa(*service));
    const auto proxy = startProxy(*service, true);
    QVERIFY(proxy);

    Downloader downloader;
    downloader.setProxy(given(proxy->url()));
    // Captured by reference below, so assigning to it later changes what the same slot answers the
    // next time.
    QString answer = "mistyped";
    int asked = 0;
    connect(&downloader, &Downloader::proxyCredentialsNeeded,
            [&](const QString&, QString* user, QString* password) {
                ++asked;
                *user = kUser;
                *password = answer;
            });
    const QString error = queryAndDownload(downloader, service->baseUrl());
    QVERIFY2(error.startsWith(reason.arg(proxy->url())), qPrintable(error));
    QVERIFY2(!error.contains("mistyped"), qPrintable(error));
    // Asked once for the request, not again and again.
    QCOMPARE(asked, 1);
    // The next request asks again instead of sending what was refused.
    answer = kPassword;
    QCOMPARE(queryAndDownload(downloader, service->baseUrl()), QString());
    // The second round adds a single question: its query asks, and its image download reuses the
    // accepted answer.
    QCOMPARE(asked, 2);
}

void TestDownloaderProxy::environmentProxy_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("variable");

    // Each row sets one spelling only, so a pass shows that this very name was read.
    QTest::newRow("http, http_proxy") << false << "http_proxy";
    QTest::newRow("http, HTTP_PROXY") << false << "HTTP_PROXY";
    QTest::newRow("https, https_proxy") << true << "https_proxy";
    QTest::newRow("https, HTTPS_PROXY") << true << "HTTPS_PROXY";
}

// The system's proxy, as Linux names it: the environment. The service is
// reached by a name only the proxy can resolve, so nothing but the proxy
// can have delivered the requests.
void TestDownloaderProxy::environmentProxy()
{
    QFETCH(bool, https);
    QFETCH(QString, variable);
    if (!ProxyServer::canNameHosts())
        QSKIP("a host name for the proxy alone needs root and unshare (a mount namespace)");

    const auto service = startService(https);
    QVERIFY(service);
    if (https)
        QVERIFY(trustCa(*service));
    // The proxy demands credentials and no slot is there to supply them, so those in the
    // variable's address have to be used.
    const auto proxy = startProxy(*service, true, {{kServiceName, "127.0.0.1"}});
    QVERIFY(proxy);
    // Set after the service and the proxy have started, so neither process inherits it.
    qputenv(variable.toLatin1(), proxy->url(kUser, kPassword).toLatin1());

    Downloader downloader;
    downloader.setProxy(ProxySettings::Choice()); // the system's
    QUrl base = service->baseUrl();
    base.setHost(kServiceName);
    const QString error = queryAndDownload(downloader, base);
    // Removed before the checks, because a failing check leaves the function at once and cleanup()
    // does not clear the upper-case names.
    qunsetenv(variable.toLatin1());
    QCOMPARE(error, QString());
    QCOMPARE(downloader.file().size(), 512 + kImagePayloadBytes);
    QVERIFY(downloader.downloadLink().startsWith(base.toString()));
    const QString requests = proxy->requests().join('\n');
    const QString target = QString("%1:%2").arg(kServiceName).arg(base.port());
    if (https)
        QVERIFY2(requests.count("CONNECT " + target) >= 2, qPrintable(proxy->log()));
    else
        QVERIFY2(requests.contains("GET http://" + target + "/getfirmware?") &&
                     requests.contains("GET http://" + target + "/files/"),
                 qPrintable(proxy->log()));
    QCOMPARE(service->requests().size(), 2);
}

// A proxy elsewhere could not reach this computer's own services.
void TestDownloaderProxy::loopbackBypassesTheEnvironmentProxy()
{
    const auto service = startService(false);
    QVERIFY(service);
    auto proxy = startProxy(*service, false);
    QVERIFY(proxy);
    qputenv("http_proxy", proxy->url().toLatin1());

    Downloader downloader;
    downloader.setProxy(ProxySettings::Choice());
    QCOMPARE(queryAndDownload(downloader, service->baseUrl()), QString());
    QCOMPARE(service->requests().size(), 2);
    // The proxy is up and would have served the requests, so an empty log means that it was passed
    // over, not that it failed.
    QCOMPARE(proxy->requests(), QStringList());
}

// Provides the event loop that the waits need without requiring a display.
QTEST_GUILESS_MAIN(TestDownloaderProxy)
#include "tst_downloaderproxy.moc"
