#include "serialboxdialog.h"

#include "core/deviceaccess.h"
#include "devinfo/serialportlist.h"
#include "devinfo/serialportprobe.h"
#include "ui_serialboxdialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int kSetTitleDelayMs = 10;

} // namespace

SerialBoxDialog::SerialBoxDialog(QWidget* parent) : QDialog(parent), ui(new Ui::SerialBoxDialog)
{
    ui->setupUi(this);
    // A typed name is probed as typed: inline completion would silently turn
    // "/dev/ttyS1" into a listed "/dev/ttyS10".
    ui->m_serialBox->setCompleter(nullptr);
    // Enter in the box's editor is handled here alone: the box would report
    // one key press as two activations (its editor and the box itself both
    // see it), and the dialog would take it for a click on OK.
    ui->m_serialBox->setInsertPolicy(QComboBox::NoInsert);
    // A window system delivers the key to the box (its editor is only the
    // box's focus proxy) and the box hands it on to the editor directly,
    // past any filter on the editor: both are watched.
    ui->m_serialBox->installEventFilter(this);
    ui->m_serialBox->lineEdit()->installEventFilter(this);
    ui->m_serialBox->clear();
    const QList<SerialPortEntry> ports = SerialPortList::availablePorts();
    for (const SerialPortEntry& port : ports)
        ui->m_serialBox->addItem(port.portName);
    QTimer::singleShot(kSetTitleDelayMs, this, &SerialBoxDialog::setTitle);
}

void SerialBoxDialog::hideEvent(QHideEvent* event)
{
    // The device found here is opened next by the wizard; a dialog that is
    // closed but not yet destroyed must not hold its port. A probe running
    // meanwhile finds its port closed and ends.
    if (m_port.isOpen())
        m_port.close();
    QDialog::hideEvent(event);
}

bool SerialBoxDialog::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && m_probing) {
        m_deleteAfterProbe = true;
        return true;
    }
    return QDialog::event(event);
}

SerialBoxDialog::~SerialBoxDialog()
{
    if (m_port.isOpen())
        m_port.close();
    emit closing();
    delete ui;
}

void SerialBoxDialog::setTitle()
{
    setWindowTitle(tr("Choose serial port"));
}

void SerialBoxDialog::on_m_serialBox_textActivated(const QString& portName)
{
    if (m_probing) {
        qInfo() << "probe running, ignoring" << portName;
        return;
    }
    m_probing = true;
    findDev(portName);
    m_probing = false;
    if (m_deleteAfterProbe)
        deleteLater();
}

bool SerialBoxDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool portBox = watched == ui->m_serialBox || watched == ui->m_serialBox->lineEdit();
    if (!portBox || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return QDialog::eventFilter(watched, event);
    const QString typed = ui->m_serialBox->currentText().trimmed();
    if (!typed.isEmpty())
        on_m_serialBox_textActivated(typed);
    return true;
}

void SerialBoxDialog::on_pushButton_clicked()
{
    emit closing();
    accept();
}

// Nothing can be learnt from a port this user may not open; the user learns
// how to get access to it instead of seeing nothing happen.
void SerialBoxDialog::explainRefusal()
{
    const QString refusal = DeviceAccess::portRefusalText(m_port);
    if (refusal.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, tr("Warning"), refusal, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SerialBoxDialog::findDev(const QString& portName)
{
    qInfo() << Q_FUNC_INFO;
    // The dialog stays responsive while the probe waits; closing it closes
    // the port, which ends the probe.
    const SerialPortProbe::Result result =
        SerialPortProbe::probe(m_port, portName, [] { QCoreApplication::processEvents(); });
    switch (result.outcome) {
    case SerialPortProbe::Outcome::Found:
        emit deviceFound(result.device);
        ui->m_portInfo->setText(result.label);
        break;
    case SerialPortProbe::Outcome::CannotOpenForIdentification:
        qInfo() << "return1";
        explainRefusal();
        break;
    case SerialPortProbe::Outcome::CannotOpenForBootloader:
        qInfo() << "return2";
        explainRefusal();
        break;
    case SerialPortProbe::Outcome::NoAnswer:
    case SerialPortProbe::Outcome::Stopped:
        break;
    }
}
