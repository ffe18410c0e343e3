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

private:
    std::unique_ptr<FwServiceProcess> startService();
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

std::unique_ptr<FwServiceProcess> TestDownloaderTls::startService()
{
    FwServiceProcess::Options options;
    options.imageDir = m_dir->path();
    options.tlsDir = m_dir->filePath("tls");
    auto service = std::make_unique<FwServiceProcess>(options);
    if (!service->start()) {
        qWarning() << service->errorString();
        return nullptr;
    }
    return service;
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
    QVERIFY(!downloader.error().isEmpty());
    QVERIFY(!downloader.hasDownloadLink());
    QCOMPARE(downloader.version(), QString());
    // The handshake failed, so the service never saw the query.
    QCOMPARE(service->requests().size(), 0);
}

void TestDownloaderTls::trustedCertificateWorks()
{
    const auto service = startService();
    QVERIFY(service);
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    QVERIFY(trusting.addCaCertificates(service->caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trusting);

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

QTEST_GUILESS_MAIN(TestDownloaderTls)
#include "tst_downloadertls.moc"
