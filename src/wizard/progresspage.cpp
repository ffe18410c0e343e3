#include "progresspage.h"

#include "ui_progresspage.h"

ProgressPage::ProgressPage(QWidget* parent) : BasePage(Progress, parent), ui(new Ui::ProgressPage)
{
    ui->setupUi(this);
}

ProgressPage::~ProgressPage()
{
    delete ui;
}
