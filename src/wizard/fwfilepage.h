#pragma once

#include "basepage.h"

namespace Ui {
class FwFilePage;
}

class FwFilePage : public BasePage
{
    Q_OBJECT
public:
    explicit FwFilePage(QWidget* parent = nullptr);
    ~FwFilePage() override;

    // Starting location of the open-file dialog, from the "path" option.
    static void setOpenPath(const QString& path);
    static QString openPath() { return m_openPath; }

private:
    static QString m_openPath;
    Ui::FwFilePage* ui;
};
