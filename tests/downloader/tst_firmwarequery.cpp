#include "core/firmwareimage.h"
#include "core/firmwarequery.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

const QUrl kServer("https://firmware.example.org/fermlink/");

KvDeviceInfo hidDevice(const QString& serial)
{
    return KvDeviceInfo(KvDeviceInfo::HID, "Analyzer", serial, 0x0483, 0xA1DA);
}

KvDeviceInfo serialDevice(const QString& name)
{
    return KvDeviceInfo(KvDeviceInfo::Serial, name, "/dev/ttyUSB0");
}

// The query as one text in the order the service documents, parsed
// tolerantly: what an ordinary query must look like.
QUrl documentedUrl(const QUrl& server, const FirmwareQuery::Values& v)
{
    QString text = server.toString() + "getfirmware?app=fermlink&model=" + v.model +
                   "&sn=" + v.serial + "&revision=" + v.revision + "&os=" + v.os + "&cpu=" + v.cpu +
                   "&lang=" + v.language + "&sw=" + v.program + "&fw=" + v.firmware;
    if (!v.statistics.isEmpty())
        text += "&info=" + v.statistics;
    return QUrl(text, QUrl::TolerantMode);
}

QList<std::pair<QString, QString>> decodedItems(const QUrl& url)
{
    return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
}

// The value of key as a web service reads it from the request line: the
// percent escapes of the encoded URL turned back into bytes.
QByteArray sentBytes(const QUrl& url, const QByteArray& key)
{
    for (const QByteArray& item : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        if (item.startsWith(key + '='))
            return QByteArray::fromPercentEncoding(item.mid(key.size() + 1));
    }
    return "(missing)";
}

// Runs a test body with a given current directory, restored afterwards.
class CurrentDirectory
{
public:
    explicit CurrentDirectory(const QString& path) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

} // namespace

class TestFirmwareQuery : public QObject
{
    Q_OBJECT
private slots:
    void modelValue_data();
    void modelValue();
    void hidDeviceQuery();
    void serialDeviceQuery_data();
    void serialDeviceQuery();
    void statisticsOnlyWhenPresent();
    void ordinaryValuesGiveTheDocumentedUrl();
    void hostileValuesStayOneValue_data();
    void hostileValuesStayOneValue();
    void serverSetting_data();
    void serverSetting();
    void versionComparison_data();
    void versionComparison();
    void queryForAModelAlone_data();
    void queryForAModelAlone();
    void imageFitsModel_data();
    void imageFitsModel();
};

void TestFirmwareQuery::modelValue_data()
{
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("model");
    QTest::newRow("bootloader name") << "NX-40 VORN BOOT"
                                     << "nx40vorn";
    QTest::newRow("PX-Kade") << "PX-Kade"
                             << "pxkade";
    QTest::newRow("blanks and hyphens") << "NX-65 ORBIT"
                                        << "nx65orbit";
    QTest::newRow("only the first boot goes") << "Boot Boot"
                                              << "boot";
    QTest::newRow("boot inside a word") << "Bootes 2"
                                        << "es2";
    QTest::newRow("unknown device") << "Unknown 12345678"
                                    << "unknown12345678";
    QTest::newRow("empty") << ""
                           << "";
}

void TestFirmwareQuery::modelValue()
{
    QFETCH(QString, deviceName);
    QFETCH(QString, model);
    QCOMPARE(FirmwareQuery::modelValue(deviceName), model);
}

void TestFirmwareQuery::hidDeviceQuery()
{
    // A long serial number: the raw USB string goes out, not the shortened
    // one the page shows.
    const KvDeviceInfo device = hidDevice("155012345678");
    const FirmwareQuery::Values values =
        FirmwareQuery::valuesFor(device, "01234", "3", 1, 7, QByteArray());
    QCOMPARE(values.model, FirmwareQuery::modelValue(KvDeviceInfo::deviceName(device)));
    QCOMPARE(values.serial, QString("155012345678"));
    QCOMPARE(values.revision, QString("3"));
    QCOMPARE(values.program, QString("1.6.12"));
    QCOMPARE(values.firmware, QString("1.7"));
    QCOMPARE(values.cpu, QSysInfo::currentCpuArchitecture());
    QCOMPARE(values.language, QLocale::languageToString(QLocale::system().language()));
    QCOMPARE(values.os, QSysInfo::prettyProductName().replace(' ', '-').toLower());
    QVERIFY(!values.os.contains(' '));

    // A serial number too short to name a model: "unknown" and the number.
    const FirmwareQuery::Values shortSerial =
        FirmwareQuery::valuesFor(hidDevice("12345678"), QString(), QString(), 0, 0, {});
    QCOMPARE(shortSerial.model, QString("unknown12345678"));
    QCOMPARE(shortSerial.serial, QString("12345678"));
    QCOMPARE(shortSerial.revision, QString("1"));
    QCOMPARE(shortSerial.firmware, QString("0.0"));
}

void TestFirmwareQuery::serialDeviceQuery_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serialLabel");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("sentRevision");
    QTest::newRow("bootloader, nothing shown") << "NX-40 VORN BOOT"
                                               << ""
                                               << ""
                                               << "nx40vorn"
                                               << "130100000"
                                               << "1";
    QTest::newRow("shown serial and revision") << "DeckHand_Plexo"
                                               << "20417"
                                               << "4"
                                               << "deckhand_plexo"
                                               << "20417"
                                               << "4";
}

void TestFirmwareQuery::serialDeviceQuery()
{
    QFETCH(QString, name);
    QFETCH(QString, serialLabel);
    QFETCH(QString, revision);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(QString, sentRevision);
    const QUrl url =
        FirmwareQuery::buildUrl(kServer, FirmwareQuery::valuesFor(serialDevice(name), serialLabel,
                                                                  revision, 2, 15, QByteArray()));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("model"), model);
    QCOMPARE(query.queryItemValue("sn"), serial);
    QCOMPARE(query.queryItemValue("revision"), sentRevision);
    QCOMPARE(query.queryItemValue("fw"), QString("2.15"));
    QCOMPARE(query.queryItemValue("sw"), QString("1.6.12"));
    QCOMPARE(url.path(), QString("/fermlink/getfirmware"));
}

void TestFirmwareQuery::statisticsOnlyWhenPresent()
{
    const KvDeviceInfo device = serialDevice("NX-40 VORN");
    const QUrl without =
        FirmwareQuery::buildUrl(kServer, FirmwareQuery::valuesFor(device, "1", "1", 1, 0, {}));
    QVERIFY(!QUrlQuery(without).hasQueryItem("info"));
    QCOMPARE(decodedItems(without).last().first, QString("fw"));

    const QUrl with = FirmwareQuery::buildUrl(
        kServer, FirmwareQuery::valuesFor(device, "1", "1", 1, 0, "runs=3 é"));
    QCOMPARE(decodedItems(with).last(), std::make_pair(QString("info"), QString("runs=3 é")));
}

void TestFirmwareQuery::ordinaryValuesGiveTheDocumentedUrl()
{
    const FirmwareQuery::Values values = FirmwareQuery::valuesFor(
        hidDevice("155012345678"), QString(), "2", 1, 12, QByteArray("statistics"));
    const QUrl url = FirmwareQuery::buildUrl(kServer, values);
    QCOMPARE(url.toEncoded(), documentedUrl(kServer, values).toEncoded());

    const QStringList keys{"app", "model", "sn", "revision", "os",
                           "cpu", "lang",  "sw", "fw",       "info"};
    QStringList sentKeys;
    for (const auto& item : decodedItems(url))
        sentKeys << item.first;
    QCOMPARE(sentKeys, keys);
}

void TestFirmwareQuery::hostileValuesStayOneValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ampersand and key") << "1301&model=evil";
    QTest::newRow("hash") << "1301#fragment";
    QTest::newRow("equals") << "a=b";
    QTest::newRow("plus") << "1+2";
    QTest::newRow("percent escape") << "%41%26";
    QTest::newRow("blank and slash") << "a b/c";
    QTest::newRow("everything") << "x&sw=9.9.9#y+z=%20&fw=0.1";
    QTest::newRow("non-ASCII") << QString::fromUtf8("caf\u00e9 \u65e5\u672c");
    QTest::newRow("right-to-left override") << QString::fromUtf8("ab\u202ecd");
    // Noncharacters above the first plane: QUrlQuery would send an encoded
    // lone surrogate for them.
    QTest::newRow("noncharacter U+BFFFF") << QString::fromUcs4(U"x\U000BFFFFy");
    QTest::newRow("noncharacter U+10FFFE") << QString::fromUcs4(U"\U0010FFFE");
    QTest::newRow("noncharacter U+FFFF") << QString(QChar(0xFFFF));
}

// A value from the device or the system cannot add, remove or change another
// parameter, and arrives exactly as it was.
void TestFirmwareQuery::hostileValuesStayOneValue()
{
    QFETCH(QString, value);
    FirmwareQuery::Values values =
        FirmwareQuery::valuesFor(serialDevice("NX-40 VORN"), value, "1", 1, 2, QByteArray());
    values.os = value;
    const QUrl url = FirmwareQuery::buildUrl(kServer, values);
    QVERIFY(url.isValid());
    QVERIFY(!url.hasFragment());
    const auto items = decodedItems(url);
    QCOMPARE(items.size(), 9);
    QCOMPARE(items.at(2).first, QString("sn"));
    QCOMPARE(items.at(4).first, QString("os"));
    QCOMPARE(items.at(7), std::make_pair(QString("sw"), QString("1.6.12")));
    QCOMPARE(items.at(8), std::make_pair(QString("fw"), QString("1.2")));
    // A service that reads "+" as a blank must still see the value.
    QVERIFY(!url.query(QUrl::FullyEncoded).contains('+'));
    // What goes on the wire decodes to the value's UTF-8 bytes. (QUrlQuery's
    // own decoder turns a noncharacter into U+FFFD, so the bytes are read.)
    QCOMPARE(sentBytes(url, "sn"), value.toUtf8());
    QCOMPARE(sentBytes(url, "os"), value.toUtf8());
}

void TestFirmwareQuery::serverSetting_data()
{
    QTest::addColumn<QString>("setting"); // empty: no settings file
    QTest::addColumn<QString>("address");
    const QString fallback = FirmwareQuery::kDefaultServer;
    QTest::newRow("no setting") << QString() << fallback;
    QTest::newRow("http with path") << "http://127.0.0.1:8080/fw/"
                                    << "http://127.0.0.1:8080/fw/";
    QTest::newRow("final slash added") << "https://updates.example.org/a"
                                       << "https://updates.example.org/a/";
    QTest::newRow("not a web address") << "ftp://127.0.0.1/" << fallback;
    QTest::newRow("local file") << "file:///tmp/" << fallback;
    QTest::newRow("no host") << "just text" << fallback;
}

void TestFirmwareQuery::serverSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, address);
    QVERIFY(QString(FirmwareQuery::kDefaultServer).startsWith("https://"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!setting.isEmpty()) {
        QSettings settings(dir.filePath("sets.ini"), QSettings::IniFormat);
        settings.setValue("server", setting);
        settings.setValue("local", true);
    }
    CurrentDirectory current(dir.path());
    // A refused setting is reported each time it is read.
    if (address == FirmwareQuery::kDefaultServer && !setting.isEmpty()) {
        for (int read = 0; read < 2; ++read)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("firmware server setting"));
    }
    QCOMPARE(FirmwareQuery::serverAddress(), QUrl(address));

    const QUrl url =
        FirmwareQuery::versionQueryUrl(serialDevice("NX-40 VORN"), "1", "1", 1, 0, QByteArray());
    QCOMPARE(url.toString(QUrl::RemoveQuery), address + "getfirmware");
}

void TestFirmwareQuery::versionComparison_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("internet");
    QTest::addColumn<bool>("newer");
    QTest::newRow("numbers, not text") << "1.9"
                                       << "1.10" << true;
    QTest::newRow("major wins") << "2.0"
                                << "1.99" << false;
    QTest::newRow("same") << "1.7"
                          << "1.7" << false;
    QTest::newRow("device newer minor") << "1.12"
                                        << "1.7" << false;
    QTest::newRow("newer major") << "1.99"
                                 << "2.0" << true;
    QTest::newRow("unknown device") << "unknown"
                                    << "1.0" << true;
    QTest::newRow("TUNEX without version") << "--"
                                           << "1.05" << true;
    QTest::newRow("identical non-numbers") << "unknown"
                                           << "unknown" << false;
    QTest::newRow("three parts") << "1.2.3"
                                 << "1.2" << true;
    // The service's version is shown as given, but one that does not read
    // as major.minor is never newer.
    QTest::newRow("empty internet version") << "1.2"
                                            << "" << false;
    QTest::newRow("internet version of three parts") << "1.2"
                                                     << "1.3.0" << false;
    QTest::newRow("internet version as rich text") << "1.2"
                                                   << "<b>2.0</b>" << false;
    QTest::newRow("internet version with a line break") << "1.2"
                                                        << "2.0\n"
                                                        << false;
    QTest::newRow("internet version with blanks") << "1.2"
                                                  << " 2.0" << false;
    QTest::newRow("internet version with a sign") << "1.2"
                                                  << "+2.0" << false;
    QTest::newRow("internet version with other digits") << "1.2"
                                                        << "\u0662.\u0660" << false;
    QTest::newRow("internet version with a bidi override") << "1.2"
                                                           << "\u202E2.0" << false;
    QTest::newRow("internet version beyond 32 bits") << "1.2"
                                                     << "2.99999999999" << false;
    QTest::newRow("empty parts read as 0") << "1."
                                           << "1.0" << false;
    QTest::newRow("letters read as 0") << "1.x"
                                       << "1.1" << true;
}

void TestFirmwareQuery::versionComparison()
{
    QFETCH(QString, device);
    QFETCH(QString, internet);
    QFETCH(bool, newer);
    QCOMPARE(FirmwareQuery::hasDeviceOldestVer(device, internet), newer);
}

void TestFirmwareQuery::queryForAModelAlone_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("sent");
    QTest::newRow("model value") << "nx65orbit"
                                 << "nx65orbit";
    QTest::newRow("as the wizard shows it") << "NX-65 ORBIT"
                                            << "nx65orbit";
    QTest::newRow("bootloader name") << "NX-40 VORN BOOT"
                                     << "nx40vorn";
}

// Without a unit there is no serial number, revision or firmware version to
// send, and none is made up.
void TestFirmwareQuery::queryForAModelAlone()
{
    QFETCH(QString, model);
    QFETCH(QString, sent);
    const QUrl url = FirmwareQuery::buildUrl(kServer, FirmwareQuery::valuesForModel(model));
    QStringList keys;
    for (const auto& item : decodedItems(url))
        keys << item.first;
    QCOMPARE(keys, (QStringList{"app", "model", "os", "cpu", "lang", "sw"}));
    QCOMPARE(QUrlQuery(url).queryItemValue("model"), sent);
    QCOMPARE(QUrlQuery(url).queryItemValue("sw"), FirmwareQuery::programVersion());
}

void TestFirmwareQuery::imageFitsModel_data()
{
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("fits");
    QTest::newRow("NX-65 BLE image") << ModelMagic::NX65BLE << QByteArray() << "nx65orbit" << true;
    QTest::newRow("NX-65 R2 image") << ModelMagic::NX65R2 << QByteArray() << "nx65orbit" << true;
    QTest::newRow("NX-65 image, NX-45 asked")
        << ModelMagic::NX65BLE << QByteArray() << "nx45orbit" << false;
    QTest::newRow("NX-260 image") << ModelMagic::NX260Z << QByteArray() << "nx260orbit" << true;
    QTest::newRow("NX-260 device magic is no image")
        << ModelMagic::INTERNALNX260Z << QByteArray() << "nx260orbit" << false;
    QTest::newRow("NX-40 VORN") << ModelMagic::NX40VORN << QByteArray() << "nx40vorn" << true;
    QTest::newRow("DeckHand Turnlink by its port name")
        << ModelMagic::DECKHAND_TURNLINK << QByteArray() << "deckhand_turnlink" << true;
    QTest::newRow("generic HID named for it")
        << ModelMagic::HID << QByteArray("NX-65-ORBIT\n") << "nx65orbit" << true;
    QTest::newRow("generic HID named for another")
        << ModelMagic::HID << QByteArray("NX-45-ORBIT\n") << "nx65orbit" << false;
    QTest::newRow("generic HID without a name")
        << ModelMagic::HID << QByteArray(64, '\0') << "nx65orbit" << false;
    QTest::newRow("unknown magic") << quint32(0x12345678) << QByteArray() << "nx65orbit" << false;
    QTest::newRow("no model") << ModelMagic::NX65BLE << QByteArray() << "" << false;
}

void TestFirmwareQuery::imageFitsModel()
{
    QFETCH(quint32, magic);
    QFETCH(QByteArray, name);
    QFETCH(QString, model);
    QFETCH(bool, fits);
    QCOMPARE(FirmwareQuery::imageFitsModel(magic, name, model), fits);
}

QTEST_GUILESS_MAIN(TestFirmwareQuery)
#include "tst_firmwarequery.moc"
