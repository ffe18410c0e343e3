#include "choicedevicepage.h"

#include "ui_choicedevicepage.h"

#include <QDebug>

int ChoiceDevicePage::s_refreshPeriodMs = ChoiceDevicePage::kRefreshPeriodMs;

void ChoiceDevicePage::setRefreshPeriodMs(int ms)
{
    s_refreshPeriodMs = ms;
}

ChoiceDevicePage::ChoiceDevicePage(QWidget* parent)
    : BasePage(ChoiceDevice, parent), ui(new Ui::ChoiceDevicePage), m_isCompleted(false)
{
    ui->setupUi(this);
    connect(&m_timer, &QTimer::timeout, this, &ChoiceDevicePage::updateDevs);
}

ChoiceDevicePage::~ChoiceDevicePage()
{
    delete ui;
}

void ChoiceDevicePage::initializePage()
{
    qDebug() << "virtual void ChoiceDevicePage::initializePage()";
    updateDevs();
}

void ChoiceDevicePage::showEvent(QShowEvent* event)
{
    m_timer.start(s_refreshPeriodMs);
    BasePage::showEvent(event);
}

void ChoiceDevicePage::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    BasePage::hideEvent(event);
}

QString ChoiceDevicePage::entryText(const KvDeviceInfo& device)
{
    const QString name = KvDeviceInfo::deviceName(device);
    if (device.type() == KvDeviceInfo::HID)
        return name + tr(" (SN: %1)").arg(KvDeviceInfo::externalSerial(device));
    return name + tr(" (%1)").arg(device.portName());
}

void ChoiceDevicePage::updateDevs()
{
    qDebug() << "void ChoiceDevicePage::updateDevs()";
    const QList<KvDeviceInfo> devices = KvDeviceInfo::availableDevices(KvDeviceInfo::HID) +
                                        KvDeviceInfo::availableDevices(KvDeviceInfo::Serial);
    // Rebuilt only when the count changes, so the user's pick is not
    // disturbed by every refresh.
    if (devices.size() == ui->m_devsBox->count())
        return;

    const QString selected = ui->m_devsBox->currentText();
    ui->m_devsBox->clear();
    for (const KvDeviceInfo& device : devices)
        ui->m_devsBox->addItem(entryText(device), QVariant::fromValue(device));

    const int kept = ui->m_devsBox->findText(selected, Qt::MatchExactly);
    if (kept >= 0)
        ui->m_devsBox->setCurrentIndex(kept);

    m_isCompleted = ui->m_devsBox->count() > 0;
    emit completeChanged();
}

bool ChoiceDevicePage::isComplete() const
{
    return m_isCompleted;
}

bool ChoiceDevicePage::validatePage()
{
    m_timer.stop();
    const QVariant data = ui->m_devsBox->currentData(Qt::UserRole);
    if (!data.canConvert<KvDeviceInfo>())
        return false;
    m_chosenDev = data.value<KvDeviceInfo>();
    return true;
}
