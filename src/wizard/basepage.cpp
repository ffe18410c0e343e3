#include "basepage.h"

#include "core/downloader.h"
#include "engine/updatesession.h"

#include <QDebug>
#include <QTimer>
#include <QWizard>

namespace {
// The page is inside the wizard only once the wizard has added it, so the
// Help button is switched on from the event loop shortly after.
constexpr int kHelpButtonDelayMs = 10;
} // namespace

int BasePage::m_pageCnt = 0;
KvDeviceInfo BasePage::m_chosenDev;
Downloader* BasePage::m_downloader = nullptr;
UpdateSession* BasePage::m_session = nullptr;
QString BasePage::m_pathToFw;

BasePage::BasePage(PageType type, QWidget* parent)
    : QWizardPage(parent), m_INFOSIZE(512), m_type(type)
{
    if (m_pageCnt == 0) {
        m_downloader = new Downloader(nullptr);
        m_session = new UpdateSession(m_downloader, nullptr);
        QTimer::singleShot(kHelpButtonDelayMs, this, &BasePage::addHelpButton);
    }
    ++m_pageCnt;
}

BasePage::~BasePage()
{
    if (m_pageCnt-- == 1) {
        // A running update is stopped and waited for before its client goes.
        delete m_session;
        m_session = nullptr;
        delete m_downloader;
        m_downloader = nullptr;
    }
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
