/*
 * Drives Downloader over HTTP against a separate service process that can be told to answer
 * normally or to misbehave. A test starts the service on a temporary image folder, runs the
 * version query, and then downloads the image behind the link that the query left in the client.
 * That order matters: the link lives in the Downloader, so an image download without a preceding
 * query has nothing to fetch. Completion signals are watched with spies created before the request
 * starts, while error(), file() and the service's own request log tell what really happened.
 * Limits are set per client, which keeps the timeout cases short.
 */
#include "core/crc32.h"
#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "fwserviceprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// Passed to makeImage and, in the hand-built image, written in little-endian order at the image's
// magic offset.
constexpr quint32 kNx65Ble = 0x5C720A02;
// Serves both as the model in the query and as the prefix of the image file names. Some
// expectations spell the name out, such as "Firmware for nx65orbit", so a change here must be made
// there too.
constexpr char kModel[] = "nx65orbit";
// Generous: the service runs as a separate process on a busy machine.
constexpr int kReplyLimitMs = 20000;

// A file that cannot be opened gives an empty array, which then fails the comparison with a
// downloaded image instead of ending the test here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fixed set of values in which the caller chooses just the serial. The statistics field is left
// at its default; queryValuesArriveIntact fills it in itself.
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

// Qt Test runs init() before and cleanup() after each test function and each data row, so no row
// sees files of another. The services and clients are locals of the tests and are gone before
// cleanup() removes the folder they work on.
class TestDownloader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void queryThenImage();
    void secondRequestRefusedWhileOneRuns();
    void newQueryReplacesPendingOne();
    void queryFailures_data();
    void queryFailures();
    void replyDocuments_data();
    void replyDocuments();
    void refusedDocumentsKeepTheOldValues_data();
    void refusedDocumentsKeepTheOldValues();
    void imageFailuresKeepThePreviousImage_data();
    void imageFailuresKeepThePreviousImage();
    void stalledImageIsAbortedOnce();
    void everyRequestEndsAtALimit_data();
    void everyRequestEndsAtALimit();
    void eachClientKeepsItsOwnLimits();
    void redirects_data();
    void redirects();
    void htmlMarkupInsideAnImageIsNoErrorPage();
    void abortEndsTheRequestSilently();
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
    // A service that answers every version query with document.
    std::unique_ptr<FwServiceProcess> startReplyService(const QByteArray& document);

    // Held by pointer so that init() can make a new folder and cleanup() can delete it at a
    // definite moment, although the test object lives through the whole run.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The 1.12 image, the one the service is expected to offer; downloads are compared with it
    // byte for byte.
    QString m_imagePath;
};

// The versions 1.12 and 1.9 are chosen so that the order matters: compared as text, "1.9" comes
// after "1.12", and only a comparison number by number (12 > 9) picks the right file.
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

// Also runs after a failed row, so the folder and its files go away through the destructor of
// QTemporaryDir in that case too.
void TestDownloader::cleanup()
{
    m_dir.reset();
}

// Takes the options by value because it overwrites imageDir; a folder set by the caller has no
// effect. The result can be null, which the callers must check with QVERIFY before they use it.
std::unique_ptr<FwServiceProcess> TestDownloader::startService(FwServiceProcess::Options options)
{
    options.imageDir = m_dir->path();
    return FwServiceProcess::started(options);
}

// True means that the query ended with one signal, not that it succeeded: the failure tests expect
// true here and then look at error(). The spy exists before the request starts, so a quick answer
// cannot be missed.
bool TestDownloader::query(Downloader& downloader, FwServiceProcess& service)
{
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    const QUrl url = FirmwareQuery::buildUrl(service.baseUrl(), queryValues());
    if (downloader.startDownloadInfo(url) != Downloader::Started)
        return false;
    return done.wait(kReplyLimitMs) && done.size() == 1;
}

// As with query(), a download that ended in an error still returns true. The client must be idle
// and hold a link from an earlier query.
bool TestDownloader::download(Downloader& downloader)
{
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    // InProgress is what a successful start returns here, unlike the Started of a query. It is
    // also the answer when another request is already running, so this check alone cannot tell the
    // two apart.
    if (downloader.startDownloadFw() != Downloader::InProgress)
        return false;
    return done.wait(kReplyLimitMs) && done.size() == 1;
}

// The document is stored as a file in the test's folder and the service is told to reply with it.
// A file that cannot be written completely gives null, just like a service that does not start.
std::unique_ptr<FwServiceProcess> TestDownloader::startReplyService(const QByteArray& document)
{
    const QString replyPath = m_dir->filePath("reply.xml");
    QFile reply(replyPath);
    if (!reply.open(QIODevice::WriteOnly) || reply.write(document) != document.size())
        return nullptr;
    // Closing writes out what QFile still buffers; the service is another process and would
    // otherwise read a short or empty file.
    reply.close();
    FwServiceProcess::Options options;
    options.replyFile = replyPath;
    return startService(options);
}

// The normal course from start to end, with the state, the values and the signals checked after
// each step.
void TestDownloader::queryThenImage()
{
    const auto service = startService({});
    QVERIFY(service);
    Downloader downloader;
    // A client that has not done anything yet reports the same state as one whose request has
    // ended.
    QCOMPARE(downloader.state(), Downloader::Finished);

    // Both spies live through both requests, which shows that the query does not announce a file
    // and that the download does not announce the query a second time.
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
    // The file name is appended directly to "files/", so this holds only while the base URL ends
    // with a slash.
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
    // The last progress report must carry the full image size in both arguments, so a progress bar
    // ends at 100 %.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(image.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(image.size()));

    // One request per start call, in that order: nothing is fetched twice and the query alone does
    // not load the image.
    const QList<QJsonObject> requests = service->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).value("path").toString(), QString("/getfirmware"));
    QCOMPARE(requests.at(1).value("path").toString(), QString("/files/nx65orbit-1.12.bin"));
}

// Tries to start an image during a query, then both kinds during an image download. Because
// startDownloadFw() returns InProgress for a start and for a refusal, the service's request count
// is the real evidence.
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
    // No link is known yet, but the answer is InProgress and not Error: a running request takes
    // precedence over the missing link.
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(infoDone.wait(kReplyLimitMs));
    QCOMPARE(service->requests().size(), 1);

    // The image download stalls half way, so it stays in flight.
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    // Waits until the service has logged the image request. Without this, the count of 2 further
    // down could be reached by a request that should have been refused.
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kReplyLimitMs);
    QCOMPARE(downloader.state(), Downloader::InProgress);
    // A query does not push aside a running image download, whereas it does replace a pending
    // query, as newQueryReplacesPendingOne shows.
    QCOMPARE(downloader.startDownloadInfo(url), Downloader::InProgress);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QCOMPARE(service->requests().size(), 2);
    QCOMPARE(infoDone.size(), 1);
    QCOMPARE(fileDone.size(), 0);
}

// Entering the firmware source page again asks again: the pending answer
// belongs to a state the user has left and is dropped unseen.
void TestDownloader::newQueryReplacesPendingOne()
{
    // The two services give different versions, 1.1 and 7.7, so the version that ends up in the
    // client tells whose answer was taken.
    FwServiceProcess::Options slowOptions;
    slowOptions.queryMode = "drip";
    slowOptions.extraArguments = QStringList{"--drip-ms", "5", "--version", "1.1"};
    const auto slow = startService(slowOptions);
    QVERIFY(slow);
    FwServiceProcess::Options fastOptions;
    fastOptions.extraArguments = QStringList{"--version", "7.7"};
    const auto fast = startService(fastOptions);
    QVERIFY(fast);

    Downloader downloader;
    QSignalSpy done(&downloader, &Downloader::downloadInfoComplete);
    QCOMPARE(downloader.startDownloadInfo(FirmwareQuery::buildUrl(slow->baseUrl(), queryValues())),
             Downloader::Started);
    // The first query must have reached the slow service before it is replaced; otherwise the test
    // could pass without any answer being pending.
    QTRY_COMPARE_WITH_TIMEOUT(slow->requests().size(), 1, kReplyLimitMs);
    QCOMPARE(downloader.startDownloadInfo(FirmwareQuery::buildUrl(fast->baseUrl(), queryValues())),
             Downloader::Started);
    QCOMPARE(downloader.state(), Downloader::InProgress);
    QVERIFY(done.wait(kReplyLimitMs));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), QString("7.7"));

    // The slow answer (about 200 bytes, one per 5 ms) would be complete by
    // now; it must not come in later.
    QTest::qWait(3000);
    // About 200 bytes at 5 ms each take 1 s, so the wait of 3 s leaves ample room for a late
    // answer to show itself as a second signal or as version 1.1.
    QCOMPARE(done.size(), 1);
    QCOMPARE(downloader.version(), QString("7.7"));
    QCOMPARE(downloader.state(), Downloader::Finished);
}

// The column "fails" stands for a non-empty error(). A query can complete without an error and
// still bring nothing new, as in the row with malformed XML.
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
    // The expected version and info equal the old ones, so this row cannot tell kept values from
    // newly read ones; what it proves is that the old link does not survive a sound reply without
    // a link.
    QTest::newRow("reply without LINK") << "no-link" << false << "1.12"
                                        << "Firmware for nx65orbit" << false;
}

// Two services run side by side: the good one fills the client, the other then answers in the
// row's mode. The kept link must still be the one that the good service gave.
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

    // Has to be registered before the query. Qt Test also fails the test when the announced
    // message does not come, so this checks the warning as well as silencing it.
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

// Together the rows fix the reading rules: upper-case tags directly below a root of any name, the
// last one winning, and an empty string for what is absent.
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
    // The INFO text is joined across the inner tag, "a " + "bold" + " word", and the attribute on
    // LINK makes no difference.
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
    // The root and INFO take two levels and the <i> elements the remaining kMaxXmlDepth - 2, so
    // the innermost element sits exactly at the permitted depth. The refused counterpart is in
    // refusedDocumentsKeepTheOldValues_data.
    QTest::newRow("markup inside INFO down to the depth allowed")
        << QByteArray("<r><INFO>a") + QByteArray("<i>").repeated(Downloader::kMaxXmlDepth - 2) +
               "b" + QByteArray("</i>").repeated(Downloader::kMaxXmlDepth - 2) + "</INFO></r>"
        << QString() << QString() << "ab";
}

// A new client is used for each row, so an empty expected value means that nothing was read, not
// that something was kept or cleared.
void TestDownloader::replyDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, version);
    QFETCH(QString, link);
    QFETCH(QString, info);

    const auto service = startReplyService(document);
    QVERIFY(service);

    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), version);
    QCOMPARE(downloader.downloadLink(), link);
    QCOMPARE(downloader.info(), info);
}

// The rows are well-formed XML, so they are refused for their depth or their declarations and not
// for broken syntax.
void TestDownloader::refusedDocumentsKeepTheOldValues_data()
{
    QTest::addColumn<QByteArray>("document");
    // Version and link come before the part that gets the document refused. They have been read by
    // then, so the test shows that a reply is taken over as a whole or not at all.
    const QByteArray head = "<r><VERSION>9.9</VERSION><LINK>http://h/new.bin</LINK><INFO>";
    const QByteArray tail = "</INFO></r>";
    // Each level costs 7 bytes, 3 to open and 4 to close: 9000 levels make 63000 bytes.
    const auto nested = [](int levels) {
        return QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    };
    // Both fit the answer's size limit, so only the depth bound refuses them.
    QTest::newRow("thousands of levels") << head + nested(9000) + tail;
    // The root, INFO and kMaxXmlDepth - 1 inner elements add up to kMaxXmlDepth + 1 levels.
    QTest::newRow("one level deeper than allowed")
        << head + nested(Downloader::kMaxXmlDepth - 1) + tail;
    // The entity b expands to four times eight letters, just 32 characters, so it is the
    // declaration itself that gets the document refused and not the size of the result.
    QTest::newRow("document type with entities")
        << QByteArray("<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>") +
               head + "&b;" + tail;
}

// A document that is too deep, or that declares its own entities, is refused
// as malformed; what the last sound answer said stays.
void TestDownloader::refusedDocumentsKeepTheOldValues()
{
    QFETCH(QByteArray, document);
    // A longer document would run into the size limit and end with an error text, and the row
    // would no longer test the parser.
    QVERIFY(document.size() <= Downloader::kMaxInfoBytes);
    const auto good = startService({});
    QVERIFY(good);
    const auto hostile = startReplyService(document);
    QVERIFY(hostile);

    Downloader downloader;
    QVERIFY(query(downloader, *good));
    const QString oldLink = downloader.downloadLink();

    QTest::ignoreMessage(QtWarningMsg, "Wrong XML content");
    QVERIFY(query(downloader, *hostile));
    // A refused document is not reported through error(); just the warning and the unchanged
    // values show it.
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.version(), QString("1.12"));
    QCOMPARE(downloader.downloadLink(), oldLink);
    QCOMPARE(downloader.info(), QString("Firmware for nx65orbit"));
}

// An empty "error" column means that any non-empty text will do.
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

    // This query replaces the link with one to the failing service; without it the next download
    // would go to the good service again.
    QVERIFY(query(downloader, *failing));
    QVERIFY(download(downloader));
    QCOMPARE(downloader.state(), Downloader::Finished);
    QVERIFY(!downloader.error().isEmpty());
    if (!error.isEmpty())
        QCOMPARE(downloader.error(), error);
    // After a failure file() still holds the earlier image, so a caller has to look at error()
    // before using the bytes. An explicit reset() drops them.
    QCOMPARE(downloader.file(), previous);

    downloader.reset();
    QVERIFY(downloader.file().isEmpty());
}

// Checks the stall limit when part of the body has already arrived, and what the client looks like
// during and after the completion signal.
void TestDownloader::stalledImageIsAbortedOnce()
{
    FwServiceProcess::Options options;
    options.imageMode = "stall";
    const auto service = startService(options);
    QVERIFY(service);
    const int stallMs = 300;
    Downloader downloader;
    Downloader::Limits limits;
    limits.stallTimeoutMs = stallMs;
    downloader.setLimits(limits);
    // The limits are already set here, so the query runs under the 300 ms stall limit too.
    QVERIFY(query(downloader, *service));

    // What a page sees while the completion signal is delivered.
    QStringList errorsSeen;
    // Reads error() inside the signal: the reason must be in place before the signal goes out,
    // which a check after wait() would not prove.
    connect(&downloader, &Downloader::downloadFileComplete, this,
            [&] { errorsSeen << downloader.error(); });
    // The service sends half the body at once and then nothing: the limit
    // runs from the data that did arrive.
    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    QVERIFY(done.wait(kReplyLimitMs));

    QCOMPARE(errorsSeen.size(), 1);
    QVERIFY2(errorsSeen.first().contains("stall limit"), qPrintable(errorsSeen.first()));
    // The reason stays for whoever looks later.
    QCOMPARE(downloader.error(), errorsSeen.first());
    // The link is dropped along with the partial data, so a retry has to begin with a new version
    // query.
    QVERIFY(!downloader.hasDownloadLink());
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(downloader.state(), Downloader::Finished);

    // No second completion follows, however long one waits.
    QTest::qWait(stallMs * 3);
    QCOMPARE(done.size(), 1);
}

// Each row shortens one limit, or picks a misbehaviour that exceeds one, and leaves the others out
// of reach, so that the text in "reason" identifies the limit that ended the request.
void TestDownloader::everyRequestEndsAtALimit_data()
{
    QTest::addColumn<bool>("image");   // else the version query
    QTest::addColumn<QString>("mode"); // the service's misbehaviour
    QTest::addColumn<int>("firstBytesMs");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("rate"); // bytes per second
    QTest::addColumn<qint64>("maxImage");
    QTest::addColumn<QString>("reason"); // names the limit that was hit

    const int defFirst = Downloader::kFirstBytesTimeoutMs;
    const int defStall = Downloader::kStallTimeoutMs;
    const int defRate = Downloader::kMinimumRateBytesPerSecond;
    const qint64 defMax = Downloader::kMaxImageBytes;
    const QString firstBytes = "time limit for the connection and the first bytes";
    const QString stall = "stall limit";
    const QString overall = "overall time limit";
    // The number is 2^31, one more than a signed 32-bit integer can hold, so the announced length
    // has to be handled in a wider type.
    const QString announced = "The server announced 2147483648 bytes";
    const QString larger = "larger than";
    // The drip sends one byte per 200 ms: it never stalls, and it would take
    // minutes. The first-bytes limit of those rows leaves its first byte time.
    for (const bool image : {false, true}) {
        const char* kind = image ? "image" : "query";
        QTest::addRow("%s, silent server", kind)
            << image << "silent" << 300 << defStall << defRate << defMax << firstBytes;
        // Headers alone do not count as first bytes: the expected reason is the same as for a
        // server that says nothing.
        QTest::addRow("%s, headers only", kind)
            << image << "headers-only" << 300 << defStall << defRate << defMax << firstBytes;
        // The stall limit also runs while no data has come at all; with 300 ms it expires well
        // before the default first-bytes limit.
        QTest::addRow("%s, stall limit armed from the start", kind)
            << image << "silent" << defFirst << 300 << defRate << defMax << stall;
        // Demanding 1000000 bytes per second from a server that sends about 5 makes the overall
        // limit the one that is reached.
        QTest::addRow("%s, drip", kind)
            << image << "drip" << 3000 << defStall << 1000000 << defMax << overall;
        // The default limits suffice here, since the announced size alone is enough to end the
        // request.
        QTest::addRow("%s, oversized announced body", kind)
            << image << "huge-announced" << defFirst << defStall << defRate << defMax << announced;
    }
    QTest::newRow("query, oversized actual body")
        << false << "huge-actual" << defFirst << defStall << defRate << defMax << larger;
    // The image limit is lowered to 262144 bytes so that little data has to flow before it is
    // exceeded. The query row above has no such column and uses the client's own bound.
    QTest::newRow("image, oversized actual body")
        << true << "huge-actual" << defFirst << defStall << defRate << qint64(256 * 1024) << larger;
    QTest::newRow("image, stalls half way")
        << true << "stall" << defFirst << 300 << defRate << defMax << stall;
}

// Whatever the server does, the request ends, once, with a reason that names
// the limit it hit.
void TestDownloader::everyRequestEndsAtALimit()
{
    QFETCH(bool, image);
    QFETCH(QString, mode);
    QFETCH(int, firstBytesMs);
    QFETCH(int, stallMs);
    QFETCH(int, rate);
    QFETCH(qint64, maxImage);
    QFETCH(QString, reason);

    // The conditional names the option to be set, so the row's mode affects just the request under
    // test; in image rows the query before it is answered normally.
    FwServiceProcess::Options options;
    (image ? options.imageMode : options.queryMode) = mode;
    options.extraArguments = QStringList{"--drip-ms", "200"};
    const auto service = startService(options);
    QVERIFY(service);

    Downloader downloader;
    // Runs before setLimits(), because the shortened limits of the row could otherwise end this
    // preparatory query.
    if (image)
        QVERIFY(query(downloader, *service));
    Downloader::Limits limits;
    limits.firstBytesTimeoutMs = firstBytesMs;
    limits.stallTimeoutMs = stallMs;
    limits.minimumRateBytesPerSecond = rate;
    limits.maxImageBytes = maxImage;
    downloader.setLimits(limits);

    QSignalSpy infoDone(&downloader, &Downloader::downloadInfoComplete);
    QSignalSpy fileDone(&downloader, &Downloader::downloadFileComplete);
    // The request under test; the other spy must stay empty, which the sum of both counts checks
    // at the end.
    QSignalSpy& done = image ? fileDone : infoDone;
    if (image)
        QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    else
        QCOMPARE(downloader.startDownloadInfo(
                     FirmwareQuery::buildUrl(service->baseUrl(), queryValues())),
                 Downloader::Started);
    QVERIFY(done.wait(kReplyLimitMs));

    QCOMPARE(downloader.state(), Downloader::Finished);
    QVERIFY2(downloader.error().contains(reason), qPrintable(downloader.error()));
    QVERIFY(!downloader.hasDownloadLink());
    QVERIFY(downloader.file().isEmpty());
    QTest::qWait(500);
    QCOMPARE(infoDone.size() + fileDone.size(), 1);
    QCOMPARE(done.size(), 1);
}

// Two clients in one process, one with a short first-bytes limit: only its
// own request ends at that limit.
void TestDownloader::eachClientKeepsItsOwnLimits()
{
    // Guards against limits or timers being shared between Downloader objects.
    FwServiceProcess::Options options;
    options.queryMode = "silent";
    const auto service = startService(options);
    QVERIFY(service);
    const QUrl url = FirmwareQuery::buildUrl(service->baseUrl(), queryValues());

    Downloader patient;
    Downloader hasty;
    Downloader::Limits shortLimits;
    shortLimits.firstBytesTimeoutMs = 300;
    hasty.setLimits(shortLimits);

    QSignalSpy patientDone(&patient, &Downloader::downloadInfoComplete);
    QSignalSpy hastyDone(&hasty, &Downloader::downloadInfoComplete);
    QCOMPARE(patient.startDownloadInfo(url), Downloader::Started);
    QCOMPARE(hasty.startDownloadInfo(url), Downloader::Started);
    QVERIFY(hastyDone.wait(kReplyLimitMs));
    QVERIFY2(hasty.error().contains("time limit for the connection and the first bytes"),
             qPrintable(hasty.error()));

    // The other still waits, under the default limit of 20 s.
    QCOMPARE(patient.limits().firstBytesTimeoutMs, Downloader::kFirstBytesTimeoutMs);
    // The hasty client has already given up, and the patient one, started earlier at the same
    // silent service, has not been ended along with it.
    QCOMPARE(patientDone.size(), 0);
    QCOMPARE(patient.state(), Downloader::InProgress);
    patient.abort();
}

void TestDownloader::redirects_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("loop");
    QTest::newRow("image moved once") << true << false;
    QTest::newRow("query moved once") << false << false;
    QTest::newRow("image in a redirect loop") << true << true;
    QTest::newRow("query in a redirect loop") << false << true;
}

// A moved answer is followed, a loop only a few steps.
void TestDownloader::redirects()
{
    // "target" holds the real answer and "service" sends the client there or round in a loop. For
    // image rows the query to "service" is answered normally, and the link it returns is what gets
    // redirected.
    QFETCH(bool, image);
    QFETCH(bool, loop);

    const auto target = startService({});
    QVERIFY(target);
    FwServiceProcess::Options options;
    (image ? options.imageMode : options.queryMode) = loop ? "redirect-loop" : "redirect";
    const QString moved =
        image ? target->baseUrl().toString() + "files/" + kModel + "-1.12.bin"
              : FirmwareQuery::buildUrl(target->baseUrl(), queryValues()).toString();
    options.extraArguments = QStringList{"--redirect-to", moved};
    const auto service = startService(options);
    QVERIFY(service);

    Downloader downloader;
    // In query rows this is already the request under test; in image rows it merely fetches the
    // link.
    QVERIFY(query(downloader, *service));
    if (image)
        QVERIFY(download(downloader));

    const int asked = image ? 1 : 0; // the query before the image
    if (loop) {
        QVERIFY2(downloader.error().contains("redirected more than 3 times"),
                 qPrintable(downloader.error()));
        // The first request and the redirects followed; Qt resends a GET
        // once when it finds a kept connection closed by the server.
        const int requests = int(service->requests().size()) - asked;
        // With three redirects allowed, the first request and three more make 4; if each of them
        // is resent once, the count is 8.
        QVERIFY2(requests >= 1 + Downloader::kMaxRedirects &&
                     requests <= 2 * (1 + Downloader::kMaxRedirects),
                 qPrintable(QString::number(requests)));
        QCOMPARE(target->requests().size(), 0);
    } else {
        QCOMPARE(downloader.error(), QString());
        if (image)
            QCOMPARE(downloader.file(), readAll(m_imagePath));
        else
            QCOMPARE(downloader.version(), QString("1.12"));
        // The moved request arrives there once. In image rows the query went to the other service
        // and does not count here.
        QCOMPARE(target->requests().size(), 1);
    }
}

// Only the start of an answer tells an HTML error page: an image may hold
// the same bytes anywhere in its payload.
void TestDownloader::htmlMarkupInsideAnImageIsNoErrorPage()
{
    // The six bytes replaced are as many as "<html>" has, so the payload stays 6000 bytes long,
    // with the markup at offset 5000.
    QByteArray payload(6000, '\x5A');
    payload.replace(5000, 6, "<html>");
    // Builds the image by hand: a zeroed header, then the magic, length and checksum in
    // little-endian order. Length and checksum cover the payload without the header, and the
    // checksum must be computed after the markup has been put in.
    QByteArray image(int(FirmwareImage::kInfoSize), '\0');
    qToLittleEndian<quint32>(kNx65Ble, image.data() + FirmwareImage::kMagicOffset);
    qToLittleEndian<quint32>(quint32(payload.size()), image.data() + FirmwareImage::kLengthOffset);
    qToLittleEndian<quint32>(CRC32::crc(CRC32::kPreset, payload),
                             image.data() + FirmwareImage::kCrcOffset);
    image += payload;
    // Version 1.13 outranks the 1.12 image from init(), so the service offers this file; the
    // version check after the query confirms it.
    QFile file(m_dir->filePath(QString(kModel) + "-1.13.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(image), qint64(image.size()));
    file.close();

    const auto service = startService({});
    QVERIFY(service);
    Downloader downloader;
    QVERIFY(query(downloader, *service));
    QCOMPARE(downloader.version(), QString("1.13"));
    QVERIFY(download(downloader));
    QCOMPARE(downloader.error(), QString());
    QCOMPARE(downloader.file(), image);
}

// A page that is left stops what it waits for; nothing of it arrives later.
void TestDownloader::abortEndsTheRequestSilently()
{
    // abort() emits no completion signal, so code that calls it must not wait for one.
    FwServiceProcess::Options options;
    options.imageMode = "stall";
    const auto service = startService(options);
    QVERIFY(service);
    Downloader downloader;
    QVERIFY(query(downloader, *service));
    Downloader::Limits limits;
    // Set after the query, and short, so that a stall timer left running by abort() would fire
    // within the wait below.
    limits.stallTimeoutMs = 200;
    downloader.setLimits(limits);

    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    QCOMPARE(downloader.startDownloadFw(), Downloader::InProgress);
    // Makes sure that the request has really reached the service, so that abort() meets a download
    // in flight.
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kReplyLimitMs);
    downloader.abort();
    QCOMPARE(downloader.state(), Downloader::Finished);
    QTest::qWait(600); // longer than the stall limit
    QCOMPARE(done.size(), 0);

    // The client is free for the next request.
    QVERIFY(query(downloader, *service));
    QVERIFY(downloader.hasDownloadLink());
}

void TestDownloader::onlyWebLinksAreFollowed_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("local file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/image.bin";
    // The path names an image that the service does have, so the refusal is due to the missing
    // scheme; the link is not completed with the service's address.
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
    // The query stores the link as received and judges nothing. A link being present therefore
    // does not mean that it can be downloaded.
    QCOMPARE(downloader.downloadLink(), link);

    QSignalSpy done(&downloader, &Downloader::downloadFileComplete);
    // A refused start is reported twice, by the return value at once and by the completion signal
    // later, so a caller should handle it in one of the two places.
    QCOMPARE(downloader.startDownloadFw(), Downloader::Error);
    // Completed from the event loop, like every other download.
    QCOMPARE(done.size(), 0);
    QTRY_COMPARE(done.size(), 1);
    QVERIFY(!downloader.error().isEmpty());
    QVERIFY(downloader.file().isEmpty());
    QCOMPARE(downloader.state(), Downloader::Finished);
    QCOMPARE(service->requests().size(), 1);
}

// reset() clears the link, the info text and the image, but the version last read stays available.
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

    // Held by pointer so that the client can be destroyed in the middle of the test, while the
    // service is still running.
    auto downloader = std::make_unique<Downloader>();
    QVERIFY(query(*downloader, *service));
    QCOMPARE(downloader->startDownloadFw(), Downloader::InProgress);
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kReplyLimitMs);
    QSignalSpy done(downloader.get(), &Downloader::downloadFileComplete);
    // This is the reset() of the smart pointer: it destroys the client with its download in
    // flight, and does not call Downloader::reset(). The spy can still be read afterwards.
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
    // Left unescaped, "&model=evil" would add a second model, "#" would cut off the rest of the
    // query, and "%41" would arrive as "A".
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
    // QJsonObject returns its keys sorted, so the list has to be in alphabetical order. "app" has
    // no counterpart in the values set here; buildUrl adds it.
    QCOMPARE(query.keys(), (QStringList{"app", "cpu", "fw", "info", "lang", "model", "os",
                                        "revision", "sn", "sw"}));
    // The service logs an array per key, so one element proves that the parameter was sent once
    // and that the serial did not smuggle in another.
    QCOMPARE(query.value("sn").toArray(), QJsonArray{hostile});
    QCOMPARE(query.value("model").toArray(), QJsonArray{kModel});
    QCOMPARE(query.value("sw").toArray(), QJsonArray{"1.6.12"});
    QCOMPARE(query.value("info").toArray(), QJsonArray{"a b&c"});
    QCOMPARE(query.value("app").toArray(), QJsonArray{"fermlink"});
}

// Runs with a QCoreApplication, which gives the event loop that the network and the spies need
// without requiring a display.
QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
