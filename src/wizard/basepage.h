#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QWizardPage>

class UpdateSession;
class Wizard;

// Common base of the wizard pages: each is a view of the wizard's update
// engine, and the pages hand their choices to each other through the wizard.
class BasePage : public QWizardPage
{
    Q_OBJECT
public:
    enum PageType { Intro = 0, ChoiceDevice = 1, Firmware = 2, Progress = 3 };

    BasePage(PageType type, Wizard& owner, QWidget* parent = nullptr);

    void cleanupPage() override;

public slots:
    void addHelpButton();

protected:
    PageType pageType() const { return m_type; }

    // The device to update, as the wizard keeps it for all pages.
    KvDeviceInfo chosenDevice() const;
    void setChosenDevice(const KvDeviceInfo& device);

    // The wizard's engine: the firmware source page prepares the chosen
    // device and asks the service, the progress page writes.
    UpdateSession& m_session;

private:
    Wizard& m_owner;
    const PageType m_type;
};
