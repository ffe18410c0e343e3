/*
 * Runs the wizard from its first page to the end of an update against simulated units, on a serial
 * port or on a simulated HID bus. Each test puts a unit in place, in most cases makes a local
 * image, then starts the wizard and clicks through its pages. Success is judged from both sides:
 * the labels and messages the user sees, and what the simulated bootloader holds and has counted.
 * The fixture has to exist before the image and the wizard, because it supplies the work
 * directory, the settings and the collected messages. The simulated units also write a log file,
 * which some tests read back.
 */
#include "basepage.h"
#include "core/firmwareimage.h"
#include "fwserviceprocess.h"
#include "hidbootloader.h"
#include "nx40device.h"
#include "serialboxdialog.h"
#include "simhid.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// An upper limit and not a delay: the waits that use it end as soon as their condition holds.
constexpr int kOutcomeWaitMs = 30000;
constexpr int kReplyWaitMs = 2000;
// Compared with the whole text of the status label, so a change of wording on the page has to be
// made here too.
const char kComplete[] = "Updating firmware is complete.";

// A file that cannot be opened gives the same empty result as an empty one; callers notice it by
// the content they then miss.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything the device sends within a generous wait, once it has sent
// `expected` bytes or nothing more comes.
QByteArray readReply(QSerialPort& port, int expected)
{
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (reply.size() < expected && timer.elapsed() < kReplyWaitMs) {
        // Waiting in slices of 50 ms lets the loop look at the total time again; a slice without
        // data is no failure. A reply may come in pieces, and the last piece may take it past the
        // expected length.
        if (port.waitForReadyRead(50))
            reply += port.readAll();
    }
    return reply;
}

// The update test relies on these values: its image carries the same magic, and the page has to
// show them as "2.4" and "40123".
SimSerial::Nx40Bootloader::Info vornInfo()
{
    SimSerial::Nx40Bootloader::Info info;
    info.magic = ModelMagic::NX40VORN;
    info.major = 2;
    info.minor = 4;
    info.serialNumber = 40123;
    return info;
}

// A closed dialog may still exist as a hidden top-level widget, so only a visible one counts. Null
// means none is open yet, which lets a caller poll until one is.
SerialBoxDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SerialBoxDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestDemoDevices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applicationAnswersVer_data();
    void applicationAnswersVer();
    void vornFoundInItsApplicationAndUpdated();
    void preloadedAnalyzerModelIsUpdatedAndLogs();
    void tunexModelRebootsOnItsGuardedReset();
    void windowShownAgainStartsNoSecondWrite();

private:
    std::unique_ptr<WizardFixture> m_fixture;
    // Declared after the fixture, so that it is also destroyed before it when the test object
    // goes.
    std::unique_ptr<Wizard> m_wizard;
    QTemporaryDir m_logDir;

    QString logPath() const { return m_logDir.filePath("devices.log"); }
    // Looks on the current page only, so call it after the click that brings that page up, and
    // with a name the page has.
    QString label(const char* name) const
    {
        return m_wizard->currentPage()->findChild<QLabel*>(name)->text();
    }
    void startWizard();
    void writeAndWaitForSuccess();
    // Returns the path of the image, or an empty string if it could not be made; `payload` then
    // stays as it was.
    QString makeLocalImage(quint32 magic, int payloadSize, QByteArray* payload);
};

void TestDemoDevices::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("            Korvelant Fermlink"));
    QVERIFY(m_logDir.isValid());
    // Set once, before the first simulated unit exists. All tests share this one log path.
    qputenv("FERMLINK_DEMO_LOG", QFile::encodeName(logPath()));
}

void TestDemoDevices::init()
{
    // Each test must read only its own lines: an old one could satisfy a search or spoil a check
    // that some text is absent. It does not matter if there is no file yet.
    QFile::remove(logPath());
    m_fixture = std::make_unique<WizardFixture>();
}

void TestDemoDevices::cleanup()
{
    // The reverse of the order of creation: the wizard goes while the fixture it worked with still
    // stands.
    m_wizard.reset();
    m_fixture.reset();
}

void TestDemoDevices::startWizard()
{
    m_wizard = std::make_unique<Wizard>(nullptr);
    // The short waits have to be in place before the window is shown, as showing it sets the first
    // page to work.
    WizardFixture::useQuickWaits(*m_wizard);
    m_wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    // The first page reads the device lists once it has been painted.
    QVERIFY(WizardFixture::waitForFirstDeviceList(*m_wizard));
    QTRY_COMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

void TestDemoDevices::writeAndWaitForSuccess()
{
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    // Any message also ends the wait, so a failed update is reported at once with its text, not
    // after the full thirty seconds.
    QTRY_VERIFY_WITH_TIMEOUT(label("m_status") == kComplete || !m_fixture->messages().isEmpty(),
                             kOutcomeWaitMs);
    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
}

QString TestDemoDevices::makeLocalImage(quint32 magic, int payloadSize, QByteArray* payload)
{
    const QString path = QDir(m_fixture->workDir()).filePath("image.bin");
    if (!FwServiceProcess::makeImage(path, magic, payloadSize))
        return QString();
    *payload = readFile(path).mid(FirmwareImage::kInfoSize);
    // These two settings make the wizard take the image from this file.
    m_fixture->setSetting("local", true);
    m_fixture->setSetting("lastbin", path);
    return path;
}

// --- NX-40 family in their application ------------------------------------------

void TestDemoDevices::applicationAnswersVer_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("hung");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("NX-40 VORN") << QByteArray("NX-40 VORN") << 38400 << false
                                << QByteArray("NX-40 VORN\r\n");
    QTest::newRow("DeckHand_Plexo")
        << QByteArray("DeckHand_Plexo") << 9600 << false << QByteArray("DeckHand_Plexo\r\n");
    QTest::newRow("DeckHand_Turnlink")
        << QByteArray("DeckHand_Turnlink") << 9600 << false << QByteArray("DeckHand_Turnlink\r\n");
    // Both of the last rows expect silence but part ways later: the unit without an identity still
    // obeys the boot command, the hung one does not.
    QTest::newRow("no identity") << QByteArray() << 38400 << false << QByteArray();
    QTest::newRow("hung application") << QByteArray("NX-40 VORN") << 38400 << true << QByteArray();
}

void TestDemoDevices::applicationAnswersVer()
{
    QFETCH(QByteArray, identity);
    QFETCH(int, rate);
    QFETCH(bool, hung);
    QFETCH(QByteArray, reply);
    SimBoot::Nx40Device device(vornInfo(), rate, identity);
    SimBoot::Nx40Device::Faults faults;
    faults.silentApplication = hung;
    device.setFaults(faults);

    QSerialPort port(device.portName());
    port.setBaudRate(rate);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("\r\nVER\r\n");
    // Asking for one byte more than expected makes the read run its full time, so surplus bytes
    // show up. "NX-40 VORN" with its line end is 12 bytes, so 13 are asked for; a silent unit is
    // asked for 1.
    QCOMPARE(readReply(port, int(reply.size()) + 1), reply);
    QCOMPARE(device.versionRequests(), reply.isEmpty() ? 0 : 1);
    QVERIFY(!device.inBootloader());

    // The identification leaves the application ready for the boot command.
    port.write("\n\rBOOTLOADER\n");
    QTRY_COMPARE(device.inBootloader(), !hung);
    if (hung)
        return;
    // The bootloader talks at its own rate, whatever the application used; the port stays open
    // across the change.
    port.setBaudRate(SimSerial::kBootloaderBaud);
    port.write(QByteArray::fromHex("af020107"));
    // The length is exact here, so the read returns as soon as the frame is complete.
    QCOMPARE(readReply(port, SimSerial::Nx40Bootloader::kInfoFrameLength), device.infoAnswer());
}

void TestDemoDevices::vornFoundInItsApplicationAndUpdated()
{
    SimBoot::Nx40Device vorn(vornInfo(), SimSerial::kVornAppBaud, "NX-40 VORN");
    QByteArray payload;
    QVERIFY(!makeLocalImage(ModelMagic::NX40VORN, 3000, &payload).isEmpty());

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    QTRY_VERIFY(openDialog());
    SerialBoxDialog* dialog = openDialog();
    auto* portBox = dialog->findChild<QComboBox*>("m_serialBox");
    portBox->lineEdit()->setText(vorn.portName());
    // Enter goes to the box, as a window system delivers it (the editor is the
    // box's focus proxy); it probes the port and leaves the dialog open.
    QTest::keyClick(portBox, Qt::Key_Return);
    QTRY_COMPARE(dialog->findChild<QLabel*>("m_portInfo")->text(), QString("NX-40 VORN"));
    QVERIFY(dialog->isVisible());
    // Found by its answer to "VER", so still in its application.
    QCOMPARE(vorn.versionRequests(), 1);
    QCOMPARE(m_wizard->chosenDevice().systemName(), QString("NX-40 VORN"));
    QVERIFY(!vorn.inBootloader());
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    // Leaving the first page is what sends the unit into its bootloader; probing the port in the
    // dialog did not.
    QTRY_VERIFY(vorn.inBootloader());
    QCOMPARE(vorn.bootCommands(), 1);
    QCOMPARE(label("m_devVer"), QString("2.4"));
    QCOMPARE(label("m_sn"), QString("40123"));
    writeAndWaitForSuccess();
    QCOMPARE(vorn.payload(), payload);
    // One start frame shows that the image was not written and started a second time.
    QCOMPARE(vorn.startFrames(), 1);
}

// --- HID models of the preloaded library -------------------------------------------

void TestDemoDevices::preloadedAnalyzerModelIsUpdatedAndLogs()
{
    const QString config = QDir(m_fixture->workDir()).filePath("devices.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The magic is a hexadecimal string here and a plain number in the other test's entry; the
    // configuration takes both. The reboot delay comes back in the log as "in 100 ms".
    file.write(R"({"hid": [{"model": "analyzer", "serial": "155012345", "name": "NX-65 ORBIT",
                   "magic": "0x5C720A02", "major": 1, "minor": 7, "sn": 12345, "rev": 3,
                   "rebootDelayMs": 100}]})");
    // Closing writes out what the file object still buffers, so the loader reads the complete
    // text.
    file.close();
    QString error;
    QVERIFY2(SimHid::Bus::instance().loadConfig(config, &error), qPrintable(error));
    QCOMPARE(SimHid::Bus::instance().devices().size(), 1);
    // The unit starts out in its application, so the update has to go through a reset first.
    QCOMPARE(SimHid::Bus::instance().devices().first()->identity().productId,
             SimBoot::kApplicationPid);

    QByteArray payload;
    QVERIFY(!makeLocalImage(ModelMagic::NX65BLE, 40000, &payload).isEmpty());
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(label("label_5"), QString("NX-65 ORBIT"));
    QCOMPARE(label("m_devVer"), QString("1.7"));
    QCOMPARE(label("m_rev"), QString("3"));
    writeAndWaitForSuccess();

    // Back on the bus running its application, its bootloader gone.
    const QList<SimHid::DevicePtr> devices = SimHid::Bus::instance().devices();
    QCOMPARE(devices.size(), 1);
    // The cast gives null if the device on the bus is of another kind, such as a bootloader that
    // has not left.
    const auto application = std::dynamic_pointer_cast<SimBoot::HidApplication>(devices.first());
    QVERIFY(application);
    QCOMPARE(application->restartCount(), 1);
    const auto bootloader = application->bootloader();
    QVERIFY(bootloader);
    QCOMPARE(bootloader->payload(), payload);

    // The log tells the story a newcomer watches, ending in the figures of
    // the image's information block.
    const QByteArray image = readFile(QDir(m_fixture->workDir()).filePath("image.bin"));
    // Brought into the form the log uses, upper case and padded to eight digits: a value of 0xab12
    // becomes "0000AB12".
    const QString crc =
        QString::number(qFromLittleEndian<quint32>(image.constData() + FirmwareImage::kCrcOffset),
                        16)
            .toUpper()
            .rightJustified(8, '0');
    const QString log = QString::fromUtf8(readFile(logPath()));
    const QStringList expected = {
        "NX-65 ORBIT: plugged in (HID, serial 155012345, firmware 1.7)",
        "NX-65 ORBIT: reset request: rebooting, the bootloader appears in 100 ms",
        "NX-65 ORBIT bootloader: information request answered",
        "NX-65 ORBIT bootloader: receiving an image (pass 1)",
        "NX-65 ORBIT bootloader: received ",
        QStringLiteral("NX-65 ORBIT bootloader: start request: image written, 40000 bytes, "
                       "CRC-32 0x%1 in all")
            .arg(crc),
    };
    // Each search starts behind the previous match, so the lines must come in this order, though
    // others may stand between them. The entry ending in "received " matches whatever follows it.
    qsizetype from = 0;
    for (const QString& line : expected) {
        const qsizetype at = log.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable("missing in order: " + line + "\n" + log));
        from = at + line.size();
    }
}

void TestDemoDevices::tunexModelRebootsOnItsGuardedReset()
{
    // Named by its serial alone, with the default reset guard.
    const QString config = QDir(m_fixture->workDir()).filePath("devices.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Without a "name" the log calls the unit "analyzer 500112345", while the page shows "TUNEX".
    file.write(R"({"hid": [{"model": "tunex", "serial": "500112345", "magic": 2847591388,
                   "version": "0x09", "rebootDelayMs": 100}]})");
    file.close();
    QVERIFY(SimHid::Bus::instance().loadConfig(config));
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QCOMPARE(label("label_5"), QString("TUNEX"));
    const QString log = QString::fromUtf8(readFile(logPath()));
    QVERIFY2(log.contains("analyzer 500112345: reset request: rebooting"), qPrintable(log));
    QVERIFY(!log.contains("wrong guard"));
}

// --- The window under a window system ------------------------------------------------

void TestDemoDevices::windowShownAgainStartsNoSecondWrite()
{
    // X11 shows the progress page twice on the way in, and a restored window
    // is shown again: neither may start another write of the image.
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);
    analyzer.bootloader->setPaced(true);
    QByteArray payload;
    QVERIFY(!makeLocalImage(ModelMagic::NX65BLE, 20000, &payload).isEmpty());
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);

    // Shown again in the middle of the write, from inside its event processing.
    auto* bar = m_wizard->currentPage()->findChild<QProgressBar*>();
    bool shownAgain = false;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        if (value < 30 || shownAgain)
            return;
        // Set before hiding and showing, so that a progress change during those calls, or any
        // later one, does not repeat them.
        shownAgain = true;
        m_wizard->hide();
        m_wizard->show();
    });
    QTRY_VERIFY_WITH_TIMEOUT(label("m_status") == kComplete || !m_fixture->messages().isEmpty(),
                             kOutcomeWaitMs);
    // Without this check the test could pass although the window was never hidden during the
    // write.
    QVERIFY(shownAgain);
    // Shown again after the outcome; a local image would be read a second later.
    m_wizard->hide();
    m_wizard->show();
    QTest::qWait(2000);

    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
    QCOMPARE(label("m_status"), QString(kComplete));
    // A second write of the same image would leave the same payload, so only the counts of passes
    // and starts can reveal it.
    QCOMPARE(analyzer.bootloader->passes().size(), 1);
    QCOMPARE(analyzer.bootloader->payload(), payload);
    QCOMPARE(analyzer.bootloader->startCount(), 1);
}

// The tests show real windows, so they need the main function that creates a full QApplication.
QTEST_MAIN(TestDemoDevices)
#include "tst_demodevices.moc"
