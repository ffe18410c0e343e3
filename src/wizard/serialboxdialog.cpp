#include "serialboxdialog.h"

#include "core/crc8.h"
#include "devinfo/serialportlist.h"
#include "ui_serialboxdialog.h"
#include "updater/hidfirmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

// The identification request goes out at the application rates of the small
// serial devices; their bootloader answers at 115200.
constexpr qint32 kIdentifyBaudRates[] = {NX40VORNFirmwareUpdater::kVornApplicationBaudRate,
                                         NX40VORNFirmwareUpdater::kDeckHandApplicationBaudRate};
constexpr qint32 kBootloaderBaud = NX40VORNFirmwareUpdater::kBootloaderBaudRate;
constexpr int kWaitMs = 50;
constexpr int kSetTitleDelayMs = 10;

constexpr int kFlushWaits = 2;
constexpr int kIdentifyWaits = 6;
constexpr qint64 kIdentifyEnoughBytes = 10; // more than 9 bytes end the waiting
constexpr int kInfoWaits = 20;
constexpr qint64 kInfoEnoughBytes = 64; // more than 63 bytes end the waiting

const QByteArray kIdentifyRequest = QByteArrayLiteral("\r\nVER\r\n");
// The serial bootloader's information request: AF 02 01 07.
const QByteArray kInfoRequest = NX40VORNFirmwareUpdater::frame(HidFirmwareUpdater::BL_CMD_GET_ID);

struct Identity
{
    const char* reply; // looked for in the device's answer
    const char* label; // shown in the dialog
};

// Checked in this order; the first one found decides.
const Identity kIdentities[] = {
    {"NX-40 VORN", "NX-40 VORN"},
    {"NX-40.VORN", "NX-40.VORN"},
    {"DeckHand_Plexo", "DeckHand Plexo"},
    {"DeckHand_Turnlink", "DeckHand Turnlink"},
};

const char* const kBootloaderName = "NX-40 VORN BOOT";
const char* const kBootloaderLabel = "NX-40 VORN";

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

void SerialBoxDialog::findDev(const QString& portName)
{
    qInfo() << Q_FUNC_INFO;

    // The NX-40 VORN application listens at 38400 baud, the DeckHand
    // accessories at 9600: each is asked at its own rate.
    for (const qint32 baudRate : kIdentifyBaudRates) {
        if (!openPort(portName, baudRate)) {
            qInfo() << "return1";
            return;
        }
        if (identify(portName) || !stillProbing())
            return;
    }

    if (!openPort(portName, kBootloaderBaud)) {
        qInfo() << "return2";
        return;
    }
    waitAndProcess(kFlushWaits);
    if (!stillProbing())
        return;
    m_port.readAll();

    m_port.write(kInfoRequest);
    const QByteArray reply = readReply(kInfoWaits, kInfoEnoughBytes, false);
    if (!stillProbing() || !isBootloaderInfo(reply))
        return;
    emit deviceFound(KvDeviceInfo(KvDeviceInfo::Serial, kBootloaderName, portName));
    ui->m_portInfo->setText(kBootloaderLabel);
}

bool SerialBoxDialog::identify(const QString& portName)
{
    waitAndProcess(kFlushWaits);
    QCoreApplication::processEvents();
    if (!stillProbing())
        return false;
    m_port.readAll();

    m_port.write(kIdentifyRequest);
    const QByteArray reply = readReply(kIdentifyWaits, kIdentifyEnoughBytes, true);
    return stillProbing() && matchApplication(portName, reply);
}

// The events served while a probe waits may close the dialog, which closes
// the port: the probe then ends without a word.
bool SerialBoxDialog::stillProbing() const
{
    return m_port.isOpen();
}

bool SerialBoxDialog::openPort(const QString& portName, qint32 baudRate)
{
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(portName);
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    return m_port.open(QIODevice::ReadWrite);
}

void SerialBoxDialog::waitAndProcess(int times)
{
    for (int i = 0; i < times && stillProbing(); ++i) {
        m_port.waitForReadyRead(kWaitMs);
        QCoreApplication::processEvents();
    }
}

// Waits up to `waits` times for the reply; it is complete early once
// `enoughBytes` have arrived.
QByteArray SerialBoxDialog::readReply(int waits, qint64 enoughBytes, bool processAfter)
{
    for (int i = 0; i < waits && stillProbing(); ++i) {
        m_port.waitForReadyRead(kWaitMs);
        if (m_port.bytesAvailable() >= enoughBytes)
            break;
        QCoreApplication::processEvents();
    }
    if (processAfter && stillProbing())
        QCoreApplication::processEvents();
    return m_port.readAll();
}

bool SerialBoxDialog::matchApplication(const QString& portName, const QByteArray& reply)
{
    for (const Identity& identity : kIdentities) {
        if (!reply.contains(identity.reply))
            continue;
        emit deviceFound(KvDeviceInfo(KvDeviceInfo::Serial, identity.reply, portName));
        ui->m_portInfo->setText(identity.label);
        return true;
    }
    return false;
}

// The bootloader's information answer, found by the same frame rule the
// serial updater reads it with: noise around the frame is allowed, the CRC
// covers that frame only.
bool SerialBoxDialog::isBootloaderInfo(const QByteArray& reply)
{
    return NX40VORNFirmwareUpdater::findInformationFrame(reply);
}

unsigned char SerialBoxDialog::crc8(QByteArray* buf)
{
    return Crc8::compute(*buf);
}
