#pragma once

#include "basepage.h"

namespace Ui {
class ProgressPage;
}

class ProgressPage : public BasePage
{
    Q_OBJECT
public:
    explicit ProgressPage(QWidget* parent = nullptr);
    ~ProgressPage() override;

private:
    Ui::ProgressPage* ui;
};
