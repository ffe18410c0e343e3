#pragma once

#include "basepage.h"

#include <QPointer>
#include <QTimer>

namespace Ui {
class IntroPage;
}
class SerialBoxDialog;

// First page: greets the user, polls for the maker's devices and decides
// whether the wizard goes straight to the firmware page (one device) or to the
// device choice page. Devices that cannot be recognised automatically are
// found through the manual serial-port dialog behind the Help button.
class IntroPage : public BasePage
{
    Q_OBJECT
public:
    explicit IntroPage(QWidget* parent = nullptr);
    ~IntroPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    // Closes the manual dialog if it is open, releasing its port at once.
    // The wizard calls it before it moves on and before it closes: the dialog
    // has no parent and would otherwise outlive the wizard.
    void closeManualDialog();

private slots:
    void timeout();
    void on_helpButtonClicked(bool checked);
    void conHelpReq();
    void on_deviceFound(KvDeviceInfo info);
    void on_closing();

private:
    void searchDevices();
    static QList<KvDeviceInfo> attachedDevices();
    void showHelpButton() const;

    Ui::IntroPage* ui;
    // nextId() is const for the wizard frame but stops polling as a side effect.
    mutable QTimer m_timer;
    quint32 m_period;
    bool m_isComplete;
    QPointer<SerialBoxDialog> m_serialBoxDialog;
    bool m_nonAutoDevice;
};
