#include "wizard.h"

#include "choicedevicepage.h"
#include "engine/updatesession.h"
#include "fwfilepage.h"
#include "intropage.h"
#include "progresspage.h"
#include "proxycredentialsdialog.h"

#include <QDebug>

Wizard::Wizard(QWidget* parent)
    : QWizard(parent), m_session(std::make_unique<UpdateSession>())
{
    // The resources live in a static library and must be registered by hand.
    Q_INIT_RESOURCE(wizard);
    // Only the close button stays in the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint &
                   ~Qt::WindowMaximizeButtonHint & ~Qt::WindowMinimizeButtonHint);
    qInfo() << "Wizard 1";
    // Ids are assigned in order of addition and equal BasePage::PageType.
    addPage(new IntroPage(*this));
    addPage(new ChoiceDevicePage(*this));
    m_fwFilePage = new FwFilePage(*this);
    addPage(m_fwFilePage);
    addPage(new ProgressPage(*this));
    // Directly: the request waits for the answer.
    connect(m_session.get(), &UpdateSession::proxyCredentialsNeeded, this,
            &Wizard::askProxyCredentials, Qt::DirectConnection);
    qInfo() << "Wizard 2";
}

Wizard::~Wizard()
{
    // The pages go with the window, after the engine: while the engine stops
    // a running operation, what it reports no longer reaches them.
    const QList<int> ids = pageIds();
    for (int id : ids)
        m_session->disconnect(page(id));
}

Downloader* Wizard::downloader() const
{
    return m_session->serviceClient();
}

void Wizard::askProxyCredentials(const QString& proxy, QString* user, QString* password)
{
    ProxyCredentialsDialog dialog(proxy, this);
    if (dialog.exec() != QDialog::Accepted)
        return; // the request fails with the proxy's refusal
    *user = dialog.user();
    *password = dialog.password();
}

void Wizard::setOpenPath(const QString& path)
{
    m_fwFilePage->setOpenPath(path);
}

void Wizard::reject()
{
    if (auto* progress = qobject_cast<ProgressPage*>(currentPage());
        progress && !progress->requestLeave(ProgressPage::Leave::Close))
        return;
    closeManualDialog();
    QWizard::reject();
}

bool Wizard::validateCurrentPage()
{
    if (!QWizard::validateCurrentPage())
        return false;
    closeManualDialog();
    return true;
}

void Wizard::closeManualDialog()
{
    if (auto* intro = qobject_cast<IntroPage*>(page(BasePage::Intro)))
        intro->closeManualDialog();
}
