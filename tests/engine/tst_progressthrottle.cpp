#include "engine/progressthrottle.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Long enough that the reports a case sends at once all fall in one
// interval, however slow the machine.
constexpr int kIntervalMs = 2000;
constexpr int kWaitMs = 10000;

QList<QPair<qint64, qint64>> reports(const QSignalSpy& spy)
{
    QList<QPair<qint64, qint64>> list;
    for (const QList<QVariant>& args : spy)
        list.append({args.at(0).toLongLong(), args.at(1).toLongLong()});
    return list;
}

} // namespace

class TestProgressThrottle : public QObject
{
    Q_OBJECT
private slots:
    void firstPassesAndLastHeldComesWhenTheIntervalEnds()
    {
        ProgressThrottle throttle(kIntervalMs);
        QSignalSpy passed(&throttle, &ProgressThrottle::passed);
        throttle.report(10, 100);
        throttle.report(20, 100);
        throttle.report(30, 100);
        QCOMPARE(reports(passed), (QList<QPair<qint64, qint64>>{{10, 100}}));
        // A transfer that stalls now still shows the bytes it has got.
        QVERIFY(passed.wait(kWaitMs));
        QCOMPARE(reports(passed), (QList<QPair<qint64, qint64>>{{10, 100}, {30, 100}}));
    }

    void theEndPassesAtOnce()
    {
        ProgressThrottle throttle(kIntervalMs);
        QSignalSpy passed(&throttle, &ProgressThrottle::passed);
        throttle.report(10, 100);
        throttle.report(50, 100);
        throttle.report(100, 100);
        QCOMPARE(reports(passed), (QList<QPair<qint64, qint64>>{{10, 100}, {100, 100}}));
    }

    void flushPassesWhatIsHeld()
    {
        ProgressThrottle throttle(kIntervalMs);
        QSignalSpy passed(&throttle, &ProgressThrottle::passed);
        throttle.flush();
        QVERIFY(passed.isEmpty());
        throttle.report(10, 100);
        throttle.report(40, 100);
        throttle.flush();
        QCOMPARE(reports(passed), (QList<QPair<qint64, qint64>>{{10, 100}, {40, 100}}));
    }

    void restartDropsWhatIsHeld()
    {
        ProgressThrottle throttle(kIntervalMs);
        QSignalSpy passed(&throttle, &ProgressThrottle::passed);
        throttle.report(10, 100);
        throttle.report(40, 100);
        throttle.restart();
        // The next transfer's first report passes at once; the first
        // transfer's held one never comes.
        throttle.report(5, 200);
        throttle.flush();
        QCOMPARE(reports(passed), (QList<QPair<qint64, qint64>>{{10, 100}, {5, 200}}));
    }
};

QTEST_GUILESS_MAIN(TestProgressThrottle)
#include "tst_progressthrottle.moc"
