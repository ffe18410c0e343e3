#include "wizard.h"

#include "choicedevicepage.h"
#include "fwfilepage.h"
#include "intropage.h"
#include "progresspage.h"

#include <QDebug>

Wizard::Wizard(QWidget* parent) : QWizard(parent)
{
    // The resources live in a static library and must be registered by hand.
    Q_INIT_RESOURCE(wizard);
    // Only the close button stays in the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint &
                   ~Qt::WindowMaximizeButtonHint & ~Qt::WindowMinimizeButtonHint);
    qInfo() << "Wizard 1";
    // Ids are assigned in order of addition and equal BasePage::PageType.
    addPage(new IntroPage(nullptr));
    addPage(new ChoiceDevicePage(nullptr));
    addPage(new FwFilePage(nullptr));
    addPage(new ProgressPage(nullptr));
    qInfo() << "Wizard 2";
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
