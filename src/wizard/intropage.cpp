#include "intropage.h"

#include "ui_intropage.h"

IntroPage::IntroPage(QWidget* parent) : BasePage(Intro, parent), ui(new Ui::IntroPage)
{
    ui->setupUi(this);
}

IntroPage::~IntroPage()
{
    delete ui;
}
