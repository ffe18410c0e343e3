#pragma once

#include <QWizard>

// The program's single window: the four pages in their fixed order.
class Wizard : public QWizard
{
    Q_OBJECT
public:
    explicit Wizard(QWidget* parent = nullptr);

    // Cancel, Escape and the window's close button. During an update the
    // progress page decides when the window may go; the manual dialog goes
    // with it.
    void reject() override;

protected:
    // Next (and Finish): the manual dialog closes before the next page
    // opens the device it may hold.
    bool validateCurrentPage() override;

private:
    void closeManualDialog();
};
