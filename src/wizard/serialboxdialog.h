#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QDialog>
#include <QSerialPort>

namespace Ui {
class SerialBoxDialog;
}

// Manual mode: probes a serial port the user picks (or types) for the devices
// that cannot be recognised from the port list, first with the application's
// identification request, then with the serial bootloader's information
// request. A recognised device is reported with deviceFound().
class SerialBoxDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SerialBoxDialog(QWidget* parent = nullptr);
    ~SerialBoxDialog() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

signals:
    void deviceFound(KvDeviceInfo dev);
    void closing();

private slots:
    // Connected by name to the port box's textActivated(QString) for an entry
    // chosen from the list; called by eventFilter() for a typed name.
    void on_m_serialBox_textActivated(const QString& portName);
    void on_pushButton_clicked();
    void setTitle();

private:
    void findDev(const QString& portName);
    // After a failed open: a port this user may not open is explained in a
    // message box.
    void explainRefusal();

    Ui::SerialBoxDialog* ui;
    QSerialPort m_port;
    // A probe serves pending events while it waits; an activation arriving
    // then is ignored so that no probe closes the port under another one.
    bool m_probing = false;
    // The dialog was to be deleted while a probe ran (closing it serves the
    // deferred deletion from the probe's own event processing): it goes once
    // the probe has returned.
    bool m_deleteAfterProbe = false;
};
