#pragma once

#include "basepage.h"

#include "devinfo/devicemonitor.h"

#include <QPointer>

namespace Ui {
class IntroPage;
}
class SerialBoxDialog;

// First page: greets the user, follows the maker's attached devices while it
// is on screen and decides whether the wizard goes straight to the firmware
// page (one device) or to the device choice page. Devices that cannot be
// recognised automatically are found through the manual serial-port dialog
// behind the Help button.
class IntroPage : public BasePage
{
    Q_OBJECT
public:
    explicit IntroPage(Wizard& owner, QWidget* parent = nullptr);
    ~IntroPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    // Closes the manual dialog if it is open, releasing its port at once.
    // The wizard calls it before it moves on and before it closes: the dialog
    // has no parent and would otherwise outlive the wizard.
    void closeManualDialog();

protected:
    // The devices are followed only while the page is on screen; the first
    // enumeration waits for the page's first paint, so that the window
    // appears without waiting for the system's device lists.
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void startWatching();
    void showDevices(const QList<KvDeviceInfo>& devices);
    void on_helpButtonClicked(bool checked);
    void conHelpReq();
    void on_deviceFound(KvDeviceInfo info);
    void on_closing();

private:
    void showHelpButton() const;

    Ui::IntroPage* ui;
    DeviceMonitor m_monitor;
    bool m_watchAfterPaint = false;
    bool m_isComplete;
    QPointer<SerialBoxDialog> m_serialBoxDialog;
    bool m_nonAutoDevice;
};
