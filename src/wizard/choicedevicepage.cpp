#include "choicedevicepage.h"

#include "ui_choicedevicepage.h"

ChoiceDevicePage::ChoiceDevicePage(QWidget* parent) : BasePage(ChoiceDevice, parent), ui(new Ui::ChoiceDevicePage)
{
    ui->setupUi(this);
}

ChoiceDevicePage::~ChoiceDevicePage()
{
    delete ui;
}
