#include "core/downloader.h"
#include "fwserviceprocess.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint32 kNx65Ble = 0x5C720A02;
constexpr int kReplyLimitMs = 20000;

} // namespace

// The service over HTTPS with a certificate from a CA made for the test. The
// default TLS configuration is process-wide and the untrusted case must not
// see the trusted one's CA, so the cases run in this order and the default
// is restored at the end.
class TestDownloaderTls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void untrustedCertificateFails();
    void trustedCertificateWorks();
    void httpsQueryRefusesHttpLink();
    void httpsToHttpRedirectIsRefused();

private:
    std::unique_ptr<FwServiceProcess> startService(FwServiceProcess::Options options = {});
    // A plain HTTP service on the same images, where nothing may arrive.
    std::unique_ptr<FwServiceProcess> startPlainService();
    // Trusts the service's CA from now on, in this process.
    static bool trustCa(const FwServiceProcess& service);
    // Version query against service; true when it completed without error.
    static bool query(Downloader& downloader, const FwServiceProcess& service);
    QUrl queryUrl(const FwServiceProcess& service) const;

    QSslConfiguration m_originalDefault;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDownloaderTls::initTestCase()
{
    QVERIFY(QSslSocket::supportsSsl());
    m_originalDefault = QSslConfiguration::defaultConfiguration();
}

void TestDownloaderTls::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(FwServiceProcess::makeImage(m_dir->filePath("nx65orbit-2.1.bin"), kNx65Ble, 8192));
}

void TestDownloaderTls::cleanup()
{
    m_dir.reset();
}

void TestDownloaderTls::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(m_originalDefault);
}

std::unique_ptr<FwServiceProcess> TestDownloaderTls::startService(FwServiceProcess::Options options)
{
    options.imageDir = m_dir->path();
    if (options.tlsDir.isNull())
        options.tlsDir = m_dir->filePath("tls");
    return FwServiceProcess::started(options);
}

std::unique_ptr<FwServiceProcess> TestDownloaderTls::startPlainService()
{
    FwServiceProcess::Options options;
    options.tlsDir = QLatin1String(""); // empty, not null: no TLS
    return startService(options);
}

bool TestDownloaderTls::trustCa(const FwServiceProcess& service)
{
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    if (!trusting.addCaCertificates(service.caCertificatePath()))
        return false;
    QSslConfiguration::setDefaultConfiguration(trusting);
    return true;
}

bool TestDownloaderTls::query(Downloader& downloader, const FwServiceProcess& service)
{
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    const QUrl url(service.baseUrl().toString() + "getfirmware?app=fermlink&model=nx65orbit");
    return downloader.startDownloadInfo(url) == Downloader::Started && done.wait(kReplyLimitMs) &&
           downloader.error().isEmpty();
}

QUrl TestDownloaderTls::queryUrl(const FwServiceProcess& service) const
{
    return QUrl(service.baseUrl().toString() + "getfirmware?app=fermlink&model=nx65orbit");
}

void TestDownloaderTls::untrustedCertificateFails()
{
    const auto service = startService();
    QVERIFY(service);
    QCOMPARE(service->baseUrl().scheme(), QString("https"));

    Downloader downloader;
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    QCOMPARE(downloader.startDownloadInfo(queryUrl(*service)), Downloader::Started);
    QVERIFY(done.wait(kReplyLimitMs));
    // The reason is the certificate's fault, not a bare "handshake failed".
    QVERIFY2(downloader.error().startsWith("TLS error: ") &&
                 downloader.error().contains("certificate", Qt::CaseInsensitive),
             qPrintable(downloader.error()));
    QVERIFY(!downloader.hasDownloadLink());
    QCOMPARE(downloader.version(), QString());
    // The handshake failed, so the service never saw the query.
    QCOMPARE(service->requests().size(), 0);
}

void TestDownloaderTls::trustedCertificateWorks()
{
    const auto service = startService();
    QVERIFY(service);
    QVERIFY(trustCa(*service));

    Downloader downloader;
    QSignalSpy infoDone(&downloader, &Downloader::downloadInfoComplete);
    QCOMPARE(downloader.startDownloadInfo(queryUrl(*service)), Downloader::Started);
    QVERIFY(infoDone.wait(kReplyLimitMs));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), QString("2.1"));
    QVERIFY(downloader.downloadLink().startsWith("https://127.0.0.1:"));

    QSignalSpy fileDone(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(fileDone.wait(kReplyLimitMs));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.file().size(), 512 + 8192);
    QCOMPARE(service->requests().size(), 2);
}

// An answer that came over https names an image that must come over https:
// the image's own checksum protects nothing against someone on the path.
void TestDownloaderTls::httpsQueryRefusesHttpLink()
{
    const auto plain = startPlainService();
    QVERIFY(plain);
    QCOMPARE(plain->baseUrl().scheme(), QString("http"));
    FwServiceProcess::Options options;
    options.link = plain->baseUrl().toString() + "files/nx65orbit-2.1.bin";
    const auto service = startService(options);
    QVERIFY(service);
    QVERIFY(trustCa(*service));

    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QCOMPARE(downloader.downloadLink(), options.link);
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::Error);
    QTRY_COMPARE(done.size(), 1);
    QVERIFY2(downloader.error().contains("not https"), qPrintable(downloader.error()));
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(plain->requests().size(), 0);
}

void TestDownloaderTls::httpsToHttpRedirectIsRefused()
{
    const auto plain = startPlainService();
    QVERIFY(plain);
    FwServiceProcess::Options options;
    options.imageMode = "redirect";
    options.extraArguments =
        QStringList{"--redirect-to", plain->baseUrl().toString() + "files/nx65orbit-2.1.bin"};
    const auto service = startService(options);
    QVERIFY(service);
    QVERIFY(trustCa(*service));

    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QVERIFY(downloader.downloadLink().startsWith("https://"));
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(done.wait(kReplyLimitMs));
    QVERIFY2(downloader.error().contains("redirected from https to http"),
             qPrintable(downloader.error()));
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(plain->requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestDownloaderTls)
#include "tst_downloadertls.moc"
