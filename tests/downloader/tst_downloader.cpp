#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "fwserviceprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint32 kNx65Ble = 0x5C720A02;
constexpr char kModel[] = "nx65orbit";
// Generous: the service runs as a separate process on a busy machine.
constexpr int kReplyLimitMs = 20000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FirmwareQuery::Values queryValues(const QString& serial = "155012345678")
{
    FirmwareQuery::Values values;
    values.model = kModel;
    values.serial = serial;
    values.revision = "2";
    values.os = "test-os";
    values.cpu = "x86_64";
    values.language = "English";
    values.program = "1.6.12";
    values.firmware = "1.9";
    return values;
}

} // namespace

class TestDownloader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void queryThenImage();
    void secondRequestRefusedWhileOneRuns();
    void queryFailures_data();
    void queryFailures();
    void replyDocuments_data();
    void replyDocuments();
    void imageFailuresKeepThePreviousImage_data();
    void imageFailuresKeepThePreviousImage();
    void stalledImageIsAbortedOnce();
    void onlyWebLinksAreFollowed_data();
    void onlyWebLinksAreFollowed();
    void resetKeepsVersionAndState();
    void destroyedWhileDownloading();
    void queryValuesArriveIntact();

private:
    // Starts a service on the image folder; the test fails when it does not
    // come up.
    std::unique_ptr<FwServiceProcess> startService(FwServiceProcess::Options options);
    // Version query against service; true when it completed.
    bool query(Downloader& downloader, FwServiceProcess& service);
    // Image download of the link the last query gave; true when it completed.
    bool download(Downloader& downloader);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_imagePath;
};

void TestDownloader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_imagePath = m_dir->filePath(QString(kModel) + "-1.12.bin");
    QVERIFY(FwServiceProcess::makeImage(m_imagePath, kNx65Ble, 64 * 1024, "NX-65-ORBIT"));
    // An older image of the same model that must not be offered.
    QVERIFY(
        FwServiceProcess::makeImage(m_dir->filePath(QString(kModel) + "-1.9.bin"), kNx65Ble, 100));
}

void TestDownloader::cleanup()
{
    Downloader::setStallTimeoutMs(Downloader::kStallTimeoutMs);
    m_dir.reset();
}

std::unique_ptr<FwServiceProcess> TestDownloader::startService(FwServiceProcess::Options options)
{
    options.imageDir = m_dir->path();
    auto service = std::make_unique<FwServiceProcess>(options);
    if (!service->start()) {
        qWarning() << service->errorString();
        return nullptr;
    }
    return service;
}

bool TestDownloader::query(Downloader& downloader, FwServiceProcess& service)
{
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    const QUrl url = FirmwareQuery::buildUrl(service.baseUrl(), queryValues());
    if (downloader.startDownloadInfo(url) != Downloader::Started)
        return false;
    return done.wait(kReplyLimitMs) && done.size() == 1;
}

bool TestDownloader::download(Downloader& downloader)
{
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    if (downloader.startDownloadFw() != Downloader::InProgress)
        return false;
    return done.wait(kReplyLimitMs) && done.size() == 1;
}

void TestDownloader::queryThenImage()
{
    const auto service = startService({});
    QVERIFY(service);
    Downloader downloader;
    QCOMPARE(downloader.state(), Downloader::Finished);

    QSignalSpy infoDone(&downloader, &Downloader::downloadInfoComplete);
    QSignalSpy fileDone(&downloader, &Downloader::downloadFileComplete);
    const QUrl url = FirmwareQuery::buildUrl(service->baseUrl(), queryValues());
    QCOMPARE(downloader.startDownloadInfo(url), Downloader::Started);
    QCOMPARE(downloader.state(), Downloader::InProgress);
    QVERIFY(infoDone.wait(kReplyLimitMs));
    QCOMPARE(downloader.state(), Downloader::Finished);
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), QString("1.12"));
    QVERIFY(downloader.hasDownloadLink());
    QCOMPARE(downloader.downloadLink(),
             service->baseUrl().toString() + "files/" + kModel + "-1.12.bin");
    QCOMPARE(downloader.info(), QString("Firmware for nx65orbit"));
    QCOMPARE(fileDone.size(), 0);

    QSignalSpy progress(&downloader, &Downloader::progress);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QCOMPARE(downloader.state(), Downloader::InProgress);
    QVERIFY(fileDone.wait(kReplyLimitMs));
    QCOMPARE(infoDone.size(), 1);
    QCOMPARE(downloader.state(), Downloader::Finished);
    QCOMPARE(downloader.error(), QString());
    const QByteArray image = readAll(m_imagePath);
    QCOMPARE(downloader.file(), image);
    QCOMPARE(FirmwareImage::checkBytes(downloader.file()), FirmwareImage::CheckResult::Ok);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(image.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(image.size()));

    const QList<QJsonObject> requests = service->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).value("path").toString(), QString("/getfirmware"));
    QCOMPARE(requests.at(1).value("path").toString(), QString("/files/nx65orbit-1.12.bin"));
}

void TestDownloader::secondRequestRefusedWhileOneRuns()
{
    FwServiceProcess::Options options;
    options.imageMode = "stall";
    const auto service = startService(options);
    QVERIFY(service);
    Downloader downloader;

    QSignalSpy infoDone(&downloader, &Downloader::downloadInfoComplete);
    QSignalSpy fileDone(&downloader, &Downloader::downloadFileComplete);
    const QUrl url = FirmwareQuery::buildUrl(service->baseUrl(), queryValues());
    QCOMPARE(downloader.startDownloadInfo(url), Downloader::Started);
    QCOMPARE(downloader.startDownloadInfo(url), Downloader::InProgress);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(infoDone.wait(kReplyLimitMs));
    QCOMPARE(service->requests().size(), 1);

    // The image download stalls half way, so it stays in flight.
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kReplyLimitMs);
    QCOMPARE(downloader.state(), Downloader::InProgress);
    QCOMPARE(downloader.startDownloadInfo(url), Downloader::InProgress);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QCOMPARE(service->requests().size(), 2);
    QCOMPARE(infoDone.size(), 1);
    QCOMPARE(fileDone.size(), 0);
}

void TestDownloader::queryFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("linkKept");

    // Each row follows a successful query that left version 1.12, a link and
    // an info text behind.
    QTest::newRow("HTTP error clears info and link")
        << "http-error" << true << "1.12" << QString() << false;
    QTest::newRow("HTML page is read as a document without link")
        << "html" << false << QString() << QString() << false;
    QTest::newRow("malformed XML keeps the old values") << "bad-xml" << false << "1.12"
                                                        << "Firmware for nx65orbit" << true;
    QTest::newRow("reply without LINK") << "no-link" << false << "1.12"
                                        << "Firmware for nx65orbit" << false;
}

void TestDownloader::queryFailures()
{
    QFETCH(QString, mode);
    QFETCH(bool, fails);
    QFETCH(QString, version);
    QFETCH(QString, info);
    QFETCH(bool, linkKept);

    const auto good = startService({});
    QVERIFY(good);
    FwServiceProcess::Options options;
    options.queryMode = mode;
    const auto failing = startService(options);
    QVERIFY(failing);

    Downloader downloader;
    QVERIFY(query(downloader, *good));
    const QString oldLink = downloader.downloadLink();
    QVERIFY(!oldLink.isEmpty());

    if (mode == "bad-xml")
        QTest::ignoreMessage(QtWarningMsg, "Wrong XML content");
    QVERIFY(query(downloader, *failing));
    QCOMPARE(downloader.state(), Downloader::Finished);
    QCOMPARE(!downloader.error().isEmpty(), fails);
    if (fails)
        QVERIFY2(downloader.error().contains("Not Found"), qPrintable(downloader.error()));
    QCOMPARE(downloader.version(), version);
    QCOMPARE(downloader.info(), info);
    QCOMPARE(downloader.downloadLink(), linkKept ? oldLink : QString());
    QCOMPARE(downloader.hasDownloadLink(), linkKept);
}

void TestDownloader::replyDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("info");

    QTest::newRow("any root name")
        << QByteArray("<anything><VERSION>2.3</VERSION><LINK>http://h/f.bin</LINK>"
                      "<INFO>Read me</INFO></anything>")
        << "2.3"
        << "http://h/f.bin"
        << "Read me";
    QTest::newRow("nested text belongs to the element")
        << QByteArray("<r><INFO>a <b>bold</b> word</INFO><LINK attr=\"x\">http://h/a</LINK></r>")
        << QString() << "http://h/a"
        << "a bold word";
    QTest::newRow("lower-case tags are not read")
        << QByteArray("<r><version>2.3</version><link>http://h/f.bin</link></r>") << QString()
        << QString() << QString();
    QTest::newRow("one level deeper is not read")
        << QByteArray("<r><firmware><VERSION>2.3</VERSION><LINK>http://h/f.bin</LINK></firmware>"
                      "</r>")
        << QString() << QString() << QString();
    QTest::newRow("a later element replaces an earlier one")
        << QByteArray("<r><LINK>http://h/1</LINK><VERSION>1.0</VERSION><LINK>http://h/2</LINK></r>")
        << "1.0"
        << "http://h/2" << QString();
}

void TestDownloader::replyDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, version);
    QFETCH(QString, link);
    QFETCH(QString, info);

    const QString replyPath = m_dir->filePath("reply.xml");
    QFile reply(replyPath);
    QVERIFY(reply.open(QIODevice::WriteOnly));
    reply.write(document);
    reply.close();
    FwServiceProcess::Options options;
    options.replyFile = replyPath;
    const auto service = startService(options);
    QVERIFY(service);

    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), version);
    QCOMPARE(downloader.downloadLink(), link);
    QCOMPARE(downloader.info(), info);
}

void TestDownloader::imageFailuresKeepThePreviousImage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("HTTP error") << "http-error" << QString();
    QTest::newRow("HTML page") << "html"
                               << "Server does not have firmware file.";
}

void TestDownloader::imageFailuresKeepThePreviousImage()
{
    QFETCH(QString, mode);
    QFETCH(QString, error);

    const auto good = startService({});
    QVERIFY(good);
    FwServiceProcess::Options options;
    options.imageMode = mode;
    const auto failing = startService(options);
    QVERIFY(failing);

    Downloader downloader;
    QVERIFY(query(downloader, *good));
    QVERIFY(download(downloader));
    const QByteArray previous = downloader.file();
    QCOMPARE(previous, readAll(m_imagePath));

    QVERIFY(query(downloader, *failing));
    QVERIFY(download(downloader));
    QCOMPARE(downloader.state(), Downloader::Finished);
    QVERIFY(!downloader.error().isEmpty());
    if (!error.isEmpty())
        QCOMPARE(downloader.error(), error);
    QCOMPARE(downloader.file(), previous);

    downloader.reset();
    QVERIFY(downloader.file().isEmpty());
}

void TestDownloader::stalledImageIsAbortedOnce()
{
    FwServiceProcess::Options options;
    options.imageMode = "stall";
    const auto service = startService(options);
    QVERIFY(service);
    const int stallMs = 300;
    Downloader::setStallTimeoutMs(stallMs);

    Downloader downloader;
    QVERIFY(query(downloader, *service));

    // What a page sees while the completion signal is delivered.
    QStringList errorsSeen;
    connect(&downloader, &Downloader::downloadFileComplete, this,
            [&] { errorsSeen << downloader.error(); });
    // The service sends half the body at once and then nothing: the limit
    // runs from the data that did arrive.
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(done.wait(kReplyLimitMs));

    QCOMPARE(errorsSeen.size(), 1);
    QVERIFY2(errorsSeen.first().contains("cancel", Qt::CaseInsensitive),
             qPrintable(errorsSeen.first()));
    // The abort is followed by a reset.
    QCOMPARE(downloader.error(), QString());
    QVERIFY(!downloader.hasDownloadLink());
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(downloader.state(), Downloader::Finished);

    // No second completion follows, however long one waits.
    QTest::qWait(stallMs * 3);
    QCOMPARE(done.size(), 1);
}

void TestDownloader::onlyWebLinksAreFollowed_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("local file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/image.bin";
    QTest::newRow("no scheme") << "/files/nx65orbit-1.12.bin";
    QTest::newRow("data") << "data:application/octet-stream;base64,AAAA";
}

void TestDownloader::onlyWebLinksAreFollowed()
{
    QFETCH(QString, link);
    FwServiceProcess::Options options;
    options.link = link;
    const auto service = startService(options);
    QVERIFY(service);

    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QCOMPARE(downloader.downloadLink(), link);

    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::Error);
    // Completed from the event loop, like every other download.
    QCOMPARE(done.size(), 0);
    QTRY_COMPARE(done.size(), 1);
    QVERIFY(!downloader.error().isEmpty());
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(downloader.state(), Downloader::Finished);
    QCOMPARE(service->requests().size(), 1);
}

void TestDownloader::resetKeepsVersionAndState()
{
    const auto service = startService({});
    QVERIFY(service);
    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QVERIFY(download(downloader));
    QVERIFY(!downloader.file().isEmpty());

    downloader.reset();
    QCOMPARE(downloader.version(), QString("1.12"));
    QCOMPARE(downloader.state(), Downloader::Finished);
    QVERIFY(!downloader.hasDownloadLink());
    QCOMPARE(downloader.info(), QString());
    QVERIFY(downloader.file().isEmpty());

    // Without a link there is nothing to follow.
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::Error);
    QTRY_COMPARE(done.size(), 1);
    QVERIFY(!downloader.error().isEmpty());
}

void TestDownloader::destroyedWhileDownloading()
{
    FwServiceProcess::Options options;
    options.imageMode = "stall";
    const auto service = startService(options);
    QVERIFY(service);

    auto downloader = std::make_unique<Downloader>();
    QVERIFY(query(*downloader, *service));
    QCOMPARE(downloader->startDownloadFw(), Downloader::InProgress);
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kReplyLimitMs);
    QSignalSpy done(downloader.get(), &Downloader::downloadFileComplete);
    downloader.reset();
    QCOMPARE(done.size(), 0);
    // Nothing of the dropped download may arrive later.
    QTest::qWait(100);
}

// What the service receives is exactly what the device and the system said,
// however hostile, and nothing more.
void TestDownloader::queryValuesArriveIntact()
{
    const auto service = startService({});
    QVERIFY(service);
    const QString hostile = "1301&model=evil&sw=9.9#x+y=%41";
    FirmwareQuery::Values values = queryValues(hostile);
    values.statistics = "a b&c";

    Downloader downloader;
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    QCOMPARE(downloader.startDownloadInfo(FirmwareQuery::buildUrl(service->baseUrl(), values)),
             Downloader::Started);
    QVERIFY(done.wait(kReplyLimitMs));
    QCOMPARE(downloader.error(), QString());
    QVERIFY(downloader.hasDownloadLink());

    const QList<QJsonObject> requests = service->requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject query = requests.first().value("query").toObject();
    QCOMPARE(query.keys(), (QStringList{"app", "cpu", "fw", "info", "lang", "model", "os",
                                        "revision", "sn", "sw"}));
    QCOMPARE(query.value("sn").toArray(), QJsonArray{hostile});
    QCOMPARE(query.value("model").toArray(), QJsonArray{kModel});
    QCOMPARE(query.value("sw").toArray(), QJsonArray{"1.6.12"});
    QCOMPARE(query.value("info").toArray(), QJsonArray{"a b&c"});
    QCOMPARE(query.value("app").toArray(), QJsonArray{"fermlink"});
}

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
