#pragma once

#include <QWizard>

// The program's single window: the four pages in their fixed order.
class Wizard : public QWizard
{
    Q_OBJECT
public:
    explicit Wizard(QWidget* parent = nullptr);
};
