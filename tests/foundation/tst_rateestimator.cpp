#include "core/rateestimator.h"

#include <QtTest>

// Samples at a steady pace: bytesPerSecond from startMs to endMs, every
// stepMs, on top of what was done at startMs.
static void feed(RateEstimator& estimator, qint64 total, qint64 startMs, qint64 endMs,
                 qint64 stepMs, double bytesPerSecond, qint64 doneAtStart)
{
    for (qint64 t = startMs; t <= endMs; t += stepMs)
        estimator.addAt(doneAtStart + qint64(bytesPerSecond * double(t - startMs) / 1000.0), total,
                        t);
}

class TestRateEstimator : public QObject
{
    Q_OBJECT
private slots:
    void steadyRateGivesTheTimeLeft_data();
    void steadyRateGivesTheTimeLeft();
    void nothingIsEstimatedTooEarly();
    void aChangedRateIsFollowedSmoothly();
    void unknownTotalShowsBytesOnly();
    void aCountGoingBackStartsAgain();
    void lineShowsAllItsParts();
    void wholeTransferShowsNoTimeLeft();
};

void TestRateEstimator::steadyRateGivesTheTimeLeft_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("stepMs");
    QTest::newRow("fast reports") << 50000.0 << qint64(40);
    QTest::newRow("slow reports") << 8000.0 << qint64(700);
    QTest::newRow("reports faster than a sample") << 20000.0 << qint64(10);
}

void TestRateEstimator::steadyRateGivesTheTimeLeft()
{
    QFETCH(double, rate);
    QFETCH(qint64, stepMs);
    RateEstimator estimator;
    const qint64 total = qint64(rate * 20); // twenty seconds' worth
    feed(estimator, total, 0, 8000, stepMs, rate, 0);
    QVERIFY(estimator.bytesPerSecond());
    QVERIFY(qAbs(*estimator.bytesPerSecond() - rate) < rate * 0.02);
    QVERIFY(estimator.secondsLeft());
    const double actual = double(total - estimator.done()) / rate;
    QVERIFY2(qAbs(*estimator.secondsLeft() - actual) < actual * 0.02,
             qPrintable(QString::number(*estimator.secondsLeft())));
}

void TestRateEstimator::nothingIsEstimatedTooEarly()
{
    RateEstimator estimator;
    QVERIFY(!estimator.bytesPerSecond());
    estimator.addAt(0, 100000, 0);
    QVERIFY(!estimator.secondsLeft());
    feed(estimator, 100000, 0, RateEstimator::kMinObservedMs - 100, 100, 10000, 0);
    QVERIFY(estimator.bytesPerSecond()); // a rate already...
    QVERIFY(!estimator.secondsLeft());   // ...but no time left yet
    feed(estimator, 100000, RateEstimator::kMinObservedMs - 100,
         RateEstimator::kMinObservedMs + 300, 100, 10000, estimator.done());
    QVERIFY(estimator.secondsLeft());

    // A transfer that has barely moved says nothing about its end.
    RateEstimator stalled;
    feed(stalled, 1000000, 0, 5000, 100, 100, 0);
    QVERIFY(stalled.done() < RateEstimator::kMinObservedBytes);
    QVERIFY(!stalled.secondsLeft());
}

void TestRateEstimator::aChangedRateIsFollowedSmoothly()
{
    RateEstimator estimator;
    feed(estimator, 10000000, 0, 10000, 100, 10000, 0);
    // The device doubles its pace: one sample later the average has moved
    // only part of the way; a few time constants later it is there.
    feed(estimator, 10000000, 10000, 10300, 300, 20000, estimator.done());
    QVERIFY(*estimator.bytesPerSecond() > 10500);
    QVERIFY(*estimator.bytesPerSecond() < 15000);
    feed(estimator, 10000000, 10300, 30000, 100, 20000, estimator.done());
    QVERIFY(qAbs(*estimator.bytesPerSecond() - 20000) < 200);
}

void TestRateEstimator::unknownTotalShowsBytesOnly()
{
    RateEstimator estimator;
    feed(estimator, -1, 0, 5000, 100, 30000, 0);
    QVERIFY(!estimator.secondsLeft());
    const QString line = estimator.text();
    QVERIFY2(!line.contains("-1") && !line.contains(" of ") && !line.contains("left"),
             qPrintable(line));
    QVERIFY(line.startsWith(RateEstimator::sizeText(estimator.done())));
    QVERIFY(line.contains("/s"));
}

void TestRateEstimator::aCountGoingBackStartsAgain()
{
    RateEstimator estimator;
    feed(estimator, 100000, 0, 5000, 100, 10000, 0);
    QVERIFY(estimator.secondsLeft());
    estimator.addAt(0, 200000, 5100); // a new transfer
    QCOMPARE(estimator.total(), qint64(200000));
    QVERIFY(!estimator.bytesPerSecond());
    QVERIFY(!estimator.secondsLeft());
}

void TestRateEstimator::lineShowsAllItsParts()
{
    RateEstimator estimator;
    feed(estimator, 30 * 1024 * 1024, 0, 4000, 100, 100 * 1024, 0);
    const QString line = estimator.text();
    QVERIFY2(line.startsWith(RateEstimator::sizeText(estimator.done()) + " of " +
                             RateEstimator::sizeText(30 * 1024 * 1024)),
             qPrintable(line));
    QVERIFY2(line.contains("KiB/s") && line.contains("min left"), qPrintable(line));
    QCOMPARE(RateEstimator::timeLeftText(12.2), QString("about 13 s left"));
    QCOMPARE(RateEstimator::timeLeftText(0.2), QString("about 1 s left"));
    QCOMPARE(RateEstimator::timeLeftText(150), QString("about 3 min left"));
}

// At its end a transfer has no time left to show, and its amount alone says
// where it ended.
void TestRateEstimator::wholeTransferShowsNoTimeLeft()
{
    RateEstimator estimator;
    feed(estimator, 50000, 0, 5000, 100, 10000, 0);
    QCOMPARE(estimator.done(), qint64(50000));
    QVERIFY2(!estimator.text().contains("left"), qPrintable(estimator.text()));
    QCOMPARE(estimator.amountText(),
             RateEstimator::sizeText(50000) + " of " + RateEstimator::sizeText(50000));
    RateEstimator unknown;
    feed(unknown, -1, 0, 2000, 100, 10000, 0);
    QCOMPARE(unknown.amountText(), RateEstimator::sizeText(unknown.done()));
}

QTEST_GUILESS_MAIN(TestRateEstimator)
#include "tst_rateestimator.moc"
