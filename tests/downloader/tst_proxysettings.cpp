#include "core/proxysettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using ProxySettings::Choice;

Q_DECLARE_METATYPE(Choice::Kind)

// How the proxy is named by the user and read from the environment. The
// requests through a real proxy are in tst_downloaderproxy.
class TestProxySettings : public QObject
{
    Q_OBJECT
private slots:
    void parsesAddresses_data();
    void parsesAddresses();
    void refusesAddresses_data();
    void refusesAddresses();
    void describeNeverShowsCredentials();
    void environment_data();
    void environment();
    void settingsKey_data();
    void settingsKey();
};

void TestProxySettings::parsesAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Choice::Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("host and port") << "http://proxy.corp.example:3128" << Choice::Kind::Given
                                   << "proxy.corp.example" << 3128 << ""
                                   << "";
    QTest::newRow("final slash") << "http://10.1.2.3:8080/" << Choice::Kind::Given << "10.1.2.3"
                                 << 8080 << ""
                                 << "";
    QTest::newRow("user and password")
        << "http://anna:s3cret@proxy:3128" << Choice::Kind::Given << "proxy" << 3128 << "anna"
        << "s3cret";
    QTest::newRow("user alone") << "http://anna@proxy:3128" << Choice::Kind::Given << "proxy"
                                << 3128 << "anna"
                                << "";
    // A password with ":" or "@" in it is written percent-encoded.
    QTest::newRow("encoded password")
        << "http://anna:p%40ss%3Aw@proxy:3128" << Choice::Kind::Given << "proxy" << 3128 << "anna"
        << "p@ss:w";
    QTest::newRow("none") << "none" << Choice::Kind::Direct << "" << 0 << ""
                          << "";
    QTest::newRow("none with blanks, any case") << " None " << Choice::Kind::Direct << "" << 0 << ""
                                                << "";
}

void TestProxySettings::parsesAddresses()
{
    QFETCH(QString, text);
    QFETCH(Choice::Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    Choice choice;
    QString error;
    QVERIFY2(ProxySettings::parse(text, &choice, &error), qPrintable(error));
    QCOMPARE(choice.kind, kind);
    if (kind == Choice::Kind::Direct) {
        QCOMPARE(choice.proxy.type(), QNetworkProxy::NoProxy);
        return;
    }
    QCOMPARE(choice.proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(choice.proxy.hostName(), host);
    QCOMPARE(int(choice.proxy.port()), port);
    QCOMPARE(choice.proxy.user(), user);
    QCOMPARE(choice.proxy.password(), password);
}

void TestProxySettings::refusesAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no port") << "http://proxy.corp.example"
                             << "port is missing";
    QTest::newRow("no scheme") << "proxy:3128"
                               << "not a proxy address";
    QTest::newRow("socks") << "socks5://proxy:1080"
                           << "only an HTTP proxy";
    QTest::newRow("https") << "https://proxy:3128"
                           << "only an HTTP proxy";
    QTest::newRow("path") << "http://proxy:3128/pac"
                          << "has no path";
    QTest::newRow("no host") << "http://:3128"
                             << "not a proxy address";
    QTest::newRow("garbage") << "http://pro xy:3128"
                             << "not a proxy address";
    QTest::newRow("password in a bad address") << "http://anna:s3cret@proxy"
                                               << "port is missing";
}

void TestProxySettings::refusesAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    Choice choice;
    QString error;
    QVERIFY(!ProxySettings::parse(text, &choice, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(!error.contains("s3cret"), qPrintable(error));
}

void TestProxySettings::describeNeverShowsCredentials()
{
    Choice choice;
    QString error;
    QVERIFY(ProxySettings::parse("http://anna:s3cret@proxy.corp.example:3128", &choice, &error));
    QCOMPARE(ProxySettings::describe(choice.proxy), QString("http://proxy.corp.example:3128"));
    QCOMPARE(ProxySettings::describe(QNetworkProxy(QNetworkProxy::NoProxy)), QString("no proxy"));
}

void TestProxySettings::environment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // describe() of the result

    const QString service = "https://firmware.korvelant.com/fermlink/getfirmware";
    const QString plain = "http://firmware.korvelant.com/fermlink/getfirmware";
    QTest::newRow("nothing set") << QStringList() << service << "no proxy";
    QTest::newRow("https_proxy") << QStringList{"https_proxy=http://p1:3128"} << service
                                 << "http://p1:3128";
    QTest::newRow("HTTPS_PROXY") << QStringList{"HTTPS_PROXY=http://p2:3128"} << service
                                 << "http://p2:3128";
    QTest::newRow("lower case wins")
        << QStringList{"HTTPS_PROXY=http://upper:1", "https_proxy=http://lower:2"} << service
        << "http://lower:2";
    QTest::newRow("https falls back to http_proxy")
        << QStringList{"http_proxy=http://p3:8080"} << service << "http://p3:8080";
    QTest::newRow("HTTP_PROXY for http")
        << QStringList{"HTTP_PROXY=http://p4:8080"} << plain << "http://p4:8080";
    QTest::newRow("https_proxy not for http")
        << QStringList{"https_proxy=http://p1:3128"} << plain << "no proxy";
    QTest::newRow("without scheme and port")
        << QStringList{"https_proxy=proxy.corp"} << service << "http://proxy.corp:1080";
    QTest::newRow("unusable address goes direct")
        << QStringList{"https_proxy=socks5://p:1080"} << service << "no proxy";
    QTest::newRow("no_proxy domain")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=intranet,korvelant.com"} << service
        << "no proxy";
    QTest::newRow("NO_PROXY leading dot")
        << QStringList{"https_proxy=http://p1:3128", "NO_PROXY=.korvelant.com"} << service
        << "no proxy";
    QTest::newRow("no_proxy exact host")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=firmware.korvelant.com"} << service
        << "no proxy";
    QTest::newRow("no_proxy is not a substring match")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=velant.com"} << service
        << "http://p1:3128";
    QTest::newRow("no_proxy star")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=*"} << service << "no proxy";
    QTest::newRow("no_proxy host and port")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=firmware.korvelant.com:443"}
        << service << "no proxy";
    QTest::newRow("no_proxy other port")
        << QStringList{"https_proxy=http://p1:3128", "no_proxy=firmware.korvelant.com:8443"}
        << service << "http://p1:3128";
    QTest::newRow("loopback address")
        << QStringList{"http_proxy=http://p1:3128"} << "http://127.0.0.1:8000/x"
        << "no proxy";
    QTest::newRow("loopback range")
        << QStringList{"http_proxy=http://p1:3128"} << "http://127.3.4.5:8000/x"
        << "no proxy";
    QTest::newRow("IPv6 loopback")
        << QStringList{"http_proxy=http://p1:3128"} << "http://[::1]:8000/x"
        << "no proxy";
    QTest::newRow("localhost") << QStringList{"http_proxy=http://p1:3128"}
                               << "http://localhost:8000/x"
                               << "no proxy";
    QTest::newRow("a name of this computer is not loopback")
        << QStringList{"http_proxy=http://p1:3128"} << "http://firmware.test:8000/x"
        << "http://p1:3128";
}

void TestProxySettings::environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, url);
    QFETCH(QString, proxy);

    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QCOMPARE(ProxySettings::describe(ProxySettings::fromEnvironment(QUrl(url), environment)),
             proxy);
}

void TestProxySettings::settingsKey_data()
{
    QTest::addColumn<QString>("value"); // empty: no key
    QTest::addColumn<Choice::Kind>("kind");
    QTest::addColumn<QString>("proxy");

    QTest::newRow("no key") << "" << Choice::Kind::System << "no proxy";
    QTest::newRow("proxy") << "http://anna:pw@p1:3128" << Choice::Kind::Given << "http://p1:3128";
    QTest::newRow("none") << "none" << Choice::Kind::Direct << "no proxy";
    QTest::newRow("unreadable: the system's")
        << "ftp://p1:21" << Choice::Kind::System << "no proxy";
}

void TestProxySettings::settingsKey()
{
    QFETCH(QString, value);
    QFETCH(Choice::Kind, kind);
    QFETCH(QString, proxy);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    if (!value.isEmpty()) {
        QSettings settings("sets.ini", QSettings::IniFormat);
        settings.setValue("proxy", value);
    }
    const Choice choice = ProxySettings::configured();
    QDir::setCurrent(before);
    QCOMPARE(choice.kind, kind);
    QCOMPARE(ProxySettings::describe(choice.proxy), proxy);
}

QTEST_GUILESS_MAIN(TestProxySettings)
#include "tst_proxysettings.moc"
