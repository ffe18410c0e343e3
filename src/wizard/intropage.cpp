#include "intropage.h"

#include "serialboxdialog.h"
#include "ui_intropage.h"

#include <QAbstractButton>
#include <QDebug>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(INTROPAGE, "intropage")

namespace {
constexpr quint32 kPollPeriodMs = 1000;
// The wizard's buttons exist for the page only once the wizard has added it.
constexpr int kConnectHelpDelayMs = 10;
} // namespace

IntroPage::IntroPage(QWidget* parent)
    : BasePage(Intro, parent), ui(new Ui::IntroPage), m_period(kPollPeriodMs), m_isComplete(false),
      m_serialBoxDialog(nullptr), m_nonAutoDevice(false)
{
    qInfo() << "IntroPage";
    ui->setupUi(this);
    connect(&m_timer, &QTimer::timeout, this, &IntroPage::timeout);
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
    // Connections may pile up over restarts; the slot opens one dialog at most.
    connect(help, &QAbstractButton::clicked, this, &IntroPage::on_helpButtonClicked);
    // The progress page disables Cancel after a successful update.
    wizard()->button(QWizard::CancelButton)->setEnabled(true);

    m_isComplete = false;
    m_timer.start(static_cast<int>(m_period));
    searchDevices();
}

void IntroPage::timeout()
{
    searchDevices();
}

QList<KvDeviceInfo> IntroPage::attachedDevices()
{
    return KvDeviceInfo::availableDevices(KvDeviceInfo::HID) +
           KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
}

void IntroPage::searchDevices()
{
    qInfo() << "IntroPage::searchDevices() 1";
    const QList<KvDeviceInfo> devices = attachedDevices();

    QString text = QStringLiteral("Devices:\n");
    for (const KvDeviceInfo& dev : devices)
        text += QStringLiteral("name:%1 s/n:%2 type:%3 vid:%4 pid:%5 port:%6")
                    .arg(dev.systemName(), dev.serial())
                    .arg(static_cast<quint32>(dev.type()))
                    .arg(dev.vid())
                    .arg(dev.pid())
                    .arg(dev.portName());
    qInfo().noquote() << text;

    // A device found by hand keeps the page complete while nothing is listed.
    if (!devices.isEmpty())
        m_isComplete = true;
    else if (!m_nonAutoDevice)
        m_isComplete = false;
    emit completeChanged();

    qInfo() << "IntroPage::searchDevices() 2, size" << devices.size() << " m_isComplete "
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
        m_timer.stop();
        qInfo() << "qInfo() << Q_FUNC_INFO return Firmware 1";
        return Firmware;
    }

    const QList<KvDeviceInfo> devices = attachedDevices();
    if (m_isComplete)
        m_timer.stop();

    showHelpButton();
    if (devices.size() == 1) {
        m_chosenDev = devices.first();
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
    m_chosenDev = info;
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
