#include "core/downloader.h"
#include "wizard.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWizardPage>

// The wizard owns the one firmware client of its pages, beside the engine
// that uses it: pages come and go without it, the wizard deletes it once.
class TestDownloaderLifetime : public QObject
{
    Q_OBJECT
private slots:
    void wizardDeletesTheClientOnce();
    void eachWizardGetsItsOwnClient();
};

void TestDownloaderLifetime::wizardDeletesTheClientOnce()
{
    auto* wizard = new Wizard(nullptr);
    const QPointer<Downloader> client = wizard->downloader();
    QVERIFY(client);
    QVERIFY(wizard->session());
    QSignalSpy destroyed(client.data(), &QObject::destroyed);

    const QList<int> ids = wizard->pageIds();
    QCOMPARE(ids.size(), 4);
    for (int i = 0; i < ids.size() - 1; ++i) {
        QWizardPage* page = wizard->page(ids.at(i));
        wizard->removePage(ids.at(i));
        delete page;
        QCOMPARE(destroyed.size(), 0);
        QCOMPARE(wizard->downloader(), client.data());
    }
    delete wizard; // takes the last page with it
    QCOMPARE(destroyed.size(), 1);
    QVERIFY(!client);
}

void TestDownloaderLifetime::eachWizardGetsItsOwnClient()
{
    auto* first = new Wizard(nullptr);
    const QPointer<Downloader> firstClient = first->downloader();
    QVERIFY(firstClient);
    QSignalSpy destroyed(firstClient.data(), &QObject::destroyed);
    delete first;
    QCOMPARE(destroyed.size(), 1);

    Wizard second(nullptr);
    QVERIFY(second.downloader());
    QVERIFY(!firstClient);
}

QTEST_MAIN(TestDownloaderLifetime)
#include "tst_downloaderlifetime.moc"
