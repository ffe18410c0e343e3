#include "serialboxdialog.h"

#include "nx40models.h"
#include "simports.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

using SimSerial::Nx40Application;
using SimSerial::Nx40Bootloader;

namespace {

// An application that leaves the bus as soon as it is asked for its
// identity: the second stage of the probe cannot open the port any more.
// Leaves the bus as soon as it is spoken to at `leaveAtRate`.
class VanishingDevice : public Nx40Application
{
public:
    explicit VanishingDevice(qint32 leaveAtRate)
        : Nx40Application("NX-40 VORN", SimSerial::kVornAppBaud), m_leaveAtRate(leaveAtRate)
    {
    }
    ~VanishingDevice() override { stop(); }

protected:
    void onCommand(const QByteArray&) override
    {
        if (m_leaveAtRate == SimSerial::kVornAppBaud)
            unplug();
    }
    void onWrongRate(const QByteArray&, qint32 hostRate) override
    {
        if (hostRate == m_leaveAtRate)
            unplug();
    }

private:
    const qint32 m_leaveAtRate;
};

// Says nothing, but notes when a request reaches it at its own rate.
class ListeningDevice : public SimSerial::Device
{
public:
    explicit ListeningDevice(qint32 baudRate) : Device(baudRate) {}
    ~ListeningDevice() override { stop(); }
    bool heard() const { return m_heard; }

protected:
    void onReceived(const QByteArray&) override { m_heard = true; }

private:
    std::atomic<bool> m_heard{false};
};

Nx40Bootloader::Info bootInfo()
{
    Nx40Bootloader::Info info;
    info.magic = 0x4E583430;
    info.major = 1;
    info.minor = 7;
    info.serialNumber = 123456;
    info.revision = 3;
    return info;
}

struct DialogRig
{
    std::unique_ptr<SerialBoxDialog> dialog{new SerialBoxDialog(nullptr)};
    QSignalSpy found{dialog.get(), &SerialBoxDialog::deviceFound};

    QComboBox* box() const { return dialog->findChild<QComboBox*>("m_serialBox"); }
    QString label() const { return dialog->findChild<QLabel*>("m_portInfo")->text(); }

    // The user opens the list and confirms an entry with Enter.
    void chooseListed(const QString& portName)
    {
        QComboBox* combo = box();
        const int index = combo->findText(portName);
        QVERIFY(index >= 0);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        view->setCurrentIndex(combo->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
    }

    // The user types a name into the box and presses Enter.
    void type(const QString& portName)
    {
        QLineEdit* edit = box()->lineEdit();
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, portName);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    KvDeviceInfo reported(int i) const { return found.at(i).at(0).value<KvDeviceInfo>(); }
};

} // namespace

class TestSerialBoxDialog : public QObject
{
    Q_OBJECT
private slots:
    void init() { SimPorts::clear(); }

    void formAndTitle();
    void probe_data();
    void probe();
    void portCannotBeOpened();
    void portGoneBeforeNextStage_data();
    void portGoneBeforeNextStage();
    void samePortTwice();
    void activationDuringProbeIsIgnored();
    void typedName_data();
    void typedName();
    void failedProbeKeepsLabel();
    void portHeldUntilDialogCloses();
    void closingDuringProbe_data();
    void closingDuringProbe();
};

void TestSerialBoxDialog::formAndTitle()
{
    SimPorts::setPorts(
        {SimPorts::entry("ttyS0"), SimPorts::entry("ttyUSB1"), SimPorts::entry("COM3")});
    DialogRig rig;
    QStringList items;
    for (int i = 0; i < rig.box()->count(); ++i)
        items << rig.box()->itemText(i);
    QCOMPARE(items, (QStringList{"ttyS0", "ttyUSB1", "COM3"}));
    QVERIFY(rig.box()->itemData(0).isNull());
    QCOMPARE(rig.dialog->windowTitle(), QString("Dialog"));
    QTRY_COMPARE(rig.dialog->windowTitle(), QString("Choose serial port"));
    QVERIFY(rig.label().isEmpty());

    SimPorts::clear();
    DialogRig empty;
    QCOMPARE(empty.box()->count(), 0);
}

void TestSerialBoxDialog::probe_data()
{
    QTest::addColumn<QString>("kind"); // "app", "boot"
    QTest::addColumn<QByteArrayList>("replyPieces");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bootLength");
    QTest::addColumn<bool>("bootCrcWrong");
    QTest::addColumn<int>("bootSplit");
    QTest::addColumn<QByteArray>("bootNoiseBefore");
    QTest::addColumn<QString>("expectedName"); // empty: nothing found
    QTest::addColumn<QString>("expectedLabel");

    const int vorn = SimSerial::kVornAppBaud;
    auto app = [vorn](const char* name, QByteArrayList pieces, const QString& expectedName,
                      const QString& expectedLabel, int gapMs = 0, int baud = 0) {
        QTest::newRow(name) << "app" << pieces << gapMs << (baud ? baud : vorn) << 0 << false << 0
                            << QByteArray() << expectedName << expectedLabel;
    };
    app("NX-40 VORN", {"NX-40 VORN\r\n"}, "NX-40 VORN", "NX-40 VORN");
    app("NX-40.VORN", {"NX-40.VORN\r\n"}, "NX-40.VORN", "NX-40.VORN");
    app("DeckHand_Plexo", {"DeckHand_Plexo\r\n"}, "DeckHand_Plexo", "DeckHand Plexo");
    app("DeckHand_Turnlink", {"DeckHand_Turnlink\r\n"}, "DeckHand_Turnlink", "DeckHand Turnlink");
    app("identity inside other text", {"\r\nVER OK: DeckHand_Turnlink v2.1\r\n"},
        "DeckHand_Turnlink", "DeckHand Turnlink");
    app("VORN before Plexo", {"DeckHand_Plexo NX-40 VORN\r\n"}, "NX-40 VORN", "NX-40 VORN");
    app("dotted VORN before Turnlink", {"DeckHand_Turnlink NX-40.VORN\r\n"}, "NX-40.VORN",
        "NX-40.VORN");
    app("VORN before dotted VORN", {"NX-40.VORN NX-40 VORN\r\n"}, "NX-40 VORN", "NX-40 VORN");
    app("Plexo before Turnlink", {"DeckHand_Turnlink DeckHand_Plexo\r\n"}, "DeckHand_Plexo",
        "DeckHand Plexo");
    app("unknown identity", {"NX-40 ORBIT\r\n"}, QString(), QString());
    app("case differs", {"nx-40 vorn\r\n"}, QString(), QString());
    app("no answer", {}, QString(), QString());
    // Each application is asked at its own rate: 38400 first, then 9600.
    app("DeckHand at its own 9600 baud", {"DeckHand_Plexo\r\n"}, "DeckHand_Plexo", "DeckHand Plexo",
        0, SimSerial::kDeckHandAppBaud);
    app("DeckHand at a rate nobody asks at", {"DeckHand_Plexo\r\n"}, QString(), QString(), 0,
        19200);
    app("VORN application at 115200 baud", {"NX-40 VORN\r\n"}, QString(), QString(), 0, 115200);
    // 9 bytes do not end the waiting: the rest of the answer still counts.
    app("9 bytes then the identity", {"\r\nREADY\r\n", "NX-40 VORN\r\n"}, "NX-40 VORN",
        "NX-40 VORN", 60);
    // 10 bytes end it: an identity coming later is not seen.
    app("10 bytes then the identity", {"\r\nREADY!\r\n", "NX-40 VORN\r\n"}, QString(), QString(),
        250);

    auto boot = [](const char* name, int length, bool crcWrong, int split, bool accepted,
                   const QByteArray& noiseBefore = QByteArray()) {
        QTest::newRow(name) << "boot" << QByteArrayList{} << 100 << 115200 << length << crcWrong
                            << split << noiseBefore << (accepted ? "NX-40 VORN BOOT" : "")
                            << (accepted ? "NX-40 VORN" : "");
    };
    boot("bootloader, 64 bytes", 64, false, 0, true);
    boot("bootloader, 63 bytes", 63, false, 0, false);
    boot("bootloader, 64 bytes, wrong CRC", 64, true, 0, false);
    // Its length byte says 68: no frame is that long, whatever the CRC.
    boot("bootloader, 70 bytes, CRC over the extra bytes", 70, false, 0, false);
    boot("bootloader, 70 bytes, wrong CRC", 70, true, 0, false);
    boot("bootloader, answer in two pieces", 64, false, 20, true);
    boot("bootloader, no answer", 0, false, 0, false);
    boot("bootloader, noise before the answer", 64, false, 0, true, QByteArray("\x00\x13\x07"));
    // A stray start byte whose length byte announces more than the reply
    // holds: the reply is all there is, so it is noise.
    boot("bootloader, stray start byte before the answer", 64, false, 0, true,
         QByteArray("\xAF\x42"));
}

void TestSerialBoxDialog::probe()
{
    QFETCH(QString, kind);
    QFETCH(QByteArrayList, replyPieces);
    QFETCH(int, gapMs);
    QFETCH(int, baud);
    QFETCH(int, bootLength);
    QFETCH(bool, bootCrcWrong);
    QFETCH(int, bootSplit);
    QFETCH(QByteArray, bootNoiseBefore);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedLabel);

    std::unique_ptr<SimSerial::Device> device;
    if (kind == "app") {
        auto* app = new Nx40Application("unused", baud);
        app->setReplyPieces(replyPieces, gapMs);
        device.reset(app);
    } else {
        auto* boot = new Nx40Bootloader(bootInfo());
        boot->setSilent(bootLength == 0);
        boot->setInfoLength(bootLength);
        boot->setInfoCrcWrong(bootCrcWrong);
        boot->setInfoSplit(bootSplit, gapMs);
        boot->setInfoNoise(bootNoiseBefore, QByteArray());
        device.reset(boot);
    }
    QVERIFY(device->start());
    const QString port = device->portName();
    SimPorts::setPorts({SimPorts::entry("ttyS0"), SimPorts::entry(port)});

    DialogRig rig;
    rig.chooseListed(port);

    if (expectedName.isEmpty()) {
        QCOMPARE(rig.found.count(), 0);
        QVERIFY(rig.label().isEmpty());
    } else {
        QCOMPARE(rig.found.count(), 1);
        const KvDeviceInfo dev = rig.reported(0);
        QCOMPARE(dev.type(), KvDeviceInfo::Serial);
        QCOMPARE(dev.systemName(), expectedName);
        QCOMPARE(dev.portName(), port);
        QCOMPARE(rig.label(), expectedLabel);
    }
    if (baud != SimSerial::kVornAppBaud && kind == "app")
        QVERIFY(device->bytesAtWrongRate() > 0); // it was spoken to, at the wrong rate
}

void TestSerialBoxDialog::portCannotBeOpened()
{
    DialogRig rig;
    QTest::ignoreMessage(QtInfoMsg, "return1");
    rig.type("/dev/pts/fermlink-no-such-port");
    QCOMPARE(rig.found.count(), 0);
}

void TestSerialBoxDialog::portGoneBeforeNextStage_data()
{
    QTest::addColumn<int>("leaveAtRate");
    QTest::addColumn<QString>("logLine");
    // Gone before the question at the next application rate, or before the
    // bootloader's.
    QTest::newRow("after the 38400 question") << SimSerial::kVornAppBaud << "return1";
    QTest::newRow("after the 9600 question") << SimSerial::kDeckHandAppBaud << "return2";
}

void TestSerialBoxDialog::portGoneBeforeNextStage()
{
    QFETCH(int, leaveAtRate);
    QFETCH(QString, logLine);
    VanishingDevice device(leaveAtRate);
    QVERIFY(device.start());
    SimPorts::setPorts({SimPorts::entry(device.portName())});
    DialogRig rig;
    QTest::ignoreMessage(QtInfoMsg, qPrintable(logLine));
    rig.chooseListed(device.portName());
    QCOMPARE(rig.found.count(), 0);
    QCOMPARE(device.versionRequests(), 0); // it left instead of answering
}

void TestSerialBoxDialog::samePortTwice()
{
    std::unique_ptr<Nx40Application> device(Nx40Application::vorn());
    QVERIFY(device->start());
    SimPorts::setPorts({SimPorts::entry(device->portName())});
    DialogRig rig;
    rig.chooseListed(device->portName());
    rig.chooseListed(device->portName());
    QCOMPARE(rig.found.count(), 2);
    QCOMPARE(device->versionRequests(), 2);
    QCOMPARE(rig.reported(1).systemName(), QString("NX-40 VORN"));
}

// The probe serves events while it waits; another activation arriving then
// must not start a second probe on the same port object.
void TestSerialBoxDialog::activationDuringProbeIsIgnored()
{
    std::unique_ptr<Nx40Application> device(Nx40Application::vorn());
    QVERIFY(device->start());
    const QString port = device->portName();
    SimPorts::setPorts({SimPorts::entry(port)});
    DialogRig rig;
    QComboBox* box = rig.box();
    bool fired = false;
    QTimer::singleShot(0, box, [&] {
        fired = true;
        emit box->textActivated(port);
    });
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("probe running, ignoring.*" +
                                                       QRegularExpression::escape(port)));
    rig.chooseListed(port);
    QVERIFY(fired);
    QCOMPARE(rig.found.count(), 1);
    QCOMPARE(device->versionRequests(), 1);
}

void TestSerialBoxDialog::typedName_data()
{
    QTest::addColumn<bool>("shortName");
    QTest::newRow("device path") << false;
    QTest::newRow("port name without /dev/") << true;
}

// A port missing from the list can be typed; a listed name that starts with
// the typed text must not take its place.
void TestSerialBoxDialog::typedName()
{
    QFETCH(bool, shortName);
    std::unique_ptr<Nx40Application> device(Nx40Application::vorn());
    QVERIFY(device->start());
    const QString path = device->portName();
    const QString typed = shortName ? path.mid(QString("/dev/").size()) : path;
    SimPorts::setPorts({SimPorts::entry(typed + "7")});
    DialogRig rig;
    rig.dialog->show();
    QSignalSpy closing(rig.dialog.get(), &SerialBoxDialog::closing);
    rig.type(typed);
    QCOMPARE(rig.found.count(), 1);   // one Enter, one probe
    QVERIFY(rig.dialog->isVisible()); // and not taken for OK
    QCOMPARE(closing.count(), 0);
    QCOMPARE(rig.reported(0).portName(), typed);
    QCOMPARE(rig.reported(0).systemName(), QString("NX-40 VORN"));
}

void TestSerialBoxDialog::failedProbeKeepsLabel()
{
    std::unique_ptr<Nx40Application> plexo(new Nx40Application("DeckHand_Plexo", 38400));
    SimSerial::Device silent(38400);
    QVERIFY(plexo->start());
    QVERIFY(silent.start());
    SimPorts::setPorts({SimPorts::entry(plexo->portName()), SimPorts::entry(silent.portName())});
    DialogRig rig;
    rig.chooseListed(plexo->portName());
    QCOMPARE(rig.label(), QString("DeckHand Plexo"));
    rig.chooseListed(silent.portName());
    QCOMPARE(rig.found.count(), 1);
    QCOMPARE(rig.label(), QString("DeckHand Plexo"));
}

void TestSerialBoxDialog::portHeldUntilDialogCloses()
{
    std::unique_ptr<Nx40Application> device(Nx40Application::vorn());
    QVERIFY(device->start());
    const QString port = device->portName();
    SimPorts::setPorts({SimPorts::entry(port)});
    DialogRig rig;
    QSignalSpy closing(rig.dialog.get(), &SerialBoxDialog::closing);
    rig.chooseListed(port);
    QCOMPARE(rig.found.count(), 1);

    QSerialPort other(port);
    QVERIFY(!other.open(QIODevice::ReadWrite)); // the dialog still holds it

    rig.dialog->show();
    QTest::mouseClick(rig.dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    QCOMPARE(closing.count(), 1);
    QCOMPARE(rig.dialog->result(), int(QDialog::Accepted));
    // Released as soon as the dialog is closed, before it is destroyed: the
    // wizard opens the device next.
    QVERIFY(other.open(QIODevice::ReadWrite));

    rig.dialog.reset();
    QCOMPARE(closing.count(), 2);
}

void TestSerialBoxDialog::closingDuringProbe_data()
{
    QTest::addColumn<int>("rate");  // the probe is closed while it asks at this rate
    QTest::addColumn<bool>("byOk"); // closed with OK rather than the window's button
    for (const int rate : {SimSerial::kVornAppBaud, SimSerial::kDeckHandAppBaud, 115200}) {
        QTest::addRow("window closed at %d baud", rate) << rate << false;
        QTest::addRow("OK at %d baud", rate) << rate << true;
    }
}

// The dialog goes away when closed, as the intro page shows it, also in the
// middle of a probe: the port is free at once, the probe asks nothing more
// and reports nothing, and nothing of the dialog is used after it is gone.
void TestSerialBoxDialog::closingDuringProbe()
{
    QFETCH(int, rate);
    QFETCH(bool, byOk);
    ListeningDevice device(rate);
    QVERIFY(device.start());
    const QString port = device.portName();
    SimPorts::setPorts({SimPorts::entry(port)});

    QPointer<SerialBoxDialog> dialog = new SerialBoxDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy found(dialog.data(), &SerialBoxDialog::deviceFound);
    dialog->show();

    bool closed = false;
    bool portFreeAtClose = false;
    int wrongRateBytesAtClose = 0;
    QByteArray receivedAtClose;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (!device.heard() || closed)
            return;
        closed = true;
        closer.stop();
        if (byOk)
            QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
        else
            dialog->close();
        QSerialPort other(port);
        portFreeAtClose = other.open(QIODevice::ReadWrite);
        receivedAtClose = device.received();
        wrongRateBytesAtClose = device.bytesAtWrongRate();
    });
    closer.start(1);

    QComboBox* box = dialog->findChild<QComboBox*>("m_serialBox");
    emit box->textActivated(port);
    QVERIFY(closed);
    QVERIFY(portFreeAtClose);
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(found.count(), 0);
    // Let anything still written reach the device before looking.
    QTest::qWait(200);
    QCOMPARE(device.received(), receivedAtClose);
    QCOMPARE(device.bytesAtWrongRate(), wrongRateBytesAtClose);
}

QTEST_MAIN(TestSerialBoxDialog)
#include "tst_serialboxdialog.moc"
