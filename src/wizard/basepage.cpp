#include "basepage.h"

#include "wizard.h"

#include <QDebug>
#include <QTimer>

namespace {
// The page is inside the wizard only once the wizard has added it, so the
// Help button is switched on from the event loop shortly after.
constexpr int kHelpButtonDelayMs = 10;
} // namespace

BasePage::BasePage(PageType type, Wizard& owner, QWidget* parent)
    : QWizardPage(parent), m_session(*owner.session()), m_owner(owner), m_type(type)
{
    // The first page brings the Help button, for manual mode.
    if (type == Intro)
        QTimer::singleShot(kHelpButtonDelayMs, this, &BasePage::addHelpButton);
}

KvDeviceInfo BasePage::chosenDevice() const
{
    return m_owner.chosenDevice();
}

void BasePage::setChosenDevice(const KvDeviceInfo& device)
{
    m_owner.setChosenDevice(device);
}

void BasePage::addHelpButton()
{
    if (!wizard())
        return;
    wizard()->setOption(QWizard::HaveHelpButton, true);
    // Translated like every other caption: a user who reads no English
    // must still find this button.
    setButtonText(QWizard::HelpButton, tr("Manual mode"));
}

void BasePage::cleanupPage()
{
    qDebug() << "virtual void BasePage::cleanupPage()";
    if (wizard()) {
        wizard()->setOption(QWizard::HaveHelpButton, true);
        wizard()->repaint();
    }
}
