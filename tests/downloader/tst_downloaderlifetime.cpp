#include "basepage.h"
#include "core/downloader.h"
#include "wizard.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Reads the pages' shared client, which only pages may see.
class ClientProbe : public BasePage
{
public:
    static Downloader* client() { return m_downloader; }
};

} // namespace

// The wizard's pages share one firmware client: the first page makes it, the
// last one to go deletes it, once.
class TestDownloaderLifetime : public QObject
{
    Q_OBJECT
private slots:
    void lastPageDeletesTheClient();
    void eachWizardGetsItsOwnClient();
};

void TestDownloaderLifetime::lastPageDeletesTheClient()
{
    QVERIFY(!ClientProbe::client());
    auto* wizard = new Wizard(nullptr);
    const QPointer<Downloader> client = ClientProbe::client();
    QVERIFY(client);
    QSignalSpy destroyed(client.data(), &QObject::destroyed);

    const QList<int> ids = wizard->pageIds();
    QCOMPARE(ids.size(), 4);
    for (int i = 0; i < ids.size() - 1; ++i) {
        QWizardPage* page = wizard->page(ids.at(i));
        wizard->removePage(ids.at(i));
        delete page;
        QCOMPARE(destroyed.size(), 0);
        QCOMPARE(ClientProbe::client(), client.data());
    }
    delete wizard; // takes the last page with it
    QCOMPARE(destroyed.size(), 1);
    QVERIFY(!client);
    QVERIFY(!ClientProbe::client());
}

void TestDownloaderLifetime::eachWizardGetsItsOwnClient()
{
    auto* first = new Wizard(nullptr);
    const QPointer<Downloader> firstClient = ClientProbe::client();
    QVERIFY(firstClient);
    QSignalSpy destroyed(firstClient.data(), &QObject::destroyed);
    delete first;
    QCOMPARE(destroyed.size(), 1);

    Wizard second(nullptr);
    QVERIFY(ClientProbe::client());
    QVERIFY(!firstClient);
}

QTEST_MAIN(TestDownloaderLifetime)
#include "tst_downloaderlifetime.moc"
