/*
 * Tests the command-line tool from outside: a case plugs simulated devices into a fixture, runs
 * the tool as a child process and compares its exit status, its two output streams and what the
 * device received. attach() pairs a device with the texts the tool should print for it, and
 * Attached hides whether the evidence lies in the devices log or in a simulator of this process.
 * Methods ending in _data supply the rows for the test of the same name. init() makes a new
 * fixture for each row, so devices, settings and logs do not carry over.
 */
#include "clifixture.h"
#include "core/bundlemanifest.h"
#include "core/crc32.h"
#include "core/firmwareimage.h"
#include "fwserviceprocess.h"
#include "hidbootloader.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "testimages.h"
#include "updater/devicesettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace {

// The tool's exit statuses, as documented.
enum Status {
    // Compared as int(...) in the tests because QCOMPARE wants the same type on both sides, and
    // the status of a run is an int.
    Success = 0,
    UsageError = 2,
    NoSuchDevice = 3,
    ImageRefused = 4,
    DeviceFailure = 5,
    NetworkFailure = 6,
    NotReturned = 7,
    // 128 plus the number of SIGINT (2), as shells report it. Answering "no" to the question ends
    // with this status too, not only Ctrl-C.
    Stopped = 130,
};

QString runDescription(const CliFixture::Run& run)
{
    // Both outputs go in through one arg() call. Were they put in one after the other, a "%3"
    // inside the first output would be taken for the place of the second.
    return QStringLiteral("status %1\n--- stdout\n%2--- stderr\n%3")
        .arg(run.status)
        .arg(run.out, run.err);
}

// A "COM<n>" number of this process's own, for an FTDI converter's port.
int comPortNumber()
{
    // Between 200 and 899, taken from the process id so that test processes running side by side
    // seldom pick the same name under /dev. Process id 1234 gives 200 + 534 = 734. A tray of units
    // counts on from this number.
    return 200 + int(QCoreApplication::applicationPid() % 700);
}

// The kinds of device the tool reaches, each as the tests attach it.
enum class Kind {
    HidAnalyzer,
    Tunex,
    PxKade,
    Nx260,
    Nx40Vorn,
    Nx40VornInBootloader,
    DeckHandTurnlink,
};

// One attached device of a test: how a command names it, what it reports,
// and what it has been written. HID devices and the PX-Kade live in the
// tool's process (their log tells what they received), serial ones in this
// process.
struct Attached
{
    // What follows the command to name the device: a serial number, an index of the list, or
    // --port with a path. An index holds only as long as no other device is listed before it.
    QStringList deviceArguments;
    // The magic that an image for this device carries. An NX-260 reports a different one about
    // itself, which infoReportsTheDevice() allows for.
    quint32 magic = 0;
    QString model;
    QString serialText;
    QString version;
    // At most one of these two is set. With both null the device lives in the tool's process, and
    // the devices log is asked instead.
    std::unique_ptr<SimBoot::Nx260Device> nx260;
    std::unique_ptr<SimBoot::Nx40Device> nx40;

    // The whole payload arrived and the device was told to start it.
    bool holds(const CliFixture& cli, const QByteArray& payload) const
    {
        // The blocks received are compared in full; for this device no start is looked at.
        if (nx260)
            return nx260->payload() == payload;
        // Exactly one start frame: none means the device was left in its bootloader, and a second
        // one would be a start too many.
        if (nx40)
            return nx40->payload() == payload && nx40->startFrames() == 1;
        // The log does not hold the payload itself but its length and CRC-32, so the expected line
        // is computed from the payload and searched for.
        return cli.devicesLog().contains(QStringLiteral("start request: image written, %1")
                                             .arg(CliFixture::imageWritten(payload)));
    }
    bool receivedAnything(const CliFixture& cli) const
    {
        // A single block or frame is enough, even if the write was given up after it. Questions to
        // the device, such as the one for its information, do not count.
        if (nx260)
            return !nx260->blocks().isEmpty();
        if (nx40)
            return !nx40->dataFrames().isEmpty();
        return cli.devicesLog().contains("receiving an image");
    }
};

std::unique_ptr<Attached> attach(CliFixture& cli, Kind kind)
{
    // Null comes back only from the serial kinds, when a pseudo-terminal or its name under /dev
    // cannot be made; tests that use those kinds skip then. The others only add an entry to the
    // fixture's configuration.
    auto device = std::make_unique<Attached>();
    switch (kind) {
    case Kind::HidAnalyzer:
        // The bus shows nine digits and the device's own record the last five. Commands therefore
        // name it "155012345", while info is expected to print "12345".
        cli.addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
        *device = Attached{
            {"155012345"}, ModelMagic::NX65BLE, "NX-65 ORBIT", "12345", "1.7", nullptr, nullptr};
        break;
    case Kind::Tunex: {
        // Major and minor 9 are decoys: the version expected below is 2.23, so a tool that printed
        // these two fields would fail the test.
        QJsonObject tunex = CliFixture::analyzer("500112345", ModelMagic::TUNEX, 9, 9);
        tunex.insert("model", "tunex");
        tunex.insert("version", 123);
        cli.addHid(tunex);
        // A TUNEX shows its own version byte: 123 is 2.23.
        *device = Attached{{"1"}, ModelMagic::TUNEX, "TUNEX", "12345", "2.23", nullptr, nullptr};
        break;
    }
    case Kind::PxKade: {
        // Added like the HID devices, yet the tool lists it as a serial device with a
        // pseudo-terminal as its port; listAsJson() checks that.
        QJsonObject kade = CliFixture::analyzer("205154321", ModelMagic::HIDKADE, 1, 2);
        kade.insert("model", "pxkade");
        cli.addHid(kade);
        *device = Attached{{"1"}, ModelMagic::HIDKADE, "PX-Kade", "54321", "1.2", nullptr, nullptr};
        break;
    }
    case Kind::Nx260: {
        SimBoot::InfoRecord record;
        // The device reports the internal magic, while images for it carry NX260Z. That is why the
        // Attached below does not take over the magic of this record.
        record.magic = ModelMagic::INTERNALNX260Z;
        record.major = 3;
        record.minor = 1;
        record.sn = 260077;
        record.rev = 2;
        auto nx260 = std::make_unique<SimBoot::Nx260Device>(record.bytes());
        if (!nx260->start())
            return nullptr;
        // The same number goes into the link under /dev, the FTDI entry and the port entry. If
        // they differed, the port could not be matched with its description or opened by its name.
        const int com = comPortNumber();
        const QString comName = QStringLiteral("COM%1").arg(com);
        if (!nx260->addLink(QStringLiteral("/dev/") + comName))
            return nullptr;
        cli.addFtdi("Korvelant NX-260 ORBIT", com);
        cli.addPort(comName, "FT0260", 0x0403, 0x6001);
        // Named by its port: a listed serial device is found there without a probe.
        *device = Attached{{"--port", comName},
                           ModelMagic::NX260Z,
                           "NX-260 ORBIT",
                           "260077",
                           "3.1",
                           std::move(nx260),
                           nullptr};
        break;
    }
    case Kind::Nx40Vorn:
    case Kind::Nx40VornInBootloader:
    case Kind::DeckHandTurnlink: {
        const bool deckHand = kind == Kind::DeckHandTurnlink;
        const quint32 magic = deckHand ? ModelMagic::DECKHAND_TURNLINK : ModelMagic::NX40VORN;
        auto nx40 = std::make_unique<SimBoot::Nx40Device>(
            SimSerial::Nx40Bootloader::Info::sample(magic),
            deckHand ? SimSerial::kDeckHandAppBaud : SimSerial::kVornAppBaud,
            deckHand ? QByteArray("DeckHand_Turnlink") : QByteArray("NX-40 VORN"));
        // Before start(), so that the tool meets the bootloader from its first byte on and never
        // sees the application.
        if (kind == Kind::Nx40VornInBootloader)
            nx40->enterBootloader();
        if (!nx40->start())
            return nullptr;
        // The name tells the state: a VORN found in its bootloader is expected with " BOOT" behind
        // it. In the initializer below, portName() is read before nx40 is moved away, which holds
        // because braces evaluate from left to right.
        const QString model = deckHand                             ? "DeckHand_Turnlink"
                              : kind == Kind::Nx40VornInBootloader ? "NX-40 VORN BOOT"
                                                                   : "NX-40 VORN";
        *device = Attached{
            {"--port", nx40->portName()}, magic, model, "40123", "2.4", nullptr, std::move(nx40)};
        break;
    }
    }
    return device;
}

} // namespace

// Lets Kind be the type of a column in a test table.
Q_DECLARE_METATYPE(Kind)

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void badArgumentsGiveUsage_data();
    void badArgumentsGiveUsage();
    void helpListsCommandsAndStatuses();
    void version();
    void speaksJapaneseWhereTheSystemDoes_data();
    void speaksJapaneseWhereTheSystemDoes();

    void listShowsEveryKindOfDevice();
    void listAsJson();
    void listWithNothingAttached();

    void checkImageFile_data();
    void checkImageFile();

    void infoReportsTheDevice_data();
    void infoReportsTheDevice();
    void unknownDevice_data();
    void unknownDevice();
    void checkAgainstDevice_data();
    void checkAgainstDevice();
    void latestAsksTheService_data();
    void latestAsksTheService();

    void fetchThenUpdateWithoutTheService_data();
    void fetchThenUpdateWithoutTheService();
    void fetchRefusesWhatItCannotUse_data();
    void fetchRefusesWhatItCannotUse();
    void bundleVersionAgainstTheUnit_data();
    void bundleVersionAgainstTheUnit();
    void editedBundleWritesNothing_data();
    void editedBundleWritesNothing();
    void updateAllFromABundle();

    void updateWritesTheImage_data();
    void updateWritesTheImage();
    void twoPassImage();
    void updateFromTheService_data();
    void updateFromTheService();
    void refusedImageWritesNothing();
    void runLogHoldsTheUpdate_data();
    void runLogHoldsTheUpdate();
    void writeFailureNamesDeviceAndReason();
    void unitThatDoesNotReportItself_data();
    void unitThatDoesNotReportItself();
    void refusedDeviceNamesTheFix_data();
    void refusedDeviceNamesTheFix();
    void askBeforeWriting_data();
    void askBeforeWriting();
    void jsonEvents();
    void unitComesBackOrNot_data();
    void unitComesBackOrNot();
    void allCountsASilentUnitAsNotPassed();
    void allUpdatesEveryUnitDespiteAFailure_data();
    void allUpdatesEveryUnitDespiteAFailure();
    void allPassesByUnitsTheImageDoesNotFit();
    void interruptedWriteCompletesOnASecondRun();
    void interruptWhileAskingWritesNothing();

private:
    std::unique_ptr<CliFixture> m_cli;
};

void TestCli::init()
{
    // Called before each row of a table and not just once per test, so one row cannot see the
    // devices or logs of another.
    m_cli = std::make_unique<CliFixture>();
}

void TestCli::cleanup()
{
    // Removes the temporary folder with all its logs. A failing check therefore has to put what is
    // needed to understand it into its message, which is what runDescription() and the devices log
    // are passed along for.
    m_cli.reset();
}

// --- Arguments -------------------------------------------------------------------

void TestCli::badArgumentsGiveUsage_data()
{
    // The reason is a part of the message on standard error, not the whole of it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"flash"} << "unknown command \"flash\"";
    // The single quotes are those of QCommandLineParser, which words this message; the tool's own
    // messages use double quotes.
    QTest::newRow("unknown option") << QStringList{"list", "--fast"} << "Unknown option 'fast'";
    QTest::newRow("option of another command")
        << QStringList{"list", "--yes"} << "list does not take --yes";
    // Given as -j, but reported by its long name: the message names the option and not the
    // spelling the user chose.
    QTest::newRow("short option of another command")
        << QStringList{"info", "1", "-j", "2"} << "info does not take --jobs";
    QTest::newRow("extra argument") << QStringList{"list", "1"} << "unexpected argument \"1\"";
    QTest::newRow("check without file") << QStringList{"check"} << "the image FILE is missing";
    QTest::newRow("info without device")
        << QStringList{"info"} << "DEVICE or --port PATH is missing";
    // /dev/null exists, so the refusal has to come from the arguments and not from a port that
    // cannot be opened.
    QTest::newRow("device and port")
        << QStringList{"info", "1", "--port", "/dev/null"} << "give DEVICE or --port, not both";
    QTest::newRow("update without image")
        << QStringList{"update", "1"} << "--file FILE, --latest or --bundle DIR is needed";
    // Three rows give two image sources at once and expect the same words as the row without one:
    // exactly one source is asked for.
    QTest::newRow("update with both images")
        << QStringList{"update", "1", "--file", "a.bin", "--latest"}
        << "--file FILE, --latest or --bundle DIR is needed";
    QTest::newRow("update with a file and a bundle")
        << QStringList{"update", "1", "--file", "a.bin", "--bundle", "b"}
        << "--file FILE, --latest or --bundle DIR is needed";
    QTest::newRow("station with the service and a bundle")
        << QStringList{"station", "--latest", "--bundle", "b"}
        << "--file FILE, --latest or --bundle DIR is needed";
    QTest::newRow("force without a bundle")
        << QStringList{"update", "1", "--latest", "--force"} << "--force needs --bundle";
    QTest::newRow("fetch without a folder")
        << QStringList{"fetch", "nx65orbit"} << "fetch: --to DIR is needed";
    QTest::newRow("fetch of nothing")
        << QStringList{"fetch", "--to", "b"} << "MODEL... or --attached is needed";
    QTest::newRow("fetch of models and the attached units")
        << QStringList{"fetch", "nx65orbit", "--attached", "--to", "b"}
        << "MODEL... or --attached is needed";
    QTest::newRow("fetch with an option of update")
        << QStringList{"fetch", "nx65orbit", "--to", "b", "--yes"} << "fetch does not take --yes";
    QTest::newRow("all with a device")
        << QStringList{"update", "1", "--all", "--latest"} << "no DEVICE or --port with --all";
    QTest::newRow("jobs without all")
        << QStringList{"update", "1", "--latest", "--jobs", "2"} << "--jobs needs --all";
    // Text and zero are refused alike, with a message that gives the lowest number allowed.
    QTest::newRow("jobs not a number")
        << QStringList{"update", "--all", "--latest", "--jobs", "many"}
        << "--jobs takes a number from 1";
    QTest::newRow("jobs zero") << QStringList{"update", "--all", "--latest", "--jobs", "0"}
                               << "--jobs takes a number from 1";
    QTest::newRow("server not a web address")
        << QStringList{"latest", "1", "--server", "ftp://example/"} << "not an http or https";
}

void TestCli::badArgumentsGiveUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, int(UsageError));
    QVERIFY2(run.err.contains(reason), qPrintable(runDescription(run)));
    // The hint to the help follows each reason, so it is checked here for all rows and not listed
    // in the table.
    QVERIFY2(run.err.contains("Run \"fermlink-cli --help\""), qPrintable(runDescription(run)));
    QVERIFY(run.out.isEmpty());
    // Nothing was touched: no device was even looked for.
    QVERIFY(m_cli->devicesLog().isEmpty());
}

void TestCli::helpListsCommandsAndStatuses()
{
    const CliFixture::Run run = m_cli->run({"--help"});
    QCOMPARE(run.status, int(Success));
    // The texts include the blanks between a status and its meaning, so a change to the layout of
    // the help shows up here as well.
    for (const char* text :
         {"list [--json]", "info DEVICE", "check FILE [--device DEVICE]",
          "latest DEVICE [--server URL]", "update --all", "--jobs <n>", "--port PATH",
          "fetch (MODEL... | --attached) --to DIR", "--bundle DIR", "2    usage error",
          "3    no such device", "4    image refused", "5    device or bootloader failure",
          "6    network failure", "7    written, but the device did not come back",
          "130  stopped by the user"})
        QVERIFY2(run.out.contains(text), text);
    // Where to look after a failed run.
    QVERIFY2(
        run.out.contains("Each run writes a log into " +
                         QDir::toNativeSeparators(m_cli->path("data/Korvelant/fermlink-cli/logs"))),
        qPrintable(run.out));
}

void TestCli::version()
{
    const CliFixture::Run run = m_cli->run({"--version"});
    QCOMPARE(run.status, int(Success));
    // The whole of standard output is compared, since scripts read this line: a further line or a
    // missing line end fails.
    QCOMPARE(run.out, QStringLiteral("fermlink-cli %1\n").arg(FERMLINK_VERSION));
}

// A Japanese locale gives the tool's own texts and Qt's in Japanese, the
// translations found in the system's data folders as an installed tool finds
// them there.
void TestCli::speaksJapaneseWhereTheSystemDoes_data()
{
    // The two lists hold texts expected on standard output and on standard error. An empty list
    // means that nothing is checked on that stream, not that it has to be empty.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::newRow("help") << QStringList{"--help"} << int(Success)
                          << QStringList{"使い方: fermlink-cli",
                                         "終了ステータス:", "130  ユーザーによる中止"}
                          << QStringList{};
    // Header and row line up although each Japanese character takes two
    // terminal columns.
    QTest::newRow("list") << QStringList{"list"} << int(Success)
                          << QStringList{"番号  種類    モデル", "1     HID     NX-65 ORBIT"}
                          << QStringList{};
    QTest::newRow("no such device")
        << QStringList{"info", "999"} << int(NoSuchDevice) << QStringList{}
        << QStringList{"シリアル番号または一覧の番号が 999"};
    QTest::newRow("usage error") << QStringList{"frobnicate"} << int(UsageError) << QStringList{}
                                 << QStringList{"不明なコマンド「frobnicate」"};
}

void TestCli::speaksJapaneseWhereTheSystemDoes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    // Has to come before the run, because it works through the environment the tool is started
    // with. If the translation file is not in the application's build folder, this fails the test
    // and does not skip it.
    QVERIFY(m_cli->speakJapanese());
    // Attached for all rows, though only "list" prints it. For "info 999" it makes sure that the
    // number is unknown and the list is not merely empty.
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));

    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, status);
    for (const QString& text : out)
        QVERIFY2(run.out.contains(text), qPrintable(runDescription(run)));
    for (const QString& text : err)
        QVERIFY2(run.err.contains(text), qPrintable(runDescription(run)));
}

// --- list --------------------------------------------------------------------------

void TestCli::listShowsEveryKindOfDevice()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    // Added second but expected first, so the order of the output cannot come from the order in
    // which devices were added. It is told to be a TUNEX from what the bus reports, and its serial
    // number is shown as it stands there.
    m_cli->addHid(QJsonObject{{"model", "plain"},
                              {"vid", "0x0483"},
                              {"pid", "0xA1DA"},
                              {"product", "Bootloader"},
                              {"serial", "500112345"}});
    // An NX-260 ORBIT behind an FTDI converter. It is listed from the port
    // list and the driver alone, nothing is opened.
    const int com = comPortNumber();
    m_cli->addFtdi("Korvelant NX-260 ORBIT", com);
    m_cli->addPort(QStringLiteral("COM%1").arg(com), "FT0260", 0x0403, 0x6001);

    const CliFixture::Run run = m_cli->run({"list"});
    QCOMPARE(run.status, int(Success));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // One header line and three devices. A device listed twice, once for its port and once for its
    // FTDI description, would make it five or more lines or four wrong ones.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith("#"));
    // Bootloaders first, as the wizard lists them.
    const QList<QStringList> expected = {
        {"1", "HID", "TUNEX", "500112345", "-", "bootloader"},
        {"2", "HID", "NX-65 ORBIT", "155012345", "-", "application"},
        {"3", "serial", "NX-260 ORBIT", "-", QStringLiteral("COM%1").arg(com), "application"},
    };
    for (int i = 0; i < expected.size(); ++i) {
        // Skips the header: device i stands on line i + 1.
        const QString line = lines.at(i + 1);
        // Columns are separated by at least two blanks; a model name holds one.
        const QStringList cells = line.split(QRegularExpression("\\s{2,}"), Qt::SkipEmptyParts);
        // All six cells are compared, so an empty value must be printed as "-"; a blank there
        // would vanish in the split and shift the cells after it.
        QCOMPARE(cells, expected.at(i));
    }
}

void TestCli::listAsJson()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    m_cli->addHid(QJsonObject{{"model", "pxkade"},
                              {"serial", "205154321"},
                              {"magic", "0x87651388"},
                              {"rebootDelayMs", 100}});
    const CliFixture::Run run = m_cli->run({"list", "--json"});
    QCOMPARE(run.status, int(Success));
    // Output that is no JSON gives an empty array here, and the size check below then fails.
    const QJsonArray devices = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QCOMPARE(devices.size(), 2);
    // Compares the whole object: a key added or dropped fails as well as a changed value. Unlike
    // the table, JSON gives a missing port as an empty string and not as "-".
    QCOMPARE(devices.at(0).toObject(), (QJsonObject{{"index", 1},
                                                    {"kind", "HID"},
                                                    {"model", "NX-65 ORBIT"},
                                                    {"serial", "155012345"},
                                                    {"port", ""},
                                                    {"mode", "application"}}));
    const QJsonObject kade = devices.at(1).toObject();
    QCOMPARE(kade.value("kind").toString(), QString("serial"));
    QCOMPARE(kade.value("model").toString(), QString("PX-Kade"));
    // The system hands out the number of the pseudo-terminal, so only the start of the path can be
    // known beforehand.
    QVERIFY(kade.value("port").toString().startsWith("/dev/pts/"));
    QCOMPARE(kade.value("mode").toString(), QString("application"));
}

void TestCli::listWithNothingAttached()
{
    const CliFixture::Run run = m_cli->run({"list"});
    QCOMPARE(run.status, int(Success));
    QCOMPARE(run.out, QString("No device is attached.\n"));
    // Still a valid JSON array and not the sentence from above, so a script can parse the answer
    // without a special case.
    const CliFixture::Run json = m_cli->run({"list", "--json"});
    QCOMPARE(json.out, QString("[]\n"));
}

// --- check FILE ----------------------------------------------------------------------

void TestCli::checkImageFile_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text"); // on stdout when sound, else on stderr

    const QByteArray payload = TestImages::randomPayload(1000, 1);
    const QByteArray sound = TestImages::makeImage(ModelMagic::NX65BLE, payload);
    // Byte 600 lies behind the 512-byte header, at byte 88 of the payload. Length and magic stay
    // right, so only the CRC can give the change away.
    QByteArray wrongCrc = sound;
    wrongCrc[600] = char(wrongCrc.at(600) ^ 0x01);

    QTest::newRow("sound, one pass")
        << sound << int(Success) << "sound image, magic 0x5C720A02, 1000 payload bytes";
    // The 96 bytes of the first pass are a part of the 1000 payload bytes, not an addition to
    // them.
    QTest::newRow("sound, two passes") << TestImages::makeImage(ModelMagic::HID, payload, false, 96)
                                       << int(Success) << "two passes (first 96 bytes)";
    QTest::newRow("no such file") << QByteArray() << int(ImageRefused)
                                  << "Firmware file can not open";
    // One byte less than the header alone, the longest file that has to be refused as too short.
    QTest::newRow("too short") << sound.left(511) << int(ImageRefused)
                               << "Firmware file is too short.";
    // The magic an NX-260 reports about itself. A file has to carry NX260Z, so this one is refused
    // although its payload is sound.
    QTest::newRow("device-side magic") << TestImages::makeImage(ModelMagic::INTERNALNX260Z, payload)
                                       << int(ImageRefused) << "Firmware file has wrong format";
    QTest::newRow("byte appended")
        << sound + "x" << int(ImageRefused) << "Firmware file has wrong length.";
    QTest::newRow("payload byte changed")
        << wrongCrc << int(ImageRefused) << "Firmware file has wrong CRC.";
}

void TestCli::checkImageFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QString, text);
    // For an empty array the path names a file that is never written, which makes the "no such
    // file" row.
    const QString file =
        bytes.isEmpty() ? m_cli->path("missing.bin") : m_cli->writeFile("image.bin", bytes);
    const CliFixture::Run run = m_cli->run({"check", file});
    QCOMPARE(run.status, status);
    if (status == Success) {
        QVERIFY2(run.out.contains(text), qPrintable(runDescription(run)));
        QVERIFY(run.err.isEmpty());
    } else {
        // One line naming the file and the reason, as the wizard words it.
        QCOMPARE(run.err, QStringLiteral("fermlink-cli: %1: %2\n").arg(file, text));
        QVERIFY(run.out.isEmpty());
    }
}

// --- Devices --------------------------------------------------------------------

void TestCli::infoReportsTheDevice_data()
{
    // updateWritesTheImage_data() uses these rows too, so a kind added here is also tested with an
    // update.
    QTest::addColumn<Kind>("kind");
    QTest::newRow("HID analyzer") << Kind::HidAnalyzer;
    QTest::newRow("TUNEX") << Kind::Tunex;
    QTest::newRow("PX-Kade") << Kind::PxKade;
    QTest::newRow("NX-260 ORBIT") << Kind::Nx260;
    QTest::newRow("NX-40 VORN") << Kind::Nx40Vorn;
    QTest::newRow("NX-40 VORN in its bootloader") << Kind::Nx40VornInBootloader;
    QTest::newRow("DeckHand Turnlink") << Kind::DeckHandTurnlink;
}

void TestCli::infoReportsTheDevice()
{
    QFETCH(Kind, kind);
    const std::unique_ptr<Attached> device = attach(*m_cli, kind);
    if (!device)
        QSKIP("cannot attach the device here (pseudo-terminal or /dev link)");
    const CliFixture::Run run = m_cli->run(QStringList{"info"} + device->deviceArguments);
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    // Any number of blanks may align the columns, but the line end belongs to the pattern: without
    // it "1.7" would also match a line that ends in "1.70". The names and versions are escaped
    // because a dot would match any character.
    QVERIFY2(run.out.contains(
                 QRegularExpression("Model: +" + QRegularExpression::escape(device->model) + "\n")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QRegularExpression("Serial: +" + device->serialText + "\n")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QRegularExpression(
                 "Firmware: +" + QRegularExpression::escape(device->version) + "\n")),
             qPrintable(run.out));
    // Reading the information may take the device into its bootloader, but must not send it any
    // part of an image.
    QVERIFY(!device->receivedAnything(*m_cli));

    // A serial simulator lives on between the two runs, so this one also shows that the first left
    // the device able to answer. An HID device is set up afresh by each run.
    const CliFixture::Run json =
        m_cli->run(QStringList{"info", "--json"} + device->deviceArguments);
    QVERIFY2(json.status == Success, qPrintable(runDescription(json)));
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(report.value("firmware").toString(), device->version);
    // The text is hexadecimal, and base 16 accepts its 0x prefix. An NX-260 answers with its
    // internal magic, where the others report the one their images carry.
    QCOMPARE(report.value("magic").toString().toUInt(nullptr, 16),
             device->magic == ModelMagic::NX260Z ? ModelMagic::INTERNALNX260Z : device->magic);
}

void TestCli::unknownDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("serial number") << QStringList{"info", "199999999"}
                                   << "no attached device has the serial number or list index "
                                      "199999999";
    // One analyzer is attached, so 2 is the first index past the end. The status also shows that
    // the device is looked up before the service is asked: the closed service of the settings
    // would give a network failure.
    QTest::newRow("index beyond the list")
        << QStringList{"latest", "2"} << "no attached device has the serial number or list index 2";
    QTest::newRow("port that does not exist") << QStringList{"info", "--port", "/dev/no-such-port"}
                                              << "/dev/no-such-port: the port cannot be opened";
    // With --latest and --yes there is nothing to hold the run back except the missing device.
    QTest::newRow("image for a missing device")
        << QStringList{"update", "7", "--latest", "--yes"} << "list index 7";
}

void TestCli::unknownDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    // Present so that the commands fail for the name they were given and not because the list is
    // empty.
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, int(NoSuchDevice));
    QVERIFY2(run.err.startsWith("fermlink-cli: ") && run.err.contains(reason),
             qPrintable(runDescription(run)));
    // The analyzer that is there was left alone.
    QVERIFY(!m_cli->devicesLog().contains("reset request"));
}

void TestCli::checkAgainstDevice_data()
{
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("same model") << ModelMagic::NX65BLE << QByteArray() << int(Success);
    QTest::newRow("another model") << ModelMagic::TUNEX << QByteArray() << int(ImageRefused);
    // A generic image has the HID magic and gives its model by name, with hyphens and a line feed
    // at the end. The name then decides: NX-65-ORBIT fits the analyzer, NX-45-ORBIT does not,
    // though the magic is the same.
    QTest::newRow("generic image, matching name")
        << ModelMagic::HID << QByteArray("NX-65-ORBIT\n") << int(Success);
    QTest::newRow("generic image, other name")
        << ModelMagic::HID << QByteArray("NX-45-ORBIT\n") << int(ImageRefused);
}

void TestCli::checkAgainstDevice()
{
    QFETCH(quint32, magic);
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    const std::unique_ptr<Attached> device = attach(*m_cli, Kind::HidAnalyzer);
    const QString file = m_cli->writeFile(
        "image.bin",
        TestImages::makeImage(magic, TestImages::randomPayload(2000, 2), true, 0, name));
    // The file alone would pass in all four rows; only the device named here can make the tool
    // refuse it.
    const CliFixture::Run run = m_cli->run({"check", file, "--device", "155012345"});
    QCOMPARE(run.status, status);
    if (status == Success) {
        // The firmware version is not in the image, so its being printed shows that the device
        // itself was asked.
        QVERIFY2(run.out.contains("fits NX-65 ORBIT 155012345 (firmware 1.7)"),
                 qPrintable(runDescription(run)));
    } else {
        QVERIFY2(run.err.contains("fermlink-cli: NX-65 ORBIT 155012345: The firmware does not "
                                  "match the type of device"),
                 qPrintable(runDescription(run)));
    }
    QVERIFY(!device->receivedAnything(*m_cli));
}

void TestCli::latestAsksTheService_data()
{
    // The file name carries the model and version that the service offers: "nx65orbit-1.9.bin" is
    // 1.9 for nx65orbit.
    QTest::addColumn<QString>("offered"); // file name in the service's folder
    QTest::addColumn<QString>("queryMode");
    QTest::addColumn<bool>("serviceRuns");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("newer") << "nx65orbit-1.9.bin"
                           << "xml" << true << int(Success)
                           << "offers 1.9; the device has 1.7 (newer firmware is available)";
    // Having the latest firmware is a success with the same status as the "newer" row, so a script
    // has to read the text to tell the two apart.
    QTest::newRow("same") << "nx65orbit-1.7.bin"
                          << "xml" << true << int(Success)
                          << "offers 1.7; the device has 1.7 (the device has the latest firmware)";
    QTest::newRow("nothing offered") << "nx65orbit-1.9.bin"
                                     << "no-link" << true << int(NetworkFailure)
                                     << "The latest version of firmware was not found.";
    // Only the start of the message is checked, as what follows it comes from the network layer.
    QTest::newRow("service down") << ""
                                  << "xml" << false << int(NetworkFailure) << "Network error: ";
}

void TestCli::latestAsksTheService()
{
    QFETCH(QString, offered);
    QFETCH(QString, queryMode);
    QFETCH(bool, serviceRuns);
    QFETCH(int, status);
    QFETCH(QString, text);
    // The returned handle may be dropped for an HID device, which lives in the fixture's
    // configuration. For a serial kind this would destroy the simulator.
    attach(*m_cli, Kind::HidAnalyzer);
    QDir().mkpath(m_cli->path("images"));
    if (!offered.isEmpty())
        QVERIFY(FwServiceProcess::makeImage(m_cli->path("images/" + offered), ModelMagic::NX65BLE,
                                            1024));
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    options.queryMode = queryMode;
    // Built for all rows but started only where the row says so.
    FwServiceProcess service(options);
    QStringList arguments{"latest", "155012345"};
    if (serviceRuns) {
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        arguments << "--server" << service.baseUrl().toString();
    } // else: the closed address of sets.ini
    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, status);
    const QString shown = status == Success ? run.out : run.err;
    QVERIFY2(shown.contains(text), qPrintable(runDescription(run)));
    if (serviceRuns) {
        // The service is another process and its report may arrive after the tool has ended, hence
        // the repeated try. The count is exactly one: a second query would fail.
        QTRY_COMPARE(service.requests().size(), 1);
        const QJsonObject query = service.requests().first().value("query").toObject();
        QCOMPARE(query.value("model").toArray().first().toString(), QString("nx65orbit"));
        QCOMPARE(query.value("fw").toArray().first().toString(), QString("1.7"));
    }
}

// --- bundles -----------------------------------------------------------------------

void TestCli::fetchThenUpdateWithoutTheService_data()
{
    // The arguments between "fetch" and "--to": a model or the option that takes the models from
    // the attached units.
    QTest::addColumn<QStringList>("what");
    QTest::addColumn<bool>("fromUnit");
    QTest::newRow("model value") << QStringList{"nx65orbit"} << false;
    // Both spellings have to lead to the same query and the same file, because the rows share all
    // the checks below.
    QTest::newRow("model as the wizard shows it") << QStringList{"NX-65 ORBIT"} << false;
    QTest::newRow("the attached units") << QStringList{"--attached"} << true;
}

// The bench's day: images fetched where the service is reachable, units
// updated where it is not.
void TestCli::fetchThenUpdateWithoutTheService()
{
    QFETCH(QStringList, what);
    QFETCH(bool, fromUnit);
    attach(*m_cli, Kind::HidAnalyzer);
    const QString bundle = m_cli->path("bundle");
    QByteArray payload;
    {
        // The service lives in this block only. What comes after it can succeed only from the
        // bundle, as sets.ini still names the closed address; the service's own was passed on the
        // command line.
        QDir().mkpath(m_cli->path("images"));
        const QString imageFile = m_cli->path("images/nx65orbit-1.9.bin");
        QVERIFY(FwServiceProcess::makeImage(imageFile, ModelMagic::NX65BLE, 3000));
        QFile image(imageFile);
        QVERIFY(image.open(QIODevice::ReadOnly));
        // An image file is a 512-byte header followed by the payload, and the device receives the
        // payload. That also gives the size expected below: 512 + 3000 = 3512 bytes.
        payload = image.readAll().mid(FirmwareImage::kInfoSize);
        FwServiceProcess::Options options;
        options.imageDir = m_cli->path("images");
        FwServiceProcess service(options);
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        const CliFixture::Run fetch =
            m_cli->run(QStringList{"fetch"} + what +
                       QStringList{"--to", bundle, "--server", service.baseUrl().toString()});
        QVERIFY2(fetch.status == Success, qPrintable(runDescription(fetch)));
        QVERIFY2(fetch.out.contains("nx65orbit 1.9 -> " + bundle +
                                    "/nx65orbit-1.9.bin (3512 "
                                    "bytes, CRC-32 0x"),
                 qPrintable(fetch.out));
        QVERIFY(fetch.out.contains("): added"));
        QTRY_VERIFY(!service.requests().isEmpty());
        const QJsonObject query = service.requests().first().value("query").toObject();
        QCOMPARE(query.value("model").toArray().first().toString(), QString("nx65orbit"));
        // Asked as `update --latest` asks for a unit; for a model alone
        // nothing about a unit is sent.
        QCOMPARE(query.contains("fw"), fromUnit);
        QCOMPARE(query.contains("sn"), fromUnit);
        QCOMPARE(query.contains("revision"), fromUnit);
        // The version of a unit is known only after asking it, so the query names 1.7 with
        // --attached. For a model by name the analyzer must not even be reset, although it is
        // attached all the same.
        if (fromUnit)
            QCOMPARE(query.value("fw").toArray().first().toString(), QString("1.7"));
        else
            QVERIFY(!m_cli->devicesLog().contains("reset"));
    } // the service is gone

    QString error;
    // Read with the class the tool is built on, so this checks the entries' values; the update
    // below then checks that the tool itself accepts the folder.
    const std::optional<BundleManifest> manifest = BundleManifest::read(bundle, &error);
    QVERIFY2(manifest, qPrintable(error));
    const BundleManifest::Entry entry = *manifest->find("nx65orbit");
    QCOMPARE(entry.version, QString("1.9"));
    QVERIFY2(entry.sourceUrl.endsWith("/files/nx65orbit-1.9.bin"), qPrintable(entry.sourceUrl));
    QCOMPARE(entry.programVersion, QString(FERMLINK_VERSION));

    const CliFixture::Run run = m_cli->run({"update", "155012345", "--bundle", bundle, "--yes"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(m_cli->devicesLog().contains("start request: image written, " +
                                          CliFixture::imageWritten(payload)),
             qPrintable(m_cli->devicesLog()));
    QVERIFY2(run.out.contains("updated to 1.9 in"), qPrintable(run.out));
    // The version written, also where support looks later.
    QVERIFY2(m_cli->runLogs().last().contains("version 1.9"), qPrintable(m_cli->runLogs().last()));
    const CliFixture::Run history = m_cli->run({"history", "--json"});
    QVERIFY2(history.out.contains("\"1.9\""), qPrintable(runDescription(history)));
}

void TestCli::fetchRefusesWhatItCannotUse_data()
{
    QTest::addColumn<QString>("offered"); // file in the service's folder
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    // The service runs and holds an image, but for another model. That counts as a network
    // failure, the same status as a service that cannot be reached.
    QTest::newRow("nothing for the model")
        << "nx40vorn-2.6.bin" << ModelMagic::NX40VORN << int(NetworkFailure)
        << "fermlink-cli: nx65orbit: the firmware service offers no image for this model";
    // The file name promises an NX-65 while the magic inside is that of an NX-40 VORN. The content
    // decides, and the status is that of a refused image.
    QTest::newRow("an image of another model")
        << "nx65orbit-1.9.bin" << ModelMagic::NX40VORN << int(ImageRefused)
        << "fermlink-cli: nx65orbit: the image offered is not for this model (magic 0x5C623002)";
}

void TestCli::fetchRefusesWhatItCannotUse()
{
    QFETCH(QString, offered);
    QFETCH(quint32, magic);
    QFETCH(int, status);
    QFETCH(QString, text);
    QDir().mkpath(m_cli->path("images"));
    QVERIFY(FwServiceProcess::makeImage(m_cli->path("images/" + offered), magic, 1000));
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    const QString bundle = m_cli->path("bundle");
    const CliFixture::Run run = m_cli->run(
        {"fetch", "nx65orbit", "--to", bundle, "--server", service.baseUrl().toString()});
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(text), qPrintable(runDescription(run)));
    // Nothing that could pass for a bundle may stay behind, or a later update would take it for a
    // usable one.
    QVERIFY(!BundleManifest::isBundle(bundle));
}

void TestCli::bundleVersionAgainstTheUnit_data()
{
    // An equal or older version is passed over with status 0, so the text and the devices log have
    // to show whether something was written. Only --force writes the same version again.
    QTest::addColumn<QString>("version"); // the bundle's; the unit runs 1.7
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("text");
    QTest::newRow("newer") << "1.9" << QStringList{} << true << "updated to 1.9 in";
    QTest::newRow("same") << "1.7" << QStringList{} << false
                          << "NX-65 ORBIT 155012345: current (1.7); nothing written. It waits in "
                             "its bootloader: unplug it and plug it in to leave it.";
    QTest::newRow("older") << "1.5" << QStringList{} << false << "current (1.7); nothing written";
    QTest::newRow("same, forced") << "1.7" << QStringList{"--force"} << true << "updated to 1.7 in";
}

void TestCli::bundleVersionAgainstTheUnit()
{
    QFETCH(QString, version);
    QFETCH(QStringList, options);
    QFETCH(bool, written);
    QFETCH(QString, text);
    attach(*m_cli, Kind::HidAnalyzer);
    const QByteArray payload = TestImages::randomPayload(1500, 21);
    const QString bundle = m_cli->writeBundle("bundle", "nx65orbit", version,
                                              TestImages::makeImage(ModelMagic::NX65BLE, payload));
    // An empty path means that the fixture could not store the bundle; without this check the run
    // would fail for a reason that has nothing to do with versions.
    QVERIFY(!bundle.isEmpty());
    const CliFixture::Run run =
        m_cli->run(QStringList{"update", "155012345", "--bundle", bundle, "--yes"} + options);
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(run.out.contains(text), qPrintable(runDescription(run)));
    // Compared with the row's flag in both directions: the line must be there when the image was
    // to be written and must be missing when it was not.
    QCOMPARE(m_cli->devicesLog().contains("start request: image written, " +
                                          CliFixture::imageWritten(payload)),
             written);
    // Also rules out a write that was begun and then given up, which the line above would not
    // show.
    QCOMPARE(m_cli->devicesLog().contains("receiving an image"), written);
}

void TestCli::editedBundleWritesNothing_data()
{
    // The edit is a word that the test turns into a change to a bundle that was sound when it was
    // stored.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a byte changed") << "flip"
                                    << "nx65orbit-1.9.bin does not match its SHA-256";
    QTest::newRow("file missing")
        << "remove"
        << "nx65orbit-1.9.bin, named in the manifest for nx65orbit, is missing";
    QTest::newRow("unknown manifest version")
        << "format"
        << "unknown manifest version 7 (this program reads version 1)";
    QTest::newRow("no manifest") << "manifest"
                                 << "is no bundle: it holds no bundle.json";
}

void TestCli::editedBundleWritesNothing()
{
    QFETCH(QString, edit);
    QFETCH(QString, reason);
    const std::unique_ptr<Attached> device = attach(*m_cli, Kind::HidAnalyzer);
    const QByteArray image =
        TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(1500, 22));
    const QString bundle = m_cli->writeBundle("bundle", "nx65orbit", "1.9", image);
    QVERIFY(!bundle.isEmpty());
    const QString imagePath = bundle + "/nx65orbit-1.9.bin";
    const QString manifestPath = bundle + "/bundle.json";
    if (edit == "flip") {
        QByteArray changed = image;
        // Byte 1000 lies in the payload and the length stays the same, so the change shows only in
        // the digest.
        changed[1000] = char(changed.at(1000) ^ 0x40);
        QVERIFY(TestImages::writeFile(imagePath, changed));
    } else if (edit == "remove") {
        QVERIFY(QFile::remove(imagePath));
    } else if (edit == "format") {
        QFile file(manifestPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the format number changes and the rest of the manifest stays true, so the refusal
        // cannot come from anything else. The file is closed before it is written again under the
        // same name.
        QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        root.insert("format", 7);
        QVERIFY(TestImages::writeFile(manifestPath, QJsonDocument(root).toJson()));
    } else {
        QVERIFY(QFile::remove(manifestPath));
    }
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--bundle", bundle, "--yes"});
    QCOMPARE(run.status, int(ImageRefused));
    // The first part is the same for all four edits and names the unit; the reason from the table
    // follows it. Both are searched for separately because the reason may name a path in between.
    QVERIFY2(run.err.contains("fermlink-cli: NX-65 ORBIT 155012345: The bundle is refused: "),
             qPrintable(runDescription(run)));
    QVERIFY2(run.err.contains(reason), qPrintable(runDescription(run)));
    QVERIFY(!device->receivedAnything(*m_cli));
}

// Every attached unit gets its model's image; a model the bundle does not
// hold is passed by.
void TestCli::updateAllFromABundle()
{
    // Two models with an image for one of them. The run still ends with status 0: a unit without
    // an image is skipped and does not count as a failure.
    attach(*m_cli, Kind::HidAnalyzer);
    attach(*m_cli, Kind::Tunex);
    const QByteArray payload = TestImages::randomPayload(1200, 23);
    const QString bundle = m_cli->writeBundle("bundle", "nx65orbit", "1.9",
                                              TestImages::makeImage(ModelMagic::NX65BLE, payload));
    QVERIFY(!bundle.isEmpty());
    const CliFixture::Run run = m_cli->run({"update", "--all", "--bundle", bundle, "--yes"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY(m_cli->devicesLog().contains("start request: image written, " +
                                         CliFixture::imageWritten(payload)));
    // Matches one row of the summary across its columns: unit, version before, version after,
    // result. The dots are escaped so that they match only dots.
    QVERIFY2(run.out.contains(QRegularExpression("NX-65 ORBIT 155012345 +1\\.7 +1\\.9 +updated")),
             qPrintable(run.out));
    // The "-" stands where the new version would be, as there is none for this unit. Its number is
    // left open as \S+, while the version 2.23 shows that it was asked.
    QVERIFY2(run.out.contains(QRegularExpression(
                 "TUNEX \\S+ +2\\.23 +- +skipped: The bundle holds no image for TUNEX\\.")),
             qPrintable(run.out));
}

// --- update ------------------------------------------------------------------------

void TestCli::updateWritesTheImage_data()
{
    // The same kinds as for info, so each device whose report is checked is also written to.
    infoReportsTheDevice_data();
}

void TestCli::updateWritesTheImage()
{
    QFETCH(Kind, kind);
    const std::unique_ptr<Attached> device = attach(*m_cli, kind);
    if (!device)
        QSKIP("cannot attach the device here (pseudo-terminal or /dev link)");
    const QByteArray payload = TestImages::randomPayload(3000, 3);
    // Each device gets an image with its own magic, which for the NX-260 is not the one it
    // reports.
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(device->magic, payload));
    const CliFixture::Run run = m_cli->run(QStringList{"update"} + device->deviceArguments +
                                           QStringList{"--file", file, "--yes"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY2(device->holds(*m_cli, payload), qPrintable(m_cli->devicesLog()));
    // An image given as a file is named by its file name, where one from the service or a bundle
    // is named by its version.
    QVERIFY2(run.out.contains("updated to image.bin in"), qPrintable(run.out));
    // Standard output is no terminal here: timestamped lines, up to the
    // whole payload written.
    QVERIFY2(run.out.contains(QRegularExpression("\\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\."
                                                 "\\d{3} .*: writing \\[#+\\] 3000 / 3000 bytes")),
             qPrintable(run.out));
    // Progress belongs to standard output. Anything on standard error would look like a failure to
    // a script that watches it.
    QVERIFY(run.err.isEmpty());
}

void TestCli::twoPassImage()
{
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    // Makes the simulated device accept an image in two passes; the image below is built with a
    // first pass of 96 bytes.
    analyzer.insert("twoPassImages", true);
    m_cli->addHid(analyzer);
    const QByteArray payload = TestImages::randomPayload(2000, 4);
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::HID, payload, false, 96, "NX-65-ORBIT\n"));
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file, "--yes"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    const QString log = m_cli->devicesLog();
    // After the first pass the device is asked to check just those 96 bytes, then the second pass
    // follows, and the start request reports all 2000 bytes. The checks look for each line by
    // itself and not for their order.
    QVERIFY2(log.contains("check request: " + CliFixture::imageWritten(payload.left(96))),
             qPrintable(log));
    QVERIFY(log.contains("receiving an image (pass 2)"));
    QVERIFY(log.contains("start request: image written, " + CliFixture::imageWritten(payload)));
    QVERIFY(run.out.contains("writing (second pass)"));
}

void TestCli::updateFromTheService_data()
{
    // Chooses between --yes and an answer typed to the question; the rest of the test is the same
    // for both.
    QTest::addColumn<bool>("ask");
    QTest::newRow("--yes") << false;
    // What the question names is what is written: one download.
    QTest::newRow("asking first") << true;
}

void TestCli::updateFromTheService()
{
    QFETCH(bool, ask);
    attach(*m_cli, Kind::HidAnalyzer);
    QDir().mkpath(m_cli->path("images"));
    const QString imageFile = m_cli->path("images/nx65orbit-1.9.bin");
    QVERIFY(FwServiceProcess::makeImage(imageFile, ModelMagic::NX65BLE, 5000));
    QFile image(imageFile);
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray payload = image.readAll().mid(FirmwareImage::kInfoSize);
    FwServiceProcess::Options options;
    options.imageDir = m_cli->path("images");
    FwServiceProcess service(options);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    // The service of sets.ini, as the wizard uses it.
    m_cli->setSetting("server", service.baseUrl().toString());
    // The answer is handed over before the question appears and waits in the pipe until the tool
    // reads it.
    const CliFixture::Run run = ask ? m_cli->run({"update", "1", "--latest"}, "y\n")
                                    : m_cli->run({"update", "1", "--latest", "--yes"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QVERIFY(m_cli->devicesLog().contains("start request: image written, " +
                                         CliFixture::imageWritten(payload)));
    QVERIFY2(run.out.contains("updated to 1.9 in"), qPrintable(run.out));
    QVERIFY(run.out.contains(": downloading"));
    if (ask)
        QVERIFY(run.out.contains("<- 1.9, 5512 bytes"));
    // The service reports each request as it comes; the tool has ended.
    const auto downloads = [&service] {
        // Counts only paths below /files/, as the query for the latest version is reported as a
        // request too. 5512 in the check above is the 512-byte header plus 5000 bytes of payload.
        int count = 0;
        for (const QJsonObject& request : service.requests())
            count += request.value("path").toString().startsWith("/files/") ? 1 : 0;
        return count;
    };
    QTRY_VERIFY(downloads() > 0);
    // Read again after the first download has been reported. Two would mean that the image was
    // fetched once for the question and again for the write.
    QCOMPARE(downloads(), 1);
}

void TestCli::refusedImageWritesNothing()
{
    const std::unique_ptr<Attached> device = attach(*m_cli, Kind::HidAnalyzer);
    // A sound image, only for another model: it passes the checks of the file itself and is
    // refused when compared with what the device reports.
    const QString file = m_cli->writeFile(
        "image.bin", TestImages::makeImage(ModelMagic::TUNEX, TestImages::randomPayload(2000, 5)));
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file, "--yes"});
    QCOMPARE(run.status, int(ImageRefused));
    QVERIFY2(run.err.startsWith("fermlink-cli: NX-65 ORBIT 155012345: The firmware does not "
                                "match the type of device\n"),
             qPrintable(runDescription(run)));
    // The last line: where the unit is, in the wizard's words too, then what
    // to do with the tool.
    QVERIFY2(run.err.endsWith("fermlink-cli: NX-65 ORBIT 155012345: Nothing was written: the "
                              "device waits in its bootloader; its firmware is unchanged. Run "
                              "the update again, or power the device off and on to start its "
                              "firmware.\n"),
             qPrintable(runDescription(run)));
    QVERIFY(!device->receivedAnything(*m_cli));
}

void TestCli::runLogHoldsTheUpdate_data()
{
    QTest::addColumn<bool>("fault");
    QTest::newRow("written") << false;
    QTest::newRow("check refused") << true;
}

// Every run leaves a log file for support: what was updated, with what, how
// each stage went and how it ended. On the console only the tool's output.
void TestCli::runLogHoldsTheUpdate()
{
    QFETCH(bool, fault);
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    if (fault)
        analyzer.insert("faults", QJsonObject{{"refuseOn", SimBoot::CmdCheck}});
    m_cli->addHid(analyzer);
    const QByteArray image =
        TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 9));
    const QString file = m_cli->writeFile("image.bin", image);
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file, "--yes"});
    QCOMPARE(run.status, int(fault ? DeviceFailure : Success));

    const QStringList logs = m_cli->runLogs();
    // One run, one log file, whether the run succeeded or failed.
    QCOMPARE(logs.size(), 1);
    const QString& log = logs.first();
    // Taken over the payload only, without the 512-byte header, and padded to eight digits: a CRC
    // of 0x1234 has to appear as 0x00001234.
    const QString crc = QStringLiteral("0x%1").arg(
        CRC32::crc(CRC32::kPreset, QByteArrayView(image).sliced(512)), 8, 16, QLatin1Char('0'));
    // Most entries stop where a time or a version would follow, as those differ from run to run.
    // With the fault, the writing stage still has to end in the log before the outcome names the
    // incomplete bootloader.
    const QStringList expected{
        "fermlink-cli version ",
        "hidapi ",
        "session: start with device NX-65 ORBIT serial 155012345 port -",
        // As its bootloader reports it: the serial number of the record.
        "session: device NX-65 ORBIT serial 12345 port - revision 3 firmware 1.7 magic 0x5c720a02",
        "session: image from file " + file + " - " + QString::number(image.size()) +
            " bytes, magic 0x5c720a02 CRC-32 " + crc,
        "session: stage EnteringBootloader started at ",
        "session: stage EnteringBootloader ended at ",
        "session: stage Writing started at ",
        "session: stage Writing ended at ",
        fault ? "session: outcome of Update: DeviceFailure (WriteFailed), device "
                "BootloaderIncomplete, after "
              : "session: outcome of Update: Success (None), device Updated, after ",
    };
    for (const QString& line : expected)
        QVERIFY2(log.contains(line), qPrintable(line + "\n--- not in ---\n" + log));
    // The log's lines start with "session:", so finding one here would mean that the log leaks
    // onto the console.
    QVERIFY2(!run.err.contains("session:"), qPrintable(run.err));
}

void TestCli::writeFailureNamesDeviceAndReason()
{
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    // The device refuses the check that follows the data, so it is left without a complete
    // firmware.
    analyzer.insert("faults", QJsonObject{{"refuseOn", SimBoot::CmdCheck}});
    m_cli->addHid(analyzer);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE,
                                                            TestImages::randomPayload(2000, 6)));
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file, "--yes"});
    QCOMPARE(run.status, int(DeviceFailure));
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    // Exactly two lines: what went wrong, and then the state the device is in. An extra line would
    // be an error reported twice.
    QVERIFY2(lines.size() == 2, qPrintable(run.err));
    QVERIFY(lines.at(0).startsWith("fermlink-cli: NX-65 ORBIT 155012345: "));
    // The wizard's words for the same state.
    QVERIFY(lines.at(1).contains("still in its bootloader"));
}

void TestCli::unitThatDoesNotReportItself_data()
{
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<int>("status");
    // The first device never answers the question for its information, so the run has to give up
    // on it. The second answers a second late to everything, and the update still has to go
    // through.
    QTest::newRow("no answer to the information request")
        << QJsonObject{{"silentInfo", true}} << int(DeviceFailure);
    QTest::newRow("every answer a second late")
        << QJsonObject{{"answerDelayMs", 1000}} << int(Success);
}

// A bootloader that does not report itself is the device's failure (5),
// never a refused image (4); one that answers late is waited for.
void TestCli::unitThatDoesNotReportItself()
{
    QFETCH(QJsonObject, faults);
    QFETCH(int, status);
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    analyzer.insert("faults", faults);
    m_cli->addHid(analyzer);
    const QByteArray payload = TestImages::randomPayload(2000, 8);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE, payload));
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file, "--yes"});
    QVERIFY2(run.status == status, qPrintable(runDescription(run)));
    if (status == Success) {
        QVERIFY2(m_cli->devicesLog().contains(QStringLiteral("start request: image written, %1")
                                                  .arg(CliFixture::imageWritten(payload))),
                 qPrintable(m_cli->devicesLog()));
        // The late device is done here; the checks below are for the silent one.
        return;
    }
    QVERIFY2(run.err.contains("The device did not answer from its bootloader."), qPrintable(run.err));
    // Without an answer the model is unknown, so the tool must not claim that the image is for
    // another one.
    QVERIFY2(!run.err.contains("does not match"), qPrintable(run.err));
    QVERIFY2(run.err.contains("its firmware is unchanged"), qPrintable(run.err));
}

void TestCli::refusedDeviceNamesTheFix_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("info") << QStringList{"info", "155012345"};
    // The path of the image is not known while the table is built, since init() has not made a
    // fixture yet. The bare name is replaced in the test.
    QTest::newRow("update") << QStringList{"update", "155012345", "--file", "image.bin", "--yes"};
}

// A device the system will not let this user open: one line that names the
// fix, as the wizard shows it, and nothing about the device's state (it was
// not touched).
void TestCli::refusedDeviceNamesTheFix()
{
    QFETCH(QStringList, arguments);
    QJsonObject analyzer = CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    // The error code that opening the device fails with in the simulated bus, "permission denied"
    // here.
    analyzer.insert("openError", EACCES);
    m_cli->addHid(analyzer);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE,
                                                            TestImages::randomPayload(2000, 6)));
    // The pattern is tied to both ends, so only an argument that is exactly "image.bin" is
    // replaced. The info row has none and stays as it is.
    arguments.replaceInStrings(QRegularExpression("^image\\.bin$"), file);
    const CliFixture::Run run = m_cli->run(arguments);
    QCOMPARE(run.status, int(DeviceFailure));
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    // A single line: unlike after a failed write, no second one about the state follows, as the
    // device was never opened.
    QVERIFY2(lines.size() == 1, qPrintable(runDescription(run)));
    QVERIFY2(lines.at(0).startsWith("fermlink-cli: NX-65 ORBIT 155012345: The device is "
                                    "connected, but the system does not allow this user") &&
                 lines.at(0).contains("60-fermlink.rules") &&
                 !lines.at(0).contains("Can not set device in boot mode"),
             qPrintable(run.err));
}

void TestCli::askBeforeWriting_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("written");
    QTest::newRow("yes") << QByteArray("y\n") << true;
    QTest::newRow("YES") << QByteArray("YES\n") << true;
    QTest::newRow("no") << QByteArray("n\n") << false;
    // The capital N in "[y/N]" marks the default, so an empty line counts as no.
    QTest::newRow("empty line") << QByteArray("\n") << false;
    // Nothing is sent and the input is closed at once. The tool has to take that as a refusal and
    // must not wait for an answer or write.
    QTest::newRow("end of input") << QByteArray() << false;
}

void TestCli::askBeforeWriting()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, written);
    attach(*m_cli, Kind::HidAnalyzer);
    const QByteArray payload = TestImages::randomPayload(2000, 7);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE, payload));
    // Without --yes, so that the question comes up. The 2512 bytes in the check below are those of
    // the file: 512 for the header and 2000 for the payload.
    const CliFixture::Run run = m_cli->run({"update", "155012345", "--file", file}, answer);
    // What goes where, before the question.
    QVERIFY2(run.out.contains("NX-65 ORBIT 155012345 (firmware 1.7) <- image.bin, 2512 bytes"),
             qPrintable(runDescription(run)));
    QVERIFY(run.out.contains("Write the firmware now? [y/N]"));
    QCOMPARE(m_cli->devicesLog().contains("start request: image written, " +
                                          CliFixture::imageWritten(payload)),
             written);
    if (written) {
        QCOMPARE(run.status, int(Success));
        // The write after the answer shows its own progress.
        const QString afterQuestion = run.out.section("Write the firmware now? [y/N] ", 1);
        QVERIFY2(afterQuestion.contains(": writing [########################] 2000 / 2000 bytes"),
                 qPrintable(afterQuestion));
    } else {
        // Declining has the status of a stop by the user and not 0, so a script cannot take it for
        // an update that was done.
        QCOMPARE(run.status, int(Stopped));
        QVERIFY(!m_cli->devicesLog().contains("receiving an image"));
        QVERIFY2(run.err.contains("nothing written"), qPrintable(run.err));
    }
}

void TestCli::jsonEvents()
{
    attach(*m_cli, Kind::HidAnalyzer);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE,
                                                            TestImages::randomPayload(3000, 8)));
    const CliFixture::Run run =
        m_cli->run({"update", "155012345", "--file", file, "--yes", "--json"});
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QStringList stages;
    qint64 lastDone = -1;
    QJsonObject result;
    // With --json each line is a document of its own. The parse check inside the loop fails on any
    // other text between the events.
    for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        QCOMPARE(event.value("unit").toString(), QString("NX-65 ORBIT 155012345"));
        const QString type = event.value("event").toString();
        if (type == "stage")
            stages << event.value("stage").toString();
        else if (type == "progress" && event.value("total").toInteger() == 3000)
            lastDone = event.value("done").toInteger();
        else if (type == "result")
            result = event;
    }
    // Compares the whole sequence: a stage left out, repeated or reported out of turn fails.
    QCOMPARE(stages, (QStringList{"EnteringBootloader", "ReadingDeviceInfo", "LoadingImage",
                                  "CheckingImage", "Writing", "ConfirmingRestart"}));
    QCOMPARE(lastDone, 3000);
    QCOMPARE(result.value("result").toString(),
             QString("updated; the unit restarted with its new firmware"));
    // The default is false, so a result without this key fails as well.
    QCOMPARE(result.value("restarted").toBool(false), true);
    QCOMPARE(result.value("from").toString(), QString("1.7"));
    QCOMPARE(result.value("status").toInt(), int(Success));
}

// NX-260 ORBIT units behind FTDI converters, each on its own port: a
// production tray. `failing` refuses its second block.
std::vector<std::unique_ptr<SimBoot::Nx260Device>> attachNx260Tray(CliFixture& cli, int units,
                                                                   int failing)
{
    // An empty vector means that a terminal or its name under /dev could not be made, and the
    // callers skip their test then. Units made up to that point are destroyed with the vector.
    std::vector<std::unique_ptr<SimBoot::Nx260Device>> tray;
    for (int unit = 0; unit < units; ++unit) {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::INTERNALNX260Z;
        record.major = 3;
        record.minor = 1;
        record.sn = 260070 + unit;
        auto device = std::make_unique<SimBoot::Nx260Device>(record.bytes());
        // Consecutive numbers from comPortNumber() on. The tests compute the same numbers to find
        // a unit's row in the summary.
        const int com = comPortNumber() + unit;
        const QString comName = QStringLiteral("COM%1").arg(com);
        if (!device->start() || !device->addLink(QStringLiteral("/dev/") + comName))
            return {};
        // A value outside the tray, such as -1, leaves all units sound.
        if (unit == failing) {
            SimBoot::Nx260Device::Faults faults;
            faults.fault = SimBoot::Nx260Device::Fault::Code;
            // The fault comes at the second answer, so one block has been accepted by then: the
            // unit fails in the middle of its write and not at the start.
            faults.atAnswer = 2;
            faults.code = 2;
            device->setFaults(faults);
        }
        cli.addFtdi("Korvelant NX-260 ORBIT", com);
        // Serial numbers FT0260, FT0261 and so on, so that no two converters look the same.
        cli.addPort(comName, QStringLiteral("FT026%1").arg(unit), 0x0403, 0x6001);
        tray.push_back(std::move(device));
    }
    return tray;
}

void TestCli::allUpdatesEveryUnitDespiteAFailure_data()
{
    // Kept as text because it goes into the arguments as it is.
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one at a time") << "1";
    QTest::newRow("three at once") << "3";
}

void TestCli::allUpdatesEveryUnitDespiteAFailure()
{
    QFETCH(QString, jobs);
    // The middle one of three units fails. The third one then shows that the run went on after the
    // failure, and the first that it was not undone.
    const auto tray = attachNx260Tray(*m_cli, 3, 1);
    if (tray.empty())
        QSKIP("cannot give a pseudo-terminal a COM name here");
    const QByteArray payload = TestImages::randomPayload(3000, 9);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX260Z, payload));

    const CliFixture::Run run =
        m_cli->run({"update", "--all", "--file", file, "--yes", "--jobs", jobs});
    // One failure decides the status of the whole run, although two units were updated.
    QVERIFY2(run.status == DeviceFailure, qPrintable(runDescription(run)));
    QCOMPARE(tray.at(0)->payload(), payload);
    QVERIFY(tray.at(1)->payload() != payload);
    QCOMPARE(tray.at(2)->payload(), payload);

    // The summary: one row per unit, in the order of the list.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // Finds the line that matches the header as a whole and gives -1 when there is none. Progress
    // lines come before it, so their number does not matter.
    const int header = int(lines.indexOf(QRegularExpression("^Unit +From +To +Result +Time$")));
    QVERIFY2(header >= 0, qPrintable(run.out));
    const QStringList rows = lines.mid(header + 1);
    // Nothing may follow the summary on standard output: one more line would count as a fourth
    // row.
    QCOMPARE(rows.size(), 3);
    for (int unit = 0; unit < 3; ++unit) {
        // A failed unit shows its reason and a sound one the seconds it took. The order of the
        // rows is that of the list even with three jobs, where the units may finish in any order.
        const QString result =
            unit == 1 ? "failed: Can not write data to flash memory\\." : "updated +\\d+\\.\\d s$";
        // Units are named by their ports here, as the list knows no serial number for an NX-260.
        // The failing one keeps its versions before and after in the row like the others.
        const QRegularExpression row(
            QStringLiteral("^NX-260 ORBIT on COM%1 +3\\.1 +image\\.bin +%2")
                .arg(comPortNumber() + unit)
                .arg(result));
        QVERIFY2(rows.at(unit).contains(row), qPrintable(rows.at(unit)));
    }
    // The failure is also on standard error, naming the unit.
    QVERIFY2(run.err.startsWith(
                 QStringLiteral("fermlink-cli: NX-260 ORBIT on COM%1: ").arg(comPortNumber() + 1)),
             qPrintable(run.err));
    QVERIFY(run.err.contains("run the update again"));
}

void TestCli::allPassesByUnitsTheImageDoesNotFit()
{
    const std::unique_ptr<Attached> analyzer = attach(*m_cli, Kind::HidAnalyzer);
    // One unit and no failing one.
    const auto tray = attachNx260Tray(*m_cli, 1, -1);
    if (tray.empty())
        QSKIP("cannot give a pseudo-terminal a COM name here");
    const QByteArray payload = TestImages::randomPayload(2000, 11);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX260Z, payload));
    const CliFixture::Run run = m_cli->run({"update", "--all", "--file", file, "--yes"});
    // A unit that the image does not fit is passed by and does not spoil the run, where the same
    // image given for that unit alone is refused.
    QVERIFY2(run.status == Success, qPrintable(runDescription(run)));
    QCOMPARE(tray.at(0)->payload(), payload);
    // The line end at the front ties the match to the start of a row, so a progress line that
    // mentions the unit further in does not match.
    QVERIFY2(run.out.contains(QRegularExpression(
                 "\\nNX-65 ORBIT 155012345 .* skipped: The firmware does not match the type "
                 "of device")),
             qPrintable(run.out));
    QVERIFY(!analyzer->receivedAnything(*m_cli));
}

void TestCli::interruptedWriteCompletesOnASecondRun()
{
    // Made here and not through attach(), because the test needs the device itself to slow it down
    // and to count its frames.
    SimBoot::Nx40Device device(SimSerial::Nx40Bootloader::Info::sample(ModelMagic::NX40VORN),
                               SimSerial::kVornAppBaud, "NX-40 VORN");
    // At the line's own pace the write takes seconds: time to interrupt it.
    device.setPaced(true);
    QVERIFY(device.start());
    // Large enough that the write is still under way when the signal arrives.
    const QByteArray payload = TestImages::randomPayload(48 * 1024, 10);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX40VORN, payload));
    const QStringList arguments{"update", "--port", device.portName(), "--file", file, "--yes"};

    std::unique_ptr<QProcess> first = m_cli->start(arguments);
    // Waits until eight frames have come in, so the interrupt falls into the write itself and not
    // into the steps before it. Should this fail, the test returns and the QProcess destructor
    // kills the tool.
    QTRY_VERIFY_WITH_TIMEOUT(device.dataFrames().size() >= 8, CliFixture::kRunTimeoutMs);
    ::kill(pid_t(first->processId()), SIGINT);
    const CliFixture::Run stopped = CliFixture::wait(*first);
    QCOMPARE(stopped.status, int(Stopped));
    QVERIFY2(stopped.err.contains("fermlink-cli: NX-40 VORN on " + device.portName() +
                                  ": stopped by the user."),
             qPrintable(runDescription(stopped)));
    QVERIFY(stopped.err.contains("still in its bootloader"));
    QVERIFY(stopped.err.contains("run the update again"));
    // Stopped between two frames, well before the end; nothing was started.
    QVERIFY(device.inBootloader());
    QCOMPARE(device.startFrames(), 0);
    // The device holds a part of the image at most, so the stop came before the end. No start
    // frame was sent, which would have run an incomplete firmware.
    QVERIFY(device.payload().size() < payload.size());

    // The device is now met in its bootloader and the update completes.
    const CliFixture::Run second = m_cli->run(arguments);
    // The same arguments as before: the user needs no other command to recover. The payload has to
    // be whole, so what the first run left must not mix with it.
    QVERIFY2(second.status == Success, qPrintable(runDescription(second)));
    QCOMPARE(device.payload(), payload);
    // One start over both runs together.
    QCOMPARE(device.startFrames(), 1);
}

// Ctrl-C while the question waits for its answer ends the run at once, as a
// stop by the user, with nothing written.
void TestCli::interruptWhileAskingWritesNothing()
{
    attach(*m_cli, Kind::HidAnalyzer);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::NX65BLE,
                                                            TestImages::randomPayload(2000, 11)));
    // Started without input and with the channel left open, so the question has nothing to read
    // and really waits.
    std::unique_ptr<QProcess> asking = m_cli->start({"update", "155012345", "--file", file});
    QString out;
    // The expression is evaluated anew at each try and each read returns only new output, so the
    // pieces are gathered in "out". The question is found even if it arrives in parts.
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(asking->readAllStandardOutput()))
                                 .contains("Write the firmware now? [y/N]"),
                             CliFixture::kRunTimeoutMs);
    ::kill(pid_t(asking->processId()), SIGINT);
    const CliFixture::Run stopped = CliFixture::wait(*asking);
    // "finished" tells a tool that ended by itself from one that was killed after the timeout. The
    // status shows that it handled the signal, as a process killed by it would give -1.
    QVERIFY2(stopped.finished && stopped.status == Stopped, qPrintable(runDescription(stopped)));
    QVERIFY2(stopped.err.contains("nothing written"), qPrintable(stopped.err));
    QVERIFY(!m_cli->devicesLog().contains("receiving an image"));
}

// A QCoreApplication is enough, since the tests open no window. The moc output is included because
// a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"

void TestCli::unitComesBackOrNot_data()
{
    // The two flags are crossed, as the same outcome has to be told as text and as JSON.
    QTest::addColumn<bool>("hangs"); // the new firmware never runs
    QTest::addColumn<bool>("json");
    QTest::newRow("comes back") << false << false;
    QTest::newRow("comes back, --json") << false << true;
    QTest::newRow("stays silent") << true << false;
    QTest::newRow("stays silent, --json") << true << true;
}

// A TUNEX tells its new version once back; one that does not come back ends
// the run with a status of its own and what to do.
void TestCli::unitComesBackOrNot()
{
    QFETCH(bool, hangs);
    QFETCH(bool, json);
    QJsonObject tunex = CliFixture::analyzer("500112345", ModelMagic::TUNEX, 9, 9);
    tunex.insert("model", "tunex");
    // Version byte 123 is shown as 2.23, and after the update the device reports 124, which is
    // 2.24. The tool can know the second only by asking the unit once it is back.
    tunex.insert("version", 123);
    tunex.insert("versionAfterUpdate", 124); // 2.24
    tunex.insert("faults", QJsonObject{{"hangsAfterStart", hangs}});
    m_cli->addHid(tunex);
    const QByteArray payload = TestImages::randomPayload(2000, 12);
    const QString file =
        m_cli->writeFile("image.bin", TestImages::makeImage(ModelMagic::TUNEX, payload));
    QStringList arguments{"update", "1", "--file", file, "--yes"};
    if (json)
        arguments << "--json";
    const CliFixture::Run run = m_cli->run(arguments);
    // The image arrived in either case, which the next check confirms; only the return of the unit
    // makes the difference.
    QVERIFY2(run.status == (hangs ? NotReturned : Success), qPrintable(runDescription(run)));
    QVERIFY(m_cli->devicesLog().contains("start request: image written, " +
                                         CliFixture::imageWritten(payload)));
    // The 4 s come from CliFixture::kRestartWaitSeconds, which the fixture writes into the
    // settings. A change to that constant needs this text and the one in
    // allCountsASilentUnitAsNotPassed() changed too.
    const QString silent = "written, but the unit did not come back within 4 s: unplug it and "
                           "plug it in; if it stays silent, run the update again";
    const QString back = "updated; the unit restarted with its new firmware, version 2.24";
    if (json) {
        QJsonObject result;
        for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value("event").toString() == "result")
                result = event;
        }
        // The wording is the same as in the text output, so both forms share the two strings
        // above.
        QCOMPARE(result.value("result").toString(), hangs ? silent : back);
        QCOMPARE(result.value("status").toInt(), hangs ? int(NotReturned) : int(Success));
        // The default is the opposite of the expected value, so a result without the key fails in
        // both cases.
        QCOMPARE(result.value("restarted").toBool(hangs), !hangs);
        // A unit that stayed silent has no running version to report, and the tool must not put
        // the expected one there.
        QCOMPARE(result.value("running").toString(), hangs ? QString() : QString("2.24"));
        return;
    }
    if (hangs) {
        QVERIFY2(run.err.contains("fermlink-cli: TUNEX 500112345: " + silent),
                 qPrintable(runDescription(run)));
        // The image was written, but the run must not call it an update as long as the unit has
        // not shown itself.
        QVERIFY(!run.out.contains("updated to"));
        return;
    }
    QVERIFY2(run.out.contains("updated to image.bin in"), qPrintable(run.out));
    QVERIFY2(run.out.contains("TUNEX 500112345: " + back), qPrintable(run.out));
    QVERIFY(run.out.contains(": waiting for the unit to restart"));
}

// With --all a unit that did not come back is not passed: the run ends with
// its status, and the summary says so beside the unit that came back.
void TestCli::allCountsASilentUnitAsNotPassed()
{
    m_cli->addHid(CliFixture::analyzer("155012345", ModelMagic::NX65BLE, 1, 7));
    // The same model and version as the first unit and another serial number, so the two differ
    // only in the fault.
    QJsonObject silent = CliFixture::analyzer("155054321", ModelMagic::NX65BLE, 1, 7);
    silent.insert("faults", QJsonObject{{"hangsAfterStart", true}});
    m_cli->addHid(silent);
    const QString file = m_cli->writeFile(
        "image.bin",
        TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(2000, 13)));
    const CliFixture::Run run = m_cli->run({"update", "--all", "--file", file, "--yes"});
    // The unit that came back does not outweigh the silent one: the status is that of the unit
    // that needs attention.
    QVERIFY2(run.status == NotReturned, qPrintable(runDescription(run)));
    QVERIFY2(run.out.contains(QRegularExpression(
                 "NX-65 ORBIT 155012345 +1\\.7 +image\\.bin +updated; the unit restarted with "
                 "its new firmware")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QRegularExpression(
                 "NX-65 ORBIT 155054321 +1\\.7 +image\\.bin +written, but the unit did not come "
                 "back within 4 s")),
             qPrintable(run.out));
}
