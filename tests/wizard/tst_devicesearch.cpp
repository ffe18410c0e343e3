#include "basepage.h"
#include "choicedevicepage.h"
#include "core/firmwareimage.h"
#include "devinfo/devicemonitor.h"
#include "nx40device.h"
#include "serialboxdialog.h"
#include "simftdi.h"
#include "simhid.h"
#include "simports.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// Polling periods of the two pages, plus room for a loaded machine.
constexpr int kIntroPollWaitMs = 3000;
constexpr int kChoiceRefreshWaitMs = 7000;

QStringList entries(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// An analyzer on an FTDI converter: the driver names it, the port list has it.
void plugFtdiAnalyzer(const QString& description, int comPort)
{
    SimFtdi::setConverters({{description.toUtf8(), "FT0001", comPort, true}});
    SimPorts::addPort(SimPorts::entry(QStringLiteral("COM%1").arg(comPort), description, "FT0001",
                                      0x0403, 0x6001));
}

} // namespace

class TestDeviceSearch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void oneHidDeviceGoesStraightToFirmwarePage();
    void twoDevicesGoToChoicePage();
    void choiceShowsDeviceTextsAsPlainText();
    void deviceAppearingLaterEnablesNext();
    void firstPageFollowsDevicesAfterOneWasFound();
    void onlyThePageOnScreenFollowsDevices();
    void choiceKeepsSelectionAcrossRefreshes();
    void choiceStoresSelectedDevice();
    void choiceRefreshesOnlyWhileShown();
    void manualModeOpensOneDialogAndWinsOverAutomaticSearch();
    void manualDialogClosesWhenWizardMovesOn_data();
    void manualDialogClosesWhenWizardMovesOn();
    void goingBackRunsPageBaseCleanup();
    void restartReenablesCancel();

private:
    std::unique_ptr<WizardFixture> m_fixture;
    std::unique_ptr<Wizard> m_wizard;

    void startWizard();
};

void TestDeviceSearch::init()
{
    m_fixture = std::make_unique<WizardFixture>();
}

void TestDeviceSearch::cleanup()
{
    m_wizard.reset();
    m_fixture.reset();
}

void TestDeviceSearch::startWizard()
{
    m_wizard = std::make_unique<Wizard>(nullptr);
    WizardFixture::useQuickWaits(*m_wizard);
    m_wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    // The first page reads the device lists once it has been painted.
    QVERIFY(WizardFixture::waitForFirstDeviceList(*m_wizard));
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    // The caption arrives from the event loop once the page is in the wizard,
    // long before anyone could press a button.
    QTRY_COMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

void TestDeviceSearch::oneHidDeviceGoesStraightToFirmwarePage()
{
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    startWizard();
    // Complete as soon as the first device list is read.
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    // The firmware page has put the very device into its bootloader.
    QCOMPARE(m_wizard->chosenDevice().serial(), QString("155012345"));
    QCOMPARE(m_wizard->chosenDevice().pid(), KvDeviceInfo::kBootloaderPid);
    QCOMPARE(analyzer.application->resetCount(), 1);
    QCOMPARE(m_wizard->currentPage()->findChild<QLabel*>("label_5")->text(),
             QString("NX-65 ORBIT"));
}

void TestDeviceSearch::twoDevicesGoToChoicePage()
{
    WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    plugFtdiAnalyzer("Korvelant NX-1700", 7);
    startWizard();
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    const KvDeviceInfo before = m_wizard->chosenDevice();

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    QCOMPARE(m_wizard->chosenDevice().serial(), before.serial());
    QCOMPARE(m_wizard->chosenDevice().portName(), before.portName());

    auto* box = m_wizard->currentPage()->findChild<QComboBox*>("m_devsBox");
    QCOMPARE(entries(box), (QStringList{"NX-65 ORBIT (SN: 12345)", "NX-1700 (COM7)"}));
    QCOMPARE(box->currentIndex(), 0);
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
}

// Model names and serial numbers come from the devices and their drivers:
// every character that could hide or reorder the text is shown.
void TestDeviceSearch::choiceShowsDeviceTextsAsPlainText()
{
    WizardFixture::plugHidAnalyzer("1550\x1b", ModelMagic::NX65BLE);
    // A port of its own: the driver's answer is kept while the port list
    // looks the same (names and serial numbers), across cases too.
    plugFtdiAnalyzer(QStringLiteral("Korvelant NX-17\u202e00"), 11);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    auto* box = m_wizard->currentPage()->findChild<QComboBox*>("m_devsBox");
    QCOMPARE(entries(box), (QStringList{"Unknown 1550<U+001B> (SN: Unknown 1550<U+001B>)",
                                        "NX-17<U+202E>00 (COM11)"}));
}

void TestDeviceSearch::deviceAppearingLaterEnablesNext()
{
    startWizard();
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));
    QTest::qWait(1200);
    QVERIFY(!WizardFixture::nextEnabled(*m_wizard));

    WizardFixture::plugHidAnalyzer("135012345", ModelMagic::HID45z);
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kIntroPollWaitMs);
    // Still polling: a device that goes away again disables Next.
    SimHid::Bus::instance().reset();
    QTRY_VERIFY_WITH_TIMEOUT(!WizardFixture::nextEnabled(*m_wizard), kIntroPollWaitMs);
}

void TestDeviceSearch::firstPageFollowsDevicesAfterOneWasFound()
{
    WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    startWizard();
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    // Unplugged while the page is on screen: Next goes off again.
    SimHid::Bus::instance().reset();
    QTRY_VERIFY_WITH_TIMEOUT(!WizardFixture::nextEnabled(*m_wizard), kIntroPollWaitMs);

    // Another one plugged in is listed and is the one the wizard goes on with.
    WizardFixture::plugHidAnalyzer("135012345", ModelMagic::HID45z);
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kIntroPollWaitMs);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QCOMPARE(m_wizard->chosenDevice().serial(), QString("135012345"));
}

void TestDeviceSearch::onlyThePageOnScreenFollowsDevices()
{
    WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    plugFtdiAnalyzer("Korvelant NX-1700", 7);
    startWizard();
    QWizardPage* intro = m_wizard->page(BasePage::Intro);
    QWizardPage* choice = m_wizard->page(BasePage::ChoiceDevice);
    auto monitorOf = [](QWizardPage* page) { return page->findChild<DeviceMonitor*>(); };
    QCOMPARE(WizardFixture::activeMonitors(*m_wizard), QList<DeviceMonitor*>{monitorOf(intro)});

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    QTRY_COMPARE(WizardFixture::activeMonitors(*m_wizard),
                 QList<DeviceMonitor*>{monitorOf(choice)});
    const int introReads = monitorOf(intro)->enumerationCount();
    // The choice page lists a device plugged in now; the first page, hidden,
    // reads nothing.
    WizardFixture::plugHidAnalyzer("135012345", ModelMagic::HID45z);
    auto* box = choice->findChild<QComboBox*>("m_devsBox");
    QTRY_COMPARE_WITH_TIMEOUT(box->count(), 3, kIntroPollWaitMs);
    QCOMPARE(monitorOf(intro)->enumerationCount(), introReads);

    WizardFixture::click(*m_wizard, QWizard::BackButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QTRY_COMPARE(WizardFixture::activeMonitors(*m_wizard), QList<DeviceMonitor*>{monitorOf(intro)});

    // Hidden with the window (minimised): nothing follows the devices.
    m_wizard->hide();
    QTRY_VERIFY(WizardFixture::activeMonitors(*m_wizard).isEmpty());
}

void TestDeviceSearch::choiceKeepsSelectionAcrossRefreshes()
{
    auto first = WizardFixture::plugHidAnalyzer("155011111", ModelMagic::NX65BLE);
    auto second = WizardFixture::plugHidAnalyzer("135022222", ModelMagic::HID45z);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    auto* box = m_wizard->currentPage()->findChild<QComboBox*>("m_devsBox");
    QCOMPARE(entries(box), (QStringList{"NX-65 ORBIT (SN: 11111)", "NX-45 ORBIT (SN: 22222)"}));

    box->setCurrentIndex(1);
    WizardFixture::plugHidAnalyzer("165033333", ModelMagic::NX680Z);
    QTRY_COMPARE_WITH_TIMEOUT(box->count(), 3, kChoiceRefreshWaitMs);
    QCOMPARE(box->currentText(), QString("NX-45 ORBIT (SN: 22222)"));

    SimHid::Bus::instance().unplug(second.application);
    QTRY_COMPARE_WITH_TIMEOUT(box->count(), 2, kChoiceRefreshWaitMs);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(entries(box), (QStringList{"NX-65 ORBIT (SN: 11111)", "NX-680 ORBIT (SN: 33333)"}));
}

void TestDeviceSearch::choiceStoresSelectedDevice()
{
    WizardFixture::plugHidAnalyzer("155011111", ModelMagic::NX65BLE);
    plugFtdiAnalyzer("Korvelant NX-1700", 8);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    auto* box = m_wizard->currentPage()->findChild<QComboBox*>("m_devsBox");
    box->setCurrentIndex(1);
    // Stop on the way in: the serial analyzer cannot be put into its
    // bootloader here, which the firmware page reports and steps back from.
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->chosenDevice().type(), KvDeviceInfo::Serial);
    QCOMPARE(m_wizard->chosenDevice().systemName(), QString("NX-1700"));
    QCOMPARE(m_wizard->chosenDevice().portName(), QString("COM8"));
}

// Every refresh enumerates the buses (and may open candidate serial ports):
// a page the user has left, for the intro page or a running write, must not.
void TestDeviceSearch::choiceRefreshesOnlyWhileShown()
{
    constexpr int kPeriodMs = 100;
    WizardFixture::plugHidAnalyzer("155011111", ModelMagic::NX65BLE);
    WizardFixture::plugHidAnalyzer("135022222", ModelMagic::HID45z);
    startWizard();
    DeviceMonitor* monitor = m_wizard->page(BasePage::ChoiceDevice)->findChild<DeviceMonitor*>();
    QVERIFY(monitor);
    monitor->setPollPeriod(kPeriodMs);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    int enumerations = monitor->enumerationCount();
    QTRY_VERIFY(monitor->enumerationCount() >= enumerations + 2);

    WizardFixture::click(*m_wizard, QWizard::BackButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QTRY_VERIFY(!monitor->isActive());
    enumerations = monitor->enumerationCount();
    QTest::qWait(10 * kPeriodMs);
    QCOMPARE(monitor->enumerationCount(), enumerations);

    // Entered again: refreshed at once and from then on.
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    QVERIFY(monitor->enumerationCount() > enumerations);
    enumerations = monitor->enumerationCount();
    QTRY_VERIFY(monitor->enumerationCount() >= enumerations + 2);

    // Left for the firmware page, where the device goes to its bootloader.
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY(WizardFixture::activeMonitors(*m_wizard).isEmpty());
    enumerations = monitor->enumerationCount();
    QTest::qWait(10 * kPeriodMs);
    QCOMPARE(monitor->enumerationCount(), enumerations);
}

void TestDeviceSearch::manualModeOpensOneDialogAndWinsOverAutomaticSearch()
{
    // Automatic search finds two analyzers; the one found by hand wins.
    WizardFixture::plugHidAnalyzer("155011111", ModelMagic::NX65BLE);
    WizardFixture::plugHidAnalyzer("135022222", ModelMagic::HID45z);
    SimSerial::Nx40Bootloader::Info info;
    info.magic = ModelMagic::NX40VORN;
    info.major = 2;
    info.minor = 4;
    SimBoot::Nx40Device vorn(info, SimSerial::kVornAppBaud);
    vorn.enterBootloader();
    QVERIFY(vorn.start());

    startWizard();
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    QTRY_COMPARE(WizardFixture::openSerialDialogs().size(), 1);
    QTest::qWait(100);
    QCOMPARE(WizardFixture::openSerialDialogs().size(), 1);

    SerialBoxDialog* dialog = WizardFixture::openSerialDialogs().first();
    auto* portBox = dialog->findChild<QComboBox*>("m_serialBox");
    QVERIFY(portBox->isEditable());
    portBox->lineEdit()->setText(vorn.portName());
    QTest::keyClick(portBox->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(dialog->findChild<QLabel*>("m_portInfo")->text(), QString("NX-40 VORN"));
    QCOMPARE(m_wizard->chosenDevice().systemName(), QString("NX-40 VORN BOOT"));

    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QTRY_VERIFY(WizardFixture::openSerialDialogs().isEmpty());
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QCOMPARE(m_wizard->chosenDevice().portName(), vorn.portName());
    QCOMPARE(m_wizard->currentPage()->findChild<QLabel*>("m_devVer")->text(), QString("2.4"));
    QVERIFY(m_fixture->messages().isEmpty());
}

void TestDeviceSearch::manualDialogClosesWhenWizardMovesOn_data()
{
    QTest::addColumn<QString>("action"); // "next" or "cancel"
    QTest::addColumn<bool>("duringProbe");
    for (const char* action : {"next", "cancel"}) {
        QTest::addRow("%s", action) << action << false;
        QTest::addRow("%s during a probe", action) << action << true;
    }
}

// The manual dialog belongs to the first page: Next closes it before the
// device is opened, and Cancel closes it with the wizard, so that nothing
// keeps the program alive.
void TestDeviceSearch::manualDialogClosesWhenWizardMovesOn()
{
    QFETCH(QString, action);
    QFETCH(bool, duringProbe);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    SimSerial::Device silent(SimSerial::kVornAppBaud);
    QVERIFY(silent.start());

    startWizard();
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    QTRY_COMPARE(WizardFixture::openSerialDialogs().size(), 1);
    QPointer<SerialBoxDialog> dialog = WizardFixture::openSerialDialogs().first();

    auto press = [&] {
        WizardFixture::click(*m_wizard,
                             action == "next" ? QWizard::NextButton : QWizard::CancelButton);
        QVERIFY(WizardFixture::openSerialDialogs().isEmpty());
    };
    if (duringProbe) {
        // Pressed from inside the probe, once the port has been asked.
        bool pressed = false;
        QTimer presser;
        connect(&presser, &QTimer::timeout, this, [&] {
            if (pressed || silent.received().isEmpty())
                return;
            pressed = true;
            presser.stop();
            press();
        });
        presser.start(1);
        auto* portBox = dialog->findChild<QComboBox*>("m_serialBox");
        portBox->lineEdit()->setText(silent.portName());
        QTest::keyClick(portBox->lineEdit(), Qt::Key_Return);
        QVERIFY(pressed);
    } else {
        press();
    }
    QTRY_VERIFY(dialog.isNull());

    if (action == "next") {
        QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
        QCOMPARE(analyzer.application->resetCount(), 1);
        QVERIFY(m_fixture->messages().isEmpty());
        return;
    }
    // The program ends when its last window closes: none may stay open.
    // (The signal itself needs the application's own event loop.)
    QVERIFY(!m_wizard->isVisible());
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
}

void TestDeviceSearch::goingBackRunsPageBaseCleanup()
{
    WizardFixture::plugHidAnalyzer("155011111", ModelMagic::NX65BLE);
    WizardFixture::plugHidAnalyzer("135022222", ModelMagic::HID45z);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));

    QTest::ignoreMessage(QtDebugMsg, "virtual void BasePage::cleanupPage()");
    WizardFixture::click(*m_wizard, QWizard::BackButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QVERIFY(m_wizard->button(QWizard::HelpButton)->isVisible());
    QCOMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

void TestDeviceSearch::restartReenablesCancel()
{
    startWizard();
    m_wizard->button(QWizard::CancelButton)->setEnabled(false);
    m_wizard->restart();
    QCOMPARE(m_wizard->currentId(), int(BasePage::Intro));
    QVERIFY(m_wizard->button(QWizard::CancelButton)->isEnabled());
}

QTEST_MAIN(TestDeviceSearch)
#include "tst_devicesearch.moc"
