#include "basepage.h"
#include "wizard.h"

#include <QAbstractButton>
#include <QTest>

class TestWizardFrame : public QObject
{
    Q_OBJECT
private slots:
    void pagesInIdOrder();
    void titleBarKeepsOnlyClose();
    void helpButtonOnFirstPage();
    void goingBackRunsBaseCleanup();
};

void TestWizardFrame::pagesInIdOrder()
{
    Wizard wizard;
    QCOMPARE(wizard.pageIds(), (QList<int>{BasePage::Intro, BasePage::ChoiceDevice,
                                           BasePage::Firmware, BasePage::Progress}));
    const QStringList classes{"IntroPage", "ChoiceDevicePage", "FwFilePage", "ProgressPage"};
    for (int id = 0; id < classes.size(); ++id) {
        QVERIFY(wizard.page(id)->inherits("BasePage"));
        QCOMPARE(wizard.page(id)->metaObject()->className(), classes.at(id).toLatin1());
    }
    QCOMPARE(wizard.page(BasePage::Intro)->windowTitle(), QString("Introduction"));
    QCOMPARE(wizard.page(BasePage::Progress)->windowTitle(), QString("WizardPage"));
}

void TestWizardFrame::titleBarKeepsOnlyClose()
{
    Wizard wizard;
    const Qt::WindowFlags flags = wizard.windowFlags();
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
}

void TestWizardFrame::helpButtonOnFirstPage()
{
    Wizard wizard;
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QAbstractButton* help = wizard.button(QWizard::HelpButton);
    QTRY_VERIFY(wizard.testOption(QWizard::HaveHelpButton));
    QTRY_VERIFY(help->isVisible());
    // The caption is set from the event loop once the page is in the wizard.
    QTRY_COMPARE(help->text(), QString("Manual mode"));
}

void TestWizardFrame::goingBackRunsBaseCleanup()
{
    Wizard wizard;
    wizard.show();
    QTRY_COMPARE(wizard.button(QWizard::HelpButton)->text(), QString("Manual mode"));
    // Step to the device choice page directly: the intro page's own decision
    // is not what is checked here.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(BasePage::ChoiceDevice));
    QVERIFY(wizard.button(QWizard::HelpButton)->isVisible());
    QVERIFY(wizard.button(QWizard::HelpButton)->text() != QString("Manual mode"));

    QTest::ignoreMessage(QtDebugMsg, "virtual void BasePage::cleanupPage()");
    wizard.back();
    QCOMPARE(wizard.currentId(), int(BasePage::Intro));
    QVERIFY(wizard.button(QWizard::HelpButton)->isVisible());
    QCOMPARE(wizard.button(QWizard::HelpButton)->text(), QString("Manual mode"));
}

QTEST_MAIN(TestWizardFrame)
#include "tst_wizardframe.moc"
