#include "steadylabelbox.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

namespace {

constexpr int kWindowWidth = 300;
const char kShort[] = "12 KiB of 256 KiB";
const char kSameHeight[] = "13 KiB of 256 KiB";
const char kLong[] = "120 KiB of 256 KiB, 46.9 kB/s, about 3 seconds left, the device is "
                     "being written and must stay plugged in until the end";

// Counts the layout requests a widget gets.
class LayoutRequestCounter : public QObject
{
public:
    int requests = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++requests;
        return QObject::eventFilter(watched, event);
    }
};

// A window as the progress page has it: a word-wrapped label of its own
// above a box holding a word-wrapped label whose text changes.
struct Window
{
    QWidget window;
    QLabel* above = new QLabel(QStringLiteral("Your device is updating firmware. Wait..."));
    SteadyLabelBox* box = new SteadyLabelBox;
    QLabel* held = new QLabel(box);

    explicit Window(const QString& text)
    {
        above->setWordWrap(true);
        held->setWordWrap(true);
        held->setText(text);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(above);
        layout->addWidget(box);
        layout->addStretch();
        window.resize(kWindowWidth, 200);
        window.show();
    }

    bool settled()
    {
        return QTest::qWaitForWindowExposed(&window) && fits();
    }

    // The label fills the box, and the box is as high as the label's text needs.
    bool fits() const
    {
        return held->geometry() == box->rect() &&
               box->height() == held->heightForWidth(box->width());
    }
};

} // namespace

class TestSteadyLabelBox : public QObject
{
    Q_OBJECT
private slots:
    void newTextRelaysOutOnlyForAnotherHeight_data();
    void newTextRelaysOutOnlyForAnotherHeight();
    void labelFollowsTheWindowsWidth();
};

void TestSteadyLabelBox::newTextRelaysOutOnlyForAnotherHeight_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("relaidOut");
    QTest::newRow("same height") << QString(kShort) << QString(kSameHeight) << false;
    QTest::newRow("more lines") << QString(kShort) << QString(kLong) << true;
    QTest::newRow("fewer lines") << QString(kLong) << QString(kShort) << true;
}

void TestSteadyLabelBox::newTextRelaysOutOnlyForAnotherHeight()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, relaidOut);
    Window shown(before);
    QVERIFY(shown.settled());
    const int heightBefore = shown.box->height();

    LayoutRequestCounter window;
    shown.window.installEventFilter(&window);
    shown.held->setText(after);
    // Each layout request the label's new text sets off, down to the window,
    // is a posted event, posted as the one before is handled.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents();
    QVERIFY(shown.fits());
    QCOMPARE(window.requests > 0, relaidOut);
    QCOMPARE(shown.box->height() != heightBefore, relaidOut);
    QCOMPARE(shown.held->text(), after);
}

void TestSteadyLabelBox::labelFollowsTheWindowsWidth()
{
    Window shown(QString::fromLatin1(kLong));
    QVERIFY(shown.settled());
    const int wideHeight = shown.box->height();
    shown.window.resize(kWindowWidth / 2, 400);
    const QMargins margins = shown.window.layout()->contentsMargins();
    QTRY_COMPARE(shown.box->width(), shown.window.width() - margins.left() - margins.right());
    QTRY_VERIFY(shown.fits());
    QVERIFY(shown.box->height() > wideHeight);
}

QTEST_MAIN(TestSteadyLabelBox)
#include "tst_steadylabelbox.moc"
