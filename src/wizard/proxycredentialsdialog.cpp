/*
 * Puts the proxy's name into the question and returns both fields as they stand, accepted or not,
 * so a caller checks the result of exec() first.
 */
#include "proxycredentialsdialog.h"

#include "ui_proxycredentialsdialog.h"

ProxyCredentialsDialog::ProxyCredentialsDialog(const QString& proxy, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ProxyCredentialsDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->m_question->setText(
        tr("The proxy %1 asks for a user name and password to reach the firmware service.")
            .arg(proxy));
}

// Defined here, where the Ui class is complete, as unique_ptr's deleter requires.
ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::user() const
{
    return ui->m_user->text();
}

QString ProxyCredentialsDialog::password() const
{
    return ui->m_password->text();
}
