#include "fwfilepage.h"

#include "ui_fwfilepage.h"

QString FwFilePage::m_openPath;

void FwFilePage::setOpenPath(const QString& path)
{
    m_openPath = path;
}

FwFilePage::FwFilePage(QWidget* parent) : BasePage(Firmware, parent), ui(new Ui::FwFilePage)
{
    ui->setupUi(this);
}

FwFilePage::~FwFilePage()
{
    delete ui;
}
