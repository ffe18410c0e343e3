// The bundle manifest: what a fetch writes is read back whole, an edited
// bundle is refused with a text that names what is wrong, and a fetch
// that cannot finish leaves the bundle as it was.
#include "core/bundlemanifest.h"
#include "core/firmwareimage.h"
#include "testimages.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kFetched(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);

BundleManifest::Image imageOf(const QString& model, const QString& version, quint32 magic,
                              quint32 seed)
{
    const QByteArray bytes = TestImages::makeImage(magic, TestImages::randomPayload(700, seed));
    return {BundleManifest::describe(model, version, bytes,
                                     "https://user:secret@fw.example/files/x.bin?token=1#top",
                                     kFetched, "9.9.9"),
            bytes};
}

// Why the bundle in dir cannot serve `model`: the manifest's or the file's
// fault; empty when it can.
QString refusal(const QString& dir, const QString& model)
{
    QString error;
    const std::optional<BundleManifest> manifest = BundleManifest::read(dir, &error);
    if (!manifest)
        return error;
    const std::optional<BundleManifest::Entry> entry = manifest->find(model);
    if (!entry)
        return QStringLiteral("no entry");
    return BundleManifest::readImage(dir, *entry, &error) ? QString() : error;
}

QJsonObject manifestJson(const QString& dir)
{
    QFile file(QDir(dir).filePath(BundleManifest::kFileName));
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeManifestJson(const QString& dir, const QJsonObject& root)
{
    QFile file(QDir(dir).filePath(BundleManifest::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
}

void setEntryField(const QString& dir, const QString& model, const QString& key,
                   const QJsonValue& value)
{
    QJsonObject root = manifestJson(dir);
    QJsonObject images = root.value("images").toObject();
    QJsonObject entry = images.value(model).toObject();
    entry.insert(key, value);
    images.insert(model, entry);
    root.insert("images", images);
    writeManifestJson(dir, root);
}

} // namespace

class TestBundleManifest : public QObject
{
    Q_OBJECT

private slots:
    void storedBundleReadsBack();
    void fileNamesStayInTheFolder_data();
    void fileNamesStayInTheFolder();
    void editedBundleIsRefused_data();
    void editedBundleIsRefused();
    void fetchingAgainReplacesOnlyWhatChanged();
    void failedStoreLeavesTheBundleAsItWas();
};

void TestBundleManifest::storedBundleReadsBack()
{
    QTemporaryDir dir;
    const BundleManifest::Image nx65 = imageOf("nx65orbit", "1.9", ModelMagic::NX65BLE, 1);
    QList<BundleManifest::Change> changes;
    QString error;
    QVERIFY2(BundleManifest::store(dir.path(), {nx65}, &changes, &error), qPrintable(error));
    QCOMPARE(changes, QList<BundleManifest::Change>{BundleManifest::Change::Added});

    const std::optional<BundleManifest> manifest = BundleManifest::read(dir.path(), &error);
    QVERIFY2(manifest, qPrintable(error));
    const std::optional<BundleManifest::Entry> entry = manifest->find("nx65orbit");
    QVERIFY(entry);
    QCOMPARE(*entry, nx65.entry);
    QCOMPARE(entry->fileName, QString("nx65orbit-1.9.bin"));
    QCOMPARE(entry->sizeBytes, qint64(nx65.bytes.size()));
    const FirmwareImage::Header header = *FirmwareImage::readHeader(nx65.bytes);
    QCOMPARE(entry->magic, ModelMagic::NX65BLE);
    QCOMPARE(entry->payloadCrc, header.crc);
    QCOMPARE(entry->sha256Hex.size(), BundleManifest::kSha256HexLength);
    // The link's credentials and token do not travel with the bundle.
    QCOMPARE(entry->sourceUrl, QString("https://fw.example/files/x.bin"));
    QCOMPARE(entry->fetchedUtc, kFetched);
    QCOMPARE(entry->programVersion, QString("9.9.9"));
    QCOMPARE(BundleManifest::readImage(dir.path(), *entry, &error).value_or(QByteArray()),
             nx65.bytes);
    QVERIFY(!manifest->find("nx40vorn"));
}

void TestBundleManifest::fileNamesStayInTheFolder_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("plain") << "nx40vorn"
                           << "2.6"
                           << "nx40vorn-2.6.bin";
    QTest::newRow("separators") << "nx65orbit"
                                << "../../etc/1.9"
                                << "nx65orbit-.._.._etc_1.9.bin";
    QTest::newRow("leading dots") << ".."
                                  << "1.0"
                                  << "_.-1.0.bin";
    QTest::newRow("blanks and non-ASCII") << "nx65orbit"
                                          << "1.9 beta\u00e9"
                                          << "nx65orbit-1.9_beta_.bin";
}

void TestBundleManifest::fileNamesStayInTheFolder()
{
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(QString, fileName);
    QCOMPARE(BundleManifest::fileNameFor(model, version), fileName);
}

void TestBundleManifest::editedBundleIsRefused_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a payload byte changed") << "flip"
                                            << "nx65orbit-1.9.bin does not match its SHA-256";
    QTest::newRow("file cut short")
        << "truncate"
        << "nx65orbit-1.9.bin is 1000 bytes long, the manifest says 1212";
    QTest::newRow("file longer") << "append"
                                 << "nx65orbit-1.9.bin is 1213 bytes long";
    QTest::newRow("file missing")
        << "remove"
        << "nx65orbit-1.9.bin, named in the manifest for nx65orbit, is missing";
    QTest::newRow("another file put in its place") << "replace"
                                                   << "does not match its SHA-256";
    QTest::newRow("magic edited in the manifest") << "magic"
                                                  << "its magic or CRC-32 differ from the manifest";
    QTest::newRow("newer manifest version")
        << "format2"
        << "unknown manifest version 2 (this program reads version 1)";
    QTest::newRow("manifest version missing") << "noformat"
                                              << "unknown manifest version";
    QTest::newRow("manifest not JSON") << "garbage"
                                       << "not a bundle manifest";
    QTest::newRow("no manifest") << "nomanifest"
                                 << "is no bundle: it holds no bundle.json";
    QTest::newRow("file name leaves the folder") << "path"
                                                 << "the entry for nx65orbit is incomplete: its "
                                                    "file name is missing or names another folder";
    QTest::newRow("SHA-256 malformed") << "sha"
                                       << "its SHA-256 is missing or malformed";
    QTest::newRow("version missing") << "version"
                                     << "its version is missing";
}

void TestBundleManifest::editedBundleIsRefused()
{
    QFETCH(QString, edit);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // 512 + 700 bytes.
    const BundleManifest::Image nx65 = imageOf("nx65orbit", "1.9", ModelMagic::NX65BLE, 2);
    QList<BundleManifest::Change> changes;
    QString error;
    QVERIFY(BundleManifest::store(dir.path(), {nx65}, &changes, &error));
    QCOMPARE(refusal(dir.path(), "nx65orbit"), QString());

    const QString imagePath = dir.filePath("nx65orbit-1.9.bin");
    QByteArray bytes = nx65.bytes;
    if (edit == "flip") {
        bytes[900] = char(bytes.at(900) ^ 0x01);
        QVERIFY(TestImages::writeFile(imagePath, bytes));
    } else if (edit == "truncate") {
        QVERIFY(TestImages::writeFile(imagePath, bytes.left(1000)));
    } else if (edit == "append") {
        QVERIFY(TestImages::writeFile(imagePath, bytes + "x"));
    } else if (edit == "remove") {
        QVERIFY(QFile::remove(imagePath));
    } else if (edit == "replace") {
        // A sound image of the same size and model: only the hash tells.
        QVERIFY(TestImages::writeFile(imagePath,
                                      imageOf("nx65orbit", "1.9", ModelMagic::NX65BLE, 3).bytes));
    } else if (edit == "magic") {
        setEntryField(dir.path(), "nx65orbit", "magic", "0x20231121");
    } else if (edit == "format2" || edit == "noformat") {
        QJsonObject root = manifestJson(dir.path());
        if (edit == "format2")
            root.insert("format", 2);
        else
            root.remove("format");
        writeManifestJson(dir.path(), root);
    } else if (edit == "garbage") {
        QVERIFY(
            TestImages::writeFile(dir.filePath("bundle.json"), "{\"format\": 1, \"images\": {"));
    } else if (edit == "nomanifest") {
        QVERIFY(QFile::remove(dir.filePath("bundle.json")));
    } else if (edit == "path") {
        setEntryField(dir.path(), "nx65orbit", "file", "../nx65orbit-1.9.bin");
    } else if (edit == "sha") {
        setEntryField(dir.path(), "nx65orbit", "sha256", "abc");
    } else if (edit == "version") {
        setEntryField(dir.path(), "nx65orbit", "version", "");
    } else {
        QFAIL("unknown edit");
    }
    const QString refused = refusal(dir.path(), "nx65orbit");
    QVERIFY2(refused.contains(reason), qPrintable(refused));
}

void TestBundleManifest::fetchingAgainReplacesOnlyWhatChanged()
{
    QTemporaryDir dir;
    QList<BundleManifest::Change> changes;
    QString error;
    const BundleManifest::Image nx65 = imageOf("nx65orbit", "1.9", ModelMagic::NX65BLE, 4);
    const BundleManifest::Image vorn25 = imageOf("nx40vorn", "2.5", ModelMagic::NX40VORN, 5);
    QVERIFY(BundleManifest::store(dir.path(), {nx65, vorn25}, &changes, &error));

    // Later: the same NX-65 image, a newer NX-40 VORN one.
    BundleManifest::Image nx65Again = nx65;
    nx65Again.entry.fetchedUtc = kFetched.addDays(1);
    BundleManifest::Image vorn26 = imageOf("nx40vorn", "2.6", ModelMagic::NX40VORN, 6);
    vorn26.entry.fetchedUtc = kFetched.addDays(1);
    QVERIFY2(BundleManifest::store(dir.path(), {nx65Again, vorn26}, &changes, &error),
             qPrintable(error));
    QCOMPARE(changes, (QList<BundleManifest::Change>{BundleManifest::Change::Unchanged,
                                                     BundleManifest::Change::Replaced}));

    const std::optional<BundleManifest> manifest = BundleManifest::read(dir.path(), &error);
    QVERIFY(manifest);
    // The unchanged image keeps its entry as first fetched.
    QCOMPARE(manifest->find("nx65orbit")->fetchedUtc, kFetched);
    QCOMPARE(manifest->find("nx40vorn")->version, QString("2.6"));
    QCOMPARE(refusal(dir.path(), "nx40vorn"), QString());
    QCOMPARE(refusal(dir.path(), "nx65orbit"), QString());
    QVERIFY(!QFile::exists(dir.filePath("nx40vorn-2.5.bin")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             (QStringList{"bundle.json", "nx40vorn-2.6.bin", "nx65orbit-1.9.bin"}));

    // An image damaged in the folder is written again, even at its version.
    QVERIFY(TestImages::writeFile(dir.filePath("nx65orbit-1.9.bin"), "broken"));
    QVERIFY(BundleManifest::store(dir.path(), {nx65Again}, &changes, &error));
    QCOMPARE(changes, QList<BundleManifest::Change>{BundleManifest::Change::Replaced});
    QCOMPARE(refusal(dir.path(), "nx65orbit"), QString());
}

void TestBundleManifest::failedStoreLeavesTheBundleAsItWas()
{
    QTemporaryDir dir;
    QList<BundleManifest::Change> changes;
    QString error;
    const BundleManifest::Image vorn25 = imageOf("nx40vorn", "2.5", ModelMagic::NX40VORN, 7);
    QVERIFY(BundleManifest::store(dir.path(), {vorn25}, &changes, &error));
    const QByteArray manifestBefore = [&] {
        QFile file(dir.filePath("bundle.json"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    // The new image cannot be written (a folder holds its name): the old
    // manifest and image stay, the new one is not named anywhere.
    const BundleManifest::Image nx65 = imageOf("nx65orbit", "1.9", ModelMagic::NX65BLE, 8);
    const BundleManifest::Image vorn26 = imageOf("nx40vorn", "2.6", ModelMagic::NX40VORN, 9);
    QVERIFY(QDir(dir.path()).mkdir("nx40vorn-2.6.bin"));
    QVERIFY(!BundleManifest::store(dir.path(), {nx65, vorn26}, &changes, &error));
    QVERIFY2(error.contains("nx40vorn-2.6.bin cannot be written"), qPrintable(error));

    QFile file(dir.filePath("bundle.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), manifestBefore);
    QCOMPARE(refusal(dir.path(), "nx40vorn"), QString());
    QCOMPARE(refusal(dir.path(), "nx65orbit"), QString("no entry"));
}

QTEST_GUILESS_MAIN(TestBundleManifest)
#include "tst_bundlemanifest.moc"
