// A serial port that exists but that this user may not open: each updater
// names the fix (the dialout group, or the udev rules) instead of its generic
// text, the log keeps the system's reason, and the wizard shows the fix.
// Run as an unprivileged user (see as-unprivileged.sh).

#include "clifixture.h"
#include "serialboxdialog.h"
#include "simports.h"
#include "simserial.h"
#include "updater/nx260firmwareupdater.h"
#include "updater/nx40vornfirmwareupdater.h"
#include "updater/pxkadefirmwareupdater.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

// A pseudo-terminal whose device node this user may not open. False when
// the user's rights ignore the mode (root without the wrapper).
bool refuseAccess(const QString& portName)
{
    if (::chmod(QFile::encodeName(portName).constData(), 0) != 0)
        return false;
    QFile probe(portName);
    return !probe.open(QIODevice::ReadWrite);
}

using Operation = std::function<bool(const KvDeviceInfo&, QString* error, bool* refused)>;

template <typename Updater> Operation bootMode()
{
    return [](const KvDeviceInfo& device, QString* error, bool* refused) {
        Updater updater;
        const UpdaterResult result = updater.setInBootMode(device).result;
        *error = result.text();
        *refused = result.isAccessRefused();
        return result.ok();
    };
}

template <typename Updater> Operation write()
{
    return [](const KvDeviceInfo& device, QString* error, bool* refused) {
        Updater updater;
        QByteArray payload(600, 'x');
        QBuffer image(&payload);
        image.open(QIODevice::ReadOnly);
        const UpdaterResult result = updater.update(device, &image, 0);
        *error = result.text();
        *refused = result.isAccessRefused();
        return result.ok();
    };
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestSerialPermission : public QObject
{
    Q_OBJECT
private slots:
    void updaterNamesTheFix_data();
    void updaterNamesTheFix();
    void busyPortIsNoRefusal();
    void wizardShowsTheFix();
    void manualModeShowsTheFix();
    void commandLineToolNamesTheFix();
};

void TestSerialPermission::updaterNamesTheFix_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Operation>("operation");

    QTest::newRow("NX260 boot mode") << "NX-1700" << bootMode<NX260FirmwareUpdater>();
    QTest::newRow("NX260 information")
        << "NX-1700" << Operation([](const KvDeviceInfo& device, QString* error, bool* refused) {
               NX260FirmwareUpdater updater;
               const FirmwareUpdater::InformationRead read = updater.readInformation(device);
               *error = read.result.text();
               *refused = read.result.isAccessRefused();
               return read.recordOrEmpty().magic != 0;
           });
    QTest::newRow("NX260 write") << "NX-1700" << write<NX260FirmwareUpdater>();
    QTest::newRow("NX-40 VORN boot mode") << "NX-40 VORN" << bootMode<NX40VORNFirmwareUpdater>();
    QTest::newRow("NX-40 VORN write") << "NX-40 VORN" << write<NX40VORNFirmwareUpdater>();
    QTest::newRow("PX-Kade boot mode") << "PX-Kade" << bootMode<PXKadeFirmwareUpdater>();
}

void TestSerialPermission::updaterNamesTheFix()
{
    QFETCH(QString, model);
    QFETCH(Operation, operation);

    SimSerial::Device device(115200);
    QVERIFY(device.start());
    if (!refuseAccess(device.portName()))
        QSKIP("this user opens any device node; run through as-unprivileged.sh");

    QTest::ignoreMessage(
        QtInfoMsg,
        QRegularExpression("refused:.*" + QRegularExpression::escape(qt_error_string(EACCES))));
    QString error;
    bool refused = false;
    QVERIFY(
        !operation(KvDeviceInfo(KvDeviceInfo::Serial, model, device.portName()), &error, &refused));
    QVERIFY(refused);
    QVERIFY2(error.contains("\"dialout\"") && error.contains(device.portName()) &&
                 error.contains("60-fermlink.rules"),
             qPrintable(error));
}

// Qt reports a port that another program holds (by its lock file) with the
// same error code as a refused one: that one keeps its own advice.
void TestSerialPermission::busyPortIsNoRefusal()
{
    SimSerial::Device device(115200);
    QVERIFY(device.start());
    QSerialPort holder;
    holder.setPortName(device.portName());
    QVERIFY(holder.open(QIODevice::ReadWrite));

    NX260FirmwareUpdater updater;
    KvDeviceInfo record(KvDeviceInfo::Serial, "NX-1700", device.portName());
    const UpdaterResult result = updater.setInBootMode(record).result;
    QVERIFY(!result.ok());
    QVERIFY(!result.isAccessRefused());
    QCOMPARE(result.text(),
             QString("Can not open serial port.\nYou should close application which uses this "
                     "port."));
}

// An analyzer on an FTDI converter, found in the system's port list (as on
// Linux), whose port refuses this user: Next shows the fix, not the generic
// "Can not set device in boot mode.".
void TestSerialPermission::wizardShowsTheFix()
{
    WizardFixture fixture;
    SimSerial::Device device(115200);
    QVERIFY(device.start());
    if (!refuseAccess(device.portName()))
        QSKIP("this user opens any device node; run through as-unprivileged.sh");
    SimPorts::setNamesPortsByComNumber(false);
    SimPorts::setPorts(
        {SimPorts::entry(device.portName(), "Korvelant NX-1700", "FT0001", 0x0403, 0x6001)});

    Wizard wizard(nullptr);
    WizardFixture::useQuickWaits(wizard);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(wizard), 5000);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Serial port .* refused:"));
    WizardFixture::click(wizard, QWizard::NextButton);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.messages().isEmpty(), 10000);
    const QString message = fixture.messages().first();
    QVERIFY2(message.contains("\"dialout\"") && message.contains(device.portName()),
             qPrintable(message));
    QVERIFY2(!message.contains("Can not set device in boot mode."), qPrintable(message));
}

// Manual mode: the port typed into the dialog refuses this user; the dialog
// says how to get access instead of finding nothing without a word.
void TestSerialPermission::manualModeShowsTheFix()
{
    WizardFixture fixture; // records and closes message boxes
    SimSerial::Device device(115200);
    QVERIFY(device.start());
    if (!refuseAccess(device.portName()))
        QSKIP("this user opens any device node; run through as-unprivileged.sh");

    SerialBoxDialog dialog(nullptr);
    QSignalSpy found(&dialog, &SerialBoxDialog::deviceFound);
    dialog.show();
    QLineEdit* edit = dialog.findChild<QComboBox*>("m_serialBox")->lineEdit();
    QVERIFY(edit);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Serial port .* refused: "));
    QTest::keyClicks(edit, device.portName());
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.messages().isEmpty(), 10000);
    const QString message = fixture.messages().first();
    QVERIFY2(message.contains("\"dialout\"") && message.contains(device.portName()),
             qPrintable(message));
    QCOMPARE(found.count(), 0);
}

// The command-line tool, given the port: one line that names the fix.
void TestSerialPermission::commandLineToolNamesTheFix()
{
    SimSerial::Device device(115200);
    QVERIFY(device.start());
    if (!refuseAccess(device.portName()))
        QSKIP("this user opens any device node; run through as-unprivileged.sh");

    CliFixture cli;
    const CliFixture::Run run = cli.run({"info", "--port", device.portName()});
    QCOMPARE(run.status, 3); // no such device: the tool could not reach one
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1 &&
                 lines.at(0).startsWith("fermlink-cli: Serial port " + device.portName()) &&
                 lines.at(0).contains("\"dialout\"") && lines.at(0).contains("60-fermlink.rules"),
             qPrintable(run.err));
}

QTEST_MAIN(TestSerialPermission)
#include "tst_serialpermission.moc"
