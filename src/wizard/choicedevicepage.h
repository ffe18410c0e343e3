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

    // Period of the list refresh (kRefreshPeriodMs unless changed; tests
    // shorten it).
    static constexpr int kRefreshPeriodMs = 2500;
    static void setRefreshPeriodMs(int ms);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

protected:
    // The list is refreshed only while the page is on screen: every refresh
    // enumerates the buses and may open serial ports.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void updateDevs();

private:
    static QString entryText(const KvDeviceInfo& device);

    static int s_refreshPeriodMs;

    Ui::ChoiceDevicePage* ui;
    QTimer m_timer;
    bool m_isCompleted;
};
