#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ProxyCredentialsDialog;
}

// Asks for the user name and password a proxy wants, naming the proxy. The
// wizard shows it at most once per run for a proxy that accepts what was
// typed (the firmware-service client keeps the answer for the run).
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyCredentialsDialog(const QString& proxy, QWidget* parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<Ui::ProxyCredentialsDialog> ui;
};
