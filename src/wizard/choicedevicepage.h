#pragma once

#include "basepage.h"

namespace Ui {
class ChoiceDevicePage;
}

class ChoiceDevicePage : public BasePage
{
    Q_OBJECT
public:
    explicit ChoiceDevicePage(QWidget* parent = nullptr);
    ~ChoiceDevicePage() override;

private:
    Ui::ChoiceDevicePage* ui;
};
