#pragma once

#include "basepage.h"

namespace Ui {
class IntroPage;
}

class IntroPage : public BasePage
{
    Q_OBJECT
public:
    explicit IntroPage(QWidget* parent = nullptr);
    ~IntroPage() override;

private:
    Ui::IntroPage* ui;
};
