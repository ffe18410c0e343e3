/*
 * Takes the wizard from its first page to the end of an update against simulated analyzers, a
 * local firmware service and a history database, and compares what the window says with what the
 * device received. A test sets up its device, image source and settings first, calls startWizard
 * and then clicks from page to page; writeAndWaitForOutcome covers the stretch from the firmware
 * page to success or a message. The fixture answers message boxes and records their texts, which
 * the tests read afterwards. Tests that break into a write press buttons from a timer, because the
 * write serves events while it runs.
 */
#include "basepage.h"
#include "core/bundlemanifest.h"
#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/historystore.h"
#include "core/rateestimator.h"
#include "devinfo/devicekinds.h"
#include "devinfo/devicemonitor.h"
#include "engine/updatesession.h"
#include "fwfilepage.h"
#include "fwserviceprocess.h"
#include "nx260bootloader.h"
#include "nx40device.h"
#include "pgserver.h"
#include "progresspage.h"
#include "pxkadedevice.h"
#include "serialboxdialog.h"
#include "simftdi.h"
#include "simhid.h"
#include "simports.h"
#include "testimages.h"
#include "updater/devicesettings.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestImages::makeImage;
using TestImages::randomPayload;
using TestImages::writeFile;

namespace {

// Limit for waits that span a whole write or download. The QTRY macros return once their condition
// holds, so only a failing test takes this long.
constexpr int kOutcomeWaitMs = 30000;
// These follow the program's own wording letter for letter. kComplete is compared with the whole
// status line and decides what succeeded() returns, so after a change of wording a good update
// would look like one that never ends. The other two are looked for as parts of a message.
const char kComplete[] = "Updating firmware is complete.";
const char kMismatch[] = "The firmware does not match the type of device";
const char kStopQuestion[] = "The device stays in its bootloader with its old firmware incomplete";

// A free number for a "COM<n>" name of this process's own.
int comPortNumber()
{
    // Gives 200 to 899: process 12345 gets 200 + 445 = COM645. Test processes running side by side
    // thus rarely meet on one name, though ids that differ by a multiple of 700 share it.
    return 200 + int(QCoreApplication::applicationPid() % 700);
}

// An NX-260 ORBIT in its bootloader, version 3.1, revision 2.
std::unique_ptr<SimBoot::Nx260Device> makeNx260(quint32 sn)
{
    // The bootloader reports INTERNALNX260Z, while the images the tests write to it carry NX260Z.
    // The two differ and the update still has to accept them as a match.
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::INTERNALNX260Z;
    record.major = 3;
    record.minor = 1;
    record.sn = sn;
    record.rev = 2;
    return std::make_unique<SimBoot::Nx260Device>(record.bytes());
}

// Puts a started device behind an FTDI converter (serial `ftdiSerial`) on a
// COM name of this process; false where its pseudo-terminal cannot have one.
bool attachThroughFtdi(SimBoot::Nx260Device& analyzer, const char* ftdiSerial)
{
    // The link is made first, and nothing is announced when that fails, so a caller can skip its
    // test without leaving a converter or port behind that leads nowhere.
    const int com = comPortNumber();
    const QString comName = QStringLiteral("COM%1").arg(com);
    if (!analyzer.addLink(QStringLiteral("/dev/") + comName))
        return false;
    // Converter and port entry describe one unit from two sides: both carry the same serial number
    // and the same COM number, which lets the program join them. Change them together.
    SimFtdi::setConverters({{"Korvelant NX-260 ORBIT", ftdiSerial, com, true}});
    SimPorts::addPort(SimPorts::entry(comName, "USB Serial Port", ftdiSerial, 0x0403, 0x6001));
    return true;
}

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once before the tests, and init and cleanup around each test
    // function and each of its data rows. A slot whose name ends in _data fills the table for the
    // test of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void hidAnalyzerFromLocalImage();
    void hidAnalyzerFromService();
    void twoPassHidImage_data();
    void twoPassHidImage();
    void nx260ThroughFtdiConverter();
    void nx260RecoveryAfterFailedWrite();
    void framedSerialThroughManualMode_data();
    void framedSerialThroughManualMode();
    void nx40RecoveryThroughManualMode();
    void pxKadeFromSerialToHidBootloader();
    void silentServiceHoldsNothingUp();
    void tunexShowsItsVersion_data();
    void tunexShowsItsVersion();

    void imageForAnotherModelIsRefused();
    void attemptIsRecorded_data();
    void attemptIsRecorded();
    void attemptReachesTheSharedHistory();
    void genericHidImageByName_data();
    void genericHidImageByName();
    void deviceErrorDuringWrite();
    void transferFiguresGrowToTheTotal();
    void progressIsPaintedOncePerReportShown();
    void recoveryAfterInterruptedWrite_data();
    void recoveryAfterInterruptedWrite();
    void cancelDuringWrite();
    void leavingDuringWrite_data();
    void leavingDuringWrite();
    void leavingBeforeWrite_data();
    void leavingBeforeWrite();
    void noDeviceListIsReadDuringWrite();
    void bootModeFailureStepsBack();
    void downloadFailures_data();
    void downloadFailures();
    void downloadFigures_data();
    void downloadFigures();
    void corruptedDownloadIsNotWritten();
    void changedLastBinIsNotWritten();
    void pickedFileFailingCheckKeepsNextDisabled();
    void bundleImageAgainstTheDevice_data();
    void bundleImageAgainstTheDevice();
    void editedBundleImageIsRefused();
    void localSourceNeedsACheckedFile();
    void unitComesBackOrNot_data();
    void unitComesBackOrNot();

private:
    // Members are destroyed from the last to the first, so the fixture declared here goes last and
    // the service stops before its image folder is removed.
    std::unique_ptr<WizardFixture> m_fixture;
    std::unique_ptr<Wizard> m_wizard;
    std::unique_ptr<QTemporaryDir> m_serviceImages;
    std::unique_ptr<FwServiceProcess> m_service;

    void startWizard();
    // Opens "Manual mode" on the first page, names `port` and takes the
    // device the dialog shows as `shownType`, back on the first page.
    void chooseThroughManualMode(const QString& port, const QString& shownType);
    void useLocalImage(const QByteArray& image);
    // Offers `image` as version 1.9 of the NX-65 ORBIT from a local firmware
    // service (sending it as `imageMode` says; empty: whole) and names that
    // service in the settings. False, with the reason logged, where the
    // service did not start.
    bool serveImage(const QByteArray& image, const QString& imageMode = QString());
    QWizardPage* page() const { return m_wizard->currentPage(); }
    // Needs a current page that has a label of this object name. A closed wizard has no current
    // page, so a check made after closing must look the label up through m_wizard->page() with the
    // page's id.
    QString label(const char* name) const { return page()->findChild<QLabel*>(name)->text(); }
    // From the firmware source page on to the outcome of the write.
    void writeAndWaitForOutcome();
    // Leaves the progress page as the user would: "restart", "cancel" or
    // "close" (the window's close button).
    void leaveBy(const QString& action);
    // True only on the progress page with the completion text showing; an update whose device
    // stays silent afterwards does not count.
    bool succeeded() const;
};

void TestUpdate::initTestCase()
{
    // As the program names itself; the failure message starts with it.
    QCoreApplication::setApplicationName(QStringLiteral("            Korvelant Fermlink"));
}

void TestUpdate::init()
{
    m_fixture = std::make_unique<WizardFixture>();
}

void TestUpdate::cleanup()
{
    // Users go before what they use: the wizard may still talk to the service, the service reads
    // from the image folder, and the fixture is the ground all of them stand on. Resetting an
    // empty pointer does nothing, so tests without a service need no special case.
    m_wizard.reset();
    m_service.reset();
    m_serviceImages.reset();
    m_fixture.reset();
}

void TestUpdate::startWizard()
{
    // Settings, image files and devices are in place before this call in the tests below. The
    // wizard has no parent, so the unique_ptr is its sole owner.
    m_wizard = std::make_unique<Wizard>(nullptr);
    WizardFixture::useQuickWaits(*m_wizard);
    m_wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    // The first page reads the device lists once it has been painted.
    QVERIFY(WizardFixture::waitForFirstDeviceList(*m_wizard));
    // The help button changes its role with the page: "Manual mode" here, "Restart" on the
    // progress page. Its text shows that the first page is ready, and with the first device list
    // read as well, many tests may click Next at once.
    QTRY_COMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

void TestUpdate::chooseThroughManualMode(const QString& port, const QString& shownType)
{
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    // The dialog opens some time after the click, and there must be exactly one, or the steps
    // below could work on the wrong window.
    QTRY_COMPARE(WizardFixture::openSerialDialogs().size(), 1);
    SerialBoxDialog* dialog = WizardFixture::openSerialDialogs().first();
    auto* portBox = dialog->findChild<QComboBox*>("m_serialBox");
    portBox->lineEdit()->setText(port);
    // Setting the text from code does not count as the user's input; the Return key is what
    // confirms the port name and starts the look at the device.
    QTest::keyClick(portBox->lineEdit(), Qt::Key_Return);
    // The dialog has to show the expected type before its button is pressed, because the button
    // takes the device found so far.
    QTRY_COMPARE(dialog->findChild<QLabel*>("m_portInfo")->text(), shownType);
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
}

void TestUpdate::useLocalImage(const QByteArray& image)
{
    // The file has a fixed name, so a test can find it again later, as changedLastBinIsNotWritten
    // does to change it. A second call replaces the first image.
    const QString path = QDir(m_fixture->workDir()).filePath("image.bin");
    QVERIFY(writeFile(path, image));
    // With these two settings the firmware page starts on the local source with this file already
    // chosen, so Next can be enabled without a file dialog.
    m_fixture->setSetting("local", true);
    m_fixture->setSetting("lastbin", path);
}

bool TestUpdate::serveImage(const QByteArray& image, const QString& imageMode)
{
    m_serviceImages = std::make_unique<QTemporaryDir>();
    // The file name carries the model and the version the service offers: nx65orbit and 1.9.
    if (!writeFile(m_serviceImages->filePath("nx65orbit-1.9.bin"), image))
        return false;
    FwServiceProcess::Options options;
    options.imageDir = m_serviceImages->path();
    options.imageMode = imageMode;
    m_service = std::make_unique<FwServiceProcess>(options);
    // The caller learns only that it failed, so the reason goes to the log here. The address is
    // put in the settings after a good start, so a failed one leaves them as they were.
    if (!m_service->start()) {
        qWarning("%s", qPrintable(m_service->errorString()));
        return false;
    }
    m_fixture->setSetting("server", m_service->baseUrl().toString());
    return true;
}

void TestUpdate::writeAndWaitForOutcome()
{
    // Works only from the firmware page; a test that is on another page stops here with a clear
    // failure.
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    // Waits for either ending and leaves the verdict to the caller, who checks succeeded(). A
    // message left over from an earlier step would end the wait at once, so tests that update
    // twice call clearMessages in between.
    QTRY_VERIFY_WITH_TIMEOUT(succeeded() || !m_fixture->messages().isEmpty(), kOutcomeWaitMs);
}

bool TestUpdate::succeeded() const
{
    // The page is compared first on purpose: the status label belongs to the progress page, and
    // the label must not be looked up on a page that lacks it.
    return m_wizard->currentId() == BasePage::Progress && label("m_status") == kComplete;
}

// --- Whole updates ------------------------------------------------------------

void TestUpdate::hidAnalyzerFromLocalImage()
{
    const QByteArray payload = randomPayload(5000, 1);
    // The last two numbers are the firmware version and reappear as 1.7. The page shows the serial
    // number without its first digits: 155012345 becomes 12345.
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    useLocalImage(makeImage(ModelMagic::NX65BLE, payload));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    QCOMPARE(label("label_5"), QString("NX-65 ORBIT"));
    QCOMPARE(label("m_sn"), QString("12345"));
    QCOMPARE(label("m_rev"), QString("3"));
    QCOMPARE(label("m_devVer"), QString("1.7"));
    // The local source shows the button that picks the image, with its icon.
    const auto* openButton = page()->findChild<QPushButton*>("pushButton");
    QVERIFY(openButton->isVisible());
    QVERIFY(!openButton->icon().isNull());

    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.bootloader->payload(), payload);
    // One start means the device was told once to run the new image.
    QCOMPARE(analyzer.bootloader->startCount(), 1);
    QCOMPARE(page()->findChild<QProgressBar*>()->value(), 100);
    QVERIFY(m_wizard->button(QWizard::FinishButton)->isEnabled());
    // After success there is nothing to cancel and no way back into the same update; Finish and
    // Restart are what remains.
    QVERIFY(!m_wizard->button(QWizard::CancelButton)->isEnabled());
    QVERIFY(!m_wizard->button(QWizard::BackButton)->isEnabled());
    QCOMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Restart"));

    // Hidden and shown again (minimised and restored): nothing is written a
    // second time, and Finish stays.
    m_wizard->hide();
    m_wizard->show();
    // Longer than the delay before a local image is written, so a write set off by showing the
    // window again would have begun by now and raised the counts below.
    QTest::qWait(ProgressPage::kLocalImageDelayMs + 500);
    QCOMPARE(analyzer.bootloader->startCount(), 1);
    QCOMPARE(analyzer.bootloader->passes().size(), 1);
    QVERIFY(m_wizard->button(QWizard::FinishButton)->isEnabled());
}

void TestUpdate::hidAnalyzerFromService()
{
    const QByteArray payload = randomPayload(40000, 2);
    QVERIFY(serveImage(makeImage(ModelMagic::NX65BLE, payload)));

    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // The version comes from the service and arrives some time after the page is shown, hence the
    // wait.
    QTRY_COMPARE(label("m_inetVer"), QString("1.9"));
    QCOMPARE(label("m_infoTop"), QString("The latest version of firmware is available.\nClick Next "
                                         "for downloading and updating firmware."));

    // Connected before the write is started, because signals sent earlier would not be recorded.
    QSignalSpy downloadProgress(m_wizard->downloader(), &Downloader::progress);
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.bootloader->payload(), payload);
    QVERIFY(!downloadProgress.isEmpty());
    // The download counts the bytes of the file and not of the payload: 40000 bytes of firmware
    // behind a 512-byte head make 40512.
    QCOMPARE(downloadProgress.last().at(0).toLongLong(), qint64(payload.size() + 512));
    // The query went out for this device, with its raw USB serial number.
    const QJsonObject query = m_service->requests().first().value("query").toObject();
    // A query parameter can occur more than once, so the service logs a list of values for each
    // name; the first is taken.
    QCOMPARE(query.value("model").toArray().first().toString(), QString("nx65orbit"));
    // The service gets the serial number as USB reports it, not the shortened one on the page.
    QCOMPARE(query.value("sn").toArray().first().toString(), QString("155012345"));
    QCOMPARE(query.value("fw").toArray().first().toString(), QString("1.7"));
}

void TestUpdate::twoPassHidImage_data()
{
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<quint32>("bootSize");
    // A first pass of 96 bytes and a second of the other 904.
    QTest::newRow("1000/96") << 1000 << 96u;
    // The first part is two whole reports and the second part whole reports
    // plus 4 bytes: the payload's last bytes ride in a report of their own.
    QTest::newRow("1060/96") << 1060 << 96u;
}

void TestUpdate::twoPassHidImage()
{
    QFETCH(int, payloadLength);
    QFETCH(quint32, bootSize);
    const QByteArray payload = randomPayload(payloadLength, 3);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // The simulated bootloader has to be told to expect two passes; the image alone, built below
    // with its first-pass size, does not tell it.
    analyzer.bootloader->setTwoPassImages(true);
    useLocalImage(makeImage(ModelMagic::NX65BLE, payload, false, bootSize));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    const QList<QByteArray> passes = analyzer.bootloader->passes();
    QCOMPARE(passes.size(), 2);
    // The first pass is checked by itself and then the whole, so a wrong split is caught as well
    // as wrong bytes. For 1060 bytes that means 96 and 964; at 48 bytes a report the second pass
    // is 20 full reports and 4 bytes.
    QCOMPARE(passes.at(0), payload.left(int(bootSize)));
    QCOMPARE(analyzer.bootloader->payload(), payload);
}

void TestUpdate::nx260ThroughFtdiConverter()
{
    const auto device = makeNx260(260077);
    SimBoot::Nx260Device& analyzer = *device;
    // The device must run before attachThroughFtdi, which links a COM name to the port of a
    // started device.
    QVERIFY(analyzer.start());
    if (!attachThroughFtdi(analyzer, "FT0260"))
        QSKIP("cannot give the pseudo-terminal a COM name here");

    const QByteArray payload = randomPayload(3000, 4);
    // The image carries the public NX260Z number and not the one the bootloader reports; the
    // update has to treat them as the same model.
    useLocalImage(makeImage(ModelMagic::NX260Z, payload));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(label("label_5"), QString("NX-260 ORBIT"));
    QCOMPARE(label("m_sn"), QString("260077"));
    QCOMPARE(label("m_devVer"), QString("3.1"));

    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.payload(), payload);
}

// A serial bootloader that refuses a block half-way keeps waiting on its
// port: the page says to choose the same device again, and the new write
// completes it.
void TestUpdate::nx260RecoveryAfterFailedWrite()
{
    const auto device = makeNx260(260078);
    SimBoot::Nx260Device& analyzer = *device;
    QVERIFY(analyzer.start());
    if (!attachThroughFtdi(analyzer, "FT0261"))
        QSKIP("cannot give the pseudo-terminal a COM name here");
    // The refusal comes by the count of answers, so it strikes at the same point of the write each
    // time.
    SimBoot::Nx260Device::Faults faults;
    faults.fault = SimBoot::Nx260Device::Fault::Code;
    faults.atAnswer = 4; // the third block's return code
    faults.code = 2;
    analyzer.setFaults(faults);

    const QByteArray payload = randomPayload(5000, 24);
    useLocalImage(makeImage(ModelMagic::NX260Z, payload));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QCOMPARE(m_fixture->messages().size(), 1);
    // The three checks belong together: still in the bootloader, image incomplete, and therefore a
    // page that tells the user how to go on.
    QVERIFY(analyzer.inBootloader());
    QVERIFY(analyzer.payload().size() < payload.size());
    const QString nextStep = label("m_nextStep");
    QVERIFY2(nextStep.contains("still in its bootloader") &&
                 nextStep.contains("choose the same device again"),
             qPrintable(nextStep));
    QVERIFY(!m_wizard->button(QWizard::FinishButton)->isEnabled());

    // The second attempt needs a device without faults and an empty message list; with the old
    // message still there, the wait for the outcome would end before the write had begun.
    analyzer.setFaults(SimBoot::Nx260Device::Faults());
    m_fixture->clearMessages();
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    // The write is over, so Restart leads back at once and asks nothing.
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(label("m_sn"), QString("260078"));
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    // A new write command starts the image over; the blocks after it are the image.
    QCOMPARE(analyzer.writeCommands(), 2);
    // Only the end is compared, since blocks stored by the failed attempt may stand in front of
    // the complete image.
    QVERIFY(analyzer.payload().endsWith(payload));
}

void TestUpdate::framedSerialThroughManualMode_data()
{
    // Three ways in: an application answering at its own speed, the same model met in its
    // bootloader, and another model with another speed. The dialog must name the device correctly
    // in each.
    QTest::addColumn<QByteArray>("identity"); // empty: met in its bootloader
    QTest::addColumn<int>("applicationBaud");
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<QString>("shownType");

    QTest::newRow("NX-40 VORN application") << QByteArray("NX-40 VORN") << SimSerial::kVornAppBaud
                                            << ModelMagic::NX40VORN << "NX-40 VORN";
    QTest::newRow("NX-40 VORN in its bootloader")
        << QByteArray() << SimSerial::kVornAppBaud << ModelMagic::NX40VORN << "NX-40 VORN";
    QTest::newRow("DeckHand Turnlink")
        << QByteArray("DeckHand_Turnlink") << SimSerial::kDeckHandAppBaud
        << ModelMagic::DECKHAND_TURNLINK << "DeckHand Turnlink";
}

void TestUpdate::framedSerialThroughManualMode()
{
    QFETCH(QByteArray, identity);
    QFETCH(int, applicationBaud);
    QFETCH(quint32, magic);
    QFETCH(QString, shownType);

    // Met in its bootloader or not, its application names itself once the
    // new image is started.
    SimBoot::Nx40Device device(SimSerial::Nx40Bootloader::Info::sample(magic), applicationBaud,
                               identity.isEmpty() ? QByteArray("NX-40 VORN") : identity);
    // Done before the device starts, so the dialog's first contact already meets the bootloader.
    if (identity.isEmpty())
        device.enterBootloader();
    QVERIFY(device.start());
    const QByteArray payload = randomPayload(2000, 5);
    useLocalImage(makeImage(magic, payload));

    startWizard();
    chooseThroughManualMode(device.portName(), shownType);
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
    // Holds for all rows: a device met in its application has been switched over by the click on
    // Next, one met in its bootloader has stayed there.
    QVERIFY(device.inBootloader());
    // Version 2.4 and serial number 40123 come from the sample record of the bootloader, so the
    // page shows what the bootloader reported.
    QCOMPARE(label("m_devVer"), QString("2.4"));
    QCOMPARE(label("m_sn"), QString("40123"));
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(device.payload(), payload);
    // A single start frame: the new image is started once, after the last block.
    QCOMPARE(device.startFrames(), 1);
}

// An NX-40 VORN write that fails half-way leaves the analyzer in its
// bootloader, where no device list finds it: the page points to Manual mode
// and the same port, where the bootloader answers, and the update completes.
void TestUpdate::nx40RecoveryThroughManualMode()
{
    SimBoot::Nx40Device device(SimSerial::Nx40Bootloader::Info::sample(ModelMagic::NX40VORN),
                               SimSerial::kVornAppBaud, "NX-40 VORN");
    SimBoot::Nx40Device::Faults faults;
    faults.fault = SimBoot::Nx40Device::Fault::Refuse;
    // With 8000 bytes to send, frame 20 falls in the middle: some of the payload is stored and the
    // rest is not, as checked below.
    faults.atFrame = 20;
    device.setFaults(faults);
    QVERIFY(device.start());
    const QByteArray payload = randomPayload(8000, 24);
    useLocalImage(makeImage(ModelMagic::NX40VORN, payload));

    startWizard();
    chooseThroughManualMode(device.portName(), "NX-40 VORN");
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QVERIFY(device.inBootloader());
    QVERIFY(device.payload().size() < payload.size());
    // An incomplete image must not be started; the device keeps waiting in its bootloader.
    QCOMPARE(device.startFrames(), 0);
    const QString nextStep = label("m_nextStep");
    QVERIFY2(nextStep.contains("still in its bootloader") && nextStep.contains("Manual mode") &&
                 nextStep.contains("same port"),
             qPrintable(nextStep));

    device.setFaults(SimBoot::Nx40Device::Faults());
    m_fixture->clearMessages();
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    // The way back in is the same port by hand, and the dialog must name the model from the
    // bootloader's answers this time, since the application no longer runs.
    chooseThroughManualMode(device.portName(), "NX-40 VORN");
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(label("m_sn"), QString("40123"));
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(device.payload(), payload);
    QCOMPARE(device.startFrames(), 1);
}

void TestUpdate::pxKadeFromSerialToHidBootloader()
{
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::HIDKADE;
    record.major = 1;
    record.minor = 2;
    // Shared, because the simulated device uses the bootloader while the test reads its counters
    // and the payload from it.
    auto bootloader =
        std::make_shared<SimBoot::HidBootloader>("205154321", record, "PX-Kade Bootloader");
    SimBoot::PxKadeDevice kade("205154321", bootloader, DeviceSettings::kDefaultPxKadeBootGuard,
                               WizardFixture::kRebootDelayMs);
    QVERIFY(kade.start());
    const QByteArray payload = randomPayload(4000, 6);
    useLocalImage(makeImage(ModelMagic::HIDKADE, payload));

    startWizard();
    // A shorter period lets the test see repeated requests quickly. It is set before the firmware
    // page is entered, so the page works with it from the start.
    qobject_cast<FwFilePage*>(m_wizard->page(BasePage::Firmware))->setKeepAlivePeriodMs(200);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    // Exactly one command moves the device from its serial port to its HID bootloader. The wizard
    // must then have swapped the chosen device for the HID one, or the write would go to a port
    // that is gone.
    QCOMPARE(kade.bootCommands(), 1);
    QCOMPARE(m_wizard->chosenDevice().type(), KvDeviceInfo::HID);
    QCOMPARE(label("m_devVer"), QString("1.2"));
    // Kept awake while the user decides.
    const int requests = bootloader->getIdCount();
    // Counted from this moment and at least two more, which shows that the requests repeat; a
    // single one might have been under way already.
    QTRY_VERIFY(bootloader->getIdCount() >= requests + 2);

    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(bootloader->payload(), payload);
}

// The service never answers the version query: meanwhile the PX-Kade's
// bootloader is kept awake, and a local image is written without waiting.
void TestUpdate::silentServiceHoldsNothingUp()
{
    FwServiceProcess::Options options;
    // In this mode the service accepts the version query and gives no answer, so the query stays
    // open for as long as the test runs.
    options.queryMode = "silent";
    m_service = std::make_unique<FwServiceProcess>(options);
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    m_fixture->setSetting("server", m_service->baseUrl().toString());
    SimBoot::InfoRecord record;
    record.magic = ModelMagic::HIDKADE;
    auto bootloader =
        std::make_shared<SimBoot::HidBootloader>("205154321", record, "PX-Kade Bootloader");
    SimBoot::PxKadeDevice kade("205154321", bootloader, DeviceSettings::kDefaultPxKadeBootGuard,
                               WizardFixture::kRebootDelayMs);
    QVERIFY(kade.start());
    const QByteArray payload = randomPayload(3000, 25);
    useLocalImage(makeImage(ModelMagic::HIDKADE, payload));

    startWizard();
    qobject_cast<FwFilePage*>(m_wizard->page(BasePage::Firmware))->setKeepAlivePeriodMs(200);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    const UpdateSession* session = m_wizard->session();
    // The stage is checked before and after the keep-alive requests: together they prove that the
    // bootloader was kept awake while the query was still open, not after it had ended.
    QCOMPARE(session->stage(), UpdateSession::Stage::QueryingService);
    const int requests = bootloader->getIdCount();
    QTRY_VERIFY(bootloader->getIdCount() >= requests + 2);
    QCOMPARE(session->stage(), UpdateSession::Stage::QueryingService);

    // Next has to be enabled and the write has to finish although the query is unanswered; a local
    // image needs nothing from the service.
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(bootloader->payload(), payload);
}

void TestUpdate::tunexShowsItsVersion_data()
{
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<QString>("shown");
    // The shown versions follow from the byte: the hundreds plus one stand before the point and
    // the last two digits after it. So 123 gives 2.23 and 5 gives 1.05 with a leading zero, while
    // 0 means that no version is known.
    QTest::newRow("no version") << 0 << "--";
    QTest::newRow("5") << 5 << "1.05";
    QTest::newRow("123") << 123 << "2.23";
    QTest::newRow("199") << 199 << "2.99";
}

void TestUpdate::tunexShowsItsVersion()
{
    QFETCH(int, versionByte);
    QFETCH(QString, shown);
    // The 9, 9 given here is a decoy: a page that took the version from the usual place would show
    // 9.9 and not the one set through setTunex.
    const auto tunex = WizardFixture::plugHidAnalyzer("500112345", ModelMagic::TUNEX, 9, 9);
    tunex.application->setTunex(quint8(versionByte), DeviceSettings::kDefaultTunexResetGuard);
    const QByteArray payload = randomPayload(700, 7);
    useLocalImage(makeImage(ModelMagic::TUNEX, payload));

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(label("label_5"), QString("TUNEX"));
    QCOMPARE(label("m_devVer"), shown);
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(tunex.bootloader->payload(), payload);
}

// --- Failures -----------------------------------------------------------------

void TestUpdate::imageForAnotherModelIsRefused()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // A sound image, valid in itself; the model number is the one thing wrong with it.
    useLocalImage(makeImage(ModelMagic::HID45z, randomPayload(600, 8)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    // The whole list is compared, so this also proves that there is one message and no second box.
    QCOMPARE(m_fixture->messages(),
             QStringList{QStringLiteral("Warning: Korvelant Fermlink can not update "
                                        "firmware.\nError: ") +
                         kMismatch});
    // The refusal must come before the first data report, which is why the page may say that the
    // firmware is unchanged.
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
    // Where the unit is, in the command-line tool's words too, then the step
    // in this window.
    QCOMPARE(label("m_nextStep"),
             QStringLiteral("Nothing was written: the device waits in its bootloader; its "
                            "firmware is unchanged. Press Restart to try again."));
}

void TestUpdate::attemptIsRecorded_data()
{
    QTest::addColumn<quint32>("imageMagic");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("deviceState");
    QTest::addColumn<qint64>("bytesWritten");
    // The count of written bytes is that of the payload, 5000, without the head of the file. A
    // refused image leaves the device in its bootloader with none.
    QTest::newRow("written") << quint32(ModelMagic::NX65BLE) << "None" << "Updated" << qint64(5000);
    QTest::newRow("refused") << quint32(ModelMagic::HID45z) << "ImageMismatch" << "Bootloader"
                             << qint64(0);
}

// Each attempt leaves a row in the station's history, and the last page says so.
void TestUpdate::attemptIsRecorded()
{
    // Only this column is needed as a variable; QTEST further down reads the others from the row
    // by name.
    QFETCH(quint32, imageMagic);
    QTemporaryDir dataHome;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Sends the history to a temporary folder, so the test sees its own row alone and leaves the
    // station's real history as it is. It has to be set before the wizard starts.
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    // A failed check returns from the test in the middle, so the old value is put back by a guard.
    // The guard is declared after the folder and therefore runs before the folder is removed.
    const auto restore = qScopeGuard([&previous] { qputenv("XDG_DATA_HOME", previous); });
    const QString historyFile = dataHome.filePath("Korvelant/history.sqlite");

    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    const QByteArray payload = randomPayload(5000, 12);
    useLocalImage(makeImage(imageMagic, payload));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QTRY_COMPARE(label("m_historyLine"),
                 QStringLiteral("This attempt was recorded in %1.").arg(historyFile));

    QString error;
    // The rows are read back through a store of the test's own, which proves that the attempt
    // reached the file and not just the window.
    const std::unique_ptr<HistoryStore> store = HistoryStore::openLocal(historyFile, &error);
    QVERIFY2(store, qPrintable(error));
    const QList<HistoryRecord> rows = store->list({}, &error);
    QCOMPARE(rows.size(), 1);
    const HistoryRecord& row = rows.first();
    QVERIFY(row.finished);
    QCOMPARE(row.model, QString("NX-65 ORBIT"));
    // The row keeps both forms of the serial number: the short one shown to the user and the full
    // one from USB.
    QCOMPARE(row.serial, QString("12345"));
    QCOMPARE(row.usbSerial, QString("155012345"));
    QCOMPARE(row.versionBefore, QString("1.7"));
    QCOMPARE(row.imageSource, QDir(m_fixture->workDir()).filePath("image.bin"));
    // Here the size is that of the whole file, head included, unlike the count of written bytes
    // checked below.
    QCOMPARE(row.imageSize, qint64(FirmwareImage::kInfoSize + payload.size()));
    // QTEST compares with the column named in its second argument, which spares a QFETCH for each.
    QTEST(row.failure, "failure");
    QTEST(row.deviceState, "deviceState");
    QTEST(row.bytesWritten, "bytesWritten");
}

// With a shared history configured, the wizard's row reaches the server too,
// and the last page names both places.
void TestUpdate::attemptReachesTheSharedHistory()
{
    // Declared first and so destroyed last, after the store below that is connected to it.
    PgServer server;
    QVERIFY2(server.setUp(), qPrintable(server.errorString()));
    QTemporaryDir dataHome;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    const auto restore = qScopeGuard([&previous] { qputenv("XDG_DATA_HOME", previous); });
    // The setting carries the password, because the wizard must log in with it; what it shows must
    // not.
    m_fixture->setSetting("history", server.url(server.password()));

    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    useLocalImage(makeImage(ModelMagic::NX65BLE, randomPayload(3000, 13)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    // The address as shown: no password.
    QTRY_COMPARE(label("m_historyLine"),
                 QStringLiteral("This attempt was recorded in %1 + %2.")
                     .arg(dataHome.filePath("Korvelant/history.sqlite"), server.url()));
    // Says outright what the comparison above implies, so the rule stays guarded when the wording
    // of the line changes.
    QVERIFY(!label("m_historyLine").contains(server.password()));

    QString error;
    const std::optional<HistoryPlace::SharedDatabase> shared =
        HistoryPlace::parseSharedUrl(server.url(server.password()), &error);
    QVERIFY2(shared, qPrintable(error));
    // Reads from the server itself. The local file gets a row too, so looking there would not show
    // that the shared one arrived.
    const std::unique_ptr<HistoryStore> store = HistoryStore::openShared(*shared, &error);
    QVERIFY2(store, qPrintable(error));
    const QList<HistoryRecord> rows = store->list({}, &error);
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.first().finished);
    QCOMPARE(rows.first().usbSerial, QString("155012345"));
    QCOMPARE(rows.first().failure, QString("None"));
}

void TestUpdate::genericHidImageByName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("written");
    // Dashes in the image's name stand for the spaces of the shown name: NX-65-ORBIT fits the
    // NX-65 ORBIT.
    QTest::newRow("the device's model") << QByteArray("NX-65-ORBIT\n") << true;
    QTest::newRow("another model") << QByteArray("NX-45-ORBIT\n") << false;
    // The right model on the second line does not help: the name ends at the first line break, so
    // this image names none.
    QTest::newRow("empty first line") << QByteArray("\nNX-65 ORBIT") << false;
    // A suffix without a model in front must not pass as a match for a device whose name ends the
    // same way.
    QTest::newRow("first line only the suffix") << QByteArray("-ORBIT\n") << false;
}

// A generic HID image names its model in its first line; one that names
// none fits no device.
void TestUpdate::genericHidImageByName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, written);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    const QByteArray payload = randomPayload(600, 14);
    // The HID number fits any model of this kind, so the name passed last is what decides between
    // written and refused.
    useLocalImage(makeImage(ModelMagic::HID, payload, true, 0, name));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    if (written) {
        QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
        QCOMPARE(analyzer.bootloader->payload(), payload);
        return;
    }
    QVERIFY(!succeeded());
    QCOMPARE(m_fixture->messages(),
             QStringList{QStringLiteral("Warning: Korvelant Fermlink can not update "
                                        "firmware.\nError: ") +
                         kMismatch});
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdate::deviceErrorDuringWrite()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    SimBoot::HidFaults faults;
    // Early in the write: 3000 bytes need many more than five reports, so the device fails while
    // data is still to come.
    faults.failWriteAtReport = 5;
    analyzer.bootloader->setFaults(faults);
    useLocalImage(makeImage(ModelMagic::NX65BLE, randomPayload(3000, 9)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QCOMPARE(m_fixture->messages().size(), 1);
    QVERIFY(m_fixture->messages().first().contains("can not update firmware.\nError: "));
    // The reason must not be empty: a message that stops after "Error: " would satisfy the check
    // above and tell the user nothing.
    QVERIFY(!m_fixture->messages().first().endsWith("Error: "));
    QCOMPARE(analyzer.bootloader->startCount(), 0);
}

// The second line under the status line: bytes of the total, rate and time
// left, from the write's own progress.
void TestUpdate::transferFiguresGrowToTheTotal()
{
    constexpr int kPayloadSize = 60000;
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // Without pacing the simulated device takes the data so fast that hardly any figures would be
    // shown in between.
    analyzer.bootloader->setPaced(true);
    useLocalImage(makeImage(ModelMagic::NX65BLE, randomPayload(kPayloadSize, 21)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    auto* figures = page()->findChild<QLabel*>("m_figures");
    QStringList seen;
    QTimer watcher;
    // Looks every 5 ms and notes a line only when it differs from the last one, so the list holds
    // the steps the user could have seen, in their order.
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!figures->text().isEmpty() && (seen.isEmpty() || seen.last() != figures->text()))
            seen << figures->text();
    });
    watcher.start(5);
    // The wait runs the event loop, and that is what lets the watcher fire during the write.
    QTRY_VERIFY_WITH_TIMEOUT(succeeded() || !m_fixture->messages().isEmpty(), kOutcomeWaitMs);
    watcher.stop();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));

    const QString ofTotal = " of " + RateEstimator::sizeText(kPayloadSize);
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join('\n')));
    for (const QString& line : seen)
        QVERIFY2(line.contains(ofTotal), qPrintable(line));
    // The first line must not show the total as already reached, while the last must; between them
    // the figures have grown.
    QVERIFY(!seen.first().startsWith(RateEstimator::sizeText(kPayloadSize) + ofTotal));
    QVERIFY2(figures->text().startsWith(RateEstimator::sizeText(kPayloadSize) + ofTotal),
             qPrintable(figures->text()));
    // One line with a rate is enough. The first ones may lack it, as a rate needs some progress to
    // be measured from.
    QVERIFY(std::any_of(seen.cbegin(), seen.cend(),
                        [](const QString& line) { return line.contains("/s"); }));
    // The status line keeps its own texts.
    QCOMPARE(label("m_status"), QString(kComplete));
}

namespace {
// Counts the paint events and layout requests a widget gets.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    int layoutRequests = 0;
    // Only counts and passes the event on; the base class returns false, so the widget still gets
    // it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        else if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

// Every paint pass of the page paints the window behind it, on a real display
// a flush of its own. A report shown changes the bar and the figures beside
// it: they must go out in one pass, not the bar at once and the figures after;
// and new figures of the same height must not lay the page out again.
void TestUpdate::progressIsPaintedOncePerReportShown()
{
    constexpr int kPayloadSize = 240000; // about 5 s on the paced link
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    analyzer.bootloader->setPaced(true);
    useLocalImage(makeImage(ModelMagic::NX65BLE, randomPayload(kPayloadSize, 23)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));

    // The progress page is not the current one yet, so it is fetched by its id and the counters
    // are in place before the write begins.
    auto* bar = m_wizard->page(BasePage::Progress)->findChild<QProgressBar*>("progressBar");
    // Connected before the lambda below. Slots run in the order they were connected, so inside the
    // lambda the spy has already counted the report at hand; the test for the second report relies
    // on this.
    QSignalSpy shown(bar, &QProgressBar::valueChanged);
    PaintCounter window;
    PaintCounter progressPage;
    // Below zero means not taken yet. The marks cut out of the counts what belongs to opening the
    // page and to the first line of figures.
    int passesBeforeTheFirstReport = -1;
    int layoutsBeforeTheSecondReport = -1;
    int layoutsUpToTheLastReport = -1;
    connect(bar, &QProgressBar::valueChanged, this, [&] {
        if (passesBeforeTheFirstReport < 0)
            passesBeforeTheFirstReport = window.paints;
        // The first figures make their line one line high: from the second on
        // the line keeps its height.
        if (shown.size() == 2)
            layoutsBeforeTheSecondReport = progressPage.layoutRequests;
        // Overwritten with each report, so it ends at the last one and leaves out the layout work
        // for the closing texts of the page.
        layoutsUpToTheLastReport = progressPage.layoutRequests;
    });
    // Paint events are counted on the window, because each pass of the page repaints it too;
    // layout requests are counted on the page, where the figures stand.
    m_wizard->installEventFilter(&window);
    m_wizard->page(BasePage::Progress)->installEventFilter(&progressPage);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY_WITH_TIMEOUT(succeeded() || !m_fixture->messages().isEmpty(), kOutcomeWaitMs);
    m_wizard->removeEventFilter(&window);
    m_wizard->page(BasePage::Progress)->removeEventFilter(&progressPage);
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));

    // With only a handful of reports the few extra passes for texts would outweigh the rest, and
    // the comparison below would say little.
    QVERIFY2(shown.size() >= 5, qPrintable(QString::number(shown.size())));
    // One pass for each report, and a few for the texts of the stages: with
    // the bar painted apart, two for each report and those few.
    const int passes = window.paints - passesBeforeTheFirstReport;
    // For 40 reports, one pass each and a few more stay well under 80, while painting bar and
    // figures apart would take 80 and those few.
    QVERIFY2(passes < 2 * shown.size(),
             qPrintable(QStringLiteral("%1 paint passes for %2 reports shown")
                            .arg(passes)
                            .arg(shown.size())));
    // New figures of the same height must cause no layout request at all between the second report
    // and the last.
    QCOMPARE(layoutsUpToTheLastReport - layoutsBeforeTheSecondReport, 0);
}

void TestUpdate::recoveryAfterInterruptedWrite_data()
{
    QTest::addColumn<QString>("device");       // "hid", "hid two passes", "pxkade"
    QTest::addColumn<QString>("interruption"); // "device fault", "stopped"
    // Three kinds of device times two ways to interrupt give six rows. A fault is the device's
    // doing and ends in the failed page, a stop is the user's and leads back to the start.
    for (const char* device : {"hid", "hid two passes", "pxkade"}) {
        for (const char* interruption : {"device fault", "stopped"})
            QTest::addRow("%s, %s", device, interruption) << device << interruption;
    }
}

// A write that ends half-way leaves the device in its bootloader. The page
// says so and what to do; Restart finds the device there and a new update
// completes it.
void TestUpdate::recoveryAfterInterruptedWrite()
{
    QFETCH(QString, device);
    QFETCH(QString, interruption);
    constexpr int kPayloadSize = 20000;
    constexpr quint32 kFirstPassSize = 96;
    // Well inside the payload whatever the bytes per report.
    constexpr int kFaultyReport = 150;
    const bool twoPasses = device == "hid two passes";
    const QByteArray payload = randomPayload(kPayloadSize, 22);

    // These are filled according to the row: the HID rows use the analyzer, the other the PX-Kade.
    // In each case bootloader points to the one that takes the data, so the rest of the test need
    // not tell them apart.
    std::shared_ptr<SimBoot::HidBootloader> bootloader;
    WizardFixture::HidAnalyzer analyzer;
    std::unique_ptr<SimBoot::PxKadeDevice> kade;
    quint32 magic = ModelMagic::NX65BLE;
    if (device == "pxkade") {
        magic = ModelMagic::HIDKADE;
        SimBoot::InfoRecord record;
        record.magic = magic;
        bootloader =
            std::make_shared<SimBoot::HidBootloader>("205154321", record, "PX-Kade Bootloader");
        kade = std::make_unique<SimBoot::PxKadeDevice>("205154321", bootloader,
                                                       DeviceSettings::kDefaultPxKadeBootGuard,
                                                       WizardFixture::kRebootDelayMs);
        QVERIFY(kade->start());
    } else {
        analyzer = WizardFixture::plugHidAnalyzer("155012345", magic);
        bootloader = analyzer.bootloader;
        bootloader->setTwoPassImages(twoPasses);
    }
    // The third argument is true for an image written in one pass. It then goes over whole, and
    // the first-pass size given after it has no effect on what the device receives.
    useLocalImage(makeImage(magic, payload, !twoPasses, kFirstPassSize));
    // A fault strikes at a fixed report and needs no slowing down. A stop by hand does: the link
    // is paced so that the write is still running when the button is pressed.
    if (interruption == "device fault") {
        SimBoot::HidFaults faults;
        faults.failWriteAtReport = kFaultyReport;
        bootloader->setFaults(faults);
    } else {
        bootloader->setPaced(true);
    }

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    auto* bar = page()->findChild<QProgressBar*>();

    if (interruption == "stopped") {
        // Restart during the write, the stop confirmed: the wizard goes back
        // to its start once the updater has let go.
        QTimer presser;
        connect(&presser, &QTimer::timeout, this, [&] {
            // A third of the payload, whichever pass is running.
            if (bootloader->payload().size() >= kPayloadSize / 3) {
                // Stopped before the click, because events are served while the question is
                // handled and the write winds down; a timer left running would press the button
                // again.
                presser.stop();
                WizardFixture::click(*m_wizard, QWizard::HelpButton);
            }
        });
        presser.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(m_wizard->currentId() == BasePage::Intro, kOutcomeWaitMs);
        // The question came first, so the outcome is the last message.
        QVERIFY(m_fixture->messages().last().endsWith("Error: Update was stopped manually."));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->messages().isEmpty(), kOutcomeWaitMs);
        QCOMPARE(m_fixture->messages().size(), 1);
        // The box names the program without the title's padding.
        QVERIFY2(m_fixture->messages().first().startsWith(
                     "Warning: Korvelant Fermlink can not update firmware.\nError: "),
                 qPrintable(m_fixture->messages().first()));
        // The bar stays where the write stopped; the page says what happened
        // and what to do.
        QVERIFY2(bar->value() > 0 && bar->value() < 100, qPrintable(QString::number(bar->value())));
        QCOMPARE(label("m_status"), QString("Korvelant Fermlink could not update the firmware."));
        auto* nextStep = page()->findChild<QLabel*>("m_nextStep");
        QVERIFY(nextStep->isVisible());
        QVERIFY2(nextStep->text().contains("still in its bootloader") &&
                     nextStep->text().contains("Restart"),
                 qPrintable(nextStep->text()));
        // The log is offered on the failed page, where the user may need more than the message
        // said.
        QVERIFY(page()->findChild<QLabel*>("m_logLink")->isVisible());
        // The figures, too, end where the write stopped; nothing is left to wait for.
        const QString figures = label("m_figures");
        QVERIFY2(figures.contains(" of " + RateEstimator::sizeText(kPayloadSize)) &&
                     !figures.startsWith(RateEstimator::sizeText(kPayloadSize) + " of") &&
                     !figures.contains("/s") && !figures.contains("left"),
                 qPrintable(figures));
        // Nothing to finish; the user may still cancel or restart.
        QVERIFY(!m_wizard->button(QWizard::FinishButton)->isEnabled());
        // Unlike after success, Cancel stays available here, since the update did not come to its
        // end.
        QVERIFY(m_wizard->button(QWizard::CancelButton)->isEnabled());
        WizardFixture::click(*m_wizard, QWizard::HelpButton);
        QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    }
    QVERIFY(bootloader->payload().size() < (twoPasses ? 2 : 1) * kPayloadSize);
    // The first pass of a two-pass image ends with a start of its own.
    if (!twoPasses)
        QCOMPARE(bootloader->startCount(), 0);

    // The device waits in its bootloader; the same update again.
    bootloader->setFaults(SimBoot::HidFaults());
    // The second write need not be slow: nobody interrupts it.
    bootloader->setPaced(false);
    m_fixture->clearMessages();
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    // Makes sure that the wizard found the device as it was left, in its bootloader, and did not
    // pick it up as a running application.
    QVERIFY(DeviceKinds::isBootloader(m_wizard->chosenDevice()));
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    // A new write starts with an erase: what counts is the last complete run.
    const QList<QByteArray> passes = bootloader->passes();
    // passes() also keeps what the interrupted attempt had written, so the complete run is read
    // from the end: its two passes are the last two entries, or the last entry alone.
    if (twoPasses) {
        QVERIFY(passes.size() >= 2);
        QCOMPARE(passes.at(passes.size() - 2), payload.left(kFirstPassSize));
        QCOMPARE(passes.last(), payload.mid(kFirstPassSize));
    } else {
        QCOMPARE(passes.last(), payload);
    }
    if (!twoPasses)
        QCOMPARE(bootloader->startCount(), 1);
    QCOMPARE(page()->findChild<QProgressBar*>()->value(), 100);
}

void TestUpdate::cancelDuringWrite()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    analyzer.bootloader->setPaced(true);
    // Large enough that the paced write is far from done when Cancel is pressed.
    useLocalImage(makeImage(ModelMagic::NX65BLE, randomPayload(200000, 10)));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    // The write runs inside the page's slot and serves events between
    // reports: Cancel is pressed from there, once the bar has moved.
    auto* bar = page()->findChild<QProgressBar*>();
    QTimer presser;
    connect(&presser, &QTimer::timeout, this, [&] {
        // The bar has to have moved, so that the device already holds part of the image; pressing
        // earlier would test leaving before the write, which asks nothing.
        if (bar->value() > 0 && m_wizard->button(QWizard::CancelButton)->isVisible()) {
            presser.stop();
            WizardFixture::click(*m_wizard, QWizard::CancelButton);
        }
    });
    presser.start(10);
    // Two messages are due, the question and the outcome. Waiting for one would go on while the
    // write is still being stopped.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->messages().size() >= 2, kOutcomeWaitMs);
    // First the question whether to stop, answered with Yes, then the outcome.
    QVERIFY(m_fixture->messages().first().contains(kStopQuestion));
    QVERIFY(m_fixture->messages().last().endsWith("Error: Update was stopped manually."));
    // Cancel also closes the wizard, once the write has returned, which
    // leaves no current page.
    QTRY_VERIFY(!m_wizard->isVisible());
    QVERIFY(m_wizard->page(BasePage::Progress)->findChild<QLabel*>("m_status")->text() !=
            kComplete);
    // Some of the image is missing on the device and it was never started, so the write really was
    // cut short.
    QVERIFY(analyzer.bootloader->payload().size() < 200000);
    QCOMPARE(analyzer.bootloader->startCount(), 0);
}

void TestUpdate::leaveBy(const QString& action)
{
    // Any text other than the first two closes the window. close() sends the same close event as
    // the window's own button.
    if (action == "restart")
        WizardFixture::click(*m_wizard, QWizard::HelpButton);
    else if (action == "cancel")
        WizardFixture::click(*m_wizard, QWizard::CancelButton);
    else
        m_wizard->close();
}

void TestUpdate::leavingDuringWrite_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    // Three ways to leave times two answers, and one more row with no answer at all, make seven.
    for (const char* action : {"restart", "cancel", "close"}) {
        QTest::addRow("%s, stop", action) << action << QMessageBox::Yes;
        QTest::addRow("%s, go on", action) << action << QMessageBox::No;
    }
    // The write ends before the user answers: there is nothing left to stop.
    QTest::newRow("restart, unanswered") << "restart" << QMessageBox::NoButton;
}

// Leaving the page during a write asks first. Stopping ends the write, and
// only once the updater has let go of the device does the wizard move on.
void TestUpdate::leavingDuringWrite()
{
    QFETCH(QString, action);
    QFETCH(QMessageBox::StandardButton, answer);
    constexpr int kPayloadSize = 100000;
    const QByteArray payload = randomPayload(kPayloadSize, 17);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    analyzer.bootloader->setPaced(true);
    useLocalImage(makeImage(ModelMagic::NX65BLE, payload));
    // Set before the wizard starts, so the answer is ready when the question appears in the middle
    // of the write.
    m_fixture->answerQuestionsWith(answer);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    // What the device had seen, and whether it was still held, at the moment
    // the wizard moved on.
    int reportsWhenLeft = -1;
    int handlesWhenLeft = -1;
    // Records the first sign of leaving and ignores later ones, because closing may give more than
    // one signal and the numbers must be those of the first moment.
    auto noteLeaving = [&] {
        if (reportsWhenLeft >= 0)
            return;
        reportsWhenLeft = analyzer.bootloader->dataReportCount();
        // Counts the HID devices still held open. None may be left when the wizard moves on, or
        // the next step would compete with the updater for the device.
        handlesWhenLeft = SimHid::Bus::instance().openHandleCount();
    };
    // Connected after the click that led to the progress page, so that page change is not taken
    // for leaving. Restart shows up as a change of page, Cancel and closing as a rejected dialog.
    connect(m_wizard.get(), &QWizard::currentIdChanged, this, noteLeaving);
    connect(m_wizard.get(), &QDialog::rejected, this, noteLeaving);

    auto* bar = page()->findChild<QProgressBar*>();
    QTimer presser;
    connect(&presser, &QTimer::timeout, this, [&] {
        if (bar->value() > 0) {
            presser.stop();
            leaveBy(action);
        }
    });
    presser.start(10);

    // For No and for no answer the write must run to its end as if nothing had been pressed.
    if (answer != QMessageBox::Yes) {
        // The question is the first message and does not end the wait; a second one would be a
        // failure.
        QTRY_VERIFY_WITH_TIMEOUT(succeeded() || m_fixture->messages().size() > 1, kOutcomeWaitMs);
        QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
        QVERIFY(m_fixture->messages().first().contains(kStopQuestion));
        QCOMPARE(analyzer.bootloader->payload(), payload);
        QCOMPARE(analyzer.bootloader->startCount(), 1);
        QVERIFY(m_wizard->isVisible());
        // In the unanswered row the question is still open when the write ends, and it has to go
        // away by itself.
        QTRY_VERIFY(WizardFixture::openMessageBoxes().isEmpty());
        // Still the starting value: the wizard never left the page.
        QCOMPARE(reportsWhenLeft, -1);
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(reportsWhenLeft >= 0, kOutcomeWaitMs);
    QCOMPARE(handlesWhenLeft, 0);
    QVERIFY(m_fixture->messages().first().contains(kStopQuestion));
    QVERIFY(m_fixture->messages().first().contains("A new update completes it."));
    QVERIFY(m_fixture->messages().last().endsWith("Error: Update was stopped manually."));
    QVERIFY(analyzer.bootloader->payload().size() < kPayloadSize);
    QTest::qWait(ProgressPage::kLocalImageDelayMs + 500);
    // After a wait longer than the delay before a write the count has not moved, so no late report
    // or second write followed.
    QCOMPARE(analyzer.bootloader->dataReportCount(), reportsWhenLeft);
    QCOMPARE(analyzer.bootloader->startCount(), 0);

    if (action != "restart") {
        QVERIFY(!m_wizard->isVisible());
        return;
    }
    // Restart keeps the window open on the first page; the two other ways close it and have
    // returned above.
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QVERIFY(m_wizard->isVisible());
    QCOMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
    // Cancel works again.
    QVERIFY(m_wizard->button(QWizard::CancelButton)->isEnabled());
    // On the first page no write is running, so this closes the window without a question.
    WizardFixture::click(*m_wizard, QWizard::CancelButton);
    QVERIFY(!m_wizard->isVisible());
}

void TestUpdate::leavingBeforeWrite_data()
{
    QTest::addColumn<QString>("source"); // "local": during the wait; "internet": downloading
    QTest::addColumn<QString>("action");
    for (const char* source : {"local", "internet"}) {
        // Two sources times three ways to leave give six rows.
        for (const char* action : {"restart", "cancel", "close"})
            QTest::addRow("%s, %s", source, action) << source << action;
    }
}

// Before the write there is nothing to ask: the page stops what is pending,
// and nothing reaches the device afterwards.
void TestUpdate::leavingBeforeWrite()
{
    QFETCH(QString, source);
    QFETCH(QString, action);
    const QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(60000, 18));
    // The stalled image keeps the download under way for as long as the test needs. The service is
    // used in the local rows too, for the version query alone.
    QVERIFY(serveImage(image, "stall"));
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    if (source == "local")
        useLocalImage(image);

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_COMPARE(label("m_inetVer"), QString("1.9"));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    // Image files are served below /files/, so such a path in the log means that the download, and
    // not just the version query, has reached the service.
    auto imageRequested = [this] {
        for (const QJsonObject& request : m_service->requests()) {
            if (request.value("path").toString().startsWith("/files/"))
                return true;
        }
        return false;
    };
    // Without this wait the page might be left before the download had begun, and there would be
    // nothing to stop. In the local rows leaving at once is what is wanted, as the delay before
    // the write is still running.
    if (source == "internet")
        QTRY_VERIFY(imageRequested());
    leaveBy(action);

    // Checked without waiting: the download is stopped while the page is being left, not some time
    // later.
    QVERIFY(m_wizard->downloader()->state() != Downloader::InProgress);
    QTest::qWait(ProgressPage::kLocalImageDelayMs + 500);
    // Neither a question nor an outcome: leaving before the write is silent.
    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
    if (action != "restart") {
        QVERIFY(!m_wizard->isVisible());
        return;
    }
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    // The service can be asked again at once.
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // A query that was still held up by the stopped download would show here as a missing version
    // on the second visit.
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_COMPARE(label("m_inetVer"), QString("1.9"));
}

void TestUpdate::noDeviceListIsReadDuringWrite()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    analyzer.bootloader->setPaced(true);
    // About two and a half seconds on the paced link: longer than a poll.
    const QByteArray payload = randomPayload(120000, 12);
    useLocalImage(makeImage(ModelMagic::NX65BLE, payload));
    startWizard();
    // The first page watches for devices with one monitor, which has to stop when the page is
    // left.
    QCOMPARE(WizardFixture::activeMonitors(*m_wizard).size(), 1);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY(WizardFixture::activeMonitors(*m_wizard).isEmpty());
    auto enumerations = [this] {
        int count = 0;
        // Adds up the counts of all monitors in the wizard, running or stopped, so a list read by
        // any of them shows in the sum.
        for (DeviceMonitor* monitor : m_wizard->findChildren<DeviceMonitor*>())
            count += monitor->enumerationCount();
        return count;
    };
    // Taken after the monitors have stopped and before the write starts; an earlier value could
    // miss a last poll of the first page.
    const int before = enumerations();

    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    auto* bar = page()->findChild<QProgressBar*>();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, kOutcomeWaitMs);
    // Looked at in the middle of the write, as a monitor that ran only for that time would not be
    // seen at the end.
    QVERIFY(WizardFixture::activeMonitors(*m_wizard).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(succeeded() || !m_fixture->messages().isEmpty(), kOutcomeWaitMs);
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.bootloader->payload(), payload);
    // No list was read from before the write until after it, which rules out a poll that fell
    // between the two looks at the monitors.
    QCOMPARE(enumerations(), before);
}

void TestUpdate::bootModeFailureStepsBack()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    // The application gives no answer, so the switch to the bootloader cannot succeed.
    analyzer.application->setSilent(true);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // Compared right after the click without waiting: the attempt to switch is made, and has
    // failed, before the click returns. Stepping back follows later, hence the wait below.
    QCOMPARE(m_fixture->messages(), QStringList{"Warning: Can not set device in boot mode."});
    QTRY_COMPARE(m_wizard->currentId(), int(BasePage::Intro));
}

void TestUpdate::downloadFailures_data()
{
    QTest::addColumn<QString>("imageMode");
    QTest::addColumn<QString>("reason");
    // Only a part of the reason is given, since the rest of the text comes from the network
    // library.
    QTest::newRow("http error") << "http-error"
                                << "server replied";
    // A page of HTML arrives without any network error, so it has to be recognised by what was
    // sent in place of an image.
    QTest::newRow("html page") << "html"
                               << "Error: Server does not have firmware file.";
}

void TestUpdate::downloadFailures()
{
    QFETCH(QString, imageMode);
    QFETCH(QString, reason);
    QVERIFY(serveImage(makeImage(ModelMagic::NX65BLE, randomPayload(3000, 11)), imageMode));

    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QCOMPARE(m_fixture->messages().size(), 1);
    QVERIFY2(m_fixture->messages().first().contains(reason),
             qPrintable(m_fixture->messages().first()));
    // A failed download must not get as far as the device.
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdate::downloadFigures_data()
{
    QTest::addColumn<QString>("imageMode");
    QTest::addColumn<bool>("totalKnown");
    QTest::newRow("length announced") << "stall" << true;
    QTest::newRow("no length") << "stall-unsized" << false;
}

// The download shows its bytes too; a service that does not say how much it
// sends gives bytes only, never a total of -1.
void TestUpdate::downloadFigures()
{
    QFETCH(QString, imageMode);
    QFETCH(bool, totalKnown);
    const QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(60000, 23));
    QVERIFY(serveImage(image, imageMode)); // half the image, then nothing
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_COMPARE(label("m_inetVer"), QString("1.9"));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));

    // The image has 60000 + 512 = 60512 bytes and half of it is 30256, so the status reads
    // "Downloading firmware (30256 of 60512 bytes)" and the bar stands at 50.
    const qint64 half = image.size() / 2;
    const QString status =
        totalKnown ? QString("Downloading firmware (%1 of %2 bytes)").arg(half).arg(image.size())
                   : QString("Downloading firmware (%1 bytes)").arg(half);
    // The download stops at the half, so the text settles at this value and can be compared
    // exactly.
    QTRY_COMPARE_WITH_TIMEOUT(label("m_status"), status, kOutcomeWaitMs);
    const QString figures = label("m_figures");
    const QString bytes = RateEstimator::sizeText(half);
    if (totalKnown) {
        QVERIFY2(figures.startsWith(bytes + " of " + RateEstimator::sizeText(image.size())),
                 qPrintable(figures));
        QCOMPARE(page()->findChild<QProgressBar*>()->value(), 50);
    } else {
        QVERIFY2(figures.startsWith(bytes) && !figures.contains(" of "), qPrintable(figures));
        // Without a total there is no share to show, and the bar stays at its start.
        QCOMPARE(page()->findChild<QProgressBar*>()->value(), 0);
    }
    // Qt reports an unknown total as -1, and that number must not reach the user.
    QVERIFY2(!figures.contains("-1"), qPrintable(figures));
    // The download would hang for ever, so the test leaves the page itself.
    leaveBy("restart");
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdate::corruptedDownloadIsNotWritten()
{
    QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(3000, 12));
    // Flips one bit behind the head of the file. Length and model stay right, so the checksum is
    // the one check that can notice.
    image[1000] = char(image.at(1000) ^ 0x40);
    QVERIFY(serveImage(image));

    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QVERIFY(m_fixture->messages().first().endsWith("Error: Firmware file has wrong CRC."));
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdate::changedLastBinIsNotWritten()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(3000, 13));
    useLocalImage(image);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // The file has passed its check on the page, which shows that the refusal later comes from a
    // second check at the time of writing.
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    // The remembered file changes after it passed its check.
    image.append("tail");
    // Four bytes more than the head of the file announces, so the check for length fails.
    QVERIFY(writeFile(QDir(m_fixture->workDir()).filePath("image.bin"), image));

    writeAndWaitForOutcome();
    QVERIFY(!succeeded());
    QVERIFY(m_fixture->messages().first().endsWith("Error: Firmware file has wrong length."));
    QCOMPARE(analyzer.bootloader->dataReportCount(), 0);
}

void TestUpdate::pickedFileFailingCheckKeepsNextDisabled()
{
    WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    const QString bad = QDir(m_fixture->workDir()).filePath("short.bin");
    // One byte less than the 512 of the head: the longest file that is still too short.
    QVERIFY(writeFile(bad, QByteArray(511, '\x01')));
    m_fixture->setSetting("local", true);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // The local source is set and no file is remembered, so there is nothing to write yet.
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));

    // Prepared before the click, because the file dialog opens inside it and takes its answer from
    // here.
    m_fixture->chooseInFileDialog(bad);
    QTest::mouseClick(page()->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QCOMPARE(m_fixture->messages(), QStringList{"Warning: Firmware file is too short."});
    // The failed file stays visible in the field, so the user can see which one the warning is
    // about, while Next remains closed.
    QCOMPARE(page()->findChild<QLineEdit*>("lineEdit")->text(), bad);
    QCOMPARE(m_wizard->session()->imageSourceText(), "file " + bad);
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));
    // A failed pick is not remembered; its folder is.
    QSettings settings("sets.ini", QSettings::IniFormat);
    // Remembering it would offer the same bad file at the next start; the folder is kept, as the
    // right file may well be there.
    QVERIFY(settings.value("lastbin").toString().isEmpty());
    QCOMPARE(settings.value("lastpath").toString(), m_fixture->workDir());
}

namespace {

// A bundle folder in `dir` with `image` as the NX-65 ORBIT's at `version`;
// the image's path.
QString writeBundle(const QString& dir, const QString& version, const QByteArray& image)
{
    QList<BundleManifest::Change> changes;
    QString error;
    const BundleManifest::Image entry{
        BundleManifest::describe("nx65orbit", version, image, "http://127.0.0.1/files/x.bin",
                                 QDateTime::currentDateTimeUtc(), "test"),
        image};
    // Writes the image together with a manifest that holds its checksum. On failure the path
    // returned is empty, and the callers check for that before they go on.
    if (!BundleManifest::store(dir, {entry}, &changes, &error))
        return QString();
    // The name comes from the manifest entry, as in nx65orbit-1.9.bin, and is not made up here a
    // second time.
    return QDir(dir).filePath(entry.entry.fileName);
}

} // namespace

void TestUpdate::bundleImageAgainstTheDevice_data()
{
    QTest::addColumn<QString>("version"); // the bundle's; the device runs 1.7
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("written");
    // NoButton stands for rows where no question is expected; the test then demands an empty list
    // of messages.
    QTest::newRow("newer") << "1.9"
                           << "1.9 (newer than the device's)" << QMessageBox::NoButton << true;
    QTest::newRow("same") << "1.7"
                          << "1.7 (the same as the device's)" << QMessageBox::NoButton << true;
    QTest::newRow("older, written anyway")
        << "1.5"
        << "1.5 (older than the device's)" << QMessageBox::Yes << true;
    QTest::newRow("older, not written")
        << "1.5"
        << "1.5 (older than the device's)" << QMessageBox::No << false;
}

// A file picked from a bundle folder shows the bundle's version of it beside
// the device's; an older one is written only when the user says so.
void TestUpdate::bundleImageAgainstTheDevice()
{
    QFETCH(QString, version);
    QFETCH(QString, shown);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, written);
    const QByteArray payload = randomPayload(2500, 41);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    const QString file = writeBundle(QDir(m_fixture->workDir()).filePath("bundle"), version,
                                     makeImage(ModelMagic::NX65BLE, payload));
    QVERIFY(!file.isEmpty());
    m_fixture->setSetting("local", true);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // Before a bundle file is picked there is no version to show, so the label stays hidden.
    QVERIFY(!page()->findChild<QLabel*>("m_bundleVer")->isVisible());

    m_fixture->chooseInFileDialog(file);
    QTest::mouseClick(page()->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QTRY_COMPARE(label("m_bundleVer"), shown);
    QVERIFY(page()->findChild<QLabel*>("m_bundleVer")->isVisible());
    QCOMPARE(label("m_devVer"), QString("1.7"));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));

    // The question comes with the click on Next, so the answer has to be set before it.
    m_fixture->answerQuestionsWith(answer);
    const QString question = "Warning: This image is older than the firmware on the device. "
                             "Write it anyway?";
    if (!written) {
        WizardFixture::click(*m_wizard, QWizard::NextButton);
        QCOMPARE(m_fixture->messages(), QStringList{question});
        // No keeps the user on the firmware page, where another file can be chosen.
        QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
        QTest::qWait(ProgressPage::kLocalImageDelayMs + 500);
        // The wait above is longer than the delay before a write, so a write started in spite of
        // the answer would have left a pass here.
        QVERIFY(analyzer.bootloader->passes().isEmpty());
        return;
    }
    if (answer == QMessageBox::NoButton) {
        writeAndWaitForOutcome();
    } else {
        // The answer is the first message; the outcome comes after it.
        WizardFixture::click(*m_wizard, QWizard::NextButton);
        // writeAndWaitForOutcome cannot be used here: it stops at the first message, and in this
        // row that is the question.
        QTRY_VERIFY_WITH_TIMEOUT(succeeded(), kOutcomeWaitMs);
    }
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    // The question must be asked once for an older image and not at all for one that is newer or
    // the same.
    QCOMPARE(m_fixture->messages(),
             answer == QMessageBox::NoButton ? QStringList{} : QStringList{question});
    QCOMPARE(analyzer.bootloader->payload(), payload);
}

void TestUpdate::editedBundleImageIsRefused()
{
    WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    QByteArray image = makeImage(ModelMagic::NX65BLE, randomPayload(2500, 42));
    const QString file = writeBundle(QDir(m_fixture->workDir()).filePath("bundle"), "1.9", image);
    QVERIFY(!file.isEmpty());
    // Still a sound image: only the manifest tells it is not the one fetched.
    image = makeImage(ModelMagic::NX65BLE, randomPayload(2500, 43));
    // Replaces the file and leaves the manifest alone, so the checksum recorded there belongs to
    // the first image.
    QVERIFY(writeFile(file, image));
    m_fixture->setSetting("local", true);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    m_fixture->chooseInFileDialog(file);
    QTest::mouseClick(page()->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QTRY_COMPARE(m_fixture->messages(),
                 QStringList{"Warning: The bundle is refused: nx65orbit-1.9.bin does not match "
                             "its SHA-256 in the manifest"});
    // A refused file neither opens the way on nor shows a version, even though the image would
    // pass a check by itself.
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));
    QVERIFY(!page()->findChild<QLabel*>("m_bundleVer")->isVisible());
}

// With the local source selected only a chosen file that passed its check
// can be written; a link the service offers meanwhile changes nothing, and
// the service's image is never fetched.
void TestUpdate::localSourceNeedsACheckedFile()
{
    QVERIFY(serveImage(makeImage(ModelMagic::NX65BLE, randomPayload(3000, 15))));
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    m_fixture->setSetting("local", true);

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // Waits until the service's offer has arrived; otherwise the next check would only show that
    // nothing is there yet.
    QTRY_COMPARE(label("m_inetVer"), QString("1.9"));
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));
    auto* internet = page()->findChild<QRadioButton*>("m_inetRB");
    auto* local = page()->findChild<QRadioButton*>("m_fileRB");
    // Switching to the service and back proves that Next follows the selected source at once: open
    // for the offered image, closed again for a local source without a file.
    QTest::mouseClick(internet, Qt::LeftButton);
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    QTest::mouseClick(local, Qt::LeftButton);
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));
    // Not even a programmatic step on leaves the page.
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));

    const QByteArray payload = randomPayload(2000, 16);
    const QString path = QDir(m_fixture->workDir()).filePath("chosen.bin");
    QVERIFY(writeFile(path, makeImage(ModelMagic::NX65BLE, payload)));
    // The file is chosen while the service's link is known, so the device's payload tells which of
    // the two images was written.
    m_fixture->chooseInFileDialog(path);
    QTest::mouseClick(page()->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    writeAndWaitForOutcome();
    QVERIFY2(succeeded(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(analyzer.bootloader->payload(), payload);
    // Looks through all the requests, since the version query is allowed and a fetch of the image
    // is not.
    for (const QJsonObject& request : m_service->requests())
        QVERIFY2(!request.value("path").toString().startsWith("/files/"),
                 qPrintable(request.value("path").toString()));
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"

void TestUpdate::unitComesBackOrNot_data()
{
    QTest::addColumn<QString>("device"); // "hid", "tunex", "nx40", "pxkade"
    QTest::addColumn<bool>("hangs");     // the new firmware never runs
    // Four kinds of device, each once coming back and once staying silent, make eight rows.
    for (const char* device : {"hid", "tunex", "nx40", "pxkade"}) {
        QTest::addRow("%s, comes back", device) << QString(device) << false;
        QTest::addRow("%s, stays silent", device) << QString(device) << true;
    }
}

// The last page says whether the device came back running its new firmware,
// without a box to click away either way.
void TestUpdate::unitComesBackOrNot()
{
    QFETCH(QString, device);
    QFETCH(bool, hangs);
    const QByteArray payload = randomPayload(3000, 41);
    SimBoot::HidFaults hidFaults;
    // The start command is accepted and the write counts as done, but the application does not
    // appear afterwards.
    hidFaults.hangsAfterStart = hangs;
    WizardFixture::HidAnalyzer analyzer;
    std::shared_ptr<SimBoot::HidBootloader> kadeBootloader;
    std::unique_ptr<SimBoot::PxKadeDevice> kade;
    std::unique_ptr<SimBoot::Nx40Device> nx40;
    if (device == "hid" || device == "tunex") {
        const bool tunex = device == "tunex";
        const quint32 magic = tunex ? ModelMagic::TUNEX : ModelMagic::NX65BLE;
        analyzer = WizardFixture::plugHidAnalyzer(tunex ? "500112345" : "155012345", magic);
        if (tunex) {
            analyzer.application->setTunex(5, DeviceSettings::kDefaultTunexResetGuard);
            // Byte 5 before the update and 7 after it: the closing text has to say 1.07, so a
            // version remembered from before would be noticed.
            analyzer.application->setVersionAfterUpdate(7);
        }
        analyzer.bootloader->setFaults(hidFaults);
        useLocalImage(makeImage(magic, payload));
        // Each branch starts the wizard itself, because the device must be there first, and the
        // NX-40 needs a further step through the manual dialog.
        startWizard();
    } else if (device == "pxkade") {
        SimBoot::InfoRecord record;
        record.magic = ModelMagic::HIDKADE;
        kadeBootloader =
            std::make_shared<SimBoot::HidBootloader>("205154321", record, "PX-Kade Bootloader");
        // Set on the shared bootloader before the device starts, so the whole update runs with it.
        kadeBootloader->setFaults(hidFaults);
        kade = std::make_unique<SimBoot::PxKadeDevice>("205154321", kadeBootloader,
                                                       DeviceSettings::kDefaultPxKadeBootGuard,
                                                       WizardFixture::kRebootDelayMs);
        QVERIFY(kade->start());
        useLocalImage(makeImage(ModelMagic::HIDKADE, payload));
        startWizard();
    } else {
        nx40 = std::make_unique<SimBoot::Nx40Device>(
            SimSerial::Nx40Bootloader::Info::sample(ModelMagic::NX40VORN), SimSerial::kVornAppBaud,
            "NX-40 VORN");
        // The serial device has a fault type of its own, so hidFaults cannot be used for it.
        SimBoot::Nx40Device::Faults faults;
        faults.hangsAfterStart = hangs;
        nx40->setFaults(faults);
        QVERIFY(nx40->start());
        useLocalImage(makeImage(ModelMagic::NX40VORN, payload));
        startWizard();
        chooseThroughManualMode(nx40->portName(), "NX-40 VORN");
    }
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));

    const QString silentStatus = "The firmware is written, but the device did not come back.";
    // There are three endings here: success, a written device that stays silent, and a message.
    // The helper for the outcome knows only the first and the last and would run into its limit
    // for the second.
    QTRY_VERIFY_WITH_TIMEOUT(succeeded() || label("m_status") == silentStatus ||
                                 !m_fixture->messages().isEmpty(),
                             kOutcomeWaitMs);
    // A silent device is reported on the page alone; a box here would mean that the write itself
    // had failed.
    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
    // Finish is open in both cases, since the image has been written completely.
    QVERIFY(m_wizard->button(QWizard::FinishButton)->isEnabled());
    auto* nextStep = page()->findChild<QLabel*>("m_nextStep");
    QVERIFY(nextStep->isVisible());
    if (hangs) {
        QCOMPARE(label("m_status"), silentStatus);
        QCOMPARE(nextStep->text(),
                 QString("Written, but the unit did not come back within 4 s: unplug it and plug "
                         "it in; if it stays silent, run the update again"));
        QVERIFY(page()->findChild<QLabel*>("m_logLink")->isVisible());
        return;
    }
    QVERIFY(succeeded());
    // Only the TUNEX row expects a version in the text. Its two digits after the point come from
    // the byte 7 set above.
    QCOMPARE(nextStep->text(), device == "tunex"
                                   ? QString("The device restarted with its new firmware, "
                                             "version 1.07.")
                                   : QString("The device restarted with its new firmware."));
}
