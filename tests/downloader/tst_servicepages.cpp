#include "basepage.h"
#include "core/downloader.h"
#include "core/firmwareimage.h"
#include "core/firmwarequery.h"
#include "fwserviceprocess.h"
#include "proxyserver.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kOutcomeWaitMs = 30000;
const char kSerial[] = "155012345";
const char kProxyUser[] = "station";
const char kProxyPassword[] = "pr0xy-s3cret";

// Every message box the program shows, as it is shown: its text and whether
// that text is read as markup.
class BoxRecorder : public QObject
{
public:
    struct Box
    {
        QString text;
        Qt::TextFormat format;
    };
    QList<Box> boxes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                boxes.append({box->text(), box->textFormat()});
        }
        return QObject::eventFilter(watched, event);
    }
};

// Answers the proxy's credentials dialog as a user would: types what it is
// given and presses OK, or presses Cancel when it is given no user.
class ProxyDialogAnswerer : public QObject
{
public:
    QString user;
    QString password;
    QStringList questions; // the dialog's text, each time it was shown

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog &&
            dialog->objectName() == QLatin1String("ProxyCredentialsDialog")) {
            questions << dialog->findChild<QLabel*>("m_question")->text();
            QMetaObject::invokeMethod(
                this, [this, dialog] { answer(dialog); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void answer(QDialog* dialog)
    {
        auto* buttons = dialog->findChild<QDialogButtonBox*>("m_buttons");
        if (user.isEmpty()) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        QTest::keyClicks(dialog->findChild<QLineEdit*>("m_user"), user);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("m_password"), password);
        buttons->button(QDialogButtonBox::Ok)->click();
    }
};

} // namespace

// The firmware source and progress pages with the local firmware service:
// every request ends with a reason shown and a way back, and the service's
// text is shown as text.
class TestServicePages : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refusedDownloadStartShowsTheWayBack();
    void silentImageServerEndsWithItsReason();
    void serviceTextIsPlainText();
    void deviceStringsArePlainText_data();
    void deviceStringsArePlainText();
    void proxyCredentialsAreAskedOncePerRun();
    void cancelledProxyCredentialsGiveTheNetworkError();

private:
    std::unique_ptr<FwServiceProcess> startService(FwServiceProcess::Options options);
    std::unique_ptr<ProxyServer> proxyAskingForCredentials(const FwServiceProcess& service);
    void startWizard();
    void toSourcePage(const QString& serial = kSerial);
    QWizardPage* page() const { return m_wizard->currentPage(); }
    QLabel* label(const char* name) const { return page()->findChild<QLabel*>(name); }
    void expectDownloadFailure(const QString& reason);

    std::unique_ptr<QTemporaryDir> m_images;
    std::unique_ptr<WizardFixture> m_fixture;
    std::unique_ptr<Wizard> m_wizard;
    WizardFixture::HidAnalyzer m_analyzer;
    BoxRecorder m_boxes;
    ProxyDialogAnswerer m_proxyDialog;
};

void TestServicePages::init()
{
    m_images = std::make_unique<QTemporaryDir>();
    QVERIFY(m_images->isValid());
    QVERIFY(FwServiceProcess::makeImage(m_images->filePath("nx65orbit-1.9.bin"),
                                        ModelMagic::NX65BLE, 3000));
    m_fixture = std::make_unique<WizardFixture>();
    m_boxes.boxes.clear();
    qApp->installEventFilter(&m_boxes);
    m_proxyDialog.questions.clear();
    m_proxyDialog.user.clear();
    m_proxyDialog.password.clear();
    qApp->installEventFilter(&m_proxyDialog);
}

void TestServicePages::cleanup()
{
    qApp->removeEventFilter(&m_boxes);
    qApp->removeEventFilter(&m_proxyDialog);
    m_wizard.reset();
    m_fixture.reset();
    m_analyzer = {};
    m_images.reset();
}

std::unique_ptr<FwServiceProcess> TestServicePages::startService(FwServiceProcess::Options options)
{
    options.imageDir = m_images->path();
    return FwServiceProcess::started(options);
}

void TestServicePages::startWizard()
{
    m_wizard = std::make_unique<Wizard>(nullptr);
    WizardFixture::useQuickWaits(*m_wizard);
    m_wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    // The first page reads the device lists once it has been painted.
    QVERIFY(WizardFixture::waitForFirstDeviceList(*m_wizard));
    QTRY_COMPARE(m_wizard->button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

void TestServicePages::toSourcePage(const QString& serial)
{
    m_analyzer = WizardFixture::plugHidAnalyzer(serial, ModelMagic::NX65BLE, 1, 7);
    startWizard();
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
}

// The download failed: the user is told why, Back leads to the source page,
// and nothing reached the device.
void TestServicePages::expectDownloadFailure(const QString& reason)
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->messages().isEmpty(), kOutcomeWaitMs);
    QCOMPARE(m_fixture->messages().size(), 1);
    const QString message = m_fixture->messages().first();
    QVERIFY2(message.startsWith("Warning:") && message.contains("can not update firmware.") &&
                 message.contains(reason),
             qPrintable(message));
    QCOMPARE(m_boxes.boxes.last().format, Qt::PlainText);
    QVERIFY2(!label("m_status")->text().contains("Wait"), qPrintable(label("m_status")->text()));
    QCOMPARE(m_analyzer.bootloader->dataReportCount(), 0);

    QVERIFY(m_wizard->button(QWizard::BackButton)->isEnabled());
    WizardFixture::click(*m_wizard, QWizard::BackButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
}

// The image download is asked for while the client still waits for another
// answer (here a version query to a service that never answers): the page
// says so instead of waiting for ever.
void TestServicePages::refusedDownloadStartShowsTheWayBack()
{
    const auto service = startService({});
    QVERIFY(service);
    FwServiceProcess::Options silentOptions;
    silentOptions.queryMode = "silent";
    const auto silent = startService(silentOptions);
    QVERIFY(silent);
    m_fixture->setSetting("server", service->baseUrl().toString());

    toSourcePage();
    QTRY_COMPARE(label("m_inetVer")->text(), QString("1.9"));
    QVERIFY(WizardFixture::nextEnabled(*m_wizard));
    Downloader* client = m_wizard->downloader();
    QCOMPARE(client->startDownloadInfo(QUrl(silent->baseUrl().toString() + "getfirmware")),
             Downloader::Started);

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    expectDownloadFailure("busy with another request");
}

// A server that accepts the request and then sends nothing.
void TestServicePages::silentImageServerEndsWithItsReason()
{
    FwServiceProcess::Options options;
    options.imageMode = "silent";
    const auto service = startService(options);
    QVERIFY(service);
    m_fixture->setSetting("server", service->baseUrl().toString());

    toSourcePage();
    QTRY_COMPARE(label("m_inetVer")->text(), QString("1.9"));
    Downloader::Limits limits;
    limits.firstBytesTimeoutMs = 500;
    m_wizard->downloader()->setLimits(limits);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    expectDownloadFailure("time limit for the connection and the first bytes");
}

void TestServicePages::serviceTextIsPlainText()
{
    const QString version = "<h1 style=\"color:red\">NEW</h1>\t" + QString(QChar(0x202E));
    const QString info = "<a href=\"https://example.invalid/\">Click</a>\r\nnow" +
                         QString(QChar(0x202E)) + "txt.exe";
    FwServiceProcess::Options options;
    options.info = info;
    options.extraArguments = QStringList{"--version", version};
    const auto service = startService(options);
    QVERIFY(service);
    m_fixture->setSetting("server", service->baseUrl().toString());

    toSourcePage();
    QLabel* latest = label("m_inetVer");
    QTRY_VERIFY(!latest->text().isEmpty());
    QCOMPARE(latest->text(), QString("<h1 style=\"color:red\">NEW</h1><U+0009><U+202E>"));
    QCOMPARE(latest->textFormat(), Qt::PlainText);
    // Not a version: never announced as newer than the device's 1.7.
    QCOMPARE(label("m_infoBottom")->text(), QString("You have the latest version of firmware."));

    m_boxes.boxes.clear();
    emit label("m_moreInfo")->linkActivated(" ");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes.first().text,
             QString("<a href=\"https://example.invalid/\">Click</a>\nnow<U+202E>txt.exe"));
    QCOMPARE(m_boxes.boxes.first().format, Qt::PlainText);
}

void TestServicePages::deviceStringsArePlainText_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownSerial");
    const QString rlo(QChar(0x202E));
    QTest::newRow("long serial number") << "1550" + rlo + "<b>4"
                                        << "NX-65 ORBIT"
                                        << "<U+202E><b>4";
    QTest::newRow("short serial number, named by it") << "<i>" + rlo + "1"
                                                      << "Unknown <i><U+202E>1"
                                                      << "Unknown <i><U+202E>1";
}

// What a device says about itself is text as well.
void TestServicePages::deviceStringsArePlainText()
{
    QFETCH(QString, serial);
    QFETCH(QString, name);
    QFETCH(QString, shownSerial);

    toSourcePage(serial);
    QCOMPARE(label("label_5")->text(), name);
    QCOMPARE(label("label_5")->textFormat(), Qt::PlainText);
    QCOMPARE(label("m_sn")->text(), shownSerial);
    QCOMPARE(label("m_sn")->textFormat(), Qt::PlainText);
}

// The "proxy" setting names a proxy that wants credentials the setting does
// not hold: the wizard asks for them once, and the next query of the run
// passes the proxy without asking again.
// A proxy in front of `service` that wants credentials, named (without them)
// in the settings along with the service; none when it cannot start.
std::unique_ptr<ProxyServer> TestServicePages::proxyAskingForCredentials(
    const FwServiceProcess& service)
{
    ProxyServer::Options options;
    options.user = kProxyUser;
    options.password = kProxyPassword;
    auto proxy = std::make_unique<ProxyServer>(options);
    if (!proxy->start()) {
        qWarning() << proxy->errorString();
        return nullptr;
    }
    m_fixture->setSetting("server", service.baseUrl().toString());
    m_fixture->setSetting("proxy", proxy->url());
    return proxy;
}

void TestServicePages::proxyCredentialsAreAskedOncePerRun()
{
    const auto service = startService({});
    QVERIFY(service);
    const auto proxy = proxyAskingForCredentials(*service);
    QVERIFY(proxy);
    m_proxyDialog.user = kProxyUser;
    m_proxyDialog.password = kProxyPassword;

    toSourcePage();
    QTRY_COMPARE_WITH_TIMEOUT(label("m_inetVer")->text(), QString("1.9"), kOutcomeWaitMs);
    QCOMPARE(m_proxyDialog.questions.size(), 1);
    QVERIFY2(m_proxyDialog.questions.first().contains(proxy->url()),
             qPrintable(m_proxyDialog.questions.first()));

    // Back and into the page again: a second query.
    WizardFixture::click(*m_wizard, QWizard::BackButton);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, kOutcomeWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("m_inetVer")->text(), QString("1.9"), kOutcomeWaitMs);
    QCOMPARE(m_proxyDialog.questions.size(), 1);
    const QString queries = QString("GET %1getfirmware?").arg(service->baseUrl().toString());
    QVERIFY2(proxy->requests().join('\n').count(queries) >= 2, qPrintable(proxy->log()));
    QCOMPARE(service->requests().size(), 2);
    // The settings file keeps what the user set, never what was typed.
    QFile settings(m_fixture->workDir() + "/sets.ini");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(kProxyPassword));
}

void TestServicePages::cancelledProxyCredentialsGiveTheNetworkError()
{
    const auto service = startService({});
    QVERIFY(service);
    const auto proxy = proxyAskingForCredentials(*service);
    QVERIFY(proxy);

    toSourcePage();
    QTRY_VERIFY_WITH_TIMEOUT(label("m_infoBottom")->text().startsWith("Network error: "),
                             kOutcomeWaitMs);
    QCOMPARE(m_proxyDialog.questions.size(), 1);
    QVERIFY2(
        label("m_infoBottom")
            ->text()
            .contains(QString("The proxy %1 asks for a user name and password").arg(proxy->url())),
        qPrintable(label("m_infoBottom")->text()));
    QCOMPARE(service->requests().size(), 0);
}

QTEST_MAIN(TestServicePages)
#include "tst_servicepages.moc"
