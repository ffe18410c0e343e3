#include "intropage.h"

#include "serialboxdialog.h"
#include "ui_intropage.h"

#include <QAbstractButton>
#include <QDebug>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(INTROPAGE, "intropage")

namespace {
// The wizard's buttons exist for the page only once the wizard has added it.
constexpr int kConnectHelpDelayMs = 10;
// A page that is shown but never painted (a window that starts hidden behind
// others) still starts following the devices after this delay.
constexpr int kWatchWithoutPaintMs = 500;
} // namespace

IntroPage::IntroPage(Wizard& owner, QWidget* parent)
    : BasePage(Intro, owner, parent), ui(new Ui::IntroPage), m_monitor(this), m_isComplete(false),
      m_serialBoxDialog(nullptr), m_nonAutoDevice(false)
{
    qInfo() << "IntroPage";
    ui->setupUi(this);
    connect(&m_monitor, &DeviceMonitor::devicesChanged, this, &IntroPage::showDevices);
    QTimer::singleShot(kConnectHelpDelayMs, this, &IntroPage::conHelpReq);
}

IntroPage::~IntroPage()
{
    if (m_serialBoxDialog) {
        m_serialBoxDialog->disconnect(this);
        delete m_serialBoxDialog;
    }
    delete ui;
}

void IntroPage::closeManualDialog()
{
    if (!m_serialBoxDialog)
        return;
    // Closing it deletes it: from the event loop, or once a probe that is
    // running has returned.
    SerialBoxDialog* dialog = m_serialBoxDialog;
    m_serialBoxDialog = nullptr;
    dialog->close();
}

void IntroPage::conHelpReq()
{
    if (wizard())
        connect(wizard()->button(QWizard::HelpButton), &QAbstractButton::clicked, this,
                &IntroPage::on_helpButtonClicked);
}

void IntroPage::initializePage()
{
    qInfo() << "virtual void IntroPage::initializePage()";
    QAbstractButton* help = wizard()->button(QWizard::HelpButton);
    help->setEnabled(true);
    // The page is entered again on every restart: one connection, whatever
    // the progress page left of the button.
    connect(help, &QAbstractButton::clicked, this, &IntroPage::on_helpButtonClicked,
            Qt::UniqueConnection);
    // The progress page disables Cancel after a successful update.
    wizard()->button(QWizard::CancelButton)->setEnabled(true);

    m_isComplete = false;
    // Entered again while on screen (a restart): the list is current.
    if (m_monitor.isActive())
        showDevices(m_monitor.devices());
}

void IntroPage::showEvent(QShowEvent* event)
{
    BasePage::showEvent(event);
    if (m_monitor.isActive())
        return;
    m_watchAfterPaint = true;
    QTimer::singleShot(kWatchWithoutPaintMs, this, &IntroPage::startWatching);
}

void IntroPage::paintEvent(QPaintEvent* event)
{
    BasePage::paintEvent(event);
    if (!m_watchAfterPaint)
        return;
    m_watchAfterPaint = false;
    // Queued, so that the painted window reaches the screen first.
    QTimer::singleShot(0, this, &IntroPage::startWatching);
}

void IntroPage::hideEvent(QHideEvent* event)
{
    m_watchAfterPaint = false;
    // The frame hides and shows the page again while it rearranges its
    // buttons; only a page still hidden once that is over stops watching.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            m_monitor.stop();
    });
    BasePage::hideEvent(event);
}

void IntroPage::startWatching()
{
    if (!isVisible() || m_monitor.isActive())
        return;
    m_monitor.start(); // reports the list
}

void IntroPage::showDevices(const QList<KvDeviceInfo>& devices)
{
    // The one device listed is the one to update (nextId() goes straight to
    // the firmware page); a device found by hand was chosen when found. From
    // now on: a PX-Kade bootloader is kept awake while the user reads.
    if (!m_nonAutoDevice && devices.size() == 1)
        setChosenDevice(devices.first());
    // A device found by hand keeps the page complete while nothing is listed.
    if (!devices.isEmpty())
        m_isComplete = true;
    else if (!m_nonAutoDevice)
        m_isComplete = false;
    emit completeChanged();

    qInfo() << "IntroPage::showDevices(), size" << devices.size() << " m_isComplete "
            << m_isComplete;
}

bool IntroPage::isComplete() const
{
    return m_isComplete;
}

bool IntroPage::validatePage()
{
    return true;
}

void IntroPage::showHelpButton() const
{
    wizard()->setOption(QWizard::HaveHelpButton, true);
    wizard()->repaint();
}

int IntroPage::nextId() const
{
    qInfo() << "virtual int IntroPage::nextId() const";
    if (m_nonAutoDevice) {
        showHelpButton();
        qInfo() << "qInfo() << Q_FUNC_INFO return Firmware 1";
        return Firmware;
    }

    // The monitor keeps the list current while the page is on screen; the
    // frame asks often, and nothing is enumerated for it.
    const QList<KvDeviceInfo> devices = m_monitor.devices();
    showHelpButton();
    if (devices.size() == 1) {
        qInfo() << "qInfo() << Q_FUNC_INFO return Firmware 2";
        return Firmware;
    }
    qInfo() << "qInfo() << Q_FUNC_INFO return ChoiceDevice";
    return ChoiceDevice;
}

void IntroPage::on_helpButtonClicked(bool)
{
    qInfo() << "IntroPage::on_helpButtonClicked";
    if (m_serialBoxDialog)
        return;
    m_serialBoxDialog = new SerialBoxDialog(nullptr);
    m_serialBoxDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_serialBoxDialog, &SerialBoxDialog::deviceFound, this, &IntroPage::on_deviceFound);
    connect(m_serialBoxDialog, &SerialBoxDialog::closing, this, &IntroPage::on_closing);
    m_serialBoxDialog->show();
}

void IntroPage::on_deviceFound(KvDeviceInfo info)
{
    qInfo() << "IntroPage::on_deviceFound() " << info.systemName() << info.serial();
    m_nonAutoDevice = true;
    setChosenDevice(info);
    m_isComplete = true;
}

void IntroPage::on_closing()
{
    emit completeChanged();
    if (m_serialBoxDialog) {
        // The dialog also reports closing from its destructor. A queued close
        // is dropped with a dialog that is already being destroyed, where a
        // direct call would reach a half-destroyed object.
        QMetaObject::invokeMethod(m_serialBoxDialog, &QWidget::close, Qt::QueuedConnection);
        m_serialBoxDialog = nullptr;
    }
}
