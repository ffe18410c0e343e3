#pragma once

#include "basepage.h"

#include <QTimer>

namespace Ui {
class ChoiceDevicePage;
}

// Second page: lists the attached devices and lets the user pick the one to
// update when the intro page did not find exactly one.
class ChoiceDevicePage : public BasePage
{
    Q_OBJECT
public:
    explicit ChoiceDevicePage(QWidget* parent = nullptr);
    ~ChoiceDevicePage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

private slots:
    void updateDevs();

private:
    static QString entryText(const KvDeviceInfo& device);

    Ui::ChoiceDevicePage* ui;
    QTimer m_timer;
    bool m_isCompleted;
};
