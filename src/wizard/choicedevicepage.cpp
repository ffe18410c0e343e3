#include "choicedevicepage.h"

#include "core/outsidetext.h"
#include "ui_choicedevicepage.h"

#include <QDebug>
#include <QTimer>

ChoiceDevicePage::ChoiceDevicePage(Wizard& owner, QWidget* parent)
    : BasePage(ChoiceDevice, owner, parent), ui(new Ui::ChoiceDevicePage), m_monitor(this),
      m_isCompleted(false)
{
    ui->setupUi(this);
    connect(&m_monitor, &DeviceMonitor::devicesChanged, this, &ChoiceDevicePage::updateDevs);
}

ChoiceDevicePage::~ChoiceDevicePage()
{
    delete ui;
}

void ChoiceDevicePage::initializePage()
{
    qDebug() << "virtual void ChoiceDevicePage::initializePage()";
    // Entered from the first page, before it is shown: the list is read now.
    m_monitor.start(); // reports the list
}

void ChoiceDevicePage::showEvent(QShowEvent* event)
{
    BasePage::showEvent(event);
    // Back on the page: devices may have come or gone meanwhile.
    m_monitor.start();
}

void ChoiceDevicePage::hideEvent(QHideEvent* event)
{
    // Only a page still hidden once the frame has rearranged itself stops.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            m_monitor.stop();
    });
    BasePage::hideEvent(event);
}

QString ChoiceDevicePage::entryText(const KvDeviceInfo& device)
{
    // The model name and the serial number may come from the device or its
    // driver as they are: shown as plain text.
    const QString name = OutsideText::singleLine(KvDeviceInfo::deviceName(device));
    if (device.type() == KvDeviceInfo::HID)
        return name +
               tr(" (SN: %1)").arg(OutsideText::singleLine(KvDeviceInfo::externalSerial(device)));
    return name + tr(" (%1)").arg(OutsideText::singleLine(device.portName()));
}

void ChoiceDevicePage::updateDevs(const QList<KvDeviceInfo>& devices)
{
    qDebug() << "void ChoiceDevicePage::updateDevs()";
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
    const QVariant data = ui->m_devsBox->currentData(Qt::UserRole);
    if (!data.canConvert<KvDeviceInfo>())
        return false;
    setChosenDevice(data.value<KvDeviceInfo>());
    return true;
}
