#pragma once

#include "basepage.h"

#include "devinfo/devicemonitor.h"

namespace Ui {
class ChoiceDevicePage;
}

// Second page: lists the attached devices and lets the user pick the one to
// update when the intro page did not find exactly one.
class ChoiceDevicePage : public BasePage
{
    Q_OBJECT
public:
    explicit ChoiceDevicePage(Wizard& owner, QWidget* parent = nullptr);
    ~ChoiceDevicePage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

protected:
    // The devices are followed only while the page is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void updateDevs(const QList<KvDeviceInfo>& devices);

private:
    static QString entryText(const KvDeviceInfo& device);

    Ui::ChoiceDevicePage* ui;
    DeviceMonitor m_monitor;
    bool m_isCompleted;
};
