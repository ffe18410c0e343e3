/*
 * Runs the command-line tool with an HTTP proxy in front of a local firmware service, and judges
 * it by exit status, output, run logs and the requests the two servers recorded. Each case gets a
 * fresh fixture with one attached analyzer. A case that needs servers starts the service first,
 * then the proxy, which is set up with the service's port, and then gives the tool the proxy's
 * address. Successful runs must show their requests at the proxy; when the proxy fails, none may
 * reach the service directly.
 */
#include "clifixture.h"
#include "core/firmwareimage.h"
#include "fwserviceprocess.h"
#include "proxyserver.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

constexpr int kSuccess = 0;
constexpr int kUsageError = 2;
constexpr int kNetworkFailure = 6;
// What the proxy demands when startProxy() is called with auth. The tests also search run logs and
// the manifest for this password, so it must stay a string that cannot turn up there by chance.
constexpr char kUser[] = "station";
constexpr char kPassword[] = "pr0xy-s3cret";
// The service by a name only the proxy resolves (a loopback literal is
// reached directly whatever the environment says).
constexpr char kServiceName[] = "firmware.test";
// Where no proxy listens: a proxy setting that must not be used.
constexpr char kDeadProxy[] = "http://127.0.0.1:9";

QString runDescription(const CliFixture::Run& run)
{
    // Both streams go into one arg() call, which fills the two places in a single pass. With
    // chained calls a "%3" printed by the tool on stdout would be taken for a place to fill.
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3")
        .arg(run.status)
        .arg(run.out, run.err);
}

} // namespace

// The tool reaches the firmware service through an HTTP proxy started by the
// test: named by --proxy, by "proxy" in sets.ini, or by the environment.
class TestCliProxy : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void updateThroughTheProxy_data();
    void updateThroughTheProxy();
    void fetchThroughTheProxy();
    void proxyFailures_data();
    void proxyFailures();
    void badProxyIsAUsageError_data();
    void badProxyIsAUsageError();

private:
    // The service with an image newer than the attached analyzer's 1.7.
    std::unique_ptr<FwServiceProcess> startService();
    std::unique_ptr<ProxyServer> startProxy(const FwServiceProcess& service, bool auth);

    std::unique_ptr<CliFixture> m_cli;
};

// Qt Test calls this before every data row, not just once per function, so settings and
// environment from one row cannot leak into the next.
void TestCliProxy::init()
{
    m_cli = std::make_unique<CliFixture>();
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
}

void TestCliProxy::cleanup()
{
    m_cli.reset();
}

// Needs m_cli, as the image lives in the fixture's directory. Returns null when the image cannot
// be written, so callers check the pointer before use. The version 1.9 is given only in the file
// name, and the tests expect that same name in the requests.
std::unique_ptr<FwServiceProcess> TestCliProxy::startService()
{
    QDir().mkpath(m_cli->path("images"));
    if (!FwServiceProcess::makeImage(m_cli->path("images/nx65orbit-1.9.bin"), ModelMagic::NX65BLE,
                                     3000))
        return nullptr;
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    return FwServiceProcess::started(options);
}

std::unique_ptr<ProxyServer> TestCliProxy::startProxy(const FwServiceProcess& service, bool auth)
{
    ProxyServer::Options options;
    if (auth) {
        options.user = kUser;
        options.password = kPassword;
    }
    // The port is taken from the running service, which is why the service has to be started
    // before the proxy.
    options.connectPorts = {service.baseUrl().port()};
    // Where the proxy cannot name hosts the mapping is left out; the rows that depend on it are
    // skipped by the test itself.
    if (ProxyServer::canNameHosts())
        options.hosts = {{kServiceName, "127.0.0.1"}};
    auto proxy = std::make_unique<ProxyServer>(options);
    // The reason is logged here because the caller sees only a null pointer.
    if (!proxy->start()) {
        qWarning() << proxy->errorString();
        return nullptr;
    }
    return proxy;
}

void TestCliProxy::updateThroughTheProxy_data()
{
    QTest::addColumn<QString>("option");      // --proxy: "good", "good+auth" or empty
    QTest::addColumn<QString>("setting");     // proxy= of sets.ini, the same words or "dead"
    QTest::addColumn<QString>("environment"); // https_proxy / http_proxy: the same words
    QTest::addColumn<bool>("auth");

    QTest::newRow("--proxy") << "good"
                             << ""
                             << "" << false;
    QTest::newRow("--proxy with credentials") << "good+auth"
                                              << ""
                                              << "" << true;
    QTest::newRow("sets.ini") << ""
                              << "good+auth"
                              << "" << true;
    // Nothing answers at the "dead" address, so the update can succeed only if the losing setting
    // was really ignored. The two later "overrides" rows work the same way.
    QTest::newRow("--proxy overrides sets.ini") << "good"
                                                << "dead"
                                                << "" << false;
    QTest::newRow("environment") << ""
                                 << ""
                                 << "good+auth" << true;
    QTest::newRow("sets.ini overrides the environment") << ""
                                                        << "good"
                                                        << "dead" << false;
    QTest::newRow("--proxy overrides the environment") << "good"
                                                       << ""
                                                       << "dead" << false;
}

void TestCliProxy::updateThroughTheProxy()
{
    QFETCH(QString, option);
    QFETCH(QString, setting);
    QFETCH(QString, environment);
    QFETCH(bool, auth);
    // This covers the rows with a "dead" environment too. With a loopback literal the environment
    // would be passed over in any case, and those rows would prove nothing about which setting
    // wins.
    const bool byName = !environment.isEmpty();
    if (byName && !ProxyServer::canNameHosts())
        QSKIP("the environment's proxy is tried on a host name only the proxy knows, which "
              "needs root and unshare (a mount namespace)");

    const auto service = startService();
    QVERIFY(service);
    const auto proxy = startProxy(*service, auth);
    QVERIFY(proxy);
    // Turns a word of the table into an address: "good+auth" gives the proxy's URL with user and
    // password, "good" the bare URL. An empty word would also give the bare URL, so each use below
    // tests for empty first.
    const auto address = [&proxy](const QString& words) {
        return words == "dead"        ? QString(kDeadProxy)
               : words == "good+auth" ? proxy->url(kUser, kPassword)
                                      : proxy->url();
    };
    // Only the host is replaced; the port stays that of the running service.
    QUrl server = service->baseUrl();
    if (byName)
        server.setHost(kServiceName);
    m_cli->setSetting("server", server.toString());
    // An empty word leaves the key unset, so the row tests a missing setting and not an empty one.
    if (!setting.isEmpty())
        m_cli->setSetting("proxy", address(setting));
    if (!environment.isEmpty())
        m_cli->setEnvironment("http_proxy", address(environment));
    QStringList arguments{"update", "1", "--latest", "--yes"};
    if (!option.isEmpty())
        arguments << "--proxy" << address(option);

    const CliFixture::Run run = m_cli->run(arguments);
    QVERIFY2(run.status == kSuccess, qPrintable(runDescription(run) + proxy->log()));
    QVERIFY2(run.out.contains("updated to 1.9 in"), qPrintable(run.out));
    // Both the query and the image passed the proxy.
    const QString requests = proxy->requests().join('\n');
    const QString target = QString("GET http://%1:%2/").arg(server.host()).arg(server.port());
    QVERIFY2(requests.contains(target + "getfirmware?"), qPrintable(proxy->log()));
    QVERIFY2(requests.contains(target + "files/nx65orbit-1.9.bin"), qPrintable(proxy->log()));
    for (const QString& log : m_cli->runLogs())
        QVERIFY2(!log.contains(kPassword), qPrintable(log));
}

// A bench's bundle is fetched through the proxy --proxy names, credentials
// and all, and the password stays out of the manifest.
void TestCliProxy::fetchThroughTheProxy()
{
    const auto service = startService();
    QVERIFY(service);
    // The proxy insists on credentials here, so a successful fetch shows that those in the --proxy
    // address were used.
    const auto proxy = startProxy(*service, true);
    QVERIFY(proxy);
    m_cli->setSetting("server", service->baseUrl().toString());
    const QString bundle = m_cli->path("bundle");
    const CliFixture::Run run = m_cli->run(
        {"fetch", "nx65orbit", "--to", bundle, "--proxy", proxy->url(kUser, kPassword)});
    QVERIFY2(run.status == kSuccess, qPrintable(runDescription(run) + proxy->log()));
    const QString requests = proxy->requests().join('\n');
    QVERIFY2(requests.contains("getfirmware?"), qPrintable(proxy->log()));
    QVERIFY2(requests.contains("files/nx65orbit-1.9.bin"), qPrintable(proxy->log()));
    QFile manifest(QDir(bundle).filePath("bundle.json"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QByteArray text = manifest.readAll();
    // Finding the image's name first shows that a filled manifest was read; the absence of the
    // password would mean nothing in an empty one.
    QVERIFY(text.contains("nx65orbit-1.9.bin"));
    QVERIFY(!text.contains(kPassword));
}

void TestCliProxy::proxyFailures_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("password"); // in --proxy; empty: none given
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password") << true << "wrong-pw"
                                    << "refused the user name and password";
    // An empty password drops the user name as well: the test then passes the bare proxy URL.
    QTest::newRow("no credentials") << true << ""
                                    << "asks for a user name and password, and none was given";
    QTest::newRow("proxy down") << false << ""
                                << "refused the connection";
}

void TestCliProxy::proxyFailures()
{
    QFETCH(bool, running);
    QFETCH(QString, password);
    QFETCH(QString, reason);

    const auto service = startService();
    QVERIFY(service);
    const auto proxy = startProxy(*service, true);
    QVERIFY(proxy);
    // The proxy is started even for this row, because its address is needed; stopping it leaves a
    // well-formed address where nobody accepts connections.
    if (!running)
        proxy->stop();
    const QString address = password.isEmpty() ? proxy->url() : proxy->url(kUser, password);

    const CliFixture::Run run =
        m_cli->run({"latest", "1", "--server", service->baseUrl().toString(), "--proxy", address});
    QCOMPARE(run.status, kNetworkFailure);
    QVERIFY2(run.err.contains(reason), qPrintable(runDescription(run)));
    // The message has to name the proxy by its URL without credentials. Case is ignored so that
    // the sentence may begin with "The proxy".
    QVERIFY2(run.err.contains("the proxy " + proxy->url(), Qt::CaseInsensitive),
             qPrintable(runDescription(run)));
    // Every string contains the empty string, so without this guard the "no credentials" row would
    // fail the checks below.
    if (!password.isEmpty()) {
        QVERIFY2(!(run.out + run.err).contains(password), qPrintable(runDescription(run)));
        for (const QString& log : m_cli->runLogs())
            QVERIFY2(!log.contains(password), qPrintable(log));
    }
    // The service is up and its address was given to the tool, so a fallback to a direct
    // connection would show here as a request.
    QCOMPARE(service->requests().size(), 0);
}

void TestCliProxy::badProxyIsAUsageError_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not http") << "socks5://p:1080"
                              << "only an HTTP proxy";
    // The address carries a password on purpose, so that an error message quoting it whole would
    // be caught.
    QTest::newRow("no port") << "http://anna:s3cret@p"
                             << "port is missing";
}

// No service or proxy is started: a malformed address must end in status 2, a usage error, and not
// in the 6 of a failed connection.
void TestCliProxy::badProxyIsAUsageError()
{
    QFETCH(QString, proxy);
    QFETCH(QString, reason);

    const CliFixture::Run run = m_cli->run({"latest", "1", "--proxy", proxy});
    QCOMPARE(run.status, kUsageError);
    QVERIFY2(run.err.contains("--proxy ") && run.err.contains(reason),
             qPrintable(runDescription(run)));
    QVERIFY2(!run.err.contains("s3cret"), qPrintable(runDescription(run)));
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCliProxy)
#include "tst_cliproxy.moc"
