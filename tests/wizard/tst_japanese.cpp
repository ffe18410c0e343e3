/*
 * Walks the wizard through its pages with the Japanese translations installed and fails where a
 * text on show still holds English words. The translators are loaded once for the whole run, while
 * the fixture and the wizard are made anew for each test. A test puts its settings and simulated
 * devices in place first and then calls startWizard. Texts go from the widgets through
 * visibleTexts, englishIn and englishWords, and whatever is left becomes the failure message.
 * Message boxes are judged by the texts the fixture recorded, since no box has to be open for
 * that.
 */
#include "basepage.h"
#include "core/firmwareimage.h"
#include "fwserviceprocess.h"
#include "serialboxdialog.h"
#include "testimages.h"
#include "wizard.h"
#include "wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

namespace {

// Upper limit for the long waits. QTRY macros go on as soon as their condition holds, so a
// generous limit costs time only when a test fails.
constexpr int kOutcomeWaitMs = 30000;

// What may stay in Latin letters in a Japanese window: names of models,
// protocols and the program, and what the device or the file system said.
const QStringList kLatinWords = {
    QStringLiteral("Korvelant"),    QStringLiteral("Fermlink"), QStringLiteral("ORBIT"),
    QStringLiteral("VORN"),         QStringLiteral("NX"),       QStringLiteral("PX-Kade"),
    QStringLiteral("TUNEX"),        QStringLiteral("DeckHand"), QStringLiteral("HID"),
    QStringLiteral("USB"),          QStringLiteral("CRC"),      QStringLiteral("OK"),
    QStringLiteral("BL_CMD_ERROR"), QStringLiteral("http"),     QStringLiteral("https"),
    QStringLiteral("KiB"),          QStringLiteral("MiB"),      QStringLiteral("B/s"),
};

// The parts of a text that are still English: words of two or more Latin
// letters once the allowed names, paths, addresses and accelerators are gone.
QStringList englishWords(QString text)
{
    static const QRegularExpression pathOrUrl(QStringLiteral("\\S*[/\\\\]\\S*"));
    static const QRegularExpression accelerator(QStringLiteral("\\(?&\\w\\)?"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    // Markup has to go before paths: a closing tag holds a slash, so "<b>Wait</b>" would be taken
    // for a path and vanish whole. With the tags removed first, "Wait" is left and reported.
    text.remove(markup);
    text.remove(pathOrUrl);
    text.remove(accelerator);
    // Names are cut out wherever they stand, with case respected: "NX-65 ORBIT" shrinks to "-65 ".
    // "https" loses its "http" first and leaves a lone "s", which is too short to count as a word.
    for (const QString& allowed : kLatinWords)
        text.remove(allowed);
    QStringList found;
    for (auto it = word.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}

// Every text the user can see in a window: labels, buttons, group titles and
// the window's own title.
QStringList visibleTexts(QWidget* window)
{
    QStringList texts;
    if (window->isWindow() && !qobject_cast<QWizard*>(window))
        texts << window->windowTitle();
    // The search goes through all levels of children. A wizard keeps the pages it is not showing
    // hidden, so one call covers the current page and the buttons around it; each page needs a
    // check of its own.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            texts << group->title();
    }
    texts.removeAll(QString());
    return texts;
}

QStringList englishIn(const QStringList& texts)
{
    QStringList found;
    // A text with leftovers is listed whole with the words found behind it, as in "デバイス Device
    // name:" (Device name), so a failure tells which text to translate.
    for (const QString& text : texts)
        if (const QStringList words = englishWords(text); !words.isEmpty())
            found << QStringLiteral("\"%1\" (%2)").arg(text, words.join(QLatin1Char(' ')));
    return found;
}

} // namespace

// Lets the enum travel through a test data column. The macro must stand at global scope and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(FirmwareImage::CheckResult)

// The program with "-l jp": every page of an update, the device choice page,
// the manual-mode dialog and the message boxes show no English text.
class TestJapanese : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void englishWordsAreFound_data();
    void englishWordsAreFound();
    void imageCheckMessagesAreJapanese_data();
    void imageCheckMessagesAreJapanese();
    void updateFromTheServiceIsJapanese();
    void refusedImageIsReportedInJapanese();
    void deviceChoicePageIsJapanese();
    void manualModeDialogIsJapanese();

private:
    void startWizard();
    void expectJapanese(QWidget* window, const char* where);

    // Installing a translator does not hand over ownership, so both must live as long as the
    // application translates; as members they last for the whole run.
    QTranslator m_own;
    QTranslator m_qt;
    std::unique_ptr<WizardFixture> m_fixture;
    std::unique_ptr<Wizard> m_wizard;
};

void TestJapanese::initTestCase()
{
    // The files the program loads beside itself with "-l jp".
    QVERIFY(m_own.load(QStringLiteral("lang_jp"), QStringLiteral(FERMLINK_APP_DIR)));
    QVERIFY(m_qt.load(QStringLiteral("qt_ja"), QStringLiteral(FERMLINK_APP_DIR)));
    QCoreApplication::installTranslator(&m_own);
    // Qt asks the translator installed last first, so this one is searched before m_own.
    QCoreApplication::installTranslator(&m_qt);
    QCoreApplication::setApplicationName(QStringLiteral("            Korvelant Fermlink"));
}

void TestJapanese::init()
{
    m_fixture = std::make_unique<WizardFixture>();
}

void TestJapanese::cleanup()
{
    // The window goes while the fixture it was set up in still exists.
    m_wizard.reset();
    m_fixture.reset();
}

void TestJapanese::startWizard()
{
    m_wizard = std::make_unique<Wizard>(nullptr);
    WizardFixture::useQuickWaits(*m_wizard);
    m_wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    // Waits for the button to appear and does not compare its text, which is translated here.
    QTRY_VERIFY(m_wizard->button(QWizard::HelpButton)->isVisible());
}

void TestJapanese::expectJapanese(QWidget* window, const char* where)
{
    const QStringList english = englishIn(visibleTexts(window));
    QVERIFY2(english.isEmpty(), qPrintable(QString::fromLatin1(where) + QStringLiteral(": ") +
                                           english.join(QStringLiteral(", "))));
}

void TestJapanese::englishWordsAreFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("english");
    QTest::newRow("source text") << "Wait..." << QStringList{"Wait"};
    QTest::newRow("japanese") << "お待ちください..." << QStringList{};
    // Traced: "(&U)" goes as an accelerator, NX and ORBIT as allowed names, and "-65" holds no
    // letters, so nothing is reported.
    QTest::newRow("model and accelerator") << "NX-65 ORBIT を更新(&U)" << QStringList{};
    QTest::newRow("path") << "/tmp/x/image.bin を開けません" << QStringList{};
    QTest::newRow("mixed") << "デバイス Device name:" << QStringList{"Device", "name"};
}

void TestJapanese::englishWordsAreFound()
{
    // Checks the scanner itself: one that found nothing would let all the window checks pass.
    QFETCH(QString, text);
    QFETCH(QStringList, english);
    QCOMPARE(englishWords(text), english);
}

// The image check's messages, as the firmware source page, the engine and
// the command-line tool show them.
void TestJapanese::imageCheckMessagesAreJapanese_data()
{
    QTest::addColumn<FirmwareImage::CheckResult>("result");
    QTest::newRow("cannot open") << FirmwareImage::CheckResult::CannotOpen;
    QTest::newRow("too short") << FirmwareImage::CheckResult::TooShort;
    QTest::newRow("wrong format") << FirmwareImage::CheckResult::WrongFormat;
    QTest::newRow("wrong length") << FirmwareImage::CheckResult::WrongLength;
    QTest::newRow("wrong CRC") << FirmwareImage::CheckResult::WrongCrc;
}

void TestJapanese::imageCheckMessagesAreJapanese()
{
    QFETCH(FirmwareImage::CheckResult, result);
    const QString text = FirmwareImage::checkMessageText(result);
    // An empty text has no English words either, so a missing message would slip through the
    // comparison below.
    QVERIFY(!text.isEmpty());
    QCOMPARE(englishWords(text), QStringList());
}

void TestJapanese::updateFromTheServiceIsJapanese()
{
    QTemporaryDir images;
    QVERIFY(TestImages::writeFile(
        images.filePath("nx65orbit-1.9.bin"),
        TestImages::makeImage(ModelMagic::NX65BLE, TestImages::randomPayload(3000, 1))));
    // The options are given by position: the image folder first, the other seven empty. The folder
    // is declared before the service and so outlives it.
    FwServiceProcess service({images.path(), {}, {}, {}, {}, {}, {}, {}});
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    m_fixture->setSetting("server", service.baseUrl().toString());
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE, 1, 7);

    startWizard();
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kOutcomeWaitMs);
    expectJapanese(m_wizard.get(), "first page");

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Firmware));
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kOutcomeWaitMs);
    expectJapanese(m_wizard.get(), "firmware source page");

    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::Progress));
    // Ends on either outcome, so a failed update shows its message in the next check and does not
    // run into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(m_wizard->button(QWizard::FinishButton)->isEnabled() ||
                                 !m_fixture->messages().isEmpty(),
                             kOutcomeWaitMs);
    QVERIFY2(m_fixture->messages().isEmpty(), qPrintable(m_fixture->messages().join('\n')));
    expectJapanese(m_wizard.get(), "progress page, complete");
}

void TestJapanese::refusedImageIsReportedInJapanese()
{
    const QString path = QDir(m_fixture->workDir()).filePath("image.bin");
    // The image is for another model than the device plugged in below, which makes the update end
    // in a message box and a failed progress page.
    QVERIFY(TestImages::writeFile(
        path, TestImages::makeImage(ModelMagic::HID45z, TestImages::randomPayload(600, 1))));
    m_fixture->setSetting("local", true);
    m_fixture->setSetting("lastbin", path);
    const auto analyzer = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);

    startWizard();
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kOutcomeWaitMs);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kOutcomeWaitMs);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->messages().isEmpty(), kOutcomeWaitMs);
    const QStringList english = englishIn(m_fixture->messages());
    QVERIFY2(english.isEmpty(), qPrintable(english.join('\n')));
    expectJapanese(m_wizard.get(), "progress page, failed");
}

void TestJapanese::deviceChoicePageIsJapanese()
{
    // With two devices attached, Next leads to the choice page and not straight to the firmware
    // source page.
    const auto first = WizardFixture::plugHidAnalyzer("155012345", ModelMagic::NX65BLE);
    const auto second = WizardFixture::plugHidAnalyzer("155054321", ModelMagic::NX65BLE);
    startWizard();
    QTRY_VERIFY_WITH_TIMEOUT(WizardFixture::nextEnabled(*m_wizard), kOutcomeWaitMs);
    WizardFixture::click(*m_wizard, QWizard::NextButton);
    QCOMPARE(m_wizard->currentId(), int(BasePage::ChoiceDevice));
    expectJapanese(m_wizard.get(), "device choice page");
}

void TestJapanese::manualModeDialogIsJapanese()
{
    startWizard();
    expectJapanese(m_wizard.get(), "first page, nothing attached");
    WizardFixture::click(*m_wizard, QWizard::HelpButton);
    QTRY_COMPARE(WizardFixture::openSerialDialogs().size(), 1);
    // The dialog is a window of its own and no wizard, so its title is checked along with its
    // labels and buttons.
    expectJapanese(WizardFixture::openSerialDialogs().first(), "manual-mode dialog");
}

QTEST_MAIN(TestJapanese)
#include "tst_japanese.moc"
