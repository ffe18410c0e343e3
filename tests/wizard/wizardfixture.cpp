#include "wizardfixture.h"

#include "basepage.h"
#include "devinfo/devicemonitor.h"
#include "engine/updatesession.h"
#include "quickwaits.h"
#include "serialboxdialog.h"
#include "simftdi.h"
#include "simhid.h"
#include "simports.h"
#include "wizard.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

namespace {
// Nothing listens here: a version query fails at once, and nothing leaves
// this machine.
const char kClosedService[] = "http://127.0.0.1:9/";
constexpr int kBoxPollMs = 50;
// A dialog shown offscreen becomes active within a few event-loop turns.
constexpr int kDialogActiveWaitMs = 2000;
} // namespace

WizardFixture::WizardFixture()
{
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    connect(&m_boxWatcher, &QTimer::timeout, this, &WizardFixture::answerMessageBoxes);
    m_boxWatcher.start(kBoxPollMs);
    reset();
}

WizardFixture::~WizardFixture()
{
    SimHid::Bus::instance().reset();
    SimPorts::clear();
    SimFtdi::clear();
    QDir::setCurrent(m_previousDir);
}

void WizardFixture::reset()
{
    SimHid::Bus::instance().reset();
    SimPorts::clear();
    SimFtdi::clear();
    QFile::remove(QDir(m_dir.path()).filePath("sets.ini"));
    setSetting("server", QString::fromLatin1(kClosedService));
    m_messages.clear();
    m_recorded.clear();
    m_answer = QMessageBox::Yes;
}

void WizardFixture::setSetting(const QString& key, const QVariant& value)
{
    QSettings settings(QDir(m_dir.path()).filePath("sets.ini"), QSettings::IniFormat);
    settings.setValue(key, value);
}

void WizardFixture::answerMessageBoxes()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog && dialog->isVisible() && !m_fileToChoose.isEmpty()) {
            chooseFile(*dialog);
            continue;
        }
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible())
            continue;
        if (!m_recorded.contains(box)) {
            m_recorded.append(box);
            m_messages.append(box->windowTitle() + QStringLiteral(": ") + box->text());
        }
        if (!box->button(QMessageBox::Yes)) {
            box->accept();
            continue;
        }
        if (QAbstractButton* answer = box->button(m_answer))
            answer->click();
    }
}

void WizardFixture::chooseFile(QFileDialog& dialog)
{
    // The path is typed into the name field as a person would. selectFile()
    // leaves that field alone once it has the focus, which it gets when the
    // dialog's window becomes active - sooner or later, with the machine's
    // load - and the dialog then ignored the accept and waited forever. The
    // dialog is let become active first, so every run is in that state; one
    // that never does (no window activation at all) takes the typed name too.
    (void)QTest::qWaitFor([&dialog] { return dialog.isActiveWindow(); }, kDialogActiveWaitMs);
    auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameField)
        nameField->setText(m_fileToChoose);
    else
        dialog.selectFile(m_fileToChoose);
    const QString chosen = m_fileToChoose;
    m_fileToChoose.clear();
    QMetaObject::invokeMethod(&dialog, "accept");
    if (dialog.isVisible()) {
        // Fail the test with a reason instead of leaving it waiting.
        m_messages.append(QStringLiteral("The file dialog did not take ") + chosen);
        dialog.reject();
    }
}

QList<QMessageBox*> WizardFixture::openMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

WizardFixture::HidAnalyzer WizardFixture::plugHidAnalyzer(const QString& serial, quint32 magic,
                                                          quint32 major, quint32 minor)
{
    SimBoot::InfoRecord record;
    record.magic = magic;
    record.major = major;
    record.minor = minor;
    record.sn = 4242;
    record.rev = 3;
    HidAnalyzer analyzer;
    analyzer.bootloader = std::make_shared<SimBoot::HidBootloader>(serial, record);
    analyzer.application =
        std::make_shared<SimBoot::HidApplication>(serial, analyzer.bootloader, kRebootDelayMs);
    SimHid::Bus::instance().plug(analyzer.application);
    return analyzer;
}

std::shared_ptr<SimBoot::HidBootloader> WizardFixture::plugHidBootloader(const QString& serial,
                                                                         quint32 magic)
{
    SimBoot::InfoRecord record;
    record.magic = magic;
    record.major = 1;
    auto bootloader = std::make_shared<SimBoot::HidBootloader>(serial, record);
    SimHid::Bus::instance().plug(bootloader);
    return bootloader;
}

QList<SerialBoxDialog*> WizardFixture::openSerialDialogs()
{
    QList<SerialBoxDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SerialBoxDialog*>(widget); dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

void WizardFixture::useQuickWaits(Wizard& wizard)
{
    wizard.session()->setUpdaterTimings(TestWaits::quickSessionWaits());
}

bool WizardFixture::nextEnabled(QWizard& wizard)
{
    QAbstractButton* next = wizard.button(QWizard::NextButton);
    return next->isVisible() && next->isEnabled();
}

QList<DeviceMonitor*> WizardFixture::activeMonitors(QWizard& wizard)
{
    QList<DeviceMonitor*> active;
    for (DeviceMonitor* monitor : wizard.findChildren<DeviceMonitor*>()) {
        if (monitor->isActive())
            active.append(monitor);
    }
    return active;
}

bool WizardFixture::waitForFirstDeviceList(QWizard& wizard)
{
    auto* monitor = wizard.page(0)->findChild<DeviceMonitor*>();
    return monitor && QTest::qWaitFor([&] { return monitor->isActive(); });
}

void WizardFixture::click(Wizard& wizard, QWizard::WizardButton which)
{
    QTest::mouseClick(wizard.button(which), Qt::LeftButton);
    // On the firmware source page the engine puts the device into its
    // bootloader and reads it; the page shows the device once it has
    // answered, and the test looks at it then, as a person would.
    if (which != QWizard::NextButton || wizard.currentId() != BasePage::Firmware)
        return;
    const UpdateSession* session = wizard.session();
    const auto deviceWorkDone = [session] {
        return !session->isRunning() || session->stage() == UpdateSession::Stage::QueryingService;
    };
    if (!QTest::qWaitFor(deviceWorkDone, kEngineWaitMs))
        qWarning() << "The engine is still preparing the device";
}
